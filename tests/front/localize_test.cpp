// The module's localisation pass: string entries and their tables, the key
// table from the region, its translation files and keyed entries, the key
// checks, t0 refusal and the folder rule of a script's imports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/localize.h"
#include "front/name_index.h"
#include "front/parse.h"
#include "parse_fixture.h"

namespace {

// Runs small Zirk sources through parsing and the localisation pass, then compares the diagnostics
// and the module it leaves behind with exact expected values. Most tests build a LocRun, which
// parses the code, merges the region text as if it followed in the same file, and keeps the arena,
// the module and the collected messages together for inspection. Messages are compared as whole
// ordered lists in most tests, so a change in order, column or wording fails them as surely as a
// missing check. The fixtures under this folder supply the translation files that imports name.
const std::string DIR = std::string(ZIRK_TEST_DATA) + "/front/fixtures/loc/";
const std::string MAIN = DIR + "main.zirk";

// "[warning: ]file:line:col: message", the file by its last path component.
void collect_all(const Diagnostic *d, void *user) {
    // The user pointer must be a vector of strings; the same one is passed to the parser and to
    // the merge, so the messages of both stages end up in one list in the order they were
    // reported.
    auto *out = static_cast<std::vector<std::string> *>(user);
    std::string file = zirk_loc_file(d->loc) ? zirk_loc_file(d->loc) : "?";
    // Both separators are searched, so the expected strings need no folder and hold whichever
    // slash the path uses. A path that appears inside a message is not shortened, which is why
    // some expected texts still contain DIR or MAIN.
    size_t cut = file.find_last_of("/\\");
    if (cut != std::string::npos) file = file.substr(cut + 1);
    out->push_back(std::string(d->severity == DIAG_WARNING ? "warning: " : "") + file + ":" +
                   std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col) + ": " + d->message);
}

// The code parsed on its own, then the region merged as it would be from a
// file in which "#localization" follows the code.
struct LocRun {
    // The object owns this arena and frees it in its destructor, while the module and everything
    // reached from it lives inside. Pointers taken from the module must not outlive the run, and
    // copying a LocRun would destroy the arena twice.
    ZirkArena *arena = zirk_arena_create(1 << 16);
    std::vector<std::string> got;
    AstModule *m = nullptr;
    bool ok = false;
    // Kept as members because the scanner and the region get raw pointers into these strings, not
    // copies. They therefore live as long as the module does, whatever temporaries the caller
    // passed in.
    std::string code, region;

    LocRun(const std::string &code_text, const std::string &region_text, const std::string &path = MAIN,
        bool confined = false)
        : code(code_text), region(region_text), path_(path) {
        // The path goes in through path_, not the parameter, for the same lifetime reason. A
        // failed scanner leaves m null instead of reaching the parser.
        ZirkScanner *s = zirk_scanner_create(arena, code.data(), code.size(), path_.c_str());
        m = s ? zirk_parse(arena, s, collect_all, &got) : nullptr;
        // After a failed parse ok stays false and got holds the parser's messages. The accessors
        // that read m without a check, such as table() and langs(), must not be called then.
        if (!m) return;
        // Has to be set before the merge, since the merge is what resolves and opens the imported
        // files.
        m->confined = confined;
        u32 lines = 1;
        for (char c : code) lines += c == '\n';
        if (!code.empty() && code.back() != '\n') lines++;
        SourceRegion r = {REGION_LOCALIZATION, lines + 1, region.data(), region.size()};
        ok = zirk_merge_localization_region(arena, m, &r, path_.c_str(), 0, collect_all, &got);
    }
    ~LocRun() { zirk_arena_destroy(arena); }

    // The elements of a generated table, or {"<missing>"}.
    std::vector<std::string> table(const std::string &name) const {
        // Walks the module's constants by name; the value of a match must be an array of string
        // literals, as its elements are read as bytes and length. The "<missing>" result cannot be
        // confused with an empty table, which gives an empty vector.
        for (const AstConst *c = m->consts; c; c = c->next) {
            if (txt(c->name, c->name_len) != name) continue;
            std::vector<std::string> out;
            for (u32 i = 0; i < c->value->elem_count; i++)
                out.push_back(txt(c->value->elems[i]->bytes, c->value->elems[i]->len));
            return out;
        }
        return {"<missing>"};
    }
    std::vector<std::string> const_names() const {
        std::vector<std::string> out;
        for (const AstConst *c = m->consts; c; c = c->next) out.push_back(txt(c->name, c->name_len));
        return out;
    }
    std::vector<std::string> langs() const {
        std::vector<std::string> out;
        // The list is returned in its stored order, so comparisons against it also check that the
        // codes are sorted.
        for (const LangNode *n = m->tr_langs; n; n = n->next) out.push_back(txt(n->code, n->code_len));
        return out;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (u32 i = 0; i < m->tr_file_count; i++) out.push_back(m->tr_files[i]);
        return out;
    }
    const KeyRecord *key(const std::string &k) const {
        // A module without a key table gives null, just as an unknown key does. Tests that go on
        // to read the record need to know the key exists, or assert it first.
        const KeyTable *t = m->key_table;
        for (u32 i = 0; t && i < t->key_count; i++)
            if (txt(t->keys[i].key, t->keys[i].length) == k) return &t->keys[i];
        return nullptr;
    }
    std::string path_;
};

// A null text means the slot was never filled and gives "<empty>"; a translation that is present
// but has no characters gives "" instead.
std::string slot_text(const TextSlot &s) { return s.text ? std::string(s.text, s.length) : "<empty>"; }

// The table names the calls of @t("...") pass, in the order of the calls.
void call_tables(const AstStmt *s, std::vector<std::string> *out) {
    // Looks at the initialisers of let, var and const and descends into blocks and loop bodies;
    // calls placed elsewhere are not collected. The parser puts the table name in as the second
    // argument, so a call with fewer than two arguments is skipped.
    for (; s; s = s->next) {
        bool decl = s->kind == STMT_LET || s->kind == STMT_VAR || s->kind == STMT_CONST;
        const AstExpr *e = decl ? s->init : nullptr;
        if (e && e->kind == EXPR_CALL && e->arg_count >= 2 && e->args[1]->kind == EXPR_IDENT)
            out->push_back(txt(e->args[1]->name, e->args[1]->name_len));
        if (s->kind == STMT_BLOCK) call_tables(s->stmts, out);
        if (s->kind == STMT_WHILE || s->kind == STMT_FOR) call_tables(s->body, out);
    }
}

