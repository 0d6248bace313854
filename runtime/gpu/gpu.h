// render100: the GPU API. Every export takes 64-bit values (integers, or
// pointers passed as integers) and returns a signed 64-bit value, except
// __gpu_gpu_ms, which returns a double. Device handles 1..4 are Vulkan
// devices; handles above GPU_GL_DEVICE_BASE belong to the OpenGL back end.
#pragma once
#include <cstdint>

#if defined(_WIN32)
// C linkage keeps the names undecorated. gpu_open.cpp finds the OpenGL back end's exports by
// exactly these names, so a C++ name would not be found.
#define GPU_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps the exports reachable even when the library is built with hidden
// symbols.
#define GPU_EXPORT extern "C" __attribute__((visibility("default")))
#endif

typedef int64_t GpuHandle;
typedef int64_t GpuStatus;
typedef int64_t I64;

// Success is 0 and failures are negative. The routing exports write some of these as plain
// numbers, so a changed value here must be changed there too.
enum {
    GPU_OK = 0,
    GPU_BAD = -1,        // bad handle or argument, or opening failed
    // Also the answer of __gpu_blas_new and __gpu_tlas_new for an OpenGL device.
    GPU_NOT_HERE = -2,   // not possible here
    GPU_SHADER = -3,     // a shader was rejected
    GPU_PIPELINE = -4,   // the driver could not make the pipeline
    GPU_FULL = -5,       // a table is full, or memory ran out
    GPU_LOST = -6,       // the device was lost
    // __gpu_open passes this on at once when the OpenGL back end returns it and no window was
    // given.
    GPU_NEED_WINDOW = -7,
};

// The OpenGL back end counts its devices by itself and __gpu_open adds this base, so its device 1
// is seen by callers as 0x100001. The routing test is "dev <= base", so the base itself still
// counts as a Vulkan handle.
const I64 GPU_GL_DEVICE_BASE = 0x100000;

// GpuOpenFlags
enum { GPU_OPEN_VSYNC = 1, GPU_OPEN_DEBUG = 2 };
// GpuBackend (bits 8..15 of the open flags, byte 0 of GpuInfo)
enum { GPU_BACKEND_CHOOSE = 0, GPU_BACKEND_METAL = 1, GPU_BACKEND_GL = 2, GPU_BACKEND_VULKAN = 3 };

// The low byte of flags holds the GpuOpenFlags and the next byte the GpuBackend: 0x201 asks for
// OpenGL with vsync. out is the address of an I64, set to 0 before a back end is tried; a null out
// is refused with -1.
GPU_EXPORT I64 __gpu_open(I64 display, I64 window, I64 flags, I64 out);
// Returns 0 whatever the handle was, so a caller learns nothing from the result.
GPU_EXPORT I64 __gpu_close(I64 dev);
GPU_EXPORT I64 __gpu_window_size(I64 dev, I64 w, I64 h);
GPU_EXPORT I64 __gpu_set_vsync(I64 dev, I64 on);
GPU_EXPORT I64 __gpu_info(I64 dev, I64 dst, I64 cap);
// Device 0 is allowed here and gives the text of the last __gpu_open, which has no device to ask
// when it fails.
GPU_EXPORT I64 __gpu_error_text(I64 dev, I64 dst, I64 cap);

GPU_EXPORT I64 __gpu_buffer(I64 dev, I64 size, I64 flags, I64 out);
// Writes and clears return 0 even when nothing was done, while __gpu_buffer_read returns a status.
// The same split holds for texture writes and reads.
GPU_EXPORT I64 __gpu_buffer_write(I64 dev, I64 buf, I64 off, I64 src, I64 len);
GPU_EXPORT I64 __gpu_buffer_clear(I64 dev, I64 buf, I64 off, I64 len);
GPU_EXPORT I64 __gpu_buffer_read(I64 dev, I64 buf, I64 off, I64 dst, I64 len);
// Answers 1 when no OpenGL back end is bound, so 1 alone does not prove that a read will succeed.
GPU_EXPORT I64 __gpu_buffer_ready(I64 dev, I64 buf);
GPU_EXPORT I64 __gpu_buffer_free(I64 dev, I64 buf);
GPU_EXPORT I64 __gpu_texture(I64 dev, I64 w, I64 h, I64 fmt, I64 flags, I64 out);
GPU_EXPORT I64 __gpu_texture_new(I64 dev, I64 kind, I64 w, I64 h, I64 d, I64 layers, I64 mips, I64 fmt,
                                 I64 flags, I64 out);
