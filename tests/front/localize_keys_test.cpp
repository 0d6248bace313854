// Keyed @t across modules: resolution through import aliases, the messages
// at each @t, argument counts, the generated tables (per slot, with language
// fallback, once per module and key) and the calls into the locale library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/localize_keys.h"
#include "front/localize_tables.h"
#include "front/regions.h"
#include "parse_fixture.h"

namespace {

// Diagnostics as "file:line:col: message", errors and warnings apart.
struct Seen {
    // Both lists keep the order of the callback's reports, so comparing a whole vector pins the
    // number, order and wording of the messages at once.
    std::vector<std::string> errors, warnings;
};

// `user` must point to a live Seen: it is cast back without a check.
void seen(const Diagnostic *d, void *user) {
    auto *s = static_cast<Seen *>(user);
    // A location without a file prints "?", so no std::string is built from a null path. A typical
    // result is "k.zirk:3:13: @t(k.one) takes 1 argument ...".
    std::string line = std::string(zirk_loc_file(d->loc) ? zirk_loc_file(d->loc) : "?") + ":" + std::to_string(d->loc.line) + ":" +
                       std::to_string(d->loc.col) + ": " + d->message;
    (d->severity == DIAG_WARNING ? s->warnings : s->errors).push_back(line);
}

// 64-bit FNV-1a. Passing the state in as `h` continues a hash over several pieces: fnv("b",
// fnv("a")) equals fnv("ab"). The tests compute the table names with this copy, so a changed hash
// on the generating side shows up as a missing table.
u64 fnv(const std::string &s, u64 h = 14695981039346656037ull) {
    // Plain char may be signed; a byte of 0x80 or more would then be sign-extended and disturb the
    // upper bits of the hash too.
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Sixteen digits and the terminating NUL fill the buffer exactly. Zero padding keeps the names at
// one length: 0x1f gives 000000000000001f.
std::string hex16(u64 h) {
    char buf[17];
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Table names as the program sees them: the key table by its file's path,
// one key by that path, a line feed and the key.
std::string langs_name(const std::string &path) { return "__tk_l" + hex16(fnv(path)); }
// The plural categories depend on the declaring file alone, as its languages do, so all plural
// keys of one file share this table.
std::string cats_name(const std::string &path) { return "__tk_c" + hex16(fnv(path)); }
// The prefix selects the kind of table: `__tk_` for plain texts, `__tk_r` for the plural rules per
// slot, `__tk_f` for the plural forms. The nested calls hash the path first, then the line feed,
// then the key, which equals hashing "app.zirk\ngreet.hello" in one go.
std::string key_name(const std::string &prefix, const std::string &path, const std::string &key) {
    return prefix + hex16(fnv(key, fnv("\n", fnv(path))));
}

// A small compile: parse() each source, link() the imports if there are any, then run() the step
// over the modules in the order they were parsed. The trees live in the arena, so a module pointer
// is valid only as long as its Program.
struct Program {
    ZirkArena *arena = zirk_arena_create(1 << 16);
    Seen parse_diags, diags;
    std::vector<std::string> texts;  // kept alive: the trees point into them
    std::vector<AstModule *> modules;

    // Growing the vector would move the strings, and a short string may keep its bytes inside the
    // object itself, leaving earlier trees with dangling pointers. One Program can therefore parse
    // at most 16 sources.
    Program() { texts.reserve(16); }
    ~Program() { zirk_arena_destroy(arena); }

    AstModule *parse(const char *path, const std::string &text) {
        texts.push_back(text);
        // Parses the stored copy, because `text` is often a temporary that is gone by the time the
        // tree is read.
        AstModule *m = zirk_parse_source(arena, texts.back().data(), texts.back().size(), path, seen, &parse_diags);
        EXPECT_NE(m, nullptr) << path << ": " << (parse_diags.errors.empty() ? "" : parse_diags.errors[0]);
        // A failed parse adds nothing, so run() gets no null entry from here; the caller still has
        // to check the returned pointer.
        if (m) modules.push_back(m);
        return m;
    }
    // Messages of this step go to `diags`, apart from those of parsing, so a test can compare them
    // without filtering.
    bool run() { return zirk_localize_keys(arena, modules.data(), static_cast<u32>(modules.size()), seen, &diags); }
};

// Sets the module an import alias names, as the compile driver does.
void link(AstModule *m, const char *alias, AstModule *to) {
    // Comparing the length first keeps an alias from matching a longer one that merely begins with
    // it.
    for (AstImport *i = m->imports; i; i = i->next)
        if (i->alias_len == strlen(alias) && memcmp(i->alias, alias, i->alias_len) == 0) {
            i->resolved = to;
            return;
        }
    // Records a failure without throwing, so a misspelt alias in a test is named here and does not
    // just surface later as a "not resolved" message.
    ADD_FAILURE() << "no import " << alias;
}

// Returns the first constant of that name, or null; a duplicate would go unnoticed here, which is
// why the tests also compare the full list from key_tables().
const AstConst *find_const(const AstModule *m, const std::string &name) {
    for (const AstConst *c = m->consts; c; c = c->next)
        if (txt(c->name, c->name_len) == name) return c;
    return nullptr;
}

// The strings of a generated table; {"<missing>"} when there is none.
std::vector<std::string> table(const AstModule *m, const std::string &name) {
    // Problems come back as marker strings in place of a crash, so the caller's vector comparison
    // fails and prints what was wrong.
    const AstConst *c = find_const(m, name);
    if (!c) return {"<missing>"};
    std::vector<std::string> out;
    EXPECT_EQ(type_str(c->type), "[]const []const u8");
    if (!c->value || c->value->kind != EXPR_ARRAY_LIT) return {"<not an array>"};
    for (u32 i = 0; i < c->value->elem_count; i++) {
        const AstExpr *e = c->value->elems[i];
        // The stored bytes are compared, not the printed source form, so an escape such as \{ has
        // already been decoded.
        out.push_back(e && e->kind == EXPR_STRING ? txt(e->bytes, e->len) : "<not a string>");
    }
    return out;
}

// The names of the module's generated key tables, in order.
std::vector<std::string> key_tables(const AstModule *m) {
    // The four bytes "__tk" are common to all the prefixes used above, so this one test finds
    // language, category, text, rule and form tables alike. The length check comes first so that
    // memcmp stays inside a shorter name.
    std::vector<std::string> out;
    for (const AstConst *c = m->consts; c; c = c->next)
        if (c->name_len >= 4 && memcmp(c->name, "__tk", 4) == 0) out.push_back(txt(c->name, c->name_len));
    return out;
}

// The keyed @t of a module in order, printed.
std::vector<std::string> uses(const AstModule *m) {
    // Entries without a key are @t on string literals, which this step's tests leave out. A keyed
    // use that failed prints as "\"\"", so the positions still match the source order.
    std::vector<std::string> out;
    for (const TrUse *u = m->tr_uses; u; u = u->next)
        if (u->key) out.push_back(expr_str(u->node));
    return out;
}

// `n` counts from 0 among the keyed uses only: the decrement stands behind `u->key &&`, so an
// entry without a key does not consume a step. Null when there are fewer uses.
const TrUse *use(const AstModule *m, u32 n) {
    for (const TrUse *u = m->tr_uses; u; u = u->next)
        if (u->key && n-- == 0) return u;
    return nullptr;
}

// A formatting or plural call has eight argument slots whatever the @t was given; this prints the
// unused rest. One argument leaves empties(7), two leave empties(6).
std::string empties(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += ", \"\"";
    return s;
}

// Each key covers one kind of fallback: greet.hello lacks pt_BR but has pt, greet.plain has pt_BR
// but not pt, greet.two has the source text alone. greet.hello is used twice to show that its
// table is shared. Tests rely on the line and column of the first @t, so edits here move their
// expectations.
const char GREET[] = R"(#code
pub fn f(name: string, n: i64) -> string {
    let a = @t(greet.hello, name);
    let b = @t(greet.plain);
    let c = @t(greet.two, name, n);
    return @t(greet.hello, name);
}
#localization
source en;
languages pt_BR, de, pt;
greet.hello { en: "Hello {1}"; de: "Hallo {1}"; pt: "Ola {1}"; }
greet.plain { en: "Plain"; pt_BR: "Simples"; }
greet.two { en: "{1} has {2}"; }
)";

// Follows four uses from call to table: one without arguments calls __tr_text, one with arguments
// calls __tr_format, and both receive the language table followed by the key's own.
TEST(LocalizeKeys, PlainKeysBecomeCallsWithTablesPerSlot) {
    Program p;
    AstModule *m = p.parse("app.zirk", GREET);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(p.run()) << (p.diags.errors.empty() ? "" : p.diags.errors[0]);
    EXPECT_TRUE(p.diags.errors.empty());
    EXPECT_TRUE(p.diags.warnings.empty());

    std::string l = langs_name("app.zirk");
    std::string hello = key_name("__tk_", "app.zirk", "greet.hello");
    std::string plain = key_name("__tk_", "app.zirk", "greet.plain");
    std::string two = key_name("__tk_", "app.zirk", "greet.two");
    EXPECT_EQ(uses(m), (std::vector<std::string>{
                           "zirk-locale.__tr_format(" + l + ", " + hello + ", \"{name}\"" + empties(7) + ")",
                           "zirk-locale.__tr_text(" + l + ", " + plain + ")",
                           "zirk-locale.__tr_format(" + l + ", " + two + ", \"{name}\", \"{n}\"" + empties(6) + ")",
                           "zirk-locale.__tr_format(" + l + ", " + hello + ", \"{name}\"" + empties(7) + ")",
                       }));
    // Once per module and key, in the order the uses first needed them.
    EXPECT_EQ(key_tables(m), (std::vector<std::string>{l, hello, plain, two}));
    // Sorted codes; one slot each, then the source language's.
    EXPECT_EQ(table(m, l), (std::vector<std::string>{"de", "en", "pt", "pt_BR"}));
    // pt_BR has no text of its own and takes pt's.
    EXPECT_EQ(table(m, hello), (std::vector<std::string>{"Hallo {0}", "Hello {0}", "Ola {0}", "Ola {0}", "Hello {0}"}));
    // de and pt have none and no base language with one: the source text.
    EXPECT_EQ(table(m, plain), (std::vector<std::string>{"Plain", "Plain", "Plain", "Simples", "Plain"}));
    // Five slots are the four languages plus the final source slot, all filled from the English
    // text. Placeholders are renumbered from 0: {1} becomes {0}, {2} becomes {1}.
    EXPECT_EQ(table(m, two), (std::vector<std::string>(5, "{0} has {1}")));

    // Every table and call stands at the @t that first needed it.
    const AstConst *c = find_const(m, l);
    // Stops here when the table is missing, because the next lines dereference the pointer.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->loc.line, 3u);
    EXPECT_EQ(c->loc.col, 13u);
    EXPECT_EQ(find_const(m, plain)->loc.line, 4u);
    const TrUse *u = use(m, 0);
    EXPECT_EQ(u->node->loc.line, 3u);
    // The callee is a node made by the step too; it needs its own location so that a later error
    // about the call points into the user's source.
    EXPECT_EQ(u->node->callee->loc.line, 3u);
    // The argument's text is made where the argument stands.
    EXPECT_EQ(u->node->args[2]->kind, (u32)EXPR_INTERP);
    // Column 13 is the @t itself; `name` starts at column 29, after "@t(greet.hello, ". Arguments
    // 0 and 1 are the tables, which makes args[2] the first text.
    EXPECT_EQ(u->node->args[2]->loc.col, 29u);
    // Pointer equality: the parser's own expression node is placed inside the interpolation, not a
    // copy of it.
    EXPECT_EQ(u->node->args[2]->parts[1], u->args[0]);
    // Region texts are {1}-style, not integers: no integer-only rule.
    EXPECT_EQ(u->node->args[2]->interp_rule, nullptr);
}

// The expected count comes from the texts, and a use with the wrong count must leave the module as
// the parser made it.
TEST(LocalizeKeys, ArgumentCounts) {
    struct Case {
        const char *call;
        const char *message;  // null: accepted
    };
    // The count is the highest placeholder number, not how many there are: k.gap uses {3} and {1}
    // and takes 3 arguments. A plural key takes at least its count, so k.count needs 1 although
    // its forms have no placeholder.
    const Case cases[] = {
        {"@t(k.two, a)", "@t(k.two) takes 2 arguments (its text's placeholders), given 1"},
        {"@t(k.two, a, a, a)", "@t(k.two) takes 2 arguments (its text's placeholders), given 3"},
        {"@t(k.two, a, a)", nullptr},
        {"@t(k.gap, a)", "@t(k.gap) takes 3 arguments (its text's placeholders), given 1"},
        {"@t(k.gap, a, a, a)", nullptr},
        {"@t(k.one)", "@t(k.one) takes 1 argument (its text's placeholders), given 0"},
        {"@t(k.none, a)", "@t(k.none) takes no arguments (its text has no placeholders), given 1"},
        {"@t(k.none)", nullptr},
        {"@t(k.count)", "@t(k.count) takes 1 argument (the first is the count), given 0"},
        {"@t(k.count, a, a)", "@t(k.count) takes 1 argument (the first is the count), given 2"},
        {"@t(k.count, a)", nullptr},
        {"@t(k.pair, a)", "@t(k.pair) takes 2 arguments (the first is the count), given 1"},
        {"@t(k.pair, a, a)", nullptr},
    };
    // A fresh Program per case keeps errors, tables and the used marks on keys from carrying over
    // to the next one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        Program p;
        AstModule *m = p.parse("k.zirk", std::string("#code\nfn f(a: i64) {\n    let x = ") + c.call +
                                             ";\n}\n#localization\nsource en;\n"
                                             "k.two { en: \"{1} and {2}\"; }\n"
                                             "k.gap { en: \"{3} after {1}\"; }\n"
                                             "k.one { en: \"just {1}\"; }\n"
                                             "k.none { en: \"none\"; }\n"
                                             "k.count { en: { one: \"a file\"; other: \"files\"; }; }\n"
                                             "k.pair { en: { one: \"{1} file in {2}\"; other: \"{1} files in {2}\"; }; }\n");
        ASSERT_NE(m, nullptr);
        bool ok = p.run();
        if (!c.message) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(p.diags.errors.empty()) << p.diags.errors[0];
            EXPECT_EQ(use(m, 0)->node->kind, (u32)EXPR_CALL);
            continue;
        }
        EXPECT_FALSE(ok);
        // Comparing the whole vector also proves that a wrong count gives one error and no
        // follow-up messages.
        EXPECT_EQ(p.diags.errors, (std::vector<std::string>{std::string("k.zirk:3:13: ") + c.message}));
        // Nothing is generated for the use; the parser's empty string stays.
        const AstExpr *node = use(m, 0)->node;
        // The node stays a valid, empty string expression, so code that walks the tree after an
        // error still finds something it can handle.
        EXPECT_EQ(node->kind, (u32)EXPR_STRING);
        EXPECT_EQ(node->len, 0u);
        EXPECT_TRUE(key_tables(m).empty());
        // The key was named, so it is not among the five unused ones.
        std::string key(c.call + 3, strcspn(c.call + 3, ",)"));
        // Six keys are declared and one is named. A use with a wrong count still counts as a use;
        // otherwise the author would get an unused warning on top of the error.
        EXPECT_EQ(p.diags.warnings.size(), 5u);
        // `key` was cut from the call: skip "@t(", stop at the comma or bracket, so "@t(k.two, a)"
        // gives "k.two".
        for (const std::string &w : p.diags.warnings)
            EXPECT_EQ(w.find("key " + key + " is"), std::string::npos) << w;
    }
}

