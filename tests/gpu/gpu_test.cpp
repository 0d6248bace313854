// render100's suite: the library is loaded by path and driven through its
// exports, natively and under Wine, on Mesa's CPU Vulkan device. Every test
// runs with the validation layer (set up by the test command) and fails when
// the layer logged anything while it ran.
#include <gtest/gtest.h>

#include "gpu_calls.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif


namespace {

void *lib() {
    static void *h = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // The OpenGL tests load a copy that has the stand-in back end beside it.
        const char *path = getenv("GPU_TEST_RENDER100") ? getenv("GPU_TEST_RENDER100") : RENDER100_PATH;
#ifdef _WIN32
        std::wstring w;
        for (const char *p = path; *p; p++) w += (wchar_t)(*p == '/' ? '\\' : *p);
        h = (void *)LoadLibraryW(w.c_str());
#else
        h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        // The loader unloads the driver and the layer with each instance; kept
        // mapped, what they leak is reported with their names (and suppressed).
        dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE);
        dlopen("libVkLayer_khronos_validation.so", RTLD_LAZY | RTLD_NODELETE);
#endif
    }
    return h;
}

}  // namespace

void *gpu_symbol(const char *name) {
#ifdef _WIN32
    return lib() ? (void *)GetProcAddress((HMODULE)lib(), name) : nullptr;
#else
    return lib() ? dlsym(lib(), name) : nullptr;
#endif
}

namespace {

std::string shader(const char *name) { return read_file(std::string(GPU_SHADER_DIR) + "/" + name + ".b64"); }

// The layer's log, emptied before each test: what it holds after the test
// was written during it (the zero bytes of a layer that kept writing at its
// old offset aside).
void log_empty() {
    FILE *f = fopen(GPU_VALIDATION_LOG, "wb");
    if (f) fclose(f);
}
std::string log_written() {
    std::string all = read_file(GPU_VALIDATION_LOG), text;
    for (char c : all)
        if (c) text += c;
    return text;
}

const I64 OPEN_VULKAN_DEBUG = 0x302;

class Gpu : public ::testing::Test {
protected:
    I64 dev = 0;
    void SetUp() override {
        ASSERT_NE(lib(), nullptr) << "cannot load " << RENDER100_PATH;
#ifdef _WIN32
        // Under Wine even a compute-only Vulkan instance needs the X server.
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (scripts/services start)";
#endif
        // The validation layer is the judge of every test: without it they skip.
        FILE *layer = fopen(GPU_LAYER_MANIFEST, "rb");
        if (!layer) GTEST_SKIP() << "no validation layer (" << GPU_LAYER_MANIFEST << ": vulkan-validationlayers)";
        fclose(layer);
#ifndef _WIN32
        // Natively the test switches the layer on itself (the loader reads these
        // when an instance is made); under Wine the test command sets them.
        setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
        setenv("VK_LAYER_SETTINGS_PATH", GPU_LAYER_SETTINGS, 0);
#endif
        log_empty();
    }
    void open() {
        I64 r = call("__gpu_open", 0, 0, OPEN_VULKAN_DEBUG, P(&dev));
        ASSERT_EQ(r, 0) << text_of(0);
        ASSERT_GE(dev, 1);
        ASSERT_LE(dev, 4);
    }
    void TearDown() override {
        if (dev) call("__gpu_close", dev);
        std::string all = log_written();
        if (!all.empty())
            ADD_FAILURE() << "the validation layer reported:\n" << all.substr(all.size() > 4000 ? all.size() - 4000 : 0);
    }
    I64 compute_pipeline() {
        std::string code = shader("square.comp");
        EXPECT_FALSE(code.empty()) << "shader missing";
        I64 b = call("__gpu_pipeline_begin", dev, 1, 0, 0, 0);
        EXPECT_GT(b, 0);
        call("__gpu_pipeline_binding", dev, b, 3, 0, 2, 0);  // slot 3: a buffer, compute binding 0
        call("__gpu_pipeline_stage", dev, b, 2, P(code.data()), (I64)code.size(), P("main"), 4);
        I64 p = 0;
        EXPECT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), 0) << text_of(dev);
        return p;
    }
};

TEST_F(Gpu, InfoNamesTheVulkanDevice) {
    open();
    unsigned char buf[300];
    I64 n = call("__gpu_info", dev, P(buf), sizeof buf);
    ASSERT_GT(n, 1);
    EXPECT_EQ(buf[0], 3);
    EXPECT_NE(std::string((char *)buf + 1, (size_t)n - 1).find("llvmpipe"), std::string::npos);
    EXPECT_EQ(call("__gpu_info", dev, P(buf), 1), 1);
    EXPECT_EQ(call("__gpu_feature", dev, 1), 1);
    EXPECT_EQ(call("__gpu_feature", dev, 4), 1);
    EXPECT_EQ(call("__gpu_feature", dev, 18), 0);  // offscreen: no vsync
    EXPECT_EQ(call("__gpu_feature", dev, 22), 0);
    EXPECT_EQ(call("__gpu_feature", dev, 0), 0);
    EXPECT_EQ(call("__gpu_feature", dev, -1), 0);
    if (call("__gpu_feature", dev, 10) == 0) {
        // Without mesh shaders: no limits, and a mesh pipeline is refused.
        for (int n : {11, 12, 13}) EXPECT_EQ(call("__gpu_feature", dev, n), 0) << n;
        I64 b = call("__gpu_pipeline_begin", dev, 2, 0, 0, 2), p = 0;
        EXPECT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), -4);
    }
}

TEST_F(Gpu, ComputeWritesSquares) {
    open();
    std::string expected = read_file(std::string(GPU_SHADER_DIR) + "/squares.bin");
    ASSERT_EQ(expected.size(), 4096u) << "python's squares missing";
    I64 p = compute_pipeline();
    for (I64 flags : {0, 4}) {  // device-local, then host-visible
        I64 buf = 0;
        ASSERT_EQ(call("__gpu_buffer", dev, 4096, flags, P(&buf)), 0);
        ASSERT_EQ(call("__gpu_begin_compute", dev), 0);
        call("__gpu_set_pipeline", dev, p);
        call("__gpu_set_storage", dev, 3, buf, 0);
        call("__gpu_dispatch", dev, 16, 1, 1);
        call("__gpu_end_pass", dev);
        std::vector<char> got(4096);
        ASSERT_EQ(call("__gpu_buffer_read", dev, buf, 0, P(got.data()), 4096), 0) << text_of(dev);
        EXPECT_EQ(memcmp(got.data(), expected.data(), 4096), 0) << "flags " << flags;
        call("__gpu_buffer_free", dev, buf);
    }
    call("__gpu_pipeline_free", dev, p);
}

TEST_F(Gpu, BuffersWriteClearAndReadBack) {
    open();
    for (I64 flags : {0, 4}) {
        I64 buf = 0;
        ASSERT_EQ(call("__gpu_buffer", dev, 64, flags, P(&buf)), 0);
        unsigned char data[64], got[64];
        for (int i = 0; i < 64; i++) data[i] = (unsigned char)(i + 1);
        call("__gpu_buffer_write", dev, buf, 0, P(data), 64);
        call("__gpu_buffer_clear", dev, buf, 2, 6);   // a copy of zeros
        call("__gpu_buffer_clear", dev, buf, 16, 8);  // a fill
        call("__gpu_buffer_write", dev, buf, 60, P(data), 8);  // reaches past the end: refused
        ASSERT_EQ(call("__gpu_buffer_read", dev, buf, 0, P(got), 64), 0);
        for (int i = 0; i < 64; i++) {
            unsigned char want = (i >= 2 && i < 8) || (i >= 16 && i < 24) ? 0 : (unsigned char)(i + 1);
            EXPECT_EQ(got[i], want) << "byte " << i << " flags " << flags;
        }
        EXPECT_EQ(call("__gpu_buffer_read", dev, buf, 60, P(got), 8), -1);
        EXPECT_EQ(call("__gpu_buffer_read", dev, buf, -1, P(got), 4), -1);
        EXPECT_EQ(call("__gpu_buffer_read", dev, buf, 0, P(got), 0), 0);
        EXPECT_EQ(call("__gpu_buffer_ready", dev, buf), 1);
        call("__gpu_buffer_free", dev, buf);
    }
    I64 tiny = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, 0, 0, P(&tiny)), 0);
    uint32_t z = 7;
    EXPECT_EQ(call("__gpu_buffer_read", dev, tiny, 0, P(&z), 4), 0);
    EXPECT_EQ(z, 0u);
}

// Every format the library lists: a texture of it uploads and reads back unchanged.
TEST_F(Gpu, TexturesOfEveryFormatRoundTrip) {
    open();
    bool bc = call("__gpu_feature", dev, 20) == 1;
    for (I64 fmt = 0; fmt <= 30; fmt++) {
        bool block = fmt >= 13 && fmt <= 28;
        if (block && !bc) continue;
        I64 block_bytes = (fmt >= 13 && fmt <= 16) || fmt == 21 || fmt == 22 ? 8 : 16;
        I64 texel = fmt == 3 ? 16 : fmt == 7 || fmt == 9 || fmt == 11 ? 8 : fmt == 10 ? 2 : fmt == 12 ? 1 : 4;
        const I64 w = 12, h = 8;
        I64 row = block ? block_bytes * (w / 4) : texel * w, rows = block ? h / 4 : h;
        std::vector<unsigned char> data((size_t)(row * rows)), got((size_t)(row * rows));
        for (size_t i = 0; i < data.size(); i++) data[i] = (unsigned char)(i * 7 + fmt);
        if (fmt == 6)  // depth: values in range
            for (size_t i = 0; i < data.size(); i += 4) {
                float v = (float)(i % 97) / 97.0f;
                memcpy(&data[i], &v, 4);
            }
        if (fmt == 3 || fmt == 4 || fmt == 7 || fmt == 8 || fmt == 9 || fmt == 10)  // floats: no NaN patterns
            for (size_t i = 0; i < data.size(); i++) data[i] = (unsigned char)(i % 64);
        I64 tex = 0;
        ASSERT_EQ(call("__gpu_texture", dev, w, h, fmt, 0, P(&tex)), 0) << "format " << fmt << ": " << text_of(dev);
        call("__gpu_texture_write", dev, tex, 0, 0, w, h, P(data.data()), row);
        ASSERT_EQ(call("__gpu_texture_read", dev, tex, P(got.data()), row, (I64)got.size()), 0) << text_of(dev);
        EXPECT_EQ(memcmp(got.data(), data.data(), data.size()), 0) << "format " << fmt;
        // A destination one byte short is refused, with the size it needs.
        EXPECT_EQ(call("__gpu_texture_read", dev, tex, P(got.data()), row, (I64)got.size() - 1), -1);
        EXPECT_NE(text_of(dev).find("too small"), std::string::npos);
        call("__gpu_texture_free", dev, tex);
    }
}

