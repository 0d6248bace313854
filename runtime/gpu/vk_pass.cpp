// Passes, bindings, texture tables, draws and dispatches: render passes on
// dynamic rendering begun at the first draw, compute passes, the bindings
// pushed as descriptors at each draw or dispatch, and the sampler cache.
#include <cstdlib>
#include <cstring>

#include "vk_internal.h"

// A fixed set of textures that shaders index into. It has a descriptor pool of its own, so
// destroying the pool frees the set with it. The texture handles are kept because the layouts must
// be checked again each time the table is bound.
struct VulkanTextureTable {
    int in_use;
    I64 owner;
    VkDescriptorPool pool;
    VkDescriptorSet set;
    I64 count;
    I64 *handles;
};
// Shared by the devices, so a handle is accepted only after its owner has been compared. The
// handle is the index plus one.
static VulkanTextureTable tables[VK_MAX_TABLES];

// Unbinds the slots, streams, index buffer and uniform block. It runs at the start of a pass and
// in vkx_set_pipeline, so callers must set the pipeline first and the bindings after it. The
// uniform bytes stay allocated, but with a size of 0 they are not uploaded again.
void vk_reset_bindings(VulkanDevice *d) {
    memset(d->storage, 0, sizeof d->storage);
    memset(d->images, 0, sizeof d->images);
    memset(d->vertices, 0, sizeof d->vertices);
    memset(&d->index, 0, sizeof d->index);
    d->uniform_buffer = 0, d->uniform_offset = 0, d->uniform_size = 0;
    d->dirty_descriptors = d->dirty_vertices = d->dirty_index = 1;
}

// The size goes to 0 with the pointer, because a size above 0 tells flush_bindings that there are
// bytes to upload.
void vk_uniforms_release(VulkanDevice *d) {
    free(d->uniform_bytes);
    d->uniform_bytes = nullptr, d->uniform_capacity = 0, d->uniform_size = 0;
}

void vk_after_submit(VulkanDevice *d) {
    // A new command buffer inherits no state. With -1 here and the dirty flags set, the next draw
    // records the pipeline and bindings again, while the bindings noted in the device stay as they
    // were.
    d->bound_pipeline = -1;
    d->dirty_descriptors = d->dirty_vertices = d->dirty_index = 1;
    // The uniform block lived in the submitted frame's staging ring, which is
    // reused once that frame comes round again: the next use uploads it anew.
    d->uniform_buffer = 0;
}

// The uniform block in the current frame's staging ring.
static int uniforms_upload(VulkanDevice *d) {
    // The block is bound as a storage buffer, hence the storage alignment. This call may itself
    // submit and so run vk_after_submit, which zeroes uniform_buffer; the new place is stored only
    // afterwards.
    VkUpload u = vk_upload_alloc(d, d->uniform_size, d->storage_align);
    if (!u.ptr) return 0;
    memcpy(u.ptr, d->uniform_bytes, (size_t)d->uniform_size);
    d->uniform_buffer = u.buffer, d->uniform_offset = u.offset, d->dirty_descriptors = 1;
    return 1;
}

// A slot emptied here makes flush_bindings refuse pipelines that read it, until something new is
// bound. The sampler goes too, since it has no meaning without the view.
void vk_forget_view(VulkanDevice *d, VkImageView view) {
    for (int i = 0; i < VK_SLOTS; i++)
        if (view && d->images[i].view == view) d->images[i].view = 0, d->images[i].sampler = 0;
}

// A buffer can be bound in several slots and streams at once, so the search does not stop at the
// first match.
void vk_forget_buffer(VulkanDevice *d, VkBuffer buf) {
    for (int i = 0; i < VK_SLOTS; i++)
        if (d->storage[i].buffer == buf) d->storage[i].buffer = 0;
    for (int i = 0; i < VK_STREAMS; i++)
        if (d->vertices[i].buffer == buf) d->vertices[i].buffer = 0;
    if (d->index.buffer == buf) d->index.buffer = 0;
}

// ---- Samplers ------------------------------------------------------------------

static VkSampler sampler_get(VulkanDevice *d, I64 filter, I64 address, I64 mip, I64 aniso, int integer) {
    filter = filter == 1 ? 1 : 0;
    address = address == 1 ? 1 : 0;
    if (mip < 0 || mip > 2) mip = 0;
    // Integer formats cannot be filtered linearly, neither within a level nor between levels, so
    // linear mip mode falls back to nearest.
    if (integer) {
        filter = 0;
        if (mip == 2) mip = 1;
    }
    // A request for 16 on a device whose limit is 8 gives 8, and 0 gives 1. Exactly 1 leaves
    // anisotropic filtering switched off below.
    float a = (float)aniso;
    if (a > d->max_anisotropy) a = d->max_anisotropy;
    if (a < 1 || integer) a = 1;
    // Filter in bit 0, address mode in bit 2, mip mode from bit 4, anisotropy from bit 8. Linear,
    // repeat, mip 2 and anisotropy 16 give 1 + 4 + 32 + 4096 = 4133.
    uint64_t key = (uint64_t)filter | (uint64_t)address << 2 | (uint64_t)mip << 4 | (uint64_t)(int)a << 8;
    for (int i = 0; i < d->sampler_count; i++)
        if (d->sampler_keys[i] == key) return d->sampler_cache[i];
    // A full cache hands out its last entry rather than leaking a new sampler.
    if (d->sampler_count == VK_SAMPLER_CACHE) return d->sampler_cache[VK_SAMPLER_CACHE - 1];
    uint32_t mode = address ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // With mip mode 0 the level of detail is capped at 0.25, which rounds to the base level in
    // nearest mode yet still lets the sampler tell shrinking from enlarging. Otherwise the cap of
    // 1000 lies beyond any real level.
    VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO, nullptr, 0, (uint32_t)filter, (uint32_t)filter,
                              mip == 2 ? (uint32_t)VK_SAMPLER_MIPMAP_MODE_LINEAR : (uint32_t)VK_SAMPLER_MIPMAP_MODE_NEAREST,
                              mode, mode, mode, 0.0f, a > 1, a, 0, 0, 0.0f, mip ? 1000.0f : 0.25f, 0, 0};
    VkSampler s = 0;
    // The fallback is not stored under the key, so a later request tries to create the sampler
    // again.
    if (vk.vkCreateSampler(d->device, &si, nullptr, &s) != VK_SUCCESS) return d->samplers[0];
    d->sampler_keys[d->sampler_count] = key, d->sampler_cache[d->sampler_count] = s;
    d->sampler_count++;
    return s;
}

