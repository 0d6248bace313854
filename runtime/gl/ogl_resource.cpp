// Buffers and textures of the OpenGL back end: creation with lazy zero
// filling, host writes and clears, read-back, readiness, mipmaps,
// multisampled textures and release. Ranges, rectangles, levels and layers
// are checked before they reach OpenGL, sizes and level counts before an
// object is made, and glGetError after it was made: an object OpenGL refused
// is never handed out.
#include <cstdlib>
#include <cstring>

#include "ogl_internal.h"

// A handle is a slot's index plus one, so slot 0 is handle 1 and 0 is left to mean no object. The
// in_use field decides whether a handle counts; the other fields of a freed slot stay as they were
// until the next creation clears the record.
OglBuffer ogl_buffers[OGL_MAX_BUFFERS];
OglTexture ogl_textures[OGL_MAX_TEXTURES];

// Empties OpenGL's error state, which may hold several errors and gives back one per call. It runs
// just before storage is requested, so that the glGetError after it reports on that request and
// not on older work. The limit of 64 ends the loop if the context keeps reporting errors.
static void drain_errors() {
    for (int i = 0; i < 64 && gl.glGetError() != 0; i++) {
    }
}

OglBuffer *ogl_buffer_get(I64 h) {
    return h >= 1 && h <= OGL_MAX_BUFFERS && ogl_buffers[h - 1].in_use ? &ogl_buffers[h - 1] : nullptr;
}
OglTexture *ogl_texture_get(I64 h) {
    return h >= 1 && h <= OGL_MAX_TEXTURES && ogl_textures[h - 1].in_use ? &ogl_textures[h - 1] : nullptr;
}

// The size of a level, halved and rounded down per mip and at least 1: an extent of 5 gives 5, 2,
// 1, 1. The test on mip keeps the shift below the width of I64, past which it would be undefined.
I64 ogl_mip_extent(I64 v, I64 mip) {
    I64 e = mip < 63 ? v >> mip : 0;
    return e < 1 ? 1 : e;
}

// A creation's device: the output handle is set to 0 first; null when either
// the output or the device is missing.
static OglDevice *creation_device(I64 dev, I64 out) {
    if (!out) return nullptr;
    *(I64 *)out = 0;
    return ogl_device_get(dev);
}

// ---- Buffers ---------------------------------------------------------------------

static int range_ok(I64 off, I64 len, I64 n) { return gpu_range_ok(off, len, n); }

// Every buffer has at least 4 bytes, as on the Vulkan back end.
static I64 buffer_bytes(OglBuffer *b) { return b->size < 4 ? 4 : b->size; }

// Returns 0 with the handle in out, -1 without an output or device, -2 when the driver refuses the
// request, and -5 when slots or memory run out. The table record is filled after the last check
// that can fail, so a failed call leaves the slot free.
GPU_EXPORT I64 __gpu_buffer(I64 dev, I64 size, I64 flags, I64 out) {
    OglDevice *d = creation_device(dev, out);
    if (!d) return -1;
    int slot = ogl_free_slot(ogl_buffers, sizeof ogl_buffers[0], OGL_MAX_BUFFERS);
    if (slot < 0) {
        ogl_error_set(d, "more than 4096 GPU buffers");
        return -5;
    }
    // Sizes below 4, zero and negative ones included, get 4 real bytes. The record keeps the
    // requested size, and buffer_bytes must apply the same rule, since the later range checks rely
    // on it.
    I64 real = size < 4 ? 4 : size;
    int host = (flags & 4) != 0;
    GLuint name = 0;
    gl.glGenBuffers(1, &name);
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, name);
    drain_errors();
    // Bit 4 of flags asks for a buffer the host reads. It gets a persistent mapping if the driver
    // offers glBufferStorage; otherwise it is an ordinary buffer with a read hint, and reads go
    // through glGetBufferSubData.
    int storage = host && gl.glBufferStorage;
    // Storage made this way is immutable, and GL_DYNAMIC_STORAGE_BIT is what still lets
    // __gpu_buffer_write use glBufferSubData on it. The mapping made further down may ask only for
    // access bits granted here.
    if (storage)
        gl.glBufferStorage(GL_COPY_WRITE_BUFFER, (GLsizeiptr)real, nullptr,
                           GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT | GL_DYNAMIC_STORAGE_BIT |
                               GL_CLIENT_STORAGE_BIT);
    else gl.glBufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)real, nullptr, host ? GL_DYNAMIC_READ : GL_DYNAMIC_DRAW);
    GLenum e = gl.glGetError();
    if (e != 0) {
        drain_errors();
        gl.glDeleteBuffers(1, &name);
        ogl_error_set(d, e == GL_OUT_OF_MEMORY ? "the driver has no memory for the buffer"
                                               : "the driver can't make the buffer (its size)");
        return e == GL_OUT_OF_MEMORY ? -5 : -2;
    }
    // New storage has undefined contents. A null data pointer makes this call fill the buffer with
    // zeros.
    gl.glClearBufferData(GL_COPY_WRITE_BUFFER, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, nullptr);
    OglBuffer *b = &ogl_buffers[slot];
    memset(b, 0, sizeof *b);
    // If mapping fails, mapped stays null and the buffer is treated like one without a mapping
    // from then on.
    if (storage)
        b->mapped = (uint8_t *)gl.glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, (GLsizeiptr)real,
                                                   GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT);
    b->in_use = 1, b->owner = dev, b->name = name, b->size = size;
    // The zero fill above is a queued command, and a read through the mapping would not wait for
    // it by itself. Stamping the serial of the coming fence makes the first read wait; 0 means
    // there is nothing to wait for.
    b->last_use = b->mapped ? d->next_serial : 0;
    *(I64 *)out = slot + 1;
    return 0;
}

