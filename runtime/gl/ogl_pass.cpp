// Passes, bindings, draws and dispatches of the OpenGL back end: one render
// framebuffer per device re-pointed at each pass's targets (the window is a
// texture of the back end's own), cached samplers, bindless texture tables
// in storage buffers, and the end-of-pass resolves, barriers and fence. A
// begin while a pass is open ends that pass first.
#include <cstring>

#include "ogl_internal.h"

// Setup calls store a coming pass's targets, depth and resolves in the device; the begin attaches
// them to one framebuffer, clears them and opens the pass. Vertex, index and image bindings, draws
// and dispatches then go through the current pipeline, and do nothing when none is set. The end
// blits pending resolves, raises a barrier, advances write_serial and submits the fence. Targets,
// images and storage buffers are stamped with write_serial + 1, the value that end will reach. A
// refused begin also uses up the color and depth targets set for it.
struct OglTextureTable {
    // Stays the first field: ogl_free_slot is given just the array, the element size and the
    // count, so nothing tells it where the flag lies.
    int in_use;
    GLuint buffer;
    I64 count;
};
static OglTextureTable tables[OGL_MAX_TABLES];
// Scratch for a single call: __gpu_table_new fills it before the upload, and __gpu_table_free
// reads a table's handles back into it.
static GLuint64 table_handles[OGL_TABLE_MAX];

// ---- The window texture and attachments ----------------------------------------

static GLuint window_texture(OglDevice *d) {
    // The texture is kept while the drawing size stays the same, so its picture carries over from
    // pass to pass; a change of size starts with a new one.
    if (d->window_tex && d->window_tex_w == d->draw_w && d->window_tex_h == d->draw_h) return d->window_tex;
    if (d->window_tex) {
        // Deleting a texture detaches it from the framebuffers bound at that moment and from no
        // others, so render_fb and scratch_fb are both bound first.
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, d->render_fb);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d->scratch_fb);
        gl.glDeleteTextures(1, &d->window_tex);
        d->window_tex = 0;
        gl.glBindFramebuffer(GL_FRAMEBUFFER, d->render_fb);
    }
    // Beyond what a texture can be, the window has no size to draw into either.
    GLint most = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    if (d->draw_w < 1 || d->draw_h < 1 || d->draw_w > most || d->draw_h > most) return 0;
    gl.glGenTextures(1, &d->window_tex);
    gl.glBindTexture(GL_TEXTURE_2D, d->window_tex);
    gl.glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, (GLsizei)d->draw_w, (GLsizei)d->draw_h);
    d->window_tex_w = d->draw_w, d->window_tex_h = d->draw_h;
    return d->window_tex;
}

// Name 0 detaches, whatever the other arguments are. Plain and multisample 2D textures have no
// layer to pick, so layer is dropped for them, and for multisample the level too. Others name an
// array layer or a 3D slice.
static void attach(GLenum attachment, GLuint name, GLenum target, I64 mip, I64 layer) {
    if (name == 0 || target == GL_TEXTURE_2D)
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, name, (GLint)mip);
    else if (target == GL_TEXTURE_2D_MULTISAMPLE)
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D_MULTISAMPLE, name, 0);
    else gl.glFramebufferTextureLayer(GL_FRAMEBUFFER, attachment, name, (GLint)mip, (GLint)layer);
}

// A level and layer (or slice) the texture has.
static int target_ok(OglTexture *t, I64 mip, I64 layer) {
    if (mip < 0 || mip >= t->mips || layer < 0) return 0;
    // A 3D texture has fewer slices at smaller levels, so layer is held against the depth of the
    // chosen level.
    return layer < (t->target == GL_TEXTURE_3D ? ogl_mip_extent(t->depth, mip) : t->layers);
}

// ---- Passes ----------------------------------------------------------------------

GPU_EXPORT I64 __gpu_pass_target(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer, I64 clear, I64 color) {
    OglDevice *d = ogl_device_get(dev);
    if (!d || slot < 0 || slot >= OGL_TARGETS) return 0;
    OglPassTarget *t = &d->targets[slot];
    t->tex = tex, t->mip = mip, t->layer = layer, t->clear = clear != 0;
    if (color) memcpy(t->color, (const void *)color, sizeof t->color);
    else memset(t->color, 0, sizeof t->color);
    // The count is the highest slot set plus 1. Slot 2 alone gives 3, and the begin then goes
    // through slots 0 and 1 as well, so slots are to be filled from 0 without gaps.
    if (d->target_count < slot + 1) d->target_count = (int)slot + 1;
    return 0;
}

