// The device level of the OpenGL back end: its entry points, opening and
// closing devices, error texts, information, features, vsync, window size,
// the format table, submission serials with their fences, and the frame's
// GPU-time query.
#include <cstring>

#include "glcontext.h"
#include "ogl_internal.h"

// Keeps a fixed table of devices, one OpenGL context each, and a single table of entry points that
// they share. Opening creates a context, loads the entry points into gl, probes versions and
// extensions into the device record and hands back the slot index plus one. Later calls go through
// ogl_device_get, which checks that number and makes the context current, so the GL calls after it
// reach the right device. Submissions take rising serials backed by a ring of fences, and the
// frame time alternates between two queries so that reading it needs no wait. Closing frees what
// the device owns while its context still exists.
OglFns gl;
OglDevice ogl_devices[OGL_MAX_DEVICES];

// Zero-based slot whose context is current, or -1 for none. It has to follow each context switch:
// with a stale value ogl_device_get would skip the switch and GL calls would land in another
// context.
static int current_device = -1;
static char missing[500];
static int missing_len;
// Text of the last failed open, kept outside the device records because a failed open has no
// device to hold it. It has no terminating zero; open_len gives its length.
static char open_text[OGL_OPEN_TEXT];
static int open_len;

// ---- Texts ---------------------------------------------------------------------

static void open_text_set(const char *s) {
    open_len = 0;
    for (; *s && open_len < OGL_OPEN_TEXT; s++) open_text[open_len++] = *s;
}
static void open_text_add(const char *s, I64 n) {
    for (I64 i = 0; i < n && s[i] && open_len < OGL_OPEN_TEXT; i++) open_text[open_len++] = s[i];
}

// Copies at most cap bytes to the address dst and returns the number copied. No terminating zero
// is added, so the caller must use the result: a text of 40 bytes with cap 16 gives 16 bytes and
// returns 16.
I64 ogl_copy_text(const char *text, I64 len, I64 dst, I64 cap) {
    I64 n = len < cap ? len : cap;
    if (n <= 0 || !dst) return 0;
    memcpy((void *)dst, text, (size_t)n);
    return n;
}

// Replaces the previous error and cuts a text longer than OGL_DEVICE_TEXT without notice. Like
// open_text, the stored text is unterminated and is read by its length.
void ogl_error_set_n(OglDevice *d, const char *text, I64 len) {
    d->error_len = 0;
    for (I64 i = 0; i < len && d->error_len < OGL_DEVICE_TEXT; i++) d->error[d->error_len++] = text[i];
}
void ogl_error_set(OglDevice *d, const char *text) { ogl_error_set_n(d, text, (I64)strlen(text)); }
// Reads the first int of each record as its in-use flag, so a record type passed here must keep
// in_use as its first member. Returns a zero-based index, or -1 when the table is full; public
// handles are this index plus one.
int ogl_free_slot(const void *records, size_t size, int count) {
    for (int i = 0; i < count; i++)
        if (!*(const int *)((const char *)records + i * size)) return i;
    return -1;
}

// ---- Formats -------------------------------------------------------------------

struct OglFormat { GLenum internal, pixel_format, pixel_type; };

