// zirk-lsp: the language server. An editor starts it as a child process and
// talks Language Server Protocol with it over standard input and output:
// JSON-RPC 2.0 messages in Content-Length frames. The server keeps the open
// documents, checks them with the compiler library when input is quiet and
// publishes their diagnostics.
//
// Files: json.cpp (JSON reader, UTF-8 helpers, escaping writer, StrBuf),
// transport.cpp (framing, responses, the log), docs.cpp (document store,
// URIs, paths and positions), texts.cpp (line tables, client columns,
// declaration files, doc comments), workspace.cpp (workspace root, search
// directories, import scanning and aliases), scan.cpp (the declaration
// scanner), lookup.cpp (declarations of imported modules and their text
// forms), regions.cpp (regions and localisation keys), check.cpp (checks
// and diagnostics), facts.cpp (the facts index: what the checker reported
// about each identifier), facts_cache.cpp (the kept checks of files that
// references and rename read), sync.cpp (document notifications and the check
// queue), server.cpp (the loop, lifecycle and dispatch), main.cpp (the
// process entry) and the
// platform layer lsp_sys.h (sys_posix.cpp / sys_win32.cpp).
//
// Everything runs on the server's one thread. Standard output is never the
// protocol channel: at start the channel is moved to a descriptor of its
// own and descriptor 1 points at the null device, or, during a check, at a
// capture file whose contents go to the log, so nothing the compiler or
// compile-time code prints can corrupt the stream.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "front/base.h"
#include "front/diag.h"

struct AstModule;
struct ZirkArena;
struct ZirkResolver;
struct ZirkScanner;
struct Token;

// Heap copies (free them): n bytes and a NUL; a whole string. Null for null
// or when memory runs out.
char *lsp_dup_n(const char *s, u64 n);
char *lsp_dup_s(const char *s);

// ---- JSON values and text writers (json.cpp) ----

enum JsonKind : u32 { JSON_NULL = 0, JSON_BOOL = 1, JSON_NUMBER = 2, JSON_STRING = 3, JSON_ARRAY = 4, JSON_OBJECT = 5 };

struct JsonValue;
struct JsonMember {
    char *key;         // decoded, NUL-terminated
    JsonValue *value;  // owned
};

struct JsonValue {
    u32 kind;           // JsonKind
    char *number_text;  // numbers: the source text exactly as written
    union {
        u8 boolean;
        double number;
        char *string;          // decoded UTF-8, NUL-terminated
        JsonValue *elements;   // inline array
        JsonMember *members;   // source order, duplicates kept
    };
    u64 length;  // string bytes, element count or member count
};

// The whole text must be one value (whitespace around it allowed).
JsonValue *json_parse(const char *text, u64 length);
// One value at the start; *used gets the offset after it and the whitespace
// that follows.
JsonValue *json_parse_prefix(const char *text, u64 length, u64 *used);
// Releases what the value owns (not its record); null is accepted.
void json_free(JsonValue *v);
// json_free and the record.
void json_delete(JsonValue *v);
JsonValue *json_get(const JsonValue *object, const char *key);
JsonValue *json_get_array(const JsonValue *object, const char *key);
const char *json_get_string(const JsonValue *object, const char *key1, const char *key2, const char *key3);

// Byte length (1..4) of the valid UTF-8 character at text, with its code
// point; 0 when length is 0 or the bytes are not a valid character.
u32 lsp_utf8_char(const char *text, u64 length, u32 *out_cp);
// The largest length <= n at which the text does not end inside, or on an
// invalid, multi-byte character.
u64 lsp_utf8_cut(const char *text, u64 n);

struct StrBuf {
    char *data;  // always NUL-terminated
    u64 length;
    u64 capacity;
};

void strbuf_init(StrBuf *b, u64 capacity);
void strbuf_free(StrBuf *b);
void strbuf_append(StrBuf *b, const char *text);
void strbuf_append_n(StrBuf *b, const char *bytes, u64 n);
void strbuf_appendf(StrBuf *b, const char *format, ...) __attribute__((format(printf, 2, 3)));

enum JsonTextMode : u32 { JSON_TEXT_PLAIN = 0, JSON_TEXT_MARKDOWN = 1, JSON_TEXT_CODE = 2, JSON_TEXT_MD_LINES = 3 };
// Appends bytes escaped as JSON string content; invalid UTF-8 becomes U+FFFD.
void lsp_json_text(StrBuf *b, const char *text, u64 length, u32 mode);
// A quoted, escaped JSON string (mode 0); "" for null.
void lsp_json_quoted(StrBuf *b, const char *text);

// ---- Document store, URIs, paths and positions (docs.cpp) ----

enum : u32 { LSP_PATH_MAX = 1024, LSP_URI_MAX = 3088 };

struct LspDocument {
    char *uri;      // as the client sent it; the key
    char *path;     // null until the first notification sets it
    char *text;     // NUL-terminated; lone CRs turned into LFs
    u64 length;
    i64 version;    // -1 when unknown
    u64 stamp;      // a new value at every store
    char **deps;    // files the last check read, other than itself
    u32 dep_count;
    u32 error_count;
};

