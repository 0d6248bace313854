// Buffers and textures: creation, uploads and clears through the staging
// ring (or straight into an idle mapping), synchronous read-backs, mip
// generation, per-subresource views and release. Every range is checked
// against the object: a copy that would reach outside it is refused.
#include <cstdlib>
#include <cstring>

#include "vk_internal.h"

// Creates, fills, reads back and releases the buffers and textures kept in two fixed tables, whose
// handles are the index plus one. Writes and clears are recorded into the current command buffer,
// except for mapped buffers the GPU is not using, which are changed directly. Read-backs submit
// the recorded work and block until the GPU has done it. Each recorded use stamps the object with
// the value its submission will signal, and release compares that stamp to choose between
// destroying at once and deferring. The device's pending_writes flag tells the next transfer that
// it needs a memory barrier.
static const VkFlags BUFFER_USAGE = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                                    VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;

// Marks the buffer as used by the commands now being recorded. The last_use value answers whether
// the GPU may still need it; a matching epoch tells a later write or clear to put a barrier before
// itself.
void vk_stamp_buffer(VulkanDevice *d, VulkanBuffer *b) {
    b->last_use = d->next_value;
    b->epoch = d->epoch;
}

// Textures keep no epoch, so their transfers decide on a barrier from pending_writes alone.
static void stamp_texture(VulkanDevice *d, VulkanTexture *t) { t->last_use = d->next_value; }

static int range_ok(I64 off, I64 len, I64 n) { return gpu_range_ok(off, len, n); }

// Makes a buffer and writes its handle to out. Flag 4 asks for memory the CPU can write directly.
// A full table or a lack of memory gives -5.
I64 vkx_buffer(I64 dev, I64 size, I64 flags, I64 out) {
    I64 status;
    VulkanDevice *d = vk_creation_device(dev, out, &status);
    if (!d) return status;
    int slot = vk_free_slot(vk_buffers, sizeof vk_buffers[0], VK_MAX_BUFFERS);
    if (slot < 0) {
        vk_error_set(d, "more than 4096 GPU buffers");
        return -5;
    }
    int host = (flags & 4) != 0;
    // Vulkan refuses a buffer of size zero, and fills work in units of 4 bytes, so at least 4 are
    // made. The size asked for is still what is stored; buffer_bytes applies the same minimum to
    // range checks.
    I64 real = size < 4 ? 4 : size;
    VulkanBuffer *b = &vk_buffers[slot];
    memset(b, 0, sizeof *b);
    // BUFFER_USAGE covers every role a buffer can take here, so the flags choose only where the
    // memory lives.
    if (vk_buffer_create(d, real, BUFFER_USAGE, host, &b->buffer, &b->memory, &b->mapped) != 0) {
        vk_error_set(d, "the driver has no memory for the buffer");
        return -5;
    }
    // An epoch of -1 keeps a new buffer from looking as if it had been used in the current one,
    // which the 0 left by memset might. It must be set before the stamp below, which overwrites
    // it.
    b->in_use = 1, b->owner = dev, b->size = size, b->epoch = -1;
    if (host) memset(b->mapped, 0, (size_t)real);
    else {
        // Fill and copy commands are not allowed while rendering is active, so rendering is ended
        // before any transfer is recorded. The other transfers here do the same.
        vk_end_rendering(d);
        vk.vkCmdFillBuffer(vk_cmd(d), b->buffer, 0, VK_WHOLE_SIZE, 0);
        vk_stamp_buffer(d, b);
        d->pending_writes = 1;
    }
    *(I64 *)out = slot + 1;
    return 0;
}

// The usable size of a buffer: what was asked for (at least the 4 bytes made).
static I64 buffer_bytes(VulkanBuffer *b) { return b->size < 4 ? 4 : b->size; }

