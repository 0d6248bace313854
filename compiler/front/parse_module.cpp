// The module parser: reads the token stream of one #code text (or #shader
// region, or #test fixture text) into an AstModule. It decides what may stand
// at module level, keeps the attributes written before a declaration until the
// declaration takes them, reads module settings (@profile, @link, @library,
// @host, @runtime), and finishes the module: refactor declarations, the
// imports generated code needs, thread-library names, the extern check and the
// thread and coroutine rewrites. Also the import-list helpers of parse.h.
#include <cstdio>
#include <cstring>

#include "coroutines.h"
#include "fold.h"
#include "parse.h"
#include "parse_mod.h"
#include "parser.h"
#include "threads.h"

namespace zp {

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

static bool kind_is(const Token &t, u32 kind) { return t.kind == kind; }

// Appends in constant time: t->fns holds the address of the link where the next function goes, at
// first the list's head and later the next field of the last function. Nothing here writes
// fn->next, so the function must arrive with it null, or the list would run on into whatever it
// points at. The other link helpers work the same way.
static void link_fn(Tails *t, AstFn *fn) {
    *t->fns = fn;
    t->fns = &fn->next;
    // Null for the module's own lists; a refactor block passes its AstRefactor, whose counts must
    // match what was linked.
    if (t->counts) t->counts->fn_count++;
    // Set for the module's lists and null for a refactor block's, so fn_seq holds the functions
    // linked here for the module and leaves out those append_refactors chains on later. A reader
    // of both must expect fn_seq_count to be smaller than the length of m->fns.
    if (t->seq_parser) push_ptr(t->seq_parser, &t->fn_seq, fn);
}

static void link_struct(Tails *t, AstStruct *s) {
    *t->structs = s;
    t->structs = &s->next;
    if (t->counts) t->counts->struct_count++;
    // As for functions: struct_seq records the module's own structs in text order, without those
    // of refactor blocks.
    if (t->seq_parser) push_ptr(t->seq_parser, &t->struct_seq, s);
}

static void link_enum(Tails *t, AstEnum *e) {
    *t->enums = e;
    t->enums = &e->next;
    if (t->counts) t->counts->enum_count++;
}

static void link_tagged(Tails *t, AstTagged *g) {
    *t->tagged = g;
    t->tagged = &g->next;
    if (t->counts) t->counts->tagged_count++;
}

static void link_const(Tails *t, AstConst *c) {
    *t->consts = c;
    t->consts = &c->next;
    if (t->counts) t->counts->const_count++;
}

static void link_var(Tails *t, AstVar *v) {
    *t->vars = v;
    t->vars = &v->next;
    if (t->counts) t->counts->var_count++;
}

static void link_component(Tails *t, AstComponent *c) {
    *t->components = c;
    t->components = &c->next;
    if (t->counts) t->counts->component_count++;
}

// ---------------------------------------------------------------------------
// Imports
// ---------------------------------------------------------------------------

static AstImport *last_import(AstModule *m) {
    // Walks from the head on each call rather than using a kept tail; an empty list gives null.
    AstImport *i = m->imports;
    while (i && i->next) i = i->next;
    return i;
}

static void append_import(AstModule *m, AstImport *imp) {
    // Works from the module's list and leaves ModParse's imports tail where it was. Once a
    // generated import is appended, that tail no longer marks the end, and a read_import after it
    // would overwrite the link; hence generated imports wait for finish_module.
    AstImport *last = last_import(m);
    if (last) last->next = imp;
    else m->imports = imp;
}

static AstImport *import_aliased(AstModule *m, const char *alias) {
    // Compares aliases and not paths, so an import written in the source under the same alias
    // counts as a match too.
    for (AstImport *i = m->imports; i; i = i->next)
        if (word_is(i->alias, i->alias_len, alias)) return i;
    return nullptr;
}

static AstImport *add_generated_import(ZirkArena *arena, AstModule *m, SrcLoc loc, const char *alias,
                                       const char *path) {
    // Stores the alias and path pointers as given, without copying the text, so they must live as
    // long as the module; the callers in this file pass string literals. Null means the arena
    // failed, and then nothing was linked.
    AstImport *imp = zirk_arena_new<AstImport>(arena);
    if (!imp) return nullptr;
    imp->loc = loc;
    // Marks the import as made by the compiler, where read_import writes AST_IMPORT_SOURCE.
    imp->origin = AST_IMPORT_COMPILER;
    imp->alias = alias;
    imp->alias_len = (u32)strlen(alias);
    imp->path = path;
    imp->path_len = (u32)strlen(path);
    append_import(m, imp);
    return imp;
}

// Alias of a selective import: the path's last component, without a final
// ".zirk" when something is left before it.
static void alias_of_path(const char *path, u32 len, const char **alias, u32 *alias_len) {
    // For "ui/list.zirk" (12 characters) start ends at 3, n is 9, the last five characters match
    // and n drops to 4: the alias is "list". A component that is just ".zirk" has n == 5 and is
    // kept whole, and a path ending in a slash gives an empty alias. The alias points into the
    // path's own text.
    u32 start = 0;
    for (u32 i = 0; i < len; i++)
        if (path[i] == '/' || path[i] == '\\') start = i + 1;
    u32 n = len - start;
    if (n > 5 && memcmp(path + start + n - 5, ".zirk", 5) == 0) n -= 5;
    *alias = path + start;
    *alias_len = n;
}

static void read_import(ModParse *mp) {
    // Reads `import name from "path";`, `import name from host;` or `import { a, b } from
    // "path";`. The record is linked as the last step, so a return on the way leaves the module's
    // list without a half-filled import.
    Parser *p = mp->p;
    advance(p);  // import
    AstImport *imp = new_node<AstImport>(p);
    if (!imp) return;
    imp->loc = p->tok.loc;
    imp->origin = AST_IMPORT_SOURCE;
    bool selective = false;
    if (p->tok.kind == TOK_LBRACE) {
        selective = true;
        advance(p);
        AstImportName names[AST_MAX_IMPORT_NAMES];
        u32 n = 0;
        // A comma is demanded before each name but the first, so `{ a, }` is an error: after the
        // comma the "}" is not an identifier. Empty braces pass and leave name_count at what
        // new_node gave.
        while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
            if (n > 0) {
                expect(p, TOK_COMMA, "expected ','");
                if (p->stopped) break;
            }
            if (p->tok.kind != TOK_IDENT) {
                error(p, "expected symbol name");
                break;
            }
            // Checked before the write, since names is a fixed array on the stack.
            if (n == AST_MAX_IMPORT_NAMES) {
                error(p, "too many selective imports");
                break;
            }
            names[n].name = tok_name(p);
            names[n].name_len = p->tok.len;
            n++;
            advance(p);
        }
        expect(p, TOK_RBRACE, "expected '}'");
        if (n > 0 && !p->stopped) {
            // names dies with this block, so the tree needs its own copy, cut to the n names read.
            imp->names = exact_copy(p, names, n);
            if (!imp->names) return;
            imp->name_count = n;
        }
    } else if (p->tok.kind == TOK_STAR) {
        error(p, "glob imports are not supported; use import { name, ... } from \"...\"");
        return;
    } else {
        // Name and length are taken before expect, which moves on to the next token. If the token
        // was no identifier they are meaningless, and the stopped check below returns before the
        // import is linked.
        imp->alias = tok_name(p);
        imp->alias_len = p->tok.len;
        expect(p, TOK_IDENT, "expected module name");
    }
    if (p->stopped) return;
    expect(p, TOK_FROM, "expected 'from'");
    if (p->stopped) return;
    if (p->tok.kind == TOK_STRING_LIT) {
        string_inner(p, p->tok, &imp->path, &imp->path_len);
        advance(p);
    } else if (!selective && tok_is_word(p, "host")) {
        // The bare word `host`, allowed in the aliased form alone. from_host is what tells it from
        // a written path string "host".
        imp->path = "host";
        imp->path_len = 4;
        imp->from_host = 1;
        advance(p);
    } else {
        error(p, "expected module path string");
        return;
    }
    expect(p, TOK_SEMI, "expected ';'");
    if (p->stopped) return;
    // The written names are not an alias, so a selective import gets one from its path, which has
    // to be read first.
    if (selective) alias_of_path(imp->path, imp->path_len, &imp->alias, &imp->alias_len);
    // Reported softly: the import is still linked below and the rest of the text is read.
    if (memchr(imp->path, '#', imp->path_len))
        soft_error(p, imp->loc,
                   "a region import (\"module#style\") belongs in a #style region; here import the "
                   "module itself (\"module\")");
    *mp->imports = imp;
    mp->imports = &imp->next;
}

// ---------------------------------------------------------------------------
// Module attributes
// ---------------------------------------------------------------------------

static void skip_optional_semi(Parser *p) {
    // Several module attributes may be written with or without a closing ";", so its absence is no
    // error.
    if (p->tok.kind == TOK_SEMI) advance(p);
}

// Reads the optional "(" arguments ")" of a general attribute into use.
static void read_attr_args(Parser *p, AstAttrUse *use) {
    // Without a "(" the use keeps the zero argument count its caller cleared it to; `@name()` ends
    // the same way, so the two cannot be told apart later.
    if (p->tok.kind != TOK_LPAREN) return;
    advance(p);
    AstExpr *args[AST_MAX_ATTR_ARGS];
    u32 n = 0;
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ','");
            if (p->stopped) break;
        }
        if (n == AST_MAX_ATTR_ARGS) {
            error(p, "attribute exceeds 16 arguments");
            break;
        }
        // Precedence 0 starts a whole expression; arguments are kept as parsed trees, and whoever
        // takes the attribute decides which kinds it accepts.
        args[n++] = parse_expr(p, 0);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    if (n > 0 && !p->stopped) {
        // The pointers were gathered on the stack; the arena copy is what outlives this call.
        use->args = exact_copy(p, args, n);
        if (!use->args) return;
        use->arg_count = n;
    }
}