// A bad handle, a null source or a range outside the buffer drops the write and still returns 0,
// so the result does not tell the caller whether bytes were written.
GPU_EXPORT I64 __gpu_buffer_write(I64 dev, I64 buf, I64 off, I64 src, I64 len) {
    OglDevice *d = ogl_device_get(dev);
    OglBuffer *b = d ? ogl_buffer_get(buf) : nullptr;
    if (!b || !src || !range_ok(off, len, buffer_bytes(b))) return 0;
    // OpenGL does not order shader storage writes against later buffer commands without a barrier,
    // so this has to come before the update.
    ogl_host_barrier(d, b->shader_write);
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, b->name);
    gl.glBufferSubData(GL_COPY_WRITE_BUFFER, (GLintptr)off, (GLsizeiptr)len, (const void *)src);
    // The update may still be queued when this returns, and a mapped read bypasses OpenGL's own
    // ordering, so it needs this serial to wait on.
    if (b->mapped) b->last_use = d->next_serial;
    return 0;
}

GPU_EXPORT I64 __gpu_buffer_clear(I64 dev, I64 buf, I64 off, I64 len) {
    OglDevice *d = ogl_device_get(dev);
    OglBuffer *b = d ? ogl_buffer_get(buf) : nullptr;
    if (!b || !range_ok(off, len, buffer_bytes(b))) return 0;
    ogl_host_barrier(d, b->shader_write);
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, b->name);
    // Clearing in units of one byte lets offset and length be any number; a wider format would
    // demand multiples of its size.
    gl.glClearBufferSubData(GL_COPY_WRITE_BUFFER, GL_R8UI, (GLintptr)off, (GLsizeiptr)len, GL_RED_INTEGER,
                            GL_UNSIGNED_BYTE, nullptr);
    if (b->mapped) b->last_use = d->next_serial;
    return 0;
}

GPU_EXPORT I64 __gpu_buffer_read(I64 dev, I64 buf, I64 off, I64 dst, I64 len) {
    OglDevice *d = ogl_device_get(dev);
    OglBuffer *b = d ? ogl_buffer_get(buf) : nullptr;
    if (!b) return -1;
    // An empty read succeeds before the destination is looked at, so a null dst with length 0 is
    // no error.
    if (len <= 0) return 0;
    if (!dst || !range_ok(off, len, buffer_bytes(b))) {
        ogl_error_set(d, "the read reaches outside the buffer");
        return -1;
    }
    if (b->mapped) {
        // Two cases need a new fence before waiting: a shader wrote the buffer after the last
        // barrier, or its last use carries a serial not yet submitted. With next_serial at 8, a
        // last_use of 8 has no fence behind it, while 7 can be waited on directly.
        if (d->barrier_serial < b->shader_write || b->last_use >= d->next_serial) ogl_fence_submit(d);
        // The wait must finish before the memcpy, which reads the mapped memory with no help from
        // OpenGL.
        if (b->last_use) ogl_serial_wait(d, b->last_use);
        memcpy((void *)dst, b->mapped + off, (size_t)len);
        return 0;
    }
    ogl_host_barrier(d, b->shader_write);
    gl.glBindBuffer(GL_COPY_READ_BUFFER, b->name);
    // Unlike the mapped path, this call itself waits until earlier commands that write the buffer
    // have taken effect.
    gl.glGetBufferSubData(GL_COPY_READ_BUFFER, (GLintptr)off, (GLsizeiptr)len, (void *)dst);
    // The finished read lets completed move forward, but not to a serial still being recorded:
    // with last_use and next_serial both 8 it becomes 7. In the other case it is raised to
    // last_use and not lowered.
    if (b->last_use >= d->next_serial) d->completed = d->next_serial - 1;
    else if (b->last_use > d->completed) d->completed = b->last_use;
    return 0;
}

