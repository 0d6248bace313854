// Statement checking: scopes, bindings, control flow, defers and narrowing;
// match statements with their exhaustiveness, assignments with their
// reports; and the check of one whole function.
#include <cstdio>

#include "../front/asm_x64.h"
#include "../front/fold.h"
#include "checker.h"
#include "complete.h"
#include "facts.h"
#include "../front/name_index.h"

namespace tc {

// ---------------------------------------------------------------------------
// Scope helpers

static void lift_freezes(CheckState *s, u32 depth) {
    if (!s->freezes) return;  // no async call froze a local: nothing to scan
    zirk_work_add(s->local_count);
    for (u32 i = 0; i < s->local_count; i++) {
        CheckLocal *l = &s->locals[i];
        // A freeze_depth of 0 marks a local that is not frozen, so a depth of 0 has to be ruled
        // out or ordinary locals would match. Bodies are checked with block_depth raised to 1 or
        // more before this runs, so a block's own depth is not confused with that mark.
        if (l->freeze_depth == depth && depth) {
            l->read_only = 0;
            l->kind = LK_LET;
            l->freeze_depth = 0;
            l->freeze_reason = nullptr;
        }
    }
}

// Checks a body as one scope. It takes a block, a single statement or a chain of statements.
// Locals pushed inside disappear because local_count goes back to its old value, so nothing may
// keep relying on a local of the body after this returns.
void check_body(CheckState *s, AstStmt *body) {
    if (!body) return;
    u32 saved = s->local_count;
    s->block_depth++;
    AstStmt *first = body->kind == STMT_BLOCK ? body->stmts : body;
    for (AstStmt *st = first; st; st = st->next) check_stmt(s, st);
    // This has to run while block_depth still names this block, since the depth is what picks out
    // the freezes to end. The scan covers outer locals too: a local declared outside but frozen in
    // here outlives the block and must be writable again after it.
    lift_freezes(s, s->block_depth);
    s->local_count = saved;
    s->block_depth--;
}

// Reports a new name that hides a declared local still in scope. Callers run it before pushing the
// new binding, otherwise the name would find itself. The name `_` is exempt, so it can be bound
// repeatedly. The check only reports; the binding is still pushed afterwards.
static void shadow_check(CheckState *s, AstStmt *st, const char *name, u32 len) {
    if (name_is(name, len, "_")) return;
    CheckLocal *l = find_declared_local(s, name, len);
    if (l)
        tc_errorf(s, st->loc,
                  "`%.*s` is already defined at %s:%u: a local can't take the name of one still in scope; rename one "
                  "of them",
                  (int)len, name, zirk_loc_file(l->decl_pos) ? zirk_loc_file(l->decl_pos) : "?", l->decl_pos.line);
}

// Common way for let, var, const, loop and match names to enter the scope: it fills a zeroed
// CheckLocal, pushes it, then records a symbol with the same position and type. Setting `declared`
// distinguishes these from the component members that push_component_scope adds without it.
static void push_binding(CheckState *s, AstStmt *st, const char *name, u32 len, Rtype t, bool is_mutable, bool ro,
                         u8 kind, AstComponent *comp, SrcLoc at = SrcLoc{}) {
    CheckLocal l;
    memset(&l, 0, sizeof l);
    l.name = name;
    l.name_len = len;
    l.type = t;
    l.is_mutable = is_mutable;
    l.read_only = ro;
    l.kind = kind;
    l.declared = 1;
    // A caller that knows the exact place of the name passes it in `at`; a zero line means none
    // was given, and the statement's place stands in. Match bindings use this, since one match
    // statement can introduce many names.
    l.decl_pos = at.line ? at : st->loc;
    l.component = comp;
    push_local(s, &l);
    u32 sk = kind == LK_LOOP ? SK_LOOP_VARIABLE : kind == LK_MATCH ? SK_BINDING : kind == LK_PARAM ? SK_PARAMETER : SK_LOCAL;
    sym_value(s, sk, name, len, l.decl_pos, t, is_mutable);
}

// ---------------------------------------------------------------------------
// Predicates

static bool breaks_out_in(AstStmt *chain, u32 depth);

// Tells whether a break in this statement would leave the loop around it. Nested while and for
// statements fall to the default and answer no, because a break inside them leaves the nested loop
// and not the one being asked about.
static bool breaks_out_one(AstStmt *st, u32 depth) {
    if (!st || depth > 4096) return false;
    switch (st->kind) {
    case STMT_BREAK: return true;
    case STMT_IF: return breaks_out_in(st->then, depth + 1) || breaks_out_in(st->else_, depth + 1);
    case STMT_MATCH:
        for (u32 i = 0; i < st->arm_count; i++)
            if (breaks_out_in(st->arms[i].body, depth + 1)) return true;
        return false;
    case STMT_BLOCK: return breaks_out_in(st->stmts, depth + 1);
    case STMT_DEFER: case STMT_ERRDEFER: return breaks_out_one(st->stmt, depth + 1);
    default: return false;
    }
}

// Walks of statement shapes stop (answering no) beyond this depth; a tree that
// deep is refused by the checker's own depth guard.
static bool breaks_out_in(AstStmt *chain, u32 depth) {
    if (chain && chain->kind == STMT_BLOCK) return breaks_out_one(chain, depth);
    for (AstStmt *st = chain; st; st = st->next)
        if (breaks_out_one(st, depth)) return true;
    return false;
}

bool stmt_breaks_out(AstStmt *chain) { return breaks_out_in(chain, 0); }

static bool diverges_at(AstStmt *st, u32 depth);

bool stmt_diverges(AstStmt *st) { return diverges_at(st, 0); }

// Tells whether control cannot run past the statement. It works on shape alone and leans towards
// no: `if (true) { return }` without an else does not diverge, because conditions are not
// evaluated, apart from the literal `true` of a while.
static bool diverges_at(AstStmt *st, u32 depth) {
    if (!st || depth > 4096) return false;
    switch (st->kind) {
    case STMT_RETURN: case STMT_BREAK: case STMT_CONTINUE: return true;
    case STMT_EXPR: {
        // The builtins trap and compile_error count as an end of the path, so a function may
        // finish with one of them and no return. A call of an ordinary function does not count,
        // even if that function itself never comes back.
        AstExpr *e = st->expr;
        return e && e->kind == EXPR_BUILTIN &&
               (name_is(e->name, e->name_len, "trap") || name_is(e->name, e->name_len, "compile_error"));
    }
    // Both sides must diverge, and a missing else is a path that falls through. An else-if chain
    // is handled by recursion on else_, so `if a {return} else if b {return}` answers no: the last
    // if has no else.
    case STMT_IF: return st->else_ && diverges_at(st->then, depth + 1) && diverges_at(st->else_, depth + 1);
    case STMT_WHILE:
        // A `while (true)` is left only by a break of its own or by leaving the function, so
        // without such a break the code after it is not reached. Any other condition may be false
        // at once.
        return st->cond && st->cond->kind == EXPR_BOOL && st->cond->bool_value && !stmt_breaks_out(st->body);
    case STMT_MATCH: {
        // A match with no arms runs nothing and falls through. Without this test the loop below
        // would find no arm that falls through and wrongly answer yes.
        if (st->arm_count == 0) return false;
        for (u32 i = 0; i < st->arm_count; i++)
            if (!diverges_at(st->arms[i].body, depth + 1)) return false;
        return true;
    }
    case STMT_BLOCK: {
        // Only the last statement decides for a block. An empty block leaves `last` null and
        // answers no.
        AstStmt *last = nullptr;
        for (AstStmt *x = st->stmts; x; x = x->next) last = x;
        return last && diverges_at(last, depth + 1);
    }
    default: return false;
    }
}

// Accepts the result types that have something to give back when no value is written: nothing for
// void, null for an optional or a nullable pointer, and the same types as the value side of a
// fallible one. An i64 result fails, as does `i64 or E`. An error type passes, so that a type
// already reported is not reported again.
bool bare_or_return_on_null_ok(Rtype t) {
    if (t.kind == RK_VOID || t.kind == RK_OPTIONAL || t.kind == RK_ERROR) return true;
    if (t.kind == RK_PTR && t.nullable) return true;
    if (t.kind == RK_FALLIBLE && t.inner) {
        u32 k = t.inner->kind;
        return k == RK_VOID || k == RK_OPTIONAL || (k == RK_PTR && t.inner->nullable);
    }
    return false;
}

// Works out the type of a for loop's variable from the iterable's type. Where no better type is
// known the answer is i64, which suits counts, but also comes back for types that cannot be
// iterated; check_for decides separately whether the iterable is allowed. `via_next` is set only
// when a struct's `next` method supplies the type.
static Rtype for_var_type_ex(CheckState *s, Rtype t, bool *via_next) {
    *via_next = false;
    if (t.kind == RK_PTR) {
        if (t.inner && t.inner->kind == RK_ARRAY) return t.inner->inner ? *t.inner->inner : rt(RK_I64);
        // A pointer to a struct is treated like the struct itself, so the search for `next` below
        // covers both. A pointer to anything other than an array or a struct gives i64 here and is
        // refused by check_for.
        if (t.inner && t.inner->kind == RK_STRUCT) t = *t.inner;
        else return rt(RK_I64);
    }
    if (t.kind == RK_STRUCT && t.index < s->struct_count) {
        TcStruct *st = &s->structs[t.index];
        for (AstFn *f : module_fns(s)) {
            if (!f->receiver || !same_name(f->receiver, f->receiver_len, st->name, st->name_len)) continue;
            // Steps back to just after the last dot, so the method part is compared alone: for
            // `List.next` the index stops at 5 and the rest is `next`. A name with no dot is
            // compared whole, as the index runs down to 0.
            u32 i = f->name_len;
            while (i > 0 && f->name[i - 1] != '.') i--;
            if (!name_is(f->name + i, f->name_len - i, "next") || !f->self_ptr) continue;
            // The method also has to return an optional, since null is how an iterator says it is
            // finished. A `next` with another result is passed over, and the search goes on
            // through the remaining functions.
            if (!f->result || f->result->kind != TREF_OPTIONAL) continue;
            Rtype r;
            ProbeSave save;
            // Resolving the element type here is only a question about the method's signature, so
            // it is done as a probe, with the checker's state saved before and put back after. For
            // `?Item` the loop variable gets `Item`.
            probe_begin(s, &save);
            resolve_type_ref(&r, s, f->result->elem);
            probe_end(s, &save);
            *via_next = true;
            return r;
        }
        return rt(RK_I64);
    }
    if (t.kind == RK_STRING) return rt(RK_U8);
    if ((t.kind == RK_SLICE || t.kind == RK_ARRAY)) return t.inner ? *t.inner : rt(RK_I64);
    return rt(RK_I64);
}

// Records what `x is T` proves about x, for the body that runs when it holds. Only a bare name
// directly under `is` counts: `p.x is T` or a test joined with another condition adds nothing. The
// caller saves narrowing_count before and restores it after the body, which is what ends the
// narrowing.
static void push_is_narrowing(CheckState *s, AstExpr *cond) {
    if (!cond || cond->kind != EXPR_IS || !cond->expr || cond->expr->kind != EXPR_IDENT) return;
    // With the table full the test simply narrows nothing: the body is then checked with the
    // name's unnarrowed type, and no error is given here.
    if (s->narrowing_count >= TC_MAX_NARROWINGS) return;
    AstTypeRef *T = cond->type;
    if (T && T->kind == TREF_NAMED) {
        // An alias is replaced by the type it names, one step only: an alias of an alias stays a
        // named type after this loop. A pointer around the result is then dropped, so `x is *T`
        // narrows like `x is T`.
        for (AstTypeAlias *d = s->module->aliases; d; d = d->next)
            if (same_name(d->name, d->name_len, T->name, T->name_len)) {
                T = d->type;
                break;
            }
    }
    if (T && T->kind == TREF_POINTER) T = T->elem;
    // The slot past the end is filled first and counted only once the type proves usable. The
    // returns below can therefore leave it half written without harm, because nothing within the
    // count refers to it.
    CheckNarrowing *n = &s->narrowings[s->narrowing_count];
    n->name = cond->expr->name;
    n->name_len = cond->expr->name_len;
    if (T && T->kind == TREF_COMPONENT) {
        n->constraint = T;
        // A narrowing is either to a component, with `constraint` set and both indexes -1, or to a
        // union's variant, with `constraint` null and both indexes valid. Readers can tell the two
        // apart by these fields, so set all three in both cases.
        n->tagged = n->variant = -1;
        s->narrowing_count++;
        return;
    }
    if (!T || T->kind != TREF_NAMED) return;
    i32 vi = -1;
    i32 ti = tagged_variant_named(s, T->name, T->name_len, &vi);
    if (ti < 0) return;
    n->constraint = nullptr;
    n->tagged = ti;
    n->variant = vi;
    s->narrowing_count++;
}

// ---------------------------------------------------------------------------
// Statements

static void check_binding(CheckState *s, AstStmt *st) {
    bool is_var = st->kind == STMT_VAR;
    const char *name = st->var_name;
    u32 nl = st->var_name_len;
    if (s->unit && s->cur_fn && s->cur_fn->is_comptime && st->type && st->type->kind == TREF_NAMED &&
        zirk_vec_type_by_name(st->type->name, st->type->name_len, nullptr, nullptr))
        tc_errorf(s, st->loc, "a vector lives in a local of runtime code, not in @zirk code");
    if (st->type && st->type->kind == TREF_EVENT)
        tc_errorf(s, st->loc, "a variable cannot hold an event: event(...) is a parameter type only");
    if (is_var && st->shared && st->type) {
        if (s->cur_fn && s->cur_fn->stage == AST_STAGE_COMPUTE) {
            if (st->type->kind != TREF_ARRAY) {
                Rtype t;
                resolve_type_ref_lenient(&t, s, st->type);
                tc_errorf(s, st->loc, "'%.*s': shared memory is a fixed-size array (`shared %.*s: [256]%s;`)", (int)nl, name,
                          (int)nl, name, rtype_name(s, t));
            }
        } else {
            tc_errorf(s, st->loc,
                      "'%.*s': shared memory is a compute stage's, declared in the stage function (a helper takes values)",
                      (int)nl, name);
        }
    }
    // Without an initializer there is nothing to infer a type from, so an uninitialized var has to
    // carry a written one. Shared memory is left out because it has its own test above.
    if (is_var && st->no_init && !st->shared && !st->type)
        tc_errorf(s, st->loc, "an @uninitialized var has its type written: `@uninitialized var %.*s: T;`", (int)nl, name);
    Rtype t;
    bool written = st->type != nullptr;
    if (written) {
        resolve_type_ref(&t, s, st->type);
        if (t.kind == RK_VOID) {
            tc_errorf(s, st->loc, "'%.*s' can't have type 'void': void is not a value", (int)nl, name);
            // After a report the type becomes the error type. Later tests skip that type, so one
            // mistake gives one message while the name still enters the scope and its uses do not
            // come up as unknown.
            t = rt(RK_ERROR);
        }
        // Uninitialized memory holds arbitrary bits. That is acceptable for numbers, but a string
        // or slice would be read with a meaningless length and address, so plain_data has to
        // approve the whole type, down through its arrays and structs.
        if (is_var && st->no_init && !st->shared && t.kind != RK_ERROR && !plain_data(s, t, 0)) {
            static const char *what[] = {"void", "bool", "", "", "", "", "", "", "", "", "", "", "pointer", "struct",
                                         "enum", "fn", "string", "color", "slice", "array", "optional",
                                         "tagged union", "T or E", "type", "vector", "type"};
            tc_errorf(s, st->loc,
                      "'%.*s' can't be @uninitialized: a %s holds values that must start empty (a string, a slice, an "
                      "optional, a tagged union); only numbers, bools, pointers, enums and arrays and structs of them "
                      "start uninitialized",
                      (int)nl, name, t.kind < 26 ? what[t.kind] : "type");
        }
    } else if (!st->init) {
        tc_errorf(s, st->loc, "variable requires type annotation or initializer");
        t = rt(RK_ERROR);
    } else {
        check_expr(&t, s, st->init);
        if (t.kind == RK_VOID) {
            tc_errorf(s, st->loc, "'%.*s' can't be bound to a 'void' result: void is not a value", (int)nl, name);
            t = rt(RK_ERROR);
        }
        // An inferred pointer type drops the non_null mark that its initializer may carry, so the
        // mark of one particular value does not become part of the variable's type.
        if (t.kind == RK_PTR) t.non_null = 0;
        if (st->init->kind == EXPR_ARRAY_LIT) {
            // The literal's element type is cleared before it is worked out again, so a value left
            // from the check above does not stand in for the new answer. When no type reference
            // can be made it stays null.
            st->init->elem_type = nullptr;
            AstTypeRef *ar = array_lit_type_ref(s, st->init);
            if (ar) st->init->elem_type = ar->elem;
            // The literal can come back as an array without an element type. If it has elements,
            // their common type is found here and copied into the arena, because `el` is a local
            // of this block and t.inner outlives it.
            if (t.kind == RK_ARRAY && !t.inner && st->init->elem_count) {
                Rtype el;
                lit_elem_type(&el, s, st->init, nullptr);
                if (el.kind != RK_VOID && el.kind != RK_ERROR) {
                    Rtype *p = rt_copy(s, el);
                    if (p) t.inner = p;
                }
            }
        }
        if (t.kind != RK_VOID && t.kind != RK_ERROR) {
            // The inferred type, written for lowering.
            AstTypeRef *ref = type_ref_of(s, t, st->loc);
            if (ref) st->type = ref;
        }
    }
    // A vector may be the whole type of a local but not a part of it: the vector type itself
    // passes, while an array, a slice or an optional that contains one is reported.
    if (t.kind != RK_VECTOR && type_holds_vec(t))
        tc_errorf(s, st->loc, "a vector lives in a local: '%s' cannot be %s", rtype_name(s, t),
                  "a local's array, slice or optional");
    // An array literal given to a vector is checked lane by lane instead of as an array: `[1, 2,
    // 3]` for a vector with 4 lanes is reported for its count, and then each element still has its
    // type looked at.
    if (t.kind == RK_VECTOR && st->init && st->init->kind == EXPR_ARRAY_LIT) {
        AstExpr *lit = st->init;
        if (lit->elem_count != t.lanes)
            tc_errorf(s, lit->loc, "'%s' has %u lanes, the literal %u elements", rtype_name(s, t), t.lanes, lit->elem_count);
        for (u32 i = 0; i < lit->elem_count; i++) {
            Rtype et;
            probe_type(&et, s, lit->elems[i]);
            if (!is_int_kind(et.kind) && et.kind != RK_ERROR)
                tc_errorf(s, lit->elems[i]->loc, "a lane of '%s' is an integer", rtype_name(s, t));
        }
    } else if (written && st->init) {
        // Only a written type reaches this check. An inferred one already had its initializer
        // checked above, and a second check_expr could report the same mistakes twice. Error types
        // on either side skip the comparison, as the cause is already reported.
        Rtype v;
        check_expr(&v, s, st->init);
        if (t.kind != RK_ERROR && v.kind != RK_ERROR) check_named_init(s, st->loc, name, nl, t, v, st->init);
    }
    shadow_check(s, st, name, nl);
    AstComponent *comp = written ? component_of_type_ref(s, st->type) : nullptr;
    // When the written type names no component, or there is none, the initializer may still show
    // which component the value is an instance of. The result is kept with the local.
    if (!comp && st->init) comp = expr_instance_component(s, st->init);
    // The frozen mark belongs to a const array and can arrive through an initializer's type. A var
    // holds an array of its own that may change, so the mark is taken off; leaving it would make
    // writes to the var's elements look like writes to a const.
    if (is_var && t.kind == RK_ARRAY) t.frozen = 0;
    push_binding(s, st, name, nl, t, is_var, !is_var, LK_LET, comp);
}

// Local constants follow the same order as other bindings: the value first, then the shadow test,
// then the push. They enter as neither mutable nor writable, with the kind LK_CONST that picks the
// wording of later reports.
static void check_const_stmt(CheckState *s, AstStmt *st) {
    Rtype t;
    if (st->type) {
        resolve_type_ref(&t, s, st->type);
        if (st->init) {
            Rtype v;
            check_expr(&v, s, st->init);
            if (t.kind != RK_ERROR && v.kind != RK_ERROR)
                check_named_init(s, st->loc, st->var_name, st->var_name_len, t, v, st->init);
        }
    } else if (st->init) {
        check_expr(&t, s, st->init);
        // For an array literal the type is completed by infer_const_array, which gets the address
        // of st->type and so can write the type into the statement, just as check_binding does for
        // let and var.
        if (st->init->kind == EXPR_ARRAY_LIT && t.kind != RK_ERROR)
            infer_const_array(&t, s, st->loc, st->var_name, st->var_name_len, st->init, &st->type, t);
    } else {
        t = rt(RK_ERROR);
        s->silent_errors++;  // the parser requires a value; nothing to add
    }
    shadow_check(s, st, st->var_name, st->var_name_len);
    // The mark travels with the type, so a write through an index can be recognised as a write to
    // a const array. check_binding removes it again when such an array initializes a var.
    if (t.kind == RK_ARRAY) t.frozen = 1;
    push_binding(s, st, st->var_name, st->var_name_len, t, false, true, LK_CONST, nullptr);
}

// Finds the type a float literal really has to match: one fallible layer comes off, then one
// optional layer. For a result `?f32 or E` this gives f32. The order matters: an optional that
// holds a fallible type stops at the fallible.
static Rtype float_target(Rtype t) {
    if (t.kind == RK_FALLIBLE && t.inner) t = *t.inner;
    if (t.kind == RK_OPTIONAL && t.inner) t = *t.inner;
    return t;
}

// Compares a return with cur_result, which check_function sets before the body is walked. A return
// inside a defer is reported, and its value is then checked all the same, so mistakes in the
// expression also come to light.
static void check_return(CheckState *s, AstStmt *st) {
    if (s->defer_depth)
        tc_errorf(s, st->loc, "no 'return' in %s: it runs as its scope exits and cannot leave the function itself",
                  s->in_errdefer ? "an errdefer" : "a defer");
    Rtype res = s->cur_result;
    if (st->expr) {
        Rtype v;
        check_expr(&v, s, st->expr);
        // A float literal has type f64 by itself, but written directly it may take the width of
        // the result. `return 1.5` is therefore accepted for f32, `?f32` or `f32 or E`, where an
        // f64 variable would go on to the narrowing report.
        if (v.kind == RK_F64 && is_float_literal(st->expr) && is_float_kind(float_target(res).kind)) return;
        if (!type_assignable(res, v)) {
            bool reported = tc_report_nullable(s, st->expr->loc, res, v, st->expr) ||
                            tc_report_narrowing(s, st->loc, "the return value", res, v, st->expr);
            if (!reported) {
                tc_mismatch(s, st->loc, "return type mismatch", res, v);
                return;
            }
            if (!type_assignable(res, v)) return;
        }
        // An assignable array type says nothing final about the literal's own elements, so these
        // are checked against the result type separately.
        check_array_lit_elems(s, res, st->expr);
        return;
    }
    // A return without a value suits void and a fallible type whose value side is void. An error
    // type also passes, since the bad result type has already been reported at the function.
    bool ok = res.kind == RK_VOID || res.kind == RK_ERROR ||
              (res.kind == RK_FALLIBLE && res.inner && res.inner->kind == RK_VOID);
    if (!ok) tc_errorf(s, st->loc, "non-void function must return a value");
}

static void check_cond(CheckState *s, AstExpr *cond) {
    Rtype c;
    check_expr(&c, s, cond);
    // There is no truthiness: an integer or a pointer as a condition is an error. A condition that
    // already failed its own check is not reported a second time.
    if (c.kind != RK_BOOL && c.kind != RK_ERROR) tc_errorf(s, cond ? cond->loc : SrcLoc{}, "condition must be bool");
}

// Settles the element type, then opens a scope for the loop names and checks the body in it. The
// iterable is checked before the names are pushed, so `for (x in x)` cannot refer to its own
// variable.
static void check_for(CheckState *s, AstStmt *st) {
    Rtype elem;
    AstExpr *it = st->iter;
    if (it && it->kind == EXPR_ARRAY_LIT) {
        // An array literal written in the loop head has its elements checked one by one instead of
        // going through check_expr as a whole, and its element type is stored on the literal node
        // here, as check_binding does for an inferred binding.
        for (u32 i = 0; i < it->elem_count; i++) {
            Rtype t;
            check_expr(&t, s, it->elems[i]);
        }
        AstTypeRef *ar = array_lit_type_ref(s, it);
        it->elem_type = ar ? ar->elem : nullptr;
        if (it->elem_count == 0) {
            tc_errorf(s, st->loc, "'for' over an empty array literal: '[]' has no elements and no element type");
            elem = rt(RK_ERROR);
        } else {
            lit_elem_type(&elem, s, it, nullptr);
            // When the elements give no common type, i64 stands in so the loop variable has a
            // usable type and the body can still be checked.
            if (elem.kind == RK_VOID) elem = rt(RK_I64);
        }
    } else {
        Rtype t;
        check_expr(&t, s, it);
        bool via_next = false;
        elem = for_var_type_ex(s, t, &via_next);
        bool range = it && it->kind == EXPR_BINARY && (it->op == TOK_DOTDOT || it->op == TOK_DOTDOT_EQ);
        // An integer is iterated as a count. A range is accepted here whatever its type and has
        // its ends looked at below. A struct is accepted only if for_var_type_ex found a fitting
        // `next`, which is why the fallback i64 it returns does not let other structs through.
        bool ok = t.kind == RK_STRING || t.kind == RK_SLICE || t.kind == RK_ARRAY || is_int_kind(t.kind) ||
                  t.kind == RK_ERROR || (t.kind == RK_PTR && t.inner && t.inner->kind == RK_ARRAY) || range ||
                  (via_next && (t.kind == RK_STRUCT || t.kind == RK_PTR));
        if (ok && range && t.kind != RK_ERROR) {
            // A range steps through numbers (or an enum's values); the ends
            // were checked with the range, so their types are read quietly.
            Rtype lo = rt(RK_ERROR), hi = rt(RK_ERROR);
            ProbeSave save;
            probe_begin(s, &save);
            if (it->lhs) check_expr(&lo, s, it->lhs);
            if (it->rhs) check_expr(&hi, s, it->rhs);
            probe_end(s, &save);
            // The error type serves as "nothing wrong found". The low end is looked at first, so a
            // range with two bad ends, such as one between strings, gets a single message, and the
            // loop variable becomes an error type.
            Rtype bad = rt(RK_ERROR);
            if (!is_num_kind(lo.kind) && lo.kind != RK_ENUM && lo.kind != RK_ERROR) bad = lo;
            else if (!is_num_kind(hi.kind) && hi.kind != RK_ENUM && hi.kind != RK_ERROR) bad = hi;
            if (bad.kind != RK_ERROR) {
                tc_errorf(s, it->loc, "'for' over a range of '%s': a range steps through integers, floats or an enum's values",
                          rtype_name(s, bad));
                elem = rt(RK_ERROR);
            }
        }
        if (!ok) {
            tc_errorf(s, it ? it->loc : st->loc,
                      "'for' iterates a slice, an array (or a pointer to one), a string, a range, an integer count or a "
                      "struct with a 'next(*self) -> ?T' method");
        }
        if (via_next) {
            // For `next` to advance the iterator it must change it in place, so the iterable is
            // held to the same rule as the receiver of a `*self` method. A pointer is looked
            // through first, to see the struct it leads to.
            Rtype st_t = t.kind == RK_PTR && t.inner ? *t.inner : t;
            // The iterator's `next` takes *self: the iterable must be a mutable place.
            if (st_t.kind == RK_STRUCT)
                check_mutable_receiver(s, it->loc, it, "'for' (whose 'next' takes '*self')",
                                       "iterate a fresh iterator (`for (x in v.iter())`)");
        }
    }
    // The loop names sit in a scope between the surrounding block and the body. check_body drops
    // only the body's own locals, so this count is needed to remove the variable and the index
    // afterwards.
    u32 saved = s->local_count;
    shadow_check(s, st, st->var_name, st->var_name_len);
    push_binding(s, st, st->var_name, st->var_name_len, elem, false, true, LK_LOOP, nullptr);
    // The index is optional and has type i64 whatever is iterated. It is pushed after the
    // variable, so the shadow test also catches `for (i, i in xs)`, where both have the same name.
    if (st->index_name && st->index_name_len) {
        shadow_check(s, st, st->index_name, st->index_name_len);
        push_binding(s, st, st->index_name, st->index_name_len, rt(RK_I64), false, true, LK_LOOP, nullptr);
    }
    // loop_depth tells the break and continue check that a loop is open. It is raised only around
    // the body: the iterable runs before the loop begins.
    s->loop_depth++;
    check_body(s, st->body);
    s->loop_depth--;
    s->local_count = saved;
}

static void check_stmt_kind(CheckState *s, AstStmt *st);

// Probes are remembered for one statement only (see probe_type).
void check_stmt(CheckState *s, AstStmt *st) {
    // A remembered probe is valid only for the scope it was made in. A new binding or an ended
    // narrowing can change what a name means, so results are dropped on both sides of a statement,
    // also when that statement is nested in another.
    probe_memo_clear(s);
    check_stmt_kind(s, st);
    probe_memo_clear(s);
}

static void check_stmt_kind(CheckState *s, AstStmt *st) {
    // The upper limit refuses kinds beyond the last one this switch knows, so a kind added after
    // STMT_YIELD is silently skipped until this test is changed with it.
    if (!st || st->kind > STMT_YIELD) return;
    // When the depth guard refuses, depth_leave must not run, hence the plain return here. Past
    // this point each case leaves by `break`; a return from inside the switch would leave the
    // depth raised for all that follows.
    if (!depth_enter(s, st->loc)) return;
    switch (st->kind) {
    case STMT_EXPR: {
        // Tells check_expr that an or-block stands alone as a statement, so its value is not used.
        // The mark is set only when the or-block is the outermost expression, and is cleared
        // straight after.
        s->stmt_expr_mark = st->expr && st->expr->kind == EXPR_OR_BLOCK;
        Rtype t;
        check_expr(&t, s, st->expr);
        s->stmt_expr_mark = false;
        // A fallible type that survives to the statement level means nobody looked at the error.
        // The forms named in the message take the error away, so their result is no longer
        // fallible and passes.
        if (t.kind == RK_FALLIBLE)
            tc_errorf(s, st->expr->loc,
                      "the error this call can return is ignored: propagate it with `or return`, handle it with `or { "
                      "... }`, or discard it explicitly with `or {}`");
        break;
    }
    case STMT_LET: case STMT_VAR: check_binding(s, st); break;
    case STMT_CONST: check_const_stmt(s, st); break;
    case STMT_RETURN: check_return(s, st); break;
    case STMT_IF: {
        // An else-if chain is walked in a loop and not by recursion, so a long chain uses neither
        // stack nor the depth allowance. The guard bounds the walk at 100000 links.
        AstStmt *cur = st;
        for (u32 guard = 0; cur && guard < 100000; guard++) {
            check_cond(s, cur->cond);
            // The narrowing holds in the then branch alone. It is dropped before the else is
            // looked at, because there the test has failed and the name has its wider type again.
            u32 saved = s->narrowing_count;
            push_is_narrowing(s, cur->cond);
            check_body(s, cur->then);
            s->narrowing_count = saved;
            if (cur->else_ && cur->else_->kind == STMT_IF) {
                cur = cur->else_;
                continue;
            }
            if (cur->else_) check_body(s, cur->else_);
            break;
        }
        break;
    }
    case STMT_WHILE: {
        check_cond(s, st->cond);
        // The condition is tested again before each pass, so what it proves holds at the start of
        // the body. The narrowing ends with the loop.
        u32 saved = s->narrowing_count;
        push_is_narrowing(s, st->cond);
        s->loop_depth++;
        check_body(s, st->body);
        s->loop_depth--;
        s->narrowing_count = saved;
        break;
    }
    case STMT_FOR: check_for(s, st); break;
    case STMT_MATCH: check_match_stmt(s, st); break;
    // These kinds are passed over by this walk: neither their expressions nor their bodies are
    // checked here.
    case STMT_COMPTIME_MATCH: case STMT_EMIT: case STMT_COMPTIME_BLOCK: break;
    case STMT_BLOCK: check_body(s, st); break;
    case STMT_BREAK: case STMT_CONTINUE:
        // loop_depth is set to 0 on entering a defer, so it counts only loops inside the deferred
        // statement. `defer { for (..) { break } }` has depth 1 and passes; `for (..) { defer {
        // break } }` has depth 0 and is reported.
        if (s->defer_depth && s->loop_depth == 0)
            tc_errorf(s, st->loc,
                      "no '%s' in %s: it runs as its scope exits and cannot leave a loop around it (a loop inside it can "
                      "be left)",
                      st->kind == STMT_BREAK ? "break" : "continue", s->in_errdefer ? "an errdefer" : "a defer");
        break;
    case STMT_DEFER: case STMT_ERRDEFER: {
        bool err = st->kind == STMT_ERRDEFER;
        // An errdefer runs when a function leaves with an error. As a coroutine returns none, the
        // statement is refused and not just ignored.
        if (err && s->cur_fn && s->cur_fn->is_coroutine)
            tc_errorf(s, st->loc,
                      "no 'errdefer' in a coroutine: it returns no error, so an errdefer would never run (handle errors "
                      "with 'or { }')");
        AstStmt *d = st->stmt;
        if (d && (d->kind == STMT_LET || d->kind == STMT_VAR || d->kind == STMT_CONST)) {
            const char *w = err ? "errdefer" : "defer";
            tc_errorf(s, st->loc,
                      "'%s' takes a statement to run as its scope exits, not a declaration: its binding would end with "
                      "the %s",
                      w, w);
            // The declaration is still checked, so that mistakes in its type or value are reported
            // too. It goes through check_stmt as if written without the defer, and its name enters
            // the surrounding scope.
            check_stmt(s, d);
            break;
        }
        // The three values are saved and put back, not counted down, because a defer can stand
        // inside a loop or inside another defer. After an errdefer nested in a defer, for example,
        // in_errdefer must be false again.
        u32 dd = s->defer_depth, ld = s->loop_depth;
        bool ie = s->in_errdefer;
        s->defer_depth++;
        s->loop_depth = 0;
        s->in_errdefer = err;
        check_stmt(s, d);
        s->defer_depth = dd;
        s->loop_depth = ld;
        s->in_errdefer = ie;
        break;
    }
    case STMT_ASSIGN: check_assign_stmt(s, st); break;
    case STMT_YIELD:
        if (!s->cur_fn || !s->cur_fn->is_coroutine)
            tc_errorf(s, st->loc, "'yield' is only in a coroutine's body: declare the function 'co fn'");
        else if (s->defer_depth)
            tc_errorf(s, st->loc,
                      "no 'yield' inside 'defer': a defer runs when the coroutine ends or is dropped, and cannot suspend it");
        break;
    default: break;
    }
    depth_leave(s);
}

// ---------------------------------------------------------------------------
// Match

static u32 pattern_line(AstPattern *p, AstStmt *st) { return p->loc.line ? p->loc.line : st->loc.line; }
// Patterns may come without a position of their own; a line of 0 means that, and the match
// statement's position is used, so that a message has somewhere to point.
static SrcLoc pattern_loc(AstPattern *p, AstStmt *st) { return p->loc.line ? p->loc : st->loc; }

// Tells whether a constant can occur as a value of the matched integer type. The signed cases cast
// and compare: 200 as i8 becomes -56, which differs, so 200 does not fit, while -128 comes back
// unchanged.
static bool const_fits(i64 v, u32 kind) {
    switch (kind) {
    case RK_I8: return v == (i8)v;
    case RK_I16: return v == (i16)v;
    case RK_I32: return v == (i32)v;
    case RK_U8: return v >= 0 && v <= 255;
    case RK_U16: return v >= 0 && v <= 65535;
    // The cast to unsigned turns negative values into very large ones, so one comparison covers
    // both ends: 4294967295 passes, 4294967296 does not, and -1 becomes 18446744073709551615 and
    // fails.
    case RK_U32: return (u64)v < ((u64)1 << 32);
    default: return true;
    }
}

// Sorts the match by the kind of its subject. Variant matches (mode 0) check names and bindings
// here and leave coverage to check_match_exhaustive. Integer (mode 1) and text (mode 2) matches
// look for repeated values and need a `_` arm, since their values cannot all be listed.
void check_match_stmt(CheckState *s, AstStmt *st) {
    Rtype sc;
    if (st->subject) check_expr(&sc, s, st->subject);
    else sc = rt(RK_ERROR);
    cmp_match(s, st, sc);
    u32 mode;
    const char *what;
    // A []const u8 slice is matched as text just like a string. Only the element kind is looked
    // at, so a slice of u8 without const takes the same path.
    if (sc.kind == RK_STRING || (sc.kind == RK_SLICE && sc.inner && sc.inner->kind == RK_U8)) {
        mode = 2;
        what = "text";
    } else if (is_int_kind(sc.kind)) {
        mode = 1;
        what = "an integer";
    } else {
        mode = 0;
        what = "";
        // A pointer is looked through once, so a match on `*E` takes the variants of E. An error
        // type goes on without a report, which lets the arm bodies still be checked.
        Rtype v = sc.kind == RK_PTR && sc.inner ? *sc.inner : sc;
        if (v.kind != RK_ENUM && v.kind != RK_TAGGED && v.kind != RK_ERROR)
            tc_errorf(s, st->subject ? st->subject->loc : st->loc,
                      "match takes an enum, a tagged union, an integer, a string or a []const u8; the value matched is '%s'",
                      rtype_name(s, sc));
    }
    // The mode and the subject's kind are stored in the statement, so they are known after this
    // check without working out the subject's type again. Both are narrowed to a byte.
    st->match_mode = (u8)mode;
    st->scrutinee_kind = (u8)sc.kind;
    if (mode == 0) {
        for (u32 a = 0; a < st->arm_count; a++) {
            AstMatchArm *arm = &st->arms[a];
            bool several = arm->pattern_count > 1;
            bool binds_reported = false;
            // Bindings take their types from one variant, which is the one named by the arm's
            // first pattern. Both stay -1 for enum arms, for `_` and for names that are not found,
            // and then no bindings are pushed.
            i32 first_tagged = -1, first_variant = -1;
            for (u32 k = 0; k < arm->pattern_count; k++) {
                AstPattern *p = &arm->patterns[k];
                SrcLoc at = pattern_loc(p, st);
                if (!p->expr && name_is(p->name, p->name_len, "_")) {
                    if (several)
                        tc_errorf(s, at, "'_' is an arm of its own: it matches everything, so it is not listed with other variants");
                    continue;
                }
                // A pattern with both parts is `Type.Variant`. Anything else that gets past the
                // `_` test is a plain value, and is reported below unless the subject itself is
                // already in error.
                if (p->variant_len && p->name_len) {
                    // Tagged unions are searched first and enums only if none is found, so exactly
                    // one of the two indexes is valid past the next test.
                    i32 ti = find_tagged_aliased(s, p->name, p->name_len);
                    i32 ei = ti < 0 ? find_enum(s, p->name, p->name_len) : -1;
                    if (ti < 0 && ei < 0) {
                        if (!unknown_alias(s, p->name, p->name_len)) tc_errorf(s, at, "unknown type in match arm");
                        // When the name is an alias that cannot be resolved, unknown_alias answers
                        // yes and the general message is left out. Either way the pattern is
                        // skipped, as it has no variant to look up.
                        continue;
                    }
                    sym_pattern_variant(s, p, ti, ei);
                    // An enum arm must belong to the very enum that is matched: equal variant
                    // names in two enums do not make them interchangeable. When the subject is an
                    // integer the message adds the cast that would make the match work.
                    if (ei >= 0 && sc.kind != RK_ERROR && !(sc.kind == RK_ENUM && (i32)sc.index == ei)) {
                        Rtype et = rt(RK_ENUM);
                        et.index = (u32)ei;
                        const char *en = rtype_name(s, et);
                        tc_errorf(s, at, "match arm '%s.%.*s' is a variant of '%s', but the value matched is '%s'%s", en,
                                  (int)p->variant_len, p->variant, en, rtype_name(s, sc),
                                  is_int_kind(sc.kind) ? "; convert it with 'as' (n as E)" : "");
                    }
                    if (ti >= 0) {
                        TcTagged *tg = &s->tagged[ti];
                        for (u32 v = 0; v < tg->variant_count; v++)
                            if (same_name(tg->variants[v].name, tg->variants[v].name_len, p->variant, p->variant_len)) {
                                if (k == 0) {
                                    first_tagged = ti;
                                    first_variant = (i32)v;
                                }
                                if (several && tg->variants[v].field_count)
                                    tc_errorf(s, at,
                                              "'%.*s.%.*s' has fields: a variant with fields gets an arm of its own, not a "
                                              "place in a list",
                                              (int)p->name_len, p->name, (int)p->variant_len, p->variant);
                            }
                    }
                    // One message per arm is enough, however many of its patterns carry bindings;
                    // binds_reported holds the later ones back.
                    if (several && p->has_bindings && !binds_reported) {
                        binds_reported = true;
                        tc_errorf(s, at, "an arm with several variants binds nothing: give a variant with fields its own arm");
                    }
                    continue;
                }
                if (sc.kind != RK_ERROR)
                    tc_errorf(s, at, "a match on '%s' takes its variants as arms (Type.Variant), not values",
                              rtype_name(s, sc));
            }
            // Each arm has its own scope for bindings, dropped after its body, so two arms can
            // bind the same name without the shadow test objecting.
            u32 saved = s->local_count;
            if (first_tagged >= 0) {
                AstTaggedVariant *v = &s->tagged[first_tagged].variants[first_variant];
                // Bindings borrow from the matched value, so they inherit its access: those of a
                // let or a parameter are read-only, those of a var are not. This is worked out
                // once per arm, as it depends only on the subject.
                bool ro = st->subject && place_is_readonly(s, st->subject);
                for (u32 b = 0; b < arm->binding_count; b++) {
                    AstBinding *bd = &arm->bindings[b];
                    // A binding may rename the field, as an alias. The local gets the alias, but
                    // the field's type is still looked up under the field's own name.
                    const char *ln = bd->alias_len ? bd->alias : bd->name;
                    u32 ll = bd->alias_len ? bd->alias_len : bd->name_len;
                    Rtype ft = rt(RK_I64);
                    for (u32 f = 0; f < v->field_count; f++)
                        if (same_name(v->fields[f].name, v->fields[f].name_len, bd->name, bd->name_len))
                            resolve_type_ref(&ft, s, v->fields[f].type);
                    shadow_check(s, st, ln, ll);
                    push_binding(s, st, ln, ll, ft, false, ro, LK_MATCH, nullptr, bd->alias_loc);
                    // The field's own fact; a shorthand field is the binding's
                    // characters too, and its field fact says so.
                    if (bd->loc.line) {
                        // This compares addresses, not text. Alias and name point to the same
                        // source characters only when one word was written for both; a field
                        // renamed to an equal name has two separate words and is no shorthand.
                        bool shorthand = bd->alias == bd->name;
                        // The flag is a global read by the symbol call that follows, so it is put
                        // back to 0 at once. Left set, it would mark later, unrelated facts as
                        // shorthand.
                        g_sym_shorthand = shorthand ? 1 : 0;
                        sym_tagged_field(s, bd->name, bd->name_len, bd->loc, (u32)first_tagged, v->name, v->name_len, false);
                        g_sym_shorthand = 0;
                    }
                }
            }
            check_body(s, arm->body);
            s->local_count = saved;
        }
        check_match_exhaustive(s, st, sc);
        return;
    }
    bool has_default = false;
    // Text and integers share this record. A null `text` marks an integer entry, and the two
    // duplicate searches use that to tell the kinds apart. `line` is kept for the message about a
    // repeat.
    struct Seen {
        i64 value;
        const char *text;
        u32 text_len;
        u32 line;
    };
    // Counting the patterns first gives an upper bound for the table: a pattern adds at most one
    // entry, so the writes to `seen` below need no bounds check. With no patterns nothing is
    // allocated.
    u32 total = 0;
    for (u32 a = 0; a < st->arm_count; a++) total += st->arms[a].pattern_count;
    Seen *seen = total ? zirk_arena_array<Seen>(s->arena, total) : nullptr;
    if (total && !seen) {
        check_oom(s, st->loc);
        return;
    }
    u32 seen_count = 0;
    for (u32 a = 0; a < st->arm_count; a++) {
        AstMatchArm *arm = &st->arms[a];
        for (u32 k = 0; k < arm->pattern_count; k++) {
            AstPattern *p = &arm->patterns[k];
            SrcLoc at = pattern_loc(p, st);
            if (!p->expr && name_is(p->name, p->name_len, "_")) {
                if (arm->pattern_count > 1)
                    tc_errorf(s, at, "'_' is an arm of its own: it matches everything, so it is not listed with other values");
                else if (has_default) tc_errorf(s, at, "match has two '_' arms");
                // The default is recorded even if it was reported, so a misplaced `_` does not
                // also cause the message that the match has none.
                has_default = true;
                continue;
            }
            if (p->has_bindings) {
                tc_errorf(s, at, "a match on %s binds no fields: an arm lists values (`1, 2 =>`)", what);
                continue;
            }
            if (mode == 2) {
                if (p->expr && p->expr->kind == EXPR_STRING) {
                    for (u32 i = 0; i < seen_count; i++)
                        if (seen[i].text && same_name(seen[i].text, seen[i].text_len, p->expr->bytes, p->expr->len)) {
                            tc_errorf(s, at, "match arm \"%.*s\" is listed twice (first at line %u): each value has one arm",
                                      (int)(p->expr->len > 60 ? 60 : p->expr->len), p->expr->bytes, seen[i].line);
                            break;
                        }
                    // A repeated text is entered again, but the search above stops at the earliest
                    // entry, so a third copy is still reported with the line of the first.
                    seen[seen_count++] = Seen{0, p->expr->bytes, p->expr->len, pattern_line(p, st)};
                } else {
                    Rtype t;
                    // The expression is checked only to name its type in the message. A constant
                    // that holds a string is refused too: the arm has to be the literal itself.
                    check_expr(&t, s, p->expr);
                    tc_errorf(s, at, "a match arm on text is a string literal (\"fill\"); this one is '%s'", rtype_name(s, t));
                }
                continue;
            }
            Rtype t;
            check_expr(&t, s, p->expr);
            if (t.kind == RK_ERROR) continue;
            if (!is_int_kind(t.kind)) {
                tc_errorf(s, at, "match arm is a '%s', but the value matched is '%s'", rtype_name(s, t), rtype_name(s, sc));
                continue;
            }
            // The tests go from type to constant to range, each leaving the pattern at the first
            // failure. The value is therefore stored and compared with others only when it is a
            // constant the subject can really hold.
            i64 v;
            if (!zirk_const_int_value(s->module, p->expr, &v)) {
                tc_errorf(s, at,
                          "a match arm on an integer is a constant: a literal, @byte(\"x\"), @codepoint(\"x\"), a const, or "
                          "an expression of them");
                continue;
            }
            if (!const_fits(v, sc.kind)) {
                tc_errorf(s, at, "match arm %lld is out of range for '%s': it can never match", (long long)v,
                          rtype_name(s, sc));
                continue;
            }
            // The computed value is kept in the pattern, so `@byte("a")` and 97 end up the same
            // and the second of them is found as a repeat.
            p->value = v;
            for (u32 i = 0; i < seen_count; i++)
                if (!seen[i].text && seen[i].value == v) {
                    tc_errorf(s, at, "match arm %lld is listed twice (first at line %u): each value has one arm",
                              (long long)v, seen[i].line);
                    break;
                }
            seen[seen_count++] = Seen{v, nullptr, 0, pattern_line(p, st)};
        }
        check_body(s, arm->body);
    }
    // Unlike for variants, listing many values never makes the arm unnecessary, not even for a u8
    // subject with all 256 values written out.
    if (!has_default)
        tc_errorf(s, st->loc, "a match on %s needs a '_' arm: its values are not all listed (add '_ => { }')", what);
}

// Reports unknown and repeated variants, and then the variants no arm covers. It gives no answer
// for subjects that are neither an enum nor a tagged union; check_match_stmt has already reported
// those.
void check_match_exhaustive(CheckState *s, AstStmt *st, Rtype scrutinee) {
    Rtype t = scrutinee;
    if (t.kind == RK_PTR && t.inner) t = *t.inner;
    const char *dname;
    u32 dlen, count;
    bool is_enum = t.kind == RK_ENUM;
    if (is_enum) {
        if (t.index >= s->enum_count) return;
        TcEnum *en = &s->enums[t.index];
        dname = en->name;
        dlen = en->name_len;
        count = en->variant_count;
    } else if (t.kind == RK_TAGGED) {
        if (t.index >= s->tagged_count) return;
        TcTagged *tg = &s->tagged[t.index];
        dname = tg->name;
        dlen = tg->name_len;
        count = tg->variant_count;
    } else {
        return;
    }
    if (count == 0) return;
    // Both arrays have one slot per variant, indexed by the variant's position. `seen` is read
    // before it is first written, so the arena has to hand it out zeroed.
    u8 *seen = zirk_arena_array<u8>(s->arena, count);
    u32 *lines = zirk_arena_array<u32>(s->arena, count);
    if (!seen || !lines) {
        check_oom(s, st->loc);
        return;
    }
    const char *kind = is_enum ? "enum" : "tagged union";
    bool has_default = false;
    for (u32 a = 0; a < st->arm_count; a++) {
        AstMatchArm *arm = &st->arms[a];
        for (u32 k = 0; k < arm->pattern_count; k++) {
            AstPattern *p = &arm->patterns[k];
            if (!p->expr && name_is(p->name, p->name_len, "_")) {
                has_default = true;
                continue;
            }
            // Value patterns have no variant part and were already reported by the caller. Arms
            // that name another type are skipped as well, so they do not cover a variant of this
            // one that happens to have the same name.
            if (!p->variant_len) continue;
            i32 di = is_enum ? find_enum(s, p->name, p->name_len) : find_tagged_aliased(s, p->name, p->name_len);
            if (di != (i32)t.index) continue;
            i32 vi = is_enum ? enum_variant_index(s, t.index, p->variant, p->variant_len)
                             : tagged_variant_index(s, t.index, p->variant, p->variant_len);
            SrcLoc at = pattern_loc(p, st);
            if (vi < 0) {
                tc_errorf(s, at, "%s '%.*s' has no variant '%.*s'", kind, (int)dlen, dname, (int)p->variant_len, p->variant);
                continue;
            }
            if (seen[vi]) {
                tc_errorf(s, at, "match arm '%.*s.%.*s' is listed twice (first at line %u): each variant has one arm",
                          (int)dlen, dname, (int)p->variant_len, p->variant, lines[vi]);
                lines[vi] = at.line;
                continue;
            }
            seen[vi] = 1;
            lines[vi] = at.line;
        }
    }
    // The default covers whatever is left, but only after the loop has run to its end, so repeats
    // and unknown variants are reported even in a match that has a `_` arm.
    if (has_default) return;
    char list[384];
    u32 n = 0, missing = 0;
    bool cut = false;
    list[0] = 0;
    for (u32 v = 0; v < count; v++) {
        if (seen[v]) continue;
        missing++;
        if (cut) continue;
        const char *vn = is_enum ? s->enums[t.index].variants[v].name : s->tagged[t.index].variants[v].name;
        u32 vl = is_enum ? s->enums[t.index].variants[v].name_len : s->tagged[t.index].variants[v].name_len;
        // The 8 keeps room for the `, ` and the dot of this entry (3 characters) and for a later
        // `, ...` (5). The text thus stops at 378 at most, and the mark still ends at 383 with the
        // final null in the last byte of the 384.
        if (n + dlen + vl + 8 > 383) {
            if (n + 5 < sizeof list && !(n && list[n - 1] == '.')) n += (u32)snprintf(list + n, sizeof list - n, ", ...");
            cut = true;
            continue;
        }
        // `missing` counts on even after the list is cut, while the names stop. The count chooses
        // between singular and plural in the message.
        n += (u32)snprintf(list + n, sizeof list - n, "%s%.*s.%.*s", n ? ", " : "", (int)dlen, dname, (int)vl, vn);
    }
    if (missing)
        tc_errorf(s, st->loc, "match on '%.*s' is not exhaustive: %s %s not handled; add %s or a '_ => { }' arm", (int)dlen,
                  dname, list, missing == 1 ? "is" : "are", missing == 1 ? "an arm for it" : "arms for them");
}

// ---------------------------------------------------------------------------
// Assignment

static const char *kind_what(u8 k) {
    // The table is indexed by the binding kind, so its entries must stay in the order of the LK_
    // values, as must those in kind_hint. A new kind needs an entry in both and a higher limit;
    // until then it reads as the first entry.
    static const char *w[] = {"a let", "a parameter", "a loop variable", "a match binding of a read-only value",
                              "a prop", "a readonly parameter of an async call", "a const"};
    return k <= 6 ? w[k] : w[0];
}

static const char *kind_hint(CheckLocal *l, u8 k) {
    static const char *h[] = {"declare it with var to change it",
                              "copy it into a var to change it, or take a pointer (*T) to change the caller's",
                              "change the element through its index", "match a mutable place to change it",
                              "keep what changes in a var", "wait for them", "a value that changes is a var"};
    // A local frozen by an async call carries its own reason, which says more than the general
    // hint. The pointer may be null, since globals and module constants are reported without a
    // local.
    if (k == LK_ASYNC_RO && l && l->freeze_reason) return l->freeze_reason;
    return k <= 6 ? h[k] : h[0];
}

static void report_not_assignable(CheckState *s, SrcLoc loc, const char *name, u32 len, CheckLocal *l, u8 kind) {
    char msg[200];
    // A local knows its own kind, so the `kind` argument matters only when there is none. Long
    // names are cut at 120 characters, which keeps the rest of the sentence inside the buffer.
    u8 k = l ? l->kind : kind;
    snprintf(msg, sizeof msg, "'%.*s' is %s: it can't change", (int)(len > 120 ? 120 : len), name, kind_what(k));
    tc_error_hint(s, loc, msg, kind_hint(l, k));
}

// Names the target for a message: a plain name or one field of a name, as in `'p.x'`. Longer
// places such as `a.b.c` or `a[i].x` are called "the target". The text is copied to the arena
// because `buf` ends with this call.
static const char *assign_subject(CheckState *s, AstExpr *t) {
    char buf[300];
    if (t && t->kind == EXPR_IDENT) {
        snprintf(buf, sizeof buf, "'%.*s'", (int)(t->name_len > 120 ? 120 : t->name_len), t->name);
        return arena_str(s, buf);
    }
    if (t && t->kind == EXPR_FIELD && t->base && t->base->kind == EXPR_IDENT && t->base->name_len + t->name_len < 150) {
        snprintf(buf, sizeof buf, "'%.*s.%.*s'", (int)t->base->name_len, t->base->name, (int)t->name_len, t->name);
        return arena_str(s, buf);
    }
    return "the target";
}

// Reports a type mismatch with the most specific message that fits: first the string and narrowing
// reports, then an integer literal given to a float, then the general sentence. The first that
// applies ends the search, so one mismatch gives one message.
void tc_mismatch_of(CheckState *s, SrcLoc loc, const char *subject, Rtype target, Rtype value, AstExpr *ve) {
    if (tc_report_cstring(s, loc, target, value)) return;
    // This internal name would mean nothing to the reader of the message, so it is replaced by the
    // condition as the source writes it.
    if (strcmp(subject, "'__zirk_windowed'") == 0) subject = "@windowed's condition";
    if (tc_report_narrowing(s, loc, subject, target, value, ve)) return;
    if (is_float_kind(target.kind) && tc_is_plain_int_literal(ve)) {
        // A plain integer literal here is either the literal itself or a minus sign in front of
        // one, so the value comes from the node or, negated, from its operand. For `-3` the hint
        // reads `write a float literal: -3.0`.
        i64 v = ve->kind == EXPR_INT ? ve->int_value : -ve->operand->int_value;
        char msg[300], hint[64];
        snprintf(msg, sizeof msg, "%s is %s, given an integer literal", subject, rtype_name(s, target));
        snprintf(hint, sizeof hint, "write a float literal: %lld.0", (long long)v);
        tc_error_hint(s, loc, msg, hint);
        return;
    }
    char msg[400];
    snprintf(msg, sizeof msg, "%s is %s, given %s%s%s", subject, rtype_name(s, target), rtype_name(s, value),
             mismatch_hint(s, target, value), int_ptr_hint(target, value));
    const char *hint = nullptr;
    // This hint is given only when the value would fit once its error is dealt with. If the inner
    // type does not fit either, handling the error would not help, so nothing is suggested.
    if (value.kind == RK_FALLIBLE && value.inner && type_assignable(target, *value.inner))
        hint = "handle the error: or { ... }, or pass it on with or return";
    else if (target.kind == RK_STRING && value.kind == RK_SLICE && value.inner && value.inner->kind == RK_U8)
        hint = "a view is not copied by itself: str.from_view(v) makes a string of it (import str from \"str\")";
    tc_error_hint(s, loc, msg, hint);
}

// Explains a write through a const view by naming the variable at the root of the place. For
// `p.items[2]` it steps from the index to the field and on to `p`, then describes the type of `p`.
// Places that start from something other than a name get the general message.
static void report_readonly_place(CheckState *s, SrcLoc loc, AstExpr *place) {
    AstExpr *r = place;
    for (u32 g = 0; r && g < 64; g++) {
        if (r->kind == EXPR_UNARY && r->op == TOK_STAR) r = r->operand;
        else if (r->kind == EXPR_INDEX || r->kind == EXPR_FIELD) r = r->base;
        else break;
    }
    if (r && r->kind == EXPR_IDENT) {
        Rtype t;
        // The type is probed again because the caller knows only that the place is read-only, not
        // why. The two reasons, a const array and a type with const in it, need different advice.
        probe_type(&t, s, r);
        char msg[300], hint[300];
        if (t.kind == RK_ARRAY && t.frozen && is_module_const(s, r->name, r->name_len)) {
            snprintf(msg, sizeof msg, "'%.*s' is %s: it can't change", (int)r->name_len, r->name, "a const");
            tc_error_hint(s, loc, msg, "a value that changes is a var");
            return;
        }
        const char *tn = rtype_name(s, t);
        snprintf(msg, sizeof msg, "'%.*s' is a %s: it can't be changed through", (int)(r->name_len > 100 ? 100 : r->name_len),
                 r->name, tn);
        const char *c = strstr(tn, "const ");
        // Builds the suggested type by cutting the first `const ` out of the type's text. For
        // `[]const u8` the text up to position 2 is `[]` and the part after the 6 characters is
        // `u8`, giving `take a []u8 to change it`.
        if (c) snprintf(hint, sizeof hint, "take a %.*s%s to change it", (int)(c - tn), tn, c + 6);
        else snprintf(hint, sizeof hint, "take a %s to change it", tn);
        tc_error_hint(s, loc, msg, hint);
        return;
    }
    tc_error_hint(s, loc, "the target is read through a const view: it can't be changed through",
                  "take a mutable []T or *T to change it");
}

// Checks `a += b` for a struct by finding its operator method, and stores the resolved operation
// in the statement. The caller must have made sure that tt is a struct, since its index is used
// directly. On each early return compound_op is left as it was.
static void check_struct_compound(CheckState *s, AstStmt *st, Rtype tt, Rtype vt) {
    u32 bop;
    const char *mname;
    const char *optext;
    switch (st->op) {
    case TOK_PLUS_EQ: bop = TOK_PLUS, mname = "op_add", optext = "+="; break;
    case TOK_MINUS_EQ: bop = TOK_MINUS, mname = "op_sub", optext = "-="; break;
    case TOK_STAR_EQ: bop = TOK_STAR, mname = "op_mul", optext = "*="; break;
    case TOK_SLASH_EQ: bop = TOK_SLASH, mname = "op_div", optext = "/="; break;
    case TOK_PERCENT_EQ: bop = TOK_PERCENT, mname = "op_mod", optext = "%="; break;
    default:
        tc_errorf(s, st->loc,
                  "this compound assignment is not defined on '%s': a struct has only +=, -=, *=, /= and %%=, by its "
                  "operator methods",
                  rtype_name(s, tt));
        return;
    }
    // A value that is already in error cannot select an operator method, so the search is skipped.
    // It would only add a message that follows from the first one.
    if (vt.kind == RK_ERROR) return;
    TcStruct *ts = &s->structs[tt.index];
    AstFn *ov = find_operator(s, tt.index, bop, vt, st->value);
    if (!ov) {
        tc_errorf(s, st->loc, "'%s' on '%s' needs an operator method: %.*s has no %s taking '%s'", optext, rtype_name(s, tt),
                  (int)ts->name_len, ts->name, mname, rtype_name(s, vt));
        return;
    }
    Rtype r;
    operator_result(&r, s, ov, bop, tt);
    // The result goes back into the place, so it must be exactly the place's type. An op_add on a
    // vector struct that returns a plain number is fine in `a + b` but not in `a += b`.
    if (!types_equal(&r, &tt)) {
        tc_errorf(s, st->loc, "'%s' stores %.*s.%s's result in the place: it returns '%s', the place is '%s'", optext,
                  (int)ts->name_len, ts->name, mname, rtype_name(s, r), rtype_name(s, tt));
        return;
    }
    // The compound assignment is expressed as an ordinary binary node with the method already
    // chosen. The node shares the statement's target and value and does not copy them, so a change
    // to either subtree shows in both places.
    AstExpr *b = zirk_arena_new<AstExpr>(s->arena);
    if (!b) {
        check_oom(s, st->loc);
        return;
    }
    b->kind = EXPR_BINARY;
    b->loc = st->loc;
    b->op = bop;
    b->lhs = st->target;
    b->rhs = st->value;
    b->op_resolution = 2;
    b->op_fn = ov;
    st->compound_op = b;
}

// Checks an assignment in three steps: whether a plain or qualified name may change, whether a
// place inside something may be written, and whether the value fits the operator. The first two
// report without returning, so a write to a let of the wrong type gets both messages.
void check_assign_stmt(CheckState *s, AstStmt *st) {
    AstExpr *t = st->target;
    Rtype tt, vt;
    check_expr(&tt, s, t);
    check_expr(&vt, s, st->value);
    if (!t) return;
    if (t->kind == EXPR_IDENT) {
        // The search goes from locals to globals to module constants and stops at the first hit,
        // so a local var that has the name of a constant is judged as the local.
        CheckLocal *l = find_local(s, t->name, t->name_len);
        if (l) {
            if (!l->is_mutable) report_not_assignable(s, st->loc, t->name, t->name_len, l, l->kind);
        } else {
            TcGlobal *g = find_global(s, t->name, t->name_len);
            if (g) {
                if (!g->is_mutable) report_not_assignable(s, st->loc, t->name, t->name_len, nullptr, LK_LET);
            } else if (module_const_named(s, t->name, t->name_len)) {
                report_not_assignable(s, st->loc, t->name, t->name_len, nullptr, LK_CONST);
            }
        }
    } else if (t->kind == EXPR_FIELD && t->base && t->base->kind == EXPR_IDENT &&
               t->base->name_len + 1 + t->name_len <= 255) {
        // The qualified name a module's variable has here ("alias.name").
        char buf[256];
        // For `cfg.width` the base has 3 characters and n is 3 + 1 + 5 = 9. The condition above
        // limits n to 255, which leaves the last of the 256 bytes for the closing null.
        u32 bl = t->base->name_len, n = bl + 1 + t->name_len;
        memcpy(buf, t->base->name, bl);
        buf[bl] = '.';
        memcpy(buf + bl + 1, t->name, t->name_len);
        buf[n] = 0;
        TcGlobal *g = find_global(s, buf, (u32)n);
        if (g && !g->is_mutable) report_not_assignable(s, st->loc, buf, (u32)n, nullptr, LK_LET);
        else if (!g && module_const_named(s, buf, (u32)n) && find_import_alias(s, t->base->name, t->base->name_len))
            report_not_assignable(s, st->loc, buf, (u32)n, nullptr, LK_CONST);
    } else if (t->kind == EXPR_UNWRAP) {
        AstExpr *o = t->expr;
        // A store through an unwrap is only useful if the optional lives somewhere. Names,
        // elements, fields and dereferences do; the result of a call is a temporary that vanishes
        // after the statement.
        bool place = o && (o->kind == EXPR_IDENT || o->kind == EXPR_INDEX || o->kind == EXPR_FIELD ||
                           (o->kind == EXPR_UNARY && o->op == TOK_STAR));
        if (!place) {
            tc_errorf(s, st->loc,
                      "cannot assign to the value unwrapped from a temporary: the store would be lost; keep it in a 'var' first");
        } else {
            Rtype ot;
            probe_type(&ot, s, o);
            // Here one step takes away the error and leaves an optional, which is a new value and
            // not the stored one. The types show this: the operand is fallible, yet the unwrapped
            // target is still optional.
            if (ot.kind == RK_FALLIBLE && tt.kind == RK_OPTIONAL)
                tc_errorf(s, st->loc, "cannot assign to the '%s' unwrapped from a '%s': take it into a 'var' first",
                          rtype_name(s, tt), rtype_name(s, ot));
        }
    }
    // A plain name was dealt with above. This part is for writes into something: an element, a
    // field, a dereference or an unwrapped value, where the binding at the root may forbid the
    // change even though it is not itself replaced.
    if (t->kind != EXPR_IDENT) {
        TcGlobal *g = nullptr;
        CheckLocal *l = frozen_binding(s, t, &g);
        if (l || g) {
            const char *nm = l ? l->name : g->name;
            u32 nl = l ? l->name_len : g->name_len;
            // A global has no binding kind of its own here and is explained like a let. For a
            // local the kind selects the advice, as each kind has a different way to get a value
            // that can change.
            u8 k = l ? l->kind : (u8)LK_LET;
            const char *why;
            switch (k) {
            case LK_PARAM:
                why = "is a parameter, read-only like a 'let', its elements and fields included; copy it into a 'var' "
                      "to change it, or take a pointer (*T) to change the caller's";
                break;
            case LK_LOOP:
                why = "is a loop variable, read-only like a 'let', its elements and fields included; change the element "
                      "through its index";
                break;
            case LK_MATCH:
                why = "borrows a field of a read-only value (a 'let', a parameter, or through a *const T); match a "
                      "mutable place to change it";
                break;
            case LK_PROP:
                why = "is a prop, read-only within its component, its elements and fields included; keep what changes "
                      "in a 'var'";
                break;
            case LK_ASYNC_RO: why = l && l->freeze_reason ? l->freeze_reason : "is frozen"; break;
            case LK_CONST: why = "is a const, read-only, its elements included; a value that changes is a 'var'"; break;
            default:
                why = "a 'let' binding is read-only, its elements and fields included; declare it 'var' to change it";
                break;
            }
            tc_errorf(s, st->loc, "cannot write to part of '%.*s': %s", (int)nl, nm, why);
        } else if (t->kind == EXPR_INDEX) {
            Rtype bt;
            // Strings are looked at before the general read-only test so that the message can
            // speak of bytes and buffers. The tests form one chain: a frozen root is reported
            // first, and a place gets one of these messages at most.
            probe_type(&bt, s, t->base);
            if (bt.kind == RK_STRING)
                tc_errorf(s, st->loc,
                          "cannot write a string's bytes: they are read-only; build a new string, or copy the bytes into "
                          "a [N]u8 or []u8 buffer to change them");
            else if (place_is_readonly(s, t))
                report_readonly_place(s, st->loc, t);
        } else if (place_is_readonly(s, t)) {
            report_readonly_place(s, st->loc, t);
        }
    }
    // An operator of 0 is handled as a plain assignment. What follows this block is about compound
    // operators alone.
    if (st->op == TOK_ASSIGN || st->op == 0) {
        if (!value_assignable(tt, vt, st->value)) {
            if (!tc_report_nullable(s, st->loc, tt, vt, st->value))
                tc_mismatch_of(s, st->loc, assign_subject(s, t), tt, vt, st->value);
            return;
        }
        // Reached only if the value fits as a whole; the elements of an array literal are then
        // checked against the target's type one at a time.
        check_array_lit_elems(s, tt, st->value);
        return;
    }
    // The target's kind is recorded for compound assignments alone; a plain one has returned by
    // now and leaves the field unset.
    st->target_kind = (u8)tt.kind;
    if (t->kind == EXPR_INDEX) {
        Rtype bt;
        probe_type(&bt, s, t->base);
        // A lane can be read and set but not changed in one step, so `v[i] += 1` is refused here.
        // Without this test it would pass below as an ordinary integer target, since the lane's
        // type is a number.
        if (bt.kind == RK_VECTOR) {
            tc_errorf(s, st->loc, "a lane is set with `v[i] = x`: read it, compute, and set it");
            return;
        }
    }
    if (tt.kind == RK_BOOL) {
        // Only &=, |= and ^= make sense for a bool, and both sides must be bool. An integer is not
        // taken as a truth value here either.
        if (st->op == TOK_AMP_EQ || st->op == TOK_PIPE_EQ || st->op == TOK_CARET_EQ) {
            if (vt.kind != RK_BOOL && vt.kind != RK_ERROR)
                tc_errorf(s, st->loc, "a bool combines only with a bool, got '%s'", rtype_name(s, vt));
        } else {
            tc_errorf(s, st->loc, "compound assignment requires numeric target");
        }
        return;
    }
    if (tt.kind == RK_STRUCT) {
        check_struct_compound(s, st, tt, vt);
        return;
    }
    if (tt.kind == RK_VECTOR) {
        // Each allowed operator is turned into its binary form. Division and remainder are not in
        // the list, so `/=` and `%=` on a vector end in the message below.
        u32 bop = 0;
        switch (st->op) {
        case TOK_PLUS_EQ: bop = TOK_PLUS; break;
        case TOK_MINUS_EQ: bop = TOK_MINUS; break;
        case TOK_STAR_EQ: bop = TOK_STAR; break;
        case TOK_AMP_EQ: bop = TOK_AMP; break;
        case TOK_PIPE_EQ: bop = TOK_PIPE; break;
        case TOK_CARET_EQ: bop = TOK_CARET; break;
        case TOK_SHL_EQ: bop = TOK_SHL; break;
        case TOK_SHR_EQ: bop = TOK_SHR; break;
        default:
            tc_errorf(s, st->loc, "this compound assignment is not defined on '%s'", rtype_name(s, tt));
            return;
        }
        // This node exists only to reuse the rules for `a + b` on vectors. It is zeroed, has no
        // operands, and lives on the stack, so check_vec_binary must work from the two types it is
        // given and must not keep the node.
        AstExpr tmp;
        memset(&tmp, 0, sizeof tmp);
        tmp.kind = EXPR_BINARY;
        tmp.loc = st->loc;
        tmp.op = bop;
        Rtype r;
        check_vec_binary(&r, s, &tmp, tt, vt);
        return;
    }
    if (is_num_kind(tt.kind) || tt.kind == RK_ERROR) {
        // A struct on the right of `n += s` is refused outright: operator methods are looked up
        // only when the target is a struct, so there is no method to try here.
        if (vt.kind == RK_STRUCT) {
            tc_errorf(s, st->loc, "cannot store a '%s' in the '%s' place of a compound assignment", rtype_name(s, vt),
                      rtype_name(s, tt));
            return;
        }
        // Only an f64 value narrows: the subject's text is made for that report alone.
        if (!tc_float_int_mix(s, st->loc, tt, t, vt, st->value) && vt.kind == RK_F64)
            tc_report_narrowing(s, st->loc, assign_subject(s, t), tt, vt, st->value);
        return;
    }
    tc_errorf(s, st->loc, "compound assignment requires numeric target");
}

// ---------------------------------------------------------------------------
// Functions

// Whether a value of type t holds a `want` (RK_PTR or RK_SLICE) anywhere:
// through arrays and optionals, through slices when a pointer is looked for,
// and in every field of a struct or tagged-union variant.
static bool type_holds(CheckState *s, Rtype t, u32 want, u32 depth) {
    // The limit ends the walk for types that contain themselves, such as a struct with a slice of
    // its own type when a pointer is looked for. Beyond it the answer is no.
    if (depth > 16) return false;
    // Layers are peeled in a loop and do not use up depth. When slices are looked for, a slice
    // must stop the peeling, or the walk would pass right by what it wants. Pointers are never
    // followed: a pointer to a struct with slices holds no slice itself.
    while (t.kind == RK_ARRAY || t.kind == RK_OPTIONAL || (t.kind == RK_SLICE && want != RK_SLICE)) {
        if (!t.inner) return false;
        t = *t.inner;
    }
    if (t.kind == want) return true;
    if (t.kind == RK_STRUCT && t.index < s->struct_count) {
        TcStruct *st = &s->structs[t.index];
        for (u32 i = 0; i < st->field_count; i++)
            if (type_holds(s, st->field_types[i], want, depth + 1)) return true;
    }
    if (t.kind == RK_TAGGED && t.index < s->tagged_count) {
        TcTagged *tg = &s->tagged[t.index];
        for (u32 v = 0; v < tg->variant_count; v++)
            for (u32 f = 0; f < tg->variants[v].field_count; f++) {
                Rtype ft;
                // Variant fields keep only their written types, unlike struct fields, so they are
                // resolved on the spot. It is done as a probe because the union's declaration is
                // not what is being checked here.
                ProbeSave save;
                probe_begin(s, &save);
                resolve_type_ref_lenient(&ft, s, tg->variants[v].fields[f].type);
                probe_end(s, &save);
                if (type_holds(s, ft, want, depth + 1)) return true;
            }
    }
    return false;
}

// A slice is copyable into a task on its own or as a struct's field, not
// inside an array, an optional or a tagged union.
static bool async_copyable(CheckState *s, Rtype t, u32 depth) {
    // A slice at the top level is fine, and so is one reached through struct fields alone. `struct
    // { a: []u8 }` passes, while `?[]u8` and `[4][]u8` go on to the last line and are refused.
    // Beyond 16 levels the answer is yes.
    if (depth > 16 || t.kind == RK_VOID || t.kind == RK_SLICE) return true;
    if (t.kind == RK_STRUCT && t.index < s->struct_count) {
        TcStruct *st = &s->structs[t.index];
        for (u32 i = 0; i < st->field_count; i++)
            if (!async_copyable(s, st->field_types[i], depth + 1)) return false;
        return true;
    }
    return !type_holds(s, t, RK_SLICE, depth);
}

static i32 asm_fn_lookup(void *user, const char *name, u32 len) {
    AstModule *m = static_cast<AstModule *>(user);
    // The index counts all functions in the module's list, including those that cannot be a match,
    // so that it equals the function's position. Stubs and code blobs are passed over as targets
    // but still counted.
    i32 i = 0;
    for (AstFn *f = m->fns; f; f = f->next, i++)
        if (same_name(f->name, f->name_len, name, len) && !f->is_stub && !f->blob_bits) return i;
    return -1;
}

static bool asm_type_ok(u32 k) {
    // These types fit a single register. Floats, strings, slices and structs do not pass. An error
    // type is let through because its cause was reported where the type was resolved.
    return k == RK_BOOL || is_int_kind(k) || k == RK_PTR || k == RK_ENUM || k == RK_FN || k == RK_ERROR;
}

// Checks one function from signature to body. The state of the function before it is cleared
// first, then come the signature rules, the parameter defaults, the scope (component members, then
// parameters), an assembly body if there is one, and last the statements with the missing return
// test.
void check_function(CheckState *s, AstFn *fn) {
    s->stack_base = nullptr;  // the stack budget counts from the body's first level
    s->local_count = 0;
    local_index_off(s);
    // The scope holds this body's locals: counted here, where the walk also
    // brings the body into the cache for the check that follows. An arena
    // that is out is reported when the check ends.
    ensure_local_room(s, fn->param_count + count_tc_stmt_locals(fn->body) + 16);
    s->block_depth = 0;
    s->defer_depth = 0;
    s->loop_depth = 0;
    s->in_errdefer = false;
    s->narrowing_count = 0;
    s->cur_fn = fn;
    s->cur_thread = fn->owner_thread;
    // Set before anything looks at the body, because return statements and the test at the end
    // both compare with it.
    resolve_type_ref(&s->cur_result, s, fn->result);
    sym_params(s, fn);
    if (fn->result && fn->result->kind == TREF_EVENT)
        tc_errorf(s, fn->loc, "a function cannot return an event: event(...) is a parameter type only");
    if (!fn->is_generated) {
        for (u32 i = 0; i < fn->param_count; i++) {
            AstParam *p = &fn->params[i];
            if (!p->is_readonly) continue;
            if (fn->owner_thread) {
                Rtype pt;
                resolve_type_ref_lenient(&pt, s, p->type);
                // `readonly` promises that nothing reachable changes during the call. A raw
                // pointer would get around that promise, so it is looked for at any level, also
                // behind slices, whose element types are searched as well.
                if (type_holds(s, pt, RK_PTR, 0))
                    tc_errorf(s, fn->loc,
                              "readonly parameter '%.*s' has type '%s', which holds a raw pointer: readonly takes types "
                              "with no *T, *!T or *const T in them, however deep (slices are fine)",
                              (int)p->name_len, p->name, rtype_name(s, pt));
            } else {
                tc_errorf(s, fn->loc, "parameter '%.*s' is readonly, which only a thread's fn parameter is",
                          (int)p->name_len, p->name);
            }
        }
    }
    // The rule applies to functions of a thread that has no parent thread. It covers readonly
    // parameters too; only the verb in the message changes.
    if (fn->owner_thread && !fn->owner_thread->parent && !fn->is_generated) {
        for (u32 i = 0; i < fn->param_count; i++) {
            AstParam *p = &fn->params[i];
            Rtype pt;
            resolve_type_ref_lenient(&pt, s, p->type);
            if (!async_copyable(s, pt, 0))
                tc_errorf(s, fn->loc,
                          "parameter '%.*s' has type '%s', which holds a slice inside an array, an optional or a tagged "
                          "union, which an async call cannot %s: pass the slice as a parameter of its own, or as a "
                          "struct's field",
                          (int)p->name_len, p->name, rtype_name(s, pt), p->is_readonly ? "freeze" : "copy into its task");
        }
    }
    if (fn->result && fn->result->kind == TREF_ERROR_UNION) check_fallible_sides(s, fn->result, s->cur_result);
    if (type_holds_vec(s->cur_result) && s->cur_result.kind != RK_VECTOR)
        tc_errorf(s, fn->loc, "a vector lives in a local: '%s' cannot be %s", rtype_name(s, s->cur_result),
                  "a function's result");
    for (u32 i = 0; i < fn->param_count; i++) {
        AstParam *p = &fn->params[i];
        Rtype pt;
        resolve_type_ref_lenient(&pt, s, p->type);
        if (type_holds_vec(pt) && pt.kind != RK_VECTOR)
            tc_errorf(s, fn->loc, "a vector lives in a local: '%s' cannot be %s", rtype_name(s, pt), "a parameter");
        // Defaults are checked while the scope is still empty: local_count is 0 and neither
        // component members nor parameters are pushed yet. A default can therefore not refer to a
        // parameter, not even an earlier one.
        if (p->default_ && !fn->is_comptime && !fn->is_extern && pt.kind != RK_ERROR && pt.kind != RK_CT_HANDLE &&
            default_param_form(s, p->default_, 0)) {
            Rtype dt;
            check_expr(&dt, s, p->default_);
            if (dt.kind != RK_ERROR && !tc_report_const(s, p->default_->loc, pt, dt)) {
                // An array literal that does not fit its array parameter is passed over at this
                // point, without the mismatch message of check_init_value.
                bool skip = p->default_->kind == EXPR_ARRAY_LIT && pt.kind == RK_ARRAY &&
                            !value_assignable(pt, dt, p->default_);
                if (!skip) {
                    char subj[120];
                    snprintf(subj, sizeof subj, "the default of '%.*s'", (int)(p->name_len > 80 ? 80 : p->name_len), p->name);
                    check_init_value(s, p->default_->loc, subj, pt, dt, p->default_);
                }
            }
        }
    }
    // Component members come first so that they are already in scope when the parameters are
    // pushed and when the body is checked.
    if (s->cur_component) push_component_scope(s, s->cur_component);
    for (u32 i = 0; i < fn->param_count; i++) {
        AstParam *p = &fn->params[i];
        CheckLocal l;
        memset(&l, 0, sizeof l);
        l.name = p->name;
        l.name_len = p->name_len;
        resolve_type_ref(&l.type, s, p->type);
        l.component = component_of_type_ref(s, p->type);
        // Parameters are read-only, so a change needs a copy or a pointer. They are marked as
        // declared, which lets shadow_check report a body local that takes a parameter's name. All
        // carry the function's position.
        l.read_only = 1;
        l.kind = LK_PARAM;
        l.declared = 1;
        l.decl_pos = fn->loc;
        push_local(s, &l);
    }
    if (fn->is_bytecode) {
        if (s->module->profile != AST_PROFILE_T0) {
            tc_errorf(s, fn->loc, "a #bytecode function is t0 only: add @profile(t0) to this module");
        } else if (fn->blob_bits) {
            // Both rules for blobs are tested before giving up, so a blob with parameters and a
            // result gets two messages at once. The machine code is checked only if neither was
            // broken.
            bool run = true;
            if (fn->param_count) {
                tc_errorf(s, fn->loc,
                          "a code blob (@bits) takes no parameters: it is a piece of machine code the program copies, "
                          "not a zirk function");
                run = false;
            }
            if (s->cur_result.kind != RK_VOID && s->cur_result.kind != RK_ERROR) {
                tc_errorf(s, fn->loc, "a code blob (@bits) has no result");
                run = false;
            }
            if (run && !asm_x64_check(fn, asm_fn_lookup, s->module, s->diag, s->diag_user)) s->had_error = true;
        } else {
            // The error count taken here shows whether the signature tests below found anything.
            // The instructions are checked only after a correct signature, as messages about
            // operands would otherwise follow from a parameter that was already refused.
            u32 before = s->error_count;
            if (fn->param_count > 4)
                tc_errorf(s, fn->loc, "a #bytecode function takes at most four parameters (each arrives in a register)");
            for (u32 i = 0; i < fn->param_count; i++) {
                Rtype pt;
                resolve_type_ref_lenient(&pt, s, fn->params[i].type);
                if (!asm_type_ok(pt.kind))
                    tc_errorf(s, fn->loc, "#bytecode parameter '%.*s' must be an integer, bool, enum or pointer",
                              (int)fn->params[i].name_len, fn->params[i].name);
            }
            if (s->cur_result.kind != RK_VOID && !asm_type_ok(s->cur_result.kind))
                tc_errorf(s, fn->loc,
                          "a #bytecode function returns an integer, bool, enum or pointer (in rax), or nothing");
            if (s->error_count == before && !asm_x64_check(fn, asm_fn_lookup, s->module, s->diag, s->diag_user))
                s->had_error = true;
            // Hover on the operands: a parameter, else a module-level name.
            for (u32 i = 0; sym_on(s) && fn->asm_ && i < fn->asm_count; i++) {
                AsmInstr *in = &fn->asm_[i];
                for (u32 k = 0; k < in->operand_count && k < AST_MAX_ASM_OPERANDS; k++) {
                    AsmOperand *o = &in->operands[k];
                    // Numbers and nameless operands have nothing to look up. The parameters were
                    // pushed above, so a name is first tried as a local and, failing that, as
                    // something at module level.
                    if (o->kind == ASM_OPERAND_INT || !o->name || !o->name_len) continue;
                    if (CheckLocal *l = find_local(s, o->name, o->name_len)) sym_local(s, o->name, o->name_len, o->loc, l);
                    else sym_module_level(s, o->name, o->name_len, o->loc, nullptr, 0);
                }
            }
        }
    }
    if (fn->body) {
        // The same steps as check_body, written out for the outermost block: depth 1 is the
        // function's own level. Parameters lie below `saved` and stay in scope after the body's
        // locals are dropped.
        u32 saved = s->local_count;
        s->block_depth++;
        AstStmt *first = fn->body->kind == STMT_BLOCK ? fn->body->stmts : fn->body;
        for (AstStmt *st = first; st; st = st->next) check_stmt(s, st);
        lift_freezes(s, s->block_depth);
        s->local_count = saved;
        s->block_depth--;
    }
    // These functions are exempt from the missing return test: they have no statement body, are
    // coroutines, or are of a kind the compiler treats apart.
    bool skip = !fn->body || fn->is_coroutine || fn->is_bytecode || fn->blob_bits || fn->is_generated ||
                fn->is_support || fn->is_view_code;
    Rtype r = s->cur_result;
    // The body must end on a statement that stmt_diverges accepts. A loop such as `while (true)
    // {}` without a break satisfies it, so a function that never ends needs no return.
    if (!skip && r.kind != RK_VOID && r.kind != RK_ERROR &&
        !(r.kind == RK_FALLIBLE && r.inner && r.inner->kind == RK_VOID) && !stmt_diverges(fn->body))
        tc_errorf(s, fn->loc, "'%.*s' returns %s but can reach the end of its body without a return: return a value on every path",
                  (int)fn->name_len, fn->name, rtype_name(s, r));
}

// ---------------------------------------------------------------------------
// Scope counters and the component scope

static u32 expr_locals(AstExpr *e, u32 d);
static u32 stmt_locals(AstStmt *chain, u32 d);

// The two counts serve to reserve room before a check. They add up the locals of all branches,
// even those never in scope together, so the result is a ceiling and not the true number in use.
u32 count_tc_expr_locals(AstExpr *e) { return expr_locals(e, 0); }
u32 count_tc_stmt_locals(AstStmt *chain) { return stmt_locals(chain, 0); }

// A name, a literal or no expression holds no local: answered without the
// call, for the leaves, about half the nodes of a body.
static inline u32 sub_locals(AstExpr *e, u32 d) { return e && e->kind > EXPR_IDENT ? expr_locals(e, d) : 0; }

// Upper bounds of the locals; a tree deeper than the checker accepts counts
// no further (it is refused by the depth guard).
static u32 expr_locals(AstExpr *e, u32 d) {
    if (!e || d > TC_MAX_DEPTH + 8) return 0;
    u32 n = 0;
    switch (e->kind) {
    // An or-block counts one local for itself, on top of what its expression and the statements in
    // its block hold.
    case EXPR_OR_BLOCK: n = 1 + sub_locals(e->expr, d + 1) + stmt_locals(e->block, d + 1); break;
    case EXPR_BINARY: case EXPR_PIPE: n = sub_locals(e->lhs, d + 1) + sub_locals(e->rhs, d + 1); break;
    case EXPR_UNARY: n = sub_locals(e->operand, d + 1); break;
    case EXPR_CALL:
        n = sub_locals(e->callee, d + 1);
        for (u32 i = 0; i < e->arg_count; i++) n += sub_locals(e->args[i], d + 1);
        break;
    case EXPR_INDEX: n = sub_locals(e->base, d + 1) + sub_locals(e->index, d + 1); break;
    case EXPR_FIELD: n = sub_locals(e->base, d + 1); break;
    case EXPR_AS: case EXPR_IS: case EXPR_UNWRAP: case EXPR_OR_RETURN: n = sub_locals(e->expr, d + 1); break;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) n += sub_locals(e->fields[i].value, d + 1);
        break;
    case EXPR_BUILTIN: case EXPR_METHOD_CALL:
        for (u32 i = 0; i < e->arg_count; i++) n += sub_locals(e->args[i], d + 1);
        // The receiver sits in a field of its own, outside the arguments. Both kinds share the
        // argument loop, and only a method call has a receiver to add.
        if (e->kind == EXPR_METHOD_CALL) n += sub_locals(e->receiver, d + 1);
        break;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->part_count; i++) n += sub_locals(e->parts[i], d + 1);
        break;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) n += sub_locals(e->elems[i], d + 1);
        break;
    case EXPR_IF: n = sub_locals(e->cond, d + 1) + sub_locals(e->then, d + 1) + sub_locals(e->else_, d + 1); break;
    default: break;
    }
    return n;
}