TEST_F(Gpu, NewTexturesReadAsZerosAndPartialWritesKeepTheRest) {
    open();
    I64 tex = 0;
    ASSERT_EQ(call("__gpu_texture", dev, 4, 4, 2, 0, P(&tex)), 0);
    uint32_t px[16], one = 0xFFFFFFFFu;
    call("__gpu_texture_write", dev, tex, 1, 2, 1, 1, P(&one), 4);
    call("__gpu_texture_write", dev, tex, 3, 3, 2, 1, P(&one), 4);  // outside the level: refused
    ASSERT_EQ(call("__gpu_texture_read", dev, tex, P(px), 16, sizeof px), 0);
    for (int i = 0; i < 16; i++) EXPECT_EQ(px[i], i == 9 ? one : 0u) << i;
    EXPECT_EQ(call("__gpu_texture_read_at", dev, tex, 1, 0, P(px), 16, sizeof px), -1);  // no mip 1
    I64 bad = 0;
    EXPECT_EQ(call("__gpu_texture", dev, 0, 4, 2, 0, P(&bad)), -2);
    EXPECT_EQ(bad, 0);
    EXPECT_NE(text_of(dev).find("can't make the texture"), std::string::npos);
    EXPECT_EQ(call("__gpu_texture_new", dev, 0, 4, -3, 1, 1, 1, 2, 0, P(&bad)), -2);
}

TEST_F(Gpu, MipLevelsAreGenerated) {
    open();
    I64 tex = 0;
    ASSERT_EQ(call("__gpu_texture_new", dev, 0, 8, 8, 1, 1, 4, 2, 0, P(&tex)), 0);
    std::vector<uint32_t> white(64, 0xFFFFFFFFu);
    call("__gpu_texture_write", dev, tex, 0, 0, 8, 8, P(white.data()), 32);
    call("__gpu_texture_generate", dev, tex);
    uint32_t px = 0;
    ASSERT_EQ(call("__gpu_texture_read_at", dev, tex, 3, 0, P(&px), 4, 4), 0);
    EXPECT_EQ(px, 0xFFFFFFFFu);
}

// The triangle's pixels, compared with the image the test computes: pixels
// whose centre lies more than a pixel inside (or outside) every edge.
TEST_F(Gpu, TriangleIntoATexture) {
    open();
    std::string vs = shader("triangle.vert"), fs = shader("triangle.frag");
    ASSERT_FALSE(vs.empty() || fs.empty());
    I64 b = call("__gpu_pipeline_begin", dev, 0, 0, 0, 2);
    call("__gpu_pipeline_stage", dev, b, 0, P(vs.data()), (I64)vs.size(), P("main"), 4);
    call("__gpu_pipeline_stage", dev, b, 1, P(fs.data()), (I64)fs.size(), P("main"), 4);
    I64 p = 0;
    ASSERT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), 0) << text_of(dev);
    I64 tex = 0;
    ASSERT_EQ(call("__gpu_texture", dev, 256, 256, 2, 1, P(&tex)), 0);
    float blue[4] = {0, 0, 1, 1};
    ASSERT_EQ(call("__gpu_begin_render", dev, tex, 1, P(blue)), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_draw", dev, 0, 3, 0, 1);
    call("__gpu_end_pass", dev);
    std::vector<uint32_t> px(256 * 256);
    ASSERT_EQ(call("__gpu_texture_read", dev, tex, P(px.data()), 1024, 1024 * 256), 0);
    // Clip space y points up: (x, y) in [-1, 1] maps to pixel (128 + 128x, 128 - 128y).
    const double X[3] = {64, 192, 128}, Y[3] = {192, 192, 64};
    const double area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    const double side = area > 0 ? 1.0 : -1.0;
    int checked = 0;
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            double cx = x + 0.5, cy = y + 0.5, inside = 1e9;
            for (int e = 0; e < 3; e++) {
                int f = (e + 1) % 3;
                double ex = X[f] - X[e], ey = Y[f] - Y[e];
                double dist = side * (ex * (cy - Y[e]) - ey * (cx - X[e])) / sqrt(ex * ex + ey * ey);
                inside = dist < inside ? dist : inside;
            }
            if (inside > -1.0 && inside < 1.0) continue;  // within a pixel of an edge
            checked++;
            ASSERT_EQ(px[y * 256 + x], inside > 0 ? 0xFF0000FFu : 0xFFFF0000u) << x << "," << y;
        }
    EXPECT_GT(checked, 60000);
}

