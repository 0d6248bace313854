// Timers, features, present, finish and frame read-back.
#include <cstring>

#include "vk_internal.h"

// state is 0 for free, 1 for begun and 2 for ended with the result not yet read. value is the
// timeline value that must complete before the stamps can be read, and seq orders the pairs by
// when they began.
struct TimerPair { int state; I64 value, seq; };
// Four pairs let a timer start again while earlier measurements are still on the GPU. current is
// the pair between begin and end, or -1, and last_ns is -1 until a first result is read.
struct VulkanTimer { int in_use; I64 owner; TimerPair pairs[4]; I64 seq, current, last_ns; };
static VulkanTimer timers[VK_MAX_TIMERS];

// Handles are index + 1. The owner test rejects a timer that belongs to another device, and a null
// d is accepted so that callers need no check of their own.
static VulkanTimer *timer_of(VulkanDevice *d, I64 h) {
    if (!d || h < 1 || h > VK_MAX_TIMERS || !timers[h - 1].in_use || timers[h - 1].owner != vk_handle_of(d))
        return nullptr;
    return &timers[h - 1];
}

void vk_timers_release(I64 dev) {
    for (int i = 0; i < VK_MAX_TIMERS; i++)
        if (timers[i].in_use && timers[i].owner == dev) memset(&timers[i], 0, sizeof timers[i]);
}

// An unknown device or number reads as 0, so callers can ask about features this backend does not
// have.
I64 vkx_feature(I64 dev, I64 n) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return 0;
    switch (n) {
    case 1: case 4: return 1;
    // The fraction is cut off: a limit of 16.0 is reported as 16.
    case 2: return (I64)d->max_anisotropy;
    case 3: return d->timer_pool != 0;
    case 5: return d->ext_storage_formats ? 2 : 1;
    case 6: return d->subgroup_size;
    case 7: return d->subgroup_ops;
    case 8: return d->indirect_count;
    case 9: return d->draw_parameters;
    case 10: return d->mesh;
    case 11: return d->mesh_vertices;
    case 12: return d->mesh_primitives;
    case 13: return d->mesh_payload;
    case 14: return d->atomics64;
    case 15: return d->image_atomics64;
    case 16: case 17: return d->ray_tracing;
    case 18: return vk_vsync_in_effect(d);
    case 19: return d->geometry;
    case 20: return d->bc;
    case 21: return d->tables;
    default: return 0;
    }
}

// Returns 0, -1 for an unknown device, -6 for a lost one, or the failure of vk_submit.
I64 vkx_present(I64 dev) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return -1;
    if (d->lost) return -6;
    vk_frame_timer_stop(d);
    if (d->acquired >= 0) {
        I64 k = d->acquired;
        vk_end_rendering(d);
        if (d->pending_writes) vk_memory_barrier(d);
        // The image must be in the present layout before it is queued. The barrier is recorded
        // into the same submission that signals swap_done[k], and the present waits on that
        // semaphore, so it cannot overtake the drawing.
        vk_image_barrier(d, d->swap_images[k], d->swap_layout[k], VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                         VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
        d->swap_layout[k] = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        I64 r = vk_submit(d, d->swap_done[k]);
        if (r != 0) {
            // The image is given up on failure as well, so the next frame acquires afresh.
            d->acquired = -1;
            return r;
        }
        uint32_t index = (uint32_t)k;
        VkPresentInfoKHR pi = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR, nullptr, 1, &d->swap_done[k], 1, &d->swapchain,
                               &index, nullptr};
        VkResult pr = vk.vkQueuePresentKHR(d->queue, &pi);
        d->acquired = -1;
        // Nothing is rebuilt here; the next acquire sees the flag.
        if (pr == VK_SUBOPTIMAL_KHR || pr == VK_ERROR_OUT_OF_DATE_KHR) d->rebuild = 1;
        else if (pr == VK_ERROR_DEVICE_LOST) {
            d->lost = 1;
            vk_error_set(d, "the GPU device was lost (presenting)");
            return -6;
        }
    } else if (d->recording) {
        I64 r = vk_submit(d, 0);
        if (r != 0) return r;
    }
    // Keeps the processor from running far ahead of the GPU. At frame_counter 5 this frame's value
    // goes into slot 1, and the wait is for slot 3, the value of frame 3.
    d->pacing[d->frame_counter % 4] = d->last_submitted;
    if (d->frame_counter >= 2) vk_wait_value(d, d->pacing[(d->frame_counter - 2) % 4]);
    d->frame_counter++;
    return d->lost ? -6 : 0;
}