struct LspDocStore {
    LspDocument *items;
    u32 count;
    u32 capacity;
};

LspDocument *lsp_doc_store_set(LspDocStore *s, const char *uri, const char *text, u64 length);
LspDocument *lsp_doc_store_get(LspDocStore *s, const char *uri);
void lsp_doc_store_remove(LspDocStore *s, const char *uri);
void lsp_doc_store_free(LspDocStore *s);

// Same length and bytes, `\` equal to `/`; on Windows ASCII case is ignored
// too (its file systems do), elsewhere names that differ in case are
// different files.
bool lsp_same_path(const char *a, const char *b);
// A hash equal for every two paths lsp_same_path finds the same.
u64 lsp_path_hash(const char *path);
// The path of a URI in a 1,024-byte buffer. False (with an empty path) for a
// file URI whose decoded path would hold a NUL byte: such a URI names no
// file, and cutting the path there would name another one.
bool uri_to_path(const char *uri, char *out);
void path_to_uri(const char *path, char *out);

enum PositionEncoding : u32 { POS_UTF16 = 0, POS_UTF8 = 1, POS_UTF32 = 2 };
void lsp_set_position_encoding(u32 encoding);
u32 lsp_position_encoding(void);
const char *lsp_position_encoding_name(void);
u64 lsp_units(const char *text, u64 length);
u64 lsp_units_bytes(const char *text, u64 length, u64 units);
bool lsp_position_offset(const char *text, u64 length, u64 line, u64 character, u64 *out_offset);
// Frees the line starts lsp_position_offset keeps of the last text.
void lsp_line_memo_free(void);

// Bytes of the character at text and, through out_units, its client units
// (an invalid byte is one byte and one unit).
u32 lsp_char_units(const char *text, u64 length, u32 *out_units);

struct LspServer;
const char *lsp_open_text(const char *path, u64 *out_length);
const char *overlay_text(void *user, const char *path, u64 *out_length, u64 *out_stamp);
char *read_file_contents(const char *path, u64 *out_length);
bool differs_from_disk(const char *path, const char *text, u64 length);

// ---- Source texts and compiler positions (texts.cpp) ----

// Byte offset of a 1-based line's start (0 for line 0, len past the last),
// from a one-text line table kept between calls.
u64 line_offset(const char *text, u64 len, u32 line);
// Byte offset of a compiler position (line, 1-based byte column).
u64 lsp_compiler_offset(const char *text, u64 len, u32 line, u32 col);
// Client column of a compiler position, and the column just after the
// character there (the exclusive end of a one-character range).
u32 lsp_client_col(const char *text, u64 len, u32 line, u32 col);
u32 lsp_client_col_after(const char *text, u64 len, u32 line, u32 col);

struct DefinitionLocation {
    char path[LSP_PATH_MAX];
    i32 line;   // 0-based
    i32 start;  // client units from the line's start
    i32 end;
};
void location_of(const char *path, const char *text, u64 len, u32 line, u64 start_offset, u64 length,
                 DefinitionLocation *out);
// Offset of word as a whole word on a 1-based line (searched from col first
// when it is 2 or more), or -1.
i64 word_on_line(const char *text, u64 len, u32 line, u32 col, const char *word, u32 word_len);
// Appends the text of one comment (// or /* */) as plain lines.
void comment_text(const char *start, const char *end, StrBuf *out);
// Appends the doc comment of the declaration on a 1-based line: the //
// block or block comment above it, else a trailing comment after its code.
void doc_comment(const char *text, u64 len, u32 line, StrBuf *out);
// Appends the comment at the top of a module; true when anything was appended.
bool lsp_module_doc(const char *text, u64 len, StrBuf *out);
// The line on which name is declared in the braces of the declaration
// starting on decl_line (after member_path when given); 0 when not found.
u32 member_line(const char *text, u64 len, u32 decl_line, const char *member_path, const char *name, u32 name_len);
// The text of a declaration's file: the document itself, an open buffer, or
// the file from a 64-entry cache refreshed when the file's stamp changes.
const char *decl_source(const char *path, const char *doc_path, const char *doc_text, u64 doc_len, u64 *out_length);
// Appends the documentation of a declaration of a fact kind: the doc
// comment at its line (members: at their line inside the container's body),
// a module's comment at the top of its file; true when out is not empty
// afterwards.
bool lsp_decl_doc(u32 kind, const char *decl_path, u32 decl_line, const char *container, const char *name,
                  u32 name_len, const char *doc_path, const char *doc_text, u64 doc_len, StrBuf *out);
// Appends s escaped for a JSON string: markdown mode (lsp_json_escape and
// append_md) or code mode (append_code); null appends nothing.
void lsp_json_escape(StrBuf *out, const char *s);
void append_md(StrBuf *out, const char *s);
void append_code(StrBuf *out, const char *s);
// len bytes of text are exactly word.
bool word_is(const char *text, u64 len, const char *word);

