// Internal header of the module parser (parse_module.cpp) and of the parse
// of one text in pieces on threads (parse_par.cpp): the records of a module
// parse in progress, and the steps both drive.
#pragma once

#include "parser.h"

namespace zp {

// Attributes read at module level and not yet taken by a declaration.
struct Pending {
    AstAttrUse attrs[AST_MAX_PENDING_ATTRS];
    u32 attr_count;
    AstSwizzle swizzles[AST_MAX_SWIZZLES];
    u32 swizzle_count;
    bool is_export;
    const char *export_name;
    u32 export_name_len;
    bool is_inline;
    bool thread_safe;
    bool any_thread;
    SrcLoc any_thread_loc;
    bool constant_time;
    bool thread_local_;
    SrcLoc thread_local_loc;
    bool setting;
    SrcLoc overflow_told;  // first attribute of the list the overflow was reported for
};

// Tails of the declaration lists a reader appends to: the module's, or a
// refactor block's (which also counts what it holds).
struct Tails {
    AstFn **fns;
    AstStruct **structs;
    AstEnum **enums;
    AstTagged **tagged;
    AstConst **consts;
    AstVar **vars;
    AstComponent **components;
    AstRefactor *counts;  // null for the module's own lists
    // The module's own lists also record their functions and structs in
    // order (the module's fn_seq and struct_seq): the parser that allocates
    // them, null for a refactor block's lists.
    Parser *seq_parser;
    PtrArray fn_seq;
    PtrArray struct_seq;
};

struct ModParse {
    Parser *p;
    AstModule *m;
    Tails mod;  // the module's lists
    AstUnion **unions;
    AstTypeAlias **aliases;
    AstAttrDecl **attr_decls;
    AstThread **threads;
    AstComptimeBlock **blocks;
    AstRefactor **refactors;
    AstLink **links;
    AstImport **imports;
    u32 thread_local_cap;
    const char *cur_lib;  // library of the last @link
    u32 cur_lib_len;
    SrcLoc first_loc;     // the first token: where generated imports are attributed
    Pending pend;
};

// Zeroes mp, makes the module record (its file from p's current token, the
// profile given) and points mp's list tails at its lists; null when the
// arena fails.
AstModule *mod_parse_start(ModParse *mp, Parser *p, u32 profile);
// Reads one module-level item at p->tok.
void read_top_item(ModParse *mp);
// Finishes the module after its last item (refactor lists, generated
// imports, thread names, the extern check, the thread and coroutine
// rewrites); null when anything was reported.
AstModule *finish_module(ModParse *mp);
// The module of the scanner's whole text parsed in pieces on the
// generators' threads, exactly what one parse makes; null when the text is
// small, one thread is used, or any piece could not be shown to be what
// one parse makes (anything that would be reported included): the caller
// then parses the text as one, from the scanner it gave, which this leaves
// untouched. Reports nothing.
AstModule *parse_in_pieces(ZirkArena *arena, const ZirkScanner *scanner);

}  // namespace zp
