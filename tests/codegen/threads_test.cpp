// The generators' worker pool: every index runs once whatever the thread
// count, and a module generated with one thread and with several gives the
// same result (code, functions, unwind data, fixups and strings) on x86-64
// and ARM64, for the fixtures and for a module of many functions that spans
// several windows of the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codegen/chunk.h"
#include "codegen/codegen.h"
#include "codegen/pool.h"
#include "tac/tac_text.h"

namespace {

struct Counts {
    std::atomic<u32> *hits;
};

void count_index(void *user, u32 i) { static_cast<Counts *>(user)->hits[i].fetch_add(1); }

TEST(CodegenPool, EveryIndexOnce) {
    const u32 sizes[] = {0, 1, 2, 7, 64, 1000};
    const u32 threads[] = {1, 2, 3, 8, 20};
    for (u32 n : sizes)
        for (u32 t : threads) {
            std::vector<std::atomic<u32>> hits(n + 1);
            for (auto &h : hits) h.store(0);
            Counts c{hits.data()};
            codegen_parallel_for(t, n, count_index, &c);
            for (u32 i = 0; i < n; i++) EXPECT_EQ(hits[i].load(), 1u) << "index " << i << " of " << n << ", " << t << " threads";
            EXPECT_EQ(hits[n].load(), 0u);
        }
}

TEST(CodegenPool, ThreadSetting) {
    u32 before = codegen_threads();
    codegen_set_threads(3);
    EXPECT_EQ(codegen_threads(), 3u);
    codegen_set_threads(100);
    EXPECT_EQ(codegen_threads(), static_cast<u32>(CODEGEN_MAX_THREADS));
    codegen_set_threads(0);  // back to one per processor, at most the default's
    EXPECT_GE(codegen_threads(), 1u);
    EXPECT_LE(codegen_threads(), static_cast<u32>(CODEGEN_DEFAULT_THREADS));
    EXPECT_EQ(codegen_threads(), std::min(codegen_processors(), static_cast<u32>(CODEGEN_DEFAULT_THREADS)));
    codegen_set_threads(before);
}

// Everything a writer takes from a result, as bytes.
std::string digest(const CodegenResult *r) {
    std::ostringstream o;
    o << "code " << r->code_len << ":";
    o.write(reinterpret_cast<const char *>(r->code), r->code_len);
    for (u32 i = 0; i < r->fn_count; i++) {
        const CodegenFunction &f = r->fns[i];
        o << "\nfn " << std::string(f.name, f.name_len) << " " << f.code_offset << " " << f.code_size << " " << f.frame_size << " "
          << f.unwind_len << ":";
        if (f.unwind) o.write(reinterpret_cast<const char *>(f.unwind), f.unwind_len);
    }
    for (u32 i = 0; i < r->fixup_count; i++) o << "\nfx " << r->fixups[i].kind << " " << r->fixups[i].offset << " " << r->fixups[i].target;
    for (u32 i = 0; i < r->string_count; i++) {
        o << "\nstr " << r->strings[i].align << ":";
        o.write(r->strings[i].bytes, r->strings[i].len);
    }
    for (u32 i = 0; i < r->import_count; i++) o << "\nimp " << std::string(r->imports[i].symbol, r->imports[i].symbol_len);
    return o.str();
}

// The digest of TEXT generated for TARGET with N threads ("" when it is
// refused; `ok` says whether it was); without optimising, the pool's jobs
// emit at most `chunk` functions each (0: their usual share).
std::string generate(const std::string &text, TargetId target, bool optimize, u32 n, bool *ok, u32 chunk = 0) {
    ZirkArena *arena = zirk_arena_create(0);
    TacTextError err;
    TacModule *m = tac_text_read(arena, text.data(), static_cast<u32>(text.size()), &err);
    EXPECT_NE(m, nullptr) << err.line << ": " << err.message;
    u32 before = codegen_threads();
    codegen_set_threads(n);
    bool arm = target == ZIRK_TARGET_LINUX_ARM64;
    x64_codegen_set_optimize(optimize);
    aarch64_codegen_set_optimize(optimize);
    x64_codegen_set_emit_chunk(chunk);
    aarch64_codegen_set_emit_chunk(chunk);
    CodegenResult *r = !m ? nullptr : arm ? aarch64_codegen(arena, m, target) : x64_codegen(arena, m, target);
    x64_codegen_set_emit_chunk(0);
    aarch64_codegen_set_emit_chunk(0);
    x64_codegen_set_optimize(true);
    aarch64_codegen_set_optimize(true);
    codegen_set_threads(before);
    *ok = r != nullptr;
    std::string d = r ? digest(r) : "";
    if (r) codegen_result_free_code(r);
    zirk_arena_destroy(arena);
    return d;
}

void expect_same(const std::string &name, const std::string &text) {
    const TargetId targets[] = {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_LINUX_ARM64};
    for (TargetId t : targets)
        for (int opt = 0; opt < 2; opt++) {
            bool ok1 = false, ok4 = false, ok8 = false;
            std::string one = generate(text, t, opt != 0, 1, &ok1);
            std::string four = generate(text, t, opt != 0, 4, &ok4);
            std::string eight = generate(text, t, opt != 0, 8, &ok8);
            EXPECT_EQ(ok1, ok4) << name << " target " << zirk_target_name(t) << " opt " << opt;
            EXPECT_EQ(ok1, ok8) << name << " target " << zirk_target_name(t) << " opt " << opt;
            EXPECT_TRUE(one == four) << name << " target " << zirk_target_name(t) << " opt " << opt << ": 1 and 4 threads differ";
            EXPECT_TRUE(one == eight) << name << " target " << zirk_target_name(t) << " opt " << opt << ": 1 and 8 threads differ";
            // Jobs of a few functions: many jobs and windows, and chunk
            // boundaries everywhere.
            if (opt == 0)
                for (u32 chunk : {1u, 7u}) {
                    bool okc = false;
                    std::string small = generate(text, t, false, 3, &okc, chunk);
                    EXPECT_EQ(ok1, okc) << name << " target " << zirk_target_name(t) << ", chunks of " << chunk;
                    EXPECT_TRUE(one == small) << name << " target " << zirk_target_name(t) << ": 1 thread and 3 with chunks of "
                                              << chunk << " functions differ";
                }
        }
}

// A module of `count` functions: each sums a loop, calls its small
// neighbour (inlined) and one far function (not inlined: it recurses), and
// work on the heap. Every third divides by its parameter, whose trap message
// names one of eleven places: the module's own string table already holds
// one of them, and the others are shared between functions far apart (other
// windows of the pool), so their numbering depends on the module order.
// Every sixth divides once more, at one of eleven other places, so that one
// function adds two strings.
// With `heavy_main`, main calls every function once: its job is far
// larger than any other's.
std::string many_functions(u32 count, bool heavy_main = false) {
    std::ostringstream o;
    o << "strings:\n  [0] \"trap: division by zero at m.zirk:5:7\\n\"\n";
    o << "fn __zirk_trap (params=2, locals=0, regs=2):\n  kinds: r0=ptr r1=u64\n  bb0:\n    jump bb1\n  bb1:\n    jump bb1\n";
    o << "fn deep (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    %r1 = const_int 0\n    %r2 = cmp_eq %r0, %r1\n"
         "    branch %r2, bb1, bb2\n  bb1:\n    ret %r0\n  bb2:\n    %r3 = const_int 1\n    %r3 = sub %r0, %r3\n"
         "    arg %r3, 0\n    %r3 = call @deep, argc=1\n    ret %r3\n";
    for (u32 i = 0; i < count; i++) {
        o << "fn f" << i << " (params=1, locals=1, regs=16):\n  result i64\n  bb0:\n"
          << "    %r1 = const_int " << (i % 13) << "\n    %r2 = const_int 0\n    %r3 = const_int 1\n"
          << "    %r4 = const_int " << (i * 7 + 3) << "\n    store 0, %r2\n    jump bb1\n"
          << "  bb1:\n    %r5 = cmp_lt %r1, %r4\n    branch %r5, bb2, bb3\n"
          << "  bb2:\n    %r6 = mul %r1, %r0\n    %r2 = add %r2, %r6\n    %r7 = load 0\n    %r7 = xor %r7, %r1\n"
          << "    store 0, %r7\n    %r1 = add %r1, %r3\n    jump bb1\n"
          << "  bb3:\n";
        if (i > 0) o << "    arg %r2, 0\n    %r8 = call @f" << (i - 1) << ", argc=1\n    %r2 = add %r2, %r8\n";
        if (i % 5 == 0) o << "    arg %r1, 0\n    %r9 = call @deep, argc=1\n    %r2 = add %r2, %r9\n";
        if (i % 3 == 0) o << "    %r10 = div %r2, %r0 at \"m.zirk\":" << (i * 7 % 11 + 1) << ":7\n    %r2 = add %r2, %r10\n";
        if (i % 6 == 0) o << "    %r11 = div %r2, %r0 at \"m.zirk\":" << (i * 3 % 11 + 1) << ":9\n    %r2 = add %r2, %r11\n";
        if (i % 7 == 0)
            o << "    %r13 = const_int 64\n    %r14 = heap_alloc %r13\n    store_ptr %r14, %r2 !extra=8\n"
                 "    %r15 = load_ptr %r14 !extra=8\n    heap_free %r14\n    %r2 = add %r2, %r15\n";
        o << "    %r7 = load 0\n    %r2 = add %r2, %r7\n    ret %r2\n";
    }
    if (heavy_main) {
        o << "fn main (params=0, locals=0, regs=3):\n  result i64\n  bb0:\n    %r0 = const_int 3\n    %r1 = const_int 0\n";
        for (u32 i = 0; i < count; i++) o << "    arg %r0, 0\n    %r2 = call @f" << i << ", argc=1\n    %r1 = xor %r1, %r2\n";
        o << "    ret %r1\n";
        return o.str();
    }
    o << "fn main (params=0, locals=0, regs=2):\n  result i64\n  bb0:\n    %r0 = const_int 3\n    arg %r0, 0\n"
      << "    %r1 = call @f" << (count - 1) << ", argc=1\n    ret %r1\n";
    return o.str();
}

TEST(CodegenThreads, ManyFunctionsSameOnEveryCount) {
    std::string text = many_functions(700);
    bool ok = false;
    // The module must build, or the comparison would compare nothing.
    EXPECT_FALSE(generate(text, ZIRK_TARGET_LINUX, true, 1, &ok).empty());
    ASSERT_TRUE(ok);
    // Its traps add the 21 places the module's table lacks, each once.
    for (TargetId t : {ZIRK_TARGET_LINUX, ZIRK_TARGET_LINUX_ARM64})
        for (int opt = 0; opt < 2; opt++) {
            std::string d = generate(text, t, opt != 0, 8, &ok);
            ASSERT_TRUE(ok);
            size_t strings = 0;
            for (size_t at = d.find("\nstr "); at != std::string::npos; at = d.find("\nstr ", at + 1)) strings++;
            EXPECT_EQ(strings, 22u) << zirk_target_name(t) << " opt " << opt;
        }
    expect_same("many functions", text);
}

// Each chunk job of a window finds a set of working buffers free: a job
// gives its set back when it ends, and a window holds one for each thread
// that runs its jobs (a set kept past its job leaves the later jobs none,
// and each then touches buffers of its own).
TEST(CodegenThreads, ChunkJobsShareTheWindowsWorkingBuffers) {
    std::string text = many_functions(300);
    u64 taken = 0, missed = 0;
    for (TargetId t : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_LINUX_ARM64})
        for (u32 n : {2u, 3u, 8u})
            for (u32 chunk : {1u, 7u, 0u}) {
                codegen_work_counts(&taken, &missed);
                bool ok = false;
                generate(text, t, false, n, &ok, chunk);
                ASSERT_TRUE(ok);
                codegen_work_counts(&taken, &missed);
                std::string at = std::string(zirk_target_name(t)) + ", " + std::to_string(n) + " threads, chunks of " +
                                 std::to_string(chunk);
                EXPECT_GT(taken, 0u) << at;
                EXPECT_EQ(missed, 0u) << at;
                if (chunk == 1) {
                    EXPECT_GE(taken, 300u) << at;  // every body a job of its own
                }
            }
}