// An unknown or freed handle counts as ready, as does a buffer with no recorded use, so a loop
// that polls it comes to an end.
GPU_EXPORT I64 __gpu_buffer_ready(I64 dev, I64 buf) {
    OglDevice *d = ogl_device_get(dev);
    OglBuffer *b = d ? ogl_buffer_get(buf) : nullptr;
    if (!b || b->last_use == 0) return 1;
    return ogl_serial_ready(d, b->last_use);
}

GPU_EXPORT I64 __gpu_buffer_free(I64 dev, I64 buf) {
    OglDevice *d = ogl_device_get(dev);
    OglBuffer *b = d ? ogl_buffer_get(buf) : nullptr;
    if (!b) return 0;
    // No wait is needed: OpenGL lets queued commands finish with the storage. Deleting the buffer
    // also ends its mapping, so the pointer in mapped is dead from here on.
    gl.glDeleteBuffers(1, &b->name);
    b->in_use = 0;
    return 0;
}

// ---- Textures --------------------------------------------------------------------

static I64 layer_count(OglTexture *t) { return t->layers; }

// Uploads zeros to each mip and layer, or with all at 0 just to those whose bit is set in
// undefined. The zeros come from a temporary unpack buffer, and while it is bound the null data
// pointers below mean offset 0 in it.
static void zero_fill(OglTexture *t, int all) {
    int block = ogl_format_block_bytes(t->format);
    // The size of one layer of mip 0, or of all its slices for a 3D texture. Smaller levels reuse
    // the start of it. With 16-byte blocks, 10 by 6 texels take 3 by 2 blocks, so 96 bytes.
    I64 size = block ? (t->width + 3) / 4 * block * ((t->height + 3) / 4)
                     : t->width * t->height * ogl_format_texel_bytes(t->format) * (t->target == GL_TEXTURE_3D ? t->depth : 1);
    GLuint pbo = 0;
    gl.glGenBuffers(1, &pbo);
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo);
    gl.glBufferData(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)size, nullptr, GL_DYNAMIC_DRAW);
    gl.glClearBufferData(GL_PIXEL_UNPACK_BUFFER, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, nullptr);
    // Binding on unit 31 leaves the textures on the lower units in place. The active unit stays at
    // 31 afterwards.
    gl.glActiveTexture(GL_TEXTURE0 + 31);
    gl.glBindTexture(t->target, t->name);
    GLenum internal = ogl_format_internal(t->format), pf = ogl_format_pixel_format(t->format),
           pt = ogl_format_pixel_type(t->format);
    I64 layers = layer_count(t);
    for (I64 m = 0; m < t->mips; m++) {
        I64 w = ogl_mip_extent(t->width, m), h = ogl_mip_extent(t->height, m), dd = ogl_mip_extent(t->depth, m);
        for (I64 l = 0; l < layers; l++) {
            // Bits run layer by layer within a mip: with 3 layers, mip 2 and layer 1 give bit 7.
            // ogl_texture_mark_defined must use the same order.
            I64 bit = m * layers + l;
            if (!all && (bit >= 64 || !(t->undefined >> bit & 1))) continue;
            if (block) {
                GLsizei n = (GLsizei)((w + 3) / 4 * block * ((h + 3) / 4));
                if (t->target == GL_TEXTURE_2D)
                    gl.glCompressedTexSubImage2D(t->target, (GLint)m, 0, 0, (GLsizei)w, (GLsizei)h, internal, n, nullptr);
                else
                    gl.glCompressedTexSubImage3D(t->target, (GLint)m, 0, 0, (GLint)l, (GLsizei)w, (GLsizei)h, 1, internal,
                                                 n, nullptr);
            } else if (t->target == GL_TEXTURE_2D) {
                gl.glTexSubImage2D(t->target, (GLint)m, 0, 0, (GLsizei)w, (GLsizei)h, pf, pt, nullptr);
            } else if (t->target == GL_TEXTURE_3D) {
                // A 3D texture has a layer count of 1, so one bit stands for a whole level and all
                // its slices are filled at once.
                gl.glTexSubImage3D(t->target, (GLint)m, 0, 0, 0, (GLsizei)w, (GLsizei)h, (GLsizei)dd, pf, pt, nullptr);
            } else {
                gl.glTexSubImage3D(t->target, (GLint)m, 0, 0, (GLint)l, (GLsizei)w, (GLsizei)h, 1, pf, pt, nullptr);
            }
        }
    }
    // If this buffer stayed bound, later uploads would take their host pointers as offsets into
    // it.
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    gl.glDeleteBuffers(1, &pbo);
    t->undefined = 0;
}