// ---- Facts index (facts.cpp) ----

// What the type checker reported about the identifiers of one checked
// document: one entry per occurrence, keyed by its byte offset and length in
// the checked text. A set is kept under the document's URI until the next
// check that records facts replaces it; lookups run against the document's
// current text and accept an entry only where that text still holds the
// entry's name, so a stale set answers where an edit moved nothing.

struct SymbolFact;
struct FactBlock;

// The strings of an entry belong to its set (null where a copy failed).
struct FactEntry {
    u32 offset;          // byte offset of the occurrence in the document text
    u32 length;          // name length in bytes
    char *name;          // as reported (may be qualified: `Type.member`, or hold `~`)
    u32 kind;            // the checker's fact kind (1-4 locals, 7 function, 9 field, 11 type, 12 module, ...)
    u8 is_decl;          // the occurrence is the declaration itself
    u8 is_mutable;       // declared with `var`
    char *text;          // rendered declaration text
    char *container;     // the type or module a member belongs to, or null
    char *decl_path;     // file of the declaration, or null
    u32 decl_line, decl_col;  // 1-based, byte column
    char *type_path;     // file of the declaration of the occurrence's type, or null
    u32 type_line, type_col;
    char *extra_doc;     // enum variants' description, or null
    u8 exact_decl;       // the declaration position is the name itself
    char *gen_path;      // compile-time code that generated the declaration, or null
    u32 gen_line, gen_col;
    i64 decl_offset;     // the declaration's name in the document text, or -1
    u8 shorthand;        // the field half of a shorthand pattern: neither deduplicated nor found at the cursor
};

// A slot of the entries' index: the key beside the entry, so that a probe
// does not read the entry; entry 0 is empty, k is entry k-1.
struct FactSlot {
    u32 offset, length, entry;
};

struct LspFacts {
    char *name;                 // the URI it is kept under; null until kept
    char *path;                 // the document's file path
    const char *text;           // the checked text (borrowed; cleared when kept)
    u64 text_len;
    const char *repaired;       // the repaired copy actually checked, or null (borrowed)
    u64 repaired_len;
    u32 *repaired_lines;        // line starts of the repaired copy
    u32 repaired_line_count;
    u32 *lines;                 // line starts of text; element 0 is 0
    u32 line_count;
    FactEntry *entries;         // in the order reported
    u32 count, capacity;
    FactSlot *slots;            // open addressing over the entries by offset and length
    u32 slot_count;             // twice capacity
    FactBlock *pool;            // the blocks holding the entries' strings
    const char *file_src[3];    // the last declaration, type and generator file given...
    char *file_copy[3];         // ...and its copy in the pool
};

// What a references or rename request is about.
struct ReferenceTarget {
    DefinitionLocation decl;  // the declaration's name
    u32 kind;
    u8 local;                 // kinds 1-4: looked for in the declaring file only
    char name[256];           // the last part of the fact's name
    u32 name_len;             // 1..255
    u8 verified;              // the name stands at the declaration in its file's current text
    u8 in_project;            // the declaration file is in the project's file list
    u64 start, end;           // the name under the cursor, bytes of the request's document
    char message[256];        // why nothing was resolved, or empty
};

// A new empty set for a check of text (borrowed until kept); null when it
// cannot be allocated.
LspFacts *lsp_facts_begin(const char *path, const char *text, u64 text_len);
// The repaired copy the check will see instead of the text (null facts ignored).
void lsp_facts_repaired(LspFacts *facts, const char *repaired, u64 repaired_len);
// The checker's observer (zirk_typecheck_observe with the set as user).
void lsp_facts_observe(const SymbolFact *fact, void *facts);
// Keeps the set under uri (ownership passes); a set without entries leaves
// an earlier one of the uri in place.
void lsp_facts_keep(const char *uri, LspFacts *facts);
void lsp_facts_discard(LspFacts *facts);
void lsp_facts_forget(const char *uri);
LspFacts *lsp_facts_of(const char *uri);
// The declaration (or, with type_definition, the declaration of the type)
// of the identifier at a byte cursor of the document's current text:
// 0 no fact there, 1 a fact but no location, 2 out filled.
int lsp_definition_at(const char *uri, const char *doc_path, const char *text, u64 text_len, u64 cursor,
                      bool type_definition, DefinitionLocation *out);
// What a references or rename request at the cursor is about: 0 nothing,
// 1 a fact that cannot be followed (a module, or no location), 2 out and the
// identifier's bounds filled.
int lsp_reference_target(const char *uri, const char *doc_path, const char *text, u64 text_len, u64 cursor,
                         ReferenceTarget *out, u64 *word_start, u64 *word_end);