// What an optimising job keeps until the emitting loop takes it goes to an
// arena of its window's per-thread sets, emptied when the window is gathered
// again: the arenas made follow the threads (two windows and the heavy
// function's), not the jobs, and every job finds a set free. The sets hand
// out each arena to one job at a time.
TEST(CodegenThreads, OptimisingJobsKeepTheirOutputInTheThreadsSets) {
    std::string text = many_functions(700, true);
    u64 made = 0, missed = 0;
    for (TargetId t : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_LINUX_ARM64})
        for (u32 n : {2u, 3u, 8u}) {
            codegen_out_counts(&made, &missed);
            bool ok = false;
            generate(text, t, true, n, &ok);
            ASSERT_TRUE(ok);
            codegen_out_counts(&made, &missed);
            std::string at = std::string(zirk_target_name(t)) + ", " + std::to_string(n) + " threads";
            EXPECT_GT(made, 0u) << at;
            EXPECT_LE(made, 2u * (n + 1) + 1) << at;
            EXPECT_EQ(missed, 0u) << at;
        }
    CodegenOut *outs = codegen_outs_make(2);
    ASSERT_NE(outs, nullptr);
    bool refused = false;
    CodegenOut *a = codegen_out_take(outs, 2, &refused), *b = codegen_out_take(outs, 2, &refused);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_NE(a->arena, b->arena);
    EXPECT_EQ(codegen_out_take(outs, 2, &refused), nullptr);  // both held
    void *p = zirk_arena_alloc(a->arena, 64, 8);
    ASSERT_NE(p, nullptr);
    codegen_out_give(a);
    CodegenOut *c = codegen_out_take(outs, 2, &refused);
    EXPECT_EQ(c, a);  // the free one again, its arena kept
    codegen_out_give(b), codegen_out_give(c);
    codegen_outs_reset(outs, 2);
    EXPECT_EQ(zirk_arena_alloc(a->arena, 64, 8), p);  // emptied: the first bytes again
    EXPECT_EQ(codegen_out_take(outs, 0, &refused), nullptr);
    codegen_outs_free(outs, 2);
    codegen_out_counts(&made, &missed);
}

// With fewer sets than threads (none at all, or one for all), the jobs that
// find none emit with their chunk's own buffers, kept in the chunk's record
// from one use to the next: the output is the one-thread output.
TEST(CodegenThreads, ChunkJobsWithoutAFreeSetUseTheirOwnBuffers) {
    std::string text = many_functions(300);
    u64 taken = 0, missed = 0;
    for (TargetId t : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_LINUX_ARM64}) {
        bool ok1 = false;
        std::string one = generate(text, t, false, 1, &ok1);
        ASSERT_TRUE(ok1);
        for (u32 sets : {0u, 1u})
            for (u32 chunk : {1u, 7u}) {
                codegen_set_work_sets(sets);
                codegen_work_counts(&taken, &missed);
                bool ok = false;
                std::string d = generate(text, t, false, 8, &ok, chunk);
                codegen_work_counts(&taken, &missed);
                codegen_set_work_sets(CODEGEN_WORK_SETS_AUTO);
                std::string at = std::string(zirk_target_name(t)) + ", " + std::to_string(sets) + " sets, chunks of " +
                                 std::to_string(chunk);
                ASSERT_TRUE(ok) << at;
                EXPECT_TRUE(d == one) << at << ": differs from one thread's";
                if (sets == 0) {
                    EXPECT_EQ(taken, 0u) << at;  // every job on its own buffers
                }
            }
    }
}