// The clear depth comes as the bits of a float in the low 32 bits of bits: 0x3F800000 is 1.0. A
// tex of 0 means the pass has no depth target.
GPU_EXPORT I64 __gpu_pass_depth(I64 dev, I64 tex, I64 mip, I64 layer, I64 clear, I64 bits) {
    OglDevice *d = ogl_device_get(dev);
    if (!d) return 0;
    uint32_t b = (uint32_t)bits;
    d->depth_tex = tex, d->depth_mip = mip, d->depth_layer = layer, d->depth_clear = clear != 0;
    memcpy(&d->depth_value, &b, 4);
    return 0;
}

GPU_EXPORT I64 __gpu_pass_resolve(I64 dev, I64 slot, I64 tex, I64 window) {
    OglDevice *d = ogl_device_get(dev);
    if (!d || slot < 0 || slot >= OGL_TARGETS) return 0;
    // A texture takes precedence: the begin looks at the window flag just when tex is 0.
    d->resolve_tex[slot] = tex, d->resolve_window[slot] = window != 0;
    return 0;
}

// Blits the color attachments that have a pending resolve into their single-sample textures,
// through a second framebuffer made on first use. It needs the pass's attachments still in
// render_fb. Both rectangles are the pass size, as a multisample blit can't scale.
static void resolve_pending(OglDevice *d) {
    int any = 0;
    for (int i = 0; i < d->attached_colors; i++) any |= d->pending_resolve[i] != 0;
    if (!any) return;
    if (!d->resolve_fb) gl.glGenFramebuffers(1, &d->resolve_fb);
    // The scissor test clips blits too, so a rectangle left over from the pass would cut the
    // resolve short.
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, d->render_fb);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d->resolve_fb);
    for (int i = 0; i < d->attached_colors; i++) {
        if (!d->pending_resolve[i]) continue;
        gl.glReadBuffer(GL_COLOR_ATTACHMENT0 + (GLenum)i);
        gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d->pending_resolve[i], 0);
        gl.glBlitFramebuffer(0, 0, (GLint)d->pass_w, (GLint)d->pass_h, 0, 0, (GLint)d->pass_w, (GLint)d->pass_h,
                             GL_COLOR_BUFFER_BIT, GL_NEAREST);
        d->pending_resolve[i] = 0;
    }
    // Detached so that resolve_fb keeps no hold on a texture that may be deleted while this
    // framebuffer isn't bound.
    gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    // The read buffer is state of render_fb itself and would otherwise stay on the last attachment
    // resolved.
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, d->render_fb);
}