// Has to run before a texture's contents are used or partly overwritten. Once the mask is 0 it
// costs just the test.
void ogl_texture_settle(OglTexture *t) {
    if (t->undefined) zero_fill(t, 0);
}
// Tells the lazy fill that this subresource now has contents. Textures with more than 64
// subresources were filled at creation and have no bits to clear.
void ogl_texture_mark_defined(OglTexture *t, I64 mip, I64 layer) {
    I64 bit = mip * layer_count(t) + layer;
    if (bit >= 0 && bit < 64) t->undefined &= ~(1ull << bit);
}
// A target that is cleared anyway needs no zeros first, so its bit is just dropped. A 3D level
// shares one bit among its slices, so clearing one slice does not define the level, and the fill
// runs instead.
void ogl_texture_prepare_target(OglTexture *t, I64 mip, I64 layer, int clear) {
    if (clear && t->target != GL_TEXTURE_3D) ogl_texture_mark_defined(t, mip, layer);
    else ogl_texture_settle(t);
}

// Counts the levels down to a largest extent of 1: 10, 5, 2, 1 makes 4.
static I64 max_levels(I64 w, I64 h, I64 d) {
    I64 m = w > h ? w : h;
    if (d > m) m = d;
    I64 n = 1;
    while (m > 1) m >>= 1, n++;
    return n;
}

// A query that fails leaves v at 0, and a limit of 0 makes the creation checks refuse the texture.
static GLint get_int(GLenum what) {
    GLint v = 0;
    gl.glGetIntegerv(what, &v);
    return v;
}

// A texture record for a GL texture that was just made: the lowest free one.
static int texture_slot(OglDevice *d) {
    int slot = ogl_free_slot(ogl_textures, sizeof ogl_textures[0], OGL_MAX_TEXTURES);
    if (slot < 0) ogl_error_set(d, "more than 1024 GPU textures");
    return slot;
}

static const char *const TEXTURE_REFUSED = "the driver can't make the texture (its size or format)";

// Kind 1 is an array, 2 is 3D, and anything else becomes a plain 2D texture. An unknown format
// becomes 0, a mip count below 1 becomes 1, and layers or depth that the kind does not use are
// forced to 1 before the checks. The unnamed argument is ignored.
GPU_EXPORT I64 __gpu_texture_new(I64 dev, I64 kind, I64 w, I64 h, I64 depth, I64 layers, I64 mips, I64 fmt, I64,
                                 I64 out) {
    OglDevice *d = creation_device(dev, out);
    if (!d) return -1;
    int slot = texture_slot(d);
    if (slot < 0) return -5;
    if (kind < 0 || kind > 2) kind = 0;
    I64 code = fmt >= 0 && fmt <= 30 ? fmt : 0;
    if (mips < 1) mips = 1;
    if (kind != 1) layers = 1;
    if (kind != 2) depth = 1;
    I64 most = kind == 2 ? get_int(GL_MAX_3D_TEXTURE_SIZE) : get_int(GL_MAX_TEXTURE_SIZE);
    int block = ogl_format_block_bytes(code);
    // Sizes, level counts and formats OpenGL would refuse are refused here.
    if (w < 1 || h < 1 || depth < 1 || layers < 1 || w > most || h > most || depth > most ||
        layers > get_int(GL_MAX_ARRAY_TEXTURE_LAYERS) || mips > max_levels(w, h, depth) || (block && !d->bc) ||
        (block && kind == 2) || (ogl_format_is_depth(code) && kind == 2)) {
        ogl_error_set(d, TEXTURE_REFUSED);
        return -2;
    }
    GLenum target = kind == 1 ? GL_TEXTURE_2D_ARRAY : kind == 2 ? GL_TEXTURE_3D : GL_TEXTURE_2D;
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    gl.glBindTexture(target, name);
    drain_errors();
    GLenum internal = ogl_format_internal(code);
    // These calls allocate all levels at once and fix their number, size and format for the
    // texture's life.
    if (kind == 1) gl.glTexStorage3D(target, (GLsizei)mips, internal, (GLsizei)w, (GLsizei)h, (GLsizei)layers);
    else if (kind == 2) gl.glTexStorage3D(target, (GLsizei)mips, internal, (GLsizei)w, (GLsizei)h, (GLsizei)depth);
    else gl.glTexStorage2D(target, (GLsizei)mips, internal, (GLsizei)w, (GLsizei)h);
    GLenum e = gl.glGetError();
    if (e != 0) {
        drain_errors();
        gl.glDeleteTextures(1, &name);
        ogl_error_set(d, e == GL_OUT_OF_MEMORY ? "the driver has no memory for the texture" : TEXTURE_REFUSED);
        return e == GL_OUT_OF_MEMORY ? -5 : -2;
    }
    OglTexture *t = &ogl_textures[slot];
    memset(t, 0, sizeof *t);
    t->in_use = 1, t->owner = dev, t->name = name, t->width = w, t->height = h, t->format = code;
    t->target = target, t->mips = mips, t->depth = depth, t->layers = layers;
    // One bit for each subresource: 2 layers and 3 mips give 6 bits, a mask of 63. A count of 64
    // is set apart because shifting by 64 is undefined, and beyond that the mask is too small, so
    // the zeros are written at once.
    I64 n = layers * mips;
    if (n < 64) t->undefined = (1ull << n) - 1;
    else if (n == 64) t->undefined = ~0ull;
    else zero_fill(t, 1);
    *(I64 *)out = slot + 1;
    return 0;
}