// A function whose job dwarfs the others' is made beside the windows, on a
// helper of its own, from the start: the module of many functions has none
// (they are all alike), the one whose main calls every function has main.
// Either way every body is a pool job's, and the output is the one-thread
// output on every target and level, with job arenas refused too.
TEST(CodegenThreads, HeavyFunctionMadeBesideTheWindows) {
    for (bool heavy : {false, true}) {
        ZirkArena *arena = zirk_arena_create(0);
        std::string text = many_functions(700, heavy);
        TacTextError err;
        TacModule *m = tac_text_read(arena, text.data(), static_cast<u32>(text.size()), &err);
        ASSERT_NE(m, nullptr) << err.line << ": " << err.message;
        std::vector<u32> table(m->fn_count);
        for (u32 i = 0; i < m->fn_count; i++)
            for (u32 b = 0; b < m->fns[i].block_count; b++) table[i] += m->fns[i].blocks[b].instr_count + 1;
        auto body = [](const TacFn *f) { return !f->dead && f->block_count != 0; };
        u32 h = codegen_heavy_fn(m, table.data(), body);
        if (heavy) {
            ASSERT_LT(h, m->fn_count);
            EXPECT_EQ(std::string(m->fns[h].name, m->fns[h].name_len), "main");
        } else {
            EXPECT_EQ(h, static_cast<u32>(TAC_NONE));
        }
        EXPECT_EQ(codegen_heavy_fn(m, nullptr, body), static_cast<u32>(TAC_NONE));
        zirk_arena_destroy(arena);
        if (!heavy) continue;
        expect_same("heavy main", text);
        const u64 bodies = 703;
        for (TargetId t : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_LINUX_ARM64}) {
            bool ok1 = false, ok8 = false, okm = false;
            std::string one = generate(text, t, true, 1, &ok1);
            u64 before = codegen_pool_emitted();
            std::string eight = generate(text, t, true, 8, &ok8);
            EXPECT_EQ(codegen_pool_emitted() - before, bodies) << zirk_target_name(t);
            for (u32 every : {1u, 2u, 3u}) {
                codegen_fail_job_arenas(every);
                std::string mixed = generate(text, t, true, 8, &okm);
                codegen_fail_job_arenas(0);
                EXPECT_TRUE(okm) << zirk_target_name(t) << ", every " << every << " job arena refused";
                EXPECT_TRUE(one == mixed) << zirk_target_name(t) << ", every " << every << " job arena refused: outputs differ";
            }
            EXPECT_TRUE(ok1 && ok8) << zirk_target_name(t);
            EXPECT_TRUE(one == eight) << zirk_target_name(t) << ": 1 and 8 threads differ";
        }
    }
}

// A module whose functions alternate between small ones and ones that call
// `calls` others (kilobytes of code, a fixup per call, and with `strings` a
// trap place each): a window's job slots take the large ones and the small
// ones in turn, so a slot's buffers grow past their first size inside a
// window and are used again by a smaller function after. None of them is
// large enough to be made beside the windows.
std::string mixed_functions(u32 count, u32 calls) {
    std::ostringstream o;
    o << "fn __zirk_trap (params=2, locals=0, regs=2):\n  kinds: r0=ptr r1=u64\n  bb0:\n    jump bb1\n  bb1:\n    jump bb1\n";
    for (u32 i = 0; i < count; i++) {
        o << "fn g" << i << " (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    %r1 = const_int " << (i % 17 + 1)
          << "\n    %r2 = add %r0, %r1\n";
        if (i % 3 == 1)
            for (u32 k = 1; k <= calls && k <= i; k++)
                o << "    arg %r2, 0\n    %r3 = call @g" << (i - k) << ", argc=1\n    %r2 = xor %r2, %r3\n"
                  << "    %r3 = div %r2, %r1 at \"m.zirk\":" << (i % 29 + 1) << ":" << k << "\n    %r2 = add %r2, %r3\n";
        o << "    ret %r2\n";
    }
    o << "fn main (params=0, locals=0, regs=2):\n  result i64\n  bb0:\n    %r0 = const_int 3\n    arg %r0, 0\n"
      << "    %r1 = call @g" << (count - 1) << ", argc=1\n    ret %r1\n";
    return o.str();
}

TEST(CodegenThreads, JobBuffersOutgrownInsideAWindowSameOnEveryCount) {
    std::string text = mixed_functions(600, 48);
    bool ok = false;
    std::string one = generate(text, ZIRK_TARGET_LINUX, true, 1, &ok);
    ASSERT_TRUE(ok);
    // The large functions are what the test is about: each one's code is
    // more than twice a slot's first buffer (and its 48 calls more fixups
    // than the first list holds).
    size_t at = one.find("\nfn g598 ");
    ASSERT_NE(at, std::string::npos);
    u32 offset = 0, size = 0;
    ASSERT_EQ(sscanf(one.c_str() + at, "\nfn g598 %u %u", &offset, &size), 2);
    EXPECT_GT(size, 1024u);
    expect_same("mixed functions", text);
}

// A window hands its jobs out largest first, equals in window order; without
// a table, in window order.
TEST(CodegenPool, WindowJobsLargestFirst) {
    const u32 instrs[] = {5, 40, 7, 40, 1, 90, 7, 3};
    const u32 fn_of[] = {0, 1, 2, 3, 4, 5, 6, 7};
    u32 order[8];
    codegen_order_jobs(order, fn_of, 8, instrs);
    const u32 want[] = {5, 1, 3, 2, 6, 0, 7, 4};
    for (u32 k = 0; k < 8; k++) EXPECT_EQ(order[k], want[k]) << "place " << k;
    // The jobs of a window name functions further on: the table is read
    // through fn_of.
    const u32 later[] = {7, 5, 1};
    codegen_order_jobs(order, later, 3, instrs);
    EXPECT_EQ(order[0], 1u);
    EXPECT_EQ(order[1], 2u);
    EXPECT_EQ(order[2], 0u);
    codegen_order_jobs(order, fn_of, 8, nullptr);
    for (u32 k = 0; k < 8; k++) EXPECT_EQ(order[k], k);
}

// One module's generation starts its helpers once, however many windows
// and module scans it runs: 8 threads start at most 7 helpers at --opt 0
// and 1, on x86-64 and ARM64, and the output is the one-thread output.
// When helpers cannot be started (every one, or every second), the build
// only has fewer of them: same output again.
TEST(CodegenThreads, OneSetOfHelpersPerModule) {
    std::string text = many_functions(700);
    for (TargetId t : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_LINUX_ARM64})
        for (int opt = 0; opt < 2; opt++) {
            bool ok1 = false, ok8 = false;
            std::string one = generate(text, t, opt != 0, 1, &ok1);
            ASSERT_TRUE(ok1);
            u64 before = codegen_thread_starts();
            // Chunks of 7 functions at --opt 0: many windows.
            std::string eight = generate(text, t, opt != 0, 8, &ok8, 7);
            u64 started = codegen_thread_starts() - before;
            EXPECT_TRUE(ok8);
            EXPECT_TRUE(one == eight) << zirk_target_name(t) << " opt " << opt << ": 1 and 8 threads differ";
            EXPECT_GE(started, 1u) << zirk_target_name(t) << " opt " << opt;
            EXPECT_LE(started, 7u) << zirk_target_name(t) << " opt " << opt << ": helpers started per window";
            for (u32 every : {1u, 2u}) {
                codegen_fail_thread_starts(every);
                bool okf = false;
                std::string failed = generate(text, t, opt != 0, 8, &okf, 7);
                codegen_fail_thread_starts(0);
                EXPECT_TRUE(okf) << zirk_target_name(t) << " opt " << opt << ", every " << every << " start refused";
                EXPECT_TRUE(one == failed) << zirk_target_name(t) << " opt " << opt << ", every " << every
                                           << " start refused: 1 and 8 threads differ";
            }
        }
}