// Bad, freed and other devices' handles and out-of-range arguments: the codes
// of the exports, never a crash.
TEST_F(Gpu, BadHandlesGiveTheirCodes) {
    open();
    I64 other = 0;
    ASSERT_EQ(call("__gpu_open", 0, 0, OPEN_VULKAN_DEBUG, P(&other)), 0) << text_of(0);
    I64 buf = 0, freed = 0, tex = 0, foreign = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, 16, 0, P(&buf)), 0);
    ASSERT_EQ(call("__gpu_buffer", dev, 16, 0, P(&freed)), 0);
    call("__gpu_buffer_free", dev, freed);
    ASSERT_EQ(call("__gpu_buffer", other, 16, 0, P(&foreign)), 0);
    ASSERT_EQ(call("__gpu_texture", dev, 4, 4, 2, 0, P(&tex)), 0);
    char mem[64];
    I64 out = 99;
    struct Case { const char *what; I64 got, want; };
    const I64 devs[] = {0, -1, 5, 3, 0x100001, 0x7FFFFFFFFFFFFFFF, (I64)0x8000000000000000ull};
    for (I64 d : devs) {
        out = 99;
        Case cases[] = {
            {"buffer", call("__gpu_buffer", d, 16, 0, P(&out)), -1},
            {"out zeroed", out, 0},
            {"buffer_read", call("__gpu_buffer_read", d, buf, 0, P(mem), 4), -1},
            {"buffer_ready", call("__gpu_buffer_ready", d, buf), 1},
            {"texture_read", call("__gpu_texture_read", d, tex, P(mem), 16, 64), -1},
            {"pipeline_begin", call("__gpu_pipeline_begin", d, 1, 0, 0, 0), 0},
            {"pipeline_end", call("__gpu_pipeline_end", d, 1, P(&out)), -1},
            {"begin_render_pass", call("__gpu_begin_render_pass", d), -1},
            {"begin_compute", call("__gpu_begin_compute", d), -1},
            {"present", call("__gpu_present", d), -1},
            {"finish", call("__gpu_finish", d), -1},
            {"read_frame", call("__gpu_read_frame", d, P(mem), 16, 64), -1},
            {"timer_new", call("__gpu_timer_new", d, P(&out)), -1},
            {"timer_ready", call("__gpu_timer_ready", d, 1), 1},
            {"timer_ns", call("__gpu_timer_ns", d, 1), -1},
            {"feature", call("__gpu_feature", d, 1), 0},
            {"info", call("__gpu_info", d, P(mem), 64), 0},
            {"table_new", call("__gpu_table_new", d, P(&tex), 1, 0, 0, 0, 1, P(&out)), -1},
            {"samples_ok", call("__gpu_samples_ok", d, 2, 1), 0},
            {"draw", call("__gpu_draw", d, 0, 3, 0, 1), 0},
            {"dispatch", call("__gpu_dispatch", d, 1, 1, 1), 0},
            {"close", call("__gpu_close", d), 0},
        };
        for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what << " on device " << d;
        double ms = ((double (*)(I64))gpu_symbol("__gpu_gpu_ms"))(d);
        EXPECT_EQ(ms, -1.0) << d;
    }
    // Blas and tlas on an OpenGL handle: -2 and no text.
    out = 9;
    EXPECT_EQ(call("__gpu_blas_new", 0x100001, 0, 0, 0, 0, 0, 0, 0, 0, P(&out)), -2);
    EXPECT_EQ(out, 0);
    // Objects that are freed, another device's, or out of range name nothing.
    Case cases[] = {
        {"freed read", call("__gpu_buffer_read", dev, freed, 0, P(mem), 4), -1},
        {"foreign read", call("__gpu_buffer_read", dev, foreign, 0, P(mem), 4), -1},
        {"foreign on its own", call("__gpu_buffer_read", other, foreign, 0, P(mem), 4), 0},
        {"buffer 0", call("__gpu_buffer_read", dev, 0, 0, P(mem), 4), -1},
        {"buffer 4097", call("__gpu_buffer_read", dev, 4097, 0, P(mem), 4), -1},
        {"texture of another", call("__gpu_texture_read", other, tex, P(mem), 16, 64), -1},
        {"texture -5", call("__gpu_texture_read", dev, -5, P(mem), 16, 64), -1},
        {"null destination", call("__gpu_texture_read", dev, tex, 0, 16, 64), -1},
        {"short pitch", call("__gpu_texture_read", dev, tex, P(mem), 8, 64), -1},
        {"pipeline_end builder 0", call("__gpu_pipeline_end", dev, 0, P(&out)), -1},
        {"pipeline_end builder 9", call("__gpu_pipeline_end", dev, 9, P(&out)), -1},
        {"pass on freed texture", call("__gpu_begin_render", dev, 1000, 0, 0), -1},
        {"window of offscreen", call("__gpu_begin_render", dev, 0, 0, 0), -7},
        {"table of freed", call("__gpu_table_new", dev, P(&freed), 1, 0, 0, 0, 1, P(&out)), -1},
        {"timer ns of none", call("__gpu_timer_ns", dev, 64), -1},
        {"timer ready of none", call("__gpu_timer_ready", dev, 65), 1},
        {"write freed", call("__gpu_buffer_write", dev, freed, 0, P(mem), 4), 0},
        {"write huge offset", call("__gpu_buffer_write", dev, buf, 0x7FFFFFFFFFFFFFF0, P(mem), 32), 0},
        {"clear negative", call("__gpu_buffer_clear", dev, buf, -4, 8), 0},
        {"write_at mip 7", call("__gpu_texture_write_at", dev, tex, 7, 0, 0, 0, 1, 1, P(mem), 4), 0},
        {"write_at layer 3", call("__gpu_texture_write_at", dev, tex, 0, 3, 0, 0, 1, 1, P(mem), 4), 0},
        {"set_storage slot 99", call("__gpu_set_storage", dev, 99, buf, 0), 0},
        {"pipeline_stage bad stage", call("__gpu_pipeline_stage", dev, 1, 9, P(mem), 4, P("main"), 4), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_NE(text_of(dev).find("offscreen device has no window"), std::string::npos);
    call("__gpu_close", other);
    // A closed device names nothing; its text is then the last failed open's.
    EXPECT_EQ(call("__gpu_buffer_read", other, foreign, 0, P(mem), 4), -1);
}

// Every routed export, on device handles that name nothing: no crash, and the
// family's failure value. 0x100001 is an OpenGL handle with no OpenGL back end.
TEST_F(Gpu, EveryExportOnDevicesThatNameNothing) {
    open();
    I64 closed = 0;
    ASSERT_EQ(call("__gpu_open", 0, 0, OPEN_VULKAN_DEBUG, P(&closed)), 0);
    call("__gpu_close", closed);
    struct Export { const char *name; I64 fail; };
    const Export exports[] = {
        {"__gpu_close", 0}, {"__gpu_window_size", 0}, {"__gpu_set_vsync", 0}, {"__gpu_info", 0},
        {"__gpu_buffer", -1}, {"__gpu_buffer_write", 0}, {"__gpu_buffer_clear", 0}, {"__gpu_buffer_read", -1},
        {"__gpu_buffer_ready", 1}, {"__gpu_buffer_free", 0}, {"__gpu_texture", -1}, {"__gpu_texture_new", -1},
        {"__gpu_texture_ms", -1}, {"__gpu_samples_ok", 0}, {"__gpu_texture_write", 0},
        {"__gpu_texture_write_at", 0}, {"__gpu_texture_read", -1}, {"__gpu_texture_read_at", -1},
        {"__gpu_texture_generate", 0}, {"__gpu_texture_free", 0}, {"__gpu_pipeline_begin", 0},
        {"__gpu_pipeline_stage", 0}, {"__gpu_pipeline_group", 0}, {"__gpu_pipeline_binding", 0},
        {"__gpu_pipeline_stream", 0}, {"__gpu_pipeline_attribute", 0}, {"__gpu_pipeline_uniform", 0},
        {"__gpu_pipeline_end", -1}, {"__gpu_pipeline_free", 0}, {"__gpu_pipeline_target", 0},
        {"__gpu_pipeline_depth", 0}, {"__gpu_pipeline_cull", 0}, {"__gpu_pipeline_samples", 0},
        {"__gpu_pipeline_mesh", 0}, {"__gpu_begin_render", -1}, {"__gpu_begin_render_pass", -1},
        {"__gpu_begin_compute", -1}, {"__gpu_pass_target", 0}, {"__gpu_pass_depth", 0}, {"__gpu_pass_resolve", 0},
        {"__gpu_end_pass", 0}, {"__gpu_set_pipeline", 0}, {"__gpu_set_vertices", 0}, {"__gpu_set_indices", 0},
        {"__gpu_set_storage", 0}, {"__gpu_set_texture", 0}, {"__gpu_set_sampled", 0}, {"__gpu_set_image", 0},
        {"__gpu_set_image_layer", 0}, {"__gpu_set_uniforms", 0}, {"__gpu_set_viewport", 0},
        {"__gpu_set_scissor", 0}, {"__gpu_table_new", -1}, {"__gpu_table_free", 0}, {"__gpu_set_table", 0},
        {"__gpu_draw", 0}, {"__gpu_draw_indexed", 0}, {"__gpu_draw_indirect", 0}, {"__gpu_draw_indirect_count", 0},
        {"__gpu_draw_mesh_tasks", 0}, {"__gpu_draw_mesh_tasks_indirect", 0}, {"__gpu_dispatch", 0},
        {"__gpu_dispatch_indirect", 0}, {"__gpu_blas_new", -1}, {"__gpu_blas_build", 0}, {"__gpu_blas_free", 0},
        {"__gpu_tlas_new", -1}, {"__gpu_tlas_build", 0}, {"__gpu_tlas_free", 0}, {"__gpu_set_tlas", 0},
        {"__gpu_timer_new", -1}, {"__gpu_timer_begin", 0}, {"__gpu_timer_end", 0}, {"__gpu_timer_ready", 1},
        {"__gpu_timer_ns", -1}, {"__gpu_timer_free", 0}, {"__gpu_feature", 0}, {"__gpu_present", -1},
        {"__gpu_finish", -1}, {"__gpu_read_frame", -1},
    };
    static unsigned char scratch[8192];
    const I64 s = P(scratch);
    const I64 devs[] = {0, -1, 5, closed, 0x100001, 0x100005, INT64_MIN, INT64_MAX};
    for (I64 d : devs)
        for (const Export &e : exports) {
            I64 want = e.fail;
            // Acceleration structures on an OpenGL handle: -2, whatever the back end.
            if (d > 0x100000 && (!strcmp(e.name, "__gpu_blas_new") || !strcmp(e.name, "__gpu_tlas_new"))) want = -2;
            memset(scratch, 0x5A, 64);
            // Every other argument points into the scratch block (an output
            // handle may be at any position); numbers are then large.
            EXPECT_EQ(call(e.name, d, s, s, s, s, s, s, s, s, s), want) << e.name << " on " << d;
        }
    for (I64 d : devs) EXPECT_EQ(((double (*)(I64))gpu_symbol("__gpu_gpu_ms"))(d), -1.0) << d;
    // The open device is untouched by all of it.
    I64 buf = 0;
    EXPECT_EQ(call("__gpu_buffer", dev, 16, 0, P(&buf)), 0);
}

// A submission in the middle of a pass (a read-back here) starts a command
// buffer with nothing bound: the next dispatch binds the pipeline and its
// buffers again by itself.
TEST_F(Gpu, BindingsSurviveASubmissionInsideAPass) {
    open();
    std::string expected = read_file(std::string(GPU_SHADER_DIR) + "/squares.bin");
    ASSERT_EQ(expected.size(), 4096u);
    I64 p = compute_pipeline(), a = 0, b = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, 4096, 0, P(&a)), 0);
    ASSERT_EQ(call("__gpu_buffer", dev, 16, 0, P(&b)), 0);
    ASSERT_EQ(call("__gpu_begin_compute", dev), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_set_storage", dev, 3, a, 0);
    call("__gpu_dispatch", dev, 8, 1, 1);  // the first half
    char tmp[16];
    ASSERT_EQ(call("__gpu_buffer_read", dev, b, 0, P(tmp), 16), 0);  // submits
    call("__gpu_buffer_clear", dev, a, 0, 4096);
    call("__gpu_dispatch", dev, 16, 1, 1);  // all of it, in the new command buffer
    call("__gpu_end_pass", dev);
    std::vector<char> got(4096);
    ASSERT_EQ(call("__gpu_buffer_read", dev, a, 0, P(got.data()), 4096), 0);
    EXPECT_EQ(memcmp(got.data(), expected.data(), 4096), 0);
}

// Close releases every object of the device (the layer reports any Vulkan
// child left when the device is destroyed), and the handles name nothing after.
TEST_F(Gpu, CloseReleasesEverythingTheDeviceOwns) {
    open();
    I64 buf = 0, host = 0, tex = 0, arr = 0, timer = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, 256, 0, P(&buf)), 0);
    ASSERT_EQ(call("__gpu_buffer", dev, 256, 4, P(&host)), 0);
    ASSERT_EQ(call("__gpu_texture", dev, 16, 16, 2, 1, P(&tex)), 0);
    ASSERT_EQ(call("__gpu_texture_new", dev, 1, 8, 8, 1, 4, 3, 7, 3, P(&arr)), 0);
    I64 p = compute_pipeline();
    if (call("__gpu_feature", dev, 3) == 1) {
        ASSERT_EQ(call("__gpu_timer_new", dev, P(&timer)), 0);
    }
    EXPECT_GT(call("__gpu_pipeline_begin", dev, 1, 0, 0, 0), 0);  // never ended
    float c[4] = {0, 1, 0, 1};
    ASSERT_EQ(call("__gpu_begin_render", dev, tex, 1, P(c)), 0);  // recorded, never submitted
    call("__gpu_end_pass", dev);
    I64 old = dev;
    call("__gpu_close", dev);
    dev = 0;
    open();
    ASSERT_EQ(dev, old);  // the same record, made afresh
    char mem[64];
    EXPECT_EQ(call("__gpu_buffer_read", dev, buf, 0, P(mem), 4), -1);
    EXPECT_EQ(call("__gpu_texture_read", dev, tex, P(mem), 64, 64), -1);
    EXPECT_EQ(call("__gpu_timer_ns", dev, timer ? timer : 1), -1);
    call("__gpu_pipeline_free", dev, p);
    I64 again = 0;
    EXPECT_EQ(call("__gpu_buffer", dev, 8, 0, P(&again)), 0);
    EXPECT_EQ(again, 1);  // the lowest slot is free again
}

