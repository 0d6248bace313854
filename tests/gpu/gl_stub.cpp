// A stand-in for the OpenGL back end, of the tests' own: it exports the 73
// names render100 binds, records the last call (its name and arguments) and
// answers 42 to everything, so the tests see how render100 routes. Its open
// answers what GL_STUB_OPEN says (0: device 1).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define STUB_EXPORT extern "C" __declspec(dllexport)
#else
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))
#endif
typedef int64_t I64;

// Starts zeroed and is filled only by record, which copies at most 63 characters, so the last byte
// stays 0 and the name is terminated.
static char last_name[64];
static I64 last_args[10];
static const char open_text[] = "the stand-in OpenGL could not open";

// Overwrites the previous call, so a test must read it before making another. The 42 becomes the
// result of the STUB exports; the handwritten ones drop it and return their own.
static I64 record(const char *name, I64 a, I64 b, I64 c, I64 d, I64 e, I64 f, I64 g, I64 h, I64 i, I64 j) {
    strncpy(last_name, name, sizeof last_name - 1);
    I64 args[10] = {a, b, c, d, e, f, g, h, i, j};
    memcpy(last_args, args, sizeof args);
    return 42;
}

// Each export records its own spelling through #name. gpu_test.cpp gets 42 back from __gpu_buffer
// but 0 from __gpu_buffer_write, which shows which results render100 passes on.
#define STUB(name)                                                                                      \
    STUB_EXPORT I64 name(I64 a, I64 b, I64 c, I64 d, I64 e, I64 f, I64 g, I64 h, I64 i, I64 j) {       \
        return record(#name, a, b, c, d, e, f, g, h, i, j);                                             \
    }
// The acceleration-structure and mesh-task names are absent: the tests expect render100 to answer
// those itself.
STUB(__gpu_window_size) STUB(__gpu_close) STUB(__gpu_buffer) STUB(__gpu_buffer_write) STUB(__gpu_buffer_clear)
STUB(__gpu_buffer_read) STUB(__gpu_buffer_ready) STUB(__gpu_buffer_free) STUB(__gpu_texture) STUB(__gpu_texture_write)
STUB(__gpu_texture_read) STUB(__gpu_texture_free) STUB(__gpu_pipeline_begin) STUB(__gpu_pipeline_stage)
STUB(__gpu_pipeline_group) STUB(__gpu_pipeline_binding) STUB(__gpu_pipeline_stream) STUB(__gpu_pipeline_attribute)
STUB(__gpu_pipeline_uniform) STUB(__gpu_pipeline_end) STUB(__gpu_pipeline_free) STUB(__gpu_begin_render)
STUB(__gpu_begin_compute) STUB(__gpu_set_pipeline) STUB(__gpu_set_vertices) STUB(__gpu_set_storage)
STUB(__gpu_set_texture) STUB(__gpu_set_uniforms) STUB(__gpu_draw) STUB(__gpu_dispatch) STUB(__gpu_end_pass)
STUB(__gpu_present) STUB(__gpu_finish) STUB(__gpu_read_frame) STUB(__gpu_feature) STUB(__gpu_pipeline_target)
STUB(__gpu_pipeline_depth) STUB(__gpu_pipeline_cull) STUB(__gpu_pass_target) STUB(__gpu_pass_depth)
STUB(__gpu_begin_render_pass) STUB(__gpu_set_indices) STUB(__gpu_draw_indexed) STUB(__gpu_texture_new)
STUB(__gpu_texture_write_at) STUB(__gpu_texture_read_at) STUB(__gpu_texture_generate) STUB(__gpu_set_sampled)
STUB(__gpu_timer_new) STUB(__gpu_timer_begin) STUB(__gpu_timer_end) STUB(__gpu_timer_ready) STUB(__gpu_timer_ns)
STUB(__gpu_timer_free) STUB(__gpu_set_image) STUB(__gpu_set_image_layer) STUB(__gpu_samples_ok) STUB(__gpu_texture_ms)
STUB(__gpu_pipeline_samples) STUB(__gpu_pass_resolve) STUB(__gpu_set_scissor) STUB(__gpu_table_new)
STUB(__gpu_table_free) STUB(__gpu_set_table) STUB(__gpu_set_viewport) STUB(__gpu_draw_indirect)
STUB(__gpu_draw_indirect_count) STUB(__gpu_dispatch_indirect) STUB(__gpu_set_vsync)

STUB_EXPORT I64 __gpu_info(I64 dev, I64 dst, I64 cap) {
    record("__gpu_info", dev, dst, cap, 0, 0, 0, 0, 0, 0, 0);
    // Without room nothing is written, though the call is already recorded. The byte 2 is what the
    // tests expect for OpenGL, where a Vulkan device gives 3.
    if (cap < 1) return 0;
    ((unsigned char *)dst)[0] = 2;
    return 1;
}

STUB_EXPORT I64 __gpu_error_text(I64 dev, I64 dst, I64 cap) {
    record("__gpu_error_text", dev, dst, cap, 0, 0, 0, 0, 0, 0, 0);
    // The text is 34 bytes without its terminator, which is never copied: a cap of 64 returns 34,
    // a cap of 10 returns 10, and 0 or less returns 0.
    I64 n = (I64)sizeof open_text - 1;
    if (cap < n) n = cap;
    if (n > 0) memcpy((void *)dst, open_text, (size_t)n);
    return n > 0 ? n : 0;
}

// Written out because STUB can only return an I64.
STUB_EXPORT double __gpu_gpu_ms(I64 dev) {
    record("__gpu_gpu_ms", dev, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return 4.5;
}

STUB_EXPORT I64 __gpu_open(I64 display, I64 window, I64 flags, I64 out) {
    record("__gpu_open", display, window, flags, out, 0, 0, 0, 0, 0, 0);
    // Read at every open, so a test can change the answer between two opens.
    const char *want = getenv("GL_STUB_OPEN");
    I64 r = want ? atoll(want) : 0;
    // The handle is written on success only; the tests see device 1 as 0x100001. With "-7", out is
    // left untouched.
    if (r == 0) *(I64 *)out = 1;
    return r;
}

// What the tests read: the last call's name and its ten arguments.
STUB_EXPORT I64 gl_stub_last(char *name, I64 *args) {
    // The caller's buffers must hold 64 characters and ten values.
    strcpy(name, last_name);
    memcpy(args, last_args, sizeof last_args);
    return 0;
}
