// Component descriptors: the record each component of a module gets (names,
// sizes, generated functions, vtable global, members), hashes that stay the
// same from run to run and change with what they cover, the TAC text round
// trip of the whole record, and the merge of two modules' descriptors with
// their function and global indexes rebased.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tac/tac_roundtrip.h"
#include "check/check.h"
#include "front/regions.h"
#include "lower/lower.h"
#include "lower/lower_ctx.h"
#include "lower_fixture.h"
#include "module/module.h"

namespace {

const u64 k_basis = 0xcbf29ce484222325ull;

// A checked module, lowered whole (`tac`) and, for views the lowering does
// not build yet, its descriptors written straight from the layouts (`desc`).
struct Lowered {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    AstModule *ast = nullptr;
    TacModule *tac = nullptr;
    std::string errors, text;
    explicit Lowered(const std::string &src, bool whole = true) : text(src) {
        ast = zirk_parse_source(arena, text.data(), text.size(), "t.zirk", collect, this);
        if (ast && !zirk_typecheck(arena, ast, collect, this)) ast = nullptr;
        if (ast && whole) tac = zirk_lower(arena, ast, collect, this);
    }
    ~Lowered() { zirk_arena_destroy(arena); }
    static void collect(const Diagnostic *d, void *user) {
        if (d->severity == 2) static_cast<Lowered *>(user)->errors += std::string(d->message) + "\n";
    }
    // The descriptors of the layouts alone (no function is made).
    const TacComponentDesc *layout_desc(u32 i) {
        LowerContext c;
        fill_type_tables(&c, arena, ast);
        if (!ast) return nullptr;
        c.self_local = -1;
        lwr_compute_component_layouts(&c);
        for (u32 k = 0; k < c.comp_count; k++)
            for (u32 g = 0; g < TAC_COMP_FN_COUNT; g++) c.comps[k].gen_fns[g] = -1;
        lwr_build_comp_descriptors(&c);
        tac = c.module;
        return i < tac->component_count ? &tac->components[i] : nullptr;
    }
    const TacComponentDesc *desc(u32 i) const { return tac && i < tac->component_count ? &tac->components[i] : nullptr; }
    std::string fn_name(i32 f) const {
        return f >= 0 && tac && static_cast<u32>(f) < tac->fn_count ? std::string(tac->fns[f].name, tac->fns[f].name_len) : "";
    }
};

const char *k_counter =
    "component Counter {\n"
    "    prop step: i64 = 1;\n"
    "    var count: i64 = 0;\n"
    "    var name: string = \"c\";\n"
    "    state open: bool = false;\n"
    "    fn on_mount() { count = 1; }\n"
    "}\n"
    "pub fn main() -> i32 { let c = Counter {}; @drop(c); return 0; }\n";

std::string replace(std::string s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

}  // namespace

TEST(CompDesc, RecordOfAComponent) {
    Lowered k(k_counter);
    ASSERT_TRUE(k.tac) << k.errors;
    ASSERT_EQ(k.tac->component_count, 1u);
    const TacComponentDesc *d = k.desc(0);
    EXPECT_EQ(std::string(d->name, d->name_len), "Counter");
    EXPECT_EQ(d->instance_size, 40u + 8 + 8 + 24 + 8);  // header, prop, count, name, open
    EXPECT_EQ(d->vars_offset, 48u);
    static const char *const suffix[TAC_COMP_FN_COUNT] = {"$alloc",     "$free_block",  "$vtable",
                                                          "$init_vars", "$drop_fields", "$init_props",
                                                          "$init_view", "__on_mount",   "__on_unmount"};
    for (u32 i = 0; i < TAC_COMP_FN_COUNT; i++) {
        if (i == TAC_COMP_ON_UNMOUNT) {
            EXPECT_EQ(d->fns[i], -1);
            continue;
        }
        EXPECT_EQ(k.fn_name(d->fns[i]), std::string("Counter") + suffix[i]) << i;
    }
    ASSERT_GE(d->vt_global, 0);
    const TacGlobal *g = &k.tac->globals[d->vt_global];
    EXPECT_EQ(std::string(g->name, g->name_len), "Counter$vt");
    EXPECT_EQ(g->storage_size, 584u);
    EXPECT_EQ(d->vt_ready_offset, 304u);
    EXPECT_EQ(d->vt_reload_offset, 568u);
    EXPECT_EQ(d->view_hash, k_basis);
    ASSERT_EQ(d->member_count, 3u);
    EXPECT_EQ(std::string(d->members[0].name, d->members[0].name_len), "count");
    EXPECT_EQ(d->members[0].offset, 48u);
    EXPECT_EQ(d->members[1].size, 24u);
    EXPECT_EQ(d->members[1].managed, 1u);
    EXPECT_EQ(d->members[2].offset, 80u);
    EXPECT_EQ(d->members[0].managed, 0u);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(d->members[i].co_points_hash, 0u);
        EXPECT_EQ(d->members[i].co_frame, nullptr);
    }
    i64 live = -1;
    EXPECT_EQ(run_main(k.tac, &live), 0);
    EXPECT_EQ(live, 0);
}

