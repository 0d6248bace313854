// oglrender100 through render100 under Wine: the OpenGL back end on hidden
// windows, judged by the pixels it reads back against the Vulkan back end's
// (lavapipe and llvmpipe judge each other), by expected values, and by the
// GL debug callback, which must report no error where nothing was refused.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../gpu/gpu_calls.h"
#include "hidden_window.h"

typedef double (*MsFn)(I64);

namespace {

const I64 BASE = 0x100000;
const I64 OPEN_GL_DEBUG = 0x202, OPEN_VULKAN = 0x300;

HMODULE lib() {
    static HMODULE h = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::wstring w;
        for (const char *p = GL_RENDER100_PATH; *p; p++) w += (wchar_t)(*p == '/' ? '\\' : *p);
        h = LoadLibraryW(w.c_str());
    }
    return h;
}

}  // namespace

void *gpu_symbol(const char *name) { return lib() ? (void *)GetProcAddress(lib(), name) : nullptr; }

namespace {

std::string glsl(const char *name) { return read_file(std::string(GL_SHADER_DIR) + "/" + name); }
std::string spirv(const char *name) { return read_file(std::string(GPU_SHADER_DIR) + "/" + name + ".b64"); }

// What the GL debug callback reported as errors.
std::string gl_errors;
void __stdcall on_debug(unsigned, unsigned type, unsigned, unsigned, int length, const char *message, const void *) {
    if (type == 0x824C) gl_errors += std::string(message, length > 0 ? (size_t)length : strlen(message)) + "\n";
}
// Installs the callback on the context current now (the device just opened).
void watch_debug_output() {
    typedef void(__stdcall * Callback)(void *, const void *);
    typedef void(__stdcall * Enable)(unsigned);
    HMODULE gl = GetModuleHandleA("opengl32.dll");
    ASSERT_NE(gl, nullptr);
    Callback cb = (Callback)(void *)wglGetProcAddress("glDebugMessageCallback");
    Enable enable = (Enable)(void *)GetProcAddress(gl, "glEnable");
    ASSERT_TRUE(cb && enable);
    enable(0x92E0);  // debug output
    enable(0x8242);  // synchronous
    cb((void *)&on_debug, nullptr);
}

class Gl : public ::testing::Test {
protected:
    I64 dev = 0, vk = 0;
    HWND window = nullptr;
    void SetUp() override {
        ASSERT_NE(lib(), nullptr) << "cannot load " << GL_RENDER100_PATH;
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (scripts/services start)";
        gl_errors.clear();
        window = hidden_window(320, 240);
        ASSERT_NE(window, nullptr);
    }
    void open() {
        I64 r = call("__gpu_open", 0, P(window), OPEN_GL_DEBUG, P(&dev));
        ASSERT_EQ(r, 0) << text_of(0);
        ASSERT_GT(dev, BASE);
        watch_debug_output();
    }
    void open_vulkan() {
        I64 r = call("__gpu_open", 0, 0, OPEN_VULKAN, P(&vk));
        ASSERT_EQ(r, 0) << text_of(0);
    }
    void TearDown() override {
        if (dev) call("__gpu_close", dev);
        if (vk) call("__gpu_close", vk);
        if (window) DestroyWindow(window);
        EXPECT_EQ(gl_errors, "") << "the GL debug callback reported errors";
    }
    // A pipeline from two stage texts (GLSL for OpenGL devices, SPIR-V for Vulkan).
    I64 render_pipeline(I64 d, const std::string &vs, const std::string &fs, bool textured, I64 format = 2) {
        I64 b = call("__gpu_pipeline_begin", d, 0, 0, 0, format);
        EXPECT_GT(b, 0);
        if (textured) {
            call("__gpu_pipeline_binding", d, b, 0, 2, 1, 2);
            call("__gpu_pipeline_stream", d, b, 0, 16, 0);
            call("__gpu_pipeline_attribute", d, b, 0, 0, 2, 0);
            call("__gpu_pipeline_attribute", d, b, 0, 1, 2, 8);
            if (d != vk) {
                // Beyond what the driver takes: ignored, and OpenGL is not asked.
                call("__gpu_pipeline_attribute", d, b, 9, 2, 2, 0);
                call("__gpu_pipeline_attribute", d, b, 0, 99, 2, 0);
                call("__gpu_pipeline_attribute", d, b, 0, 3, 2, -4);
            }
        }
        call("__gpu_pipeline_stage", d, b, 0, P(vs.data()), (I64)vs.size(), P("main"), 4);
        call("__gpu_pipeline_stage", d, b, 1, P(fs.data()), (I64)fs.size(), P("main"), 4);
        I64 p = 0;
        EXPECT_EQ(call("__gpu_pipeline_end", d, b, P(&p)), 0) << text_of(d);
        return p;
    }
    std::vector<uint32_t> triangle(I64 d, bool gl) {
        I64 p = gl ? render_pipeline(d, glsl("triangle.vert"), glsl("triangle.frag"), false)
                   : render_pipeline(d, spirv("triangle.vert"), spirv("triangle.frag"), false);
        I64 tex = 0;
        EXPECT_EQ(call("__gpu_texture", d, 256, 256, 2, 1, P(&tex)), 0) << text_of(d);
        float blue[4] = {0, 0, 1, 1};
        EXPECT_EQ(call("__gpu_begin_render", d, tex, 1, P(blue)), 0) << text_of(d);
        call("__gpu_set_pipeline", d, p);
        call("__gpu_draw", d, 0, 3, 0, 1);
        call("__gpu_end_pass", d);
        std::vector<uint32_t> px(256 * 256);
        EXPECT_EQ(call("__gpu_texture_read", d, tex, P(px.data()), 1024, 1024 * 256), 0) << text_of(d);
        return px;
    }
    std::vector<uint32_t> textured_quad(I64 d, bool gl, I64 index_size) {
        I64 p = gl ? render_pipeline(d, glsl("textured.vert"), glsl("textured.frag"), true)
                   : render_pipeline(d, spirv("textured.vert"), spirv("textured.frag"), true);
        const float verts[16] = {-1, -1, 0, 1, 1, -1, 1, 1, 1, 1, 1, 0, -1, 1, 0, 0};
        const uint16_t idx16[6] = {0, 1, 2, 0, 2, 3};
        const uint32_t idx32[6] = {0, 1, 2, 0, 2, 3};
        const uint32_t texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
        I64 vb = 0, ib = 0, tex = 0, target = 0;
        EXPECT_EQ(call("__gpu_buffer", d, sizeof verts, 4, P(&vb)), 0);
        EXPECT_EQ(call("__gpu_buffer", d, sizeof idx32, 0, P(&ib)), 0);
        call("__gpu_buffer_write", d, vb, 0, P(verts), sizeof verts);
        if (index_size == 2) call("__gpu_buffer_write", d, ib, 0, P(idx16), sizeof idx16);
        else call("__gpu_buffer_write", d, ib, 0, P(idx32), sizeof idx32);
        EXPECT_EQ(call("__gpu_texture", d, 2, 2, 2, 0, P(&tex)), 0);
        call("__gpu_texture_write", d, tex, 0, 0, 2, 2, P(texels), 8);
        EXPECT_EQ(call("__gpu_texture", d, 64, 64, 2, 1, P(&target)), 0);
        float black[4] = {0, 0, 0, 1};
        EXPECT_EQ(call("__gpu_begin_render", d, target, 1, P(black)), 0);
        call("__gpu_set_pipeline", d, p);
        call("__gpu_set_vertices", d, 0, vb, 0);
        call("__gpu_set_indices", d, ib, 0, index_size);
        call("__gpu_set_texture", d, 0, tex, 0, 0);
        call("__gpu_set_scissor", d, 0, 0, 32, 64);
        call("__gpu_draw_indexed", d, 0, 6, 0, 0, 1);
        call("__gpu_end_pass", d);
        std::vector<uint32_t> px(64 * 64);
        EXPECT_EQ(call("__gpu_texture_read", d, target, P(px.data()), 256, 256 * 64), 0);
        return px;
    }
    std::vector<uint32_t> squares(I64 d, bool gl) {
        std::string code = gl ? glsl("square.comp") : spirv("square.comp");
        I64 b = call("__gpu_pipeline_begin", d, 1, 0, 0, 0);
        call("__gpu_pipeline_binding", d, b, 3, 0, 2, 0);
        call("__gpu_pipeline_stage", d, b, 2, P(code.data()), (I64)code.size(), P("main"), 4);
        I64 p = 0, buf = 0;
        EXPECT_EQ(call("__gpu_pipeline_end", d, b, P(&p)), 0) << text_of(d);
        EXPECT_EQ(call("__gpu_buffer", d, 4096, 4, P(&buf)), 0);
        EXPECT_EQ(call("__gpu_begin_compute", d), 0);
        call("__gpu_set_pipeline", d, p);
        call("__gpu_set_storage", d, 3, buf, 0);
        call("__gpu_dispatch", d, 16, 1, 1);
        call("__gpu_end_pass", d);
        std::vector<uint32_t> v(1024);
        EXPECT_EQ(call("__gpu_buffer_read", d, buf, 0, P(v.data()), 4096), 0) << text_of(d);
        return v;
    }
};

// Every channel of every pixel within one step of the other renderer's.
void expect_close(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int width) {
    ASSERT_EQ(a.size(), b.size());
    int off = 0;
    for (size_t i = 0; i < a.size(); i++)
        for (int c = 0; c < 32; c += 8) {
            int x = (int)(a[i] >> c & 0xFF), y = (int)(b[i] >> c & 0xFF);
            if (x - y > 1 || y - x > 1) {
                if (off++ < 5) ADD_FAILURE() << "pixel " << i % width << "," << i / width << ": " << std::hex << a[i]
                                             << " against " << b[i];
            }
        }
    EXPECT_EQ(off, 0);
}

TEST_F(Gl, OpensOnAHiddenWindowThroughRender100) {
    open();
    EXPECT_EQ(dev, BASE + 1);
    unsigned char info[256];
    I64 n = call("__gpu_info", dev, P(info), sizeof info);
    ASSERT_GT(n, 1);
    EXPECT_EQ(info[0], 2);
    std::string renderer((const char *)info + 1, (size_t)(n - 1));
    EXPECT_NE(renderer.find("llvmpipe"), std::string::npos) << renderer;
    EXPECT_EQ(call("__gpu_info", dev, P(info), 1), 1);
    EXPECT_EQ(call("__gpu_feature", dev, 19), 1);
    EXPECT_EQ(call("__gpu_feature", dev, 10), 0);
    EXPECT_EQ(call("__gpu_feature", dev, 1), 1);  // a 4.5 context has clip control
    EXPECT_EQ(call("__gpu_feature", dev, 99), 0);
    // No window: refused with the text that tells to give a hidden one.
    I64 other = 5;
    EXPECT_EQ(call("__gpu_open", 0, 0, 0x200, P(&other)), -7);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(text_of(0), "OpenGL needs a window: offscreen is a hidden one");
}

TEST_F(Gl, TriangleEqualsTheVulkanBackEnds) {
    open();
    open_vulkan();
    std::vector<uint32_t> a = triangle(dev, true), b = triangle(vk, false);
    EXPECT_EQ(a[128 * 256 + 128], 0xFF0000FFu);  // red inside
    EXPECT_EQ(a[10 * 256 + 10], 0xFFFF0000u);    // the blue clear outside
    expect_close(a, b, 256);
}

TEST_F(Gl, TexturedQuadEqualsTheVulkanBackEnds) {
    open();
    open_vulkan();
    std::vector<uint32_t> a = textured_quad(dev, true, 2), b = textured_quad(vk, false, 2);
    EXPECT_EQ(a[16 * 64 + 16], 0xFF0000FFu);
    EXPECT_EQ(a[48 * 64 + 16], 0xFFFF0000u);
    EXPECT_EQ(a[16 * 64 + 48], 0xFF000000u);
    expect_close(a, b, 64);
    // An index size other than 2 reads 32-bit indices with a step of 4.
    expect_close(textured_quad(dev, true, 3), a, 64);
}

TEST_F(Gl, ComputeSquaresEqualTheVulkanBackEnds) {
    open();
    open_vulkan();
    std::vector<uint32_t> a = squares(dev, true), b = squares(vk, false);
    for (uint32_t i = 0; i < 1024; i++) ASSERT_EQ(a[i], i * i) << i;
    EXPECT_EQ(a, b);
}

// The window: drawn into the back end's window texture, read back as blue,
// green, red, alpha with the first row at the top, as the Vulkan back end's
// Bgra8 target reads.
TEST_F(Gl, WindowFrameEqualsTheVulkanTarget) {
    open();
    open_vulkan();
    std::vector<uint32_t> frame(256 * 256, 0);
    float blue[4] = {0, 0, 1, 1};
    EXPECT_EQ(call("__gpu_begin_render", dev, 0, 1, P(blue)), -7);
    EXPECT_EQ(text_of(dev), "the window has no size to draw into");
    EXPECT_EQ(call("__gpu_read_frame", dev, P(frame.data()), 1024, 1024 * 256), 0);  // nothing yet
    EXPECT_EQ(frame[0], 0u);
    call("__gpu_window_size", dev, 256, 256);
    I64 p = render_pipeline(dev, glsl("triangle.vert"), glsl("triangle.frag"), false);
    ASSERT_EQ(call("__gpu_begin_render", dev, 0, 1, P(blue)), 0) << text_of(dev);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_draw", dev, 0, 3, 0, 1);
    call("__gpu_end_pass", dev);
    EXPECT_EQ(call("__gpu_read_frame", dev, P(frame.data()), 1024, 1024 * 255), -1);  // one row short
    ASSERT_EQ(call("__gpu_read_frame", dev, P(frame.data()), 1024, 1024 * 256), 0);
    EXPECT_EQ(call("__gpu_present", dev), 0);
    std::vector<uint32_t> after(256 * 256);
    ASSERT_EQ(call("__gpu_read_frame", dev, P(after.data()), 1024, 1024 * 256), 0);
    EXPECT_EQ(after, frame);  // the window texture keeps the frame after present
    I64 vp = render_pipeline(vk, spirv("triangle.vert"), spirv("triangle.frag"), false, 1), tex = 0;
    ASSERT_EQ(call("__gpu_texture", vk, 256, 256, 1, 1, P(&tex)), 0);
    ASSERT_EQ(call("__gpu_begin_render", vk, tex, 1, P(blue)), 0);
    call("__gpu_set_pipeline", vk, vp);
    call("__gpu_draw", vk, 0, 3, 0, 1);
    call("__gpu_end_pass", vk);
    std::vector<uint32_t> want(256 * 256);
    ASSERT_EQ(call("__gpu_texture_read", vk, tex, P(want.data()), 1024, 1024 * 256), 0);
    EXPECT_EQ(frame[128 * 256 + 128], 0xFFFF0000u);  // red, as blue-green-red-alpha bytes
    expect_close(frame, want, 256);
    EXPECT_EQ(call("__gpu_finish", dev), 0);
}

// A begin while a pass is open ends it first: its resolve happens.
TEST_F(Gl, BeginWhileAPassIsOpenEndsItFirst) {
    open();
    ASSERT_EQ(call("__gpu_samples_ok", dev, 2, 4), 1);
    EXPECT_EQ(call("__gpu_samples_ok", dev, 2, 3), 0);
    EXPECT_EQ(call("__gpu_samples_ok", dev, 0, 4), 0);
    I64 ms = 0, resolved = 0, other = 0;
    ASSERT_EQ(call("__gpu_texture_ms", dev, 64, 64, 2, 4, P(&ms)), 0) << text_of(dev);
    ASSERT_EQ(call("__gpu_texture", dev, 64, 64, 2, 1, P(&resolved)), 0);
    ASSERT_EQ(call("__gpu_texture", dev, 64, 64, 2, 1, P(&other)), 0);
    float green[4] = {0, 1, 0, 1};
    call("__gpu_pass_target", dev, 0, ms, 0, 0, 1, P(green));
    call("__gpu_pass_resolve", dev, 0, resolved, 0);
    ASSERT_EQ(call("__gpu_begin_render_pass", dev), 0) << text_of(dev);
    ASSERT_EQ(call("__gpu_begin_render", dev, other, 1, P(green)), 0);
    call("__gpu_end_pass", dev);
    std::vector<uint32_t> px(64 * 64);
    ASSERT_EQ(call("__gpu_texture_read", dev, resolved, P(px.data()), 256, 256 * 64), 0);
    EXPECT_EQ(px[0], 0xFF00FF00u);
    EXPECT_EQ(px[64 * 64 - 1], 0xFF00FF00u);
}

// Objects OpenGL would refuse are refused with their codes, never handed out.
TEST_F(Gl, RefusedCreationsGiveNoHandle) {
    open();
    struct Case { I64 kind, w, h, d, layers, mips, fmt, want; } cases[] = {
        {0, 0, 16, 1, 1, 1, 2, -2},        {0, 16, -1, 1, 1, 1, 2, -2},     {0, 16, 16, 1, 1, 6, 2, -2},
        {0, 100000, 16, 1, 1, 1, 2, -2},   {1, 16, 16, 1, 0x7FFFFFF, 1, 2, -2}, {2, 16, 16, 0, 1, 1, 2, -2},
        {0, 16, 16, 1, 1, 5, 2, 0},        {0, 16, 16, 1, 1, 0, 2, 0},      {2, 8, 8, 8, 1, 4, 3, 0},
    };
    for (const Case &c : cases) {
        I64 t = 7;
        EXPECT_EQ(call("__gpu_texture_new", dev, c.kind, c.w, c.h, c.d, c.layers, c.mips, c.fmt, 0, P(&t)), c.want)
            << c.kind << " " << c.w << "x" << c.h << "x" << c.d << " layers " << c.layers << " mips " << c.mips;
        if (c.want) {
            EXPECT_EQ(t, 0);
            EXPECT_EQ(text_of(dev), "the driver can't make the texture (its size or format)");
        } else EXPECT_GT(t, 0);
    }
    // Block-compressed textures where the driver has none of them.
    I64 t = 7;
    if (call("__gpu_feature", dev, 20) == 0) {
        EXPECT_EQ(call("__gpu_texture", dev, 16, 16, 13, 0, P(&t)), -2);
    }
    I64 ms = 7;
    EXPECT_EQ(call("__gpu_texture_ms", dev, 64, 64, 2, 3, P(&ms)), -2);
    EXPECT_EQ(ms, 0);
    EXPECT_EQ(text_of(dev), "the driver can't make the multisampled texture (its size, format or count)");
    gl_errors.clear();  // OpenGL refused that count itself, as it should
    I64 b = 7;
    EXPECT_NE(call("__gpu_buffer", dev, (I64)1 << 52, 0, P(&b)), 0);
    EXPECT_EQ(b, 0);
    // The driver said so through the debug callback too, which shows the callback is live.
    EXPECT_NE(gl_errors, "");
    gl_errors.clear();
    EXPECT_EQ(call("__gpu_buffer", dev, 0, 0, P(&b)), 0);  // at least 4 bytes, as on Vulkan
    EXPECT_GT(b, 0);
}

// Texture tables: the count is checked, and without bindless textures they
// are refused instead of calling through null entry points.
TEST_F(Gl, TextureTablesCheckCountAndFeature) {
    open();
    I64 tex = 0, table = 7;
    ASSERT_EQ(call("__gpu_texture", dev, 4, 4, 2, 0, P(&tex)), 0);
    std::vector<I64> handles(5000, tex);
    EXPECT_EQ(call("__gpu_table_new", dev, P(handles.data()), 4097, 0, 0, 0, 1, P(&table)), -1);
    EXPECT_EQ(table, 0);
    EXPECT_EQ(call("__gpu_table_new", dev, P(handles.data()), 0, 0, 0, 0, 1, P(&table)), -1);
    I64 r = call("__gpu_table_new", dev, P(handles.data()), 4096, 0, 0, 0, 1, P(&table));
    if (call("__gpu_feature", dev, 21) == 0) {
        EXPECT_EQ(r, -2);
        EXPECT_EQ(table, 0);
        EXPECT_EQ(text_of(dev), "texture tables (OpenGL bindless textures: this driver has none)");
    } else {
        EXPECT_EQ(r, 0);
        call("__gpu_table_free", dev, table);
    }
    call("__gpu_table_free", dev, 1);
    call("__gpu_set_table", dev, 0, 1);
}

TEST_F(Gl, RangesAndReadBackCapacitiesAreChecked) {
    open();
    I64 buf = 0, tex = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, 16, 4, P(&buf)), 0);
    const uint8_t ones[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    call("__gpu_buffer_write", dev, buf, 0, P(ones), 16);
    call("__gpu_buffer_write", dev, buf, 8, P(ones), 32);  // beyond the end: nothing written
    call("__gpu_buffer_clear", dev, buf, 2, 6);
    call("__gpu_buffer_clear", dev, buf, -4, 8);
    uint8_t got[32];
    memset(got, 9, sizeof got);
    EXPECT_EQ(call("__gpu_buffer_read", dev, buf, 8, P(got), 16), -1);
    EXPECT_EQ(call("__gpu_buffer_read", dev, buf, 0, P(got), 16), 0);
    const uint8_t want[16] = {1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(memcmp(got, want, 16), 0);
    EXPECT_EQ(call("__gpu_buffer_read", dev, buf, 0, P(got), 0), 0);
    ASSERT_EQ(call("__gpu_texture", dev, 8, 8, 2, 0, P(&tex)), 0);
    std::vector<uint32_t> px(8 * 8 + 8, 0xAAAAAAAAu);
    EXPECT_EQ(call("__gpu_texture_read", dev, tex, P(px.data()), 32, 32 * 8 - 1), -1);
    EXPECT_NE(text_of(dev).find("the destination is too small"), std::string::npos);
    EXPECT_EQ(call("__gpu_texture_read_at", dev, tex, 1, 0, P(px.data()), 32, 32 * 8), -1);
    EXPECT_EQ(call("__gpu_texture_read_at", dev, tex, 0, 1, P(px.data()), 32, 32 * 8), -1);
    // A pitch wider than the row: zeros (never written) at that pitch, the gaps kept.
    ASSERT_EQ(call("__gpu_texture_read", dev, tex, P(px.data()), 36, 36 * 8), 0);
    EXPECT_EQ(px[0], 0u);
    EXPECT_EQ(px[8], 0xAAAAAAAAu);
    EXPECT_EQ(px[9], 0u);
    const uint32_t red = 0xFF0000FFu;
    call("__gpu_texture_write", dev, tex, 6, 6, 4, 4, P(&red), 4);  // outside: nothing written
    call("__gpu_texture_write", dev, tex, 7, 7, 1, 1, P(&red), 4);
    ASSERT_EQ(call("__gpu_texture_read", dev, tex, P(px.data()), 32, 32 * 8), 0);
    EXPECT_EQ(px[63], red);
    EXPECT_EQ(px[6 * 8 + 6], 0u);
}

// Bad devices, handles and arguments: each export's code, never a crash.
TEST_F(Gl, BadHandlesGiveTheirCodes) {
    open();
    const I64 none = BASE + 3;
    I64 out = 7;
    EXPECT_EQ(call("__gpu_buffer", none, 16, 0, P(&out)), -1);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(call("__gpu_texture", none, 4, 4, 2, 0, P(&out)), -1);
    EXPECT_EQ(call("__gpu_timer_new", none, P(&out)), -1);
    EXPECT_EQ(call("__gpu_present", none), -1);
    EXPECT_EQ(call("__gpu_finish", none), -1);
    EXPECT_EQ(call("__gpu_read_frame", none, 0, 0, 0), -1);
    EXPECT_EQ(((MsFn)gpu_symbol("__gpu_gpu_ms"))(none), -1.0);
    EXPECT_EQ(call("__gpu_timer_ready", none, 1), 0);
    EXPECT_EQ(call("__gpu_timer_ns", none, 1), -1);
    EXPECT_EQ(call("__gpu_begin_render_pass", none), -1);
    EXPECT_EQ(call("__gpu_begin_compute", none), -1);
    EXPECT_EQ(call("__gpu_pipeline_begin", none, 0, 0, 0, 2), 0);
    EXPECT_EQ(call("__gpu_buffer_ready", dev, 4000), 1);
    EXPECT_EQ(call("__gpu_buffer_read", dev, 0, 0, P(&out), 8), -1);
    EXPECT_EQ(call("__gpu_texture_read", dev, 999, P(&out), 4, 8), -1);
    EXPECT_EQ(call("__gpu_pipeline_end", dev, 3, P(&out)), -1);
    EXPECT_EQ(call("__gpu_buffer", dev, 16, 0, 0), -1);  // no place for the handle
    EXPECT_EQ(call("__gpu_table_new", dev, 0, 1, 0, 0, 0, 1, P(&out)), -1);
    EXPECT_EQ(call("__gpu_begin_render", dev, 12345, 1, 0), -1);
    // Calls that return nothing, with handles that name nothing or null pointers.
    const char *quiet[] = {"__gpu_buffer_write", "__gpu_buffer_clear", "__gpu_buffer_free", "__gpu_texture_write",
                           "__gpu_texture_write_at", "__gpu_texture_generate", "__gpu_texture_free",
                           "__gpu_pipeline_free", "__gpu_set_pipeline", "__gpu_set_vertices", "__gpu_set_indices",
                           "__gpu_set_storage", "__gpu_set_texture", "__gpu_set_sampled", "__gpu_set_image",
                           "__gpu_set_image_layer", "__gpu_set_table",
                           "__gpu_table_free", "__gpu_draw", "__gpu_draw_indexed", "__gpu_draw_indirect",
                           "__gpu_draw_indirect_count", "__gpu_dispatch", "__gpu_dispatch_indirect",
                           "__gpu_timer_begin", "__gpu_timer_end", "__gpu_timer_free", "__gpu_pass_target",
                           "__gpu_pass_depth", "__gpu_pass_resolve", "__gpu_pipeline_stage", "__gpu_pipeline_binding",
                           "__gpu_pipeline_uniform", "__gpu_end_pass", "__gpu_close"};
    for (const char *name : quiet) {
        EXPECT_EQ(call(name, none, 9999, 9999, 0, 0, 0, 0), 0) << name;
        EXPECT_EQ(call(name, dev, 9999, 9999, 0, 0, 0, 0), 0) << name;
    }
    // Null pointers where the calls read caller's bytes.
    EXPECT_EQ(call("__gpu_set_viewport", dev, 0), 0);
    EXPECT_EQ(call("__gpu_set_uniforms", dev, 0, 64), 0);
    EXPECT_EQ(call("__gpu_pass_target", dev, 0, 0, 0, 0, 1, 0), 0);
    EXPECT_EQ(call("__gpu_error_text", dev, P(&out), 0), 0);
}

TEST_F(Gl, TimersMeasureAndTheFrameTimeFollows) {
    open();
    I64 t = 0;
    ASSERT_EQ(call("__gpu_timer_new", dev, P(&t)), 0) << text_of(dev);
    EXPECT_EQ(call("__gpu_timer_ns", dev, t), -1);
    EXPECT_EQ(call("__gpu_timer_ready", dev, t), 0);
    call("__gpu_timer_end", dev, t);  // nothing open: nothing happens
    call("__gpu_timer_begin", dev, t);
    squares(dev, true);
    call("__gpu_timer_end", dev, t);
    call("__gpu_finish", dev);
    I64 ns = -1;
    for (int i = 0; i < 1000 && (ns = call("__gpu_timer_ns", dev, t)) < 0; i++) Sleep(1);
    EXPECT_GE(ns, 0);
    EXPECT_EQ(call("__gpu_timer_ready", dev, t), 1);
    MsFn ms = (MsFn)gpu_symbol("__gpu_gpu_ms");
    EXPECT_EQ(ms(dev), -1.0);
    call("__gpu_timer_free", dev, t);
}

TEST_F(Gl, FiveDevicesAndTwoInTurn) {
    HWND more[4];
    I64 devs[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < 4; i++) {
        more[i] = hidden_window(64, 64);
        ASSERT_EQ(call("__gpu_open", 0, P(more[i]), 0x200, P(&devs[i])), 0) << text_of(0);
        EXPECT_EQ(devs[i], BASE + 1 + i);
    }
    EXPECT_EQ(call("__gpu_open", 0, P(window), 0x200, P(&devs[4])), -2);
    EXPECT_EQ(text_of(0), "more than 4 GPU devices open");
    // Two devices used in turn keep their own objects.
    I64 a = 0, b = 0;
    ASSERT_EQ(call("__gpu_buffer", devs[0], 4, 0, P(&a)), 0);
    ASSERT_EQ(call("__gpu_buffer", devs[1], 4, 0, P(&b)), 0);
    const uint32_t x = 0x11223344u, y = 0x55667788u;
    call("__gpu_buffer_write", devs[0], a, 0, P(&x), 4);
    call("__gpu_buffer_write", devs[1], b, 0, P(&y), 4);
    uint32_t gx = 0, gy = 0;
    EXPECT_EQ(call("__gpu_buffer_read", devs[0], a, 0, P(&gx), 4), 0);
    EXPECT_EQ(call("__gpu_buffer_read", devs[1], b, 0, P(&gy), 4), 0);
    EXPECT_EQ(gx, x);
    EXPECT_EQ(gy, y);
    call("__gpu_close", devs[1]);
    EXPECT_EQ(call("__gpu_buffer_read", devs[0], a, 0, P(&gx), 4), 0);  // a stays
    EXPECT_EQ(call("__gpu_open", 0, P(window), 0x200, P(&devs[4])), 0);
    EXPECT_EQ(devs[4], BASE + 2);
    call("__gpu_close", devs[4]);
    for (int i = 0; i < 4; i++) {
        if (i != 1) call("__gpu_close", devs[i]);
        DestroyWindow(more[i]);
    }
}


// A compute pipeline of one stage text with its binding calls.
I64 compute(I64 d, const std::string &code, I64 slot, I64 kind, I64 binding) {
    I64 b = call("__gpu_pipeline_begin", d, 1, 0, 0, 0);
    call("__gpu_pipeline_binding", d, b, slot, kind, 2, binding);
    call("__gpu_pipeline_stage", d, b, 2, P(code.data()), (I64)code.size(), P("main"), 4);
    I64 p = 0;
    EXPECT_EQ(call("__gpu_pipeline_end", d, b, P(&p)), 0) << text_of(d);
    return p;
}

// Storage images written by compute, a 2D one and a layer of an array,
// equal on both back ends.
TEST_F(Gl, StorageImagesEqualTheVulkanBackEnds) {
    open();
    open_vulkan();
    std::vector<uint32_t> got[2];
    for (int side = 0; side < 2; side++) {
        I64 d = side ? vk : dev;
        I64 p = compute(d, side ? spirv("store.comp") : glsl("store.comp"), 1, 7, 0);
        I64 flat = 0, arr = 0;
        ASSERT_EQ(call("__gpu_texture", d, 16, 8, 5, 2, P(&flat)), 0) << text_of(d);
        ASSERT_EQ(call("__gpu_texture_new", d, 1, 16, 8, 1, 3, 1, 5, 2, P(&arr)), 0) << text_of(d);
        ASSERT_EQ(call("__gpu_begin_compute", d), 0);
        call("__gpu_set_pipeline", d, p);
        call("__gpu_set_image", d, 1, flat, 0);
        call("__gpu_dispatch", d, 2, 1, 1);
        call("__gpu_set_image_layer", d, 1, arr, 0, 2);
        call("__gpu_dispatch", d, 2, 1, 1);
        call("__gpu_end_pass", d);
        got[side].resize(3 * 128);
        ASSERT_EQ(call("__gpu_texture_read", d, flat, P(got[side].data()), 64, 512), 0);
        ASSERT_EQ(call("__gpu_texture_read_at", d, arr, 0, 2, P(got[side].data() + 128), 64, 512), 0);
        ASSERT_EQ(call("__gpu_texture_read_at", d, arr, 0, 1, P(got[side].data() + 256), 64, 512), 0);
    }
    for (int i = 0; i < 128; i++) ASSERT_EQ(got[0][i], (uint32_t)(i % 16 + 100 * (i / 16))) << i;
    EXPECT_EQ(got[0][255], 15u + 700u);
    EXPECT_EQ(got[0][383], 0u);  // the layer not written reads as zeros
    EXPECT_EQ(got[0], got[1]);
}

// Binding numbers become slots, a texture slot of the same number is not
// taken, and a named uniform arrives; the values stay in the program.
TEST_F(Gl, BindingNumbersBecomeSlotsAndUniformsArrive) {
    open();
    std::string code = glsl("offset.comp");
    I64 b = call("__gpu_pipeline_begin", dev, 1, 0, 0, 0);
    call("__gpu_pipeline_binding", dev, b, 5, 0, 2, 3);
    call("__gpu_pipeline_binding", dev, b, 9, 2, 2, 3);
    call("__gpu_pipeline_uniform", dev, b, 0, P("add"), 3, 4, 9);
    call("__gpu_pipeline_uniform", dev, b, 0, P("add"), 3, 0, 9);  // declared twice: the first stays
    call("__gpu_pipeline_uniform", dev, b, 0, P("missing"), 7, 0, 9);
    call("__gpu_pipeline_stage", dev, b, 2, P(code.data()), (I64)code.size(), P("main"), 4);
    I64 p = 0, buf = 0, second = 0;
    ASSERT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), 0) << text_of(dev);
    ASSERT_EQ(call("__gpu_buffer", dev, 1024, 0, P(&buf)), 0);
    ASSERT_EQ(call("__gpu_buffer", dev, 1024, 0, P(&second)), 0);
    const uint32_t block[2] = {7, 1000};
    ASSERT_EQ(call("__gpu_begin_compute", dev), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_set_storage", dev, 5, buf, 0);
    call("__gpu_set_uniforms", dev, P(block), sizeof block);
    call("__gpu_set_uniforms", dev, P(block), 4);  // too short for the uniform: it keeps its value
    call("__gpu_dispatch", dev, 4, 1, 1);
    call("__gpu_end_pass", dev);
    ASSERT_EQ(call("__gpu_begin_compute", dev), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_set_storage", dev, 5, second, 0);
    call("__gpu_dispatch", dev, 4, 1, 1);
    call("__gpu_end_pass", dev);
    uint32_t got[256];
    for (I64 which : {buf, second}) {
        ASSERT_EQ(call("__gpu_buffer_read", dev, which, 0, P(got), sizeof got), 0);
        for (uint32_t i = 0; i < 256; i++) ASSERT_EQ(got[i], i * i + 1000) << i;
    }
}

TEST_F(Gl, RejectedStagesAndFailedLinksGiveTheirLogs) {
    open();
    std::string vs = glsl("triangle.vert"), bad = glsl("broken.frag"), fs = glsl("triangle.frag");
    I64 b = call("__gpu_pipeline_begin", dev, 0, 0, 0, 2), p = 7;
    call("__gpu_pipeline_stage", dev, b, 0, P(vs.data()), (I64)vs.size(), P("main"), 4);
    call("__gpu_pipeline_stage", dev, b, 1, P(bad.data()), (I64)bad.size(), P("main"), 4);
    std::string log = text_of(dev);
    EXPECT_FALSE(log.empty());
    call("__gpu_pipeline_stage", dev, b, 1, P(fs.data()), (I64)fs.size(), P("main"), 4);  // ignored now
    EXPECT_EQ(text_of(dev), log);
    EXPECT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), -3);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), -1);  // released
    // Two vertex stages alone link into nothing drawable: a pixel stage's input has no writer.
    std::string in = "#version 430\nlayout(location = 0) in vec2 uv;\nlayout(location = 0) out vec4 c;\n"
                     "void main() { c = vec4(uv, 0, 1); }\n";
    std::string vs_out = "#version 430\nlayout(location = 0) out vec3 uv;\nvoid main() { uv = vec3(1); "
                         "gl_Position = vec4(0); }\n";
    b = call("__gpu_pipeline_begin", dev, 0, 0, 0, 2);
    call("__gpu_pipeline_stage", dev, b, 0, P(vs_out.data()), (I64)vs_out.size(), P("main"), 4);
    call("__gpu_pipeline_stage", dev, b, 1, P(in.data()), (I64)in.size(), P("main"), 4);
    call("__gpu_pipeline_stage", dev, b, 3, P(in.data()), (I64)in.size(), P("main"), 4);  // no such stage
    EXPECT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), -4);
    EXPECT_FALSE(text_of(dev).empty());
    gl_errors.clear();  // the driver reported the failed link itself
    // All four builders taken: a fifth begin gives 0.
    I64 held[4];
    for (I64 &h : held) EXPECT_GT(h = call("__gpu_pipeline_begin", dev, 1, 0, 0, 0), 0);
    EXPECT_EQ(call("__gpu_pipeline_begin", dev, 1, 0, 0, 0), 0);
    for (I64 h : held) call("__gpu_pipeline_end", dev, h, P(&p));
    gl_errors.clear();
}

