// View-lifetime checks: a view (a slice, or a struct or tagged union that
// holds one) stored into a variable, a global, a return value or a
// parameter that keeps it must not point into a temporary that lowering
// frees at the end of the statement: the string a call returned, an element
// of an array literal, the result of a call whose part is viewed. Found in
// the AST before the value is lowered, reported as an error once per node;
// lowering goes on. Also the `@keeps` marks of parameters.
#include <cstring>

#include "lower_ctx.h"


// Literals are turned away first; anything else must resolve, through aliases, to the string
// primitive, count as an owned temporary and have a managed value kind. This is the test the rest
// of the checks build on: a string that passes is freed with the statement, so a slice of its
// bytes must not outlive it.
bool lwr_is_owned_string_temp(LowerContext *c, AstExpr *e) {
    if (!e || e->kind == EXPR_STRING) return false;
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, e));
    if (!t || t->kind != TREF_PRIMITIVE || t->prim != TOK_STRING) return false;
    return lwr_is_owned_temp(c, e) && lwr_vkind_managed(c, lwr_vkind_of_type(c, t));
}

// Can a value of the type hold a slice (with pointers: a reference).
static bool has_view(LowerContext *c, AstTypeRef *t, u32 depth, bool pointers) {
    // Arrays, optionals and error unions are unwrapped in place by going round the loop; only the
    // fields of structs and variants recurse. Both ways add to depth.
    for (;;) {
        t = lwr_resolve_alias(c, t);
        // An unresolved type, or one nested more than eight levels deep, counts as holding no
        // view.
        if (!t || depth > 8) return false;
        switch (t->kind) {
        case TREF_SLICE: return true;
        // A pointer is never followed: what it points at is not part of the value. This also ends
        // the walk for types that refer to themselves through a pointer.
        case TREF_POINTER: return pointers;
        case TREF_ARRAY: case TREF_OPTIONAL: t = t->elem; depth++; continue;
        case TREF_ERROR_UNION: t = t->value; depth++; continue;
        case TREF_NAMED: break;
        default: return false;
        }
        i32 s = lwr_find_struct(c, t->name, t->name_len);
        if (s >= 0) {
            StructLayout *S = &c->structs[s];
            // A struct without a field table gives false, since there is nothing to inspect.
            if (!S->fields) return false;
            for (u32 f = 0; f < S->field_count; f++)
                if (has_view(c, S->fields[f].type, depth + 1, pointers)) return true;
            return false;
        }
        i32 g = lwr_find_tagged_type(c, t->name, t->name_len);
        if (g < 0) return false;
        TaggedLayout *T = &c->tagged[g];
        // One variant with a view is enough, because the type alone does not tell which variant a
        // value will have.
        for (u32 v = 0; v < T->variant_count; v++)
            for (u32 f = 0; f < T->variants[v].field_count; f++)
                if (has_view(c, T->variants[v].fields[f].type, depth + 1, pointers)) return true;
        return false;
    }
}

bool lwr_type_has_view(LowerContext *c, AstTypeRef *t) { return has_view(c, t, 0, false); }

// Counts pointers as well as slices, which is why a parameter of plain pointer type may carry
// @keeps while lwr_type_has_view would say no to it.
static bool type_holds_ref(LowerContext *c, AstTypeRef *t) { return has_view(c, t, 0, true); }

// Walks nested array and struct literals in source order and returns the first owned string
// temporary among their leaves, or null. It looks at no target type, so callers must first know
// that the literal ends up where a view is held.
AstExpr *lwr_lit_viewed_temp(LowerContext *c, AstExpr *e, u32 depth) {
    if (!e || depth > 16) return nullptr;
    if (e->kind == EXPR_ARRAY_LIT) {
        for (u32 i = 0; i < e->elem_count; i++)
            if (AstExpr *t = lwr_lit_viewed_temp(c, e->elems[i], depth + 1)) return t;
        return nullptr;
    }
    if (e->kind == EXPR_STRUCT_LIT) {
        for (u32 i = 0; i < e->field_count; i++)
            if (AstExpr *t = lwr_lit_viewed_temp(c, e->fields[i].value, depth + 1)) return t;
        return nullptr;
    }
    // At depth 0 the expression is not inside a literal at all, so a bare string call gives null
    // here; in [name()] the call sits at depth 1 and is returned.
    return depth >= 1 && lwr_is_owned_string_temp(c, e) ? e : nullptr;
}

