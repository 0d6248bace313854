// The library manifest and its check: the lines of each declaration, a
// manifest compatible with itself, and each breaking change reported.
#include <gtest/gtest.h>

#include <cstdlib>

#include "check/manifest.h"
#include "check_fixture.h"

namespace {

// Parses the source as a module named "ui" and returns its manifest, without type checking it.
// `lib` sets only the library's name: the declarations keep the prefix "ui." whatever it is. A
// failure comes back as a text in angle brackets, which no expected manifest equals, so it shows
// up in the caller's comparison.
std::string manifest_of(const std::string &src, const char *lib = "ui") {
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "ui.zirk", collect_diag, &diags);
    std::string out = "<parse failed>";
    if (m) {
        AstModule *mods[1] = {m};
        const char *names[1] = {"ui"};
        u32 lens[1] = {2};
        u64 len = 0;
        // The text is copied by its length and then released with free(), which accepts the null
        // of a failed call too. The arena goes only after this, as the module's tree lives in it.
        char *t = zirk_library_api(lib, (u32)strlen(lib), mods, names, lens, 1, &len);
        out = t ? std::string(t, len) : "<null>";
        free(t);
    }
    zirk_arena_destroy(arena);
    return out;
}

// Returns the messages of comparing an old manifest `o` with a new one `n`, and checks on each
// call that the returned count equals the number of messages reported.
std::vector<std::string> check(const std::string &o, const std::string &n) {
    std::vector<std::string> msgs;
    u32 count = zirk_library_api_check(o.data(), o.size(), n.data(), n.size(), collect_diag, &msgs);
    EXPECT_EQ(count, msgs.size());
    // The first ": " in "0:0: removed" is at 3, as the earlier colon is followed by a digit, so
    // the message starts at 5.
    for (std::string &m : msgs) m = m.substr(m.find(": ") + 2);  // the position-less "0:0: " prefix
    return msgs;
}

// Has a public declaration of each kind the tests expect a line for, and one private function that
// must stay out. The tests below edit it by exact text, so a change of spacing or wording here can
// break their edits.
const char *k_ui =
    "pub fn open(title: []const u8) -> i32 { return 1; }\n"
    "pub fn close() { }\n"
    "pub struct Size { w: i32, h: i32 = 2 }\n"
    "pub struct Vec { n: i64 }\n"
    "pub fn Vec.len(*const self) -> i64 { return self.n; }\n"
    "pub enum E { A = 1 : \"one\", B }\n"
    "pub tagged T { X Y { a: i32 } }\n"
    "pub const N: i32 = 3;\n"
    "pub type Meters = f64;\n"
    "fn hidden() { }\n"
    "pub component Button {\n    prop label: []const u8 = \"x\";\n    event click();\n    slot body;\n}\n";

TEST(CheckManifest, LinesOfEachDeclaration) {
    // Lines are grouped by kind, not kept in source order: `Vec.len` precedes the structs, and the
    // component's slot and event come before its prop. B has no value of its own and gets 2, one
    // after A. The default of `h` is left out, while the prop's is marked `default` without its
    // value.
    EXPECT_EQ(manifest_of(k_ui),
              "zirkapi 1\nlibrary ui\nabi 1\n"
              "fn ui.open(title: []const u8) -> i32\n"
              "fn ui.close() -> void\n"
              "method ui.Vec.len(*const self, self: *const Vec) -> i64\n"
              "struct ui.Size { w: i32; h: i32 }\n"
              "struct ui.Vec { n: i64 }\n"
              "enum ui.E : void { A = 1; B = 2 }\n"
              "tagged ui.T { X; Y { a: i32 } }\n"
              "const ui.N: i32 = 3\n"
              "type ui.Meters = f64\n"
              "component ui.Button\n"
              "slot ui.Button body\n"
              "event ui.Button click()\n"
              "prop ui.Button label: []const u8 default\n");
    // With nothing public, the three header lines remain.
    EXPECT_EQ(manifest_of("fn hidden() { }\n"), "zirkapi 1\nlibrary ui\nabi 1\n");
}

TEST(CheckManifest, CompatibleWithItself) {
    std::string m = manifest_of(k_ui);
    EXPECT_TRUE(check(m, m).empty());
    // Carriage returns and blank lines do not matter.
    std::string crlf;
    // Each line end becomes a carriage return, a newline and an empty line, on the new side only.
    for (char c : m) crlf += c == '\n' ? std::string("\r\n\n") : std::string(1, c);
    EXPECT_TRUE(check(m, crlf).empty());
}

