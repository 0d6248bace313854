// The exports that route by device handle: handles up to GPU_GL_DEVICE_BASE
// go to the Vulkan back end with their arguments unchanged, larger ones to the
// OpenGL back end through its table, the device less the base. A call for an
// OpenGL device before that back end was bound answers as a bad device.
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

GPU_EXPORT I64 __gpu_close(I64 dev) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_close, 0, dev - GPU_GL_DEVICE_BASE, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_close(dev);
    return 0;
}
GPU_EXPORT I64 __gpu_window_size(I64 dev, I64 w, I64 h) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_window_size, 0, dev - GPU_GL_DEVICE_BASE, w, h, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_window_size(dev, w, h);
    return 0;
}
GPU_EXPORT I64 __gpu_set_vsync(I64 dev, I64 on) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_vsync, 0, dev - GPU_GL_DEVICE_BASE, on, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_set_vsync(dev, on);
    return 0;
}
GPU_EXPORT I64 __gpu_info(I64 dev, I64 dst, I64 cap) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_info, 0, dev - GPU_GL_DEVICE_BASE, dst, cap, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_info(dev, dst, cap);
}
GPU_EXPORT I64 __gpu_error_text(I64 dev, I64 dst, I64 cap) {
    if (dev == 0) return gpu_open_error_text(dst, cap);
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_error_text, 0, dev - GPU_GL_DEVICE_BASE, dst, cap, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_error_text(dev, dst, cap);
}
GPU_EXPORT I64 __gpu_buffer(I64 dev, I64 size, I64 flags, I64 out) {
    if (dev > GPU_GL_DEVICE_BASE) {
        if (out) *(I64 *)out = 0;
        I64 r = gpu_gl_call(GL_buffer, -1, dev - GPU_GL_DEVICE_BASE, size, flags, out, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_buffer(dev, size, flags, out);
}
GPU_EXPORT I64 __gpu_buffer_write(I64 dev, I64 buf, I64 off, I64 src, I64 len) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_buffer_write, 0, dev - GPU_GL_DEVICE_BASE, buf, off, src, len, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_buffer_write(dev, buf, off, src, len);
    return 0;
}
GPU_EXPORT I64 __gpu_buffer_clear(I64 dev, I64 buf, I64 off, I64 len) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_buffer_clear, 0, dev - GPU_GL_DEVICE_BASE, buf, off, len, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_buffer_clear(dev, buf, off, len);
    return 0;
}
GPU_EXPORT I64 __gpu_buffer_read(I64 dev, I64 buf, I64 off, I64 dst, I64 len) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_buffer_read, -1, dev - GPU_GL_DEVICE_BASE, buf, off, dst, len, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_buffer_read(dev, buf, off, dst, len);
}
GPU_EXPORT I64 __gpu_buffer_ready(I64 dev, I64 buf) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_buffer_ready, 1, dev - GPU_GL_DEVICE_BASE, buf, 0, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_buffer_ready(dev, buf);
}
GPU_EXPORT I64 __gpu_buffer_free(I64 dev, I64 buf) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_buffer_free, 0, dev - GPU_GL_DEVICE_BASE, buf, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_buffer_free(dev, buf);
    return 0;
}
GPU_EXPORT I64 __gpu_texture(I64 dev, I64 w, I64 h, I64 fmt, I64 flags, I64 out) {
    if (dev > GPU_GL_DEVICE_BASE) {
        if (out) *(I64 *)out = 0;
        I64 r = gpu_gl_call(GL_texture, -1, dev - GPU_GL_DEVICE_BASE, w, h, fmt, flags, out, 0, 0, 0, 0);
        return r;
    }
    return vkx_texture(dev, w, h, fmt, flags, out);
}
GPU_EXPORT I64 __gpu_texture_new(I64 dev, I64 kind, I64 w, I64 h, I64 d, I64 layers, I64 mips, I64 fmt, I64 flags, I64 out) {
    if (dev > GPU_GL_DEVICE_BASE) {
        if (out) *(I64 *)out = 0;
        I64 r = gpu_gl_call(GL_texture_new, -1, dev - GPU_GL_DEVICE_BASE, kind, w, h, d, layers, mips, fmt, flags, out);
        return r;
    }
    return vkx_texture_new(dev, kind, w, h, d, layers, mips, fmt, flags, out);
}
GPU_EXPORT I64 __gpu_texture_ms(I64 dev, I64 w, I64 h, I64 fmt, I64 samples, I64 out) {
    if (dev > GPU_GL_DEVICE_BASE) {
        if (out) *(I64 *)out = 0;
        I64 r = gpu_gl_call(GL_texture_ms, -1, dev - GPU_GL_DEVICE_BASE, w, h, fmt, samples, out, 0, 0, 0, 0);
        return r;
    }
    return vkx_texture_ms(dev, w, h, fmt, samples, out);
}
GPU_EXPORT I64 __gpu_samples_ok(I64 dev, I64 fmt, I64 samples) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_samples_ok, 0, dev - GPU_GL_DEVICE_BASE, fmt, samples, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_samples_ok(dev, fmt, samples);
}
GPU_EXPORT I64 __gpu_texture_write(I64 dev, I64 tex, I64 x, I64 y, I64 w, I64 h, I64 src, I64 pitch) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_texture_write, 0, dev - GPU_GL_DEVICE_BASE, tex, x, y, w, h, src, pitch, 0, 0);
        return 0;
    }
    vkx_texture_write(dev, tex, x, y, w, h, src, pitch);
    return 0;
}
GPU_EXPORT I64 __gpu_texture_write_at(I64 dev, I64 tex, I64 mip, I64 layer, I64 x, I64 y, I64 w, I64 h, I64 src, I64 pitch) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_texture_write_at, 0, dev - GPU_GL_DEVICE_BASE, tex, mip, layer, x, y, w, h, src, pitch);
        return 0;
    }
    vkx_texture_write_at(dev, tex, mip, layer, x, y, w, h, src, pitch);
    return 0;
}
GPU_EXPORT I64 __gpu_texture_read(I64 dev, I64 tex, I64 dst, I64 pitch, I64 cap) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_texture_read, -1, dev - GPU_GL_DEVICE_BASE, tex, dst, pitch, cap, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_texture_read(dev, tex, dst, pitch, cap);
}
GPU_EXPORT I64 __gpu_texture_read_at(I64 dev, I64 tex, I64 mip, I64 layer, I64 dst, I64 pitch, I64 cap) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_texture_read_at, -1, dev - GPU_GL_DEVICE_BASE, tex, mip, layer, dst, pitch, cap, 0, 0, 0);
        return r;
    }
    return vkx_texture_read_at(dev, tex, mip, layer, dst, pitch, cap);
}
GPU_EXPORT I64 __gpu_texture_generate(I64 dev, I64 tex) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_texture_generate, 0, dev - GPU_GL_DEVICE_BASE, tex, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_texture_generate(dev, tex);
    return 0;
}
GPU_EXPORT I64 __gpu_texture_free(I64 dev, I64 tex) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_texture_free, 0, dev - GPU_GL_DEVICE_BASE, tex, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_texture_free(dev, tex);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_begin(I64 dev, I64 kind, I64 topology, I64 blend, I64 fmt) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_pipeline_begin, 0, dev - GPU_GL_DEVICE_BASE, kind, topology, blend, fmt, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_pipeline_begin(dev, kind, topology, blend, fmt);
}
GPU_EXPORT I64 __gpu_pipeline_stage(I64 dev, I64 b, I64 stage, I64 text, I64 len, I64 name, I64 name_len) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pipeline_stage, 0, dev - GPU_GL_DEVICE_BASE, b, stage, text, len, name, name_len, 0, 0, 0);
        return 0;
    }
    vkx_pipeline_stage(dev, b, stage, text, len, name, name_len);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_group(I64 dev, I64 b, I64 x, I64 y, I64 z) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pipeline_group, 0, dev - GPU_GL_DEVICE_BASE, b, x, y, z, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_pipeline_group(dev, b, x, y, z);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_binding(I64 dev, I64 b, I64 slot, I64 kind, I64 stage, I64 binding) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pipeline_binding, 0, dev - GPU_GL_DEVICE_BASE, b, slot, kind, stage, binding, 0, 0, 0, 0);
        return 0;
    }
    vkx_pipeline_binding(dev, b, slot, kind, stage, binding);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_stream(I64 dev, I64 b, I64 stream, I64 stride, I64 per_instance) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pipeline_stream, 0, dev - GPU_GL_DEVICE_BASE, b, stream, stride, per_instance, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_pipeline_stream(dev, b, stream, stride, per_instance);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_attribute(I64 dev, I64 b, I64 stream, I64 location, I64 fmt, I64 off) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pipeline_attribute, 0, dev - GPU_GL_DEVICE_BASE, b, stream, location, fmt, off, 0, 0, 0, 0);
        return 0;
    }
    vkx_pipeline_attribute(dev, b, stream, location, fmt, off);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_uniform(I64 dev, I64 b, I64 i, I64 name, I64 name_len, I64 off, I64 kind) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pipeline_uniform, 0, dev - GPU_GL_DEVICE_BASE, b, i, name, name_len, off, kind, 0, 0, 0);
        return 0;
    }
    vkx_pipeline_uniform(dev, b, i, name, name_len, off, kind);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_end(I64 dev, I64 b, I64 out) {
    if (dev > GPU_GL_DEVICE_BASE) {
        if (out) *(I64 *)out = 0;
        I64 r = gpu_gl_call(GL_pipeline_end, -1, dev - GPU_GL_DEVICE_BASE, b, out, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_pipeline_end(dev, b, out);
}
GPU_EXPORT I64 __gpu_pipeline_free(I64 dev, I64 p) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pipeline_free, 0, dev - GPU_GL_DEVICE_BASE, p, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_pipeline_free(dev, p);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_target(I64 dev, I64 b, I64 index, I64 fmt) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pipeline_target, 0, dev - GPU_GL_DEVICE_BASE, b, index, fmt, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_pipeline_target(dev, b, index, fmt);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_depth(I64 dev, I64 b, I64 compare, I64 write) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pipeline_depth, 0, dev - GPU_GL_DEVICE_BASE, b, compare, write, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_pipeline_depth(dev, b, compare, write);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_cull(I64 dev, I64 b, I64 cull, I64 front) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pipeline_cull, 0, dev - GPU_GL_DEVICE_BASE, b, cull, front, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_pipeline_cull(dev, b, cull, front);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_samples(I64 dev, I64 b, I64 samples) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pipeline_samples, 0, dev - GPU_GL_DEVICE_BASE, b, samples, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_pipeline_samples(dev, b, samples);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_mesh(I64 dev, I64 a, I64 b, I64 c, I64 d, I64 e, I64 f, I64 g, I64 h) {
    (void)dev, (void)a, (void)b, (void)c, (void)d, (void)e, (void)f, (void)g, (void)h;
    return 0;
}
GPU_EXPORT I64 __gpu_begin_render(I64 dev, I64 tex, I64 clear, I64 color) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_begin_render, -1, dev - GPU_GL_DEVICE_BASE, tex, clear, color, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_begin_render(dev, tex, clear, color);
}
GPU_EXPORT I64 __gpu_begin_render_pass(I64 dev) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_begin_render_pass, -1, dev - GPU_GL_DEVICE_BASE, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_begin_render_pass(dev);
}
GPU_EXPORT I64 __gpu_begin_compute(I64 dev) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_begin_compute, -1, dev - GPU_GL_DEVICE_BASE, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_begin_compute(dev);
}
GPU_EXPORT I64 __gpu_pass_target(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer, I64 clear, I64 color) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pass_target, 0, dev - GPU_GL_DEVICE_BASE, slot, tex, mip, layer, clear, color, 0, 0, 0);
        return 0;
    }
    vkx_pass_target(dev, slot, tex, mip, layer, clear, color);
    return 0;
}
GPU_EXPORT I64 __gpu_pass_depth(I64 dev, I64 tex, I64 mip, I64 layer, I64 clear, I64 depth_bits) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pass_depth, 0, dev - GPU_GL_DEVICE_BASE, tex, mip, layer, clear, depth_bits, 0, 0, 0, 0);
        return 0;
    }
    vkx_pass_depth(dev, tex, mip, layer, clear, depth_bits);
    return 0;
}
GPU_EXPORT I64 __gpu_pass_resolve(I64 dev, I64 slot, I64 tex, I64 window) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_pass_resolve, 0, dev - GPU_GL_DEVICE_BASE, slot, tex, window, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_pass_resolve(dev, slot, tex, window);
    return 0;
}
GPU_EXPORT I64 __gpu_end_pass(I64 dev) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_end_pass, 0, dev - GPU_GL_DEVICE_BASE, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_end_pass(dev);
    return 0;
}
GPU_EXPORT I64 __gpu_set_pipeline(I64 dev, I64 p) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_pipeline, 0, dev - GPU_GL_DEVICE_BASE, p, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_set_pipeline(dev, p);
    return 0;
}
GPU_EXPORT I64 __gpu_set_vertices(I64 dev, I64 stream, I64 buf, I64 off) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_vertices, 0, dev - GPU_GL_DEVICE_BASE, stream, buf, off, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_set_vertices(dev, stream, buf, off);
    return 0;
}
GPU_EXPORT I64 __gpu_set_indices(I64 dev, I64 buf, I64 off, I64 size) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_indices, 0, dev - GPU_GL_DEVICE_BASE, buf, off, size, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_set_indices(dev, buf, off, size);
    return 0;
}
GPU_EXPORT I64 __gpu_set_storage(I64 dev, I64 slot, I64 buf, I64 off) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_storage, 0, dev - GPU_GL_DEVICE_BASE, slot, buf, off, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_set_storage(dev, slot, buf, off);
    return 0;
}
GPU_EXPORT I64 __gpu_set_texture(I64 dev, I64 slot, I64 tex, I64 filter, I64 address) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_texture, 0, dev - GPU_GL_DEVICE_BASE, slot, tex, filter, address, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_set_texture(dev, slot, tex, filter, address);
    return 0;
}
GPU_EXPORT I64 __gpu_set_sampled(I64 dev, I64 slot, I64 tex, I64 filter, I64 address, I64 mip_mode, I64 aniso) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_sampled, 0, dev - GPU_GL_DEVICE_BASE, slot, tex, filter, address, mip_mode, aniso, 0, 0, 0);
        return 0;
    }
    vkx_set_sampled(dev, slot, tex, filter, address, mip_mode, aniso);
    return 0;
}
GPU_EXPORT I64 __gpu_set_image(I64 dev, I64 slot, I64 tex, I64 mip) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_image, 0, dev - GPU_GL_DEVICE_BASE, slot, tex, mip, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_set_image(dev, slot, tex, mip);
    return 0;
}
GPU_EXPORT I64 __gpu_set_image_layer(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_image_layer, 0, dev - GPU_GL_DEVICE_BASE, slot, tex, mip, layer, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_set_image_layer(dev, slot, tex, mip, layer);
    return 0;
}
GPU_EXPORT I64 __gpu_set_uniforms(I64 dev, I64 data, I64 len) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_uniforms, 0, dev - GPU_GL_DEVICE_BASE, data, len, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_set_uniforms(dev, data, len);
    return 0;
}
GPU_EXPORT I64 __gpu_set_viewport(I64 dev, I64 viewport) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_viewport, 0, dev - GPU_GL_DEVICE_BASE, viewport, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_set_viewport(dev, viewport);
    return 0;
}
GPU_EXPORT I64 __gpu_set_scissor(I64 dev, I64 x, I64 y, I64 w, I64 h) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_scissor, 0, dev - GPU_GL_DEVICE_BASE, x, y, w, h, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_set_scissor(dev, x, y, w, h);
    return 0;
}
GPU_EXPORT I64 __gpu_table_new(I64 dev, I64 handles, I64 count, I64 filter, I64 address, I64 mip_mode, I64 aniso, I64 out) {
    if (dev > GPU_GL_DEVICE_BASE) {
        if (out) *(I64 *)out = 0;
        I64 r = gpu_gl_call(GL_table_new, -1, dev - GPU_GL_DEVICE_BASE, handles, count, filter, address, mip_mode, aniso, out, 0, 0);
        return r;
    }
    return vkx_table_new(dev, handles, count, filter, address, mip_mode, aniso, out);
}
GPU_EXPORT I64 __gpu_table_free(I64 dev, I64 table) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_table_free, 0, dev - GPU_GL_DEVICE_BASE, table, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_table_free(dev, table);
    return 0;
}
GPU_EXPORT I64 __gpu_set_table(I64 dev, I64 slot, I64 table) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_set_table, 0, dev - GPU_GL_DEVICE_BASE, slot, table, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_set_table(dev, slot, table);
    return 0;
}
GPU_EXPORT I64 __gpu_draw(I64 dev, I64 first_vertex, I64 vertices, I64 first_instance, I64 instances) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_draw, 0, dev - GPU_GL_DEVICE_BASE, first_vertex, vertices, first_instance, instances, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_draw(dev, first_vertex, vertices, first_instance, instances);
    return 0;
}
GPU_EXPORT I64 __gpu_draw_indexed(I64 dev, I64 first_index, I64 indices, I64 vertex_offset, I64 first_instance, I64 instances) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_draw_indexed, 0, dev - GPU_GL_DEVICE_BASE, first_index, indices, vertex_offset, first_instance, instances, 0, 0, 0, 0);
        return 0;
    }
    vkx_draw_indexed(dev, first_index, indices, vertex_offset, first_instance, instances);
    return 0;
}
GPU_EXPORT I64 __gpu_draw_indirect(I64 dev, I64 buf, I64 off, I64 count, I64 indexed) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_draw_indirect, 0, dev - GPU_GL_DEVICE_BASE, buf, off, count, indexed, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_draw_indirect(dev, buf, off, count, indexed);
    return 0;
}
GPU_EXPORT I64 __gpu_draw_indirect_count(I64 dev, I64 buf, I64 off, I64 count_buf, I64 count_off, I64 max_count, I64 indexed) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_draw_indirect_count, 0, dev - GPU_GL_DEVICE_BASE, buf, off, count_buf, count_off, max_count, indexed, 0, 0, 0);
        return 0;
    }
    vkx_draw_indirect_count(dev, buf, off, count_buf, count_off, max_count, indexed);
    return 0;
}
GPU_EXPORT I64 __gpu_draw_mesh_tasks(I64 dev, I64 x, I64 y, I64 z) {
    if (dev > GPU_GL_DEVICE_BASE) return 0;
    vkx_draw_mesh_tasks(dev, x, y, z);
    return 0;
}
GPU_EXPORT I64 __gpu_draw_mesh_tasks_indirect(I64 dev, I64 buf, I64 off, I64 count) {
    if (dev > GPU_GL_DEVICE_BASE) return 0;
    vkx_draw_mesh_tasks_indirect(dev, buf, off, count);
    return 0;
}
GPU_EXPORT I64 __gpu_dispatch(I64 dev, I64 x, I64 y, I64 z) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_dispatch, 0, dev - GPU_GL_DEVICE_BASE, x, y, z, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_dispatch(dev, x, y, z);
    return 0;
}
GPU_EXPORT I64 __gpu_dispatch_indirect(I64 dev, I64 buf, I64 off) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_dispatch_indirect, 0, dev - GPU_GL_DEVICE_BASE, buf, off, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_dispatch_indirect(dev, buf, off);
    return 0;
}
GPU_EXPORT I64 __gpu_blas_new(I64 dev, I64 vbuf, I64 voff, I64 vcount, I64 vstride, I64 ibuf, I64 ioff, I64 triangles, I64 flags, I64 out) {
    if (dev > GPU_GL_DEVICE_BASE) {
        if (out) *(I64 *)out = 0;
        return -2;
    }
    return vkx_blas_new(dev, vbuf, voff, vcount, vstride, ibuf, ioff, triangles, flags, out);
}
GPU_EXPORT I64 __gpu_blas_build(I64 dev, I64 h, I64 update) {
    if (dev > GPU_GL_DEVICE_BASE) return 0;
    vkx_blas_build(dev, h, update);
    return 0;
}
GPU_EXPORT I64 __gpu_blas_free(I64 dev, I64 h) {
    if (dev > GPU_GL_DEVICE_BASE) return 0;
    vkx_blas_free(dev, h);
    return 0;
}
GPU_EXPORT I64 __gpu_tlas_new(I64 dev, I64 max_instances, I64 flags, I64 out) {
    if (dev > GPU_GL_DEVICE_BASE) {
        if (out) *(I64 *)out = 0;
        return -2;
    }
    return vkx_tlas_new(dev, max_instances, flags, out);
}
GPU_EXPORT I64 __gpu_tlas_build(I64 dev, I64 h, I64 records, I64 count, I64 update) {
    if (dev > GPU_GL_DEVICE_BASE) return 0;
    vkx_tlas_build(dev, h, records, count, update);
    return 0;
}
GPU_EXPORT I64 __gpu_tlas_free(I64 dev, I64 h) {
    if (dev > GPU_GL_DEVICE_BASE) return 0;
    vkx_tlas_free(dev, h);
    return 0;
}
GPU_EXPORT I64 __gpu_set_tlas(I64 dev, I64 slot, I64 h) {
    if (dev > GPU_GL_DEVICE_BASE) return 0;
    vkx_set_tlas(dev, slot, h);
    return 0;
}
GPU_EXPORT I64 __gpu_timer_new(I64 dev, I64 out) {
    if (dev > GPU_GL_DEVICE_BASE) {
        if (out) *(I64 *)out = 0;
        I64 r = gpu_gl_call(GL_timer_new, -1, dev - GPU_GL_DEVICE_BASE, out, 0, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_timer_new(dev, out);
}
GPU_EXPORT I64 __gpu_timer_begin(I64 dev, I64 t) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_timer_begin, 0, dev - GPU_GL_DEVICE_BASE, t, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_timer_begin(dev, t);
    return 0;
}
GPU_EXPORT I64 __gpu_timer_end(I64 dev, I64 t) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_timer_end, 0, dev - GPU_GL_DEVICE_BASE, t, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_timer_end(dev, t);
    return 0;
}
GPU_EXPORT I64 __gpu_timer_ready(I64 dev, I64 t) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_timer_ready, 1, dev - GPU_GL_DEVICE_BASE, t, 0, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_timer_ready(dev, t);
}
GPU_EXPORT I64 __gpu_timer_ns(I64 dev, I64 t) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_timer_ns, -1, dev - GPU_GL_DEVICE_BASE, t, 0, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_timer_ns(dev, t);
}
GPU_EXPORT I64 __gpu_timer_free(I64 dev, I64 t) {
    if (dev > GPU_GL_DEVICE_BASE) {
        gpu_gl_call(GL_timer_free, 0, dev - GPU_GL_DEVICE_BASE, t, 0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    vkx_timer_free(dev, t);
    return 0;
}
GPU_EXPORT I64 __gpu_feature(I64 dev, I64 n) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_feature, 0, dev - GPU_GL_DEVICE_BASE, n, 0, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_feature(dev, n);
}
GPU_EXPORT I64 __gpu_present(I64 dev) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_present, -1, dev - GPU_GL_DEVICE_BASE, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_present(dev);
}
GPU_EXPORT I64 __gpu_finish(I64 dev) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_finish, -1, dev - GPU_GL_DEVICE_BASE, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_finish(dev);
}
GPU_EXPORT I64 __gpu_read_frame(I64 dev, I64 dst, I64 pitch, I64 cap) {
    if (dev > GPU_GL_DEVICE_BASE) {
        I64 r = gpu_gl_call(GL_read_frame, -1, dev - GPU_GL_DEVICE_BASE, dst, pitch, cap, 0, 0, 0, 0, 0, 0);
        return r;
    }
    return vkx_read_frame(dev, dst, pitch, cap);
}
GPU_EXPORT double __gpu_gpu_ms(I64 dev) {
    if (dev > GPU_GL_DEVICE_BASE) {
        GlMsFn fn = (GlMsFn)gpu_gl_entry(GL_gpu_ms);
        return fn ? fn(dev - GPU_GL_DEVICE_BASE) : -1.0;
    }
    return vkx_gpu_ms(dev);
}