// No props with defaults: no $init_props; no on_mount: -1; no members: the
// basis and the instance size.
TEST(CompDesc, EmptyComponent) {
    Lowered k("component Empty { }\npub fn main() -> i32 { let e = Empty {}; @drop(e); return 0; }\n");
    ASSERT_TRUE(k.tac) << k.errors;
    const TacComponentDesc *d = k.desc(0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fns[TAC_COMP_INIT_PROPS], -1);
    EXPECT_EQ(d->fns[TAC_COMP_ON_MOUNT], -1);
    EXPECT_EQ(d->member_count, 0u);
    EXPECT_EQ(d->members, nullptr);
    EXPECT_EQ(d->instance_size, 40u);
    EXPECT_EQ(d->vars_offset, 40u);
    EXPECT_EQ(d->vars_hash, k_basis);
    Lowered none("pub fn main() -> i32 { return 0; }\n");
    ASSERT_TRUE(none.tac) << none.errors;
    EXPECT_EQ(none.tac->component_count, 0u);
    EXPECT_EQ(none.tac->components, nullptr);
}

// The same source gives the same hashes in two runs; each hash moves with
// what it covers and only with that.
TEST(CompDesc, HashesFollowWhatTheyCover) {
    Lowered a(k_counter), b(k_counter);
    ASSERT_TRUE(a.tac && b.tac) << a.errors;
    const TacComponentDesc *x = a.desc(0), *y = b.desc(0);
    EXPECT_EQ(x->shape_hash, y->shape_hash);
    EXPECT_EQ(x->vars_hash, y->vars_hash);
    EXPECT_EQ(x->view_hash, y->view_hash);
    EXPECT_EQ(x->members[1].type_hash, y->members[1].type_hash);

    // Two plain vars swapped: the members move, the interface stays.
    Lowered swapped(replace(replace(k_counter, "    var count: i64 = 0;\n", ""), "    state", "    var count: i64 = 0;\n    state"));
    ASSERT_TRUE(swapped.tac) << swapped.errors;
    EXPECT_NE(swapped.desc(0)->vars_hash, x->vars_hash);
    EXPECT_EQ(swapped.desc(0)->shape_hash, x->shape_hash);

    // A new prop: the interface, the start of the members and their hash.
    Lowered prop(replace(k_counter, "    prop step", "    prop size: i32 = 2;\n    prop step"));
    ASSERT_TRUE(prop.tac) << prop.errors;
    EXPECT_NE(prop.desc(0)->shape_hash, x->shape_hash);
    EXPECT_NE(prop.desc(0)->vars_offset, x->vars_offset);
    EXPECT_NE(prop.desc(0)->vars_hash, x->vars_hash);

    // A state field renamed: its type hash is every state field's, the
    // member list's hash moves.
    Lowered state(replace(k_counter, "state open", "state shut"));
    ASSERT_TRUE(state.tac) << state.errors;
    EXPECT_EQ(state.desc(0)->members[2].type_hash, x->members[2].type_hash);
    EXPECT_NE(state.desc(0)->vars_hash, x->vars_hash);
    EXPECT_EQ(state.desc(0)->shape_hash, x->shape_hash);

    // A var's type: its type hash and the member list's.
    Lowered typed(replace(k_counter, "var count: i64", "var count: i32"));
    ASSERT_TRUE(typed.tac) << typed.errors;
    EXPECT_NE(typed.desc(0)->members[0].type_hash, x->members[0].type_hash);
    EXPECT_NE(typed.desc(0)->vars_hash, x->vars_hash);

    // A method's body changes none of them.
    Lowered body(replace(k_counter, "count = 1;", "count = 2;"));
    ASSERT_TRUE(body.tac) << body.errors;
    EXPECT_EQ(body.desc(0)->shape_hash, x->shape_hash);
    EXPECT_EQ(body.desc(0)->vars_hash, x->vars_hash);
}

