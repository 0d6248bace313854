// The library manifest: a line-oriented text of a shared library's name, its
// ABI number and every public declaration a program can use with its full
// signature or shape; and the check of a new build's manifest against an
// earlier one, which reports every change that breaks programs built
// against the earlier library.
#pragma once

#include "../front/ast.h"
#include "../front/diag.h"

// A malloc'd NUL-terminated manifest the caller frees, and its length; null
// when memory ran out.
char *zirk_library_api(const char *lib, u32 lib_len, AstModule *const *modules, const char *const *names,
                       const u32 *name_lens, u32 count, u64 *out_len);

// The number of breaking changes reported (errors without position through
// diag, which may be null); 0 when compatible, all bits set when memory ran
// out reading the manifests.
u32 zirk_library_api_check(const char *old_text, u64 old_len, const char *new_text, u64 new_len, DiagFn diag,
                           void *user);