// ---------------------------------------------------------------------------
// String entries and their tables
// ---------------------------------------------------------------------------

TEST(Localize, StringTablesHoldEveryLanguageThenTheSource) {
    // Each table has one string per language in sorted order, then the source text last.
    // Placeholders become positions by first appearance in the source: in the third text name is 0
    // and n is 1, so the German "{n} und {name}" turns into "{1} und {0}" although its order
    // differs.
    LocRun r("fn f(name: i64, n: i64) {\n"
          "    let a = @t(\"Hello {name}\");\n"
          "    let b = @t(\"Brace \\{ only\");\n"
          "    let c = @t(\"Hello {name}\");\n"
          "    let d = @t(\"{name} and {n} and {name} \\{\");\n"
          "}\n",
          "\"Hello {name}\" { de: \"Hallo {name}\"; pt: \"Ol\xC3\xA1 {name}\"; fr: \"Salut {name}\"; }\n"
          "\"Brace \\{ only\" { de: \"Klammer \\{\"; }\n"
          "\"{name} and {n} and {name} \\{\" { de: \"{n} und {name} \\{\"; pt_BR: \"{name} e {n}\"; }\n");
    ASSERT_TRUE(r.ok) << (r.got.empty() ? "" : r.got[0]);
    EXPECT_TRUE(r.got.empty());
    EXPECT_EQ(r.m->key_table, nullptr);
    EXPECT_EQ(r.langs(), (std::vector<std::string>{"de", "fr", "pt", "pt_BR"}));

    // The names the parser gave the calls are the names of the tables.
    std::vector<std::string> calls;
    // The generated names are read from the calls and never written out here, so the test does not
    // depend on how they are formed.
    call_tables(r.m->fns->body, &calls);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], calls[2]);
    // Four calls give three tables after the language list, because the first and third call share
    // one text and so one table.
    EXPECT_EQ(r.const_names(), (std::vector<std::string>{"__tr_langs", calls[0], calls[1], calls[3]}));

    EXPECT_EQ(r.table("__tr_langs"), (std::vector<std::string>{"de", "fr", "pt", "pt_BR"}));
    // The fourth element is for pt_BR, which has no translation of this text and falls back to pt.
    // In the tables below, languages with neither a translation nor such a parent get the source
    // text.
    EXPECT_EQ(r.table(calls[0]), (std::vector<std::string>{"Hallo {0}", "Salut {0}", "Ol\xC3\xA1 {0}",
                                                           "Ol\xC3\xA1 {0}", "Hello {0}"}));
    // Without placeholders a brace stays single; with them it is doubled.
    EXPECT_EQ(r.table(calls[1]), (std::vector<std::string>{"Klammer {", "Brace { only", "Brace { only",
                                                           "Brace { only", "Brace { only"}));
    EXPECT_EQ(r.table(calls[3]),
              (std::vector<std::string>{"{1} und {0} {{", "{0} and {1} and {0} {{", "{0} and {1} and {0} {{",
                                        "{0} e {1}", "{0} and {1} and {0} {{"}));

    // Every table stands at the first @t("...").
    for (const AstConst *c = r.m->consts; c; c = c->next) {
        EXPECT_EQ(c->loc.line, 2u);
        EXPECT_EQ(c->loc.col, 13u);
        ASSERT_NE(c->type, nullptr);
        EXPECT_EQ(type_str(c->type), "[]const []const u8");
    }
}

TEST(Localize, StringEntryMessages) {
    LocRun r("fn f(a: i64, b: i64) {\n"
          "    let x = @t(\"Hi {a}\");\n"
          "    let y = @t(\"Missing {a}\");\n"
          "    let z = @t(\"Bye\");\n"
          "}\n",
          "\"Hi {a}\" { de: \"Hallo {a}\"; DE: \"Hallo {a}\"; fr: \"Salut {b}\"; }\n"
          "\"Hi {a}\" { }\n"
          "\"Bye\" { en: \"Bye\"; }\n"
          "\"Unused\" { en: \"Unused\"; }\n"
          "\"{a}{b}{c}{d}{e}{f}{g}{h}{i}\" { de: \"{zz}\"; }\n");
    EXPECT_FALSE(r.ok);
    // The empty second "Hi {a}" is both a duplicate and unused, since the call is bound to the
    // first entry. The entry with nine placeholders gets the one error about their number and none
    // about {zz} in its translation.
    EXPECT_EQ(r.got, (std::vector<std::string>{
                         "main.zirk:7:33: two 'DE' translations of \"Hi {a}\"",
                         "main.zirk:7:50: the 'fr' translation uses {b}, which \"Hi {a}\" does not have",
                         "main.zirk:7:50: the 'fr' translation of \"Hi {a}\" leaves out {a}",
                         "main.zirk:8:1: duplicate #localization entry \"Hi {a}\" (the first is at line 7)",
                         "main.zirk:11:1: a translatable string has at most 8 different placeholders",
                         "main.zirk:7:33: language codes 'de' and 'DE' differ only in case",
                         "main.zirk:3:13: no #localization entry for @t(\"Missing {a}\")",
                         "warning: main.zirk:8:1: #localization entry \"Hi {a}\" is not used by any @t",
                         "warning: main.zirk:10:1: #localization entry \"Unused\" is not used by any @t",
                         "warning: main.zirk:11:1: #localization entry \"{a}{b}{c}{d}{e}{f}{g}{h}{i}\" is not used "
                         "by any @t",
                     }));
    // One language per code ignoring case; nothing is emitted after an error.
    EXPECT_EQ(r.langs(), (std::vector<std::string>{"de", "en", "fr"}));
    // The constants are withheld as a whole: "Bye" is a correct entry with a matching call, and
    // still gets no table.
    EXPECT_TRUE(r.const_names().empty());
}

