// The executable in parts (the command-line build writes them one after the
// other): joined, they are the bytes of the one-buffer entry point for every
// executable target; the Linux file leaves its code bytes unjoined.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "front/arena.h"
#include "module/module.h"
#include "tac/tac_stack_guard.h"
#include "writers/writers.h"

namespace {

void collect(const Diagnostic *d, void *user) { *static_cast<std::string *>(user) += std::string(d->message) + "\n"; }

const char k_program[] =
    "var hits: i64 = 40;\n"
    "fn bump(n: i64) -> i64 { hits += n; return hits; }\n"
    "pub fn main() -> i32 { let a = bump(1); let b = bump(a); return (b % 100) as i32; }\n";

// One compile of the program in an arena of its own (each emit changes its module).
struct Lowered {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string errors;
    TacModule *m = nullptr;
    Lowered() {
        const char *texts[1] = {k_program};
        const char *paths[1] = {"main.zirk"};
        m = zirk_compile_multi(arena, texts, paths, 1, nullptr, 0, collect, &errors);
    }
    ~Lowered() { zirk_arena_destroy(arena); }
};

TEST(EmitParts, JoinedPartsAreTheOneBufferFile) {
    const TargetId targets[] = {ZIRK_TARGET_LINUX, ZIRK_TARGET_LINUX_ARM64, ZIRK_TARGET_WIN64, ZIRK_TARGET_MACOS};
    for (TargetId t : targets) {
        SCOPED_TRACE(zirk_target_name(t));
        Lowered one, parts;
        ASSERT_NE(one.m, nullptr) << one.errors;
        ASSERT_NE(parts.m, nullptr) << parts.errors;
        u8 *bytes = nullptr;
        u32 size = 0;
        ASSERT_TRUE(zirk_emit_executable(one.arena, one.m, t, "main", nullptr, &bytes, &size)) << zirk_emit_error();
        EmitFile file;
        ASSERT_TRUE(zirk_emit_executable_parts(parts.arena, parts.m, t, "main", nullptr, &file)) << zirk_emit_error();
        std::vector<u8> joined;
        for (int i = 0; i < 3; i++) joined.insert(joined.end(), file.part[i], file.part[i] + file.size[i]);
        EXPECT_EQ(joined.size(), size);
        EXPECT_TRUE(joined.size() == size && memcmp(joined.data(), bytes, size) == 0);
        bool is_linux = t == ZIRK_TARGET_LINUX || t == ZIRK_TARGET_LINUX_ARM64;
        // The Linux file's code is its own part, the bytes after it another.
        EXPECT_EQ(file.size[1] != 0, is_linux);
        EXPECT_EQ(file.size[2] != 0, is_linux);
        for (u8 *p : file.part) free(p);
        free(bytes);
    }
}

// A writer's refusal leaves no part behind and gives its reason.
TEST(EmitParts, RefusalLeavesNoPart) {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string errors;
    const char *texts[1] = {"fn helper() -> i32 { return 1; }\n"};
    const char *paths[1] = {"main.zirk"};
    TacModule *m = zirk_compile_multi(arena, texts, paths, 1, nullptr, 0, collect, &errors);
    ASSERT_NE(m, nullptr) << errors;
    EmitFile file;
    EXPECT_FALSE(zirk_emit_executable_parts(arena, m, ZIRK_TARGET_LINUX, "main", nullptr, &file));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(file.part[i], nullptr);
        EXPECT_EQ(file.size[i], 0u);
    }
    EXPECT_NE(std::string(zirk_emit_error()), "");
    zirk_arena_destroy(arena);
}