GPU_EXPORT I64 __gpu_texture(I64 dev, I64 w, I64 h, I64 fmt, I64 flags, I64 out) {
    return __gpu_texture_new(dev, 0, w, h, 1, 1, 1, fmt, flags, out);
}

GPU_EXPORT I64 __gpu_texture_ms(I64 dev, I64 w, I64 h, I64 fmt, I64 samples, I64 out) {
    OglDevice *d = creation_device(dev, out);
    if (!d) return -1;
    int slot = texture_slot(d);
    if (slot < 0) return -5;
    // An unknown format becomes 0, which __gpu_samples_ok turns down, so the check below asks
    // about format 2 in its place.
    I64 code = fmt >= 0 && fmt <= 30 ? fmt : 0;
    const char *refused = "the driver can't make the multisampled texture (its size, format or count)";
    // OpenGL rounds a count it does not list up to one it does: that count is refused here.
    if (w < 1 || h < 1 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || ogl_format_block_bytes(code) ||
        !__gpu_samples_ok(dev, code ? code : 2, samples)) {
        ogl_error_set(d, refused);
        return -2;
    }
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    gl.glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, name);
    drain_errors();
    gl.glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, (GLsizei)samples, ogl_format_internal(code), (GLsizei)w,
                                 (GLsizei)h, GL_TRUE);
    GLenum e = gl.glGetError();
    if (e != 0) {
        drain_errors();
        gl.glDeleteTextures(1, &name);
        ogl_error_set(d, e == GL_OUT_OF_MEMORY ? "the driver has no memory for the texture" : refused);
        return e == GL_OUT_OF_MEMORY ? -5 : -2;
    }
    // Multisampled textures take no uploads from host memory, so zero_fill cannot serve them. They
    // are cleared here through the scratch framebuffer, and undefined stays 0 in their record.
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d->scratch_fb);
    static const GLfloat zeros[4] = {0, 0, 0, 0};
    static const GLuint uzeros[4] = {0, 0, 0, 0};
    if (ogl_format_is_depth(code)) {
        gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE, name, 0);
        // The depth clear obeys the depth mask and would change nothing while depth writes are
        // off.
        gl.glDepthMask(GL_TRUE);
        gl.glClearBufferfv(GL_DEPTH, 0, zeros);
        gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE, 0, 0);
    } else {
        gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, name, 0);
        GLenum att = GL_COLOR_ATTACHMENT0;
        gl.glDrawBuffers(1, &att);
        // Integer formats need the integer clear; a float clear on them gives undefined results.
        if (ogl_format_is_integer(code)) gl.glClearBufferuiv(GL_COLOR, 0, uzeros);
        else gl.glClearBufferfv(GL_COLOR, 0, zeros);
        gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, 0, 0);
    }
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    OglTexture *t = &ogl_textures[slot];
    memset(t, 0, sizeof *t);
    t->in_use = 1, t->owner = dev, t->name = name, t->width = w, t->height = h, t->format = code;
    t->target = GL_TEXTURE_2D_MULTISAMPLE, t->mips = 1, t->depth = 1, t->layers = 1;
    *(I64 *)out = slot + 1;
    return 0;
}