// The format code is the index, so entries must keep their order and a new code goes at the end,
// with the bound in format_of raised too. Codes 0 and 1 share the storage GL_RGBA8 and differ just
// in the byte order of the pixels handed over, RGBA against BGRA.
static const OglFormat formats[31] = {
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},        {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},        {GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {GL_R32F, GL_RED, GL_FLOAT},                  {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},         {GL_RG16F, GL_RG, GL_HALF_FLOAT},
    {GL_RG32F, GL_RG, GL_FLOAT},                  {GL_R16F, GL_RED, GL_HALF_FLOAT},
    {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT},  {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {0x83F1, GL_RGBA, GL_UNSIGNED_BYTE}, {0x8C4D, GL_RGBA, GL_UNSIGNED_BYTE},
    {0x83F0, GL_RGBA, GL_UNSIGNED_BYTE}, {0x8C4C, GL_RGBA, GL_UNSIGNED_BYTE},
    {0x83F2, GL_RGBA, GL_UNSIGNED_BYTE}, {0x8C4E, GL_RGBA, GL_UNSIGNED_BYTE},
    {0x83F3, GL_RGBA, GL_UNSIGNED_BYTE}, {0x8C4F, GL_RGBA, GL_UNSIGNED_BYTE},
    {0x8DBB, GL_RGBA, GL_UNSIGNED_BYTE}, {0x8DBC, GL_RGBA, GL_UNSIGNED_BYTE},
    {0x8DBD, GL_RGBA, GL_UNSIGNED_BYTE}, {0x8DBE, GL_RGBA, GL_UNSIGNED_BYTE},
    {0x8E8F, GL_RGBA, GL_UNSIGNED_BYTE}, {0x8E8E, GL_RGBA, GL_UNSIGNED_BYTE},
    {0x8E8C, GL_RGBA, GL_UNSIGNED_BYTE}, {0x8E8D, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE}, {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE},
};

// A code outside 0 to 30 falls back to entry 0: both -1 and 31 give GL_RGBA8. The table is never
// read out of bounds, but a bad code raises no error here either.
static const OglFormat &format_of(I64 fmt) { return formats[fmt >= 0 && fmt <= 30 ? fmt : 0]; }
GLenum ogl_format_internal(I64 fmt) { return format_of(fmt).internal; }
GLenum ogl_format_pixel_format(I64 fmt) { return format_of(fmt).pixel_format; }
GLenum ogl_format_pixel_type(I64 fmt) { return format_of(fmt).pixel_type; }
int ogl_format_block_bytes(I64 c) { return gpu_format_block_bytes(c); }
int ogl_format_texel_bytes(I64 c) { return gpu_format_block_bytes(c) ? 0 : gpu_format_texel_bytes(c); }
int ogl_format_is_integer(I64 c) { return gpu_format_is_integer(c); }
int ogl_format_is_depth(I64 c) { return gpu_format_is_depth(c); }

// ---- Entry points --------------------------------------------------------------

static void required(void **slot, const char *name) {
    *slot = __gl_proc(name);
    // A missing name is appended to a comma-separated list instead of ending the load, so one
    // failed open reports the missing functions together. The list is cut at the size of the
    // buffer.
    if (*slot) return;
    if (missing_len > 0 && missing_len < (int)sizeof missing) missing[missing_len++] = ',';
    for (; *name && missing_len < (int)sizeof missing; name++) missing[missing_len++] = *name;
}

// Fills the shared table from the current context. An absent optional function is left null for
// callers to test, while an absent required one makes the result 0.
static int entry_points_load() {
    missing_len = 0;
#define OGL_LOAD_REQUIRED(name, ret, args) required((void **)&gl.name, #name);
#define OGL_LOAD_OPTIONAL(name, ret, args) *(void **)&gl.name = __gl_proc(#name);
    OGL_REQUIRED(OGL_LOAD_REQUIRED)
    OGL_OPTIONAL(OGL_LOAD_OPTIONAL)
#undef OGL_LOAD_REQUIRED
#undef OGL_LOAD_OPTIONAL
    if (!gl.glMapBufferRange) gl.glBufferStorage = nullptr;
    // These two start out null at each open, and __gpu_open fills them after testing the version
    // or the extension. A loader may return an address for a function that the context does not
    // support, so the pointer alone proves nothing.
    gl.glMultiDrawArraysIndirectCount = nullptr, gl.glMultiDrawElementsIndirectCount = nullptr;
    return missing_len == 0;
}

// Core contexts list their extensions one at a time, not in one long string. Comparing the lengths
// first makes the match exact: GL_EXT_texture does not match GL_EXT_texture_sRGB. Needs a current
// context and loaded entry points.
static int has_extension(const char *name) {
    GLint n = 0;
    gl.glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    size_t len = strlen(name);
    for (GLint i = 0; i < n; i++) {
        const char *e = (const char *)gl.glGetStringi(GL_EXTENSIONS, (GLuint)i);
        if (e && strlen(e) == len && memcmp(e, name, len) == 0) return 1;
    }
    return 0;
}

// The context is at least major.minor, or has the extension. A major of 99
// tests the extension list only.
static int gl_at_least(int major, int minor, const char *name) {
    GLint ma = 0, mi = 0;
    gl.glGetIntegerv(GL_MAJOR_VERSION, &ma);
    gl.glGetIntegerv(GL_MINOR_VERSION, &mi);
    // The minor version counts only when the majors are equal. Asked for 4.5, a 4.6 context passes
    // by its minor and a 5.0 context by its major, while 4.3 goes on to the extension list.
    if (major != 99 && (ma > major || (ma == major && mi >= minor))) return 1;
    return has_extension(name);
}

// ---- Devices -------------------------------------------------------------------

OglDevice *ogl_device_get(I64 dev) {
    // Device numbers start at 1, so 0 can stand for no device. A number out of range or a closed
    // slot gives null without touching the current context.
    if (dev < 1 || dev > OGL_MAX_DEVICES || !ogl_devices[dev - 1].in_use) return nullptr;
    OglDevice *d = &ogl_devices[dev - 1];
    if (current_device != dev - 1) {
        __gl_make_current(d->context);
        current_device = (int)dev - 1;
    }
    return d;
}

I64 ogl_device_number(OglDevice *d) { return (I64)(d - ogl_devices) + 1; }

// Returns 0 and writes the number to out, or returns a negative code and leaves out at 0 with the
// reason in the open text. The slot is marked in use only after the context and its required
// functions are there, so the earlier failures leave the slot free.
GPU_EXPORT I64 __gpu_open(I64 display, I64 window, I64 flags, I64 out) {
    if (!out) {
        open_text_set("no place for the device number");
        return -1;
    }
    *(I64 *)out = 0;
    if (window == 0) {
        open_text_set("OpenGL needs a window: offscreen is a hidden one");
        return -7;
    }
    int slot = ogl_free_slot(ogl_devices, sizeof ogl_devices[0], OGL_MAX_DEVICES);
    if (slot < 0) {
        open_text_set("more than 4 GPU devices open");
        return -2;
    }
    char text[256];
    // Zeroed so that open_text_add, which stops at a zero byte, ends where the text written by
    // __gl_create ends.
    memset(text, 0, sizeof text);
    I64 context = __gl_create(display, window, 4, 3, (flags & 2) ? 1 : 0, 0, 0, (I64)text, sizeof text);
    if (context <= 0) {
        if (context == -1) {
            open_text_set("the display has no pixel format with an OpenGL context");
            return -1;
        }
        if (context == -3) {
            open_text_set("no OpenGL on this platform");
            return -2;
        }
        open_text_set("asked for OpenGL 4.3 core, the driver gives ");
        open_text_add(text, sizeof text);
        return -1;
    }
    // The context must be current before the entry points load, since on some platforms the
    // addresses belong to the current context, and the GL calls below need it as well.
    __gl_make_current(context);
    current_device = slot;
    if (!entry_points_load()) {
        open_text_set("the OpenGL context lacks ");
        open_text_add(missing, missing_len);
        __gl_destroy(context);
        current_device = -1;
        return -2;
    }
    // The result matters: vsync is recorded as on only when it was asked for and this call
    // returned non-zero.
    I64 r = __gl_swap_interval(context, (flags & 1) ? 1 : 0);
    OglDevice *d = &ogl_devices[slot];
    memset(d, 0, sizeof *d);
    d->in_use = 1, d->context = context, d->vsync = (flags & 1) && r != 0;
    gl.glGenFramebuffers(1, &d->render_fb);
    gl.glGenFramebuffers(1, &d->scratch_fb);
    d->clip_control = 0;
    // Sets clip-space depth to run from 0 to 1 instead of OpenGL's usual -1 to 1. Without the
    // function or its support the flag stays 0 and the usual range holds.
    if (gl.glClipControl && gl_at_least(4, 5, "GL_ARB_clip_control")) {
        gl.glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        d->clip_control = 1;
    }
    d->pass_kind = 0, d->flip = -1.0f, d->current_pipeline = -1;
    // Serials start at 1 while completed is 0 from the memset, so serial 0 counts as finished from
    // the start. A gpu_ms of -1 means that no frame has been measured yet.
    d->next_serial = 1, d->gpu_ms = -1.0;
    gl.glGenQueries(2, d->frame_queries);
    GLint bits = 0;
    // A driver may offer timestamp queries whose counter has zero bits and so measures nothing.
    // __gpu_timer_new refuses to create timers in that case.
    gl.glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
    d->timestamps = bits > 0;
    if (gl_at_least(4, 6, "GL_ARB_indirect_parameters")) {
        void *a = __gl_proc("glMultiDrawArraysIndirectCount"), *e = __gl_proc("glMultiDrawElementsIndirectCount");
        // If either core name is missing, both are looked up again with the ARB suffix, so the two
        // pointers come from the same set.
        if (!a || !e) {
            a = __gl_proc("glMultiDrawArraysIndirectCountARB");
            e = __gl_proc("glMultiDrawElementsIndirectCountARB");
        }
        *(void **)&gl.glMultiDrawArraysIndirectCount = a;
        *(void **)&gl.glMultiDrawElementsIndirectCount = e;
        d->indirect_count = a && e;
    }
    // 2 stands for the extension, 1 for core 4.6 without it, and 0 for neither. The empty name in
    // the second test matches no extension, so there the version alone decides.
    if (has_extension("GL_ARB_shader_draw_parameters")) d->draw_parameters = 2;
    else if (gl_at_least(4, 6, "")) d->draw_parameters = 1;
    if (has_extension("GL_KHR_shader_subgroup")) {
        GLint stages = 0, size = 0, features = 0;
        gl.glGetIntegerv(GL_SUBGROUP_SUPPORTED_STAGES_KHR, &stages);
        gl.glGetIntegerv(GL_SUBGROUP_SIZE_KHR, &size);
        gl.glGetIntegerv(GL_SUBGROUP_SUPPORTED_FEATURES_KHR, &features);
        // Size and features are kept only if compute shaders support subgroups; otherwise both
        // stay 0 and __gpu_feature reports none.
        if (stages & GL_COMPUTE_SHADER_BIT) d->subgroup_size = size, d->subgroup_features = features;
    }
    // The driver's storage offset alignment, and at least the 16 bytes the
    // Vulkan back end asks for, so that both take the same offsets.
    GLint align = 0;
    gl.glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &align);
    // A driver value of 4 becomes 16, and 256 stays 256.
    d->storage_align = align > 16 ? align : 16;
    d->max_aniso = 1;
    if (gl_at_least(4, 6, "GL_EXT_texture_filter_anisotropic") ||
        gl_at_least(4, 6, "GL_ARB_texture_filter_anisotropic")) {
        GLfloat v = 1.0f;
        gl.glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &v);
        // Clamped to 1 through 16 and cut to a whole number; a reported value below 1 leaves the
        // default of 1.
        if (v >= 1.0f) d->max_aniso = v > 16.0f ? 16 : (int)v;
    }
    d->bc = has_extension("GL_EXT_texture_compression_s3tc") &&
            (has_extension("GL_EXT_texture_sRGB") || has_extension("GL_EXT_texture_compression_s3tc_srgb"));
    // Needs the three functions as well as the extension name, because the loader's answer alone
    // does not prove support.
    d->bindless = gl.glGetTextureSamplerHandleARB && gl.glMakeTextureHandleResidentARB &&
                  gl.glMakeTextureHandleNonResidentARB && has_extension("GL_ARB_bindless_texture");
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_FRAMEBUFFER_SRGB);
    // Rows are tightly packed in both directions. With OpenGL's default alignment of 4, a GL_R8
    // image 5 pixels wide would step 8 bytes per row instead of 5.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    *(I64 *)out = slot + 1;
    return 0;
}

