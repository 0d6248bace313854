// Lookups of a name in one parsed module, the structural comparison of two
// written types, and the program-wide registry of dispatch signatures and
// component-constraint fields. Nothing here allocates or reports.
#pragma once

#include "../front/ast.h"

enum ModuleDeclKind : u32 {
    DECL_NONE = 0,
    DECL_CONST = 1,
    DECL_FN = 2,
    DECL_VAR = 3,
    DECL_STRUCT = 4,
    DECL_ENUM = 5,
    DECL_TAGGED = 6,
    DECL_UNION = 7,
    DECL_COMPONENT = 8,
    DECL_TYPE_ALIAS = 9,
    DECL_IMPORT = 10,
};

struct ModuleDeclRef {
    u32 kind;    // ModuleDeclKind
    void *decl;  // null when kind is DECL_NONE
};

struct DispatchEntry {
    const char *name;  // borrowed from the tree
    u32 name_len;
    u32 param_count;         // 0 for a constraint field
    u64 sig_hash;            // signature hash, or the field hash
    AstTypeRef *field_type;  // a constraint field's type; null for a dispatch
};

enum : u32 { ZIRK_DISPATCH_MAX = 64 };

// All-zero is empty; an entry's index is its slot and never changes.
struct DispatchRegistry {
    DispatchEntry entries[ZIRK_DISPATCH_MAX];
    u32 count;
};

// The first declaration of that name: consts, structs, enums, tagged unions,
// unions, aliases, components, free functions, vars, import aliases.
ModuleDeclRef zirk_module_lookup(const AstModule *m, const char *name, u32 len);
// The article phrase of what the user declared under that name ("a fn", ...)
// and where; null when the name is free.
const char *zirk_module_decl_named(const AstModule *m, const char *name, u32 len, SrcLoc *out_loc);
// Follows type aliases to named targets (at most 16 steps).
ModuleDeclRef zirk_module_unalias(const AstModule *m, ModuleDeclRef *ref, const char **out_name, u32 *out_len);
// `a.b.c` of identifiers and field accesses; the text must fit strictly.
bool zirk_expr_dotted(const AstExpr *e, char *buf, u32 size, u32 *out_len);
// The declaration named by the longest dotted prefix of text.
ModuleDeclRef zirk_module_resolve(const AstModule *m, const char *text, u32 len, u32 *out_matched);
// A method by receiver and name; an operator method (op_...) also by operand type.
AstFn *zirk_module_method_named(const AstModule *m, const char *recv, u32 recv_len, const char *name, u32 name_len,
                                const AstTypeRef *operand);
// Structural equality of two written types.
bool type_eq(const AstTypeRef *a, const AstTypeRef *b);

u64 zirk_dispatch_sig_hash(const AstDispatch *d);
u64 zirk_constraint_field_hash(const AstTypeRef *type);
void registry_add(DispatchRegistry *r, const AstDispatch *d);
void registry_type_fields(DispatchRegistry *r, AstTypeRef *type);
void zirk_dispatch_registry_add(DispatchRegistry *r, const AstModule *m);