// The first instance reaches the shader, through draw parameters or the
// gpu_base_instance uniform, in direct and indirect draws.
TEST_F(Gl, FirstInstancesAndIndirectDraws) {
    open();
    I64 p = render_pipeline(dev, glsl("instanced.vert"), glsl("triangle.frag"), false), target = 0, args = 0;
    ASSERT_EQ(call("__gpu_texture", dev, 64, 64, 2, 1, P(&target)), 0);
    ASSERT_EQ(call("__gpu_buffer", dev, 64, 0, P(&args)), 0);
    const uint32_t record[4] = {6, 1, 0, 1};  // 6 vertices, 1 instance, first vertex 0, first instance 1
    call("__gpu_buffer_write", dev, args, 0, P(record), sizeof record);
    float black[4] = {0, 0, 0, 1};
    ASSERT_EQ(call("__gpu_begin_render", dev, target, 1, P(black)), 0);
    call("__gpu_draw", dev, 0, 6, 0, 0);  // before a pipeline: nothing
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_draw", dev, 0, 6, 2, 2);
    call("__gpu_draw_indirect", dev, args, 0, 1, 1);  // indexed without indices: nothing
    call("__gpu_draw_indirect", dev, args, 60, 1, 0);  // past the end: nothing
    call("__gpu_end_pass", dev);
    std::vector<uint32_t> px(64 * 64);
    ASSERT_EQ(call("__gpu_texture_read", dev, target, P(px.data()), 256, 256 * 64), 0);
    const uint32_t red = 0xFF0000FFu, none = 0xFF000000u;
    EXPECT_EQ(px[32 * 64 + 8], none);
    EXPECT_EQ(px[32 * 64 + 24], none);
    EXPECT_EQ(px[32 * 64 + 40], red);
    EXPECT_EQ(px[32 * 64 + 56], red);
    // An indirect draw sets the uniform to 0: only draw parameters see its first instance.
    ASSERT_EQ(call("__gpu_begin_render", dev, target, 1, P(black)), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_draw_indirect", dev, args, 0, 1, 0);
    call("__gpu_end_pass", dev);
    ASSERT_EQ(call("__gpu_texture_read", dev, target, P(px.data()), 256, 256 * 64), 0);
    bool parameters = call("__gpu_feature", dev, 9) == 1;
    EXPECT_EQ(px[32 * 64 + 24], parameters ? red : none);
    EXPECT_EQ(px[32 * 64 + 8], parameters ? none : red);
    if (call("__gpu_feature", dev, 8) == 1) {
        I64 count = 0;
        ASSERT_EQ(call("__gpu_buffer", dev, 4, 0, P(&count)), 0);
        const uint32_t one = 1;
        call("__gpu_buffer_write", dev, count, 0, P(&one), 4);
        ASSERT_EQ(call("__gpu_begin_render", dev, target, 1, P(black)), 0);
        call("__gpu_set_pipeline", dev, p);
        call("__gpu_draw_indirect_count", dev, args, 0, count, 0, 3, 0);
        call("__gpu_end_pass", dev);
        ASSERT_EQ(call("__gpu_texture_read", dev, target, P(px.data()), 256, 256 * 64), 0);
        EXPECT_EQ(px[32 * 64 + 24], parameters ? red : none);
    }
}

TEST_F(Gl, IndirectDispatchAndBufferReadiness) {
    open();
    I64 p = compute(dev, glsl("square.comp"), 3, 0, 0), out = 0, args = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, 4096, 0, P(&out)), 0);
    ASSERT_EQ(call("__gpu_buffer", dev, 12, 4, P(&args)), 0);
    const uint32_t groups[3] = {16, 1, 1};
    call("__gpu_buffer_write", dev, args, 0, P(groups), 12);
    ASSERT_EQ(call("__gpu_finish", dev), 0);
    EXPECT_EQ(call("__gpu_buffer_ready", dev, out), 1);
    EXPECT_EQ(call("__gpu_buffer_ready", dev, args), 1);
    ASSERT_EQ(call("__gpu_begin_compute", dev), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_set_storage", dev, 3, out, 0);
    call("__gpu_dispatch_indirect", dev, args, 4);  // the record would reach past the end: nothing
    call("__gpu_dispatch_indirect", dev, args, 0);
    EXPECT_EQ(call("__gpu_buffer_ready", dev, out), 0);  // not fenced yet
    call("__gpu_end_pass", dev);
    ASSERT_EQ(call("__gpu_finish", dev), 0);
    EXPECT_EQ(call("__gpu_buffer_ready", dev, out), 1);
    std::vector<uint32_t> got(1024);
    ASSERT_EQ(call("__gpu_buffer_read", dev, out, 0, P(got.data()), 4096), 0);
    for (uint32_t i = 0; i < 1024; i++) ASSERT_EQ(got[i], i * i) << i;
    // A host-visible buffer read right after creation holds zeros.
    I64 fresh = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, 64, 4, P(&fresh)), 0);
    uint32_t z[16];
    memset(z, 0xAB, sizeof z);
    ASSERT_EQ(call("__gpu_buffer_read", dev, fresh, 0, P(z), sizeof z), 0);
    for (uint32_t v : z) EXPECT_EQ(v, 0u);
}

