// Timers, presentation and frame read-back of the OpenGL back end. Timers
// rotate four pairs of timestamp queries and never wait; present copies the
// window texture upside down into the window and swaps.
#include <cstring>

#include "glcontext.h"
#include "ogl_internal.h"

// Measures GPU time between two points, presents the window texture and reads it back. A timer
// takes the next of its query pairs at each begin, and a pair goes from idle to begun to ended and
// back to idle once timer_poll has collected it. Begin, ready and ns poll first, so results arrive
// as a side effect of using the timer. Presenting and finishing both close the frame's time query
// and advance the device's serial, which is how waits on earlier work learn that it is done.
struct OglQueryPair {
    GLuint begin, end;
    int state;  // 0 idle, 1 begun, 2 ended and waiting for its result
    I64 measurement;
};
// in_use comes first because ogl_free_slot reads it there. rotation is the pair that the next
// begin takes, and open is the begun pair or -1. last_ns belongs to last_measurement, and both are
// -1 until a result arrives.
struct OglTimer {
    int in_use;
    I64 owner;
    OglQueryPair pairs[4];
    int rotation, open;
    I64 counter, last_ns, last_measurement;
};
static OglTimer timers[OGL_MAX_TIMERS];

static OglTimer *timer_get(I64 h) {
    return h >= 1 && h <= OGL_MAX_TIMERS && timers[h - 1].in_use ? &timers[h - 1] : nullptr;
}

static void timer_poll(OglTimer *t) {
    for (int i = 0; i < 4; i++) {
        OglQueryPair *q = &t->pairs[i];
        if (q->state != 2) continue;
        GLint available = 0;
        // Asking about the end query is enough: it was issued after the begin query, so the begin
        // result is there too.
        gl.glGetQueryObjectiv(q->end, GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) continue;
        GLuint64 b = 0, e = 0;
        gl.glGetQueryObjectui64v(q->begin, GL_QUERY_RESULT, &b);
        gl.glGetQueryObjectui64v(q->end, GL_QUERY_RESULT, &e);
        q->state = 0;
        // Pairs are visited by index, not by age, so the measurement number keeps an older result
        // from replacing a newer one. With measurement 4 in pair 0 and 3 in pair 1, the second is
        // collected but not stored.
        if (q->measurement > t->last_measurement) t->last_ns = e > b ? (I64)(e - b) : 0, t->last_measurement = q->measurement;
    }
}

GPU_EXPORT I64 __gpu_timer_new(I64 dev, I64 out) {
    if (!out) return -1;
    *(I64 *)out = 0;
    OglDevice *d = ogl_device_get(dev);
    if (!d) return -1;
    if (!d->timestamps) {
        ogl_error_set(d, "GPU timers (OpenGL timestamp queries: this driver's have no counter bits)");
        return -2;
    }
    int slot = ogl_free_slot(timers, sizeof timers[0], OGL_MAX_TIMERS);
    if (slot < 0) {
        ogl_error_set(d, "more than 256 GPU timers");
        return -5;
    }
    OglTimer *t = &timers[slot];
    memset(t, 0, sizeof *t);
    GLuint begins[4], ends[4];
    gl.glGenQueries(4, begins);
    gl.glGenQueries(4, ends);
    for (int i = 0; i < 4; i++) t->pairs[i].begin = begins[i], t->pairs[i].end = ends[i];
    // open starts at -1 because 0 is a valid pair index.
    t->in_use = 1, t->owner = dev, t->open = -1, t->last_ns = -1, t->last_measurement = -1;
    *(I64 *)out = slot + 1;
    return 0;
}

GPU_EXPORT I64 __gpu_timer_begin(I64 dev, I64 th) {
    OglTimer *t = ogl_device_get(dev) ? timer_get(th) : nullptr;
    if (!t) return 0;
    timer_poll(t);
    int pair = t->rotation;
    // Pairs are taken as 0, 1, 2, 3, 0. The fifth begin reuses pair 0, and if its result has still
    // not arrived that measurement is dropped, which is the price of never waiting.
    t->rotation = (pair + 1) % 4;
    t->pairs[pair].state = 1, t->pairs[pair].measurement = t->counter++;
    t->open = pair;
    gl.glQueryCounter(t->pairs[pair].begin, GL_TIMESTAMP);
    return 0;
}

GPU_EXPORT I64 __gpu_timer_end(I64 dev, I64 th) {
    OglTimer *t = ogl_device_get(dev) ? timer_get(th) : nullptr;
    // An end without a begin is ignored, and so is a second end.
    if (!t || t->open < 0) return 0;
    gl.glQueryCounter(t->pairs[t->open].end, GL_TIMESTAMP);
    t->pairs[t->open].state = 2;
    t->open = -1;
    // Sends the queries to the GPU, so that polling can succeed even if no other work follows.
    gl.glFlush();
    return 0;
}