// `@name`, `@ns.name`, with optional arguments; the current token is the name.
static void read_general_attr(ModParse *mp) {
    // Takes whatever attribute name read_module_attr did not handle itself. `@ui.icon(1)` is first
    // read with the name "ui"; at the "." that moves into ns, "icon" becomes the name, and the
    // argument gives arg_count 1.
    Parser *p = mp->p;
    AstAttrUse use;
    // A null ns is how struct_layout_attrs and read_thread know a plain attribute from a
    // namespaced one, so the record must start cleared.
    memset(&use, 0, sizeof use);
    use.loc = p->tok.loc;
    use.name = tok_name(p);
    use.name_len = p->tok.len;
    advance(p);
    if (p->tok.kind == TOK_DOT) {
        advance(p);
        if (p->tok.kind != TOK_IDENT) {
            error(p, "expected attribute name after '.'");
            return;
        }
        use.ns = use.name;
        use.ns_len = use.name_len;
        use.name = tok_name(p);
        use.name_len = p->tok.len;
        advance(p);
    }
    if (mp->pend.attr_count == AST_MAX_PENDING_ATTRS) {
        // The list is full: this one cannot reach its declaration, so say so
        // rather than lose it, once for the declaration (the first pending
        // attribute names it); its arguments are read so the parse goes on.
        SrcLoc first = mp->pend.attrs[0].loc;
        // A reference, so the assignment below is remembered between calls. With 16 attributes
        // waiting, the 17th finds a different location here and is reported; the 18th finds the
        // location of the same first attribute and stays silent. The next declaration has another
        // first attribute and gets its own report.
        SrcLoc &told = mp->pend.overflow_told;
        if (told.line != first.line || told.col != first.col || zirk_loc_file(told) != zirk_loc_file(first))
            soft_error(p, use.loc, "too many attributes before one declaration (max 16)");
        told = first;
        read_attr_args(p, &use);
        return;
    }
    // Arguments are read before the record is copied into the pending array, as the copy would not
    // see changes made afterwards.
    read_attr_args(p, &use);
    mp->pend.attrs[mp->pend.attr_count++] = use;
}

