// Expression checking of composite literals and value blocks: struct,
// variant and component literals with their fields and defaults, array
// literals, interpolated strings, `or return`, `or { }` and `if` values.
#include <cstdio>

#include "checker.h"
#include "complete.h"
#include "facts.h"

namespace tc {

// Peels one fallible layer and then one optional layer, in that order, so a fallible of an
// optional f32 comes out as f32. Callers use it to see whether a float literal, which arrives as
// RK_F64, is headed for a float slot that may be wrapped.
static Rtype float_target(Rtype t) {
    if (t.kind == RK_FALLIBLE && t.inner) t = *t.inner;
    if (t.kind == RK_OPTIONAL && t.inner) t = *t.inner;
    return t;
}

// ---------------------------------------------------------------------------
// Struct literal fields and defaults

void check_struct_lit_fields(CheckState *s, AstExpr *lit, u32 sidx, u32 first, const char *dname, u32 dlen) {
    // Checks the written values against struct `sidx`, then lets fill_lit_fields deal with what
    // was left out. `first` is the index of the first real field: 0 for `S { ... }`, 1 when
    // fields[0] holds the name after a dot. `dname` serves the messages only.
    TcStruct *st = &s->structs[sidx];
    // Once fill_lit_fields has appended defaults, field_count covers them too and written_count
    // marks where the source's own fields end. With 2 written fields and 3 defaults the counts are
    // 2 and 5, and a second check walks just the first 2.
    u32 written = lit->written_count ? lit->written_count : lit->field_count;
    // The error needs at least one written field, so an empty literal of an opaque struct gets
    // past this point. When it fires, the values are not checked at all.
    if (st->opaque_stub && written > first) {
        tc_errorf(s, lit->loc,
                  "'%.*s' is @opaque: its fields are hidden outside its module, so a literal can't set them; build one "
                  "with a function of that module",
                  (int)st->name_len, st->name);
        return;
    }
    for (u32 i = first; i < written; i++) {
        AstLitField *f = &lit->fields[i];
        Rtype v;
        // The value is checked before its field is looked up, so mistakes inside the value are
        // reported even when the field name is unknown.
        check_expr(&v, s, f->value);
        i32 fi = -1;
        for (u32 k = 0; k < st->field_count; k++)
            if (same_name(st->field_names[k], st->field_name_lens[k], f->name, f->name_len)) fi = (i32)k;
        if (fi < 0) {
            tc_errorf(s, lit->loc, "unknown field '%.*s' in struct literal: '%.*s' has no such field", (int)f->name_len,
                      f->name, (int)dlen, dname);
            continue;
        }
        Rtype ft = st->field_types[fi];
        if (f->loc.line) sym_field(s, f->name, f->name_len, f->loc, sidx, ft, false);
        // The type check_literal_expr gives an array literal holds a length but no element type,
        // so the elements have to be compared here, where the field's type is known.
        check_array_lit_elems(s, ft, f->value);
        // A float literal has type RK_F64, yet it may initialise any float field, also through an
        // optional or fallible. This must come before type_assignable, which sees the types and
        // not that the value is a literal.
        if (v.kind == RK_F64 && is_float_literal(f->value) && is_float_kind(float_target(ft).kind)) continue;
        if (type_assignable(ft, v)) continue;
        // Both names are cut to 60 characters: 7 + 60 + 5 + 60 plus the terminator is 133 bytes,
        // which fits in 160.
        char subj[160];
        snprintf(subj, sizeof subj, "field '%.*s' of %.*s", (int)(f->name_len > 60 ? 60 : f->name_len), f->name,
                 (int)(dlen > 60 ? 60 : dlen), dname);
        SrcLoc at = f->value ? f->value->loc : lit->loc;
        // The specific reporters return true once they have printed something, so the general
        // mismatch is the last resort and a value gets one message from this chain.
        if (!tc_report_const(s, at, ft, v) && !tc_report_narrowing(s, at, subj, ft, v, f->value))
            tc_mismatch(s, at, "struct field type mismatch", ft, v);
    }
    // A union literal gives one field, so the others are not missing and must not receive
    // defaults. That is why this returns before fill_lit_fields.
    if (st->is_union) {
        if (lit->has_rest)
            tc_errorf(s, lit->loc, "'..' zeroes a struct's fields: a literal of the union %.*s gives the one field it holds",
                      (int)dlen, dname);
        return;
    }
    if (st->decl) fill_lit_fields(s, lit, first, st->decl->fields, st->decl->field_count, dname, dlen);
}

// Sorts the declared fields into given, defaulted and missing. Defaults are appended to the
// literal in a new arena array, and the missing names are gathered into one message. Struct
// literals pass first = 0 and variant literals first = 1, so a variant's name in fields[0] is
// never taken for a field of the same name.
void fill_lit_fields(CheckState *s, AstExpr *lit, u32 first, AstField *fields, u32 count, const char *dname, u32 dlen) {
    if (!fields && count) return;
    // Unequal counts mean defaults were appended by an earlier check. A literal with nothing
    // written keeps written_count 0 and gets past this test, but its appended defaults then count
    // as given, so they are not added twice. The literal built by check_or_lift has equal counts
    // and also goes on.
    if (lit->written_count && lit->written_count != lit->field_count) return;  // filled before
    u32 written = lit->field_count;
    char missing[512];
    u32 mlen = 0, mcount = 0;
    bool cut = false;
    missing[0] = 0;
    // Defaults are collected here first because the new array can only be sized once their number
    // is known.
    AstLitField extra[256];
    u32 extra_count = 0;
    for (u32 i = 0; i < count; i++) {
        AstField *df = &fields[i];
        bool given = false;
        for (u32 k = first; k < written; k++)
            if (same_name(lit->fields[k].name, lit->fields[k].name_len, df->name, df->name_len)) given = true;
        if (given) continue;
        if (df->default_) {
            // The folded form is preferred. Without one, only literal kinds that need no
            // evaluation are taken over. The node is shared and not copied, so literals that leave
            // out the same field point at the same default expression. A default that is neither
            // folded nor such a literal is not appended, and it is not counted as missing either.
            AstExpr *v = df->folded_default;
            if (!v) {
                u32 k = df->default_->kind;
                if (k == EXPR_INT || k == EXPR_FLOAT || k == EXPR_STRING || k == EXPR_COLOR || k == EXPR_BOOL ||
                    k == EXPR_NULL || (k == EXPR_ARRAY_LIT && df->default_->elem_count == 0))
                    v = df->default_;
            }
            if (v && extra_count < 256) extra[extra_count++] = AstLitField{df->name, df->name_len, v, SrcLoc{}};
            continue;
        }
        // `..` excuses a missing field, but it is tested after the default, so a declared default
        // still wins over zero.
        if (lit->has_rest) continue;
        // Counting goes on after the list is cut, since the message picks "it" or "them" from the
        // full count.
        mcount++;
        if (cut) continue;
        // Reserves 2 bytes for the ", " separator and 4 for "..." with its terminator. At mlen 500
        // a name of 6 characters gives 512, which reaches the limit, so the dots are written
        // instead of the name and still fit.
        if (mlen + df->name_len + 2 + 4 >= sizeof missing) {
            snprintf(missing + mlen, sizeof missing - mlen, "...");
            cut = true;
            continue;
        }
        mlen += (u32)snprintf(missing + mlen, sizeof missing - mlen, "%s%.*s", mlen ? ", " : "", (int)df->name_len, df->name);
    }
    if (mcount)
        tc_errorf(s, lit->loc, "%.*s { ... } leaves out %s (give %s, add '..' to zero the rest, or declare a default)",
                  (int)dlen, dname, missing, mcount == 1 ? "it" : "them");
    // Missing fields do not stop the fill: defaults found on the way are appended even after the
    // error above.
    if (!extra_count) return;
    AstLitField *nf = zirk_arena_array<AstLitField>(s->arena, written + extra_count);
    if (!nf) {
        check_oom(s, lit->loc);
        return;
    }
    // With nothing written, lit->fields may be null, and memcpy must not be given a null source
    // even for zero bytes.
    if (written) memcpy(nf, lit->fields, written * sizeof *nf);
    // Defaults go behind the written fields. written_count relies on that order to separate the
    // two groups, and so does fields[0] holding a variant's name.
    memcpy(nf + written, extra, extra_count * sizeof *nf);
    lit->fields = nf;
    lit->written_count = written;
    lit->field_count = written + extra_count;
}

// Stores on the node the type that an `or` expression yields. Void, error and vector values store
// null instead, which also clears whatever an earlier check of the same node left there.
void note_or_value(CheckState *s, AstExpr *e, Rtype value) {
    if (value.kind == RK_VOID || value.kind == RK_ERROR || value.kind == RK_VECTOR) {
        e->or_value_type = nullptr;
        return;
    }
    e->or_value_type = type_ref_of(s, value, e->loc);
}

// ---------------------------------------------------------------------------
// Components: props, required props, event bindings

void check_prop_value(CheckState *s, AstProp *prop, AstExpr *v) {
    // A prop without a value is accepted as it is. A prop without a declared type takes whatever
    // its value turns out to be, but the value itself is still checked.
    if (!v) return;
    Rtype vt;
    check_expr(&vt, s, v);
    if (!prop->type) return;
    Rtype pt;
    resolve_type_ref(&pt, s, prop->type);
    check_array_lit_elems(s, pt, v);
    // The same allowance for float literals as in check_struct_lit_fields: an f64 literal may set
    // an f32 prop, also through an optional or fallible.
    if (vt.kind == RK_F64 && is_float_literal(v) && is_float_kind(float_target(pt).kind)) return;
    if (type_assignable(pt, vt)) return;
    char subj[120];
    snprintf(subj, sizeof subj, "prop '%.*s'", (int)(prop->name_len > 80 ? 80 : prop->name_len), prop->name);
    // From the most specific message to the least. The short circuit keeps a second report from
    // following the first.
    if (tc_report_nullable(s, v->loc, pt, vt, v) || tc_report_narrowing(s, v->loc, subj, pt, vt, v)) return;
    tc_errorf(s, v->loc, "prop '%.*s' is '%s', got '%s'%s%s", (int)prop->name_len, prop->name, rtype_name(s, pt),
              rtype_name(s, vt), mismatch_hint(s, pt, vt), int_ptr_hint(pt, vt));
}

static bool lit_sets(AstExpr *lit, const char *name, u32 len) {
    for (u32 i = 0; i < lit->field_count; i++)
        if (same_name(lit->fields[i].name, lit->fields[i].name_len, name, len)) return true;
    return false;
}

// Resolves the handler's name to a function and compares its parameters and result with what the
// event passes. cmp_event_handler gets the first try and returns true when nothing is left to do
// here. `owner` is the component whose code contains the binding, not the one that declares the
// event.
void check_event_binding(CheckState *s, AstEvent *ev, AstExpr *h, SrcLoc loc, AstComponent *owner) {
    if (cmp_event_handler(s, ev, h, owner)) return;
    if (!h || (h->kind != EXPR_IDENT && h->kind != EXPR_FIELD)) {
        tc_errorf(s, h ? h->loc : loc, "event binding '%.*s' must name a function", (int)ev->name_len, ev->name);
        return;
    }
    TcFn *fn = nullptr;
    u32 skip = 0;
    if (h->kind == EXPR_FIELD) {
        i32 i = find_module_fn(s, h);
        if (i < 0) {
            // report_module_member may have a more precise message about the member. The general
            // one is printed only if it reported nothing.
            if (!report_module_member(s, h))
                tc_errorf(s, h->loc, "event binding '%.*s' must name a function", (int)ev->name_len, ev->name);
            return;
        }
        fn = &s->fns[i];
    } else {
        // A method of the owner comes before a free function of the same name. In a component
        // `Panel`, the handler `tap` is first looked up as `Panel__tap`. Names that would not fit
        // the buffer with their terminator skip this step and are tried as free functions.
        if (owner && owner->name_len + 2 + h->name_len < 256) {
            char buf[256];
            int n = snprintf(buf, sizeof buf, "%.*s__%.*s", (int)owner->name_len, owner->name, (int)h->name_len, h->name);
            i32 i = find_fn(s, buf, (u32)n);
            if (i >= 0) {
                fn = &s->fns[i];
                // The receiver is parameter 0 and the event does not supply it, so it is left out
                // of the comparison. A method with a receiver and one more parameter has
                // param_count 2, skip 1 and hp 1, which matches an event with one parameter.
                skip = fn->has_receiver ? 1 : 0;
            }
        }
        if (!fn) {
            i32 i = find_fn(s, h->name, h->name_len);
            if (i >= 0) fn = &s->fns[i];
        }
        if (!fn) {
            tc_errorf(s, h->loc, "undefined handler function '%.*s' for event '%.*s'", (int)h->name_len, h->name,
                      (int)ev->name_len, ev->name);
            return;
        }
    }
    Rtype eparams[AST_MAX_EVENT_PARAMS];
    for (u32 i = 0; i < ev->param_count && i < AST_MAX_EVENT_PARAMS; i++) resolve_type_ref(&eparams[i], s, ev->params[i].type);
    // The counts are unsigned, so a plain subtraction could wrap around if skip were larger than
    // param_count.
    u32 hp = fn->param_count > skip ? fn->param_count - skip : 0;
    const char *reason = nullptr;
    if (hp != ev->param_count) {
        reason = "parameter count differs";
    } else {
        // Both comparisons run over the parameters: `strict` takes const into account and `loose`
        // does not. If only the strict one fails, the message can say that const is the whole
        // difference.
        bool strict = true, loose = true;
        for (u32 i = 0; i < hp; i++) {
            if (!types_match(&fn->param_types[i + skip], &eparams[i], true)) strict = false;
            if (!types_match(&fn->param_types[i + skip], &eparams[i], false)) loose = false;
        }
        // The result is looked at only when the parameters agree. An RK_ERROR result is let
        // through so that a broken declaration does not cause a second message here.
        if (!strict) reason = loose ? "parameter types differ only in const" : "parameter types differ";
        else if (fn->result.kind != RK_VOID && fn->result.kind != RK_ERROR) reason = "a handler returns nothing";
    }
    if (reason) {
        // The void type stands for the result in the printed signature of the event, next to the
        // handler's real one.
        Rtype v = rt(RK_VOID);
        tc_errorf(s, h->loc, "event handler mismatch: '%.*s' is '%s', but event '%.*s' needs '%s' (%s)",
                  (int)h->name_len, h->name, fn_type_name(s, fn->param_types + skip, hp, &fn->result, false),
                  (int)ev->name_len, ev->name, fn_type_name(s, eparams, ev->param_count, &v, false), reason);
    }
}

// ---------------------------------------------------------------------------
// Struct, variant and component literals

static Rtype *check_struct_lit(Rtype *out, CheckState *s, AstExpr *e) {
    // Tries the possible meanings of the literal in a fixed order: component, plain struct, then
    // the dotted forms, which are a variant of a tagged union or a struct from a module. A
    // component comes first and so hides a struct of the same name.
    bool qualified = false;
    i32 ci = struct_lit_component(s, e, &qualified);
    if (ci >= 0) {
        AstComponent *c = s->components[ci].decl;
        // In a qualified component literal fields[0] is part of the name, so the props and events
        // start at index 1.
        u32 start = qualified ? 1 : 0;
        for (u32 i = start; i < e->field_count; i++) {
            AstLitField *f = &e->fields[i];
            AstEvent *ev = nullptr;
            for (u32 k = 0; k < c->event_count; k++)
                if (same_name(c->events[k].name, c->events[k].name_len, f->name, f->name_len)) ev = &c->events[k];
            if (ev) {
                // Events are searched before props, so an event wins if both share a name. The
                // handler is looked up from cur_component, where this literal is written, and not
                // from `c`, which is being instantiated.
                check_event_binding(s, ev, f->value, e->loc, s->cur_component);
                continue;
            }
            AstProp *p = nullptr;
            for (u32 k = 0; k < c->prop_count; k++)
                if (same_name(c->props[k].name, c->props[k].name_len, f->name, f->name_len)) p = &c->props[k];
            if (p) {
                check_prop_value(s, p, f->value);
                continue;
            }
            Rtype t;
            check_expr(&t, s, f->value);
            tc_errorf(s, e->loc, "unknown prop in component instantiation");
        }
        // Each missing prop gets its own message. Unlike struct fields, defaults of props are not
        // written into the literal here.
        for (u32 k = 0; k < c->prop_count; k++)
            if (!c->props[k].default_ && !lit_sets(e, c->props[k].name, c->props[k].name_len))
                tc_errorf(s, e->loc, "missing prop '%.*s' in %.*s: it has no default", (int)c->props[k].name_len,
                          c->props[k].name, (int)c->name_len, c->name);
        if (e->has_rest)
            tc_errorf(s, e->loc, "'..' zeroes a struct's fields: a component's props left out of %.*s { ... } take their defaults",
                      (int)c->name_len, c->name);
        // A component instance has the type pointer to u8. `inner` is itself a pointer, so it
        // needs a copy that outlives this call and not the address of a local.
        Rtype *u8t = rt_copy(s, rt(RK_U8));
        *out = rt(RK_PTR);
        out->inner = u8t;
        return out;
    }
    // A first field without a value marks the dotted form: `U.V { a: 1 }` arrives as name `U` with
    // fields `V` and `a: 1`. An empty literal has no first field and is therefore a plain struct.
    if (e->field_count == 0 || e->fields[0].value) {
        i32 si = find_struct_aliased(s, e->name, e->name_len);
        if (si < 0) {
            // The struct is unknown, but the values are still checked so that their own errors
            // come out in the same run.
            for (u32 i = 0; i < e->field_count; i++) {
                Rtype t;
                check_expr(&t, s, e->fields[i].value);
            }
            tc_errorf(s, e->loc, "unknown struct type in literal");
            *out = rt(RK_ERROR);
            return out;
        }
        check_struct_lit_fields(s, e, (u32)si, 0, e->name, e->name_len);
        *out = rt(RK_STRUCT);
        out->index = (u32)si;
        return out;
    }
    // `U { V, ... }` (a variant, written `U.V { ... }`) or `m { T, ... }` (a struct of module m).
    AstLitField *vf = &e->fields[0];
    bool alias = find_import_alias(s, e->name, e->name_len) != nullptr;
    i32 ti = alias ? -1 : find_tagged_aliased(s, e->name, e->name_len);
    if (ti < 0) {
        // An import alias before the dot names a module, never a union: the
        // literal is the struct of that module.
        char buf[256];
        // Joins the two names for the lookup, so `geo` and `Point` become `geo.Point`. The limit
        // of 255 leaves room for the terminator. A longer name skips the lookup and ends in the
        // errors below.
        if (e->name_len + 1 + vf->name_len <= 255) {
            int n = snprintf(buf, sizeof buf, "%.*s.%.*s", (int)e->name_len, e->name, (int)vf->name_len, vf->name);
            i32 si = find_struct_aliased(s, buf, (u32)n);
            if (si >= 0) {
                const char *dn = zirk_arena_strndup(s->arena, buf, (u64)n);
                // Index 1 skips fields[0], which holds the struct's name. If the arena copy
                // failed, length 0 makes the messages print an empty name.
                check_struct_lit_fields(s, e, (u32)si, 1, dn ? dn : buf, dn ? (u32)n : 0);
                *out = rt(RK_STRUCT);
                out->index = (u32)si;
                return out;
            }
        }
        for (u32 i = 1; i < e->field_count; i++) {
            Rtype t;
            check_expr(&t, s, e->fields[i].value);
        }
        if (unknown_alias(s, e->name, e->name_len)) {
            s->silent_errors++;  // the import was reported where it is declared
            *out = rt(RK_ERROR);
            return out;
        }
        if (alias) {
            // Rebuilds the dotted name as a field expression so that report_module_member can
            // explain it like any other `module.member`. Both nodes live on the stack and must not
            // be linked into the tree.
            AstExpr probe;
            memset(&probe, 0, sizeof probe);
            AstExpr base;
            memset(&base, 0, sizeof base);
            base.kind = EXPR_IDENT;
            base.loc = e->loc;
            base.name = e->name;
            base.name_len = e->name_len;
            probe.kind = EXPR_FIELD;
            probe.loc = e->loc;
            probe.base = &base;
            probe.name = vf->name;
            probe.name_len = vf->name_len;
            if (report_module_member(s, &probe)) {
                *out = rt(RK_ERROR);
                return out;
            }
            tc_errorf(s, e->loc, "unknown struct type in literal");
        } else {
            tc_errorf(s, e->loc, "unknown tagged type in variant construction");
        }
        *out = rt(RK_ERROR);
        return out;
    }
    TcTagged *tg = &s->tagged[ti];
    AstTaggedVariant *var = nullptr;
    for (u32 i = 0; i < tg->variant_count; i++)
        if (same_name(tg->variants[i].name, tg->variants[i].name_len, vf->name, vf->name_len)) var = &tg->variants[i];
    *out = rt(RK_TAGGED);
    // The union is known from here on, so even an unknown variant or a bad field yields the
    // union's type, and code that uses the literal is not flagged again because of it.
    out->index = (u32)ti;
    // The same boundary as in check_struct_lit_fields, except that fields[0], the variant's name,
    // is counted too. The count is therefore at least 1 and the loops below start at 1.
    u32 written = e->written_count ? e->written_count : e->field_count;
    if (!var) {
        tc_errorf(s, e->loc, "unknown variant in tagged type");
        for (u32 i = 1; i < written; i++) {
            Rtype t;
            check_expr(&t, s, e->fields[i].value);
        }
        return out;
    }
    if (vf->loc.line) sym_tagged_variant(s, vf->name, vf->name_len, vf->loc, (u32)ti, false);
    for (u32 i = 1; i < written; i++) {
        AstLitField *f = &e->fields[i];
        Rtype v;
        check_expr(&v, s, f->value);
        AstField *df = nullptr;
        for (u32 k = 0; k < var->field_count; k++)
            if (same_name(var->fields[k].name, var->fields[k].name_len, f->name, f->name_len)) df = &var->fields[k];
        if (df && f->loc.line) sym_tagged_field(s, f->name, f->name_len, f->loc, (u32)ti, var->name, var->name_len, false);
        if (!df) {
            tc_errorf(s, f->value ? f->value->loc : e->loc, "variant '%.*s.%.*s' has no field '%.*s'", (int)e->name_len,
                      e->name, (int)var->name_len, var->name, (int)f->name_len, f->name);
            continue;
        }
        Rtype ft;
        resolve_type_ref_lenient(&ft, s, df->type);
        // A side that is already RK_ERROR is skipped, as comparing it could only add a follow-on
        // message.
        if (v.kind == RK_ERROR || ft.kind == RK_ERROR) continue;
        // Three names cut to 60 characters and the fixed text take at most 193 bytes plus the
        // terminator, which fits in 200.
        char label[200];
        snprintf(label, sizeof label, "field '%.*s' of %.*s.%.*s", (int)(f->name_len > 60 ? 60 : f->name_len), f->name,
                 (int)(e->name_len > 60 ? 60 : e->name_len), e->name, (int)(var->name_len > 60 ? 60 : var->name_len),
                 var->name);
        SrcLoc at = f->value ? f->value->loc : e->loc;
        if (!tc_report_const(s, at, ft, v)) check_init_value(s, at, label, ft, v, f->value);
    }
    // A variant without fields has nothing to fill in or to miss. Otherwise the joined name is
    // built for the messages, and an empty one stands in when it would not fit or the copy fails.
    if (var->field_count) {
        char dn[256];
        u32 dl = 0;
        if (e->name_len + 1 + var->name_len <= 255)
            dl = (u32)snprintf(dn, sizeof dn, "%.*s.%.*s", (int)e->name_len, e->name, (int)var->name_len, var->name);
        else dn[0] = 0;
        const char *dp = zirk_arena_strndup(s->arena, dn, dl);
        fill_lit_fields(s, e, 1, var->fields, var->field_count, dp ? dp : "", dp ? dl : 0);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Interpolation, or-return, or-block, if

static Rtype *check_interp(Rtype *out, CheckState *s, AstExpr *e) {
    // The array runs parallel to `parts` and is kept when the node is checked again. If it can't
    // be allocated, the parts are still checked and their codes are dropped further down.
    if (!e->interp_formats && e->part_count) {
        e->interp_formats = zirk_arena_array<u8>(s->arena, e->part_count);
        if (!e->interp_formats) check_oom(s, e->loc);
    }
    // Parts alternate between text at even indices and expressions at odd ones, hence the start at
    // 1 and the step of 2. In a string with 3 parts only parts[1] is checked.
    for (u32 i = 1; i < e->part_count; i += 2) {
        AstExpr *p = e->parts[i];
        Rtype t;
        check_expr(&t, s, p);
        // Stays 0 for a part that was refused or is already an error. Several types can share a
        // code: a color gets 3, as signed integers do.
        u8 code = 0;
        SrcLoc at = p ? p->loc : e->loc;
        // When interp_rule is set it is the text of a stricter rule that admits integers only.
        // Integers still go through the switch below to get their code.
        if (e->interp_rule && !is_int_kind(t.kind) && t.kind != RK_ERROR) {
            tc_errorf(s, at, "%s, given %s", e->interp_rule, rtype_name(s, t));
        } else {
            switch (t.kind) {
            case RK_STRING: code = 1; break;
            case RK_SLICE:
                if (t.inner && (t.inner->kind == RK_U8 || t.inner->kind == RK_I8)) code = 2;
                else tc_errorf(s, at, "cannot interpolate '%s': name the field or element to print", rtype_name(s, t));
                break;
            case RK_COLOR: code = 3; break;
            case RK_BOOL: code = 5; break;
            case RK_ENUM: code = 6; break;
            case RK_F32: code = 7; break;
            case RK_F64: code = 8; break;
            case RK_CT_HANDLE: code = 9; break;
            case RK_PTR:
                if (t.nullable)
                    tc_errorf(s, at, "cannot interpolate the optional '%s': unwrap it ({x!}) or test it for null first",
                              rtype_name(s, t));
                else tc_errorf(s, at, "cannot interpolate '%s': name the field or element to print", rtype_name(s, t));
                break;
            case RK_OPTIONAL:
                tc_errorf(s, at, "cannot interpolate the optional '%s': unwrap it ({x!}) or test it for null first",
                          rtype_name(s, t));
                break;
            case RK_STRUCT: case RK_ARRAY: case RK_TAGGED:
                tc_errorf(s, at, "cannot interpolate '%s': name the field or element to print", rtype_name(s, t));
                break;
            case RK_FALLIBLE:
                tc_errorf(s, at, "cannot interpolate '%s', which may be an error: handle it with 'or' first",
                          rtype_name(s, t));
                break;
            case RK_FN:
                // A function value has no text of its own; lowering would
                // print its index.
                tc_errorf(s, at, "cannot interpolate the function '%s': call it to print its result", rtype_name(s, t));
                break;
            default:
                // Reached by the kinds not named above. Signed is tested first because is_int_kind
                // alone does not tell the two apart. RK_ERROR prints nothing here.
                if (is_signed_kind(t.kind)) code = 3;
                else if (is_int_kind(t.kind)) code = 4;
                break;
            }
            // Floats need one more thing than a code: the module must have an import marked
            // is_float_format. If it has, formats_float records that float formatting is used.
            if (is_float_kind(t.kind)) {
                bool has_conv = false;
                for (AstImport *im = s->module->imports; im; im = im->next)
                    if (im->is_float_format) has_conv = true;
                if (has_conv) s->formats_float = true;
                else
                    tc_errorf(s, at,
                              "interpolating a float formats it with the stdlib module conv, which is not on the include "
                              "path");
            }
        }
        if (e->interp_formats) e->interp_formats[i] = code;
    }
    // A comptime function is exempt from the t0 ban on allocation. Code outside a function, where
    // cur_fn is null, is not.
    if ((!s->cur_fn || !s->cur_fn->is_comptime) && s->module->profile == AST_PROFILE_T0)
        tc_errorf(s, e->loc, "string interpolation allocates; t0 has no implicit allocation (format into a buffer instead)");
    *out = rt(RK_STRING);
    return out;
}

// The value an `or` yields from its operand's type.
static Rtype or_value_of(Rtype x) {
    // An optional or fallible gives its inner type and a pointer loses its null, so an optional
    // i32 becomes i32. Anything else comes back unchanged, which keeps RK_ERROR as RK_ERROR.
    if ((x.kind == RK_OPTIONAL || x.kind == RK_FALLIBLE) && x.inner) return *x.inner;
    if (x.kind == RK_PTR) {
        x.nullable = 0;
        return x;
    }
    return x;
}

// `x or return T.V` where V has fields: the error of x is lifted into the
// one-field variant V of the function's own error union, by rewriting the
// expression into `x or { return T { V, field: err }; }`.
static Rtype *check_or_lift(Rtype *out, CheckState *s, AstExpr *e, i32 ti, i32 vi, const char *tname, u32 tlen) {
    // check_or_return calls this for a variant that has fields, and with `vi` at -1 for a name the
    // union lacks, so that the error is given here. The result type is set before the tests, so
    // every early exit still returns the value the `or` yields and leaves `e` as it was.
    AstExpr *v = e->value;
    SrcLoc at = v->loc;
    char subj[256];
    snprintf(subj, sizeof subj, "%.*s.%.*s", (int)tlen, tname, (int)v->name_len, v->name);
    Rtype x;
    check_expr(&x, s, e->expr);
    *out = or_value_of(x);
    Rtype res = s->cur_result;
    if (res.kind == RK_ERROR) return out;
    if (vi < 0) {
        tc_errorf(s, at, "'%.*s' has no variant '%.*s'", (int)tlen, tname, (int)v->name_len, v->name);
        return out;
    }
    if (res.kind != RK_FALLIBLE || !res.second) {
        tc_errorf(s, at,
                  "'or return %s' lifts the error into a variant of this function's error type, but this function "
                  "returns '%s', not errors",
                  subj, rtype_name(s, res));
        return out;
    }
    Rtype es = *res.second;
    if (es.kind != RK_TAGGED) {
        if (es.kind != RK_ERROR)
            tc_errorf(s, at,
                      "'or return %s' lifts the error into a variant of this function's error type, but '%s' is not a "
                      "tagged union",
                      subj, rtype_name(s, es));
        return out;
    }
    // Tagged unions are compared by their index in s->tagged, so a union with the same variants
    // under another index does not count.
    if ((i32)es.index != ti) {
        tc_errorf(s, at, "'%s' is not a variant of this function's error type '%s'", subj, rtype_name(s, es));
        return out;
    }
    AstTaggedVariant *var = &s->tagged[ti].variants[vi];
    if (var->field_count != 1) {
        tc_errorf(s, at, "'%s' has %u fields: 'or return %s' needs a variant with exactly one, of the type of the error "
                         "passed on",
                  subj, var->field_count, subj);
        return out;
    }
    // An operand that failed to check is dropped only now, after the tests on the function's
    // result and the variant, so mistakes in those are still reported.
    if (x.kind == RK_ERROR) return out;
    if (x.kind != RK_FALLIBLE || !x.second) {
        tc_errorf(s, at, "'or return %s' lifts an error, but '%s' has none: a null is not an error", subj, rtype_name(s, x));
        return out;
    }
    Rtype ft;
    resolve_type_ref(&ft, s, var->fields[0].type);
    if (ft.kind == RK_ERROR) return out;
    // The types must be equal. No conversion is tried, as the error goes into the field exactly as
    // it was passed on.
    if (!types_equal(&ft, x.second)) {
        tc_errorf(s, at,
                  "'%s' holds a '%s' (field '%.*s'), but the error passed on is a '%s': the field's type must be the "
                  "error's type",
                  subj, rtype_name(s, ft), (int)var->fields[0].name_len, var->fields[0].name, rtype_name(s, *x.second));
        return out;
    }
    // The rewrite: every new node at the variant's position.
    AstLitField *fields = zirk_arena_array<AstLitField>(s->arena, 2);
    AstExpr *lit = zirk_arena_new<AstExpr>(s->arena);
    AstExpr *errname = zirk_arena_new<AstExpr>(s->arena);
    AstStmt *ret = zirk_arena_new<AstStmt>(s->arena);
    AstStmt *blk = zirk_arena_new<AstStmt>(s->arena);
    // `tname` points into a stack buffer of check_or_return, while the new literal stays in the
    // tree, so it needs a copy in the arena.
    char *tn = zirk_arena_strndup(s->arena, tname, tlen);
    // Everything is allocated before `e` is touched. If one allocation fails, the expression keeps
    // its old, complete form.
    if (!fields || !lit || !errname || !ret || !blk || !tn) {
        check_oom(s, at);
        return out;
    }
    errname->kind = EXPR_IDENT;
    errname->loc = at;
    errname->name = "err";
    errname->name_len = 3;
    // A first field with a null value is what check_struct_lit recognises as the dotted form. For
    // `x or return E.Io`, where Io has the field `cause`, the literal built is `E { Io, cause: err
    // }`.
    fields[0] = AstLitField{v->name, v->name_len, nullptr, SrcLoc{}};
    fields[1] = AstLitField{var->fields[0].name, var->fields[0].name_len, errname, SrcLoc{}};
    lit->kind = EXPR_STRUCT_LIT;
    lit->loc = at;
    lit->name = tn;
    lit->name_len = tlen;
    lit->fields = fields;
    lit->field_count = 2;
    lit->written_count = 2;
    ret->kind = STMT_RETURN;
    ret->loc = at;
    ret->expr = lit;
    blk->kind = STMT_BLOCK;
    blk->loc = at;
    blk->stmts = ret;
    // The locals are restored afterwards to take `err` out of scope again. had_error is cleared so
    // that a failure of this block can be told from an earlier one, and the two are merged after
    // the check.
    u32 saved = s->local_count;
    bool had = s->had_error;
    s->had_error = false;
    // `e` is not an or-block yet, so the `err` that check_or_block would declare has to be put in
    // scope here for the new return to resolve it.
    CheckLocal l;
    memset(&l, 0, sizeof l);
    l.name = "err";
    l.name_len = 3;
    l.type = *x.second;
    push_local(s, &l);
    check_stmt(s, blk);
    bool failed = s->had_error;
    s->had_error = had || failed;
    s->local_count = saved;
    // The node is rewritten only after the block passed. From then on a further check goes through
    // check_or_block, while a failed node stays an `or return` and takes this path again.
    if (!failed) {
        // `value` and `block` share a slot: keep the operand, clear the rest.
        AstExpr *operand = e->expr;
        zirk_ast_expr_rekind(e, EXPR_OR_BLOCK);
        e->expr = operand;
        e->block = blk;
    }
    return out;
}

// Handles three forms. `or return T.V` with a variant that has fields goes to check_or_lift, any
// other value is checked as a return statement, and the bare form passes on the operand's error or
// null, which the function's result type must allow.
static Rtype *check_or_return(Rtype *out, CheckState *s, AstExpr *e) {
    if (s->defer_depth)
        tc_errorf(s, e->loc,
                  "no 'or return' in %s: it runs as its scope exits and cannot leave the function itself (handle the "
                  "error with 'or { }')",
                  s->in_errdefer ? "an errdefer" : "a defer");
    AstExpr *val = e->value;
    // Looks for a type name before the last dot, either `T.V` or `m.T.V`. A local or global of the
    // same name hides the type, so `v.x` with a variable `v` stays an ordinary value. `tl` stays
    // -1 when the shape does not fit or the name is too long.
    if (val && val->kind == EXPR_FIELD && val->base) {
        AstExpr *b = val->base;
        char tn[256];
        int tl = -1;
        if (b->kind == EXPR_IDENT && !find_local(s, b->name, b->name_len) && !find_global(s, b->name, b->name_len) &&
            b->name_len < 256)
            tl = snprintf(tn, sizeof tn, "%.*s", (int)b->name_len, b->name);
        else if (b->kind == EXPR_FIELD && b->base && b->base->kind == EXPR_IDENT &&
                 !find_local(s, b->base->name, b->base->name_len) && !find_global(s, b->base->name, b->base->name_len) &&
                 b->base->name_len + 1 + b->name_len <= 255)
            tl = snprintf(tn, sizeof tn, "%.*s.%.*s", (int)b->base->name_len, b->base->name, (int)b->name_len, b->name);
        i32 ti = tl > 0 ? find_tagged_aliased(s, tn, (u32)tl) : -1;
        if (ti >= 0) {
            i32 vi = -1;
            TcTagged *tg = &s->tagged[ti];
            for (u32 i = 0; i < tg->variant_count; i++)
                if (same_name(tg->variants[i].name, tg->variants[i].name_len, val->name, val->name_len)) vi = (i32)i;
            // A variant without fields needs no lifting and falls through to the ordinary return
            // below. An unknown one is sent to check_or_lift for its message.
            if (vi < 0 || tg->variants[vi].field_count) {
                check_or_lift(out, s, e, ti, vi, tn, (u32)tl);
                note_or_value(s, e, *out);
                return out;
            }
        }
    }
    Rtype x;
    check_expr(&x, s, e->expr);
    Rtype res = s->cur_result;
    if (e->value) {
        // A temporary return statement gives the value the same checks as a written `return`. It
        // lives on the stack, and the tree keeps just the expression.
        AstStmt ret;
        memset(&ret, 0, sizeof ret);
        ret.kind = STMT_RETURN;
        ret.loc = e->value->loc;
        ret.expr = e->value;
        // An `or return` inside a defer was already reported at the top. With the depth at 0 the
        // return is checked for its value alone, and the old depth must be put back for the code
        // that follows.
        u32 dd = s->defer_depth;
        s->defer_depth = 0;
        check_stmt(s, &ret);
        s->defer_depth = dd;
    } else if (x.kind == RK_FALLIBLE && x.second && res.kind != RK_ERROR) {
        // Bare form on a fallible operand: the function must return errors, and of the same type,
        // since nothing maps one error to another here. Types already marked as errors are let by
        // in silence.
        if (res.kind != RK_FALLIBLE || !res.second) {
            const char *en = rtype_name(s, *x.second);
            tc_errorf(s, e->loc,
                      "'or return' passes on a '%s' error, but this function returns '%s', not errors: handle it with "
                      "`or { ... }`, or declare the function '-> T or %s'",
                      en, rtype_name(s, res), en);
        } else if (x.second->kind != RK_ERROR && res.second->kind != RK_ERROR && !types_equal(x.second, res.second)) {
            const char *fe = rtype_name(s, *res.second);
            tc_errorf(s, e->loc,
                      "'or return' passes on a '%s' error, but this function returns '%s' errors: map it (`or return "
                      "%s.X;` or `or { return ...; }`)",
                      rtype_name(s, *x.second), fe, fe);
        }
    } else if ((x.kind == RK_OPTIONAL || x.kind == RK_PTR) && !bare_or_return_on_null_ok(res)) {
        // A null carries no error to pass on, so the bare form depends on whether the function's
        // result gives it something to return.
        tc_errorf(s, e->loc,
                  "'or return' on a null '%s' has no value to return: this function returns '%s'; write `or return "
                  "<value>` or handle it with `or { ... }`",
                  rtype_name(s, x), rtype_name(s, res));
    }
    // The value left after the `or` is the inner type, or the pointer without its null. This runs
    // even after an error above, so the surrounding code still gets a usable type.
    if ((x.kind == RK_OPTIONAL || x.kind == RK_FALLIBLE) && x.inner) {
        *out = *x.inner;
        note_or_value(s, e, *out);
        return out;
    }
    if (x.kind == RK_PTR) {
        *out = x;
        out->nullable = 0;
        note_or_value(s, e, *out);
        return out;
    }
    if (x.kind == RK_ERROR) {
        *out = x;
        return out;
    }
    tc_errorf(s, e->loc, "cannot use 'or' on non-optional, non-fallible type");
    *out = x;
    return out;
}

static Rtype *check_or_block(Rtype *out, CheckState *s, AstExpr *e) {
    // The mark applies to this expression alone. It is read and cleared before the operand is
    // checked, so that nested `or` blocks do not inherit it. When it was set, the block need not
    // produce a value.
    bool stmt_mark = s->stmt_expr_mark;
    s->stmt_expr_mark = false;
    Rtype x;
    check_expr(&x, s, e->expr);
    if (x.kind != RK_PTR && x.kind != RK_OPTIONAL && x.kind != RK_FALLIBLE && x.kind != RK_ERROR)
        tc_errorf(s, e->loc, "cannot use 'or' on non-optional, non-fallible type");
    // Remembers the scope before `err` is added. Only a fallible operand has an `err`; for an
    // optional or a pointer the name is not declared.
    u32 saved = s->local_count;
    if (x.kind == RK_FALLIBLE && x.second) {
        CheckLocal l;
        memset(&l, 0, sizeof l);
        l.name = "err";
        l.name_len = 3;
        l.type = *x.second;
        push_local(s, &l);
    }
    Rtype value;
    if (x.kind == RK_PTR) {
        value = x;
        value.nullable = 0;
    } else if ((x.kind == RK_OPTIONAL || x.kind == RK_FALLIBLE) && x.inner) {
        value = *x.inner;
    } else {
        value = x;
    }
    AstStmt *blk = e->block;
    // When a value is needed the statements are walked by hand, because the last one must be
    // compared with the type it stands in for. Otherwise the block is checked like any other.
    if (blk && blk->kind == STMT_BLOCK && value.kind != RK_VOID && value.kind != RK_ERROR && !stmt_mark) {
        // check_stmt is not called on the block itself here, so its nesting level has to be
        // counted by hand and taken back after the loop.
        s->block_depth++;
        AstStmt *last = nullptr;
        for (AstStmt *st = blk->stmts; st; st = st->next) {
            last = st;
            // Only the last statement can be the value, and only when it was written without a
            // ';'. In `x or { log(); 0 }` the call is checked as a statement and `0` as the value.
            if (!st->next && e->ends_in_value && st->kind == STMT_EXPR && st->expr) {
                Rtype v;
                check_expr(&v, s, st->expr);
                // A last expression that never returns control, such as `@trap`, needs no value.
                // This is the final statement, so `continue` also ends the loop.
                if (stmt_diverges(st) || v.kind == RK_ERROR) continue;
                if (v.kind == RK_VOID) {
                    tc_errorf(s, st->loc, "this `or { }` block stands in for a value, but its last expression has none");
                } else if (!value_assignable(value, v, st->expr)) {
                    if (!tc_report_narrowing(s, st->loc, "the value of this `or { }` block", value, v, st->expr))
                        tc_errorf(s, st->loc,
                                  "the value of this `or { }` block does not match the type it stands in for ('%s')",
                                  rtype_name(s, v));
                }
            } else {
                check_stmt(s, st);
            }
        }
        s->block_depth--;
        // Without a value the block must leave through its last statement. A trailing ';' gets a
        // message of its own. An empty block has no last statement and gets the general one.
        if (!e->ends_in_value && !(last && stmt_diverges(last))) {
            if (last && last->kind == STMT_EXPR && last->expr)
                tc_errorf(s, last->loc,
                          "this `or { }` block has no value: a trailing ';' makes it void. Drop the ';' to make the last "
                          "expression the block's value (`or { 0 }`), or end the block with `return`, `break`, "
                          "`continue`, `@trap` or `@compile_error`");
            else
                tc_errorf(s, blk->loc,
                          "this `or { }` block has no value: end it with an expression without ';' (`or { 0 }`), or "
                          "with `return`, `break`, `continue`, `@trap` or `@compile_error`");
        }
    } else if (blk) {
        check_stmt(s, blk);
    }
    // Drops `err` together with any locals the hand-walked statements declared, so none of them is
    // visible after the expression.
    s->local_count = saved;
    note_or_value(s, e, value);
    *out = value;
    return out;
}

static Rtype *check_if_value(Rtype *out, CheckState *s, AstExpr *e) {
    // An `if` value needs code of a comptime function, a unit and both branches. In other cases
    // nothing inside it is checked, and this is the one message.
    if (!s->unit || !s->cur_fn || !s->cur_fn->is_comptime || !e->then || !e->else_) {
        tc_errorf(s, e->loc,
                  "'if' is a statement, not an expression: declare a 'var' and assign it in both branches, or choose "
                  "with @select(c, a, b)");
        *out = rt(RK_ERROR);
        return out;
    }
    Rtype c, a, b;
    check_expr(&c, s, e->cond);
    if (c.kind != RK_BOOL && c.kind != RK_ERROR) tc_errorf(s, e->cond->loc, "condition must be bool");
    check_expr(&a, s, e->then);
    check_expr(&b, s, e->else_);
    if (a.kind == RK_ERROR || b.kind == RK_ERROR) {
        *out = rt(RK_ERROR);
        return out;
    }
    // Only the `then` type is tested here. The `else` type is tied to it by the assignability test
    // that follows.
    if (!is_num_kind(a.kind) && a.kind != RK_BOOL && a.kind != RK_ENUM && a.kind != RK_COLOR && a.kind != RK_CT_HANDLE) {
        tc_errorf(s, e->loc, "an `if` value in @zirk code is a number, bool, enum or type, not %s: assign a var in both branches",
                  rtype_name(s, a));
        *out = rt(RK_ERROR);
        return out;
    }
    // It is enough that one branch fits the type of the other, tried in both directions with the
    // expression itself at hand. The result takes the type of the `then` branch.
    if (!value_assignable(a, b, e->else_) && !value_assignable(b, a, e->then)) {
        tc_errorf(s, e->loc, "the branches of an `if` value are %s and %s: give them one type", rtype_name(s, a),
                  rtype_name(s, b));
        *out = rt(RK_ERROR);
        return out;
    }
    *out = a;
    return out;
}

// Dispatches on the kind of expression. The default case treats the node as an `if` value, so a
// caller must send no kinds beyond these and `if`.
Rtype *check_literal_expr(Rtype *out, CheckState *s, AstExpr *e) {
    switch (e->kind) {
    case EXPR_STRUCT_LIT: return check_struct_lit(out, s, e);
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) {
            Rtype t;
            check_expr(&t, s, e->elems[i]);
        }
        *out = rt(RK_ARRAY);
        // The array type gets a length and no element type. Whoever knows the target type compares
        // the elements afterwards with check_array_lit_elems, as the struct field and prop checks
        // do.
        out->length = e->elem_count;
        return out;
    case EXPR_INTERP: return check_interp(out, s, e);
    case EXPR_OR_RETURN: return check_or_return(out, s, e);
    case EXPR_OR_BLOCK: return check_or_block(out, s, e);
    default: return check_if_value(out, s, e);
    }
}

}  // namespace tc