// The lookup makes this device's context current, which the deletions need, so they come before
// __gl_destroy. in_use is cleared last because the free functions look the device up again, as
// __gpu_timer_free does. Closing an unknown or closed number does nothing.
GPU_EXPORT I64 __gpu_close(I64 dev) {
    OglDevice *d = ogl_device_get(dev);
    if (!d) return 0;
    for (int i = 0; i < OGL_MAX_BUFFERS; i++)
        if (ogl_buffers[i].in_use && ogl_buffers[i].owner == dev) __gpu_buffer_free(dev, i + 1);
    for (int i = 0; i < OGL_MAX_TEXTURES; i++)
        if (ogl_textures[i].in_use && ogl_textures[i].owner == dev) __gpu_texture_free(dev, i + 1);
    for (int i = 0; i < OGL_MAX_PIPELINES; i++)
        if (ogl_pipelines[i].in_use && ogl_pipelines[i].owner == dev) __gpu_pipeline_free(dev, i + 1);
    ogl_builders_release(dev);
    ogl_timers_close(dev);
    for (int i = 0; i < OGL_FENCES; i++)
        if (d->fences[i]) gl.glDeleteSync(d->fences[i]), d->fences[i] = nullptr;
    gl.glDeleteQueries(2, d->frame_queries);
    if (d->sampler_count) gl.glDeleteSamplers(d->sampler_count, d->samplers);
    ogl_pass_close(d);
    gl.glDeleteFramebuffers(1, &d->render_fb);
    gl.glDeleteFramebuffers(1, &d->scratch_fb);
    if (d->resolve_fb) gl.glDeleteFramebuffers(1, &d->resolve_fb), d->resolve_fb = 0;
    if (d->window_tex) gl.glDeleteTextures(1, &d->window_tex), d->window_tex = 0;
    __gl_destroy(d->context);
    d->in_use = 0;
    // The destroyed context was the current one, so the next ogl_device_get has to switch, even
    // for a new device in the same slot.
    current_device = -1;
    return 0;
}