// A function whose body was left unlowered is written only where nothing
// reaches it: main's callee refused with a reason and no part, a function
// nothing calls dropped and the file written.
TEST(EmitParts, AReachableUnloweredBodyIsRefused) {
    static const struct {
        const char *name;
        bool written;
    } k_cases[] = {{"bump", false}, {"spare", true}};
    for (const auto &k : k_cases) {
        SCOPED_TRACE(k.name);
        ZirkArena *arena = zirk_arena_create(1 << 20);
        std::string errors;
        const char *texts[1] = {"var hits: i64 = 40;\nfn bump(n: i64) -> i64 { hits += n; return hits; }\n"
                                "fn spare() -> i64 { return 7; }\npub fn main() -> i32 { return bump(2) as i32; }\n"};
        const char *paths[1] = {"main.zirk"};
        TacModule *m = zirk_compile_multi(arena, texts, paths, 1, nullptr, 0, collect, &errors);
        ASSERT_NE(m, nullptr) << errors;
        bool marked = false;
        for (u32 i = 0; i < m->fn_count; i++) {
            TacFn *f = &m->fns[i];
            if (f->name_len != strlen(k.name) || memcmp(f->name, k.name, f->name_len) != 0) continue;
            f->blocks = nullptr;
            f->block_count = f->block_cap = 0;
            f->unlowered = 1;
            marked = true;
        }
        ASSERT_TRUE(marked);
        EmitFile file;
        bool ok = zirk_emit_executable_parts(arena, m, ZIRK_TARGET_LINUX, "main", nullptr, &file);
        EXPECT_EQ(ok, k.written) << zirk_emit_error();
        if (!k.written) {
            EXPECT_NE(std::string(zirk_emit_error()).find("not lowered"), std::string::npos) << zirk_emit_error();
            for (int i = 0; i < 3; i++) EXPECT_EQ(file.part[i], nullptr);
        }
        for (u8 *p : file.part) free(p);
        zirk_arena_destroy(arena);
    }
}

}  // namespace

// An arena that has given out (every request refused from here on): the
// build fails with the compiler's out-of-memory diagnostic, for every kind
// of file and every target, and hands nothing over.
TEST(EmitParts, ArenaThatGivesOutReportsOutOfMemory) {
    const TargetId targets[] = {ZIRK_TARGET_LINUX, ZIRK_TARGET_LINUX_ARM64, ZIRK_TARGET_WIN64, ZIRK_TARGET_MACOS};
    const std::string oom = std::string("error: ") + zirk_arena_oom_message();
    for (TargetId t : targets) {
        for (int kind = 0; kind < 3; kind++) {
            SCOPED_TRACE(std::string(zirk_target_name(t)) + " kind " + std::to_string(kind));
            Lowered one;
            ASSERT_NE(one.m, nullptr) << one.errors;
            ZirkArena *a = one.arena;
            a->tail->used = a->tail->capacity;
            a->tail->clean = a->tail->capacity;
            a->last = nullptr;
            a->next_size = UINT64_MAX - 8;  // a block this size is refused before malloc
            u8 *bytes = nullptr;
            u32 size = 0;
            EmitFile file;
            memset(&file, 0, sizeof file);
            bool ok = kind == 0 ? zirk_emit_executable(a, one.m, t, "main", nullptr, &bytes, &size)
                      : kind == 1 ? zirk_emit_executable_parts(a, one.m, t, "main", nullptr, &file)
                                  : zirk_emit_library(a, one.m, t, "lib", &bytes, &size);
            EXPECT_FALSE(ok);
            EXPECT_EQ(std::string(zirk_emit_error()), oom);
            EXPECT_EQ(bytes, nullptr);
            for (u8 *p : file.part) EXPECT_EQ(p, nullptr);
        }
    }
}

