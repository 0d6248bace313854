// The frame builtins: @frame_layout(F), the layout hash of coroutine F's
// frame; @frame_save(&frame, &writer) and @frame_load(&frame, &reader), which
// walk a frame member by member through a serial.Writer or serial.Reader.
//
// The walk is decided here from the coroutine's point table and the declared
// types; at run time only the suspend point is chosen, values are moved and
// pointers are checked. Every pointer read back from a record is checked to
// fall inside the frame (or the component instance) before it is stored, so
// a tampered record cannot make the coroutine reach outside its storage; the
// index checks of a coroutine's variables are kept (place.cpp), so a loaded
// index out of range traps instead of reading out of bounds.
//
// Results are the 16-byte pair of `void or FrameError`: tag 0, or tag 1 and
// a code: 1 a pointer outside the frame and the instance, 2 a layout that
// does not fit, 3 a member the reader lacks or a state that is not one of
// the frame's.
#include <cstdio>
#include <cstring>

#include "../tac/tac_emit.h"
#include "lower_ctx.h"

namespace {

// The FR_ codes up to 3 are run-time results, stored in the second word of the result pair. The
// two maxima are compile-time bounds on how far the walk unrolls.
enum : u32 {
    FR_OUTSIDE = 1,
    FR_LAYOUT = 2,
    FR_REFUSED = 3,
    // Nesting counts from 0, so a member at depth 16 is still walked and one at depth 17 is
    // reported as having no saved form.
    FR_MAX_DEPTH = 16,
    // An array is unrolled into separate code for each element, so this bounds the code one array
    // can produce. An array of 1025 elements is turned down.
    FR_MAX_ELEMS = 1024,
};

// The state of a finished coroutine. It is 64 bits wide because the state field is loaded as 8
// bytes, so the comparison is with 4294967295 and not with -1.
const u64 k_done = 0xFFFFFFFFull;

// What one lowering of a save or a load carries through the walk. The members frame, io, pair,
// base and inst are registers holding run-time values; the sizes, w_off and io_struct are known
// while compiling.
struct FrameWalk {
    LowerContext *c;
    SrcLoc at;
    u32 frame;          // the frame pointer
    u32 io;             // the writer or reader
    i32 io_struct;
    // Both words are zeroed before the walk begins, so reaching the exit block without passing
    // through fail() means success.
    u32 pair;           // the result pair
    u32 exit;           // the exit block
    // The address the frame had when its pointers were stored. It can differ from `frame` if the
    // bytes were moved since, so saved pointers are measured from here and not from `frame`.
    u32 base;           // the frame's __base (save only)
    u32 inst;           // the instance pointer, TAC_NONE when none
    u32 inst_size;
    u32 frame_size;
    // Offset of the frame's `__w` field, where the 8-byte slots of the values kept across a
    // suspend begin.
    u32 w_off;
    const char *co_name;
    u32 co_name_len;
    // Set when a compile error has been reported for a member. It stops the walk while compiling;
    // a run-time failure goes through the pair and the exit block instead.
    bool failed;
    bool save;
};

// `s` is counted rather than terminated. The length test comes first, so memcmp reads no more than
// n bytes of either side.
bool is(const char *s, u32 n, const char *w) { return n == strlen(w) && memcmp(s, w, n) == 0; }

u32 k64(FrameWalk *W, i64 v) { return lwr_const(W->c, v, RK_I64, W->at); }

u32 add(FrameWalk *W, u32 base, u32 off) { return lwr_emit_ptr_add(W->c, base, off, W->at); }

// A 16-byte view of a string constant, in a fresh stack slot.
u32 view(FrameWalk *W, const char *s, u32 n) {
    LowerContext *c = W->c;
    u32 str = lwr_add_string(c, s, n);
    u32 p = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_CONST_STR, p, tac_imm(str == TAC_NONE ? 0 : str), k_tac_none, 0, W->at);
    u32 slot = lwr_alloca(c, 16, W->at);
    // The view is the data pointer at offset 0 and the byte length at offset 8, the same first 16
    // bytes that a string descriptor has.
    lwr_store_field(c, slot, 0, 8, p, W->at);
    lwr_store_field(c, slot, 8, 8, k64(W, n), W->at);
    return slot;
}

u32 view_c(FrameWalk *W, const char *s) { return view(W, s, static_cast<u32>(strlen(s))); }

// A borrowed string descriptor of a constant (capacity 0).
u32 strlit(FrameWalk *W, const char *s, u32 n) {
    // The first 16 bytes of the 24-byte descriptor are the view itself; only the capacity word is
    // added.
    u32 v = view(W, s, n);
    u32 d = lwr_alloca(W->c, 24, W->at);
    lwr_copy_bytes(W->c, d, v, 16, W->at);
    lwr_store_field(W->c, d, 16, 8, k64(W, 0), W->at);
    // The slot's address is retyped as a string, since text_is() hands this register to
    // TAC_STRING_EQ as a string operand.
    tac_fn_set_reg_type(lwr_fn(W->c), d, RK_STRING);
    return d;
}

// Emits a run-time failure: stores tag 1 and the code, then jumps to the exit. The jump ends the
// block, so a fresh block that nothing branches to is opened, and callers can go on emitting after
// it.
void fail(FrameWalk *W, u32 code) {
    LowerContext *c = W->c;
    lwr_store_field(c, W->pair, 0, 8, k64(W, 1), W->at);
    lwr_store_field(c, W->pair, 8, 8, k64(W, code), W->at);
    lwr_jump(c, W->exit, W->at);
    lwr_set_block(c, lwr_new_block(c));
}

// Continues when `ok` holds; else fails with `code`.
void require(FrameWalk *W, u32 ok, u32 code) {
    LowerContext *c = W->c;
    u32 good = lwr_new_block(c), bad = lwr_new_block(c);
    lwr_branch(c, ok, good, bad, W->at);
    // The failing side is emitted first. fail() leaves its own fresh block current, so the good
    // block has to be selected again afterwards for the caller to continue on the right path.
    lwr_set_block(c, bad);
    fail(W, code);
    lwr_set_block(c, good);
}

