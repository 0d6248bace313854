// Translating the types and expressions of a copied declaration from the
// naming of the module it comes from (the target) into the naming of the
// importer. Copy-on-write: an unchanged node is shared with the target.
#pragma once

#include "module.h"

struct DeclNameSlot {
    const char *name;
    u32 len;
    ModuleDeclRef ref;
};

// The target's top-level names, built once per processed import.
struct DeclNameHash {
    DeclNameSlot *slots;
    u32 capacity;  // a power of two
};

struct XlateCtx {
    CompileState *st;
    AstModule *target;
    AstImport *import;
    AstModule *importer;
    AstFn ***fn_tail;   // where function stubs are appended
    DeclNameHash *names;  // or null: lookups walk the target's lists
    u8 failed;
    u32 depth;
    // Called with a type stub of the target's own (a struct, enum or tagged
    // union of one of its imports) that a translation names by its hidden
    // name: such stubs are copied only when something names them.
    void (*want)(void *user, ModuleDeclRef ref);
    void *want_user;
};

bool decl_name_hash_build(ZirkArena *arena, DeclNameHash *h, const AstModule *m);

ModuleDeclRef xl_lookup(XlateCtx *x, const char *name, u32 len);
bool import_lists(const AstImport *im, const char *name, u32 len);
const char *stub_qname(ZirkArena *arena, const char *alias, u32 alias_len, const char *name, u32 len, bool plain,
                       u32 *out_len);
const char *stub_type_name(CompileState *st, const AstImport *im, const AstModule *from, const void *origin,
                           const char *name, u32 len, bool is_pub, bool *out_hidden, u32 *out_len);
const char *xl_decl_name(XlateCtx *x, ModuleDeclRef ref, const char *name, u32 len, u32 *out_len);
AstTypeRef *xl_type(XlateCtx *x, AstTypeRef *t);
AstExpr *xl_expr(XlateCtx *x, AstExpr *e);
void xl_fail(XlateCtx *x, SrcLoc loc, const char *fmt, ...);
// A function stub appended at the function tail: params and result
// translated, pub, extern and stub set (defaults copied when `defaults`).
AstFn *xl_fn_stub(XlateCtx *x, const AstFn *f, const char *name, u32 len, bool defaults);
