// The workspace root, its file list and the search directories of a document.
#include <gtest/gtest.h>

#include "lsp_util.h"

namespace {

struct Tree {
    std::string root;
    std::string std_dir;  // the standard library, outside the workspace
    void dir(const std::string &d) { zirk_mkdir((root + "/" + d).c_str()); }
    void file(const std::string &f, const std::string &text = "pub fn x() -> i32 {\n    return 1;\n}\n") {
        write_file(root + "/" + f, text);
    }
};

Tree tree(const char *name) {
    Tree t{test_dir(name), test_dir((std::string(name) + "-std").c_str())};
    for (const char *d : {"src", "src/sub", "test", "lib", "node_modules", "out", ".hidden", ".git"}) t.dir(d);
    write_file(t.std_dir + "/util.zirk", "pub fn x() -> i32 {\n    return 1;\n}\n");
    t.file("lib/util.zirk", "@profile(t0)\npub fn x() -> i32 {\n    return 1;\n}\n");
    t.file("src/helpers.zirk");
    t.file("test/helpers.zirk");
    t.file("node_modules/only.zirk");
    t.file("out/only.zirk");
    t.file(".hidden/only.zirk");
    return t;
}

std::vector<std::string> dirs_of(LspServer *srv, const std::string &path, const std::string &text) {
    const char **dirs = nullptr;
    u32 n = search_paths(srv, path.c_str(), text.c_str(), text.size(), &dirs);
    std::vector<std::string> v(dirs, dirs + n);
    free(dirs);
    return v;
}

TEST(LspWorkspace, RootIsTheRepositoryOrTheConfiguredRoot) {
    Tree t = tree("root");
    static LspServer srv;
    memset(&srv, 0, sizeof srv);
    char out[LSP_PATH_MAX];
    workspace_root(&srv, (t.root + "/src/a.zirk").c_str(), out);
    EXPECT_EQ(std::string(out), t.root);  // the folder holding .git
    snprintf(srv.root, sizeof srv.root, "%s/src", t.root.c_str());
    workspace_root(&srv, (t.root + "/src/a.zirk").c_str(), out);
    EXPECT_EQ(std::string(out), t.root + "/src");
    EXPECT_TRUE(path_under((t.root + "/src/a.zirk").c_str(), (t.root + "/src/").c_str()));
    EXPECT_FALSE(path_under((t.root + "/srcx/a.zirk").c_str(), (t.root + "/src").c_str()));
}

TEST(LspWorkspace, FallbackFindsTheNearestModuleOutsideSkippedFolders) {
    Tree t = tree("fallback");
    static LspServer srv;
    memset(&srv, 0, sizeof srv);
    snprintf(srv.stdlib_dir, sizeof srv.stdlib_dir, "%s", t.std_dir.c_str());
    lsp_workspace_stale();
    std::string doc = t.root + "/src/sub/a.zirk";
    // A module name found neither beside the document nor in the standard
    // library: the workspace's copy nearest the document, after the library.
    std::vector<std::string> d = dirs_of(&srv, doc, "import helpers;\n");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], t.std_dir);
    EXPECT_EQ(d[1], t.root + "/src");
    const char *const *files = nullptr;
    u32 n = lsp_workspace_files(&files);
    for (u32 i = 0; i < n; i++) {
        std::string f = files[i];
        EXPECT_EQ(f.find("only.zirk"), std::string::npos) << f;
    }
    EXPECT_EQ(dirs_of(&srv, doc, "import only;\n").size(), 1u);
    // A t0 module takes a t0 module of the workspace before the standard library's other one.
    d = dirs_of(&srv, doc, "@profile(t0)\nimport util;\n");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], t.root + "/lib");
    EXPECT_EQ(d[1], t.std_dir);
    EXPECT_EQ(dirs_of(&srv, doc, "import util;\n").size(), 1u);
    lsp_workspace_free();
}