// The view's shape: props and conditions don't count; branches, names and
// nodes do; below depth 63 nothing counts.
TEST(CompDesc, ViewHashIsTheShape) {
    auto view_of = [](const std::string &view) {
        std::string src = "component Text { prop value: string = \"\"; }\ncomponent Box { }\ncomponent Main {\n"
                          "    var on: bool = true;\n    view {\n" +
                          view + "\n    }\n}\npub fn main() -> i32 { return 0; }\n";
        Lowered k(src, false);
        const TacComponentDesc *d = k.layout_desc(2);
        EXPECT_TRUE(d) << k.errors << src;
        return d ? d->view_hash : 0;
    };
    u64 base = view_of("if (on) { Text { value: \"a\"; } } else { Box; }");
    EXPECT_NE(base, k_basis);
    EXPECT_EQ(view_of("if (on) { Text { value: \"a\"; } } else { Box; }"), base);
    EXPECT_EQ(view_of("if (!on) { Text { value: \"b\"; } } else { Box; }"), base);
    EXPECT_NE(view_of("if (on) { Box; } else { Text { value: \"a\"; } }"), base);
    EXPECT_NE(view_of("if (on) { Text { value: \"a\"; } } else { Text { value: \"a\"; } }"), base);
    EXPECT_NE(view_of("if (on) { Text { value: \"a\"; } Box; } else { Box; }"), base);
    std::string deep, deeper;
    for (int i = 0; i < 64; i++) deep += "Box { ";
    deeper = deep + "Text { value: \"x\"; } ";
    for (int i = 0; i < 64; i++) deep += "} ", deeper += "} ";
    EXPECT_EQ(view_of(deep), view_of(deeper));
}

// A component with a view lowers, its `$init_view` building the cells.
TEST(CompDesc, ViewsAreLowered) {
    Lowered k("component Box { }\ncomponent Main { view { Box; } }\npub fn main() -> i32 { return 0; }\n");
    ASSERT_TRUE(k.tac) << k.errors;
    ASSERT_EQ(k.tac->component_count, 2u);
    EXPECT_EQ(k.fn_name(k.desc(1)->fns[TAC_COMP_INIT_VIEW]), "Main$init_view");
}

// The whole record goes through the TAC text and comes back the same.
TEST(CompDesc, TextRoundTrip) {
    Lowered k(k_counter);
    ASSERT_TRUE(k.tac) << k.errors;
    std::string text = tac_text_of(k.tac);
    EXPECT_NE(text.find("member [0] [1] name offset 56 size 24"), std::string::npos) << text;
    ZirkArena *a = zirk_arena_create(1 << 20);
    std::string err;
    TacModule *back = tac_read_text(a, text, &err);
    ASSERT_TRUE(back) << err;
    EXPECT_EQ(tac_first_difference(k.tac, back), "");
    EXPECT_EQ(tac_text_of(back), text);
    ASSERT_EQ(back->component_count, 1u);
    EXPECT_EQ(back->components[0].vars_hash, k.desc(0)->vars_hash);
    zirk_arena_destroy(a);
}