// Calls method `m` of the writer or reader with ctx first; the result is
// bool for the reader's calls.
u32 call(FrameWalk *W, const char *m, const u32 *args, u32 n) {
    LowerContext *c = W->c;
    // The methods are function-pointer fields of the writer or reader struct, looked up by name
    // while compiling. The indirect call is made through the field's value at run time.
    i32 f = lwr_struct_field_index(c, W->io_struct, m, static_cast<u32>(strlen(m)));
    i32 x = lwr_struct_field_index(c, W->io_struct, "ctx", 3);
    // On a load the constant false makes the caller's require() fail with code 3. On a save the
    // result isn't looked at, so no call is emitted and the member is left out of the record.
    if (f < 0 || x < 0) {
        // A serial module without this method: the member counts as absent.
        return lwr_const(c, 0, RK_BOOL, W->at);
    }
    const StructLayout *S = &c->structs[W->io_struct];
    u32 fp = lwr_load_field(c, W->io, lwr_sl_offsets(S)[f], 8, RK_FN, W->at);
    u32 ctx = lwr_load_field(c, W->io, lwr_sl_offsets(S)[x], 8, RK_PTR, W->at);
    lwr_check_fn_ptr(c, fp, W->at);
    // Argument 0 is ctx, so the caller's arguments are numbered from 1 and the call counts n + 1.
    // For save_scalar's two arguments, name and value, the call has three.
    lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(ctx), tac_imm(0), 0, W->at);
    for (u32 i = 0; i < n; i++) lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(args[i]), tac_imm(i + 1), 0, W->at);
    // Only the reader's bool result is used, by require() and by the tries of load_pointer(). A
    // writer's result goes into an integer register that no caller reads.
    u32 r = lwr_reg(c, W->save ? RK_I64 : RK_BOOL);
    lwr_emit(c, TAC_CALL_IND, r, tac_reg(fp), k_tac_none, n + 1, W->at);
    return r;
}

// Branches on `state == v`: the true side becomes current; returns the false side.
u32 when_equal(FrameWalk *W, u32 state, u64 v) {
    // Callers chain these: emit the body for v, jump away, then make the returned block current
    // and test the next value. Forgetting to select the returned block would put the next test
    // after the jump.
    LowerContext *c = W->c;
    u32 cv = k64(W, static_cast<i64>(v));
    u32 eq = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_EQ, eq, tac_reg(state), tac_reg(cv), 0, W->at);
    u32 t = lwr_new_block(c), f = lwr_new_block(c);
    lwr_branch(c, eq, t, f, W->at);
    lwr_set_block(c, t);
    return f;
}

// 0 <= off < limit, as a bool register.
u32 in_range(FrameWalk *W, u32 off, u32 limit) {
    LowerContext *c = W->c;
    u32 z = k64(W, 0), l = k64(W, limit);
    u32 a = lwr_reg(c, RK_BOOL), b = lwr_reg(c, RK_BOOL), m = lwr_reg(c, RK_BOOL);
    // Both tests are needed because `off` is a signed difference of addresses. A pointer below the
    // start gives a negative offset, which would pass the upper test alone.
    lwr_emit(c, TAC_CMP_GE, a, tac_reg(off), tac_reg(z), 0, W->at);
    // The upper bound is exclusive: with a limit of 64, offset 63 passes and 64 fails. A limit of
    // 0 lets no offset through.
    lwr_emit(c, TAC_CMP_LT, b, tac_reg(off), tac_reg(l), 0, W->at);
    lwr_emit(c, TAC_AND, m, tac_reg(a), tac_reg(b), 0, W->at);
    return m;
}

// ---- value forms

enum Form : u32 { F_NONE, F_BOOL, F_SIGNED, F_UNSIGNED, F_REAL, F_STRING, F_POINTER, F_STRUCT, F_ARRAY, F_OPTIONAL };

// How walk_value() treats a type. F_NONE is zero, so a cleared Shape already means "no saved
// form", and each path returning it must set `why`, which is printed in the error.
struct Shape {
    Form form;
    // For an array this holds the size of one element, used as the stride between elements.
    u32 size;          // scalars: byte size
    i32 st;            // struct index
    AstTypeRef *elem;  // array element or optional payload type
    u32 count;         // array elements
    const char *why;   // no saved form: the description
};

// The register kind that matches a scalar's stored width, so that a load or store at `addr`
// touches just that many bytes. A size other than 1, 2 or 4 is taken as 8 for integers; a real
// that isn't 4 bytes is taken as f64.
u32 scalar_kind(Form f, u32 size) {
    switch (f) {
    case F_BOOL: return RK_BOOL;
    case F_SIGNED: return size == 1 ? RK_I8 : size == 2 ? RK_I16 : size == 4 ? RK_I32 : RK_I64;
    case F_UNSIGNED: return size == 1 ? RK_U8 : size == 2 ? RK_U16 : size == 4 ? RK_U32 : RK_U64;
    case F_REAL: return size == 4 ? RK_F32 : RK_F64;
    default: return RK_I64;
    }
}

// Sorts a type into one of the forms while compiling and emits no code. Aliases are resolved
// first, so an alias of i32 is saved just like i32.
Shape shape_of(LowerContext *c, AstTypeRef *t) {
    Shape s;
    memset(&s, 0, sizeof s);
    s.st = -1;
    t = lwr_resolve_alias(c, t);
    if (!t) {
        s.why = "of a type it can't see";
        return s;
    }
    u32 size = 0, align = 0;
    switch (t->kind) {
    case TREF_POINTER: s.form = F_POINTER; s.size = 8; return s;
    case TREF_SLICE: s.why = "a slice"; return s;
    case TREF_ERROR_UNION: s.why = "a T or E"; return s;
    case TREF_OPTIONAL: {
        AstTypeRef *p = lwr_resolve_alias(c, t->elem);
        // The F_OPTIONAL walk relies on an 8-byte tag with the payload at offset 8. Optionals of
        // pointers, and those whose payload type can't be resolved, are refused and not read with
        // that layout.
        if (!p || p->kind == TREF_POINTER) {
            s.why = "an optional";
            return s;
        }
        s.form = F_OPTIONAL;
        s.elem = t->elem;
        return s;
    }
    case TREF_ARRAY: {
        u32 n = lwr_array_type_count(c, t);
        u32 es = 0, ea = 0;
        // The element size is tested for zero last in this chain, which keeps the division below
        // valid.
        if (n >= 1 && n <= FR_MAX_ELEMS && lwr_type_layout(c, t, &size, &align) && lwr_type_layout(c, t->elem, &es, &ea) && es) {
            s.form = F_ARRAY;
            s.elem = t->elem;
            // The count comes from the laid-out sizes: an array of four i32 has size 16 and
            // element size 4, giving 4 elements with a stride of 4.
            s.count = size / es;
            s.size = es;
            return s;
        }
        s.why = "of a type with no saved form";
        return s;
    }
    case TREF_PRIMITIVE:
        switch (t->prim) {
        case TOK_BOOL: s.form = F_BOOL; s.size = 1; return s;
        case TOK_I8: case TOK_I16: case TOK_I32: case TOK_I64: s.form = F_SIGNED; break;
        case TOK_U8: case TOK_U16: case TOK_U32: case TOK_U64: case TOK_COLOR: s.form = F_UNSIGNED; break;
        case TOK_F32: case TOK_F64: s.form = F_REAL; break;
        case TOK_STRING: s.form = F_STRING; s.size = 24; return s;
        default: s.why = "of a type with no saved form"; return s;
        }
        lwr_type_layout(c, t, &size, &align);
        // With no layout to go by, the scalar is treated as a full 8-byte word.
        s.size = size ? size : 8;
        return s;
    default: break;
    }
    ValueKind vk = lwr_vkind_of_type(c, t);
    // Tagged unions are singled out before the struct test. Which payload is live depends on the
    // tag, and a plain walk over fields would not take that into account.
    if (vk.kind == RK_TAGGED || vk.tagged_index >= 0) {
        s.why = "a tagged union";
        return s;
    }
    // An enum is stored as its unsigned number, so a record depends on the numeric values of the
    // enum's members and not on their names.
    if (vk.kind == RK_ENUM) {
        s.form = F_UNSIGNED;
        lwr_type_layout(c, t, &size, &align);
        s.size = size ? size : 8;
        return s;
    }
    if (vk.kind == RK_STRUCT && vk.struct_index >= 0 && t->kind == TREF_NAMED) {
        s.form = F_STRUCT;
        s.st = vk.struct_index;
        return s;
    }
    s.why = "of a type with no saved form";
    return s;
}