// Follows the chain through `next` and goes down into nested bodies. For `let a = 1; for (x in xs)
// { let b = x; }` it gives 1 + 2 + 1 = 4, and check_function adds the parameters and 16 spare.
static u32 stmt_locals(AstStmt *chain, u32 d) {
    if (d > TC_MAX_DEPTH + 8) return 0;
    u32 n = 0;
    for (AstStmt *st = chain; st; st = st->next) {
        switch (st->kind) {
        case STMT_EXPR: case STMT_RETURN: n += sub_locals(st->expr, d + 1); break;
        case STMT_LET: case STMT_VAR: case STMT_CONST: n += 1 + sub_locals(st->init, d + 1); break;
        case STMT_IF:
            n += sub_locals(st->cond, d + 1) + stmt_locals(st->then, d + 1) + stmt_locals(st->else_, d + 1);
            break;
        case STMT_WHILE: n += sub_locals(st->cond, d + 1) + stmt_locals(st->body, d + 1); break;
        // Two locals are counted for each loop, the variable and the index, also when no index is
        // written. Counting one too many is harmless here; counting too few is what must not
        // happen.
        case STMT_FOR: n += 2 + sub_locals(st->iter, d + 1) + stmt_locals(st->body, d + 1); break;
        case STMT_MATCH:
            n += sub_locals(st->subject, d + 1);
            for (u32 i = 0; i < st->arm_count; i++)
                n += st->arms[i].binding_count + stmt_locals(st->arms[i].body, d + 1);
            break;
        case STMT_BLOCK: n += stmt_locals(st->stmts, d + 1); break;
        case STMT_DEFER: case STMT_ERRDEFER: n += stmt_locals(st->stmt, d + 1); break;
        case STMT_ASSIGN: n += sub_locals(st->target, d + 1) + sub_locals(st->value, d + 1); break;
        default: break;
        }
        if (st->kind == STMT_BLOCK && st == chain && !st->next) break;
    }
    return n;
}