// Depth and integer targets are cleared at the begin of a pass with nothing drawn.
TEST_F(Gl, DepthAndIntegerTargetsClear) {
    open();
    open_vulkan();
    for (I64 d : {dev, vk}) {
        I64 depth = 0, ints = 0;
        ASSERT_EQ(call("__gpu_texture", d, 8, 8, 6, 1, P(&depth)), 0) << text_of(d);
        ASSERT_EQ(call("__gpu_texture", d, 8, 8, 5, 1, P(&ints)), 0) << text_of(d);
        float v = 0.75f, c[4] = {2.9f, 0, 0, 0};
        uint32_t bits;
        memcpy(&bits, &v, 4);
        call("__gpu_pass_target", d, 0, ints, 0, 0, 1, P(c));
        call("__gpu_pass_depth", d, depth, 0, 0, 1, bits);
        ASSERT_EQ(call("__gpu_begin_render_pass", d), 0) << text_of(d);
        call("__gpu_end_pass", d);
        float got[64];
        ASSERT_EQ(call("__gpu_texture_read", d, depth, P(got), 32, sizeof got), 0);
        for (float g : got) ASSERT_EQ(g, 0.75f);
        uint32_t u[64];
        ASSERT_EQ(call("__gpu_texture_read", d, ints, P(u), 32, sizeof u), 0);
        for (uint32_t x : u) ASSERT_EQ(x, 2u) << (d == dev ? "OpenGL" : "Vulkan");
        // A depth target alone gives the pass its size.
        call("__gpu_pass_depth", d, depth, 0, 0, 1, 0);
        ASSERT_EQ(call("__gpu_begin_render_pass", d), 0) << text_of(d);
        call("__gpu_end_pass", d);
        ASSERT_EQ(call("__gpu_texture_read", d, depth, P(got), 32, sizeof got), 0);
        EXPECT_EQ(got[63], 0.0f);
    }
}