// The order matters: resolves are GPU commands of their own, so they come before the barrier and
// before the fence, which then covers them.
static void end_pass(OglDevice *d) {
    int kind = d->pass_kind;
    if (kind == 1) resolve_pending(d);
    gl.glMemoryBarrier(GL_PASS_BARRIER_BITS);
    d->write_serial++;
    ogl_fence_submit(d);
    // The flush sends a compute pass's commands to the GPU without waiting for later ones. A
    // render pass instead switches off what its begin switched on.
    if (kind == 2) gl.glFlush();
    else {
        gl.glDisable(GL_SCISSOR_TEST);
        gl.glDisable(GL_FRAMEBUFFER_SRGB);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // Draws made after the end find no pipeline and return. The next pass has to set its pipeline
    // and index buffer anew.
    d->pass_kind = 0, d->current_pipeline = -1, d->index_size = 0;
}

GPU_EXPORT I64 __gpu_end_pass(I64 dev) {
    OglDevice *d = ogl_device_get(dev);
    if (d) end_pass(d);
    return 0;
}

// The setup of the pass just begun (or refused) is used up.
static I64 setup_spent(OglDevice *d, I64 status) {
    // The target slots keep their old contents; the count of 0 is what takes them out of the next
    // pass.
    d->target_count = 0, d->depth_tex = 0;
    return status;
}

// Returns 0 with the pass open, -1 for a missing device or an unusable texture, -2 when the
// framebuffer isn't complete and -7 when the window has no size. After a refusal pass_kind stays
// 0, and a pass that was open before has been ended all the same.
GPU_EXPORT I64 __gpu_begin_render_pass(I64 dev) {
    OglDevice *d = ogl_device_get(dev);
    if (!d) return -1;
    // An open pass is ended first, so its resolves, barriers and fence happen.
    if (d->pass_kind) end_pass(d);
    ogl_frame_timer_begin(d);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, d->render_fb);
    int count = d->target_count;
    GLenum draw[OGL_TARGETS];
    I64 formats[OGL_TARGETS];
    for (int j = 0; j < count; j++) {
        OglPassTarget *pt = &d->targets[j];
        GLuint name;
        GLenum target;
        d->pending_resolve[j] = 0;
        if (pt->tex) {
            OglTexture *t = ogl_texture_get(pt->tex);
            // A multisample texture has a single level, so the level asked for is ignored rather
            // than refused.
            I64 mip = t && t->target == GL_TEXTURE_2D_MULTISAMPLE ? 0 : pt->mip;
            if (!t || !target_ok(t, mip, pt->layer) || ogl_format_is_depth(t->format)) {
                gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
                return setup_spent(d, -1);
            }
            ogl_texture_prepare_target(t, mip, pt->layer, pt->clear);
            // The last color target sets the pass size, which the viewport and the resolve blits
            // use, so the targets of one pass are expected to share a size.
            d->pass_w = ogl_mip_extent(t->width, mip), d->pass_h = ogl_mip_extent(t->height, mip);
            formats[j] = t->format;
            t->shader_write = d->write_serial + 1;
            name = t->name, target = t->target;
        } else {
            name = window_texture(d);
            if (!name) {
                ogl_error_set(d, "the window has no size to draw into");
                gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
                return setup_spent(d, -7);
            }
            d->pass_w = d->draw_w, d->pass_h = d->draw_h;
            formats[j] = 2, target = GL_TEXTURE_2D;
        }
        // A resolve goes to level 0 of a plain 2D texture. A handle that finds no such texture
        // drops the resolve and doesn't fall back to the window.
        OglTexture *r = d->resolve_tex[j] ? ogl_texture_get(d->resolve_tex[j]) : nullptr;
        if (r && r->target == GL_TEXTURE_2D) {
            ogl_texture_mark_defined(r, 0, 0);
            r->shader_write = d->write_serial + 1;
            d->pending_resolve[j] = r->name;
        } else if (!d->resolve_tex[j] && d->resolve_window[j]) {
            d->pending_resolve[j] = window_texture(d);
            gl.glBindFramebuffer(GL_FRAMEBUFFER, d->render_fb);
        }
        d->resolve_tex[j] = 0, d->resolve_window[j] = 0;
        attach(GL_COLOR_ATTACHMENT0 + (GLenum)j, name, target, pt->tex ? pt->mip : 0, pt->layer);
        draw[j] = GL_COLOR_ATTACHMENT0 + (GLenum)j;
    }
    // The framebuffer is shared by the passes, so attachments beyond this count have to go: after
    // a pass with 3 targets, one with a single target detaches 1 and 2. Left in place they would
    // count in the completeness check.
    for (int j = count; j < d->attached_colors; j++)
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + (GLenum)j, GL_TEXTURE_2D, 0, 0);
    d->attached_colors = count;
    if (d->depth_tex) {
        OglTexture *t = ogl_texture_get(d->depth_tex);
        if (!t || !target_ok(t, d->depth_mip, d->depth_layer) || !ogl_format_is_depth(t->format)) {
            gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            return setup_spent(d, -1);
        }
        ogl_texture_prepare_target(t, d->depth_mip, d->depth_layer, d->depth_clear);
        attach(GL_DEPTH_ATTACHMENT, t->name, t->target, d->depth_mip, d->depth_layer);
        // The depth texture gives the pass its size just when there is no color target to do so.
        if (count == 0) d->pass_w = ogl_mip_extent(t->width, d->depth_mip), d->pass_h = ogl_mip_extent(t->height, d->depth_mip);
        t->shader_write = d->write_serial + 1;
        d->depth_attached = 1;
    } else if (d->depth_attached) {
        attach(GL_DEPTH_ATTACHMENT, 0, 0, 0, 0);
        d->depth_attached = 0;
    }
    if (count) gl.glDrawBuffers(count, draw);
    else {
        GLenum none = GL_NONE;
        gl.glDrawBuffers(1, &none);
    }
    // Checked once attachments and draw buffers are final. OpenGL accepts targets of different
    // sizes together, but not of different sample counts.
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        ogl_error_set(d, "the targets can't be drawn into together (a format that is no render target here)");
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return setup_spent(d, -2);
    }
    // While this is on, writes to sRGB formats are converted from linear; other formats aren't
    // affected.
    gl.glEnable(GL_FRAMEBUFFER_SRGB);
    // The scissor also limits the clears below, so it has to be off before them.
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glViewport(0, 0, (GLsizei)d->pass_w, (GLsizei)d->pass_h);
    gl.glDepthRangef(0.0f, 1.0f);
    // __gpu_set_pipeline hands this to the shader as gpu_flip, so it is set before the pass can
    // have a pipeline.
    d->flip = -1.0f;
    for (int j = 0; j < count; j++) {
        OglPassTarget *pt = &d->targets[j];
        if (!pt->clear) continue;
        // Integer targets need the integer clear; the result of a float clear on them is undefined
        // in OpenGL.
        if (ogl_format_is_integer(formats[j])) {
            GLuint v[4];
            for (int k = 0; k < 4; k++) {
                float f = pt->color[k];
                // Truncation toward zero, low 32 bits; out-of-range values saturate first.
                I64 x = f >= 9.2e18f ? INT64_MAX : f <= -9.2e18f ? INT64_MIN : f == f ? (I64)f : 0;
                // Thus 300.7 clears to 300 and -1.0 to 0xFFFFFFFF, while NaN, which fails f == f,
                // clears to 0.
                v[k] = (GLuint)x;
            }
            gl.glClearBufferuiv(GL_COLOR, j, v);
        } else gl.glClearBufferfv(GL_COLOR, j, pt->color);
    }
    if (d->depth_tex && d->depth_clear) {
        // A depth clear obeys the depth mask, which a pipeline of an earlier pass may have left
        // off.
        gl.glDepthMask(GL_TRUE);
        gl.glClearBufferfv(GL_DEPTH, 0, &d->depth_value);
    }
    d->pass_kind = 1, d->current_pipeline = -1;
    return setup_spent(d, 0);
}