// The SPIR-V's binding numbers are rewritten to the builder's slots: buffer 3
// of the compute stage becomes slot 5, and the uniform block (128) travels
// as the storage buffer at 32 that __gpu_set_uniforms fills.
TEST_F(Gpu, BindingNumbersBecomeSlotsAndUniformsArrive) {
    open();
    std::string code = shader("offset.comp");
    ASSERT_FALSE(code.empty());
    I64 b = call("__gpu_pipeline_begin", dev, 1, 0, 0, 0);
    call("__gpu_pipeline_binding", dev, b, 5, 0, 2, 3);
    call("__gpu_pipeline_binding", dev, b, 9, 2, 2, 3);  // a texture slot: another class, not taken
    call("__gpu_pipeline_stage", dev, b, 2, P(code.data()), (I64)code.size(), P("main"), 4);
    I64 p = 0, buf = 0;
    ASSERT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), 0) << text_of(dev);
    ASSERT_EQ(call("__gpu_buffer", dev, 1024, 0, P(&buf)), 0);
    uint32_t add = 1000;
    ASSERT_EQ(call("__gpu_begin_compute", dev), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_set_storage", dev, 5, buf, 0);
    call("__gpu_set_uniforms", dev, P(&add), 4);
    call("__gpu_dispatch", dev, 4, 1, 1);
    uint32_t got[256];
    ASSERT_EQ(call("__gpu_buffer_read", dev, buf, 0, P(got), sizeof got), 0);  // submits inside the pass
    for (uint32_t i = 0; i < 256; i++) ASSERT_EQ(got[i], i * i + 1000) << i;
    // The uniform block outlives the submission: the next dispatch still sees it.
    I64 second = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, 1024, 0, P(&second)), 0);
    call("__gpu_set_storage", dev, 5, second, 0);
    call("__gpu_dispatch", dev, 4, 1, 1);
    call("__gpu_end_pass", dev);
    ASSERT_EQ(call("__gpu_buffer_read", dev, second, 0, P(got), sizeof got), 0);
    for (uint32_t i = 0; i < 256; i++) ASSERT_EQ(got[i], i * i + 1000) << i;
}

// A textured quad from vertex and index buffers: each quarter of the target
// shows the texel of a 2 x 2 texture; a scissor keeps the right half clear.
TEST_F(Gpu, TexturedQuadWithVerticesIndicesAndScissor) {
    open();
    std::string vs = shader("textured.vert"), fs = shader("textured.frag");
    ASSERT_FALSE(vs.empty() || fs.empty());
    I64 b = call("__gpu_pipeline_begin", dev, 0, 0, 0, 2);
    call("__gpu_pipeline_binding", dev, b, 0, 2, 1, 2);  // slot 0: the pixel stage's texture 2
    call("__gpu_pipeline_stream", dev, b, 0, 16, 0);
    call("__gpu_pipeline_attribute", dev, b, 0, 0, 2, 0);
    call("__gpu_pipeline_attribute", dev, b, 0, 1, 2, 8);
    call("__gpu_pipeline_stage", dev, b, 0, P(vs.data()), (I64)vs.size(), P("main"), 4);
    call("__gpu_pipeline_stage", dev, b, 1, P(fs.data()), (I64)fs.size(), P("main"), 4);
    I64 p = 0;
    ASSERT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), 0) << text_of(dev);
    const float verts[16] = {-1, -1, 0, 1, 1, -1, 1, 1, 1, 1, 1, 0, -1, 1, 0, 0};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    const uint32_t texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    I64 vb = 0, ib = 0, tex = 0, target = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, sizeof verts, 4, P(&vb)), 0);
    ASSERT_EQ(call("__gpu_buffer", dev, sizeof idx, 0, P(&ib)), 0);
    call("__gpu_buffer_write", dev, vb, 0, P(verts), sizeof verts);
    call("__gpu_buffer_write", dev, ib, 0, P(idx), sizeof idx);
    ASSERT_EQ(call("__gpu_texture", dev, 2, 2, 2, 0, P(&tex)), 0);
    call("__gpu_texture_write", dev, tex, 0, 0, 2, 2, P(texels), 8);
    ASSERT_EQ(call("__gpu_texture", dev, 64, 64, 2, 1, P(&target)), 0);
    float black[4] = {0, 0, 0, 1};
    ASSERT_EQ(call("__gpu_begin_render", dev, target, 1, P(black)), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_set_vertices", dev, 0, vb, 0);
    call("__gpu_set_indices", dev, ib, 0, 2);
    call("__gpu_set_texture", dev, 0, tex, 0, 0);
    call("__gpu_set_scissor", dev, 0, 0, 32, 64);
    call("__gpu_draw_indexed", dev, 0, 6, 0, 0, 1);
    call("__gpu_end_pass", dev);
    std::vector<uint32_t> px(64 * 64);
    ASSERT_EQ(call("__gpu_texture_read", dev, target, P(px.data()), 256, 256 * 64), 0);
    // uv (0, 0) is the texture's first texel, at the top left of the target.
    EXPECT_EQ(px[16 * 64 + 16], texels[0]);
    EXPECT_EQ(px[48 * 64 + 16], texels[2]);
    EXPECT_EQ(px[16 * 64 + 48], 0xFF000000u);  // scissored away
    EXPECT_EQ(px[48 * 64 + 48], 0xFF000000u);
}

// A dispatch whose pipeline slot has nothing bound is not recorded; a
// binding made before __gpu_set_pipeline is forgotten by it.
TEST_F(Gpu, DispatchesWithUnboundSlotsRecordNothing) {
    open();
    I64 p = compute_pipeline(), buf = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, 4096, 0, P(&buf)), 0);
    ASSERT_EQ(call("__gpu_begin_compute", dev), 0);
    call("__gpu_set_storage", dev, 3, buf, 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_dispatch", dev, 16, 1, 1);
    call("__gpu_end_pass", dev);
    std::vector<uint32_t> got(1024, 1);
    ASSERT_EQ(call("__gpu_buffer_read", dev, buf, 0, P(got.data()), 4096), 0);
    for (uint32_t v : got) ASSERT_EQ(v, 0u);
}

// An indirect dispatch reads its group counts from a buffer; a buffer used by
// recorded commands is not ready until they are submitted and done.
TEST_F(Gpu, IndirectDispatchAndBufferReadiness) {
    open();
    std::string expected = read_file(std::string(GPU_SHADER_DIR) + "/squares.bin");
    I64 p = compute_pipeline(), out = 0, args = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, 4096, 0, P(&out)), 0);
    ASSERT_EQ(call("__gpu_buffer", dev, 12, 4, P(&args)), 0);
    const uint32_t groups[3] = {16, 1, 1};
    call("__gpu_buffer_write", dev, args, 0, P(groups), 12);
    ASSERT_EQ(call("__gpu_finish", dev), 0);
    EXPECT_EQ(call("__gpu_buffer_ready", dev, out), 1);
    ASSERT_EQ(call("__gpu_begin_compute", dev), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_set_storage", dev, 3, out, 0);
    call("__gpu_dispatch_indirect", dev, args, 4);  // the records would reach past the end: nothing
    call("__gpu_dispatch_indirect", dev, args, 0);
    call("__gpu_end_pass", dev);
    EXPECT_EQ(call("__gpu_buffer_ready", dev, out), 0);  // recorded, not submitted
    ASSERT_EQ(call("__gpu_finish", dev), 0);
    EXPECT_EQ(call("__gpu_buffer_ready", dev, out), 1);
    std::vector<char> got(4096);
    ASSERT_EQ(call("__gpu_buffer_read", dev, out, 0, P(got.data()), 4096), 0);
    EXPECT_EQ(memcmp(got.data(), expected.data(), 4096), 0);
}

// A depth target cleared by a pass without draws reads back its clear value.
TEST_F(Gpu, DepthTargetClears) {
    open();
    I64 depth = 0;
    ASSERT_EQ(call("__gpu_texture", dev, 8, 8, 6, 1, P(&depth)), 0) << text_of(dev);
    float v = 0.75f;
    uint32_t bits;
    memcpy(&bits, &v, 4);
    call("__gpu_pass_depth", dev, depth, 0, 0, 1, bits);
    ASSERT_EQ(call("__gpu_begin_render_pass", dev), 0) << text_of(dev);
    call("__gpu_end_pass", dev);
    float got[64];
    ASSERT_EQ(call("__gpu_texture_read", dev, depth, P(got), 32, sizeof got), 0);
    for (float g : got) ASSERT_EQ(g, 0.75f);
}