void no_form(FrameWalk *W, const char *name, u32 len, const char *why) {
    LowerContext *c = W->c;
    if (!c->diag) return;
    // Only the first member without a saved form is reported. After that `failed` is set, and the
    // loops over fields, elements and points stop.
    if (!W->failed)
        lwr_error(c, W->at, "frame of '%.*s' can't be saved: '%.*s' is %s, which a frame doesn't save yet",
                  static_cast<int>(W->co_name_len), W->co_name, static_cast<int>(len), name, why);
    W->failed = true;
}

// Scalars: `addr` holds a value of `size` bytes.
void save_scalar(FrameWalk *W, u32 name, u32 addr, Form f, u32 size) {
    LowerContext *c = W->c;
    u32 k = scalar_kind(f, size);
    u32 v = lwr_load_field(c, addr, 0, size, k, W->at);
    const char *m = f == F_BOOL ? "boolean" : f == F_SIGNED ? "integer" : f == F_REAL ? "real" : "unsigned";
    // Values are widened before the call, so the writer needs just four scalar methods. An i16
    // holding -5 is loaded as i16, cast to i64 and passed to "integer" as -5.
    u32 to = f == F_SIGNED ? RK_I64 : f == F_REAL ? RK_F64 : f == F_BOOL ? RK_BOOL : RK_U64;
    u32 args[2] = {name, lwr_emit_cast(c, v, k, to, W->at)};
    call(W, m, args, 2);
}

void load_scalar(FrameWalk *W, u32 name, u32 addr, Form f, u32 size) {
    LowerContext *c = W->c;
    // The reader fills an 8-byte cell and not the member itself, because the member may be a
    // single byte with others right behind it. It also leaves the member untouched when the reader
    // refuses.
    u32 cell = lwr_alloca(c, 8, W->at);
    lwr_store_field(c, cell, 0, 8, k64(W, 0), W->at);
    const char *m = f == F_BOOL ? "boolean" : f == F_SIGNED ? "integer" : f == F_REAL ? "real" : "unsigned";
    u32 args[2] = {name, cell};
    require(W, call(W, m, args, 2), FR_REFUSED);
    // The reverse of save_scalar(): the cell is read in its wide kind and cast to the member's own
    // kind. These choices must stay in step with those in save_scalar(), or a value would be read
    // by another method than the one that wrote it.
    u32 k = scalar_kind(f, size);
    u32 from = f == F_SIGNED ? RK_I64 : f == F_REAL ? RK_F64 : f == F_BOOL ? RK_BOOL : RK_U64;
    u32 v = lwr_load_field(c, cell, 0, f == F_BOOL ? 1 : 8, from, W->at);
    lwr_store_field(c, addr, 0, size, lwr_emit_cast(c, v, from, k, W->at), W->at);
}

// A pointer is saved as a small record with one integer, whose name tells what it is relative to:
// "null", "frame" or "self". No raw address is written, so the record still makes sense when the
// frame is loaded at another address.
void save_pointer(FrameWalk *W, u32 name, u32 addr) {
    LowerContext *c = W->c;
    call(W, "begin", &name, 1);
    u32 p = lwr_load_field(c, addr, 0, 8, RK_I64, W->at);
    u32 join = lwr_new_block(c);
    u32 other = when_equal(W, p, 0);
    u32 a0[2] = {view_c(W, "null"), k64(W, 0)};
    call(W, "integer", a0, 2);
    lwr_jump(c, join, W->at);
    lwr_set_block(c, other);
    u32 off = lwr_reg(c, RK_I64);
    // For example, with base 1000, frame size 64 and pointer 1040 the offset is 40 and "frame" =
    // 40 is written. Pointer 1064, one past the end, gives 64 and is not counted as inside the
    // frame.
    lwr_emit(c, TAC_SUB, off, tac_reg(p), tac_reg(W->base), 0, W->at);
    u32 t = lwr_new_block(c), f = lwr_new_block(c);
    lwr_branch(c, in_range(W, off, W->frame_size), t, f, W->at);
    lwr_set_block(c, t);
    u32 a1[2] = {view_c(W, "frame"), off};
    call(W, "integer", a1, 2);
    lwr_jump(c, join, W->at);
    lwr_set_block(c, f);
    // A coroutine without a component instance has nothing else a pointer may refer to, so the
    // save ends with code 1. The jump to join below then lands in the unreachable block that
    // fail() opened.
    if (W->inst == TAC_NONE) {
        fail(W, FR_OUTSIDE);
    } else {
        u32 io = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_SUB, io, tac_reg(p), tac_reg(W->inst), 0, W->at);
        // The instance is tried only after the frame. A pointer in neither range ends the save
        // here, before "end" is called.
        require(W, in_range(W, io, W->inst_size), FR_OUTSIDE);
        u32 a2[2] = {view_c(W, "self"), io};
        call(W, "integer", a2, 2);
    }
    lwr_jump(c, join, W->at);
    lwr_set_block(c, join);
    call(W, "end", nullptr, 0);
}

