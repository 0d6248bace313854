// Checks of the syntax tree's shared payload layout.
//
// Statement, expression and type nodes keep the fields of different kinds in
// shared space (ast.h). The table behind these functions says which kind has
// which field; the check walks a tree and finds every node that has a byte
// set in a field its kind does not have: a field written on the wrong kind,
// or a node turned into another kind in place that kept the old kind's data.
// Such a byte is what a reader of the node's own fields would see as garbage
// in a slot it shares. Debug builds run the check after parsing and before a
// tree is printed (ZIRK_AST_CHECK_MODULE) and stop at the first fault.
#pragma once

#include <cstdio>

#include "ast.h"

// The name of the field of the node's payload that is set although the
// node's kind does not have it, or null when there is none (or the kind is
// out of range, which kind_ok tells).
const char *zirk_ast_expr_stray_field(const AstExpr *e);
const char *zirk_ast_stmt_stray_field(const AstStmt *s);
const char *zirk_ast_tref_stray_field(const AstTypeRef *t);

// Whether a field name belongs to a kind (for tests and messages).
bool zirk_ast_expr_has_field(u32 kind, const char *field);
bool zirk_ast_stmt_has_field(u32 kind, const char *field);
bool zirk_ast_tref_has_field(u32 kind, const char *field);

// The layout's own fault: two fields of one kind sharing a byte ("AstExpr:
// lhs and rhs"), or null when every kind's fields have slots of their own.
const char *zirk_ast_layout_fault(void);

// Walks every statement, expression and type node of the module (declarations,
// bodies, components, threads, module blocks) and reports the first node with
// a stray field or a kind out of range to `out` (when not null). True when
// every node is sound.
bool zirk_ast_check_module(const AstModule *m, FILE *out);
bool zirk_ast_check_stmt(const AstStmt *first, FILE *out);
bool zirk_ast_check_expr(const AstExpr *e, FILE *out);

// Debug builds: the check, stopping the process at a fault; nothing otherwise.
#ifndef NDEBUG
void zirk_ast_check_or_abort(const AstModule *m, const char *where);
#define ZIRK_AST_CHECK_MODULE(m, where) zirk_ast_check_or_abort((m), (where))
#else
#define ZIRK_AST_CHECK_MODULE(m, where) ((void)0)
#endif