// One run over four modules collects all six failures: an error at one @t stops neither the rest
// of its module nor the modules after it.
TEST(LocalizeKeys, ResolutionMessages) {
    Program p;
    AstModule *other = p.parse("other.zirk", "#code\npub fn g() {}\n#localization\nsource en;\nthere { en: \"There\"; }\n");
    AstModule *bare = p.parse("bare.zirk", "#code\npub fn h() {}\n");
    AstModule *m = p.parse("main.zirk", R"(#code
import other from "other";
import bare from "bare";
import lost from "lost";
fn f() {
    let a = @t(other);
    let b = @t(lost.key);
    let c = @t(missing.key);
    let d = @t(other.nope);
    let e = @t(bare.key);
    let g = @t(other.there);
}
#localization
source en;
here { en: "Here"; }
)");
    AstModule *alone = p.parse("alone.zirk", "#code\nfn f() {\n    let a = @t(some.key);\n}\n");
    ASSERT_TRUE(other && bare && m && alone);
    // `lost` is deliberately not linked. Its import stays unresolved, which gives a message of its
    // own, different from an alias that does not exist at all.
    link(m, "other", other);
    link(m, "bare", bare);
    EXPECT_FALSE(p.run());
    // Errors follow the order of the modules and, within one, of the uses. `missing.key` has no
    // import of that name, so it is looked up as a key of the module itself.
    EXPECT_EQ(p.diags.errors,
              (std::vector<std::string>{
                  "main.zirk:6:13: @t(other) names the module 'other': a key of its follows, @t(other.key)",
                  "main.zirk:7:13: @t(lost.key): the module 'lost' is not resolved",
                  "main.zirk:8:13: no key missing.key in this module's #localization region",
                  "main.zirk:9:13: no key nope in the module 'other'",
                  "main.zirk:10:13: no key bare.key: the module 'bare' declares no keys (its #localization region "
                  "has no `source`)",
                  "alone.zirk:3:13: no key some.key: this module's #localization region declares no keys (@t takes a "
                  "string literal, or a key of a region with `source <code>;`)",
              }));
    // The one good use went through; the others stay empty strings.
    std::vector<std::string> got = uses(m);
    // The size is asserted because the lines below index up to got[5].
    ASSERT_EQ(got.size(), 6u);
    for (int i = 0; i < 5; i++) EXPECT_EQ(got[i], "\"\"");
    EXPECT_EQ(got[5], "zirk-locale.__tr_text(" + langs_name("other.zirk") + ", " +
                          key_name("__tk_", "other.zirk", "there") + ")");
    // Its tables are the target's texts, added to the module of the @t.
    EXPECT_EQ(table(m, key_name("__tk_", "other.zirk", "there")), (std::vector<std::string>{"There", "There"}));
    // `other` has no @t of its own, and being the target of someone else's use adds no table to
    // it.
    EXPECT_EQ(find_const(other, langs_name("other.zirk")), nullptr);
    // `here` is declared in main and used nowhere; `there` was used from main.
    EXPECT_EQ(p.diags.warnings, (std::vector<std::string>{"main.zirk:15:1: key here is not used by any @t"}));
}