// Destroys the samplers at once and not through the deferred list, so the device must have
// finished its work by then.
void vk_samplers_release(VulkanDevice *d) {
    for (int i = 0; i < d->sampler_count; i++) vk.vkDestroySampler(d->device, d->sampler_cache[i], nullptr);
    d->sampler_count = 0;
}

// ---- Passes --------------------------------------------------------------------

I64 vkx_pass_target(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer, I64 clear, I64 color) {
    VulkanDevice *d = vk_device_get(dev);
    // Throughout these calls, bad arguments are ignored and 0 is returned. Only beginning a pass
    // reports a status.
    if (!d || slot < 0 || slot >= VK_TARGETS) return 0;
    PassTarget *t = &d->next_targets[slot];
    t->tex = tex, t->mip = mip, t->layer = layer, t->clear = (int)clear != 0;
    // color is the address of four floats, or 0 for a clear to zeros. The values are copied, so
    // the caller's memory need not last until the pass begins.
    if (color) memcpy(t->color, (const void *)color, sizeof t->color);
    else memset(t->color, 0, sizeof t->color);
    if (d->next_target_count < slot + 1) d->next_target_count = (int)slot + 1;
    return 0;
}

I64 vkx_pass_depth(I64 dev, I64 tex, I64 mip, I64 layer, I64 clear, I64 bits) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return 0;
    // The clear depth arrives as the bit pattern of a float in the low 32 bits: 0x3F800000 is 1.0.
    // Copying the bytes keeps it exact, where a cast would convert the number.
    uint32_t b = (uint32_t)bits;
    d->next_depth = tex, d->next_depth_mip = mip, d->next_depth_layer = layer, d->next_depth_clear = (int)clear != 0;
    memcpy(&d->next_depth_value, &b, 4);
    return 0;
}

I64 vkx_pass_resolve(I64 dev, I64 slot, I64 tex, I64 window) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d || slot < 0 || slot >= VK_TARGETS) return 0;
    // Counts for the next render pass only. If both are given, the texture wins over the window.
    d->next_resolve[slot] = tex, d->next_resolve_window[slot] = (int)window != 0;
    return 0;
}

// A target texture's subresource: inside the texture, single layer of a level.
static int target_ok(VulkanTexture *t, I64 mip, I64 layer) {
    if (!t->render_target || mip < 0 || mip >= t->mips || layer < 0) return 0;
    // A volume has fewer slices at smaller levels but never less than one: depth 8 at level 2
    // leaves 2, so layers 0 and 1 are accepted. The layers of other kinds are the same at each
    // level.
    I64 depth = t->kind == 2 ? ((t->depth >> mip) < 1 ? 1 : t->depth >> mip) : t->layers;
    return layer < depth;
}

// With pass_kind at 0, draws and dispatches are refused until another pass begins. The pipeline is
// dropped too, so the next pass must set its own.
static void pass_reset(VulkanDevice *d) {
    d->pass_kind = 0, d->att_count = 0, d->depth_view = 0, d->current_pipeline = -1;
}

// Lets a failing begin leave in one statement, with no half-described pass left open.
static I64 pass_fail(VulkanDevice *d, I64 status) {
    pass_reset(d);
    return status;
}