// The second entry collides although no call uses it, so the check covers the entries themselves
// and not just the tables that would be needed. It is also still reported as unused.
TEST(Localize, DifferentTextsWithOneTableHash) {
    // Two texts whose 64-bit FNV-1a hashes are equal would share one table.
    LocRun r("fn f() {\n    let a = @t(\"426437b0e12c3392\");\n}\n",
             "\"426437b0e12c3392\" { de: \"a\"; }\n\"c208627fa875e88d\" { de: \"b\"; }\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.got, (std::vector<std::string>{
                         "main.zirk:6:1: #localization entries \"c208627fa875e88d\" and the one at line 5 have the "
                         "same table hash: reword one",
                         "warning: main.zirk:6:1: #localization entry \"c208627fa875e88d\" is not used by any @t",
                     }));
    EXPECT_TRUE(r.const_names().empty());
}

// Here the clash lies between two entries, each of which is fine alone. The later spelling is
// reported, at its translation text and not at the code, and the earlier one stays in the language
// list.
TEST(Localize, CodesDifferingInCaseAcrossEntries) {
    LocRun r("fn f() {\n    let a = @t(\"A\");\n    let b = @t(\"B\");\n}\n",
             "\"A\" { en: \"a\"; }\n\"B\" { EN: \"b\"; }\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.got, (std::vector<std::string>{"main.zirk:7:11: language codes 'en' and 'EN' differ only in case"}));
    EXPECT_EQ(r.langs(), (std::vector<std::string>{"en"}));
}

// An empty region still runs the check of calls against entries. Not even the language list is
// generated once a call is left without its entry.
TEST(Localize, UsesWithoutEntriesGetNoTables) {
    LocRun r("fn f() {\n    let x = @t(\"Nowhere\");\n}\n", "");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.got, (std::vector<std::string>{"main.zirk:2:13: no #localization entry for @t(\"Nowhere\")"}));
    EXPECT_TRUE(r.const_names().empty());
}

// The text has 200 letters and a brace, of which the message shows the first 159 bytes. An unused
// entry is a warning, so the result is still true.
TEST(Localize, CanonicalTextsInMessagesAreCut) {
    std::string long_text(200, 'x');
    LocRun r("fn f() {}\n", "\"" + long_text + "\\{\" { }\n");
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0], "warning: main.zirk:3:1: #localization entry \"" + std::string(159, 'x') +
                            "\" is not used by any @t");
}

// The constructor has already merged an empty region, which sets the module's localized flag. From
// then on a further merge returns true without reading its region, so loc_keyed stays null
// although the text holds a valid entry.
TEST(Localize, NothingToDoIsTrueAndRunsOnce) {
    LocRun r("fn f() {}\n", "");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.got.empty());
    EXPECT_TRUE(r.m->localized);
    EXPECT_TRUE(zirk_localize_module(r.arena, nullptr, collect_all, &r.got));
    // LocRun once: a second merge of another region changes nothing.
    std::string text = "k { en: \"x\"; }";
    SourceRegion again = {REGION_LOCALIZATION, 1, text.data(), text.size()};
    EXPECT_TRUE(zirk_merge_localization_region(r.arena, r.m, &again, MAIN.c_str(), 0, collect_all, &r.got));
    EXPECT_EQ(r.m->loc_keyed, nullptr);
    // The two entry points treat a null module differently: the pass itself has nothing to do and
    // succeeds, while a merge has nowhere to put the region and fails. Neither reports a message.
    EXPECT_FALSE(zirk_merge_localization_region(r.arena, nullptr, &again, MAIN.c_str(), 0, collect_all, &r.got));
    EXPECT_TRUE(r.got.empty());
}

TEST(Localize, LineAdjustmentMovesTheRegion) {
    ZirkArena *arena = zirk_arena_create(1 << 16);
    std::vector<std::string> got;
    std::string code = "fn f() {}\n";
    ZirkScanner *s = zirk_scanner_create(arena, code.data(), code.size(), "m.zirk");
    AstModule *m = zirk_parse(arena, s, collect_all, &got);
    ASSERT_NE(m, nullptr);
    std::string text = "\n; oops";
    SourceRegion r = {REGION_LOCALIZATION, 10, text.data(), text.size()};
    EXPECT_FALSE(zirk_merge_localization_region(arena, m, &r, "m.zirk", 4, collect_all, &got));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "m.zirk:7:1: expected a source string: \"text\" { lang: \"translation\"; }"}));
    zirk_arena_destroy(arena);
}

// ---------------------------------------------------------------------------
// Key tables
// ---------------------------------------------------------------------------

