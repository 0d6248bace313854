// The frame builtins: @frame_layout(F), the layout hash of coroutine F's
// frame; @frame_save(&frame, &writer) and @frame_load(&frame, &reader), which
// walk a frame member by member through a serial.Writer or serial.Reader.
#include <cstring>

#include "../tac/tac_emit.h"
#include "lower_ctx.h"

// The frame struct a builtin's first argument names: `F` for
// @frame_layout; the struct `&x` points at, or the pointee of a pointer.
static i32 frame_struct_of_name(LowerContext *c, AstExpr *a) {
    if (!a) return -1;
    if (a->kind == EXPR_IDENT) return lwr_find_struct(c, a->name, a->name_len);
    return -1;
}

static u32 frame_layout(LowerContext *c, AstExpr *e) {
    i32 s = frame_struct_of_name(c, e->args[0]);
    const CoPointTable *t = nullptr;
    lwr_co_of_frame(c, s, &t);
    return lwr_const(c, t ? static_cast<i64>(t->hash) : 0, RK_U64, e->loc);
}

u32 lwr_lower_frame_builtin(LowerContext *c, AstExpr *e) {
    if (e->name_len == 12 && memcmp(e->name, "frame_layout", 12) == 0) return frame_layout(c, e);
    lwr_error(c, e->loc, "internal error: saving and loading frames is not lowered yet");
    return lwr_const(c, 0, RK_I64, e->loc);
}