I64 vkx_begin_render_pass(I64 dev) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return -1;
    // An open pass is ended first, so that its clears and resolves happen.
    if (d->pass_kind) vkx_end_pass(dev);
    // The count and depth texture are taken and zeroed before anything can fail, so that a refused
    // pass does not hand them on to the next one.
    int count = d->next_target_count;
    I64 depth = d->next_depth;
    d->next_target_count = 0, d->next_depth = 0;
    if (d->lost) return pass_fail(d, -6);
    // Rendering must be closed before the barriers and layout changes that follow, which Vulkan
    // does not allow inside it.
    vk_end_rendering(d);
    vk_frame_timer_start(d);
    // Makes what the previous pass wrote visible to this one.
    if (d->pending_writes) vk_memory_barrier(d);
    d->draws_skipped = 0, d->att_count = count, d->depth_view = 0, d->area_w = d->area_h = 0;
    d->att_samples = 1, d->depth_format = VK_FORMAT_UNDEFINED;
    for (int i = 0; i < count; i++) {
        PassTarget *pt = &d->next_targets[i];
        d->att_clear[i] = pt->clear, d->att_integer[i] = 0, d->att_resolve[i] = 0, d->att_view[i] = 0;
        memcpy(d->att_color[i], pt->color, sizeof pt->color);
        if (pt->tex) {
            VulkanTexture *t = vk_texture_of(d, pt->tex);
            if (!t || !target_ok(t, pt->mip, pt->layer) || vk_format_is_depth(t->format)) return pass_fail(d, -1);
            // The clear flag is passed as discard: contents about to be cleared need not survive
            // the layout change.
            vk_image_layout(d, t, pt->mip, pt->layer, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, pt->clear);
            t->last_use = d->next_value;
            d->att_view[i] = vk_texture_subresource_view(d, t, pt->mip, pt->layer);
            d->att_integer[i] = vk_format_is_integer(t->format);
            d->att_format[i] = t->vk_format, d->att_samples = t->samples;
            // The size halves per level and stops at 1. A 1024 x 2 texture at level 3 gives an
            // area of 128 x 1.
            d->area_w = (t->width >> pt->mip) < 1 ? 1 : t->width >> pt->mip;
            d->area_h = (t->height >> pt->mip) < 1 ? 1 : t->height >> pt->mip;
        } else {
            if (!d->has_window) {
                vk_error_set(d, "an offscreen device has no window");
                return pass_fail(d, -7);
            }
            // The rebuild waits while an image is held, because work already recorded for this
            // frame may be drawing to it.
            if (d->rebuild && d->acquired < 0) vk_swapchain_rebuild(d);
            if (vk_acquire_window_image(d)) {
                I64 k = d->acquired;
                // The barrier is left out only when the image is already an attachment and its
                // contents are kept. For a clear, the old layout is given as undefined, which lets
                // the driver drop the contents.
                if (d->swap_layout[k] != VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL || pt->clear)
                    vk_image_barrier(d, d->swap_images[k], pt->clear ? (uint32_t)VK_IMAGE_LAYOUT_UNDEFINED : d->swap_layout[k],
                                     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
                d->swap_layout[k] = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
                d->att_view[i] = d->swap_views[k];
                d->att_format[i] = VK_FORMAT_B8G8R8A8_UNORM, d->att_samples = 1;
                d->area_w = d->extent_w, d->area_h = d->extent_h;
            } else {
                if (d->lost) return pass_fail(d, -6);
                // Having no window image is not an error. The pass opens and returns 0, and its
                // draws are silently left out.
                d->draws_skipped = 1;
            }
        }
        I64 rt = d->next_resolve[i];
        if (rt) {
            VulkanTexture *r = vk_texture_of(d, rt);
            if (!r || !target_ok(r, 0, 0)) return pass_fail(d, -1);
            // The resolve writes the texture anew, so its old contents are discarded. The resolve
            // always goes to level 0, layer 0.
            vk_image_layout(d, r, 0, 0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 1);
            r->last_use = d->next_value;
            d->att_resolve[i] = vk_texture_subresource_view(d, r, 0, 0);
        } else if (d->next_resolve_window[i] && d->has_window) {
            if (!d->swapchain || (d->rebuild && d->acquired < 0)) vk_swapchain_rebuild(d);
            // A resolve cannot scale, so the sizes must match. A 1280 x 720 pass with a 1920 x
            // 1080 swapchain gets no window resolve and asks for a rebuild instead.
            if (d->swapchain && d->extent_w == d->area_w && d->extent_h == d->area_h && vk_acquire_window_image(d)) {
                I64 k = d->acquired;
                vk_image_barrier(d, d->swap_images[k], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                 VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
                d->swap_layout[k] = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
                d->att_resolve[i] = d->swap_views[k];
            } else d->rebuild = 1;
            if (d->lost) return pass_fail(d, -6);
        }
        // A resolve applies to one pass; without this the next pass using the slot would resolve
        // again.
        d->next_resolve[i] = 0, d->next_resolve_window[i] = 0;
    }
    if (depth) {
        VulkanTexture *t = vk_texture_of(d, depth);
        if (!t || !target_ok(t, d->next_depth_mip, d->next_depth_layer) || !vk_format_is_depth(t->format))
            return pass_fail(d, -1);
        vk_image_layout(d, t, d->next_depth_mip, d->next_depth_layer, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                        d->next_depth_clear);
        t->last_use = d->next_value;
        d->depth_view = vk_texture_subresource_view(d, t, d->next_depth_mip, d->next_depth_layer);
        d->depth_clear = d->next_depth_clear, d->depth_value = d->next_depth_value;
        d->depth_format = VK_FORMAT_D32_SFLOAT;
        // With no colour targets, the sample count and the area come from the depth texture.
        // Otherwise the colour targets have already fixed them.
        if (count == 0) d->att_samples = t->samples;
        if (count == 0) {
            d->area_w = (t->width >> d->next_depth_mip) < 1 ? 1 : t->width >> d->next_depth_mip;
            d->area_h = (t->height >> d->next_depth_mip) < 1 ? 1 : t->height >> d->next_depth_mip;
        }
    }
    // The viewport starts at the bottom edge with a negative height, which turns Vulkan's downward
    // y axis up. With a height of 1080, clip y = 1 lands at 1080 - 1080 = 0, the top row.
    VkViewport vp = {0, (float)d->area_h, (float)d->area_w, -(float)d->area_h, 0.0f, 1.0f};
    d->viewport = vp;
    d->scissor.offset.x = d->scissor.offset.y = 0;
    d->scissor.extent.width = (uint32_t)d->area_w, d->scissor.extent.height = (uint32_t)d->area_h;
    // A pass with nothing to draw into (a 0 x 0 area) draws nothing.
    if (d->area_w <= 0 || d->area_h <= 0) d->draws_skipped = 1;
    // Nothing has been cleared yet. The clears become load operations when begin_rendering runs,
    // at the first draw or at the end of the pass.
    d->clears_pending = 1, d->pass_kind = 1, d->current_pipeline = d->bound_pipeline = -1;
    vk_reset_bindings(d);
    return 0;
}

// A short form for a pass on slot 0, level 0, layer 0; a tex of 0 draws to the window. Depth,
// resolves and further targets set beforehand still take part.
I64 vkx_begin_render(I64 dev, I64 tex, I64 clear, I64 color) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return -1;
    vkx_pass_target(dev, 0, tex, 0, 0, clear, color);
    return vkx_begin_render_pass(dev);
}

// Shares the opening steps of a render pass: end the open pass, close rendering, then wait for
// earlier writes. Targets already set for the next render pass are left in place for it.
I64 vkx_begin_compute(I64 dev) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return -1;
    if (d->pass_kind) vkx_end_pass(dev);
    if (d->lost) return pass_fail(d, -6);
    vk_end_rendering(d);
    vk_frame_timer_start(d);
    if (d->pending_writes) vk_memory_barrier(d);
    d->pass_kind = 2, d->draws_skipped = 0, d->att_count = 0, d->depth_view = 0;
    d->current_pipeline = d->bound_pipeline = -1;
    vk_reset_bindings(d);
    return 0;
}

// Opens dynamic rendering, or opens it again after a barrier or a submission has closed it in
// mid-pass. Does nothing when it is already open, so draws can call it freely.
static void begin_rendering(VulkanDevice *d) {
    if (d->rendering || d->draws_skipped) return;
    VkRenderingAttachmentInfo atts[VK_TARGETS], depth;
    for (int i = 0; i < d->att_count; i++) {
        VkRenderingAttachmentInfo a;
        memset(&a, 0, sizeof a);
        a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        a.imageView = d->att_view[i];
        a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        if (d->att_resolve[i]) {
            a.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT, a.resolveImageView = d->att_resolve[i];
            a.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        }
        // Clears only the first time in a pass. After an interruption clears_pending is 0 and the
        // earlier drawing is loaded back, which is also why the store below is needed.
        a.loadOp = d->clears_pending && d->att_clear[i] ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        for (int k = 0; k < 4; k++) {
            if (d->att_integer[i]) {
                float f = d->att_color[i][k];
                // Truncation toward zero, low 32 bits; out-of-range values saturate first.
                I64 v = f >= 9.2e18f ? INT64_MAX : f <= -9.2e18f ? INT64_MIN : f == f ? (I64)f : 0;
                // -1.0 becomes 0xFFFFFFFF, which a signed format reads as -1. The integer members
                // of the clear value share their bits, so one assignment serves signed and
                // unsigned formats.
                a.clearValue.color.uint32[k] = (uint32_t)v;
            } else a.clearValue.color.float32[k] = d->att_color[i][k];
        }
        atts[i] = a;
    }
    // Without a depth view this record stays unfilled, and a null pointer is passed in its place
    // below.
    if (d->depth_view) {
        memset(&depth, 0, sizeof depth);
        depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        depth.imageView = d->depth_view;
        depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        depth.loadOp = d->clears_pending && d->depth_clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
        depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        depth.clearValue.depthStencil.depth = d->depth_value;
    }
    VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO, nullptr, 0,
                          {{0, 0}, {(uint32_t)d->area_w, (uint32_t)d->area_h}}, 1, 0, (uint32_t)d->att_count, atts,
                          d->depth_view ? &depth : nullptr, nullptr};
    VkCommandBuffer cb = vk_cmd(d);
    vk.vkCmdBeginRendering(cb, &ri);
    // Viewport and scissor are recorded at each begin because the command buffer may be a new one.
    // Changes made while rendering is closed thus take effect here.
    vk.vkCmdSetViewport(cb, 0, 1, &d->viewport);
    vk.vkCmdSetScissor(cb, 0, 1, &d->scissor);
    d->clears_pending = 0, d->rendering = 1;
}

