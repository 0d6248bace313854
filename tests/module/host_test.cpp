// Host imports while checking: a script with components gets the built-in
// `__serial` host module; a script's `@host` game is compiled once per change
// of its file, and its host modules' sources are made from the interface texts
// it declares, so a script is checked against them. A host import the game
// does not answer compiles as an empty "host-unknown:ALIAS" module with a
// warning (once per game when it has no host modules, at every import for a
// missing file), and the compile's result is an empty TAC module. Outside
// checking mode a host import fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "front/regions.h"
#include "lower/lower.h"
#include "module/module.h"
#include "test_dir.h"

namespace {

const char k_script[] = "@host(\"%s\");\nimport ui from host;\nimport fx from host;\n"
                        "component Panel {\n    prop size: i32 = 1;\n}\npub fn main() -> i32 { return 0; }\n";

std::string script(const char *game) {
    char buf[512];
    snprintf(buf, sizeof buf, k_script, game);
    return buf;
}

struct Checked {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    CompileState st;
    std::string errors;
    TacModule *tac = nullptr;
    explicit Checked(const std::string &root) {
        zirk_set_checking(true);
        if (module_state_init(&st, arena, root.c_str(), nullptr, 0, collect, &errors)) tac = compile_registry(&st);
        zirk_set_checking(false);
    }
    ~Checked() { zirk_arena_destroy(arena); }
    i32 entry(const char *path) const {
        for (u32 i = 0; i < st.entry_count; i++)
            if (st.entries[i].path && strcmp(st.entries[i].path, path) == 0) return (i32)i;
        return -1;
    }
    u32 count(const std::string &s) const {
        u32 n = 0;
        for (size_t at = errors.find(s); at != std::string::npos; at = errors.find(s, at + 1)) n++;
        return n;
    }
};

TEST(HostImports, TheSerialModuleIsExactlyItsText) {
    u64 len = 0;
    const char *t = zirk_host_serial_source(&len);
    EXPECT_EQ(len, 3341u);
    EXPECT_EQ(std::string(t, 27), "@link(\"__host____serial\");\n");
    EXPECT_EQ(t[len - 1], '\n');
}

TEST(HostImports, AMissingGameWarnsAtEveryImport) {
    Dir d;
    std::string root = d.write("script.zirk", script("nowhere.zirk"));
    Checked c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(c.tac->fn_count, 0u);  // nothing lowered: the host's modules are unknown
    EXPECT_EQ(c.count("script.zirk:1:1: @host: there is no file nowhere.zirk"), 2u) << c.errors;
    i32 serial = c.entry("host:__serial");
    ASSERT_GE(serial, 0);
    EXPECT_TRUE(c.st.entries[serial].ast->is_host_module);
    const AstImport *first = c.st.entries[0].ast->imports;
    EXPECT_EQ(std::string(first->alias, first->alias_len), "__serial");  // at the head
    EXPECT_EQ(first->loc.line, 4u);                                     // where the first component is
    i32 ui = c.entry("host-unknown:ui");
    ASSERT_GE(ui, 0);
    EXPECT_FALSE(c.st.entries[ui].ast->is_host_module);
    EXPECT_GE(c.entry("host-unknown:fx"), 0);
    for (const AstImport *im = first->next; im; im = im->next) EXPECT_TRUE(im->host_unknown);
}

// A game declaring ui and fx; fx's functions take a type of ui.
const char k_game[] = R"(struct Mod { name: string; api: string; }
pub fn main() -> i32 {
    let a = Mod { name: "ui", api: "struct ui.P \{ x: i64 \}\nfn ui.f(n: i64) -> i64\n" };
    let b = Mod { name: "fx", api: "fn fx.g(p: ui.P) -> i64\nstruct shared.Q \{ y: i64 \}\nfn fx.q(v: shared.Q) -> i64\n" };
    return 0;
}
)";