// Each of the generators' counted heap allocations failing in turn, for
// both instruction sets and both optimising levels: the build either still
// writes its file, byte for byte the one it writes with memory to spare
// (the allocation had a fallback that changes nothing), or fails with the
// compiler's one out-of-memory diagnostic, hands nothing over and prints
// nothing itself.
TEST(EmitParts, FailedCodegenAllocationReportsOutOfMemory) {
    const char k_loops[] =
        "fn sum(n: i64) -> i64 { var s: i64 = 0; var i: i64 = 0; while (i < n) { if (i % 3 == 0) { s += i; } else { s -= 1; } i += 1; } return s; }\n"
        "fn pick(a: i64, b: i64) -> i64 { if (a > b) { return a - b; } return b * 2; }\n"
        "pub fn main() -> i32 { return (sum(40) + pick(3, 9)) as i32; }\n";
    struct Case {
        TargetId target;
        bool optimize;
    };
    const Case cases[] = {{ZIRK_TARGET_LINUX, false},      {ZIRK_TARGET_LINUX, true}, {ZIRK_TARGET_WIN64, true},
                          {ZIRK_TARGET_LINUX_ARM64, false}, {ZIRK_TARGET_LINUX_ARM64, true}};
    const std::string oom = std::string("error: ") + zirk_arena_oom_message();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(zirk_target_name(c.target)) + (c.optimize ? " --opt 1" : " --opt 0"));
        x64_codegen_set_optimize(c.optimize);
        aarch64_codegen_set_optimize(c.optimize);
        u32 total = 0, failed = 0;
        std::string want;
        for (u32 n = 0; n == 0 || n <= total; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            ZirkArena *arena = zirk_arena_create(1 << 20);
            std::string errors;
            const char *texts[1] = {k_loops};
            const char *paths[1] = {"main.zirk"};
            TacModule *m = zirk_compile_multi(arena, texts, paths, 1, nullptr, 0, collect, &errors);
            ASSERT_NE(m, nullptr) << errors;
            codegen_set_fail_alloc(n ? n : UINT32_MAX);
            u8 *bytes = nullptr;
            u32 size = 0;
            testing::internal::CaptureStderr();
            bool ok = zirk_emit_executable(arena, m, c.target, "main", nullptr, &bytes, &size);
            std::string printed = testing::internal::GetCapturedStderr();
            u32 counted = codegen_set_fail_alloc(0);
            if (n == 0) {
                // Counting run: nothing fails.
                EXPECT_TRUE(ok) << zirk_emit_error();
                total = counted;
                EXPECT_GT(total, 0u);
                if (bytes) want.assign(reinterpret_cast<const char *>(bytes), size);
            } else if (!ok) {
                failed++;
                EXPECT_EQ(std::string(zirk_emit_error()), oom);
                EXPECT_EQ(bytes, nullptr);
            } else {
                EXPECT_TRUE(bytes && std::string(reinterpret_cast<const char *>(bytes), size) == want)
                    << "the file differs from the one written with memory to spare";
            }
            EXPECT_EQ(printed, "");
            free(bytes);
            zirk_arena_destroy(arena);
        }
        EXPECT_GT(failed, 0u);
    }
    x64_codegen_set_optimize(true);
    aarch64_codegen_set_optimize(1);
}

namespace {

// The module's arena of a compiled module left with `room` bytes in its tail
// block and refusing every new block: from here on it runs out once `room`
// bytes are taken.
void leave_room(ZirkArena *a, u64 room) {
    ArenaBlock *t = a->tail;
    if (t->capacity - t->used > room) t->used = t->capacity - room;
    t->clean = t->capacity;
    a->last = nullptr;
    a->next_size = UINT64_MAX - 8;  // a block this size is refused before malloc
}

const char k_divides[] =
    "pub fn part(a: i64, b: i64) -> i64 { return a / b + a % b; }\n"
    "pub fn main() -> i32 { let xs: [3]i64 = [7, 9, 11]; var s: i64 = 0; var i: i64 = 0;\n"
    "    while (i < 3) { s += part(xs[i], i + 2); i += 1; } return s as i32; }\n";

// The module with its function table full: the trap routine's declarations
// and the routine itself grow it in the module's arena.
TacModule *compile_divides(ZirkArena *arena, std::string *errors) {
    const char *texts[1] = {k_divides};
    const char *paths[1] = {"main.zirk"};
    TacModule *m = zirk_compile_multi(arena, texts, paths, 1, nullptr, 0, collect, errors);
    if (m) m->fn_cap = m->fn_count;
    return m;
}

// An executable (whose stack guard makes the trap routine first) or a
// library (whose generator makes it, the program dividing integers).
bool emit_divides(ZirkArena *arena, TacModule *m, TargetId t, bool library, u8 **bytes, u32 *size) {
    return library ? zirk_emit_library(arena, m, t, "lib", bytes, size)
                   : zirk_emit_executable(arena, m, t, "main", nullptr, bytes, size);
}

}  // namespace