void load_pointer(FrameWalk *W, u32 name, u32 addr) {
    LowerContext *c = W->c;
    require(W, call(W, "enter", &name, 1), FR_REFUSED);
    u32 cell = lwr_alloca(c, 8, W->at);
    u32 join = lwr_new_block(c);
    // Probed in this order until the reader has one of the names. This relies on the reader
    // answering false for a name the record lacks and letting the next name be asked for.
    struct Try { const char *name; u32 base; u32 limit; } tries[3] = {
        {"frame", W->frame, W->frame_size}, {"self", W->inst, W->inst_size}, {"null", TAC_NONE, 0}};
    for (const Try &t : tries) {
        // Without an instance there is no base to add to, so a record that holds only "self" falls
        // through to the refusal after the loop.
        if (t.name[0] == 's' && W->inst == TAC_NONE) continue;
        lwr_store_field(c, cell, 0, 8, k64(W, 0), W->at);
        u32 args[2] = {view_c(W, t.name), cell};
        u32 has = call(W, "integer", args, 2);
        u32 yes = lwr_new_block(c), no = lwr_new_block(c);
        lwr_branch(c, has, yes, no, W->at);
        lwr_set_block(c, yes);
        if (t.base == TAC_NONE) {
            lwr_store_field(c, addr, 0, 8, k64(W, 0), W->at);
        } else {
            u32 off = lwr_load_field(c, cell, 0, 8, RK_I64, W->at);
            // The offset comes from the record, so it is checked before it is added to the base.
            // With frame size 64, offsets 0 to 63 are taken, and 64 or -8 end the load with code
            // 1.
            require(W, in_range(W, off, t.limit), FR_OUTSIDE);
            u32 p = lwr_reg(c, RK_PTR);
            lwr_emit(c, TAC_ADD, p, tac_reg(t.base), tac_reg(off), 0, W->at);
            lwr_store_field(c, addr, 0, 8, p, W->at);
        }
        lwr_jump(c, join, W->at);
        lwr_set_block(c, no);
    }
    // Reached when none of the names was found. `join` is entered only from a branch that has
    // stored the pointer.
    fail(W, FR_REFUSED);
    lwr_jump(c, join, W->at);
    lwr_set_block(c, join);
    call(W, "leave", nullptr, 0);
}

void walk_value(FrameWalk *W, const char *name, u32 len, u32 addr, AstTypeRef *t, u32 depth);

// The fields of struct st at addr, skipping those whose name begins "__".
void walk_fields(FrameWalk *W, i32 st, u32 addr, u32 depth) {
    // Members are addressed by their offsets in the layout and recorded by their field names, so
    // nested structs become nested records.
    LowerContext *c = W->c;
    const StructLayout *S = &c->structs[st];
    for (u32 f = 0; f < S->field_count && !W->failed; f++) {
        const char *n = S->fields[f].name;
        u32 nl = S->fields[f].name_len;
        if (nl >= 2 && n[0] == '_' && n[1] == '_') continue;
        walk_value(W, n, nl, add(W, addr, lwr_sl_offsets(S)[f]), S->fields ? S->fields[f].type : nullptr, depth + 1);
        // Taken again after each member and not held across walk_value(), so a structs table that
        // moves while lowering leaves no stale pointer behind.
        S = &c->structs[st];
    }
}

// Opens a nested record. Saving can't be refused here, but a load whose reader has no such record
// ends with code 3. Each open_record() needs its close_record() on the path that goes on.
void open_record(FrameWalk *W, u32 name) {
    if (W->save) call(W, "begin", &name, 1);
    else require(W, call(W, "enter", &name, 1), FR_REFUSED);
}

void close_record(FrameWalk *W) { call(W, W->save ? "end" : "leave", nullptr, 0); }

// The centre of the walk: picks the form once while compiling and emits code for it at `addr`.
// Structs, arrays and optionals call back into it with a greater depth, while pointers are not
// followed, only translated.
void walk_value(FrameWalk *W, const char *name, u32 len, u32 addr, AstTypeRef *t, u32 depth) {
    LowerContext *c = W->c;
    if (W->failed) return;
    if (depth > FR_MAX_DEPTH) {
        no_form(W, name, len, "of a type it can't see");
        return;
    }
    Shape s = shape_of(c, t);
    if (s.form == F_NONE) {
        no_form(W, name, len, s.why);
        return;
    }
    u32 nm = view(W, name, len);
    switch (s.form) {
    case F_BOOL: case F_SIGNED: case F_UNSIGNED: case F_REAL:
        if (W->save) save_scalar(W, nm, addr, s.form, s.size);
        else load_scalar(W, nm, addr, s.form, s.size);
        return;
    case F_POINTER:
        if (W->save) save_pointer(W, nm, addr);
        else load_pointer(W, nm, addr);
        return;
    case F_STRING: {
        if (W->save) {
            // The writer gets a view of the text, so only pointer and length are copied and the
            // capacity word stays behind.
            u32 v = lwr_alloca(c, 16, W->at);
            lwr_copy_bytes(c, v, addr, 16, W->at);
            u32 args[2] = {nm, v};
            call(W, "text", args, 2);
        } else {
            // The reader is given the member's own 24-byte descriptor to fill, unlike scalars,
            // which go through a cell.
            u32 args[2] = {nm, addr};
            require(W, call(W, "text", args, 2), FR_REFUSED);
        }
        return;
    }
    case F_STRUCT:
        open_record(W, nm);
        walk_fields(W, s.st, addr, depth);
        close_record(W);
        return;
    case F_ARRAY:
        open_record(W, nm);
        // The elements are recorded under their index as names: three i32 become "0", "1" and "2"
        // at offsets 0, 4 and 8.
        for (u32 i = 0; i < s.count && !W->failed; i++) {
            char buf[16];
            int n = snprintf(buf, sizeof buf, "%u", i);
            // The name is copied out of `buf` because the buffer is reused by the next element,
            // while the string constant made from the name may be needed for longer.
            const char *en = zirk_arena_strndup(c->arena, buf, static_cast<u64>(n));
            if (!en) return;
            walk_value(W, en, static_cast<u32>(n), add(W, addr, i * s.size), s.elem, depth + 1);
        }
        close_record(W);
        return;
    case F_OPTIONAL: {
        open_record(W, nm);
        u32 some = view_c(W, "some");
        if (W->save) {
            u32 tag = lwr_load_field(c, addr, 0, 8, RK_I64, W->at);
            u32 z = k64(W, 0);
            u32 ne = lwr_reg(c, RK_BOOL);
            lwr_emit(c, TAC_CMP_NE, ne, tac_reg(tag), tac_reg(z), 0, W->at);
            u32 args[2] = {some, ne};
            call(W, "boolean", args, 2);
            u32 yes = lwr_new_block(c), join = lwr_new_block(c);
            lwr_branch(c, ne, yes, join, W->at);
            lwr_set_block(c, yes);
            // "value" is written only when "some" is true, so bytes left in an empty optional's
            // payload never reach the record. The load mirrors this and asks for "value" only
            // after reading true.
            walk_value(W, "value", 5, add(W, addr, 8), s.elem, depth + 1);
            lwr_jump(c, join, W->at);
            lwr_set_block(c, join);
        } else {
            u32 cell = lwr_alloca(c, 8, W->at);
            // The cell is cleared first, so the byte read below is defined whatever part of the
            // cell the reader writes.
            lwr_store_field(c, cell, 0, 8, k64(W, 0), W->at);
            u32 args[2] = {some, cell};
            require(W, call(W, "boolean", args, 2), FR_REFUSED);
            u32 b = lwr_load_field(c, cell, 0, 1, RK_BOOL, W->at);
            u32 yes = lwr_new_block(c), no = lwr_new_block(c), join = lwr_new_block(c);
            lwr_branch(c, b, yes, no, W->at);
            lwr_set_block(c, yes);
            lwr_store_field(c, addr, 0, 8, k64(W, 1), W->at);
            walk_value(W, "value", 5, add(W, addr, 8), s.elem, depth + 1);
            lwr_jump(c, join, W->at);
            lwr_set_block(c, no);
            // For an empty optional only the tag is written; the payload bytes keep what they
            // held.
            lwr_store_field(c, addr, 0, 8, k64(W, 0), W->at);
            lwr_jump(c, join, W->at);
            lwr_set_block(c, join);
        }
        close_record(W);
        return;
    }
    default: return;
    }
}

