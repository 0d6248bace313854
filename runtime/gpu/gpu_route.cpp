// The exports that route by device handle: handles up to GPU_GL_DEVICE_BASE
// go to the Vulkan back end with their arguments unchanged, larger ones to the
// OpenGL back end's export of the same name (and so the same signature), the
// device less the base. A call for an OpenGL device before that back end was
// bound answers as a bad device: the family's failure value, with an output
// handle set to 0. The exports that exist for Vulkan alone do nothing for
// OpenGL devices.
#include "gpu_front.h"
#include "vk_exports.h"

// Entry i must name the export that GlEntry value i stands for. gl_bind stores what it finds under
// name i in gl_table[i], and GL_ENTRY casts it to the type that belongs to the enum name, so two
// swapped names would compile and then call the wrong function. "__gpu_open" has to stay last
// because gl_bind looks it up apart from the others. A new routed export needs its enum value and
// its name at the same position.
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

// An answer with the output handle set to 0 (an OpenGL device when no OpenGL
// back end is bound, or an export OpenGL does not have).
static I64 with_out_zeroed(I64 out, I64 fail) {
    // A null out is allowed here; the failure value is returned all the same. Zeroing keeps a
    // caller that ignores the status from using an old handle.
    if (out) *(I64 *)out = 0;
    return fail;
}