// Writes bytes into a buffer. Bad handles, a null source, a lost device and ranges outside the
// buffer are ignored, and the result is 0 in every case.
I64 vkx_buffer_write(I64 dev, I64 buf, I64 off, I64 src, I64 len) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanBuffer *b = d ? vk_buffer_of(d, buf) : nullptr;
    if (!b || d->lost || !src || !range_ok(off, len, buffer_bytes(b))) return 0;
    // Writing straight into the mapping takes effect at once, ahead of any recorded commands. It
    // is therefore used only when no unfinished work refers to the buffer; otherwise the copy is
    // recorded and keeps its place in the order.
    if (b->mapped && !vk_in_use(d, b->last_use)) {
        memcpy(b->mapped + off, (const void *)src, (size_t)len);
        return 0;
    }
    VkUpload u = vk_upload_alloc(d, len, 16);
    if (!u.ptr) return 0;
    memcpy(u.ptr, (const void *)src, (size_t)len);
    vk_end_rendering(d);
    // The barrier orders this copy after earlier commands that used the buffer and after writes
    // still pending elsewhere. Without it the GPU could overlap them and a draw could see the new
    // bytes too early.
    if (b->epoch == d->epoch || d->pending_writes) vk_memory_barrier(d);
    VkBufferCopy c = {(VkDeviceSize)u.offset, (VkDeviceSize)off, (VkDeviceSize)len};
    vk.vkCmdCopyBuffer(vk_cmd(d), u.buffer, b->buffer, 1, &c);
    vk_stamp_buffer(d, b);
    d->pending_writes = 1;
    return 0;
}

// Zeroes a range, with the same silent refusals and the same direct route as vkx_buffer_write.
I64 vkx_buffer_clear(I64 dev, I64 buf, I64 off, I64 len) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanBuffer *b = d ? vk_buffer_of(d, buf) : nullptr;
    if (!b || d->lost || !range_ok(off, len, buffer_bytes(b))) return 0;
    if (b->mapped && !vk_in_use(d, b->last_use)) {
        memset(b->mapped + off, 0, (size_t)len);
        return 0;
    }
    vk_end_rendering(d);
    // vkCmdFillBuffer takes only offsets and sizes that are multiples of 4. Offset 8 with length
    // 12 uses it; offset 6 with length 8 copies zeros from the staging ring instead.
    if (off % 4 == 0 && len % 4 == 0) {
        if (b->epoch == d->epoch || d->pending_writes) vk_memory_barrier(d);
        vk.vkCmdFillBuffer(vk_cmd(d), b->buffer, (VkDeviceSize)off, (VkDeviceSize)len, 0);
    } else {
        VkUpload u = vk_upload_alloc(d, len, 16);
        if (!u.ptr) return 0;
        memset(u.ptr, 0, (size_t)len);
        if (b->epoch == d->epoch || d->pending_writes) vk_memory_barrier(d);
        VkBufferCopy c = {(VkDeviceSize)u.offset, (VkDeviceSize)off, (VkDeviceSize)len};
        vk.vkCmdCopyBuffer(vk_cmd(d), u.buffer, b->buffer, 1, &c);
    }
    vk_stamp_buffer(d, b);
    d->pending_writes = 1;
    return 0;
}

// Copies bytes back to the caller and blocks until they are there. It returns 0 on success or for
// a length of zero or less, -1 for a bad buffer, range or destination, -5 without staging space
// and -6 when the device is lost.
I64 vkx_buffer_read(I64 dev, I64 buf, I64 off, I64 dst, I64 len) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanBuffer *b = d ? vk_buffer_of(d, buf) : nullptr;
    if (!b) return -1;
    if (len <= 0) return 0;
    if (!dst || !range_ok(off, len, buffer_bytes(b))) {
        vk_error_set(d, "the read reaches outside the buffer");
        return -1;
    }
    if (d->lost) return -6;
    if (b->mapped) {
        // A last_use of 0 means no commands have used the buffer, so there is nothing to wait for.
        if (b->last_use) vk_wait_value(d, b->last_use);
        // The device can be lost during the wait, so this is tested again before the bytes are
        // trusted.
        if (d->lost) return -6;
        memcpy((void *)dst, b->mapped + off, (size_t)len);
        return 0;
    }
    VkUpload u = vk_upload_alloc(d, len, 16);
    if (!u.ptr) return d->lost ? -6 : -5;
    vk_end_rendering(d);
    // Makes earlier GPU writes visible to the copy; otherwise old contents could be read.
    if (d->pending_writes) vk_memory_barrier(d);
    VkBufferCopy c = {(VkDeviceSize)off, (VkDeviceSize)u.offset, (VkDeviceSize)len};
    vk.vkCmdCopyBuffer(vk_cmd(d), b->buffer, u.buffer, 1, &c);
    vk_stamp_buffer(d, b);
    d->pending_writes = 1;
    // Taken before the submit because it is the value this batch will signal, the same one the
    // stamp above used. Reading next_value afterwards could name a later batch.
    I64 v = d->next_value;
    I64 r = vk_submit(d, 0);
    if (r != 0) return r;
    vk_wait_value(d, v);
    if (d->lost) return -6;
    // The staging bytes are valid only after the wait. Nothing else is allocated from the ring in
    // between, so they have not been reused.
    memcpy((void *)dst, u.ptr, (size_t)len);
    return 0;
}

