// The exports that route by device handle: handles up to GPU_GL_DEVICE_BASE
// go to the Vulkan back end with their arguments unchanged, larger ones to the
// OpenGL back end through its table, the device less the base. A call for an
// OpenGL device before that back end was bound answers as a bad device: the
// family's failure value, with an output handle set to 0. The ten exports that
// exist for Vulkan alone do nothing for OpenGL devices.
#include "gpu_front.h"
#include "vk_exports.h"

const char *const gpu_gl_names[GL_ENTRY_COUNT] = {
    "__gpu_window_size", "__gpu_close", "__gpu_error_text", "__gpu_info",
    "__gpu_buffer", "__gpu_buffer_write", "__gpu_buffer_clear", "__gpu_buffer_read",
    "__gpu_buffer_ready", "__gpu_buffer_free", "__gpu_texture", "__gpu_texture_write",
    "__gpu_texture_read", "__gpu_texture_free", "__gpu_pipeline_begin", "__gpu_pipeline_stage",
    "__gpu_pipeline_group", "__gpu_pipeline_binding", "__gpu_pipeline_stream", "__gpu_pipeline_attribute",
    "__gpu_pipeline_uniform", "__gpu_pipeline_end", "__gpu_pipeline_free", "__gpu_begin_render",
    "__gpu_begin_compute", "__gpu_set_pipeline", "__gpu_set_vertices", "__gpu_set_storage",
    "__gpu_set_texture", "__gpu_set_uniforms", "__gpu_draw", "__gpu_dispatch",
    "__gpu_end_pass", "__gpu_present", "__gpu_finish", "__gpu_read_frame",
    "__gpu_gpu_ms", "__gpu_feature", "__gpu_pipeline_target", "__gpu_pipeline_depth",
    "__gpu_pipeline_cull", "__gpu_pass_target", "__gpu_pass_depth", "__gpu_begin_render_pass",
    "__gpu_set_indices", "__gpu_draw_indexed", "__gpu_texture_new", "__gpu_texture_write_at",
    "__gpu_texture_read_at", "__gpu_texture_generate", "__gpu_set_sampled", "__gpu_timer_new",
    "__gpu_timer_begin", "__gpu_timer_end", "__gpu_timer_ready", "__gpu_timer_ns",
    "__gpu_timer_free", "__gpu_set_image", "__gpu_set_image_layer", "__gpu_samples_ok",
    "__gpu_texture_ms", "__gpu_pipeline_samples", "__gpu_pass_resolve", "__gpu_set_scissor",
    "__gpu_table_new", "__gpu_table_free", "__gpu_set_table", "__gpu_set_viewport",
    "__gpu_draw_indirect", "__gpu_draw_indirect_count", "__gpu_dispatch_indirect", "__gpu_set_vsync",
    "__gpu_open",
};

// How one export routes: its OpenGL entry (-1: none), the answer when that
// entry is not bound, whether the result is always 0, the position of its
// output handle (0: none) and its Vulkan side.
struct Route { int gl; I64 fail; int zero; int out; GlFn vulkan; };
// The Vulkan sides take fewer parameters than the ten a route passes.
#define VK(fn) ((GlFn)(void (*)())(fn))

static I64 route(const Route &r, I64 dev, I64 a = 0, I64 b = 0, I64 c = 0, I64 d = 0, I64 e = 0, I64 f = 0, I64 g = 0,
                 I64 h = 0, I64 i = 0) {
    I64 v;
    if (dev <= GPU_GL_DEVICE_BASE) v = r.vulkan(dev, a, b, c, d, e, f, g, h, i);
    else if (r.gl >= 0 && gpu_gl_entry(r.gl)) v = gpu_gl_call(r.gl, r.fail, dev - GPU_GL_DEVICE_BASE, a, b, c, d, e, f, g, h, i);
    else {
        I64 args[9] = {a, b, c, d, e, f, g, h, i};
        if (r.out && args[r.out - 1]) *(I64 *)args[r.out - 1] = 0;
        v = r.fail;
    }
    return r.zero ? 0 : v;
}