static bool is_library_name(const char *s, u32 len) {
    // The length test comes first because the last line reads s[len - 1]. "toolkit3" passes,
    // "toolkit" fails for want of a final digit, "Toolkit3" fails on its capital, and a lone "3"
    // passes.
    if (len < 1 || len > 32) return false;
    for (u32 i = 0; i < len; i++) {
        char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return s[len - 1] >= '0' && s[len - 1] <= '9';
}

static void read_zirk_attr(ModParse *mp, SrcLoc at);

// At "@": one module attribute or setting.
static void read_module_attr(ModParse *mp) {
    // Sorts one "@" into three groups: settings stored straight in the module, flags kept in
    // mp->pend until a declaration takes them, and general attributes queued by read_general_attr.
    // An attribute counts as an item of its own, so read_top_item returns after it and pend
    // carries the state over to the next call.
    Parser *p = mp->p;
    AstModule *m = mp->m;
    // Kept because several branches report or store the place of the "@" after the parser has
    // moved past it.
    SrcLoc at = p->tok.loc;
    advance(p);  // @
    if (p->tok.kind != TOK_IDENT) {
        // Nothing at module level starts this way; the text is skipped to the
        // next ";" (or up to a "{") so the parse can go on, and it is reported
        // rather than lost.
        soft_error(p, p->tok.loc, "expected attribute name after '@'");
        while (p->tok.kind != TOK_EOF && p->tok.kind != TOK_LBRACE && !p->stopped) {
            // Noted before advancing: a ";" is consumed and ends the skip, while a "{" stops the
            // loop unread.
            bool semi = p->tok.kind == TOK_SEMI;
            advance(p);
            if (semi) break;
        }
        return;
    }
    Token w = p->tok;
    if (word_is(w, "setting")) {
        advance(p);
        // Looks ahead without consuming the const. When it is there, the flag waits for
        // read_const, which moves it to the constant and clears it; when it is not, no flag is
        // set, so a later const cannot pick it up by accident.
        bool ok = p->tok.kind == TOK_CONST ||
                  (p->tok.kind == TOK_PUB && kind_is(peek_token(p), TOK_CONST));
        if (ok) {
            mp->pend.setting = true;
        } else {
            soft_error(p, at,
                       "@setting marks a module-level const: `@setting const NAME: T = default;`, T a "
                       "bool, an integer type, []const u8 or an enum (not a local, a var or a field)");
        }
        return;
    }
    // Needs the ";" right after the word. `@runtime` followed by anything else matches no other
    // branch and ends up as a general attribute; `@host` without "(" does the same.
    if (word_is(w, "runtime") && kind_is(peek_token(p), TOK_SEMI)) {
        advance(p);
        advance(p);
        m->is_runtime = 1;
        m->runtime_loc = at;
        return;
    }
    if (word_is(w, "windowed")) {
        error(p, "@windowed goes in the root file's #resource region: `#resource` then `@windowed` or "
                 "`@windowed(cond)`");
        return;
    }
    if (word_is(w, "host") && kind_is(peek_token(p), TOK_LPAREN)) {
        advance(p);
        advance(p);
        const char *path = nullptr;
        u32 len = 0;
        if (p->tok.kind == TOK_STRING_LIT) string_inner(p, p->tok, &path, &len);
        // One test for two cases: a token that is no string leaves len at 0, and so does an empty
        // string.
        if (len == 0) {
            error(p, "@host takes the path of the game module that calls vm.host, relative to this "
                     "file: @host(\"../game/scripting.zirk\")");
            return;
        }
        // A second @host replaces the first, path and location alike.
        m->host_path = path;
        m->host_path_len = len;
        m->host_loc = at;
        advance(p);
        expect(p, TOK_RPAREN, "expected ')'");
        expect(p, TOK_SEMI, "expected ';'");
        return;
    }
    if (word_is(w, "link")) {
        advance(p);
        expect(p, TOK_LPAREN, "expected '('");
        if (p->stopped) return;
        const char *name = nullptr;
        u32 len = 0;
        bool has_name = false;
        // The name may be left out: `@link()` is read to its end and then dropped, without a link
        // record and without changing the current library.
        if (p->tok.kind == TOK_STRING_LIT) {
            string_inner(p, p->tok, &name, &len);
            has_name = true;
            advance(p);
        }
        expect(p, TOK_RPAREN, "expected ')'");
        if (p->stopped) return;
        skip_optional_semi(p);
        if (!has_name) return;
        AstLink *link = new_node<AstLink>(p);
        if (!link) return;
        link->loc = at;
        link->name = name;
        link->name_len = len;
        *mp->links = link;
        mp->links = &link->next;
        // From here on externs belong to this library: apply_pending_to_fn copies cur_lib into
        // each extern fn, so the order of lines in the text decides the binding. The parser has
        // its own copy for what it reads itself, and the two must be changed together.
        mp->cur_lib = name;
        mp->cur_lib_len = len;
        p->cur_link = name;
        p->cur_link_len = len;
        return;
    }
    if (word_is(w, "zirk")) {
        read_zirk_attr(mp, at);
        return;
    }
    if (word_is(w, "export")) {
        advance(p);
        mp->pend.is_export = true;
        // Cleared so that a plain `@export` leaves a null name, which tells apply_pending_to_fn to
        // leave the function's C name alone, and so that an earlier waiting `@export("x")` does
        // not lend its name.
        mp->pend.export_name = nullptr;
        mp->pend.export_name_len = 0;
        if (p->tok.kind == TOK_LPAREN) {
            advance(p);
            if (p->tok.kind != TOK_STRING_LIT) {
                error(p, "expected string literal in @export(\"...\")");
                return;
            }
            string_inner(p, p->tok, &mp->pend.export_name, &mp->pend.export_name_len);
            advance(p);
            expect(p, TOK_RPAREN, "expected ')'");
        }
        skip_optional_semi(p);
        return;
    }
    if (word_is(w, "inline")) {
        advance(p);
        mp->pend.is_inline = true;
        skip_optional_semi(p);
        return;
    }
    // Caught here, as is @keeps below, so that a misplaced one gets a message saying where it
    // belongs; otherwise it would be queued as a general attribute.
    if (word_is(w, "public")) {
        error(p, "@public goes before a parameter of a @constant_time function or before a struct field");
        return;
    }
    if (word_is(w, "keeps")) {
        error(p, "@keeps goes before a function's parameter: `fn f(@keeps s: []const u8)`");
        return;
    }
    if (word_is(w, "thread_local")) {
        advance(p);
        // The location is kept because the mistake shows later: read_top_item reports at this
        // place if the next declaration is not a `var`.
        mp->pend.thread_local_ = true;
        mp->pend.thread_local_loc = at;
        return;
    }
    if (word_is(w, "thread_safe")) {
        advance(p);
        mp->pend.thread_safe = true;
        return;
    }
    if (word_is(w, "any_thread")) {
        advance(p);
        mp->pend.any_thread = true;
        mp->pend.any_thread_loc = at;
        return;
    }
    if (word_is(w, "constant_time")) {
        advance(p);
        mp->pend.constant_time = true;
        return;
    }
    if (word_is(w, "library")) {
        advance(p);
        expect(p, TOK_LPAREN, "expected '(' after @library");
        if (p->stopped) return;
        if (p->tok.kind != TOK_STRING_LIT) {
            error(p, "@library takes the library's name: @library(\"toolkit3\")");
            return;
        }
        const char *name;
        u32 len;
        string_inner(p, p->tok, &name, &len);
        // Checked before anything is stored, so library_name holds a well-formed name whenever it
        // is set here.
        if (!is_library_name(name, len)) {
            error(p, "a library's name is lower-case letters, digits and '_', ending in its version: "
                     "@library(\"toolkit3\")");
            return;
        }
        m->library_name = name;
        m->library_name_len = len;
        m->library_loc = at;
        advance(p);
        expect(p, TOK_RPAREN, "expected ')'");
        expect(p, TOK_SEMI, "expected ';'");
        return;
    }
    if (word_is(w, "profile")) {
        advance(p);
        expect(p, TOK_LPAREN, "expected '('");
        if (p->stopped) return;
        if (p->tok.kind == TOK_IDENT) {
            // The index of the matching word is stored as the profile, so the order of this array
            // has to agree with the numbering of the AST_PROFILE constants.
            static const char *const names[] = {"t0", "t1", "t2"};
            bool known = false;
            for (u32 i = 0; i < 3; i++) {
                if (word_is(p->tok, names[i])) {
                    m->profile = i;
                    // The parser's own copy of the setting must follow the module's. It changes at
                    // this point in the text, so what was read before the line was read under the
                    // earlier profile.
                    p->t0_profile = i == AST_PROFILE_T0;
                    known = true;
                }
            }
            // An unknown profile would otherwise leave the module in the
            // profile it had, silently.
            if (!known) soft_error(p, p->tok.loc, "@profile takes t0, t1 or t2: @profile(t1)");
            // Steps over the name whether or not it was known: the report is soft, and the ")"
            // still has to be found.
            advance(p);
        }
        expect(p, TOK_RPAREN, "expected ')'");
        expect(p, TOK_SEMI, "expected ';'");
        return;
    }
    // Tested ahead of the branch that reads the line, because that one takes the address of the
    // slot at swizzle_count.
    if (word_is(w, "swizzle") && mp->pend.swizzle_count == AST_MAX_SWIZZLES) {
        // Left unread, its pattern and type would only confuse the next report.
        error(p, "too many @swizzle lines before one struct (max 8)");
        return;
    }
    if (word_is(w, "swizzle")) {
        // Filled in place, but swizzle_count goes up after the whole line has been read. A line
        // that fails midway therefore leaves a slot that does not count, and the memset clears it
        // for the next user.
        AstSwizzle *s = &mp->pend.swizzles[mp->pend.swizzle_count];
        memset(s, 0, sizeof *s);
        s->loc = p->tok.loc;
        advance(p);
        if (p->tok.kind != TOK_IDENT) {
            // Without a pattern the line swizzles nothing.
            error(p, "expected the @swizzle pattern: `@swizzle xyz: Vec3`");
            return;
        }
        s->pattern = tok_name(p);
        s->pattern_len = p->tok.len;
        advance(p);
        expect(p, TOK_COLON, "expected ':' after @swizzle pattern");
        if (p->stopped) return;
        if (p->tok.kind == TOK_IDENT) {
            s->result = tok_name(p);
            s->result_len = p->tok.len;
            advance(p);
        } else {
            error(p, "expected result type in @swizzle");
            s->result = "";
            s->result_len = 0;
            return;
        }
        mp->pend.swizzle_count++;
        skip_optional_semi(p);
        return;
    }
    read_general_attr(mp);
}

// After "@" and at the word `zirk`: a compile-time function, block or const.
static void read_zirk_attr(ModParse *mp, SrcLoc at) {
    // Handles `@zirk fn`, `@zirk { }`, `@zirk const` and `@zirk pub const`. `pub @zirk fn`, with
    // the `pub` in front, does not come here; read_top_item reads it itself.
    Parser *p = mp->p;
    SrcLoc zirk_loc = p->tok.loc;
    advance(p);  // zirk
    if (p->tok.kind == TOK_FN) {
        // A compile-time function does not go through apply_pending_to_fn, where the flag is
        // normally cleared. Left set, it would land on the next ordinary function.
        if (mp->pend.constant_time) {
            soft_error(p, at, "@constant_time is for functions that run in the program, not @zirk fn");
            mp->pend.constant_time = false;
        }
        AstFn *fn = parse_fn_decl(p, false, false);
        if (!fn) return;
        // Set before linking, though the order does not matter to link_fn; check_externs later
        // passes over functions marked this way.
        fn->is_comptime = 1;
        link_fn(&mp->mod, fn);
        return;
    }
    if (p->tok.kind == TOK_LBRACE) {
        AstStmt *block = parse_block(p);
        // The block's statements are read by the same parser, so the parser's library is put back
        // to the module's before the next item. This stands before the allocation check so that it
        // holds on that return as well.
        p->cur_link = mp->cur_lib;
        p->cur_link_len = mp->cur_lib_len;
        AstComptimeBlock *cb = new_node<AstComptimeBlock>(p);
        if (!cb) return;
        // The block's place is the word `zirk`, not the "@".
        cb->loc = zirk_loc;
        cb->block = block;
        *mp->blocks = cb;
        mp->blocks = &cb->next;
        return;
    }
    bool is_pub = false;
    // `pub` is consumed when `const` follows it. Otherwise it stays the current token and the
    // error at the end is reported there.
    if (p->tok.kind == TOK_PUB && kind_is(peek_token(p), TOK_CONST)) {
        advance(p);
        is_pub = true;
    }
    if (p->tok.kind == TOK_CONST) {
        // One declaration can yield two nodes: the constant and a function handed back through
        // init_fn. Each is checked and linked by itself, as either may be null.
        AstFn *init_fn = nullptr;
        AstConst *c = parse_zirk_const(p, at, is_pub, &init_fn);
        if (c) link_const(&mp->mod, c);
        if (init_fn) link_fn(&mp->mod, init_fn);
        return;
    }
    error(p, "expected '{', 'fn', or 'const' after @zirk");
}

// ---------------------------------------------------------------------------
// Consts and variables
// ---------------------------------------------------------------------------

static void read_const(ModParse *mp, Tails *t, bool is_pub) {
    Parser *p = mp->p;
    SrcLoc kw = p->tok.loc;  // a declaration stands at its keyword
    advance(p);  // const
    AstConst *c = new_node<AstConst>(p);
    if (!c) return;
    c->loc = kw;
    c->name = tok_name(p);
    c->name_len = p->tok.len;
    c->is_pub = is_pub;
    // Taken and cleared in one go, ahead of the name check, so a constant that fails to parse does
    // not pass its @setting on to the next.
    c->is_setting = mp->pend.setting;
    mp->pend.setting = false;
    expect(p, TOK_IDENT, "expected constant name");
    if (p->stopped) return;
    parse_decl_tail(p, &c->type, &c->value);
    link_const(t, c);
}

static void add_thread_local(ModParse *mp, AstThreadLocal *tl) {
    Parser *p = mp->p;
    AstModule *m = mp->m;
    // The array is handed over by address because growing may replace it, so no pointer to an
    // element should be held across calls. Its capacity lives in ModParse, as the module stores
    // the array and its count. When there is no room the variable is not added.
    if (!room_for_one(p, &m->thread_locals, m->thread_local_count, &mp->thread_local_cap, 8)) return;
    m->thread_locals[m->thread_local_count++] = *tl;
}

// `let` / `var` at module level (or in a refactor or pub block, thread_local
// false there).
static void read_var(ModParse *mp, Tails *t, bool is_pub, bool thread_local_) {
    Parser *p = mp->p;
    // Read before advancing, as the keyword is gone afterwards.
    bool is_mutable = p->tok.kind == TOK_VAR;
    SrcLoc kw = p->tok.loc;  // a declaration stands at its keyword
    advance(p);
    // The name's place, used for reports; the stored declaration carries the keyword's place
    // instead.
    SrcLoc loc = p->tok.loc;
    const char *name = tok_name(p);
    u32 name_len = p->tok.len;
    expect_decl_name(p, "variable");
    if (p->stopped) return;
    AstTypeRef *type = nullptr;
    AstExpr *init = nullptr;
    parse_decl_tail(p, &type, &init);
    // Thread-local variables go to m->thread_locals and not to the vars list, so code walking the
    // vars does not see them. Both reports are soft: the variable is still recorded and the parse
    // goes on.
    if (thread_local_) {
        if (is_pub)
            soft_error(p, loc, "a @thread_local var can't be pub: other modules reach it through functions of its own");
        if (!type) soft_error(p, loc, "a @thread_local var needs its type written");
        AstThreadLocal tl;
        memset(&tl, 0, sizeof tl);
        tl.loc = kw;
        tl.name = name;
        tl.name_len = name_len;
        tl.type = type;
        tl.init = init;
        // Fixed at 1 because read_decl passes thread_local_ for a `var` alone.
        tl.is_mutable = 1;
        add_thread_local(mp, &tl);
        // Makes finish_module run the thread rewrite and add the `__threads` import.
        mark_threads_used(p, loc);
        return;
    }
    AstVar *v = new_node<AstVar>(p);
    if (!v) return;
    v->loc = kw;
    v->name = name;
    v->name_len = name_len;
    v->type = type;
    v->init = init;
    v->is_pub = is_pub;
    v->is_mutable = is_mutable;
    link_var(t, v);
}

// ---------------------------------------------------------------------------
// Functions and the pending items they take
// ---------------------------------------------------------------------------

// `let __ft = __threads.foreign_enter(); defer __threads.foreign_leave(__ft);`
// at the start of an @any_thread function's body.
static void add_foreign_prologue(Parser *p, AstFn *fn) {
    // Turns a body `{ a; b; }` into `{ let __ft = ...; defer ...; a; b; }`. The function must have
    // a body; apply_pending_to_fn checks that before the call.
    SrcLoc loc = fn->loc;
    AstStmt *body = fn->body;
    // A body that is a single statement has no list to put anything in front of, so it first
    // becomes the one statement of a new block at the same location.
    if (body->kind != STMT_BLOCK) {
        AstStmt *block = new_node<AstStmt>(p);
        if (!block) return;
        block->kind = STMT_BLOCK;
        block->loc = body->loc;
        block->stmts = body;
        fn->body = body = block;
    }
    // Every node is obtained before any is linked, so a failed allocation does not leave a `let`
    // without its `defer`.
    AstStmt *let = new_node<AstStmt>(p);
    AstStmt *defer = new_node<AstStmt>(p);
    AstStmt *call = new_node<AstStmt>(p);
    AstExpr *ft = new_node<AstExpr>(p);
    AstExpr **args = zirk_arena_array<AstExpr *>(p->arena, 1);
    if (!let || !defer || !call || !ft || !args) {
        // args comes straight from the arena, so its failure is reported here; the nodes come from
        // new_node, whose null results are just returned on throughout the parser.
        if (!args) out_of_memory(p);
        return;
    }
    let->kind = STMT_LET;
    let->loc = loc;
    let->var_name = "__ft";
    let->var_name_len = 4;
    let->init = threads_call(p, loc, "foreign_enter", nullptr, 0);
    ft->kind = EXPR_IDENT;
    ft->loc = loc;
    ft->name = "__ft";
    ft->name_len = 4;
    args[0] = ft;
    call->kind = STMT_EXPR;
    call->loc = loc;
    call->expr = threads_call(p, loc, "foreign_leave", args, 1);
    defer->kind = STMT_DEFER;
    defer->loc = loc;
    defer->stmt = call;
    // The `let` must come first, since the deferred call reads __ft. The `defer` stands ahead of
    // the old statements so that a return among them already finds it in force.
    let->next = defer;
    defer->next = body->stmts;
    body->stmts = let;
}

static void apply_pending_to_fn(ModParse *mp, AstFn *fn) {
    // Moves what was written before the function from mp->pend onto it, clearing each item as it
    // is taken so the next declaration starts without it. Needs fn->is_extern and fn->is_coroutine
    // to be final, and fn->c_name to hold any name given with extern("...").
    Parser *p = mp->p;
    Pending *pd = &mp->pend;
    // Stays null when no @link came before, and that null is what check_externs looks for.
    if (fn->is_extern) {
        fn->link_lib = mp->cur_lib;
        fn->link_lib_len = mp->cur_lib_len;
    }
    if (pd->is_export) {
        fn->is_export = 1;
        // Replaces a C name the function already has, so `@export("a")` wins over `extern("b")`. A
        // plain @export keeps the existing one.
        if (pd->export_name) {
            fn->c_name = pd->export_name;
            fn->c_name_len = pd->export_name_len;
        }
        pd->is_export = false;
        pd->export_name = nullptr;
        pd->export_name_len = 0;
    }
    if (pd->is_inline) fn->is_inline = 1;
    if (pd->thread_safe) fn->is_thread_safe = 1;
    pd->is_inline = pd->thread_safe = false;
    if (pd->any_thread) {
        // The refused cases are reported and left without the mark and the prologue; the parse
        // continues. In either case the flag is cleared below, so it does not move on to the next
        // function.
        if (fn->is_extern) {
            soft_error(p, fn->loc, "@any_thread is not allowed on an extern fn: it marks a zirk function C calls");
        } else if (fn->is_coroutine) {
            soft_error(p, fn->loc, "@any_thread is not allowed on a co fn: C calls a plain function");
        } else {
            fn->is_any_thread = 1;
            // A declaration without a body gets the mark but has no place for the prologue.
            if (fn->body) add_foreign_prologue(p, fn);
            mark_threads_used(p, fn->loc);
        }
        pd->any_thread = false;
    }
    if (pd->constant_time) {
        if (fn->is_extern)
            soft_error(p, fn->loc,
                       "@constant_time is not allowed on an extern fn: its body is not zirk, so nothing can check it");
        fn->is_constant_time = 1;
        pd->constant_time = false;
    }
    if (pd->attr_count) {
        // Pending is reused for the next declaration, so the attributes are copied to the arena at
        // their exact count before the count goes back to zero.
        fn->attrs = exact_copy(p, pd->attrs, pd->attr_count);
        if (!fn->attrs) return;
        fn->attr_count = pd->attr_count;
        pd->attr_count = 0;
    }
}

// At `extern` followed by `fn` or "(".
static void read_extern_fn(ModParse *mp, bool is_pub) {
    Parser *p = mp->p;
    advance(p);  // extern
    // Stays null for a plain `extern fn`, which tells it from `extern("name") fn`.
    const char *c_name = nullptr;
    u32 c_name_len = 0;
    if (p->tok.kind == TOK_LPAREN) {
        advance(p);
        if (p->tok.kind != TOK_STRING_LIT) {
            error(p, "expected string literal in extern(\"...\")");
            return;
        }
        string_inner(p, p->tok, &c_name, &c_name_len);
        advance(p);
        expect(p, TOK_RPAREN, "expected ')'");
        if (p->stopped) return;
    }
    AstFn *fn = parse_fn_decl(p, is_pub, true);
    if (!fn) return;
    // Written before the pending items are applied, because an @export name has to be able to
    // replace it.
    fn->c_name = c_name;
    fn->c_name_len = c_name_len;
    apply_pending_to_fn(mp, fn);
    link_fn(&mp->mod, fn);
}

static void read_fn(ModParse *mp, bool is_pub, bool coroutine) {
    Parser *p = mp->p;
    if (coroutine) advance(p);  // co
    AstFn *fn = parse_fn_decl(p, is_pub, false);
    if (!fn) return;
    // Has to precede apply_pending_to_fn, which refuses @any_thread on a coroutine by looking at
    // this field.
    fn->is_coroutine = coroutine;
    // Tells finish_module that the coroutine rewrite is needed. Without it, and with no components
    // or thread rewrite, that pass is skipped and a `co fn` would stay as it was read.
    if (coroutine) p->read_coroutine = true;
    apply_pending_to_fn(mp, fn);
    link_fn(&mp->mod, fn);
}

// ---------------------------------------------------------------------------
// Structs and enums
// ---------------------------------------------------------------------------

// Reads the `@align`, `@packed` and `@opaque` of the struct's attributes.
static void struct_layout_attrs(Parser *p, AstStruct *s) {
    for (u32 i = 0; i < s->attr_count && !p->stopped; i++) {
        AstAttrUse *a = &s->attrs[i];
        // `@ns.packed` belongs to someone else's namespace and says nothing about layout.
        // Attributes that do match are also left in s->attrs.
        if (a->ns) continue;
        if (word_is(a->name, a->name_len, "packed")) {
            s->is_packed = 1;
        } else if (word_is(a->name, a->name_len, "opaque")) {
            s->is_opaque = 1;
        } else if (word_is(a->name, a->name_len, "align")) {
            // The argument must already be an integer node after parsing; a name, even one
            // standing for a constant, is refused. The count is tested first so that args[0]
            // exists.
            if (a->arg_count != 1 || a->args[0]->kind != EXPR_INT) {
                fail_at(p, a->loc, "@align requires a single integer argument");
                return;
            }
            i64 v = a->args[0]->int_value;
            // v & (v - 1) clears the lowest set bit, so it is zero for a single bit: 8 & 7 is 0
            // and passes, 12 & 11 is 8 and fails. Zero would also pass the bit test, hence the v
            // <= 0 before it. Together with the limit below, the accepted values are 1, 2, 4, 8
            // and 16.
            if (v <= 0 || (v & (v - 1)) != 0) {
                fail_at(p, a->loc, "@align value must be a power of 2");
                return;
            }
            if (v > 16) {
                fail_at(p, a->loc, "@align value must be at most 16");
                return;
            }
            s->align = (u32)v;
        }
    }
}

// The members of a module-level struct, after its "{": fields with their
// attributes, and `@zirk { }` blocks among them.
static void read_struct_members(Parser *p, AstStruct *s) {
    // Fields are collected in a list buffer and handed to the struct by list_finish. Blocks are
    // chained directly onto s->comptime_blocks, with a separate array saying where among the
    // fields each stood.
    ListBuf<AstField, ZP_LOCAL_FIELDS> fields;
    list_begin(&fields);
    AstStmt **block_tail = &s->comptime_blocks;
    u32 positions[AST_MAX_COMPTIME_POSITIONS];
    u32 npos = 0;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        // The lookahead keeps `@zirk` apart from an ordinary field attribute, which
        // parse_attr_uses has to read from its "@".
        if (p->tok.kind == TOK_AT && word_is(peek_token(p), "zirk")) {
            advance(p);
            advance(p);
            AstStmt *block = parse_block(p);
            if (!block) break;
            *block_tail = block;
            block_tail = &block->next;
            // The position is the number of fields read so far: for `a: i32, @zirk { } b: i32` the
            // block gets 1, between field 0 and field 1. Two blocks in a row get the same number
            // and keep their order through the chain.
            if (npos < AST_MAX_COMPTIME_POSITIONS) positions[npos++] = fields.count;
            continue;
        }
        AstField f;
        memset(&f, 0, sizeof f);
        f.attr_count = parse_attr_uses(p, &f.attrs);
        if (p->stopped) break;
        f.name = tok_name(p);
        f.name_len = p->tok.len;
        expect_decl_name(p, "field");
        if (!read_field_rest(p, &f)) break;
        if (!list_push(p, &fields, f)) break;
        // Either separator is accepted, and it may be missing, since the next field is recognised
        // by its name.
        if (p->tok.kind == TOK_COMMA || p->tok.kind == TOK_SEMI) advance(p);
    }
    s->fields = list_finish(p, &fields);
    // If no array came back the count is zero as well, so nobody indexes a null pointer by the
    // number collected.
    s->field_count = s->fields ? fields.count : 0;
    if (npos) {
        s->comptime_positions = exact_copy(p, positions, npos);
        if (!s->comptime_positions) return;
        s->comptime_position_count = npos;
    }
}