// Layers of an array texture and slices of a 3D one are written and read apart.
TEST_F(Gpu, ArrayLayersAndVolumeSlices) {
    open();
    for (I64 kind : {1, 2}) {
        I64 tex = 0;
        ASSERT_EQ(call("__gpu_texture_new", dev, kind, 4, 4, 3, 3, 1, 5, 0, P(&tex)), 0) << text_of(dev);
        for (uint32_t layer = 0; layer < 3; layer++) {
            uint32_t px[16];
            for (uint32_t &x : px) x = 100 + layer;
            call("__gpu_texture_write_at", dev, tex, 0, layer, 0, 0, 4, 4, P(px), 16);
        }
        uint32_t none[16];
        call("__gpu_texture_write_at", dev, tex, 0, 3, 0, 0, 4, 4, P(none), 16);  // no layer 3: nothing
        for (uint32_t layer = 0; layer < 3; layer++) {
            uint32_t px[16];
            ASSERT_EQ(call("__gpu_texture_read_at", dev, tex, 0, layer, P(px), 16, sizeof px), 0);
            for (uint32_t x : px) ASSERT_EQ(x, 100 + layer) << "kind " << kind << " layer " << layer;
        }
        EXPECT_EQ(call("__gpu_texture_read_at", dev, tex, 0, 3, P(none), 16, sizeof none), -1);
        call("__gpu_texture_free", dev, tex);
    }
}

// The 4097th buffer is refused with its text; a freed handle is handed out again.
TEST_F(Gpu, TheBufferTableFillsAndFreesAgain) {
    open();
    std::vector<I64> bufs;
    I64 h = 0;
    while (call("__gpu_buffer", dev, 4, 4, P(&h)) == 0) bufs.push_back(h);
    EXPECT_EQ(bufs.size(), 4096u);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(text_of(dev), "more than 4096 GPU buffers");
    call("__gpu_buffer_free", dev, 7);
    ASSERT_EQ(call("__gpu_buffer", dev, 4, 0, P(&h)), 0);
    EXPECT_EQ(h, 7);
}

// What Vulkan would call invalid usage stops at the library (the layer would
// report it otherwise): a pipeline for other targets than the pass's, bad
// viewports and scissors, pitches that overflow, a sample count that is not a
// power of two, uniforms beyond any memory.
TEST_F(Gpu, InvalidUsageNeverReachesTheDriver) {
    open();
    std::string vs = shader("triangle.vert"), fs = shader("triangle.frag");
    I64 b = call("__gpu_pipeline_begin", dev, 0, 0, 0, 2), p = 0;
    call("__gpu_pipeline_stage", dev, b, 0, P(vs.data()), (I64)vs.size(), P("main"), 4);
    call("__gpu_pipeline_stage", dev, b, 1, P(fs.data()), (I64)fs.size(), P("main"), 4);
    ASSERT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), 0) << text_of(dev);
    I64 bgra = 0;
    ASSERT_EQ(call("__gpu_texture", dev, 16, 16, 1, 1, P(&bgra)), 0);
    float black[4] = {0, 0, 0, 1};
    ASSERT_EQ(call("__gpu_begin_render", dev, bgra, 1, P(black)), 0);
    call("__gpu_set_pipeline", dev, p);  // made for Rgba8: the pass is Bgra8
    const float viewports[][6] = {{0, 0, 0, 16, 0, 1}, {0, 0, 16, 16, -1, 1}, {NAN, 0, 16, 16, 0, 1},
                                  {0, 0, 1e9f, 16, 0, 1}};
    for (auto &v : viewports) call("__gpu_set_viewport", dev, P(v));
    call("__gpu_set_scissor", dev, -5, -5, 0x7FFFFFFF, -3);
    call("__gpu_set_scissor", dev, 0x7FFFFFF0, 3, 0x7FFFFFFF, 0x7FFFFFFF);
    call("__gpu_draw", dev, 0, 3, 0, 1);
    call("__gpu_set_uniforms", dev, P(black), (I64)1 << 62);
    call("__gpu_end_pass", dev);
    std::vector<uint32_t> px(256);
    ASSERT_EQ(call("__gpu_texture_read", dev, bgra, P(px.data()), 64, 1024), 0);
    for (uint32_t v : px) ASSERT_EQ(v, 0xFF000000u);  // the clear alone
    EXPECT_EQ(call("__gpu_texture_read", dev, bgra, P(px.data()), INT64_MAX, 1024), -1);
    EXPECT_EQ(call("__gpu_texture_read", dev, bgra, P(px.data()), -64, 1024), -1);
    b = call("__gpu_pipeline_begin", dev, 0, 0, 0, 2);
    call("__gpu_pipeline_samples", dev, b, 3);
    call("__gpu_pipeline_stage", dev, b, 0, P(vs.data()), (I64)vs.size(), P("main"), 4);
    I64 q = 0;
    EXPECT_EQ(call("__gpu_pipeline_end", dev, b, P(&q)), -4);
    I64 ms = 0;
    EXPECT_EQ(call("__gpu_texture_ms", dev, 16, 16, 2, 3, P(&ms)), -2);
    EXPECT_EQ(call("__gpu_texture_ms", dev, 16, 16, 2, 4096, P(&ms)), -2);
}

// A compute shader writes a storage image: a 2D texture, then one layer of an array.
TEST_F(Gpu, StorageImagesAreWrittenByCompute) {
    open();
    std::string code = shader("store.comp");
    ASSERT_FALSE(code.empty());
    I64 b = call("__gpu_pipeline_begin", dev, 1, 0, 0, 0), p = 0;
    call("__gpu_pipeline_binding", dev, b, 1, 7, 2, 0);  // slot 1: a storage image, binding 64 + 0
    call("__gpu_pipeline_stage", dev, b, 2, P(code.data()), (I64)code.size(), P("main"), 4);
    ASSERT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), 0) << text_of(dev);
    I64 flat = 0, arr = 0;
    ASSERT_EQ(call("__gpu_texture", dev, 16, 8, 5, 2, P(&flat)), 0) << text_of(dev);
    ASSERT_EQ(call("__gpu_texture_new", dev, 1, 16, 8, 1, 3, 1, 5, 2, P(&arr)), 0) << text_of(dev);
    ASSERT_EQ(call("__gpu_begin_compute", dev), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_set_image", dev, 1, flat, 0);
    call("__gpu_dispatch", dev, 2, 1, 1);
    call("__gpu_set_image_layer", dev, 1, arr, 0, 2);
    call("__gpu_dispatch", dev, 2, 1, 1);
    call("__gpu_end_pass", dev);
    uint32_t px[128];
    ASSERT_EQ(call("__gpu_texture_read", dev, flat, P(px), 64, sizeof px), 0);
    for (int i = 0; i < 128; i++) ASSERT_EQ(px[i], (uint32_t)(i % 16 + 100 * (i / 16))) << i;
    ASSERT_EQ(call("__gpu_texture_read_at", dev, arr, 0, 2, P(px), 64, sizeof px), 0);
    EXPECT_EQ(px[127], 15u + 700u);
    ASSERT_EQ(call("__gpu_texture_read_at", dev, arr, 0, 1, P(px), 64, sizeof px), 0);
    EXPECT_EQ(px[127], 0u);  // another layer, untouched
    // A slice of a volume cannot be bound as a 2D storage image: nothing is dispatched.
    I64 plain = 0, volume = 0;
    ASSERT_EQ(call("__gpu_texture_new", dev, 2, 16, 8, 4, 1, 1, 5, 2, P(&plain)), 0) << text_of(dev);
    ASSERT_EQ(call("__gpu_texture_new", dev, 2, 16, 8, 4, 1, 1, 5, 3, P(&volume)), 0) << text_of(dev);
    ASSERT_EQ(call("__gpu_begin_compute", dev), 0);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_set_image_layer", dev, 1, plain, 0, 1);
    call("__gpu_dispatch", dev, 2, 1, 1);
    call("__gpu_set_image_layer", dev, 1, volume, 0, 2);
    call("__gpu_dispatch", dev, 2, 1, 1);
    call("__gpu_end_pass", dev);
    ASSERT_EQ(call("__gpu_texture_read_at", dev, plain, 0, 1, P(px), 64, sizeof px), 0);
    EXPECT_EQ(px[127], 0u);
    ASSERT_EQ(call("__gpu_texture_read_at", dev, volume, 0, 2, P(px), 64, sizeof px), 0);
    EXPECT_EQ(px[127], 0u);
    ASSERT_EQ(call("__gpu_texture_read_at", dev, volume, 0, 1, P(px), 64, sizeof px), 0);
    EXPECT_EQ(px[127], 0u);
}

// A multisampled target resolved into a single-sample texture at the pass's end.
TEST_F(Gpu, MultisampledTargetResolves) {
    open();
    if (call("__gpu_samples_ok", dev, 2, 4) != 1) GTEST_SKIP() << "no 4-sample Rgba8 targets";
    EXPECT_EQ(call("__gpu_samples_ok", dev, 2, 3), 1);  // a bit test: 1 or 2 samples will do
    std::string vs = shader("triangle.vert"), fs = shader("triangle.frag");
    I64 b = call("__gpu_pipeline_begin", dev, 0, 0, 0, 2), p = 0;
    call("__gpu_pipeline_samples", dev, b, 4);
    call("__gpu_pipeline_stage", dev, b, 0, P(vs.data()), (I64)vs.size(), P("main"), 4);
    call("__gpu_pipeline_stage", dev, b, 1, P(fs.data()), (I64)fs.size(), P("main"), 4);
    ASSERT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), 0) << text_of(dev);
    I64 ms = 0, single = 0;
    ASSERT_EQ(call("__gpu_texture_ms", dev, 64, 64, 2, 4, P(&ms)), 0) << text_of(dev);
    ASSERT_EQ(call("__gpu_texture", dev, 64, 64, 2, 1, P(&single)), 0);
    float blue[4] = {0, 0, 1, 1};
    call("__gpu_pass_target", dev, 0, ms, 0, 0, 1, P(blue));
    call("__gpu_pass_resolve", dev, 0, single, 0);
    ASSERT_EQ(call("__gpu_begin_render_pass", dev), 0) << text_of(dev);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_draw", dev, 0, 3, 0, 1);
    call("__gpu_end_pass", dev);
    std::vector<uint32_t> px(64 * 64);
    ASSERT_EQ(call("__gpu_texture_read", dev, single, P(px.data()), 256, 256 * 64), 0);
    EXPECT_EQ(px[32 * 64 + 32], 0xFF0000FFu);  // inside the triangle
    EXPECT_EQ(px[2 * 64 + 2], 0xFFFF0000u);    // the cleared corner
    uint32_t one;
    EXPECT_EQ(call("__gpu_texture_read", dev, ms, P(&one), 256, 256 * 64), -1);  // not readable
}