// With several threads every function that has a body is emitted by a pool
// job at both levels and the emitting loop only takes its bytes; with one
// thread, or when no job arena can be made, the loop emits them all itself;
// with every other arena refused, a window mixes both. The output is the
// same every way.
TEST(CodegenThreads, FunctionsAreEmittedByPoolJobs) {
    std::string text = many_functions(700);
    const u64 bodies = 703;  // __zirk_trap, deep, f0 .. f699, main
    for (TargetId t : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_LINUX_ARM64})
        for (int opt = 0; opt < 2; opt++) {
            const char *name = zirk_target_name(t);
            bool ok1 = false, ok8 = false, okn = false, okm = false;
            u64 before = codegen_pool_emitted();
            std::string one = generate(text, t, opt != 0, 1, &ok1);
            EXPECT_EQ(codegen_pool_emitted() - before, 0u) << name << " opt " << opt << ", 1 thread";
            before = codegen_pool_emitted();
            std::string eight = generate(text, t, opt != 0, 8, &ok8);
            EXPECT_EQ(codegen_pool_emitted() - before, bodies) << name << " opt " << opt << ", 8 threads";
            codegen_fail_job_arenas(1);
            before = codegen_pool_emitted();
            std::string none = generate(text, t, opt != 0, 8, &okn);
            EXPECT_EQ(codegen_pool_emitted() - before, 0u) << name << " opt " << opt << ", no job arena";
            codegen_fail_job_arenas(2);
            before = codegen_pool_emitted();
            std::string mixed = generate(text, t, opt != 0, 8, &okm, opt ? 0 : 1);
            u64 some = codegen_pool_emitted() - before;
            codegen_fail_job_arenas(0);
            EXPECT_GT(some, 0u) << name << " opt " << opt << ", every other job arena";
            EXPECT_LT(some, bodies) << name << " opt " << opt << ", every other job arena";
            EXPECT_TRUE(ok1 && ok8 && okn && okm) << name << " opt " << opt;
            EXPECT_TRUE(one == eight && one == none && one == mixed) << name << " opt " << opt << ": the outputs differ";
        }
}

// Runs outside a module's generation start their own helpers; inside one
// they use its set, and a run started while another is offered starts its
// own: every index still runs once.
TEST(CodegenPool, RunsInsideAndOutsideAPool) {
    const u32 n = 500;
    std::vector<std::atomic<u32>> a(n), b(n);
    for (u32 i = 0; i < n; i++) a[i].store(0), b[i].store(0);
    Counts ca{a.data()}, cb{b.data()};
    u64 before = codegen_thread_starts();
    codegen_parallel_for(4, n, count_index, &ca);
    EXPECT_EQ(codegen_thread_starts() - before, 3u);
    codegen_pool_begin(4);
    codegen_pool_begin(4);  // nested: the same set
    codegen_pool_wait_started();
    u64 pooled = codegen_thread_starts();
    EXPECT_EQ(pooled - before, 6u);
    for (int k = 0; k < 20; k++) codegen_parallel_for(4, n, count_index, &ca);
    CodegenRun run;
    codegen_run_start(&run, 3, n, count_index, &cb);
    codegen_parallel_for(3, n, count_index, &ca);  // while `run` is offered
    codegen_run_finish(&run);
    EXPECT_EQ(codegen_thread_starts() - pooled, 2u);
    codegen_pool_end();
    codegen_pool_end();
    for (u32 i = 0; i < n; i++) {
        EXPECT_EQ(a[i].load(), 22u) << "index " << i;
        EXPECT_EQ(b[i].load(), 1u) << "index " << i;
    }
}

// A side run is taken whole by one helper while the offered runs go on
// with the others: here two side runs' jobs wait (for the state, never a
// time), each on a helper of its own, until the caller has finished runs of
// its own, which the third helper shares; a third side run meanwhile finds
// no room and its finish does it. Outside a set, or with no helper, the
// finish does it all; every index runs once either way.
struct SideWait {
    std::atomic<bool> started{false}, go{false};
    std::atomic<u32> runs{0};
};

void side_job(void *user, u32) {
    SideWait *w = static_cast<SideWait *>(user);
    w->started.store(true);
    while (!w->go.load()) std::this_thread::yield();
    w->runs.fetch_add(1);
}

TEST(CodegenPool, SideRunBesideTheOfferedRuns) {
    const u32 n = 400;
    std::vector<std::atomic<u32>> a(n);
    for (u32 i = 0; i < n; i++) a[i].store(0);
    Counts ca{a.data()};
    codegen_pool_begin(4);
    SideWait w, w2;
    CodegenRun side, side2;
    codegen_side_start(&side, 1, side_job, &w);
    while (!w.started.load()) std::this_thread::yield();  // a helper holds it
    codegen_side_start(&side2, 1, side_job, &w2);
    EXPECT_TRUE(side2.pooled);
    while (!w2.started.load()) std::this_thread::yield();  // another helper holds this one
    for (int k = 0; k < 5; k++) codegen_parallel_for(4, n, count_index, &ca);
    CodegenRun second;
    codegen_side_start(&second, n, count_index, &ca);  // no room: the finish does this one
    EXPECT_FALSE(second.pooled);
    codegen_side_finish(&second);
    w.go.store(true);
    codegen_side_finish(&side);
    EXPECT_EQ(w.runs.load(), 1u);
    w2.go.store(true);
    codegen_side_finish(&side2);
    EXPECT_EQ(w2.runs.load(), 1u);
    // Many jobs: the helper and the caller share them.
    CodegenRun many;
    codegen_side_start(&many, n, count_index, &ca);
    codegen_side_finish(&many);
    codegen_pool_end();
    // Outside a set: all on the caller.
    SideWait alone;
    alone.go.store(true);
    codegen_side_start(&side, 1, side_job, &alone);
    EXPECT_FALSE(alone.started.load());
    codegen_side_finish(&side);
    EXPECT_EQ(alone.runs.load(), 1u);
    for (u32 i = 0; i < n; i++) EXPECT_EQ(a[i].load(), 7u) << "index " << i;
}

// Deferred work runs once, on a helper of the caller's set, while the
// caller goes on (here it waits for the state, never a time); the next
// deferral, the set's dismissal or its end waits for it (or does it, when
// no helper took it yet). Outside a set it runs at once on the caller.
struct Deferred {
    std::atomic<u32> runs{0};
    std::atomic<bool> on_caller{false};
    std::thread::id caller;
};

void deferred_job(void *user) {
    Deferred *d = static_cast<Deferred *>(user);
    if (std::this_thread::get_id() == d->caller) d->on_caller.store(true);
    d->runs.fetch_add(1);
}

TEST(CodegenPool, DeferredWorkRunsOnAHelperAndIsWaitedFor) {
    Deferred d[4];
    for (Deferred &x : d) x.caller = std::this_thread::get_id();
    codegen_pool_begin(4);
    codegen_pool_defer(deferred_job, &d[0]);
    while (d[0].runs.load() == 0) std::this_thread::yield();
    EXPECT_FALSE(d[0].on_caller.load());
    codegen_pool_defer(deferred_job, &d[1]);  // waits for the first
    EXPECT_EQ(d[0].runs.load(), 1u);
    codegen_pool_end();
    EXPECT_EQ(d[1].runs.load(), 1u);
    codegen_pool_begin(4);
    codegen_pool_defer(deferred_job, &d[2]);
    codegen_pool_dismiss();
    EXPECT_EQ(d[2].runs.load(), 1u);
    codegen_pool_end();
    codegen_pool_defer(deferred_job, &d[3]);  // no set: at once, here
    EXPECT_EQ(d[3].runs.load(), 1u);
    EXPECT_TRUE(d[3].on_caller.load());
}