// At `struct`. `simple`: a refactor or pub block's struct (fields only, no
// pending attributes).
static void read_struct(ModParse *mp, Tails *t, bool is_pub, bool simple) {
    Parser *p = mp->p;
    SrcLoc kw = p->tok.loc;  // a declaration stands at its keyword
    advance(p);  // struct
    AstStruct *s = new_node<AstStruct>(p);
    if (!s) return;
    s->is_pub = is_pub;
    // A block's struct leaves the pending items alone, so whatever waits there is not attached to
    // it.
    if (!simple) {
        Pending *pd = &mp->pend;
        if (pd->attr_count) {
            s->attrs = exact_copy(p, pd->attrs, pd->attr_count);
            if (!s->attrs) return;
            s->attr_count = pd->attr_count;
            pd->attr_count = 0;
        }
        if (pd->swizzle_count) {
            s->swizzles = exact_copy(p, pd->swizzles, pd->swizzle_count);
            if (!s->swizzles) return;
            s->swizzle_count = pd->swizzle_count;
            pd->swizzle_count = 0;
        }
        // Reads the copied s->attrs, so it has to come after the copy above.
        struct_layout_attrs(p, s);
        if (p->stopped) return;
    }
    s->loc = kw;
    s->name = tok_name(p);
    s->name_len = p->tok.len;
    expect(p, TOK_IDENT, "expected struct name");
    expect(p, TOK_LBRACE, "expected '{'");
    if (p->stopped) return;
    if (simple) {
        AstField *fields = nullptr;
        // The plain field reader; unlike read_struct_members it fills no compile-time blocks or
        // positions on the struct.
        s->field_count = parse_struct_fields(p, &fields);
        s->fields = fields;
    } else {
        read_struct_members(p, s);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    link_struct(t, s);
}

// The value after "=" of an enum variant: an integer or colour literal, or a
// negated integer literal.
static bool enum_value(AstExpr *e, i64 *out) {
    // Gives false for a missing expression and for any other kind, leaving *out unwritten; the
    // caller must test the result before using the value.
    if (!e) return false;
    if (e->kind == EXPR_INT) {
        *out = e->int_value;
        return true;
    }
    if (e->kind == EXPR_COLOR) {
        *out = (i64)e->color;
        return true;
    }
    // A negated literal is still a unary node over an integer. The subtraction is done in u64,
    // where it wraps: 5 becomes -5, and the smallest i64 comes back as itself instead of
    // overflowing a signed negation.
    if (e->kind == EXPR_UNARY && e->op == TOK_MINUS && e->operand && e->operand->kind == EXPR_INT) {
        *out = (i64)(0 - (u64)e->operand->int_value);
        return true;
    }
    return false;
}

// At `enum`. `simple`: a refactor or pub block's enum (names and values).
static void read_enum(ModParse *mp, Tails *t, bool is_pub, bool simple) {
    Parser *p = mp->p;
    SrcLoc kw = p->tok.loc;  // a declaration stands at its keyword
    advance(p);  // enum
    AstEnum *e = new_node<AstEnum>(p);
    if (!e) return;
    e->is_pub = is_pub;
    e->loc = kw;
    e->name = tok_name(p);
    e->name_len = p->tok.len;
    expect(p, TOK_IDENT, "expected enum name");
    if (p->stopped) return;
    // An optional backing type, as in `enum E: u8 { ... }`.
    if (p->tok.kind == TOK_COLON) {
        advance(p);
        e->backing = parse_type(p);
    }
    expect(p, TOK_LBRACE, "expected '{'");
    u32 count = 0, cap = 0;
    AstEnumVariant *vars = nullptr;
    // The value a variant gets when none is written: one more than the variant before it. `A, B =
    // 5, C, D = -1, E` comes out as 0, 5, 6, -1, 0.
    i64 next_value = 0;
    bool past_max = false;  // the running count went past the largest i64
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        AstEnumVariant v;
        memset(&v, 0, sizeof v);
        if (!simple) {
            v.attr_count = parse_attr_uses(p, &v.attrs);
            if (p->stopped) break;
        }
        v.name = tok_name(p);
        v.name_len = p->tok.len;
        SrcLoc name_loc = p->tok.loc;
        v.loc = name_loc;
        expect(p, TOK_IDENT, "expected variant name");
        if (p->stopped) break;
        v.value = next_value;
        // past_max matters just for a variant that relies on the count. One with "=" brings its
        // own value and restarts the counting, so the largest i64 may be followed by a variant
        // with a written value.
        if (p->tok.kind != TOK_ASSIGN && past_max)
            soft_error(p, name_loc,
                       "this variant's value would be one past the largest i64 (9223372036854775807): "
                       "give it a value");
        if (p->tok.kind == TOK_ASSIGN) {
            advance(p);
            SrcLoc vloc = p->tok.loc;
            AstExpr *ve = parse_expr(p, 0);
            if (p->stopped) break;
            i64 value;
            if (enum_value(ve, &value)) {
                v.value = value;
            } else {
                // Taking the running count instead would give the variant a
                // value nobody wrote.
                soft_error(p, vloc,
                           "an enum variant's value is an integer literal, a negated one or a colour "
                           "literal: no other value numbers it");
            }
        }
        // The description comes after the value, as in `A = 1: "text"`, so a ":" is looked for
        // once any "=" has been read.
        if (!simple && p->tok.kind == TOK_COLON) {
            advance(p);
            if (p->tok.kind != TOK_STRING_LIT) {
                error(p, "expected a description string after ':'");
                break;
            }
            string_inner(p, p->tok, &v.doc, &v.doc_len);
            advance(p);
        }
        // Remembered separately because next_value cannot show it: the u64 addition below wraps
        // the largest i64 to the smallest, which looks like an ordinary value.
        past_max = v.value == INT64_MAX;
        next_value = (i64)((u64)v.value + 1);
        if (!room_for_one(p, &vars, count, &cap, 16)) break;
        vars[count++] = v;
        if (p->tok.kind == TOK_COMMA || p->tok.kind == TOK_SEMI) advance(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    // Stored after the loop, since growing may have moved the array while variants were being
    // added.
    e->variants = vars;
    e->variant_count = count;
    link_enum(t, e);
}

// A refactor or pub block's tagged union: variants with optional braced
// fields, separated by ";" or ",".
static void read_simple_tagged(ModParse *mp, Tails *t) {
    Parser *p = mp->p;
    advance(p);  // tagged
    AstTagged *g = new_node<AstTagged>(p);
    if (!g) return;
    // Refactor and pub blocks hold public declarations, so there is no flag to pass in.
    g->is_pub = 1;
    g->loc = p->tok.loc;
    g->name = tok_name(p);
    g->name_len = p->tok.len;
    expect_decl_name(p, "tagged union");
    expect(p, TOK_LBRACE, "expected '{'");
    u32 count = 0, cap = 0;
    AstTaggedVariant *vars = nullptr;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        AstTaggedVariant v;
        memset(&v, 0, sizeof v);
        v.name = tok_name(p);
        v.name_len = p->tok.len;
        expect_decl_name(p, "variant");
        if (p->stopped) break;
        // A variant without braces keeps the null fields and zero count from the memset.
        if (p->tok.kind == TOK_LBRACE) {
            advance(p);
            v.field_count = parse_struct_fields(p, &v.fields);
            expect(p, TOK_RBRACE, "expected '}'");
            if (p->stopped) break;
        }
        if (!room_for_one(p, &vars, count, &cap, 16)) break;
        vars[count++] = v;
        if (p->tok.kind == TOK_SEMI || p->tok.kind == TOK_COMMA) advance(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    g->variants = vars;
    g->variant_count = count;
    link_tagged(t, g);
}

// ---------------------------------------------------------------------------
// Components and threads
// ---------------------------------------------------------------------------

static void read_component(ModParse *mp, Tails *t, bool is_pub) {
    Parser *p = mp->p;
    // Reads the component from the scanner with a parser of its own, so p still stands at
    // `component` afterwards.
    AstComponent *c = parse_component_of_module(p, is_pub);
    // The component's own parser gave its last token back to the scanner;
    // this steps over `component` onto it.
    advance(p);
    // The step above is taken even when the component failed, so the token position stays in line
    // with the scanner. Setting failed here makes finish_module return null.
    if (!c) {
        p->failed = true;
        return;
    }
    link_component(t, c);
}

static bool pool_literal(const AstExpr *e, i64 *out) {
    // *out is written on success alone; a null expression or one that is not an integer literal
    // gives false.
    if (!e || e->kind != EXPR_INT) return false;
    *out = e->int_value;
    return true;
}

static void read_thread(ModParse *mp, bool is_pub) {
    Parser *p = mp->p;
    Pending *pd = &mp->pend;
    // A thread without @pool gets a pool of exactly one.
    u32 pool_min = 1, pool_max = 1;
    // Each waiting attribute must be an un-namespaced @pool, and the last one decides. They are
    // all checked before the `thread` keyword is consumed.
    for (u32 i = 0; i < pd->attr_count; i++) {
        AstAttrUse *a = &pd->attrs[i];
        if (a->ns || !word_is(a->name, a->name_len, "pool")) {
            fail_at(p, a->loc, "only @pool applies to a thread declaration");
            return;
        }
        i64 lo = 0, hi = 0;
        // ok guards the indexing: args[0] and args[1] are read once the count has shown that they
        // exist.
        bool ok = a->arg_count == 1 || a->arg_count == 2;
        ok = ok && pool_literal(a->args[0], &lo);
        if (ok) {
            // One number means a fixed size: `@pool(4)` gives 4 to 4, `@pool(2, 8)` gives 2 to 8.
            hi = lo;
            if (a->arg_count == 2) ok = pool_literal(a->args[1], &hi);
        }
        if (!ok) {
            fail_at(p, a->loc, "@pool takes one or two integer literals");
            return;
        }
        // Compared while still i64, so a negative or huge literal is refused before the casts to
        // u32 could turn it into something plausible.
        if (lo < 1 || lo > hi || hi > 1024) {
            fail_at(p, a->loc, "@pool needs 1 <= min <= max (max at most 1024)");
            return;
        }
        pool_min = (u32)lo;
        pool_max = (u32)hi;
    }
    pd->attr_count = 0;
    SrcLoc loc = p->tok.loc;
    advance(p);  // thread
    AstThread *th = parse_thread_body(p, is_pub, pool_min, pool_max);
    if (!th) return;
    *mp->threads = th;
    mp->threads = &th->next;
    // The location of the `thread` keyword, passed on as the reason the thread library is needed.
    mark_threads_used(p, loc);
}

// ---------------------------------------------------------------------------
// Refactor blocks and pub blocks
// ---------------------------------------------------------------------------

// One declaration of a refactor or pub block; false when the token begins
// none.
static bool read_block_decl(ModParse *mp, Tails *t) {
    // True means the token began a declaration, not that it was read without error; the calling
    // loops watch p->stopped for that. The tails passed in decide whether a declaration lands in a
    // refactor block or in the module.
    Parser *p = mp->p;
    switch (p->tok.kind) {
    case TOK_FN: {
        // Public, and linked without apply_pending_to_fn, so module-level flags and attributes are
        // not given to functions in a block.
        AstFn *fn = parse_fn_decl(p, true, false);
        if (fn) link_fn(t, fn);
        return true;
    }
    case TOK_LET:
    case TOK_VAR:
        read_var(mp, t, true, false);
        return true;
    case TOK_CONST:
        read_const(mp, t, true);
        return true;
    case TOK_STRUCT:
        read_struct(mp, t, true, true);
        return true;
    case TOK_ENUM:
        read_enum(mp, t, true, true);
        return true;
    case TOK_TAGGED:
        read_simple_tagged(mp, t);
        return true;
    case TOK_COMPONENT:
        read_component(mp, t, true);
        return true;
    default:
        return false;
    }
}

static void skip_past_brace(Parser *p) {
    while (p->tok.kind != TOK_EOF) {
        // Noted before the advance so that the "}" itself is consumed; the skip ends after the
        // first one it meets, or at the end of the text.
        bool close = p->tok.kind == TOK_RBRACE;
        advance(p);
        if (close) break;
    }
}

static void read_refactor(ModParse *mp) {
    Parser *p = mp->p;
    AstRefactor *r = new_node<AstRefactor>(p);
    if (!r) return;
    r->loc = p->tok.loc;
    // A pointer into the source text for now; the end of this function replaces it with one into a
    // kept copy.
    r->keyword_text = p->tok.text;
    advance(p);  // refactor
    expect(p, TOK_LPAREN, "expected '(' after 'refactor'");
    if (p->tok.kind != TOK_STRING_LIT) {
        error(p, "expected target path string in refactor(\"...\")");
        skip_past_brace(p);
        return;
    }
    string_inner(p, p->tok, &r->target, &r->target_len);
    advance(p);
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_LBRACE, "expected '{'");
    if (p->stopped) return;
    // The "{" was the last token consumed, so its end is where the body's text begins, blanks and
    // comments included.
    r->body_text = prev_end_text(p);
    // The lists start at the block's own heads, r receives the counts, and the null seq_parser
    // keeps these functions and structs out of the module's sequences.
    Tails t = {&r->fns, &r->structs, &r->enums, &r->tagged, &r->consts, &r->vars, &r->components, r, nullptr, {}, {}};
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        // `pub` may be written but changes nothing, as read_block_decl makes each declaration
        // public.
        if (p->tok.kind == TOK_PUB) advance(p);
        if (!read_block_decl(mp, &t)) {
            error(p, "only declarations are allowed inside refactor block");
            break;
        }
    }
    // Measured while the "}" is still the current token. In `refactor("a") { }` the body starts at
    // offset 15 and the brace stands at 16, so body_len is 1.
    if (p->tok.kind == TOK_RBRACE && r->body_text) r->body_len = (u32)(p->tok.text - r->body_text);
    expect(p, TOK_RBRACE, "expected '}' to close refactor block");
    r->end_text = prev_end_text(p);
    // The block's text as written, from the keyword to the closing "}", is
    // kept with the tree: the source text does not outlive the parse.
    if (r->keyword_text && r->end_text && r->end_text > r->keyword_text) {
        // One copy serves all three pointers: each is rebuilt as its old distance from the keyword
        // added to kept. keyword_text has to be replaced last, because the other two distances are
        // measured from it.
        const char *kept = keep_text(p, r->keyword_text, (u32)(r->end_text - r->keyword_text));
        if (r->body_text) r->body_text = kept + (r->body_text - r->keyword_text);
        r->end_text = kept + (r->end_text - r->keyword_text);
        r->keyword_text = kept;
    }
    *mp->refactors = r;
    mp->refactors = &r->next;
}

// After `pub {`: public declarations, appended to the module's lists.
static void read_pub_block(ModParse *mp) {
    Parser *p = mp->p;
    // Blocks can nest, and each level is a recursive call; nest_enter can refuse to go deeper.
    // There is no return between here and nest_leave, so the two stay paired.
    if (!nest_enter(p)) return;
    advance(p);  // {
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        // An inner `pub` is optional. Before another "{" it opens a nested block; before a
        // declaration it is stepped over, since everything here is public anyway.
        if (p->tok.kind == TOK_PUB) {
            advance(p);
            if (p->tok.kind == TOK_LBRACE) {
                read_pub_block(mp);
                continue;
            }
        }
        // The module's own tails, so these declarations take their place in the module's lists and
        // sequences just as if written one by one with `pub`.
        if (!read_block_decl(mp, &mp->mod)) {
            error(p, "only declarations are allowed inside pub {} block");
            break;
        }
    }
    expect(p, TOK_RBRACE, "expected '}' to close pub block");
    nest_leave(p);
}