TEST(Localize, KeyTableFromLanguagesFilesAndEntries) {
    // Follows a complete table from three sources: one file per language, read through {lang}, a
    // plain keyed entry and a plural one. Language 0 is the source en, followed by de and pt_BR as
    // declared; sorted holds indices into that order.
    LocRun r("fn f() {}\n",
          "source en;\n"
          "languages de, pt_BR;\n"
          "import \"tr/{lang}.json\";\n"
          "menu.save { en: \"Save {1} of {2} \\{\"; de: \"Speichern {1} von {2}\"; }\n"
          "files { en: { one: \"{1} file\"; other: \"{1} files\"; }; de: { one: \"{1} Datei\"; other: \"{1} "
          "Dateien\"; }; }\n");
    // Nothing in the region translates menu.save or files to pt_BR, and that is no error; the
    // missing texts simply leave empty slots.
    ASSERT_TRUE(r.ok) << (r.got.empty() ? "" : r.got[0]);
    EXPECT_TRUE(r.got.empty());
    const KeyTable *t = r.m->key_table;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->path), MAIN);
    EXPECT_EQ(t->lang_count, 3u);
    EXPECT_EQ(txt(t->codes[0], t->code_lens[0]), "en");
    EXPECT_EQ(txt(t->codes[2], t->code_lens[2]), "pt_BR");
    EXPECT_EQ(t->sorted[0], 1u);  // de, en, pt_BR
    EXPECT_EQ(t->sorted[1], 0u);
    EXPECT_EQ(t->sorted[2], 2u);
    // en and de use one; pt_BR takes pt's rules, which add many.
    EXPECT_EQ(t->cat_flags, (1u << TK_ONE) | (1u << TK_MANY) | (1u << TK_OTHER));
    EXPECT_EQ(r.langs(), (std::vector<std::string>{"de", "en", "pt_BR"}));
    // Imports are resolved against the folder of main.zirk, and {lang} is expanded in declaration
    // order with the source first.
    EXPECT_EQ(r.files(), (std::vector<std::string>{DIR + "tr/en.json", DIR + "tr/de.json", DIR + "tr/pt_BR.json"}));

    // Files first (in language order), then the region's entries.
    std::vector<std::string> keys;
    for (u32 i = 0; i < t->key_count; i++) keys.push_back(txt(t->keys[i].key, t->keys[i].length));
    EXPECT_EQ(keys, (std::vector<std::string>{"menu.open", "menu.file.close", "count", "menu.save", "files"}));

    const KeyRecord *open = r.key("menu.open");
    // A key counts as declared when the region has an entry for it; this one comes from the files
    // alone.
    EXPECT_FALSE(open->declared);
    EXPECT_FALSE(open->plural);
    EXPECT_EQ(slot_text(open->slots[0]), "Open {0}");
    EXPECT_EQ(slot_text(open->slots[1]), "\xC3\x96" "ffnen {0}");
    EXPECT_EQ(slot_text(open->slots[2]), "<empty>");
    EXPECT_TRUE(open->slots[0].printf_form);
    // The brace is stored doubled here even though the text has no placeholder, unlike in the
    // string tables, where such a brace stays single.
    EXPECT_EQ(slot_text(r.key("menu.file.close")->slots[0]), "Close {{x}");
    const KeyRecord *count = r.key("count");
    EXPECT_EQ(slot_text(count->slots[0]), "{0} items and % and {1}");
    // One bit per argument: {0} and {1} give 1 | 2 = 3. The conversions array beside it holds the
    // printf letter of each argument, d and s in this text.
    EXPECT_EQ(count->slots[0].placeholders, 3u);
    EXPECT_EQ(count->slots[0].conversions[0], 'd');
    EXPECT_EQ(count->slots[0].conversions[1], 's');

    const KeyRecord *save = r.key("menu.save");
    EXPECT_TRUE(save->declared);
    // Region texts count arguments from 1 and stored ones from 0, so {1} and {2} become {0} and
    // {1}. They name no printf type and are recorded with the letter a.
    EXPECT_EQ(slot_text(save->slots[0]), "Save {0} of {1} {{");
    EXPECT_EQ(save->slots[0].placeholders, 3u);
    EXPECT_EQ(save->slots[0].conversions[0], 'a');
    EXPECT_FALSE(save->slots[0].printf_form);
    EXPECT_EQ(save->slots[0].loc.line, 6u);
    EXPECT_EQ(save->slots[0].loc.col, 17u);
    EXPECT_EQ(save->loc.line, 6u);
    EXPECT_EQ(save->loc.col, 1u);

    const KeyRecord *files = r.key("files");
    EXPECT_TRUE(files->plural);
    EXPECT_TRUE(files->declared);
    // A plural key has TK_CAT_COUNT slots for each language, so a form is found at language *
    // TK_CAT_COUNT + category. A plain key is indexed by language alone.
    EXPECT_EQ(slot_text(files->slots[0 * TK_CAT_COUNT + TK_ONE]), "{0} file");
    EXPECT_EQ(slot_text(files->slots[1 * TK_CAT_COUNT + TK_OTHER]), "{0} Dateien");
    EXPECT_EQ(slot_text(files->slots[2 * TK_CAT_COUNT + TK_OTHER]), "<empty>");
    // String entries alone make no tables: the module has no @t("...").
    EXPECT_TRUE(r.const_names().empty());
}

// The list of files read grows by doubling: four times the imports is about
// four times the copying, not sixteen (and memory grows alike).
TEST(Localize, ManyImportsGrowTheFileListLinearly) {
    auto work = [](int n) {
        std::string region = "source en;\nlanguages de;\n";
        for (int i = 0; i < n; i++) region += "import \"empty.json\";\n";
        // The counter runs on from earlier work, so the difference is what belongs to this run.
        // Importing one file n times also shows that repeated paths are listed n times and not
        // merged.
        u64 before = zirk_work_done();
        LocRun r("fn f() {}\n", region);
        u64 done = zirk_work_done() - before;
        EXPECT_TRUE(r.ok) << (r.got.empty() ? "" : r.got[0]);
        EXPECT_EQ(r.files().size(), (size_t)n);
        EXPECT_EQ(r.files().back(), DIR + "empty.json");
        return done;
    };
    // Linear growth would give about 4 times the work and quadratic growth about 16, so a limit of
    // 6 tells them apart with room for fixed costs. The check that small is above zero keeps a
    // counter that does not move from passing.
    u64 small = work(1000), large = work(4000);
    EXPECT_GT(small, 0u);
    EXPECT_LE(large, 6 * small) << small << " then " << large;
}

// Covers files that hold all languages at once, a separate plurals file, and the comparison of
// printf types between languages. Files are read before the region's entries, so greet from
// all.json is the first text and the region's is the duplicate.
TEST(Localize, OneFileAndPluralsFilesAndTheirChecks) {
    LocRun r("fn f() {}\n",
          "source en;\n"
          "languages de;\n"
          "import \"all.json\";\n"
          "import plurals \"plurals.json\";\n"
          "import \"conv.json\";\n"
          "greet { de: \"Hallo {1}\"; }\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.got, (std::vector<std::string>{
                         "main.zirk:8:13: key greet has two 'de' texts (the first is at " + DIR + "all.json:3)",
                         "conv.json:1:39: the 'de' text of n has %1$s where its 'en' text has %1$d",
                     }));
    EXPECT_EQ(r.files(), (std::vector<std::string>{DIR + "all.json", DIR + "plurals.json", DIR + "conv.json"}));
    const KeyRecord *greet = r.key("greet");
    ASSERT_NE(greet, nullptr);
    EXPECT_EQ(slot_text(greet->slots[1]), "Hallo {0}");
    EXPECT_EQ(greet->slots[1].loc.line, 3u);
    const KeyRecord *files = r.key("files");
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(files->plural);
    EXPECT_FALSE(files->declared);
    EXPECT_EQ(slot_text(files->slots[TK_ONE]), "{0} file");
    EXPECT_EQ(files->slots[TK_ONE].conversions[0], 'd');
    EXPECT_EQ(slot_text(files->slots[TK_CAT_COUNT + TK_OTHER]), "{0} Dateien");
    // Errors among the keys do not withhold the key table, in contrast to errors among string
    // entries, which end the pass before it is built.
    ASSERT_NE(r.m->key_table, nullptr);
}