GPU_EXPORT I64 __gpu_begin_render(I64 dev, I64 tex, I64 clear, I64 color) {
    if (!ogl_device_get(dev)) return -1;
    // This fills slot 0 without lowering the count, so targets set earlier for higher slots, and a
    // depth target, still take part.
    __gpu_pass_target(dev, 0, tex, 0, 0, clear, color);
    return __gpu_begin_render_pass(dev);
}

GPU_EXPORT I64 __gpu_begin_compute(I64 dev) {
    OglDevice *d = ogl_device_get(dev);
    if (!d) return -1;
    if (d->pass_kind) end_pass(d);
    ogl_frame_timer_begin(d);
    // A compute pass doesn't use up targets already set; they wait for the next render pass.
    d->pass_kind = 2, d->current_pipeline = -1;
    return 0;
}

void ogl_pass_close(OglDevice *d) {
    if (d->pass_kind) end_pass(d);
}

// ---- Buffer bindings -------------------------------------------------------------

// A buffer for binding from off: the offset lies inside it.
static OglBuffer *bind_buffer(OglDevice *d, I64 buf, I64 off) {
    OglBuffer *b = ogl_buffer_get(buf);
    // A size below 4 counts as 4, here and in the other range checks of this code, so a buffer of
    // size 0 takes offsets 0 to 3.
    if (!b || off < 0 || off >= (b->size < 4 ? 4 : b->size)) return nullptr;
    b->last_use = d->next_serial;
    return b;
}

GPU_EXPORT I64 __gpu_set_vertices(I64 dev, I64 stream, I64 buf, I64 off) {
    OglDevice *d = ogl_device_get(dev);
    OglPipeline *p = d ? ogl_current_pipeline(d) : nullptr;
    // The stride comes from the pipeline and the binding lands in its vertex array, so vertices
    // are set after __gpu_set_pipeline, and again after a switch to another pipeline.
    if (!p || stream < 0 || stream >= OGL_STREAMS || p->stride[stream] < 0 || p->stride[stream] > 2048) return 0;
    OglBuffer *b = bind_buffer(d, buf, off);
    if (b) gl.glBindVertexBuffer((GLuint)stream, b->name, (GLintptr)off, (GLsizei)p->stride[stream]);
    return 0;
}

