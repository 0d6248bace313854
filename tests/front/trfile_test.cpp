/*
 * Checks how translation files are read, from raw JSON bytes to the key table: positions, dotted
 * keys, printf placeholders, plural forms, import paths and UTF-8 output. Most tests build a
 * Fixture, whose context sends diagnostics to a Collect; those that need JSON parse a literal and
 * hand the tree to one reader along with the table. Messages are compared whole and in order, so
 * wording, sequence and columns are all fixed here. Adding one character to a JSON literal shifts
 * the columns expected after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/sys.h"
#include "front/trfile.h"

namespace {

struct Collect {
    std::vector<std::string> messages;  // "line:col: message"
};

// Drops the file name of the location, so a test sees a file only where the message text itself
// names it, as in "t.json:1".
void collect(const Diagnostic *d, void *user) {
    static_cast<Collect *>(user)->messages.push_back(std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col) +
                                                     ": " + d->message);
}

struct Fixture {
    ZirkArena *arena = zirk_arena_create(1 << 16);
    Collect got;
    // Holds the arena and the address of got, so both must be declared first. A copied Fixture
    // would report into the original's list and destroy the arena twice. The final true is the ok
    // flag, which a reported parse error turns false.
    LocCtx ctx = {arena, collect, &got, true};
    ~Fixture() { zirk_arena_destroy(arena); }

    // Callers pass temporaries and read the tree after they are gone, so no text in the tree may
    // point into s.
    TrJsonValue *parse(const std::string &s) {
        return zirk_trfile_parse(&ctx, "t.json", s.data(), static_cast<u32>(s.size()));
    }
    KeyTable *table() {
        // The order fixes the language indexes the tests rely on: en is 0 and de is 1, so slots[1]
        // of a text key is its German text.
        static const char *codes[] = {"en", "de"};
        static u32 lens[] = {2, 2};
        return zirk_key_table_new(&ctx, "app.zirk", codes, lens, 2);
    }
};

const char NOTE[] = " (a translation file is JSON of objects and strings)";

TEST(TrJson, PositionsSkipTheByteOrderMark) {
    Fixture f;
    TrJsonValue *v = f.parse("\xEF\xBB\xBF{\n \"a\": {\"b\": \"\\ud83d\\ude00\"}}");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->loc.col, 1u);
    TrJsonMember *a = v->members;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->loc.line, 2u);
    EXPECT_EQ(a->loc.col, 2u);
    EXPECT_EQ(a->value->loc.col, 7u);
    TrJsonValue *b = a->value->members->value;
    // The two escapes are one surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
    // takes four bytes in UTF-8. Encoding each half by itself would give six.
    EXPECT_EQ(std::string(b->text, b->length), "\xF0\x9F\x98\x80");
    Fixture g;
    EXPECT_EQ(g.parse("\xEF\xBB\xBF{\"a\": 1}"), nullptr);
    ASSERT_EQ(g.got.messages.size(), 1u);
    EXPECT_EQ(g.got.messages[0], std::string("1:7: a value here is a string or an object, not a number") + NOTE);
}

TEST(TrJson, OneReportPerFileAndDepthLimit) {
    std::string ok, deep;
    // With the empty object in the middle this makes 65 objects open at once, the deepest nesting
    // accepted. The second parse wraps it once more.
    for (int i = 0; i < 64; i++) ok += "{\"a\":";
    ok += "{}";
    for (int i = 0; i < 64; i++) ok += "}";
    Fixture f;
    EXPECT_NE(f.parse(ok), nullptr);
    Fixture g;
    EXPECT_EQ(g.parse("{\"a\":" + ok + "}"), nullptr);
    ASSERT_EQ(g.got.messages.size(), 1u);
    // Each level before the refused brace is five characters, and 65 of them precede it: 65 * 5 +
    // 1 = 326. The levels around it add no reports of their own as the parse fails.
    EXPECT_EQ(g.got.messages[0], std::string("1:326: objects nested too deep") + NOTE);
    EXPECT_FALSE(g.ctx.ok);
}

TEST(TrFile, WalkTextsBuildsDottedKeys) {
    Fixture f;
    KeyTable *t = f.table();
    TrJsonValue *v = f.parse("{\"a\": {\"b.c\": \"x %s\"}, \"a..b\": \"1\", \".a\": \"2\", \"a.\": \"3\", \"a\": {\"b.c\": \"y\"}}");
    ASSERT_NE(v, nullptr);
    // The last argument is the language index, so the texts land in slots[1].
    zirk_trfile_walk_texts(&f.ctx, t, v, nullptr, 0, 1);
    ASSERT_EQ(t->key_count, 1u);
    EXPECT_STREQ(t->keys[0].key, "a.b.c");
    EXPECT_STREQ(t->keys[0].slots[1].text, "x {0}");
    EXPECT_EQ(t->keys[0].slots[1].loc.col, 15u);
    // A bad key is reported at the key and skipped, and the walk goes on. A duplicate is reported
    // at the second text (column 72), while the slot keeps the first one, "x {0}" from column 15.
    std::vector<std::string> want = {
        "1:24: 'a..b' is not a key: a key is a dotted path of identifiers (onboarding.continue)",
        "1:37: '.a' is not a key: a key is a dotted path of identifiers (onboarding.continue)",
        "1:48: 'a.' is not a key: a key is a dotted path of identifiers (onboarding.continue)",
        "1:72: key a.b.c has two 'de' texts (the first is at t.json:1)",
    };
    EXPECT_EQ(f.got.messages, want);
}

TEST(TrFile, LanguageOfMember) {
    Fixture f;
    KeyTable *t = f.table();
    TrJsonValue *v = f.parse("{\"DE\": {}, \"fr\": {}}");
    ASSERT_NE(v, nullptr);
    // "DE" finds "de", so the match ignores case. An unknown language gives -1 and a report at the
    // member's name.
    EXPECT_EQ(zirk_trfile_lang_of_member(&f.ctx, t, v->members), 1);
    EXPECT_EQ(zirk_trfile_lang_of_member(&f.ctx, t, v->members->next), -1);
    ASSERT_EQ(f.got.messages.size(), 1u);
    EXPECT_EQ(f.got.messages[0], "1:12: 'fr' is not one of the region's languages (its `source` and `languages`)");
}

TEST(TrFile, PrintfPlaceholders) {
    struct Case {
        const char *text, *stored;
        // Bit n - 1 stands for placeholder n: 0x3 is placeholders 1 and 2, and 0x80 is placeholder
        // 8 alone.
        u16 marks;
        // Indexed by placeholder number, not by place in the text: "%2$s then %1$d" gives "ds".
        // Unnumbered ones count by themselves, so the %s in "%2$d, %s" is still placeholder 1.
        const char *conv;  // per placeholder, '.' for none
        const char *error;
    } cases[] = {
        {"%s then %d", "{0} then {1}", 0x3, "sd", nullptr},
        {"%2$s then %1$d", "{1} then {0}", 0x3, "ds", nullptr},
        {"%2$d, %s", "{1}, {0}", 0x3, "sd", nullptr},
        {"100%% {x}", "100% {{x}", 0, "", nullptr},
        {"%8$s", "{7}", 0x80, ".......s", nullptr},
        {"%1$s %1$s", "{0} {0}", 0x1, "s", nullptr},
        {"50%", nullptr, 0, "", "'%' is not a placeholder: a text has %s, %d, %1$s, %1$d and %% (a literal %)"},
        {"%x", nullptr, 0, "", "'%x' is not a placeholder: a text has %s, %d, %1$s, %1$d and %% (a literal %)"},
        {"%2s", nullptr, 0, "", "'%2s' is not a placeholder: a text has %s, %d, %1$s, %1$d and %% (a literal %)"},
        {"%12345$s", nullptr, 0, "", "'%12345' is not a placeholder: a text has %s, %d, %1$s, %1$d and %% (a literal %)"},
        {"%9$s", nullptr, 0, "", "a keyed text has placeholders 1 to 8"},
        {"%9999$s", nullptr, 0, "", "a keyed text has placeholders 1 to 8"},
        {"%0$d", nullptr, 0, "", "a keyed text has placeholders 1 to 8"},
        {"%s%s%s%s%s%s%s%s%s", nullptr, 0, "", "a keyed text has placeholders 1 to 8"},
        {"%1$s %1$d", nullptr, 0, "", "placeholder 1 is both %1$s and %1$d in one text"},
    };
    for (const Case &c : cases) {
        Fixture f;
        TextSlot slot = {};
        zirk_trfile_text_of_printf(&f.ctx, &slot, c.text, static_cast<u32>(strlen(c.text)), zirk_loc_in("d.json", 3, 9));
        // A refused text leaves the slot's text null and makes exactly one report, at the location
        // passed in.
        if (c.error) {
            EXPECT_EQ(slot.text, nullptr) << c.text;
            ASSERT_EQ(f.got.messages.size(), 1u) << c.text;
            EXPECT_EQ(f.got.messages[0], std::string("3:9: ") + c.error) << c.text;
            continue;
        }
        ASSERT_NE(slot.text, nullptr) << c.text;
        EXPECT_STREQ(slot.text, c.stored);
        EXPECT_EQ(slot.length, strlen(c.stored));
        EXPECT_EQ(slot.placeholders, c.marks) << c.text;
        EXPECT_TRUE(slot.printf_form);
        for (u32 k = 0; k < 8; k++) {
            // All eight entries are checked, so unused ones must be 0. The length test comes first
            // because k runs past the end of short strings such as "sd".
            char want = k < strlen(c.conv) && c.conv[k] != '.' ? c.conv[k] : 0;
            EXPECT_EQ(slot.conversions[k], want) << c.text << " placeholder " << k + 1;
        }
        EXPECT_TRUE(f.got.messages.empty());
    }
}

TEST(TrFile, LoadReportsUnreadableFiles) {
    Fixture f;
    SrcLoc imp = zirk_loc_in("app.zirk", 4, 5);
    // The report is placed at the import (4:5), as the file has no position to give. Without a
    // language, the message leaves out the clause naming it.
    EXPECT_EQ(zirk_trfile_load(&f.ctx, nullptr, "no/such/de.json", imp, "de", 2), nullptr);
    EXPECT_EQ(zirk_trfile_load(&f.ctx, nullptr, "no/such/all.json", imp, nullptr, 0), nullptr);
    std::vector<std::string> want = {"4:5: cannot read 'no/such/de.json', the 'de' file of this import",
                                     "4:5: cannot read 'no/such/all.json'"};
    EXPECT_EQ(f.got.messages, want);
}

TEST(TrFile, OneFileAndPluralsForms) {
    Fixture f;
    KeyTable *t = f.table();
    TrJsonValue *v = f.parse("{\"de\": {\"a\": \"A\"}, \"en\": \"x\", \"fr\": {}}");
    ASSERT_NE(v, nullptr);
    // A language whose value is not an object, or is unknown, is reported, and the other languages
    // are still read.
    zirk_trfile_read_languages(&f.ctx, t, v);
    ASSERT_EQ(t->key_count, 1u);
    EXPECT_STREQ(t->keys[0].slots[1].text, "A");
    TrJsonValue *p = f.parse(
        "{\"n\": {\"en\": {\"one\": \"%d item\", \"several\": \"x\", \"other\": {}}, \"de\": \"s\"},\n"
        "\"m\": \"t\", \"n\": {\"en\": {\"one\": \"again\"}}, \"a\": {\"en\": {\"one\": \"x\"}}}");
    ASSERT_NE(p, nullptr);
    // Uses the same table as the texts above, which is how key a, already a text there, clashes
    // with its plural form.
    zirk_trfile_read_plurals(&f.ctx, t, p);
    KeyRecord *n = &t->keys[1];
    ASSERT_STREQ(n->key, "n");
    EXPECT_TRUE(n->plural);
    // A plural key has a run of TK_CAT_COUNT slots for each language, so a form is found at
    // language * TK_CAT_COUNT + category.
    EXPECT_STREQ(n->slots[0 * TK_CAT_COUNT + TK_ONE].text, "{0} item");
    EXPECT_EQ(n->slots[0 * TK_CAT_COUNT + TK_ONE].conversions[0], 'd');
    std::vector<std::string> want = {
        "1:26: this file's top level is language \u2192 (an object of key \u2192 text)",
        "1:31: 'fr' is not one of the region's languages (its `source` and `languages`)",
        "1:33: 'several' is not a plural category: zero, one, two, few, many, other",
        "1:58: a plural form is a string",
        "1:69: a language's forms are an object of plural category \u2192 text",
        "2:6: a plurals file is key \u2192 language \u2192 (an object of plural category \u2192 text)",
        "2:31: key n has two 'en' 'one' forms (the first is at t.json:1)",
        "2:42: key a is a text at t.json:1, and plural here",
    };
    EXPECT_EQ(f.got.messages, want);
}

TEST(TrFile, ImportPaths) {
    ZirkArena *arena = zirk_arena_create(1 << 12);
    struct Case {
        // The byte \x01 marks where the language goes, and each one is replaced. In these literals
        // it must not be followed by a hex digit, which C++ would read as part of the escape. A
        // relative path is joined to the source's directory with its separators kept; one starting
        // with a slash, a backslash or a drive stays as it is.
        const char *source, *path, *lang, *want;
    } cases[] = {
        {"src/app.zirk", "dir/\x01.json", "de", "src/dir/de.json"},
        {"C:\\w\\app.zirk", "t/\x01/\x01.json", "pt_BR", "C:\\w\\t/pt_BR/pt_BR.json"},
        {"src/app.zirk", "/abs/all.json", nullptr, "/abs/all.json"},
        {"src/app.zirk", "D:/all.json", nullptr, "D:/all.json"},
        {"src/app.zirk", "\\share\\x.json", nullptr, "\\share\\x.json"},
        {"app.zirk", "x.json", nullptr, "x.json"},
        {nullptr, "x/\x01.json", "en", "x/en.json"},
    };
    for (const Case &c : cases) {
        const char *got = zirk_trfile_path(arena, c.source, c.path, c.lang, c.lang ? static_cast<u32>(strlen(c.lang)) : 0);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.want) << c.path;
    }
    zirk_arena_destroy(arena);
}

TEST(TrFile, Utf8Put) {
    char buf[4];
    // Sits on the edges where the length changes: 0x7FF is the last code point of two bytes, 0x800
    // the first of three, 0x10000 the first of four. buf holds the longest form with no room for a
    // terminator.
    u32 cps[] = {0x41, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
    u32 lens[] = {1, 2, 3, 3, 4, 4};
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(zirk_utf8_put(buf, cps[i]), lens[i]);
    zirk_utf8_put(buf, 0x20AC);
    EXPECT_EQ(memcmp(buf, "\xE2\x82\xAC", 3), 0);
}

}  // namespace