// Tells whether the CPU can use the buffer without waiting for the GPU. An unknown handle counts
// as ready, so a caller polling a freed buffer does not wait for ever.
I64 vkx_buffer_ready(I64 dev, I64 buf) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanBuffer *b = d ? vk_buffer_of(d, buf) : nullptr;
    if (!b) return 1;
    return !vk_in_use(d, b->last_use);
}

void vk_buffer_release(I64 dev, I64 buf) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanBuffer *b = d ? vk_buffer_of(d, buf) : nullptr;
    if (!b) return;
    // Destroying a buffer that recorded or running commands still use is not allowed in Vulkan, so
    // in that case the buffer and its memory are queued together.
    if (vk_in_use(d, b->last_use)) vk_defer_release(d, REL_BUFFER, b->buffer, b->memory, 0);
    else vk.vkDestroyBuffer(d->device, b->buffer, nullptr), vk.vkFreeMemory(d->device, b->memory, nullptr);
    // Has to run before the memset, which erases the handle it needs.
    vk_forget_buffer(d, b->buffer);
    memset(b, 0, sizeof *b);
}

I64 vkx_buffer_free(I64 dev, I64 buf) {
    vk_buffer_release(dev, buf);
    return 0;
}

// ---- Textures ----------------------------------------------------------------