// A dismissed set ends while the caller works on: a nested dismissal does
// nothing, runs after the outermost one start threads of their own, every
// index still runs once, and the end joins the set (a second set starts
// afresh).
// The caller starts the first helpers of a set and they start the others:
// a set ended at once, while they are being started, stops starting them
// and ends every one started;
// a run offered before they are all there is done whole, and one whose
// helpers cannot be started at all is done by the caller.
TEST(CodegenPool, HelpersStartedByTheFirstOne) {
    const u32 n = 400;
    std::vector<std::atomic<u32>> a(n);
    for (u32 i = 0; i < n; i++) a[i].store(0);
    Counts ca{a.data()};
    u32 runs = 0;
    for (u32 every : {0u, 1u, 2u, 3u}) {
        codegen_fail_thread_starts(every);
        for (int round = 0; round < 20; round++) {
            u64 before = codegen_thread_starts();
            codegen_pool_begin(8);
            if (round % 2) {
                codegen_parallel_for(8, n, count_index, &ca);
                runs++;
            }
            codegen_pool_end();
            EXPECT_LE(codegen_thread_starts() - before, 7u) << "every " << every;
            if (every == 1) {
                EXPECT_EQ(codegen_thread_starts(), before) << "every start refused";
            }
        }
        u64 before = codegen_thread_starts();
        codegen_pool_begin(8);
        codegen_pool_wait_started();
        if (every == 0) {
            EXPECT_EQ(codegen_thread_starts() - before, 7u) << "all seven started";
        }
        codegen_parallel_for(8, n, count_index, &ca);
        runs++;
        codegen_pool_end();
    }
    codegen_fail_thread_starts(0);
    for (u32 i = 0; i < n; i++) EXPECT_EQ(a[i].load(), runs) << "index " << i;
}

// A run wakes only the sleeping helpers it has room for: a side run one, a
// run for two helpers two, not the whole set each time (a wake may come
// without a cause, hence the room left; waking every helper would be seven
// a run). Every index still runs once.
TEST(CodegenPool, RunsWakeOnlyTheHelpersTheyTake) {
    const u32 n = 64;
    std::vector<std::atomic<u32>> a(n);
    for (u32 i = 0; i < n; i++) a[i].store(0);
    Counts ca{a.data()};
    const u32 rounds = 10;
    codegen_pool_begin(8);
    u64 side_wakes = 0, pair_wakes = 0;
    for (u32 r = 0; r < rounds; r++) {
        codegen_pool_wait_asleep();
        u64 before = codegen_pool_wakes();
        CodegenRun side;
        codegen_side_start(&side, n, count_index, &ca);
        EXPECT_TRUE(side.pooled);
        codegen_side_finish(&side);
        side_wakes += codegen_pool_wakes() - before;
        codegen_pool_wait_asleep();
        before = codegen_pool_wakes();
        codegen_parallel_for(3, n, count_index, &ca);
        pair_wakes += codegen_pool_wakes() - before;
    }
    codegen_pool_wait_asleep();
    u64 before = codegen_pool_wakes();
    codegen_parallel_for(8, n, count_index, &ca);
    u64 all_wakes = codegen_pool_wakes() - before;
    codegen_pool_end();
    EXPECT_LE(side_wakes, 2u * rounds);
    EXPECT_LE(pair_wakes, 3u * rounds);
    EXPECT_LE(all_wakes, 7u * 2);
    for (u32 i = 0; i < n; i++) EXPECT_EQ(a[i].load(), 2 * rounds + 1) << "index " << i;
}

TEST(CodegenPool, DismissedSetEndsWhileTheCallerWorks) {
    const u32 n = 300;
    std::vector<std::atomic<u32>> a(n);
    for (u32 i = 0; i < n; i++) a[i].store(0);
    Counts ca{a.data()};
    for (int round = 0; round < 2; round++) {
        u64 before = codegen_thread_starts();
        codegen_pool_begin(4);
        codegen_pool_begin(4);
        codegen_pool_dismiss();  // nested: still the set's
        codegen_parallel_for(4, n, count_index, &ca);
        codegen_pool_wait_started();
        EXPECT_EQ(codegen_thread_starts() - before, 3u);
        codegen_pool_end();
        codegen_pool_dismiss();
        codegen_pool_dismiss();  // once is enough
        codegen_parallel_for(4, n, count_index, &ca);
        EXPECT_EQ(codegen_thread_starts() - before, 6u);
        codegen_pool_end();
        codegen_pool_dismiss();  // outside any set: nothing
        codegen_pool_end();      // unmatched: nothing
    }
    for (u32 i = 0; i < n; i++) EXPECT_EQ(a[i].load(), 4u) << "index " << i;
}

// The fixtures' texts, by name.
std::vector<std::pair<std::string, std::string>> fixture_texts() {
    std::vector<std::pair<std::string, std::string>> out;
    std::string dir = std::string(ZIRK_TEST_DATA) + "/codegen/fixtures";
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() <= 4 || n.compare(n.size() - 4, 4, ".tac") != 0) continue;
        std::ifstream in(dir + "/" + n, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out.push_back({n, ss.str()});
    }
    closedir(d);
    return out;
}

// When a helper cannot make its arena, the calling thread does that
// function as one thread would: with every arena refused, with every third
// refused (so a window mixes both), the result is the one-thread result,
// for the module of many functions and for every fixture, optimised or not.
TEST(CodegenThreads, RefusedJobArenasSameAsOneThread) {
    std::vector<std::pair<std::string, std::string>> texts = fixture_texts();
    ASSERT_GT(texts.size(), 10u);
    texts.push_back({"many functions", many_functions(700)});
    const TargetId targets[] = {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_LINUX_ARM64};
    const u32 every[] = {1, 3};
    for (const auto &t : texts)
        for (TargetId target : targets)
            for (int opt = 0; opt < 2; opt++) {
                bool ok1 = false;
                std::string one = generate(t.second, target, opt != 0, 1, &ok1);
                for (u32 e : every) {
                    codegen_fail_job_arenas(e);
                    bool ok8 = false;
                    std::string eight = generate(t.second, target, opt != 0, 8, &ok8, 7);
                    codegen_fail_job_arenas(0);
                    EXPECT_EQ(ok1, ok8) << t.first << " " << zirk_target_name(target) << " opt " << opt << ", every " << e
                                        << " arena refused";
                    EXPECT_TRUE(one == eight) << t.first << " " << zirk_target_name(target) << " opt " << opt << ", every " << e
                                              << " arena refused: 1 and 8 threads differ";
                }
            }
}

// A function the generator refuses in the middle of a window: the module
// fails with the same one message on every thread count, and the plans
// made ahead for the functions after it are dropped (the sanitizer builds
// see them freed and the helpers joined). A later function of the same
// window is refused too: only the first refusal is reported, as one thread
// never reaches the second.
TEST(CodegenThreads, RefusalInsideAWindowSameOnEveryCount) {
    std::string text = many_functions(700);
    const TargetId targets[] = {ZIRK_TARGET_LINUX, ZIRK_TARGET_LINUX_ARM64};
    for (TargetId t : targets)
        for (int opt = 0; opt < 2; opt++) {
            std::string err[2];
            const u32 counts[2] = {1, 8};
            for (int c = 0; c < 2; c++) {
                ZirkArena *arena = zirk_arena_create(0);
                TacTextError e;
                TacModule *m = tac_text_read(arena, text.data(), static_cast<u32>(text.size()), &e);
                ASSERT_NE(m, nullptr) << e.line << ": " << e.message;
                // The first load of f350 and of f400 names a local the
                // function does not have.
                u32 bent = 0;
                for (u32 i = 0; i < m->fn_count; i++) {
                    if (!zirk_same_bytes(m->fns[i].name, m->fns[i].name_len, "f350", 4) &&
                        !zirk_same_bytes(m->fns[i].name, m->fns[i].name_len, "f400", 4))
                        continue;
                    bool done = false;
                    for (u32 b = 0; b < m->fns[i].block_count && !done; b++)
                        for (u32 k = 0; k < m->fns[i].blocks[b].instr_count && !done; k++) {
                            TacInstr *in = &m->fns[i].blocks[b].instrs[k];
                            if (in->op == TAC_LOAD) in->a.value = 1000, done = true;
                        }
                    bent += done ? 1 : 0;
                }
                ASSERT_EQ(bent, 2u);
                u32 before = codegen_threads();
                codegen_set_threads(counts[c]);
                x64_codegen_set_optimize(opt != 0);
                aarch64_codegen_set_optimize(opt != 0);
                // Chunks of 7 functions: f350 and f400 are emitted by jobs
                // of one window.
                x64_codegen_set_emit_chunk(7);
                aarch64_codegen_set_emit_chunk(7);
                testing::internal::CaptureStderr();
                CodegenResult *r = t == ZIRK_TARGET_LINUX_ARM64 ? aarch64_codegen(arena, m, t) : x64_codegen(arena, m, t);
                err[c] = testing::internal::GetCapturedStderr();
                x64_codegen_set_emit_chunk(0);
                aarch64_codegen_set_emit_chunk(0);
                x64_codegen_set_optimize(true);
                aarch64_codegen_set_optimize(true);
                codegen_set_threads(before);
                EXPECT_EQ(r, nullptr) << zirk_target_name(t) << " opt " << opt << ", " << counts[c] << " threads";
                if (r) codegen_result_free_code(r);
                zirk_arena_destroy(arena);
            }
            EXPECT_NE(err[0].find("'f350'"), std::string::npos) << err[0];
            EXPECT_EQ(err[0].find("'f400'"), std::string::npos) << err[0];
            EXPECT_EQ(err[0], err[1]) << zirk_target_name(t) << " opt " << opt;
        }
}