// mark: 0 a plain occurrence, 1 a shorthand field, 2 a binding declaration
// that is also a shorthand.
typedef void (*FactRefFn)(void *user, u64 offset, u32 length, u32 mark);
// Calls fn for every entry of facts that refers to target's declaration;
// offsets are bytes of text (the current text of the set's document).
void lsp_facts_references(const LspFacts *facts, const char *doc_path, const char *text, u64 text_len,
                          const ReferenceTarget *target, FactRefFn fn, void *user);
// The entry under the cursor covering the identifier [word_start, word_end),
// or null; and its declaration's location as lsp_definition_at answers
// (reference_mode: a local that is its own declaration resolves to itself).
const FactEntry *fact_at(const LspFacts *facts, const char *text, u64 text_len, u64 cursor, u64 word_start,
                         u64 word_end);
int fact_decl(const FactEntry *entry, const char *doc_path, const char *text, u64 text_len, bool type_definition,
              bool reference_mode, DefinitionLocation *out);

// ---- Declaration scanner (scan.cpp) ----

struct ScannedSymbol {
    const char *name;  // into the scanned text
    u32 name_len;
    SrcLoc loc;        // of the name
    SrcLoc end;        // of the body's closing brace (the name's until one is seen)
    u32 kind;          // the protocol's SymbolKind
    i32 parent;        // index of the enclosing declaration, -1 at top level
    u8 is_pub;
    u8 is_let;
    char detail[128];  // a function's signature, or ": type"
    char doc[512];     // the // comment above it
};

struct ScannedSymbols {
    ScannedSymbol *items;  // in the caller's arena
    u32 count;
    u32 capacity;
};

// Appends every declaration of the code, view, shader and bytecode regions;
// the number of regions looked at.
u32 scan_symbols(const char *path, const char *text, u64 length, ZirkArena *arena, ScannedSymbols *out);
// The // comment block directly above a 1-based line into out (512 bytes);
// its length, 0 when there is none.
u32 extract_doc_comment(const char *text, u64 length, u32 line, char *out);
// A resolver holding the document's module search directories, copied into
// the arena (text NUL-terminated).
ZirkResolver *document_resolver(LspServer *srv, const char *path, const char *text, u64 length, ZirkArena *arena);
// An import text resolved as a module name through the resolver (a text
// without `.`, `/` and `\`), else relative to the document; null when none.
const char *resolve_import_path(ZirkResolver *r, const char *doc_path, const char *text, u32 n);
// The declaration a name denotes in a module the document imports: for
// `m.member` any declaration named member in the module imported as m, for
// a plain name the first public top-level one of the imported modules in
// order. The record (its name copied into the arena) is valid until the
// next call; null when nothing is found.
const ScannedSymbol *find_symbol_in_imports(LspServer *srv, const char *uri, const char *text, u64 length,
                                            const char *name, u32 name_len, ZirkArena *arena);
// Appends one completion item of a scanned declaration ('{' or ',{' by
// *first, which is then cleared).
void append_completion(StrBuf *b, bool *first, const ScannedSymbol *s);
// The word hover uses for a scanned declaration's kind ("fn", "struct", ...).
const char *symbol_kind_label(u32 kind);
// The text of a type reference ("void" for none; "?" for the kinds it does not spell).
struct AstTypeRef;
void strbuf_append_type(StrBuf *b, const AstTypeRef *t);

// ---- Regions, code positions and localisation keys (regions.cpp) ----

// The region of the last region_at call, without its '#' ("code" when no
// header comes before the position).
extern char region_name[32];
void region_at(const char *text, u64 len, u64 offset);
// Not in a comment, a string, or the localization or resource region.
bool lsp_offset_is_code(const char *text, u64 len, u64 offset);
// Frees what lsp_offset_is_code keeps of the last text.
void lsp_regions_memo_free(void);
// The localisation key under the cursor: [key_start, key_end) between the
// quotes; is_entry for the key of a #localization entry, else an @t use.
bool loc_key_at(const char *text, u64 len, u64 cursor, u64 *key_start, u64 *key_end, bool *is_entry);
// Offset of the opening quote of key's entry in #localization, or -1.
i64 loc_entry(const char *text, u64 len, const char *key, u64 key_len);
// 0 nothing here; 1 a key whose counterpart is missing; 2 out filled (a key
// to its entry or back, a #bytecode label use to its label line).
int lsp_region_definition_at(const char *doc_path, const char *text, u64 len, u64 cursor, DefinitionLocation *out);

// ---- Editor requests (symbols.cpp, complete.cpp, complete_paths.cpp,
// repair.cpp, warm.cpp, definition.cpp, hover.cpp, references.cpp,
// rename.cpp) ----

struct LspServer;
struct JsonValue;

// The outline of a text as the JSON array documentSymbol answers (owned).
char *lsp_outline_json(const char *text, u64 len);
void handle_document_symbols(LspServer *srv, const JsonValue *id, const JsonValue *params);