TEST(LspWorkspace, SearchAnswersAreKeptPerFileWhileTheirImportsHold) {
    Tree t = tree("search_memo");
    static LspServer srv;
    memset(&srv, 0, sizeof srv);
    snprintf(srv.stdlib_dir, sizeof srv.stdlib_dir, "%s", t.std_dir.c_str());
    lsp_workspace_stale();
    std::string a = t.root + "/src/sub/a.zirk", b = t.root + "/src/sub/b.zirk";
    std::string ta = "import helpers;\nfn f() -> i32 {\n    return 1;\n}\n";
    std::string tb = "import util;\nfn g() {}\n";
    u64 before = lsp_searches_made();
    u64 followed = lsp_followed_reads();
    std::vector<std::string> da = dirs_of(&srv, a, ta), db = dirs_of(&srv, b, tb);
    EXPECT_EQ(lsp_searches_made(), before + 2);
    // A third file importing helpers: searched, but helpers is not read again.
    u64 followed_two = lsp_followed_reads();
    EXPECT_GT(followed_two, followed);
    EXPECT_EQ(dirs_of(&srv, t.root + "/src/sub/c.zirk", "import helpers;\n"), da);
    EXPECT_EQ(lsp_searches_made(), before + 3);
    EXPECT_EQ(lsp_followed_reads(), followed_two);
    before++;
    // Each file's answer is kept beside the other's.
    EXPECT_EQ(dirs_of(&srv, a, ta), da);
    EXPECT_EQ(dirs_of(&srv, b, tb), db);
    EXPECT_EQ(lsp_searches_made(), before + 2);
    // An edit that keeps the imports asks the same.
    std::string edited = ta;
    edited.replace(edited.find("return 1"), 8, "return 42");
    EXPECT_EQ(dirs_of(&srv, a, edited), da);
    EXPECT_EQ(lsp_searches_made(), before + 2);
    // Another import, or a t0 start, is searched again.
    EXPECT_EQ(dirs_of(&srv, a, "import only;\n").size(), 1u);
    EXPECT_EQ(lsp_searches_made(), before + 3);
    std::vector<std::string> t0 = dirs_of(&srv, b, "@profile(t0)\n" + tb);
    EXPECT_EQ(lsp_searches_made(), before + 4);
    ASSERT_EQ(t0.size(), 2u);
    EXPECT_EQ(t0[0], t.root + "/lib");
    // A file the search read changing on disk: searched again.
    EXPECT_EQ(dirs_of(&srv, a, ta), da);
    EXPECT_EQ(lsp_searches_made(), before + 5);
    EXPECT_EQ(dirs_of(&srv, a, ta), da);
    EXPECT_EQ(lsp_searches_made(), before + 5);
    t.file("src/helpers.zirk", "import util;\npub fn x() -> i32 {\n    return 2;\n}\n");
    u64 followed_before_edit = lsp_followed_reads();
    dirs_of(&srv, a, ta);
    EXPECT_EQ(lsp_searches_made(), before + 6);
    EXPECT_GT(lsp_followed_reads(), followed_before_edit);  // its new text is read
    // The file list changing: every answer goes.
    lsp_workspace_stale();
    dirs_of(&srv, b, tb);
    EXPECT_EQ(lsp_searches_made(), before + 7);
    lsp_search_memo_free();
    lsp_workspace_free();
}

TEST(LspWorkspace, ImportTextsAndReach) {
    std::vector<std::string> seen;
    std::string text = "import a;\nimport b from \"lib/x#part\";\nimport ;\nimport c\nimport d;\n";
    scan_imports("/p/a.zirk", text.data(), text.size(),
                 [](const char *t, u32 n, void *u) { static_cast<std::vector<std::string> *>(u)->push_back(std::string(t, n)); },
                 &seen);
    std::vector<std::string> want = {"a", "lib/x", "d"};
    EXPECT_EQ(seen, want);
    const char *t0 = "// c\n/* d */  @profile(t0)";
    EXPECT_TRUE(lsp_starts_t0(t0, strlen(t0)));
    EXPECT_FALSE(lsp_starts_t0("@profile(t1)", 12));
}

}  // namespace