// Declared ahead because it and arg_owned_temp call each other for nested calls; the shared depth,
// capped at 16, bounds that recursion.
static AstExpr *view_call_temp(LowerContext *c, AstExpr *call, u32 depth);

// The owned temporary a receiver or argument is, or holds.
static AstExpr *arg_owned_temp(LowerContext *c, AstExpr *e, u32 depth) {
    if (!e || depth > 16 || e->kind == EXPR_STRING) return nullptr;
    if (lwr_is_owned_string_temp(c, e)) return e;
    if (e->kind == EXPR_CALL) {
        // A call with a managed result is itself the temporary. Otherwise its result may still be
        // a view into its own arguments, so the search goes one call further in.
        if (lwr_vkind_managed(c, lwr_expr_vkind(c, e))) return e;
        return view_call_temp(c, e, depth + 1);
    }
    if (e->kind == EXPR_ARRAY_LIT || e->kind == EXPR_STRUCT_LIT) return lwr_lit_viewed_temp(c, e, 0);
    return nullptr;
}

// The owned temporary among the receiver and arguments of a call whose
// result can hold a view (it may view into any of them).
static AstExpr *view_call_temp(LowerContext *c, AstExpr *call, u32 depth) {
    // A result that cannot hold a slice cannot view an argument, so such a call ends the search.
    // With f returning a slice and g an owned string, f(g()) yields the node of g().
    if (!call || call->kind != EXPR_CALL || depth > 16 || !lwr_type_has_view(c, lwr_expr_type(c, call))) return nullptr;
    // The callee has a receiver in its base only when it resolved to a method.
    if (call->callee && zirk_ast_resolved_method(call->callee))
        if (AstExpr *t = arg_owned_temp(c, call->callee->base, depth + 1)) return t;
    for (u32 i = 0; i < call->arg_count; i++)
        if (AstExpr *t = arg_owned_temp(c, call->args[i], depth + 1)) return t;
    return nullptr;
}

static bool ptr_or_slice(LowerContext *c, AstTypeRef *t) {
    t = lwr_resolve_alias(c, t);
    return t && (t->kind == TREF_POINTER || t->kind == TREF_SLICE);
}

// Each step from v down to root passes through a part held by value.
static bool by_value_part_of(LowerContext *c, AstExpr *v, AstExpr *root) {
    // For f().a.b the walk checks the type of f().a, then reaches the root and returns true. A
    // pointer or slice on the way means the part lives outside the root's own storage. The types
    // of v and of the root are not tested here; the caller does that.
    for (AstExpr *e = v; e && e != root; e = e->base) {
        AstExpr *b = e->base;
        if (b == root) return true;
        AstTypeRef *bt = lwr_resolve_alias(c, lwr_expr_type(c, b));
        if (!bt || ptr_or_slice(c, bt)) return false;
    }
    return true;
}

// Strips at most one optional and then one error union, resolving aliases after each step, so that
// a view stored into an optional slice is judged as a slice. Null stays null.
static AstTypeRef *unwrap_target(LowerContext *c, AstTypeRef *t) {
    t = lwr_resolve_alias(c, t);
    if (t && t->kind == TREF_OPTIONAL) t = lwr_resolve_alias(c, t->elem);
    if (t && t->kind == TREF_ERROR_UNION) t = lwr_resolve_alias(c, t->value);
    return t;
}