// Source repair (repair.cpp): a text that parses, made from a document
// being typed, every line kept on its number.
struct ScanToken {
    u32 kind;    // TokenKind
    u32 offset;  // in the whole text
    u32 len;
    u32 col;     // 1-based, from the scanner
};
struct TokenList {
    ScanToken *items;
    u32 count, cap;
};
// Appends the tokens of text[start, end) (offsets from text's start).
void scan_tokens(const char *text, u64 start, u64 end, TokenList *out);
void token_list_free(TokenList *l);
// The token starts a top-level declaration (column 1 and a declaring word).
bool starts_decl(const char *text, const ScanToken &t);
// Tokens [from, to) hold `fn` before any `:` or `=`.
bool is_signature(const ScanToken *toks, u32 from, u32 to, bool *out_extern);

enum : u32 { OPEN_STACK_MAX = 256, MAX_CLOSER_INSERTS = 32 };
struct OpenEntry {
    u32 kind;        // 0 ( 1 [ 2 interpolation 3 declaration body 4 block 5 view 6 brace after a name 7 match
    u32 open_tok;
    u32 outer_stmt;  // statement start of the enclosing level when it opened
    u32 inner_stmt;  // statement start inside it
    u8 triple;       // a triple-quoted interpolated string
};
struct OpenStack {
    OpenEntry e[OPEN_STACK_MAX];
    u32 depth;
    u32 top_stmt;
};
struct CloserInsert {
    u32 offset;
    char text[64];
};
struct CompletionSite {
    u64 word_start, word_end;
    u8 add_value;  // the marker as a field with a value
    u8 add_call;   // the marker as a call
    i32 extra_closers;
};
struct FirstError {
    u8 seen;
    u32 line, col;
    char message[160];
};
// The brackets open after the first count tokens; closers inserted where a
// declaration starts while brackets are open (inserts may be null).
void walk_open(const char *text, const ScanToken *toks, u32 count, OpenStack *s, CloserInsert *inserts,
               u32 *insert_count, u32 max_inserts);
// Appends what closes the stack's entries from the top down to index from.
bool write_closers(const char *text, const ScanToken *toks, const OpenStack *s, u32 from, bool semicolon, StrBuf *out);
// A DiagFn keeping the first error (user: FirstError).
void first_error_diag(const Diagnostic *d, void *user);
// The text to check: the marker at the site (null: none), closers, the
// broken rest skipped. Owned; *out_cut_end the end of the replaced text.
char *repair_assemble(const char *text, u64 len, const CompletionSite *site, u64 *out_len, u64 *out_cut_end);
// Blanks the bodies of the top-level functions that do not hold keep (and
// hold no compile-time code), lines kept: what a completion at keep needs of
// them is their signatures. A blanked body that has room for it holds a
// `while (true) {}`, so that it is no function that ends without its return.
struct BodyRanges {
    u64 *items;  // pairs: the offsets of a blanked body's `{` and `}`
    u32 count, cap;
};
// blanked, when given, gets the bodies blanked, in text order (free items).
void blank_other_bodies(char *text, u64 len, u64 keep, BodyRanges *blanked = nullptr);
// Squeezes the blanked bodies down to their loop and line breaks, so that a
// parse does not walk their blanks (every line keeps its number); the new
// length (text NUL-terminated there), and in *shift how far an offset keep
// outside them moved back.
u64 squeeze_bodies(char *text, u64 len, const BodyRanges *blanked, u64 keep, u64 *shift);
// Frees the tokens blank_other_bodies keeps of the regions it last saw.
void lsp_kept_tokens_free(void);
// Changes text in place (room for a few more bytes) so that the error goes
// away; false when nothing was changed.
bool repair_at(char *text, u64 *len, CompletionSite *site, u64 cut_end, const FirstError *err, u32 attempt);

// The warm check session (warm.cpp): one session kept for one document.
struct ZirkCheckSession;
void diag_none(const Diagnostic *d, void *user);
// The root module to run, parsed from a repaired copy of text (site: the
// completion marker's place, or null), and the session to run it in; null
// when no text that parses could be made. *out_text / *out_len: the text
// that was parsed (in the session's arena).
AstModule *session_root(const char *path, const char *const *dirs, u32 dir_count, const char *text, u64 len,
                        const CompletionSite *site, bool with_tests, ZirkCheckSession **out_session,
                        const char **out_text, u64 *out_len);
// Pre-builds the session for a document after its check; true when it was
// warm already or the run went through.
bool lsp_session_warm(const char *path, const char *const *dirs, u32 dir_count, const char *text, u64 len);
// Destroys the warm session when it belongs to path (null: whichever).
void lsp_warm_forget(const char *path);
// For tests: repairs made from a text (a request at a document version
// repaired before reuses that repair's text); what is kept of the last one
// freed.
u64 lsp_repairs_made(void);
void lsp_repair_memo_free(void);
// Runs served since the session was made (0 without one); one more run.
u32 lsp_warm_runs(void);
void lsp_warm_count_run(void);
// Around a run of the session: compile-time output is dropped, then goes
// to the log again.
void lsp_warm_run_begin(void);
void lsp_warm_run_end(void);

