// Differential tests of the function optimiser: random scalar programs give
// the same results in the virtual machine with the optimiser off and on (both
// ISAs, with and without the inliner), and the same output as their C
// translation built by gcc -O0 -fwrapv. The count of programs is fixed
// (ZIRK_OPT_DIFF_COUNT raises it for longer runs by hand); every mismatch ever
// found is kept under fixtures/opt/diff and replayed here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "opt_gen.h"
#include "tac/opt_fn.h"
#include "tac/opt_inline.h"
#include "tac_roundtrip.h"
#include "vm/vm.h"

#include <dirent.h>
#include <unistd.h>

namespace {

struct Config {
    int isa;   // -1: optimiser off
    int mode;  // inliner mode, -1 for none, or k_plain_splices
};

// The machine's plain run: its splices of tiny leaves alone, no optimiser.
const int k_plain_splices = 100;
u64 g_spliced;  // functions the plain run's splices changed, over the programs run

const Config k_configs[] = {
    {0, -1}, {1, -1}, {0, TAC_INLINE_X64}, {0, TAC_INLINE_VM}, {1, TAC_INLINE_ARM64}, {0, k_plain_splices},
};

struct Outcome {
    std::vector<std::string> lines;  // one per call: the value or the error
    bool input_unchanged = true;
};

// Reads the module, optimises every function under `cfg` (all results made
// from the unchanged module, as the machine does one function at a time),
// then runs the calls in one machine.
Outcome run(const std::string &text, const std::vector<optgen::Gen::Call> &calls, Config cfg) {
    Outcome out;
    ZirkArena *a = zirk_arena_create(1 << 20);
    std::string msg;
    TacModule *m = tac_read_text(a, text, &msg);
    if (!m) {
        out.lines.push_back("read error: " + msg);
        zirk_arena_destroy(a);
        return out;
    }
    if (cfg.isa >= 0) {
        std::string before = tac_text_of(m);
        u8 *rec = cfg.mode >= 0 ? tac_recursive_fns(a, m) : nullptr;
        std::vector<TacFn> res(m->fn_count);
        for (u32 k = 0; k < m->fn_count; k++) {
            TacFn *f = &m->fns[k];
            if (cfg.mode == k_plain_splices) {
                const TacFn *t = tac_inline_tiny_vm(a, m, k, rec);
                g_spliced += t != f;
                res[k] = *t;
                continue;
            }
            if (cfg.mode >= 0) f = tac_inline_fn(a, m, k, cfg.mode, rec);
            // The machine's inliner mode goes with its own optimiser form, as
            // its preparation has them.
            res[k] = *(cfg.mode == TAC_INLINE_VM ? tac_opt_fn_vm(a, f) : tac_opt_fn_isa(a, f, static_cast<u32>(cfg.isa)));
        }
        out.input_unchanged = tac_text_of(m) == before;
        for (u32 k = 0; k < m->fn_count; k++) m->fns[k] = res[k];
    }
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.fuel = 200000000;
    VmState *vm = zirk_vm_create(m, &o);
    if (!vm) {
        out.lines.push_back("no machine");
        zirk_arena_destroy(a);
        return out;
    }
    for (const auto &c : calls) {
        std::vector<u64> w;
        for (i64 v : c.args) w.push_back(static_cast<u64>(v));
        u64 r = zirk_vm_call(vm, static_cast<u32>(c.fn), w.data(), static_cast<u32>(w.size()));
        if (vm->error) {
            out.lines.push_back(std::string("error: ") + vm->error);
            break;
        }
        out.lines.push_back(std::to_string(static_cast<long long>(r)));
    }
    zirk_vm_destroy(vm);
    zirk_arena_destroy(a);
    return out;
}

std::string join(const std::vector<std::string> &v) {
    std::string s;
    for (auto &x : v) s += x + "\n";
    return s;
}

std::string calls_comment(const std::vector<optgen::Gen::Call> &calls) {
    std::string s;
    for (auto &c : calls) {
        s += "# call " + std::to_string(c.fn);
        for (i64 v : c.args) s += " " + std::to_string(v);
        s += "\n";
    }
    return s;
}

int program_count() {
    const char *e = getenv("ZIRK_OPT_DIFF_COUNT");
    if (e && *e) return atoi(e);
    return 400;
}

// Checks one program under every configuration; on a mismatch the program is
// written next to the test binary for keeping as a fixture.
void check_program(const std::string &tac, const std::vector<optgen::Gen::Call> &calls, const std::string &name) {
    Outcome ref = run(tac, calls, {-1, -1});
    ASSERT_FALSE(ref.lines.empty());
    ASSERT_EQ(ref.lines[0].rfind("read error", 0), std::string::npos) << ref.lines[0] << "\n" << tac;
    for (const Config &c : k_configs) {
        Outcome got = run(tac, calls, c);
        EXPECT_TRUE(got.input_unchanged) << name << ": the input module changed (isa " << c.isa << ")";
        if (got.lines != ref.lines) {
            std::string file = "opt_mismatch_" + name + ".tac";
            std::ofstream(file) << calls_comment(calls) << tac;
            ADD_FAILURE() << name << " differs with isa " << c.isa << (c.mode == k_plain_splices ? std::string(" and the plain run's splices") : c.mode >= 0 ? " and inliner mode " + std::to_string(c.mode) : std::string()) << ":\nwant\n"
                          << join(ref.lines) << "got\n" << join(got.lines) << "(kept in " << file << ")";
            return;
        }
    }
}

TEST(OptDiff, RandomProgramsAgreeWithTheOptimiserOffAndOn) {
    int n = program_count();
    for (int seed = 0; seed < n; seed++) {
        optgen::Gen g(static_cast<u64>(seed) * 0x9E3779B97F4A7C15ull + 1);
        std::string tac, cc;
        g.program(&tac, &cc);
        check_program(tac, g.calls, "seed" + std::to_string(seed));
        if (HasFailure()) return;
    }
    EXPECT_GT(g_spliced, 0u) << "the plain run's splices were tried on no function";
}

// Builds a C twin with gcc -O0 -fwrapv and gives its output lines; false with
// a message when it cannot be built or run.
bool run_c_twin(const std::string &file, std::vector<std::string> *lines, std::string *why) {
#ifdef _WIN32
    (void)file, (void)lines;
    *why = "gcc runs natively only";
    return false;
#else
    if (system("gcc --version >/dev/null 2>&1") != 0) {
        *why = "judge missing: gcc";
        return false;
    }
    std::string base = "opt_twin_" + std::to_string(static_cast<long>(getpid()));
    std::string cmd = "gcc -O0 -fwrapv -w -o " + base + " '" + file + "' && ./" + base + " > " + base + ".out";
    bool ok = system(cmd.c_str()) == 0;
    std::ifstream in(base + ".out");
    std::string line;
    while (std::getline(in, line)) lines->push_back(line);
    remove((base + ".out").c_str());
    remove(base.c_str());
    if (!ok) *why = "cannot build or run " + file;
    return ok;
#endif
}

// Fixtures: TAC text with "# call FN ARGS..." lines (FN an index). A fixture
// with a C twin (the same name ending in .c, printing each call's result)
// is judged by it as well.
TEST(OptDiff, KeptMismatchesAgree) {
    std::string dir = std::string(ZIRK_TEST_DATA) + "/tac/fixtures/opt/diff";
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    int seen = 0;
    std::string twins_skipped;
    while (dirent *e = readdir(d)) {
        std::string nm = e->d_name;
        if (nm.size() < 4 || nm.substr(nm.size() - 4) != ".tac") continue;
        std::ifstream in(dir + "/" + nm);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        std::vector<optgen::Gen::Call> calls;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("# call ", 0) != 0) continue;
            std::istringstream f(line.substr(7));
            optgen::Gen::Call c;
            f >> c.fn;
            long long v;
            while (f >> v) c.args.push_back(v);
            calls.push_back(c);
        }
        check_program(text, calls, nm);
        std::string twin = dir + "/" + nm.substr(0, nm.size() - 4) + ".c";
        if (std::ifstream(twin).good()) {
            std::vector<std::string> want;
            std::string why;
            if (run_c_twin(twin, &want, &why)) {
                EXPECT_EQ(run(text, calls, {-1, -1}).lines, want) << nm << ": the plain run and the C twin differ";
            } else if (why.rfind("cannot", 0) == 0) {
                ADD_FAILURE() << why;
            } else {
                twins_skipped = why;
            }
        }
        seen++;
    }
    closedir(d);
    EXPECT_GT(seen, 0);
    if (!twins_skipped.empty()) GTEST_SKIP() << "C twins not judged: " << twins_skipped;
}

