// Expression checking: the one entry `check_expr` with the rules every kind
// shares (script-module pointer refusals, component methods as values,
// volatile records, frozen arrays and string literals), the names, fields,
// indexes and method-call nodes, and the companions of initial values.
#include <cstdio>

#include "checker.h"
#include "../front/coroutines.h"
#include "builtins.h"
#include "complete.h"
#include "facts.h"

namespace tc {

// ---------------------------------------------------------------------------
// Volatile records

static u32 scalar_code_of(CheckState *s, Rtype t) {
    // An enum moves as its backing integer, so one backed by u8 yields RK_U8. An index past the
    // enum table, or a backing kind that is not an integer, yields RK_I64. Other kinds are their
    // own code.
    if (t.kind == RK_ENUM) {
        if (t.index < s->enum_count) {
            u32 k = s->enums[t.index].backing.kind;
            if (is_int_kind(k)) return k;
        }
        return RK_I64;
    }
    return t.kind;
}

// The range test leans on the numeric order of the RK_ kinds, so inserting or reordering kinds
// there changes what passes here.
static bool scalar_ok(u32 k) { return (k >= 1 && k <= 12) || k == RK_FN || k == RK_COLOR; }

// Replaces the whole facts record of a field node instead of merging into it: a caller that
// changes one half must pass the other half again or it is lost. With both null the record is
// dropped and nothing is allocated. False means the arena ran out; that is already reported and
// the node keeps its old record.
bool check_set_field_facts(CheckState *s, AstExpr *e, AstVolatileAccess *vol, AstFn *method) {
    if (!vol && !method) {
        e->field_facts = nullptr;
        return true;
    }
    AstFieldFacts *f = zirk_arena_new<AstFieldFacts>(s->arena);
    if (!f) return check_oom(s, e->loc), false;
    f->vol = vol;
    f->resolved_method = method;
    e->field_facts = f;
    return true;
}

// Drops the volatile-access record of an index or field access.
static void vol_clear(CheckState *s, AstExpr *e) {
    // An index node holds its volatile record directly, while a field node shares one record with
    // its resolved method. The method is therefore passed back in, so that clearing the volatile
    // half does not lose it.
    if (e->kind == EXPR_INDEX) e->vol = nullptr;
    else if (zirk_ast_field_vol(e)) check_set_field_facts(s, e, nullptr, zirk_ast_resolved_method(e));
}

// Decides whether this node reads or writes through a volatile pointer and leaves the answer on
// the node: `volatile_`, the code of the scalar moved and, for indexes, the shape of one element.
// A form that one scalar access can't express is reported instead, and the node then stays
// unmarked. An error type counts as not volatile, so it gets no second message.
static void volatile_record(CheckState *s, AstExpr *e, Rtype res) {
    u32 vol = res.kind != RK_ERROR ? place_volatile(s, e) : 0;
    if (!vol) {
        // The same node can be checked more than once. Marks from an earlier check are dropped
        // when the place is no longer volatile.
        if (e->volatile_) {
            e->volatile_ = 0;
            e->scalar_code = 0;
            e->elem_code = 0;
            vol_clear(s, e);
        }
        return;
    }
    // Cleared before the tests below, since each refusal returns early and must leave no marks
    // behind.
    e->volatile_ = 0;
    e->scalar_code = 0;
    e->elem_code = 0;
    vol_clear(s, e);
    const char *sp = expr_spelling(s, e);
    // A dereference that has no spelling of its own is named through its operand, so `*p` appears
    // as '*p'. Long spellings are cut to fit the buffer.
    char place[96];
    if (sp) snprintf(place, sizeof place, "'%s'", sp);
    else if (e->kind == EXPR_UNARY && (sp = expr_spelling(s, e->operand)) != nullptr)
        snprintf(place, sizeof place, "'*%s'", sp);
    else snprintf(place, sizeof place, "this place");
    // check_expr has already put the parent back when it calls here, so this is the node around
    // `e` and not `e` itself.
    AstExpr *parent = s->parent_expr;
    // Tested before the result kind, so that slices get this advice and not the general message
    // about non-scalars.
    if (e->kind == EXPR_INDEX && e->index && e->index->kind == EXPR_BINARY &&
        (e->index->op == TOK_DOTDOT || e->index->op == TOK_DOTDOT_EQ)) {
        tc_errorf(s, e->loc,
                  "cannot slice through a volatile pointer: a slice's accesses are not volatile; index the elements "
                  "one by one (p[i])");
        return;
    }
    if (parent && parent->kind == EXPR_CALL && parent->callee == e) {
        tc_errorf(s, e->loc, "call through %s, read through a volatile pointer: read it into a local first (let f = "
                             "...; f())",
                  place);
        return;
    }
    u32 moved;
    if (res.kind == RK_STRUCT || res.kind == RK_ARRAY) {
        // A whole struct or array may be named as long as the parent only goes further in: `&x`,
        // `x[i]`, `x.f` or a call `x.f()`. Nothing is moved at this node then. The last form is
        // needed because a call may have the receiver checked directly, with the call as parent
        // and not the callee field.
        bool taken_apart = parent && ((parent->kind == EXPR_UNARY && parent->op == TOK_AMP && parent->operand == e) ||
                                      ((parent->kind == EXPR_INDEX || parent->kind == EXPR_FIELD) && parent->base == e) ||
                                      (parent->kind == EXPR_CALL && parent->callee && parent->callee->kind == EXPR_FIELD &&
                                       parent->callee->base == e));
        if (!taken_apart) {
            tc_errorf(s, e->loc,
                      "%s is a '%s' reached through a volatile pointer: a volatile access moves one scalar, never a "
                      "whole struct or array; read and write its fields or elements one by one",
                      place, rtype_name(s, res));
            return;
        }
        // A zero code next to a set `volatile_` says the place is volatile but this node moves no
        // scalar itself.
        moved = 0;
    } else if (res.kind == RK_ENUM) {
        moved = scalar_code_of(s, res);
    } else if (scalar_ok(res.kind)) {
        moved = res.kind;
    } else {
        const char *tn = rtype_name(s, res);
        tc_errorf(s, e->loc,
                  "%s is a '%s' reached through a volatile pointer: a volatile access moves one integer, float, bool, "
                  "enum or pointer, and a '%s' is not one",
                  place, tn, tn);
        return;
    }
    if (e->kind == EXPR_FIELD) {
        Rtype b;
        // The record keeps the name of the struct that holds the field, looking through one
        // pointer level so that `p.f` and `v.f` give the same answer. A base that is no struct
        // gets no record.
        probe_type(&b, s, e->base);
        if (b.kind == RK_PTR && b.inner) b = *b.inner;
        if (b.kind == RK_STRUCT && b.index < s->struct_count) {
            AstVolatileAccess *v = zirk_arena_new<AstVolatileAccess>(s->arena);
            if (!v) {
                check_oom(s, e->loc);
                return;
            }
            v->elem_struct = s->structs[b.index].name;
            v->elem_struct_len = s->structs[b.index].name_len;
            if (!check_set_field_facts(s, e, v, zirk_ast_resolved_method(e))) return;
        }
    } else if (e->kind == EXPR_INDEX) {
        Rtype b;
        probe_type(&b, s, e->base);
        if (b.kind == RK_PTR && b.inner) b = *b.inner;
        if (!(e->vol = zirk_arena_new<AstVolatileAccess>(s->arena))) {
            check_oom(s, e->loc);
            return;
        }
        // For a base that is an array, or a pointer to one, this is its length; for a pointer to
        // single elements it is 0. Indexing a `*volatile [4]u32` records 4, a `*volatile u32`
        // records 0.
        e->vol->inner_count = b.kind == RK_ARRAY ? b.length : 0;
        Rtype t = res;
        u64 count = 1;
        u32 levels = 0;
        bool bad = false;
        // Flattens nested arrays into one element kind and a total. An element of type [3][4]u16
        // runs count 1, 3, 12 and ends with code RK_U16 and count 12. The limit is tested after
        // each multiplication, so the 64-bit product can't wrap and the total fits the 32-bit
        // `elem_count`. More than 16 levels are refused.
        while (t.kind == RK_ARRAY) {
            if (!t.inner || levels >= 16) {
                bad = true;
                break;
            }
            count *= t.length;
            if (count >= ((u64)1 << 32)) {
                bad = true;
                break;
            }
            t = *t.inner;
            levels++;
        }
        u32 code = 0;
        if (!bad) {
            if (scalar_ok(t.kind)) {
                code = t.kind;
            } else if (t.kind == RK_STRUCT && t.index < s->struct_count) {
                // A struct element is recorded by name, since its kind alone doesn't tell which
                // struct it is.
                code = RK_STRUCT;
                e->vol->elem_struct = s->structs[t.index].name;
                e->vol->elem_struct_len = s->structs[t.index].name_len;
            } else if (t.kind == RK_ENUM) {
                code = scalar_code_of(s, t);
            } else {
                bad = true;
            }
        }
        if (bad) {
            tc_errorf(s, e->loc,
                      "%s: an element reached through a volatile pointer is an integer, float, bool, enum, pointer, "
                      "struct or array of them",
                      place);
            return;
        }
        e->elem_code = (u8)code;
        e->elem_count = (u32)count;
    }
    // Written last: a set `volatile_` means that every test above has passed.
    e->volatile_ = (u8)vol;
    e->scalar_code = (u8)moved;
}

// ---------------------------------------------------------------------------
// The entry

static bool probe_is_fn(CheckState *s, AstExpr *e) {
    Rtype t;
    probe_type(&t, s, e);
    return t.kind == RK_FN;
}

// Writes the type of `e` to `out` and returns `out`; a null node is void. The kind's own rules run
// in check_expr_kind, and the shared rules then adjust or refuse that result. Child nodes must
// come through here too, or they miss the shared rules. Once depth_enter succeeds, each return has
// to be matched by depth_leave.
Rtype *check_expr(Rtype *out, CheckState *s, AstExpr *e) {
    s->expr_checks++;
    if (!e) {
        *out = rt(RK_VOID);
        return out;
    }
    if (!depth_enter(s, e->loc)) {
        *out = rt(RK_ERROR);
        return out;
    }
    // Completion at the marker, then hover facts of names at their uses.
    if (cmp_armed() && cmp_expr(s, e) && (e->kind == EXPR_IDENT || e->kind == EXPR_FIELD)) {
        // The marker yields an error type with no message. Counting it here keeps the bookkeeping
        // at the end of this function from taking it for an unreported error.
        s->silent_errors++;
        *out = rt(RK_ERROR);
        depth_leave(s);
        return out;
    }
    if (sym_armed() && (e->kind == EXPR_IDENT || e->kind == EXPR_FIELD)) sym_name_expr(s, e);
    AstExpr *saved_parent = s->parent_expr;
    // While the children are checked they see `e` as their parent.
    s->parent_expr = e;
    check_expr_kind(out, s, e);
    // Must be restored before the rules below: the method-value test and volatile_record read
    // `parent_expr` as the node around `e`.
    s->parent_expr = saved_parent;

    // Scripts may not hold pointers.
    if (s->module->no_pointers && !s->quiet &&
        (!s->cur_fn || (!s->cur_fn->is_generated && !s->cur_fn->is_stub))) {
        // The null literal and the name `self` are exempt although both may have a pointer type,
        // and so is the code of generated functions and stubs. A cast to a function type passes
        // when its operand already is a function.
        bool refuse = false;
        const char *msg = nullptr;
        if (out->kind == RK_PTR && e->kind != EXPR_NULL &&
            !(e->kind == EXPR_IDENT && name_is(e->name, e->name_len, "self"))) {
            refuse = true;
            msg = "pointers are not available in this context";
        } else if (out->kind == RK_FN && e->kind == EXPR_AS && !probe_is_fn(s, e->expr)) {
            refuse = true;
            msg = "a function made from a number is not available in this context";
        }
        // A pointer travels up through nested expressions, and each level would repeat the
        // refusal. Remembering the line keeps it to one message while the errors stay on the same
        // line.
        if (refuse && e->loc.line != s->last_ptr_line) {
            s->last_ptr_line = e->loc.line;
            tc_errorf(s, e->loc, "%s", msg);
        }
    }

    // Component methods as plain values.
    if (e->kind == EXPR_IDENT && s->method_locals && !s->quiet && !e->method_handler) {
        // Calling the method, or piping into it, is fine because it is then not used as a value;
        // `method_handler` likewise marks an event binding. Whatever is left would lose the
        // instance and is refused.
        CheckLocal *l = find_local(s, e->name, e->name_len);
        AstExpr *p = s->parent_expr;
        bool callee = p && ((p->kind == EXPR_CALL && p->callee == e) || (p->kind == EXPR_PIPE && p->rhs == e));
        if (l && l->method_of && !callee) {
            AstComponent *c = l->method_of;
            // An example is offered only where the signature fits it: no result, and either no
            // parameters or a single i64. For other signatures the hint stays empty.
            char hint[160] = "";
            if (l->type.kind == RK_FN && (!l->type.second || l->type.second->kind == RK_VOID)) {
                if (l->type.param_count == 0)
                    snprintf(hint, sizeof hint, " (e.g. ui.Timer { every: 1000; on_tick: %.*s; })", (int)e->name_len, e->name);
                else if (l->type.param_count == 1 && l->type.inner && l->type.inner[0].kind == RK_I64)
                    snprintf(hint, sizeof hint, " (e.g. ui.Watch { handle: h; on_ready: %.*s; })", (int)e->name_len, e->name);
            }
            tc_errorf(s, e->loc,
                      "'%.*s' is a method of component %.*s: it needs its instance, which a plain fn value doesn't "
                      "carry; bind it to an event instead%s",
                      (int)e->name_len, e->name, (int)c->name_len, c->name, hint);
        }
    }

    // These three node kinds can reach memory through a pointer. Quiet checks skip this, so they
    // neither report nor touch the marks on the node.
    if (!s->quiet && (e->kind == EXPR_INDEX || e->kind == EXPR_FIELD || (e->kind == EXPR_UNARY && e->op == TOK_STAR)))
        volatile_record(s, e, *out);

    // An array taken out of a read-only binding is itself read-only, which later makes a slice of
    // it const. When `array_local_seen` is this very node, check_ident has already settled the
    // matter from the local, and the walk of frozen_binding is skipped.
    if (out->kind == RK_ARRAY && !out->frozen &&
        ((e->kind == EXPR_IDENT && s->array_local_seen != e) || e->kind == EXPR_INDEX || e->kind == EXPR_FIELD)) {
        TcGlobal *g = nullptr;
        if (frozen_binding(s, e, &g) || g) out->frozen = 1;
    }
    // Set afresh for every string result, since the type may have been copied from a binding whose
    // value was a literal. With `let a = "x"`, the literal counts as one, but the name `a` does
    // not.
    if (out->kind == RK_STRING) out->literal = e->kind == EXPR_STRING ? 1 : 0;

    // An error type always comes with a reported error: the first one met
    // while nothing was reported is remembered, and the driver refuses the
    // module with it if the check would otherwise pass.
    if (out->kind == RK_ERROR && !s->quiet && s->diag && !s->had_error && !s->silent_errors && !s->unreported_error)
        s->unreported_error = e;
    depth_leave(s);
    return out;
}

// Types a node by its kind alone, without the shared rules of check_expr, which calls it inside
// the depth guard and with the parent set.
Rtype *check_expr_kind(Rtype *out, CheckState *s, AstExpr *e) {
    switch (e->kind) {
    case EXPR_INT: *out = rt(RK_I64); return out;
    case EXPR_FLOAT: *out = rt(RK_F64); return out;
    case EXPR_STRING:
        *out = rt(RK_STRING);
        out->literal = 1;
        return out;
    case EXPR_COLOR: *out = rt(RK_COLOR); return out;
    case EXPR_BOOL: *out = rt(RK_BOOL); return out;
    case EXPR_NULL: {
        // `null` has type pointer to void. The pointee is held by address, so it has to be a copy
        // that outlives this call, not a local.
        Rtype *v = rt_copy(s, rt(RK_VOID));
        if (!v) {
            check_oom(s, e->loc);
            *out = rt(RK_ERROR);
            return out;
        }
        *out = rt(RK_PTR);
        out->inner = v;
        return out;
    }
    case EXPR_IDENT: case EXPR_FIELD: case EXPR_INDEX: case EXPR_METHOD_CALL: case EXPR_TYPE:
        return check_name_expr(out, s, e);
    case EXPR_BINARY: case EXPR_UNARY: case EXPR_AS: case EXPR_IS: case EXPR_UNWRAP: case EXPR_PIPE:
        return check_op_expr(out, s, e);
    case EXPR_CALL: case EXPR_ASYNC_CALL: return check_call_expr(out, s, e);
    case EXPR_STRUCT_LIT: case EXPR_ARRAY_LIT: case EXPR_INTERP: case EXPR_OR_RETURN: case EXPR_OR_BLOCK:
    case EXPR_IF:
        return check_literal_expr(out, s, e);
    case EXPR_BUILTIN: return check_builtin_expr(out, s, e);
    default:
        // A node of no known kind: refused with a reason, never passed.
        tc_errorf(s, e->loc, "internal error: an expression of unknown kind %u", e->kind);
        *out = rt(RK_ERROR);
        return out;
    }
}

// ---------------------------------------------------------------------------
// Names, fields, indexes

// Whether a declaration names a C function. An import stub is body-less and
// marked extern, but names what it was copied from.
static bool names_extern(const AstFn *d) {
    // Follows copies of copies back to the first declaration. The cap of 64 steps ends the walk
    // even if the chain loops.
    for (u32 n = 0; d && d->is_stub && d->stub_origin && n < 64; n++) d = d->stub_origin;
    return d && d->is_extern;
}

// The parameter list is shared with the function's own entry, not copied, so a caller that wants
// other parameters must build a new array, as check_ident does. `fn_origin` is 2 for a C function
// and 1 for one written in the language.
static Rtype fn_value_type(CheckState *s, TcFn *f) {
    Rtype t = rt(RK_FN);
    t.inner = f->param_types;
    t.param_count = f->param_count;
    t.second = rt_copy(s, f->result);
    t.fn_origin = f->extern_decl || names_extern(f->decl) ? 2 : 1;
    return t;
}

static Rtype const_type(CheckState *s, AstConst *c, bool freeze) {
    Rtype t;
    const Rtype *known = c->type ? nullptr : const_known_type(s, c);
    // The cycle test comes first because checking the value of a constant that depends on itself
    // would come straight back here. After that a known type, the declared type and the value are
    // tried in turn; a constant with none of these is i64.
    if (const_in_cycle(s, c)) t = rt(RK_ERROR);  // reported with the cycle
    else if (known) t = *known;
    else if (c->type) resolve_type_ref(&t, s, c->type);
    else if (c->value) check_expr(&t, s, c->value);
    else t = rt(RK_I64);
    // check_ident asks for the freeze, so an array constant used by its plain name is read-only.
    // check_field passes false.
    if (freeze && t.kind == RK_ARRAY) t.frozen = 1;
    return t;
}

// Looks a name up in a fixed order, and the first hit wins: locals, functions, module constants,
// globals. A local therefore hides all the others. A name found nowhere is reported here, so the
// error type has its message.
static Rtype *check_ident(Rtype *out, CheckState *s, AstExpr *e) {
    CheckLocal *l = find_local(s, e->name, e->name_len);
    // Reset for every name, so that check_expr can't match a node left over from an earlier
    // look-up.
    s->array_local_seen = nullptr;
    if (l) {
        *out = l->type;
        // An array local is frozen when it is read-only; check_expr then
        // need not look the name up again.
        if (out->kind == RK_ARRAY && !out->frozen) {
            if (l->read_only) out->frozen = 1;
            s->array_local_seen = e;
        }
        // As an event handler a method takes its instance as an extra first argument, typed *u8. A
        // method fn(i64) becomes fn(*u8, i64) with `param_count` 2. The list is built anew because
        // the old one still belongs to the local's type.
        if (e->method_handler && l->method_of && l->type.kind == RK_FN) {
            Rtype *ps = zirk_arena_array<Rtype>(s->arena, l->type.param_count + 1);
            Rtype *owner = rt_copy(s, rt(RK_U8));
            if (ps && owner) {
                ps[0] = rt(RK_PTR);
                ps[0].inner = owner;
                for (u32 i = 0; i < l->type.param_count; i++) ps[i + 1] = l->type.inner[i];
                out->inner = ps;
                out->param_count = l->type.param_count + 1;
            }
        }
        return out;
    }
    i32 fi = find_fn(s, e->name, e->name_len);
    if (fi >= 0) {
        *out = fn_value_type(s, &s->fns[fi]);
        return out;
    }
    AstConst *c = module_const_named(s, e->name, e->name_len);
    if (c) {
        *out = const_type(s, c, true);
        return out;
    }
    TcGlobal *g = find_global(s, e->name, e->name_len);
    if (g) {
        check_thread_shares(s, e->loc, g, e->name, e->name_len);
        *out = g->type;
        return out;
    }
    report_undefined_name(s, e->loc, e->name, e->name_len);
    *out = rt(RK_ERROR);
    return out;
}

// Types a name such as `zyx` made of one-letter fields; letters may repeat. It applies to structs
// that declare swizzles and to names of 2 to 4 letters. As many letters as the struct has fields
// gives the struct itself: `.yx` on a struct of x and y keeps its type. False means the name is no
// swizzle, and the caller reports it.
static bool swizzle(CheckState *s, TcStruct *st, Rtype base, AstExpr *e, Rtype *out) {
    if (!st->swizzle_count || e->name_len < 2 || e->name_len > 4) return false;
    for (u32 k = 0; k < e->name_len; k++) {
        bool found = false;
        for (u32 i = 0; i < st->field_count; i++)
            if (st->field_name_lens[i] == 1 && st->field_names[i][0] == e->name[k]) found = true;
        if (!found) return false;
    }
    if (e->name_len == st->field_count) {
        *out = base;
        return true;
    }
    // Entries are matched by length alone, not by letters: `.xz` on a struct of x, y and z takes
    // the first entry with a two-letter pattern and the struct it names. If that struct is
    // unknown, later entries are not tried.
    for (u32 i = 0; i < st->swizzle_count; i++) {
        AstSwizzle *sw = &st->swizzles[i];
        if (sw->pattern_len != e->name_len) continue;
        i32 r = find_struct(s, sw->result, sw->result_len);
        if (r < 0) return false;
        *out = rt(RK_STRUCT);
        out->index = (u32)r;
        return true;
    }
    return false;
}

// A dot can mean several things, tried from names to values: enum or tagged variants, dotted
// module names, module functions, and last a member of the checked base. The name readings must
// come first because a module or enum name is no value, and checking it as one would report it as
// undefined. Within a value the order is `len`, struct fields, swizzles, component members, then
// narrowed variants and constraints.
static Rtype *check_field(Rtype *out, CheckState *s, AstExpr *e) {
    AstExpr *a = e->base;
    // A local or global of the same name hides the enum or tagged type, and the dot then reaches
    // into that variable.
    if (a && a->kind == EXPR_IDENT && !find_local(s, a->name, a->name_len) && !find_global(s, a->name, a->name_len)) {
        i32 ei = find_enum(s, a->name, a->name_len);
        if (ei >= 0) return enum_variant(out, s, ei, e);
        i32 ti = find_tagged_aliased(s, a->name, a->name_len);
        if (ti >= 0) return tagged_variant_value(out, s, ti, a->name, a->name_len, e);
    }
    // The form `mod.Enum.Variant`: the base is joined back into the dotted name that imported
    // types are found under. The limit of 255 leaves room for the terminator: parts of 200 and 54
    // characters plus the dot make exactly 255 and fit, one more is skipped.
    if (a && a->kind == EXPR_FIELD && a->base && a->base->kind == EXPR_IDENT &&
        a->base->name_len + 1 + a->name_len <= 255) {
        char buf[256];
        int n = snprintf(buf, sizeof buf, "%.*s.%.*s", (int)a->base->name_len, a->base->name, (int)a->name_len, a->name);
        i32 ei = find_enum(s, buf, (u32)n);
        if (ei >= 0) return enum_variant(out, s, ei, e);
        i32 ti = find_tagged_aliased(s, buf, (u32)n);
        if (ti >= 0) return tagged_variant_value(out, s, ti, buf, (u32)n, e);
    }
    // The form `mod.name`, unless `mod` is a local. A type name found here yields that type, a
    // global or constant yields the type of its value.
    if (a && a->kind == EXPR_IDENT && a->name_len + 1 + e->name_len <= 255 && !find_local(s, a->name, a->name_len)) {
        char buf[256];
        int n = snprintf(buf, sizeof buf, "%.*s.%.*s", (int)a->name_len, a->name, (int)e->name_len, e->name);
        i32 i;
        if ((i = find_enum(s, buf, (u32)n)) >= 0) {
            *out = rt(RK_ENUM);
            out->index = (u32)i;
            return out;
        }
        if ((i = find_struct(s, buf, (u32)n)) >= 0) {
            *out = rt(RK_STRUCT);
            out->index = (u32)i;
            return out;
        }
        if ((i = find_tagged(s, buf, (u32)n)) >= 0) {
            *out = rt(RK_TAGGED);
            out->index = (u32)i;
            return out;
        }
        TcGlobal *g = find_global(s, buf, (u32)n);
        if (g) {
            check_thread_shares(s, e->loc, g, buf, (u32)n);
            *out = g->type;
            return out;
        }
        AstConst *c = module_const_named(s, buf, (u32)n);
        if (c) {
            *out = const_type(s, c, false);
            return out;
        }
    }
    i32 mf = find_module_fn(s, e);
    if (mf >= 0) {
        *out = fn_value_type(s, &s->fns[mf]);
        return out;
    }
    // The last reading of the base as a module. True means the message is out; past this point the
    // base is checked as a value.
    if (report_module_member(s, e)) {
        *out = rt(RK_ERROR);
        return out;
    }
    Rtype b;
    if (a == s->probing_receiver) probe_type(&b, s, a);
    else check_expr(&b, s, a);
    // The base has been refused already; passing its error on avoids a second message.
    if (b.kind == RK_ERROR) {
        *out = b;
        return out;
    }
    // After the report the type goes on as non-null, so that the member is still resolved and one
    // missing null check doesn't cause a string of errors. The name is cut to 60 characters to fit
    // the subject buffer.
    if (b.kind == RK_PTR && b.nullable) {
        char subj[96];
        snprintf(subj, sizeof subj, "field access '.%.*s'", (int)(e->name_len > 60 ? 60 : e->name_len), e->name);
        tc_report_maybe_null_use(s, e->loc, b, a, subj);
        b.nullable = 0;
    }
    // Structs are not among these kinds, so a struct field that happens to be called `len` is
    // still found below.
    if (name_is(e->name, e->name_len, "len") &&
        (b.kind == RK_STRING || b.kind == RK_SLICE || b.kind == RK_ARRAY ||
         (b.kind == RK_PTR && b.inner && b.inner->kind == RK_ARRAY))) {
        *out = rt(RK_I64);
        if (sym_on(s)) {
            const char *on = rtype_name(s, b);
            sym_member(s, SK_FIELD, e->name, e->name_len, e->loc, "len: i64", on, (u32)strlen(on), SrcLoc{}, false);
        }
        return out;
    }
    // One pointer level is looked through, so `p.f` works without a dereference. `b` keeps the
    // type as written for the messages further down.
    Rtype sb = b;
    if (sb.kind == RK_PTR && sb.inner && sb.inner->kind == RK_STRUCT) sb = *sb.inner;
    if (sb.kind == RK_STRUCT && sb.index < s->struct_count) {
        TcStruct *st = &s->structs[sb.index];
        if (report_opaque_field(s, st, e)) {
            *out = rt(RK_ERROR);
            return out;
        }
        for (u32 i = 0; i < st->field_count; i++)
            if (same_name(st->field_names[i], st->field_name_lens[i], e->name, e->name_len)) {
                *out = st->field_types[i];
                sym_field(s, e->name, e->name_len, e->loc, sb.index, *out, false);
                return out;
            }
        // Comes after the declared fields, so a real field named `xy` wins over the swizzle.
        if (swizzle(s, st, sb, e, out)) return out;
        tc_errorf(s, e->loc, "no such field in struct");
        *out = rt(RK_ERROR);
        return out;
    }
    // Members of a component instance: props are searched before vars, and one declared without a
    // type is i64. A miss is not final, since a narrowing may still supply the member.
    AstComponent *comp = expr_instance_component(s, a);
    if (comp) {
        for (u32 i = 0; i < comp->prop_count; i++)
            if (same_name(comp->props[i].name, comp->props[i].name_len, e->name, e->name_len)) {
                if (comp->props[i].type) resolve_type_ref(out, s, comp->props[i].type);
                else *out = rt(RK_I64);
                return out;
            }
        for (u32 i = 0; i < comp->var_count; i++)
            if (same_name(comp->vars[i].name, comp->vars[i].name_len, e->name, e->name_len)) {
                if (comp->vars[i].type) resolve_type_ref(out, s, comp->vars[i].type);
                else *out = rt(RK_I64);
                return out;
            }
    }
    if (a && a->kind == EXPR_IDENT) {
        // Walks from the newest narrowing back, so the innermost one for this name decides. One
        // with `tagged` set opens the fields of the matched variant; one with a constraint opens
        // the vars, then the props, of the component it names.
        for (u32 k = s->narrowing_count; k > 0; k--) {
            CheckNarrowing *nw = &s->narrowings[k - 1];
            if (!same_name(nw->name, nw->name_len, a->name, a->name_len)) continue;
            Rtype vt = b;
            if (vt.kind == RK_PTR && vt.inner) vt = *vt.inner;
            // The narrowing is used only if the value, seen through one pointer, really is a
            // tagged one. Here the variant is known, so a field it lacks gets a message naming
            // that variant.
            if (nw->tagged >= 0 && vt.kind == RK_TAGGED && (u32)nw->tagged < s->tagged_count) {
                TcTagged *tg = &s->tagged[nw->tagged];
                AstTaggedVariant *v = &tg->variants[nw->variant];
                for (u32 i = 0; i < v->field_count; i++)
                    if (same_name(v->fields[i].name, v->fields[i].name_len, e->name, e->name_len))
                        return resolve_type_ref(out, s, v->fields[i].type);
                tc_errorf(s, e->loc, "variant '%.*s.%.*s' has no field '%.*s'", (int)tg->name_len, tg->name,
                          (int)v->name_len, v->name, (int)e->name_len, e->name);
                *out = rt(RK_ERROR);
                return out;
            }
            if (nw->tagged < 0 && nw->constraint) {
                AstTypeRef *c = nw->constraint;
                for (u32 i = 0; i < c->var_count; i++)
                    if (same_name(c->comp->vars[i].name, c->comp->vars[i].name_len, e->name, e->name_len)) {
                        if (c->comp->vars[i].type) return resolve_type_ref(out, s, c->comp->vars[i].type);
                        *out = rt(RK_I64);
                        return out;
                    }
                for (u32 i = 0; i < c->comp->prop_count; i++)
                    if (same_name(c->comp->props[i].name, c->comp->props[i].name_len, e->name, e->name_len)) {
                        if (c->comp->props[i].type) return resolve_type_ref(out, s, c->comp->props[i].type);
                        *out = rt(RK_I64);
                        return out;
                    }
            }
            // Older narrowings of the same name are hidden by the newest one, even when it gave no
            // answer.
            break;
        }
    }
    // Nothing to reach into: said here so the error type has its reason.
    // Named as the program names it: the type a cast wrote, else an
    // instance (held as an address) by its component.
    const char *bn = nullptr;
    if (a && a->kind == EXPR_AS && a->type) bn = zirk_type_ref_source(s->arena, a->type);
    if (comp && !bn) {
        // The component's name is counted, not terminated, so it is copied with a closing zero
        // before it is printed with %s.
        char *cn = (char *)zirk_arena_alloc(s->arena, comp->name_len + 1, 1);
        if (cn) {
            memcpy(cn, comp->name, comp->name_len);
            cn[comp->name_len] = 0;
            bn = cn;
        }
    }
    tc_errorf(s, e->loc, "'%s' has no field '%.*s'", bn ? bn : rtype_name(s, b),
              (int)(e->name_len > 60 ? 60 : e->name_len), e->name);
    *out = rt(RK_ERROR);
    return out;
}

static bool is_range(AstExpr *e) {
    return e && e->kind == EXPR_BINARY && (e->op == TOK_DOTDOT || e->op == TOK_DOTDOT_EQ);
}

// The slice type points at `elem` and doesn't copy it, so the element type has to outlive the
// result; the callers pass the inner type of the array, slice or pointer.
static Rtype slice_of(CheckState *s, const Rtype *elem, bool is_const) {
    Rtype r = rt(RK_SLICE);
    r.inner = const_cast<Rtype *>(elem);
    r.is_const = is_const;
    (void)s;
    return r;
}

// Three forms share this node: a range gives a slice, an index into a vector gives a lane, any
// other index gives one element. Mistakes in an index are reported without turning the result into
// an error, so the code around it is still checked against the right element type.
static Rtype *check_index(Rtype *out, CheckState *s, AstExpr *e) {
    Rtype a;
    check_expr(&a, s, e->base);
    if (a.kind == RK_PTR && a.nullable) {
        tc_report_maybe_null_use(s, e->loc, a, e->base, "indexing");
        a.nullable = 0;
    }
    AstExpr *ix = e->index;
    if (is_range(ix)) {
        Rtype t;
        // The ends of the range are checked before an error in the base returns, so mistakes in
        // both are reported in one run.
        if (ix->lhs) check_expr(&t, s, ix->lhs);
        if (ix->rhs) check_expr(&t, s, ix->rhs);
        if (a.kind == RK_ERROR) {
            *out = a;
            return out;
        }
        if (e->base && e->base->kind == EXPR_ARRAY_LIT) {
            tc_errorf(s, e->loc,
                      "cannot slice an array literal: the slice would view a temporary; bind the array to a name first");
            *out = rt(RK_ERROR);
            return out;
        }
        switch (a.kind) {
        case RK_ARRAY:
            // Slicing keeps the protection of its source: a frozen array gives a const slice, as a
            // const slice does below.
            if (!a.inner) break;
            *out = slice_of(s, a.inner, a.frozen);
            return out;
        case RK_SLICE: *out = slice_of(s, a.inner, a.is_const); return out;
        case RK_STRING: {
            // A string that lives in a place outlives the view; so does the
            // string unwrapped from an optional that lives in one (`o![1..]`).
            AstExpr *b = e->base;
            while (b->kind == EXPR_UNWRAP && b->expr) b = b->expr;
            u32 k = b->kind;
            bool named = k == EXPR_STRING || k == EXPR_IDENT || k == EXPR_INDEX || k == EXPR_FIELD;
            // A temporary string may be sliced only in a module of profile T0, and there only
            // outside comptime functions.
            if (named || ((!s->cur_fn || !s->cur_fn->is_comptime) && s->module->profile == AST_PROFILE_T0))
                return type_byte_view(out, s);
            tc_errorf(s, e->loc,
                      "cannot slice a temporary string: the []const u8 view would outlive it; bind the string to a "
                      "name first");
            *out = rt(RK_ERROR);
            return out;
        }
        case RK_PTR:
            // A pointer to an array has a known length, so its range may be left open. Either a
            // const pointer or a frozen array makes the slice const.
            if (a.inner && a.inner->kind == RK_ARRAY && a.inner->inner) {
                *out = slice_of(s, a.inner->inner, a.is_const || a.inner->frozen);
                return out;
            }
            if (!ix->rhs) {
                tc_errorf(s, e->loc, "a pointer has no length: give the end of the range (p[a..b] or p[..b])");
                *out = rt(RK_ERROR);
                return out;
            }
            // Void has no elements to view, so it falls out to the general refusal.
            if (!a.inner || a.inner->kind == RK_VOID) break;
            *out = slice_of(s, a.inner, a.is_const);
            return out;
        default: break;
        }
        tc_errorf(s, e->loc, "cannot slice a value of type '%s'", rtype_name(s, a));
        *out = rt(RK_ERROR);
        return out;
    }
    Rtype it;
    check_expr(&it, s, ix);
    if (a.kind == RK_VECTOR) {
        // An index whose type is already an error is not reported again. The range test can judge
        // literals only: with 4 lanes, 3 passes and 4 is refused. The result is the lane's scalar
        // kind in either case.
        if (!is_int_kind(it.kind) && it.kind != RK_ERROR) tc_errorf(s, ix->loc, "a lane index is an integer");
        if (ix && ix->kind == EXPR_INT && (ix->int_value < 0 || (u64)ix->int_value >= a.lanes))
            tc_errorf(s, ix->loc, "lane %lld of '%s', which has lanes 0..%u", (long long)ix->int_value, rtype_name(s, a),
                      a.lanes);
        *out = rt(a.lane_kind);
        return out;
    }
    if (!is_int_kind(it.kind) && it.kind != RK_ERROR) {
        if (it.kind == RK_ENUM)
            tc_errorf(s, ix->loc, "index must be integer, got enum '%s'; convert it with 'as' (e as i64)", rtype_name(s, it));
        else
            tc_errorf(s, ix ? ix->loc : e->loc, "index must be integer");
    }
    // A plain literal is a number or a negated number, hence the two ways to read its value. With
    // length 3, `a[2]` passes, while `a[3]` and `a[-1]` are refused. An array type of length 0 is
    // not tested.
    if (a.kind == RK_ARRAY && a.length && tc_is_plain_int_literal(ix)) {
        i64 v = ix->kind == EXPR_INT ? ix->int_value : -ix->operand->int_value;
        if (v < 0 || (u64)v >= a.length) {
            if (e->base->kind == EXPR_IDENT)
                tc_errorf(s, ix->loc, "index %lld is outside '%.*s': its length is %u", (long long)v,
                          (int)(e->base->name_len > 100 ? 100 : e->base->name_len), e->base->name, a.length);
            else
                tc_errorf(s, ix->loc, "index %lld is outside the array: its length is %u", (long long)v, a.length);
        }
    }
    switch (a.kind) {
    case RK_SLICE: case RK_ARRAY:
        if (a.inner) {
            *out = *a.inner;
            return out;
        }
        break;
    case RK_PTR:
        if (a.inner) {
            *out = a.inner->kind == RK_ARRAY && a.inner->inner ? *a.inner->inner : *a.inner;
            if (out->kind == RK_VOID) break;
            return out;
        }
        break;
    case RK_STRING: *out = rt(RK_U8); return out;
    case RK_ERROR: *out = a; return out;
    default: break;
    }
    tc_errorf(s, e->loc, "cannot index a value of type '%s'", rtype_name(s, a));
    *out = rt(RK_ERROR);
    return out;
}

Rtype *check_name_expr(Rtype *out, CheckState *s, AstExpr *e) {
    switch (e->kind) {
    case EXPR_IDENT: return check_ident(out, s, e);
    case EXPR_FIELD: return check_field(out, s, e);
    case EXPR_INDEX: return check_index(out, s, e);
    case EXPR_METHOD_CALL: {
        Rtype t;
        check_expr(&t, s, e->receiver);
        for (u32 i = 0; i < e->arg_count; i++) check_expr(&t, s, e->args[i]);
        *out = rt(RK_I64);
        return out;
    }
    default:
        tc_errorf(s, e->loc, "a type is not a value here (type values exist only in @zirk code)");
        *out = rt(RK_ERROR);
        return out;
    }
}

// ---------------------------------------------------------------------------
// Companions

// The checks of check_init_value short of its mismatch report: true when
// the value is still to be reported as not fitting the declared type.
static bool init_value_misfits(CheckState *s, SrcLoc loc, Rtype decl, Rtype value, AstExpr *ve) {
    // Null fits a pointer, a function or an optional. A declared type that is already an error is
    // left alone. Returning false after a report tells the caller not to add a mismatch on top.
    if (ve && ve->kind == EXPR_NULL && decl.kind != RK_PTR && decl.kind != RK_FN && decl.kind != RK_OPTIONAL &&
        decl.kind != RK_ERROR) {
        tc_errorf(s, loc, "cannot assign null to non-optional type");
        return false;
    }
    // A float literal is f64 by itself but may initialize any float type, so `let x: f32 = 1.5` is
    // accepted here. A fallible layer is taken off first, then an optional one; an optional around
    // a fallible is therefore not opened fully.
    if (value.kind == RK_F64 && is_float_literal(ve)) {
        Rtype t = decl;
        if (t.kind == RK_FALLIBLE && t.inner && t.second) t = *t.inner;
        if (t.kind == RK_OPTIONAL && t.inner) t = *t.inner;
        if (is_float_kind(t.kind)) {
            check_array_lit_elems(s, decl, ve);
            return false;
        }
    }
    if (type_assignable(decl, value)) {
        check_array_lit_elems(s, decl, ve);
        return false;
    }
    // True from tc_report_nullable means it gave the message, so there is nothing left to report.
    return !tc_report_nullable(s, loc, decl, value, ve);
}

// `name` is printed as the subject just as it is given; check_named_init is for a counted name
// that still needs quotes.
void check_init_value(CheckState *s, SrcLoc loc, const char *name, Rtype decl, Rtype value, AstExpr *ve) {
    if (init_value_misfits(s, loc, decl, value, ve)) tc_mismatch_of(s, loc, name, decl, value, ve);
}

void check_named_init(CheckState *s, SrcLoc loc, const char *name, u32 len, Rtype decl, Rtype value, AstExpr *ve) {
    if (!init_value_misfits(s, loc, decl, value, ve)) return;
    char subj[130];
    // At most 120 characters plus two quotes and the terminator make 123, which fits. The text is
    // built only after a misfit is certain.
    snprintf(subj, sizeof subj, "'%.*s'", (int)(len > 120 ? 120 : len), name);
    tc_mismatch_of(s, loc, subj, decl, value, ve);
}

// Writes out the type of an array literal as a type reference: three i64 elements give [3]i64.
// Null means that no type can be written, because the node is no array literal, is empty or has
// elements without a usable type.
AstTypeRef *array_lit_type_ref(CheckState *s, AstExpr *lit) {
    if (!lit || lit->kind != EXPR_ARRAY_LIT || lit->elem_count == 0) return nullptr;
    Rtype el;
    lit_elem_type(&el, s, lit, nullptr);
    if (el.kind == RK_VOID || el.kind == RK_ERROR) return nullptr;
    Rtype *p = rt_copy(s, el);
    if (!p) return nullptr;
    Rtype arr = rt(RK_ARRAY);
    arr.inner = p;
    arr.length = lit->elem_count;
    return type_ref_of(s, arr, lit->loc);
}

// Gives an untyped constant the type of its array literal and stores the reference through
// `store`, so the declaration has it from then on. On failure `store` is untouched, the reason is
// reported and `fallback` becomes the type.
Rtype *infer_const_array(Rtype *out, CheckState *s, SrcLoc loc, const char *name, u32 len, AstExpr *init,
                         AstTypeRef **store, Rtype fallback) {
    AstTypeRef *ref = array_lit_type_ref(s, init);
    if (ref) {
        *store = ref;
        return resolve_type_ref(out, s, ref);
    }
    tc_errorf(s, loc, "give '%.*s' a type: its initializer's type can't be written for a constant", (int)len, name);
    *out = fallback;
    return out;
}

// Finds the first part of a constant's value that builds a string, by interpolation or by `+`,
// searching array and struct literals in order. For `["a", "b" + c]` it returns the `+` node,
// which callers can point at. Null means none was found within 64 levels.
AstExpr *const_built_string(CheckState *s, AstExpr *e, u32 depth) {
    if (!e || depth > 64) return nullptr;
    if (e->kind == EXPR_INTERP) return e;
    if (e->kind == EXPR_BINARY && e->op == TOK_PLUS) {
        // `+` also adds numbers, so the type decides whether this one joins strings.
        Rtype t;
        probe_type(&t, s, e);
        if (t.kind == RK_STRING) return e;
        return nullptr;
    }
    if (e->kind == EXPR_ARRAY_LIT) {
        for (u32 i = 0; i < e->elem_count; i++) {
            AstExpr *r = const_built_string(s, e->elems[i], depth + 1);
            if (r) return r;
        }
    }
    if (e->kind == EXPR_STRUCT_LIT) {
        for (u32 i = 0; i < e->field_count; i++) {
            AstExpr *r = const_built_string(s, e->fields[i].value, depth + 1);
            if (r) return r;
        }
    }
    return nullptr;
}

static AstComponent *instance_component(CheckState *s, AstExpr *e);

// Under the depth guard: a call's look-up resolves the call's signature,
// which asks this of its receiver again, once per link of a chain.
AstComponent *expr_instance_component(CheckState *s, AstExpr *e) {
    if (!e || !depth_enter(s, e->loc)) return nullptr;
    AstComponent *c = instance_component(s, e);
    depth_leave(s);
    return c;
}

static AstComponent *instance_component(CheckState *s, AstExpr *e) {
    switch (e->kind) {
    case EXPR_IDENT: {
        CheckLocal *l = find_local(s, e->name, e->name_len);
        // A local ends the search even when it holds no component, because it hides a global of
        // that name.
        if (l) return l->component;
        TcGlobal *g = find_global(s, e->name, e->name_len);
        return g ? g->component : nullptr;
    }
    case EXPR_CALL: {
        // Remembered per statement like a probe: a chain of method calls asks
        // this of each receiver from every call above it.
        bool memo = probe_memo_on(s);
        if (memo)
            if (const ProbeMemo *m = probe_memo_find(s, e, PROBE_MEMO_COMPONENT)) return m->component;
        // `slot` is the entry's position counted from 1, so 0 can mean that none was reserved. It
        // is taken before the signature is resolved, since that work may add entries of its own.
        u32 gen = s->probe_gen, slot = 0;
        if (memo && probe_memo_add(s, e, PROBE_MEMO_PENDING)) slot = s->probe_memo_count;
        TcFn *f = resolve_call_sig(s, e, false);
        AstComponent *c = f && f->decl ? component_of_type_ref(s, f->decl->result) : nullptr;
        // Resolving may have started a new generation or switched the memo off. The slot could
        // then belong to something else, so the result is returned without being stored.
        if (slot && gen == s->probe_gen && probe_memo_on(s)) {
            s->probe_memo[slot - 1].what = PROBE_MEMO_COMPONENT;
            s->probe_memo[slot - 1].component = c;
        }
        return c;
    }
    case EXPR_FIELD: {
        AstExpr *a = e->base;
        // A member of an imported module is a global stored under its dotted name, not a member of
        // an instance.
        if (a && a->kind == EXPR_IDENT && find_import_alias(s, a->name, a->name_len)) {
            if (a->name_len + 1 + e->name_len > 255) return nullptr;
            char buf[256];
            int n = snprintf(buf, sizeof buf, "%.*s.%.*s", (int)a->name_len, a->name, (int)e->name_len, e->name);
            TcGlobal *g = find_global(s, buf, (u32)n);
            return g ? g->component : nullptr;
        }
        // Otherwise the chain is followed from its root: for `a.b.c` the component of `a` gives
        // the type of `b`, and that component gives the type of `c`. A link that is no instance
        // ends it with null.
        AstComponent *c = expr_instance_component(s, a);
        if (!c) return nullptr;
        for (u32 i = 0; i < c->prop_count; i++)
            if (same_name(c->props[i].name, c->props[i].name_len, e->name, e->name_len))
                return component_of_type_ref(s, c->props[i].type);
        for (u32 i = 0; i < c->var_count; i++)
            if (same_name(c->vars[i].name, c->vars[i].name_len, e->name, e->name_len))
                return component_of_type_ref(s, c->vars[i].type);
        return nullptr;
    }
    // `x as C` and `x as *C` name an instance of C, as a parameter of that
    // type does.
    case EXPR_AS: return component_of_type_ref(s, e->type);
    case EXPR_STRUCT_LIT: {
        bool q;
        i32 ci = struct_lit_component(s, e, &q);
        return ci >= 0 ? s->components[ci].decl : nullptr;
    }
    default: return nullptr;
    }
}

// Reports a conversion that would lose a protection, in the order null, volatile, const. The first
// one found is the only one reported, and true means a message was given.
bool tc_report_const(CheckState *s, SrcLoc loc, Rtype target, Rtype value) {
    if (tc_report_maybe_null(s, loc, target, value, nullptr)) return true;
    Rtype t = target, v = value;
    // Takes optional and fallible layers off the target, and off the value only where it has the
    // same layer. Both `*volatile T` and `?*volatile T` given to a `?*T` thus end as a bare
    // pointer pair. Adding volatile passes the test below; dropping it does not.
    for (u32 guard = 0; guard < 64 && (t.kind == RK_OPTIONAL || t.kind == RK_FALLIBLE); guard++) {
        if (!t.inner) break;
        Rtype ti = *t.inner;
        if (v.kind == t.kind && v.inner) v = *v.inner;
        t = ti;
    }
    if (t.kind == RK_PTR && v.kind == RK_PTR && v.is_volatile && !t.is_volatile) {
        tc_errorf(s, loc,
                  "cannot use '%s' as '%s': the accesses through it would no longer be volatile; declare the target "
                  "volatile (*volatile T)",
                  rtype_name(s, value), rtype_name(s, target));
        return true;
    }
    if (drops_const(target, value)) {
        const char *vn = value.kind == RK_ARRAY ? "const array" : rtype_name(s, value);
        const char *why = value.kind == RK_STRING   ? "a string's bytes are read-only"
                          : value.kind == RK_ARRAY ? "a const array is read-only"
                                                   : "it is read-only";
        char buf[320];
        snprintf(buf, sizeof buf, "cannot use '%s' as '%s': %s; declare the target const ([]const T / *const T)", vn,
                 rtype_name(s, target), why);
        tc_errorf(s, loc, "%s", buf);
        return true;
    }
    return false;
}

// Walks from a place back to the name it is stored under and tells whether that binding is
// read-only. A local is returned, a global goes to `out_global` with a null return, so callers
// must look at both. For `cfg.rows[2].x` the steps are `cfg.rows[2]`, `cfg.rows`, `cfg`. Places
// more than 64 steps deep count as not frozen.
CheckLocal *frozen_binding(CheckState *s, AstExpr *e, TcGlobal **out_global) {
    *out_global = nullptr;
    for (u32 step = 0; e && step < 64; step++) {
        switch (e->kind) {
        case EXPR_IDENT: {
            CheckLocal *l = find_local(s, e->name, e->name_len);
            if (l) return l->read_only ? l : nullptr;
            TcGlobal *g = find_global(s, e->name, e->name_len);
            if (g && g->read_only) *out_global = g;
            return nullptr;
        }
        case EXPR_INDEX: {
            Rtype b;
            probe_type(&b, s, e->base);
            // The elements of an array lie inside it and share its protection. A slice or pointer
            // refers to other memory, so a read-only name for it doesn't freeze the elements;
            // read-only locals of kind LK_ASYNC_RO are the exception below.
            if (b.kind == RK_ARRAY) {
                e = e->base;
                continue;
            }
            if (b.kind == RK_SLICE && e->base->kind == EXPR_IDENT) {
                CheckLocal *l = find_local(s, e->base->name, e->base->name_len);
                if (l && l->read_only && l->kind == LK_ASYNC_RO) return l;
            }
            return nullptr;
        }
        case EXPR_UNWRAP: e = e->expr; continue;
        case EXPR_FIELD: {
            AstExpr *a = e->base;
            if (a && a->kind == EXPR_IDENT && find_import_alias(s, a->name, a->name_len)) {
                if (a->name_len + 1 + e->name_len > 255) return nullptr;
                char buf[256];
                int n = snprintf(buf, sizeof buf, "%.*s.%.*s", (int)a->name_len, a->name, (int)e->name_len, e->name);
                TcGlobal *g = find_global(s, buf, (u32)n);
                if (g && g->read_only) *out_global = g;
                return nullptr;
            }
            Rtype b;
            probe_type(&b, s, a);
            // The walk goes on only through a struct held by value. Behind a pointer the field
            // belongs to another object, which this binding doesn't protect.
            if (b.kind != RK_STRUCT) return nullptr;
            e = a;
            continue;
        }
        default: return nullptr;
        }
    }
    return nullptr;
}

}  // namespace tc
