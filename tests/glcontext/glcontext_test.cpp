// glcontext100 under Wine: contexts made on hidden windows report the
// version and renderer that glxinfo reports on the same display; a version
// above the driver's is refused with the legacy context's own text; handles
// of 0 or less do nothing; the swap-interval calls put back the thread's
// current context.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "glcontext.h"
#include "../gl/hidden_window.h"

namespace {

typedef const char *(__stdcall *GetString)(unsigned);
typedef void(__stdcall *GetIntegerv)(unsigned, int *);

// The value after "key: " in glxinfo's output, or "".
std::string glxinfo(const char *key) {
    FILE *f = fopen(GLXINFO_FILE, "rb");
    if (!f) return "";
    char line[1024];
    std::string found;
    while (fgets(line, sizeof line, f)) {
        std::string s(line);
        size_t at = s.find(key);
        if (at == std::string::npos) continue;
        found = s.substr(at + strlen(key));
        while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
        break;
    }
    fclose(f);
    return found;
}

std::string gl_string(unsigned what) {
    GetString get = (GetString)__gl_proc("glGetString");
    const char *s = get ? get(what) : nullptr;
    return s ? s : "";
}

class GlContext : public ::testing::Test {
protected:
    HWND window = nullptr;
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (scripts/services start)";
        window = hidden_window(64, 64);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        if (window) DestroyWindow(window);
    }
    I64 create(int major, int minor, int flags, char *text = nullptr, int cap = 0) {
        return __gl_create(0, (I64)(intptr_t)window, major, minor, flags, 0, 0, (I64)(intptr_t)text, cap);
    }
};

TEST_F(GlContext, ReportsWhatGlxinfoReports) {
    std::string version = glxinfo("OpenGL core profile version string: "), renderer = glxinfo("OpenGL renderer string: ");
    if (version.empty() || renderer.empty()) GTEST_SKIP() << "no glxinfo -B output in " << GLXINFO_FILE;
    I64 c = create(4, 3, 1);
    ASSERT_GT(c, 0);
    EXPECT_NE(wglGetCurrentContext(), nullptr);
    EXPECT_EQ(gl_string(0x1F02), version);
    EXPECT_EQ(gl_string(0x1F01), renderer);
    int flags = 0;
    ((GetIntegerv)__gl_proc("glGetIntegerv"))(0x821E, &flags);
    EXPECT_NE(flags & 2, 0) << "no debug context";
    EXPECT_EQ(__gl_destroy(c), 0);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    // Bit 0 clear: no debug context; depth bits 256 count as 0.
    c = __gl_create(0, (I64)(intptr_t)window, 4, 3, 6, 256, 0, 0, 0);
    ASSERT_GT(c, 0);
    flags = 0;
    ((GetIntegerv)__gl_proc("glGetIntegerv"))(0x821E, &flags);
    EXPECT_EQ(flags & 2, 0);
    __gl_destroy(c);
}

TEST_F(GlContext, AVersionAboveTheDriversIsRefusedWithItsText) {
    std::string renderer = glxinfo("OpenGL renderer string: ");
    char text[256];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(create(4, 6, 0, text, sizeof text), -2);
    std::string t(text);
    EXPECT_EQ(t.rfind("OpenGL ", 0), 0u) << t;
    EXPECT_EQ(t.back(), ')') << t;
    if (!renderer.empty()) {
        EXPECT_NE(t.find(" (" + renderer + ", "), std::string::npos) << t;
    }
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    // Capacity 1 holds the terminator alone; capacity 0 and no buffer write nothing.
    memset(text, 'x', sizeof text);
    EXPECT_EQ(create(4, 6, 0, text, 1), -2);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(text[1], 'x');
    memset(text, 'x', sizeof text);
    EXPECT_EQ(create(4, 6, 0, text, 0), -2);
    EXPECT_EQ(create(4, 6, 0, text, -5), -2);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(create(4, 6, 0, nullptr, 64), -2);
    // A window that does not exist has no device context.
    memset(text, 'x', sizeof text);
    EXPECT_EQ(__gl_create(0, 0x7FFF0001, 4, 3, 0, 0, 0, (I64)(intptr_t)text, sizeof text), -1);
    EXPECT_EQ(text[0], 0);
}

TEST_F(GlContext, HandlesOfZeroOrLessDoNothing) {
    for (I64 h : {(I64)0, (I64)-1, (I64)INT64_MIN}) {
        EXPECT_EQ(__gl_make_current(h), 0);
        EXPECT_EQ(__gl_swap(h), 0);
        EXPECT_EQ(__gl_swap_interval(h, 1), 0);
        EXPECT_EQ(__gl_get_swap_interval(h), -1);
        EXPECT_EQ(__gl_destroy(h), 0);
    }
    EXPECT_EQ(__gl_clear_current(), 0);
}

TEST_F(GlContext, EntryPointsFromTheDriverAndFromOpengl32) {
    I64 c = create(4, 3, 0);
    ASSERT_GT(c, 0);
    EXPECT_NE(__gl_proc("glGetString"), nullptr);           // exported by opengl32.dll
    EXPECT_NE(__gl_proc("glDispatchCompute"), nullptr);     // the driver's
    EXPECT_EQ(__gl_proc("glNoSuchEntryPoint"), nullptr);
    EXPECT_EQ(__gl_proc(nullptr), nullptr);
    __gl_destroy(c);
}

TEST_F(GlContext, SwapIntervalsPutBackTheCurrentContext) {
    HWND other = hidden_window(64, 64);
    I64 a = create(4, 3, 0);
    ASSERT_GT(a, 0);
    I64 b = __gl_create(0, (I64)(intptr_t)other, 4, 3, 0, 0, 0, 0, 0);
    ASSERT_GT(b, 0);
    HGLRC current = wglGetCurrentContext();  // b's, made last
    EXPECT_NE(__gl_swap_interval(a, 1), 0);
    EXPECT_EQ(wglGetCurrentContext(), current);
    EXPECT_EQ(__gl_get_swap_interval(a), 1);
    EXPECT_EQ(wglGetCurrentContext(), current);
    EXPECT_NE(__gl_swap_interval(a, 0), 0);
    EXPECT_EQ(__gl_get_swap_interval(a), 0);
    EXPECT_EQ(__gl_swap_interval(a, -1), 0);  // refused by the driver
    __gl_clear_current();
    EXPECT_NE(__gl_swap_interval(b, 1), 0);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_EQ(__gl_make_current(a), 1);
    EXPECT_EQ(__gl_swap(a), 0);
    // Destroying b while a is current leaves nothing current.
    EXPECT_EQ(__gl_destroy(b), 0);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    __gl_destroy(a);
    DestroyWindow(other);
}

}  // namespace