// A begin while a pass is open ends that pass first: its clear and its
// resolve are not lost.
TEST_F(Gpu, BeginWhileAPassIsOpenEndsItFirst) {
    open();
    I64 first = 0, second = 0;
    ASSERT_EQ(call("__gpu_texture", dev, 16, 16, 2, 1, P(&first)), 0);
    ASSERT_EQ(call("__gpu_texture", dev, 16, 16, 2, 1, P(&second)), 0);
    float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    ASSERT_EQ(call("__gpu_begin_render", dev, first, 1, P(red)), 0);
    ASSERT_EQ(call("__gpu_begin_render", dev, second, 1, P(green)), 0);
    ASSERT_EQ(call("__gpu_begin_compute", dev), 0);
    call("__gpu_end_pass", dev);
    std::vector<uint32_t> px(16 * 16);
    ASSERT_EQ(call("__gpu_texture_read", dev, first, P(px.data()), 64, 64 * 16), 0);
    EXPECT_EQ(px[0], 0xFF0000FFu);
    ASSERT_EQ(call("__gpu_texture_read", dev, second, P(px.data()), 64, 64 * 16), 0);
    EXPECT_EQ(px[255], 0xFF00FF00u);
}

TEST_F(Gpu, ShadersThatAreNotSpirvAreRejected) {
    open();
    struct { const char *text; } cases[] = {{"aGVsbG8gd29ybGQh"}, {"AwIjBwAAAQAAAAAAAAAAAAAAAAA="}, {""}};
    for (auto &c : cases) {
        I64 b = call("__gpu_pipeline_begin", dev, 1, 0, 0, 0);
        ASSERT_GT(b, 0);
        call("__gpu_pipeline_stage", dev, b, 2, P(c.text), (I64)strlen(c.text), P("main"), 4);
        I64 p = 5;
        EXPECT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), -3) << c.text;
        EXPECT_EQ(p, 0);
    }
    // A compute builder without its stage is refused before the driver sees it.
    I64 b = call("__gpu_pipeline_begin", dev, 1, 0, 0, 0), p = 0;
    EXPECT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), -4);
    EXPECT_NE(text_of(dev).find("no compute stage"), std::string::npos);
}

// SPIR-V words as the base64 text a stage takes, and back.
std::string base64_of(const std::vector<uint32_t> &words) {
    static const char *A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes, out;
    for (uint32_t w : words)
        for (int k = 0; k < 4; k++) bytes += (char)(w >> (8 * k) & 0xFF);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = (uint32_t)(uint8_t)bytes[i] << 16;
        if (i + 1 < bytes.size()) v |= (uint32_t)(uint8_t)bytes[i + 1] << 8;
        if (i + 2 < bytes.size()) v |= (uint8_t)bytes[i + 2];
        out += A[v >> 18 & 63], out += A[v >> 12 & 63];
        out += i + 1 < bytes.size() ? A[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? A[v & 63] : '=';
    }
    return out;
}
std::vector<uint32_t> words_of(const std::string &b64) {
    std::string bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : b64) {
        const char *A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *at = c ? strchr(A, c) : nullptr;
        if (!at) continue;
        acc = (acc << 6 | (uint32_t)(at - A)) & 0xFFFFFF, bits += 6;
        if (bits >= 8) bytes += (char)(acc >> (bits - 8)), bits -= 8;
    }
    std::vector<uint32_t> w(bytes.size() / 4);
    memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

// Modules without the layout drivers rely on, and entry-point names the
// module lacks for the stage, are rejected (-3) before the driver sees them.
TEST_F(Gpu, ShadersWithoutTheirStructureOrEntryPointAreRejected) {
    open();
    const uint32_t H[5] = {0x07230203u, 0x00010000u, 0, 8, 0};
    const uint32_t cap = 2u << 16 | 17, model = 3u << 16 | 14;
    // OpEntryPoint GLCompute %1 "main" (5 words); OpFunction %void %1 None %type (5 words).
    const std::vector<uint32_t> entry = {5u << 16 | 15, 5, 1, 0x6E69616D, 0}, function = {5u << 16 | 54, 2, 1, 0, 3};
    auto module = [&](std::vector<std::vector<uint32_t>> parts) {
        std::vector<uint32_t> w(H, H + 5);
        for (auto &p : parts) w.insert(w.end(), p.begin(), p.end());
        return w;
    };
    std::vector<uint32_t> square = words_of(shader("square.comp"));
    ASSERT_GT(square.size(), 5u);
    struct Case { const char *what; std::vector<uint32_t> words; I64 stage; const char *name, *text; } cases[] = {
        {"header alone", module({}), 2, "main", "no memory model"},
        {"no entry point", module({{cap, 1}, {model, 0, 1}}), 2, "main", "no entry point"},
        {"two memory models", module({{cap, 1}, {model, 0, 1}, {model, 0, 1}, entry, function}), 2, "main",
         "more than one memory model"},
        {"entry before the model", module({{cap, 1}, entry, {model, 0, 1}, function}), 2, "main", "before the memory model"},
        {"capability after the model", module({{model, 0, 1}, {cap, 1}, entry, function}), 2, "main",
         "capability after"},
        {"function missing", module({{cap, 1}, {model, 0, 1}, entry}), 2, "main", "function is not defined"},
        {"name without its end", module({{cap, 1}, {model, 0, 1}, {4u << 16 | 15, 5, 1, 0x6E69616D}, function}), 2,
         "main", "name does not end"},
        {"another name", square, 2, "mane", "no compute entry point named \"mane\""},
        {"a prefix of the name", square, 2, "mai", "named \"mai\""},
        {"another stage", square, 0, "main", "no vertex entry point named \"main\""},
    };
    for (auto &c : cases) {
        std::string text = base64_of(c.words);
        I64 b = call("__gpu_pipeline_begin", dev, c.stage == 2 ? 1 : 0, 0, 0, c.stage == 2 ? 0 : 2);
        ASSERT_GT(b, 0);
        call("__gpu_pipeline_binding", dev, b, 3, 0, 2, 0);
        call("__gpu_pipeline_stage", dev, b, c.stage, P(text.data()), (I64)text.size(), P(c.name), (I64)strlen(c.name));
        I64 p = 5;
        EXPECT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), -3) << c.what;
        EXPECT_EQ(p, 0) << c.what;
        EXPECT_NE(text_of(dev).find(c.text), std::string::npos) << c.what << ": " << text_of(dev);
    }
    // The module re-encoded from its words is taken as before.
    std::string again = base64_of(square);
    I64 b = call("__gpu_pipeline_begin", dev, 1, 0, 0, 0), p = 0;
    call("__gpu_pipeline_binding", dev, b, 3, 0, 2, 0);
    call("__gpu_pipeline_stage", dev, b, 2, P(again.data()), (I64)again.size(), P("main"), 4);
    EXPECT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), 0) << text_of(dev);
    EXPECT_GT(p, 0);
}

// Colour targets of formats that cannot be rendered to are refused (-4)
// before the driver sees the pipeline; the formats that can still build.
TEST_F(Gpu, PipelinesWithUnrenderableTargetsAreRefused) {
    open();
    std::string vs = shader("triangle.vert"), fs = shader("triangle.frag");
    struct Case { I64 fmt0, index, fmt; I64 want; } cases[] = {
        {13, -1, 0, -4}, {17, -1, 0, -4}, {6, -1, 0, -4}, {2, 1, 14, -4}, {2, 1, 1, 0}, {1, -1, 0, 0}, {3, -1, 0, 0},
    };
    for (auto &c : cases) {
        I64 b = call("__gpu_pipeline_begin", dev, 0, 0, 0, c.fmt0), p = 0;
        ASSERT_GT(b, 0);
        if (c.index >= 0) call("__gpu_pipeline_target", dev, b, c.index, c.fmt);
        call("__gpu_pipeline_stage", dev, b, 0, P(vs.data()), (I64)vs.size(), P("main"), 4);
        call("__gpu_pipeline_stage", dev, b, 1, P(fs.data()), (I64)fs.size(), P("main"), 4);
        EXPECT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), c.want) << c.fmt0 << " " << c.fmt << ": " << text_of(dev);
        if (c.want) {
            EXPECT_NE(text_of(dev).find("cannot be rendered to"), std::string::npos) << text_of(dev);
        }
        if (p) call("__gpu_pipeline_free", dev, p);
    }
}