I64 vkx_end_pass(I64 dev) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return 0;
    // A pass without draws must still clear and resolve, so rendering is opened here just to be
    // closed again. If a draw has already opened it, clears_pending is 0 and this is passed over.
    if (d->pass_kind == 1 && !d->draws_skipped && d->clears_pending && !d->lost) begin_rendering(d);
    vk_end_rendering(d);
    // Set after compute passes as well as render passes, since both may have written something
    // that the next pass reads.
    if (d->pass_kind) d->pending_writes = 1;
    pass_reset(d);
    return 0;
}

// ---- Bindings ----------------------------------------------------------------

I64 vkx_set_pipeline(I64 dev, I64 p) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d || !vk_pipeline_of(d, p)) return 0;
    // The handle is the index plus one: pipeline 5 is entry 4. A refused handle has returned above
    // and leaves the earlier pipeline and its bindings alone.
    d->current_pipeline = p - 1;
    vk_reset_bindings(d);
    return 0;
}

// Gives the buffer only if the offset lies inside it. A size below 4 counts as 4, so an empty
// buffer can still be bound at offset 0. The stamp keeps the buffer from being destroyed while the
// recorded work may read it.
static VulkanBuffer *bind_buffer(VulkanDevice *d, I64 buf, I64 off) {
    VulkanBuffer *b = vk_buffer_of(d, buf);
    if (!b || off < 0 || off >= (b->size < 4 ? 4 : b->size)) return nullptr;
    vk_stamp_buffer(d, b);
    return b;
}

I64 vkx_set_vertices(I64 dev, I64 stream, I64 buf, I64 off) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d || stream < 0 || stream >= VK_STREAMS) return 0;
    // A refused buffer or offset leaves the stream unbound, so that draws
    // reading it are not recorded, rather than drawing from the earlier buffer.
    VulkanBuffer *b = bind_buffer(d, buf, off);
    d->vertices[stream].buffer = b ? b->buffer : 0, d->vertices[stream].offset = b ? off : 0, d->dirty_vertices = 1;
    return 0;
}

I64 vkx_set_indices(I64 dev, I64 buf, I64 off, I64 size) {
    VulkanDevice *d = vk_device_get(dev);
    // Unlike vkx_set_vertices, a refused call keeps the earlier index buffer. An offset of 6 is
    // accepted for 2-byte indices and refused for 4-byte ones.
    VulkanBuffer *b = d ? bind_buffer(d, buf, off) : nullptr;
    // Index data starts on a multiple of its index size.
    if (!b || off % (size == 2 ? 2 : 4)) return 0;
    d->index.buffer = b->buffer, d->index.offset = off;
    d->index_type = size == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32, d->dirty_index = 1;
    return 0;
}

I64 vkx_set_storage(I64 dev, I64 slot, I64 buf, I64 off) {
    VulkanDevice *d = vk_device_get(dev);
    // With an alignment of 256, offset 512 is accepted and 300 is not. A refused call leaves the
    // slot as it was.
    if (!d || slot < 0 || slot >= VK_SLOTS || off % d->storage_align) return 0;
    VulkanBuffer *b = bind_buffer(d, buf, off);
    if (!b) return 0;
    d->storage[slot].buffer = b->buffer, d->storage[slot].offset = off, d->dirty_descriptors = 1;
    return 0;
}

// Compares view handles, because the att_ arrays keep views and not textures. The texture's own
// view is tested as well as its cached ones, since a target may be shown through either.
static int is_attachment(VulkanDevice *d, VulkanTexture *t) {
    if (d->pass_kind != 1 || !t->render_target) return 0;
    for (int i = 0; i < d->att_count; i++)
        for (int k = 0; k < 8; k++)
            if (t->sub_views[k] && (t->sub_views[k] == d->att_view[i] || t->sub_views[k] == d->att_resolve[i])) return 1;
    for (int i = 0; i < d->att_count; i++)
        if (t->view == d->att_view[i] || t->view == d->att_resolve[i]) return 1;
    return d->depth_view && (t->view == d->depth_view);
}

static void shader_read(VulkanDevice *d, VulkanTexture *t) {
    // A texture being rendered to must stay in its attachment layout, so binding it for reading
    // changes nothing.
    if (is_attachment(d, t)) return;
    I64 layers = t->kind == 2 ? 1 : t->layers;
    for (I64 m = 0; m < t->mips; m++)
        for (I64 l = 0; l < layers; l++) {
            if (t->layouts[m * t->layers + l] == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) continue;
            // The order matters: the barrier may only be recorded once rendering is closed. The
            // next draw opens it again and loads what was drawn so far.
            if (d->pending_writes) vk_end_rendering(d), vk_memory_barrier(d);
            vk_image_layout(d, t, m, l, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0);
        }
}

I64 vkx_set_sampled(I64 dev, I64 slot, I64 tex, I64 filter, I64 address, I64 mip_mode, I64 aniso) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d || slot < 0 || slot >= VK_SLOTS) return 0;
    VulkanTexture *t = vk_texture_of(d, tex);
    // Multisampled textures are refused here; they have to be resolved into a single-sample one
    // first.
    if (!t || t->samples != 1) return 0;
    shader_read(d, t);
    d->images[slot].view = t->view;
    // In a compute pass the anisotropy is 1 whatever was asked for.
    d->images[slot].sampler = sampler_get(d, filter, address, mip_mode, d->pass_kind == 2 ? 1 : aniso,
                                          vk_format_is_integer(t->format));
    t->last_use = d->next_value;
    d->dirty_descriptors = 1;
    return 0;
}

// Mip mode 0 and anisotropy 1, so just the base level is sampled.
I64 vkx_set_texture(I64 dev, I64 slot, I64 tex, I64 filter, I64 address) {
    return vkx_set_sampled(dev, slot, tex, filter, address, 0, 1);
}

