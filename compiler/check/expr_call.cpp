// Expression checking: calls (positional and named arguments, defaults,
// variadics, receivers, the reserved forms the parser writes), calls through
// function values, and async calls of a thread's functions.
#include <cstdio>

#include "../front/threads.h"
#include "checker.h"
#include "complete.h"
#include "facts.h"

namespace tc {

// Walks the arguments for their own errors and drops their types, for calls whose parameters are
// unknown or already known not to match. `any_err` is only ever set to true, so the caller starts
// it at false, or passes null when it has no follow-up error to hold back.
static void check_args(CheckState *s, AstExpr *call, bool *any_err) {
    for (u32 i = 0; i < call->arg_count; i++) {
        Rtype t;
        check_expr(&t, s, call->args[i]);
        if (any_err && t.kind == RK_ERROR) *any_err = true;
    }
}

// Peels at most one fallible layer and then one optional layer, in that order. A fallible optional
// f32 gives f32, while an optional around a fallible stops at the fallible.
static Rtype float_target(Rtype t) {
    if (t.kind == RK_FALLIBLE && t.inner) t = *t.inner;
    if (t.kind == RK_OPTIONAL && t.inner) t = *t.inner;
    return t;
}

// One argument against parameter pi; true when accepted.
static bool arg_fits(CheckState *s, TcFn *fn, u32 pi, Rtype at, AstExpr *arg) {
    // `pi` indexes the full parameter list, self included, and is not range-checked here: callers
    // must keep it below `param_count`.
    Rtype pt = fn->param_types[pi];
    // A float literal has type f64 by itself, so without this case `1.5` could not be passed to an
    // f32 parameter, nor to one that wraps f32 in an optional or fallible.
    if (at.kind == RK_F64 && is_float_literal(arg) && is_float_kind(float_target(pt).kind)) return true;
    if (value_assignable(pt, at, arg) || readonly_arg_ok(fn, pi, pt, at)) {
        // The elements are checked against the parameter type once the array as a whole is
        // accepted, so a rejected argument gets the mismatch error alone.
        check_array_lit_elems(s, pt, arg);
        return true;
    }
    return false;
}

// Checks a `fire` statement inside a thread's fn. args[0] is the event value and the rest are what
// the event receives. The result is void on every path, errors included. On success the callee is
// renamed in place to the `__thread_fire_` function with the same parameter types, and the
// arguments stay as they are, event first.
static Rtype *check_fire(Rtype *out, CheckState *s, AstExpr *call) {
    *out = rt(RK_VOID);
    if (call->arg_count == 0) {
        tc_errorf(s, call->loc, "fire in a thread's fn fires an event: one the thread declares (`event on_x(...);`) or an "
                                "event(...) parameter; '' is a 'void'");
        return out;
    }
    Rtype ev;
    check_expr(&ev, s, call->args[0]);
    if (ev.kind == RK_ERROR) {
        check_args(s, call, nullptr);
        return out;
    }
    // Events share the kind RK_FN with plain function types, so `is_event` is what tells them
    // apart. The name is printed for a bare identifier; anything else prints an empty name through
    // a precision of 0.
    if (ev.kind != RK_FN || !ev.is_event) {
        AstExpr *a = call->args[0];
        tc_errorf(s, call->loc,
                  "fire in a thread's fn fires an event: one the thread declares (`event on_x(...);`) or an event(...) "
                  "parameter; '%.*s' is a '%s'",
                  a->kind == EXPR_IDENT ? (int)a->name_len : 0, a->kind == EXPR_IDENT ? a->name : "", rtype_name(s, ev));
        // Starts at 1 because the event expression has been checked above.
        for (u32 i = 1; i < call->arg_count; i++) {
            Rtype t;
            check_expr(&t, s, call->args[i]);
        }
        return out;
    }
    // The event itself is not counted: with an `arg_count` of 3, `given` is 2.
    u32 given = call->arg_count - 1;
    Rtype ats[64];
    bool any_err = false;
    // Argument i lands in slot i - 1, so i == 64 fills slot 63, the last one in `ats`.
    for (u32 i = 1; i < call->arg_count && i <= 64; i++) {
        check_expr(&ats[i - 1], s, call->args[i]);
        if (ats[i - 1].kind == RK_ERROR) any_err = true;
    }
    if (given != ev.param_count) {
        // A broken argument has its own error already, so the count error is held back.
        if (any_err) return out;
        char count[48];
        if (ev.param_count == 0) snprintf(count, sizeof count, "no arguments");
        else snprintf(count, sizeof count, "%u argument%s", ev.param_count, ev.param_count == 1 ? "" : "s");
        tc_errorf(s, call->loc, "'%s' takes %s, given %u", rtype_name(s, ev), count, given);
        return out;
    }
    for (u32 i = 0; i < given && i < 64; i++) {
        // `inner` holds the event's parameter types from 0, while the matching argument sits one
        // place later, after the event.
        Rtype pt = ev.inner[i];
        AstExpr *a = call->args[i + 1];
        if (ats[i].kind == RK_F64 && is_float_literal(a) && pt.kind == RK_F32) continue;
        if (!type_assignable(pt, ats[i])) {
            char subj[64];
            snprintf(subj, sizeof subj, "argument %u of the event", i + 1);
            // The narrowing report returns true when it has given its more precise message;
            // otherwise the general mismatch is reported. Either way the first bad argument ends
            // the check.
            if (!tc_report_narrowing(s, a->loc, subj, pt, ats[i], a)) tc_error_type_mismatch(s, a->loc, pt, ats[i], a);
            return out;
        }
    }
    for (u32 i = 0; i < s->fn_count; i++) {
        TcFn *f = &s->fns[i];
        // The prefix is 14 characters, and `<= 14` requires at least one more after it; the length
        // test also keeps memcmp inside the name.
        if (f->name_len <= 14 || memcmp(f->name, "__thread_fire_", 14) != 0) continue;
        // Parameter 0 of a fire function stands for the event, so its count equals the whole
        // `arg_count`. For an event taking (i32, f32) the function has 3 parameters: k = 1 is
        // compared with inner[0] and k = 2 with inner[1]. The type of parameter 0 is not compared,
        // and the first match wins.
        if (f->param_count != call->arg_count) continue;
        bool same = true;
        for (u32 k = 1; k < f->param_count && same; k++)
            if (!types_equal(&f->param_types[k], &ev.inner[k - 1])) same = false;
        if (!same) continue;
        // The callee shares the table's name pointer; nothing is copied.
        call->callee->name = f->name;
        call->callee->name_len = f->name_len;
        return out;
    }
    tc_errorf(s, call->loc, "internal error: no fire function for '%s'", rtype_name(s, ev));
    return out;
}

// A method called through its type with the value as its first argument.
static bool tc_method_through_type(CheckState *s, AstExpr *call, TcFn *fn, u32 params) {
    // Recognises `T.m(v, a)` where `v.m(a)` was meant, and reports it. False means nothing was
    // reported, so the caller must still give the ordinary arity error.
    AstExpr *callee = call->callee;
    if (!fn->has_receiver || !callee || callee->kind != EXPR_FIELD || !callee->base) return false;
    // `params` leaves out self, so a value passed in front makes exactly one argument too many:
    // for m(self, a) it is 1 and the call has 2.
    if (call->arg_count != params + 1) return false;
    char bt[201];
    u32 pos = 0;
    if (!name_text(callee->base, bt, sizeof bt, &pos)) return false;
    if (find_struct(s, bt, pos) < 0 && find_tagged(s, bt, pos) < 0) return false;
    const char *tn;
    u32 tl;
    if (!type_named_by(s, callee->base, &tn, &tl)) return false;
    char first[201];
    u32 fp = 0;
    // The hint shows the first argument as written when it has a printable name, and the word
    // `value` otherwise.
    if (!name_text(call->args[0], first, sizeof first, &fp)) strcpy(first, "value");
    int ml = (int)(callee->name_len > 60 ? 60 : callee->name_len);
    tc_errorf(s, call->loc, "'%s.%.*s' is a method: call it on the value, `%s.%.*s(%s)`", bt, ml, callee->name, first, ml,
              callee->name, call->arg_count >= 2 ? "..." : "");
    return true;
}

// Checks a call whose function is known: first the receiver, then the arguments by one of several
// routes (named, variadic, wrong count, skipped, plain positional). Argument errors do not change
// the result type, so the caller still sees `fn->result` and does not report follow-up errors; a
// code blob is the one case that gives RK_ERROR.
static Rtype *check_sig_call(Rtype *out, CheckState *s, AstExpr *call, TcFn *fn) {
    AstExpr *callee = call->callee;
    if (fn->decl && fn->decl->blob_bits) {
        tc_errorf(s, call->loc,
                  "a code blob (@bits) cannot be called: it is machine code the program copies elsewhere. Use "
                  "@bytes_of to get its bytes");
        check_args(s, call, nullptr);
        *out = rt(RK_ERROR);
        return out;
    }
    if (callee->kind == EXPR_FIELD && callee->base) {
        // The receiver's own errors, reported once (the lookup only probed it).
        AstExpr *b = callee->base;
        const char *tn;
        u32 tl;
        // An import alias or a type name in front of the dot is not a value, so running check_expr
        // on it would report an error for a correct call.
        bool names = (b->kind == EXPR_IDENT && find_import_alias(s, b->name, b->name_len)) || type_named_by(s, b, &tn, &tl);
        // `self` in a component's code is its instance, no value in scope.
        bool self = s->cur_component && b->kind == EXPR_IDENT && name_is(b->name, b->name_len, "self") &&
                    !find_local(s, b->name, b->name_len);
        if (!names && !self) {
            Rtype bt;
            check_expr(&bt, s, b);
        }
    }
    note_callee(s, fn->decl, call->loc);
    sym_callee(s, callee, fn);
    if (fn->decl && fn->decl->receiver && !s->quiet && callee->kind == EXPR_FIELD &&
        zirk_ast_resolved_method(callee) != fn->decl)
        check_set_field_facts(s, callee, zirk_ast_field_vol(callee), fn->decl);
    // `first` is the parameter index of the first written argument; P and R are the largest and
    // smallest counts the user may write. For (self, a, b = 1), with param_count 3 and
    // required_count 2, they become first 1, P 2, R 1.
    u32 first = 0, P = fn->param_count, R = fn->required_count;
    if (fn->has_receiver && P > 0 && callee->kind == EXPR_FIELD) {
        first = 1;
        P--;
        R = R > 0 ? R - 1 : 0;
        // A method that may change self needs a receiver that may be changed. The type name
        // gathered here serves the hint alone, with one pointer level peeled and `T` when no name
        // is found.
        if (fn->mut_self) {
            Rtype rtp;
            probe_type(&rtp, s, callee->base);
            Rtype named = rtp.kind == RK_PTR && rtp.inner ? *rtp.inner : rtp;
            const char *tn = "T";
            const char *n;
            u32 nl;
            char tbuf[128];
            if (receiver_type_name(s, named, &n, &nl)) {
                // Cutting the name at 100 characters keeps it within `tbuf` and leaves room in
                // `hint` for the method name, itself cut at 60.
                snprintf(tbuf, sizeof tbuf, "%.*s", (int)(nl > 100 ? 100 : nl), n);
                tn = tbuf;
            }
            char hint[256];
            int ml = (int)(callee->name_len > 60 ? 60 : callee->name_len);
            snprintf(hint, sizeof hint, "declare '%s.%.*s' with '*const self' if it only reads", tn, ml, callee->name);
            char action[80];
            snprintf(action, sizeof action, "%.*s", ml, callee->name);
            check_mutable_receiver(s, callee->loc, callee->base, action, hint);
        }
    } else if (fn->has_receiver && fn->param_count == 0 && callee->kind == EXPR_FIELD) {
        // The method belongs to a type but declares no parameters, not even self, so the base must
        // be a type or an import alias. After the error the arguments are still checked, with
        // `first` left at 0.
        const char *tn;
        u32 tl;
        AstExpr *b = callee->base;
        bool alias = b && b->kind == EXPR_IDENT && find_import_alias(s, b->name, b->name_len);
        if (!type_named_by(s, b, &tn, &tl) && !alias)
            tc_errorf(s, callee->loc, "'%.*s' takes no self: call it on the type, not on a value",
                      (int)(callee->name_len > 60 ? 60 : callee->name_len), callee->name);
    }
    if (call->arg_names) {
        // One flag per parameter, by full parameter index, so slot 0 is self for a method. Indexes
        // are compared with the array size before each use.
        u8 given[AST_MAX_PARAMS + 2];
        memset(given, 0, sizeof given);
        u32 k = 0;
        u32 pi = first;
        bool failed = false;
        // The positional prefix: k counts arguments and pi parameters, and they differ by `first`.
        // The loop stops at the first named argument.
        for (; k < call->arg_count && !call->arg_names[k].name; k++, pi++) {
            Rtype at;
            check_expr(&at, s, call->args[k]);
            if (pi >= fn->param_count) continue;
            if (pi < sizeof given) given[pi] = 1;
            if (!arg_fits(s, fn, pi, at, call->args[k])) tc_arg_mismatch(s, call, fn, pi, k + 1, at, call->args[k]);
        }
        // Each branch of this loop runs check_expr on the argument exactly once, so errors inside
        // it show even when its name is wrong.
        for (; k < call->arg_count; k++) {
            Rtype at;
            AstExpr *a = call->args[k];
            const char *an = call->arg_names[k].name;
            u32 al = call->arg_names[k].len;
            if (!an) {
                check_expr(&at, s, a);
                continue;
            }
            i32 found = -1;
            // The search begins at `first`, so self cannot be passed by name.
            for (u32 j = first; j < fn->param_count; j++)
                if (fn->param_names && same_name(fn->param_names[j], fn->param_name_lens[j], an, al)) found = (i32)j;
            if (found < 0) {
                check_expr(&at, s, a);
                NearBest nb;
                near_init(&nb);
                for (u32 j = first; j < fn->param_count; j++)
                    if (fn->param_names) near_consider(&nb, an, al, "", 0, fn->param_names[j], fn->param_name_lens[j]);
                char msg[300];
                snprintf(msg, sizeof msg, "%s has no parameter '%.*s'", call_subject(s, call, fn), (int)(al > 120 ? 120 : al), an);
                // With a score of 5 or more no parameter counts as a near miss, so the hint lists
                // them all; below that the closest name is suggested.
                if (nb.score >= 5) {
                    char note[300];
                    u32 n = (u32)snprintf(note, sizeof note, "the parameters are ");
                    // snprintf returns the length it wanted, so n can pass the buffer size once
                    // the text is cut. Testing n before each round stops the loop before `sizeof
                    // note - n` could wrap around.
                    for (u32 j = first; j < fn->param_count && fn->param_names && n < sizeof note; j++)
                        n += (u32)snprintf(note + n, sizeof note - n, "%s%.*s", j > first ? ", " : "",
                                           (int)fn->param_name_lens[j], fn->param_names[j]);
                    tc_error_hint(s, call->loc, msg, note);
                } else {
                    tc_error_near(s, call->loc, msg, &nb);
                }
                // A misspelt name also leaves its real parameter without a value; `failed` keeps
                // that from being reported a second time as a missing argument.
                failed = true;
                continue;
            }
            if ((u32)found < sizeof given && given[found]) {
                check_expr(&at, s, a);
                tc_errorf(s, a->loc, "duplicate argument");
                failed = true;
                continue;
            }
            if ((u32)found < sizeof given) given[found] = 1;
            check_expr(&at, s, a);
            if (!arg_fits(s, fn, (u32)found, at, a)) tc_arg_mismatch(s, call, fn, (u32)found, k + 1, at, a);
        }
        // Parameters that were neither given nor have a default are an error, and the first one
        // found is enough. An index beyond `given` counts as not given.
        if (!failed) {
            for (u32 j = first; j < fn->param_count; j++) {
                bool has_def = fn->param_has_default && fn->param_has_default[j];
                if (!(j < sizeof given && given[j]) && !has_def) {
                    tc_errorf(s, call->loc, "missing required argument");
                    break;
                }
            }
        }
    } else if (fn->variadic) {
        // R is the lower bound and there is no upper one, since any surplus goes through `...`.
        if (call->arg_count < R) {
            check_args(s, call, nullptr);
            tc_errorf(s, call->loc, "'%.*s' takes at least %u argument%s (then any number through '...'), given %u",
                      (int)fn->name_len, fn->name, R, R == 1 ? "" : "s", call->arg_count);
        } else {
            for (u32 k = 0; k < call->arg_count; k++) {
                Rtype at;
                check_expr(&at, s, call->args[k]);
                u32 pi = first + k;
                // Arguments up to the declared parameters are matched by type and the others get
                // the variadic check. With one declared parameter, no self and three arguments, k
                // = 0 is matched and k = 1 and 2 are variadic.
                if (pi < fn->param_count) {
                    if (!arg_fits(s, fn, pi, at, call->args[k])) tc_arg_mismatch(s, call, fn, pi, k + 1, at, call->args[k]);
                } else {
                    check_variadic_arg(s, call->args[k], at);
                }
            }
        }
    } else if (call->arg_count < R || call->arg_count > P) {
        bool any_err = false;
        check_args(s, call, &any_err);
        // The method-through-type message is tried first because it explains the extra argument
        // better than a count does. Neither appears if an argument already failed.
        if (!any_err && !tc_method_through_type(s, call, fn, P))
            tc_arity_error(s, call->loc, call_subject(s, call, fn), R, P, call->arg_count);
    } else if (fn->skip_args) {
        // The flag drops the comparison with the parameter types, not the checking of the
        // arguments themselves.
        check_args(s, call, nullptr);
    } else {
        for (u32 k = 0; k < call->arg_count; k++) {
            Rtype at;
            check_expr(&at, s, call->args[k]);
            // The count lies between R and P here, so first + k stays below `param_count`, as
            // arg_fits needs. Parameters left to their defaults are not visited.
            u32 pi = first + k;
            if (!arg_fits(s, fn, pi, at, call->args[k])) tc_arg_mismatch(s, call, fn, pi, k + 1, at, call->args[k]);
        }
    }
    *out = fn->result;
    return out;
}

// Checks a call through a value, where only a function type is known. There are no names and no
// defaults to use, so arguments must be positional and match in number. `inner` holds the
// parameter types and `second` the return type, null meaning void.
static Rtype *check_value_call(Rtype *out, CheckState *s, AstExpr *call) {
    AstExpr *callee = call->callee;
    Rtype ct;
    check_expr(&ct, s, callee);
    // A callee of RK_ERROR has been reported, so just the void case adds a message.
    if (ct.kind == RK_VOID || ct.kind == RK_ERROR) {
        check_args(s, call, nullptr);
        if (ct.kind == RK_VOID) tc_errorf(s, call->loc, "cannot call a value of type 'void'");
        *out = rt(RK_ERROR);
        return out;
    }
    // This test must come before the general path: an event also has kind RK_FN and would
    // otherwise pass as an ordinary function value.
    if (ct.kind == RK_FN && ct.is_event) {
        tc_errorf(s, call->loc, "an event is not called: fire it, `fire on_x(...);`");
        check_args(s, call, nullptr);
        *out = rt(RK_VOID);
        return out;
    }
    if (ct.kind != RK_FN) {
        tc_errorf(s, call->loc, "cannot call a value of type '%s'", rtype_name(s, ct));
        check_args(s, call, nullptr);
        *out = rt(RK_ERROR);
        return out;
    }
    char subj[200];
    // The prefix is 7 characters, so `__fire_on_x` is shown to the user as event 'on_x'.
    if (callee->kind == EXPR_IDENT && callee->name_len > 7 && memcmp(callee->name, "__fire_", 7) == 0)
        snprintf(subj, sizeof subj, "event '%.*s' (%s)", (int)(callee->name_len - 7), callee->name + 7, rtype_name(s, ct));
    else
        snprintf(subj, sizeof subj, "function pointer '%s'", rtype_name(s, ct));
    if (call->arg_names) {
        tc_errorf(s, call->loc, "named arguments need a direct call; %s takes positional arguments", subj);
        check_args(s, call, nullptr);
    } else if (call->arg_count != ct.param_count) {
        bool any_err = false;
        check_args(s, call, &any_err);
        if (!any_err) tc_arity_error(s, call->loc, subj, ct.param_count, ct.param_count, call->arg_count);
    } else {
        for (u32 k = 0; k < call->arg_count; k++) {
            Rtype at;
            AstExpr *a = call->args[k];
            check_expr(&at, s, a);
            Rtype pt = ct.inner[k];
            if (value_assignable(pt, at, a)) continue;
            char sub[240];
            snprintf(sub, sizeof sub, "argument %u of %s", k + 1, subj);
            // The reporters run from left to right and the first that recognises the problem
            // returns true, which ends the chain. Each bad argument thus gets one message, with
            // the general one below as the last resort.
            if (tc_report_narrowing(s, a->loc, sub, pt, at, a) || tc_report_maybe_null(s, a->loc, pt, at, a) ||
                tc_report_const(s, a->loc, pt, at) || tc_report_cstring(s, a->loc, pt, at))
                continue;
            tc_errorf(s, a->loc, "argument type mismatch: expected '%s', got '%s' (argument %u of %s)", rtype_name(s, pt),
                      rtype_name(s, at), k + 1, subj);
        }
    }
    *out = ct.second ? *ct.second : rt(RK_VOID);
    return out;
}

// Sorts out a call in a fixed order: threads called directly, `start` on a type in a module, enum
// accessors, reserved identifiers, then normal resolution. What resolution cannot find goes
// through several specific diagnoses before it is treated as a call through a value. The order
// matters, since an earlier form would get a misleading error further down.
static Rtype *check_call(Rtype *out, CheckState *s, AstExpr *call) {
    AstExpr *callee = call->callee;
    if (!callee) {
        check_args(s, call, nullptr);
        tc_errorf(s, call->loc, "internal error: a call without a callee");
        *out = rt(RK_ERROR);
        return out;
    }
    if (callee->kind == EXPR_FIELD && callee->base && callee->base->kind == EXPR_IDENT) {
        AstExpr *x = callee->base;
        // A local or global of the same name hides the thread, so the call is then an ordinary one
        // on that value.
        if (!find_local(s, x->name, x->name_len) && !find_global(s, x->name, x->name_len)) {
            AstThread *th = zirk_thread_top(s->module, x->name, x->name_len);
            if (th) {
                if (s->cur_thread)
                    tc_errorf(s, call->loc,
                              "thread '%.*s' cannot call thread '%.*s': a thread calls only the threads nested in it, "
                              "never sideways or upward",
                              (int)s->cur_thread->name_len, s->cur_thread->name, (int)x->name_len, x->name);
                else
                    tc_errorf(s, call->loc, "'%.*s.%.*s' runs on thread '%.*s': call it async, `%.*s.%.*s(args) { on_done: "
                                            "handler }`",
                              (int)x->name_len, x->name, (int)callee->name_len, callee->name, (int)th->name_len, th->name,
                              (int)x->name_len, x->name, (int)callee->name_len, callee->name);
                check_args(s, call, nullptr);
                *out = rt(RK_ERROR);
                return out;
            }
        }
    }
    if (callee->kind == EXPR_FIELD && name_is(callee->name, callee->name_len, "start") && callee->base &&
        callee->base->kind == EXPR_FIELD && callee->base->base && callee->base->base->kind == EXPR_IDENT) {
        AstExpr *m = callee->base->base, *T = callee->base;
        char buf[300];
        int n = snprintf(buf, sizeof buf, "%.*s.%.*s__start", (int)m->name_len, m->name, (int)T->name_len, T->name);
        // Rewrites `net.Server.start(...)` into a call of `Server__start` in `net`, provided that
        // function exists. The lookup text `net.Server__start` has 17 characters; leaving out
        // `net.` gives the new callee name of 13. If the copy cannot be allocated the call stays
        // as written.
        if (n > 0 && n < (int)sizeof buf && find_fn(s, buf, (u32)n) >= 0) {
            char *nm = zirk_arena_strndup(s->arena, buf + m->name_len + 1, (u64)n - m->name_len - 1);
            if (nm) {
                callee->base = m;
                callee->name = nm;
                callee->name_len = (u32)n - m->name_len - 1;
            }
        }
    }
    if (callee->kind == EXPR_FIELD && callee->base) {
        AstExpr *E = callee->base;
        i32 ei = enum_named_by(s, E);
        Rtype et = rt(RK_ENUM);
        // Index 0 is a mere placeholder when the base is no enum; `et` is used below only where
        // `ei` is not negative.
        et.index = ei >= 0 ? (u32)ei : 0;
        // `E.from_value(n)` gives an optional E, since an integer need not match any member. A bad
        // argument is reported, but the type stays the same so the code around the call can still
        // be checked.
        if (ei >= 0 && name_is(callee->name, callee->name_len, "from_value")) {
            sym_enum_accessor(s, callee, (u32)ei);
            const char *en = rtype_name(s, et);
            if (call->arg_count == 1) {
                Rtype at;
                check_expr(&at, s, call->args[0]);
                if (at.kind == RK_ENUM)
                    tc_errorf(s, call->args[0]->loc, "%s.from_value takes an integer, got '%s' (it is already an enum value)",
                              en, rtype_name(s, at));
                else if (!is_int_kind(at.kind) && at.kind != RK_ERROR)
                    tc_errorf(s, call->args[0]->loc, "%s.from_value takes an integer, got '%s'", en, rtype_name(s, at));
            } else {
                check_args(s, call, nullptr);
                tc_errorf(s, call->loc, "%s.from_value takes one integer argument", en);
            }
            // `et` lives on this stack frame and the result refers to its inner type by pointer,
            // so the type must be copied.
            Rtype *in = rt_copy(s, et);
            if (!in) {
                check_oom(s, call->loc);
                *out = rt(RK_ERROR);
                return out;
            }
            *out = rt(RK_OPTIONAL);
            out->inner = in;
            return out;
        }
        bool is_name = name_is(callee->name, callee->name_len, "name") || name_is(callee->name, callee->name_len, "desc");
        // The form called on the type, `E.name(v)`: it takes a value of this very enum or an
        // integer. A value of another enum gets its own message.
        if (is_name && ei >= 0 && call->arg_count == 1) {
            sym_enum_accessor(s, callee, (u32)ei);
            Rtype at;
            check_expr(&at, s, call->args[0]);
            if (at.kind == RK_ENUM && at.index != (u32)ei) {
                const char *en = rtype_name(s, et);
                tc_errorf(s, call->args[0]->loc, "%s.%.*s takes a '%s' or its integer value, got '%s'", en,
                          (int)callee->name_len, callee->name, en, rtype_name(s, at));
            } else if (!is_int_kind(at.kind) && at.kind != RK_ENUM && at.kind != RK_ERROR) {
                tc_errorf(s, call->args[0]->loc, "enum name/desc takes the enum's integer value");
            }
            return type_byte_view(out, s);
        }
        // The form called on a value, `v.name()`. An import alias is excluded, because there
        // `m.name()` is a call of a function in the module.
        if (is_name && ei < 0 && call->arg_count == 0 &&
            !(E->kind == EXPR_IDENT && find_import_alias(s, E->name, E->name_len))) {
            Rtype vt;
            // Probing first lets a base that is no enum fall through to normal resolution without
            // a full check here; an enum base then gets that check.
            probe_type(&vt, s, E);
            if (vt.kind == RK_ENUM) {
                check_expr(&vt, s, E);
                if (vt.kind == RK_ENUM) sym_enum_accessor(s, callee, vt.index);
                return type_byte_view(out, s);
            }
        }
    }
    if (callee->kind == EXPR_IDENT) {
        if (name_is(callee->name, callee->name_len, "__tfire") && call->arg_count) return check_fire(out, s, call);
        if (name_is(callee->name, callee->name_len, "__error_of")) return check_error_of(out, s, call);
        // resolves nothing: this name, like the next one, is rejected by its spelling alone before
        // any lookup.
        if (name_is(callee->name, callee->name_len, "__error_of_code")) {
            tc_errorf(s, call->loc, "@error_of is only available in a #test region");
            check_args(s, call, nullptr);
            *out = rt(RK_ERROR);
            return out;
        }
        if (name_is(callee->name, callee->name_len, "__zt_assert_code")) {
            tc_errorf(s, call->loc, "@assert at run time is only available in a #test region; use @trap or an if");
            *out = rt(RK_VOID);
            return out;
        }
        // Accepted without checking its arguments, provided the function is present; otherwise it
        // is resolved like any other name.
        if (name_is(callee->name, callee->name_len, "__zt_assert_fail_cmp") &&
            find_fn(s, callee->name, callee->name_len) >= 0) {
            *out = rt(RK_VOID);
            return out;
        }
    }
    // Both counters are summed so that an error counted as silent is noticed too. A changed sum
    // after a failed lookup means the cause has been dealt with, and a second message would repeat
    // it.
    u32 before = s->reported + s->silent_errors;
    TcFn *fn = resolve_call_sig(s, call, true);
    if (fn) return check_sig_call(out, s, call, fn);
    if (s->reported + s->silent_errors != before && callee->kind == EXPR_FIELD) {
        // resolve_call_sig reported the missing method already.
        check_args(s, call, nullptr);
        *out = rt(RK_ERROR);
        return out;
    }
    if (cmp_fire(s, callee)) {
        *out = rt(RK_VOID);
        return out;
    }
    // A `__fire_` name that got this far matches no event. If a local has that name it is a value
    // and goes on to check_value_call, which has its own wording for it.
    if (callee->kind == EXPR_IDENT && callee->name_len > 7 && memcmp(callee->name, "__fire_", 7) == 0 &&
        !find_local(s, callee->name, callee->name_len)) {
        if (s->cur_component)
            tc_errorf(s, call->loc, "component %.*s has no event '%.*s'", (int)s->cur_component->name_len,
                      s->cur_component->name, (int)(callee->name_len - 7), callee->name + 7);
        else
            tc_errorf(s, call->loc,
                      "'fire %.*s' outside a component or a thread's fn: only a component's methods and a thread's fns "
                      "fire events",
                      (int)(callee->name_len - 7), callee->name + 7);
        check_args(s, call, nullptr);
        *out = rt(RK_VOID);
        return out;
    }
    if (tc_no_such_method(s, call)) {
        check_args(s, call, nullptr);
        *out = rt(RK_ERROR);
        return out;
    }
    const char *tn;
    u32 tl;
    // Here the part before the last dot names a type inside something else, so there is no value
    // to call through and check_value_call must not see it.
    if (callee->kind == EXPR_FIELD && callee->base && callee->base->kind == EXPR_FIELD &&
        type_named_by(s, callee->base, &tn, &tl)) {
        check_args(s, call, nullptr);
        *out = rt(RK_ERROR);
        return out;
    }
    return check_value_call(out, s, call);
}

// A local array inside an argument (through indexes, fields and literals).
static AstExpr *local_array_in(CheckState *s, AstExpr *e, u32 depth) {
    // Looks at most 8 levels below the argument; anything deeper counts as holding no local array.
    if (!e || depth > 8) return nullptr;
    switch (e->kind) {
    case EXPR_IDENT: {
        CheckLocal *l = find_local(s, e->name, e->name_len);
        // Returns the identifier and not the whole argument, so the error can name the array.
        return l && l->type.kind == RK_ARRAY ? e : nullptr;
    }
    // Follows the base to the variable that owns the storage: for `a[i].x` that is `a`. The index
    // expression is not searched.
    case EXPR_INDEX: case EXPR_FIELD: return local_array_in(s, e->base, depth + 1);
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) {
            AstExpr *r = local_array_in(s, e->fields[i].value, depth + 1);
            if (r) return r;
        }
        return nullptr;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) {
            AstExpr *r = local_array_in(s, e->elems[i], depth + 1);
            if (r) return r;
        }
        return nullptr;
    // Other expressions, such as a call's result, are not searched.
    default: return nullptr;
    }
}