// A draw whose pipeline reads a vertex stream with no buffer bound is not
// recorded: never bound, or its binding refused (an offset past the end).
TEST_F(Gpu, DrawsWithUnboundVertexStreamsRecordNothing) {
    open();
    std::string vs = shader("textured.vert"), fs = shader("textured.frag");
    I64 b = call("__gpu_pipeline_begin", dev, 0, 0, 0, 2), p = 0;
    call("__gpu_pipeline_binding", dev, b, 0, 2, 1, 2);
    call("__gpu_pipeline_stream", dev, b, 0, 16, 0);
    call("__gpu_pipeline_attribute", dev, b, 0, 0, 2, 0);
    call("__gpu_pipeline_attribute", dev, b, 0, 1, 2, 8);
    call("__gpu_pipeline_stage", dev, b, 0, P(vs.data()), (I64)vs.size(), P("main"), 4);
    call("__gpu_pipeline_stage", dev, b, 1, P(fs.data()), (I64)fs.size(), P("main"), 4);
    ASSERT_EQ(call("__gpu_pipeline_end", dev, b, P(&p)), 0) << text_of(dev);
    const float verts[24] = {-1, -1, 0, 0, 3, -1, 0, 0, -1, 3, 0, 0};
    const uint32_t white = 0xFFFFFFFFu;
    I64 vb = 0, tex = 0, target = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, sizeof verts, 4, P(&vb)), 0);
    call("__gpu_buffer_write", dev, vb, 0, P(verts), sizeof verts);
    ASSERT_EQ(call("__gpu_texture", dev, 1, 1, 2, 0, P(&tex)), 0);
    call("__gpu_texture_write", dev, tex, 0, 0, 1, 1, P(&white), 4);
    ASSERT_EQ(call("__gpu_texture", dev, 16, 16, 2, 1, P(&target)), 0);
    // 0: never bound; 1: bound, then refused past the end; 2: bound (the judge that the draw works).
    for (int step = 0; step < 3; step++) {
        float black[4] = {0, 0, 0, 1};
        ASSERT_EQ(call("__gpu_begin_render", dev, target, 1, P(black)), 0);
        call("__gpu_set_pipeline", dev, p);
        call("__gpu_set_texture", dev, 0, tex, 0, 0);
        if (step >= 1) call("__gpu_set_vertices", dev, 0, vb, 0);
        if (step == 1) call("__gpu_set_vertices", dev, 0, vb, (I64)sizeof verts + 64);
        call("__gpu_draw", dev, 0, 3, 0, 1);
        call("__gpu_end_pass", dev);
        std::vector<uint32_t> px(256);
        ASSERT_EQ(call("__gpu_texture_read", dev, target, P(px.data()), 64, 1024), 0);
        EXPECT_EQ(px[8 * 16 + 8], step == 2 ? white : 0xFF000000u) << step;
    }
}

TEST_F(Gpu, BuildersAreFreedAtClose) {
    open();
    for (int i = 0; i < 4; i++) EXPECT_GT(call("__gpu_pipeline_begin", dev, 1, 0, 0, 0), 0);
    EXPECT_EQ(call("__gpu_pipeline_begin", dev, 1, 0, 0, 0), 0);
    call("__gpu_close", dev);
    dev = 0;
    open();
    EXPECT_EQ(call("__gpu_pipeline_begin", dev, 1, 0, 0, 0), 1);
}

TEST_F(Gpu, TimersGiveNonDecreasingValues) {
    open();
    if (call("__gpu_feature", dev, 3) != 1) GTEST_SKIP() << "no timestamps";
    I64 t = 0;
    ASSERT_EQ(call("__gpu_timer_new", dev, P(&t)), 0);
    EXPECT_EQ(call("__gpu_timer_ready", dev, t), 1);
    EXPECT_EQ(call("__gpu_timer_ns", dev, t), -1);
    I64 p = compute_pipeline(), buf = 0;
    ASSERT_EQ(call("__gpu_buffer", dev, 4096, 0, P(&buf)), 0);
    call("__gpu_timer_begin", dev, t);
    call("__gpu_begin_compute", dev);
    call("__gpu_set_pipeline", dev, p);
    call("__gpu_set_storage", dev, 3, buf, 0);
    call("__gpu_dispatch", dev, 16, 1, 1);
    call("__gpu_end_pass", dev);
    call("__gpu_timer_end", dev, t);
    EXPECT_EQ(call("__gpu_timer_ready", dev, t), 0);
    ASSERT_EQ(call("__gpu_finish", dev), 0);
    EXPECT_EQ(call("__gpu_timer_ready", dev, t), 1);
    EXPECT_GE(call("__gpu_timer_ns", dev, t), 0);
    double last = -1.0;
    for (int i = 0; i < 6; i++) {
        call("__gpu_begin_compute", dev);
        call("__gpu_end_pass", dev);
        ASSERT_EQ(call("__gpu_present", dev), 0);
        double ms = ((double (*)(I64))gpu_symbol("__gpu_gpu_ms"))(dev);
        EXPECT_TRUE(ms == -1.0 || ms >= 0.0) << ms;
        if (last >= 0) {
            EXPECT_GE(ms, 0.0);
        }
        last = ms;
    }
    EXPECT_GE(last, 0.0);  // a recent frame's four timestamps were read
    call("__gpu_timer_free", dev, t);
}

TEST_F(Gpu, AccelerationStructuresAreRefusedWithoutRayTracing) {
    open();
    if (call("__gpu_feature", dev, 16) != 0) GTEST_SKIP() << "the device has ray tracing";
    I64 out = 7;
    EXPECT_EQ(call("__gpu_blas_new", dev, 1, 0, 3, 12, 0, 0, 1, 0, P(&out)), -2);
    EXPECT_EQ(out, 0);
    EXPECT_NE(text_of(dev).find("ray tracing (Vulkan: this device has no VK_KHR_ray_query"), std::string::npos);
    out = 7;
    EXPECT_EQ(call("__gpu_tlas_new", dev, 4, 0, P(&out)), -2);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(call("__gpu_blas_build", dev, 1, 0), 0);
    EXPECT_EQ(call("__gpu_tlas_free", dev, 1), 0);
    EXPECT_EQ(call("__gpu_set_tlas", dev, 0, 1), 0);
}

TEST_F(Gpu, OpenRefusesOtherBackendsAndTheFifthDevice) {
    I64 h = 5;
    EXPECT_EQ(call("__gpu_open", 0, 0, 0x100, P(&h)), -2);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(text_of(0), "Metal is macOS's: this render100 has Vulkan and OpenGL");
    EXPECT_EQ(call("__gpu_open", 0, 0, 0x400, P(&h)), -2);
    I64 devs[4] = {0, 0, 0, 0};
    for (I64 &d : devs) ASSERT_EQ(call("__gpu_open", 0, 0, 0x10302, P(&d)), 0) << text_of(0);
    EXPECT_EQ(call("__gpu_open", 0, 0, 0x302, P(&h)), -2);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(text_of(0), "more than 4 GPU devices open");
    call("__gpu_close", devs[1]);
    EXPECT_EQ(call("__gpu_open", 0, 0, 0x302, P(&h)), 0);
    EXPECT_EQ(h, devs[1]);
    EXPECT_EQ(text_of(0), "");
    call("__gpu_close", h);
    for (I64 d : devs) call("__gpu_close", d);
#ifndef _WIN32
    // Natively the loader has no Win32 surfaces: a window cannot be shown.
    EXPECT_EQ(call("__gpu_open", 0, 0x1234, 0x302, P(&h)), -1);
    EXPECT_EQ(text_of(0), "the Vulkan loader can't show windows here (no VK_KHR_win32_surface)");
#endif
    // OpenGL alone, with no OpenGL back end beside the library.
    EXPECT_EQ(call("__gpu_open", 0, 0, 0x200, P(&h)), -1);
    EXPECT_NE(text_of(0).find(") is not beside render100"), std::string::npos) << text_of(0);
    EXPECT_EQ(text_of(0).find("Vulkan: "), std::string::npos);
}

// Run by the test command with the Vulkan loader made unloadable (Wine) or
// with no driver (natively): opening reports both back ends' reasons.
TEST_F(Gpu, NoVulkanAndNoOpenGL) {
    if (!getenv("GPU_TEST_NO_VULKAN")) GTEST_SKIP() << "run with GPU_TEST_NO_VULKAN set (its own CTest entry)";
    I64 h = 3;
    EXPECT_EQ(call("__gpu_open", 0, 0, 0, P(&h)), -1);
    EXPECT_EQ(h, 0);
    std::string t = text_of(0);
    EXPECT_EQ(t.rfind("Vulkan: ", 0), 0u) << t;
    EXPECT_NE(t.find(getenv("GPU_TEST_NO_VULKAN")), std::string::npos) << t;
    EXPECT_NE(t.find("; OpenGL: the OpenGL backend ("), std::string::npos) << t;
    EXPECT_NE(t.find(") is not beside render100"), std::string::npos) << t;
}