// Binds a storage image: one layer of a level, or the whole level when one_layer is 0. The
// pipeline must be set first, because the kind it gives the slot decides which view is made. A
// refused call leaves the earlier binding.
static void set_image(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer, int one_layer) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d || slot < 0 || slot >= VK_SLOTS) return;
    VulkanTexture *t = vk_texture_of(d, tex);
    if (!t || !t->storage || mip < 0 || mip >= t->mips) return;
    // Vulkan takes no 2D view of a volume's slice as a storage image: a volume
    // is bound whole. Its slices share one tracked layout.
    if (one_layer && t->kind == 2) return;
    I64 layers = t->kind == 2 ? 1 : t->layers;
    if (one_layer && (layer < 0 || layer >= layers)) return;
    for (I64 l = one_layer ? layer : 0; l < (one_layer ? layer + 1 : layers); l++) {
        // Storage images are used in the general layout, and flush_bindings names that layout in
        // the descriptor without checking it.
        if (t->layouts[mip * t->layers + l] == VK_IMAGE_LAYOUT_GENERAL) continue;
        if (d->pending_writes) vk_end_rendering(d), vk_memory_barrier(d);
        vk_image_layout(d, t, mip, l, VK_IMAGE_LAYOUT_GENERAL, 0);
    }
    VkImageView v = 0;
    VulkanPipeline *p = d->current_pipeline >= 0 ? &vk_pipelines[d->current_pipeline] : nullptr;
    int wide = p && p->slot_kinds[slot] == 9;
    // A 64-bit view is made only for format code 11, and only on a device with 64-bit image
    // atomics.
    if (wide && (t->format != 11 || !d->image_atomics64)) return;
    // Level 3 gets key 2^40 + 13 for its array or volume view and 2^40 + 14 for its 64-bit view.
    // The step of 4 per level keeps the two apart from those of other levels.
    if (wide || (!one_layer && t->kind != 0)) {
        // Views of their own, in the texture's cache under keys of their own.
        I64 key = ((I64)1 << 40) + mip * 4 + (wide ? 2 : 1);
        for (int i = 0; i < 8; i++)
            if (t->sub_keys[i] == key) v = t->sub_views[i];
        if (!v) {
            // Limits the view to storage use. The image may have been created with further uses
            // that its 64-bit format does not support, and a view would otherwise inherit them.
            VkImageViewUsageCreateInfo usage = {VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO, nullptr,
                                                VK_IMAGE_USAGE_STORAGE_BIT};
            VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, t->image,
                                        t->kind == 2 ? (uint32_t)VK_IMAGE_VIEW_TYPE_3D : (uint32_t)VK_IMAGE_VIEW_TYPE_2D_ARRAY,
                                        t->vk_format, {0, 0, 0, 0},
                                        {t->aspect, (uint32_t)mip, 1, 0, (uint32_t)t->layers}};
            if (wide) {
                vi.pNext = &usage, vi.viewType = VK_IMAGE_VIEW_TYPE_2D, vi.format = VK_FORMAT_R64_UINT;
                vi.subresourceRange.layerCount = 1;
            }
            if (vk.vkCreateImageView(d->device, &vi, nullptr, &v) != VK_SUCCESS) return;
            int k = -1;
            for (int i = 0; i < 8 && k < 0; i++)
                if (!t->sub_keys[i]) k = i;
            // With the cache full, the first entry makes way. It is taken out of the image slots
            // before it is queued, so no later draw pushes it, and destroying it waits for work
            // that may still use it.
            if (k < 0) vk_forget_view(d, t->sub_views[0]), vk_defer_release(d, REL_VIEW, t->sub_views[0], 0, 0), k = 0;
            t->sub_keys[k] = key, t->sub_views[k] = v;
        }
    } else
        v = vk_texture_subresource_view(d, t, mip, one_layer ? layer : 0);
    if (!v) return;
    // The 0 sampler marks the slot as a storage image, so a pipeline that wants a sampled texture
    // there is refused.
    d->images[slot].view = v, d->images[slot].sampler = 0;
    t->last_use = d->next_value;
    d->dirty_descriptors = 1;
}

I64 vkx_set_image(I64 dev, I64 slot, I64 tex, I64 mip) {
    set_image(dev, slot, tex, mip, 0, 0);
    return 0;
}
I64 vkx_set_image_layer(I64 dev, I64 slot, I64 tex, I64 mip, I64 layer) {
    set_image(dev, slot, tex, mip, layer, 1);
    return 0;
}

I64 vkx_set_uniforms(I64 dev, I64 data, I64 len) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d || len <= 0 || !data) return 0;
    if (len > (I64)1 << 30) return 0;
    // The copy only grows. It is kept on the CPU side because the uploaded block is lost to the
    // next submission; flush_bindings then uploads it again from here. If the allocation fails,
    // the earlier block remains in force.
    if (len > d->uniform_capacity) {
        uint8_t *grown = (uint8_t *)realloc(d->uniform_bytes, (size_t)len);
        if (!grown) return 0;
        d->uniform_bytes = grown, d->uniform_capacity = len;
    }
    memcpy(d->uniform_bytes, (const void *)data, (size_t)len);
    d->uniform_size = len;
    // After a failed upload the block counts as not set, and draws that need it are left out
    // instead of reading the older one.
    if (!uniforms_upload(d)) d->uniform_size = 0, d->uniform_buffer = 0;
    return 0;
}

I64 vkx_set_scissor(I64 dev, I64 x, I64 y, I64 w, I64 h) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return 0;
    // Vulkan takes no negative offset or size, nor a rectangle whose far edge
    // passes 2^31 - 1: the rectangle is clipped to what it can take.
    x = (int32_t)x, y = (int32_t)y, w = (int32_t)w, h = (int32_t)h;  // 32-bit arguments
    // The part left of the edge is cut off: x = -10 with w = 100 becomes x = 0 with w = 90. A
    // rectangle wholly outside ends with a negative size, which is raised to 0 and lets nothing
    // through.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    // Written as a subtraction so that the test itself holds for any x; afterwards x + w is at
    // most 2^31 - 1.
    if (w > INT32_MAX - x) w = INT32_MAX - x;
    if (h > INT32_MAX - y) h = INT32_MAX - y;
    d->scissor.offset.x = (int32_t)x, d->scissor.offset.y = (int32_t)y;
    d->scissor.extent.width = (uint32_t)w, d->scissor.extent.height = (uint32_t)h;
    if (d->rendering) vk.vkCmdSetScissor(vk_cmd(d), 0, 1, &d->scissor);
    return 0;
}