// Each module that uses a key gets its own constants, but their names are hashed from the
// declaring module's path. The two modules thus hold tables with equal names and equal contents.
TEST(LocalizeKeys, KeysOfAnotherModuleAndTablesInEachModule) {
    Program p;
    AstModule *ui = p.parse("lib/ui.zirk", R"(#code
pub fn title() -> string {
    return @t(title);
}
#localization
source en;
languages de;
title { en: "Title"; de: "Titel"; }
files { en: { one: "{1} file"; other: "{1} files"; }; de: { one: "{1} Datei"; other: "{1} Dateien"; }; }
unused { en: "never"; }
)");
    AstModule *m = p.parse("main.zirk", R"(#code
import ui from "lib/ui";
fn f(n: i64) {
    let a = @t(ui.title);
    let b = @t(ui.files, n);
    let c = @t(ui.title);
    let d = @t(ui.files, n + 1);
}
)");
    ASSERT_TRUE(ui && m);
    // Has to happen before run(), which finds the target through the import's resolved module.
    link(m, "ui", ui);
    ASSERT_TRUE(p.run()) << p.diags.errors[0];
    // The path of the declaring module, used for the tables in main.zirk as well.
    const std::string path = "lib/ui.zirk";
    std::string l = langs_name(path), title = key_name("__tk_", path, "title");
    std::string c = cats_name(path), r = key_name("__tk_r", path, "files"), f = key_name("__tk_f", path, "files");
    // The first plural use adds categories, rules and forms behind what is already there; the
    // second uses of both keys add nothing.
    EXPECT_EQ(key_tables(m), (std::vector<std::string>{l, title, c, r, f}));
    EXPECT_EQ(key_tables(ui), (std::vector<std::string>{l, title}));
    EXPECT_EQ(table(m, title), table(ui, title));
    EXPECT_EQ(table(m, title), (std::vector<std::string>{"Titel", "Title", "Title"}));
    // A plural call receives four tables in a fixed order: languages, categories, rules, forms.
    // The count then fills the first of the eight text slots.
    EXPECT_EQ(uses(m)[1], "zirk-locale.__tr_plural(" + l + ", " + c + ", " + r + ", " + f + ", \"{n}\"" +
                              empties(7) + ")");
    // The count may be any expression; it is wrapped into the interpolation whole, and the printer
    // shows it as (n + 1).
    EXPECT_EQ(uses(m)[3], "zirk-locale.__tr_plural(" + l + ", " + c + ", " + r + ", " + f + ", \"{(n + 1)}\"" +
                              empties(7) + ")");
    // Only the key declared and used by nobody is reported, at the key.
    EXPECT_EQ(p.diags.warnings, (std::vector<std::string>{"lib/ui.zirk:10:1: key unused is not used by any @t"}));
}

