// Parsing a source text into its syntax tree, and the imports that generated
// code adds to a module.
//
// The parser stops at the first syntax error and returns no tree; checks that
// are not about the shape of the text report and let the parse go on, but the
// result is null as well whenever anything was reported. Every node lives in
// the caller's arena.
#pragma once

#include "ast.h"

// The module of the scanner's whole token stream, in profile t2 and outside
// shader mode; null when any error was reported (diagnostics go to diag,
// which may be null for silence).
AstModule *zirk_parse(ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user);
// A large text is parsed in pieces on the generators' threads when that is
// shown to give exactly the module one parse gives (else it is parsed as
// one). Test hooks: pieces of about `bytes` bytes whatever the text's size
// (0: the sizes chosen from the text and the threads), and the pieces the
// last zirk_parse was made of (0: parsed as one).
void zirk_parse_set_piece_size(u64 bytes);
// The names and texts of the trees are copied into the arena (the default),
// so the source text may be freed once parsed; with `on` they point into the
// source text, which the caller keeps (a host that maps a name back to its
// offset in the text it holds). Set before parsing starts.
void zirk_parse_set_texts_in_source(bool on);
bool zirk_parse_texts_in_source(void);
u32 zirk_parse_last_pieces(void);

// The module's float-formatting import (alias "zirk-conv", path "conv"):
// the existing one, or a new one appended at loc; null when the arena fails.
AstImport *zirk_add_float_fmt_import(ZirkArena *arena, AstModule *module, SrcLoc loc);
// Appends the import aliased "zirk-locale" (path "locale") unless one exists;
// returns it (the existing one when present), null when the arena fails.
AstImport *zirk_add_locale_import(ZirkArena *arena, AstModule *module, SrcLoc loc);
// Appends the import aliased "__threads" (path "threads") unless one exists;
// returns it (the existing one when present), null when the arena fails.
AstImport *zirk_add_threads_import(ZirkArena *arena, AstModule *module, SrcLoc loc);
// True when the module has an import other than the float-formatting one.
bool zirk_ast_has_source_imports(const AstModule *module);
