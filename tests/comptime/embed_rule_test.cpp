// `@embed` in a script of an embedding context: besides its own folder it
// reads the files the context's rule accepts (its search folders), judged
// on the path with links resolved; `../`, absolute paths and links that
// lead out of them are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "comptime/comptime.h"
#include "front/arena.h"
#include "front/regions.h"

namespace {

namespace fs = std::filesystem;

// The context's rule: a path inside its search folder, told by the
// folder's own path segment ("/zirk_ct_rule_N/lib/"), so that the test does
// not depend on how the system spells the rest of the resolved path.
struct Folder {
    std::string segment;
    int asked = 0;
};

bool under_folder(void *user, const char *real) {
    Folder *f = static_cast<Folder *>(user);
    f->asked++;
    return std::string(real).find(f->segment) != std::string::npos;
}

void put(const fs::path &p, const std::string &text) {
    FILE *f = fopen(p.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

}  // namespace

TEST(ComptimeEmbed, AScriptReadsItsContextsSearchFolders) {
    fs::path root = fs::temp_directory_path() / ("zirk_ct_rule_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(root);
    fs::create_directories(root / "scripts");
    fs::create_directories(root / "lib");
    put(root / "lib" / "table.txt", "from lib");
    put(root / "secret.txt", "host file");
    put(root / "scripts" / "near.txt", "near");
    std::string main_path = (root / "scripts" / "main.zirk").string();
    Folder lib;
    lib.segment = "/" + root.filename().string() + "/lib/";
    auto run = [&](const std::string &path_text, std::string *value, std::string *error) {
        std::string src = "@zirk const S: string = @embed(\"" + path_text + "\");\npub fn main() -> i32 { return 0; }\n";
        ZirkArena *arena = zirk_arena_create(1u << 20);
        std::vector<std::string> msgs;
        auto diag = [](const Diagnostic *d, void *u) { static_cast<std::vector<std::string> *>(u)->push_back(d->message); };
        AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), main_path.c_str(), diag, &msgs);
        ASSERT_NE(m, nullptr);
        m->confined = true;
        int rc = zirk_comptime_exec(arena, m, diag, &msgs);
        *value = rc == 0 && m->consts->value->kind == EXPR_STRING ? std::string(m->consts->value->bytes, m->consts->value->len) : "";
        *error = msgs.empty() ? "" : msgs[0];
        zirk_arena_destroy(arena);
    };
    const std::string refused = "a script reads files of its own folder and of its context's search folders only";
    std::string v, e;
    // Without a rule the search folder is out of reach.
    run("../lib/table.txt", &v, &e);
    EXPECT_EQ(v, "");
    EXPECT_NE(e.find("a script reads files of its own folder only"), std::string::npos) << e;
    zirk_comptime_set_embed_rule(under_folder, &lib);
    run("../lib/table.txt", &v, &e);
    EXPECT_EQ(v, "from lib") << e;
    EXPECT_GT(lib.asked, 0);
    run("near.txt", &v, &e);
    EXPECT_EQ(v, "near") << e;
    run("../secret.txt", &v, &e);
    EXPECT_EQ(v, "");
    EXPECT_NE(e.find(refused), std::string::npos) << e;
    run("../lib/../secret.txt", &v, &e);
    EXPECT_EQ(v, "");
    EXPECT_NE(e.find(refused), std::string::npos) << e;
    run((root / "lib" / "table.txt").generic_string(), &v, &e);
    EXPECT_EQ(v, "");
    EXPECT_NE(e.find("not an absolute path"), std::string::npos) << e;
#ifndef _WIN32
    fs::create_symlink(root / "secret.txt", root / "lib" / "out.txt");
    run("../lib/out.txt", &v, &e);
    EXPECT_EQ(v, "");
    EXPECT_NE(e.find(refused), std::string::npos) << e;
#endif
    zirk_comptime_set_embed_rule(nullptr, nullptr);
    fs::remove_all(root);
}