// The trap routine and the traps' calls of it are made in the module's
// arena. With that arena running out at each point of the emission in turn,
// for executables and libraries of every instruction set and file
// convention, the build either writes the file it writes with memory to
// spare or fails with the compiler's one out-of-memory diagnostic, hands no
// file over and prints nothing itself.
TEST(EmitParts, TrapRoutineInAnExhaustedModuleArenaReportsOutOfMemory) {
    const TargetId targets[] = {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_LINUX_ARM64};
    const std::string oom = std::string("error: ") + zirk_arena_oom_message();
    for (TargetId t : targets) {
        for (bool library : {false, true}) {
            SCOPED_TRACE(std::string(zirk_target_name(t)) + (library ? " library" : " executable"));
            // With memory to spare: the file, and the bytes its emission
            // takes from the module's arena.
            ZirkArena *arena = zirk_arena_create(1 << 20);
            std::string errors;
            TacModule *m = compile_divides(arena, &errors);
            ASSERT_NE(m, nullptr) << errors;
            ASSERT_EQ(m->arena->spare, nullptr);
            ArenaBlock *tail = m->arena->tail;
            u64 before = tail->used;
            u8 *bytes = nullptr;
            u32 size = 0;
            ASSERT_TRUE(emit_divides(arena, m, t, library, &bytes, &size)) << zirk_emit_error();
            ASSERT_EQ(m->arena->tail, tail) << "the emission's arena bytes fit in the tail block";
            u64 taken = tail->used - before;
            bool has_trap = false;
            for (u32 i = 0; i < m->fn_count; i++)
                has_trap |= m->fns[i].name_len == 11 && memcmp(m->fns[i].name, "__zirk_trap", 11) == 0;
            EXPECT_TRUE(has_trap) << "the program divides: its build makes the trap routine";
            std::string want(reinterpret_cast<const char *>(bytes), size);
            free(bytes);
            zirk_arena_destroy(arena);
            u32 failed = 0, written = 0;
            // Every 8 bytes at both ends (the table's growth, the traps'
            // calls), every 72 between.
            for (u64 room = 0; room <= taken + 64; room += room < 256 || room + 256 > taken ? 8 : 72) {
                SCOPED_TRACE("room " + std::to_string(room));
                arena = zirk_arena_create(1 << 20);
                m = compile_divides(arena, &errors);
                ASSERT_NE(m, nullptr) << errors;
                leave_room(m->arena, room);
                bytes = nullptr;
                size = 0;
                testing::internal::CaptureStderr();
                bool ok = emit_divides(arena, m, t, library, &bytes, &size);
                std::string printed = testing::internal::GetCapturedStderr();
                if (ok) {
                    written++;
                    EXPECT_TRUE(bytes && std::string(reinterpret_cast<const char *>(bytes), size) == want)
                        << "the file differs from the one written with memory to spare";
                } else {
                    failed++;
                    EXPECT_EQ(std::string(zirk_emit_error()), oom);
                    EXPECT_EQ(bytes, nullptr);
                }
                EXPECT_EQ(printed, "");
                free(bytes);
                zirk_arena_destroy(arena);
            }
            EXPECT_GT(failed, 0u);
            EXPECT_GT(written, 0u) << "the bytes the emission took are enough";
        }
    }
}