static I64 texture_make(I64 dev, I64 kind, I64 w, I64 h, I64 depth, I64 layers, I64 mips, I64 fmt, I64 flags,
                        I64 samples, I64 out) {
    I64 status;
    VulkanDevice *d = vk_creation_device(dev, out, &status);
    if (!d) return status;
    int slot = vk_free_slot(vk_textures, sizeof vk_textures[0], VK_MAX_TEXTURES);
    if (slot < 0) {
        vk_error_set(d, "more than 1024 GPU textures");
        return -5;
    }
    // Unknown kinds and format codes fall back to 0 instead of failing. Layers count only for
    // arrays and depth only for 3D textures; the other is forced to 1, so later code can multiply
    // by either without asking for the kind.
    if (kind < 0 || kind > 2) kind = 0;
    uint32_t code = fmt >= 0 && fmt <= 30 ? (uint32_t)fmt : 0;
    if (mips < 1) mips = 1;
    if (kind != 1) layers = 1;
    if (kind != 2) depth = 1;
    // Sizes Vulkan cannot take (zero, negative, beyond 32 bits) are refused here.
    if (w < 1 || h < 1 || depth < 1 || layers < 1 || w > 0xFFFFFFFFll || h > 0xFFFFFFFFll || depth > 65536 ||
        layers > 65536 || mips > 32 || samples < 1 || (vk_format_block_bytes(code) && !d->bc)) {
        vk_error_set(d, "the driver can't make the texture (its size or format)");
        return -2;
    }
    // Multisampled images get no sampling or copy-source usage. This matches vkx_texture_read_at,
    // which refuses them.
    VkFlags usage = samples == 1 ? (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                    VK_IMAGE_USAGE_SAMPLED_BIT)
                                 : VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (flags & 2) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (flags & 1)
        usage |= vk_format_is_depth(code) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    VkFlags create = 0;
    // An Rg32u storage image may be seen as 64-bit texels for 64-bit atomics.
    if (code == 11 && (flags & 2) && d->image_atomics64) create = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    // Lets one z slice of a 3D render target be seen as a 2D image, which
    // vk_texture_subresource_view needs.
    if (kind == 2 && (flags & 1)) create = VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
    VulkanTexture *t = &vk_textures[slot];
    // in_use stays 0 until everything has been made, so each failing return below leaves the slot
    // free.
    memset(t, 0, sizeof *t);
    t->vk_format = vk_format(code);
    t->aspect = vk_format_is_depth(code) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    // Check the format and size against what the driver offers, so an
    // unsupported combination is refused rather than handed to Vulkan.
    if (vk.vkGetPhysicalDeviceImageFormatProperties) {
        VkImageFormatProperties fp;
        // The query uses the same type, usage and create flags as the image made below, since the
        // limits depend on them. The sample count is tested as a bit: 4 samples need bit 4 in
        // sampleCounts.
        if (vk.vkGetPhysicalDeviceImageFormatProperties(d->physical, t->vk_format,
                                                        kind == 2 ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D,
                                                        VK_IMAGE_TILING_OPTIMAL, usage, create, &fp) != VK_SUCCESS ||
            (uint64_t)w > fp.maxExtent.width || (uint64_t)h > fp.maxExtent.height ||
            (uint64_t)depth > fp.maxExtent.depth || (uint64_t)layers > fp.maxArrayLayers ||
            (uint64_t)mips > fp.maxMipLevels || !(fp.sampleCounts & (VkFlags)samples)) {
            vk_error_set(d, "the driver can't make the texture (its size or format)");
            return -2;
        }
    }
    VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, create,
                            kind == 2 ? (uint32_t)VK_IMAGE_TYPE_3D : (uint32_t)VK_IMAGE_TYPE_2D, t->vk_format,
                            {(uint32_t)w, (uint32_t)h, (uint32_t)depth}, (uint32_t)mips, (uint32_t)layers,
                            (uint32_t)samples, VK_IMAGE_TILING_OPTIMAL, usage, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr,
                            VK_IMAGE_LAYOUT_UNDEFINED};
    if (vk.vkCreateImage(d->device, &ii, nullptr, &t->image) != VK_SUCCESS) {
        t->image = 0;
        vk_error_set(d, "the driver can't make the texture (its size or format)");
        return -2;
    }
    VkMemoryRequirements req;
    vk.vkGetImageMemoryRequirements(d->device, t->image, &req);
    // Device-local memory is preferred, but any type the image accepts will do.
    int type = vk_memory_type(d, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    if (type < 0) type = vk_memory_type(d, req.memoryTypeBits, 0, 0);
    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, (uint32_t)type};
    // One layout per level and layer, tracked on the CPU. Zero is VK_IMAGE_LAYOUT_UNDEFINED, the
    // layout the image is created with. A 3D texture has one entry per level, because its slices
    // are not layers.
    t->layouts = (uint32_t *)calloc((size_t)(mips * layers), sizeof(uint32_t));
    // The tests run from left to right, so a missing memory type or a failed calloc stops before
    // Vulkan allocates anything. Whatever had been made by then is undone below.
    if (type < 0 || !t->layouts || vk.vkAllocateMemory(d->device, &ai, nullptr, &t->memory) != VK_SUCCESS ||
        vk.vkBindImageMemory(d->device, t->image, t->memory, 0) != VK_SUCCESS) {
        vk.vkDestroyImage(d->device, t->image, nullptr);
        if (t->memory) vk.vkFreeMemory(d->device, t->memory, nullptr);
        free(t->layouts);
        memset(t, 0, sizeof *t);
        vk_error_set(d, "the driver has no memory for the texture");
        return -5;
    }
    // The main view covers all levels and layers; views of a single level or layer are made on
    // demand.
    uint32_t vt = kind == 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : kind == 2 ? VK_IMAGE_VIEW_TYPE_3D : VK_IMAGE_VIEW_TYPE_2D;
    VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, t->image, vt, t->vk_format,
                                {0, 0, 0, 0}, {t->aspect, 0, (uint32_t)mips, 0, (uint32_t)layers}};
    if (vk.vkCreateImageView(d->device, &vi, nullptr, &t->view) != VK_SUCCESS) {
        vk.vkDestroyImage(d->device, t->image, nullptr);
        vk.vkFreeMemory(d->device, t->memory, nullptr);
        free(t->layouts);
        memset(t, 0, sizeof *t);
        vk_error_set(d, "the driver has no memory for the texture");
        return -5;
    }
    t->in_use = 1, t->owner = dev, t->width = w, t->height = h, t->depth = depth, t->layers = layers, t->mips = mips;
    t->kind = (int)kind, t->format = code, t->render_target = (flags & 1) != 0, t->storage = (flags & 2) != 0;
    t->samples = (uint32_t)samples;
    *(I64 *)out = slot + 1;
    return 0;
}

