// The syntax-tree printer: writes a module, or one function, statement list,
// expression or type of it, as readable source-like text. A debugging aid; no
// stage reads its output, which abbreviates several constructs with "...".
//
// Expressions print their grouping: every binary operation and every prefix
// operation is wrapped in parentheses, "(a + (b * c))", "(-x)". Indentation is
// two spaces per depth level. A body (of a function, an if, a loop) is a block
// statement and prints as its own braced block inside the braces of its
// construct. The printer only reads the tree; null nodes print as
// "<null module>", "<null>" (expression) or "void" (type).
#pragma once

#include <cstdio>

#include "ast.h"

// The module: profile, imports (float-format imports left out), type aliases,
// constants, variables, structs, enums, unions and functions, in that order.
void zirk_ast_dump(const AstModule *module, FILE *out);

// One function at `depth` levels of indentation, its body one level deeper.
void zirk_ast_dump_fn(const AstFn *fn, FILE *out, int depth);

// Every statement of the list that starts at `first`, following `next`.
void zirk_ast_dump_stmt(const AstStmt *first, FILE *out, int depth);

// One expression on the current line, without a line break. `depth` is only
// handed on to nested calls.
void zirk_ast_dump_expr(const AstExpr *expr, FILE *out, int depth);

// One written type on the current line.
void zirk_ast_dump_type(const AstTypeRef *type, FILE *out);