// Each import fails on its own and the next is still read. For a path with {lang} the message also
// names the language whose file is absent.
TEST(Localize, AFileThatFailsDoesNotStopTheOthers) {
    LocRun r("fn f() {}\n",
          "source en;\n"
          "languages de;\n"
          "import \"bad.json\";\n"
          "import \"nope.json\";\n"
          "import \"only_en/{lang}.json\";\n"
          "import \"all.json\";\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.got, (std::vector<std::string>{
                         "bad.json:1:19: a value here is a string or an object, not a number (a translation file "
                         "is JSON of objects and strings)",
                         "main.zirk:6:8: cannot read '" + DIR + "nope.json'",
                         "main.zirk:7:8: cannot read '" + DIR + "only_en/de.json', the 'de' file of this import",
                     }));
    // The list holds files that could be opened, whether or not their content was valid: bad.json
    // is in it, nope.json and the absent German file are not.
    EXPECT_EQ(r.files(), (std::vector<std::string>{DIR + "bad.json", DIR + "only_en/en.json", DIR + "all.json"}));
    EXPECT_NE(r.key("only"), nullptr);
    EXPECT_NE(r.key("greet"), nullptr);
}

// The path is refused before expansion, so no file is read. The key table is still made, because
// the source language is known.
TEST(Localize, APluralsImportWithLangReadsNothing) {
    LocRun r("fn f() {}\n", "source en;\nimport plurals \"tr/{lang}.json\";\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.got, (std::vector<std::string>{"main.zirk:4:16: a plurals file is one file, of key \xE2\x86\x92 "
                                               "language \xE2\x86\x92 forms: no {lang} in its path"}));
    EXPECT_EQ(r.m->tr_file_count, 0u);
    EXPECT_NE(r.m->key_table, nullptr);
}

// The main path names a folder that need not exist, as the code comes from memory. If the import
// were joined to it, the file would not be found; this relies on the test data path being
// absolute.
TEST(Localize, AnAbsolutePathIsUsedUnchanged) {
    LocRun r("fn f() {}\n", "source en;\nlanguages de;\nimport \"" + DIR + "all.json\";\n", "elsewhere/main.zirk");
    EXPECT_TRUE(r.ok) << (r.got.empty() ? "" : r.got[0]);
    EXPECT_EQ(r.files(), (std::vector<std::string>{DIR + "all.json"}));
}

// Shared by two tests that use expected differently: KeyMessages lists complete messages there,
// T0RefusesTranslations just the position of the single one.
struct KeyCase {
    const char *code;
    const char *region;
    std::vector<std::string> expected;  // with "<main>" standing for the path of main.zirk
};

std::string with_path(const std::string &s) {
    std::string out = s;
    // Needed because messages that point back to a first text print the full path, which depends
    // on where the test data lies. The search restarts from the beginning after each replacement,
    // so it ends provided MAIN itself does not contain the marker.
    for (size_t at; (at = out.find("<main>")) != std::string::npos;) out.replace(at, 6, MAIN);
    return out;
}

// The code is one line, so the region begins on line 3.
TEST(Localize, KeyMessages) {
    // One group of rows for each rule: the source language must be known, codes must be distinct
    // and declared, a text may be given once, plural forms need `other`, and placeholders must
    // agree with the source. The last row shows that an alias is compared with the whole first
    // part of a key: ui and ui.title are refused, uix is not.
    const KeyCase cases[] = {
        {"", "languages de;\nk { en: \"x\"; }",
         {"main.zirk:3:11: a keyed entry needs the region's source language: `source <code>;` before the entries"}},
        {"", "k { en: \"x\"; }\nimport \"x.json\";",
         {"main.zirk:4:8: a keyed entry needs the region's source language: `source <code>;` before the entries"}},
        {"", "import \"x.json\";\nk { en: \"x\"; }",
         {"main.zirk:3:8: keyed translations need the region's source language: `source <code>;`"}},
        {"", "import \"x.json\";", {"main.zirk:3:8: keyed translations need the region's source language: `source <code>;`"}},
        {"", "source en;\nlanguages de, EN, De, fr;\nk { en: \"x\"; }",
         {"main.zirk:4:15: 'EN' is named twice (codes compare ignoring case)",
          "main.zirk:4:19: 'De' is named twice (codes compare ignoring case)"}},
        {"", "source en;\nk { en: \"x\"; fr: \"y\"; }",
         {"main.zirk:4:14: 'fr' is not one of the region's languages (its `source` and `languages`)"}},
        {"", "source en;\nk { en: \"x\"; EN: \"y\"; }", {"main.zirk:4:18: key k has two 'en' texts (the first is at <main>:4)"}},
        {"", "source en;\nk { en: \"x\"; }\nk { en: \"y\"; }",
         {"main.zirk:5:9: key k has two 'en' texts (the first is at <main>:4)"}},
        {"", "source en;\nk { en: { one: \"a\"; one: \"b\"; other: \"c\"; }; }",
         {"main.zirk:4:26: key k has two 'en' 'one' forms (the first is at <main>:4)"}},
        {"", "source en;\nk { en: \"x\"; }\nk { en: { other: \"y\"; }; }",
         {"main.zirk:5:1: key k is a text at <main>:4, and plural here"}},
        {"", "source en;\nk { en: { several: \"x\"; other: \"y\"; }; }",
         {"main.zirk:4:11: 'several' is not a plural category: zero, one, two, few, many, other"}},
        {"", "source en;\nlanguages de;\nk { de: \"x\"; }",
         {"main.zirk:5:1: key k has no 'en' text (the region's source language: every key has one)"}},
        {"", "source en;\nk.empty { }",
         {"main.zirk:4:1: key k.empty has no 'en' text (the region's source language: every key has one)"}},
        {"", "source en;\nlanguages de;\nk { de: { other: \"x\"; }; }",
         {"main.zirk:5:1: key k has no 'en' text (the region's source language: every key has one)"}},
        {"", "source en;\nk { en: { one: \"x\"; }; }", {"main.zirk:4:1: the 'en' forms of k have no `other`"}},
        {"", "source en;\nlanguages de;\nk { en: { other: \"{1}\"; }; de: { few: \"{1}\"; one: \"{1}\"; }; }",
         {"main.zirk:5:51: the 'de' forms of k have no `other`"}},
        {"", "source en;\nlanguages de;\nk { en: \"{1} {2}\"; de: \"{1}\"; }",
         {"main.zirk:5:24: the 'de' text of k leaves out {2}, which its 'en' text has"}},
        {"", "source en;\nlanguages de;\nk { en: \"{1}\"; de: \"{1} {3}\"; }",
         {"main.zirk:5:20: the 'de' text of k uses {3}, which its 'en' text does not have"}},
        {"", "source en;\nlanguages de;\nk { en: { one: \"{1}\"; other: \"{1}\"; }; de: { one: \"x\"; other: \"{1}\"; }; }",
         {"main.zirk:5:51: the 'de' one form of k leaves out {1}, which its 'en' text has"}},
        {"", "source en;\nk { en: { one: \"x\"; other: \"{1}\"; }; }",
         {"main.zirk:4:16: the 'en' one form of k leaves out {1}, which its 'en' text has"}},
        {"", "source en;\nk { en: \"a {9} b {0} c {1}\"; }",
         {"main.zirk:4:13: a keyed text's placeholders are its arguments by position, {1} to {8}",
          "main.zirk:4:19: a keyed text's placeholders are its arguments by position, {1} to {8}"}},
        {"", "source en;\nk { en: { other: \"{x}\"; }; }",
         {"main.zirk:4:20: a keyed text's placeholders are its arguments by position, {1} to {8}"}},
        {"import ui from \"ui\";", "source en;\nui.title { en: \"T\"; }\nui { en: \"U\"; }\nuix { en: \"V\"; }",
         {"main.zirk:4:1: key ui.title begins with 'ui', an import alias of this module: @t(ui...) names that "
          "module's keys",
          "main.zirk:5:1: key ui begins with 'ui', an import alias of this module: @t(ui...) names that module's "
          "keys"}},
    };
    for (const KeyCase &c : cases) {
        LocRun r(std::string(c.code) + "\n", c.region);
        std::vector<std::string> expected;
        for (const std::string &e : c.expected) expected.push_back(with_path(e));
        EXPECT_FALSE(r.ok) << c.region;
        // Whole lists are compared, so a row also states what is not reported, for example that a
        // wrong language code brings no second message about the same key.
        EXPECT_EQ(r.got, expected) << c.region;
    }
}

