/*
 * Checks the localization tables from the outside: plural rule lookup, the key table and its
 * messages, and the canonical text that names a key. The key table tests build a fixture whose
 * context sends diagnostics into a list of strings, so a test can compare exact wording after a
 * call. Two numberings run through them: a language's number is its place in the list given to the
 * table, while its sorted position is its place in code order. Key slots go by language number,
 * with number 0 as the source language.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/localize_tables.h"

namespace {

struct Collect {
    std::vector<std::string> messages;
};

// user must point to a Collect, as it is cast back unchecked; the message is stored as a string of
// its own, so it can be read after the diagnostic is gone.
void collect(const Diagnostic *d, void *user) { static_cast<Collect *>(user)->messages.push_back(d->message); }

// Members are initialised in declaration order, so arena has to stand before ctx, which takes its
// value. Anything reached through the table must be read before the fixture ends, when the arena
// goes.
struct Fixture {
    ZirkArena *arena = zirk_arena_create(1 << 16);
    Collect got;
    LocCtx ctx = {arena, collect, &got, true};
    ~Fixture() { zirk_arena_destroy(arena); }

    KeyTable *table(std::vector<const char *> langs) {
        // Both arrays come from the arena because langs is gone once this returns; the code
        // strings themselves are not copied here, so callers pass literals.
        const char **codes = zirk_arena_array<const char *>(arena, langs.size());
        u32 *lens = zirk_arena_array<u32>(arena, langs.size());
        for (size_t i = 0; i < langs.size(); i++) {
            codes[i] = langs[i];
            lens[i] = static_cast<u32>(strlen(langs[i]));
        }
        return zirk_key_table_new(&ctx, "src/app.zirk", codes, lens, static_cast<u32>(langs.size()));
    }
};

// The file is app.zirk while the table's path is src/app.zirk, so a message shows which of the two
// it printed.
SrcLoc at(u32 line) { return zirk_loc_in("app.zirk", line, 3); }

TEST(PluralRules, LookupByCodePrefixAndCase) {
    // An empty result stands both for a language with no rules beyond other (ja) and for an
    // unknown code (xx). Case and separator don't matter: EN_us ends at the rules of en.
    struct Case {
        const char *code, *rules;
    } cases[] = {
        {"en", "one:i = 1 and v = 0;"},
        {"EN_us", "one:i = 1 and v = 0;"},
        {"ja", ""},
        {"sr_Latn", "one:v = 0 and i % 10 = 1 and i % 100 != 11 or f % 10 = 1 and f % 100 != 11;"
                    "few:v = 0 and i % 10 = 2..4 and i % 100 != 12..14 or f % 10 = 2..4 and f % 100 != 12..14;"},
        {"pt_PT", "one:i = 1 and v = 0;many:e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5;"},
        {"pt-br", "one:i = 0..1;many:e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5;"},
        {"kok_latn", "one:i = 0 or n = 1;"},
        {"xx", ""},
        {"xx-fr", ""},     // only the part before the first '-' is tried
        {"", ""},
        {"e", ""},         // a prefix of a code is not that code
        {"cy", "zero:n = 0;one:n = 1;two:n = 2;few:n = 3;many:n = 6;"},
    };
    for (const Case &c : cases) EXPECT_STREQ(zirk_rules_of(c.code, static_cast<u32>(strlen(c.code))), c.rules) << c.code;
    EXPECT_EQ(TK_RULE_COUNT, 224u);
    EXPECT_STREQ(TK_RULES[0].locale, "af");
    EXPECT_STREQ(TK_RULES[TK_RULE_COUNT - 1].locale, "zu");
}

TEST(PluralRules, CategoryFlags) {
    // The other category is present even with no rules. For ar the result is 0x3F, the six low
    // bits, so all six categories are set.
    EXPECT_EQ(zirk_rules_categories(""), 1u << TK_OTHER);
    EXPECT_EQ(zirk_rules_categories(zirk_rules_of("ar", 2)), 0x3Fu);
    Fixture f;
    KeyTable *t = f.table({"en", "ru"});
    ASSERT_NE(t, nullptr);
    // The flags are the union over the table's languages: en brings one and other, ru adds few and
    // many.
    EXPECT_EQ(t->cat_flags, (1u << TK_ONE) | (1u << TK_FEW) | (1u << TK_MANY) | (1u << TK_OTHER));
    EXPECT_EQ(zirk_plural_category("few", 3), TK_FEW);
    EXPECT_EQ(zirk_plural_category("Few", 3), -1);
    EXPECT_EQ(zirk_plural_category("several", 7), -1);
}

TEST(KeyTable, SortedOrderAndHashes) {
    Fixture f;
    KeyTable *t = f.table({"en", "pt_BR", "de", "pt"});
    ASSERT_NE(t, nullptr);
    // The entries are language numbers in the order passed above: en 0, pt_BR 1, de 2, pt 3.
    u32 want[] = {2, 0, 3, 1};  // de en pt pt_BR: a prefix first
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(t->sorted[i], want[i]);
    EXPECT_EQ(zirk_fnv1a("", 0), 14695981039346656037ull);
    EXPECT_EQ(zirk_fnv1a("a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(t->hash, zirk_fnv1a("src/app.zirk", 12));
    KeyRecord *k = zirk_key_get(&f.ctx, t, "a.b", 3, false, at(1));
    ASSERT_NE(k, nullptr);
    // A key's name hash covers the path, a newline and the key: 12 + 1 + 3 = 16 bytes. FNV-1a
    // works byte by byte, so t->hash is its state after the first 12.
    EXPECT_EQ(zirk_key_name_hash(t, k), zirk_fnv1a("src/app.zirk\na.b", 16));
}

TEST(KeyTable, GetFindsGrowsAndRefusesTheOtherKind) {
    Fixture f;
    KeyTable *t = f.table({"en", "de"});
    KeyRecord *first = zirk_key_get(&f.ctx, t, "greet", 5, false, at(4));
    ASSERT_NE(first, nullptr);
    // Enough keys to grow the index and the record array several times.
    char name[32];
    for (u32 i = 0; i < 3000; i++) {
        snprintf(name, sizeof name, "k%u", i);
        ASSERT_NE(zirk_key_get(&f.ctx, t, name, static_cast<u32>(strlen(name)), true, at(5)), nullptr);
    }
    EXPECT_EQ(t->key_count, 3001u);
    // The index stays under half full: 3001 keys need at least 6004 places.
    EXPECT_GE(t->index_size, 2u * t->key_count + 2);
    KeyRecord *again = zirk_key_get(&f.ctx, t, "greet", 5, false, at(9));
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->key, "greet");
    EXPECT_EQ(again->loc.line, 4u);
    snprintf(name, sizeof name, "k%u", 1234u);
    KeyRecord *plural = zirk_key_get(&f.ctx, t, name, static_cast<u32>(strlen(name)), true, at(5));
    ASSERT_NE(plural, nullptr);
    // Two languages times six categories; a plural key has a slot for each pair.
    EXPECT_EQ(zirk_key_slot_count(t, plural), 12u);
    EXPECT_TRUE(f.ctx.ok);
    // Asking for a text key as plural returns null, clears ok and reports once. ok was checked
    // just before, so the failure belongs to this call.
    EXPECT_EQ(zirk_key_get(&f.ctx, t, "greet", 5, true, at(9)), nullptr);
    EXPECT_FALSE(f.ctx.ok);
    ASSERT_EQ(f.got.messages.size(), 1u);
    EXPECT_EQ(f.got.messages[0], "key greet is a text at app.zirk:4, and plural here");
}

TEST(KeyTable, DuplicateTextMessage) {
    Fixture f;
    KeyTable *t = f.table({"en", "de"});
    KeyRecord *k = zirk_key_get(&f.ctx, t, "a.b", 3, false, at(2));
    k->slots[1].text = "x";
    k->slots[1].loc = zirk_loc_in("de.json", 7, 3);
    // The language in the message comes from the number 1, and the position from the slot passed
    // in.
    zirk_key_dup_text(&f.ctx, t, k, 1, "texts", &k->slots[1], at(9));
    // A zeroed slot has no file name, which prints as ?:0.
    TextSlot nowhere = {};
    zirk_key_dup_text(&f.ctx, t, k, 0, "'one' forms", &nowhere, at(9));
    ASSERT_EQ(f.got.messages.size(), 2u);
    EXPECT_EQ(f.got.messages[0], "key a.b has two 'de' texts (the first is at de.json:7)");
    EXPECT_EQ(f.got.messages[1], "key a.b has two 'en' 'one' forms (the first is at ?:0)");
}

TEST(KeyTable, SlotLanguageFallback) {
    Fixture f;
    // Source en; sorted: de(1) en(0) pt(2) pt_BR(3); slot 4 is the source.
    KeyTable *t = f.table({"en", "de", "pt", "pt_BR"});
    KeyRecord *k = zirk_key_get(&f.ctx, t, "k", 1, false, at(1));
    // slots is indexed by language number, but the last argument of zirk_key_slot_lang is a sorted
    // position and its result a number again. Position 0 is de, number 1, whose slot is empty
    // here, so the answer is 0.
    k->slots[0].text = "source";
    EXPECT_EQ(zirk_key_slot_lang(t, k, 0), 0u);  // de without a text: the source
    EXPECT_EQ(zirk_key_slot_lang(t, k, 3), 0u);  // pt_BR, pt without a text either
    k->slots[2].text = "pt";
    EXPECT_EQ(zirk_key_slot_lang(t, k, 3), 2u);  // pt_BR falls back to pt
    k->slots[3].text = "br";
    EXPECT_EQ(zirk_key_slot_lang(t, k, 3), 3u);
    EXPECT_EQ(zirk_key_slot_lang(t, k, 4), 0u);
    // A plural key counts a language as having a text by its other form.
    KeyRecord *p = zirk_key_get(&f.ctx, t, "n", 1, true, at(1));
    // A plural slot is the language number times TK_CAT_COUNT plus the category. The one form
    // alone leaves de without a text; the other form below changes the answer to 1.
    p->slots[1 * TK_CAT_COUNT + TK_ONE].text = "one";
    EXPECT_EQ(zirk_key_slot_lang(t, p, 0), 0u);
    p->slots[1 * TK_CAT_COUNT + TK_OTHER].text = "other";
    EXPECT_EQ(zirk_key_slot_lang(t, p, 0), 1u);
}

TEST(KeyTable, PlaceholderConsistency) {
    // Bit i of marks stands for placeholder i + 1, and a '.' in conv leaves its conversion at 0.
    // So 0x5 with "s.d" means %1$s and %3$d, with placeholder 2 unused.
    auto slot = [](u16 marks, const char *conv, bool file) {
        TextSlot s = {};
        s.text = "t";
        s.placeholders = marks;
        for (u32 i = 0; conv[i] && i < 8; i++) s.conversions[i] = conv[i] == '.' ? 0 : static_cast<u8>(conv[i]);
        s.printf_form = file;
        s.loc = zirk_loc_in("de.json", 2, 4);
        return s;
    };
    // A null want expects silence, and a null cat means a plain text key. Differing conversions
    // pass in the second row, where one side is not in printf form, but are reported in the fifth,
    // where both are. A placeholder is printed in the form of the text that has it.
    struct Case {
        TextSlot mine, ref;
        const char *cat, *want;
    } cases[] = {
        {slot(0x3, "sd", true), slot(0x3, "sd", false), nullptr, nullptr},
        {slot(0x1, "a", false), slot(0x1, "d", true), nullptr, nullptr},
        {slot(0x5, "s.d", true), slot(0x1, "s", false), nullptr,
         "the 'de' text of greet uses %3$d, which its 'en' text does not have"},
        {slot(0x1, "s", true), slot(0x3, "ss", false), "one", "the 'de' one form of greet leaves out {2}, which its 'en' text has"},
        {slot(0x2, ".d", true), slot(0x2, ".s", true), nullptr, "the 'de' text of greet has %2$d where its 'en' text has %2$s"},
        {slot(0x2, "..", false), slot(0x0, "", false), nullptr, "the 'de' text of greet uses {2}, which its 'en' text does not have"},
    };
    for (const Case &c : cases) {
        // A new fixture per case keeps messages apart and lets greet be plural in one case and a
        // text in the others.
        Fixture f;
        KeyTable *t = f.table({"en", "de"});
        KeyRecord *k = zirk_key_get(&f.ctx, t, "greet", 5, c.cat != nullptr, at(1));
        zirk_key_check_against(&f.ctx, t, k, &c.mine, 1, c.cat, &c.ref);
        if (!c.want) {
            // The streamed operand is evaluated on failure alone, when messages[0] exists.
            EXPECT_TRUE(f.got.messages.empty()) << f.got.messages[0];
            continue;
        }
        ASSERT_EQ(f.got.messages.size(), 1u) << c.want;
        EXPECT_EQ(f.got.messages[0], c.want);
    }
    // The key is cut at 60 bytes in a text's subject, the subject at 95.
    Fixture f;
    KeyTable *t = f.table({"en", "de"});
    std::string longkey(80, 'k');
    KeyRecord *k = zirk_key_get(&f.ctx, t, longkey.data(), 80, false, at(1));
    TextSlot mine = slot(0x1, "s", true), ref = slot(0, "", false);
    zirk_key_check_against(&f.ctx, t, k, &mine, 1, nullptr, &ref);
    ASSERT_EQ(f.got.messages.size(), 1u);
    // The subject is 17 + 60 = 77 bytes, below 95, so what shows here is the cut of the key.
    EXPECT_EQ(f.got.messages[0], "the 'de' text of " + std::string(60, 'k') + " uses %1$s, which its 'en' text does not have");
}

TEST(KeyTable, KeyTextAndCount) {
    const char *parts[] = {"a {", "} b", ""};
    u32 part_lens[] = {3, 3, 0};
    const char *names[] = {"x", "yy"};
    u32 name_lens[] = {1, 2};
    TrText t = {SrcLoc{}, parts, part_lens, names, name_lens, 2};
    char buf[160];
    // Braces in the literal parts are doubled and names get single ones: "a {" gives "a {{", then
    // {x}, then "}} b", then {yy}, 15 bytes in all.
    EXPECT_STREQ(zirk_tr_key_text(&t, buf), "a {{{x}}} b{yy}");
    // The same canonical text names the table.
    char name[22];
    // The name is the 5 bytes of the prefix and 16 hex digits, which with the terminator fill the
    // 22 bytes.
    ASSERT_EQ(zirk_tr_table_name(&t, name), 21u);
    char want[22];
    snprintf(want, sizeof want, "__tr_%016llx", static_cast<unsigned long long>(zirk_fnv1a("a {{{x}}} b{yy}", 15)));
    EXPECT_STREQ(name, want);
    std::string longtext(300, '{');
    const char *lp[] = {longtext.c_str()};
    u32 ll[] = {300};
    TrText l = {SrcLoc{}, lp, ll, nullptr, nullptr, 0};
    // Doubling would give 600 braces; the text is cut to the buffer's 160 bytes less the
    // terminator. As 159 is odd, the cut may fall inside a doubled pair.
    EXPECT_EQ(std::string(zirk_tr_key_text(&l, buf)), std::string(159, '{'));
    // Both a null module and a module without a key table count as zero keys.
    EXPECT_EQ(zirk_tr_key_count(nullptr), 0u);
    AstModule m = {};
    EXPECT_EQ(zirk_tr_key_count(&m), 0u);
    Fixture f;
    m.key_table = f.table({"en"});
    zirk_key_get(&f.ctx, m.key_table, "a", 1, false, at(1));
    EXPECT_EQ(zirk_tr_key_count(&m), 1u);
}

}  // namespace