// Replaces the first occurrence of `from`. A text that is not found fails the test but leaves the
// copy unchanged, as replace() would throw at npos.
std::string edit(std::string s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Each case edits the source and makes a new manifest from it, so the test covers the writing of
// the lines as well as their comparison.
TEST(CheckManifest, BreakingChanges) {
    std::string old = manifest_of(k_ui);
    struct Case {
        const char *name, *from, *to, *want;
    } cases[] = {
        {"param added", "fn open(title: []const u8)", "fn open(title: []const u8, w: i32)",
         "changed: fn ui.open(title: []const u8) -> i32\n    now: fn ui.open(title: []const u8, w: i32) -> i32"},
        {"removed", "pub fn close() { }\n", "", "removed: fn ui.close() -> void"},
        {"field", "h: i32 = 2", "h: i64 = 2", "changed: struct ui.Size { w: i32; h: i32 }\n    now: struct ui.Size { w: i32; h: i64 }"},
        {"slot added", "    slot body;\n", "    slot body;\n    slot extra;\n",
         "component ui.Button: its slots changed (they are where a program writes): a new library name"},
        {"event added", "    event click();\n", "    event click();\n    event hover();\n",
         "component ui.Button: its events changed (they are where a program writes): a new library name"},
        {"prop without default", "    event click();\n", "    prop size: i32;\n    event click();\n",
         "component ui.Button: a new prop needs a default (a program built before it does not give it): prop ui.Button size: i32"},
        {"prop inserted before", "    prop label", "    prop size: i32 = 1;\n    prop label",
         "component ui.Button: prop changed or moved: prop ui.Button label: []const u8 default (props are only appended)"},
    };
    // The wanted message may stand among others, for one edit can be reported in more than one
    // way.
    for (const Case &c : cases) {
        std::vector<std::string> got = check(old, manifest_of(edit(k_ui, c.from, c.to)));
        ASSERT_FALSE(got.empty()) << c.name;
        bool found = false;
        for (const std::string &g : got) found = found || g == c.want;
        EXPECT_TRUE(found) << c.name << ": wanted\n" << c.want << "\ngot\n" << (got.empty() ? "" : got[0]);
    }
    // Library name and ABI.
    std::vector<std::string> lib = check(old, manifest_of(k_ui, "ui2"));
    // Only the header differs, as the module's name is still "ui": the declarations must not be
    // reported as removed.
    ASSERT_EQ(lib.size(), 1u);
    EXPECT_EQ(lib[0], "'library ui' differs: a library's name and its zirk ABI stay the same under one name");
    // The ABI is edited in the manifest's text, since manifest_of takes no argument for it.
    std::vector<std::string> abi = check(old, edit(old, "abi 1", "abi 2"));
    ASSERT_EQ(abi.size(), 1u);
    EXPECT_EQ(abi[0], "'abi 1' differs: a library's name and its zirk ABI stay the same under one name");
}

TEST(CheckManifest, AdditionsAreCompatible) {
    std::string old = manifest_of(k_ui);
    EXPECT_TRUE(check(old, manifest_of(std::string(k_ui) + "pub fn more() { }\n")).empty());
    // The same place as the refused prop without a default: after `label`, but with a default.
    EXPECT_TRUE(check(old, manifest_of(edit(k_ui, "    event click();\n", "    event click();\n    prop size: i32 = 1;\n"))).empty());
}

TEST(CheckManifest, OverloadsShareAKey) {
    std::string o = "zirkapi 1\nlibrary m\nabi 1\nmethod m.V.op_add(self, self: V, o: V) -> V\n"
                    "method m.V.op_add(self, self: V, o: i64) -> V\n";
    // Even a manifest compared with itself gives a message here: lines are matched by the name
    // before the parameters, and both overloads have the same one.
    std::vector<std::string> got = check(o, o);
    // The second old overload is compared with the first new one.
    ASSERT_EQ(got.size(), 1u);
    // rfind from position 0 matches only at the start, so this tests the prefix and ignores the
    // "now:" part.
    EXPECT_EQ(got[0].rfind("changed: method m.V.op_add(self, self: V, o: i64) -> V", 0), 0u);
}

TEST(CheckManifest, LongLinesAreCutInTheMessage) {
    std::string longname(5000, 'q');
    std::string o = "zirkapi 1\nlibrary m\nabi 1\nfn m." + longname + "() -> void\n";
    std::vector<std::string> got = check(o, "zirkapi 1\nlibrary m\nabi 1\n");
    ASSERT_EQ(got.size(), 1u);
    // The name alone has 5000 characters, so the message passes only if it was shortened, and the
    // next line asks that its beginning survived.
    EXPECT_LT(got[0].size(), 1200u);
    EXPECT_EQ(got[0].rfind("removed: fn m.qqq", 0), 0u);
}

}  // namespace