// Reads the record directly and switches no context. A number that is not an open device gets the
// text of the last failed open.
GPU_EXPORT I64 __gpu_error_text(I64 dev, I64 dst, I64 cap) {
    if (dev >= 1 && dev <= OGL_MAX_DEVICES && ogl_devices[dev - 1].in_use)
        return ogl_copy_text(ogl_devices[dev - 1].error, ogl_devices[dev - 1].error_len, dst, cap);
    return ogl_copy_text(open_text, open_len, dst, cap);
}

GPU_EXPORT I64 __gpu_info(I64 dev, I64 dst, I64 cap) {
    OglDevice *d = ogl_device_get(dev);
    if (!d || cap < 1 || !dst) return 0;
    uint8_t *out = (uint8_t *)dst;
    // The first byte is the back end's code and the renderer name follows without a terminating
    // zero. The return value counts both, so a cap of 1 yields the code alone.
    out[0] = GPU_BACKEND_GL;
    const char *name = (const char *)gl.glGetString(GL_RENDERER);
    I64 n = name ? (I64)strlen(name) : 0;
    if (n > cap - 1) n = cap - 1;
    if (n > 0) memcpy(out + 1, name, (size_t)n);
    return n + 1;
}

GPU_EXPORT I64 __gpu_feature(I64 dev, I64 n) {
    OglDevice *d = ogl_device_get(dev);
    if (!d) return 0;
    switch (n) {
    case 1: return d->clip_control;
    case 2: return d->max_aniso;
    case 3: return d->timestamps;
    case 4: return 1;
    case 5: return 2;
    case 6: return d->subgroup_size;
    case 7: return d->subgroup_features & 0x1F;
    case 8: return d->indirect_count;
    case 9: return d->draw_parameters != 0;
    case 18: {
        I64 s = __gl_get_swap_interval(d->context);
        // A positive interval means on and 0 means off. A negative one falls back on the last
        // setting recorded here.
        return s > 0 ? 1 : s == 0 ? 0 : d->vsync;
    }
    case 19: return 1;
    case 20: return d->bc;
    case 21: return d->bindless;
    default: return 0;
    }
}

