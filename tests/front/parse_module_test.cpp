// Module parser: imports, module attributes and settings, what pending
// attributes do to the next declaration, structs and enums, refactor and pub
// blocks, shader stages, the finishing steps (generated imports, thread
// names, the extern check) and the import-list helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/parse.h"
#include "front/parser.h"
#include "parse_fixture.h"

namespace {

// AST names are a pointer plus a length, so they are compared through a std::string of exactly n
// bytes. A null pointer gives "" whatever n says, which lets a check on an unset name fail as a
// normal mismatch instead of reading through null.
std::string text(const char *s, u32 n) { return std::string(s ? s : "", s ? n : 0); }

// GoogleTest builds a fresh fixture for each TEST_F, so arena and diags never carry over between
// tests. Within one test every parse draws on the same arena, which is destroyed only in TearDown.
// A module from an earlier parse can therefore still be read after a later one.
struct ParseModule : ::testing::Test {
    ZirkArena *arena = nullptr;
    std::vector<std::string> diags;
    void SetUp() override { arena = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(arena); }

    // Runs one parse and returns its module, or null. Clearing diags first means the list
    // describes the latest parse alone, so a test that needs earlier reports has to copy them
    // before it parses again.
    AstModule *parse(const std::string &src, bool shader = false, u32 profile = AST_PROFILE_T2) {
        diags.clear();
        // The source is often a temporary std::string made from a literal in the caller's
        // argument, gone once the call returns. The arena copy keeps the text alive until
        // TearDown, so whatever in the AST points into it (a refactor block's body_text, for
        // example) can still be read by the checks.
        char *t = zirk_arena_strndup(arena, src.data(), src.size());
        ZirkScanner *s = zirk_scanner_create(arena, t, src.size(), "m.zirk");
        // Plain sources go through the public zirk_parse. A shader source or a profile other than
        // T2 takes zp::parse_module, which accepts both as arguments. The two entry points are
        // thus covered by the same helpers, and zirk_parse is expected to behave as a non-shader
        // parse with the T2 profile.
        return shader || profile != AST_PROFILE_T2 ? zp::parse_module(arena, s, collect, &diags, shader, profile)
                                                   : zirk_parse(arena, s, collect, &diags);
    }
    // Expects a module and no diagnostics at all. It uses EXPECT rather than ASSERT because ASSERT
    // macros return void and can't stand in a function that returns a value. The result may
    // therefore be null after a failure, which is why callers follow up with ASSERT_NE before they
    // dereference it.
    AstModule *ok(const std::string &src, bool shader = false, u32 profile = AST_PROFILE_T2) {
        AstModule *m = parse(src, shader, profile);
        // A null module may come without any report, so diags[0] is guarded here.
        EXPECT_NE(m, nullptr) << src << "\n" << (diags.empty() ? "" : diags[0]);
        // diags[0] needs no guard: GoogleTest evaluates the streamed message only when the check
        // fails, and then the list has at least one entry.
        EXPECT_TRUE(diags.empty()) << src << "\n" << diags[0];
        return m;
    }
    // The diagnostics of a failed parse.
    std::vector<std::string> fails(const std::string &src, bool shader = false) {
        // Any report means no module, including the soft errors after which the parser reads on.
        // The list is returned by value, so the clear at the start of the next parse doesn't touch
        // a result that a test holds. The profile is always the default T2 here.
        AstModule *m = parse(src, shader);
        EXPECT_EQ(m, nullptr) << src;
        return diags;
    }
};

// One failing source with its complete list of reports. src is only borrowed, so a case built from
// a std::string (see many.c_str() in ImportErrors) needs that string to outlive the array.
struct Case {
    const char *src;
    // Compared as a whole vector: an extra, missing or reordered report fails the case, not just a
    // wrong text. Each entry starts with line:column, both counted from 1.
    std::vector<std::string> expected;
};

// A free function, so it takes the fixture as a pointer; each TEST_F body is a method of a class
// derived from ParseModule and can pass `this`. EXPECT_EQ lets the remaining cases run after one
// fails, and the streamed source tells which one it was.
void expect_cases(ParseModule *f, const Case *cases, size_t n, bool shader = false) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(f->fails(cases[i].src, shader), cases[i].expected) << cases[i].src;
}

// Works for any AST node chained through a `next` member; a null list counts as 0. Arrays that
// carry their own count, such as attrs, fields or thread_locals, are not walked with this.
template <typename T>
u32 count(const T *list) {
    u32 n = 0;
    for (; list; list = list->next) n++;
    return n;
}

// ---------------------------------------------------------------------------
// Module and imports

TEST_F(ParseModule, EmptyTextGivesAnEmptyModule) {
    AstModule *m = ok("");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(text(m->path, m->path_len), "m.zirk");
    EXPECT_EQ(m->profile, (u32)AST_PROFILE_T2);
    // Every list head has to be null, not merely some of them, because later code tells "none"
    // from "some" by the pointer. A list added to this check must also start out null for empty
    // text.
    EXPECT_FALSE(m->imports || m->fns || m->structs || m->enums || m->tagged || m->unions || m->consts ||
                 m->vars || m->aliases || m->attr_decls || m->components || m->threads || m->thread_locals ||
                 m->comptime_blocks || m->refactors || m->links || m->tr_uses);
    // With no @profile in the text, the caller's profile must come through unchanged. T1 also
    // sends this source through zp::parse_module, so both entry points are shown to accept text
    // without declarations.
    m = ok("// only a comment\n", false, AST_PROFILE_T1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->profile, (u32)AST_PROFILE_T1);
}

TEST_F(ParseModule, Imports) {
    // An import in braces names no module, so its alias is taken from the path: the last segment
    // without ".zirk", as "lib/util.zirk" gives "util". A default import keeps the name as
    // written. `host` without quotes is a special source, flagged by from_host, with the word
    // itself stored as the path.
    AstModule *m = ok("import { a, b } from \"lib/util.zirk\";\n"
                      "import { } from \"x\";\n"
                      "import io from \"std\\\\io\";\n"
                      "import game from host;\n"
                      "import z from \".zirk\";\n");
    ASSERT_NE(m, nullptr);
    AstImport *i = m->imports;
    ASSERT_EQ(count(i), 5u);
    EXPECT_EQ(text(i->alias, i->alias_len), "util");
    EXPECT_EQ(text(i->path, i->path_len), "lib/util.zirk");
    ASSERT_EQ(i->name_count, 2u);
    EXPECT_EQ(text(i->names[1].name, i->names[1].name_len), "b");
    EXPECT_EQ(i->loc.line, 1u);
    EXPECT_EQ(i->loc.col, 8u);  // the token after `import`
    EXPECT_EQ(i->origin, (u32)AST_IMPORT_SOURCE);
    i = i->next;
    // An empty pair of braces is accepted and still yields an import with an alias, so a reader
    // can't take name_count == 0 alone to mean that the import has no use.
    EXPECT_EQ(i->name_count, 0u);
    EXPECT_EQ(text(i->alias, i->alias_len), "x");
    i = i->next;
    EXPECT_EQ(text(i->alias, i->alias_len), "io");
    EXPECT_EQ(text(i->path, i->path_len), "std\\\\io");  // no escape processing
    i = i->next;
    EXPECT_TRUE(i->from_host);
    EXPECT_EQ(text(i->path, i->path_len), "host");
    i = i->next;
    EXPECT_EQ(text(i->alias, i->alias_len), "z");
    EXPECT_TRUE(zirk_ast_has_source_imports(m));
}

TEST_F(ParseModule, SelectiveImportAliasKeepsAShortName) {
    // Backslashes separate path segments as slashes do: the last segment of the second path is
    // "c.zirk", which gives "c". Cutting the extension from ".zirk" would leave an empty alias,
    // hence the length condition checked below.
    AstModule *m = ok("import { a } from \".zirk\"; import { b } from \"a\\\\b\\\\c.zirk\";");
    ASSERT_NE(m, nullptr);
    // ".zirk" alone is not longer than 5 bytes: it stays.
    EXPECT_EQ(text(m->imports->alias, m->imports->alias_len), ".zirk");
    EXPECT_EQ(text(m->imports->next->alias, m->imports->next->alias_len), "c");
}