// Returns 1 only for a sample count the driver lists for this format, and 0 for a bad device,
// format 0 or a block-compressed format.
GPU_EXPORT I64 __gpu_samples_ok(I64 dev, I64 fmt, I64 samples) {
    OglDevice *d = ogl_device_get(dev);
    if (!d || fmt <= 0 || fmt > 30 || ogl_format_block_bytes(fmt)) return 0;
    GLenum internal = ogl_format_internal(fmt);
    GLint n = 0;
    gl.glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, internal, GL_NUM_SAMPLE_COUNTS, 1, &n);
    // The second query writes n values into counts, so n must not exceed that array's 16 entries.
    if (n > 16) n = 16;
    if (n <= 0) return 0;
    GLint counts[16] = {0};
    gl.glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, internal, GL_SAMPLES, n, counts);
    for (GLint i = 0; i < n; i++)
        if (counts[i] == samples) return 1;
    return 0;
}

// A subresource the texture has: a mip below its count and a layer below its
// layers (a slice below the level's depth for 3D textures).
static int subresource_ok(OglTexture *t, I64 mip, I64 layer) {
    if (mip < 0 || mip >= t->mips || layer < 0) return 0;
    // The slices of a 3D texture shrink with the mip: a depth of 8 leaves 2 slices at mip 2, so
    // layers 0 and 1 pass. Array layers stay the same at each mip.
    return t->target == GL_TEXTURE_3D ? layer < ogl_mip_extent(t->depth, mip) : layer < t->layers;
}


// Writes a rectangle of one level and layer from rows that start pitch bytes apart; for block
// formats a row is a row of blocks. Arguments that fail a check drop the write, and the result is
// still 0.
GPU_EXPORT I64 __gpu_texture_write_at(I64 dev, I64 tex, I64 mip, I64 layer, I64 x, I64 y, I64 w, I64 h, I64 src,
                                      I64 pitch) {
    OglDevice *d = ogl_device_get(dev);
    OglTexture *t = d ? ogl_texture_get(tex) : nullptr;
    if (!t || w <= 0 || h <= 0 || !src || t->target == GL_TEXTURE_2D_MULTISAMPLE || !subresource_ok(t, mip, layer))
        return 0;
    I64 lw = ogl_mip_extent(t->width, mip), lh = ogl_mip_extent(t->height, mip);
    // Once x and y are known to lie within the level, comparing against the space left avoids the
    // sum x + w, which could overflow.
    if (x < 0 || y < 0 || x > lw || y > lh || w > lw - x || h > lh - y) return 0;
    // On a level 10 texels wide, x = 4 with w = 6 passes because it reaches the edge, while w = 5
    // ends at 9, inside a block, and is refused.
    int block = ogl_format_block_bytes(t->format);
    // Block-compressed rectangles start on a block and cover whole blocks, or reach the level's edge.
    if (block && (x % 4 || y % 4 || ((x + w) % 4 && x + w != lw) || ((y + h) % 4 && y + h != lh))) return 0;
    I64 row_bytes, rows;
    gpu_region_rows(t->format, w, h, &row_bytes, &rows);
    if (pitch < row_bytes) return 0;
    ogl_host_barrier(d, t->shader_write);
    // Only a write that covers the whole subresource can skip the zero fill. One slice of a 3D
    // level counts as partial, since its bit covers all slices. The fill has to come before the
    // upload, or it would later wipe the new texels.
    int partial = t->target == GL_TEXTURE_3D || x != 0 || y != 0 || w != lw || h != lh;
    if (partial) ogl_texture_settle(t);
    else ogl_texture_mark_defined(t, mip, layer);
    gl.glBindTexture(t->target, t->name);
    const uint8_t *s = (const uint8_t *)src;
    if (block) {
        GLenum internal = ogl_format_internal(t->format);
        // Compressed uploads here take packed data, so a matching pitch sends all block rows in
        // one call and any other pitch sends them one by one.
        I64 v = pitch == row_bytes ? rows : 1;
        for (I64 k = 0; k < rows; k += v) {
            I64 r = 4 * k, n = 4 * v;
            // The last block row may stick out past the level's edge: at height 10 from y = 0, the
            // third row starts at 8 and covers 2 texel rows, not 4.
            if (n > lh - y - r) n = lh - y - r;
            if (t->target == GL_TEXTURE_2D)
                gl.glCompressedTexSubImage2D(t->target, (GLint)mip, (GLint)x, (GLint)(y + r), (GLsizei)w, (GLsizei)n,
                                             internal, (GLsizei)(row_bytes * v), s + pitch * k);
            else
                gl.glCompressedTexSubImage3D(t->target, (GLint)mip, (GLint)x, (GLint)(y + r), (GLint)layer, (GLsizei)w,
                                             (GLsizei)n, 1, internal, (GLsizei)(row_bytes * v), s + pitch * k);
        }
        return 0;
    }
    GLenum pf = ogl_format_pixel_format(t->format), pt = ogl_format_pixel_type(t->format);
    I64 texel = ogl_format_texel_bytes(t->format);
    // A pitch that is no whole number of texels goes one row at a time.
    int by_rows = pitch % texel != 0;
    // The row length counts texels, not bytes: with 4-byte texels a pitch of 1024 becomes 256,
    // while 1022 does not divide and goes by rows. A value of 0 takes the width of the upload.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, by_rows ? 0 : (GLint)(pitch / texel));
    for (I64 r = 0; r < (by_rows ? h : 1); r++) {
        I64 ry = y + r, rh = by_rows ? 1 : h;
        if (t->target == GL_TEXTURE_2D)
            gl.glTexSubImage2D(t->target, (GLint)mip, (GLint)x, (GLint)ry, (GLsizei)w, (GLsizei)rh, pf, pt,
                               s + pitch * r);
        else
            gl.glTexSubImage3D(t->target, (GLint)mip, (GLint)x, (GLint)ry, (GLint)layer, (GLsizei)w, (GLsizei)rh, 1,
                               pf, pt, s + pitch * r);
    }
    // This setting belongs to the context, and zero_fill counts on packed rows, so it must be put
    // back.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return 0;
}

