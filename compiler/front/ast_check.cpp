/*
 * Checks a syntax tree for nodes that hold data their kind does not use, and resets nodes that
 * change kind. Three tables map each listed field to its byte range and to the kinds that own it,
 * and the layout check, the per-node checks and the has-field queries read them. The tree check
 * starts from a module, a statement chain or an expression, pushes the roots on an explicit stack,
 * then pops one node at a time, tests it and pushes its children only if it passed. It stops at
 * the first fault, which it prints if a stream was given. The stack, the set of seen nodes and the
 * failure flags live in one walk record that is used for a single run.
 */
#include "ast_check.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Which kind has which field
// ---------------------------------------------------------------------------

namespace {

// One table row: a field's byte range inside its node and the kinds that own it. A kind is a bit
// in a u32, so the tables can describe kinds 0 to 31 only.
struct FieldUse {
    const char *name;
    u32 offset;
    u32 size;
    u32 kinds;  // bit k: kind k has the field
};

#define EK(x) (1u << EXPR_##x)
// The member name is turned into a string as written, so faults and queries use the exact C++
// spelling, including a trailing underscore as in "else_".
#define EF(f, kinds) {#f, (u32)offsetof(AstExpr, f), (u32)sizeof(AstExpr::f), kinds}
// A field left out of the table is not checked at all, and a kind missing from a field's mask
// makes a legal value count as stray. Order matters too: when several fields share a set byte, the
// stray check names the first one listed. Each name should have one row, since the name lookup
// stops at the first match.
const FieldUse k_expr_fields[] = {
    EF(text_len, EK(FLOAT)),
    EF(len, EK(STRING)),
    EF(name_len, EK(IDENT) | EK(FIELD) | EK(STRUCT_LIT) | EK(BUILTIN) | EK(METHOD_CALL)),
    EF(op, EK(BINARY) | EK(UNARY)),
    EF(part_count, EK(INTERP)),
    EF(elem_count, EK(ARRAY_LIT) | EK(INDEX)),
    EF(binding_count, EK(ASYNC_CALL)),
    EF(int_value, EK(INT)),
    EF(float_value, EK(FLOAT)),
    EF(bytes, EK(STRING)),
    EF(color, EK(COLOR)),
    EF(name, EK(IDENT) | EK(FIELD) | EK(STRUCT_LIT) | EK(BUILTIN) | EK(METHOD_CALL)),
    EF(lhs, EK(BINARY) | EK(PIPE)),
    EF(operand, EK(UNARY)),
    EF(callee, EK(CALL)),
    EF(index, EK(INDEX)),
    EF(expr, EK(AS) | EK(IS) | EK(UNWRAP) | EK(OR_RETURN) | EK(OR_BLOCK)),
    EF(parts, EK(INTERP)),
    EF(elems, EK(ARRAY_LIT)),
    EF(cond, EK(IF)),
    EF(call, EK(ASYNC_CALL)),
    EF(text, EK(FLOAT)),
    EF(rhs, EK(BINARY) | EK(PIPE)),
    EF(args, EK(CALL) | EK(BUILTIN) | EK(METHOD_CALL)),
    EF(base, EK(INDEX) | EK(FIELD)),
    EF(type, EK(AS) | EK(IS) | EK(TYPE)),
    EF(fields, EK(STRUCT_LIT)),
    EF(value, EK(OR_RETURN)),
    EF(block, EK(OR_BLOCK)),
    EF(interp_rule, EK(INTERP)),
    EF(then, EK(IF)),
    EF(bindings, EK(ASYNC_CALL)),
    EF(arg_names, EK(CALL)),
    EF(vol, EK(INDEX)),
    EF(field_facts, EK(FIELD)),
    EF(type_arg, EK(BUILTIN)),
    EF(receiver, EK(METHOD_CALL)),
    EF(else_, EK(IF)),
    EF(lowered, EK(ASYNC_CALL)),
    EF(written_count, EK(STRUCT_LIT)),
    EF(arg_count, EK(CALL) | EK(BUILTIN) | EK(METHOD_CALL)),
    EF(field_count, EK(STRUCT_LIT)),
    EF(source, EK(STRING)),
    EF(bool_value, EK(BOOL)),
    EF(has_rest, EK(STRUCT_LIT)),
    EF(is_fan, EK(PIPE)),
    EF(ends_in_value, EK(OR_BLOCK)),
    EF(volatile_, EK(UNARY) | EK(INDEX) | EK(FIELD)),
    EF(scalar_code, EK(UNARY) | EK(INDEX) | EK(FIELD) | EK(BUILTIN)),  // BUILTIN: an atomic's word kind
    EF(elem_code, EK(INDEX)),
    // Annotations the type checker writes for lowering.
    EF(op_resolution, EK(BINARY)),
    EF(op_fn, EK(BINARY)),
    EF(neg_resolution, EK(UNARY)),
    EF(neg_fn, EK(UNARY)),
    EF(unwrap_kind, EK(UNWRAP)),
    EF(unwrap_type, EK(UNWRAP)),
    EF(or_value_type, EK(OR_RETURN) | EK(OR_BLOCK)),
    EF(elem_type, EK(ARRAY_LIT)),
    EF(method_handler, EK(IDENT)),
    EF(interp_formats, EK(INTERP)),
};
#undef EF

#define SK(x) (1u << STMT_##x)
#define SF(f, kinds) {#f, (u32)offsetof(AstStmt, f), (u32)sizeof(AstStmt::f), kinds}
// The three declaration kinds store the same fields. FOR is added to the mask only for the
// variable name and its length, as it has no type or init.
const u32 k_decl = SK(LET) | SK(VAR) | SK(CONST);
const FieldUse k_stmt_fields[] = {
    SF(var_name_len, k_decl | SK(FOR)),
    SF(arm_count, SK(MATCH) | SK(COMPTIME_MATCH)),
    SF(op, SK(ASSIGN)),
    SF(emit_kind, SK(EMIT)),
    SF(label_len, SK(YIELD)),
    SF(no_init, SK(VAR)),
    SF(is_comptime, SK(IF) | SK(FOR)),
    SF(emit_pub, SK(EMIT)),
    SF(shared, SK(VAR)),
    SF(index_name_len, SK(FOR)),
    SF(emit_visible, SK(EMIT)),
    SF(expr, SK(EXPR) | SK(RETURN)),
    SF(var_name, k_decl | SK(FOR)),
    SF(cond, SK(IF) | SK(WHILE)),
    SF(subject, SK(MATCH) | SK(COMPTIME_MATCH)),
    SF(stmts, SK(BLOCK) | SK(COMPTIME_BLOCK)),
    SF(stmt, SK(DEFER) | SK(ERRDEFER)),
    SF(target, SK(ASSIGN)),
    SF(emit_expr, SK(EMIT)),
    SF(label, SK(YIELD)),
    SF(type, k_decl),
    SF(then, SK(IF)),
    SF(iter, SK(FOR)),
    SF(arms, SK(MATCH)),
    SF(comptime_arms, SK(COMPTIME_MATCH)),
    SF(value, SK(ASSIGN)),
    SF(splices, SK(EMIT)),
    SF(from, SK(YIELD)),
    SF(init, k_decl),
    SF(else_, SK(IF)),
    SF(body, SK(WHILE) | SK(FOR)),
    SF(scopes, SK(EMIT)),
    SF(index_name, SK(FOR)),
    SF(emit_info, SK(EMIT)),
    // Annotations the type checker writes for lowering.
    SF(match_mode, SK(MATCH)),
    SF(scrutinee_kind, SK(MATCH)),
    SF(target_kind, SK(ASSIGN)),
    SF(compound_op, SK(ASSIGN)),
};
#undef SF

#define TK(x) (1u << TREF_##x)
#define TF(f, kinds) {#f, (u32)offsetof(AstTypeRef, f), (u32)sizeof(AstTypeRef::f), kinds}
// FN and EVENT share params and param_count, but result belongs to FN alone, so an event with a
// result set is reported.
const FieldUse k_tref_fields[] = {
    TF(prim, TK(PRIMITIVE)),
    TF(param_count, TK(FN) | TK(EVENT)),
    TF(name_len, TK(NAMED)),
    TF(dispatch_count, TK(COMPONENT)),
    TF(is_const, TK(POINTER) | TK(SLICE)),
    TF(is_extern, TK(FN)),
    TF(is_nonnull, TK(POINTER)),
    TF(is_volatile, TK(POINTER)),
    TF(var_count, TK(COMPONENT)),
    TF(elem, TK(POINTER) | TK(SLICE) | TK(ARRAY) | TK(OPTIONAL)),
    TF(value, TK(ERROR_UNION)),
    TF(params, TK(FN) | TK(EVENT)),
    TF(name, TK(NAMED)),
    TF(dispatches, TK(COMPONENT)),
    TF(size, TK(ARRAY)),
    TF(err_type, TK(ERROR_UNION)),
    TF(result, TK(FN)),
    TF(list_head, TK(NAMED)),
    TF(comp, TK(COMPONENT)),
};
#undef TF

// Returns the name of a field that is set though the kind does not own it, or null. It looks at
// raw bytes instead of typed values, because fields of different kinds may share storage. The kind
// must be below 32 for the shift to be defined; the callers test the range first.
const char *stray_field(const void *node, u32 kind, const FieldUse *fields, u32 count) {
    const u8 *bytes = static_cast<const u8 *>(node);
    for (u32 i = 0; i < count; i++) {
        const FieldUse &f = fields[i];
        // Fields of the node's own kind may hold anything, so only the other fields are scanned.
        if (f.kinds & (1u << kind)) continue;
        for (u32 b = 0; b < f.size; b++) {
            u32 at = f.offset + b;
            // Zero counts as unset, which is why a node must be zeroed when it is made or changes
            // kind: a leftover nonzero byte is taken for a stray field.
            if (!bytes[at]) continue;
            // Set, unless a field of the kind covers the byte.
            bool owned = false;
            // Take a foreign field at bytes 16 to 23 and an owned one at 16 to 19. A nonzero byte
            // 18 is accepted as part of the owned field, while a nonzero byte 21 is stray. A
            // foreign value that lies wholly under owned fields is therefore not noticed.
            for (u32 j = 0; j < count && !owned; j++)
                owned = (fields[j].kinds & (1u << kind)) && at >= fields[j].offset &&
                        at < fields[j].offset + fields[j].size;
            if (!owned) return f.name;
        }
    }
    return nullptr;
}

// Answers from the first row with that name. An unknown name and a kind of 32 or more both give
// false; the range test has to come before the shift.
bool has_field(u32 kind, const char *name, const FieldUse *fields, u32 count) {
    if (kind >= 32) return false;
    for (u32 i = 0; i < count; i++)
        if (strcmp(fields[i].name, name) == 0) return (fields[i].kinds & (1u << kind)) != 0;
    return false;
}

// "Record: a and b" for the first two fields of one kind that overlap.
const char *overlap(const char *record, const FieldUse *fields, u32 count, char *buf, u32 cap) {
    for (u32 i = 0; i < count; i++)
        for (u32 j = i + 1; j < count; j++) {
            const FieldUse &a = fields[i], &b = fields[j];
            // The masks must have a common bit and the half-open byte ranges must meet. Offset 16
            // size 8 against offset 20 size 4 overlaps, since 16 < 24 and 20 < 24. Against offset
            // 24 it does not, since 24 < 24 is false.
            if ((a.kinds & b.kinds) && a.offset < b.offset + b.size && b.offset < a.offset + a.size) {
                snprintf(buf, cap, "%s: %s and %s", record, a.name, b.name);
                return buf;
            }
        }
    return nullptr;
}

}  // namespace