// EN repeats the source en and is dropped after its error, leaving en and de. The table is still
// built with the remaining languages.
TEST(Localize, NamedTwiceKeepsOneLanguage) {
    LocRun r("\n", "source en;\nlanguages EN, de;\nk { en: \"x\"; de: \"y\"; }");
    EXPECT_FALSE(r.ok);
    ASSERT_NE(r.m->key_table, nullptr);
    EXPECT_EQ(r.m->key_table->lang_count, 2u);
    EXPECT_EQ(r.langs(), (std::vector<std::string>{"de", "en"}));
}

// Icelandic, Assamese and Odia have codes the scanner reads as keywords.
TEST(Localize, CodesThatAreKeywords) {
    // The source is given a translation of its own in the string entry, which is allowed. The
    // key's texts check that these words are also accepted as codes inside an entry, not just in
    // the two declarations.
    LocRun r("fn f() { let a = @t(\"hi\"); }\n",
             "source is;\nlanguages as, or;\nk { is: \"x\"; as: \"y\"; or: \"z\"; }\n"
             "\"hi\" { is: \"h\"; }\n");
    EXPECT_TRUE(r.ok) << (r.got.empty() ? "" : r.got[0]);
    ASSERT_NE(r.m->key_table, nullptr);
    EXPECT_EQ(r.m->key_table->lang_count, 3u);
    EXPECT_EQ(r.langs(), (std::vector<std::string>{"as", "is", "or"}));
    ASSERT_NE(r.key("k"), nullptr);
}

// The refused {9} is removed and its surrounding spaces stay, hence the two blanks in the result;
// the valid {1} after it is still turned into {0}.
TEST(Localize, ABadPlaceholderKeepsTheRestOfTheText) {
    LocRun r("\n", "source en;\nk { en: \"a {9} b {1}\"; }");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.got.size(), 1u);
    EXPECT_EQ(slot_text(r.key("k")->slots[0]), "a  b {0}");
}

// Calls the helper directly with expressions built by hand, one of them an integer where the text
// should be. A refused value must leave the slot null, since null is what marks a text as absent.
TEST(Localize, RegionTextsOtherThanStringsAreRefused) {
    ZirkArena *arena = zirk_arena_create(1 << 12);
    std::vector<std::string> got;
    LocCtx ctx = {arena, collect_all, &got, true};
    AstExpr num{};
    num.kind = EXPR_INT;
    num.int_value = 1;
    num.loc = zirk_loc_in("m.zirk", 2, 5);
    TextSlot slot{};
    zirk_loc_text_of_region(&ctx, &slot, &num);
    EXPECT_FALSE(ctx.ok);
    EXPECT_EQ(got, (std::vector<std::string>{"m.zirk:2:5: a keyed text is a string literal"}));
    EXPECT_EQ(slot.text, nullptr);
    // An empty string is a text, and present.
    AstExpr empty{};
    empty.kind = EXPR_STRING;
    empty.bytes = "";
    // The same context is used again, with ok already false from the first call, so the slot alone
    // is checked here.
    zirk_loc_text_of_region(&ctx, &slot, &empty);
    ASSERT_NE(slot.text, nullptr);
    EXPECT_EQ(slot.length, 0u);
    zirk_arena_destroy(arena);
}

// The key does appear in the table, but with used still false and without a warning, which leaves
// that decision open for later.
TEST(Localize, KeysUnusedHereAreNotWarnedOfByThisPass) {
    // Unused keys are the key pass's to report, once every module is known.
    LocRun r("\n", "source en;\nk { en: \"x\"; }");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.got.empty());
    EXPECT_EQ(zirk_tr_key_count(r.m), 1u);
    EXPECT_FALSE(r.key("k")->used);
}