// The record "args": the argument struct's fields.
void walk_args(FrameWalk *W, i32 frame_st, i32 args_st) {
    LowerContext *c = W->c;
    i32 f = lwr_struct_field_index(c, frame_st, "__args", 6);
    // The test depends only on the frame's types, so save and load agree on whether the record
    // "args" exists.
    if (f < 0 || args_st < 0) return;
    u32 addr = add(W, W->frame, lwr_sl_offsets(&c->structs[frame_st])[f]);
    open_record(W, view_c(W, "args"));
    walk_fields(W, args_st, addr, 0);
    close_record(W);
}

// The point's layout hash: names, register types, areas, type names.
u64 point_hash(const TacCoPoint *p) {
    u64 h = 0xcbf29ce484222325ull;
    // The values are hashed in table order, so reordering them changes the hash as surely as
    // renaming one does. Save and load both take this hash while compiling, and frame_load()
    // compares the recorded one with its own.
    for (u32 i = 0; i < p->value_count; i++) {
        const TacCoSaved *v = &p->values[i];
        if (!v->name) h = lwr_hash_bytes(h, "$", 1);
        else h = lwr_hash_bytes(h, v->name, v->name_len);
        // Only whether a value has an area counts, not the offset itself. A local that merely
        // moves within the frame keeps the hash, and the load puts it at its new place.
        u8 rt = v->rtype, ar = v->area_offset >= 0 ? 1 : 0;
        h = lwr_hash_bytes(h, &rt, 1);
        h = lwr_hash_bytes(h, &ar, 1);
        if (v->type && v->type->kind == TREF_NAMED && v->type->name_len) h = lwr_hash_bytes(h, v->type->name, v->type->name_len);
    }
    return h;
}

// The kinds whose value sits directly in its slot. The range test leans on the order of the RK_
// constants from RK_BOOL to RK_F64, so a kind added between them would count as a scalar too.
bool scalar_rtype(u32 k) { return (k >= RK_BOOL && k <= RK_F64) || k == RK_ENUM || k == RK_COLOR; }

Form form_of_rtype(u32 k) {
    if (k == RK_BOOL) return F_BOOL;
    if (k >= RK_I8 && k <= RK_I64) return F_SIGNED;
    if (k == RK_F32 || k == RK_F64) return F_REAL;
    // Callers have already passed scalar_rtype(), so what is left here is the unsigned integers,
    // enums and colors.
    return F_UNSIGNED;
}

// The members of the record "locals" of point p.
void walk_point_values(FrameWalk *W, const TacCoPoint *p) {
    LowerContext *c = W->c;
    u32 unnamed = 0;
    for (u32 i = 0; i < p->value_count && !W->failed; i++) {
        const TacCoSaved *v = &p->values[i];
        // Each value has an 8-byte slot counted from `__w`: with w_off 32, slot 3 is at frame
        // offset 56. A value with an area keeps its bytes elsewhere in the frame, and the slot
        // holds their address.
        u32 slot = add(W, W->frame, W->w_off + 8 * v->slot);
        if (v->name && is(v->name, v->name_len, "__self")) {
            // The instance pointer is never part of the record. A load fills it from the instance
            // at hand, or with zero when there is none.
            if (!W->save) lwr_store_field(c, slot, 0, 8, W->inst == TAC_NONE ? k64(W, 0) : W->inst, W->at);
            continue;
        }
        const char *name = v->name;
        u32 len = v->name_len;
        if (!name) {
            char buf[16];
            // Unnamed values are numbered among themselves within the point, so a named value
            // between two of them doesn't shift the count. Save and load run the same loop and
            // arrive at the same names.
            int n = snprintf(buf, sizeof buf, "$%u", unnamed++);
            name = zirk_arena_strndup(c->arena, buf, static_cast<u64>(n));
            if (!name) return;
            len = static_cast<u32>(n);
        }
        if (v->area_offset < 0) {
            u32 nm = view(W, name, len);
            if (scalar_rtype(v->rtype)) {
                // Enums and colors fill the whole 8-byte slot here, whatever size they have as a
                // struct field, so they are moved as u64.
                u32 size = v->rtype == RK_ENUM || v->rtype == RK_COLOR ? 8 : lwr_rtype_field_size(v->rtype);
                if (W->save) save_scalar(W, nm, slot, form_of_rtype(v->rtype), size ? size : 8);
                else load_scalar(W, nm, slot, form_of_rtype(v->rtype), size ? size : 8);
            } else if (W->save) {
                // What is neither a scalar nor backed by an area is treated as a pointer, and so
                // must be null or point into the frame or the instance.
                save_pointer(W, nm, slot);
            } else {
                load_pointer(W, nm, slot);
            }
            continue;
        }
        AstTypeRef *t = v->type ? v->type : v->rtype == RK_STRING ? lwr_prim_ref(c, TOK_STRING) : nullptr;
        u32 area = add(W, W->frame, static_cast<u32>(v->area_offset));
        if (W->save) {
            // The bytes are where the saved pointer points (in the frame as
            // it was when it suspended), or in the area while it is null.
            u32 p = lwr_load_field(c, slot, 0, 8, RK_I64, W->at);
            u32 cell = lwr_alloca(c, 8, W->at);
            // The address is chosen at run time in one of two branches, so it passes through a
            // memory cell to the block where they meet. The area is the default, and the branch
            // for a set pointer overwrites it.
            lwr_store_field(c, cell, 0, 8, area, W->at);
            u32 set = lwr_new_block(c), join = lwr_new_block(c);
            u32 other = when_equal(W, p, 0);
            lwr_jump(c, join, W->at);
            lwr_set_block(c, other);
            u32 off = lwr_reg(c, RK_I64);
            lwr_emit(c, TAC_SUB, off, tac_reg(p), tac_reg(W->base), 0, W->at);
            // The whole value must fit, not just its first byte. With frame size 64 and area size
            // 24 the limit is 41, so offset 40 passes and ends exactly at 64. A value larger than
            // the frame gets limit 0, which refuses every offset.
            u32 limit = W->frame_size >= v->area_size ? W->frame_size - v->area_size + 1 : 0;
            require(W, in_range(W, off, limit), FR_OUTSIDE);
            lwr_jump(c, set, W->at);
            lwr_set_block(c, set);
            u32 at = lwr_reg(c, RK_PTR);
            // Moves the address from the old frame to the present one: with base 1000, frame at
            // 5000 and pointer 1040, the bytes are read at 5040.
            lwr_emit(c, TAC_ADD, at, tac_reg(W->frame), tac_reg(off), 0, W->at);
            lwr_store_field(c, cell, 0, 8, at, W->at);
            lwr_jump(c, join, W->at);
            lwr_set_block(c, join);
            area = lwr_load_field(c, cell, 0, 8, RK_PTR, W->at);
        }
        walk_value(W, name, len, area, t, 0);
        // A loaded value always lives in its area, so the slot is pointed there. The record
        // doesn't say where the value was when it was saved.
        if (!W->save) lwr_store_field(c, slot, 0, 8, area, W->at);
    }
}