// ---------------------------------------------------------------------------
// Shader stage words
// ---------------------------------------------------------------------------

enum StageResult { STAGE_NONE, STAGE_READ, STAGE_END };

static bool is_stage_fn_word(const Token &t) {
    return word_is(t, "vertex") || word_is(t, "pixel") || word_is(t, "compute");
}

static StageResult read_stage(ModParse *mp) {
    // Three results: STAGE_NONE with nothing consumed, so read_top_item goes on with the same
    // token; STAGE_READ with a stage function linked; STAGE_END when the item cannot be read, upon
    // which read_top_item stops the parse.
    Parser *p = mp->p;
    if (is_stage_fn_word(p->tok)) {
        // Looks one token ahead so that a stage word in front of something else is reported here,
        // with the right form, rather than as an unexpected token later.
        u32 k = peek_token(p).kind;
        if (k != TOK_FN && k != TOK_LPAREN && k != TOK_IDENT) {
            error(p, "a stage word goes before a fn: `vertex fn`, `pixel fn`, `compute(x) fn`");
            return STAGE_END;
        }
    }
    bool early = false;
    if (p->tok.kind == TOK_AT && word_is(peek_token(p), "early_depth")) {
        SrcLoc at = p->tok.loc;
        advance(p);
        advance(p);
        early = true;
        // Checked at once, so with early set the code below is at the word `pixel`.
        if (!tok_is_word(p, "pixel")) {
            soft_error(p, at, "@early_depth is a pixel stage's: `@early_depth pixel fn ps(...)`");
            return STAGE_END;
        }
    }
    if (p->tok.kind != TOK_IDENT) return STAGE_NONE;
    u32 stage = shader_stage_word(p);
    if (stage == AST_STAGE_NONE) {
        // Without @early_depth nothing has been consumed yet, so an ordinary identifier can still
        // be read as another kind of item.
        if (!early) return STAGE_NONE;
        error(p, "expected 'fn' after the stage: vertex fn, pixel fn, compute(x) fn, task(x) fn, mesh(x) fn");
        return STAGE_END;
    }
    bool is_compute = tok_is_word(p, "compute");
    advance(p);  // the stage word
    // Dimensions not written count as 1: `compute(256)` gives 256, 1, 1 and `compute(16, 16)`
    // gives 16, 16, 1. Stages without a size keep 1, 1, 1.
    u32 wg[3] = {1, 1, 1};
    // Relies on the order of the stage constants: those from AST_STAGE_COMPUTE up take a workgroup
    // size. A new stage has to be numbered on the proper side.
    if (stage >= AST_STAGE_COMPUTE) {
        if (p->tok.kind != TOK_LPAREN) {
            if (is_compute) error(p, "compute needs its workgroup size: compute(256) fn, compute(16, 16) fn");
            return STAGE_END;
        }
        advance(p);
        for (u32 d = 0; d < 3; d++) {
            if (p->tok.kind != TOK_INT_LIT) {
                error(p, "a workgroup size is a positive integer: compute(256) fn");
                return STAGE_END;
            }
            i64 v = parse_int_literal(p, p->tok.text, p->tok.len);
            if (p->stopped) return STAGE_END;
            if (v < 1 || v > 1024) {
                error(p, "a workgroup size is 1 to 1024 invocations per dimension");
                return STAGE_END;
            }
            wg[d] = (u32)v;
            advance(p);
            // Leaves after a number with no comma, or after the third whatever follows. A fourth
            // number thus leaves its comma as the current token, and the expect for ")" reports
            // it; `compute(16,)` fails at the top of the next round.
            if (p->tok.kind != TOK_COMMA || d == 2) break;
            advance(p);
        }
        expect(p, TOK_RPAREN, "expected ')' after the workgroup size (at most three numbers)");
        if (p->stopped) return STAGE_END;
    }
    if (p->tok.kind != TOK_FN) {
        error(p, "expected 'fn' after the stage: vertex fn, pixel fn, compute(x) fn, task(x) fn, mesh(x) fn");
        return STAGE_END;
    }
    AstFn *fn = parse_fn_decl(p, false, false);
    // A function read with an error is not linked, even when a node came back.
    if (!fn || p->failed) return STAGE_END;
    fn->stage = (u8)stage;
    fn->early_depth = early;
    memcpy(fn->workgroup, wg, sizeof wg);
    link_fn(&mp->mod, fn);
    return STAGE_READ;
}