GPU_EXPORT I64 __gpu_set_indices(I64 dev, I64 buf, I64 off, I64 size) {
    OglDevice *d = ogl_device_get(dev);
    OglPipeline *p = d ? ogl_current_pipeline(d) : nullptr;
    if (!p) return 0;
    // Sizes other than 2 mean 32-bit indices, whose step is then 4 bytes too;
    // index data starts on a multiple of its size, as on the Vulkan back end.
    I64 step = size == 2 ? 2 : 4;
    if (size == 0) {
        d->index_size = 0;  // no index buffer for indexed draws
        return 0;
    }
    // Offset 6 is fine for 16-bit indices and refused for 32-bit ones. A refusal leaves the
    // earlier index buffer in place.
    if (off % step) return 0;
    OglBuffer *b = bind_buffer(d, buf, off);
    if (!b) return 0;
    // The element buffer is part of the bound vertex array, so indices too have to be set again
    // after a switch of pipeline.
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b->name);
    d->index_size = step, d->index_type = step == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, d->index_offset = off;
    return 0;
}

GPU_EXPORT I64 __gpu_set_storage(I64 dev, I64 slot, I64 buf, I64 off) {
    OglDevice *d = ogl_device_get(dev);
    if (!d || slot < 0 || slot >= 32 || off % d->storage_align) return 0;
    OglBuffer *b = bind_buffer(d, buf, off);
    if (!b) return 0;
    // The slot serves as the binding point directly, since shader_compile writes slot numbers into
    // buffer declarations. The range runs to the buffer's end: size 256 from offset 64 gives the
    // shader 192 bytes.
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, (GLuint)slot, b->name, (GLintptr)off,
                         (GLsizeiptr)((b->size < 4 ? 4 : b->size) - off));
    b->shader_write = d->write_serial + 1;
    return 0;
}

// ---- Textures, samplers and images -----------------------------------------------

static GLuint sampler_get(OglDevice *d, I64 filter, I64 address, I64 mip_mode, I64 aniso) {
    // Arguments are brought into range before the key is made, so equal samplers share one entry:
    // an aniso of 0 and one of 1 do, and so do values above the device's limit.
    filter = filter ? 1 : 0, address = address ? 1 : 0;
    if (mip_mode < 0 || mip_mode > 2) mip_mode = 0;
    I64 a = aniso > d->max_aniso ? d->max_aniso : aniso;
    if (a < 1) a = 1;
    // The fields don't overlap: filter is bit 0, address bit 1, mip_mode bits 2 and 3, and
    // anisotropy starts at bit 4. Filter 1, address 1, mip_mode 2 and aniso 8 give 1 + 2 + 8 + 128
    // = 139.
    uint64_t key = (uint64_t)(filter + address * 2 + mip_mode * 4 + a * 16);
    for (int i = 0; i < d->sampler_count; i++)
        if (d->sampler_keys[i] == key) return d->samplers[i];
    // A full cache hands out its first sampler, whatever that one's settings are, instead of
    // failing the bind.
    if (d->sampler_count == OGL_SAMPLERS) return d->samplers[0];
    GLuint s = 0;
    gl.glGenSamplers(1, &s);
    static const GLenum minify[2][3] = {{GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR},
                                        {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR}};
    gl.glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, (GLint)minify[filter][mip_mode]);
    gl.glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, filter ? GL_LINEAR : GL_NEAREST);
    GLint wrap = address ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    gl.glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap);
    gl.glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap);
    gl.glSamplerParameteri(s, GL_TEXTURE_WRAP_R, wrap);
    if (d->max_aniso > 1) gl.glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY, (GLfloat)a);
    d->samplers[d->sampler_count] = s, d->sampler_keys[d->sampler_count++] = key;
    return s;
}

GPU_EXPORT I64 __gpu_set_sampled(I64 dev, I64 slot, I64 tex, I64 filter, I64 address, I64 mip_mode, I64 aniso) {
    OglDevice *d = ogl_device_get(dev);
    OglTexture *t = d ? ogl_texture_get(tex) : nullptr;
    // Unit 31 is the zero fill's own.
    if (!t || slot < 0 || slot >= 31) return 0;
    ogl_texture_settle(t);
    gl.glActiveTexture(GL_TEXTURE0 + (GLenum)slot);
    gl.glBindTexture(t->target, t->name);
    // A sampler object overrides the texture's own filter and wrap settings, so one texture can be
    // read differently in two slots.
    gl.glBindSampler((GLuint)slot, sampler_get(d, filter, address, mip_mode, aniso));
    return 0;
}

GPU_EXPORT I64 __gpu_set_texture(I64 dev, I64 slot, I64 tex, I64 filter, I64 address) {
    return __gpu_set_sampled(dev, slot, tex, filter, address, 0, 1);
}

