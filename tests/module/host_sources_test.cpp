// Host-module sources from interface text: the direct form of plain
// functions and of defaults, wrappers for aggregates, declarations of types,
// generators, component prop defaults and constants, the host-types modules
// of shared types, the faults, and the sources made for checking scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/regions.h"
#include "module/host_sources.h"

namespace {

// Keeps the last report handed to on_fault and the number of calls, so a test can tell one report
// from several.
struct Fault {
    std::string module, message;
    int count = 0;
};

// The module name comes with a length, so exactly len bytes are taken, while the message is read
// up to its terminator. Both are copied into strings, so a test can read them after the generator
// has returned.
void on_fault(void *user, const char *module, u32 len, const char *message) {
    Fault *f = static_cast<Fault *>(user);
    f->module.assign(module, len);
    f->message = message;
    f->count++;
}

// The generator over named interface texts.
struct Gen {
    // These strings own the bytes that mods points into through name and iface, so neither vector
    // may change once the pointers are taken.
    std::vector<std::string> names, texts;
    std::vector<HostGenModule> mods;
    HostTypesModule *types = nullptr;
    u32 types_count = 0;
    Fault fault;
    bool ok = false;
    Gen(std::initializer_list<std::pair<const char *, const char *>> in) {
        // All strings are stored before the loop below takes any c_str(): a growing vector moves
        // its strings, and a pointer taken earlier could then dangle.
        for (auto &p : in) names.push_back(p.first), texts.push_back(p.second);
        mods.resize(names.size());
        for (size_t i = 0; i < names.size(); i++) {
            // Zeroing leaves source null, which source() turns into an empty string and free()
            // accepts, so a Gen whose generation failed can still be queried and destroyed.
            memset(&mods[i], 0, sizeof mods[i]);
            mods[i].name = names[i].c_str();
            mods[i].name_len = static_cast<u32>(names[i].size());
            mods[i].iface = texts[i].c_str();
            mods[i].iface_len = texts[i].size();
        }
        // The outcome is kept in ok instead of being asserted here, because some tests expect the
        // generation to fail and then look at fault.
        ok = zirk_host_gen(mods.data(), static_cast<u32>(mods.size()), &types, &types_count, on_fault, &fault);
    }
    ~Gen() {
        // Each module's source is released with free(), while the types array goes back as a
        // whole, with its count, through its own release function.
        for (auto &m : mods) free(m.source);
        zirk_host_types_free(types, types_count);
    }
    std::string source(size_t i) const { return mods[i].source ? std::string(mods[i].source, mods[i].source_len) : ""; }
    std::string types_source(const char *name) const {
        for (u32 i = 0; i < types_count; i++)
            if (strcmp(types[i].name, name) == 0) return std::string(types[i].source, types[i].source_len);
        // No generated source reads like this, so a missing module shows up as a plain mismatch in
        // the comparison.
        return "<none>";
    }
};

// Every generated source is Zirk: it parses.
bool parses(const std::string &src, const char *path, std::string *why) {
    // After the arena is destroyed only the null test of m remains; nothing is read through the
    // pointer.
    ZirkArena *a = zirk_arena_create(1 << 16);
    char report[1024];
    AstModule *m = zirk_host_parse(a, src.data(), src.size(), path, report, sizeof report);
    *why = report;
    zirk_arena_destroy(a);
    return m != nullptr;
}

}  // namespace

