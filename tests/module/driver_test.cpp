// The compile driver's front half over small multi-file programs: imports
// found beside the importer and in the home directory's stdlib, aliased,
// selective and re-exported imports with their stubs, and the errors of
// resolution (cycles, a missing module, the t0 rule, @windowed, the module
// limit) at the positions they name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/arena.h"
#include "front/regions.h"
#include "front/sys.h"
#include "module/module.h"

namespace {

const std::string kFixtures = std::string(ZIRK_TEST_DATA) + "/module/fixtures/";

struct Diag {
    u32 severity;
    std::string where;  // "file-stem:line:col"
    std::string message;
    std::string note;
};

void collect(const Diagnostic *d, void *user) {
    auto *out = static_cast<std::vector<Diag> *>(user);
    std::string file = zirk_loc_file(d->loc) ? zirk_loc_file(d->loc) : "";
    size_t cut = file.find_last_of("/\\");
    if (cut != std::string::npos) file = file.substr(cut + 1);
    out->push_back({d->severity, file + ":" + std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col),
                    d->message, d->note ? d->note : ""});
}

// One check of a program; the arena and state live as long as the record.
struct Program {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    CompileState st;
    std::vector<Diag> diags;
    std::string home;
    const char *dirs[1];  // the state keeps the pointer
    bool ok = false;

    explicit Program(const std::string &root, const std::string &home_dir = kFixtures + "home/stdlib") : home(home_dir) {
        dirs[0] = home.c_str();
        if (!module_state_init(&st, arena, root.c_str(), dirs, 1, collect, &diags)) return;
        st.sources_in_arena = 1;  // the tests read the trees after the compile
        ok = module_check_program(&st);
    }
    ~Program() { zirk_arena_destroy(arena); }
    std::string errors() const {
        std::string s;
        for (const Diag &d : diags) s += d.where + ": " + d.message + "\n";
        return s;
    }
};

bool has_fn(const AstModule *m, const char *name) {
    for (const AstFn *f = m->fns; f; f = f->next)
        if (f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) return true;
    return false;
}

template <class T> const T *find(const T *list, const char *name) {
    for (; list; list = list->next)
        if (list->name_len == strlen(name) && memcmp(list->name, name, list->name_len) == 0) return list;
    return nullptr;
}

struct ProgramCase {
    const char *dir;
    bool ok;
    const char *where;    // the first error's position, or null
    const char *message;  // its message
};

const ProgramCase kCases[] = {
    {"stubs", true, nullptr, nullptr},
    {"homeuse", true, nullptr, nullptr},
    {"reexport", true, nullptr, nullptr},
    {"twin", true, nullptr, nullptr},
    {"four", true, nullptr, nullptr},
    {"cycle", false, "b.zirk:1:8", "circular import"},
    {"missing", false, "main.zirk:3:8", "cannot resolve module path"},
    {"t0", false, "main.zirk:2:8", "t0 module 'main' cannot import t2 module 'lib': t0 modules import only t0 modules"},
    {"comptime", true, nullptr, nullptr},
    {"windowed", false, "lib.zirk:4:1",
     "@windowed goes in the root file's #resource region: a module another imports can't decide how its program is "
     "packaged"},
};

TEST(ModuleDriver, ProgramTable) {
    for (const ProgramCase &c : kCases) {
        Program p(kFixtures + c.dir + "/main.zirk");
        EXPECT_EQ(p.ok, c.ok) << c.dir << "\n" << p.errors();
        if (!c.where) {
            EXPECT_TRUE(p.diags.empty()) << c.dir << "\n" << p.errors();
            continue;
        }
        ASSERT_FALSE(p.diags.empty()) << c.dir;
        EXPECT_EQ(p.diags[0].where, c.where) << c.dir;
        EXPECT_EQ(p.diags[0].message, c.message) << c.dir;
        EXPECT_EQ(p.diags.size(), 1u) << c.dir << "\n" << p.errors();
    }
}

// The parsed hook is told, once, the size of every text the driver read,
// and the next compile does not call it again.
struct HookCalls {
    u32 calls = 0;
    u64 bytes = 0;
};

void note_parsed(void *user, u64 bytes) {
    HookCalls *h = static_cast<HookCalls *>(user);
    h->calls++;
    h->bytes = bytes;
}