// Layers and slices are written and read apart; mip levels are generated.
TEST_F(Gl, LayersSlicesAndMipLevels) {
    open();
    for (I64 kind : {1, 2}) {
        I64 tex = 0;
        ASSERT_EQ(call("__gpu_texture_new", dev, kind, 4, 4, 3, 3, 1, 5, 0, P(&tex)), 0) << text_of(dev);
        for (uint32_t layer = 0; layer < 2; layer++) {
            uint32_t px[16];
            for (uint32_t &x : px) x = 100 + layer;
            call("__gpu_texture_write_at", dev, tex, 0, layer, 0, 0, 4, 4, P(px), 16);
        }
        uint32_t none[16];
        call("__gpu_texture_write_at", dev, tex, 0, 3, 0, 0, 4, 4, P(none), 16);  // no layer 3: nothing
        for (uint32_t layer = 0; layer < 3; layer++) {
            uint32_t px[16];
            ASSERT_EQ(call("__gpu_texture_read_at", dev, tex, 0, layer, P(px), 16, sizeof px), 0);
            for (uint32_t x : px) ASSERT_EQ(x, layer < 2 ? 100 + layer : 0) << "kind " << kind << " layer " << layer;
        }
        EXPECT_EQ(call("__gpu_texture_read_at", dev, tex, 0, 3, P(none), 16, sizeof none), -1);
        call("__gpu_texture_free", dev, tex);
    }
    I64 tex = 0;
    ASSERT_EQ(call("__gpu_texture_new", dev, 0, 8, 8, 1, 1, 4, 2, 0, P(&tex)), 0);
    std::vector<uint32_t> white(64, 0xFFFFFFFFu);
    call("__gpu_texture_write", dev, tex, 0, 0, 8, 8, P(white.data()), 32);
    call("__gpu_texture_generate", dev, tex);
    uint32_t px = 0;
    ASSERT_EQ(call("__gpu_texture_read_at", dev, tex, 3, 0, P(&px), 4, 4), 0);
    EXPECT_EQ(px, 0xFFFFFFFFu);
    // Integer and depth levels cannot be filtered: nothing is generated, and OpenGL is not asked.
    I64 ints = 0;
    ASSERT_EQ(call("__gpu_texture_new", dev, 0, 8, 8, 1, 1, 2, 5, 0, P(&ints)), 0);
    call("__gpu_texture_generate", dev, ints);
    // A texture of more than 64 subresources is zero-filled when made.
    I64 many = 0;
    ASSERT_EQ(call("__gpu_texture_new", dev, 1, 4, 4, 1, 40, 2, 2, 0, P(&many)), 0);
    ASSERT_EQ(call("__gpu_texture_read_at", dev, many, 1, 39, P(&px), 8, 16), 0);
    EXPECT_EQ(px, 0u);
}