// String entries are not bound to the declared languages: de is in neither `source` nor
// `languages` and is accepted. The module's language list is then the union of both kinds.
TEST(Localize, StringEntriesAndKeysTogether) {
    LocRun r("fn f() {\n    let a = @t(\"Hi\");\n}\n",
          "source en;\nlanguages fr;\n\"Hi\" { de: \"Hallo\"; }\nk { en: \"x\"; fr: \"y\"; }");
    EXPECT_TRUE(r.ok) << (r.got.empty() ? "" : r.got[0]);
    // __tr_langs holds the translations' codes only; tr_langs gains the keys'.
    EXPECT_EQ(r.table("__tr_langs"), (std::vector<std::string>{"de"}));
    EXPECT_EQ(r.langs(), (std::vector<std::string>{"de", "en", "fr"}));
    ASSERT_NE(r.m->key_table, nullptr);
}

// A region of very many entries is read and checked whole (the lists are
// appended at their tails and string entries are found by hash, so this
// stays linear; the time is not asserted).
TEST(Localize, ManyEntriesAreReadAndChecked) {
    const int keys = 100000, strings = 50000;
    std::string region = "source en;\nlanguages de;\n";
    for (int i = 0; i < keys; i++) region += "k" + std::to_string(i) + " { en: \"x\"; de: \"y\"; }\n";
    for (int i = 0; i < strings; i++) region += "\"s" + std::to_string(i) + "\" { de: \"y\"; }\n";
    region += "\"s7\" { de: \"z\"; }\n";  // a duplicate, found through the index
    LocRun r("fn f() {\n    let a = @t(\"s49999\");\n    let b = @t(\"s7\");\n}\n", region);
    EXPECT_FALSE(r.ok);
    const u32 first = 8;  // after the code's four lines, the marker, source and languages
    const u32 dup_line = first + keys + strings;
    ASSERT_FALSE(r.got.empty());
    EXPECT_EQ(r.got[0], "main.zirk:" + std::to_string(dup_line) + ":1: duplicate #localization entry \"s7\" (the first is at line " +
                            std::to_string(first + keys + 7) + ")");
    // Every entry but the two used ones, and the duplicate, is warned of.
    EXPECT_EQ(r.got.size(), 1u + strings - 2 + 1);
    EXPECT_EQ(zirk_tr_key_count(r.m), 0u);  // the error stops before the keys
    u32 n = 0;
    // The lists from reading the region are complete even though the checks failed. That k0 is
    // still at the head shows the entries keep their source order.
    for (const KeyedEntry *e = r.m->loc_keyed; e; e = e->next) n++;
    EXPECT_EQ(n, static_cast<u32>(keys));
    n = 0;
    for (const TrEntry *e = r.m->tr_entries; e; e = e->next) n++;
    EXPECT_EQ(n, static_cast<u32>(strings + 1));
    EXPECT_EQ(txt(r.m->loc_keyed->key, r.m->loc_keyed->key_len), "k0");
}

// The region also contains a keyed entry that lacks its source text, but the clash of de and DE
// ends the pass first, so no key table exists.
TEST(Localize, AStringEntryErrorStopsBeforeTheKeys) {
    LocRun r("fn f() {\n    let a = @t(\"Hi\");\n}\n", "source en;\n\"Hi\" { de: \"Hallo\"; DE: \"x\"; }\nk { }");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.m->key_table, nullptr);
    EXPECT_TRUE(r.const_names().empty());
}

// ---------------------------------------------------------------------------
// t0
// ---------------------------------------------------------------------------

TEST(Localize, T0RefusesTranslations) {
    // One refusal is given per module, and the rows fix which place it points to. A call of @t
    // comes before a string entry, and a string entry before a keyed one even if it stands later.
    // Among the rest the order is `source`, `languages`, import, keyed entry, wherever they stand
    // in the region.
    const KeyCase cases[] = {
        {"fn f() {\n    let a = @t(\"Hi\");\n}", "\"Hi\" { de: \"x\"; }", {"main.zirk:3:13"}},
        {"fn f() {\n    let a = @t(k.x);\n}", "", {"main.zirk:3:13"}},
        {"", "k { }\n\"Hi\" { de: \"x\"; }", {"main.zirk:5:1"}},
        {"", "languages de;\nsource en;\nimport \"x.json\";\nk { }", {"main.zirk:5:8"}},
        {"", "import \"x.json\";\nlanguages de;\nk { }", {"main.zirk:5:11"}},
        {"", "k { }\nimport \"x.json\";", {"main.zirk:5:8"}},
        {"", "k { }", {"main.zirk:4:1"}},
    };
    for (const KeyCase &c : cases) {
        LocRun r("@profile(t0);\n" + std::string(c.code) + "\n", c.region);
        ASSERT_NE(r.m, nullptr) << c.code;
        EXPECT_FALSE(r.ok) << c.region;
        EXPECT_EQ(r.got, (std::vector<std::string>{
                             c.expected[0] +
                             ": @t and #localization are not available in t0: there is no runtime to choose a locale"}))
            << c.code << " / " << c.region;
        EXPECT_EQ(r.m->key_table, nullptr);
    }
    // The profile alone is no error: without translations the pass succeeds silently.
    LocRun quiet("@profile(t0);\nfn f() {}\n", "");
    EXPECT_TRUE(quiet.ok);
    EXPECT_TRUE(quiet.got.empty());
}

// ---------------------------------------------------------------------------
// A script's imports stay in its folder
// ---------------------------------------------------------------------------

const std::string APP = DIR + "app/main.zirk";

// The last argument marks the module as confined, as a script is. Files beside the script and in
// folders below it are read as usual.
TEST(Localize, AScriptReadsFilesInsideItsFolder) {
    LocRun r("\n", "source en;\nlanguages de;\nimport \"inside.json\";\nimport \"sub/{lang}.json\";\n", APP, true);
    EXPECT_TRUE(r.ok) << (r.got.empty() ? "" : r.got[0]);
    EXPECT_EQ(r.files(),
              (std::vector<std::string>{DIR + "app/inside.json", DIR + "app/sub/en.json", DIR + "app/sub/de.json"}));
}