GPU_EXPORT I64 __gpu_set_vsync(I64 dev, I64 on) {
    OglDevice *d = ogl_device_get(dev);
    if (!d) return 0;
    // The record changes only if the call returns non-zero, so it keeps the last setting that took
    // effect.
    if (__gl_swap_interval(d->context, on ? 1 : 0)) d->vsync = on != 0;
    return 0;
}

GPU_EXPORT I64 __gpu_window_size(I64 dev, I64 w, I64 h) {
    OglDevice *d = ogl_device_get(dev);
    if (d) d->draw_w = w, d->draw_h = h;
    return 0;
}

// ---- Serials, barriers and fences ----------------------------------------------

void ogl_host_barrier(OglDevice *d, I64 serial) {
    // One barrier covers the commands issued before it, so it settles writes up to write_serial,
    // not just the one asked for. With write_serial 5 and barrier_serial 3, asking for 4 issues a
    // barrier and moves barrier_serial to 5; asking for 5 next costs nothing.
    if (d->barrier_serial >= serial) return;
    gl.glMemoryBarrier(GL_HOST_BARRIER_BITS);
    d->barrier_serial = d->write_serial;
}

void ogl_fence_submit(OglDevice *d) {
    // The barrier has to come before the fence, so that once the fence signals, earlier shader
    // writes are visible to the CPU through mapped memory.
    ogl_host_barrier(d, d->write_serial);
    // The ring reuses slots: serial 65 lands in slot 1 and replaces the fence of serial 1.
    // fence_serial records which serial a slot holds now.
    int slot = (int)(d->next_serial % OGL_FENCES);
    if (d->fences[slot]) gl.glDeleteSync(d->fences[slot]);
    d->fences[slot] = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    d->fence_serial[slot] = d->next_serial;
    d->next_serial++;
}

