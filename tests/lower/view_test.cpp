// Built views run in the machine and are read back from its memory: a keyed
// list re-evaluated after its array is reversed keeps each key's instance,
// a bound prop's update function stores only a changed value and marks the
// child dirty, a conditional's build function builds the other branch with
// the cell's host, and slot content is re-hosted to the child that shows it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check/check.h"
#include "front/regions.h"
#include "lower/lower_ctx.h"
#include "lower_fixture.h"
#include "vm/vm.h"

namespace {

struct ViewModule {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    AstModule *ast = nullptr;
    TacModule *m = nullptr;
    std::string errors, text;
    explicit ViewModule(const std::string &src) : text("@profile(t1);\n" + src) {
        ast = zirk_parse_source(arena, text.data(), text.size(), "v.zirk", note, this);
        if (ast && zirk_typecheck(arena, ast, note, this) && errors.empty()) m = zirk_lower(arena, ast, note, this);
    }
    ~ViewModule() { zirk_arena_destroy(arena); }
    static void note(const Diagnostic *d, void *user) {
        if (d->severity == 2) static_cast<ViewModule *>(user)->errors += std::string(d->message) + "\n";
    }
    i32 fn(const char *name) const {
        for (u32 i = 0; m && i < m->fn_count; i++)
            if (m->fns[i].name_len == strlen(name) && memcmp(m->fns[i].name, name, m->fns[i].name_len) == 0)
                return static_cast<i32>(i);
        return -1;
    }
};

const u64 *words(u64 addr) { return reinterpret_cast<const u64 *>(addr); }

// Drops the instance, which frees its whole view, and destroys the machine.
void finish(const ViewModule &k, VmState *vm, u64 inst) {
    zirk_vm_call(vm, static_cast<u32>(k.fn("kill")), &inst, 1);
    zirk_vm_destroy(vm);
}
u64 untag(u64 w) { return w & ~3ull; }

const char *k_src =
    "component Item { prop n: i64 = 0; }\n"
    "component Label { prop n: i64 = 0; }\n"
    "component Box { slot body; view { Label { n: 1; } body; } }\n"
    "component Main {\n"
    "    var ids: [3]i64 = [1, 2, 3];\n"
    "    var on: bool = true;\n"
    "    var count: i64 = 3;\n"
    "    view {\n"
    "        for (x in ids) { Item { key: x; n: x * 10; } }\n"
    "        if (on) { Label { n: count; } } else { Label { n: 0 - count; } Label { n: 2; } }\n"
    "        Label { n: count + 1; }\n"
    "        Box { slot body { Label { n: 7; } }; }\n"
    "    }\n"
    "    fn reverse() { let t = ids[0]; ids[0] = ids[2]; ids[2] = t; }\n"
    "    fn set(v: i64) { count = v; }\n"
    "}\n"
    "pub fn make() -> Main { let m = Main { }; return m; }\n"
    "pub fn kill(m: Main) { @drop(m); }\n"
    "pub fn main() -> i32 { return 0; }\n";

TEST(Views, ListKeepsInstancesByKey) {
    ViewModule k(k_src);
    ASSERT_TRUE(k.m) << k.errors;
    VmState *vm = zirk_vm_create(k.m, nullptr);
    ASSERT_TRUE(vm);
    u64 inst = zirk_vm_call(vm, static_cast<u32>(k.fn("make")), nullptr, 0);
    ASSERT_NE(inst, 0u);
    ASSERT_EQ(words(inst)[3], 4u);  // four top-level cells
    const u64 *cells = words(words(inst)[2]);
    ASSERT_EQ(cells[0] & 3, 2u);
    u64 list = untag(cells[0]);
    ASSERT_EQ(words(list)[2], 3u);
    EXPECT_EQ(words(list)[3], inst);  // self
    EXPECT_EQ(words(list)[4], inst);  // host
    std::vector<u64> before(3);
    for (u32 i = 0; i < 3; i++) {
        before[i] = words(words(list)[1])[i];
        EXPECT_EQ(words(words(list)[5])[i], i + 1);       // keys
        EXPECT_EQ(words(before[i])[4], inst);             // host
        EXPECT_EQ(words(before[i])[5], 10u * (i + 1));    // prop n, the first member
    }
    i32 rev = k.fn("Main__reverse"), ev = k.fn("Main$eval_list_0");
    ASSERT_GE(rev, 0);
    ASSERT_GE(ev, 0);
    zirk_vm_call(vm, static_cast<u32>(rev), &inst, 1);
    u64 old_items = words(list)[1], old_keys = words(list)[5];
    u64 args[2] = {inst, list};
    EXPECT_EQ(zirk_vm_call(vm, static_cast<u32>(ev), args, 2), 3u);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(words(words(list)[5])[i], 3u - i);
        EXPECT_EQ(words(words(list)[1])[i], before[2 - i]) << "key " << 3 - i << " changed its instance";
        EXPECT_EQ(words(old_items)[i], 0u);  // every item was carried over
    }
    vm_dealloc(vm, reinterpret_cast<void *>(old_items));  // the caller's part
    vm_dealloc(vm, reinterpret_cast<void *>(old_keys));
    finish(k, vm, inst);
}