// The image unit comes from the current pipeline, so the pipeline is set first, and images are set
// again after a switch. Multisample textures, block formats, and levels or layers the texture
// lacks are refused without an error text.
static void set_image(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer, int one_layer) {
    OglDevice *d = ogl_device_get(dev);
    OglPipeline *p = d ? ogl_current_pipeline(d) : nullptr;
    OglTexture *t = p ? ogl_texture_get(tex) : nullptr;
    if (!t || slot < 0 || slot >= OGL_SLOTS || p->image_unit[slot] < 0 || t->target == GL_TEXTURE_2D_MULTISAMPLE ||
        !target_ok(t, mip, one_layer ? layer : 0) || ogl_format_block_bytes(t->format))
        return;
    ogl_texture_settle(t);
    // A whole level of an array or 3D texture is bound layered, so the shader can address its
    // layers. A plain 2D texture or a single picked layer isn't.
    GLboolean layered = one_layer ? GL_FALSE : t->target == GL_TEXTURE_2D ? GL_FALSE : GL_TRUE;
    gl.glBindImageTexture((GLuint)p->image_unit[slot], t->name, (GLint)mip, layered, one_layer ? (GLint)layer : 0,
                          GL_READ_WRITE, ogl_format_internal(t->format));
    t->shader_write = d->write_serial + 1;
}

GPU_EXPORT I64 __gpu_set_image(I64 dev, I64 slot, I64 tex, I64 mip) {
    set_image(dev, slot, tex, mip, 0, 0);
    return 0;
}
GPU_EXPORT I64 __gpu_set_image_layer(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer) {
    set_image(dev, slot, tex, mip, layer, 1);
    return 0;
}

// ---- Texture tables --------------------------------------------------------------

GPU_EXPORT I64 __gpu_table_new(I64 dev, I64 handles, I64 count, I64 filter, I64 address, I64 mip_mode, I64 aniso,
                               I64 out) {
    if (!out) return -1;
    *(I64 *)out = 0;
    OglDevice *d = ogl_device_get(dev);
    if (!d) return -1;
    if (!handles || count < 1 || count > OGL_TABLE_MAX) {
        ogl_error_set(d, "a texture table holds 1 to 4096 textures");
        return -1;
    }
    if (!d->bindless) {
        ogl_error_set(d, "texture tables (OpenGL bindless textures: this driver has none)");
        return -2;
    }
    int slot = ogl_free_slot(tables, sizeof tables[0], OGL_MAX_TABLES);
    if (slot < 0) {
        ogl_error_set(d, "more than 64 texture tables");
        return -5;
    }
    const I64 *h = (const I64 *)handles;
    // Every handle is checked before any is made resident.
    for (I64 i = 0; i < count; i++) {
        OglTexture *t = ogl_texture_get(h[i]);
        if (!t || t->target == GL_TEXTURE_2D_MULTISAMPLE) return -1;
    }
    // One sampler serves the whole table, since a bindless handle fixes a texture and a sampler
    // together.
    GLuint sampler = sampler_get(d, filter, address, mip_mode, aniso);
    for (I64 i = 0; i < count; i++) {
        OglTexture *t = ogl_texture_get(h[i]);
        ogl_texture_settle(t);
        table_handles[i] = gl.glGetTextureSamplerHandleARB(t->name, sampler);
        gl.glMakeTextureHandleResidentARB(table_handles[i]);
    }
    OglTextureTable *tt = &tables[slot];
    gl.glGenBuffers(1, &tt->buffer);
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, tt->buffer);
    // Handles take 8 bytes, so a table of 3 textures is a 24-byte buffer, which __gpu_set_table
    // binds for the shader.
    gl.glBufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)(count * 8), table_handles, GL_DYNAMIC_DRAW);
    tt->in_use = 1, tt->count = count;
    *(I64 *)out = slot + 1;
    return 0;
}

GPU_EXPORT I64 __gpu_table_free(I64 dev, I64 table) {
    OglDevice *d = ogl_device_get(dev);
    if (!d || table < 1 || table > OGL_MAX_TABLES || !tables[table - 1].in_use) return 0;
    OglTextureTable *tt = &tables[table - 1];
    if (d->bindless && tt->count <= OGL_TABLE_MAX) {
        gl.glBindBuffer(GL_COPY_READ_BUFFER, tt->buffer);
        // The record keeps the count but not the handles, so they are read back, which has to
        // happen before the buffer is deleted.
        gl.glGetBufferSubData(GL_COPY_READ_BUFFER, 0, (GLsizeiptr)(tt->count * 8), table_handles);
        for (I64 i = 0; i < tt->count; i++) gl.glMakeTextureHandleNonResidentARB(table_handles[i]);
    }
    gl.glDeleteBuffers(1, &tt->buffer);
    tt->in_use = 0;
    return 0;
}