// Makes a component's members visible as locals of its methods: the instance, props, vars, states,
// methods, and for each event a function named after it, so `click` is called as `__fire_click`.
// The one CheckLocal is cleared before each use, or marks of the last member would carry over to
// the next.
void push_component_scope(CheckState *s, AstComponent *c) {
    CheckLocal l;
    memset(&l, 0, sizeof l);
    l.name = "__self";
    l.name_len = 6;
    l.type = rt(RK_PTR);
    push_local(s, &l);
    for (u32 i = 0; i < c->prop_count; i++) {
        memset(&l, 0, sizeof l);
        l.name = c->props[i].name;
        l.name_len = c->props[i].name_len;
        if (c->props[i].type) resolve_type_ref(&l.type, s, c->props[i].type);
        else l.type = rt(RK_I64);
        l.component = component_of_type_ref(s, c->props[i].type);
        // Props are set by whoever uses the component, so inside it they are read-only. The kind
        // LK_PROP makes a refused write explain itself as a prop; vars and states below are
        // mutable.
        l.read_only = 1;
        l.kind = LK_PROP;
        push_local(s, &l);
    }
    for (u32 i = 0; i < c->var_count; i++) {
        memset(&l, 0, sizeof l);
        l.name = c->vars[i].name;
        l.name_len = c->vars[i].name_len;
        if (c->vars[i].type) resolve_type_ref(&l.type, s, c->vars[i].type);
        else l.type = rt(RK_I64);
        l.component = component_of_type_ref(s, c->vars[i].type);
        l.is_mutable = 1;
        push_local(s, &l);
    }
    for (u32 i = 0; i < c->state_count; i++) {
        memset(&l, 0, sizeof l);
        l.name = c->states[i].name;
        l.name_len = c->states[i].name_len;
        // A state has no written type: it is a bool that can be changed like a var.
        l.type = rt(RK_BOOL);
        l.is_mutable = 1;
        push_local(s, &l);
    }
    for (AstFn *m = c->methods; m; m = m->next) {
        memset(&l, 0, sizeof l);
        l.name = m->name;
        l.name_len = m->name_len;
        l.type = rt(RK_FN);
        // A function type keeps its parameter types as an array behind `inner` and its result
        // behind `second`. A method taking (i64, bool) and returning i64 gets an `inner` of two
        // types, a param_count of 2, and i64 in `second`.
        if (m->param_count) {
            Rtype *ps = zirk_arena_array<Rtype>(s->arena, m->param_count);
            if (ps)
                for (u32 k = 0; k < m->param_count; k++) resolve_type_ref_lenient(&ps[k], s, m->params[k].type);
            l.type.inner = ps;
            // If the arena had no room, `inner` is null and the count has to be 0 with it, since a
            // count without the array would send readers through a null pointer.
            l.type.param_count = ps ? m->param_count : 0;
        }
        Rtype r;
        resolve_type_ref_lenient(&r, s, m->result);
        l.type.second = rt_copy(s, r);
        l.method_of = c;
        push_local(s, &l);
    }
    for (u32 i = 0; i < c->event_count; i++) {
        char buf[200];
        int n = snprintf(buf, sizeof buf, "__fire_%.*s", (int)c->events[i].name_len, c->events[i].name);
        char *nm = zirk_arena_strndup(s->arena, buf, (u64)n);
        if (!nm) continue;
        memset(&l, 0, sizeof l);
        l.name = nm;
        l.name_len = (u32)n;
        l.type = rt(RK_FN);
        AstEvent *ev = &c->events[i];
        if (ev->param_count) {
            Rtype *ps = zirk_arena_array<Rtype>(s->arena, ev->param_count);
            if (ps)
                for (u32 k = 0; k < ev->param_count; k++) resolve_type_ref(&ps[k], s, ev->params[k].type);
            l.type.inner = ps;
            l.type.param_count = ps ? ev->param_count : 0;
        }
        // Firing an event gives nothing back, so the result is void. It is still stored as a real
        // type, so that code reading `second` can treat these like the methods above.
        l.type.second = rt_copy(s, rt(RK_VOID));
        push_local(s, &l);
    }
}

}  // namespace tc