// The back end's own result is dropped. Callers always get 0, also for a handle that never
// existed.
GPU_EXPORT I64 __gpu_close(I64 dev) {
    // The pattern of all routed exports: 0, negative numbers and the base itself take the Vulkan
    // branch, and 0x100002 reaches OpenGL as device 2. GL_ENTRY is tested before the call because
    // it is null until __gpu_open has bound the whole table.
    if (dev <= GPU_GL_DEVICE_BASE) vkx_close(dev);
    else if (GL_ENTRY(close)) GL_ENTRY(close)(dev - GPU_GL_DEVICE_BASE);
    return 0;
}
// The sizes come back through w and h, not through the result. With no OpenGL back end bound
// neither is written, so callers should set them beforehand.
GPU_EXPORT I64 __gpu_window_size(I64 dev, I64 w, I64 h) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_window_size(dev, w, h);
    else if (GL_ENTRY(window_size)) GL_ENTRY(window_size)(dev - GPU_GL_DEVICE_BASE, w, h);
    return 0;
}
// A back end that cannot change the setting has no way to say so through this result.
GPU_EXPORT I64 __gpu_set_vsync(I64 dev, I64 on) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_vsync(dev, on);
    else if (GL_ENTRY(set_vsync)) GL_ENTRY(set_vsync)(dev - GPU_GL_DEVICE_BASE, on);
    return 0;
}
GPU_EXPORT I64 __gpu_info(I64 dev, I64 dst, I64 cap) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_info(dev, dst, cap);
    if (GL_ENTRY(info)) return GL_ENTRY(info)(dev - GPU_GL_DEVICE_BASE, dst, cap);
    // 0 here means that nothing was written to dst.
    return 0;
}
GPU_EXPORT I64 __gpu_error_text(I64 dev, I64 dst, I64 cap) {
    // This test has to come first: 0 is also below the base and would otherwise go to Vulkan,
    // which knows nothing of the text gathered by __gpu_open.
    if (dev == 0) return gpu_open_error_text(dst, cap);
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_error_text(dev, dst, cap);
    if (GL_ENTRY(error_text)) return GL_ENTRY(error_text)(dev - GPU_GL_DEVICE_BASE, dst, cap);
    // No text, which is length 0 and not a failure code.
    return 0;
}
// Both back ends get out unchanged and fill it themselves. Only the last line, reached with no
// back end to ask, sets it here.
GPU_EXPORT I64 __gpu_buffer(I64 dev, I64 size, I64 flags, I64 out) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_buffer(dev, size, flags, out);
    if (GL_ENTRY(buffer)) return GL_ENTRY(buffer)(dev - GPU_GL_DEVICE_BASE, size, flags, out);
    return with_out_zeroed(out, -1);
}
// src is an address passed as an integer and goes on untouched; ranges are left to the back end.
GPU_EXPORT I64 __gpu_buffer_write(I64 dev, I64 buf, I64 off, I64 src, I64 len) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_buffer_write(dev, buf, off, src, len);
    else if (GL_ENTRY(buffer_write)) GL_ENTRY(buffer_write)(dev - GPU_GL_DEVICE_BASE, buf, off, src, len);
    return 0;
}
GPU_EXPORT I64 __gpu_buffer_clear(I64 dev, I64 buf, I64 off, I64 len) {
    // Clearing follows the write path: no status reaches the caller.
    if (dev <= GPU_GL_DEVICE_BASE) vkx_buffer_clear(dev, buf, off, len);
    else if (GL_ENTRY(buffer_clear)) GL_ENTRY(buffer_clear)(dev - GPU_GL_DEVICE_BASE, buf, off, len);
    return 0;
}
GPU_EXPORT I64 __gpu_buffer_read(I64 dev, I64 buf, I64 off, I64 dst, I64 len) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_buffer_read(dev, buf, off, dst, len);
    if (GL_ENTRY(buffer_read)) return GL_ENTRY(buffer_read)(dev - GPU_GL_DEVICE_BASE, buf, off, dst, len);
    // Unlike a write, a read must report that it did nothing, since dst still holds its old bytes.
    return -1;
}
GPU_EXPORT I64 __gpu_buffer_ready(I64 dev, I64 buf) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_buffer_ready(dev, buf);
    if (GL_ENTRY(buffer_ready)) return GL_ENTRY(buffer_ready)(dev - GPU_GL_DEVICE_BASE, buf);
    // Answering 1 lets a loop that waits for the buffer come to an end; the __gpu_buffer_read
    // after it then reports the failure with -1.
    return 1;
}
// Freeing for an OpenGL device with no back end bound is a no-op, which suits the handle 0 that
// __gpu_buffer gave for it.
GPU_EXPORT I64 __gpu_buffer_free(I64 dev, I64 buf) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_buffer_free(dev, buf);
    else if (GL_ENTRY(buffer_free)) GL_ENTRY(buffer_free)(dev - GPU_GL_DEVICE_BASE, buf);
    return 0;
}
// Routed to the entry of the same name and not rewritten as a __gpu_texture_new call, so each back
// end has to export both.
GPU_EXPORT I64 __gpu_texture(I64 dev, I64 w, I64 h, I64 fmt, I64 flags, I64 out) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_texture(dev, w, h, fmt, flags, out);
    if (GL_ENTRY(texture)) return GL_ENTRY(texture)(dev - GPU_GL_DEVICE_BASE, w, h, fmt, flags, out);
    return with_out_zeroed(out, -1);
}
// All ten arguments have the same integer type, so the compiler cannot notice two of them swapped.
// Keep the order of gpu.h in both calls.
GPU_EXPORT I64 __gpu_texture_new(I64 dev, I64 kind, I64 w, I64 h, I64 d, I64 layers, I64 mips, I64 fmt, I64 flags,
                                 I64 out) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_texture_new(dev, kind, w, h, d, layers, mips, fmt, flags, out);
    if (GL_ENTRY(texture_new)) return GL_ENTRY(texture_new)(dev - GPU_GL_DEVICE_BASE, kind, w, h, d, layers, mips,
        fmt, flags, out);
    return with_out_zeroed(out, -1);
}
GPU_EXPORT I64 __gpu_texture_ms(I64 dev, I64 w, I64 h, I64 fmt, I64 samples, I64 out) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_texture_ms(dev, w, h, fmt, samples, out);
    if (GL_ENTRY(texture_ms)) return GL_ENTRY(texture_ms)(dev - GPU_GL_DEVICE_BASE, w, h, fmt, samples, out);
    // The failure is -1 (bad device) and not -2, because the sample count was never looked at.
    return with_out_zeroed(out, -1);
}
GPU_EXPORT I64 __gpu_samples_ok(I64 dev, I64 fmt, I64 samples) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_samples_ok(dev, fmt, samples);
    if (GL_ENTRY(samples_ok)) return GL_ENTRY(samples_ok)(dev - GPU_GL_DEVICE_BASE, fmt, samples);
    // 0 reads as "this count is not supported", so a caller that picks a count by asking finds
    // none.
    return 0;
}
// The region comes before the source: x, y, w, h, then src and pitch. __gpu_texture_write_at puts
// mip and layer ahead of the same list.
GPU_EXPORT I64 __gpu_texture_write(I64 dev, I64 tex, I64 x, I64 y, I64 w, I64 h, I64 src, I64 pitch) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_texture_write(dev, tex, x, y, w, h, src, pitch);
    else if (GL_ENTRY(texture_write)) GL_ENTRY(texture_write)(dev - GPU_GL_DEVICE_BASE, tex, x, y, w, h, src, pitch);
    return 0;
}
GPU_EXPORT I64 __gpu_texture_write_at(I64 dev, I64 tex, I64 mip, I64 layer, I64 x, I64 y, I64 w, I64 h, I64 src,
                                      I64 pitch) {
    // mip and layer are not checked here; a bad level or layer is the back end's to handle.
    if (dev <= GPU_GL_DEVICE_BASE) vkx_texture_write_at(dev, tex, mip, layer, x, y, w, h, src, pitch);
    else if (GL_ENTRY(texture_write_at)) GL_ENTRY(texture_write_at)(dev - GPU_GL_DEVICE_BASE, tex, mip, layer, x, y,
        w, h, src, pitch);
    return 0;
}
GPU_EXPORT I64 __gpu_texture_read(I64 dev, I64 tex, I64 dst, I64 pitch, I64 cap) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_texture_read(dev, tex, dst, pitch, cap);
    if (GL_ENTRY(texture_read)) return GL_ENTRY(texture_read)(dev - GPU_GL_DEVICE_BASE, tex, dst, pitch, cap);
    // dst is untouched on this path, and no text about a needed size is written either.
    return -1;
}
// Both reads end in cap, the capacity of dst in bytes. It has to reach the back end unchanged, as
// it is the limit that a read-back is checked against.
GPU_EXPORT I64 __gpu_texture_read_at(I64 dev, I64 tex, I64 mip, I64 layer, I64 dst, I64 pitch, I64 cap) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_texture_read_at(dev, tex, mip, layer, dst, pitch, cap);
    if (GL_ENTRY(texture_read_at)) return GL_ENTRY(texture_read_at)(dev - GPU_GL_DEVICE_BASE, tex, mip, layer, dst,
        pitch, cap);
    return -1;
}
// No status comes back, so a caller cannot tell from the result whether the levels were made.
GPU_EXPORT I64 __gpu_texture_generate(I64 dev, I64 tex) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_texture_generate(dev, tex);
    else if (GL_ENTRY(texture_generate)) GL_ENTRY(texture_generate)(dev - GPU_GL_DEVICE_BASE, tex);
    return 0;
}
// The texture calls, plain, layered and multisampled, all share this one free.
GPU_EXPORT I64 __gpu_texture_free(I64 dev, I64 tex) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_texture_free(dev, tex);
    else if (GL_ENTRY(texture_free)) GL_ENTRY(texture_free)(dev - GPU_GL_DEVICE_BASE, tex);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_begin(I64 dev, I64 kind, I64 topology, I64 blend, I64 fmt) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_pipeline_begin(dev, kind, topology, blend, fmt);
    if (GL_ENTRY(pipeline_begin)) return GL_ENTRY(pipeline_begin)(dev - GPU_GL_DEVICE_BASE, kind, topology, blend, fmt);
    // 0 is the failure value here because the result is itself a handle and not a status. The
    // pipeline_ calls that follow do nothing for such a device, and __gpu_pipeline_end then
    // answers -1, so the sequence still ends in a visible failure.
    return 0;
}
// text and name each travel with their own length, so both lengths must be passed on; nothing here
// looks for a terminator.
GPU_EXPORT I64 __gpu_pipeline_stage(I64 dev, I64 b, I64 stage, I64 text, I64 len, I64 name, I64 name_len) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pipeline_stage(dev, b, stage, text, len, name, name_len);
    else if (GL_ENTRY(pipeline_stage)) GL_ENTRY(pipeline_stage)(dev - GPU_GL_DEVICE_BASE, b, stage, text, len, name,
        name_len);
    return 0;
}
// Returns 0 like the other calls that describe a pipeline; a refusal can only show later, in the
// status of __gpu_pipeline_end.
GPU_EXPORT I64 __gpu_pipeline_group(I64 dev, I64 b, I64 x, I64 y, I64 z) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pipeline_group(dev, b, x, y, z);
    else if (GL_ENTRY(pipeline_group)) GL_ENTRY(pipeline_group)(dev - GPU_GL_DEVICE_BASE, b, x, y, z);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_binding(I64 dev, I64 b, I64 slot, I64 kind, I64 stage, I64 binding) {
    // slot and binding are two separate numbers, second and last after the builder argument's
    // place in the list; swapping them would still compile.
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pipeline_binding(dev, b, slot, kind, stage, binding);
    else if (GL_ENTRY(pipeline_binding)) GL_ENTRY(pipeline_binding)(dev - GPU_GL_DEVICE_BASE, b, slot, kind, stage,
        binding);
    return 0;
}
// stream is the number that __gpu_pipeline_attribute and __gpu_set_vertices also take, so all
// three must agree on it.
GPU_EXPORT I64 __gpu_pipeline_stream(I64 dev, I64 b, I64 stream, I64 stride, I64 per_instance) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pipeline_stream(dev, b, stream, stride, per_instance);
    else if (GL_ENTRY(pipeline_stream)) GL_ENTRY(pipeline_stream)(dev - GPU_GL_DEVICE_BASE, b, stream, stride,
        per_instance);
    return 0;
}
GPU_EXPORT I64 __gpu_pipeline_attribute(I64 dev, I64 b, I64 stream, I64 location, I64 fmt, I64 off) {
    // off is the last argument here, whereas __gpu_pipeline_uniform has kind after off.
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pipeline_attribute(dev, b, stream, location, fmt, off);
    else if (GL_ENTRY(pipeline_attribute)) GL_ENTRY(pipeline_attribute)(dev - GPU_GL_DEVICE_BASE, b, stream, location,
        fmt, off);
    return 0;
}
// The name is again an address and a length, followed by the offset and the kind.
GPU_EXPORT I64 __gpu_pipeline_uniform(I64 dev, I64 b, I64 i, I64 name, I64 name_len, I64 off, I64 kind) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pipeline_uniform(dev, b, i, name, name_len, off, kind);
    else if (GL_ENTRY(pipeline_uniform)) GL_ENTRY(pipeline_uniform)(dev - GPU_GL_DEVICE_BASE, b, i, name, name_len,
        off, kind);
    return 0;
}
// The step that yields the pipeline handle, through out, and the status of the whole description.
// With no back end bound the handle is set to 0, so a later __gpu_set_pipeline cannot pick up an
// old value.
GPU_EXPORT I64 __gpu_pipeline_end(I64 dev, I64 b, I64 out) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_pipeline_end(dev, b, out);
    if (GL_ENTRY(pipeline_end)) return GL_ENTRY(pipeline_end)(dev - GPU_GL_DEVICE_BASE, b, out);
    return with_out_zeroed(out, -1);
}
// Takes the handle that __gpu_pipeline_end wrote to out.
GPU_EXPORT I64 __gpu_pipeline_free(I64 dev, I64 p) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pipeline_free(dev, p);
    else if (GL_ENTRY(pipeline_free)) GL_ENTRY(pipeline_free)(dev - GPU_GL_DEVICE_BASE, p);
    return 0;
}
// index comes before fmt; __gpu_pipeline_begin takes a format too, without an index.
GPU_EXPORT I64 __gpu_pipeline_target(I64 dev, I64 b, I64 index, I64 fmt) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pipeline_target(dev, b, index, fmt);
    else if (GL_ENTRY(pipeline_target)) GL_ENTRY(pipeline_target)(dev - GPU_GL_DEVICE_BASE, b, index, fmt);
    return 0;
}
// compare and write are passed as plain integers and not checked here.
GPU_EXPORT I64 __gpu_pipeline_depth(I64 dev, I64 b, I64 compare, I64 write) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pipeline_depth(dev, b, compare, write);
    else if (GL_ENTRY(pipeline_depth)) GL_ENTRY(pipeline_depth)(dev - GPU_GL_DEVICE_BASE, b, compare, write);
    return 0;
}
// cull comes first and front second, both unchecked integers of the same type.
GPU_EXPORT I64 __gpu_pipeline_cull(I64 dev, I64 b, I64 cull, I64 front) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pipeline_cull(dev, b, cull, front);
    else if (GL_ENTRY(pipeline_cull)) GL_ENTRY(pipeline_cull)(dev - GPU_GL_DEVICE_BASE, b, cull, front);
    return 0;
}
// A count can be tried beforehand with __gpu_samples_ok; this call gives no answer of its own.
GPU_EXPORT I64 __gpu_pipeline_samples(I64 dev, I64 b, I64 samples) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pipeline_samples(dev, b, samples);
    else if (GL_ENTRY(pipeline_samples)) GL_ENTRY(pipeline_samples)(dev - GPU_GL_DEVICE_BASE, b, samples);
    return 0;
}
// Returns the back end's status, since nothing should be recorded after a pass that failed to
// start.
GPU_EXPORT I64 __gpu_begin_render(I64 dev, I64 tex, I64 clear, I64 color) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_begin_render(dev, tex, clear, color);
    if (GL_ENTRY(begin_render)) return GL_ENTRY(begin_render)(dev - GPU_GL_DEVICE_BASE, tex, clear, color);
    return -1;
}
// Takes the device alone: targets, depth and resolves are given by the separate __gpu_pass_ calls,
// where __gpu_begin_render takes a single texture with its clear and colour.
GPU_EXPORT I64 __gpu_begin_render_pass(I64 dev) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_begin_render_pass(dev);
    if (GL_ENTRY(begin_render_pass)) return GL_ENTRY(begin_render_pass)(dev - GPU_GL_DEVICE_BASE);
    return -1;
}
GPU_EXPORT I64 __gpu_begin_compute(I64 dev) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_begin_compute(dev);
    if (GL_ENTRY(begin_compute)) return GL_ENTRY(begin_compute)(dev - GPU_GL_DEVICE_BASE);
    // -1, so that the caller does not go on to calls such as __gpu_dispatch, which report nothing.
    return -1;
}
// The slot is handed on unchecked, and a target that is refused does not show in the result.
GPU_EXPORT I64 __gpu_pass_target(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer, I64 clear, I64 color) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pass_target(dev, slot, tex, mip, layer, clear, color);
    else if (GL_ENTRY(pass_target)) GL_ENTRY(pass_target)(dev - GPU_GL_DEVICE_BASE, slot, tex, mip, layer, clear,
        color);
    return 0;
}
// There is no slot argument, unlike __gpu_pass_target. depth_bits is an integer like the rest and
// is passed on as it came.
GPU_EXPORT I64 __gpu_pass_depth(I64 dev, I64 tex, I64 mip, I64 layer, I64 clear, I64 depth_bits) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pass_depth(dev, tex, mip, layer, clear, depth_bits);
    else if (GL_ENTRY(pass_depth)) GL_ENTRY(pass_depth)(dev - GPU_GL_DEVICE_BASE, tex, mip, layer, clear, depth_bits);
    return 0;
}
// slot has the same place here as in __gpu_pass_target, directly after the device.
GPU_EXPORT I64 __gpu_pass_resolve(I64 dev, I64 slot, I64 tex, I64 window) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_pass_resolve(dev, slot, tex, window);
    else if (GL_ENTRY(pass_resolve)) GL_ENTRY(pass_resolve)(dev - GPU_GL_DEVICE_BASE, slot, tex, window);
    return 0;
}
// One call ends render and compute passes alike. It returns 0 even when no pass was begun.
GPU_EXPORT I64 __gpu_end_pass(I64 dev) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_end_pass(dev);
    else if (GL_ENTRY(end_pass)) GL_ENTRY(end_pass)(dev - GPU_GL_DEVICE_BASE);
    return 0;
}
// A handle of 0, as left by a failed __gpu_pipeline_end, is not stopped here but passed to the
// back end.
GPU_EXPORT I64 __gpu_set_pipeline(I64 dev, I64 p) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_pipeline(dev, p);
    else if (GL_ENTRY(set_pipeline)) GL_ENTRY(set_pipeline)(dev - GPU_GL_DEVICE_BASE, p);
    return 0;
}
// The arguments are the stream, then the buffer, then the offset in it. A draw gives no status
// either, so a wrong buffer is not reported through either result.
GPU_EXPORT I64 __gpu_set_vertices(I64 dev, I64 stream, I64 buf, I64 off) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_vertices(dev, stream, buf, off);
    else if (GL_ENTRY(set_vertices)) GL_ENTRY(set_vertices)(dev - GPU_GL_DEVICE_BASE, stream, buf, off);
    return 0;
}
// The order is buffer, offset, size, with no stream or slot in front.
GPU_EXPORT I64 __gpu_set_indices(I64 dev, I64 buf, I64 off, I64 size) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_indices(dev, buf, off, size);
    else if (GL_ENTRY(set_indices)) GL_ENTRY(set_indices)(dev - GPU_GL_DEVICE_BASE, buf, off, size);
    return 0;
}
// Slot first, then buffer and offset; the table has one entry for all storage slots.
GPU_EXPORT I64 __gpu_set_storage(I64 dev, I64 slot, I64 buf, I64 off) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_storage(dev, slot, buf, off);
    else if (GL_ENTRY(set_storage)) GL_ENTRY(set_storage)(dev - GPU_GL_DEVICE_BASE, slot, buf, off);
    return 0;
}
// The short form of __gpu_set_sampled, without mip_mode and aniso. It has its own entry in both
// back ends, so defaults for those two are not chosen here.
GPU_EXPORT I64 __gpu_set_texture(I64 dev, I64 slot, I64 tex, I64 filter, I64 address) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_texture(dev, slot, tex, filter, address);
    else if (GL_ENTRY(set_texture)) GL_ENTRY(set_texture)(dev - GPU_GL_DEVICE_BASE, slot, tex, filter, address);
    return 0;
}
// filter, address, mip_mode and aniso keep the order that __gpu_table_new uses as well.
GPU_EXPORT I64 __gpu_set_sampled(I64 dev, I64 slot, I64 tex, I64 filter, I64 address, I64 mip_mode, I64 aniso) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_sampled(dev, slot, tex, filter, address, mip_mode, aniso);
    else if (GL_ENTRY(set_sampled)) GL_ENTRY(set_sampled)(dev - GPU_GL_DEVICE_BASE, slot, tex, filter, address,
        mip_mode, aniso);
    return 0;
}
// Names a mip but no layer; __gpu_set_image_layer is the form that adds one.
GPU_EXPORT I64 __gpu_set_image(I64 dev, I64 slot, I64 tex, I64 mip) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_image(dev, slot, tex, mip);
    else if (GL_ENTRY(set_image)) GL_ENTRY(set_image)(dev - GPU_GL_DEVICE_BASE, slot, tex, mip);
    return 0;
}
GPU_EXPORT I64 __gpu_set_image_layer(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_image_layer(dev, slot, tex, mip, layer);
    else if (GL_ENTRY(set_image_layer)) GL_ENTRY(set_image_layer)(dev - GPU_GL_DEVICE_BASE, slot, tex, mip, layer);
    return 0;
}
// data is the address of len bytes. It is only handed on, so it has to be valid during the call.
GPU_EXPORT I64 __gpu_set_uniforms(I64 dev, I64 data, I64 len) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_uniforms(dev, data, len);
    else if (GL_ENTRY(set_uniforms)) GL_ENTRY(set_uniforms)(dev - GPU_GL_DEVICE_BASE, data, len);
    return 0;
}
// One integer carries the whole viewport argument, whereas the scissor below comes as four
// separate numbers.
GPU_EXPORT I64 __gpu_set_viewport(I64 dev, I64 viewport) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_viewport(dev, viewport);
    else if (GL_ENTRY(set_viewport)) GL_ENTRY(set_viewport)(dev - GPU_GL_DEVICE_BASE, viewport);
    return 0;
}
// The rectangle is not clipped or checked against the target here.
GPU_EXPORT I64 __gpu_set_scissor(I64 dev, I64 x, I64 y, I64 w, I64 h) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_scissor(dev, x, y, w, h);
    else if (GL_ENTRY(set_scissor)) GL_ENTRY(set_scissor)(dev - GPU_GL_DEVICE_BASE, x, y, w, h);
    return 0;
}
// handles is the address of the list and count its length; the list is not read here. For an
// unbound OpenGL device the table handle becomes 0 and the status -1, whatever the list holds.
GPU_EXPORT I64 __gpu_table_new(I64 dev, I64 handles, I64 count, I64 filter, I64 address, I64 mip_mode, I64 aniso,
                               I64 out) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_table_new(dev, handles, count, filter, address, mip_mode, aniso, out);
    if (GL_ENTRY(table_new)) return GL_ENTRY(table_new)(dev - GPU_GL_DEVICE_BASE, handles, count, filter, address,
        mip_mode, aniso, out);
    return with_out_zeroed(out, -1);
}
// Frees the table; the textures named in it have their own __gpu_texture_free.
GPU_EXPORT I64 __gpu_table_free(I64 dev, I64 table) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_table_free(dev, table);
    else if (GL_ENTRY(table_free)) GL_ENTRY(table_free)(dev - GPU_GL_DEVICE_BASE, table);
    return 0;
}
// Binds a whole table to one slot, as against __gpu_set_sampled, which binds one texture.
GPU_EXPORT I64 __gpu_set_table(I64 dev, I64 slot, I64 table) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_set_table(dev, slot, table);
    else if (GL_ENTRY(set_table)) GL_ENTRY(set_table)(dev - GPU_GL_DEVICE_BASE, slot, table);
    return 0;
}
// Each first number stands before its count: vertices, then instances. Draws return 0 even when
// nothing was drawn.
GPU_EXPORT I64 __gpu_draw(I64 dev, I64 first_vertex, I64 vertices, I64 first_instance, I64 instances) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_draw(dev, first_vertex, vertices, first_instance, instances);
    else if (GL_ENTRY(draw)) GL_ENTRY(draw)(dev - GPU_GL_DEVICE_BASE, first_vertex, vertices, first_instance,
        instances);
    return 0;
}
// vertex_offset sits between the index count and the instance numbers, so the argument list is not
// that of __gpu_draw with one more at the end.
GPU_EXPORT I64 __gpu_draw_indexed(I64 dev, I64 first_index, I64 indices, I64 vertex_offset, I64 first_instance,
                                  I64 instances) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_draw_indexed(dev, first_index, indices, vertex_offset, first_instance,
        instances);
    else if (GL_ENTRY(draw_indexed)) GL_ENTRY(draw_indexed)(dev - GPU_GL_DEVICE_BASE, first_index, indices,
        vertex_offset, first_instance, instances);
    return 0;
}
// count is known to the caller here; __gpu_draw_indirect_count takes it from a second buffer and
// is given max_count as the limit.
GPU_EXPORT I64 __gpu_draw_indirect(I64 dev, I64 buf, I64 off, I64 count, I64 indexed) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_draw_indirect(dev, buf, off, count, indexed);
    else if (GL_ENTRY(draw_indirect)) GL_ENTRY(draw_indirect)(dev - GPU_GL_DEVICE_BASE, buf, off, count, indexed);
    return 0;
}
// Buffer and offset come in two pairs, first the draw records and then the count. Swapped pairs
// would compile.
GPU_EXPORT I64 __gpu_draw_indirect_count(I64 dev, I64 buf, I64 off, I64 count_buf, I64 count_off, I64 max_count,
                                         I64 indexed) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_draw_indirect_count(dev, buf, off, count_buf, count_off, max_count, indexed);
    else if (GL_ENTRY(draw_indirect_count)) GL_ENTRY(draw_indirect_count)(dev - GPU_GL_DEVICE_BASE, buf, off,
        count_buf, count_off, max_count, indexed);
    return 0;
}
GPU_EXPORT I64 __gpu_draw_mesh_tasks(I64 dev, I64 x, I64 y, I64 z) {
    // The test is the other way round from the routed exports because GlEntry has no value for
    // this call: there is no OpenGL entry to look for, bound or not.
    if (dev > GPU_GL_DEVICE_BASE) return 0;
    vkx_draw_mesh_tasks(dev, x, y, z);
    return 0;
}
// Returns 0 for OpenGL devices like the direct form, so a caller cannot learn from the result that
// nothing was drawn.
GPU_EXPORT I64 __gpu_draw_mesh_tasks_indirect(I64 dev, I64 buf, I64 off, I64 count) {
    if (dev > GPU_GL_DEVICE_BASE) return 0;
    vkx_draw_mesh_tasks_indirect(dev, buf, off, count);
    return 0;
}
// The three counts are passed on unchecked, zeros included.
GPU_EXPORT I64 __gpu_dispatch(I64 dev, I64 x, I64 y, I64 z) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_dispatch(dev, x, y, z);
    else if (GL_ENTRY(dispatch)) GL_ENTRY(dispatch)(dev - GPU_GL_DEVICE_BASE, x, y, z);
    return 0;
}
// Reads its counts from a buffer, and unlike the indirect draws takes no count of records.
GPU_EXPORT I64 __gpu_dispatch_indirect(I64 dev, I64 buf, I64 off) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_dispatch_indirect(dev, buf, off);
    else if (GL_ENTRY(dispatch_indirect)) GL_ENTRY(dispatch_indirect)(dev - GPU_GL_DEVICE_BASE, buf, off);
    return 0;
}
GPU_EXPORT I64 __gpu_blas_new(I64 dev, I64 vbuf, I64 voff, I64 vcount, I64 vstride, I64 ibuf, I64 ioff, I64 triangles,
                              I64 flags, I64 out) {
    // -2 and not -1: the handle may be a good one, but the work is not possible on this back end.
    // It does not matter whether the OpenGL back end is bound.
    if (dev > GPU_GL_DEVICE_BASE) return with_out_zeroed(out, -2);
    return vkx_blas_new(dev, vbuf, voff, vcount, vstride, ibuf, ioff, triangles, flags, out);
}
// No failure is reported for an OpenGL device; __gpu_blas_new has already answered -2 and left the
// handle at 0.
GPU_EXPORT I64 __gpu_blas_build(I64 dev, I64 h, I64 update) {
    if (dev > GPU_GL_DEVICE_BASE) return 0;
    vkx_blas_build(dev, h, update);
    return 0;
}
// Freeing that 0 handle on an OpenGL device does nothing, so clean-up code needs no case for the
// back end.
GPU_EXPORT I64 __gpu_blas_free(I64 dev, I64 h) {
    if (dev > GPU_GL_DEVICE_BASE) return 0;
    vkx_blas_free(dev, h);
    return 0;
}
// Refused for OpenGL devices just like __gpu_blas_new, with out set to 0 so that no old handle is
// left in it.
GPU_EXPORT I64 __gpu_tlas_new(I64 dev, I64 max_instances, I64 flags, I64 out) {
    if (dev > GPU_GL_DEVICE_BASE) return with_out_zeroed(out, -2);
    return vkx_tlas_new(dev, max_instances, flags, out);
}
// records is an address and count the number of records behind it. For an OpenGL device the
// records are never read.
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
// On an OpenGL device the slot stays as it was, and the 0 returned does not tell.
GPU_EXPORT I64 __gpu_set_tlas(I64 dev, I64 slot, I64 h) {
    if (dev > GPU_GL_DEVICE_BASE) return 0;
    vkx_set_tlas(dev, slot, h);
    return 0;
}
// Timers exist on both back ends, so this goes back to the routed form, with -1 for an unbound
// one.
GPU_EXPORT I64 __gpu_timer_new(I64 dev, I64 out) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_timer_new(dev, out);
    if (GL_ENTRY(timer_new)) return GL_ENTRY(timer_new)(dev - GPU_GL_DEVICE_BASE, out);
    return with_out_zeroed(out, -1);
}
// Begin and end take the same timer handle and return no status; results are asked for with
// __gpu_timer_ready and __gpu_timer_ns.
GPU_EXPORT I64 __gpu_timer_begin(I64 dev, I64 t) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_timer_begin(dev, t);
    else if (GL_ENTRY(timer_begin)) GL_ENTRY(timer_begin)(dev - GPU_GL_DEVICE_BASE, t);
    return 0;
}
GPU_EXPORT I64 __gpu_timer_end(I64 dev, I64 t) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_timer_end(dev, t);
    else if (GL_ENTRY(timer_end)) GL_ENTRY(timer_end)(dev - GPU_GL_DEVICE_BASE, t);
    return 0;
}
GPU_EXPORT I64 __gpu_timer_ready(I64 dev, I64 t) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_timer_ready(dev, t);
    if (GL_ENTRY(timer_ready)) return GL_ENTRY(timer_ready)(dev - GPU_GL_DEVICE_BASE, t);
    // 1 ends a waiting loop, as in __gpu_buffer_ready, and the -1 of __gpu_timer_ns then shows
    // that there is no time to read.
    return 1;
}
GPU_EXPORT I64 __gpu_timer_ns(I64 dev, I64 t) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_timer_ns(dev, t);
    if (GL_ENTRY(timer_ns)) return GL_ENTRY(timer_ns)(dev - GPU_GL_DEVICE_BASE, t);
    // Negative because 0 could be taken for a measured time.
    return -1;
}
// Does nothing for the 0 handle of an unbound OpenGL device, as the back end is not reached.
GPU_EXPORT I64 __gpu_timer_free(I64 dev, I64 t) {
    if (dev <= GPU_GL_DEVICE_BASE) vkx_timer_free(dev, t);
    else if (GL_ENTRY(timer_free)) GL_ENTRY(timer_free)(dev - GPU_GL_DEVICE_BASE, t);
    return 0;
}
GPU_EXPORT I64 __gpu_feature(I64 dev, I64 n) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_feature(dev, n);
    if (GL_ENTRY(feature)) return GL_ENTRY(feature)(dev - GPU_GL_DEVICE_BASE, n);
    // 0 makes every feature look absent, so callers take their plain path instead of one that
    // would fail.
    return 0;
}
// The back end's status is returned here, unlike in the draw calls, so this is a place where a
// caller can notice a failure such as a lost device.
GPU_EXPORT I64 __gpu_present(I64 dev) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_present(dev);
    if (GL_ENTRY(present)) return GL_ENTRY(present)(dev - GPU_GL_DEVICE_BASE);
    return -1;
}
// Returns a status too; -1 here means that there was no back end to wait for.
GPU_EXPORT I64 __gpu_finish(I64 dev) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_finish(dev);
    if (GL_ENTRY(finish)) return GL_ENTRY(finish)(dev - GPU_GL_DEVICE_BASE);
    return -1;
}
// The same dst, pitch and cap as in __gpu_texture_read, without a texture handle.
GPU_EXPORT I64 __gpu_read_frame(I64 dev, I64 dst, I64 pitch, I64 cap) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_read_frame(dev, dst, pitch, cap);
    if (GL_ENTRY(read_frame)) return GL_ENTRY(read_frame)(dev - GPU_GL_DEVICE_BASE, dst, pitch, cap);
    return -1;
}

// Answers without looking at the device, so neither back end is called. It has no GlEntry value
// and must keep the nine parameters that gpu.h declares.
GPU_EXPORT I64 __gpu_pipeline_mesh(I64, I64, I64, I64, I64, I64, I64, I64, I64) { return 0; }

// GL_ENTRY takes its pointer type from the declaration in gpu.h, so the OpenGL call is made as one
// returning double. Through a pointer type returning I64 the result would be read from the wrong
// register on common platforms.
GPU_EXPORT double __gpu_gpu_ms(I64 dev) {
    if (dev <= GPU_GL_DEVICE_BASE) return vkx_gpu_ms(dev);
    if (GL_ENTRY(gpu_ms)) return GL_ENTRY(gpu_ms)(dev - GPU_GL_DEVICE_BASE);
    // Negative, so it cannot be mistaken for a measured time of 0 ms.
    return -1.0;
}