TEST_F(ParseModule, ImportErrors) {
    // Builds n0 to n64, which is 65 names, one more than the 64 that fit. The error belongs at the
    // 65th, and find("n64") gives its zero-based offset, so adding 1 gives the column. The search
    // can't stop early at n6, since that name is followed by a comma.
    std::string many = "import { ";
    for (int i = 0; i < 65; i++) many += (i ? ", n" : "n") + std::to_string(i);
    many += " } from \"x\";";
    // When a token is missing, the report points at the token found in its place. At the end of
    // the text that is one past the last character: `import a from "x"` is 17 characters long, so
    // the missing ';' is reported at column 18.
    const Case cases[] = {
        {"import * from \"x\";", {"1:8: glob imports are not supported; use import { name, ... } from \"...\""}},
        {"import { a b } from \"x\";", {"1:12: expected ','"}},
        {"import { 1 } from \"x\";", {"1:10: expected symbol name"}},
        {"import { a } \"x\";", {"1:14: expected 'from'"}},
        {"import { a } from x;", {"1:19: expected module path string"}},
        {"import a from \"x\"", {"1:18: expected ';'"}},
        {"import 1 from \"x\";", {"1:8: expected module name"}},
        {"import a \"x\";", {"1:10: expected 'from'"}},
        {"pub import a from \"x\";", {"1:5: unexpected token at module level"}},
        {many.c_str(), {"1:" + std::to_string(many.find("n64") + 1) + ": too many selective imports"}},
        // A region import is reported, and the parse goes on to the next error.
        {"import s from \"ui#style\"; fn (",
         {"1:8: a region import (\"module#style\") belongs in a #style region; here import the module itself "
          "(\"module\")",
          "1:30: expected function name"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
}

TEST_F(ParseModule, RegionMarkerAndStrayTokens) {
    // Markers are recognised by their spelling, with no gap allowed: #c0de and `#c ode` resemble
    // #code but get the ordinary stray-token report. The column shows how much was consumed:
    // `extern` is read as a prefix, so the blame falls on `import` at column 8, while `co` without
    // `fn` is itself the stray token.
    const Case cases[] = {
        {"#test\nfn f() {}",
         {"1:1: region markers (#code, #test, etc.) must be handled before parsing; this file may need region "
          "splitting"}},
        // Markers that scan as a colour literal and a word are markers too.
        {"fn f() {}\n  #code\n", {"2:3: region markers (#code, #test, etc.) must be handled before parsing; this "
                                  "file may need region splitting"}},
        {"#data\n", {"1:1: region markers (#code, #test, etc.) must be handled before parsing; this file may "
                     "need region splitting"}},
        {"\t#bytecode\nfn f() {}", {"1:2: region markers (#code, #test, etc.) must be handled before parsing; "
                                    "this file may need region splitting"}},
        {"#c0de\n", {"1:1: unexpected token at module level"}},
        {"#c ode\n", {"1:1: unexpected token at module level"}},
        {"x = 1;", {"1:1: unexpected token at module level"}},
        {"extern import", {"1:8: unexpected token at module level"}},
        {"co x", {"1:1: unexpected token at module level"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
}

// ---------------------------------------------------------------------------
// Module attributes

TEST_F(ParseModule, ModuleSettings) {
    // Each setting stands on a line of its own, so the stored locations can be told apart by line
    // number. The source parses under the default T2, so T1 at the end can only have come from the
    // @profile in the text.
    AstModule *m = ok("@runtime;\n@host(\"../game/s.zirk\");\n@library(\"toolkit3\");\n@profile(t1);\n");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->is_runtime);
    EXPECT_EQ(m->runtime_loc.line, 1u);
    EXPECT_EQ(text(m->host_path, m->host_path_len), "../game/s.zirk");
    EXPECT_EQ(m->host_loc.line, 2u);
    EXPECT_EQ(text(m->library_name, m->library_name_len), "toolkit3");
    EXPECT_EQ(m->library_loc.line, 3u);
    EXPECT_EQ(m->profile, (u32)AST_PROFILE_T1);
}

TEST_F(ParseModule, ProfileT0MakesStringASlice) {
    // The profile decides what the word `string` means while types are being read: a slice under
    // t0, a primitive under t2. is_string_word records that the slice was written as `string`,
    // which the kind alone no longer tells.
    AstModule *m = ok("@profile(t0);\nfn f(s: string) {}");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->profile, (u32)AST_PROFILE_T0);
    AstTypeRef *t = m->fns->params[0].type;
    EXPECT_EQ(t->kind, (u32)TREF_SLICE);
    EXPECT_TRUE(t->is_string_word);
    m = ok("fn f(s: string) {}");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fns->params[0].type->kind, (u32)TREF_PRIMITIVE);
    // A t0 caller can be moved to t2 by the text.
    m = ok("@profile(t2);\nfn f(s: string) {}", false, AST_PROFILE_T0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fns->params[0].type->kind, (u32)TREF_PRIMITIVE);
}

TEST_F(ParseModule, ModuleAttributeErrors) {
    // Limits are probed from just outside. The long library name is 33 bytes and breaks no other
    // part of the rule, so only its length can refuse it. In the last case the 17 arguments start
    // at column 4; the nine one-digit ones take 18 columns with their commas, 10 starts at 22, and
    // the 17th lands on column 43.
    const Case cases[] = {
        {"@windowed", {"1:2: @windowed goes in the root file's #resource region: `#resource` then `@windowed` or `@windowed(cond)`"}},
        {"@host();", {"1:7: @host takes the path of the game module that calls vm.host, relative to this file: @host(\"../game/scripting.zirk\")"}},
        {"@host(\"\");", {"1:7: @host takes the path of the game module that calls vm.host, relative to this file: @host(\"../game/scripting.zirk\")"}},
        {"@host(\"a\")", {"1:11: expected ';'"}},
        {"@library \"x\"", {"1:10: expected '(' after @library"}},
        {"@library(x);", {"1:10: @library takes the library's name: @library(\"toolkit3\")"}},
        {"@library(\"Toolkit3\");", {"1:10: a library's name is lower-case letters, digits and '_', ending in its version: @library(\"toolkit3\")"}},
        {"@library(\"toolkit\");", {"1:10: a library's name is lower-case letters, digits and '_', ending in its version: @library(\"toolkit3\")"}},
        {"@library(\"a23456789012345678901234567890123\");", {"1:10: a library's name is lower-case letters, digits and '_', ending in its version: @library(\"toolkit3\")"}},
        {"@profile t1;", {"1:10: expected '('"}},
        {"@profile(t1)", {"1:13: expected ';'"}},
        {"@public", {"1:2: @public goes before a parameter of a @constant_time function or before a struct field"}},
        {"@keeps", {"1:2: @keeps goes before a function's parameter: `fn f(@keeps s: []const u8)`"}},
        {"@export(1) fn f() {}", {"1:9: expected string literal in @export(\"...\")"}},
        {"@link \"c\";", {"1:7: expected '('"}},
        {"@link(\"c\" x", {"1:11: expected ')'"}},
        {"@zirk x", {"1:7: expected '{', 'fn', or 'const' after @zirk"}},
        {"@swizzle xy Vec2", {"1:13: expected ':' after @swizzle pattern"}},
        {"@swizzle : Vec2\nstruct V { x: f32 }", {"1:10: expected the @swizzle pattern: `@swizzle xyz: Vec3`"}},
        {"@swizzle\nstruct V { x: f32 }", {"2:1: expected the @swizzle pattern: `@swizzle xyz: Vec3`"}},
        {"@swizzle xy: 2", {"1:14: expected result type in @swizzle"}},
        {"@a.1", {"1:4: expected attribute name after '.'"}},
        {"@a(1 2) fn f() {}", {"1:6: expected ','"}},
        {"@a(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17) fn f() {}", {"1:43: attribute exceeds 16 arguments"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
    // A parse could also return null because the arena ran out. Checking this after all the cases
    // shows that the null modules came from the reported errors and not from a failed allocation.
    EXPECT_EQ(zirk_arena_out_of_memory(arena), false);
}

TEST_F(ParseModule, ReadAndDroppedInputIsReported) {
    // "@" not followed by a name: skipped to the ";" so that the parse goes
    // on (f is read: its own error is reported too), and reported.
    const Case cases[] = {
        {"@ 1 2 3; fn f( {}", {"1:3: expected attribute name after '@'", "1:16: expected parameter name"}},
        {"@{ }", {"1:2: expected attribute name after '@'", "1:2: unexpected token at module level"}},
        {"@profile(t3);\nfn f( {}", {"1:10: @profile takes t0, t1 or t2: @profile(t1)", "2:7: expected parameter name"}},
        // Attributes left at the end of the text have no declaration to go to.
        {"fn f() {}\n@deprecated", {"2:2: an attribute goes before a function or a struct (or a field or variant inside one)"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
    // "@ 1 2 3;" alone: the report is the only diagnostic and there is no module.
    EXPECT_EQ(fails("@ 1 2 3;"), std::vector<std::string>{"1:3: expected attribute name after '@'"});
    // An unknown profile leaves the module's profile as it was.
}

// The limit of 16 counts attributes waiting for one declaration. Passing it is reported at the
// first one too many, and the parser reads on, so later declarations are still checked.
TEST_F(ParseModule, SeventeenthPendingAttributeIsReported) {
    // a0 to a16 are 17 attributes, so a16 is the first that doesn't fit. Its column is the
    // position of the name, one past the '@'.
    std::string src;
    for (int i = 0; i < 17; i++) src += "@a" + std::to_string(i) + "(1) ";
    src += "fn f() {}";
    EXPECT_EQ(fails(src), std::vector<std::string>{"1:" + std::to_string(src.find("a16") + 1) +
                                                   ": too many attributes before one declaration (max 16)"});
    // Reported once per declaration, however many follow.
    std::string flood, second;
    // Each "@a " is 3 bytes, so the 17th starts at offset 48: its '@' is column 49 and its name
    // column 50. All three lines therefore report column 50. The second line has only 20
    // attributes, and its own report shows that both the count and the "already reported" state
    // start again after each declaration.
    for (int i = 0; i < 100000; i++) flood += "@a ";
    for (int i = 0; i < 20; i++) second += "@b ";
    std::vector<std::string> reports = fails(flood + "fn f() {}\n" + second + "fn g() {}\n" + flood + "fn h() {}");
    EXPECT_EQ(reports, (std::vector<std::string>{"1:50: too many attributes before one declaration (max 16)",
                                                  "2:50: too many attributes before one declaration (max 16)",
                                                  "3:50: too many attributes before one declaration (max 16)"}));
    // Exactly 16 is still accepted, and all of them reach the function; an off-by-one in the limit
    // would show here.
    std::string sixteen;
    for (int i = 0; i < 16; i++) sixteen += "@a" + std::to_string(i) + " ";
    AstModule *m = ok(sixteen + "fn f() {}");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fns->attr_count, 16u);
}

TEST_F(ParseModule, LinksAndExternLibraries) {
    // An extern takes the library of the @link written last before it: a gets kernel32, b and c
    // get user32. The empty @link() is accepted and adds no entry, which is why three @link lines
    // leave two links. The semicolon after @link is optional. The string in extern("...") sets the
    // C symbol name and leaves the library alone.
    AstModule *m = ok("@link(\"kernel32\")\nextern fn a();\n@link()\n@link(\"user32\");\n"
                      "extern(\"MessageBoxW\") fn b(x: i64) -> i32;\npub extern fn c();");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(count(m->links), 2u);
    EXPECT_EQ(text(m->links->name, m->links->name_len), "kernel32");
    EXPECT_EQ(m->links->loc.line, 1u);
    AstFn *a = m->fns, *b = a->next, *c = b->next;
    EXPECT_EQ(text(a->link_lib, a->link_lib_len), "kernel32");
    EXPECT_EQ(text(b->link_lib, b->link_lib_len), "user32");
    EXPECT_EQ(text(b->c_name, b->c_name_len), "MessageBoxW");
    EXPECT_TRUE(b->is_extern);
    EXPECT_TRUE(c->is_pub);
    EXPECT_EQ(text(c->link_lib, c->link_lib_len), "user32");
    // `extern` before a data declaration is ignored.
    m = ok("extern const X = 1; extern struct S {}");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->consts, nullptr);
    EXPECT_NE(m->structs, nullptr);
    EXPECT_EQ(fails("extern(1) fn f();"), std::vector<std::string>{"1:8: expected string literal in extern(\"...\")"});
}

TEST_F(ParseModule, ExternCheckNamesExternsWithoutALibrary) {
    // The check can only run once the whole text is read, because whether the module has any @link
    // is not known before. early and also come before the only @link and are reported at `fn`,
    // column 8. __syscall3 also comes before it and is passed over, and late has a library.
    std::vector<std::string> d = fails("extern fn early();\nextern fn __syscall3();\nextern fn also();\n"
                                       "@link(\"c\");\nextern fn late();");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], "1:8: extern fn 'early' has no library: an extern binds to the @link written last before it "
                    "(an `@emit @link` holds only for the externs its own @zirk block emits)");
    // The first 25 bytes are enough to identify the second report: the position, the function name
    // and the start of the wording. The full text is already compared for the first one.
    EXPECT_EQ(d[1].substr(0, 25), "3:8: extern fn 'also' has");
    // Without any @link nothing is checked; a runtime module is exempt.
    EXPECT_NE(ok("extern fn f();"), nullptr);
    EXPECT_NE(ok("@runtime;\nextern fn f();\n@link(\"c\");"), nullptr);
    // A long name is cut to 100 bytes in the message.
    std::string name(150, 'n');
    d = fails("extern fn " + name + "();\n@link(\"c\");");
    ASSERT_EQ(d.size(), 1u);
    // The closing quote right after 100 letters is what proves the cut: with the whole 150-letter
    // name in the message there would be no quote at that distance and the search would find
    // nothing.
    EXPECT_NE(d[0].find("'" + std::string(100, 'n') + "'"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Pending function flags and attributes

TEST_F(ParseModule, PendingFunctionFlagsWaitForTheNextFunction) {
    // Function flags such as @inline are kept apart from ordinary attributes. The struct and the
    // const neither take the flag nor report it, so it reaches f. f uses it up, and g must not
    // inherit it; without that reset every later function would become inline.
    AstModule *m = ok("@inline struct S {}\nconst K = 1;\nfn f() {}\nfn g() {}");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->fns->is_inline);
    EXPECT_FALSE(m->fns->next->is_inline);
    // Without a string, @export sets the flag and leaves c_name null, so a reader has to fall back
    // on the function's own name. Names the parser gives no meaning of its own are collected in
    // attrs, in source order, with the part before the dot in ns.
    m = ok("@export(\"zf\") @thread_safe @constant_time\nfn f() {}\n@export fn g() {}\n@my.tag(1, 2) @other fn h() {}");
    ASSERT_NE(m, nullptr);
    AstFn *f = m->fns, *g = f->next, *h = g->next;
    EXPECT_TRUE(f->is_export);
    EXPECT_EQ(text(f->c_name, f->c_name_len), "zf");
    EXPECT_TRUE(f->is_thread_safe);
    EXPECT_TRUE(f->is_constant_time);
    EXPECT_TRUE(g->is_export);
    EXPECT_EQ(g->c_name, nullptr);
    EXPECT_FALSE(g->is_constant_time);
    ASSERT_EQ(h->attr_count, 2u);
    EXPECT_EQ(text(h->attrs[0].ns, h->attrs[0].ns_len), "my");
    EXPECT_EQ(text(h->attrs[0].name, h->attrs[0].name_len), "tag");
    EXPECT_EQ(h->attrs[0].arg_count, 2u);
    EXPECT_EQ(h->attrs[0].loc.col, 2u);  // the name after "@"
    EXPECT_EQ(h->attrs[1].ns, nullptr);
    EXPECT_EQ(h->attrs[1].arg_count, 0u);
}

TEST_F(ParseModule, AttributeBeforeAnythingButAFunctionOrStruct) {
    // A soft error: the parse goes on and a later syntax error is reported too.
    const Case cases[] = {
        {"@deprecated const X = 1;\nfn f( {}",
         {"1:2: an attribute goes before a function or a struct (or a field or variant inside one)",
          "2:7: expected parameter name"}},
        {"@a enum E { A }", {"1:2: an attribute goes before a function or a struct (or a field or variant inside one)"}},
        {"@a pub const X = 1;", {"1:2: an attribute goes before a function or a struct (or a field or variant inside one)"}},
        // Past an `extern` too: they are not kept for the next struct or function.
        {"@align(8) extern const X: i32 = 1;\nstruct S { a: i32 }",
         {"1:2: an attribute goes before a function or a struct (or a field or variant inside one)"}},
        {"@deprecated pub extern var x: i32;\nfn f() {}",
         {"1:2: an attribute goes before a function or a struct (or a field or variant inside one)"}},
        {"@a extern enum E { A }", {"1:2: an attribute goes before a function or a struct (or a field or variant inside one)"}},
    };
    // In the cases with a struct or function after the misplaced attribute, a single report is
    // expected. The pending attributes have to be dropped when they are reported, or they would
    // attach to that later declaration.
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
    // An extern struct keeps its attributes; the next declaration has none.
    AstModule *ms = ok("@align(8) extern struct S { a: i32 }\nstruct T { b: i32 }\nfn f() {}");
    ASSERT_NE(ms, nullptr);
    EXPECT_EQ(ms->structs->align, 8u);
    EXPECT_EQ(ms->structs->next->attr_count, 0u);
    EXPECT_EQ(ms->fns->attr_count, 0u);
    // `pub` before a function is fine.
    AstModule *m = ok("@a pub fn f() {}");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fns->attr_count, 1u);
}

TEST_F(ParseModule, ConstantTimeAnyThreadThreadLocalAndSettingPlacement) {
    // The column shows what is blamed. @constant_time points at the declaration after it, such as
    // column 16 in `@constant_time struct`. @any_thread before a const, @thread_local before a let
    // and a misplaced @setting point at their own '@', column 1. On an extern or co fn it is the
    // `fn` or `co` token.
    const Case cases[] = {
        {"@constant_time struct S {}", {"1:16: @constant_time goes before a function: `@constant_time fn f(...)`"}},
        {"@constant_time pub const X = 1;", {"1:16: @constant_time goes before a function: `@constant_time fn f(...)`"}},
        {"@constant_time extern fn f();",
         {"1:23: @constant_time is not allowed on an extern fn: its body is not zirk, so nothing can check it"}},
        {"@constant_time @zirk fn f() {}", {"1:16: @constant_time is for functions that run in the program, not @zirk fn"}},
        {"@any_thread const X = 1;", {"1:1: @any_thread goes before a function: `@any_thread fn f(...)`"}},
        {"@any_thread extern fn f();", {"1:20: @any_thread is not allowed on an extern fn: it marks a zirk function C calls"}},
        {"@any_thread co fn f() {}", {"1:16: @any_thread is not allowed on a co fn: C calls a plain function"}},
        {"@thread_local let x: i64 = 0;",
         {"1:1: @thread_local goes on a module `var` (a `let` never changes, so every thread can share it)"}},
        {"@thread_local pub var x: i64;",
         {"1:23: a @thread_local var can't be pub: other modules reach it through functions of its own"}},
        {"@thread_local var x = 1;", {"1:19: a @thread_local var needs its type written"}},
        {"@setting var x = 1;",
         {"1:1: @setting marks a module-level const: `@setting const NAME: T = default;`, T a bool, an integer "
          "type, []const u8 or an enum (not a local, a var or a field)"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
    // The @setting mark has to survive the `pub` between it and the const, and is then used up:
    // the second const is an ordinary one.
    AstModule *m = ok("@setting pub const S: bool = true;\nconst T = 2;");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->consts->is_setting);
    EXPECT_TRUE(m->consts->is_pub);
    EXPECT_FALSE(m->consts->next->is_setting);
}

// The parser puts two statements ahead of the written body: `let __ft = foreign_enter()` and a
// defer of foreign_leave(__ft). The let must come first because the deferred call reads __ft, and
// both must precede the first written statement so that the whole body runs between enter and
// leave.
TEST_F(ParseModule, AnyThreadFunctionEntersAndLeavesTheForeignThread) {
    AstModule *m = ok("@any_thread\nfn cb(x: i64) { g(); }");
    ASSERT_NE(m, nullptr);
    AstFn *f = m->fns;
    EXPECT_TRUE(f->is_any_thread);
    AstStmt *s = f->body->stmts;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, (u32)STMT_LET);
    EXPECT_EQ(text(s->var_name, s->var_name_len), "__ft");
    EXPECT_EQ(s->loc.line, 2u);
    ASSERT_EQ(s->init->kind, (u32)EXPR_CALL);
    EXPECT_EQ(text(s->init->callee->name, s->init->callee->name_len), "foreign_enter");
    AstStmt *d = s->next;
    ASSERT_EQ(d->kind, (u32)STMT_DEFER);
    ASSERT_EQ(d->stmt->expr->kind, (u32)EXPR_CALL);
    EXPECT_EQ(text(d->stmt->expr->callee->name, d->stmt->expr->callee->name_len), "foreign_leave");
    ASSERT_EQ(d->stmt->expr->arg_count, 1u);
    EXPECT_EQ(text(d->stmt->expr->args[0]->name, d->stmt->expr->args[0]->name_len), "__ft");
    // The written call g() is kept and is now the third statement. Code that expects the first
    // statement of a body to be the user's own has to allow for the two in front.
    ASSERT_NE(d->next, nullptr);
    EXPECT_EQ(d->next->kind, (u32)STMT_EXPR);
    // The threads library is imported.
    AstImport *i = m->imports;
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(text(i->alias, i->alias_len), "__threads");
    EXPECT_EQ(text(i->path, i->path_len), "threads");
    EXPECT_EQ(i->origin, (u32)AST_IMPORT_COMPILER);
    EXPECT_EQ(i->loc.line, 2u);
}

TEST_F(ParseModule, ThreadLocalsAreCollected) {
    // Thread locals go into an array with a count, not into m->vars. The names in m->vars must all
    // begin with "__tl__": rfind with start position 0 can match only at index 0, so a result of 0
    // means "starts with", and any other outcome shows a written variable that leaked into the
    // list.
    std::string src;
    for (int i = 0; i < 9; i++) src += "@thread_local var t" + std::to_string(i) + ": i64 = " + std::to_string(i) + ";\n";
    AstModule *m = ok(src);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->thread_local_count, 9u);
    EXPECT_EQ(text(m->thread_locals[8].name, m->thread_locals[8].name_len), "t8");
    EXPECT_TRUE(m->thread_locals[0].is_mutable);
    // They are no module variables: what the thread rewrite adds there is its own.
    for (AstVar *v = m->vars; v; v = v->next)
        EXPECT_EQ(text(v->name, v->name_len).rfind("__tl__", 0), 0u) << text(v->name, v->name_len);
    ASSERT_NE(m->imports, nullptr);
    EXPECT_EQ(text(m->imports->alias, m->imports->alias_len), "__threads");
    EXPECT_EQ(m->imports->loc.line, 1u);
}

TEST_F(ParseModule, CompileTimeDeclarations) {
    // Compile-time functions join m->fns in source order with is_comptime set, while a bare @zirk
    // block goes to comptime_blocks. source_text runs from `fn` to the closing brace and leaves
    // out `pub @zirk`. The extern at the end shows that compile-time declarations in between don't
    // disturb the current @link.
    AstModule *m = ok("@link(\"a\");\n@zirk fn gen() {}\n@zirk { let x = 1; }\npub @zirk fn shared(n: i64) -> i64 { return n; }\n"
                      "extern fn e();");
    ASSERT_NE(m, nullptr);
    AstFn *gen = m->fns, *shared = gen->next;
    EXPECT_TRUE(gen->is_comptime);
    EXPECT_FALSE(gen->is_pub);
    EXPECT_TRUE(shared->is_comptime);
    EXPECT_TRUE(shared->is_pub);
    EXPECT_EQ(text(shared->source_text, shared->source_len), "fn shared(n: i64) -> i64 { return n; }");
    ASSERT_NE(m->comptime_blocks, nullptr);
    EXPECT_EQ(m->comptime_blocks->loc.line, 3u);
    EXPECT_EQ(m->comptime_blocks->loc.col, 2u);  // the word zirk
    EXPECT_EQ(m->comptime_blocks->block->kind, (u32)STMT_BLOCK);
    EXPECT_EQ(text(shared->next->link_lib, shared->next->link_lib_len), "a");
    // A compile-time constant with a block value gets its initializer function.
    m = ok("@zirk const N = { return 4; };\n@zirk pub const M: i64 = 2;");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(count(m->consts), 2u);
    EXPECT_TRUE(m->consts->is_comptime);
    // A block can't be stored as the constant's value directly, so it is moved into a generated
    // compile-time function named __ct_init_ plus the constant's name, and the value becomes a
    // call to it. M has a plain value and only shows that `pub` may follow @zirk before a const.
    ASSERT_EQ(m->consts->value->kind, (u32)EXPR_CALL);
    ASSERT_NE(m->fns, nullptr);
    EXPECT_EQ(text(m->fns->name, m->fns->name_len), "__ct_init_N");
    EXPECT_TRUE(m->fns->is_comptime);
    EXPECT_TRUE(m->consts->next->is_pub);
    // The order of words matters: `@zirk pub const` is accepted above, but after `pub @zirk` only
    // `fn` may follow.
    const Case cases[] = {
        {"pub @x fn f() {}", {"1:6: expected 'zirk' after '@'"}},
        {"pub @zirk const X = 1;", {"1:11: expected 'fn' after 'pub @zirk'"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
}

// ---------------------------------------------------------------------------
// Consts, variables, structs, enums

TEST_F(ParseModule, ConstsAndVariables) {
    // `let` and `var` share one list in source order and differ only in is_mutable, so a walk over
    // m->vars meets both. The parser accepts a declaration without a type or without a value and
    // leaves the pointer null, which later stages have to expect.
    AstModule *m = ok("const A = 1;\npub const B: i64 = 2;\nconst C: i32;\nlet x: i64 = 3;\npub var y = 4;\nvar z: bool;");
    ASSERT_NE(m, nullptr);
    AstConst *a = m->consts;
    ASSERT_EQ(count(a), 3u);
    EXPECT_EQ(text(a->name, a->name_len), "A");
    EXPECT_EQ(a->loc.col, 1u);  // the keyword
    EXPECT_EQ(a->type, nullptr);
    EXPECT_TRUE(a->next->is_pub);
    EXPECT_NE(a->next->type, nullptr);
    EXPECT_EQ(a->next->next->value, nullptr);
    AstVar *x = m->vars;
    ASSERT_EQ(count(x), 3u);
    EXPECT_FALSE(x->is_mutable);
    EXPECT_TRUE(x->next->is_mutable);
    EXPECT_TRUE(x->next->is_pub);
    EXPECT_EQ(x->next->next->init, nullptr);
    const Case cases[] = {
        {"const 1 = 2;", {"1:7: expected constant name"}},
        {"const A = 1", {"1:12: expected ';'"}},
        {"let = 1;", {"1:5: expected variable name"}},
        // A keyword as a name is reported once and the parse goes on without more reports.
        {"var if = 1; fn (", {"1:5: `if` is a keyword: it can't name a variable"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
}

TEST_F(ParseModule, StructsWithLayoutAttributesAndSwizzles) {
    // Layout attributes are read into their own members and also stay in attrs: align, packed,
    // opaque and serial make the count 4. Swizzles are kept in a separate array and don't count.
    // Fields may end in a comma, a semicolon or nothing, and the same holds for the @swizzle lines
    // and their optional ';'.
    AstModule *m = ok("@swizzle xy: Vec2\n@swizzle xyz: Vec3;\n@align(8) @packed @opaque @serial\n"
                      "pub struct V { x: f32 = 1.0, @public @m.k(1) y: f32; @zirk { } z: f32 @zirk { } }");
    ASSERT_NE(m, nullptr);
    AstStruct *s = m->structs;
    EXPECT_EQ(text(s->name, s->name_len), "V");
    EXPECT_EQ(s->loc.line, 4u);
    EXPECT_EQ(s->loc.col, 5u);  // `struct`, after `pub`
    EXPECT_TRUE(s->is_pub);
    EXPECT_EQ(s->align, 8u);
    EXPECT_TRUE(s->is_packed);
    EXPECT_TRUE(s->is_opaque);
    EXPECT_EQ(s->attr_count, 4u);  // all stay in attrs
    ASSERT_EQ(s->swizzle_count, 2u);
    EXPECT_EQ(text(s->swizzles[1].pattern, s->swizzles[1].pattern_len), "xyz");
    EXPECT_EQ(text(s->swizzles[1].result, s->swizzles[1].result_len), "Vec3");
    EXPECT_EQ(s->swizzles[0].loc.col, 2u);  // the word swizzle
    ASSERT_EQ(s->field_count, 3u);
    EXPECT_NE(s->fields[0].default_, nullptr);
    EXPECT_EQ(text(s->fields[2].name, s->fields[2].name_len), "z");
    ASSERT_EQ(s->fields[1].attr_count, 2u);
    EXPECT_EQ(text(s->fields[1].attrs[0].name, s->fields[1].attrs[0].name_len), "public");
    EXPECT_EQ(text(s->fields[1].attrs[1].ns, s->fields[1].attrs[1].ns_len), "m");
    EXPECT_EQ(s->fields[0].attr_count, 0u);
    ASSERT_EQ(count(s->comptime_blocks), 2u);
    // A position is the number of fields read before the block, which lets generated fields be put
    // back in the right place. The first block follows x and y, giving 2, and the second follows
    // z, giving 3, the same as field_count.
    ASSERT_EQ(s->comptime_position_count, 2u);
    EXPECT_EQ(s->comptime_positions[0], 2u);
    EXPECT_EQ(s->comptime_positions[1], 3u);
    // Attributes and swizzles went to the struct: the next struct has none.
    m = ok("@packed struct A {}\nstruct B { a: u8 }");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->structs->next->attr_count, 0u);
    EXPECT_FALSE(m->structs->next->is_packed);
}

TEST_F(ParseModule, AtMostEightSwizzles) {
    std::string src;
    for (int i = 0; i < 8; i++) src += "@swizzle p" + std::to_string(i) + ": T\n";
    AstModule *m = ok(src + "struct S {}");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->structs->swizzle_count, 8u);
    EXPECT_EQ(fails(src + "@swizzle p8: T\nstruct S {}"),
              std::vector<std::string>{"9:2: too many @swizzle lines before one struct (max 8)"});
}

TEST_F(ParseModule, StructFieldListsGrow) {
    // Forty fields, with the last one read back by name, so entries written after the list has
    // grown are checked as well as the count.
    std::string src = "struct Big {";
    for (int i = 0; i < 40; i++) src += " g" + std::to_string(i) + ": i64;";
    AstModule *m = ok(src + " }");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->structs->field_count, 40u);
    EXPECT_EQ(text(m->structs->fields[39].name, m->structs->fields[39].name_len), "g39");
}

TEST_F(ParseModule, StructErrors) {
    // Zero is refused by the power-of-2 rule, and 32 passes that rule but exceeds 16, so the two
    // limits are tested apart. The bitfield report points at the second ':', column 18. A missing
    // '}' is blamed on the opening brace at column 10, because the end of the file would not say
    // which block is open.
    const Case cases[] = {
        {"@align(3) struct S {}", {"1:2: @align value must be a power of 2"}},
        {"@align(0) struct S {}", {"1:2: @align value must be a power of 2"}},
        {"@align(32) struct S {}", {"1:2: @align value must be at most 16"}},
        {"@align(x) struct S {}", {"1:2: @align requires a single integer argument"}},
        {"@align(4, 4) struct S {}", {"1:2: @align requires a single integer argument"}},
        {"struct S { a: u32: 3 }",
         {"1:18: zirk has no bitfields: a field is as wide as its type. Declare the integer that holds the bits "
          "and read and write them with shifts and masks, or generate accessors with @zirk"}},
        {"struct { }", {"1:8: expected struct name"}},
        {"struct S a: i32 }", {"1:10: expected '{'"}},
        {"struct S { a i32 }", {"1:14: expected ':'"}},
        {"struct S { a: i32", {"1:10: '{' is never closed: expected '}' before the end of the file"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
}

TEST_F(ParseModule, EnumValuesAndDescriptions) {
    // Numbering starts at 0 and goes on from the last value: A is 0, B is set to 5, C follows with
    // 6, D is set to -2 and F becomes -1. The const K plays no part in it. Whether a value fits
    // the u8 backing type is not judged in this parse.
    AstModule *m = ok("const K = 20;\nenum E: u8 { A, B = 5, C, D = -2, F, G = #FF0000, H = 21, I = 16, J: \"the j\"; "
                      "@doc(\"x\") L }");
    ASSERT_NE(m, nullptr);
    AstEnum *e = m->enums;
    EXPECT_EQ(text(e->name, e->name_len), "E");
    ASSERT_NE(e->backing, nullptr);
    EXPECT_EQ(e->backing->prim, (u32)TOK_U8);
    const char *names[] = {"A", "B", "C", "D", "F", "G", "H", "I", "J", "L"};
    const i64 values[] = {0, 5, 6, -2, -1, (i64)0xFF0000FFll, 21, 16, 17, 18};
    ASSERT_EQ(e->variant_count, 10u);
    for (u32 i = 0; i < 10; i++) {
        EXPECT_EQ(text(e->variants[i].name, e->variants[i].name_len), names[i]);
        EXPECT_EQ(e->variants[i].value, values[i]) << names[i];
    }
    // The string after ':' is stored in doc, while @doc("x") on the last variant remains an
    // ordinary attribute. The two spellings end up in different members.
    EXPECT_EQ(text(e->variants[8].doc, e->variants[8].doc_len), "the j");
    EXPECT_EQ(e->variants[9].attr_count, 1u);
}

TEST_F(ParseModule, EnumErrors) {
    // The largest i64 is itself allowed as a value. Only a variant after it that has no value of
    // its own is an error, so the report is on B at column 35 and not on A. For `A = K + 1` the
    // blame falls on K, the first token that is no literal.
    const Case cases[] = {
        // A value that is no literal is reported rather than silently replaced by the running count.
        {"enum E { A, B = 5, C, D = X }",
         {"1:27: an enum variant's value is an integer literal, a negated one or a colour literal: no "
          "other value numbers it"}},
        {"const K = 1;\nenum E { A = K + 1 }",
         {"2:14: an enum variant's value is an integer literal, a negated one or a colour literal: no "
          "other value numbers it"}},
        {"enum { A }", {"1:6: expected enum name"}},
        {"enum E A }", {"1:8: expected '{'"}},
        {"enum E { 1 }", {"1:10: expected variant name"}},
        {"enum E { A: 1 }", {"1:13: expected a description string after ':'"}},
        {"enum E { A", {"1:8: '{' is never closed: expected '}' before the end of the file"}},
        // The running count does not wrap past the largest i64.
        {"enum E { A = 9223372036854775807, B }",
         {"1:35: this variant's value would be one past the largest i64 (9223372036854775807): give it a value"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
}

// ---------------------------------------------------------------------------
// Refactor blocks and pub blocks

TEST_F(ParseModule, RefactorBlocks) {
    // The block mixes declaration kinds so that each per-kind count is checked, including a
    // component count of 0. The functions before and after it show where its declarations land in
    // the module's lists.
    const char *src = "fn before() {}\nrefactor(\"old/a.zirk\") {\n  fn moved() {}\n  pub const K = 1;\n"
                      "  struct S { a: i64 }\n  enum E { A, B = 3 }\n  tagged T { X { v: i64 }; Y, Z }\n  var v = 1;\n}\n"
                      "fn after() {}";
    AstModule *m = ok(src);
    ASSERT_NE(m, nullptr);
    AstRefactor *r = m->refactors;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r->target, r->target_len), "old/a.zirk");
    EXPECT_EQ(r->loc.line, 2u);
    EXPECT_EQ(r->fn_count, 1u);
    EXPECT_EQ(r->const_count, 1u);
    EXPECT_EQ(r->struct_count, 1u);
    EXPECT_EQ(r->enum_count, 1u);
    EXPECT_EQ(r->tagged_count, 1u);
    EXPECT_EQ(r->var_count, 1u);
    EXPECT_EQ(r->component_count, 0u);
    // body_text starts right after '{', hence the leading newline, and body_len ends just before
    // '}'. keyword_text and end_text span the whole block, from the word refactor to one past the
    // closing brace, which is the range to cut when the block is taken out of the source.
    std::string body(r->body_text, r->body_len);
    EXPECT_EQ(body.substr(0, 9), "\n  fn mov");
    EXPECT_EQ(body.back(), '\n');
    EXPECT_EQ(std::string(r->keyword_text, r->end_text - r->keyword_text).substr(0, 8), "refactor");
    EXPECT_EQ(*(r->end_text - 1), '}');
    // The block's declarations are appended to the module's lists at the end.
    ASSERT_EQ(count(m->fns), 3u);
    EXPECT_EQ(text(m->fns->next->name, m->fns->next->name_len), "after");
    // Compares node addresses, not names: the module's list runs on into the block's own nodes, so
    // a change made through either is seen by both. The order is before, after, moved, although
    // `after` is written last.
    EXPECT_EQ(m->fns->next->next, r->fns);
    // `moved` is written without `pub` and still comes out public: declarations in the block
    // belong to another module's interface.
    EXPECT_TRUE(r->fns->is_pub);
    EXPECT_TRUE(r->consts->is_pub);
    EXPECT_EQ(m->tagged, r->tagged);
    EXPECT_EQ(r->tagged->variant_count, 3u);
    EXPECT_EQ(r->tagged->variants[0].field_count, 1u);
    EXPECT_EQ(r->enums->variants[1].value, 3);
    const Case cases[] = {
        {"refactor \"x\" {}", {"1:10: expected '(' after 'refactor'"}},
        {"refactor(x) { fn f() {} } fn g( {}", {"1:10: expected target path string in refactor(\"...\")"}},
        {"refactor(\"x\") { import a from \"b\"; }", {"1:17: only declarations are allowed inside refactor block"}},
        {"refactor(\"x\") { fn f() {}", {"1:15: '{' is never closed: expected '}' before the end of the file"}},
        {"refactor(\"x\") { fn f() {} ;", {"1:27: only declarations are allowed inside refactor block"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
}

TEST_F(ParseModule, PubBlocks) {
    // The inner pub block must restore the outer state when it closes and not simply switch pub
    // off, or `var v` after it would lose its mark. Once the outer block closes, b is private
    // again.
    AstModule *m = ok("pub { fn a() {} pub const K = 1; pub { struct S {} } var v = 2; }\nfn b() {}");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(count(m->fns), 2u);
    EXPECT_TRUE(m->fns->is_pub);
    EXPECT_FALSE(m->fns->next->is_pub);
    EXPECT_TRUE(m->consts->is_pub);
    EXPECT_TRUE(m->structs->is_pub);
    EXPECT_TRUE(m->vars->is_pub);
    const Case cases[] = {
        {"pub { type A = i32; }", {"1:7: only declarations are allowed inside pub {} block"}},
        {"pub { fn a() {}", {"1:5: '{' is never closed: expected '}' before the end of the file"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
}

// ---------------------------------------------------------------------------
// Other declarations the module parser hands on

TEST_F(ParseModule, DeclarationsReadByOtherReaders) {
    // Separators vary on purpose: variants follow each other with no separator between them, and
    // the last one has no fields.
    AstModule *m = ok("tagged Shape { Circle { r: f64; } Square { s: f64; } Empty; }\nunion U { a: i64, b: f64 }\n"
                      "type Id = u64;\nattr serial(name: string);\npub co fn step() {}\n");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->tagged, nullptr);
    EXPECT_EQ(m->tagged->variant_count, 3u);
    ASSERT_NE(m->unions, nullptr);
    EXPECT_EQ(m->unions->field_count, 2u);
    ASSERT_NE(m->aliases, nullptr);
    EXPECT_EQ(text(m->aliases->name, m->aliases->name_len), "Id");
    ASSERT_NE(m->attr_decls, nullptr);
    // The coroutine is read as one (the rewrite then renames it and adds a
    // public start function).
    ASSERT_NE(m->fns, nullptr);
    EXPECT_TRUE(m->fns->is_coroutine);
    EXPECT_EQ(text(m->fns->name, m->fns->name_len), "step__co");
    // The generated start function is looked up by name over the whole list, so the test doesn't
    // depend on where the coroutine rewrite inserts it. The flag also stays false if no such
    // function exists, which fails the check below.
    bool start_is_pub = false;
    for (AstFn *f = m->fns; f; f = f->next)
        if (text(f->name, f->name_len) == "step__start") start_is_pub = f->is_pub;
    EXPECT_TRUE(start_is_pub);
}

TEST_F(ParseModule, ComponentsAndThreads) {
    // The component's own fn inc is not a module function, so m->fns begins with `after`. For
    // threads, one @pool number sets both ends of the range (4 gives 4 to 4), two give minimum and
    // maximum, and a thread without @pool gets 1 to 1.
    AstModule *m = ok("component Counter { prop start: i64; var n: i64 = 0; fn inc() {} }\n"
                      "pub component Label { }\nfn after() {}\n"
                      "@pool(4) thread T { fn run() {} }\n@pool(2, 8) thread U { }\nthread V { }");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(count(m->components), 2u);
    EXPECT_EQ(text(m->components->name, m->components->name_len), "Counter");
    EXPECT_TRUE(m->components->next->is_pub);
    EXPECT_EQ(text(m->fns->name, m->fns->name_len), "after");  // read after the component
    AstThread *t = m->threads;
    ASSERT_EQ(count(t), 3u);
    EXPECT_EQ(t->pool_min, 4u);
    EXPECT_EQ(t->pool_max, 4u);
    EXPECT_EQ(t->next->pool_min, 2u);
    EXPECT_EQ(t->next->pool_max, 8u);
    EXPECT_EQ(t->next->next->pool_min, 1u);
    EXPECT_EQ(t->next->next->pool_max, 1u);
    AstImport *i = m->imports;
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(text(i->alias, i->alias_len), "__threads");
    // Three threads share one import, placed at the first declaration's line.
    EXPECT_EQ(i->loc.line, 4u);
    const Case cases[] = {
        {"@pool(0) thread T {}", {"1:2: @pool needs 1 <= min <= max (max at most 1024)"}},
        {"@pool(4, 2) thread T {}", {"1:2: @pool needs 1 <= min <= max (max at most 1024)"}},
        {"@pool(2000) thread T {}", {"1:2: @pool needs 1 <= min <= max (max at most 1024)"}},
        {"@pool(x) thread T {}", {"1:2: @pool takes one or two integer literals"}},
        {"@deprecated thread T {}", {"1:2: only @pool applies to a thread declaration"}},
        // A failed component fails the module; one diagnostic per parse still holds.
        {"component C { 1 }\nfn f( {}", {"1:15: unexpected token in component body"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases));
}

// ---------------------------------------------------------------------------
// Shader stages

TEST_F(ParseModule, ShaderStages) {
    // Stage words count only because the shader argument is true. Dimensions that are left out
    // become 1 and not 0: compute(8, 8) gives 8, 8, 1 and compute(64) gives 64, 1, 1, so the
    // product is the number of invocations.
    AstModule *m = ok("vertex fn vs() {}\n@early_depth pixel fn ps() {}\ncompute(8, 8) fn cs() {}\n"
                      "compute(64) fn c1() {}\ntask(32) fn ts() {}\nmesh(1, 2, 3) fn ms() {}\nfn plain() {}",
                      true);
    ASSERT_NE(m, nullptr);
    struct {
        const char *name;
        u8 stage;
        bool early;
        u32 wg[3];
    } want[] = {
        {"vs", AST_STAGE_VERTEX, false, {0, 0, 0}},     {"ps", AST_STAGE_PIXEL, true, {0, 0, 0}},
        {"cs", AST_STAGE_COMPUTE, false, {8, 8, 1}},    {"c1", AST_STAGE_COMPUTE, false, {64, 1, 1}},
        {"ts", AST_STAGE_TASK, false, {32, 1, 1}},      {"ms", AST_STAGE_MESH, false, {1, 2, 3}},
        {"plain", AST_STAGE_NONE, false, {0, 0, 0}},
    };
    AstFn *f = m->fns;
    // Walks the table and m->fns in step, so the rows must stay in source order.
    for (auto &w : want) {
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(text(f->name, f->name_len), w.name);
        EXPECT_EQ(f->stage, w.stage) << w.name;
        EXPECT_EQ(f->early_depth, w.early) << w.name;
        // Relies on the order of the stage constants: compute, task and mesh must compare at or
        // above AST_STAGE_COMPUTE, and none, vertex and pixel below it. For those lower ones the
        // workgroup is not looked at, so the zeros in their rows are only placeholders.
        if (w.stage >= AST_STAGE_COMPUTE) {
            for (int d = 0; d < 3; d++) EXPECT_EQ(f->workgroup[d], w.wg[d]) << w.name;
        }
        f = f->next;
    }
}

TEST_F(ParseModule, ShaderStageErrors) {
    // Whether a stage word is recognised depends on the token after it: before ';' or a number it
    // is taken as a misplaced stage. With four sizes the report is at the comma after the third
    // number, column 16, where ')' had to come. Both 0 and 1025 fall just outside the allowed
    // range.
    const Case cases[] = {
        {"compute fn f() {}", {"1:9: compute needs its workgroup size: compute(256) fn, compute(16, 16) fn"}},
        {"vertex;", {"1:1: a stage word goes before a fn: `vertex fn`, `pixel fn`, `compute(x) fn`"}},
        {"pixel 1", {"1:1: a stage word goes before a fn: `vertex fn`, `pixel fn`, `compute(x) fn`"}},
        {"compute(x) fn f() {}", {"1:9: a workgroup size is a positive integer: compute(256) fn"}},
        {"compute(0) fn f() {}", {"1:9: a workgroup size is 1 to 1024 invocations per dimension"}},
        {"compute(1025) fn f() {}", {"1:9: a workgroup size is 1 to 1024 invocations per dimension"}},
        {"compute(1, 2, 3, 4) fn f() {}", {"1:16: expected ')' after the workgroup size (at most three numbers)"}},
        {"task(1) struct S {}", {"1:9: expected 'fn' after the stage: vertex fn, pixel fn, compute(x) fn, task(x) fn, mesh(x) fn"}},
        {"@early_depth vertex fn f() {}", {"1:1: @early_depth is a pixel stage's: `@early_depth pixel fn ps(...)`"}},
        {"@early_depth pixel x", {"1:14: expected 'fn' after the stage: vertex fn, pixel fn, compute(x) fn, task(x) fn, mesh(x) fn"}},
    };
    expect_cases(this, cases, ZIRK_COUNTOF(cases), true);
    // A stage word followed by a name is no stage: the name is out of place.
    EXPECT_EQ(fails("vertex x", true), std::vector<std::string>{"1:1: unexpected token at module level"});
    // Outside a #shader region stage words mean nothing.
    EXPECT_EQ(fails("vertex fn f() {}"), std::vector<std::string>{"1:1: unexpected token at module level"});
}

// ---------------------------------------------------------------------------
// Finishing: generated imports and thread names

TEST_F(ParseModule, ThreadLibraryNamesPointAtTheThreadsImport) {
    // Uses the library names in the four places where they are rewritten: a plain type, a type
    // behind a pointer, a call and a struct literal. A type gets the alias joined into its name,
    // while a call becomes a field access on __threads. The word cancel maps to cancel as a type
    // but to cancel_task as a function.
    AstModule *m = ok("fn f(h: TaskHandle, c: *cancel) { cancel(h); let t = TaskHandle { id: 1 }; }");
    ASSERT_NE(m, nullptr);
    AstParam *ps = m->fns->params;
    EXPECT_EQ(text(ps[0].type->name, ps[0].type->name_len), "__threads.TaskHandle");
    EXPECT_EQ(text(ps[1].type->elem->name, ps[1].type->elem->name_len), "__threads.cancel");
    AstStmt *call = m->fns->body->stmts;
    AstExpr *callee = call->expr->callee;
    ASSERT_EQ(callee->kind, (u32)EXPR_FIELD);
    EXPECT_EQ(text(callee->name, callee->name_len), "cancel_task");
    EXPECT_EQ(text(callee->base->name, callee->base->name_len), "__threads");
    AstExpr *lit = call->next->init;
    ASSERT_EQ(lit->kind, (u32)EXPR_STRUCT_LIT);
    EXPECT_EQ(text(lit->name, lit->name_len), "__threads");
    // In a qualified literal the name holds the module alias, and the type name moves into an
    // extra first field with no value. The written fields shift up by one, so `id` is at index 1
    // and one field in the source makes a count of 2. Readers must recognise the null value before
    // they treat fields[0] as a field.
    ASSERT_EQ(lit->field_count, 2u);
    EXPECT_EQ(text(lit->fields[0].name, lit->fields[0].name_len), "TaskHandle");
    EXPECT_EQ(lit->fields[0].value, nullptr);
    EXPECT_EQ(text(lit->fields[1].name, lit->fields[1].name_len), "id");
    ASSERT_NE(m->imports, nullptr);
    EXPECT_EQ(text(m->imports->alias, m->imports->alias_len), "__threads");
    EXPECT_EQ(m->imports->loc.col, 9u);  // the first use
}

TEST_F(ParseModule, ModuleOwnNamesStayAlone) {
    // The module declares its own TaskHandle, its own type cancel and its own function cancel, so
    // each use stays as written. With nothing left that refers to the library, no import may be
    // added either. m->fns starts with cancel, so f is the second function.
    AstModule *m = ok("struct TaskHandle { id: i64 }\nstruct cancel {}\nfn cancel(x: i64) {}\n"
                      "fn f(h: TaskHandle, c: cancel) { cancel(1); let t = TaskHandle { id: 1 }; }");
    ASSERT_NE(m, nullptr);
    AstFn *f = m->fns->next;
    EXPECT_EQ(text(f->params[0].type->name, f->params[0].type->name_len), "TaskHandle");
    EXPECT_EQ(text(f->params[1].type->name, f->params[1].type->name_len), "cancel");
    EXPECT_EQ(f->body->stmts->expr->callee->kind, (u32)EXPR_IDENT);
    EXPECT_EQ(text(f->body->stmts->next->init->name, f->body->stmts->next->init->name_len), "TaskHandle");
    EXPECT_EQ(m->imports, nullptr);
    // A method named cancel does not count as the module's own function.
    m = ok("fn T.cancel(self) {}\nfn f() { cancel(1); }");
    ASSERT_NE(m, nullptr);
    // The call has turned into a field access, which means it went to the threads library: the
    // method belongs to T and can't be called as a plain cancel(1).
    EXPECT_EQ(m->fns->next->body->stmts->expr->callee->kind, (u32)EXPR_FIELD);
}

TEST_F(ParseModule, InterpolationAndTranslationImports) {
    AstModule *m = ok("fn f(n: i64) {\n  g(\"n is {n}\");\n  h(@t(\"Hello\"));\n}");
    ASSERT_NE(m, nullptr);
    AstImport *conv = m->imports;
    ASSERT_NE(conv, nullptr);
    EXPECT_TRUE(conv->is_float_format);
    EXPECT_EQ(text(conv->alias, conv->alias_len), "zirk-conv");
    EXPECT_EQ(text(conv->path, conv->path_len), "conv");
    EXPECT_EQ(conv->loc.line, 1u);  // the first token
    AstImport *loc = conv->next;
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(text(loc->alias, loc->alias_len), "zirk-locale");
    EXPECT_EQ(text(loc->path, loc->path_len), "locale");
    EXPECT_EQ(loc->loc.line, 3u);  // the first @t
    ASSERT_NE(m->tr_uses, nullptr);
    EXPECT_EQ(m->tr_uses->next, nullptr);
    // The float-formatting import alone is no source import.
    m = ok("fn f(n: i64) { g(\"{n}\"); }");
    ASSERT_NE(m, nullptr);
    // The import exists here but is flagged is_float_format, and zirk_ast_has_source_imports
    // passes over such entries. Otherwise one interpolated string would make a standalone module
    // look as if it depended on others.
    EXPECT_FALSE(zirk_ast_has_source_imports(m));
}

TEST_F(ParseModule, ImportHelpers) {
    AstModule *m = ok("import a from \"a\";");
    ASSERT_NE(m, nullptr);
    SrcLoc loc = zirk_loc_in("g.zirk", 7, 3);
    // Each helper appends its import once and then returns the existing node: two calls per kind
    // leave 4 entries, the written one and three added. The order is that of the first calls, so
    // f1 follows the written import and t1 ends the list. On a repeated call the location passed
    // in has no effect on the list.
    AstImport *f1 = zirk_add_float_fmt_import(arena, m, loc);
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(f1->origin, (u32)AST_IMPORT_COMPILER);
    EXPECT_EQ(f1->loc.line, 7u);
    EXPECT_EQ(zirk_add_float_fmt_import(arena, m, loc), f1);
    AstImport *l1 = zirk_add_locale_import(arena, m, loc);
    ASSERT_NE(l1, nullptr);
    EXPECT_EQ(zirk_add_locale_import(arena, m, loc), l1);
    AstImport *t1 = zirk_add_threads_import(arena, m, loc);
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(zirk_add_threads_import(arena, m, loc), t1);
    EXPECT_EQ(count(m->imports), 4u);
    EXPECT_EQ(m->imports->next, f1);
    EXPECT_EQ(t1->next, nullptr);
    EXPECT_EQ(zirk_add_locale_import(arena, nullptr, loc), nullptr);
    EXPECT_FALSE(zirk_ast_has_source_imports(nullptr));
    AstModule empty;
    // This module is built by hand and not by the parser, so its members have no defined values
    // until they are cleared; the helpers walk m->imports and need it to be null at the end.
    memset(&empty, 0, sizeof empty);
    EXPECT_FALSE(zirk_ast_has_source_imports(&empty));
    zirk_add_float_fmt_import(arena, &empty, loc);
    EXPECT_FALSE(zirk_ast_has_source_imports(&empty));
    zirk_add_threads_import(arena, &empty, loc);
    // The threads import makes the answer true even though the compiler adds it. What counts is
    // the float-formatting flag, not whether the import was written in the source.
    EXPECT_TRUE(zirk_ast_has_source_imports(&empty));
}

TEST_F(ParseModule, SilentParseAndNullArguments) {
    // Goes around the fixture's parse() because that one always passes a callback. With a null
    // callback the syntax error must still lead to a null module, so the failure may not depend on
    // anyone receiving the report. Here the length is given by hand: "fn (" is 4 bytes.
    ZirkScanner *s = zirk_scanner_create(arena, "fn (", 4, "q.zirk");
    EXPECT_EQ(zirk_parse(arena, s, nullptr, nullptr), nullptr);
    // A missing arena or scanner gives null and is not dereferenced. Only the result is checked;
    // these two calls say nothing about what reaches diags.
    EXPECT_EQ(zirk_parse(nullptr, s, collect, &diags), nullptr);
    EXPECT_EQ(zirk_parse(arena, nullptr, collect, &diags), nullptr);
}

}  // namespace