const char *zirk_ast_layout_fault(void) {
    // The returned text lives in this per-thread buffer, so the caller must not free it, and a
    // later call on the same thread may overwrite it.
    static thread_local char buf[96];
    const char *f = overlap("AstExpr", k_expr_fields, ZIRK_COUNTOF(k_expr_fields), buf, sizeof buf);
    // Each later table is tested only if the earlier ones were clear, so at most one overlap is
    // reported per call.
    if (!f) f = overlap("AstStmt", k_stmt_fields, ZIRK_COUNTOF(k_stmt_fields), buf, sizeof buf);
    if (!f) f = overlap("AstTypeRef", k_tref_fields, ZIRK_COUNTOF(k_tref_fields), buf, sizeof buf);
    return f;
}

const char *zirk_ast_expr_stray_field(const AstExpr *e) {
    // Null here means only that no stray field was found, so a caller must test the kind itself,
    // as the walk does. The bound also keeps the shift in the table scan valid, and it must stay
    // equal to the last kind used in step().
    if (e->kind > EXPR_ASYNC_CALL) return nullptr;
    return stray_field(e, e->kind, k_expr_fields, ZIRK_COUNTOF(k_expr_fields));
}

const char *zirk_ast_stmt_stray_field(const AstStmt *s) {
    if (s->kind > STMT_YIELD) return nullptr;
    return stray_field(s, s->kind, k_stmt_fields, ZIRK_COUNTOF(k_stmt_fields));
}