// Fills facts by checking a repaired copy of a text that does not parse;
// true when the run went through.
bool lsp_recover_facts(const char *path, const char *const *dirs, u32 dir_count, const char *text, u64 len, LspFacts *facts);
// After a document check stopped at syntax errors: its facts from a
// repaired copy, kept under its URI when the run went through.
void lsp_recover_document_facts(LspServer *srv, const char *uri);

// References (references.cpp) and rename (rename.cpp).
struct PathList {
    char **items;
    u32 count, cap;
    u8 oom;  // a path was dropped for want of memory
    u32 *slots;  // open addressing over the items by lsp_path_hash: 0 empty, k item k-1
    u32 slot_cap;
};
bool pl_add(PathList *l, const char *path);
bool pl_has(const PathList *l, const char *path);
void pl_free(PathList *l);
struct ReferenceFile {
    char *path;
    u64 path_hash;  // lsp_path_hash of the path
    char *uri;   // the open document's, else made from the path
    char *text;  // owned copy
    u64 length;
};
struct ReferenceHit {
    u32 file;
    u64 offset, length;  // bytes of the file's text
    u32 line, start, end;  // 0-based line, client units
    i32 kind;  // 0 the name; 1 a shorthand written "new: old"; 2 one written "old: new"
};
struct ReferenceSet {
    ReferenceFile *files;
    u32 file_count;
    ReferenceHit *hits;
    u32 hit_count, hit_cap;
    u32 current;  // the file refs_add attaches hits to
    u8 oom;       // a file or hit was dropped for want of memory
};
struct CheckErrors {
    u32 total;
    u32 kept;
    char texts[64][256];  // "message (file:line)"
};
// The declaration under the cursor and the project's files; false when
// none was resolved (target->message may say why).
bool ref_resolve(LspServer *srv, const JsonValue *params, ReferenceTarget *target, LspDocument **out_doc,
                 PathList *project);
void ref_collect(LspServer *srv, const ReferenceTarget *target, const PathList *project, ReferenceSet *set);
void refs_add_decl(LspServer *srv, ReferenceSet *set, const ReferenceTarget *target);
u32 refs_file(ReferenceSet *set, const char *path, const char *uri, const char *text, u64 len);
void refs_add(void *user, u64 offset, u32 length, u32 mark);
void refs_free(ReferenceSet *set);
// The facts of text checked as the file at path (discard them), and its
// errors when asked; nothing is published.
LspFacts *check_facts(LspServer *srv, const char *path, const char *text, u64 len, CheckErrors *errors);
// The same from the kept results of an earlier check while the text, the
// server's search settings and every file that check read are unchanged,
// else from a new check that is kept. The set belongs to the cache (valid
// until the next call) unless *owned says the caller discards it.
LspFacts *file_facts(LspServer *srv, const char *path, const char *text, u64 len, CheckErrors *errors, bool *owned);
// Keeps the facts of a check made apart (errs its problems, read the files it
// read when recorded) as file_facts keeps its own; false when they were not
// kept: the caller owns them then.
bool file_facts_store(LspServer *srv, const char *path, const char *text, u64 len, LspFacts *facts,
                      const CheckErrors *errs, bool recorded, const char *const *read, u32 read_count);
// The kept result alone (as file_facts finds it), or null: nothing is checked.
LspFacts *file_facts_kept(LspServer *srv, const char *path, const char *text, u64 len);
// A hash of the server's settings a check depends on besides the files.
u64 lsp_settings_hash(const LspServer *srv);
// Forgets every kept result (files appeared or went away).
void lsp_file_facts_clear(void);
// Frees the problems list check_facts keeps between checks.
void lsp_check_list_free(void);
// Threads a references request checks the files of a project on (1: all on
// the caller's thread; 0: as the processors allow, at most 4).
void lsp_set_check_threads(u32 n);
// For tests: checks made on worker threads so far.
u64 lsp_threaded_checks(void);
// For tests: checks made by check_facts so far; results kept now.
u64 lsp_fact_checks(void);
u32 lsp_file_facts_kept(void);
// For tests: files read to learn whether they name @embed (a file is read
// again only when its stamp changed).
u64 lsp_embed_reads(void);
// A rename's renamed texts are in place.
bool lsp_trial_active(void);
void handle_references(LspServer *srv, const JsonValue *id, const JsonValue *params);
void handle_prepare_rename(LspServer *srv, const JsonValue *id, const JsonValue *params);
void handle_rename(LspServer *srv, const JsonValue *id, const JsonValue *params);
// The renamed text of path while a rename checks its result, or null.
const char *lsp_trial_text(const char *path, u64 *out_length, u64 *out_stamp);

// Definition (definition.cpp): a Location for a file path (the request's
// URI echoed when the path is its document's), or inside the document.
void send_location(LspServer *srv, const JsonValue *id, const char *req_uri, const char *path, u32 line, u32 start,
                   u32 end);
void send_doc_location(LspServer *srv, const JsonValue *id, const char *uri, const char *text, u64 len, u64 offset,
                       u64 count);