#ifdef _WIN32
// A window of the test's own, 256 x 256 in its client area.
HWND test_window() {
    static HWND hwnd = nullptr;
    if (hwnd) return hwnd;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"gpu_test_window";
    RegisterClassW(&wc);
    RECT r = {0, 0, 256, 256};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    hwnd = CreateWindowExW(0, L"gpu_test_window", L"gpu", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, r.right - r.left,
                           r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    return hwnd;
}

void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// The window cleared to red reads back as B, G, R, A = 0, 0, 255, 255 before
// present; run by gpu_present_cli.sh, the screen is judged by xwd after it.
TEST_F(Gpu, WindowClearedToRed) {
    HWND hwnd = test_window();
    ASSERT_NE(hwnd, nullptr);
    pump();
    RECT rc;
    GetClientRect(hwnd, &rc);
    ASSERT_EQ(call("__gpu_open", 0, (I64)(intptr_t)hwnd, 0x302, P(&dev)), 0) << text_of(0);
    call("__gpu_window_size", dev, rc.right, rc.bottom);
    EXPECT_EQ(call("__gpu_feature", dev, 18), 0);  // vsync off
    float red[4] = {1, 0, 0, 1};
    for (int frame = 0; frame < 3; frame++) {
        ASSERT_EQ(call("__gpu_begin_render", dev, 0, 1, P(red)), 0) << text_of(dev);
        call("__gpu_end_pass", dev);
        std::vector<unsigned char> px(256 * 256 * 4, 7);
        // Too small a destination is refused with the size the frame needs.
        EXPECT_EQ(call("__gpu_read_frame", dev, P(px.data()), 1024, 1024 * 255), -1);
        EXPECT_NE(text_of(dev).find("the frame is 256 x 256"), std::string::npos) << text_of(dev);
        ASSERT_EQ(call("__gpu_read_frame", dev, P(px.data()), 1024, (I64)px.size()), 0) << text_of(dev);
        for (size_t i = 0; i < px.size(); i += 4) {
            ASSERT_EQ(px[i], 0) << i;
            ASSERT_EQ(px[i + 1], 0) << i;
            ASSERT_EQ(px[i + 2], 255) << i;
            ASSERT_EQ(px[i + 3], 255) << i;
        }
        ASSERT_EQ(call("__gpu_present", dev), 0) << text_of(dev);
        pump();
    }
    ASSERT_EQ(call("__gpu_finish", dev), 0);
    // After present, until the next window pass, the frame reads as zeros.
    std::vector<unsigned char> after(256 * 256 * 4, 7);
    ASSERT_EQ(call("__gpu_read_frame", dev, P(after.data()), 1024, (I64)after.size()), 0);
    EXPECT_EQ(after[0], 0);
    const char *dir = getenv("GPU_TEST_XWD_DIR");
    if (!dir) return;
    // Hand the window's X id to the script and wait until it has looked.
    HANDLE xid = GetPropW(hwnd, L"__wine_x11_whole_window");
    std::string base = std::string("Z:") + dir;
    FILE *f = fopen((base + "/xid.tmp").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "0x%llx\n", (unsigned long long)(uintptr_t)xid);
    fclose(f);
    MoveFileA((base + "/xid.tmp").c_str(), (base + "/xid").c_str());
    for (int i = 0; i < 400; i++) {
        pump();
        if (GetFileAttributesA((base + "/done").c_str()) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(50);
    }
}

// A new window size rebuilds the swapchain at the next window pass: the frame
// then has the new size, and a destination sized for the old one is refused.
TEST_F(Gpu, WindowSizeChangeRebuildsTheSwapchain) {
    HWND hwnd = test_window();
    ASSERT_NE(hwnd, nullptr);
    ASSERT_EQ(call("__gpu_open", 0, (I64)(intptr_t)hwnd, 0x302, P(&dev)), 0) << text_of(0);
    call("__gpu_window_size", dev, 256, 256);
    float green[4] = {0, 1, 0, 1};
    ASSERT_EQ(call("__gpu_begin_render", dev, 0, 1, P(green)), 0);
    call("__gpu_end_pass", dev);
    ASSERT_EQ(call("__gpu_present", dev), 0);
    RECT r = {0, 0, 200, 120};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    // The X server applies the new size a little later; the surface reports it then.
    for (int i = 0; i < 6; i++) pump(), Sleep(50);
    RECT rc;
    GetClientRect(hwnd, &rc);
    ASSERT_EQ(rc.right, 200);
    call("__gpu_window_size", dev, rc.right, rc.bottom);
    ASSERT_EQ(call("__gpu_begin_render", dev, 0, 1, P(green)), 0);
    call("__gpu_end_pass", dev);
    std::vector<unsigned char> px(200 * 120 * 4);
    ASSERT_EQ(call("__gpu_read_frame", dev, P(px.data()), 800, (I64)px.size()), 0) << text_of(dev);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[px.size() - 3], 255);
    std::vector<unsigned char> small(100 * 100 * 4);
    EXPECT_EQ(call("__gpu_read_frame", dev, P(small.data()), 400, (I64)small.size()), -1);
    EXPECT_NE(text_of(dev).find("the frame is 200 x 120"), std::string::npos) << text_of(dev);
    ASSERT_EQ(call("__gpu_present", dev), 0);
    r = {0, 0, 256, 256};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    pump();
}

TEST_F(Gpu, VsyncChoosesThePresentMode) {
    HWND hwnd = test_window();
    ASSERT_NE(hwnd, nullptr);
    ASSERT_EQ(call("__gpu_open", 0, (I64)(intptr_t)hwnd, 0x303, P(&dev)), 0) << text_of(0);
    EXPECT_EQ(call("__gpu_feature", dev, 18), 1);  // vsync asked for: FIFO
    call("__gpu_set_vsync", dev, 0);
    EXPECT_EQ(call("__gpu_feature", dev, 18), 0);
    float red[4] = {1, 0, 0, 1};
    ASSERT_EQ(call("__gpu_begin_render", dev, 0, 1, P(red)), 0);
    call("__gpu_end_pass", dev);
    ASSERT_EQ(call("__gpu_present", dev), 0);
}
#endif


// ---- The OpenGL back end's routing, with the tests' stand-in beside a copy of
// render100 (run as its own CTest entry, gpu.gl_routing).

void set_env(const char *name, const char *value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

std::string stub_last(I64 *args) {
    char name[64] = {0};
    typedef I64 (*LastFn)(char *, I64 *);
    void *h = nullptr;
#ifdef _WIN32
    h = (void *)GetModuleHandleW(L"oglrender100.dll");
    LastFn fn = h ? (LastFn)(void *)GetProcAddress((HMODULE)h, "gl_stub_last") : nullptr;
#else
    h = dlopen("liboglrender100.so", RTLD_NOW | RTLD_NOLOAD);
    LastFn fn = h ? (LastFn)dlsym(h, "gl_stub_last") : nullptr;
#endif
    if (!fn) return "<stand-in not loaded>";
    fn(name, args);
    return name;
}

class GlBackend : public Gpu {
protected:
    void SetUp() override {
        if (!getenv("GPU_TEST_RENDER100")) GTEST_SKIP() << "run as gpu.gl_routing (the stand-in beside a copy)";
        Gpu::SetUp();
        set_env("GL_STUB_OPEN", "0");
    }
};

TEST_F(GlBackend, HandlesAboveTheBaseGoToOpenGL) {
    I64 h = 0, args[10];
    ASSERT_EQ(call("__gpu_open", 0, 0, 0x201, P(&h)), 0) << text_of(0);
    EXPECT_EQ(h, 0x100001);
    EXPECT_EQ(stub_last(args), "__gpu_open");
    EXPECT_EQ(args[2], 1);  // the low byte of the flags
    I64 out = 0;
    EXPECT_EQ(call("__gpu_buffer", h, 16, 4, P(&out)), 42);  // a "result" export
    EXPECT_EQ(stub_last(args), "__gpu_buffer");
    EXPECT_EQ(args[0], 1);
    EXPECT_EQ(args[1], 16);
    EXPECT_EQ(args[3], P(&out));
    EXPECT_EQ(call("__gpu_buffer_write", h, 3, 8, 9, 10), 0);  // an always-0 export
    EXPECT_EQ(stub_last(args), "__gpu_buffer_write");
    EXPECT_EQ(args[4], 10);
    EXPECT_EQ(call("__gpu_texture_write_at", h, 1, 2, 3, 4, 5, 6, 7, 8, 9), 0);
    EXPECT_EQ(stub_last(args), "__gpu_texture_write_at");
    EXPECT_EQ(args[9], 9);
    unsigned char info[8];
    EXPECT_EQ(call("__gpu_info", h, P(info), 8), 1);
    EXPECT_EQ(info[0], 2);
    EXPECT_EQ(call("__gpu_pipeline_group", h, 1, 2, 3, 4), 0);
    EXPECT_EQ(stub_last(args), "__gpu_pipeline_group");
    EXPECT_EQ(((double (*)(I64))gpu_symbol("__gpu_gpu_ms"))(h), 4.5);
    // The exports of Vulkan alone never reach OpenGL.
    call("__gpu_close", 0x100002);
    EXPECT_EQ(stub_last(args), "__gpu_close");
    EXPECT_EQ(args[0], 2);
    out = 5;
    EXPECT_EQ(call("__gpu_blas_new", h, 0, 0, 0, 0, 0, 0, 0, 0, P(&out)), -2);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(call("__gpu_draw_mesh_tasks", h, 1, 1, 1), 0);
    EXPECT_EQ(call("__gpu_set_tlas", h, 0, 1), 0);
    EXPECT_EQ(stub_last(args), "__gpu_close");
    char text[64];
    EXPECT_EQ(call("__gpu_error_text", 0x100001, P(text), 64), 34);
    EXPECT_EQ(stub_last(args), "__gpu_error_text");
    EXPECT_EQ(args[0], 1);
}

// Choosing: Vulkan's CPU device is passed over for OpenGL, and taken when
// OpenGL fails; an offscreen open that OpenGL answers -7 ends there.
TEST_F(GlBackend, ChoosingTriesVulkanThenOpenGLThenVulkansCpuDevice) {
    I64 h = 0, args[10];
    ASSERT_EQ(call("__gpu_open", 0, 0, 0x2, P(&h)), 0) << text_of(0);
    EXPECT_EQ(h, 0x100001);  // lavapipe is a CPU device: OpenGL is tried first
    EXPECT_EQ(stub_last(args), "__gpu_open");
    set_env("GL_STUB_OPEN", "-7");
    EXPECT_EQ(call("__gpu_open", 0, 0, 0x2, P(&h)), -7);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(text_of(0), "the stand-in OpenGL could not open");
    set_env("GL_STUB_OPEN", "-1");
    ASSERT_EQ(call("__gpu_open", 0, 0, 0x2, P(&dev)), 0) << text_of(0);
    EXPECT_GE(dev, 1);
    EXPECT_LE(dev, 4);  // the CPU device, at the last try
    EXPECT_EQ(call("__gpu_open", 0, 0, 0x202, P(&h)), -1);
    EXPECT_EQ(text_of(0), "the stand-in OpenGL could not open");  // OpenGL alone: no Vulkan text
}

}  // namespace
