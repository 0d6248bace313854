// oglrender100's records and the operations its files share. The exports
// themselves are declared by gpu.h, whose signatures they keep.
#pragma once
#include "gpu.h"
#include "gpu_common.h"
#include "ogl_decl.h"

// Defines fixed-size global tables of devices, buffers, textures and pipelines, plus the functions
// that the back end's files call on each other. A handle is a table index plus one, so 0 can mean
// none, and records name their device by number in owner, which is how closing a device finds what
// to free. The sizes here bound those tables and the arrays inside the records.
enum {
    // The open error spells out the 4 devices and the timer error the 256 timers, so changing
    // either size means changing its text in the .cpp files as well.
    OGL_MAX_DEVICES = 4, OGL_MAX_BUFFERS = 4096, OGL_MAX_TEXTURES = 1024, OGL_MAX_PIPELINES = 128,
    OGL_MAX_BUILDERS = 4, OGL_MAX_TABLES = 64, OGL_MAX_TIMERS = 256, OGL_TARGETS = 8, OGL_SLOTS = 16,
    OGL_STREAMS = 4, OGL_ATTRIBUTES = 16, OGL_UNIFORMS = 32, OGL_FENCES = 64, OGL_SAMPLERS = 64,
    OGL_TABLE_MAX = 4096, OGL_DEVICE_TEXT = 2047, OGL_OPEN_TEXT = 511,
};

// One colour target of a pass: a texture handle with the mip and layer to draw to.
struct OglPassTarget {
    I64 tex, mip, layer;
    int clear;
    float color[4];
};

// One open device and the state of its context. Opening clears the whole record, so a field whose
// idle value is not 0 must be set there after the memset. in_use has to stay first for
// ogl_free_slot.
struct OglDevice {
    int in_use;
    I64 context;
    int vsync;
    I64 draw_w, draw_h;
    // GL name of the texture that stands in for the window's image; present copies it to the
    // window and read-back reads it. 0 means there is none yet.
    GLuint window_tex;
    I64 window_tex_w, window_tex_h;
    // scratch_fb is rebound to whatever texture is being copied or read, so its attachment must be
    // set before each use.
    GLuint render_fb, scratch_fb, resolve_fb;
    I64 resolve_tex[OGL_TARGETS];
    int resolve_window[OGL_TARGETS];
    GLuint pending_resolve[OGL_TARGETS];
    I64 pass_w, pass_h;
    int attached_colors, depth_attached;
    int target_count;
    OglPassTarget targets[OGL_TARGETS];
    I64 depth_tex, depth_mip, depth_layer;
    int depth_clear;
    float depth_value;
    GLenum index_type;
    I64 index_size, index_offset;
    int pass_kind;
    float flip;
    int current_pipeline;
    int clip_control;
    // next_serial is the one that the next submission takes, and completed is the highest known to
    // be finished. barrier_serial trails write_serial until a host barrier brings it level.
    I64 next_serial, completed, write_serial, barrier_serial;
    // Indexed by serial modulo OGL_FENCES, so a slot is valid for a serial only if fence_serial
    // holds that same number.
    GLsync fences[OGL_FENCES];
    I64 fence_serial[OGL_FENCES];
    GLuint frame_queries[2];
    // frame_active is 1 while a time query runs. frame_pending marks queries that have ended but
    // whose result has not been read.
    int frame_active, frame_pending[2];
    I64 frame_counter;
    double gpu_ms;
    GLuint samplers[OGL_SAMPLERS];
    uint64_t sampler_keys[OGL_SAMPLERS];
    int sampler_count;
    I64 storage_align;  // storage bindings start on multiples of it
    int max_aniso, timestamps, indirect_count, draw_parameters, bindless, bc;
    I64 subgroup_size, subgroup_features;
    // Not zero-terminated; error_len gives the length.
    char error[OGL_DEVICE_TEXT];
    int error_len;
};

// Buffers, textures and pipelines begin with in_use and owner. Closing a device frees the entries
// whose owner is its number.
struct OglBuffer {
    int in_use;
    I64 owner;
    GLuint name;
    I64 size;
    I64 last_use, shader_write;
    uint8_t *mapped;
};

struct OglTexture {
    int in_use;
    I64 owner;
    GLuint name;
    I64 width, height;
    I64 format;
    GLenum target;
    I64 mips;
    I64 shader_write;
    uint64_t undefined;
    I64 depth, layers;
};

struct OglUniform {
    I64 offset, kind;
    GLint location;
};

struct OglPipeline {
    int in_use;
    I64 owner;
    int kind;
    GLuint program, vertex_array;
    I64 blend;
    GLenum mode;
    GLint flip_at, zmap_at, base_instance_at;
    int depth_test, depth_write;
    I64 compare, cull, front;
    I64 stride[OGL_STREAMS];
    int per_instance[OGL_STREAMS];
    int image_unit[OGL_SLOTS];
    OglUniform uniforms[OGL_UNIFORMS];
    int uniform_count;
};

extern OglDevice ogl_devices[OGL_MAX_DEVICES];
extern OglBuffer ogl_buffers[OGL_MAX_BUFFERS];
extern OglTexture ogl_textures[OGL_MAX_TEXTURES];
extern OglPipeline ogl_pipelines[OGL_MAX_PIPELINES];

// Devices, error texts, serials and the frame's GPU time (ogl_device.cpp).
OglDevice *ogl_device_get(I64 dev);
// The inverse of ogl_device_get: a record's place in the table plus one.
I64 ogl_device_number(OglDevice *d);
void ogl_error_set(OglDevice *d, const char *text);
void ogl_error_set_n(OglDevice *d, const char *text, I64 len);
I64 ogl_copy_text(const char *text, I64 len, I64 dst, I64 cap);
void ogl_host_barrier(OglDevice *d, I64 serial);
void ogl_fence_submit(OglDevice *d);
// Never waits, whereas ogl_serial_wait blocks and may submit a fence first.
int ogl_serial_ready(OglDevice *d, I64 serial);
void ogl_serial_wait(OglDevice *d, I64 serial);
void ogl_frame_timer_begin(OglDevice *d);
void ogl_frame_timer_end(OglDevice *d);
GLenum ogl_format_internal(I64 fmt);
GLenum ogl_format_pixel_format(I64 fmt);
GLenum ogl_format_pixel_type(I64 fmt);
int ogl_format_texel_bytes(I64 fmt);   // 0 for the block-compressed codes
int ogl_format_block_bytes(I64 fmt);   // bytes per 4 x 4 block, 0 for the others
int ogl_format_is_integer(I64 fmt);
int ogl_format_is_depth(I64 fmt);
int ogl_free_slot(const void *records, size_t size, int count);

// Buffers and textures (ogl_resource.cpp).
OglBuffer *ogl_buffer_get(I64 handle);
OglTexture *ogl_texture_get(I64 handle);
void ogl_texture_settle(OglTexture *t);
void ogl_texture_mark_defined(OglTexture *t, I64 mip, I64 layer);
void ogl_texture_prepare_target(OglTexture *t, I64 mip, I64 layer, int clear);
I64 ogl_mip_extent(I64 v, I64 mip);

// Pipelines (ogl_pipeline.cpp).
OglPipeline *ogl_pipeline_get(I64 handle);
OglPipeline *ogl_current_pipeline(OglDevice *d);
void ogl_builders_release(I64 dev);  // the device's unended builders, at its close

// Passes (ogl_pass.cpp) and timers (ogl_frame.cpp), for closing a device.
void ogl_pass_close(OglDevice *d);
// Call before the context is destroyed and in_use is cleared, because freeing a timer needs both.
void ogl_timers_close(I64 dev);