// ---------------------------------------------------------------------------
// The main loop
// ---------------------------------------------------------------------------

static bool peek_is(Parser *p, u32 a, u32 b, u32 c, u32 d) {
    // Tests the token after the current one against four kinds without consuming it. Callers with
    // fewer kinds repeat one to fill the slots.
    u32 k = peek_token(p).kind;
    return k == a || k == b || k == c || k == d;
}

// One declaration of the table, after an optional `pub`.
static const char k_marker_in_code[] =
    "region markers (#code, #test, etc.) must be handled before parsing; this file may need region splitting";

// `#code`, `#data` and `#bytecode` scan as a colour literal (#c, #da, #b) and
// the identifier right after it: they are region markers too.
static bool spells_region_marker(Parser *p) {
    if (p->tok.kind != TOK_COLOR_LIT || p->tok.len < 2) return false;
    Token next = peek_token(p);
    // The identifier must begin exactly where the literal ends in the text; `#c ode`, with a
    // blank, is not a marker.
    if (next.kind != TOK_IDENT || next.text != p->tok.text + p->tok.len) return false;
    static const char *const words[] = {"code", "data", "bytecode"};
    // Length of the part inside the colour literal, without the "#". For `#code` the literal is
    // `#c`, so head is 1; the next token `ode` has 3 characters, 1 + 3 matches the length of
    // "code", and the two pieces are compared separately.
    u32 head = p->tok.len - 1;
    for (const char *w : words) {
        u32 n = (u32)strlen(w);
        if (head + next.len == n && memcmp(p->tok.text + 1, w, head) == 0 &&
            memcmp(next.text, w + head, next.len) == 0)
            return true;
    }
    return false;
}

static void read_decl(ModParse *mp, bool is_pub) {
    Parser *p = mp->p;
    if (p->tok.kind == TOK_EXTERN) {
        // Function forms go to read_extern_fn, which consumes the `extern` itself, so this has to
        // be a lookahead.
        u32 k = peek_token(p).kind;
        if (k == TOK_FN || k == TOK_LPAREN) {
            read_extern_fn(mp, is_pub);
            return;
        }
        // `extern` before a data declaration is ignored.
        advance(p);
        // Filters what may follow an ignored `extern`. Without it, `extern` would also be accepted
        // before a token such as `co`, which the switch below knows.
        switch (p->tok.kind) {
        case TOK_CONST: case TOK_LET: case TOK_VAR: case TOK_STRUCT: case TOK_ENUM: case TOK_TAGGED:
        case TOK_UNION: case TOK_TYPE: case TOK_ATTR: case TOK_COMPONENT: case TOK_THREAD:
            break;
        default:
            error(p, "unexpected token at module level");
            return;
        }
        // Attributes let through for the `extern` are reported as before the
        // declaration itself, not kept for the next struct or function.
        Pending *pd = &mp->pend;
        // Structs take attributes, and read_thread checks them itself; the other kinds here do
        // neither. read_top_item let the attributes pass on seeing `extern`, before the real
        // declaration was known.
        if (pd->attr_count && p->tok.kind != TOK_STRUCT && p->tok.kind != TOK_THREAD) {
            soft_error(p, pd->attrs[0].loc,
                       "an attribute goes before a function or a struct (or a field or variant inside one)");
            pd->attr_count = 0;
        }
    }
    switch (p->tok.kind) {
    case TOK_FN:
        read_fn(mp, is_pub, false);
        return;
    case TOK_CONST:
        read_const(mp, &mp->mod, is_pub);
        return;
    case TOK_LET:
    case TOK_VAR: {
        // read_top_item has already reported and cleared the flag for anything but a `var`. It is
        // cleared before reading, so an error in the variable cannot pass it on.
        bool tl = mp->pend.thread_local_ && p->tok.kind == TOK_VAR;
        if (tl) mp->pend.thread_local_ = false;
        read_var(mp, &mp->mod, is_pub, tl);
        return;
    }
    case TOK_STRUCT:
        read_struct(mp, &mp->mod, is_pub, false);
        return;
    case TOK_ENUM:
        read_enum(mp, &mp->mod, is_pub, false);
        return;
    case TOK_TAGGED: {
        // For tagged, union, type and attr the keyword is stepped over here and the declaration's
        // parser starts after it, whereas read_struct, read_enum, read_const and read_var expect
        // to stand on their keyword. A null result links nothing.
        advance(p);
        AstTagged *g = parse_tagged_decl(p, is_pub);
        if (g) link_tagged(&mp->mod, g);
        return;
    }
    case TOK_UNION: {
        advance(p);
        AstUnion *u = parse_union_decl(p, is_pub);
        if (u) {
            *mp->unions = u;
            mp->unions = &u->next;
        }
        return;
    }
    case TOK_TYPE: {
        advance(p);
        AstTypeAlias *a = parse_alias_decl(p, is_pub);
        if (a) {
            *mp->aliases = a;
            mp->aliases = &a->next;
        }
        return;
    }
    case TOK_ATTR: {
        advance(p);
        AstAttrDecl *a = parse_attr_decl(p, is_pub);
        if (a) {
            *mp->attr_decls = a;
            mp->attr_decls = &a->next;
        }
        return;
    }
    case TOK_COMPONENT:
        read_component(mp, &mp->mod, is_pub);
        return;
    case TOK_THREAD:
        read_thread(mp, is_pub);
        return;
    case TOK_HASH:
        error(p, k_marker_in_code);
        return;
    default:
        // `co` arrives as a plain word and not as a token kind of its own, so it means a coroutine
        // just when `fn` follows.
        if (tok_is_word(p, "co") && peek_token(p).kind == TOK_FN) {
            read_fn(mp, is_pub, true);
            return;
        }
        if (spells_region_marker(p)) {
            error(p, k_marker_in_code);
            return;
        }
        error(p, "unexpected token at module level");
        return;
    }
}