I64 vkx_texture_new(I64 dev, I64 kind, I64 w, I64 h, I64 depth, I64 layers, I64 mips, I64 fmt, I64 flags, I64 out) {
    return texture_make(dev, kind, w, h, depth, layers, mips, fmt, flags, 1, out);
}
I64 vkx_texture(I64 dev, I64 w, I64 h, I64 fmt, I64 flags, I64 out) {
    return texture_make(dev, 0, w, h, 1, 1, 1, fmt, flags, 1, out);
}
// Makes a multisampled render target with a single level and layer.
I64 vkx_texture_ms(I64 dev, I64 w, I64 h, I64 fmt, I64 samples, I64 out) {
    // Only a power of two names a sample count.
    if (samples < 1 || (samples & (samples - 1)) || samples > 64) {
        // This refusal returns before texture_make runs, so it clears the handle itself.
        if (out) *(I64 *)out = 0;
        VulkanDevice *d = vk_device_get(dev);
        if (!d) return -1;
        vk_error_set(d, "the driver can't make the texture (its size or format)");
        return -2;
    }
    return texture_make(dev, 0, w, h, 1, 1, 1, fmt, 1, samples, out);
}

// Tells whether a render target of this format can have the given number of samples. The usage
// asked about is the one vkx_texture_ms ends up with. A device without the query function gets the
// answer 0.
I64 vkx_samples_ok(I64 dev, I64 fmt, I64 samples) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d || !vk.vkGetPhysicalDeviceImageFormatProperties) return 0;
    uint32_t code = fmt >= 0 && fmt <= 30 ? (uint32_t)fmt : 0;
    VkFlags usage = vk_format_is_depth(code) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT
                                             : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    VkImageFormatProperties fp;
    if (vk.vkGetPhysicalDeviceImageFormatProperties(d->physical, vk_format(code), VK_IMAGE_TYPE_2D,
                                                    VK_IMAGE_TILING_OPTIMAL, usage, 0, &fp) != VK_SUCCESS)
        return 0;
    VkFlags mask = fp.sampleCounts;
    // The format's own limits are narrowed by the device's depth or colour limits. Integer formats
    // are judged by the format query alone. A mask of 1, 2, 4 and 8 accepts 8 and refuses 16.
    if (vk_format_is_depth(code)) mask &= d->depth_samples;
    else if (!vk_format_is_integer(code)) mask &= d->color_samples;
    return (mask & (uint32_t)samples) != 0;
}

// Each level halves the size, rounding down but not below 1: a width of 5 gives 5, 2, 1, 1 for
// levels 0 to 3.
static I64 level_extent(I64 v, I64 mip) {
    I64 e = v >> mip;
    return e < 1 ? 1 : e;
}


// A subresource the texture has: mip below its count, layer below its layers
// (the z slice below the level's depth for 3D textures).
static int subresource_ok(VulkanTexture *t, I64 mip, I64 layer) {
    if (mip < 0 || mip >= t->mips || layer < 0) return 0;
    return t->kind == 2 ? layer < level_extent(t->depth, mip) : layer < t->layers;
}