// Returns the node of the temporary that v, stored as target, would point into, or null. The
// caller sets kind to 0 beforehand; it comes back as the literal kind around the temporary, -1 for
// a method receiver at the top level, or 0. A null target is allowed: field, index and method call
// cases then go by the expression's own type.
AstExpr *lwr_stored_view_temp(LowerContext *c, AstExpr *v, AstTypeRef *target, i32 *kind, u32 depth) {
    for (;;) {
        if (!v || depth > 16) return nullptr;
        AstTypeRef *t = unwrap_target(c, target);
        switch (v->kind) {
        case EXPR_OR_BLOCK: {
            AstStmt *h = v->block;
            AstStmt *last = nullptr;
            if (h && h->kind == STMT_EXPR) {
                last = h;
            } else if (h && h->kind == STMT_BLOCK && v->ends_in_value) {
                for (AstStmt *x = h->stmts; x; x = x->next) last = x;
            } else if (h) {
                return nullptr;
            }
            if (h) {
                if (!last || last->kind != STMT_EXPR) return nullptr;
                // The handler's value is what gets stored on that path, so its last expression
                // takes the place of v and is judged against the same target.
                v = last->expr;
                depth++;
                continue;
            }
            break;
        }
        case EXPR_FIELD:
        case EXPR_INDEX: {
            AstExpr *root = v;
            while (root && (root->kind == EXPR_FIELD || root->kind == EXPR_INDEX)) root = root->base;
            if (!root) return nullptr;
            AstTypeRef *pt = lwr_expr_type(c, v);
            // With no target known, the type of the part itself decides whether a view is stored.
            if (!t) t = unwrap_target(c, pt);
            // The case of f().buf, where buf is an array inside the result and is stored as a
            // slice: the slice points into the result itself. A part that already is a pointer or
            // slice is left out, as copying it does not point into the result's storage.
            if (root->kind == EXPR_CALL && lwr_type_has_view(c, t) && !ptr_or_slice(c, pt) && by_value_part_of(c, v, root)) {
                AstTypeRef *rt = lwr_resolve_alias(c, lwr_expr_type(c, root));
                if (rt && (rt->kind == TREF_ARRAY || (rt->kind == TREF_NAMED && lwr_vkind_managed(c, lwr_vkind_of_type(c, rt)))))
                    return root;
            }
            if ((root->kind == EXPR_ARRAY_LIT || root->kind == EXPR_STRUCT_LIT) && lwr_type_has_view(c, t)) {
                AstExpr *f = lwr_lit_viewed_temp(c, root, 0);
                if (f && *kind == 0) *kind = static_cast<i32>(root->kind);
                return f;
            }
            return nullptr;
        }
        case EXPR_CALL:
            // The result of a method may view its receiver, as in make().view(), so an owned
            // receiver is the temporary to report.
            if (v->callee && zirk_ast_resolved_method(v->callee) && (!t || lwr_type_has_view(c, t)) &&
                lwr_type_has_view(c, lwr_expr_type(c, v))) {
                AstExpr *f = arg_owned_temp(c, v->callee->base, depth + 1);
                if (f) {
                    // Marks a receiver found at the top level, so that lwr_report_stored_view_temp
                    // does not word it as a viewed part of a call's result.
                    if (depth == 0 && *kind == 0) *kind = -1;
                    return f;
                }
            }
            break;
        case EXPR_STRUCT_LIT: {
            i32 s = lwr_find_struct(c, v->name, v->name_len);
            for (u32 i = 0; i < v->field_count; i++) {
                AstLitField *lf = &v->fields[i];
                // An entry without a value is the variant name of T.V { ... } and stores nothing.
                if (!lf->value) continue;
                AstTypeRef *ft = nullptr;
                if (s >= 0 && c->structs[s].fields) {
                    i32 f = lwr_struct_field_index(c, s, lf->name, lf->name_len);
                    if (f >= 0) ft = c->structs[s].fields[f].type;
                } else if (i > 0 && v->field_count && !v->fields[0].value) {
                    // `T.V { ... }`: the field of the variant the first entry names.
                    i32 g = lwr_find_tagged_type(c, v->name, v->name_len);
                    if (g >= 0)
                        for (u32 k = 0; k < c->tagged[g].variant_count; k++) {
                            const TaggedVariantInfo *V = &c->tagged[g].variants[k];
                            if (!lwr_name_eq(V->name, V->name_len, v->fields[0].name, v->fields[0].name_len)) continue;
                            for (u32 f = 0; f < V->field_count; f++)
                                if (lwr_name_eq(V->fields[f].name, V->fields[f].name_len, lf->name, lf->name_len)) ft = V->fields[f].type;
                        }
                }
                AstExpr *f = lwr_stored_view_temp(c, lf->value, ft, kind, depth + 1);
                // The call above looks only at a call's receiver; inside a literal the arguments
                // count too, provided the field can hold a view.
                if (!f && lf->value->kind == EXPR_CALL && lwr_type_has_view(c, ft)) f = view_call_temp(c, lf->value, depth + 1);
                if (f) {
                    // The deepest literal returns first and sets kind; the ones around it find it
                    // nonzero and leave it, so the message names the innermost literal.
                    if (*kind == 0) *kind = EXPR_STRUCT_LIT;
                    return f;
                }
            }
            return nullptr;
        }
        case EXPR_AS: {
            // `s as []const u8` and `s as *const u8` view the string's bytes.
            AstTypeRef *at = lwr_resolve_alias(c, v->type);
            // The cast's own type decides here, whatever the target is.
            if (at && (at->kind == TREF_SLICE || at->kind == TREF_POINTER) && lwr_is_owned_string_temp(c, v->expr))
                return v->expr;
            return nullptr;
        }
        default: break;
        }
        // Step 4: without a target nothing; array literals element by
        // element; an owned temporary string viewed as a slice.
        if (!t) return nullptr;
        if (v->kind == EXPR_ARRAY_LIT && (t->kind == TREF_SLICE || t->kind == TREF_ARRAY) && t->elem) {
            for (u32 i = 0; i < v->elem_count; i++) {
                AstExpr *x = v->elems[i];
                AstExpr *f = lwr_stored_view_temp(c, x, t->elem, kind, depth + 1);
                if (!f && x && x->kind == EXPR_CALL && lwr_type_has_view(c, t->elem)) f = view_call_temp(c, x, depth + 1);
                if (f) {
                    if (*kind == 0) *kind = EXPR_ARRAY_LIT;
                    return f;
                }
            }
            return nullptr;
        }
        // Only a slice target makes a view of the string; a string stored as a string is no view.
        if (v->kind != EXPR_STRING && t->kind == TREF_SLICE && lwr_is_owned_string_temp(c, v)) return v;
        return nullptr;
    }
}