// The struct index an argument points to, or -1 when it is no pointer to a struct.
i32 pointee_struct(LowerContext *c, AstExpr *a) {
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, a));
    if (!t || t->kind != TREF_POINTER) return -1;
    ValueKind vk = lwr_vkind_of_type(c, t->elem);
    return vk.kind == RK_STRUCT ? vk.struct_index : -1;
}

u32 pair_of(LowerContext *c, SrcLoc at) {
    u32 r = lwr_reg(c, RK_FALLIBLE);
    lwr_emit(c, TAC_ALLOCA, r, tac_imm(16), k_tac_none, 0, at);
    u32 z = lwr_const(c, 0, RK_I64, at);
    // Tag 0 and code 0: success is the starting state, and only fail() changes it.
    lwr_store_field(c, r, 0, 8, z, at);
    lwr_store_field(c, r, 8, 8, z, at);
    return r;
}

// The text of point k in a record: its label or "#k".
const char *point_name(LowerContext *c, const TacCoPoint *p, u32 k, u32 *len) {
    // A label stays the same when points are added or removed, while "#k" depends on the point's
    // place in the table. frame_load() therefore treats the two differently.
    if (p->label) {
        *len = p->label_len;
        return p->label;
    }
    char buf[16];
    int n = snprintf(buf, sizeof buf, "#%u", k);
    *len = static_cast<u32>(n);
    return zirk_arena_strndup(c->arena, buf, static_cast<u64>(n));
}

// Emits a chain of tests on the state, each with its own code for writing the record. State 0 is
// new, 1 is started, k + 2 is suspended at point k and k_done is finished, so point 0 has state 2.
void frame_save(FrameWalk *W, const TacCoPointTable *t, i32 frame_st, i32 args_st, i32 state_off, i32 base_off) {
    LowerContext *c = W->c;
    u32 state = lwr_load_field(c, W->frame, static_cast<u32>(state_off), 8, RK_I64, W->at);
    W->base = lwr_load_field(c, W->frame, static_cast<u32>(base_off), 8, RK_I64, W->at);
    u32 la[2] = {view_c(W, "layout"), k64(W, static_cast<i64>(t->hash))};
    call(W, "unsigned", la, 2);
    static const struct { u64 v; const char *text; } fixed[3] = {{0, "new"}, {k_done, "done"}, {1, "start"}};
    for (const auto &fx : fixed) {
        u32 other = when_equal(W, state, fx.v);
        u32 a[2] = {view_c(W, "point"), view_c(W, fx.text)};
        call(W, "text", a, 2);
        // Only a started coroutine has arguments to write among these three. "new" and "done"
        // consist of the layout and the point alone, which is why the load leaves before it asks
        // for "args" in those cases.
        if (fx.v == 1) walk_args(W, frame_st, args_st);
        lwr_jump(c, W->exit, W->at);
        lwr_set_block(c, other);
    }
    for (u32 k = 0; k < t->count && !W->failed; k++) {
        const TacCoPoint *p = &t->points[k];
        u32 other = when_equal(W, state, static_cast<u64>(k) + 2);
        u32 pl = 0;
        const char *pn = point_name(c, p, k, &pl);
        if (!pn) return;
        u32 a[2] = {view_c(W, "point"), view(W, pn, pl)};
        call(W, "text", a, 2);
        // A hash of this point alone, beside the layout hash of the coroutine. It lets a labelled
        // point still load when the coroutine's hash has changed but the values kept at that point
        // have not.
        u32 b[2] = {view_c(W, "point_layout"), k64(W, static_cast<i64>(point_hash(p)))};
        call(W, "unsigned", b, 2);
        walk_args(W, frame_st, args_st);
        open_record(W, view_c(W, "locals"));
        walk_point_values(W, p);
        close_record(W);
        lwr_jump(c, W->exit, W->at);
        lwr_set_block(c, other);
    }
    // No test matched, so the state is none the frame can have. The layout has been passed to the
    // writer by then, but no point.
    fail(W, FR_REFUSED);
}

// Whether the string at `s` equals the constant `text`.
u32 text_is(FrameWalk *W, u32 s, const char *text, u32 n) {
    u32 r = lwr_reg(W->c, RK_BOOL);
    lwr_emit(W->c, TAC_STRING_EQ, r, tac_reg(s), tac_reg(strlit(W, text, n)), 0, W->at);
    return r;
}