void handle_definition(LspServer *srv, const JsonValue *id, const JsonValue *params);
void handle_type_definition(LspServer *srv, const JsonValue *id, const JsonValue *params);

// Hover (hover.cpp): markdown appended JSON-escaped; 1 shown, 0 nothing
// to show, 2 no opinion (the textual fallback follows).
int lsp_hover_at(const char *uri, const char *doc_path, const char *text, u64 len, u64 cursor, StrBuf *out);
void handle_hover(LspServer *srv, const JsonValue *id, const JsonValue *params);

// Completion (complete.cpp, complete_paths.cpp).
struct CompletionRequest {
    char path[LSP_PATH_MAX];
    const char *text;
    u64 length;
    u64 cursor;
    u32 line, character;
    char trigger;  // first byte of context.triggerCharacter, 0 when absent
    u8 markdown;
    const char *const *dirs;  // the document's module search directories
    u32 dir_count;
    const char *const *module_dirs;  // include paths, then the standard library
    u32 module_dir_count;
    const char *stdlib;  // or null
};
// Appends comma-separated items; 1 done, 0 nothing to offer here, 2 the
// checker cannot be used (the caller falls back).
u32 lsp_complete(const CompletionRequest *req, StrBuf *out, bool *first);
// Inside the string of an import line: module files and folders; false
// when the cursor is not in one.
bool lsp_complete_import_path(const CompletionRequest *req, StrBuf *out, bool *first);
// The document's (or, after `alias.`, the module's public) declarations and
// the fixed keywords.
void lsp_complete_fallback(LspServer *srv, const char *path, const char *text, u64 len, u64 cursor, StrBuf *out,
                           bool *first);
void handle_completion(LspServer *srv, const JsonValue *id, const JsonValue *params);
// The case-insensitive subsequence filter of completion.
bool lsp_prefix_matches(const char *label, u64 label_len, const char *prefix, u32 prefix_len);

// ---- The server state (server.cpp) ----

struct LspServer {
    int in_fd;         // standard input
    int out_fd;        // the protocol channel (a duplicate of the original standard output)
    FILE *log_file;    // ZIRK_LSP_LOG, opened on first use
    u8 log_tried;
    LspDocStore docs;
    char root[LSP_PATH_MAX];
    char **folders;
    u32 folder_count;
    char stdlib_dir[LSP_PATH_MAX];
    char home[LSP_PATH_MAX];
    char **include_paths;
    u32 include_count;
    u32 include_cap;
    u8 shutdown;
    u8 exit_requested;
    u8 markdown;
    u8 related_info;
    u8 watch_registration;
    u8 initialized;
    char **pending;     // URIs waiting to be checked, oldest first
    u8 *pending_warm;
    u32 pending_count;
    u32 pending_cap;
    // Standard output's stand-ins: the null device between checks and the
    // capture file during them (-1 when unavailable).
    int null_fd;
    int capture_fd;
    u64 checks_run;     // checks made so far (logged with each check)
};

extern LspServer *g_srv;

// Prepares the state: zeroed, the descriptors given, g_srv pointed at it,
// the compiler's overlay and checking mode installed.
void lsp_server_init(LspServer *srv, int in_fd, int out_fd);
// Reads --home <dir> / --home=<dir>.
void lsp_parse_args(LspServer *srv, int argc, char **argv);
// Normalises a home or search path in place: `\` to `/`, trailing `/` removed
// while more than one byte remains.
void lsp_normalize_dir(char *path);
// The message loop; the exit code (0 when shutdown came before the end).
int lsp_serve(LspServer *srv);
// Handles one message (for the loop and for tests).
void lsp_dispatch(LspServer *srv, const JsonValue *msg);
void lsp_server_free(LspServer *srv);

// ---- Framing, responses and the log (transport.cpp) ----

// The next JSON object, or null at the end of input. Bodies that are not one
// object are answered with an error here and skipped.
JsonValue *lsp_read_message(LspServer *srv);
bool lsp_input_pending(void);
// Forgets buffered input (tests that reuse the process).
void lsp_input_reset(void);
void lsp_send_message(LspServer *srv, const char *text);
void lsp_send_response(LspServer *srv, const JsonValue *id, const char *result);
void lsp_send_error(LspServer *srv, const JsonValue *id, int code, const char *message);
void append_id(StrBuf *b, const JsonValue *id);
void lsp_log(LspServer *srv, const char *format, ...) __attribute__((format(printf, 2, 3)));
void log_to_file(LspServer *srv, const char *text);
// Writes one frame holding body (logged first).
void lsp_write_frame(LspServer *srv, const char *body, u64 length);

// ---- Workspace and search directories (workspace.cpp) ----