TEST(Localize, AScriptsPathsOutsideItsFolderAreRefusedUnopened) {
    // Climbing is judged step by step, with both slashes as separators and {lang} counted as one
    // folder, so "sub/../../all.json" goes from depth 1 to 0 and then outside. Parts of dots and
    // spaces such as "..." are refused too. Device names are matched in any folder, ignoring case,
    // an extension and spaces before it, and with superscript digits.
    const char *refused[][2] = {
        {"../all.json", "climbs out of it"},
        {"./../all.json", "climbs out of it"},
        {"sub/../../all.json", "climbs out of it"},
        {"sub/./../..\\all.json", "climbs out of it"},
        {"{lang}/../../all.json", "climbs out of it"},
        {"sub/.../x.json", "climbs out of it"},
        {"sub/.. /x.json", "climbs out of it"},
        {"/etc/hostname", "is an absolute path"},
        {"\\\\server\\share\\x.json", "is an absolute path"},
        {"C:x.json", "is an absolute path"},
        {"c:/x.json", "is an absolute path"},
        {"con.json", "names a device"},
        {"sub/NUL", "names a device"},
        {"Com1 .txt", "names a device"},
        {"lpt9/x.json", "names a device"},
        {"CONIN$", "names a device"},
        {"sub/conout$.txt", "names a device"},
        {"COM\xC2\xB9.json", "names a device"},
        {"lpt\xC2\xB3", "names a device"},
    };
    for (const auto &c : refused) {
        std::string path = c[0];
        // The path is placed in a Zirk string literal, where a backslash has to be doubled. The
        // message shows the path after unescaping, so it is compared with the original.
        std::string escaped;
        for (char ch : path) {
            if (ch == '\\') escaped += "\\\\";
            else escaped += ch;
        }
        LocRun r("\n", "source en;\nimport \"" + escaped + "\";\n", APP, true);
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(r.got, (std::vector<std::string>{"main.zirk:4:8: a script's translation file lies in its own folder: '" +
                                                   path + "' " + c[1]}))
            << path;
        // No file was recorded as read, so the refusal came from the path itself; a path that is
        // allowed but absent gives "cannot read" instead, as in the run below.
        EXPECT_EQ(r.m->tr_file_count, 0u) << path;
    }
    // Back down into the folder is fine, as is a name that only starts with
    // dots or with a device's name.
    LocRun back("\n", "source en;\nlanguages de;\nimport \"sub/../inside.json\";\nimport \"..x.json\";\nimport \"console.json\";\n", APP,
             true);
    EXPECT_FALSE(back.ok);  // the paths are allowed; ..x.json and console.json are not there
    EXPECT_EQ(back.got, (std::vector<std::string>{"main.zirk:6:8: cannot read '" + DIR + "app/..x.json'",
                                                  "main.zirk:7:8: cannot read '" + DIR + "app/console.json'"}));
    // The path is recorded as it was joined, with "sub/.." left in and not simplified.
    EXPECT_EQ(back.files(), (std::vector<std::string>{DIR + "app/sub/../inside.json"}));
}

// The import refused above for a script is read here, because confinement is off; nothing else
// differs.
TEST(Localize, OrdinaryCompilesKeepTheNormalRule) {
    LocRun r("\n", "source en;\nlanguages de;\nimport \"../all.json\";\n", APP, false);
    EXPECT_TRUE(r.ok) << (r.got.empty() ? "" : r.got[0]);
    EXPECT_EQ(r.files(), (std::vector<std::string>{DIR + "app/../all.json"}));
}

// The other tests set the confined flag by hand. This one checks that the two entry points choose
// it themselves, with the same text and path: the script parser returns null with the refusal, the
// ordinary one returns a module with the file read.
TEST(Localize, ScriptSourcesAreConfinedAndOrdinarySourcesAreNot) {
    std::string text = "fn f() {}\n#localization\nsource en;\nlanguages de;\nimport \"../all.json\";\n";
    ZirkArena *arena = zirk_arena_create(1 << 16);
    std::vector<std::string> got;
    EXPECT_EQ(zirk_parse_script_source(arena, text.data(), text.size(), APP.c_str(), collect_all, &got), nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "main.zirk:5:8: a script's translation file lies in its own folder: '../all.json' climbs out of it"}));
    // Cleared between the two parses, so that a message from the first cannot be taken for one of
    // the second.
    got.clear();
    AstModule *m = zirk_parse_source(arena, text.data(), text.size(), APP.c_str(), collect_all, &got);
    ASSERT_NE(m, nullptr) << (got.empty() ? "" : got[0]);
    EXPECT_EQ(m->tr_file_count, 1u);
    EXPECT_NE(m->key_table, nullptr);
    zirk_arena_destroy(arena);
}

// ---------------------------------------------------------------------------
// Through the source-text parser
// ---------------------------------------------------------------------------

TEST(Localize, ParseSourceRunsThePass) {
    std::string text =
        "fn f() {\n    let a = @t(\"Hi\");\n}\n#localization\n\"Hi\" { de: \"Hallo\"; }\nsource en;\n";
    ZirkArena *arena = zirk_arena_create(1 << 16);
    std::vector<std::string> got;
    EXPECT_EQ(zirk_parse_source(arena, text.data(), text.size(), MAIN.c_str(), collect_all, &got), nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{"main.zirk:6:1: `source` comes before the region's entries"}));
    got.clear();
    std::string fine = "fn f() {\n    let a = @t(\"Hi\");\n}\n#localization\n\"Hi\" { de: \"Hallo\"; }\n";
    AstModule *m = zirk_parse_source(arena, fine.data(), fine.size(), MAIN.c_str(), collect_all, &got);
    ASSERT_NE(m, nullptr) << (got.empty() ? "" : got[0]);
    EXPECT_TRUE(m->localized);
    ASSERT_NE(m->tr_entries, nullptr);
    // Shows that an entry keeps its line in the full file and not one counted from the start of
    // the region, where it would be 1.
    EXPECT_EQ(m->tr_entries->text.loc.line, 5u);
    // Without a region the pass still runs: a @t("...") needs an entry.
    got.clear();
    std::string bare = "fn f() {\n    let a = @t(\"Hi\");\n}\n";
    EXPECT_EQ(zirk_parse_source(arena, bare.data(), bare.size(), MAIN.c_str(), collect_all, &got), nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{"main.zirk:2:13: no #localization entry for @t(\"Hi\")"}));
    zirk_arena_destroy(arena);
}

}  // namespace