void read_top_item(ModParse *mp) {
    // Reads one item per call, and an attribute is an item: `@inline fn f` takes two calls, the
    // first setting a flag in pend and the second using it. Before dispatching, the checks below
    // report waiting items that the coming declaration cannot take, so that they do not drift to a
    // later one.
    Parser *p = mp->p;
    Pending *pd = &mp->pend;
    if (p->shader_mode) {
        StageResult r = read_stage(mp);
        if (r == STAGE_READ) return;
        if (r == STAGE_END) {
            p->stopped = true;  // the loop ends here (a soft report leaves the rest unread)
            return;
        }
    }
    // The first token of the item. After a `pub` is consumed further down, k still says TOK_PUB,
    // so later tests look at p->tok instead.
    u32 k = p->tok.kind;
    if (pd->attr_count) {
        // Another "@" keeps the attributes waiting, as several may precede one declaration. For
        // `pub` the token behind it decides. `extern` passes for now, and read_decl checks again
        // once it sees what follows.
        bool takes = k == TOK_AT || k == TOK_FN || k == TOK_STRUCT || k == TOK_EXTERN || k == TOK_THREAD ||
                     (k == TOK_PUB && peek_is(p, TOK_FN, TOK_EXTERN, TOK_STRUCT, TOK_THREAD));
        if (!takes) {
            soft_error(p, pd->attrs[0].loc,
                       "an attribute goes before a function or a struct (or a field or variant inside one)");
            pd->attr_count = 0;
        }
    }
    if (k == TOK_AT) {
        read_module_attr(mp);
        return;
    }
    // Stands after the "@" branch, so other attributes may come between @constant_time and its
    // function.
    if (pd->constant_time) {
        bool ok = k == TOK_FN || k == TOK_EXTERN || (k == TOK_PUB && peek_is(p, TOK_FN, TOK_EXTERN, TOK_FN, TOK_FN));
        if (!ok) {
            pd->constant_time = false;
            error(p, "@constant_time goes before a function: `@constant_time fn f(...)`");
            return;
        }
    }
    if (pd->any_thread) {
        // A plain identifier is let through because `co fn` begins with one; apply_pending_to_fn
        // then gives the message meant for coroutines.
        bool ok = k == TOK_IDENT || k == TOK_FN || k == TOK_EXTERN ||
                  (k == TOK_PUB && peek_is(p, TOK_FN, TOK_EXTERN, TOK_FN, TOK_FN));
        if (!ok) {
            soft_error(p, pd->any_thread_loc, "@any_thread goes before a function: `@any_thread fn f(...)`");
            pd->any_thread = false;
        }
    }
    if (k == TOK_REFACTOR) {
        read_refactor(mp);
        return;
    }
    bool is_pub = false;
    if (k == TOK_PUB) {
        advance(p);
        is_pub = true;
    } else if (k == TOK_IMPORT) {
        read_import(mp);
        return;
    }
    // Looks at the token after any `pub`, so `@thread_local pub var` gets past here and read_var
    // reports the `pub`.
    if (pd->thread_local_ && p->tok.kind != TOK_VAR) {
        soft_error(p, pd->thread_local_loc,
                   "@thread_local goes on a module `var` (a `let` never changes, so every thread can share it)");
        pd->thread_local_ = false;
    }
    // `pub @zirk` is accepted before `fn` alone. A public compile-time const is written `@zirk pub
    // const` and goes through read_zirk_attr.
    if (is_pub && p->tok.kind == TOK_AT) {
        advance(p);
        if (!tok_is_word(p, "zirk")) {
            error(p, "expected 'zirk' after '@'");
            return;
        }
        advance(p);
        if (p->tok.kind != TOK_FN) {
            error(p, "expected 'fn' after 'pub @zirk'");
            return;
        }
        const char *start = p->tok.text;
        AstFn *fn = parse_fn_decl(p, true, false);
        if (!fn) return;
        fn->is_comptime = 1;
        // source_text runs from the `fn` keyword to the end of the last token the function
        // consumed, without the `pub @zirk` in front. It is a kept copy, because start points into
        // source text that does not outlive the parse.
        if (prev_end_text(p) && prev_end_text(p) > start) {
            fn->source_len = (u32)(prev_end_text(p) - start);
            fn->source_text = keep_text(p, start, fn->source_len);
        }
        link_fn(&mp->mod, fn);
        return;
    }
    if (is_pub && p->tok.kind == TOK_LBRACE) {
        read_pub_block(mp);
        return;
    }
    read_decl(mp, is_pub);
}

// ---------------------------------------------------------------------------
// Finishing the module
// ---------------------------------------------------------------------------

// The link after the last item of a list (each step counted as work).
template <typename T>
static T **tail_of(T **head) {
    // Returns the address of the null link at the end; for an empty list that is head itself, so
    // the caller can store through it without a special case.
    while (*head) {
        zirk_work_add(1);
        head = &(*head)->next;
    }
    return head;
}

// Links a run after the tail and returns the new tail: every list is walked
// once over all the refactor blocks, not once per block.
template <typename T>
static T **append_at(T **tail, T *run) {
    *tail = run;
    // An empty run stores null where null already was and gives the same tail back.
    return tail_of(tail);
}

static void append_refactors(AstModule *m) {
    if (!m->refactors) return;  // nothing to append: the lists are not walked
    // Found afresh from the heads; ModParse's own tails are not moved. Once anything has been
    // chained on, those tails no longer mark the ends, so the link helpers must not be used on the
    // module's lists after this.
    AstFn **fns = tail_of(&m->fns);
    AstStruct **structs = tail_of(&m->structs);
    AstEnum **enums = tail_of(&m->enums);
    AstTagged **tagged = tail_of(&m->tagged);
    AstConst **consts = tail_of(&m->consts);
    AstVar **vars = tail_of(&m->vars);
    AstComponent **components = tail_of(&m->components);
    // The blocks' nodes are chained, not copied, so r->fns then runs on into the functions of the
    // next block. After this step the counts in AstRefactor are what tells where a block's own
    // part of a list ends.
    for (AstRefactor *r = m->refactors; r; r = r->next) {
        fns = append_at(fns, r->fns);
        structs = append_at(structs, r->structs);
        enums = append_at(enums, r->enums);
        tagged = append_at(tagged, r->tagged);
        consts = append_at(consts, r->consts);
        vars = append_at(vars, r->vars);
        components = append_at(components, r->components);
    }
}

static const char *threads_name(Parser *p, const char *name, u32 len, u32 *out_len) {
    // Puts the prefix in front and adds an empty suffix: "cancel" becomes "__threads.cancel". The
    // 10 is the length of "__threads.".
    return name_with_suffix(p, "__threads.", 10, name, len, "", out_len);
}

static bool module_has_plain_fn(const AstModule *m, const char *name) {
    // A method named alike does not count: a function with a receiver is not what a bare call such
    // as `cancel(h)` reaches.
    for (const AstFn *f = m->fns; f; f = f->next)
        if (!f->receiver && word_is(f->name, f->name_len, name)) return true;
    return false;
}

// Points the thread library's names that the module does not declare itself
// at the generated `__threads` import.
static void qualify_thread_names(Parser *p, AstModule *m) {
    // The parser collected these three lists while reading. If all are empty, the searches through
    // the module's declarations are spared.
    if (!p->thread_type_refs.count && !p->task_handle_lits.count && !p->cancel_calls.count) return;
    // A declaration in the module wins over the library's name. This runs after append_refactors,
    // so declarations from refactor blocks are in the lists by now.
    bool own_handle = module_declares_type(m, "TaskHandle", 10);
    bool own_cancel = module_declares_type(m, "cancel", 6);
    for (u32 i = 0; i < p->thread_type_refs.count; i++) {
        AstTypeRef *t = static_cast<AstTypeRef *>(p->thread_type_refs.items[i]);
        bool handle = word_is(t->name, t->name_len, "TaskHandle");
        bool cancel = word_is(t->name, t->name_len, "cancel");
        // Skips a name the module declares itself, and any collected name that is neither of the
        // two.
        if ((handle && own_handle) || (cancel && own_cancel) || (!handle && !cancel)) continue;
        // The old length goes in by value and the new one comes back through the pointer, so name
        // and length change together: "TaskHandle", 10, becomes "__threads.TaskHandle", 20.
        t->name = threads_name(p, t->name, t->name_len, &t->name_len);
        mark_threads_used(p, t->loc);
    }
    if (!own_handle) {
        for (u32 i = 0; i < p->task_handle_lits.count; i++) {
            AstExpr *e = static_cast<AstExpr *>(p->task_handle_lits.items[i]);
            // One slot more than written. The literal's name becomes `__threads` and the type name
            // moves into a first entry ahead of the written fields, so a literal with 2 fields
            // ends up with 3. Both counts grow, as they must agree with the new array.
            AstLitField *fields = zirk_arena_array<AstLitField>(p->arena, (u64)e->field_count + 1);
            if (!fields) {
                out_of_memory(p);
                return;
            }
            fields[0].name = "TaskHandle";
            fields[0].name_len = 10;
            if (e->field_count) memcpy(fields + 1, e->fields, e->field_count * sizeof *fields);
            e->fields = fields;
            e->field_count++;
            e->written_count++;
            e->name = "__threads";
            e->name_len = 9;
            mark_threads_used(p, e->loc);
        }
    }
    // `cancel(h)` becomes `__threads.cancel_task(h)`: the callee alone is replaced, and the
    // arguments stay as parsed. A plain function `cancel` in the module keeps the calls for
    // itself.
    if (!module_has_plain_fn(m, "cancel")) {
        for (u32 i = 0; i < p->cancel_calls.count; i++) {
            AstExpr *call = static_cast<AstExpr *>(p->cancel_calls.items[i]);
            AstExpr *base = new_node<AstExpr>(p);
            AstExpr *field = new_node<AstExpr>(p);
            if (!base || !field) return;
            // Keeps the place of the written name, so later reports still point at the source; the
            // call's own place serves when there is no callee.
            SrcLoc loc = call->callee ? call->callee->loc : call->loc;
            base->kind = EXPR_IDENT;
            base->loc = loc;
            base->name = "__threads";
            base->name_len = 9;
            field->kind = EXPR_FIELD;
            field->loc = loc;
            field->base = base;
            field->name = "cancel_task";
            field->name_len = 11;
            call->callee = field;
            mark_threads_used(p, call->loc);
        }
    }
}