// Uploads a rectangle into one level and layer, where layer is the z slice for 3D textures. A
// request that does not fit is ignored, and the result is 0 either way.
I64 vkx_texture_write_at(I64 dev, I64 tex, I64 mip, I64 layer, I64 x, I64 y, I64 w, I64 h, I64 src, I64 pitch) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanTexture *t = d ? vk_texture_of(d, tex) : nullptr;
    if (!t || d->lost || w <= 0 || h <= 0 || !src || t->samples != 1 || !subresource_ok(t, mip, layer)) return 0;
    I64 lw = level_extent(t->width, mip), lh = level_extent(t->height, mip);
    // Comparing w with lw - x, instead of x + w with lw, cannot overflow, because x is already
    // known to lie between 0 and lw.
    if (x < 0 || y < 0 || x > lw || y > lh || w > lw - x || h > lh - y) return 0;
    int block = vk_format_block_bytes(t->format);
    // Block-compressed rectangles start on a block and cover whole blocks, or reach the level's edge.
    if (block && (x % 4 || y % 4 || ((x + w) % 4 && x + w != lw) || ((y + h) % 4 && y + h != lh))) return 0;
    I64 row_bytes, rows;
    gpu_region_rows(t->format, w, h, &row_bytes, &rows);
    if (pitch < row_bytes) return 0;
    VkUpload u = vk_upload_alloc(d, rows * row_bytes, 16);
    if (!u.ptr) return 0;
    // Rows are packed without gaps in the staging memory, whatever the caller's pitch. The zero
    // row length in the copy region below tells Vulkan to expect this.
    for (I64 i = 0; i < rows; i++) memcpy(u.ptr + row_bytes * i, (const uint8_t *)src + pitch * i, (size_t)row_bytes);
    vk_end_rendering(d);
    if (d->pending_writes) vk_memory_barrier(d);
    // True when no old texel of the subresource has to survive. It is never set for 3D textures,
    // because only one slice is written while the layout covers the whole level.
    int whole = t->kind != 2 && x == 0 && y == 0 && w == lw && h == lh;
    vk_image_layout(d, t, mip, layer, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, whole);
    // A 3D texture has a single array layer, so its slice goes into the z offset; for the other
    // kinds the same number selects the layer.
    VkBufferImageCopy region = {(VkDeviceSize)u.offset, 0, 0,
                                {t->aspect, (uint32_t)mip, t->kind == 2 ? 0u : (uint32_t)layer, 1},
                                {(int32_t)x, (int32_t)y, t->kind == 2 ? (int32_t)layer : 0},
                                {(uint32_t)w, (uint32_t)h, 1}};
    vk.vkCmdCopyBufferToImage(vk_cmd(d), u.buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    stamp_texture(d, t);
    d->pending_writes = 1;
    return 0;
}

I64 vkx_texture_write(I64 dev, I64 tex, I64 x, I64 y, I64 w, I64 h, I64 src, I64 pitch) {
    return vkx_texture_write_at(dev, tex, 0, 0, x, y, w, h, src, pitch);
}

// Refuses a destination that cannot hold rows of row_bytes, pitch apart.
static int destination_fits(VulkanDevice *d, I64 dst, I64 pitch, I64 cap, I64 row_bytes, I64 rows) {
    if (gpu_rows_fit(dst, pitch, cap, row_bytes, rows)) return 1;
    char text[160];
    gpu_text_rows_too_small(text, sizeof text, rows, row_bytes);
    vk_error_set(d, text);
    return 0;
}

// Reads a whole level of one layer or slice and blocks until it has arrived. The result is 0 on
// success, -1 for a bad texture, level, layer or destination, -5 without staging space and -6 when
// the device is lost. The destination is checked before any GPU work is recorded.
I64 vkx_texture_read_at(I64 dev, I64 tex, I64 mip, I64 layer, I64 dst, I64 pitch, I64 cap) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanTexture *t = d ? vk_texture_of(d, tex) : nullptr;
    if (!t) return -1;
    if (t->samples != 1 || !subresource_ok(t, mip, layer)) {
        vk_error_set(d, "the texture has no such level or layer to read");
        return -1;
    }
    I64 w = level_extent(t->width, mip), h = level_extent(t->height, mip), row_bytes, rows;
    gpu_region_rows(t->format, w, h, &row_bytes, &rows);
    if (!destination_fits(d, dst, pitch, cap, row_bytes, rows)) return -1;
    if (d->lost) return -6;
    VkUpload u = vk_upload_alloc(d, rows * row_bytes, 16);
    if (!u.ptr) return d->lost ? -6 : -5;
    vk_end_rendering(d);
    if (d->pending_writes) vk_memory_barrier(d);
    vk_image_layout(d, t, mip, layer, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0);
    stamp_texture(d, t);
    VkBufferImageCopy region = {(VkDeviceSize)u.offset, 0, 0,
                                {t->aspect, (uint32_t)mip, t->kind == 2 ? 0u : (uint32_t)layer, 1},
                                {0, 0, t->kind == 2 ? (int32_t)layer : 0}, {(uint32_t)w, (uint32_t)h, 1}};
    vk.vkCmdCopyImageToBuffer(vk_cmd(d), t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, u.buffer, 1, &region);
    d->pending_writes = 1;
    // As in vkx_buffer_read, the value is taken before the submit so that the wait is for this
    // batch.
    I64 v = d->next_value;
    I64 r = vk_submit(d, 0);
    if (r != 0) return r;
    vk_wait_value(d, v);
    if (d->lost) return -6;
    // Spreads the packed rows out to the caller's pitch; bytes between the rows are left as they
    // were.
    for (I64 i = 0; i < rows; i++) memcpy((uint8_t *)dst + pitch * i, u.ptr + row_bytes * i, (size_t)row_bytes);
    return 0;
}