TEST(CodegenThreads, FixturesSameOnEveryCount) {
    std::string dir = std::string(ZIRK_TEST_DATA) + "/codegen/fixtures";
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tac") == 0) names.push_back(n);
    }
    closedir(d);
    ASSERT_GT(names.size(), 10u);
    for (const std::string &n : names) {
        std::ifstream in(dir + "/" + n, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        expect_same(n, ss.str());
    }
}

bool any_body(const TacFn *f) { return f->block_count != 0; }
void no_release(void *) {}

// The chunks gathered from the module's functions: first, end and functions
// of each, window after window.
std::string chunk_cuts(TacModule *m, const u32 *fn_instrs, u32 counted) {
    std::vector<u8> mem(8 * sizeof(CodegenChunk));
    CodegenEmitWindow w = {};
    w.module = m;
    w.chunks = mem.data();
    w.stride = sizeof(CodegenChunk);
    w.size = 8;
    w.max_instrs = 60;
    w.takes = any_body;
    w.release = no_release;
    w.fn_instrs = fn_instrs;
    w.fn_counted = counted;
    std::ostringstream o;
    for (u32 from = 0, jobs = 0; from < m->fn_count;) {
        from = codegen_emit_gather(&w, from, &jobs);
        for (u32 k = 0; k < jobs; k++) {
            const CodegenChunk *c = codegen_emit_chunk(&w, k);
            o << c->first << "-" << c->end << ":" << c->body_count << " ";
        }
        o << "| ";
    }
    return o.str();
}

// A chunk is cut by the instructions of its functions, counted from their
// blocks or taken from the module's count; functions past the count (added
// after it was made) are counted from their blocks, never read from the table.
TEST(CodegenPool, ChunksCutTheSameFromTheModulesCount) {
    ZirkArena *arena = zirk_arena_create(0);
    std::string text = many_functions(60);
    TacTextError err;
    TacModule *m = tac_text_read(arena, text.data(), static_cast<u32>(text.size()), &err);
    ASSERT_NE(m, nullptr) << err.line << ": " << err.message;
    std::vector<u32> table(m->fn_count);
    for (u32 i = 0; i < m->fn_count; i++)
        for (u32 b = 0; b < m->fns[i].block_count; b++) table[i] += m->fns[i].blocks[b].instr_count + 1;
    std::string counted = chunk_cuts(m, nullptr, 0);
    EXPECT_NE(counted.find("| "), counted.rfind("| ")) << "more than one window: " << counted;
    EXPECT_EQ(chunk_cuts(m, table.data(), m->fn_count), counted);
    // Only the first half counted: the table's second half is poisoned.
    u32 half = m->fn_count / 2;
    for (u32 i = half; i < m->fn_count; i++) table[i] = 0;
    EXPECT_EQ(chunk_cuts(m, table.data(), half), counted);
    zirk_arena_destroy(arena);
}

void no_emit(void *, u32) {}

// The chunks of the first window codegen_emit_begin makes for `threads`
// threads from a window of `per_thread` chunks of at most `max_instrs` each:
// each chunk's instructions from the module's count.
std::vector<u64> first_window(TacModule *m, const u32 *fn_instrs, u32 threads, u32 per_thread, u32 max_instrs) {
    CodegenEmitWindow like = {};
    like.module = m;
    like.stride = sizeof(CodegenChunk);
    like.size = per_thread;
    like.max_instrs = max_instrs;
    like.takes = any_body;
    like.release = no_release;
    like.fn_instrs = fn_instrs;
    like.fn_counted = fn_instrs ? m->fn_count : 0;
    CodegenEmitWindow ew[2] = {};
    CodegenWindows ws = {};
    std::vector<u64> chunks;
    if (!codegen_emit_begin(&ws, ew, threads, &like, no_emit)) return chunks;
    CodegenEmitWindow *w = static_cast<CodegenEmitWindow *>(codegen_windows_rotate(&ws, 0));
    for (u32 k = 0; k < w->count; k++) {
        const CodegenChunk *c = codegen_emit_chunk(w, k);
        u64 n = 0;
        for (u32 i = c->first; i < c->end; i++)
            for (u32 b = 0; b < m->fns[i].block_count; b++) n += m->fns[i].blocks[b].instr_count + 1;
        chunks.push_back(n);
    }
    codegen_windows_end(&ws);
    return chunks;
}

// A module that fills less than a window of the largest chunks is cut finer,
// so that every thread has a few chunks to take (one that drew a small chunk
// does not wait long for the last one), but no chunk is cut below 512
// instructions, where its own bookkeeping would outweigh its share; a large
// module, or one without the module's count, keeps the largest chunks.
TEST(CodegenPool, ModuleCutIntoChunksForEveryThread) {
    struct Case {
        u32 fns, threads;
    } cases[] = {{600, 4}, {600, 8}, {60, 4}, {3000, 2}};
    for (const Case &k : cases) {
        ZirkArena *arena = zirk_arena_create(0);
        std::string text = many_functions(k.fns);
        TacTextError err;
        TacModule *m = tac_text_read(arena, text.data(), static_cast<u32>(text.size()), &err);
        ASSERT_NE(m, nullptr) << err.line << ": " << err.message;
        std::vector<u32> table(m->fn_count);
        u64 total = 0, largest = 0;
        for (u32 i = 0; i < m->fn_count; i++) {
            for (u32 b = 0; b < m->fns[i].block_count; b++) table[i] += m->fns[i].blocks[b].instr_count + 1;
            total += table[i];
            largest = std::max<u64>(largest, table[i]);
        }
        const u32 per_thread = 4, max_instrs = 4096;
        std::vector<u64> cut = first_window(m, table.data(), k.threads, per_thread, max_instrs);
        ASSERT_FALSE(cut.empty()) << k.fns;
        u64 share = total / (per_thread * k.threads);
        u64 limit = share > max_instrs ? max_instrs : share > 512 ? share : 512;
        for (size_t c = 0; c < cut.size(); c++) {
            // A chunk ends with the function that takes it to its limit.
            EXPECT_LT(cut[c], limit + largest) << k.fns << " fns, " << k.threads << " threads, chunk " << c;
            if (c + 1 < cut.size()) {
                EXPECT_GE(cut[c], limit) << k.fns << " fns, " << k.threads << " threads, chunk " << c;
            }
        }
        if (share >= 512 && share < max_instrs) {
            EXPECT_GE(cut.size(), static_cast<size_t>(per_thread * k.threads) - 1) << k.fns << " fns, " << k.threads << " threads";
        }
        // Without the module's count, the chunks are cut at the largest size.
        std::vector<u64> uncounted = first_window(m, nullptr, k.threads, per_thread, max_instrs);
        for (size_t c = 0; c + 1 < uncounted.size(); c++) EXPECT_GE(uncounted[c], max_instrs) << k.fns << " fns";
        zirk_arena_destroy(arena);
    }
}