I64 vkx_finish(I64 dev) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return -1;
    if (d->lost) return -6;
    vk_frame_timer_stop(d);
    if (d->recording) {
        I64 r = vk_submit(d, 0);
        if (r != 0) return r;
    }
    // Waits for the latest submission, including earlier ones when nothing was being recorded now.
    // The wait may itself find the device lost, hence the second test.
    vk_wait_value(d, d->last_submitted);
    return d->lost ? -6 : 0;
}

I64 vkx_read_frame(I64 dev, I64 dst, I64 pitch, I64 cap) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return -1;
    if (d->lost) return -6;
    int acquired = d->acquired >= 0;
    // With a window image held, its real extent counts; otherwise the size last given to
    // vkx_window_size does, and the result is black with zero alpha.
    I64 w = acquired ? d->extent_w : d->window_w, h = acquired ? d->extent_h : d->window_h;
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    if (h != 0 && w != 0 && !gpu_rows_fit(dst, pitch, cap, w * 4, h)) {
        char text[160];
        gpu_text_frame_too_small(text, sizeof text, w, h);
        vk_error_set(d, text);
        return -1;
    }
    if (acquired) {
        I64 k = d->acquired;
        I64 r = vk_read_image(d, d->swap_images[k], d->swap_layout[k], w, h, 4, (uint8_t *)dst, pitch);
        // The tracked layout has to follow the image, because the barrier in vkx_present uses it
        // as the old layout.
        if (d->swap_layout[k] == VK_IMAGE_LAYOUT_UNDEFINED) d->swap_layout[k] = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        return r;
    }
    // Clears w * 4 bytes per row and leaves the padding up to pitch untouched.
    for (I64 r = 0; r < h && w > 0; r++) memset((uint8_t *)dst + r * pitch, 0, (size_t)(w * 4));
    return 0;
}

double vkx_gpu_ms(I64 dev) {
    VulkanDevice *d = vk_device_get(dev);
    return d ? d->gpu_ms : -1.0;
}

I64 vkx_timer_new(I64 dev, I64 out) {
    // The output is zeroed before anything can fail, so a failed call leaves no stale handle. No
    // timestamps gives -2 and a full table -5.
    if (!out) return -1;
    *(I64 *)out = 0;
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return -1;
    if (!d->timer_pool) {
        vk_error_set(d, "GPU timers (the queue has no timestamps)");
        return -2;
    }
    for (int i = 0; i < VK_MAX_TIMERS; i++) {
        if (timers[i].in_use) continue;
        memset(&timers[i], 0, sizeof timers[i]);
        timers[i].in_use = 1, timers[i].owner = dev, timers[i].current = -1, timers[i].last_ns = -1;
        *(I64 *)out = i + 1;
        return 0;
    }
    vk_error_set(d, "more than 64 GPU timers");
    return -5;
}