// Block-compressed blocks go in and come out as they are.
TEST_F(Gl, CompressedBlocksRoundTrip) {
    open();
    if (call("__gpu_feature", dev, 20) != 1) GTEST_SKIP() << "the driver has no BC formats";
    I64 tex = 0;
    ASSERT_EQ(call("__gpu_texture_new", dev, 1, 8, 8, 1, 2, 1, 19, 0, P(&tex)), 0) << text_of(dev);
    uint8_t blocks[64], got[64];
    for (int i = 0; i < 64; i++) blocks[i] = (uint8_t)(i * 37 + 1);
    // BC3: 16 bytes a block, two blocks a row; colour endpoints kept in order.
    call("__gpu_texture_write_at", dev, tex, 0, 1, 0, 0, 8, 8, P(blocks), 32);
    ASSERT_EQ(call("__gpu_texture_read_at", dev, tex, 0, 1, P(got), 32, sizeof got), 0);
    EXPECT_EQ(memcmp(got, blocks, 64), 0);
    ASSERT_EQ(call("__gpu_texture_read_at", dev, tex, 0, 0, P(got), 32, sizeof got), 0);
    for (uint8_t g : got) ASSERT_EQ(g, 0);
}

// Frames: presenting twice brings the frame's GPU time; vsync is reported as
// the swap interval in effect; the read of a grown window copies the old size.
TEST_F(Gl, PresentTimesFramesAndVsync) {
    open();
    MsFn ms = (MsFn)gpu_symbol("__gpu_gpu_ms");
    call("__gpu_window_size", dev, 32, 32);
    float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    EXPECT_EQ(call("__gpu_present", dev), 0);  // nothing drawn: a swap without a blit
    double t = -1.0;
    for (int frame = 0; frame < 50 && t < 0; frame++) {
        ASSERT_EQ(call("__gpu_begin_render", dev, 0, 1, P(grey)), 0);
        call("__gpu_end_pass", dev);
        EXPECT_EQ(call("__gpu_present", dev), 0);
        if (frame == 0) {
            EXPECT_EQ(ms(dev), -1.0);
        }
        call("__gpu_finish", dev);
        t = ms(dev);
    }
    EXPECT_GE(t, 0.0);
    call("__gpu_set_vsync", dev, 1);
    EXPECT_EQ(call("__gpu_feature", dev, 18), 1);
    call("__gpu_set_vsync", dev, 0);
    EXPECT_EQ(call("__gpu_feature", dev, 18), 0);
    call("__gpu_window_size", dev, 64, 48);
    std::vector<uint32_t> px(64 * 48, 0x12345678u);
    ASSERT_EQ(call("__gpu_read_frame", dev, P(px.data()), 256, 256 * 48), 0);
    EXPECT_EQ(px[31 * 64 + 31], 0xFF808080u);
    EXPECT_EQ(px[31 * 64 + 32], 0x12345678u);  // beyond the old window texture
}