static bool is_syscall_name(const AstFn *f) {
    // Matches `__syscall1` to `__syscall6`: nine fixed characters and one digit. The length is
    // tested first, so index 9 exists.
    return f->name_len == 10 && memcmp(f->name, "__syscall", 9) == 0 && f->name[9] >= '1' &&
           f->name[9] <= '6';
}

static void check_externs(Parser *p, AstModule *m) {
    // The rule applies to modules that use @link or emit one. With neither, externs without a
    // library are accepted, and a @runtime module is exempt.
    if ((!m->links && !m->emits_link) || m->is_runtime) return;
    for (AstFn *f = m->fns; f; f = f->next) {
        if (!f->is_extern || !f->name || f->link_lib || f->is_comptime || f->is_generated || f->is_stub || f->is_support ||
            is_syscall_name(f))
            continue;
        // `%.*s` takes its precision as an int, and the cap at 100 characters bounds how much of a
        // long name goes into the message.
        int n = f->name_len > 100 ? 100 : (int)f->name_len;
        // One report per extern, and the loop goes on, so all of them are listed in a single run.
        soft_error(p, f->loc,
                   msgf(p, "extern fn has no library",
                        "extern fn '%.*s' has no library: an extern binds to the @link written last "
                        "before it (an `@emit @link` holds only for the externs its own @zirk block "
                        "emits)",
                        n, f->name));
    }
}

AstModule *finish_module(ModParse *mp) {
    // The order of the steps matters. Refactor declarations are joined first so that later steps
    // see the whole module; names are pointed at `__threads` before the thread rewrite and its
    // import, which depend on threads_used; the coroutine rewrite is last, as the thread rewrite
    // may bring coroutines in.
    Parser *p = mp->p;
    AstModule *m = mp->m;
    // The recorder keeps untyped pointers; link_fn pushed nothing but AstFn pointers into this
    // array, which is what makes the cast valid. The same holds for structs below.
    m->fn_seq = reinterpret_cast<AstFn **>(mp->mod.fn_seq.items);
    m->fn_seq_count = mp->mod.fn_seq.count;
    m->struct_seq = reinterpret_cast<AstStruct **>(mp->mod.struct_seq.items);
    m->struct_seq_count = mp->mod.struct_seq.count;
    append_refactors(m);
    // zirk_add_float_fmt_import returns null for a null argument or a failed arena. Neither
    // argument is null here, so null means out of memory. The two imports below are judged the
    // same way.
    if (p->needs_conv_import && !zirk_add_float_fmt_import(p->arena, m, mp->first_loc)) out_of_memory(p);
    if (p->tr_keys) {
        m->tr_uses = p->tr_keys;
        // Placed at the first recorded key, so a problem with the import points at text that
        // needed it.
        if (!zirk_add_locale_import(p->arena, m, p->tr_keys->text.loc)) out_of_memory(p);
    }
    qualify_thread_names(p, m);
    // Has to be set before check_externs, which does nothing for a module with no links and no
    // emitted one.
    if (p->needs_extern_check) m->emits_link = 1;
    check_externs(p, m);
    // Worked out after qualify_thread_names, which can set threads_used. A tree that already
    // failed is not rewritten.
    bool rewrote_threads = (m->threads || m->thread_local_count || p->threads_used) && !p->failed;
    if (rewrote_threads && !zirk_threads_desugar(p->arena, m, p->diag, p->diag_user)) p->failed = true;
    if (p->threads_used && !zirk_add_threads_import(p->arena, m, p->threads_loc)) out_of_memory(p);
    // The errors gathered so far end the work here, so the coroutine rewrite does not run on a
    // failed tree.
    if (p->failed) return nullptr;
    // Only a `co fn` makes a coroutine: a module-level one the parser read,
    // a component's method, or one the thread rewrite brought in. Without
    // them the module's functions are not walked once more (a long list,
    // read after the parse that made it, costs a miss per function).
    bool coroutines = p->read_coroutine || m->components || rewrote_threads;
    if (coroutines && !zirk_coroutines_desugar(p->arena, m, p->diag, p->diag_user)) return nullptr;
    return m;
}

AstModule *mod_parse_start(ModParse *mp, Parser *p, u32 profile) {
    // Clears the tails, the current library and the pending items; a null cur_lib is what marks
    // externs that have no @link before them.
    memset(mp, 0, sizeof *mp);
    AstModule *m = new_node<AstModule>(p);
    if (!m) return nullptr;
    // The parser must already have read its first token, as both the module's path and first_loc
    // come from it. A location without a file leaves the length at 0.
    m->path = zirk_loc_file(p->tok.loc);
    m->path_len = m->path ? (u32)strlen(m->path) : 0;
    m->profile = profile;
    mp->p = p;
    mp->m = m;
    // Each tail starts as the address of a list head inside *m, so the module record must stay
    // where it is while mp is in use.
    mp->mod = {&m->fns, &m->structs, &m->enums, &m->tagged, &m->consts, &m->vars, &m->components, nullptr, p, {}, {}};
    mp->unions = &m->unions;
    mp->aliases = &m->aliases;
    mp->attr_decls = &m->attr_decls;
    mp->threads = &m->threads;
    mp->blocks = &m->comptime_blocks;
    mp->refactors = &m->refactors;
    mp->links = &m->links;
    mp->imports = &m->imports;
    mp->first_loc = p->tok.loc;
    return m;
}

AstModule *parse_module(ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user, bool shader_mode,
                        u32 profile) {
    if (!arena || !scanner) return nullptr;
    // Taken first because the arena may have run out before this call. The test at the end then
    // blames this parse just for a failure that happened during it.
    bool oom_before = zirk_arena_out_of_memory(arena);
    Parser p;
    parser_init(&p, arena, scanner, diag, user);
    p.shader_mode = shader_mode;
    p.t0_profile = profile == AST_PROFILE_T0;
    // The tail points into p itself, so the parser must not be copied or moved from here on.
    p.tr_keys_tail = &p.tr_keys;
    ModParse mp;
    AstModule *m = mod_parse_start(&mp, &p, profile);
    if (!m) return nullptr;

    while (p.tok.kind != TOK_EOF && !p.stopped) read_top_item(&mp);
    // Attributes still waiting at the end of the text have no declaration.
    if (mp.pend.attr_count && !p.stopped)
        soft_error(&p, mp.pend.attrs[0].loc,
                   "an attribute goes before a function or a struct (or a field or variant inside one)");
    AstModule *done = finish_module(&mp);
    // A node that could not be allocated leaves a hole in the tree; no later
    // stage may see such a tree.
    if (!oom_before && zirk_arena_out_of_memory(arena)) {
        // A failed allocation may already have been reported; if nothing was, the caller would
        // otherwise get null without a message.
        if (!p.reported) out_of_memory(&p);
        return nullptr;
    }
    return done;
}

}  // namespace zp

// ---------------------------------------------------------------------------
// Public entry points
// ---------------------------------------------------------------------------

AstModule *zirk_parse(ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user) {
    // Parsing in pieces is tried first. On null the scanner is as it was, so the whole text can be
    // parsed from the same start, and errors reach diag from that second parse. This entry point
    // starts in profile T2 outside shader mode; an @profile line in the text can change the
    // profile.
    if (AstModule *m = zp::parse_in_pieces(arena, scanner)) return m;
    return zp::parse_module(arena, scanner, diag, user, false, AST_PROFILE_T2);
}

AstImport *zirk_add_float_fmt_import(ZirkArena *arena, AstModule *module, SrcLoc loc) {
    if (!arena || !module) return nullptr;
    // Recognised by its flag and not by its alias, so asking twice gives the same import and adds
    // nothing.
    for (AstImport *i = module->imports; i; i = i->next)
        if (i->is_float_format) return i;
    AstImport *imp = zp::add_generated_import(arena, module, loc, "zirk-conv", "conv");
    if (imp) imp->is_float_format = 1;
    return imp;
}

AstImport *zirk_add_locale_import(ZirkArena *arena, AstModule *module, SrcLoc loc) {
    if (!arena || !module) return nullptr;
    // Returns an existing import with this alias, whoever added it, so repeated calls do not add a
    // second one. Null is left to mean a null argument or a failed arena. The thread library's
    // import below follows the same rule.
    AstImport *have = zp::import_aliased(module, "zirk-locale");
    return have ? have : zp::add_generated_import(arena, module, loc, "zirk-locale", "locale");
}

AstImport *zirk_add_threads_import(ZirkArena *arena, AstModule *module, SrcLoc loc) {
    if (!arena || !module) return nullptr;
    AstImport *have = zp::import_aliased(module, "__threads");
    return have ? have : zp::add_generated_import(arena, module, loc, "__threads", "threads");
}

bool zirk_ast_has_source_imports(const AstModule *module) {
    if (!module) return false;
    // The float-format import is the single one passed over, and origin is not looked at: a
    // generated locale or threads import makes the answer true as well.
    for (const AstImport *i = module->imports; i; i = i->next)
        if (!i->is_float_format) return true;
    return false;
}