// Returns true the first time a node is seen and records it by address. Asking has this side
// effect, so callers test c->diag beforehand: otherwise a node would be marked without its error
// having been given.
bool lwr_lit_report_once(LowerContext *c, const void *node) {
    for (u32 i = 0; i < c->reported_count; i++)
        if (c->reported_nodes[i] == node) return false;
    if (c->reported_count == c->reported_cap) {
        // Capacity goes 8, 16, 32 and so on. The outgrown array is left to the arena.
        u32 n = c->reported_cap ? c->reported_cap * 2 : 8;
        const void **p = static_cast<const void **>(zirk_arena_alloc(c->arena, sizeof(void *) * n, 8));
        if (!p) return true;  // reported, but not remembered
        if (c->reported_count) memcpy(p, c->reported_nodes, sizeof(void *) * c->reported_count);
        c->reported_nodes = p;
        c->reported_cap = n;
    }
    c->reported_nodes[c->reported_count++] = node;
    return true;
}

static bool is_string_typed(LowerContext *c, AstExpr *e) {
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, e));
    return t && t->kind == TREF_PRIMITIVE && t->prim == TOK_STRING;
}

// True means a temporary was found, even when no diagnostic sink is set or the node was reported
// earlier.
bool lwr_report_stored_view_temp(LowerContext *c, AstExpr *v, AstTypeRef *target) {
    i32 kind = 0;
    AstExpr *t = lwr_stored_view_temp(c, v, target, &kind, 0);
    if (!t) return false;
    if (c->diag && lwr_lit_report_once(c, t)) {
        const char *m;
        // The literal kinds are tested before the string type, because a temporary found in a
        // literal is often a string too. The last message is left for a call whose result is
        // viewed in part, where t is neither v itself nor a receiver.
        if (kind == EXPR_STRUCT_LIT) m = "a temporary in a struct literal would be freed while the view uses it; bind it to a name first";
        else if (kind == EXPR_ARRAY_LIT) m = "a temporary in an array literal would be freed while the view uses it; bind it to a name first";
        else if (is_string_typed(c, t)) m = "a temporary string would be freed while the view uses it; bind it to a name first";
        else if (t->kind != EXPR_CALL || kind == -1 || t == v) m = "a temporary would be freed while the view uses it; bind it to a name first";
        else m = "the call's result would be freed while the view of its part uses it; bind the result to a name first";
        lwr_error(c, t->loc, "%s", m);
    }
    return true;
}