// Closing frees the device's objects only.
TEST_F(Gl, CloseFreesTheDevicesObjects) {
    open();
    HWND second_window = hidden_window(64, 64);
    I64 other = 0, mine = 0, theirs = 0, p = 0;
    ASSERT_EQ(call("__gpu_open", 0, P(second_window), 0x200, P(&other)), 0) << text_of(0);
    ASSERT_EQ(call("__gpu_buffer", dev, 16, 0, P(&mine)), 0);
    ASSERT_EQ(call("__gpu_buffer", other, 16, 0, P(&theirs)), 0);
    p = compute(other, glsl("square.comp"), 3, 0, 0);
    call("__gpu_close", other);
    uint32_t got[4];
    EXPECT_EQ(call("__gpu_buffer_read", dev, theirs, 0, P(got), 16), -1);  // freed with its device
    EXPECT_EQ(call("__gpu_buffer_read", dev, mine, 0, P(got), 16), 0);
    I64 again = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, 16, 0, P(&again)), 0);
    EXPECT_EQ(again, theirs);  // the lowest free record
    EXPECT_GT(p, 0);
    DestroyWindow(second_window);
}

// Builders begun and never ended are freed with their device, as on Vulkan.
TEST_F(Gl, CloseFreesUnendedBuilders) {
    open();
    I64 first = call("__gpu_pipeline_begin", dev, 1, 0, 0, 0);
    ASSERT_GT(first, 0);
    for (int i = 1; i < 4; i++) EXPECT_GT(call("__gpu_pipeline_begin", dev, 1, 0, 0, 0), 0);
    std::string code = glsl("square.comp");
    call("__gpu_pipeline_stage", dev, first, 2, P(code.data()), (I64)code.size(), P("main"), 4);
    EXPECT_EQ(call("__gpu_pipeline_begin", dev, 1, 0, 0, 0), 0);  // all four taken
    call("__gpu_close", dev);
    dev = 0;
    open();
    EXPECT_EQ(call("__gpu_pipeline_begin", dev, 1, 0, 0, 0), first);
}