I64 vkx_set_viewport(I64 dev, I64 ptr) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d || !ptr) return 0;
    // In order: x, y, width, height, nearest depth, farthest depth.
    float v[6];
    memcpy(v, (const void *)ptr, sizeof v);
    // A viewport Vulkan cannot take (no width, no height, depths outside 0..1, NaN) is ignored.
    if (!(v[2] > 0) || !(v[3] > 0) || !(v[4] >= 0 && v[4] <= 1) || !(v[5] >= 0 && v[5] <= 1) || !(v[0] == v[0]) ||
        !(v[1] == v[1]) || v[2] > 32768 || v[3] > 32768)
        return 0;
    // The same upward y axis as the viewport set at the start of a pass: y = 0 and height 600
    // become y = 600 and height -600.
    VkViewport vp = {v[0], v[1] + v[3], v[2], -v[3], v[4], v[5]};
    d->viewport = vp;
    if (d->rendering) vk.vkCmdSetViewport(vk_cmd(d), 0, 1, &d->viewport);
    return 0;
}

// ---- Texture tables --------------------------------------------------------------

I64 vkx_table_new(I64 dev, I64 handles, I64 count, I64 filter, I64 address, I64 mip_mode, I64 aniso, I64 out) {
    I64 status;
    VulkanDevice *d = vk_creation_device(dev, out, &status);
    if (!d) return status;
    if (count < 1 || count > 4096 || !handles) return -1;
    const I64 *hs = (const I64 *)handles;
    // The textures are checked before anything is allocated, so a bad handle leaves nothing to
    // undo.
    for (I64 i = 0; i < count; i++)
        if (!vk_texture_of(d, hs[i]) || vk_texture_of(d, hs[i])->samples != 1) return -1;
    // The call to vk_table_layout also has to come before table_layout is read below.
    if (!d->tables || !vk_table_layout(d)) {
        vk_error_set(d, "texture tables (this device lacks the descriptor indexing they need)");
        return -2;
    }
    int slot = vk_free_slot(tables, sizeof tables[0], VK_MAX_TABLES);
    if (slot < 0) {
        vk_error_set(d, "more than 64 texture tables");
        return -5;
    }
    VulkanTextureTable *t = &tables[slot];
    // A zeroed pool lets the failure path below tell whether there is a pool to destroy.
    memset(t, 0, sizeof *t);
    VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, (uint32_t)count};
    VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 1, &size};
    uint32_t n = (uint32_t)count;
    // The size of the set is given at allocation: 10 textures take 10 descriptors, not the
    // layout's maximum.
    VkDescriptorSetVariableDescriptorCountAllocateInfo vi = {
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO, nullptr, 1, &n};
    VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, &vi, 0, 1, &d->table_layout};
    t->handles = (I64 *)malloc(sizeof(I64) * (size_t)count);
    VkDescriptorImageInfo *infos = (VkDescriptorImageInfo *)malloc(sizeof(VkDescriptorImageInfo) * (size_t)count);
    // The pool does not exist yet when ai is filled in, so the comma expression puts it there
    // between the two calls. The tests stop at the first failure, and one block cleans up for them
    // all.
    if (!t->handles || !infos || vk.vkCreateDescriptorPool(d->device, &pi, nullptr, &t->pool) != VK_SUCCESS ||
        (ai.descriptorPool = t->pool, vk.vkAllocateDescriptorSets(d->device, &ai, &t->set) != VK_SUCCESS)) {
        if (t->pool) vk.vkDestroyDescriptorPool(d->device, t->pool, nullptr);
        free(t->handles), free(infos);
        memset(t, 0, sizeof *t);
        vk_error_set(d, "the driver has no memory for a texture table");
        return -5;
    }
    VkSampler s = sampler_get(d, filter, address, mip_mode, aniso, 0);
    for (I64 i = 0; i < count; i++) {
        VulkanTexture *tx = vk_texture_of(d, hs[i]);
        // The descriptors promise the shader-read layout. vkx_set_table is what brings the
        // textures into it.
        VkDescriptorImageInfo ii = {s, tx->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        infos[i] = ii;
        t->handles[i] = hs[i];
        // A texture listed twice is counted twice; table_release counts down once per entry, so
        // the two stay in balance.
        tx->tables++;
    }
    VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, t->set, 0, 0, n,
                              VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, infos, nullptr, nullptr};
    vk.vkUpdateDescriptorSets(d->device, 1, &w, 0, nullptr);
    free(infos);
    // The record is marked in use only now that nothing more can fail. Until then vk_free_slot
    // still sees it as free.
    t->in_use = 1, t->owner = dev, t->count = count;
    *(I64 *)out = slot + 1;
    return 0;
}

static void table_release(VulkanDevice *d, VulkanTextureTable *t) {
    // Unbinds the table first, so that later draws reading it are refused. The pool is then
    // released with a delay, because submitted work may still read the set.
    if (d->table_set == t->set) d->table_set = 0;
    vk_defer_release(d, REL_POOL, t->pool, 0, 0);
    for (I64 i = 0; i < t->count; i++) {
        // Textures may have been freed before the table; their handles then find nothing and are
        // passed over.
        VulkanTexture *tx = vk_texture_of(d, t->handles[i]);
        if (tx && tx->tables > 0) tx->tables--;
    }
    free(t->handles);
    memset(t, 0, sizeof *t);
}

I64 vkx_table_free(I64 dev, I64 h) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d || h < 1 || h > VK_MAX_TABLES || !tables[h - 1].in_use || tables[h - 1].owner != dev) return 0;
    table_release(d, &tables[h - 1]);
    return 0;
}

void vk_tables_release(I64 dev) {
    VulkanDevice *d = vk_device_get(dev);
    // With no device the loop does not run at all.
    for (int i = 0; d && i < VK_MAX_TABLES; i++)
        if (tables[i].in_use && tables[i].owner == dev) table_release(d, &tables[i]);
}

// A device has one bound table, used for whichever slot the pipeline declares, so the slot given
// here is ignored.
I64 vkx_set_table(I64 dev, I64 slot, I64 h) {
    (void)slot;
    VulkanDevice *d = vk_device_get(dev);
    if (!d || h < 1 || h > VK_MAX_TABLES || !tables[h - 1].in_use || tables[h - 1].owner != dev) return 0;
    VulkanTextureTable *t = &tables[h - 1];
    for (I64 i = 0; i < t->count; i++) {
        VulkanTexture *tx = vk_texture_of(d, t->handles[i]);
        if (!tx) continue;
        // Done each time the table is bound, since a texture may have been rendered to or written
        // as a storage image since the last time.
        shader_read(d, tx);
        tx->last_use = d->next_value;
    }
    d->table_set = t->set, d->dirty_descriptors = 1;
    return 0;
}

// ---- Draws and dispatches --------------------------------------------------------