// Four languages besides the source, chosen so that one has more categories than English, one has
// only `other`, one takes a base language's forms and one has no forms at all.
TEST(LocalizeKeys, PluralTables) {
    Program p;
    AstModule *m = p.parse("p.zirk", R"(#code
fn f(n: i64, where: string) {
    let a = @t(files, n, where);
    let b = @t(items, n);
}
#localization
source en;
languages ru, pt, pt_BR, ja;
files {
    en: { one: "{1} file in {2}"; other: "{1} files in {2}"; };
    ru: { one: "{1} fail v {2}"; few: "{1} faila v {2}"; many: "{1} failov v {2}"; other: "{1} faila v {2}!"; };
    pt: { one: "{1} arquivo em {2}"; other: "{1} arquivos em {2}"; };
}
items { en: { other: "items"; }; }
)");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(p.run()) << p.diags.errors[0];
    const std::string path = "p.zirk";
    // en and pt: one; ru: one few many; ja: only other.
    EXPECT_EQ(table(m, cats_name(path)), (std::vector<std::string>{"one", "few", "many", "other"}));
    // Codes are sorted as strings, not kept in declaration order; the slots of the other tables
    // follow this order.
    EXPECT_EQ(table(m, langs_name(path)), (std::vector<std::string>{"en", "ja", "pt", "pt_BR", "ru"}));
    // Slots: en ja pt pt_BR ru, then the source. ja has no forms: the
    // source's forms and rules; pt_BR takes pt's.
    const char *en = "one:i = 1 and v = 0;";
    std::string pt = zirk_rules_of("pt", 2), ru = zirk_rules_of("ru", 2);
    // Rules must come from the same language as the forms in that slot. `ja` shows English forms,
    // so it carries the English rule; with its own it would pick `other` even for 1.
    EXPECT_EQ(table(m, key_name("__tk_r", path, "files")), (std::vector<std::string>{en, en, pt, pt, ru, en}));
    EXPECT_EQ(ru, "one:v = 0 and i % 10 = 1 and i % 100 != 11;few:v = 0 and i % 10 = 2..4 and i % 100 != 12..14;"
                  "many:v = 0 and i % 10 = 0 or v = 0 and i % 10 = 5..9 or v = 0 and i % 100 = 11..14;");
    // Category-major; a language without a category's form gives its other.
    std::vector<std::string> forms = {
        // one
        "{0} file in {1}", "{0} file in {1}", "{0} arquivo em {1}", "{0} arquivo em {1}", "{0} fail v {1}", "{0} file in {1}",
        // few
        "{0} files in {1}", "{0} files in {1}", "{0} arquivos em {1}", "{0} arquivos em {1}", "{0} faila v {1}",
        "{0} files in {1}",
        // many
        "{0} files in {1}", "{0} files in {1}", "{0} arquivos em {1}", "{0} arquivos em {1}", "{0} failov v {1}",
        "{0} files in {1}",
        // other
        "{0} files in {1}", "{0} files in {1}", "{0} arquivos em {1}", "{0} arquivos em {1}", "{0} faila v {1}!",
        "{0} files in {1}",
    };
    // The index is category * 6 + slot, where 6 is five languages plus the source. `few` is
    // category 1 and ru slot 4, so entry 10 holds "{0} faila v {1}".
    EXPECT_EQ(table(m, key_name("__tk_f", path, "files")), forms);
    // items has a single form, yet its table is as large: 4 categories times 6 slots. The category
    // table is shared, so the forms of each key must have its shape.
    EXPECT_EQ(table(m, key_name("__tk_f", path, "items")).size(), 24u);

    // The count carries the integer-only message; the other arguments none.
    const TrUse *u = use(m, 0);
    ASSERT_EQ(u->node->kind, (u32)EXPR_CALL);
    // Four tables and eight argument texts.
    ASSERT_EQ(u->node->arg_count, 12u);
    ASSERT_NE(u->node->args[4]->interp_rule, nullptr);
    EXPECT_STREQ(u->node->args[4]->interp_rule, "the first argument of @t(files) is the count, an integer");
    EXPECT_EQ(u->node->args[5]->interp_rule, nullptr);
    EXPECT_EQ(expr_str(u->node->args[5]), "\"{where}\"");
    // Slots 4 and 5 hold the count and `where`; the remaining six are empty strings.
    for (u32 i = 6; i < 12; i++) EXPECT_EQ(expr_str(u->node->args[i]), "\"\"");
    // Both plural keys share the table's languages and categories.
    EXPECT_EQ(key_tables(m).size(), 6u);
}