// Two modules' descriptors, concatenated in module order, their function
// and global indexes pointing at the merged module's own.
TEST(CompDesc, MergeRebases) {
    const char *texts[] = {"import ui from \"ui\";\n"
                           "component Root { var n: i64 = 2; }\n"
                           "pub fn main() -> i32 { let r = Root {}; @drop(r); return ui.make() as i32; }\n",
                           "component Leaf { var s: string = \"leaf\"; }\n"
                           "pub fn make() -> i64 { let l = Leaf {}; @drop(l); return 7; }\n"};
    const char *paths[] = {"root.zirk", "ui.zirk"};
    ZirkArena *a = zirk_arena_create(1 << 20);
    std::string errors;
    TacModule *t = zirk_compile_multi(a, texts, paths, 2, nullptr, 0,
                                      [](const Diagnostic *d, void *u) { *static_cast<std::string *>(u) += d->message; }, &errors);
    ASSERT_TRUE(t) << errors;
    ASSERT_EQ(t->component_count, 2u);
    std::vector<std::string> names;
    for (u32 i = 0; i < 2; i++) {
        const TacComponentDesc *d = &t->components[i];
        std::string n(d->name, d->name_len);
        names.push_back(n);
        for (u32 g = 0; g < TAC_COMP_FN_COUNT; g++) {
            if (d->fns[g] < 0) continue;
            ASSERT_LT(static_cast<u32>(d->fns[g]), t->fn_count);
            std::string fname(t->fns[d->fns[g]].name, t->fns[d->fns[g]].name_len);
            EXPECT_EQ(fname.rfind(n, 0), 0u) << fname;
        }
        ASSERT_GE(d->vt_global, 0);
        ASSERT_LT(static_cast<u32>(d->vt_global), t->global_count);
        EXPECT_EQ(std::string(t->globals[d->vt_global].name, t->globals[d->vt_global].name_len), n + "$vt");
        ASSERT_EQ(d->member_count, 1u);
    }
    EXPECT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    i64 live = -1;
    EXPECT_EQ(run_main(t, &live), 7);
    EXPECT_EQ(live, 0);
    zirk_arena_destroy(a);
}

// A var holding a coroutine's frame (the module's `ticker` or the
// component's own `Clock__run`) carries its coroutine's point-table hash with
// bit 0 set and a frame record with the frame's field offsets; a plain var
// carries 0 and no record. The hash moves with the coroutine's points.
TEST(CompDesc, CoroutineFrameMembersCarryTheirTables) {
    const char *src = "co fn ticker(n: i64) { yield; }\n"
                      "component Clock {\n"
                      "    var t: ticker;\n"
                      "    var plain: i64 = 0;\n"
                      "    co fn run() { yield; }\n"
                      "    var own: Clock__run;\n"
                      "}\n"
                      "pub fn main() -> i32 { return 0; }\n";
    Lowered k(src);
    const TacComponentDesc *d = k.desc(0);
    ASSERT_TRUE(d) << k.errors;
    ASSERT_EQ(d->member_count, 3u);
    for (u32 i : {0u, 2u}) {
        const TacComponentMember *m = &d->members[i];
        EXPECT_EQ(m->co_points_hash & 1, 1u);
        ASSERT_NE(m->co_frame, nullptr) << i;
        EXPECT_NE(m->co_frame->points, nullptr);
        EXPECT_GT(m->co_frame->frame_size, 0u);
        EXPECT_GT(m->co_frame->w_offset, 0u);
        EXPECT_EQ(m->co_points_hash, (static_cast<const TacCoPointTable *>(m->co_frame->points)->hash | 1));
    }
    EXPECT_NE(d->members[0].co_frame->params_hash, d->members[2].co_frame->params_hash);
    EXPECT_EQ(d->members[1].co_points_hash, 0u);
    EXPECT_EQ(d->members[1].co_frame, nullptr);
    // The coroutine method's statements are its frame's __body: the
    // component makes no function of its own for it, only its start.
    bool co_fn = false, start_fn = false;
    for (u32 i = 0; i < k.tac->fn_count; i++) {
        co_fn = co_fn || k.fn_name(static_cast<i32>(i)) == "Clock__run__co";
        start_fn = start_fn || k.fn_name(static_cast<i32>(i)) == "Clock____co_start_run";
    }
    EXPECT_FALSE(co_fn);
    EXPECT_TRUE(start_fn);

    std::string two(src);
    two.replace(two.find("{ yield; }"), 10, "{ yield; yield; }");
    Lowered k2(two);
    const TacComponentDesc *d2 = k2.desc(0);
    ASSERT_TRUE(d2) << k2.errors;
    EXPECT_NE(d2->members[0].co_points_hash, d->members[0].co_points_hash);
    EXPECT_EQ(d2->members[2].co_points_hash, d->members[2].co_points_hash);
    EXPECT_NE(d2->vars_hash, d->vars_hash);
}