// A window of test jobs: job k writes its value once; the window holds the
// functions [from, from + size) of a module of `fns`.
struct StreamWindow {
    u32 from, count, size, fns;
    std::atomic<u32> runs[CODEGEN_STREAM_JOBS];
    u64 value[CODEGEN_STREAM_JOBS];
    // The job a lead callback names (from the window's end: 1 is its last
    // job), and the order the jobs started in.
    u32 lead_back = 0;
    std::atomic<u32> started{0};
    u32 turn[CODEGEN_STREAM_JOBS];
};

u32 stream_gather(void *window, u32 from, u32 *jobs) {
    StreamWindow *w = static_cast<StreamWindow *>(window);
    w->from = from;
    w->count = from < w->fns ? std::min(w->size, w->fns - from) : 0;
    for (u32 k = 0; k < w->count; k++) {
        w->runs[k].store(0);
        w->value[k] = 0;
    }
    w->started.store(0);
    *jobs = w->count;
    return from + w->count;
}

u32 stream_lead(void *window) {
    StreamWindow *w = static_cast<StreamWindow *>(window);
    return w->lead_back <= w->count ? w->count - w->lead_back : w->count + 3;  // past the jobs: none
}

void stream_job(void *window, u32 k) {
    StreamWindow *w = static_cast<StreamWindow *>(window);
    w->turn[k] = w->started.fetch_add(1);
    // Work of different lengths, so that jobs end out of order.
    u64 v = w->from + k + 1;
    for (u32 i = 0; i < ((k * 7919u) % 13u) * 20000u; i++) v = v * 6364136223846793005ull + 1442695040888963407ull;
    w->value[k] = v | 1;
    w->runs[k].fetch_add(1);
}

bool stream_alloc(void *user, void *window) {
    static_cast<StreamWindow *>(window)->size = *static_cast<const u32 *>(user);
    return true;
}

void stream_release(void *) {}

// A window that holds the rest of the module is streamed: the rotation
// returns before its jobs are done, and the wait for each job, in order,
// sees it done, every job made once, whether helpers come from a pool, are
// started for the run, or cannot be started at all. A module of more than
// one window, or a caller that does not wait (no stream end), is made a
// window at a time as before.
TEST(CodegenPool, WindowHoldingTheRestIsStreamed) {
    struct Case {
        u32 fns, size, threads;
        bool pool, stream;
        u32 fail_every;
    } cases[] = {
        {40, 64, 8, true, true, 0}, {40, 64, 8, false, true, 0}, {64, 64, 4, true, true, 0},
        {40, 64, 8, true, true, 1}, {40, 64, 3, true, true, 2}, {2, 64, 8, true, true, 0},
        {40, 16, 8, true, true, 0}, {40, 64, 8, true, false, 0}, {40, 64, 1, false, true, 0},
    };
    for (const Case &k : cases) {
        codegen_fail_thread_starts(k.fail_every);
        if (k.pool) codegen_pool_begin(k.threads);
        StreamWindow w0, w1;
        w0.fns = w1.fns = k.fns;
        CodegenWindows ws = {};
        ASSERT_TRUE(codegen_windows_begin(&ws, k.threads, &w0, &w1, stream_alloc, const_cast<u32 *>(&k.size), stream_gather,
                                          stream_job, stream_release));
        if (k.stream) ws.stream_end = k.fns;
        std::string where = std::to_string(k.fns) + " fns, window " + std::to_string(k.size) + ", " +
                            std::to_string(k.threads) + " threads" + (k.pool ? ", pool" : "") +
                            (k.stream ? "" : ", not streamed") + ", failing " + std::to_string(k.fail_every);
        u32 at = 0;
        StreamWindow *w = static_cast<StreamWindow *>(codegen_windows_rotate(&ws, 0));
        bool streams = k.stream && k.threads > 1 && k.fns <= k.size && k.fns > 1;
        EXPECT_EQ(ws.streaming, streams) << where;
        while (at < k.fns) {
            ASSERT_EQ(w->from, at) << where;
            for (u32 j = 0; j < w->count; j++) {
                codegen_windows_await(&ws, j);
                EXPECT_EQ(w->runs[j].load(), 1u) << where << ", job " << j;
                EXPECT_EQ(w->value[j] & 1, 1u) << where << ", job " << j;
            }
            at += w->count;
            if (at < k.fns) w = static_cast<StreamWindow *>(codegen_windows_rotate(&ws, at));
        }
        codegen_windows_end(&ws);
        EXPECT_FALSE(ws.streaming) << where;
        // Nobody made a job twice once everything ended.
        for (u32 j = 0; j < w->count; j++) EXPECT_EQ(w->runs[j].load(), 1u) << where << ", job " << j;
        if (k.pool) codegen_pool_end();
        codegen_fail_thread_starts(0);
    }
}

}  // namespace

namespace {

// What the module passes' walk showed the generator: each walked function's
// ranges, the walk's end and the functions walked again.
struct WalkSeen {
    TacModule *m;
    std::vector<std::atomic<u32>> *ranged;
    u32 walked_calls = 0, walked_count = 0, declared = TAC_NONE;
    std::vector<u32> again;
};

void seen_range(void *user, u32 first, u32 end) {
    WalkSeen *s = static_cast<WalkSeen *>(user);
    for (u32 i = first; i < end; i++) (*s->ranged)[i].fetch_add(1);
}

// Declares a function with no body, as a generator's allocator does.
void seen_walked(void *user, u32 count) {
    WalkSeen *s = static_cast<WalkSeen *>(user);
    s->walked_calls++;
    s->walked_count = count;
    if (tac_fn_create(s->m, "declared", 8, 1)) s->declared = s->m->fn_count - 1;
}

void seen_again(void *user, u32 fn) { static_cast<WalkSeen *>(user)->again.push_back(fn); }

}  // namespace

// The generator's walk rides on the module passes': every function there
// was is walked once, on every thread count; the end of the walk comes
// before any pass adds a function; what the passes rewrite (a function
// holding a trap) or add (a declaration made at the walk's end, the trap
// routine) is walked again, and nothing else is.
TEST(CodegenPool, PrepareWalkSeesEveryFunctionAndWhatThePassesChanged) {
    for (u32 threads : {1u, 4u}) {
        codegen_set_threads(threads);
        ZirkArena *arena = zirk_arena_create(0);
        std::string text = many_functions(300);
        // Without its own trap routine (the passes add one), with a module
        // string for the trap after many_functions' own.
        const std::string routine =
            "fn __zirk_trap (params=2, locals=0, regs=2):\n  kinds: r0=ptr r1=u64\n  bb0:\n    jump bb1\n  bb1:\n    jump bb1\n";
        size_t at = text.find(routine);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, routine.size(), "  [1] \"trap: boom\\n\"\n");
        text += "fn trapping (params=0, locals=0, regs=1):\n  bb0:\n    trap \"trap: boom\\n\" at \"m.zirk\":2:3\n    ret\n";
        TacTextError err;
        TacModule *m = tac_text_read(arena, text.data(), static_cast<u32>(text.size()), &err);
        ASSERT_NE(m, nullptr) << err.line << ": " << err.message;
        u32 n = m->fn_count, trapping = n - 1;
        std::vector<std::atomic<u32>> ranged(n + 64);
        for (auto &r : ranged) r.store(0);
        WalkSeen s;
        s.m = m;
        s.ranged = &ranged;
        CodegenPrepareWalk walk = {seen_range, seen_walked, seen_again, &s};
        codegen_pool_begin(threads);
        bool ok = codegen_prepare_module(arena, m, ZIRK_TARGET_LINUX, &walk);
        codegen_pool_end();
        ASSERT_TRUE(ok);
        for (u32 i = 0; i < n; i++) EXPECT_EQ(ranged[i].load(), 1u) << "function " << i << ", " << threads << " threads";
        for (u32 i = n; i < ranged.size(); i++) EXPECT_EQ(ranged[i].load(), 0u) << "function " << i;
        EXPECT_EQ(s.walked_calls, 1u);
        EXPECT_EQ(s.walked_count, n);
        ASSERT_EQ(s.declared, n);
        EXPECT_GT(m->fn_count, n + 1) << "the trap's routine was added";
        std::vector<u32> want = {trapping};
        for (u32 i = n; i < m->fn_count; i++) want.push_back(i);
        EXPECT_EQ(s.again, want) << threads << " threads";
        zirk_arena_destroy(arena);
    }
    codegen_set_threads(0);
}