TEST(Views, UpdatePropStoresOnlyChanges) {
    ViewModule k(k_src);
    ASSERT_TRUE(k.m) << k.errors;
    VmState *vm = zirk_vm_create(k.m, nullptr);
    u64 inst = zirk_vm_call(vm, static_cast<u32>(k.fn("make")), nullptr, 0);
    const u64 *cells = words(words(inst)[2]);
    u64 label = cells[2];  // Label { n: count + 1; }
    EXPECT_EQ(words(label)[5], 4u);
    // Bindings in walk order: the then branch's count, the else branch's
    // 0 - count, then count + 1.
    i32 up = k.fn("Main$update_prop_2");
    ASSERT_GE(up, 0) << "no update function for count + 1";
    u64 *dirty = const_cast<u64 *>(&words(label)[1]);
    *dirty = 0;
    zirk_vm_call(vm, static_cast<u32>(up), &inst, 1);
    EXPECT_EQ(*dirty, 0u) << "an unchanged value marked the child";
    u64 args[2] = {inst, 9};
    zirk_vm_call(vm, static_cast<u32>(k.fn("Main__set")), args, 2);
    zirk_vm_call(vm, static_cast<u32>(up), &inst, 1);
    EXPECT_EQ(words(label)[5], 10u);
    EXPECT_EQ(*dirty, 1ull << 63);  // props are not vars
    // The else branch is not shown: its update touches nothing.
    zirk_vm_call(vm, static_cast<u32>(k.fn("Main$update_prop_1")), &inst, 1);
    finish(k, vm, inst);
}

TEST(Views, BuildCondBuildsTheOtherBranchWithTheHost) {
    ViewModule k(k_src);
    ASSERT_TRUE(k.m) << k.errors;
    VmState *vm = zirk_vm_create(k.m, nullptr);
    u64 inst = zirk_vm_call(vm, static_cast<u32>(k.fn("make")), nullptr, 0);
    const u64 *cells = words(words(inst)[2]);
    ASSERT_EQ(cells[1] & 3, 1u);
    u64 cond = untag(cells[1]);
    EXPECT_EQ(words(cond)[3], 1u);  // shown: then
    EXPECT_EQ(words(cond)[4], 1u);
    u64 then_label = words(words(cond)[2])[0];
    EXPECT_EQ(words(then_label)[5], 3u);
    EXPECT_EQ(zirk_vm_call(vm, static_cast<u32>(k.fn("Main$eval_cond_0")), &inst, 1), 1u);
    u64 shown[2] = {words(cond)[2], words(cond)[4]};
    u64 args[3] = {inst, cond, 0};
    zirk_vm_call(vm, static_cast<u32>(k.fn("Main$build_cond_0")), args, 3);
    // The branch shown before is the caller's to free.
    zirk_vm_call(vm, static_cast<u32>(k.fn("$view_free")), shown, 2);
    vm_dealloc(vm, reinterpret_cast<void *>(shown[0]));
    ASSERT_EQ(words(cond)[4], 2u);
    u64 first = words(words(cond)[2])[0];
    EXPECT_EQ(static_cast<i64>(words(first)[5]), -3);
    EXPECT_EQ(words(first)[4], words(cond)[6]);  // the cell's host
    finish(k, vm, inst);
}