I64 vkx_timer_begin(I64 dev, I64 th) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanTimer *t = timer_of(d, th);
    if (!t || d->lost) return 0;
    int c = -1;
    for (int i = 0; i < 4 && c < 0; i++)
        if (t->pairs[i].state == 0) c = i;
    // With no free pair, the one with the lowest seq is reused and its unread result is lost. The
    // wait comes first because its queries must not be reset while the GPU may still write them.
    if (c < 0) {
        c = 0;
        for (int i = 1; i < 4; i++)
            if (t->pairs[i].seq < t->pairs[c].seq) c = i;
        vk_wait_value(d, t->pairs[c].value);
    }
    // Vulkan forbids resetting queries inside a rendering scope, so the scope is closed first.
    vk_end_rendering(d);
    // Each timer owns 8 queries, two per pair: timer 3 with pair 2 uses query 20 for the begin
    // stamp and 21 for the end stamp.
    uint32_t q = (uint32_t)(th - 1) * 8 + 2 * (uint32_t)c;
    VkCommandBuffer cb = vk_cmd(d);
    vk.vkCmdResetQueryPool(cb, d->timer_pool, q, 2);
    vk.vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, d->timer_pool, q);
    t->seq++;
    t->pairs[c].state = 1, t->pairs[c].seq = t->seq, t->current = c;
    return 0;
}

I64 vkx_timer_end(I64 dev, I64 th) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanTimer *t = timer_of(d, th);
    if (!t || d->lost || t->current < 0) return 0;
    vk_end_rendering(d);
    uint32_t q = (uint32_t)(th - 1) * 8 + 2 * (uint32_t)t->current + 1;
    vk.vkCmdWriteTimestamp2(vk_cmd(d), VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, d->timer_pool, q);
    // The commands being recorded have not been submitted, so their completion is tied to the next
    // timeline value.
    t->pairs[t->current].state = 2, t->pairs[t->current].value = d->next_value;
    t->current = -1;
    return 0;
}

// Reads the finished pairs, frees them and keeps the newest result in last_ns. It does not block.
static void collect(VulkanDevice *d, VulkanTimer *t, I64 th) {
    I64 best = -1;
    int polled = 0;
    for (int c = 0; c < 4; c++) {
        TimerPair *p = &t->pairs[c];
        if (p->state != 2) continue;
        // A value at or past next_value has not been submitted, so polling could not help. One
        // poll serves the whole pass.
        if (p->value > d->completed && p->value < d->next_value && !polled) vk_poll_completed(d), polled = 1;
        if (p->value > d->completed) continue;
        uint64_t q[2];
        if (vk.vkGetQueryPoolResults(d->device, d->timer_pool, (uint32_t)(th - 1) * 8 + 2 * (uint32_t)c, 2, sizeof q, q,
                                     8, VK_QUERY_RESULT_64_BIT) != VK_SUCCESS)
            continue;
        // Slots are not in order of time: with seq 5, 6, 3, 4 the result of 6 must stay, though 3
        // and 4 are read later.
        if (p->seq > best) {
            best = p->seq;
            // Bits above the mask are undefined and are dropped first. With a mask of 0xFF, stamps
            // 250 and 4 give 4 + 5 + 1 = 10 ticks.
            uint64_t m = d->ts_mask, a = q[0] & m, b = q[1] & m;
            // A counter that wrapped between the two stamps counts on past the mask.
            uint64_t ticks = b >= a ? b - a : b + (m - a) + 1;
            t->last_ns = (I64)((double)ticks * d->ts_period);
        }
        p->state = 0;
    }
}

// An unknown timer counts as ready, so a caller that loops until ready does not hang.
I64 vkx_timer_ready(I64 dev, I64 th) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanTimer *t = timer_of(d, th);
    if (!t) return 1;
    collect(d, t, th);
    for (int c = 0; c < 4; c++)
        if (t->pairs[c].state == 2) return 0;
    return 1;
}

// Returns the newest finished measurement even while later ones are running, or -1 if there is
// none yet.
I64 vkx_timer_ns(I64 dev, I64 th) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanTimer *t = timer_of(d, th);
    if (!t) return -1;
    collect(d, t, th);
    return t->last_ns;
}

I64 vkx_timer_free(I64 dev, I64 th) {
    VulkanTimer *t = timer_of(vk_device_get(dev), th);
    if (t) memset(t, 0, sizeof *t);
    return 0;
}
