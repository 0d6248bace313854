// vexo images under the stand-in loader (vexo-run): the fixtures give what
// the virtual machine gives; a built .vxo is bound through the link thunks
// (its initialiser run once); a missing shared object or function traps with
// the thunk's text and 101.
#include <gtest/gtest.h>

#include "run_capture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

#if !defined(_WIN32) && defined(ZIRK_VEXO_RUN)
std::string capture(const std::string &cmd, int *status) { return run_capture(cmd, status); }

// Builds fixture NAME of codegen/vexo for vexo as KIND ("exe" or "so") into
// DIR/OUT; the build's messages on failure, else "".
std::string build_vexo(const std::string &dir, const char *name, const char *kind, const std::string &out) {
    int status = 0;
    std::string t = ZIRK_TEST_DATA + std::string("/codegen/vexo/");
    std::string b = capture(std::string(ZIRK_DEV_PATH) + " build " + t + name + ".tac --target vexo --kind " + kind + " -o " + dir +
                                "/" + out + " 2>&1",
                            &status);
    return status == 0 ? "" : b.empty() ? "build failed" : b;
}
#endif

TEST(Vexo, FixturesRunAsInTheMachine) {
#if defined(_WIN32) || !defined(ZIRK_VEXO_RUN)
    GTEST_SKIP() << "the stand-in vexo loader runs on Linux";
#else
    if (system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
    std::string t = ZIRK_TEST_DATA;
    char dir[] = "/tmp/zirk_vexoXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string cmd = "python3 " + t + "/codegen/native_compare.py " + ZIRK_DEV_PATH + " vexo " + dir + " " +
                      ZIRK_VEXO_RUN + " " + t + "/vm/fixtures/*.tac " + t + "/vm/fixtures/traps/*.tac " + t +
                      "/tac/fixtures/*.tac " + t + "/tac/fixtures/opt/*.tac " + t + "/codegen/fixtures/*.tac 2>&1";
    int status = 0;
    std::string out = capture(cmd, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" 0 failures"), std::string::npos) << out;
    system((std::string("rm -rf ") + dir).c_str());
#endif
}

TEST(Vexo, MissingLibraryTraps) {
#if defined(_WIN32) || !defined(ZIRK_VEXO_RUN)
    GTEST_SKIP() << "the stand-in vexo loader runs on Linux";
#else
    std::string t = ZIRK_TEST_DATA;
    char dir[] = "/tmp/zirk_vexoXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string img = std::string(dir) + "/missing.vx";
    int status = 0;
    std::string b = capture(std::string(ZIRK_DEV_PATH) + " build " + t + "/codegen/vexo/missing.tac --target vexo -o " + img + " 2>&1", &status);
    ASSERT_EQ(status, 0) << b;
    std::string err = capture(std::string(ZIRK_VEXO_RUN) + " " + img + " 2>&1 >/dev/null", &status);
    EXPECT_EQ(err, "trap: cannot load the library /lib/zkmissing.vxo\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << status;
    system((std::string("rm -rf ") + dir).c_str());
#endif
}

TEST(Vexo, SharedObjectBindsThroughTheThunks) {
#if defined(_WIN32) || !defined(ZIRK_VEXO_RUN)
    GTEST_SKIP() << "the stand-in vexo loader runs on Linux";
#else
    char dir[] = "/tmp/zirk_vexoXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    int status = 0;
    ASSERT_EQ(build_vexo(d, "zkvlib", "so", "zkvlib.vxo"), "");
    ASSERT_EQ(build_vexo(d, "uselib", "exe", "uselib.vx"), "");
    ASSERT_EQ(build_vexo(d, "nofn", "exe", "nofn.vx"), "");
    std::string run = "VEXO_LIB_DIR=" + d + " " + ZIRK_VEXO_RUN + " ";
    std::string err = capture(run + d + "/uselib.vx 2>&1", &status);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 248) << status;  // the initialiser ran
    err = capture(run + d + "/nofn.vx 2>&1", &status);
    EXPECT_EQ(err, "trap: the library /lib/zkvlib.vxo has no function zk_missing\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << status;
    system(("rm -rf " + d).c_str());
#endif
}

// Two libraries whose initialisers call into each other: the call back into
// the library being initialised, on the same thread, goes on instead of
// waiting for its own initialiser for ever.
TEST(Vexo, InitialiserCallingBackIntoItsLibraryGoesOn) {
#if defined(_WIN32) || !defined(ZIRK_VEXO_RUN)
    GTEST_SKIP() << "the stand-in vexo loader runs on Linux";
#else
    char dir[] = "/tmp/zirk_vexoXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    int status = 0;
    ASSERT_EQ(build_vexo(d, "cyca", "so", "cyca.vxo"), "");
    ASSERT_EQ(build_vexo(d, "cycb", "so", "cycb.vxo"), "");
    ASSERT_EQ(build_vexo(d, "usecyc", "exe", "usecyc.vx"), "");
    std::string err = capture("VEXO_LIB_DIR=" + d + " timeout 20 " + ZIRK_VEXO_RUN + " " + d + "/usecyc.vx 2>&1", &status);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    system(("rm -rf " + d).c_str());
#endif
}

}  // namespace
