// Whether two written types are the same as written, without resolving any
// name: the part of a substitute check that compares the types of the two
// modules' pub declarations. Array sizes are compared as expressions, and
// constraint members by their written types, so `[N+1]u8` and `[N-1]u8`
// differ.
#include <cstring>

#include "module.h"

// Compares two parsed types or expressions by walking both trees in step and stopping at the first
// mismatch. sub_type_eq and sub_expr_eq call each other: an array type hands its size to the
// expression side, and a cast, type test or builtin hands its written type back. Nodes must agree
// in kind before their own fields are read, and lists must agree in length before they are walked.
// Nothing is evaluated, looked up or changed, so a name equals another only when its bytes match.
static bool same_text(const char *a, u32 al, const char *b, u32 bl) {
    return al == bl && (al == 0 || memcmp(a, b, al) == 0);
}

// Takes one length for both lists, so the caller must have found the two counts equal first; a
// shorter b would be read past its end.
static bool same_list(const AstExpr *const *a, const AstExpr *const *b, u32 n) {
    for (u32 i = 0; i < n; i++)
        if (!sub_expr_eq(a[i], b[i])) return false;
    return true;
}

bool sub_expr_eq(const AstExpr *a, const AstExpr *b) {
    // Optional children arrive here as null, such as an absent else branch: two nulls are equal,
    // and one null against a node is a difference.
    if (!a || !b) return a == b;
    // Past this line both nodes use the same fields. It also keeps `[4]u8` apart from `[2+2]u8`:
    // an integer literal and a binary expression differ in kind, and neither is folded.
    if (a->kind != b->kind) return false;
    switch (a->kind) {
    case EXPR_INT:
        return a->int_value == b->int_value;
    case EXPR_FLOAT:
        return a->float_value == b->float_value;
    case EXPR_BOOL:
        return a->bool_value == b->bool_value;
    case EXPR_NULL:
        return true;
    case EXPR_STRING:
        return same_text(a->bytes, a->len, b->bytes, b->len);
    case EXPR_IDENT:
        return same_text(a->name, a->name_len, b->name, b->name_len);
    case EXPR_FIELD:
        return same_text(a->name, a->name_len, b->name, b->name_len) && sub_expr_eq(a->base, b->base);
    case EXPR_BINARY:
        // Operands are compared in written order, so `N+1` and `1+N` differ although they give the
        // same value.
        return a->op == b->op && sub_expr_eq(a->lhs, b->lhs) && sub_expr_eq(a->rhs, b->rhs);
    case EXPR_UNARY:
        return a->op == b->op && sub_expr_eq(a->operand, b->operand);
    case EXPR_INDEX:
        return sub_expr_eq(a->base, b->base) && sub_expr_eq(a->index, b->index);
    case EXPR_AS:
    case EXPR_IS:
        return sub_expr_eq(a->expr, b->expr) && sub_type_eq(a->type, b->type);
    case EXPR_TYPE:
        return sub_type_eq(a->type, b->type);
    case EXPR_BUILTIN:
        // The count test stands before same_list because && stops there on a mismatch, which keeps
        // the walk inside both argument arrays.
        return same_text(a->name, a->name_len, b->name, b->name_len) && a->arg_count == b->arg_count &&
               same_list(a->args, b->args, a->arg_count) && sub_type_eq(a->type_arg, b->type_arg);
    case EXPR_CALL:
        return a->arg_count == b->arg_count && sub_expr_eq(a->callee, b->callee) &&
               same_list(a->args, b->args, a->arg_count);
    case EXPR_IF:
        return sub_expr_eq(a->cond, b->cond) && sub_expr_eq(a->then, b->then) && sub_expr_eq(a->else_, b->else_);
    default:
        // A form no array size takes: equal only when it is the same node.
        return a == b;
    }
}

static bool same_types(AstTypeRef *const *a, AstTypeRef *const *b, u32 n) {
    for (u32 i = 0; i < n; i++)
        if (!sub_type_eq(a[i], b[i])) return false;
    return true;
}

// Constraint members: dispatch signatures, vars and props, by name and
// written type, position by position.
static bool same_constraint(const AstTypeRef *a, const AstTypeRef *b) {
    // All counts are settled first, so the loops below can index b with a's bounds. Comptime
    // blocks are compared by number alone; their contents play no part in the result.
    if (a->dispatch_count != b->dispatch_count || a->var_count != b->var_count || a->comp->prop_count != b->comp->prop_count ||
        a->comp->comptime_block_count != b->comp->comptime_block_count)
        return false;
    for (u32 i = 0; i < a->dispatch_count; i++) {
        const AstDispatch *x = &a->dispatches[i], *y = &b->dispatches[i];
        if (!same_text(x->name, x->name_len, y->name, y->name_len) || x->param_count != y->param_count ||
            !sub_type_eq(x->result, y->result))
            return false;
        // Only parameter types count here: two dispatches whose parameters differ just in name are
        // still equal.
        for (u32 k = 0; k < x->param_count; k++)
            if (!sub_type_eq(x->params[k].type, y->params[k].type)) return false;
    }
    for (u32 i = 0; i < a->var_count; i++)
        if (!same_text(a->comp->vars[i].name, a->comp->vars[i].name_len, b->comp->vars[i].name, b->comp->vars[i].name_len) ||
            !sub_type_eq(a->comp->vars[i].type, b->comp->vars[i].type))
            return false;
    for (u32 i = 0; i < a->comp->prop_count; i++)
        if (!same_text(a->comp->props[i].name, a->comp->props[i].name_len, b->comp->props[i].name, b->comp->props[i].name_len) ||
            !sub_type_eq(a->comp->props[i].type, b->comp->props[i].type))
            return false;
    return true;
}

bool sub_type_eq(const AstTypeRef *a, const AstTypeRef *b) {
    if (!a || !b) return a == b;
    if (a->kind != b->kind) return false;
    switch (a->kind) {
    case TREF_PRIMITIVE:
        // The primitive alone does not decide: two types with the same prim differ if only one has
        // is_string_word set.
        return a->prim == b->prim && a->is_string_word == b->is_string_word;
    case TREF_POINTER:
        return a->is_const == b->is_const && a->is_nonnull == b->is_nonnull && a->is_volatile == b->is_volatile &&
               sub_type_eq(a->elem, b->elem);
    case TREF_SLICE:
        return a->is_const == b->is_const && sub_type_eq(a->elem, b->elem);
    case TREF_ARRAY:
        // The element type goes first, then the size as an expression: `[N]u8` against `[N]u16`
        // fails on the element, and `[N]u8` against `[M]u8` on the size.
        return sub_type_eq(a->elem, b->elem) && sub_expr_eq(a->size, b->size);
    case TREF_OPTIONAL:
        return sub_type_eq(a->elem, b->elem);
    case TREF_ERROR_UNION:
        return sub_type_eq(a->value, b->value) && sub_type_eq(a->err_type, b->err_type);
    case TREF_FN:
        return a->param_count == b->param_count && a->is_extern == b->is_extern && sub_type_eq(a->result, b->result) &&
               same_types(a->params, b->params, a->param_count);
    case TREF_NAMED:
        // Two names for one type, such as an alias and its target, count as different here, since
        // only the spelling is compared.
        return same_text(a->name, a->name_len, b->name, b->name_len);
    case TREF_COMPONENT:
        return same_constraint(a, b);
    case TREF_EVENT:
        return a->param_count == b->param_count && same_types(a->params, b->params, a->param_count);
    // A kind without a case is never equal, not even to the same node, so a new kind of type needs
    // its own case above.
    default:
        return false;
    }
}