GPU_EXPORT I64 __gpu_set_table(I64 dev, I64 slot, I64 table) {
    OglDevice *d = ogl_device_get(dev);
    if (!d || slot < 0 || slot >= 32 || table < 1 || table > OGL_MAX_TABLES || !tables[table - 1].in_use) return 0;
    OglTextureTable *tt = &tables[table - 1];
    // Tables share the binding points of __gpu_set_storage, so a table replaces a buffer bound in
    // the same slot.
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, (GLuint)slot, tt->buffer, 0, (GLsizeiptr)(tt->count * 8));
    return 0;
}

// ---- Scissor and viewport --------------------------------------------------------

GPU_EXPORT I64 __gpu_set_scissor(I64 dev, I64 x, I64 y, I64 w, I64 h) {
    OglDevice *d = ogl_device_get(dev);
    // A width or height of 0 is taken and clips everything away. Negative ones would be an OpenGL
    // error.
    if (!d || w < 0 || h < 0) return 0;
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glScissor((GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h);
    return 0;
}

GPU_EXPORT I64 __gpu_set_viewport(I64 dev, I64 viewport) {
    OglDevice *d = ogl_device_get(dev);
    if (!d || !viewport) return 0;
    float v[6];
    // The block holds x, y, width and height, then near and far depth. Copying it out puts no
    // demand on the caller's alignment.
    memcpy(v, (const void *)viewport, sizeof v);
    gl.glViewportIndexedf(0, v[0], v[1], v[2], v[3]);
    gl.glDepthRangef(v[4], v[5]);
    return 0;
}

// ---- Draws and dispatches --------------------------------------------------------

static void base_instance(OglPipeline *p, GLuint first) {
    // The location is -1 where the linked program has no such uniform. Where it has, the uniform
    // carries the base that gl_InstanceID leaves out.
    if (p->base_instance_at >= 0) gl.glProgramUniform1uiv(p->program, p->base_instance_at, 1, &first);
}

// Counts OpenGL takes as 32-bit values: negative ones draw nothing.
static int counts_ok(I64 a, I64 b) { return a >= 0 && b >= 0 && a <= 0x7FFFFFFF && b <= 0x7FFFFFFF; }

GPU_EXPORT I64 __gpu_draw(I64 dev, I64 first_vertex, I64 vertices, I64 first_instance, I64 instances) {
    OglDevice *d = ogl_device_get(dev);
    OglPipeline *p = d ? ogl_current_pipeline(d) : nullptr;
    if (!p || !counts_ok(vertices, instances) || !counts_ok(first_vertex, first_instance)) return 0;
    base_instance(p, (GLuint)first_instance);
    gl.glDrawArraysInstancedBaseInstance(p->mode, (GLint)first_vertex, (GLsizei)vertices, (GLsizei)instances,
                                         (GLuint)first_instance);
    return 0;
}

GPU_EXPORT I64 __gpu_draw_indexed(I64 dev, I64 first_index, I64 indices, I64 vertex_offset, I64 first_instance,
                                  I64 instances) {
    OglDevice *d = ogl_device_get(dev);
    OglPipeline *p = d ? ogl_current_pipeline(d) : nullptr;
    if (!p || !d->index_size || !counts_ok(indices, instances) || !counts_ok(first_index, first_instance) ||
        vertex_offset < -0x7FFFFFFF || vertex_offset > 0x7FFFFFFF)
        return 0;
    base_instance(p, (GLuint)first_instance);
    // OpenGL takes a byte offset in place of a pointer: index_offset 100, 16-bit indices and
    // first_index 6 give 100 + 2 * 6 = 112.
    gl.glDrawElementsInstancedBaseVertexBaseInstance(
        p->mode, (GLsizei)indices, d->index_type, (const void *)(intptr_t)(d->index_offset + d->index_size * first_index),
        (GLsizei)instances, (GLint)vertex_offset, (GLuint)first_instance);
    return 0;
}

// An argument buffer holding count records of stride bytes from off.
static OglBuffer *args_buffer(I64 buf, I64 off, I64 count, I64 stride) {
    OglBuffer *b = ogl_buffer_get(buf);
    if (!b || off < 0 || off % 4 || count < 0 || count > 0x7FFFFFFF) return nullptr;
    I64 n = b->size < 4 ? 4 : b->size;
    // With size 100, off 20 and stride 20, 80 bytes are left and (80 - 20) / 20 = 3 records fit
    // after the first, so a count of 4 passes and 5 is refused. A count of 0 needs no room.
    if (off > n || (count > 0 && (n - off < stride || (n - off - stride) / stride < count - 1))) return nullptr;
    return b;
}

GPU_EXPORT I64 __gpu_draw_indirect(I64 dev, I64 buf, I64 off, I64 count, I64 indexed) {
    OglDevice *d = ogl_device_get(dev);
    OglPipeline *p = d ? ogl_current_pipeline(d) : nullptr;
    if (!p || (indexed && !d->index_size)) return 0;
    // An indexed record has five 32-bit fields, a plain one four.
    OglBuffer *b = args_buffer(buf, off, count, indexed ? 20 : 16);
    if (!b) return 0;
    // The first instance sits in the GPU's records and isn't read here, so the uniform gets 0.
    base_instance(p, 0);
    gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, b->name);
    if (indexed) gl.glMultiDrawElementsIndirect(p->mode, d->index_type, (const void *)(intptr_t)off, (GLsizei)count, 20);
    else gl.glMultiDrawArraysIndirect(p->mode, (const void *)(intptr_t)off, (GLsizei)count, 16);
    b->last_use = d->next_serial;
    return 0;
}