GPU_EXPORT I64 __gpu_timer_ready(I64 dev, I64 th) {
    OglTimer *t = ogl_device_get(dev) ? timer_get(th) : nullptr;
    if (!t) return 0;
    timer_poll(t);
    // Ready means that at least one result has arrived and no ended pair is still waiting. A pair
    // begun but not ended does not count against it.
    if (t->last_measurement < 0) return 0;
    for (int i = 0; i < 4; i++)
        if (t->pairs[i].state == 2) return 0;
    return 1;
}

GPU_EXPORT I64 __gpu_timer_ns(I64 dev, I64 th) {
    OglTimer *t = ogl_device_get(dev) ? timer_get(th) : nullptr;
    if (!t) return -1;
    timer_poll(t);
    return t->last_ns;
}

GPU_EXPORT I64 __gpu_timer_free(I64 dev, I64 th) {
    OglTimer *t = ogl_device_get(dev) ? timer_get(th) : nullptr;
    if (!t) return 0;
    GLuint begins[4], ends[4];
    for (int i = 0; i < 4; i++) begins[i] = t->pairs[i].begin, ends[i] = t->pairs[i].end;
    gl.glDeleteQueries(4, begins);
    gl.glDeleteQueries(4, ends);
    t->in_use = 0;
    return 0;
}

// Must run while the device is still open, since __gpu_timer_free looks it up and needs its
// context current.
void ogl_timers_close(I64 dev) {
    for (int i = 0; i < OGL_MAX_TIMERS; i++)
        if (timers[i].in_use && timers[i].owner == dev) __gpu_timer_free(dev, i + 1);
}

GPU_EXPORT I64 __gpu_present(I64 dev) {
    OglDevice *d = ogl_device_get(dev);
    if (!d) return -1;
    // Ends the time query before the copy below, so the copy to the window is not counted in the
    // frame's GPU time.
    ogl_frame_timer_end(d);
    if (d->window_tex) {
        GLint w = (GLint)d->window_tex_w, h = (GLint)d->window_tex_h;
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, d->scratch_fb);
        gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d->window_tex, 0);
        gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // The destination's y runs from h down to 0: with h 720, texture row 0 lands on window row
        // 719, the top one in OpenGL.
        gl.glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // Fences the frame's work, the copy included, before the swap.
    ogl_fence_submit(d);
    __gl_swap(d->context);
    return 0;
}

GPU_EXPORT I64 __gpu_finish(I64 dev) {
    OglDevice *d = ogl_device_get(dev);
    if (!d) return -1;
    ogl_frame_timer_end(d);
    ogl_host_barrier(d, d->write_serial);
    gl.glFinish();
    // After glFinish nothing is outstanding, so this takes a serial without a fence: with
    // next_serial 7, completed becomes 7 and the next is 8.
    d->completed = d->next_serial;
    d->next_serial++;
    return 0;
}

GPU_EXPORT I64 __gpu_read_frame(I64 dev, I64 dst, I64 pitch, I64 cap) {
    OglDevice *d = ogl_device_get(dev);
    if (!d) return -1;
    if (!d->window_tex) return 0;
    // Reads the smaller of the drawing size and the texture size. No texture or an empty area
    // returns 0 and leaves the destination untouched.
    I64 w = d->draw_w < d->window_tex_w ? d->draw_w : d->window_tex_w;
    I64 h = d->draw_h < d->window_tex_h ? d->draw_h : d->window_tex_h;
    if (w <= 0 || h <= 0) return 0;
    // The destination holds h rows of w pixels, pitch apart, and the pitch is
    // whole pixels (OpenGL counts row lengths in pixels).
    if (pitch % 4 || !gpu_rows_fit(dst, pitch, cap, w * 4, h)) {
        char text[160];
        gpu_text_frame_too_small(text, sizeof text, w, h);
        ogl_error_set(d, text);
        return -1;
    }
    ogl_host_barrier(d, d->write_serial);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, d->scratch_fb);
    gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d->window_tex, 0);
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Lets rows land pitch bytes apart: a pitch of 2560 gives a row length of 640 pixels even if w
    // is 600. It is set back to 0 afterwards, since this is context state and would skew later
    // read-backs.
    gl.glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)(pitch / 4));
    gl.glReadPixels(0, 0, (GLsizei)w, (GLsizei)h, GL_BGRA, GL_UNSIGNED_BYTE, (void *)dst);
    gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 0;
}

GPU_EXPORT double __gpu_gpu_ms(I64 dev) {
    OglDevice *d = ogl_device_get(dev);
    return d ? d->gpu_ms : -1.0;
}