GPU_EXPORT I64 __gpu_close(I64 dev) {
    static const Route r = {GL_close, 0, 1, 0, VK(vkx_close)};
    return route(r, dev);
}
GPU_EXPORT I64 __gpu_window_size(I64 dev, I64 w, I64 h) {
    static const Route r = {GL_window_size, 0, 1, 0, VK(vkx_window_size)};
    return route(r, dev, w, h);
}
GPU_EXPORT I64 __gpu_set_vsync(I64 dev, I64 on) {
    static const Route r = {GL_set_vsync, 0, 1, 0, VK(vkx_set_vsync)};
    return route(r, dev, on);
}
GPU_EXPORT I64 __gpu_info(I64 dev, I64 dst, I64 cap) {
    static const Route r = {GL_info, 0, 0, 0, VK(vkx_info)};
    return route(r, dev, dst, cap);
}
GPU_EXPORT I64 __gpu_buffer(I64 dev, I64 size, I64 flags, I64 out) {
    static const Route r = {GL_buffer, -1, 0, 3, VK(vkx_buffer)};
    return route(r, dev, size, flags, out);
}
GPU_EXPORT I64 __gpu_buffer_write(I64 dev, I64 buf, I64 off, I64 src, I64 len) {
    static const Route r = {GL_buffer_write, 0, 1, 0, VK(vkx_buffer_write)};
    return route(r, dev, buf, off, src, len);
}
GPU_EXPORT I64 __gpu_buffer_clear(I64 dev, I64 buf, I64 off, I64 len) {
    static const Route r = {GL_buffer_clear, 0, 1, 0, VK(vkx_buffer_clear)};
    return route(r, dev, buf, off, len);
}
GPU_EXPORT I64 __gpu_buffer_read(I64 dev, I64 buf, I64 off, I64 dst, I64 len) {
    static const Route r = {GL_buffer_read, -1, 0, 0, VK(vkx_buffer_read)};
    return route(r, dev, buf, off, dst, len);
}
GPU_EXPORT I64 __gpu_buffer_ready(I64 dev, I64 buf) {
    static const Route r = {GL_buffer_ready, 1, 0, 0, VK(vkx_buffer_ready)};
    return route(r, dev, buf);
}
GPU_EXPORT I64 __gpu_buffer_free(I64 dev, I64 buf) {
    static const Route r = {GL_buffer_free, 0, 1, 0, VK(vkx_buffer_free)};
    return route(r, dev, buf);
}
GPU_EXPORT I64 __gpu_texture(I64 dev, I64 w, I64 h, I64 fmt, I64 flags, I64 out) {
    static const Route r = {GL_texture, -1, 0, 5, VK(vkx_texture)};
    return route(r, dev, w, h, fmt, flags, out);
}
GPU_EXPORT I64 __gpu_texture_new(I64 dev, I64 kind, I64 w, I64 h, I64 d, I64 layers, I64 mips, I64 fmt, I64 flags, I64 out) {
    static const Route r = {GL_texture_new, -1, 0, 9, VK(vkx_texture_new)};
    return route(r, dev, kind, w, h, d, layers, mips, fmt, flags, out);
}
GPU_EXPORT I64 __gpu_texture_ms(I64 dev, I64 w, I64 h, I64 fmt, I64 samples, I64 out) {
    static const Route r = {GL_texture_ms, -1, 0, 5, VK(vkx_texture_ms)};
    return route(r, dev, w, h, fmt, samples, out);
}
GPU_EXPORT I64 __gpu_samples_ok(I64 dev, I64 fmt, I64 samples) {
    static const Route r = {GL_samples_ok, 0, 0, 0, VK(vkx_samples_ok)};
    return route(r, dev, fmt, samples);
}
GPU_EXPORT I64 __gpu_texture_write(I64 dev, I64 tex, I64 x, I64 y, I64 w, I64 h, I64 src, I64 pitch) {
    static const Route r = {GL_texture_write, 0, 1, 0, VK(vkx_texture_write)};
    return route(r, dev, tex, x, y, w, h, src, pitch);
}
GPU_EXPORT I64 __gpu_texture_write_at(I64 dev, I64 tex, I64 mip, I64 layer, I64 x, I64 y, I64 w, I64 h, I64 src, I64 pitch) {
    static const Route r = {GL_texture_write_at, 0, 1, 0, VK(vkx_texture_write_at)};
    return route(r, dev, tex, mip, layer, x, y, w, h, src, pitch);
}
GPU_EXPORT I64 __gpu_texture_read(I64 dev, I64 tex, I64 dst, I64 pitch, I64 cap) {
    static const Route r = {GL_texture_read, -1, 0, 0, VK(vkx_texture_read)};
    return route(r, dev, tex, dst, pitch, cap);
}
GPU_EXPORT I64 __gpu_texture_read_at(I64 dev, I64 tex, I64 mip, I64 layer, I64 dst, I64 pitch, I64 cap) {
    static const Route r = {GL_texture_read_at, -1, 0, 0, VK(vkx_texture_read_at)};
    return route(r, dev, tex, mip, layer, dst, pitch, cap);
}
GPU_EXPORT I64 __gpu_texture_generate(I64 dev, I64 tex) {
    static const Route r = {GL_texture_generate, 0, 1, 0, VK(vkx_texture_generate)};
    return route(r, dev, tex);
}
GPU_EXPORT I64 __gpu_texture_free(I64 dev, I64 tex) {
    static const Route r = {GL_texture_free, 0, 1, 0, VK(vkx_texture_free)};
    return route(r, dev, tex);
}
GPU_EXPORT I64 __gpu_pipeline_begin(I64 dev, I64 kind, I64 topology, I64 blend, I64 fmt) {
    static const Route r = {GL_pipeline_begin, 0, 0, 0, VK(vkx_pipeline_begin)};
    return route(r, dev, kind, topology, blend, fmt);
}
GPU_EXPORT I64 __gpu_pipeline_stage(I64 dev, I64 b, I64 stage, I64 text, I64 len, I64 name, I64 name_len) {
    static const Route r = {GL_pipeline_stage, 0, 1, 0, VK(vkx_pipeline_stage)};
    return route(r, dev, b, stage, text, len, name, name_len);
}
GPU_EXPORT I64 __gpu_pipeline_group(I64 dev, I64 b, I64 x, I64 y, I64 z) {
    static const Route r = {GL_pipeline_group, 0, 1, 0, VK(vkx_pipeline_group)};
    return route(r, dev, b, x, y, z);
}
GPU_EXPORT I64 __gpu_pipeline_binding(I64 dev, I64 b, I64 slot, I64 kind, I64 stage, I64 binding) {
    static const Route r = {GL_pipeline_binding, 0, 1, 0, VK(vkx_pipeline_binding)};
    return route(r, dev, b, slot, kind, stage, binding);
}
GPU_EXPORT I64 __gpu_pipeline_stream(I64 dev, I64 b, I64 stream, I64 stride, I64 per_instance) {
    static const Route r = {GL_pipeline_stream, 0, 1, 0, VK(vkx_pipeline_stream)};
    return route(r, dev, b, stream, stride, per_instance);
}
GPU_EXPORT I64 __gpu_pipeline_attribute(I64 dev, I64 b, I64 stream, I64 location, I64 fmt, I64 off) {
    static const Route r = {GL_pipeline_attribute, 0, 1, 0, VK(vkx_pipeline_attribute)};
    return route(r, dev, b, stream, location, fmt, off);
}
GPU_EXPORT I64 __gpu_pipeline_uniform(I64 dev, I64 b, I64 i, I64 name, I64 name_len, I64 off, I64 kind) {
    static const Route r = {GL_pipeline_uniform, 0, 1, 0, VK(vkx_pipeline_uniform)};
    return route(r, dev, b, i, name, name_len, off, kind);
}
GPU_EXPORT I64 __gpu_pipeline_end(I64 dev, I64 b, I64 out) {
    static const Route r = {GL_pipeline_end, -1, 0, 2, VK(vkx_pipeline_end)};
    return route(r, dev, b, out);
}
GPU_EXPORT I64 __gpu_pipeline_free(I64 dev, I64 p) {
    static const Route r = {GL_pipeline_free, 0, 1, 0, VK(vkx_pipeline_free)};
    return route(r, dev, p);
}
GPU_EXPORT I64 __gpu_pipeline_target(I64 dev, I64 b, I64 index, I64 fmt) {
    static const Route r = {GL_pipeline_target, 0, 1, 0, VK(vkx_pipeline_target)};
    return route(r, dev, b, index, fmt);
}
GPU_EXPORT I64 __gpu_pipeline_depth(I64 dev, I64 b, I64 compare, I64 write) {
    static const Route r = {GL_pipeline_depth, 0, 1, 0, VK(vkx_pipeline_depth)};
    return route(r, dev, b, compare, write);
}
GPU_EXPORT I64 __gpu_pipeline_cull(I64 dev, I64 b, I64 cull, I64 front) {
    static const Route r = {GL_pipeline_cull, 0, 1, 0, VK(vkx_pipeline_cull)};
    return route(r, dev, b, cull, front);
}
GPU_EXPORT I64 __gpu_pipeline_samples(I64 dev, I64 b, I64 samples) {
    static const Route r = {GL_pipeline_samples, 0, 1, 0, VK(vkx_pipeline_samples)};
    return route(r, dev, b, samples);
}
GPU_EXPORT I64 __gpu_begin_render(I64 dev, I64 tex, I64 clear, I64 color) {
    static const Route r = {GL_begin_render, -1, 0, 0, VK(vkx_begin_render)};
    return route(r, dev, tex, clear, color);
}
GPU_EXPORT I64 __gpu_begin_render_pass(I64 dev) {
    static const Route r = {GL_begin_render_pass, -1, 0, 0, VK(vkx_begin_render_pass)};
    return route(r, dev);
}
GPU_EXPORT I64 __gpu_begin_compute(I64 dev) {
    static const Route r = {GL_begin_compute, -1, 0, 0, VK(vkx_begin_compute)};
    return route(r, dev);
}
GPU_EXPORT I64 __gpu_pass_target(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer, I64 clear, I64 color) {
    static const Route r = {GL_pass_target, 0, 1, 0, VK(vkx_pass_target)};
    return route(r, dev, slot, tex, mip, layer, clear, color);
}
GPU_EXPORT I64 __gpu_pass_depth(I64 dev, I64 tex, I64 mip, I64 layer, I64 clear, I64 depth_bits) {
    static const Route r = {GL_pass_depth, 0, 1, 0, VK(vkx_pass_depth)};
    return route(r, dev, tex, mip, layer, clear, depth_bits);
}
GPU_EXPORT I64 __gpu_pass_resolve(I64 dev, I64 slot, I64 tex, I64 window) {
    static const Route r = {GL_pass_resolve, 0, 1, 0, VK(vkx_pass_resolve)};
    return route(r, dev, slot, tex, window);
}
GPU_EXPORT I64 __gpu_end_pass(I64 dev) {
    static const Route r = {GL_end_pass, 0, 1, 0, VK(vkx_end_pass)};
    return route(r, dev);
}
GPU_EXPORT I64 __gpu_set_pipeline(I64 dev, I64 p) {
    static const Route r = {GL_set_pipeline, 0, 1, 0, VK(vkx_set_pipeline)};
    return route(r, dev, p);
}
GPU_EXPORT I64 __gpu_set_vertices(I64 dev, I64 stream, I64 buf, I64 off) {
    static const Route r = {GL_set_vertices, 0, 1, 0, VK(vkx_set_vertices)};
    return route(r, dev, stream, buf, off);
}
GPU_EXPORT I64 __gpu_set_indices(I64 dev, I64 buf, I64 off, I64 size) {
    static const Route r = {GL_set_indices, 0, 1, 0, VK(vkx_set_indices)};
    return route(r, dev, buf, off, size);
}
GPU_EXPORT I64 __gpu_set_storage(I64 dev, I64 slot, I64 buf, I64 off) {
    static const Route r = {GL_set_storage, 0, 1, 0, VK(vkx_set_storage)};
    return route(r, dev, slot, buf, off);
}
GPU_EXPORT I64 __gpu_set_texture(I64 dev, I64 slot, I64 tex, I64 filter, I64 address) {
    static const Route r = {GL_set_texture, 0, 1, 0, VK(vkx_set_texture)};
    return route(r, dev, slot, tex, filter, address);
}
GPU_EXPORT I64 __gpu_set_sampled(I64 dev, I64 slot, I64 tex, I64 filter, I64 address, I64 mip_mode, I64 aniso) {
    static const Route r = {GL_set_sampled, 0, 1, 0, VK(vkx_set_sampled)};
    return route(r, dev, slot, tex, filter, address, mip_mode, aniso);
}
GPU_EXPORT I64 __gpu_set_image(I64 dev, I64 slot, I64 tex, I64 mip) {
    static const Route r = {GL_set_image, 0, 1, 0, VK(vkx_set_image)};
    return route(r, dev, slot, tex, mip);
}
GPU_EXPORT I64 __gpu_set_image_layer(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer) {
    static const Route r = {GL_set_image_layer, 0, 1, 0, VK(vkx_set_image_layer)};
    return route(r, dev, slot, tex, mip, layer);
}
GPU_EXPORT I64 __gpu_set_uniforms(I64 dev, I64 data, I64 len) {
    static const Route r = {GL_set_uniforms, 0, 1, 0, VK(vkx_set_uniforms)};
    return route(r, dev, data, len);
}
GPU_EXPORT I64 __gpu_set_viewport(I64 dev, I64 viewport) {
    static const Route r = {GL_set_viewport, 0, 1, 0, VK(vkx_set_viewport)};
    return route(r, dev, viewport);
}
GPU_EXPORT I64 __gpu_set_scissor(I64 dev, I64 x, I64 y, I64 w, I64 h) {
    static const Route r = {GL_set_scissor, 0, 1, 0, VK(vkx_set_scissor)};
    return route(r, dev, x, y, w, h);
}
GPU_EXPORT I64 __gpu_table_new(I64 dev, I64 handles, I64 count, I64 filter, I64 address, I64 mip_mode, I64 aniso, I64 out) {
    static const Route r = {GL_table_new, -1, 0, 7, VK(vkx_table_new)};
    return route(r, dev, handles, count, filter, address, mip_mode, aniso, out);
}
GPU_EXPORT I64 __gpu_table_free(I64 dev, I64 table) {
    static const Route r = {GL_table_free, 0, 1, 0, VK(vkx_table_free)};
    return route(r, dev, table);
}
GPU_EXPORT I64 __gpu_set_table(I64 dev, I64 slot, I64 table) {
    static const Route r = {GL_set_table, 0, 1, 0, VK(vkx_set_table)};
    return route(r, dev, slot, table);
}
GPU_EXPORT I64 __gpu_draw(I64 dev, I64 first_vertex, I64 vertices, I64 first_instance, I64 instances) {
    static const Route r = {GL_draw, 0, 1, 0, VK(vkx_draw)};
    return route(r, dev, first_vertex, vertices, first_instance, instances);
}
GPU_EXPORT I64 __gpu_draw_indexed(I64 dev, I64 first_index, I64 indices, I64 vertex_offset, I64 first_instance, I64 instances) {
    static const Route r = {GL_draw_indexed, 0, 1, 0, VK(vkx_draw_indexed)};
    return route(r, dev, first_index, indices, vertex_offset, first_instance, instances);
}
GPU_EXPORT I64 __gpu_draw_indirect(I64 dev, I64 buf, I64 off, I64 count, I64 indexed) {
    static const Route r = {GL_draw_indirect, 0, 1, 0, VK(vkx_draw_indirect)};
    return route(r, dev, buf, off, count, indexed);
}
GPU_EXPORT I64 __gpu_draw_indirect_count(I64 dev, I64 buf, I64 off, I64 count_buf, I64 count_off, I64 max_count, I64 indexed) {
    static const Route r = {GL_draw_indirect_count, 0, 1, 0, VK(vkx_draw_indirect_count)};
    return route(r, dev, buf, off, count_buf, count_off, max_count, indexed);
}
GPU_EXPORT I64 __gpu_draw_mesh_tasks(I64 dev, I64 x, I64 y, I64 z) {
    static const Route r = {-1, 0, 1, 0, VK(vkx_draw_mesh_tasks)};
    return route(r, dev, x, y, z);
}
GPU_EXPORT I64 __gpu_draw_mesh_tasks_indirect(I64 dev, I64 buf, I64 off, I64 count) {
    static const Route r = {-1, 0, 1, 0, VK(vkx_draw_mesh_tasks_indirect)};
    return route(r, dev, buf, off, count);
}
GPU_EXPORT I64 __gpu_dispatch(I64 dev, I64 x, I64 y, I64 z) {
    static const Route r = {GL_dispatch, 0, 1, 0, VK(vkx_dispatch)};
    return route(r, dev, x, y, z);
}
GPU_EXPORT I64 __gpu_dispatch_indirect(I64 dev, I64 buf, I64 off) {
    static const Route r = {GL_dispatch_indirect, 0, 1, 0, VK(vkx_dispatch_indirect)};
    return route(r, dev, buf, off);
}
GPU_EXPORT I64 __gpu_blas_new(I64 dev, I64 vbuf, I64 voff, I64 vcount, I64 vstride, I64 ibuf, I64 ioff, I64 triangles, I64 flags, I64 out) {
    static const Route r = {-1, -2, 0, 9, VK(vkx_blas_new)};
    return route(r, dev, vbuf, voff, vcount, vstride, ibuf, ioff, triangles, flags, out);
}
GPU_EXPORT I64 __gpu_blas_build(I64 dev, I64 h, I64 update) {
    static const Route r = {-1, 0, 1, 0, VK(vkx_blas_build)};
    return route(r, dev, h, update);
}
GPU_EXPORT I64 __gpu_blas_free(I64 dev, I64 h) {
    static const Route r = {-1, 0, 1, 0, VK(vkx_blas_free)};
    return route(r, dev, h);
}
GPU_EXPORT I64 __gpu_tlas_new(I64 dev, I64 max_instances, I64 flags, I64 out) {
    static const Route r = {-1, -2, 0, 3, VK(vkx_tlas_new)};
    return route(r, dev, max_instances, flags, out);
}
GPU_EXPORT I64 __gpu_tlas_build(I64 dev, I64 h, I64 records, I64 count, I64 update) {
    static const Route r = {-1, 0, 1, 0, VK(vkx_tlas_build)};
    return route(r, dev, h, records, count, update);
}
GPU_EXPORT I64 __gpu_tlas_free(I64 dev, I64 h) {
    static const Route r = {-1, 0, 1, 0, VK(vkx_tlas_free)};
    return route(r, dev, h);
}
GPU_EXPORT I64 __gpu_set_tlas(I64 dev, I64 slot, I64 h) {
    static const Route r = {-1, 0, 1, 0, VK(vkx_set_tlas)};
    return route(r, dev, slot, h);
}
GPU_EXPORT I64 __gpu_timer_new(I64 dev, I64 out) {
    static const Route r = {GL_timer_new, -1, 0, 1, VK(vkx_timer_new)};
    return route(r, dev, out);
}
GPU_EXPORT I64 __gpu_timer_begin(I64 dev, I64 t) {
    static const Route r = {GL_timer_begin, 0, 1, 0, VK(vkx_timer_begin)};
    return route(r, dev, t);
}
GPU_EXPORT I64 __gpu_timer_end(I64 dev, I64 t) {
    static const Route r = {GL_timer_end, 0, 1, 0, VK(vkx_timer_end)};
    return route(r, dev, t);
}
GPU_EXPORT I64 __gpu_timer_ready(I64 dev, I64 t) {
    static const Route r = {GL_timer_ready, 1, 0, 0, VK(vkx_timer_ready)};
    return route(r, dev, t);
}
GPU_EXPORT I64 __gpu_timer_ns(I64 dev, I64 t) {
    static const Route r = {GL_timer_ns, -1, 0, 0, VK(vkx_timer_ns)};
    return route(r, dev, t);
}
GPU_EXPORT I64 __gpu_timer_free(I64 dev, I64 t) {
    static const Route r = {GL_timer_free, 0, 1, 0, VK(vkx_timer_free)};
    return route(r, dev, t);
}
GPU_EXPORT I64 __gpu_feature(I64 dev, I64 n) {
    static const Route r = {GL_feature, 0, 0, 0, VK(vkx_feature)};
    return route(r, dev, n);
}
GPU_EXPORT I64 __gpu_present(I64 dev) {
    static const Route r = {GL_present, -1, 0, 0, VK(vkx_present)};
    return route(r, dev);
}
GPU_EXPORT I64 __gpu_finish(I64 dev) {
    static const Route r = {GL_finish, -1, 0, 0, VK(vkx_finish)};
    return route(r, dev);
}
GPU_EXPORT I64 __gpu_read_frame(I64 dev, I64 dst, I64 pitch, I64 cap) {
    static const Route r = {GL_read_frame, -1, 0, 0, VK(vkx_read_frame)};
    return route(r, dev, dst, pitch, cap);
}

GPU_EXPORT I64 __gpu_error_text(I64 dev, I64 dst, I64 cap) {
    if (dev == 0) return gpu_open_error_text(dst, cap);
    static const Route r = {GL_error_text, 0, 0, 0, VK(vkx_error_text)};
    return route(r, dev, dst, cap);
}

GPU_EXPORT I64 __gpu_pipeline_mesh(I64, I64, I64, I64, I64, I64, I64, I64, I64) { return 0; }

GPU_EXPORT double __gpu_gpu_ms(I64 dev) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_gpu_ms(dev);
    GlMsFn fn = (GlMsFn)gpu_gl_entry(GL_gpu_ms);
    return fn ? fn(dev - GPU_GL_DEVICE_BASE) : -1.0;
}
