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
    std::string t = ZIRK_TEST_DATA + std::string("/codegen/vexo/");
    char dir[] = "/tmp/zirk_vexoXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir, dev = ZIRK_DEV_PATH;
    int status = 0;
    std::string b = capture(dev + " build " + t + "zkvlib.tac --target vexo --kind so -o " + d + "/zkvlib.vxo 2>&1", &status);
    ASSERT_EQ(status, 0) << b;
    b = capture(dev + " build " + t + "uselib.tac --target vexo -o " + d + "/uselib.vx 2>&1", &status);
    ASSERT_EQ(status, 0) << b;
    b = capture(dev + " build " + t + "nofn.tac --target vexo -o " + d + "/nofn.vx 2>&1", &status);
    ASSERT_EQ(status, 0) << b;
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
    std::string t = ZIRK_TEST_DATA + std::string("/codegen/vexo/");
    char dir[] = "/tmp/zirk_vexoXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir, dev = ZIRK_DEV_PATH;
    int status = 0;
    for (const char *lib : {"cyca", "cycb"}) {
        std::string b = capture(dev + " build " + t + lib + ".tac --target vexo --kind so -o " + d + "/" + lib + ".vxo 2>&1", &status);
        ASSERT_EQ(status, 0) << b;
    }
    std::string b = capture(dev + " build " + t + "usecyc.tac --target vexo -o " + d + "/usecyc.vx 2>&1", &status);
    ASSERT_EQ(status, 0) << b;
    std::string err = capture("VEXO_LIB_DIR=" + d + " timeout 20 " + ZIRK_VEXO_RUN + " " + d + "/usecyc.vx 2>&1", &status);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    system(("rm -rf " + d).c_str());
#endif
}

}  // namespace