// The arguments an async call passes to `readonly` parameters are read in
// place by the task: they are frozen until the block that made the call ends.
static void freeze_readonly_args(CheckState *s, AstExpr *call, TcFn *fn) {
    if (!fn->decl) return;
    for (u32 i = 0; i < call->arg_count; i++) {
        // Argument i is matched to parameter i, which holds for the positional part alone, so the
        // walk ends at the first named argument.
        if (call->arg_names && call->arg_names[i].name) break;
        if (i >= fn->decl->param_count || !fn->decl->params[i].is_readonly) continue;
        AstExpr *a = call->args[i];
        AstExpr *arr = local_array_in(s, a, 0);
        // Freezing would not help here, because the array's storage goes away with the function;
        // it is an error and the next argument is looked at.
        if (arr) {
            tc_errorf(s, a->loc,
                      "'%.*s' is a local array: a readonly argument of an async call is read in place, maybe after this "
                      "function has returned; keep the data on the heap (a Vec, mem.alloc) or pass it without readonly, "
                      "as a copy",
                      (int)arr->name_len, arr->name);
            continue;
        }
        AstExpr *r = a;
        // The whole variable is frozen, not the part that was passed: for `v.items[2]` the walk
        // ends at `v`.
        for (u32 g = 0; r && (r->kind == EXPR_INDEX || r->kind == EXPR_FIELD) && g < 64; g++) r = r->base;
        if (!r || r->kind != EXPR_IDENT) continue;
        CheckLocal *l = find_local(s, r->name, r->name_len);
        // A variable that is already read-only keeps its first reason and depth, so a second async
        // call in an inner block cannot shorten the freeze.
        if (!l || l->read_only) continue;
        char buf[200];
        snprintf(buf, sizeof buf,
                 "was passed to a readonly parameter of an async call at line %u: it cannot change until the end of the "
                 "block that made the call",
                 call->loc.line);
        // The reason is kept in the local's record after this function returns, so it must move
        // from the stack buffer to the arena.
        char *reason = zirk_arena_strndup(s->arena, buf, strlen(buf));
        if (!reason) {
            check_oom(s, call->loc);
            return;
        }
        l->read_only = 1;
        l->kind = LK_ASYNC_RO;
        // Records the depth of the block that made the call, which is where the message says the
        // freeze ends.
        l->freeze_depth = s->block_depth;
        l->freeze_reason = reason;
        s->freezes++;
    }
}