TEST(LocalizeKeys, BracesOfPlainTexts) {
    Program p;
    // In a raw string the backslash reaches the parser unchanged, so the source really contains
    // \{. Each table has two slots, English and the source.
    AstModule *m = p.parse("b.zirk", R"(#code
fn f(a: i64) {
    let x = @t(lit);
    let y = @t(fmt, a);
}
#localization
source en;
lit { en: "a \{ b }"; }
fmt { en: "{1} \{ c }"; }
)");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(p.run()) << p.diags.errors[0];
    // __tr_text substitutes nothing: its texts carry a single '{'.
    EXPECT_EQ(table(m, key_name("__tk_", "b.zirk", "lit")), (std::vector<std::string>(2, "a { b }")));
    // __tr_format reads placeholders, so a literal '{' stays doubled.
    EXPECT_EQ(table(m, key_name("__tk_", "b.zirk", "fmt")), (std::vector<std::string>(2, "{0} {{ c }")));
}

// A key table made directly, as translation files fill one: texts in stored
// form with their placeholder bits and conversions.
struct Direct {
    // `p` is declared before `ctx` because members are initialised in that order and ctx takes the
    // arena and the diagnostics from it.
    Program p;
    LocCtx ctx{p.arena, seen, &p.diags, true};
    KeyTable *t = nullptr;
    AstModule *m = nullptr;