GPU_EXPORT I64 __gpu_texture_ms(I64 dev, I64 w, I64 h, I64 fmt, I64 samples, I64 out);
// A yes or no answer rather than a status: 0 means no.
GPU_EXPORT I64 __gpu_samples_ok(I64 dev, I64 fmt, I64 samples);
GPU_EXPORT I64 __gpu_texture_write(I64 dev, I64 tex, I64 x, I64 y, I64 w, I64 h, I64 src, I64 pitch);
GPU_EXPORT I64 __gpu_texture_write_at(I64 dev, I64 tex, I64 mip, I64 layer, I64 x, I64 y, I64 w, I64 h,
                                      I64 src, I64 pitch);
// Read-backs take the destination's capacity in bytes and refuse (-1, with
// the size needed in the device's error text) a destination that is too small.
GPU_EXPORT I64 __gpu_texture_read(I64 dev, I64 tex, I64 dst, I64 pitch, I64 cap);
GPU_EXPORT I64 __gpu_texture_read_at(I64 dev, I64 tex, I64 mip, I64 layer, I64 dst, I64 pitch, I64 cap);
GPU_EXPORT I64 __gpu_texture_generate(I64 dev, I64 tex);
GPU_EXPORT I64 __gpu_texture_free(I64 dev, I64 tex);

// Has no out parameter: the result is the return value itself, and 0 is the failure value, unlike
// the creating calls that return a status.
GPU_EXPORT I64 __gpu_pipeline_begin(I64 dev, I64 kind, I64 topology, I64 blend, I64 fmt);
GPU_EXPORT I64 __gpu_pipeline_stage(I64 dev, I64 b, I64 stage, I64 text, I64 len, I64 name, I64 name_len);
GPU_EXPORT I64 __gpu_pipeline_group(I64 dev, I64 b, I64 x, I64 y, I64 z);
GPU_EXPORT I64 __gpu_pipeline_binding(I64 dev, I64 b, I64 slot, I64 kind, I64 stage, I64 binding);
GPU_EXPORT I64 __gpu_pipeline_stream(I64 dev, I64 b, I64 stream, I64 stride, I64 per_instance);
GPU_EXPORT I64 __gpu_pipeline_attribute(I64 dev, I64 b, I64 stream, I64 location, I64 fmt, I64 off);
GPU_EXPORT I64 __gpu_pipeline_uniform(I64 dev, I64 b, I64 i, I64 name, I64 name_len, I64 off, I64 kind);
// The first call of the pipeline_ family after __gpu_pipeline_begin that returns a status; those
// between return 0 whatever happened.
GPU_EXPORT I64 __gpu_pipeline_end(I64 dev, I64 b, I64 out);
GPU_EXPORT I64 __gpu_pipeline_free(I64 dev, I64 p);
GPU_EXPORT I64 __gpu_pipeline_target(I64 dev, I64 b, I64 index, I64 fmt);
GPU_EXPORT I64 __gpu_pipeline_depth(I64 dev, I64 b, I64 compare, I64 write);
GPU_EXPORT I64 __gpu_pipeline_cull(I64 dev, I64 b, I64 cull, I64 front);
GPU_EXPORT I64 __gpu_pipeline_samples(I64 dev, I64 b, I64 samples);
// Does nothing and returns 0 for every device in this library.
GPU_EXPORT I64 __gpu_pipeline_mesh(I64 dev, I64 a, I64 b, I64 c, I64 d, I64 e, I64 f, I64 g, I64 h);

// The three begin calls return a status that should be checked, because the set, draw and dispatch
// calls that follow return 0 in every case.
GPU_EXPORT I64 __gpu_begin_render(I64 dev, I64 tex, I64 clear, I64 color);
GPU_EXPORT I64 __gpu_begin_render_pass(I64 dev);
GPU_EXPORT I64 __gpu_begin_compute(I64 dev);
GPU_EXPORT I64 __gpu_pass_target(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer, I64 clear, I64 color);
GPU_EXPORT I64 __gpu_pass_depth(I64 dev, I64 tex, I64 mip, I64 layer, I64 clear, I64 depth_bits);
GPU_EXPORT I64 __gpu_pass_resolve(I64 dev, I64 slot, I64 tex, I64 window);
GPU_EXPORT I64 __gpu_end_pass(I64 dev);
GPU_EXPORT I64 __gpu_set_pipeline(I64 dev, I64 p);
GPU_EXPORT I64 __gpu_set_vertices(I64 dev, I64 stream, I64 buf, I64 off);
GPU_EXPORT I64 __gpu_set_indices(I64 dev, I64 buf, I64 off, I64 size);
GPU_EXPORT I64 __gpu_set_storage(I64 dev, I64 slot, I64 buf, I64 off);
GPU_EXPORT I64 __gpu_set_texture(I64 dev, I64 slot, I64 tex, I64 filter, I64 address);
GPU_EXPORT I64 __gpu_set_sampled(I64 dev, I64 slot, I64 tex, I64 filter, I64 address, I64 mip_mode,
                                 I64 aniso);