I64 vkx_texture_read(I64 dev, I64 tex, I64 dst, I64 pitch, I64 cap) {
    return vkx_texture_read_at(dev, tex, 0, 0, dst, pitch, cap);
}

// Fills levels 1 and up, each from the level before it, so the levels must be made in rising
// order. A 6 by 3 texture gives 3 by 1 and then 1 by 1.
I64 vkx_texture_generate(I64 dev, I64 tex) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanTexture *t = d ? vk_texture_of(d, tex) : nullptr;
    // Levels are made by linear blits: formats that cannot be filtered so are left alone.
    if (!t || d->lost || t->mips < 2 || t->samples != 1 || vk_format_block_bytes(t->format) ||
        vk_format_is_integer(t->format) || vk_format_is_depth(t->format))
        return 0;
    vk_end_rendering(d);
    if (d->pending_writes) vk_memory_barrier(d);
    // A 3D texture is scaled in all three directions by one blit per level, so it has no layers to
    // loop over.
    I64 layers = t->kind == 2 ? 1 : t->layers;
    for (I64 i = 1; i < t->mips; i++) {
        for (I64 j = 0; j < layers; j++) {
            // The source was the destination of the previous round, so its layout has to change
            // before it is read. The destination's old contents do not matter, hence the 1 in the
            // next call.
            vk_image_layout(d, t, i - 1, j, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0);
            vk_image_layout(d, t, i, j, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1);
            I64 sd = t->kind == 2 ? level_extent(t->depth, i - 1) : 1, dd = t->kind == 2 ? level_extent(t->depth, i) : 1;
            VkImageBlit blit = {{t->aspect, (uint32_t)(i - 1), (uint32_t)j, 1},
                                {{0, 0, 0},
                                 {(int32_t)level_extent(t->width, i - 1), (int32_t)level_extent(t->height, i - 1),
                                  (int32_t)sd}},
                                {t->aspect, (uint32_t)i, (uint32_t)j, 1},
                                {{0, 0, 0},
                                 {(int32_t)level_extent(t->width, i), (int32_t)level_extent(t->height, i), (int32_t)dd}}};
            vk.vkCmdBlitImage(vk_cmd(d), t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t->image,
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
        }
        // The next round reads the level just written, so those writes must be finished and
        // visible first.
        vk_memory_barrier(d);
    }
    stamp_texture(d, t);
    d->pending_writes = 1;
    return 0;
}

void vk_texture_release(I64 dev, I64 tex) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanTexture *t = d ? vk_texture_of(d, tex) : nullptr;
    if (!t) return;
    // Decided once, so that the image, its memory and all its views take the same route.
    int busy = vk_in_use(d, t->last_use);
    if (busy) vk_defer_release(d, REL_IMAGE, t->image, t->memory, t->view);
    else {
        vk.vkDestroyImageView(d->device, t->view, nullptr);
        vk.vkDestroyImage(d->device, t->image, nullptr);
        vk.vkFreeMemory(d->device, t->memory, nullptr);
    }
    // Goes through the cached single-level views. Each is dropped from the device's records before
    // it is destroyed or queued, so that a stale handle is not used later.
    for (int i = 0; i < 8; i++) {
        if (!t->sub_views[i]) continue;
        vk_forget_view(d, t->sub_views[i]);
        if (busy) vk_defer_release(d, REL_VIEW, t->sub_views[i], 0, 0);
        else vk.vkDestroyImageView(d->device, t->sub_views[i], nullptr);
    }
    vk_forget_view(d, t->view);
    free(t->layouts);
    memset(t, 0, sizeof *t);
}