const char *zirk_ast_tref_stray_field(const AstTypeRef *t) {
    if (t->kind > TREF_EVENT) return nullptr;
    return stray_field(t, t->kind, k_tref_fields, ZIRK_COUNTOF(k_tref_fields));
}

bool zirk_ast_expr_has_field(u32 kind, const char *field) {
    return has_field(kind, field, k_expr_fields, ZIRK_COUNTOF(k_expr_fields));
}
bool zirk_ast_stmt_has_field(u32 kind, const char *field) {
    return has_field(kind, field, k_stmt_fields, ZIRK_COUNTOF(k_stmt_fields));
}
bool zirk_ast_tref_has_field(u32 kind, const char *field) {
    return has_field(kind, field, k_tref_fields, ZIRK_COUNTOF(k_tref_fields));
}

// ---------------------------------------------------------------------------
// Turning a node into another kind
// ---------------------------------------------------------------------------

void zirk_ast_expr_rekind(AstExpr *e, u32 kind) {
    SrcLoc loc = e->loc;
    memset(static_cast<void *>(e), 0, sizeof *e);
    e->kind = kind;
    e->loc = loc;
}

void zirk_ast_stmt_rekind(AstStmt *s, u32 kind) {
    SrcLoc loc = s->loc;
    // The link is kept so that the statement stays in its chain; without it everything after the
    // node would drop out of the list.
    AstStmt *next = s->next;
    u8 generated = s->is_generated;
    memset(static_cast<void *>(s), 0, sizeof *s);
    s->kind = kind;
    s->loc = loc;
    s->next = next;
    s->is_generated = generated;
}

