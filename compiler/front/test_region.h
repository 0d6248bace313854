// The #test region of a source file: its tests, setup and teardown blocks,
// helper functions, test constants and variables, and its fixture
// declarations (imports, struct, enum and tagged declarations, `@zirk { }`
// blocks), and their merge into the module of the #code region above it.
//
// The ordinary parse of a source text leaves the region alone. A caller that
// wants the tests reads it in two passes over the same text and merges the
// results, in this order (a check stops at the first step that reports):
//
//   1. zirk_parse_tests_of: scanner over the region's text, its line set to
//      the region's first line;
//   2. zirk_parse_test_fixtures_of: the same text, its first line;
//   3. zirk_merge_test_region with the three lists of step 1;
//   4. zirk_merge_test_fixtures with the module of step 2, when there is one.
//
// A test `test "NAME" { ... }` becomes `fn __test_<NAME>() -> i64`, every
// byte of NAME other than an ASCII letter or digit written as '_'; a table
// test `test "NAME" with [V, ...] ... as (P, ...) { ... }` gives one such
// function per row, named with "_<row>" appended, whose body first binds each
// parameter to its row value with a `let`. `setup` and `teardown` become
// `__zt_setup` and `__zt_teardown`. Every one of them ends with `return 0;`.
//
// Everything built lives in the caller's arena; nothing is freed.
#pragma once

#include "ast.h"

// The first pass over the region: the function list, headed by the eight
// test-support externs (__zt_assert_fail_cmp, __zt_assert_fail, __zt_fail,
// __zt_trap_begin, __zt_trap_end, __zt_assert_err_fail, __zt_at, __zt_abort)
// and followed by the tests, setup, teardown and helper functions in region
// order; the test constants and variables go to *out_consts and *out_vars
// (either may be null). Fixture declarations are skipped. After any error
// (a syntax error, a duplicate test, a soft error of the parsers it calls)
// the function list and both out lists are null. Profile t2 rules.
AstFn *zirk_parse_tests(ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user,
                        AstConst **out_consts, AstVar **out_vars);
// As zirk_parse_tests, with the t0 rules when the module (may be null) is t0.
AstFn *zirk_parse_tests_of(ZirkArena *arena, ZirkScanner *scanner, const AstModule *module, DiagFn diag,
                           void *user, AstConst **out_consts, AstVar **out_vars);

// The second pass: the fixture declarations of the region's text, parsed as a
// module of their own in which every kept token stands at its line and column
// in the file (first_line is the file line of the text's first line). Null
// for an empty text, a text without fixtures, after a syntax error (reported)
// or when the arena fails. Default profile t2.
AstModule *zirk_parse_test_fixtures(ZirkArena *arena, const char *text, u64 length, const char *path,
                                    u32 first_line, DiagFn diag, void *user);
// As zirk_parse_test_fixtures, in the module's profile (t2 for a null module).
AstModule *zirk_parse_test_fixtures_of(ZirkArena *arena, const char *text, u64 length, const char *path,
                                       u32 first_line, const AstModule *module, DiagFn diag, void *user);

// Appends the lists of the first pass to the module's function, constant and
// variable lists, sets its tests_merged flag and, when fns is not empty,
// gives the module the float-formatting import (alias "zirk-conv") unless it
// has one. First every test constant and variable whose name is already
// taken (by a #code declaration, a test constant, an earlier test variable,
// or, for a variable, a helper function of the region) is reported; then
// nothing is merged and the result is false. False for a null module or when
// the arena fails (nothing merged either).
bool zirk_merge_test_region(ZirkArena *arena, AstModule *module, AstFn *fns, AstConst *consts,
                            AstVar *vars, DiagFn diag, void *user);

// Moves the written imports (neither compiler-added nor float-formatting) of
// the fixtures module to the end of the module's imports, and appends its
// struct, enum, tagged-union and module-level `@zirk` block lists to the
// module's; the fixtures module gives those lists up. Nothing else of it is
// taken. First every fixture type whose name is taken (by a declaration of
// the module, #code or merged from the #test region, or by an earlier
// fixture type) and every written import whose alias is taken (by an import
// of the module or an earlier one) is reported; then nothing is merged and
// the result is false. True with nothing done when either module is null or
// they are the same; false when the arena fails (nothing merged).
bool zirk_merge_test_fixtures(ZirkArena *arena, AstModule *module, AstModule *fixtures, DiagFn diag, void *user);


// The kind phrase ("const", "var", "let", "fn", "struct", "enum", "tagged",
// "type") of the first #code declaration named name[0..len), its position in
// *out_loc (may be null); null when there is none. Searched in this order:
// constants, variables, free functions (neither import stubs nor support
// declarations), structs, enums, tagged unions, type aliases.
const char *zirk_code_decl_named(const AstModule *module, const char *name, u32 len, SrcLoc *out_loc);

namespace zp {

// The shared bodies of the public entries above, with the t0 rule and the
// profile as plain arguments.
AstFn *parse_tests(ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user, AstConst **out_consts,
                   AstVar **out_vars, bool t0);
AstModule *parse_test_fixtures(ZirkArena *arena, const char *text, u64 length, const char *path,
                               u32 first_line, u32 profile, DiagFn diag, void *user);

// Reports, as an error at this_loc, that the #test declaration of this_kind
// named name[0..len) takes the name of the other_kind declaration at
// other_loc in the region `where` ("#code" or "#test"; null names no region).
// Nothing is reported with a null diag or when the message's buffer cannot be
// had.
void report_test_clash(ZirkArena *arena, DiagFn diag, void *user, const char *this_kind, const char *name,
                       u32 len, SrcLoc this_loc, const char *where, const char *other_kind, SrcLoc other_loc);

}  // namespace zp