GPU_EXPORT I64 __gpu_draw_indirect_count(I64 dev, I64 buf, I64 off, I64 count_buf, I64 count_off, I64 max_count,
                                         I64 indexed) {
    OglDevice *d = ogl_device_get(dev);
    OglPipeline *p = d ? ogl_current_pipeline(d) : nullptr;
    if (!p || !d->indirect_count || (indexed && !d->index_size)) return 0;
    // Room is needed for max_count records, since the real count lies in a GPU buffer and is
    // capped at max_count there.
    OglBuffer *b = args_buffer(buf, off, max_count, indexed ? 20 : 16);
    OglBuffer *c = ogl_buffer_get(count_buf);
    if (!b || !c || count_off < 0 || count_off % 4 || count_off > (c->size < 4 ? 4 : c->size) - 4) return 0;
    base_instance(p, 0);
    gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, b->name);
    gl.glBindBuffer(GL_PARAMETER_BUFFER, c->name);
    if (indexed)
        gl.glMultiDrawElementsIndirectCount(p->mode, d->index_type, (const void *)(intptr_t)off, (GLintptr)count_off,
                                            (GLsizei)max_count, 20);
    else gl.glMultiDrawArraysIndirectCount(p->mode, (const void *)(intptr_t)off, (GLintptr)count_off, (GLsizei)max_count, 16);
    b->last_use = c->last_use = d->next_serial;
    return 0;
}

GPU_EXPORT I64 __gpu_dispatch(I64 dev, I64 x, I64 y, I64 z) {
    OglDevice *d = ogl_device_get(dev);
    OglPipeline *p = d ? ogl_current_pipeline(d) : nullptr;
    // Group counts are unsigned in OpenGL, so they may go up to 0xFFFFFFFF, beyond the limit for
    // draws; the casts would cut larger ones down.
    if (!p || x < 0 || y < 0 || z < 0 || x > 0xFFFFFFFFll || y > 0xFFFFFFFFll || z > 0xFFFFFFFFll) return 0;
    gl.glDispatchCompute((GLuint)x, (GLuint)y, (GLuint)z);
    return 0;
}

GPU_EXPORT I64 __gpu_dispatch_indirect(I64 dev, I64 buf, I64 off) {
    OglDevice *d = ogl_device_get(dev);
    OglPipeline *p = d ? ogl_current_pipeline(d) : nullptr;
    OglBuffer *b = p ? ogl_buffer_get(buf) : nullptr;
    // The three group counts take 12 bytes: size 16 allows offsets 0 and 4, while a size below 12
    // makes the limit negative and refuses every offset.
    if (!b || off < 0 || off % 4 || off > (b->size < 4 ? 4 : b->size) - 12) return 0;
    gl.glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, b->name);
    gl.glDispatchComputeIndirect((GLintptr)off);
    b->last_use = d->next_serial;
    return 0;
}