void zirk_ast_tref_rekind(AstTypeRef *t, u32 kind) {
    SrcLoc loc = t->loc;
    // list_head belongs to named types only, and in other kinds its bytes may hold another field,
    // so it is read only if the old kind is NAMED.
    AstListFor *head = t->kind == TREF_NAMED ? t->list_head : nullptr;
    u8 word = t->is_string_word;
    memset(static_cast<void *>(t), 0, sizeof *t);
    t->kind = kind;
    t->loc = loc;
    // Restored only when the node stays NAMED; in another kind it would be a stray field itself.
    if (kind == TREF_NAMED) t->list_head = head;
    t->is_string_word = word;
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

namespace {

// The values also index k_work_names, so the two must keep the same order.
enum WorkKind : u8 { W_EXPR, W_STMT, W_TREF };

// The node pointer has no type of its own. The kind decides which cast step() uses, so the two
// must be set as a pair, which the typed push helpers ensure.
struct Work {
    u8 kind;  // WorkKind
    const void *node;
};

// An explicit stack (chains of thousands of operators must not exhaust the
// call stack) and a set of the nodes seen, so shared subtrees are checked once.
struct Walk {
    Work *stack;
    u64 depth, cap;
    const void **seen;
    u64 seen_count, seen_cap;  // seen_cap a power of two
    bool failed;               // out of memory: the walk stops, nothing is reported
    FILE *out;
    bool bad;
};

// Returns true only the first time a node is given. False means either that it was seen before or
// that memory ran out, in which case failed is set.
bool mark_seen(Walk *w, const void *p) {
    // The table is kept at most about half full, so a probe always meets a free slot and the
    // endless loops below do end. With 1024 slots, the call that finds 512 entries grows it to
    // 2048 first.
    if (w->seen_count * 2 >= w->seen_cap) {
        u64 cap = w->seen_cap ? w->seen_cap * 2 : 1024;
        // calloc is needed because the slots must start out null, which means free.
        const void **grown = static_cast<const void **>(calloc(cap, sizeof(void *)));
        if (!grown) {
            w->failed = true;
            return false;
        }
        for (u64 i = 0; i < w->seen_cap; i++) {
            const void *q = w->seen[i];
            if (!q) continue;
            u64 h = zirk_ptr_hash(q);
            // The old entries are all distinct, so each one just takes the first free slot, with
            // no test for equality. The mask wraps the probe: in a table of 1024, slot 1023 is
            // followed by slot 0.
            for (u64 k = h & (cap - 1);; k = (k + 1) & (cap - 1))
                if (!grown[k]) {
                    grown[k] = q;
                    break;
                }
        }
        free(w->seen);
        w->seen = grown;
        w->seen_cap = cap;
    }
    u64 h = zirk_ptr_hash(p);
    for (u64 k = h & (w->seen_cap - 1);; k = (k + 1) & (w->seen_cap - 1)) {
        if (w->seen[k] == p) return false;
        if (!w->seen[k]) {
            w->seen[k] = p;
            w->seen_count++;
            return true;
        }
    }
}

// Null children are dropped here, so the callers can push optional parts without a test. After a
// failed allocation further pushes do nothing.
void push(Walk *w, u8 kind, const void *node) {
    if (!node || w->failed) return;
    if (w->depth == w->cap) {
        u64 cap = w->cap ? w->cap * 2 : 256;
        // The result goes into a separate variable because a failed realloc leaves the old block
        // alive; w->stack still points to it and run() frees it.
        Work *grown = static_cast<Work *>(realloc(w->stack, cap * sizeof(Work)));
        if (!grown) {
            w->failed = true;
            return;
        }
        w->stack = grown;
        w->cap = cap;
    }
    w->stack[w->depth++] = Work{kind, node};
}

void push_expr(Walk *w, const AstExpr *e) { push(w, W_EXPR, e); }
void push_stmt(Walk *w, const AstStmt *s) { push(w, W_STMT, s); }
void push_tref(Walk *w, const AstTypeRef *t) { push(w, W_TREF, t); }

void push_exprs(Walk *w, AstExpr *const *items, u32 count) {
    // A null array is treated as empty even if its count is not zero. The other list helpers
    // follow the same rule.
    for (u32 i = 0; items && i < count; i++) push_expr(w, items[i]);
}

void push_attrs(Walk *w, const AstAttrUse *attrs, u32 count) {
    for (u32 i = 0; attrs && i < count; i++) push_exprs(w, attrs[i].args, attrs[i].arg_count);
}

// Declared early because parameters and list heads refer to each other: a parameter can have a
// list head, and a list head can have parameters.
void push_list_for(Walk *w, const AstListFor *l);

void push_params(Walk *w, const AstParam *ps, u32 count) {
    for (u32 i = 0; ps && i < count; i++) {
        push_tref(w, ps[i].type);
        push_expr(w, ps[i].default_);
        push_expr(w, ps[i].keeps_cond);
        push_list_for(w, ps[i].list_head);
    }
}

// item_count is the length of both params and types, whichever of them is present.
void push_list_for(Walk *w, const AstListFor *l) {
    if (!l) return;
    push_expr(w, l->iter);
    if (l->params) push_params(w, l->params, l->item_count);
    for (u32 i = 0; l->types && i < l->item_count; i++) push_tref(w, l->types[i]);
}

void push_fields(Walk *w, const AstField *fs, u32 count) {
    for (u32 i = 0; fs && i < count; i++) {
        push_tref(w, fs[i].type);
        push_expr(w, fs[i].default_);
        push_attrs(w, fs[i].attrs, fs[i].attr_count);
    }
}

void push_fn(Walk *w, const AstFn *f) {
    push_params(w, f->params, f->param_count);
    push_tref(w, f->result);
    push_stmt(w, f->body);
    push_attrs(w, f->attrs, f->attr_count);
    push_expr(w, f->frame_words);
}

void push_dispatches(Walk *w, const AstDispatch *ds, u32 count) {
    for (u32 i = 0; ds && i < count; i++) {
        push_params(w, ds[i].params, ds[i].param_count);
        push_tref(w, ds[i].result);
    }
}

void push_comp_vars(Walk *w, const AstCompVar *vs, u32 count) {
    for (u32 i = 0; vs && i < count; i++) {
        push_tref(w, vs[i].type);
        push_expr(w, vs[i].init);
        push_attrs(w, vs[i].attrs, vs[i].attr_count);
    }
}

void push_props(Walk *w, const AstProp *ps, u32 count) {
    for (u32 i = 0; ps && i < count; i++) {
        push_tref(w, ps[i].type);
        push_expr(w, ps[i].default_);
    }
}

// View nodes are not work items and have no seen entry. Siblings are followed in a loop, but
// children, slot fills and branches use recursion, so call depth grows with the nesting of the
// view and not with its length. Only the expressions found here go on the stack.
void push_view(Walk *w, const AstViewNode *n) {
    for (; n; n = n->next) {
        for (u32 i = 0; n->props && i < n->prop_count; i++) push_expr(w, n->props[i].value);
        push_view(w, n->children);
        for (u32 i = 0; n->slot_fills && i < n->slot_fill_count; i++) push_view(w, n->slot_fills[i].nodes);
        push_expr(w, n->cond);
        push_view(w, n->then_nodes);
        push_view(w, n->else_nodes);
        push_expr(w, n->iter);
        push_view(w, n->body);
    }
}

// As with views, the chain of threads is a loop and nested threads recurse.
void push_thread(Walk *w, const AstThread *t) {
    for (; t; t = t->next) {
        for (u32 i = 0; t->state && i < t->state_count; i++) {
            push_tref(w, t->state[i].type);
            push_expr(w, t->state[i].init);
        }
        for (u32 i = 0; t->events && i < t->event_count; i++)
            push_params(w, t->events[i].params, t->events[i].param_count);
        push_stmt(w, t->comptime_blocks);
        for (const AstFn *f = t->fns; f; f = f->next) push_fn(w, f);
        push_thread(w, t->nested);
    }
}

// emitted is an untyped pointer whose real type follows from emit_kind, so each case must cast to
// what that kind stores. emit_info is read without a test and must be set on every EMIT statement.
// If an emitted function is also on a declaration list, its nodes are pushed twice but checked
// once.
void push_emitted(Walk *w, const AstStmt *s) {
    if (!s->emit_info->emitted) return;
    switch (s->emit_kind) {
    case EMIT_FN:
    case EMIT_TEST: push_fn(w, static_cast<const AstFn *>(s->emit_info->emitted)); break;
    case EMIT_DISPATCH_ENTRIES:
    case EMIT_VIEW_ENTRIES: push_expr(w, static_cast<const AstExpr *>(s->emit_info->emitted)); break;
    case EMIT_CONST: {
        const AstConst *c = static_cast<const AstConst *>(s->emit_info->emitted);
        push_tref(w, c->type);
        push_expr(w, c->value);
        break;
    }
    // The count of 1 limits this to the emitted field itself, even if it sits among others.
    case EMIT_FIELD: push_fields(w, static_cast<const AstField *>(s->emit_info->emitted), 1); break;
    case EMIT_TYPE: push_tref(w, static_cast<const AstTypeAlias *>(s->emit_info->emitted)->type); break;
    default: break;  // declarations whose own parts the module walk reaches elsewhere
    }
}

// Pushes the children of an expression that has passed the stray check. Only fields that the table
// gives to the kind may be read, because the same bytes can mean something else in another kind. A
// new kind with children needs a case here, or its subtree goes unchecked.
void visit_expr(Walk *w, const AstExpr *e) {
    switch (e->kind) {
    case EXPR_BINARY:
    case EXPR_PIPE:
        push_expr(w, e->lhs);
        push_expr(w, e->rhs);
        break;
    case EXPR_UNARY: push_expr(w, e->operand); break;
    case EXPR_CALL:
        push_expr(w, e->callee);
        push_exprs(w, e->args, e->arg_count);
        break;
    case EXPR_INDEX:
        push_expr(w, e->base);
        push_expr(w, e->index);
        break;
    case EXPR_FIELD: push_expr(w, e->base); break;
    case EXPR_AS:
    case EXPR_IS:
        push_expr(w, e->expr);
        push_tref(w, e->type);
        break;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; e->fields && i < e->field_count; i++) push_expr(w, e->fields[i].value);
        break;
    case EXPR_UNWRAP: push_expr(w, e->expr); break;
    case EXPR_OR_RETURN:
        push_expr(w, e->expr);
        push_expr(w, e->value);
        break;
    case EXPR_OR_BLOCK:
        push_expr(w, e->expr);
        push_stmt(w, e->block);
        break;
    case EXPR_BUILTIN:
        push_exprs(w, e->args, e->arg_count);
        push_tref(w, e->type_arg);
        break;
    case EXPR_INTERP: push_exprs(w, e->parts, e->part_count); break;
    case EXPR_ARRAY_LIT: push_exprs(w, e->elems, e->elem_count); break;
    case EXPR_METHOD_CALL:
        push_expr(w, e->receiver);
        push_exprs(w, e->args, e->arg_count);
        break;
    case EXPR_IF:
        push_expr(w, e->cond);
        push_expr(w, e->then);
        push_expr(w, e->else_);
        break;
    case EXPR_TYPE: push_tref(w, e->type); break;
    case EXPR_ASYNC_CALL:
        push_expr(w, e->call);
        for (u32 i = 0; e->bindings && i < e->binding_count; i++) push_expr(w, e->bindings[i].value);
        // The lowered form is walked besides the call and its bindings; a subtree that they share
        // is still checked once, thanks to the seen set.
        push_expr(w, e->lowered);
        break;
    default: break;
    }
}

void visit_stmt(Walk *w, const AstStmt *s) {
    // Pushed first and so popped last: the statement's own parts are checked before the next
    // statement. Following the chain through the stack also means that a long block needs no
    // recursion, and that pushing the first statement is enough to cover the whole list.
    push_stmt(w, s->next);
    switch (s->kind) {
    case STMT_EXPR:
    case STMT_RETURN: push_expr(w, s->expr); break;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST:
        push_tref(w, s->type);
        push_expr(w, s->init);
        break;
    case STMT_IF:
        push_expr(w, s->cond);
        push_stmt(w, s->then);
        push_stmt(w, s->else_);
        break;
    case STMT_WHILE:
        push_expr(w, s->cond);
        push_stmt(w, s->body);
        break;
    case STMT_FOR:
        push_expr(w, s->iter);
        push_stmt(w, s->body);
        break;
    case STMT_MATCH:
        push_expr(w, s->subject);
        for (u32 i = 0; s->arms && i < s->arm_count; i++) {
            push_stmt(w, s->arms[i].body);
            for (u32 k = 0; s->arms[i].patterns && k < s->arms[i].pattern_count; k++)
                push_expr(w, s->arms[i].patterns[k].expr);
        }
        break;
    case STMT_COMPTIME_MATCH:
        push_expr(w, s->subject);
        // Both kinds of match use arm_count, but their arms are in different arrays, and these
        // arms have only a body to push.
        for (u32 i = 0; s->comptime_arms && i < s->arm_count; i++) push_stmt(w, s->comptime_arms[i].body);
        break;
    case STMT_BLOCK:
    case STMT_COMPTIME_BLOCK: push_stmt(w, s->stmts); break;
    case STMT_DEFER:
    case STMT_ERRDEFER: push_stmt(w, s->stmt); break;
    case STMT_ASSIGN:
        push_expr(w, s->target);
        push_expr(w, s->value);
        break;
    case STMT_EMIT:
        push_expr(w, s->emit_expr);
        // The splices hang off the statement while their count is in emit_info, so the two must be
        // kept in step.
        for (u32 i = 0; s->splices && i < s->emit_info->splice_count; i++) push_expr(w, s->splices[i].expr);
        push_emitted(w, s);
        break;
    case STMT_YIELD: push_expr(w, s->from); break;
    default: break;
    }
}

void visit_tref(Walk *w, const AstTypeRef *t) {
    // NAMED has no case in the switch below; its list head is its only child.
    if (t->kind == TREF_NAMED) push_list_for(w, t->list_head);
    switch (t->kind) {
    case TREF_POINTER:
    case TREF_SLICE:
    case TREF_OPTIONAL: push_tref(w, t->elem); break;
    case TREF_ARRAY:
        push_tref(w, t->elem);
        push_expr(w, t->size);
        break;
    case TREF_ERROR_UNION:
        push_tref(w, t->value);
        push_tref(w, t->err_type);
        break;
    case TREF_FN:
    case TREF_EVENT:
        for (u32 i = 0; t->params && i < t->param_count; i++) push_tref(w, t->params[i]);
        push_tref(w, t->result);  // null for an event
        break;
    case TREF_COMPONENT:
        push_dispatches(w, t->dispatches, t->dispatch_count);
        // The variables are in comp but their count is on the type node, so var_count must not
        // exceed the length of comp->vars. comp itself must not be null for this kind.
        push_comp_vars(w, t->comp->vars, t->var_count);
        push_props(w, t->comp->props, t->comp->prop_count);
        push_stmt(w, t->comp->comptime_blocks);
        break;
    default: break;
    }
}

const char *const k_work_names[] = {"expression", "statement", "type"};

// Checks the node on top of the stack; false at a fault (reported).
bool step(Walk *w) {
    Work item = w->stack[--w->depth];
    // True here means "carry on" and says nothing about the node. It covers a node seen before,
    // which also ends any cycle, and a failed allocation, after which run() stops on the failed
    // flag.
    if (!mark_seen(w, item.node)) return true;
    u32 kind = 0, last = 0;
    const char *stray = nullptr;
    SrcLoc loc{};
    switch (item.kind) {
    case W_EXPR: {
        const AstExpr *e = static_cast<const AstExpr *>(item.node);
        kind = e->kind, last = EXPR_ASYNC_CALL, loc = e->loc;
        // The order of the tests matters: an out-of-range kind skips the field check, and a stray
        // field skips the visit. The assignment inside the condition keeps the field name for the
        // report.
        if (kind <= last && !(stray = zirk_ast_expr_stray_field(e))) visit_expr(w, e);
        break;
    }
    case W_STMT: {
        const AstStmt *s = static_cast<const AstStmt *>(item.node);
        kind = s->kind, last = STMT_YIELD, loc = s->loc;
        if (kind <= last && !(stray = zirk_ast_stmt_stray_field(s))) visit_stmt(w, s);
        break;
    }
    default: {
        const AstTypeRef *t = static_cast<const AstTypeRef *>(item.node);
        kind = t->kind, last = TREF_EVENT, loc = t->loc;
        if (kind <= last && !(stray = zirk_ast_tref_stray_field(t))) visit_tref(w, t);
        break;
    }
    }
    if (kind <= last && !stray) return true;
    w->bad = true;
    if (w->out) {
        fprintf(w->out, "%s:%u:%u: syntax tree fault: %s node of kind %u ", zirk_loc_file(loc) ? zirk_loc_file(loc) : "<no file>",
                loc.line, loc.col, k_work_names[item.kind], kind);
        // With no stray name, the only way to get here is a kind beyond the last one.
        if (stray)
            fprintf(w->out, "has field '%s' set, which its kind does not have\n", stray);
        else
            fprintf(w->out, "has a kind out of range\n");
    }
    return false;
}

// Drains the stack until it is empty, a fault is found or memory runs out. It frees both arrays,
// so a Walk cannot be run a second time.
bool run(Walk *w) {
    while (w->depth && !w->failed)
        if (!step(w)) break;
    free(w->stack);
    free(w->seen);
    // Running out of memory does not set bad, so true means that no fault was found, not that each
    // node was reached.
    return !w->bad;
}

// Pushes the roots of every declaration list before any node is checked. As the stack is last in,
// first out, the roots pushed last are checked first, so the fault that gets reported need not be
// the first in source order.
void push_module(Walk *w, const AstModule *m) {
    for (const AstFn *f = m->fns; f; f = f->next) push_fn(w, f);
    for (const AstStruct *s = m->structs; s; s = s->next) {
        push_fields(w, s->fields, s->field_count);
        push_attrs(w, s->attrs, s->attr_count);
        push_stmt(w, s->comptime_blocks);
        push_expr(w, s->loop_iter);
        push_fields(w, s->loop_fields, s->loop_field_count);
    }
    for (const AstEnum *e = m->enums; e; e = e->next) {
        push_tref(w, e->backing);
        for (u32 i = 0; e->variants && i < e->variant_count; i++) {
            push_expr(w, e->variants[i].doc_expr);
            push_attrs(w, e->variants[i].attrs, e->variants[i].attr_count);
        }
        push_expr(w, e->loop_iter);
        for (u32 i = 0; e->loop_variants && i < e->loop_variant_count; i++)
            push_expr(w, e->loop_variants[i].doc_expr);
    }
    for (const AstTagged *t = m->tagged; t; t = t->next)
        for (u32 i = 0; t->variants && i < t->variant_count; i++)
            push_fields(w, t->variants[i].fields, t->variants[i].field_count);
    for (const AstUnion *u = m->unions; u; u = u->next) push_fields(w, u->fields, u->field_count);
    for (const AstConst *c = m->consts; c; c = c->next) {
        push_tref(w, c->type);
        push_expr(w, c->value);
    }
    for (const AstVar *v = m->vars; v; v = v->next) {
        push_tref(w, v->type);
        push_expr(w, v->init);
    }
    for (const AstTypeAlias *a = m->aliases; a; a = a->next) push_tref(w, a->type);
    for (const AstAttrDecl *a = m->attr_decls; a; a = a->next)
        for (u32 i = 0; a->params && i < a->param_count; i++) push_tref(w, a->params[i].type);
    for (const AstComponent *c = m->components; c; c = c->next) {
        push_props(w, c->props, c->prop_count);
        push_comp_vars(w, c->vars, c->var_count);
        for (u32 i = 0; c->states && i < c->state_count; i++) push_expr(w, c->states[i].init);
        for (u32 i = 0; c->events && i < c->event_count; i++)
            for (u32 k = 0; c->events[i].params && k < c->events[i].param_count; k++)
                push_tref(w, c->events[i].params[k].type);
        push_dispatches(w, c->dispatches, c->dispatch_count);
        for (const AstFn *f = c->methods; f; f = f->next) push_fn(w, f);
        push_view(w, c->view);
        push_stmt(w, c->comptime_blocks);
    }
    push_thread(w, m->threads);
    for (u32 i = 0; m->thread_locals && i < m->thread_local_count; i++) {
        push_tref(w, m->thread_locals[i].type);
        push_expr(w, m->thread_locals[i].init);
    }
    // Unlike the comptime blocks of structs and components, which are plain statement chains, the
    // module keeps its own in wrapper records, so each wrapper is followed here.
    for (const AstComptimeBlock *b = m->comptime_blocks; b; b = b->next) push_stmt(w, b->block);
}

}  // namespace

// Returns false if a fault was found. A null module has nothing to check and gives true; a null
// out keeps the check silent.
bool zirk_ast_check_module(const AstModule *m, FILE *out) {
    Walk w{};
    w.out = out;
    if (m) push_module(&w, m);
    return run(&w);
}

// Covers the given statement and all that follow it through next, not just the one.
bool zirk_ast_check_stmt(const AstStmt *first, FILE *out) {
    Walk w{};
    w.out = out;
    push_stmt(&w, first);
    return run(&w);
}

bool zirk_ast_check_expr(const AstExpr *e, FILE *out) {
    Walk w{};
    w.out = out;
    push_expr(&w, e);
    return run(&w);
}

#ifndef NDEBUG
// Exists only in builds without NDEBUG, so calls to it need the same guard or a substitute. The
// text in where ends the message: "after lowering" gives "the syntax tree is unsound after
// lowering". The fault itself has been printed to stderr by then.
void zirk_ast_check_or_abort(const AstModule *m, const char *where) {
    if (zirk_ast_check_module(m, stderr)) return;
    fprintf(stderr, "the syntax tree is unsound %s\n", where);
    abort();
}
#endif