TEST(ModuleDriver, ParsedHookGetsTheBytesReadOnce) {
    HookCalls h;
    zirk_compile_set_parsed_hook(note_parsed, &h);
    {
        Program p(kFixtures + "four/main.zirk");
        ASSERT_TRUE(p.ok) << p.errors();
        ASSERT_GT(p.st.entry_count, 2u);
        u64 sum = 0;
        for (u32 i = 0; i < p.st.entry_count; i++) {
            u64 size = 0;
            ASSERT_GE(zirk_file_stat(p.st.entries[i].path, &size), 0) << p.st.entries[i].path;
            sum += size;
        }
        EXPECT_EQ(h.calls, 1u);
        EXPECT_EQ(h.bytes, sum);
        EXPECT_EQ(p.st.bytes_read, sum);
    }
    Program again(kFixtures + "four/main.zirk");
    EXPECT_TRUE(again.ok) << again.errors();
    EXPECT_EQ(h.calls, 1u);
}

TEST(ModuleDriver, MissingImportNamesThePathsItTried) {
    Program p(kFixtures + "missing/main.zirk");
    ASSERT_EQ(p.diags.size(), 1u);
    const std::string &note = p.diags[0].note;
    EXPECT_NE(note.find("home/stdlib/nothere.zirk'"), std::string::npos) << note;
    EXPECT_NE(note.find("missing/nothere.zirk'"), std::string::npos) << note;
    EXPECT_EQ(std::string(p.st.failure), "unresolved import");
}

TEST(ModuleDriver, OrderPutsEveryModuleAfterItsImports) {
    Program p(kFixtures + "reexport/main.zirk");
    ASSERT_TRUE(p.ok) << p.errors();
    ASSERT_EQ(p.st.order_count, 3u);
    auto stem = [&](u32 pos) {
        const ModuleEntry &e = p.st.entries[p.st.order[pos]];
        const char *s;
        u32 n;
        import_stem(e.path, e.path_len, &s, &n);
        return std::string(s, n);
    };
    EXPECT_EQ(stem(0), "c");
    EXPECT_EQ(stem(1), "b");
    EXPECT_EQ(p.st.order[2], 0u);
    EXPECT_EQ(std::string(p.st.entries[0].name, p.st.entries[0].name_len), "main");
    // The re-exported struct reaches the root as a hidden stub (named after
    // the module it came through) of the first declaration of the chain,
    // never as a doubly qualified name.
    const AstModule *root = p.st.entries[0].ast;
    const AstStruct *s = find(root->structs, "b.~S");
    ASSERT_TRUE(s);
    const AstModule *c = p.st.entries[p.st.order[0]].ast;
    EXPECT_EQ(s->stub_origin, find(c->structs, "S"));
    EXPECT_FALSE(find(root->structs, "b.c.S"));
}

TEST(ModuleDriver, QualifiedSelectiveAndHiddenStubs) {
    Program p(kFixtures + "stubs/main.zirk");
    ASSERT_TRUE(p.ok) << p.errors();
    const AstModule *m = p.st.entries[0].ast;
    // Both imports name one module: one entry.
    EXPECT_EQ(p.st.entry_count, 2u);
    EXPECT_TRUE(find(m->structs, "g.Point"));
    EXPECT_TRUE(find(m->structs, "Point"));
    EXPECT_TRUE(find(m->structs, "geo.~Inner"));  // private: hidden, made once for both imports
    u32 inner = 0;
    for (const AstStruct *s = m->structs; s; s = s->next) inner += s->name_len == 10 && !memcmp(s->name, "geo.~Inner", 10);
    EXPECT_EQ(inner, 1u);
    EXPECT_TRUE(has_fn(m, "g.len"));
    EXPECT_FALSE(has_fn(m, "len"));  // the selective import does not list it
    EXPECT_FALSE(has_fn(m, "g.private_helper"));
    // Enum helpers: no __desc without description texts.
    EXPECT_TRUE(has_fn(m, "g.Color__name"));
    EXPECT_TRUE(has_fn(m, "g.Color__from_value"));
    EXPECT_FALSE(has_fn(m, "g.Color__desc"));
    EXPECT_TRUE(find(m->consts, "g.N"));
    // Defaults copied into the importer's naming: a private const by value
    // with its type, an enum member through the alias.
    const AstStruct *box = find(m->structs, "g.Box");
    ASSERT_TRUE(box);
    ASSERT_EQ(box->field_count, 3u);
    const AstExpr *k = box->fields[1].default_;
    ASSERT_TRUE(k);
    EXPECT_EQ(k->kind, (u32)EXPR_AS);
    EXPECT_EQ(k->expr->kind, (u32)EXPR_INT);
    EXPECT_EQ(k->expr->int_value, 7);
    const AstExpr *c = box->fields[2].default_;
    ASSERT_TRUE(c && c->kind == EXPR_FIELD);
    EXPECT_EQ(std::string(c->name, c->name_len), "Green");
    ASSERT_TRUE(c->base && c->base->kind == EXPR_FIELD);
    EXPECT_EQ(std::string(c->base->name, c->base->name_len), "Color");
    ASSERT_TRUE(c->base->base && c->base->base->kind == EXPR_IDENT);
    EXPECT_EQ(std::string(c->base->base->name, c->base->base->name_len), "g");
}

