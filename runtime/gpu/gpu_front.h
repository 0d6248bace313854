// The front of render100: the OpenGL back end's table and the last failed
// open's text, shared by gpu_open.cpp and the routing exports of gpu_route.cpp.
#pragma once
#include "gpu.h"

enum GlEntry {
    GL_window_size, GL_close, GL_error_text, GL_info,
    GL_buffer, GL_buffer_write, GL_buffer_clear, GL_buffer_read,
    GL_buffer_ready, GL_buffer_free, GL_texture, GL_texture_write,
    GL_texture_read, GL_texture_free, GL_pipeline_begin, GL_pipeline_stage,
    GL_pipeline_group, GL_pipeline_binding, GL_pipeline_stream, GL_pipeline_attribute,
    GL_pipeline_uniform, GL_pipeline_end, GL_pipeline_free, GL_begin_render,
    GL_begin_compute, GL_set_pipeline, GL_set_vertices, GL_set_storage,
    GL_set_texture, GL_set_uniforms, GL_draw, GL_dispatch,
    GL_end_pass, GL_present, GL_finish, GL_read_frame,
    GL_gpu_ms, GL_feature, GL_pipeline_target, GL_pipeline_depth,
    GL_pipeline_cull, GL_pass_target, GL_pass_depth, GL_begin_render_pass,
    GL_set_indices, GL_draw_indexed, GL_texture_new, GL_texture_write_at,
    GL_texture_read_at, GL_texture_generate, GL_set_sampled, GL_timer_new,
    GL_timer_begin, GL_timer_end, GL_timer_ready, GL_timer_ns,
    GL_timer_free, GL_set_image, GL_set_image_layer, GL_samples_ok,
    GL_texture_ms, GL_pipeline_samples, GL_pass_resolve, GL_set_scissor,
    GL_table_new, GL_table_free, GL_set_table, GL_set_viewport,
    GL_draw_indirect, GL_draw_indirect_count, GL_dispatch_indirect, GL_set_vsync,
    GL_open,
    GL_ENTRY_COUNT
};
extern const char *const gpu_gl_names[GL_ENTRY_COUNT];

// An entry of the OpenGL back end: its export of the same name, which has the
// signature of render100's own. Null until the whole table is bound.
void *gpu_gl_entry(int entry);
#define GL_ENTRY(name) ((decltype(&__gpu_##name))gpu_gl_entry(GL_##name))
I64 gpu_open_error_text(I64 dst, I64 cap);