// The stack guard's handler and installer are made in the module's arena
// before code generation. With that arena running out at each point of the
// guard's making, for a program that neither divides nor traps (so nothing
// after the guard makes the trap routine again), the build fails at once with
// the one out-of-memory diagnostic (the generator makes no allocation, no
// file is handed over, nothing is printed); with room enough it writes the
// file it writes with memory to spare, or runs out later as any stage does.
TEST(EmitParts, StackGuardInAnExhaustedModuleArenaReportsOutOfMemoryAtOnce) {
    const TargetId targets[] = {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_LINUX_ARM64, ZIRK_TARGET_MACOS};
    const std::string oom = std::string("error: ") + zirk_arena_oom_message();
    for (TargetId t : targets) {
        SCOPED_TRACE(zirk_target_name(t));
        std::string want;
        u64 taken = 0;  // by the whole emission
        {
            Lowered full;
            ASSERT_NE(full.m, nullptr) << full.errors;
            full.m->fn_cap = full.m->fn_count;
            ArenaBlock *tail = full.m->arena->tail;
            u64 before = tail->used;
            u8 *bytes = nullptr;
            u32 size = 0;
            ASSERT_TRUE(zirk_emit_executable(full.arena, full.m, t, "main", nullptr, &bytes, &size))
                << zirk_emit_error();
            ASSERT_EQ(full.m->arena->tail, tail);
            taken = tail->used - before;
            want.assign(reinterpret_cast<const char *>(bytes), size);
            free(bytes);
        }
        // The bytes the guard alone takes from the module's arena.
        u64 guard_bytes = 0;
        {
            Lowered g;
            ASSERT_NE(g.m, nullptr) << g.errors;
            g.m->fn_cap = g.m->fn_count;  // the guard's functions grow the table
            ArenaBlock *tail = g.m->arena->tail;
            u64 before = tail->used;
            u32 fns = g.m->fn_count;
            tac_add_stack_guard(g.m, t);
            ASSERT_EQ(g.m->arena->tail, tail);
            ASSERT_GT(g.m->fn_count, fns);
            guard_bytes = tail->used - before;
        }
        ASSERT_GT(guard_bytes, 0u);
        u32 at_guard = 0, written = 0;
        ASSERT_GE(taken, guard_bytes);
        // Every 8 bytes through the guard's making, every 72 after.
        for (u64 room = 0; room <= taken + 64; room += room < guard_bytes + 64 ? 8 : 72) {
            SCOPED_TRACE("room " + std::to_string(room));
            Lowered one;
            ASSERT_NE(one.m, nullptr) << one.errors;
            one.m->fn_cap = one.m->fn_count;
            leave_room(one.m->arena, room);
            u8 *bytes = nullptr;
            u32 size = 0;
            codegen_set_fail_alloc(UINT32_MAX);
            testing::internal::CaptureStderr();
            bool ok = zirk_emit_executable(one.arena, one.m, t, "main", nullptr, &bytes, &size);
            std::string printed = testing::internal::GetCapturedStderr();
            u32 generated = codegen_set_fail_alloc(0);
            if (ok) {
                written++;
                EXPECT_GE(room, guard_bytes);
                EXPECT_TRUE(bytes && std::string(reinterpret_cast<const char *>(bytes), size) == want)
                    << "the file differs from the one written with memory to spare";
            } else {
                EXPECT_EQ(std::string(zirk_emit_error()), oom);
                EXPECT_EQ(bytes, nullptr);
            }
            if (room < guard_bytes) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(generated, 0u) << "the generator ran after the guard ran out";
                at_guard++;
            }
            EXPECT_EQ(printed, "");
            free(bytes);
        }
        EXPECT_GT(at_guard, 0u);
        EXPECT_GT(written, 0u);
    }
}
