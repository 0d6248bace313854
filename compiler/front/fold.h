// Constant folding: evaluates, without running anything, the expressions whose
// value follows from literals and from the module's own constants.
//
// The folder never reports: an expression it cannot or may not fold is left
// unchanged and the entry point answers 0, null or false, so the type checker
// or the compile-time engine deals with it later. It never traps either:
// faulting divisions are refused, shift counts are bounded before shifting,
// and recursion is bounded at 64 levels (which also ends cycles among
// constants).
#pragma once

#include "ast.h"

// Replaces the `value` of each module constant that folds and fits its
// declared type by a new literal node (the old node is left as it was), and
// folds the strings inside struct and array literal initialisers. Constants
// are visited in list order, so a later one sees earlier ones as literals.
// Stops when the arena cannot supply a node; a null module does nothing.
void zirk_fold_consts(ZirkArena *arena, AstModule *module);

// 1 with *out set when the expression folds to an integer; 0 otherwise (out
// untouched; also 0 for a null module). Runs without an arena, so folds that
// must build a string fail.
int zirk_const_int_value(AstModule *module, AstExpr *expr, i64 *out);

// A new EXPR_STRING node at the expression's position holding the text that an
// EXPR_INTERP or an EXPR_BINARY `+` folds to; null when the module or
// expression is null, the expression is of another form, the fold fails or
// gives no string, or the arena is exhausted.
AstExpr *zirk_const_fold_string(ZirkArena *arena, AstModule *module, AstExpr *expr);

// Rewrites `+ - * /` over float literals (one side may be an integer literal,
// possibly negated) into one EXPR_FLOAT in place, operands first. True when the
// expression is now a float literal or a unary minus over one.
bool zirk_fold_float_literal(AstExpr *expr);
// The same for the node alone, its operands taken as they stand: for a
// builder that folds every node as it makes it, operands first (the parser),
// so that a chain is not walked again at each of its links.
bool zirk_fold_float_node(AstExpr *expr);