TEST(HostSources, DirectFormsAndDeclarations) {
    // The 10 in the generator line is the byte length of `fn m() { }` without its newline. Those
    // bytes are taken as the generator's body, and reading of lines resumes after them.
    Gen g({{"game",
            "fn game.spawn(kind: i64) -> i64\n"
            "fn game.f(a: i64, b: i64 = 5) -> i64\n"
            "fn game.g(@keeps s: string, n: i64 = 2) -> void\n"
            "struct game.Point { x: i64; y: i64 = 3 }\n"
            "enum game.Kind : void { Orc = 0; Elf = 1 }\n"
            "tagged game.Shape { Dot; Box { w: i64; label: string }; Ring { r: f64 } }\n"
            "nocomp game.Handle raw {pointer} \"q\"\n"
            "component game.Button { prop label: string = \"ok\"; prop size: i64 = 3; event click(n: i64); }\n"
            "gen game.make 10\n"
            "fn m() { }\n"
            "other line\n"}});
    ASSERT_TRUE(g.ok) << g.fault.message;
    std::string s = g.source(0);
    // The leading newline in most patterns ties the match to the start of a line, so `extern fn
    // __hx_def_f` cannot be satisfied by a `pub extern fn`. A function with a default yields two
    // declarations: an extern without the default and a public function that has it and forwards
    // every argument.
    struct {
        const char *want;
    } lines[] = {
        {"@link(\"__host__game\");\n"},
        {"\npub extern fn spawn(kind: i64) -> i64;\n"},
        {"\nextern fn __hx_def_f(a: i64, b: i64) -> i64;\npub fn f(a: i64, b: i64 = 5) -> i64 {\n    return __hx_def_f(a, b);\n}\n"},
        {"\nextern fn __hx_def_g(@keeps s: string, n: i64) -> void;\npub fn g(@keeps s: string, n: i64 = 2) -> void {\n    __hx_def_g(s, n);\n}\n"},
        {"\npub struct Point { x: i64; y: i64 = 3; }\n"},
        {"\npub enum Kind : void { Orc = 0; Elf = 1; }\n"},
        {"\npub tagged Shape { Dot; Box { w: i64; label: string; } Ring { r: f64; } }\n"},
        {"\npub const __noscript_Handle: string = \"raw \\{pointer\\} \\\"q\\\"\";\n"},
        {"\npub component Button { prop label: string = \"ok\"; prop size: i64 = 3; event click(n: i64); }\n"},
        {"\npub fn __dv_Button_label() -> string { return \"ok\"; }\n"},
        {"\npub fn __dv_Button_size() -> i64 { return 3; }\n"},
        {"\npub @zirk fn m() { }\n"},
    };
    for (auto &l : lines) EXPECT_NE(s.find(l.want), std::string::npos) << l.want << "\nin:\n" << s;
    // This line follows the generator's 10 bytes and fits no declaration form, so it must leave no
    // trace in the source.
    EXPECT_EQ(s.find("other"), std::string::npos);
    EXPECT_EQ(s.find("__hx_f64_bits"), std::string::npos) << "no wrapper, no float helpers";
    // With position 0, rfind can match only at the very start, so this demands that the link line
    // comes first; the loop above would accept it anywhere.
    EXPECT_EQ(s.rfind("@link(\"__host__game\");\n", 0), 0u);
    // Every type in the text is named under game, the module itself, so none needs a host-types
    // module.
    EXPECT_EQ(g.types_count, 0u);
    std::string why;
    EXPECT_TRUE(parses(s, "host", &why)) << why << "\n" << s;
}

TEST(HostSources, AggregatesGetWrappers) {
    // Point flattens to two i64 slots, its f64 included, and to no string slot. So hit passes the
    // counts 2 and 0, and pick needs three slots: one for a and two for p.
    Gen g({{"game",
            "struct game.Point { x: i64; y: f64 }\n"
            "fn game.hit(p: Point) -> void\n"
            "fn game.where(id: i64) -> Point\n"
            "fn game.maybe(id: i64) -> ?string\n"
            "fn game.pick(a: i64 = 1, p: Point) -> i64\n"}});
    ASSERT_TRUE(g.ok) << g.fault.message;
    std::string s = g.source(0);
    // An array with nothing to carry is still declared with one element, so that its `&x[0]` names
    // a real element, while the count passed beside it is 0.
    const char *wants[] = {
        "extern fn __hx_raw_hit(s: *const i64, ns: i64, ss: *const string, nz: i64, r: *i64, nr: i64, rs: *string, nrz: i64);\n",
        "fn __hx_hit_pack(p0: Point, s: *i64, ss: *string) {\n",
        "pub fn hit(p: Point) -> void {\n    var __hx_s: [2]i64;\n    var __hx_ss: [1]string;\n    var __hx_r: [1]i64;\n"
        "    var __hx_rs: [1]string;\n    __hx_hit_pack(p, &__hx_s[0], &__hx_ss[0]);\n"
        "    __hx_raw_hit(&__hx_s[0] as *const i64, 2, &__hx_ss[0] as *const string, 0, &__hx_r[0], 0, &__hx_rs[0], 0);\n}\n",
        "fn __hx_where_unpack(r: *const i64, rs: *const string) -> Point {\n",
        "    return __hx_where_unpack(&__hx_r[0] as *const i64, &__hx_rs[0] as *const string);\n",
        "pub extern fn maybe(id: i64) -> ?string;\n",
        // A wrapper of a line with defaults wraps its extern, whose name the
        // host hook strips of both prefixes.
        "extern fn __hx_raw___hx_def_pick(",
        "pub fn pick(a: i64 = 1, p: Point) -> i64 {\n    var __hx_s: [3]i64;\n",
        "    __hx___hx_def_pick_pack(a, p, &__hx_s[0], &__hx_ss[0]);\n",
        "fn __hx_f64_bits(",
    };
    for (const char *w : wants) EXPECT_NE(s.find(w), std::string::npos) << w << "\nin:\n" << s;
    EXPECT_EQ(s.find("fn __hx_hit_unpack"), std::string::npos) << "a void result has no unpack";
    EXPECT_EQ(s.find("return __hx_def_pick("), std::string::npos) << "the wrapper replaces the direct form";
    std::string why;
    EXPECT_TRUE(parses(s, "host", &why)) << why << "\n" << s;
}