GPU_EXPORT I64 __gpu_set_image(I64 dev, I64 slot, I64 tex, I64 mip);
GPU_EXPORT I64 __gpu_set_image_layer(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer);
GPU_EXPORT I64 __gpu_set_uniforms(I64 dev, I64 data, I64 len);
GPU_EXPORT I64 __gpu_set_viewport(I64 dev, I64 viewport);
GPU_EXPORT I64 __gpu_set_scissor(I64 dev, I64 x, I64 y, I64 w, I64 h);
GPU_EXPORT I64 __gpu_table_new(I64 dev, I64 handles, I64 count, I64 filter, I64 address, I64 mip_mode,
                               I64 aniso, I64 out);
GPU_EXPORT I64 __gpu_table_free(I64 dev, I64 table);
GPU_EXPORT I64 __gpu_set_table(I64 dev, I64 slot, I64 table);
GPU_EXPORT I64 __gpu_draw(I64 dev, I64 first_vertex, I64 vertices, I64 first_instance, I64 instances);
GPU_EXPORT I64 __gpu_draw_indexed(I64 dev, I64 first_index, I64 indices, I64 vertex_offset,
                                  I64 first_instance, I64 instances);
GPU_EXPORT I64 __gpu_draw_indirect(I64 dev, I64 buf, I64 off, I64 count, I64 indexed);
GPU_EXPORT I64 __gpu_draw_indirect_count(I64 dev, I64 buf, I64 off, I64 count_buf, I64 count_off,
                                         I64 max_count, I64 indexed);
// Both mesh task draws do nothing for an OpenGL device and still return 0.
GPU_EXPORT I64 __gpu_draw_mesh_tasks(I64 dev, I64 x, I64 y, I64 z);
GPU_EXPORT I64 __gpu_draw_mesh_tasks_indirect(I64 dev, I64 buf, I64 off, I64 count);
GPU_EXPORT I64 __gpu_dispatch(I64 dev, I64 x, I64 y, I64 z);
GPU_EXPORT I64 __gpu_dispatch_indirect(I64 dev, I64 buf, I64 off);

// The acceleration structure calls, down to __gpu_set_tlas, work on Vulkan devices alone. For an
// OpenGL device the two _new calls answer -2 with the output handle 0, and the others return 0.
GPU_EXPORT I64 __gpu_blas_new(I64 dev, I64 vbuf, I64 voff, I64 vcount, I64 vstride, I64 ibuf, I64 ioff,
                              I64 triangles, I64 flags, I64 out);
GPU_EXPORT I64 __gpu_blas_build(I64 dev, I64 h, I64 update);
GPU_EXPORT I64 __gpu_blas_free(I64 dev, I64 h);
GPU_EXPORT I64 __gpu_tlas_new(I64 dev, I64 max_instances, I64 flags, I64 out);
GPU_EXPORT I64 __gpu_tlas_build(I64 dev, I64 h, I64 records, I64 count, I64 update);
GPU_EXPORT I64 __gpu_tlas_free(I64 dev, I64 h);
GPU_EXPORT I64 __gpu_set_tlas(I64 dev, I64 slot, I64 h);

GPU_EXPORT I64 __gpu_timer_new(I64 dev, I64 out);
GPU_EXPORT I64 __gpu_timer_begin(I64 dev, I64 t);
GPU_EXPORT I64 __gpu_timer_end(I64 dev, I64 t);
// Like __gpu_buffer_ready, this answers 1 when no OpenGL back end is bound; __gpu_timer_ns then
// answers -1.
GPU_EXPORT I64 __gpu_timer_ready(I64 dev, I64 t);
GPU_EXPORT I64 __gpu_timer_ns(I64 dev, I64 t);
GPU_EXPORT I64 __gpu_timer_free(I64 dev, I64 t);
GPU_EXPORT I64 __gpu_feature(I64 dev, I64 n);
GPU_EXPORT I64 __gpu_present(I64 dev);
GPU_EXPORT I64 __gpu_finish(I64 dev);
GPU_EXPORT I64 __gpu_read_frame(I64 dev, I64 dst, I64 pitch, I64 cap);
// The only export with a floating-point result, -1.0 when no OpenGL back end is bound for the
// device.
GPU_EXPORT double __gpu_gpu_ms(I64 dev);