TEST(HostImports, AScriptIsCheckedAgainstItsGamesHostModules) {
    Dir d;
    d.write("game.zirk", k_game);
    std::string ok = d.write("ok.zirk", "@host(\"game.zirk\");\nimport ui from host;\nimport fx from host;\n"
                                        "pub fn main() -> i32 { return (ui.f(2) + fx.g(ui.P { x: 1 })) as i32; }\n");
    {
        Checked c(ok);
        ASSERT_TRUE(c.tac) << c.errors;
        EXPECT_EQ(c.errors, "");
        EXPECT_GT(c.tac->fn_count, 0u) << "every host module is known: the script is lowered";
        i32 ui = c.entry("host:ui");
        ASSERT_GE(ui, 0);
        EXPECT_TRUE(c.st.entries[ui].ast->is_host_module);
        EXPECT_GE(c.entry("host:fx"), 0);
        EXPECT_GE(c.entry("host-types:shared"), 0) << "fx imports the host-types module of its shared type";
        EXPECT_LT(c.entry("host-unknown:ui"), 0);
    }
    std::string bad = d.write("bad.zirk", "@host(\"game.zirk\");\nimport ui from host;\nimport nope from host;\n"
                                          "pub fn main() -> i32 { return ui.f(\"two\") as i32; }\n");
    Checked c(bad);
    EXPECT_NE(c.errors.find("bad.zirk:4:"), std::string::npos) << "a wrong argument of a host function: " << c.errors;
    EXPECT_EQ(c.count("bad.zirk:3:8: 'nope' is not a host module of "), 1u) << c.errors;
    EXPECT_NE(c.errors.find("game.zirk: unknown here"), std::string::npos) << c.errors;
    EXPECT_GE(c.entry("host-unknown:nope"), 0);
    EXPECT_EQ(c.count("shared"), 0u) << "a script does not reach a host-types module by name: " << c.errors;
}

TEST(HostImports, AGameWarnsOnceAndIsCompiledAgainWhenTouched) {
    Dir d;
    d.write("game.zirk", "pub fn main( -> i32 { return 0; }\n");
    std::string root = d.write("script.zirk", script("game.zirk"));
    const char *want = "@host: ";
    {
        Checked c(root);
        ASSERT_TRUE(c.tac) << c.errors;
        EXPECT_EQ(c.count(want), 1u) << c.errors;  // one warning for both imports
        EXPECT_NE(c.errors.find("game.zirk does not compile, so its host modules are unknown here"), std::string::npos)
            << c.errors;
    }
    {
        Checked again(root);  // the game is known and unchanged: no second warning
        EXPECT_EQ(again.count(want), 0u) << again.errors;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    d.write("game.zirk", "pub fn main() -> i32 { return 0; }\n");
    Checked touched(root);
    // The game's path as resolved (with the platform's separators).
    EXPECT_EQ(touched.errors.rfind("script.zirk:1:1: @host: ", 0), 0u) << touched.errors;
    EXPECT_NE(touched.errors.find("game.zirk calls no vm.host"), std::string::npos) << touched.errors;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    d.write("game.zirk", k_game);
    Checked declared(root);
    EXPECT_EQ(declared.count(want), 0u) << declared.errors;
    EXPECT_GE(declared.entry("host:ui"), 0) << declared.errors;
}

// A game saved again within one tick of the file system's clock keeps its
// time (set back here to make that certain): its new size still tells it
// apart, so it is compiled again.
TEST(HostImports, AGameSavedAgainWithTheSameTimeIsCompiledAgain) {
    Dir d;
    std::string game = d.write("game.zirk", "pub fn main() -> i32 { return 0; }\n");
    std::string root = d.write("script.zirk", script("game.zirk"));
    std::error_code ec;
    std::filesystem::file_time_type t = std::filesystem::last_write_time(game, ec);
    ASSERT_FALSE(ec) << ec.message();
    {
        Checked c(root);
        EXPECT_NE(c.errors.find("game.zirk calls no vm.host"), std::string::npos) << c.errors;
    }
    d.write("game.zirk", k_game);
    std::filesystem::last_write_time(game, t, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(std::filesystem::last_write_time(game, ec), t);
    Checked declared(root);
    EXPECT_EQ(declared.count("@host: "), 0u) << declared.errors;
    EXPECT_GE(declared.entry("host:ui"), 0) << declared.errors;
}

TEST(HostImports, OutsideCheckingAHostImportFails) {
    Dir d;
    std::string root = d.write("script.zirk", script("nowhere.zirk"));
    ZirkArena *a = zirk_arena_create(1 << 20);
    std::string errors;
    CompileState st;
    ASSERT_TRUE(module_state_init(&st, a, root.c_str(), nullptr, 0, collect, &errors));
    EXPECT_FALSE(compile_registry(&st));
    EXPECT_STREQ(st.failure, "host import outside an execution context");
    EXPECT_NE(errors.find("script.zirk:2:8: host modules exist only inside an execution context"), std::string::npos) << errors;
    zirk_arena_destroy(a);
}

}  // namespace