// The public way to free a texture, which refuses while a texture table holds it. That refusal
// also returns 0 and shows only in the error text. vk_texture_release does not make this check.
I64 vkx_texture_free(I64 dev, I64 tex) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanTexture *t = d ? vk_texture_of(d, tex) : nullptr;
    if (!t) return 0;
    // A texture table's descriptors name its view: it stays until its tables are freed.
    if (t->tables > 0) {
        vk_error_set(d, "the texture is in a texture table: free the table first");
        return 0;
    }
    vk_texture_release(dev, tex);
    return 0;
}

// Returns a 2D view of one level and one layer, or one z slice of a 3D texture, made on first use
// and kept in eight cache entries. The texture owns the view, so callers must not destroy it. The
// result is 0 if Vulkan cannot make it. The caller must pass a level and layer that exist.
VkImageView vk_texture_subresource_view(VulkanDevice *d, VulkanTexture *t, I64 mip, I64 layer) {
    // With one level and one layer the main view already shows exactly this.
    if (t->kind == 0 && t->mips == 1) return t->view;
    // The added 1 keeps a key from being 0, which marks an empty entry. Level 2, layer 3 gives 2 *
    // 65536 + 3 + 1 = 131076.
    I64 key = mip * 65536 + layer + 1;
    for (int i = 0; i < 8; i++)
        if (t->sub_keys[i] == key) return t->sub_views[i];
    VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, t->image, VK_IMAGE_VIEW_TYPE_2D,
                                t->vk_format, {0, 0, 0, 0}, {t->aspect, (uint32_t)mip, 1, (uint32_t)layer, 1}};
    VkImageView v = 0;
    if (vk.vkCreateImageView(d->device, &vi, nullptr, &v) != VK_SUCCESS) return 0;
    int slot = -1;
    for (int i = 0; i < 8 && slot < 0; i++)
        if (!t->sub_keys[i]) slot = i;
    // With all eight entries taken, the first one is replaced. Its view may be used by commands
    // already recorded, so it is queued for release and not destroyed here.
    if (slot < 0) {
        vk_forget_view(d, t->sub_views[0]);
        vk_defer_release(d, REL_VIEW, t->sub_views[0], 0, 0);
        slot = 0;
    }
    t->sub_keys[slot] = key, t->sub_views[slot] = v;
    return v;
}

// Reads level 0, layer 0 of a colour image that is given by its raw handle and current layout, and
// blocks until the pixels have arrived. No tracked layout is involved, so the caller must know the
// real one. The destination must have room for h rows, pitch bytes apart; this is not checked
// here.
I64 vk_read_image(VulkanDevice *d, VkImage image, uint32_t layout, I64 w, I64 h, I64 bpp, uint8_t *dst, I64 pitch) {
    I64 row = w * bpp;
    VkUpload u = vk_upload_alloc(d, row * h, 16);
    if (!u.ptr) return d->lost ? -6 : -5;
    vk_end_rendering(d);
    if (d->pending_writes) vk_memory_barrier(d);
    vk_image_barrier(d, image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
    VkBufferImageCopy region = {(VkDeviceSize)u.offset, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                {(uint32_t)w, (uint32_t)h, 1}};
    vk.vkCmdCopyImageToBuffer(vk_cmd(d), image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, u.buffer, 1, &region);
    // Puts the image back into the layout the caller gave. Vulkan does not allow a transition to
    // the undefined layout, so such an image stays ready as a copy source.
    if (layout != VK_IMAGE_LAYOUT_UNDEFINED && layout != VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL)
        vk_image_barrier(d, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, layout, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
    d->pending_writes = 1;
    I64 v = d->next_value;
    I64 r = vk_submit(d, 0);
    if (r != 0) return r;
    vk_wait_value(d, v);
    if (d->lost) return -6;
    for (I64 i = 0; i < h; i++) memcpy(dst + pitch * i, u.ptr + row * i, (size_t)row);
    return 0;
}