namespace {

// A window's lead job is handed out first and the others follow in window
// order (on one thread, the order they run in); a lead past the window's
// jobs leads nothing. Streamed or not, every job is made once and each
// wait sees its own job done.
TEST(CodegenPool, WindowLeadJobHandedOutFirst) {
    struct Case {
        u32 fns, size, threads, lead_back;
        bool stream;
    } cases[] = {
        {40, 16, 1, 1, false}, {40, 16, 1, 5, false}, {40, 16, 1, 16, false}, {40, 16, 1, 99, false},
        {40, 64, 8, 1, true},  {40, 64, 8, 20, true}, {40, 16, 8, 1, false},  {40, 64, 3, 40, true},
    };
    for (const Case &k : cases) {
        codegen_pool_begin(k.threads);
        StreamWindow w0, w1;
        w0.fns = w1.fns = k.fns;
        w0.lead_back = w1.lead_back = k.lead_back;
        CodegenWindows ws = {};
        ASSERT_TRUE(codegen_windows_begin(&ws, k.threads, &w0, &w1, stream_alloc, const_cast<u32 *>(&k.size), stream_gather,
                                          stream_job, stream_release));
        ws.lead = stream_lead;
        if (k.stream) ws.stream_end = k.fns;
        std::string where = std::to_string(k.fns) + " fns, window " + std::to_string(k.size) + ", " +
                            std::to_string(k.threads) + " threads, lead " + std::to_string(k.lead_back) + " from the end";
        u32 at = 0;
        StreamWindow *w = static_cast<StreamWindow *>(codegen_windows_rotate(&ws, 0));
        while (at < k.fns) {
            for (u32 j = 0; j < w->count; j++) {
                codegen_windows_await(&ws, j);
                EXPECT_EQ(w->runs[j].load(), 1u) << where << ", job " << j;
                EXPECT_EQ(w->value[j] & 1, 1u) << where << ", job " << j;
            }
            if (k.threads == 1) {
                u32 lead = k.lead_back <= w->count ? w->count - k.lead_back : 0;
                for (u32 j = 0; j < w->count; j++)
                    EXPECT_EQ(w->turn[j], j == lead ? 0 : j < lead ? j + 1 : j) << where << ", job " << j;
            }
            at += w->count;
            if (at < k.fns) w = static_cast<StreamWindow *>(codegen_windows_rotate(&ws, at));
        }
        codegen_windows_end(&ws);
        for (u32 j = 0; j < w->count; j++) EXPECT_EQ(w->runs[j].load(), 1u) << where << ", job " << j;
        codegen_pool_end();
    }
}

}  // namespace

namespace {

// A job takes `most` items, or fewer where that leaves a thread less than
// CODEGEN_JOBS_PER_THREAD jobs, never below CODEGEN_JOB_LEAST; the jobs
// then cover the items with at least that many per thread.
TEST(CodegenPool, JobItemsCutFinerForFewItems) {
    struct Case {
        u32 count, threads, most, want;
    } cases[] = {
        {581, 8, 64, 19}, {5700, 8, 64, 64}, {2048, 8, 64, 64}, {2047, 8, 64, 64}, {100, 8, 64, 8},
        {0, 8, 64, 8},    {581, 1, 64, 64},  {581, 0, 64, 64},  {40, 16, 64, 8},   {581, 8, 4, 4},
    };
    for (const Case &c : cases) {
        u32 per = codegen_job_items(c.count, c.threads, c.most);
        EXPECT_EQ(per, c.want) << c.count << " items, " << c.threads << " threads, at most " << c.most;
        u64 jobs = (c.count + per - 1) / per;
        if (per > CODEGEN_JOB_LEAST && per < c.most) {
            EXPECT_GE(jobs, static_cast<u64>(c.threads) * CODEGEN_JOBS_PER_THREAD - CODEGEN_JOBS_PER_THREAD) << c.count;
        }
    }
}

}  // namespace

namespace {

// Windows whose release counts which record it was handed: the copies that
// codegen_windows_end_beside keeps, never the caller's own records.
struct HeldTestWindow {
    u32 size, from, count, id;
    const HeldTestWindow *own;  // the caller's record this one started as
    u32 *released;              // per window id: releases of a copy
    u32 *released_own;          // per window id: releases of the caller's record
};

bool held_alloc(void *user, void *window) {
    HeldTestWindow *w = static_cast<HeldTestWindow *>(window);
    w->size = *static_cast<const u32 *>(user);
    w->own = w;
    return true;
}

u32 held_gather(void *window, u32 from, u32 *jobs) {
    HeldTestWindow *w = static_cast<HeldTestWindow *>(window);
    w->from = from;
    w->count = w->size;
    *jobs = w->count;
    return from + w->count;
}

void held_job(void *, u32) {}

void held_release(void *window) {
    HeldTestWindow *w = static_cast<HeldTestWindow *>(window);
    if (w == w->own) w->released_own[w->id]++;
    else w->released[w->id]++;
}

// Ending the windows beside the caller releases each made window once, as a
// copy of its record (the caller's records may be gone by then), with or
// without a pool, and leaves the windows ended with their release as it
// was; windows never begun release nothing.
TEST(CodegenPool, WindowsEndedBesideReleaseTheirCopiesOnce) {
    struct Case {
        u32 threads;
        bool pool, begun;
        u32 windows_used;  // rotations before the end
    } cases[] = {{4, true, true, 3}, {4, true, true, 1}, {4, false, true, 2}, {1, false, true, 1}, {4, true, false, 0}};
    for (const Case &k : cases) {
        if (k.pool) codegen_pool_begin(k.threads);
        u32 size = 8, released[2] = {0, 0}, released_own[2] = {0, 0};
        HeldTestWindow w[2] = {};
        CodegenWindows ws = {};
        std::string where = std::to_string(k.threads) + " threads" + (k.pool ? ", pool" : "") +
                            (k.begun ? "" : ", never begun") + ", " + std::to_string(k.windows_used) + " rotations";
        if (k.begun) {
            ASSERT_TRUE(codegen_windows_begin(&ws, k.threads, &w[0], &w[1], held_alloc, &size, held_gather, held_job,
                                              held_release))
                << where;
            for (u32 i = 0; i < 2; i++) w[i].id = i, w[i].released = released, w[i].released_own = released_own;
            for (u32 r = 0; r < k.windows_used; r++) codegen_windows_rotate(&ws, r * size);
        }
        codegen_windows_end_beside(&ws, w, sizeof(HeldTestWindow));
        EXPECT_EQ(ws.window[0], nullptr) << where;
        EXPECT_EQ(ws.window[1], nullptr) << where;
        if (k.begun) {
            EXPECT_EQ(ws.release, &held_release) << where;
        }
        // The pool's end waits for what it was handed.
        if (k.pool) codegen_pool_end();
        for (u32 i = 0; i < 2; i++) {
            EXPECT_EQ(released[i], k.begun ? 1u : 0u) << where << ", window " << i;
            EXPECT_EQ(released_own[i], 0u) << where << ", window " << i;
        }
    }
}

}  // namespace