static int flush_bindings(VulkanDevice *d, uint32_t point) {
    VulkanPipeline *p = d->current_pipeline >= 0 ? &vk_pipelines[d->current_pipeline] : nullptr;
    // The pipeline may have been released since it was set.
    if (!p || !p->in_use) return 0;
    // A pipeline runs only at its own bind point.
    if ((p->kind == 1) != (point == VK_PIPELINE_BIND_POINT_COMPUTE)) return 0;
    // A slot the shaders read with nothing bound would leave its descriptor
    // undefined: such a draw or dispatch is not recorded.
    for (I64 s = 0; s < p->slot_count; s++) {
        int kind = p->slot_kinds[s];
        // Only slots the shaders read are checked: with used_slots at binary 101, slots 0 and 2
        // must be bound and slot 1 may be empty.
        if (kind < 0 || !(p->used_slots >> s & 1)) continue;
        if (kind < 2 ? !d->storage[s].buffer
            : kind == 10 ? !d->accel_slots[s]
            : kind == 11 ? !d->table_set
            : kind <= 6 ? !d->images[s].view || !d->images[s].sampler
                        : !d->images[s].view || d->images[s].sampler)
            return 0;
    }
    // Likewise a vertex stream its attributes read with no buffer bound.
    for (int s = 0; s < VK_STREAMS; s++)
        if (p->used_streams >> s & 1 && !d->vertices[s].buffer) return 0;
    // A submission has dropped the uploaded block, so it goes up again from the CPU copy. This can
    // submit in its turn, and so stands before vk_cmd and anything recorded here.
    if (p->uniform_block && d->uniform_size > 0 && !d->uniform_buffer && !uniforms_upload(d)) return 0;
    if (p->uniform_block && !d->uniform_buffer) return 0;
    VkCommandBuffer cb = vk_cmd(d);
    // The new pipeline may have another layout, so what was pushed for the old one is not relied
    // on.
    if (d->current_pipeline != d->bound_pipeline) {
        vk.vkCmdBindPipeline(cb, point, p->pipeline);
        d->bound_pipeline = d->current_pipeline;
        d->dirty_descriptors = d->dirty_vertices = d->dirty_index = 1;
    }
    if (d->dirty_descriptors) {
        // One place per slot and one for the uniform block. The writes point into bi, ii and ai,
        // so each entry sits at the index of its write and must stay there until the push.
        VkWriteDescriptorSet w[VK_SLOTS + 1];
        VkDescriptorBufferInfo bi[VK_SLOTS + 1];
        VkDescriptorImageInfo ii[VK_SLOTS];
        VkWriteDescriptorSetAccelerationStructureKHR ai[VK_SLOTS];
        uint32_t n = 0;
        for (I64 s = 0; s < p->slot_count; s++) {
            int kind = p->slot_kinds[s];
            VkWriteDescriptorSet wr;
            memset(&wr, 0, sizeof wr);
            wr.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, wr.dstBinding = (uint32_t)s, wr.descriptorCount = 1;
            // The table lives in descriptor set 1 and is bound as a whole. The other bindings are
            // pushed to set 0.
            if (kind == 11) {
                if (d->table_set)
                    vk.vkCmdBindDescriptorSets(cb, point, p->layout, 1, 1, &d->table_set, 0, nullptr);
                continue;
            }
            if (kind < 0) continue;
            if (kind == 10) {
                if (!d->accel_slots[s]) continue;
                VkWriteDescriptorSetAccelerationStructureKHR a = {
                    VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR, nullptr, 1, &d->accel_slots[s]};
                ai[n] = a;
                wr.pNext = &ai[n], wr.descriptorType = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
            } else if (kind < 2) {
                // Reached only for slots the shaders do not read, as an unbound slot they do read
                // has been refused above.
                if (!d->storage[s].buffer) continue;
                VkDescriptorBufferInfo b = {d->storage[s].buffer, (VkDeviceSize)d->storage[s].offset, VK_WHOLE_SIZE};
                bi[n] = b;
                wr.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, wr.pBufferInfo = &bi[n];
            } else {
                if (!d->images[s].view) continue;
                // Kinds from 7 up are storage images: no sampler and the general layout. Those
                // below are sampled in the shader-read layout.
                int storage = kind >= 7;
                if (!storage && !d->images[s].sampler) continue;
                VkDescriptorImageInfo im = {storage ? 0 : d->images[s].sampler, d->images[s].view,
                                            storage ? (uint32_t)VK_IMAGE_LAYOUT_GENERAL
                                                    : (uint32_t)VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
                ii[n] = im;
                wr.descriptorType = storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                wr.pImageInfo = &ii[n];
            }
            w[n++] = wr;
        }
        if (p->uniform_block && d->uniform_buffer) {
            VkDescriptorBufferInfo b = {d->uniform_buffer, (VkDeviceSize)d->uniform_offset, (VkDeviceSize)d->uniform_size};
            bi[n] = b;
            VkWriteDescriptorSet wr;
            memset(&wr, 0, sizeof wr);
            // Binding 32 is the first one after the slots.
            wr.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, wr.dstBinding = 32, wr.descriptorCount = 1;
            wr.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, wr.pBufferInfo = &bi[n];
            w[n++] = wr;
        }
        if (n) vk.vkCmdPushDescriptorSetKHR(cb, point, p->layout, 0, n, w);
        d->dirty_descriptors = 0;
    }
    if (point == VK_PIPELINE_BIND_POINT_GRAPHICS) {
        if (d->dirty_vertices) {
            for (I64 s = 0; s < p->stream_count; s++)
                if (d->vertices[s].buffer) {
                    VkDeviceSize off = (VkDeviceSize)d->vertices[s].offset;
                    vk.vkCmdBindVertexBuffers(cb, (uint32_t)s, 1, &d->vertices[s].buffer, &off);
                }
            d->dirty_vertices = 0;
        }
        // Without an index buffer the flag stays set, so one bound later is still recorded.
        if (d->dirty_index && d->index.buffer) {
            vk.vkCmdBindIndexBuffer(cb, d->index.buffer, (VkDeviceSize)d->index.offset, d->index_type);
            d->dirty_index = 0;
        }
    }
    return 1;
}

// The common test of the draws: an open render pass with something to draw into, on a device that
// is not lost.
static VulkanDevice *draw_device(I64 dev) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d || d->pass_kind != 1 || d->draws_skipped || d->lost) return nullptr;
    return d;
}

// The pipeline was made for this pass's targets: the same colour formats, depth
// format and sample count (anything else is invalid for the driver).
static int pipeline_fits_pass(VulkanDevice *d) {
    if (d->current_pipeline < 0) return 0;
    VulkanPipeline *p = &vk_pipelines[d->current_pipeline];
    // Equal counts are tested first, so the loop below compares only formats that both sides have.
    if (p->kind == 1 || p->target_count != d->att_count || p->depth_format != d->depth_format ||
        p->samples != d->att_samples)
        return 0;
    for (int i = 0; i < d->att_count; i++)
        if (p->target_formats[i] != d->att_format[i]) return 0;
    return 1;
}