    // The source has no #localization region; its keys come only from the table attached here. The
    // table's path is "tr/d.json", so the generated names hash that path and not "d.zirk".
    explicit Direct(const std::string &code) {
        m = p.parse("d.zirk", "#code\n" + code);
        static const char *codes[] = {"en", "fr"};
        static u32 lens[] = {2, 2};
        t = zirk_key_table_new(&ctx, "tr/d.json", codes, lens, 2);
        if (m) m->key_table = t;
    }
    // Fills slot 0, English, and leaves slot 1, French, without a text. Bit i of `marks` stands
    // for placeholder {i}, and `conv` must have at least 8 readable bytes, which is why the
    // callers pad with \0. The fixed position 7:3 reappears in the unused warning.
    KeyRecord *text(const char *key, const char *en, u16 marks, const char *conv, bool declared) {
        KeyRecord *k = zirk_key_get(&ctx, t, key, static_cast<u32>(strlen(key)), false, zirk_loc_in("tr/d.json", 7, 3));
        if (!k) return nullptr;
        k->slots[0].text = en;
        k->slots[0].length = static_cast<u32>(strlen(en));
        k->slots[0].placeholders = marks;
        memcpy(k->slots[0].conversions, conv, 8);
        k->slots[0].printf_form = true;
        k->declared = declared;
        return k;
    }
};

// A %d conversion in a translation file restricts its argument to integers, and the message for
// that is attached to the argument itself.
TEST(LocalizeKeys, IntegerArgumentsCarryTheirMessage) {
    Direct d("fn f(a: i64, b: string) {\n    let x = @t(shown.count, a, b, a);\n}\n");
    ASSERT_NE(d.m, nullptr);
    // 0x7 sets bits 0 to 2 for three placeholders; "dsd" makes the first and third integers and
    // the second a string.
    d.text("shown.count", "{0} of {1}: {2}", 0x7, "dsd\0\0\0\0\0", false);
    ASSERT_TRUE(d.p.run()) << d.p.diags.errors[0];
    const AstExpr *call = use(d.m, 0)->node;
    ASSERT_EQ(call->kind, (u32)EXPR_CALL);
    ASSERT_EQ(call->arg_count, 10u);
    ASSERT_NE(call->args[2]->interp_rule, nullptr);
    // Numbers in messages count from 1: conversion 0 belongs to argument 1, which sits at args[2]
    // behind the two tables.
    EXPECT_STREQ(call->args[2]->interp_rule, "argument 1 of @t(shown.count) is an integer (%1$d)");
    EXPECT_EQ(call->args[3]->interp_rule, nullptr);
    EXPECT_STREQ(call->args[4]->interp_rule, "argument 3 of @t(shown.count) is an integer (%3$d)");
    // The fr slot has no text: the source text, which is also the last slot.
    EXPECT_EQ(table(d.m, key_name("__tk_", "tr/d.json", "shown.count")),
              (std::vector<std::string>(3, "{0} of {1}: {2}")));
    // A key known only from a file is not reported when unused.
    EXPECT_TRUE(d.p.diags.warnings.empty());
}

// The key is cut to 100 of its 300 bytes, but the end of the message survives, so the conversion
// is still readable.
TEST(LocalizeKeys, LongKeysAreCutInIntegerMessages) {
    std::string key = repeat("k", 300);
    Direct d("fn f(a: i64) {\n    let x = @t(" + key + ", a);\n}\n");
    ASSERT_NE(d.m, nullptr);
    d.text(key.c_str(), "{0}", 0x1, "d\0\0\0\0\0\0\0", false);
    ASSERT_TRUE(d.p.run());
    const char *rule = use(d.m, 0)->node->args[2]->interp_rule;
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(std::string(rule), "argument 1 of @t(" + repeat("k", 100) + ") is an integer (%1$d)");
}