int ogl_serial_ready(OglDevice *d, I64 s) {
    if (d->completed >= s) return 1;
    // This serial has not been submitted, so there is no fence to ask yet.
    if (s >= d->next_serial) return 0;
    int slot = (int)(s % OGL_FENCES);
    if (d->fence_serial[slot] != s || !d->fences[slot]) return 1;
    // A timeout of 0 makes this a poll. The flush bit sends the commands on to the GPU; without
    // it, repeated polling might wait for a fence that was never sent.
    GLenum r = gl.glClientWaitSync(d->fences[slot], GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    if (r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED) {
        d->completed = s;
        return 1;
    }
    return 0;
}

void ogl_serial_wait(OglDevice *d, I64 s) {
    if (d->completed >= s) return;
    // Waiting for work that is still being recorded submits a fence first, which gives the loop
    // below something to wait on.
    if (s >= d->next_serial) ogl_fence_submit(d);
    int slot = (int)(s % OGL_FENCES);
    if (d->fence_serial[slot] == s && d->fences[slot])
        while (gl.glClientWaitSync(d->fences[slot], GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull) == GL_TIMEOUT_EXPIRED) {
        }
    d->completed = s;
}

// ---- The frame's GPU time --------------------------------------------------------

void ogl_frame_timer_begin(OglDevice *d) {
    // Later calls in the same frame do nothing, as OpenGL allows only one active GL_TIME_ELAPSED
    // query. The measurement runs from the first call until ogl_frame_timer_end.
    if (d->frame_active) return;
    gl.glBeginQuery(GL_TIME_ELAPSED, d->frame_queries[d->frame_counter % 2]);
    d->frame_active = 1;
}

void ogl_frame_timer_end(OglDevice *d) {
    if (d->frame_active) {
        gl.glEndQuery(GL_TIME_ELAPSED);
        d->frame_active = 0;
        d->frame_pending[d->frame_counter % 2] = 1;
    }
    // Reads the other query, that of the frame before: with frame_counter 4, query 0 has just
    // ended and query 1 holds frame 3. If its result is not there yet, gpu_ms keeps its older
    // value.
    int before = (int)((d->frame_counter + 1) % 2);
    if (d->frame_pending[before]) {
        GLint available = 0;
        gl.glGetQueryObjectiv(d->frame_queries[before], GL_QUERY_RESULT_AVAILABLE, &available);
        if (available) {
            GLuint64 ns = 0;
            gl.glGetQueryObjectui64v(d->frame_queries[before], GL_QUERY_RESULT, &ns);
            d->gpu_ms = (double)ns / 1000000.0;
            d->frame_pending[before] = 0;
        }
    }
    d->frame_counter++;
}