// Reads the record back and rebuilds the frame. "point" is asked for before "layout", though the
// save writes them the other way round, so the reader must find members by name and not by
// position.
void frame_load(FrameWalk *W, const TacCoPointTable *t, i32 frame_st, i32 args_st, i32 state_off, i32 base_off, i32 self_off) {
    LowerContext *c = W->c;
    // A running coroutine runs its drop path first; the frame is then zero.
    i32 reset = -1;
    for (u32 i = 0; i < c->ast_fn_count && reset < 0; i++) {
        const AstFn *d = c->ast_fns[i];
        const StructLayout *S = &c->structs[frame_st];
        // The frame struct's own `reset` method, matched by receiver and name. Its index in
        // ast_fns is the target of the call below.
        if (d->receiver && is(d->name, d->name_len, "reset") && d->receiver_len == S->name_len &&
            memcmp(d->receiver, S->name, S->name_len) == 0)
            reset = static_cast<i32>(i);
    }
    if (reset >= 0) {
        lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(W->frame), tac_imm(0), 0, W->at);
        lwr_emit(c, TAC_CALL, TAC_NONE, tac_imm(reset), k_tac_none, 1, W->at);
    }
    u32 point = lwr_alloca(c, 24, W->at);
    tac_fn_set_reg_type(lwr_fn(c), point, RK_STRING);
    // The exit block drops this string on every path, including the one where reading "point" is
    // refused, so it must be a valid empty descriptor before the first require().
    lwr_zero_bytes(c, point, 24, W->at);
    u32 pa[2] = {view_c(W, "point"), point};
    require(W, call(W, "text", pa, 2), FR_REFUSED);
    u32 cell = lwr_alloca(c, 8, W->at);
    lwr_store_field(c, cell, 0, 8, k64(W, 0), W->at);
    u32 la[2] = {view_c(W, "layout"), cell};
    require(W, call(W, "unsigned", la, 2), FR_REFUSED);
    u32 lay = lwr_load_field(c, cell, 0, 8, RK_I64, W->at);
    u32 hv = k64(W, static_cast<i64>(t->hash));
    // A differing layout isn't refused at once. The result is kept, as it decides whether
    // unlabelled points may match and which code is given when none does.
    u32 same = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_EQ, same, tac_reg(lay), tac_reg(hv), 0, W->at);
    // Keep the pair's exit for the point string's drop.
    static const struct { u64 v; const char *text; } fixed[2] = {{0, "new"}, {k_done, "done"}};
    for (const auto &fx : fixed) {
        u32 yes = lwr_new_block(c), no = lwr_new_block(c);
        lwr_branch(c, text_is(W, point, fx.text, static_cast<u32>(strlen(fx.text))), yes, no, W->at);
        lwr_set_block(c, yes);
        // These two states need no other member, so the state is set and the load is over.
        lwr_store_field(c, W->frame, static_cast<u32>(state_off), 8, k64(W, static_cast<i64>(fx.v)), W->at);
        lwr_jump(c, W->exit, W->at);
        lwr_set_block(c, no);
    }
    walk_args(W, frame_st, args_st);
    // Set for started and suspended frames alike, from the instance at hand and not from the
    // record.
    if (self_off >= 0)
        lwr_store_field(c, W->frame, static_cast<u32>(self_off), 8, W->inst == TAC_NONE ? k64(W, 0) : W->inst, W->at);
    {
        u32 yes = lwr_new_block(c), no = lwr_new_block(c);
        lwr_branch(c, text_is(W, point, "start", 5), yes, no, W->at);
        lwr_set_block(c, yes);
        lwr_store_field(c, W->frame, static_cast<u32>(state_off), 8, k64(W, 1), W->at);
        lwr_jump(c, W->exit, W->at);
        lwr_set_block(c, no);
    }
    for (u32 k = 0; k < t->count && !W->failed; k++) {
        const TacCoPoint *p = &t->points[k];
        u32 pl = 0;
        const char *pn = point_name(c, p, k, &pl);
        if (!pn) return;
        u32 match = text_is(W, point, pn, pl);
        // "#2" means only the third point of this table, which could be another place in a changed
        // coroutine. Such a name counts only when the layout hashes are equal; a label counts on
        // its own.
        if (!p->label) {
            u32 both = lwr_reg(c, RK_BOOL);
            lwr_emit(c, TAC_AND, both, tac_reg(match), tac_reg(same), 0, W->at);
            match = both;
        }
        u32 yes = lwr_new_block(c), no = lwr_new_block(c);
        lwr_branch(c, match, yes, no, W->at);
        lwr_set_block(c, yes);
        u32 pc = lwr_alloca(c, 8, W->at);
        lwr_store_field(c, pc, 0, 8, k64(W, 0), W->at);
        u32 b[2] = {view_c(W, "point_layout"), pc};
        require(W, call(W, "unsigned", b, 2), FR_REFUSED);
        u32 got = lwr_load_field(c, pc, 0, 8, RK_I64, W->at);
        u32 want = k64(W, static_cast<i64>(point_hash(p)));
        u32 eq = lwr_reg(c, RK_BOOL);
        lwr_emit(c, TAC_CMP_EQ, eq, tac_reg(got), tac_reg(want), 0, W->at);
        // Checked before any local is read. A label can match after the locals at that point have
        // changed, and then the load ends with code 2 and does not put values in the wrong
        // members.
        require(W, eq, FR_LAYOUT);
        open_record(W, view_c(W, "locals"));
        walk_point_values(W, p);
        close_record(W);
        // The pointers just loaded are relative to this frame's address, so it becomes the base
        // that a later save measures them from.
        lwr_store_field(c, W->frame, static_cast<u32>(base_off), 8, W->frame, W->at);
        // The state is stored last. A member refused earlier jumps to the exit before this line,
        // so a half-loaded frame is never marked as suspended at this point.
        lwr_store_field(c, W->frame, static_cast<u32>(state_off), 8, k64(W, static_cast<i64>(k) + 2), W->at);
        lwr_jump(c, W->exit, W->at);
        lwr_set_block(c, no);
    }
    // No point matched: the layout decides the code.
    u32 yes = lwr_new_block(c), no = lwr_new_block(c);
    // With equal layouts the point name itself is unknown to the frame, which is code 3. With
    // different layouts the point may belong to the other layout, which is code 2.
    lwr_branch(c, same, yes, no, W->at);
    lwr_set_block(c, yes);
    fail(W, FR_REFUSED);
    lwr_jump(c, no, W->at);
    lwr_set_block(c, no);
    fail(W, FR_LAYOUT);
    // Every path, whether it failed or not, arrives here. The pair is already filled in, so
    // dropping the point's text doesn't affect the result.
    lwr_set_block(c, W->exit);
    lwr_emit(c, TAC_STRING_DROP, TAC_NONE, tac_reg(point), k_tac_none, 0, W->at);
}