// A storage binding whose offset is not a multiple of the device's alignment
// is refused on both back ends, and the earlier binding of the slot stays.
TEST_F(Gl, StorageOffsetsMustBeAligned) {
    open();
    open_vulkan();
    for (int side = 0; side < 2; side++) {
        I64 d = side ? vk : dev;
        I64 p = compute(d, side ? spirv("square.comp") : glsl("square.comp"), 3, 0, 0), buf = 0;
        ASSERT_EQ(call("__gpu_buffer", d, 8192, 4, P(&buf)), 0);
        ASSERT_EQ(call("__gpu_begin_compute", d), 0);
        call("__gpu_set_pipeline", d, p);
        call("__gpu_set_storage", d, 3, buf, 256);
        for (I64 off : {4, 260, 257, 264}) call("__gpu_set_storage", d, 3, buf, off);
        call("__gpu_dispatch", d, 16, 1, 1);
        call("__gpu_end_pass", d);
        std::vector<uint32_t> v(2048, 7);
        ASSERT_EQ(call("__gpu_buffer_read", d, buf, 0, P(v.data()), 8192), 0) << text_of(d);
        for (int i = 0; i < 64; i++) ASSERT_EQ(v[i], 0u) << side << " " << i;
        for (uint32_t i = 0; i < 1024; i++) ASSERT_EQ(v[64 + i], i * i) << side << " " << i;
    }
}

// The binding numbers of first-column layout lines written "binding = N"
// become the highest slot of their class with that number; other lines keep
// theirs.
TEST_F(Gl, OnlyFirstColumnLayoutLinesAreRewritten) {
    open();
    std::string code = glsl("rewrite.comp");
    I64 b = call("__gpu_pipeline_begin", dev, 1, 0, 0, 0);
    call("__gpu_pipeline_binding", dev, b, 2, 0, 2, 0);
    call("__gpu_pipeline_binding", dev, b, 7, 1, 2, 0);  // the same number, a higher slot: it wins
    call("__gpu_pipeline_binding", dev, b, 5, 0, 2, 1);
    call("__gpu_pipeline_binding", dev, b, 6, 0, 2, 3);
    call("__gpu_pipeline_stage", dev, b, 2, P(code.data()), (I64)code.size(), P("main"), 4);
    I64 p = 0;
    ASSERT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), 0) << text_of(dev);
    I64 bufs[8] = {0};
    for (I64 slot : {1, 2, 3, 5, 6, 7}) ASSERT_EQ(call("__gpu_buffer", dev, 16, 0, P(&bufs[slot])), 0);
    ASSERT_EQ(call("__gpu_begin_compute", dev), 0);
    call("__gpu_set_pipeline", dev, p);
    for (I64 slot : {1, 2, 3, 5, 6, 7}) call("__gpu_set_storage", dev, slot, bufs[slot], 0);
    call("__gpu_dispatch", dev, 1, 1, 1);
    call("__gpu_end_pass", dev);
    const uint32_t want[8] = {0, 22, 0, 33, 0, 0, 0, 11};
    for (I64 slot : {1, 2, 3, 5, 6, 7}) {
        uint32_t v = 99;
        ASSERT_EQ(call("__gpu_buffer_read", dev, bufs[slot], 0, P(&v), 4), 0);
        EXPECT_EQ(v, want[slot]) << "slot " << slot;
    }
}

