// Symbol facts for the language server's observer: what every name the
// checker resolves stands for, with its hover text and declaration places.
// Completion reuses the record and these reporters to describe candidates.
//
// Nothing is built unless the reporting condition holds (an observer for this
// module, not quiet, not building the tables, a unit asked for facts), so a
// check without an observer pays one test per name.
#pragma once

#include "checker.h"

namespace tc {

enum SymbolKind : u32 {
    SK_LOCAL = 1,
    SK_PARAMETER = 2,
    SK_LOOP_VARIABLE = 3,
    SK_BINDING = 4,
    SK_GLOBAL = 5,
    SK_CONSTANT = 6,
    SK_FUNCTION = 7,
    SK_METHOD = 8,
    SK_FIELD = 9,
    SK_VARIANT = 10,
    SK_TYPE = 11,
    SK_MODULE = 12,
    SK_MEMBER = 13,
    SK_EVENT = 14,
    SK_SLOT = 15,
};

// Completion listing state: while listing, every fact carries these.
extern thread_local u8 g_cmp_listing;
extern const char *g_cmp_label;
extern const char *g_cmp_insert;
extern thread_local u8 g_sym_shorthand;
// Completion swaps the observer while it lists candidates.
void sym_swap_observer(SymbolObserverFn *fn, void **user, AstModule **module);

// The growing text a hover is built in (arena blocks, doubled as needed).
struct HoverText {
    CheckState *s;
    char *bytes;
    u32 len, cap;
};
const char *st_put(HoverText *h, const char *bytes, u32 len);
void st_printf(HoverText *h, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void st_type_ref(HoverText *h, AstTypeRef *ref);
const char *st_text(HoverText *h);  // "" when nothing was ever allocated

extern thread_local constinit SymbolObserverFn g_sym_fn;  // set while facts are observed
inline bool sym_armed(void) { return g_sym_fn != nullptr; }
bool sym_on(CheckState *s);
void sym_name_expr(CheckState *s, AstExpr *e);
bool sym_module_level(CheckState *s, const char *name, u32 len, SrcLoc at, const char *prefix, u32 prefix_len);
void sym_type_name(CheckState *s, AstTypeRef *ref);
void sym_module(CheckState *s, const char *name, u32 len, SrcLoc at, AstImport *im, bool is_decl);
void sym_type_of(CheckState *s, const char *name, u32 len, SrcLoc at, Rtype t, bool is_decl);
void sym_component(CheckState *s, const char *name, u32 len, SrcLoc at, AstComponent *c, bool is_decl);
void sym_alias(CheckState *s, AstTypeAlias *a, const char *name, u32 len, SrcLoc at, bool is_decl);
void sym_global(CheckState *s, const char *name, u32 len, SrcLoc at, TcGlobal *g, bool is_decl);
void sym_const(CheckState *s, const char *name, u32 len, SrcLoc at, AstConst *c, const Rtype *t, bool is_decl);
void sym_fn_ref(CheckState *s, const char *name, u32 len, SrcLoc at, TcFn *f, bool is_decl);
void sym_local(CheckState *s, const char *name, u32 len, SrcLoc at, CheckLocal *l);
void sym_value(CheckState *s, u32 kind, const char *name, u32 len, SrcLoc at, Rtype t, bool is_mutable);
void sym_field(CheckState *s, const char *name, u32 len, SrcLoc at, u32 sidx, Rtype ft, bool is_decl);
void sym_tagged_field(CheckState *s, const char *name, u32 len, SrcLoc at, u32 tidx, const char *variant, u32 vlen,
                      bool is_decl);
void sym_enum_variant(CheckState *s, const char *name, u32 len, SrcLoc at, u32 eidx, bool is_decl);
void sym_tagged_variant(CheckState *s, const char *name, u32 len, SrcLoc at, u32 tidx, bool is_decl);
void sym_pattern_variant(CheckState *s, AstPattern *p, i32 tidx, i32 eidx);
void sym_enum_accessor(CheckState *s, AstExpr *access, u32 eidx);
void sym_is_variant(CheckState *s, AstTypeRef *ref, u32 tidx);
void sym_member(CheckState *s, u32 kind, const char *name, u32 len, SrcLoc at, const char *text,
                const char *container, u32 container_len, SrcLoc decl_at, bool is_decl);
// A fact with only its kind, name, place, text and two flags.
void sym_plain(CheckState *s, u32 kind, const char *name, u32 len, SrcLoc at, const char *text, bool is_decl,
               bool is_mutable);
void sym_comp_member(CheckState *s, AstComponent *c, const char *name, u32 len, SrcLoc at, bool is_decl);
SrcLoc sym_type_decl(CheckState *s, Rtype t);
// The callee of a call (an identifier, or a field access) resolved to fn.
void sym_callee(CheckState *s, AstExpr *callee, TcFn *fn);
// Every declaration of the module, after its tables are built.
void sym_declarations(CheckState *s);
// The parameters of a function whose body is about to be checked.
void sym_params(CheckState *s, AstFn *fn);

// The signature of a component's `@dispatch` method: "self" (i64), then its
// parameters; null when the arena is exhausted.
TcFn *dispatch_sig(CheckState *s, AstDispatch *d);

// Hover texts of declarations, shared with completion.
const char *fn_hover_text(CheckState *s, TcFn *f);
const char *type_hover_text(CheckState *s, Rtype t);

}  // namespace tc
