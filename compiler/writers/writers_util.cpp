// Output buffer, global and string layout, and the error texts the writers
// share.
#include <cstdio>
#include <cstdlib>

#include "writers.h"

bool wb_init(WBuf *b, u64 cap) {
    b->len = 0;
    b->origin = 0;
    b->failed = false;
    b->cap = cap < 256 ? 256 : cap;
    b->bytes = static_cast<u8 *>(calloc(1, b->cap));
    if (!b->bytes) b->failed = true;
    return !b->failed;
}

static bool wb_room(WBuf *b, u64 n) {
    if (b->failed) return false;
    if (b->len + n <= b->cap) return true;
    u64 cap = b->cap;
    while (cap < b->len + n) cap *= 2;
    if (cap > 0xFFFFFFFFull) {
        b->failed = true;
        return false;
    }
    u8 *p = static_cast<u8 *>(realloc(b->bytes, cap));
    if (!p) {
        b->failed = true;
        return false;
    }
    memset(p + b->cap, 0, cap - b->cap);
    b->bytes = p;
    b->cap = cap;
    return true;
}

void wb_put(WBuf *b, const void *p, u64 n) {
    if (!n || !wb_room(b, n)) return;
    memcpy(b->bytes + b->len, p, n);
    b->len += n;
}

void wb_u8(WBuf *b, u32 v) {
    u8 x = static_cast<u8>(v);
    wb_put(b, &x, 1);
}

void wb_u16(WBuf *b, u32 v) {
    u8 x[2] = {static_cast<u8>(v), static_cast<u8>(v >> 8)};
    wb_put(b, x, 2);
}

void wb_u32(WBuf *b, u32 v) {
    u8 x[4];
    for (int i = 0; i < 4; i++) x[i] = static_cast<u8>(v >> (8 * i));
    wb_put(b, x, 4);
}

void wb_u64(WBuf *b, u64 v) {
    wb_u32(b, static_cast<u32>(v));
    wb_u32(b, static_cast<u32>(v >> 32));
}

void wb_fill_to(WBuf *b, u64 len, u8 byte) {
    if (len <= wb_pos(b)) return;
    len -= b->origin;
    if (!wb_room(b, len - b->len)) return;
    memset(b->bytes + b->len, byte, len - b->len);
    b->len = len;
}

void wb_pad_to(WBuf *b, u64 len) { wb_fill_to(b, len, 0); }

void w_layout_globals(CodegenResult *r, u64 *init, u64 *total, u64 *max_align) {
    u64 cur = 0, ma = 8;
    for (int pass = 0; pass < 2; pass++) {
        for (u32 i = 0; i < r->global_count; i++) {
            CodegenGlobal *g = &r->globals[i];
            if ((g->block_size != 0) != (pass == 1)) continue;
            u64 a = g->align < 9 ? 8 : g->align;
            if (a > ma) ma = a;
            cur = w_align(cur, a);
            g->offset = static_cast<u32>(cur);
            cur += g->size;
        }
        if (pass == 0) *init = cur;
    }
    *total = cur;
    *max_align = ma;
}

u64 w_layout_strings(const CodegenResult *r, u64 *offs) {
    u64 cur = 0;
    for (u32 i = 0; i < r->string_count; i++) {
        u32 a = r->strings[i].align ? r->strings[i].align : 1;
        cur = w_align(cur, a);
        offs[i] = cur;
        cur += static_cast<u64>(r->strings[i].len) + 1;
    }
    return cur;
}

const char *w_error_fn(ZirkArena *arena, const CodegenResult *r, const char *what, u32 fn) {
    char buf[512];
    if (fn < r->fn_count)
        snprintf(buf, sizeof buf, "%s '%.*s'", what, static_cast<int>(r->fns[fn].name_len), r->fns[fn].name);
    else
        snprintf(buf, sizeof buf, "%s (function %u)", what, fn);
    const char *p = zirk_arena_strndup(arena, buf, strlen(buf));
    return p ? p : what;
}

bool w_str_reloc_ok(const CodegenResult *r, const StrReloc *sr) {
    return sr->holder < r->string_count && sr->target < r->string_count &&
           static_cast<u64>(sr->offset) + 8 <= r->strings[sr->holder].len;
}

void w_write_strings(WBuf *b, const CodegenResult *r, const u64 *offs, u64 at, u64 base) {
    for (u32 i = 0; i < r->string_count; i++) {
        wb_pad_to(b, at + offs[i]);
        wb_put(b, r->strings[i].bytes, r->strings[i].len);
        wb_u8(b, 0);
    }
    if (b->failed) return;
    for (u32 i = 0; i < r->str_reloc_count; i++) {
        const StrReloc *sr = &r->str_relocs[i];
        if (!w_str_reloc_ok(r, sr)) continue;
        u64 v = base + offs[sr->target];
        memcpy(b->bytes + (at - b->origin) + offs[sr->holder] + sr->offset, &v, 8);
    }
}

void w_write_globals(WBuf *b, const CodegenResult *r, u64 at, u64 end) {
    for (u32 i = 0; i < r->global_count; i++) {
        const CodegenGlobal *g = &r->globals[i];
        if (g->block_size) continue;
        wb_pad_to(b, at + g->offset);
        wb_u64(b, g->init);
    }
    wb_pad_to(b, at + end);
}

bool w_fn_named(const CodegenFunction *f, const char *name) {
    return f->code_size && zirk_same_bytes(f->name, f->name_len, name, static_cast<u32>(strlen(name)));
}

ImageBuffer *w_fail(ImageBuffer *out, const char *why) {
    free(out->bytes);
    memset(out, 0, sizeof *out);
    out->error = why;
    return out;
}