TEST(Views, SlotContentIsHostedByTheChildThatShowsIt) {
    ViewModule k(k_src);
    ASSERT_TRUE(k.m) << k.errors;
    EXPECT_GE(k.fn("Box$adopt"), 0);
    EXPECT_LT(k.fn("Main$adopt"), 0);  // Main has no slot
    VmState *vm = zirk_vm_create(k.m, nullptr);
    u64 inst = zirk_vm_call(vm, static_cast<u32>(k.fn("make")), nullptr, 0);
    u64 box = words(words(inst)[2])[3];
    EXPECT_EQ(words(box)[4], inst);
    const u64 *box_cells = words(words(box)[2]);
    ASSERT_EQ(words(box)[3], 2u);
    ASSERT_EQ(box_cells[1] & 3, 3u);
    u64 fill = words(untag(box_cells[1]))[0];  // the slot field holds the fill block
    ASSERT_EQ(words(fill)[0], 1u);
    u64 content = words(fill)[1];
    EXPECT_EQ(words(content)[5], 7u);
    EXPECT_EQ(words(content)[4], box) << "the slot content is not hosted by the child that shows it";
    finish(k, vm, inst);
}

// Compare-and-store by kind: a view prop by the fingerprint of what it shows,
// a string by content, an f64 stored and marked on every update.
TEST(Views, UpdatesCompareByKind) {
    ViewModule k(
        "component Show { prop xs: []const i64; prop f: f64 = 0.0; prop s: string = \"\"; }\n"
        "component Owner {\n"
        "    var data: [3]i64 = [1, 2, 3];\n"
        "    var r: f64 = 1.5;\n"
        "    var name: string = \"ab\";\n"
        "    view { Show { xs: data[..]; f: r; s: name; } }\n"
        "    fn poke() { data[1] = 9; }\n"
        "}\n"
        "pub fn make() -> Owner { let m = Owner { }; return m; }\n"
        "pub fn kill(m: Owner) { @drop(m); }\n"
        "pub fn main() -> i32 { return 0; }\n");
    ASSERT_TRUE(k.m) << k.errors;
    VmState *vm = zirk_vm_create(k.m, nullptr);
    u64 inst = zirk_vm_call(vm, static_cast<u32>(k.fn("make")), nullptr, 0);
    u64 show = words(words(inst)[2])[0];
    u64 *dirty = const_cast<u64 *>(&words(show)[1]);
    auto update = [&](const char *name) {
        *dirty = 0;
        zirk_vm_call(vm, static_cast<u32>(k.fn(name)), &inst, 1);
        return *dirty;
    };
    EXPECT_EQ(update("Owner$update_prop_0"), 0u) << "the same view contents marked the child";
    EXPECT_EQ(update("Owner$update_prop_1"), 1ull << 63) << "an f64 is marked on every update";
    EXPECT_EQ(update("Owner$update_prop_2"), 0u) << "an equal string marked the child";
    zirk_vm_call(vm, static_cast<u32>(k.fn("Owner__poke")), &inst, 1);
    EXPECT_EQ(update("Owner$update_prop_0"), 1ull << 63) << "changed view contents left the child unmarked";
    finish(k, vm, inst);
}

}  // namespace