void workspace_root(LspServer *srv, const char *path, char *out);
// The module search directories of a document in a new array (borrowed
// entries, valid until the next call); the count. Answers are kept per path
// while what they read holds and the text has the same imports.
u32 search_paths(LspServer *srv, const char *path, const char *text, u64 length, const char ***out_dirs);
typedef void (*ImportTextFn)(const char *text, u32 length, void *user);
void scan_imports(const char *path, const char *text, u64 length, ImportTextFn fn, void *user);
bool file_reaches(ZirkResolver *resolver, const char *start, const char *target);
// The same with start's text at hand (null: read from its file).
bool file_reaches_from(ZirkResolver *resolver, const char *start, const char *start_text, u64 start_len,
                       const char *target);
bool path_under(const char *path, const char *dir);
bool lsp_starts_t0(const char *text, u64 length);
void lsp_workspace_stale(void);
// Scratch arenas reused between short walks: one of at least size bytes
// (null when memory runs out), given back to be emptied and kept; all freed.
ZirkArena *lsp_scratch_take(u64 size);
void lsp_scratch_give(ZirkArena *arena);
void lsp_scratch_free(void);
// Frees the kept answers of search_paths.
void lsp_search_memo_free(void);
// For tests: the searches search_paths has made (answers it did not keep),
// and the files they read to follow their imports (a file is read again
// only when its stamp changed).
u64 lsp_searches_made(void);
u64 lsp_followed_reads(void);
void lsp_workspace_free(void);
// For tests: the workspace file list.
u32 lsp_workspace_files(const char *const **out);
// The file an import alias of the document names (an arena copy), or null:
// the path of its import statement resolved as a module name through the
// document's search directories, else relative to the document.
// A scanner over the code region of a document (null when it has none).
ZirkScanner *lsp_code_scanner(const char *uri, const char *text, u64 length, ZirkArena *arena);
// The next `import` statement from t on: its alias (or first name) and the
// path it names (the string after `from`, else the name). False at the end.
bool lsp_next_import(ZirkScanner *sc, Token *t, Token *alias, const char **path, u32 *path_len);
const char *resolve_import_alias(LspServer *srv, const char *uri, const char *text, u64 length, const char *alias,
                                 u32 alias_len, ZirkArena *arena);

// ---- Checking and diagnostics (check.cpp) ----

enum : u32 { LSP_DIAG_MAX = 256, LSP_DIAG_MSG = 256 };

struct LspDiagList {
    Diagnostic diags[LSP_DIAG_MAX];
    char messages[LSP_DIAG_MAX][LSP_DIAG_MSG];
    u32 end_cols[LSP_DIAG_MAX];
    char *related_uris[LSP_DIAG_MAX];
    u32 related_lines[LSP_DIAG_MAX];
    u32 related_starts[LSP_DIAG_MAX];
    u32 related_ends[LSP_DIAG_MAX];
    char *related_messages[LSP_DIAG_MAX];
    u32 count;
};

void check_document(LspServer *srv, const char *uri, u8 warm);
// The text's regions split and its code region parsed (path as the file
// name), problems into list; null when it does not parse or has no code.
AstModule *parse_document(const char *path, const char *text, u64 length, ZirkArena *arena, LspDiagList *list);
void diag_collect(const Diagnostic *d, void *list);
void lsp_diag_add(LspDiagList *list, const Diagnostic *d, const char *message);
void lsp_diag_clear(LspDiagList *list);
void lsp_send_diagnostics(LspServer *srv, const char *uri, i64 version, const LspDiagList *list);
void merge_tests(ZirkArena *arena, AstModule *module, const char *path, const char *text, u64 length,
                 LspDiagList *list);
void record_path(const char *path);
// A recording of the files read outside a document check: false when one
// is on already; its end gives the paths (the recorder's, valid until the
// next recording starts).
bool lsp_record_begin(void);
u32 lsp_record_end(const char *const **out_paths);
// Frees this thread's recorder (a worker thread before it ends).
void lsp_record_release(void);
// Drops the kept check session of a document (null: of every document).
void lsp_session_forget(const char *uri);
// Standard output during compiler work: pointed at the capture file (or the
// null device) and back at the null device afterwards, what was printed
// going to the log.
void lsp_quiet_begin(LspServer *srv);
void lsp_quiet_end(LspServer *srv);
// The compile-time engine's output sink while serving (zirk_comptime_set_output
// with the server): what `@print` writes goes to the log line by line.
void lsp_comptime_output(void *user, const char *text, u32 len);

// ---- Synchronisation and the check queue (sync.cpp) ----

void check_later_as(LspServer *srv, const char *uri, u8 warm);
void run_pending_check(LspServer *srv, const JsonValue *params);
// Checks the oldest queued document; false when the queue is empty.
bool run_oldest_check(LspServer *srv);
void importers_changed(LspServer *srv, const char *path, u8 created_or_deleted);
void handle_did_open(LspServer *srv, const JsonValue *params);
void handle_did_change(LspServer *srv, const JsonValue *params);
void handle_did_close(LspServer *srv, const JsonValue *params);
void handle_did_save(LspServer *srv, const JsonValue *params);
void handle_did_change_watched_files(LspServer *srv, const JsonValue *params);
