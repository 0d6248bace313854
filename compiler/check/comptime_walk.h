// Facts inside compile-time code: a light walk over the `@zirk` blocks of a
// module, its components and its structs that reports the compile-time
// locals it declares and uses, the compile-time functions it calls, and
// hands every other name to the ordinary facts lookups. It checks no type
// and reports no diagnostic.
#pragma once

#include "checker.h"

namespace tc {

struct CtScopeEntry {
    const char *name;
    u32 name_len;
    AstTypeRef *decl_type;
    u32 kind;  // SymbolKind: 1 let/var/const, 3 a `for` variable
};
struct CtScope {
    CtScopeEntry entries[64];
    u32 count;
};

void sym_ct_stmts(CheckState *s, CtScope *sc, AstStmt *first);
void sym_ct_expr(CheckState *s, CtScope *sc, AstExpr *e);
AstFn *comptime_fn_in(AstModule *m, const char *name, u32 len);
void sym_comptime_fn(CheckState *s, const char *name, u32 len, SrcLoc at, AstFn *fn);
// Every @zirk block of the module, its components and structs, and the
// compile-time functions; only when facts are reported.
void sym_comptime_module(CheckState *s);

}  // namespace tc