GPU_EXPORT I64 __gpu_texture_write(I64 dev, I64 tex, I64 x, I64 y, I64 w, I64 h, I64 src, I64 pitch) {
    return __gpu_texture_write_at(dev, tex, 0, 0, x, y, w, h, src, pitch);
}

// Refuses a destination that cannot hold rows of row_bytes, pitch apart.
static int destination_fits(OglDevice *d, I64 dst, I64 pitch, I64 cap, I64 row_bytes, I64 rows) {
    if (gpu_rows_fit(dst, pitch, cap, row_bytes, rows)) return 1;
    char text[160];
    gpu_text_rows_too_small(text, sizeof text, rows, row_bytes);
    ogl_error_set(d, text);
    return 0;
}

// One whole subresource, its rows packed, into dst.
static void read_packed(OglDevice *d, OglTexture *t, I64 mip, I64 layer, void *dst) {
    int block = ogl_format_block_bytes(t->format);
    I64 w = ogl_mip_extent(t->width, mip), h = ogl_mip_extent(t->height, mip);
    gl.glBindTexture(t->target, t->name);
    if (block) {
        // This call returns a whole level. That is exactly the wanted image for a 2D texture, but
        // for an array it would write all layers into a dst that has room for one.
        if (t->target == GL_TEXTURE_2D) {
            gl.glGetCompressedTexImage(t->target, (GLint)mip, dst);
            return;
        }
        // The bytes of one layer: 8 by 8 texels with 16-byte blocks take 64, so layer 3 starts at
        // offset 192 of the temporary buffer, and only that part is copied to dst.
        I64 e = block * ((w + 3) / 4) * ((h + 3) / 4);
        GLuint pbo = 0;
        gl.glGenBuffers(1, &pbo);
        gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
        gl.glBufferData(GL_PIXEL_PACK_BUFFER, (GLsizeiptr)(e * t->layers), nullptr, GL_DYNAMIC_READ);
        gl.glGetCompressedTexImage(t->target, (GLint)mip, nullptr);
        gl.glGetBufferSubData(GL_PIXEL_PACK_BUFFER, (GLintptr)(e * layer), (GLsizeiptr)e, dst);
        gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        gl.glDeleteBuffers(1, &pbo);
        return;
    }
    GLenum pf = ogl_format_pixel_format(t->format), pt = ogl_format_pixel_type(t->format);
    if (t->target == GL_TEXTURE_2D) {
        gl.glGetTexImage(t->target, (GLint)mip, pf, pt, dst);
        return;
    }
    // glGetTexImage would return all layers or slices, so the wanted one is attached to the
    // scratch framebuffer and read as pixels.
    int depth = ogl_format_is_depth(t->format);
    GLenum att = depth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0;
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, d->scratch_fb);
    gl.glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, att, t->name, (GLint)mip, (GLint)layer);
    // For depth no color image is attached, and a read buffer that names an empty attachment can
    // make the framebuffer incomplete.
    gl.glReadBuffer(depth ? GL_NONE : GL_COLOR_ATTACHMENT0);
    gl.glReadPixels(0, 0, (GLsizei)w, (GLsizei)h, pf, pt, dst);
    gl.glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, att, 0, 0, 0);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Reads one whole level and layer into dst, which has room for cap bytes. Unlike the write, it