TEST(ModuleDriver, ComponentStubs) {
    Program p(kFixtures + "comp/main.zirk");
    ASSERT_TRUE(p.ok) << p.errors();
    const AstModule *m = p.st.entries[0].ast;
    const AstComponent *q = find(m->components, "ui.Knob");
    const AstComponent *plain = find(m->components, "Knob");
    ASSERT_TRUE(q);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(q->is_stub);
    EXPECT_EQ(q->stub_origin, plain->stub_origin);
    EXPECT_FALSE(q->methods);
    // A default records only that there is one.
    ASSERT_EQ(q->prop_count, 1u);
    ASSERT_TRUE(q->props[0].default_);
    EXPECT_EQ(q->props[0].default_->kind, (u32)EXPR_NULL);
    ASSERT_EQ(q->var_count, 1u);
    EXPECT_EQ(q->vars[0].init->kind, (u32)EXPR_NULL);
    for (const char *fn : {"ui.Knob__bump", "ui.Knob$init_view", "ui.Knob$init_vars", "ui.Knob$init_props",
                           "ui.Knob$drop_fields", "ui.Knob$vtable", "ui.Knob$alloc", "Knob__bump", "Knob$alloc"})
        EXPECT_TRUE(has_fn(m, fn)) << fn;
    const AstFn *bump = nullptr;
    for (const AstFn *f = m->fns; f; f = f->next)
        if (f->name_len == 13 && !memcmp(f->name, "ui.Knob__bump", 13)) bump = f;
    ASSERT_TRUE(bump);
    ASSERT_GE(bump->param_count, 2u);
    EXPECT_EQ(std::string(bump->params[0].name, bump->params[0].name_len), "__self");
    EXPECT_FALSE(bump->params[0].type);
}

TEST(ModuleDriver, CopiedTypesInTheImportersNaming) {
    Program p(kFixtures + "xlate/main.zirk");
    ASSERT_TRUE(p.ok) << p.errors();
    const AstModule *m = p.st.entries[0].ast;
    const AstStruct *rec = find(m->structs, "lib.Rec");
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->field_count, 3u);
    // A private alias is expanded; a pub one keeps its stub name.
    ASSERT_TRUE(rec->fields[0].type);
    EXPECT_EQ(rec->fields[0].type->kind, (u32)TREF_PRIMITIVE);
    EXPECT_EQ(rec->fields[0].type->prim, (u32)TOK_F64);
    ASSERT_EQ(rec->fields[1].type->kind, (u32)TREF_NAMED);
    EXPECT_EQ(std::string(rec->fields[1].type->name, rec->fields[1].type->name_len), "lib.Count");
    EXPECT_TRUE(find(m->aliases, "lib.Count"));
    EXPECT_FALSE(find(m->aliases, "lib.Meters"));
    // A private const size is folded into a literal.
    const AstTypeRef *buf = rec->fields[2].type;
    ASSERT_EQ(buf->kind, (u32)TREF_ARRAY);
    ASSERT_TRUE(buf->size);
    EXPECT_EQ(buf->size->kind, (u32)EXPR_INT);
    EXPECT_EQ(buf->size->int_value, 8);
    // The target's own tree is untouched (copy-on-write).
    const AstModule *lib = p.st.entries[1].ast;
    const AstStruct *orig = find(lib->structs, "Rec");
    ASSERT_TRUE(orig);
    EXPECT_EQ(orig->fields[2].type->size->kind, (u32)EXPR_IDENT);
    EXPECT_EQ(orig->fields[0].type->kind, (u32)TREF_NAMED);
}