// Shared by both builtins: finds the coroutine and the offsets while compiling, lowers the two
// arguments, settles the instance, then emits the save or the load. The returned register is the
// result pair.
u32 frame_io(LowerContext *c, AstExpr *e, bool save) {
    SrcLoc at = e->loc;
    i32 fs = pointee_struct(c, e->args[0]);
    i32 ios = pointee_struct(c, e->args[1]);
    // Made before the checks below, so the paths that give up early still have a register to
    // return.
    u32 pair = pair_of(c, at);
    const TacCoPointTable *t = nullptr;
    AstFn *co = lwr_co_of_frame(c, fs, &t);
    if (!co) {
        if (c->diag) lwr_error(c, at, "a frame is saved and loaded where its coroutine is declared (another module's frame: not yet)");
        return pair;
    }
    i32 w_off = lwr_field_offset(c, fs, "__w"), base_off = lwr_field_offset(c, fs, "__base");
    i32 self_off = lwr_field_offset(c, fs, "__self"), state_off = lwr_field_offset(c, fs, "__state");
    if (ios < 0 || !t || w_off < 0 || base_off < 0 || self_off < 0 || state_off < 0) return pair;
    FrameWalk W;
    memset(&W, 0, sizeof W);
    W.c = c;
    W.at = at;
    W.save = save;
    W.io_struct = ios;
    W.pair = pair;
    W.frame_size = c->structs[fs].size;
    W.w_off = static_cast<u32>(w_off);
    W.co_name = co->name;
    // The name shown in errors leaves off the last four characters of the function's name, unless
    // it has no more than four.
    W.co_name_len = co->name_len > 4 ? co->name_len - 4 : co->name_len;
    W.frame = lwr_lower_expr_as(c, e->args[0], RK_PTR, nullptr);
    W.io = lwr_lower_expr_as(c, e->args[1], RK_PTR, nullptr);
    W.exit = lwr_new_block(c);
    W.inst = TAC_NONE;
    // Code of the owning component uses the running instance, for saves as well as loads, so
    // "self" offsets are measured from it.
    if (co->owner_component && c->cur_comp && c->cur_comp->decl == co->owner_component && c->self_local >= 0) {
        // In the component's own code the instance is its `__self`.
        W.inst = lwr_comp_load_self(c, at);
        W.inst_size = c->cur_comp->size;
    } else if (co->owner_component) {
        if (!save) {
            // The instance of a component's coroutine is only known in the
            // component's own code.
            if (c->diag) lwr_error(c, at, "a component's frame is loaded in its component's own code, which gives it its instance");
            return pair;
        }
        // Outside the component a save can still find the instance, as the suspended frame holds
        // it in `__self`. A load has no such source, because the frame is yet to be filled.
        W.inst = lwr_load_field(c, W.frame, static_cast<u32>(self_off), 8, RK_PTR, at);
        // The size bounds the "self" offsets. If the component isn't in the table it stays 0 from
        // the memset, and every pointer into the instance is then refused.
        for (u32 i = 0; i < c->comp_count; i++)
            if (c->comps[i].decl == co->owner_component) W.inst_size = c->comps[i].size;
    }
    i32 args_st = lwr_co_args_struct(c, fs);
    if (save) {
        frame_save(&W, t, fs, args_st, state_off, base_off);
        // frame_save() leaves the exit block for its caller to select, while frame_load() has
        // already done so to drop its string.
        lwr_set_block(c, W.exit);
    } else {
        frame_load(&W, t, fs, args_st, state_off, base_off, self_off);
    }
    return pair;
}

}  // namespace

// Gives the hash as a constant, with no run-time work. It is the value frame_save() writes as
// "layout", or 0 when F names no coroutine frame.
static u32 frame_layout(LowerContext *c, AstExpr *e) {
    AstExpr *a = e->args[0];
    i32 s = a && a->kind == EXPR_IDENT ? lwr_find_struct(c, a->name, a->name_len) : -1;
    const TacCoPointTable *t = nullptr;
    if (!lwr_co_of_frame(c, s, &t) && a && a->kind == EXPR_IDENT && c->cur_comp) {
        // In a component's code F may name one of its coroutine methods,
        // whose frame is C__F.
        const ComponentLayout *L = c->cur_comp;
        char buf[300];
        // The joined name is used by its length and needs no terminator. A name too long for the
        // buffer is not looked up, and the result is 0 unless a table was found before.
        if (L->name_len + 2 + a->name_len < sizeof buf) {
            memcpy(buf, L->name, L->name_len);
            memcpy(buf + L->name_len, "__", 2);
            memcpy(buf + L->name_len + 2, a->name, a->name_len);
            lwr_co_of_frame(c, lwr_find_struct(c, buf, L->name_len + 2 + a->name_len), &t);
        }
    }
    return lwr_const(c, t ? static_cast<i64>(t->hash) : 0, RK_U64, e->loc);
}

u32 lwr_lower_frame_builtin(LowerContext *c, AstExpr *e) {
    if (is(e->name, e->name_len, "frame_layout")) return frame_layout(c, e);
    // Any builtin name other than "frame_layout" and "frame_save" is lowered as a load, so the
    // caller must send only the three frame builtins here.
    return frame_io(c, e, is(e->name, e->name_len, "frame_save"));
}

// `void or FrameError` of the module imported as serial (or __serial).
AstTypeRef *lwr_frame_result_type(LowerContext *c) {
    for (AstImport *im = c->ast->imports; im; im = im->next) {
        bool serial = is(im->path, im->path_len, "serial") || (im->from_host && is(im->alias, im->alias_len, "__serial"));
        // With at most 200 characters of alias and the 11 of ".FrameError", the text is at most
        // 211 long and fits the buffer, so n is its true length.
        if (!serial || im->style_import || im->alias_len > 200) continue;
        char buf[256];
        int n = snprintf(buf, sizeof buf, "%.*s.FrameError", static_cast<int>(im->alias_len), im->alias);
        AstTypeRef *e = zirk_arena_array<AstTypeRef>(c->arena, 1);
        AstTypeRef *u = zirk_arena_array<AstTypeRef>(c->arena, 1);
        const char *name = zirk_arena_strndup(c->arena, buf, static_cast<u64>(n));
        if (!e || !u || !name) return nullptr;
        // Both nodes are cleared first, so the members not set below read as zero or null.
        memset(e, 0, sizeof *e);
        memset(u, 0, sizeof *u);
        e->kind = TREF_NAMED;
        // The error type is referred to by its qualified name under the alias this program chose,
        // so importing the module as `s` gives `s.FrameError`.
        e->name = name;
        e->name_len = static_cast<u32>(n);
        u->kind = TREF_ERROR_UNION;
        u->value = lwr_prim_ref(c, TOK_VOID);
        u->err_type = e;
        return u;
    }
    // Reached when no import qualifies; running out of arena memory gives null as well, so callers
    // must expect it.
    return nullptr;
}