// Checks an async call. `call` is the call as the user wrote it and `lowered` is the spawn call
// that takes its arguments and handlers. The bindings are checked first, method handlers are
// renamed next, then the spawn call is checked as an ordinary call, and at the end it replaces the
// async node.
static Rtype *check_async(Rtype *out, CheckState *s, AstExpr *e) {
    if (!e->lowered) {
        tc_errorf(s, e->loc, "internal error: an async call without its spawn call");
        *out = rt(RK_ERROR);
        return out;
    }
    if (s->cur_thread) {
        tc_errorf(s, e->loc,
                  "a thread's fn calls the threads nested in it directly, and blocks; async calls are made from outside "
                  "threads");
        *out = rt(RK_ERROR);
        return out;
    }
    AstExpr *c = e->call;
    AstExpr *callee = c ? c->callee : nullptr;
    // The parts of the written call feed the messages and the later lookup of the thread's fn;
    // empty names stand in when a part is absent.
    AstExpr *T = callee && callee->kind == EXPR_FIELD ? callee->base : nullptr;
    const char *tname = T ? T->name : "";
    u32 tlen = T ? T->name_len : 0;
    const char *fname = callee ? callee->name : "";
    u32 flen = callee ? callee->name_len : 0;
    // No spawn function means the thread or its fn does not exist; the test below tells which by
    // looking up the thread name.
    TcFn *spawn = resolve_call_sig(s, e->lowered, false);
    if (!spawn) {
        if (T && T->kind == EXPR_IDENT && zirk_thread_top(s->module, tname, tlen))
            tc_errorf(s, e->loc, "thread '%.*s' has no fn '%.*s'", (int)tlen, tname, (int)flen, fname);
        else
            tc_errorf(s, e->loc, "'%.*s' is not a thread: an async call runs a thread's fn, `thread.fn(args) { on_done: "
                                 "handler }`",
                      (int)tlen, tname);
        if (c) check_args(s, c, nullptr);
        *out = rt(RK_ERROR);
        return out;
    }
    bool failed = false;
    for (u32 i = 0; i < e->binding_count; i++) {
        AstAsyncBinding *b = &e->bindings[i];
        bool found = false;
        // A binding is valid when the spawn function has a parameter of that name. All bindings
        // are looked at before giving up, so each wrong one is reported.
        for (u32 j = 0; j < spawn->param_count; j++)
            if (spawn->param_names && same_name(spawn->param_names[j], spawn->param_name_lens[j], b->name, b->name_len))
                found = true;
        if (found) continue;
        failed = true;
        if (name_is(b->name, b->name_len, "on_error")) {
            tc_errorf(s, b->loc, "'%.*s.%.*s' cannot fail, so it has no on_error: on_error is bound only to a fn that returns `T or E`",
                      (int)tlen, tname, (int)flen, fname);
        } else {
            char list[256];
            u32 n = 0;
            list[0] = 0;
            for (u32 j = 0; j < spawn->param_count && spawn->param_names; j++) {
                const char *pn = spawn->param_names[j];
                u32 pl = spawn->param_name_lens[j];
                // Leaves out parameters the user cannot bind as callbacks: those starting with
                // `a_`, the `__m` method forms and `owner__`. Each length test keeps its memcmp
                // inside the name.
                if ((pl >= 2 && memcmp(pn, "a_", 2) == 0) || (pl >= 3 && memcmp(pn + pl - 3, "__m", 3) == 0) ||
                    name_is(pn, pl, "owner__"))
                    continue;
                int w = snprintf(list + n, sizeof list - n, "%s%.*s", n ? ", " : "", (int)pl, pn);
                // snprintf returns the length it wanted, so n is held at 255 at most. From n = 250
                // and w = 20 it becomes 255, and later rounds have room for the terminator alone.
                if (w > 0) n = n + (u32)w < sizeof list ? n + (u32)w : (u32)sizeof list - 1;
            }
            tc_errorf(s, b->loc, "'%.*s.%.*s' has no callback '%.*s' (it has %s)", (int)tlen, tname, (int)flen, fname,
                      (int)b->name_len, b->name, list);
        }
    }
    // Component methods bound as handlers take the method form `name__m`,
    // which also receives the owner.
    AstExpr *sp = e->lowered;
    for (u32 i = 0; i < sp->arg_count && sp->arg_names && !failed; i++) {
        const char *an = sp->arg_names[i].name;
        u32 al = sp->arg_names[i].len;
        AstExpr *v = sp->args[i];
        if (!an || !v || v->kind != EXPR_IDENT) continue;
        if ((al >= 2 && memcmp(an, "a_", 2) == 0) || name_is(an, al, "owner__")) continue;
        CheckLocal *l = find_local(s, v->name, v->name_len);
        if (!l || !l->method_of) continue;
        // True when an earlier check of the same node already renamed this argument. Without it a
        // second pass would turn `on_done__m` into `on_done__m__m`.
        bool renamed = v->method_handler && al > 3 && memcmp(an + al - 3, "__m", 3) == 0;
        // Gets back to the plain callback name: `on_done__m` has 10 characters, so the base is the
        // first 7, `on_done`.
        u32 base_len = renamed ? al - 3 : al;
        for (u32 j = 0; j < spawn->param_count && spawn->param_names; j++) {
            if (!same_name(spawn->param_names[j], spawn->param_name_lens[j], an, base_len)) continue;
            // The method must have exactly the type of the plain callback. It is compared here,
            // before the rename, because afterwards the argument is matched with the `__m`
            // parameter instead.
            if (!types_equal(&spawn->param_types[j], &l->type)) {
                tc_error_type_mismatch(s, v->loc, spawn->param_types[j], l->type, v);
                failed = true;
            }
        }
        if (!renamed && !failed) {
            char buf[200];
            int n = snprintf(buf, sizeof buf, "%.*s__m", (int)al, an);
            char *nm = n > 0 && n < (int)sizeof buf ? zirk_arena_strndup(s->arena, buf, (u64)n) : nullptr;
            if (!nm) {
                check_oom(s, v->loc);
                failed = true;
                break;
            }
            sp->arg_names[i].name = nm;
            sp->arg_names[i].len = (u32)n;
            // Marks the handler as renamed, which the test at the top of the loop body relies on.
            v->method_handler = 1;
        }
    }
    if (failed) {
        if (c) check_args(s, c, nullptr);
        *out = rt(RK_ERROR);
        return out;
    }
    Rtype r;
    // The spawn call goes through the usual path, so argument types, unknown names and missing
    // arguments are handled by check_sig_call.
    check_expr(&r, s, e->lowered);
    if (r.kind != RK_ERROR && c) {
        // The thread fn's own signature says which parameters are readonly.
        AstExpr *cal = e->call;
        TcFn *target = nullptr;
        if (cal->callee && cal->callee->kind == EXPR_FIELD && cal->callee->base && cal->callee->base->kind == EXPR_IDENT) {
            char q[300];
            // A thread's fn is found under the thread and fn names joined by two underscores:
            // `net` and `fetch` give `net__fetch`. If it is not found, nothing is frozen.
            int n = snprintf(q, sizeof q, "%.*s__%.*s", (int)tlen, tname, (int)flen, fname);
            i32 k = n > 0 && n < (int)sizeof q ? find_fn(s, q, (u32)n) : -1;
            if (k >= 0) target = &s->fns[k];
        }
        if (target) freeze_readonly_args(s, cal, target);
    }
    // The node is replaced only when no error has been recorded; it then has the kind of the spawn
    // call, and checking it again takes the check_call route. Freezing has to come first, as the
    // overwrite discards the node's own link to the written call.
    if (r.kind != RK_ERROR && !s->had_error) {
        // The copy would also bring the spawn call's location, so the async call's own is saved
        // and put back.
        SrcLoc loc = e->loc;
        *e = *e->lowered;
        e->loc = loc;
    }
    *out = r;
    return out;
}

// Entry point for both kinds of call. The node may be changed in place (a new callee name, or an
// async call replaced by its spawn call), so callers should not rely on `e->kind` staying the
// same.
Rtype *check_call_expr(Rtype *out, CheckState *s, AstExpr *e) {
    if (e->kind == EXPR_ASYNC_CALL) return check_async(out, s, e);
    return check_call(out, s, e);
}

}  // namespace tc