// A triangle presented into a shown window: the frame read back is what the
// screen shows. With GL_TEST_XWD_DIR set the test hands the window's X id and
// the frame to gl_present_cli.sh, which reads the screen with xwd.
TEST_F(Gl, PresentedWindowOnTheScreen) {
    HWND shown = CreateWindowExW(0, L"gl_test_window", L"gl present", WS_POPUP | WS_VISIBLE, 0, 0, 256, 256, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(shown, nullptr);
    ShowWindow(shown, SW_SHOW);
    UpdateWindow(shown);
    ASSERT_EQ(call("__gpu_open", 0, P(shown), OPEN_GL_DEBUG, P(&dev)), 0) << text_of(0);
    watch_debug_output();
    RECT rc;
    GetClientRect(shown, &rc);
    ASSERT_EQ(rc.right, 256);
    call("__gpu_window_size", dev, rc.right, rc.bottom);
    I64 p = render_pipeline(dev, glsl("triangle.vert"), glsl("triangle.frag"), false);
    std::vector<uint32_t> frame(256 * 256);
    float blue[4] = {0, 0, 1, 1};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(call("__gpu_begin_render", dev, 0, 1, P(blue)), 0) << text_of(dev);
        call("__gpu_set_pipeline", dev, p);
        call("__gpu_draw", dev, 0, 3, 0, 1);
        call("__gpu_end_pass", dev);
        ASSERT_EQ(call("__gpu_read_frame", dev, P(frame.data()), 1024, 1024 * 256), 0);
        ASSERT_EQ(call("__gpu_present", dev), 0);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    EXPECT_EQ(frame[128 * 256 + 128], 0xFFFF0000u);  // red inside, as blue-green-red-alpha
    EXPECT_EQ(frame[250 * 256 + 5], 0xFF0000FFu);    // the blue clear
    EXPECT_EQ(frame[70 * 256 + 128], 0xFFFF0000u);   // the apex is near the top
    const char *dir = getenv("GL_TEST_XWD_DIR");
    if (dir) {
        std::string base = std::string("Z:") + dir;
        FILE *f = fopen((base + "/frame.bgra").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(frame.data(), 4, frame.size(), f);
        fclose(f);
        HANDLE xid = GetPropW(shown, L"__wine_x11_whole_window");
        f = fopen((base + "/xid.tmp").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "0x%llx\n", (unsigned long long)(uintptr_t)xid);
        fclose(f);
        MoveFileA((base + "/xid.tmp").c_str(), (base + "/xid").c_str());
        for (int i = 0; i < 400; i++) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            if (GetFileAttributesA((base + "/done").c_str()) != INVALID_FILE_ATTRIBUTES) break;
            Sleep(50);
        }
    }
    call("__gpu_close", dev);
    dev = 0;
    DestroyWindow(shown);
}

// The pass setup of a slot stays until overwritten, the target count is
// spent by each begin, and indices are forgotten at every end of pass.
TEST_F(Gl, PassSetupStaysAndIndicesEndWithThePass) {
    open();
    I64 a = 0, b = 0, p = 0, ib = 0;
    ASSERT_EQ(call("__gpu_texture", dev, 16, 16, 2, 1, P(&a)), 0);
    ASSERT_EQ(call("__gpu_texture", dev, 16, 16, 2, 1, P(&b)), 0);
    float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
    call("__gpu_pass_target", dev, 0, a, 0, 0, 1, P(red));
    call("__gpu_pass_target", dev, 1, b, 0, 0, 1, P(green));
    ASSERT_EQ(call("__gpu_begin_render_pass", dev), 0) << text_of(dev);
    call("__gpu_end_pass", dev);
    uint32_t pa[256], pb[256];
    ASSERT_EQ(call("__gpu_texture_read", dev, a, P(pa), 64, sizeof pa), 0);
    ASSERT_EQ(call("__gpu_texture_read", dev, b, P(pb), 64, sizeof pb), 0);
    EXPECT_EQ(pa[0], 0xFF0000FFu);
    EXPECT_EQ(pb[0], 0xFF00FF00u);
    // Slot 1 alone set again: two targets, slot 0 with its earlier setup.
    call("__gpu_texture_write", dev, a, 0, 0, 1, 1, P(&pb[0]), 4);
    call("__gpu_pass_target", dev, 1, b, 0, 0, 1, P(blue));
    ASSERT_EQ(call("__gpu_begin_render_pass", dev), 0) << text_of(dev);
    call("__gpu_end_pass", dev);
    ASSERT_EQ(call("__gpu_texture_read", dev, a, P(pa), 64, sizeof pa), 0);
    ASSERT_EQ(call("__gpu_texture_read", dev, b, P(pb), 64, sizeof pb), 0);
    EXPECT_EQ(pa[0], 0xFF0000FFu);
    EXPECT_EQ(pb[0], 0xFFFF0000u);
    // The count was spent: a begin with nothing set has no target and no size.
    EXPECT_EQ(call("__gpu_begin_render_pass", dev), -2);
    EXPECT_EQ(text_of(dev), "the targets can't be drawn into together (a format that is no render target here)");
    // Indexed draws need indices set in the same pass.
    p = render_pipeline(dev, glsl("fullscreen.vert"), glsl("triangle.frag"), false);
    const uint32_t idx[6] = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(call("__gpu_buffer", dev, sizeof idx, 0, P(&ib)), 0);
    call("__gpu_buffer_write", dev, ib, 0, P(idx), sizeof idx);
    ASSERT_EQ(call("__gpu_begin_render", dev, b, 1, P(blue)), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_set_indices", dev, ib, 0, 4);
    call("__gpu_end_pass", dev);
    ASSERT_EQ(call("__gpu_begin_render", dev, b, 1, P(blue)), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_draw_indexed", dev, 0, 6, 0, 0, 1);  // no indices in this pass: nothing
    call("__gpu_end_pass", dev);
    ASSERT_EQ(call("__gpu_texture_read", dev, b, P(pb), 64, sizeof pb), 0);
    EXPECT_EQ(pb[100], 0xFFFF0000u);
    ASSERT_EQ(call("__gpu_begin_render", dev, b, 1, P(blue)), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_set_indices", dev, ib, 0, 4);
    call("__gpu_draw_indexed", dev, 0, 6, 0, 0, 1);
    call("__gpu_end_pass", dev);
    ASSERT_EQ(call("__gpu_texture_read", dev, b, P(pb), 64, sizeof pb), 0);
    EXPECT_EQ(pb[100], 0xFF0000FFu);
    gl_errors.clear();  // the incomplete framebuffer above was reported by the driver
}

// The back end beside a stand-in context library: each way an open fails
// gives its code and text, no device number, and no context left alive.
TEST(GlStub, OpenFailuresGiveTheirCodesAndTexts) {
    if (!getenv("GL_TEST_STUB")) GTEST_SKIP() << "runs as gl.open_failures";
    std::wstring w;
    for (const char *p = GL_STUB_BACKEND; *p; p++) w += (wchar_t)(*p == '/' ? '\\' : *p);
    HMODULE backend = LoadLibraryExW(w.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(backend, nullptr);
    HMODULE stub = GetModuleHandleA("glcontext100.dll");
    ASSERT_NE(stub, nullptr);
    typedef I64 (*Open)(I64, I64, I64, I64);
    typedef I64 (*Text)(I64, I64, I64);
    typedef I64 (*Count)();
    Open open = (Open)(void *)GetProcAddress(backend, "__gpu_open");
    Text text = (Text)(void *)GetProcAddress(backend, "__gpu_error_text");
    Count destroyed = (Count)(void *)GetProcAddress(stub, "glstub_destroyed");
    ASSERT_TRUE(open && text && destroyed);
    struct Case { const char *create, *missing; I64 want; const char *text; I64 destroys; } cases[] = {
        {"-1", "", -1, "the display has no pixel format with an OpenGL context", 0},
        {"-3", "", -2, "no OpenGL on this platform", 0},
        {"-2", "", -1, "asked for OpenGL 4.3 core, the driver gives OpenGL 3.3 (stub renderer, stub vendor)", 0},
        {"0", "", -1, "asked for OpenGL 4.3 core, the driver gives ", 0},
        {"1", "glQueryCounter,glFenceSync", -2, "the OpenGL context lacks glFenceSync,glQueryCounter", 1},
        {"1", "glMakeTextureHandleResidentARB", -7, "OpenGL needs a window: offscreen is a hidden one", 0},
    };
    for (const Case &c : cases) {
        SetEnvironmentVariableA("GLSTUB_CREATE", c.create);
        SetEnvironmentVariableA("GLSTUB_MISSING", c.missing);
        I64 before = destroyed(), dev = 5;
        // The last case has no window; the others a window handle the stand-in never looks at.
        I64 window = c.want == -7 ? 0 : 0x1234;
        EXPECT_EQ(open(0, window, 0, (I64)(intptr_t)&dev), c.want) << c.text;
        EXPECT_EQ(dev, 0);
        char buf[600];
        I64 n = text(0, (I64)(intptr_t)buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), c.text);
        EXPECT_EQ(text(1, (I64)(intptr_t)buf, sizeof buf), n);  // no device 1: the same text
        EXPECT_EQ(destroyed() - before, c.destroys);
    }
}

}  // namespace