// The outside judge: the same programs as C, built by gcc -O0 -fwrapv.
TEST(OptDiff, RandomProgramsAgreeWithGcc) {
#ifdef _WIN32
    GTEST_SKIP() << "gcc runs natively only";
#else
    if (system("gcc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "judge missing: gcc";
    int n = program_count() / 10;
    if (n < 1) n = 1;
    // One name per process: runs side by side must not share the files.
    std::string base = "opt_gcc_judge_" + std::to_string(static_cast<long>(getpid()));
    for (int seed = 0; seed < n; seed++) {
        optgen::Gen g(static_cast<u64>(seed) * 0xD1B54A32D192ED03ull + 7);
        std::string tac, cc;
        g.program(&tac, &cc);
        std::ofstream(base + ".c") << cc;
        std::string cmd = "gcc -O0 -fwrapv -w -o " + base + " " + base + ".c && ./" + base + " > " + base + ".out";
        ASSERT_EQ(system(cmd.c_str()), 0) << cc;
        std::ifstream in(base + ".out");
        std::vector<std::string> want;
        std::string line;
        while (std::getline(in, line)) want.push_back(line);
        Outcome got = run(tac, g.calls, {0, TAC_INLINE_X64});
        EXPECT_EQ(got.lines, want) << "seed " << seed << "\n" << cc << "\n" << tac;
        if (HasFailure()) return;
    }
    remove((base + ".c").c_str());
    remove((base + ".out").c_str());
    remove(base.c_str());
#endif
}

}  // namespace
