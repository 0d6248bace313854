// A compile that marks its arena where lowering begins: the lowered module
// reads nothing the front end made before the mark, so a host may give that
// memory back (under the address sanitizer it is poisoned, and a late reader
// is caught).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check/check.h"
#include "front/arena.h"
#include "front/regions.h"
#include "module/module.h"
#include "test_dir.h"
#include "vm/vm.h"

namespace {

struct Range {
    uintptr_t lo, hi;
};

bool inside(const std::vector<Range> &front, const void *p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    for (const Range &r : front)
        if (a >= r.lo && a < r.hi) return true;
    return false;
}

// Every position of the lowered code names its file by a text the mark
// does not reach (a module path made by the driver, or the root tree's path,
// which is the caller's), and the module runs with the front end's memory
// given back. The root is read by the driver or given as a checked tree.
TEST(FrontRelease, LoweredPositionsOutliveTheFrontEnd) {
    for (bool given : {false, true}) {
        SCOPED_TRACE(given ? "root tree given" : "root read");
        Dir d;
        d.write("a.zirk", "pub fn part(x: i64, y: i64) -> i64 { return x / y; }\n");
        const char *main_text =
            "import a from \"a\";\n"
            "pub fn main() -> i32 { return a.part(84, 2) as i32; }\n";
        std::string root = d.write("main.zirk", main_text);
        ZirkArena *arena = zirk_arena_create(1 << 20);
        ASSERT_NE(arena, nullptr);
        std::string errors;
        AstModule *tree = nullptr;
        if (given) {
            tree = zirk_parse_source(arena, main_text, strlen(main_text), root.c_str(), collect, &errors);
            ASSERT_NE(tree, nullptr) << errors;
            ASSERT_TRUE(zirk_typecheck(arena, tree, collect, &errors)) << errors;
        }
        ZirkArenaMark mark;
        TacModule *t = zirk_compile_modules_marked(arena, tree, root.c_str(), nullptr, 0, &mark, collect, &errors);
        ASSERT_NE(t, nullptr) << errors;
        ASSERT_GT(mark.count, 0u);
        std::vector<Range> front;
        for (u32 i = 0; i < mark.count; i++) {
            uintptr_t lo = reinterpret_cast<uintptr_t>(zirk_arena_block_data(mark.blocks[i]));
            front.push_back({lo, lo + mark.used[i]});
        }
        zirk_arena_release_marked(arena, &mark);
        u32 named = 0;
        bool in_a = false, in_main = false;
        for (u32 f = 0; f < t->fn_count; f++) {
            const TacFn *fn = &t->fns[f];
            for (u32 b = 0; b < fn->block_count; b++) {
                for (u32 i = 0; i < fn->blocks[b].instr_count; i++) {
                    const char *file = zirk_loc_file(fn->blocks[b].instrs[i].pos);
                    if (!file) continue;
                    ASSERT_FALSE(inside(front, file)) << fn->name;
                    std::string s = file;
                    in_a = in_a || s.find("a.zirk") != std::string::npos;
                    in_main = in_main || s.find("main.zirk") != std::string::npos;
                    named++;
                }
            }
        }
        EXPECT_GT(named, 0u);
        EXPECT_TRUE(in_a);
        EXPECT_TRUE(in_main);
        for (u32 i = 0; i < t->module_count; i++) EXPECT_FALSE(inside(front, t->module_paths[i])) << i;
        VmState *vm = zirk_vm_create(t, nullptr);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(zirk_vm_main(vm), 42);
        zirk_vm_destroy(vm);
        zirk_arena_destroy(arena);
    }
}

}  // namespace