TEST(HostSources, SharedTypesLiveInHostTypesModules) {
    // Both texts declare the same two types. No module in the list is called ui, so ui.Color goes
    // to a host-types module; game is in the list, so game.Point belongs to the source of game.
    const char iface_game[] = "struct ui.Color { r: f32; g: f32 }\nstruct game.Point { c: ui.Color }\nfn game.paint(c: ui.Color) -> i64\n";
    const char iface_fx[] = "struct ui.Color { r: f32; g: f32 }\nstruct game.Point { c: ui.Color }\nfn fx.glow(p: game.Point) -> i64\n";
    Gen g({{"game", iface_game}, {"fx", iface_fx}});
    ASSERT_TRUE(g.ok) << g.fault.message;
    ASSERT_EQ(g.types_count, 1u);
    EXPECT_EQ(g.types_source("ui"), "pub struct Color { r: f32; g: f32; }\n") << "declared once for both modules";
    std::string game = g.source(0), fx = g.source(1);
    EXPECT_NE(game.find("import ui from host;\n"), std::string::npos) << game;
    EXPECT_NE(game.find("pub struct Point { c: ui.Color; }\n"), std::string::npos) << game;
    EXPECT_NE(game.find("fn __hx_paint_pack(p0: ui.Color,"), std::string::npos) << game;
    // fx names game.Point: it imports the host module, which declares it.
    EXPECT_NE(fx.find("import game from host;\n"), std::string::npos) << fx;
    // The struct line is in the text of fx too, but must not be declared again there, since the
    // functions of fx take game.Point.
    EXPECT_EQ(fx.find("pub struct Point"), std::string::npos) << fx;
    EXPECT_NE(fx.find("fn __hx_glow_pack(p0: game.Point,"), std::string::npos) << fx;
}

TEST(HostSources, FaultsNameTheModule) {
    // Builds 65 parameters, a0 to a64, one over the bound of 64. The fourth, a3, is a struct and
    // the others are i64.
    std::string many = "struct game.P { x: i64 }\nfn game.big(";
    for (int i = 0; i < 65; i++) many += (i ? ", a" : "a") + std::to_string(i) + (i == 3 ? ": P" : ": i64");
    many += ") -> i64\n";
    struct Case {
        const char *iface;
        const char *message;
    } cases[] = {
        {"gen game.g 500\nabc\n", "the generator `game.g` is 500 bytes, but 4 are left of the interface text"},
        {"gen game.g\n", "the generator `game.g` is 0 bytes, but 0 are left of the interface text"},
        // The parser's own bound on parameters speaks first.
        {many.c_str(), "too many parameters (max 64)"},
        {"struct game.P { x: i64 }\nfn game.h(p: P, q: Nowhere) -> i64\n", "h: 'Nowhere' is not declared"},
        {"fn game.bad(x: ) -> i64\n", "2:22: expected type, in `pub extern fn bad(x: ) -> i64;`"},
    };
    for (const Case &c : cases) {
        // A new Gen for each case starts the count at 0, so a count of 1 means that this one
        // generation reported a single fault.
        Gen g({{"game", c.iface}});
        EXPECT_FALSE(g.ok) << c.iface;
        EXPECT_EQ(g.fault.module, "game");
        EXPECT_NE(g.fault.message.find(c.message), std::string::npos) << g.fault.message;
        EXPECT_EQ(g.fault.count, 1);
        EXPECT_EQ(g.mods[0].source, nullptr) << "a failed generation leaves no source";
    }
}

TEST(HostSources, ForCheckingScripts) {
    // Two entries share the name game with different functions, which makes the lookup below show
    // which of them is found.
    const char *names[] = {"game", "game", "fx"};
    const i32 lens[] = {4, 4, 2};
    const char *texts[] = {"fn game.a() -> i64\n", "fn game.b() -> i64\n", "struct ui.C { x: i64 }\nfn fx.c(v: ui.C) -> i64\n"};
    const u64 tl[] = {strlen(texts[0]), strlen(texts[1]), strlen(texts[2])};
    HostSources *s = zirk_host_sources_make(names, lens, texts, tl, 3);
    ASSERT_TRUE(s);
    const char *t, *path;
    u64 n;
    ASSERT_TRUE(zirk_host_sources_find(s, "game", 4, false, &t, &n, &path));
    EXPECT_NE(std::string(t, n).find("pub extern fn a()"), std::string::npos) << "the first of two equal names";
    EXPECT_STREQ(path, "host:game");
    // The fourth argument decides whether host-types modules are searched: ui is missed with false
    // and found with true, and its path prefix tells it from a host module.
    EXPECT_FALSE(zirk_host_sources_find(s, "ui", 2, false, &t, &n, &path));
    ASSERT_TRUE(zirk_host_sources_find(s, "ui", 2, true, &t, &n, &path));
    EXPECT_STREQ(path, "host-types:ui");
    EXPECT_EQ(std::string(t, n), "pub struct C { x: i64; }\n");
    EXPECT_FALSE(zirk_host_sources_find(s, "nope", 4, true, &t, &n, &path));
    // A null set is accepted and answers like one without modules.
    EXPECT_FALSE(zirk_host_sources_find(nullptr, "game", 4, true, &t, &n, &path));
    zirk_host_sources_free(s);
    // The generator claims 99 bytes where none are left. No fault callback is passed here, so the
    // null result is the only sign of failure.
    const char *bad[] = {"gen game.g 99\n"};
    const u64 bl[] = {strlen(bad[0])};
    EXPECT_EQ(zirk_host_sources_make(names, lens, bad, bl, 1), nullptr);
}