TEST(ModuleDriver, HiddenNamesOfTwoFilesWithOneStem) {
    Program p(kFixtures + "twin/main.zirk");
    ASSERT_TRUE(p.ok) << p.errors();
    const AstModule *m = p.st.entries[0].ast;
    EXPECT_TRUE(find(m->structs, "util.~S"));
    EXPECT_TRUE(find(m->structs, "util2.~S"));
}

TEST(ModuleDriver, StdlibOfTheHomeDirectory) {
    Program found(kFixtures + "homeuse/main.zirk");
    EXPECT_TRUE(found.ok) << found.errors();
    Program elsewhere(kFixtures + "homeuse/main.zirk", kFixtures + "stubs");
    EXPECT_FALSE(elsewhere.ok);
    ASSERT_FALSE(elsewhere.diags.empty());
    EXPECT_EQ(elsewhere.diags[0].message, "cannot resolve module path");
}

// A temporary directory of generated modules, removed at the end.
struct TempDir {
    std::string path;
    std::vector<std::string> files;
    TempDir() {
        char base[1024];
        EXPECT_TRUE(zirk_temp_dir(base, sizeof base));
        // Test cases run as parallel processes: the clock tells them apart.
        path = std::string(base) + "zirk_module_test_" + std::to_string((unsigned long)(uintptr_t)this) + "_" +
               std::to_string((unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count());
        EXPECT_TRUE(zirk_mkdir(path.c_str()));
    }
    void write(const std::string &name, const std::string &text) {
        std::string p = path + "/" + name;
        FILE *f = fopen(p.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        files.push_back(p);
    }
    ~TempDir() {
        for (const std::string &f : files) zirk_remove(f.c_str());
        zirk_rmdir(path.c_str());
    }
};

TEST(ModuleDriver, TheModuleLimitFailsAtTheImportThatNeedsOneMore) {
    TempDir dir;
    std::string root;
    for (u32 i = 0; i < MAX_MODULES; i++) {
        dir.write("m" + std::to_string(i) + ".zirk", "pub fn f() -> i32 { return 1; }\n");
        root += "import m" + std::to_string(i) + " from \"m" + std::to_string(i) + "\";\n";
    }
    root += "fn main() -> i32 { return 0; }\n";
    dir.write("main.zirk", root);
    Program p(dir.path + "/main.zirk");
    EXPECT_FALSE(p.ok);
    ASSERT_EQ(p.diags.size(), 1u) << p.errors();
    EXPECT_EQ(p.diags[0].message, "too many modules (max 4096); increase MAX_MODULES");
    EXPECT_EQ(p.diags[0].where, "main.zirk:" + std::to_string(MAX_MODULES) + ":8");
    EXPECT_EQ(p.st.entry_count, MAX_MODULES);
    EXPECT_EQ(std::string(p.st.failure), "too many modules");
}

// A fan of modules reached by several routes (a relative path from the
// root, a bare name through the include directory, both from the others):
// every route finds the one entry of its file, and each lookup compares a
// bounded number of keys however many modules there are.
TEST(ModuleDriver, AFanOfModulesResolvesThroughTheIndexes) {
    const u32 n = 1500;
    TempDir dir;
    std::string root;
    dir.write("shared.zirk", "pub fn s() -> i32 { return 1; }\n");
    u32 imports = 0;
    for (u32 i = 0; i < n; i++) {
        std::string name = "m" + std::to_string(i);
        std::string text = "import shared from \"shared\";\n";
        imports++;
        if (i) text += "import up from \"m" + std::to_string(i / 2) + "\";\n", imports++;
        if (i % 3 == 0 && i) text += "import prev from \"./m" + std::to_string(i - 1) + ".zirk\";\n", imports++;
        dir.write(name + ".zirk", text + "pub fn fn_" + std::to_string(i) + "() -> i32 { return 1; }\n");
        root += "import " + name + " from \"./" + name + ".zirk\";\n";
        imports++;
    }
    root += "fn main() -> i32 { return 0; }\n";
    dir.write("main.zirk", root);
    Program p(dir.path + "/main.zirk", dir.path);
    ASSERT_TRUE(p.ok) << p.errors();
    ASSERT_EQ(p.st.entry_count, n + 2);
    EXPECT_EQ(p.st.order_count, n + 2);
    for (u32 i = 0; i < p.st.entry_count; i++) {
        const ModuleEntry *e = &p.st.entries[i];
        EXPECT_EQ(reg_find_path(&p.st, e->path), (i32)i) << e->path;
        std::string slashed = std::string(e->path) + "/";
        EXPECT_EQ(reg_find_path(&p.st, slashed.c_str()), (i32)i) << slashed;
        for (AstImport *im = e->ast ? e->ast->imports : nullptr; im; im = im->next) {
            i32 t = find_module_for_import(&p.st, im);
            ASSERT_GE(t, 0);
            const char *stem;
            u32 stem_len;
            import_stem(p.st.entries[t].path, p.st.entries[t].path_len, &stem, &stem_len);
            const char *want;
            u32 want_len;
            import_stem(im->path, im->path_len, &want, &want_len);
            EXPECT_EQ(std::string(stem, stem_len), std::string(want, want_len));
        }
    }
    std::string missing = dir.path + "/nowhere.zirk";
    EXPECT_EQ(reg_find_path(&p.st, missing.c_str()), -1);
    // A scan of the registry for each import would compare about n * n / 2
    // keys; the indexes compare about one per lookup.
    EXPECT_LT(p.st.key_compares, 8ull * (imports + 3 * p.st.entry_count)) << p.st.key_compares;
}

// A chain of 4,096 modules, each importing the next: resolved, or, where the
// thread's stack is too small for that depth, refused with one error; never
// a crash.
TEST(ModuleDriver, LongImportChain) {
    TempDir dir;
    for (u32 i = 0; i < MAX_MODULES; i++) {
        std::string imp = i + 1 < MAX_MODULES ? "import m" + std::to_string(i + 1) + " from \"m" +
                                                    std::to_string(i + 1) + "\";\n"
                                              : "";
        dir.write("m" + std::to_string(i) + ".zirk", imp + "pub fn g" + std::to_string(i) + "() -> i32 { return 1; }\n");
    }
    Program p(dir.path + "/m0.zirk");
    if (p.ok) {
        EXPECT_TRUE(p.diags.empty()) << p.errors();
        EXPECT_EQ(p.st.order_count, MAX_MODULES);
        EXPECT_EQ(p.st.order[MAX_MODULES - 1], 0u);
    } else {
        ASSERT_EQ(p.diags.size(), 1u) << p.errors();
        EXPECT_EQ(p.diags[0].message, "imports nest too deep: this import path is too long for the compiler's stack");
        EXPECT_EQ(std::string(p.st.failure), "imports nest too deep");
    }
}

TEST(ModuleDriver, ImportLookupByHashThenByPath) {
    Program p(kFixtures + "homeuse/main.zirk");
    ASSERT_TRUE(p.ok) << p.errors();
    AstImport *im = p.st.entries[0].ast->imports;
    ASSERT_TRUE(im);
    EXPECT_EQ(find_module_for_import(&p.st, im), 1);
    // An import the resolver never saw is found through the include directory.
    AstImport fresh = *im;
    EXPECT_EQ(find_module_for_import(&p.st, &fresh), 1);
    fresh.path = "nothing";
    fresh.path_len = 7;
    EXPECT_EQ(find_module_for_import(&p.st, &fresh), -1);
}

TEST(ModuleDriver, ImportStem) {
    const struct {
        const char *path, *stem;
    } cases[] = {{"a/b/util.zirk", "util"}, {"util", "util"}, {"c:\\x\\geo.zirk", "geo"}, {".zirk", ".zirk"},
                 {"d/x.zirk", "x"}, {"dir/", ""}};
    for (auto &c : cases) {
        const char *s;
        u32 n;
        import_stem(c.path, (u32)strlen(c.path), &s, &n);
        EXPECT_EQ(std::string(s, n), c.stem) << c.path;
    }
}

// The host modules a game declares: struct literals with string `name` and
// `api` entries in let/var initialisers, seen in blocks but not in an `if`.
TEST(ModuleDriver, HostModuleLiterals) {
    std::string text = "struct H { name: []const u8, api: []const u8 }\n"
                       "fn f() {\n"
                       "    let a = H { name: \"one\", api: \"fn a();\" };\n"
                       "    { var b = H { api: \"x\", name: \"two\", api: \"fn b();\" }; }\n"
                       "    let c = H { name: \"three\", api: 3 };\n"
                       "    if (true) { let d = H { name: \"four\", api: \"fn d();\" }; }\n"
                       "}\n";
    ZirkArena *a = zirk_arena_create(0);
    AstModule *m = zirk_parse_source(a, text.data(), text.size(), "g.zirk", nullptr, nullptr);
    ASSERT_TRUE(m);
    const char *names[MAX_HOST_LITERALS], *texts[MAX_HOST_LITERALS];
    u32 nl[MAX_HOST_LITERALS], tl[MAX_HOST_LITERALS], count = 0;
    find_host_literals(m->fns->body->stmts, names, nl, texts, tl, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::string(names[0], nl[0]), "one");
    EXPECT_EQ(std::string(texts[0], tl[0]), "fn a();");
    EXPECT_EQ(std::string(names[1], nl[1]), "two");
    EXPECT_EQ(std::string(texts[1], tl[1]), "fn b();");  // the last `api` entry
    // At most 64 are recorded.
    count = 0;
    for (u32 i = 0; i < 70; i++) find_host_literals(m->fns->body->stmts, names, nl, texts, tl, &count);
    EXPECT_EQ(count, MAX_HOST_LITERALS);
    zirk_arena_destroy(a);
}

TEST(ModuleDriver, GeneratedImportsGoFirst) {
    ZirkArena *a = zirk_arena_create(0);
    std::string text = "import x from \"x\";\n";
    AstModule *m = zirk_parse_source(a, text.data(), text.size(), "m.zirk", nullptr, nullptr);
    ASSERT_TRUE(m);
    AstImport *rt = zirk_inject_runtime_import(a, m);
    ASSERT_TRUE(rt);
    EXPECT_EQ(m->imports, rt);
    EXPECT_EQ(std::string(rt->alias, rt->alias_len), "zirk-rt");
    EXPECT_EQ(std::string(rt->path, rt->path_len), "zirkrt100");
    AstImport *p1 = zirk_inject_profile_import(a, m);
    AstImport *p2 = zirk_inject_profile_import(a, m);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(m->imports, p1);
    EXPECT_EQ(std::string(p1->alias, p1->alias_len), "zirk-profile");
    u32 n = 0;
    for (AstImport *im = m->imports; im; im = im->next) n++;
    EXPECT_EQ(n, 3u);
    EXPECT_FALSE(zirk_inject_runtime_import(a, nullptr));
    zirk_arena_destroy(a);
}

// A bare name is searched in the include directories in order; a path with
// "./" or ".zirk" only beside the importer.
TEST(ModuleDriver, IncludeDirectoriesTakeOnlyBareNames) {
    TempDir dir;
    std::string d1 = dir.path + "/one", d2 = dir.path + "/two";
    ASSERT_TRUE(zirk_mkdir(d1.c_str()));
    ASSERT_TRUE(zirk_mkdir(d2.c_str()));
    dir.write("two/lib.zirk", "pub fn f() -> i32 { return 2; }\n");
    dir.write("one/lib.zirk", "pub fn f() -> i32 { return 1; }\n");
    dir.write("two/only.zirk", "pub fn g() -> i32 { return 3; }\n");
    ZirkArena *a = zirk_arena_create(0);
    const char *dirs[2] = {d1.c_str(), d2.c_str()};
    CompileState st;
    ASSERT_TRUE(module_state_init(&st, a, (dir.path + "/main.zirk").c_str(), dirs, 2, nullptr, nullptr));
    // Paths are joined with the separator the directory uses.
    auto slashed = [](const char *path) {
        std::string s = path;
        for (char &c : s)
            if (c == '\\') c = '/';
        return s;
    };
    const char *p = reg_include_path(&st, "lib", 3);
    ASSERT_TRUE(p);
    EXPECT_NE(slashed(p).find("one/lib.zirk"), std::string::npos) << p;
    p = reg_include_path(&st, "only", 4);
    ASSERT_TRUE(p);
    EXPECT_NE(slashed(p).find("two/only.zirk"), std::string::npos) << p;
    EXPECT_FALSE(reg_include_path(&st, "none", 4));
    EXPECT_FALSE(reg_include_path(&st, "none", 4));  // the cached miss
    EXPECT_EQ(st.include_cache_count, 3u);
    dir.write("main.zirk", "import a from \"./lib\";\nfn main() -> i32 { return 0; }\n");
    std::vector<Diag> diags;
    st.diag = collect;
    st.diag_user = &diags;
    EXPECT_FALSE(module_check_program(&st));
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].message, "cannot resolve module path");
    zirk_arena_destroy(a);
    // The subdirectories go after their files, before the directory itself.
    for (const std::string &f : dir.files) zirk_remove(f.c_str());
    dir.files.clear();
    zirk_rmdir(d1.c_str());
    zirk_rmdir(d2.c_str());
}

}  // namespace