void lwr_check_keeps_params(LowerContext *c, AstFn *d) {
    if (!d || d->is_stub || !c->diag) return;
    for (u32 i = 0; i < d->param_count; i++) {
        AstParam *p = &d->params[i];
        // A condition that is still anything but a bool literal at this point cannot be decided,
        // so it is an error, and the type check below is skipped for that parameter. Both errors
        // use the parameter as their node, giving at most one per parameter.
        if (p->keeps_cond && p->keeps_cond->kind != EXPR_BOOL) {
            if (lwr_lit_report_once(c, p))
                lwr_error(c, p->keeps_cond->loc, "@keeps(c) takes true or false (a generator's `${...}` splice of a compile-time bool)");
        } else if (p->keeps && !type_holds_ref(c, p->type)) {
            if (lwr_lit_report_once(c, p))
                lwr_error(c, p->type ? p->type->loc : d->loc, "@keeps applies to a parameter that holds a view or a pointer: '%.*s' holds neither",
                          static_cast<int>(p->name_len), p->name);
        }
    }
}

// Runs the stored-view check on each argument whose parameter is marked @keeps, since the callee
// holds on to it after the statement. The value of first is the parameter index that the first
// positional argument fills.
void lwr_check_keeps_args(LowerContext *c, AstExpr *call, AstFn *d, u8 first) {
    if (!call || !d || !c->diag) return;
    bool any = false;
    for (u32 i = 0; i < d->param_count; i++) any = any || d->params[i].keeps;
    if (!any) return;
    u32 pos = first;
    for (u32 i = 0; i < call->arg_count; i++) {
        const char *an = call->arg_names ? call->arg_names[i].name : nullptr;
        // Named arguments do not advance pos. With first = 1, the call (x, k: y, z) maps x to
        // parameter 1, y to the one named k and z to parameter 2.
        u32 k;
        if (an) {
            i32 found = -1;
            for (u32 j = 0; j < d->param_count; j++)
                if (lwr_name_eq(d->params[j].name, d->params[j].name_len, an, call->arg_names[i].len)) found = static_cast<i32>(j);
            if (found < 0) continue;
            k = static_cast<u32>(found);
        } else {
            k = pos++;
        }
        // Arguments beyond the parameter list are passed over here.
        if (k >= d->param_count || !d->params[k].keeps) continue;
        i32 kind = 0;
        AstExpr *t = lwr_stored_view_temp(c, call->args[i], d->params[k].type, &kind, 0);
        // The record of reported nodes is shared with the store check, so a temporary already
        // reported there gets no second error.
        if (!t || !lwr_lit_report_once(c, t)) continue;
        const char *what = kind == EXPR_STRUCT_LIT ? " in a struct literal"
                           : kind == EXPR_ARRAY_LIT ? " in an array literal"
                           : is_string_typed(c, t)  ? " string"
                                                    : "";
        lwr_error(c, t->loc, "a temporary%s would be freed while '%.*s' keeps a view of it (parameter '%.*s' is @keeps); bind it to a name first",
                  what, static_cast<int>(d->name_len), d->name, static_cast<int>(d->params[k].name_len), d->params[k].name);
    }
}