TEST(LocalizeKeys, CategoriesAndRulesOfTheTablesLanguages) {
    struct Case {
        std::vector<const char *> codes;  // the source language first
        std::vector<std::string> cats;
    };
    // The list is the union over the table's languages, in the fixed order zero, one, two, few,
    // many, other. An unknown code adds no category: en with xx_Unknown stays at one and other.
    const Case cases[] = {
        {{"en", "ru"}, {"one", "few", "many", "other"}},
        {{"ja"}, {"other"}},
        {{"en", "xx_Unknown"}, {"one", "other"}},
        {{"ja", "ar"}, {"zero", "one", "two", "few", "many", "other"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codes[0]);
        Direct d("fn f(n: i64) {\n    let x = @t(files, n);\n}\n");
        ASSERT_NE(d.m, nullptr);
        std::vector<u32> lens;
        for (const char *code : c.codes) lens.push_back(static_cast<u32>(strlen(code)));
        d.t = zirk_key_table_new(&d.ctx, "c.zirk", const_cast<const char **>(c.codes.data()), lens.data(),
                                 static_cast<u32>(c.codes.size()));
        // Replaces the table the constructor attached, so the names below hash "c.zirk".
        d.m->key_table = d.t;
        SrcLoc at = zirk_loc_in("c.zirk", 1, 1);
        // Only the source's `other` form is given. "%d files" is 8 bytes long and comes out of the
        // table as "{0} files".
        zirk_key_add_form(&d.ctx, d.t, "files", 5, at, 0, "other", 5, at, "%d files", 8, false, at);
        ASSERT_TRUE(d.ctx.ok);
        ASSERT_TRUE(d.p.run()) << d.p.diags.errors[0];
        EXPECT_EQ(table(d.m, cats_name("c.zirk")), c.cats);
        // Every slot falls back to the source language, whose forms and
        // rules it then carries.
        std::vector<std::string> rules(c.codes.size() + 1, zirk_rules_of(c.codes[0], lens[0]));
        EXPECT_EQ(table(d.m, key_name("__tk_r", "c.zirk", "files")), rules);
        // Categories times slots: en with ru gives 4 * 3 = 12 equal entries, ja alone 1 * 2 = 2.
        EXPECT_EQ(table(d.m, key_name("__tk_f", "c.zirk", "files")),
                  std::vector<std::string>(c.cats.size() * rules.size(), "{0} files"));
        // The count fills a %d, so its message is that of the %d.
        const char *rule = use(d.m, 0)->node->args[4]->interp_rule;
        ASSERT_NE(rule, nullptr);
        EXPECT_STREQ(rule, "argument 1 of @t(files) is an integer (%1$d)");
    }
}

// sr_Latn has no rules under its full code here and takes those of sr, while pt_PT has its own and
// must not fall back to pt.
TEST(LocalizeKeys, RulesOfRegionalCodes) {
    Program p;
    AstModule *m = p.parse("r.zirk", R"(#code
fn f(n: i64) {
    let x = @t(files, n);
}
#localization
source en;
languages sr_Latn, pt_PT, pt;
files {
    en: { one: "{1} file"; other: "{1} files"; };
    sr_Latn: { one: "{1} fajl"; few: "{1} fajla"; other: "{1} fajlova"; };
    pt_PT: { one: "{1} ficheiro"; other: "{1} ficheiros"; };
}
)");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(p.run()) << p.diags.errors[0];
    // Slots: en pt pt_PT sr_Latn, then the source. pt has no forms.
    EXPECT_EQ(table(m, key_name("__tk_r", "r.zirk", "files")),
              (std::vector<std::string>{zirk_rules_of("en", 2), zirk_rules_of("en", 2), zirk_rules_of("pt-PT", 5),
                                        zirk_rules_of("sr", 2), zirk_rules_of("en", 2)}));
    // Guards the comparison above: if both codes had the same rules, it could not tell which one
    // was looked up.
    EXPECT_NE(std::string(zirk_rules_of("pt-PT", 5)), zirk_rules_of("pt", 2));
    // No form in this region is called `many`; the list comes from the languages, not from the
    // forms written down.
    EXPECT_EQ(table(m, cats_name("r.zirk")), (std::vector<std::string>{"one", "few", "many", "other"}));
}

// Both keys are unused; only the `declared` flag differs.
TEST(LocalizeKeys, NotUsedWarningsOnlyForDeclaredKeys) {
    Direct d("fn f() {}\n");
    ASSERT_NE(d.m, nullptr);
    d.text("from.file", "x", 0, "\0\0\0\0\0\0\0\0", false);
    d.text("in.region", "y", 0, "\0\0\0\0\0\0\0\0", true);
    EXPECT_TRUE(d.p.run());  // a warning does not fail the step
    EXPECT_TRUE(d.p.diags.errors.empty());
    EXPECT_EQ(d.p.diags.warnings, (std::vector<std::string>{"tr/d.json:7:3: key in.region is not used by any @t"}));
}

TEST(LocalizeKeys, SecondRunDoesNothing) {
    Program p;
    AstModule *m = p.parse("app.zirk", GREET);
    AstModule *quiet = p.parse("quiet.zirk", "#code\nfn g() {}\n");
    ASSERT_TRUE(m && quiet);
    ASSERT_TRUE(p.run());
    EXPECT_TRUE(m->keys_done);
    EXPECT_TRUE(quiet->keys_done);  // also modules without @t
    std::vector<std::string> tables = key_tables(m), calls = uses(m);
    // Cleared so that the checks below see the second run's messages alone.
    p.diags = Seen{};
    EXPECT_TRUE(p.run());
    EXPECT_EQ(key_tables(m), tables);
    EXPECT_EQ(uses(m), calls);
    EXPECT_TRUE(p.diags.errors.empty());
    EXPECT_TRUE(p.diags.warnings.empty());

    // A module already done is skipped even with an error in it.
    Program q;
    AstModule *bad = q.parse("bad.zirk", "#code\nfn f() {\n    let a = @t(no.key);\n}\n");
    ASSERT_NE(bad, nullptr);
    // Set by hand before the first run: the unknown key would otherwise be an error, so success
    // shows that the flag is read before the uses.
    bad->keys_done = 1;
    EXPECT_TRUE(q.run());
    EXPECT_TRUE(q.diags.errors.empty());
}

// Calls the step directly, because run() passes just the modules that parse() collected.
TEST(LocalizeKeys, NullEntriesAndRepeatedModules) {
    Program p;
    AstModule *m = p.parse("app.zirk", GREET);
    ASSERT_NE(m, nullptr);
    AstModule *list[] = {nullptr, m, nullptr, m};
    ASSERT_TRUE(zirk_localize_keys(p.arena, list, 4, seen, &p.diags));
    // The language table and three key tables. Processing the second entry again would have added
    // them twice.
    EXPECT_EQ(key_tables(m).size(), 4u);  // processed once
    EXPECT_TRUE(p.diags.errors.empty());
    AstModule *none[] = {nullptr};
    EXPECT_TRUE(zirk_localize_keys(p.arena, none, 1, seen, &p.diags));
    EXPECT_TRUE(zirk_localize_keys(p.arena, nullptr, 0, seen, &p.diags));
    // No callback: silence, the result still tells.
    Program q;
    AstModule *bad = q.parse("bad.zirk", "#code\nfn f() {\n    let a = @t(no.key);\n}\n");
    ASSERT_NE(bad, nullptr);
    AstModule *one[] = {bad};
    EXPECT_FALSE(zirk_localize_keys(q.arena, one, 1, nullptr, nullptr));
}

// With 300 keys used twice each, a lookup that confuses or repeats tables would show in the count
// or in a text.
TEST(LocalizeKeys, ManyKeysEachTableOnce) {
    std::string code = "#code\nfn f() {\n", region = "#localization\nsource en;\nlanguages de;\n";
    const int keys = 300;
    for (int i = 0; i < keys; i++) {
        std::string k = "k" + std::to_string(i);
        code += "    let a" + std::to_string(i) + " = @t(" + k + ");\n";
        code += "    let b" + std::to_string(i) + " = @t(" + k + ");\n";
        region += k + " { en: \"e" + std::to_string(i) + "\"; }\n";
    }
    Program p;
    AstModule *m = p.parse("many.zirk", code + "}\n" + region);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(p.run()) << p.diags.errors[0];
    std::vector<std::string> names = key_tables(m);
    // One language table for all keys, then one table per key although each has two uses.
    ASSERT_EQ(names.size(), 1u + keys);
    for (int i = 0; i < keys; i++)
        EXPECT_EQ(table(m, key_name("__tk_", "many.zirk", "k" + std::to_string(i))),
                  (std::vector<std::string>(3, "e" + std::to_string(i))));
    EXPECT_TRUE(p.diags.warnings.empty());
}

// ---------------------------------------------------------------------------
// The library module the calls go to
// ---------------------------------------------------------------------------

const AstFn *find_fn(const AstModule *m, const std::string &name) {
    for (const AstFn *f = m->fns; f; f = f->next)
        if (txt(f->name, f->name_len) == name) return f;
    return nullptr;
}

// Ties the generated calls to the library source: both sides must agree on names, parameter counts
// and types, and neither side's own tests would notice a one-sided change.
TEST(LocalizeKeys, LibraryModuleTakesWhatTheCallsPass) {
    std::string path = std::string(ZIRK_TEST_DATA) + "/../stdlib/locale.zirk";
    // Binary mode hands the parser the bytes as they are on disk.
    FILE *file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    std::string src;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0) src.append(buf, n);
    fclose(file);
    Program p;
    AstModule *lib = p.parse("locale.zirk", src);
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(p.parse_diags.errors.empty());
    EXPECT_TRUE(p.parse_diags.warnings.empty());

    // The program's language list, an array literal the compiler fills.
    const AstConst *all = find_const(lib, "__tr_all");
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(all->is_pub);
    ASSERT_NE(all->value, nullptr);
    EXPECT_EQ(all->value->kind, (u32)EXPR_ARRAY_LIT);
    EXPECT_EQ(type_str(all->type), "[]const []const u8");

    // Each entry takes the tables the generated calls hand it, then the
    // eight argument texts.
    AstModule *m = p.parse("app.zirk", GREET);
    // GREET has no plural key, so the call to __tr_plural needs a module of its own.
    AstModule *pl = p.parse("p.zirk", "#code\nfn f(n: i64) {\n    let a = @t(files, n);\n}\n#localization\nsource en;\n"
                                      "files { en: { one: \"a file\"; other: \"files\"; }; }\n");
    ASSERT_TRUE(m && pl);
    ASSERT_TRUE(p.run());
    struct Entry {
        const char *name;
        // How many leading parameters are tables; the ones after them are argument texts.
        u32 tables;
        const AstExpr *call;
    };
    // Use 1 of GREET is greet.plain, without arguments; use 0 is greet.hello, with one.
    const Entry entries[] = {
        {"__tr_text", 2, use(m, 1)->node},
        {"__tr_format", 2, use(m, 0)->node},
        {"__tr_plural", 4, use(pl, 0)->node},
    };
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.name);
        const AstFn *fn = find_fn(lib, e.name);
        ASSERT_NE(fn, nullptr);
        EXPECT_TRUE(fn->is_pub);
        ASSERT_EQ(e.call->kind, (u32)EXPR_CALL);
        EXPECT_EQ(txt(e.call->callee->name, e.call->callee->name_len), e.name);
        // 2 for __tr_text, 10 for __tr_format and 12 for __tr_plural. Asserted because the loop
        // indexes the parameters.
        ASSERT_EQ(fn->param_count, e.call->arg_count);
        for (u32 i = 0; i < fn->param_count; i++)
            EXPECT_EQ(type_str(fn->params[i].type), i < e.tables ? "[]const []const u8" : "[]const u8") << i;
        ASSERT_NE(fn->result, nullptr);
        EXPECT_EQ(type_str(fn->result), "string");
    }
}

}  // namespace
