// The optimiser's random program generator feeds the native comparison: each
// program gets a main that prints the results of its calls through the C
// library's write, and the built linux executable must print what the
// virtual machine prints for the same module.
#include <gtest/gtest.h>

#include "run_capture.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "../tac/opt_gen.h"
#include "front/base.h"

namespace {

#ifndef _WIN32
std::string capture(const std::string &cmd, int *status) { return run_capture(cmd, status); }

// A main that calls each of the program's calls and writes the results.
std::string with_main(const std::string &tac, const std::vector<optgen::Gen::Call> &calls) {
    std::string t = tac;
    t += "fn write (params=3, locals=0, regs=3):\n  result i64\n  link lib=\"libc.so.6\"\n";
    std::string body;
    int r = 0;
    auto reg = [&]() { return "%r" + std::to_string(r++); };
    std::string one = reg(), nl = reg(), nlen = reg();
    body += "    " + one + " = const_int 1\n";
    body += "    " + nl + " = const_str \"\\n\"\n";
    body += "    " + nlen + " = const_int 1\n";
    for (const auto &c : calls) {
        std::vector<std::string> args;
        for (long long a : c.args) {
            std::string x = reg();
            body += "    " + x + " = const_int " + std::to_string(a) + "\n";
            args.push_back(x);
        }
        for (size_t i = 0; i < args.size(); i++) body += "    arg " + args[i] + ", " + std::to_string(i) + "\n";
        std::string res = reg(), s = reg(), p = reg(), l = reg(), w = reg();
        body += "    " + res + " = call @f" + std::to_string(c.fn) + ", argc=" + std::to_string(args.size()) + "\n";
        body += "    " + s + " = int_to_str " + res + " !extra=2\n";
        body += "    " + p + " = load_field " + s + ", 0\n";
        body += "    " + l + " = load_field " + s + ", 8\n";
        body += "    arg " + one + ", 0\n    arg " + p + ", 1\n    arg " + l + ", 2\n";
        body += "    " + w + " = call @write, argc=3\n";
        body += "    arg " + one + ", 0\n    arg " + nl + ", 1\n    arg " + nlen + ", 2\n";
        body += "    " + w + " = call @write, argc=3\n";
    }
    std::string z = reg();
    body += "    " + z + " = const_int 0\n    ret " + z + "\n";
    t += "fn main (params=0, locals=0, regs=" + std::to_string(r) + "):\n  result i64\n  bb0:\n" + body;
    return t;
}
#endif

#ifndef _WIN32
// Builds the generator's programs with the given build options for a target
// and compares each run (through the runner, when there is one) with the
// machine's: 200 per run, ZIRK_RANDOM_CASES for a longer campaign by hand.
void random_programs(const char *opts, const char *target = "linux", const char *runner = "") {
    const char *dev = ZIRK_DEV_PATH;
    const char *env = getenv("ZIRK_RANDOM_CASES");
    int cases = env && atoi(env) > 0 ? atoi(env) : 200;
    char dir[] = "/tmp/zirk_randomXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = dir;
    int checked = 0;
    for (int seed = 0; seed < cases; seed++) {
        optgen::Gen g(static_cast<u64>(seed) * 0x9E3779B97F4A7C15ull + 7);
        std::string tac, cc;
        g.program(&tac, &cc);
        std::string text = with_main(tac, g.calls);
        std::string path = base + "/p" + std::to_string(seed) + ".tac", exe = base + "/p" + std::to_string(seed);
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
        int st_vm = 0, st_build = 0, st_run = 0;
        std::string want = capture(std::string(dev) + " run " + path + " 2>&1", &st_vm);
        capture(std::string(dev) + " build " + path + " --target " + target + " " + opts + " -o " + exe + " 2>&1", &st_build);
        ASSERT_EQ(st_build, 0) << "seed " << seed << ":\n" << text;
        std::string got = capture(std::string(runner) + exe + " 2>&1", &st_run);
        EXPECT_NE(want.find('\n'), std::string::npos) << "seed " << seed << ": the machine printed nothing: " << want;
        EXPECT_EQ(got, want) << "seed " << seed << ":\n" << text;
        EXPECT_EQ(st_run, st_vm) << "seed " << seed;
        remove(path.c_str());
        remove(exe.c_str());
        if (::testing::Test::HasFailure()) break;
        checked++;
    }
    rmdir(dir);
    EXPECT_EQ(checked, cases);
}
#endif

// Every function on stack slots.
TEST(Random, GeneratedProgramsRunNativelyAsInTheMachine) {
#ifdef _WIN32
    GTEST_SKIP() << "the native linux programs run on the Linux side";
#else
    random_programs("--opt 0");
#endif
}

// The same programs with every function planned into registers.
TEST(Random, GeneratedProgramsRunPlannedAsInTheMachine) {
#ifdef _WIN32
    GTEST_SKIP() << "the native linux programs run on the Linux side";
#else
    random_programs("--opt 1");
#endif
}

#ifndef _WIN32
// The linux-arm64 builds under qemu-aarch64, or a visible skip.
void random_arm64(const char *opts) {
    int st = 0;
    capture("command -v qemu-aarch64 >/dev/null && test -d /usr/aarch64-linux-gnu", &st);
    if (st != 0) GTEST_SKIP() << "qemu-aarch64 or the aarch64 C library is missing";
    random_programs(opts, "linux-arm64", "qemu-aarch64 -L /usr/aarch64-linux-gnu ");
}
#endif

// The same programs for linux-arm64, on stack slots and planned.
TEST(Random, GeneratedProgramsRunOnArm64AsInTheMachine) {
#ifdef _WIN32
    GTEST_SKIP() << "the native linux programs run on the Linux side";
#else
    random_arm64("--opt 0");
#endif
}

TEST(Random, GeneratedProgramsRunPlannedOnArm64AsInTheMachine) {
#ifdef _WIN32
    GTEST_SKIP() << "the native linux programs run on the Linux side";
#else
    random_arm64("--opt 1");
#endif
}

}  // namespace