// Bindings first: uploading the uniform block again may submit, which must
// not happen between the rendering begin and the draw.
static int draw_ready(VulkanDevice *d) {
    if (!pipeline_fits_pass(d) || !flush_bindings(d, VK_PIPELINE_BIND_POINT_GRAPHICS)) return 0;
    begin_rendering(d);
    // Rendering stays closed in a skipped pass, and drawing outside it is not allowed.
    return !d->draws_skipped;
}

I64 vkx_draw(I64 dev, I64 first_vertex, I64 vertices, I64 first_instance, I64 instances) {
    // The parameters come as first and count, while Vulkan takes both counts first; the call below
    // reorders them.
    VulkanDevice *d = draw_device(dev);
    if (d && draw_ready(d))
        vk.vkCmdDraw(vk_cmd(d), (uint32_t)vertices, (uint32_t)instances, (uint32_t)first_vertex, (uint32_t)first_instance);
    return 0;
}

I64 vkx_draw_indexed(I64 dev, I64 first_index, I64 indices, I64 vertex_offset, I64 first_instance, I64 instances) {
    VulkanDevice *d = draw_device(dev);
    // The index buffer is tested here because flush_bindings does not refuse a missing one.
    if (d && d->index.buffer && draw_ready(d))
        vk.vkCmdDrawIndexed(vk_cmd(d), (uint32_t)indices, (uint32_t)instances, (uint32_t)first_index,
                            (int32_t)vertex_offset, (uint32_t)first_instance);
    return 0;
}

// The argument records [off, off + count * stride) lie inside the buffer.
static VulkanBuffer *args_buffer(VulkanDevice *d, I64 buf, I64 off, I64 count, I64 stride) {
    VulkanBuffer *b = vk_buffer_of(d, buf);
    // Vulkan wants argument offsets in multiples of 4. The limit on count keeps count * stride far
    // from overflowing 64 bits.
    if (!b || off < 0 || off % 4 || count <= 0 || count > 0xFFFFFFF) return nullptr;
    // Comparing with the room left avoids adding to off. In a 100-byte buffer at offset 60, two
    // records of 20 bytes just fit and three are refused.
    if (off > b->size || count * stride > b->size - off) return nullptr;
    vk_stamp_buffer(d, b);
    return b;
}

I64 vkx_draw_indirect(I64 dev, I64 buf, I64 off, I64 count, I64 indexed) {
    VulkanDevice *d = draw_device(dev);
    // An indexed record has five 32-bit fields, a plain one four.
    I64 stride = indexed ? 20 : 16;
    VulkanBuffer *b = d ? args_buffer(d, buf, off, count, stride) : nullptr;
    if (!b || (indexed && !d->index.buffer) || !draw_ready(d)) return 0;
    if (indexed) vk.vkCmdDrawIndexedIndirect(vk_cmd(d), b->buffer, (VkDeviceSize)off, (uint32_t)count, 20);
    else vk.vkCmdDrawIndirect(vk_cmd(d), b->buffer, (VkDeviceSize)off, (uint32_t)count, 16);
    return 0;
}

I64 vkx_draw_indirect_count(I64 dev, I64 buf, I64 off, I64 cbuf, I64 coff, I64 max_count, I64 indexed) {
    VulkanDevice *d = draw_device(dev);
    if (!d || !d->indirect_count) return 0;
    I64 stride = indexed ? 20 : 16;
    // The GPU reads the real count later, so room is required for max_count records. The count
    // itself is one 4-byte value.
    VulkanBuffer *b = args_buffer(d, buf, off, max_count, stride);
    VulkanBuffer *c = b ? args_buffer(d, cbuf, coff, 1, 4) : nullptr;
    if (!c || (indexed && !d->index.buffer) || !draw_ready(d)) return 0;
    if (indexed)
        vk.vkCmdDrawIndexedIndirectCount(vk_cmd(d), b->buffer, (VkDeviceSize)off, c->buffer, (VkDeviceSize)coff,
                                         (uint32_t)max_count, 20);
    else
        vk.vkCmdDrawIndirectCount(vk_cmd(d), b->buffer, (VkDeviceSize)off, c->buffer, (VkDeviceSize)coff,
                                  (uint32_t)max_count, 16);
    return 0;
}

I64 vkx_draw_mesh_tasks(I64 dev, I64 x, I64 y, I64 z) {
    VulkanDevice *d = draw_device(dev);
    // Both the device's flag and the loaded command are needed, and they are tested before
    // draw_ready records anything.
    if (d && d->mesh && vk.vkCmdDrawMeshTasksEXT && draw_ready(d))
        vk.vkCmdDrawMeshTasksEXT(vk_cmd(d), (uint32_t)x, (uint32_t)y, (uint32_t)z);
    return 0;
}

I64 vkx_draw_mesh_tasks_indirect(I64 dev, I64 buf, I64 off, I64 count) {
    VulkanDevice *d = draw_device(dev);
    if (!d || !d->mesh || !vk.vkCmdDrawMeshTasksIndirectEXT) return 0;
    // A record is three 32-bit group counts, 12 bytes.
    VulkanBuffer *b = args_buffer(d, buf, off, count, 12);
    if (b && draw_ready(d)) vk.vkCmdDrawMeshTasksIndirectEXT(vk_cmd(d), b->buffer, (VkDeviceSize)off, (uint32_t)count, 12);
    return 0;
}

I64 vkx_dispatch(I64 dev, I64 x, I64 y, I64 z) {
    VulkanDevice *d = vk_device_get(dev);
    // A dispatch needs no rendering begun, so flushing the bindings is the whole preparation.
    if (!d || d->pass_kind != 2 || d->lost || !flush_bindings(d, VK_PIPELINE_BIND_POINT_COMPUTE)) return 0;
    vk.vkCmdDispatch(vk_cmd(d), (uint32_t)x, (uint32_t)y, (uint32_t)z);
    return 0;
}

I64 vkx_dispatch_indirect(I64 dev, I64 buf, I64 off) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d || d->pass_kind != 2 || d->lost) return 0;
    // The arguments are checked before the bindings are flushed, so a bad buffer leaves nothing
    // recorded.
    VulkanBuffer *b = args_buffer(d, buf, off, 1, 12);
    if (!b || !flush_bindings(d, VK_PIPELINE_BIND_POINT_COMPUTE)) return 0;
    vk.vkCmdDispatchIndirect(vk_cmd(d), b->buffer, (VkDeviceSize)off);
    return 0;
}