// reports bad arguments with -1 and an error text.
GPU_EXPORT I64 __gpu_texture_read_at(I64 dev, I64 tex, I64 mip, I64 layer, I64 dst, I64 pitch, I64 cap) {
    OglDevice *d = ogl_device_get(dev);
    OglTexture *t = d ? ogl_texture_get(tex) : nullptr;
    if (!t) return -1;
    if (t->target == GL_TEXTURE_2D_MULTISAMPLE || !subresource_ok(t, mip, layer)) {
        ogl_error_set(d, "the texture has no such level or layer to read");
        return -1;
    }
    I64 w = ogl_mip_extent(t->width, mip), h = ogl_mip_extent(t->height, mip), row_bytes, rows;
    gpu_region_rows(t->format, w, h, &row_bytes, &rows);
    if (!destination_fits(d, dst, pitch, cap, row_bytes, rows)) return -1;
    ogl_host_barrier(d, t->shader_write);
    // Subresources not written yet must read as zeros, so the pending fill is done first.
    ogl_texture_settle(t);
    gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (pitch == row_bytes) {
        read_packed(d, t, mip, layer, (void *)dst);
        return 0;
    }
    // Rows at another pitch are read packed first, then spread out.
    uint8_t *packed = (uint8_t *)malloc((size_t)(row_bytes * rows));
    if (!packed) {
        ogl_error_set(d, "no memory for the read-back");
        return -5;
    }
    read_packed(d, t, mip, layer, packed);
    // Copies row_bytes per row and leaves the gap bytes between the rows in the destination
    // untouched.
    for (I64 i = 0; i < rows; i++) memcpy((uint8_t *)dst + pitch * i, packed + row_bytes * i, (size_t)row_bytes);
    free(packed);
    return 0;
}

GPU_EXPORT I64 __gpu_texture_read(I64 dev, I64 tex, I64 dst, I64 pitch, I64 cap) {
    return __gpu_texture_read_at(dev, tex, 0, 0, dst, pitch, cap);
}

GPU_EXPORT I64 __gpu_texture_generate(I64 dev, I64 tex) {
    OglDevice *d = ogl_device_get(dev);
    OglTexture *t = d ? ogl_texture_get(tex) : nullptr;
    // Levels are made by filtering: formats that cannot be filtered so, and
    // multisampled textures, are left alone, as on the Vulkan back end.
    if (!t || t->mips < 2 || t->target == GL_TEXTURE_2D_MULTISAMPLE || ogl_format_block_bytes(t->format) ||
        ogl_format_is_integer(t->format) || ogl_format_is_depth(t->format))
        return 0;
    ogl_host_barrier(d, t->shader_write);
    // Filtering starts from mip 0, which must hold its zeros if nothing was written. Settling also
    // empties the mask; otherwise a later fill would overwrite the generated levels.
    ogl_texture_settle(t);
    gl.glBindTexture(t->target, t->name);
    gl.glGenerateMipmap(t->target);
    return 0;
}

GPU_EXPORT I64 __gpu_texture_free(I64 dev, I64 tex) {
    OglDevice *d = ogl_device_get(dev);
    OglTexture *t = d ? ogl_texture_get(tex) : nullptr;
    if (!t) return 0;
    // Deleting a texture detaches it only from the framebuffers bound at that moment, so the
    // render and scratch framebuffers are both bound first. One left unbound would keep its
    // attachment to the deleted texture.
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, d->render_fb);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d->scratch_fb);
    gl.glDeleteTextures(1, &t->name);
    // Puts back the render framebuffer if a pass of kind 1 is under way, and otherwise the default
    // one.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, d->pass_kind == 1 ? d->render_fb : 0);
    t->in_use = 0;
    return 0;
}
