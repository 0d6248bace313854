// The compile driver: the registry of every module a program reaches,
// reading and resolving imports depth first, preparing each module in
// dependency order (import stubs, compile-time code, style pass, type check,
// shader stages), lowering each one and merging the TACs into one module,
// with the compile-time engine's host installed for the length of a compile.
//
// All compile data lives in the arena the caller passes. The only heap memory
// a compile owns is the text of each module read from disk (`source`), freed
// at the end of the compile, and the name lists of the dependency caches.
#pragma once

#include "../check/modlookup.h"
#include "../front/ast.h"
#include "../tac/tac.h"
#include "comptime.h"

enum : u32 { MAX_MODULES = 4096 };

struct HostSources;  // a game's host-module sources (host_sources.h)

// A game named by a script's `@host(...)`, compiled once per change of its
// file to learn the host modules it offers its scripts.
struct HostGame {
    const char *path;   // heap copy
    i64 mtime;          // the file's nanosecond time when it was compiled
    u64 size;           // and its size: a save within one tick of the clock keeps the time
    HostSources *sources;  // null: its host modules are unknown
    char message[240];  // why they are unknown, or empty
    u8 warned;
    HostGame *next;
};

struct ModuleEntry {
    const char *path;      // the module's file path
    u32 path_len;
    const char *name;      // "main" for the root, else the alias that first reached it
    u32 name_len;
    char *source;          // heap text read from disk, or null
    AstModule *ast;        // null until parsed
    u8 parsed;
    u8 resolved;           // every import resolved; the entry is in the order array
    u8 visiting;           // on the current import path (cycle detection)
    u8 by_name;            // added by name: matches an import by file stem
    u8 optional_only;      // every import that reached it so far was optional
    u8 substitute_checked; // a substitute whose surface was compared
    u32 module_id;
    u8 in_comptime;        // set while the module's compile-time code runs
    u8 comptime_none;      // its scan found no compile-time code: none ran, none was made
    AstImport *comptime_import_tail;
    TacModule *tac;        // the module lowered alone
    u8 *called;            // per declared function: named by the module's lowered code (lowering only what is reached)
    u32 called_count;
    u32 fn_base, fn_count, string_base, global_base;  // its place in the merged module
    AstFn **fn_decls;      // the declarations that have a function, in order (built on use)
    u32 fn_decls_count;
    u8 fn_decls_built;
    u8 purity;             // 0 not decided, 1 pure (or being decided), 2 impure
    const char *purity_reason;
    DepTacCache dep_tac;   // what compile-time code of other modules asked of this one
    HostGame *host_game;   // a module made from a game's host modules: that game
};

struct ImportRecord {
    AstImport *import;
    u32 index;
};

struct ImportHashSlot {
    AstImport *import;
    u32 index;
};

struct HiddenNameSlot {
    const void *origin;
    const char *name;
    u32 len;
};

// A hashed index over one of the registry's tables: the slot's table index
// plus one (0: empty) and the key's hash.
struct RegSlot {
    u32 hash;
    u32 index1;
};

struct RegIndex {
    RegSlot *slots;
    u32 capacity, used;
};

struct IncludeCacheEntry {
    const char *name;
    u32 len;
    const char *path;  // null: no include directory has it
};

// A module replaced by another file: imports that write `module` (matched
// by path, then by alias) resolve to `replacement`; a null replacement keeps
// the import as it is.
struct ModuleSubstitute {
    const char *module;
    u32 module_len;
    const char *replacement;
};

// An embedder's answer to one import. Codes: 0 no answer (the driver
// resolves it), 1 the module is given as text (`path` names it and is kept,
// not copied; `module_id` goes to its entry), 2 the module is the file at
// `path`, 3 no such module (an optional import is dropped, any other fails),
// 4 the embedder reported a diagnostic of its own (the import is dropped and
// the compile stops after resolving).
struct ImportAnswer {
    u32 code;
    const char *source;
    u64 source_len;
    const char *path;
    u32 module_id;
};

// How an embedding context answers imports and vetoes parsed modules (a
// false answer from `parsed` stops the compile after every import is
// resolved and reported).
struct EmbedderOps {
    void (*resolve)(void *user, u32 importer_id, const char *importer_path, const AstImport *import, ImportAnswer *answer);
    bool (*parsed)(void *user, u32 module_id, AstModule *ast);
    void *user;
    // When not null: the folders a script module (id 0) reads files of;
    // such modules are parsed confined to them (`@embed`, translation files).
    const char *const *folders;
    u32 folder_count;
};

// Receives, per module, the TAC of its lowering and that of a second type
// check and lowering of the same tree.
typedef bool (*RelowerFn)(void *user, const char *module_path, TacModule *first, TacModule *second);

struct CompileState {
    ModuleEntry *entries;
    u32 entry_count;
    u32 *order;
    u32 order_count;
    ZirkArena *arena;
    // Where module path texts are made when a front mark is taken
    // (front_mark): an arena of their own, made before the mark and joined
    // to `arena` when the compile ends, so that the lowered code's positions
    // name texts the mark does not reach. Null: `arena`.
    ZirkArena *path_arena;
    // Taken of `arena` where lowering begins, when the caller asks for it.
    ZirkArenaMark *front_mark;
    // Where the dependency TAC that compile-time code asks for is kept (the
    // entries' caches outlive a run): a check session's own arena, whose
    // runs each get an arena that is reset two runs later. Null: `arena`.
    ZirkArena *cache_arena;
    DiagFn diag;
    void *diag_user;
    // The caller's receiver, which `diag` (module_note_diag) forwards to
    // after noting an out-of-memory diagnostic in oom_said.
    DiagFn outer_diag;
    void *outer_user;
    const char *failure;  // why the compile failed; null while nothing failed
    const char *const *include_dirs;
    u32 include_count;
    const ModuleSubstitute *substitutes;
    u32 substitute_count;
    const EmbedderOps *ops;  // an embedded compile's, or null
    RelowerFn relower;
    void *relower_user;
    u8 stopped;            // the embedder vetoed a module or dropped an import
    u8 emit_shaders;       // a compile: preparing fills the texts of `#shader` stages
    u8 lower_reachable;  // this compile lowers the include directories' bodies only where reached
    u8 host_unknown;       // checking: a host import named a module no game is known to offer
    const char *const *subset;  // a subset compile: the file stems of the modules merged
    u32 subset_count;
    ImportRecord *imports;
    u32 imports_count, imports_capacity;
    HiddenNameSlot *hidden;             // by origin: one hidden name per origin
    u32 hidden_count, hidden_capacity;
    const HiddenNameSlot **hidden_names;  // the same slots by name
    u32 hidden_name_capacity;
    IncludeCacheEntry *include_cache;
    u32 include_cache_count, include_cache_capacity;
    ImportHashSlot *imp_hash;
    u32 imp_hash_capacity;
    // The entries by path (paths equal as zirk_path_same has them), the
    // entries given by name by file stem, and the include cache by name;
    // each keeps the lowest index of equal keys. Entries join the first two
    // at the next lookup, up to `reg_indexed`; `reg_index_broken` (out of
    // memory) sends the lookups back to scanning the tables.
    RegIndex by_path, by_stem, by_include;
    u32 reg_indexed;
    u8 reg_index_broken;
    u64 key_compares;  // keys the registry lookups compared (for tests)
    const char *stack_low;  // the thread's stack end, or null when unknown
    u8 stack_probed;
    u8 stub_failed;        // an import stub could not be made
    u8 oom_said;           // the out-of-memory diagnostic was given: the compile's end gives none
    u8 keep_going;         // go on after errors where possible
    u8 sources_in_arena;   // copy texts read from disk into the arena at once
    u32 files_read;        // module texts read (a check session's warm runs read none)
    u64 bytes_read;        // the bytes of those texts
    // The merge in progress: per entry whether it takes part and its TAC,
    // and the table from declarations to merged functions.
    u8 *merge_member;
    TacModule **merge_tac_of;
    struct DeclSlot *decl_index;
    u32 decl_index_capacity;
};

// The receiver module_state_init gives a state: notes in oom_said that the
// out-of-memory diagnostic was given, then hands it to the caller's.
void module_note_diag(const Diagnostic *d, void *user);

// Sets up a state for the root file (its path copied and normalised); false with
// `failure` "out of memory" when the registry cannot be allocated.
bool module_state_init(CompileState *st, ZirkArena *arena, const char *root_path, const char *const *include_dirs,
                       u32 include_count, DiagFn diag, void *user);
// Where a module path text is made (see CompileState::path_arena).
inline ZirkArena *module_path_arena(const CompileState *st) { return st->path_arena ? st->path_arena : st->arena; }
// The pipeline's checking half: resolve every module, the `@windowed` rule,
// then prepare every module in dependency order (shader stages are left to
// a compile); no TAC is made. True when all of it succeeded. Frees the heap
// texts at the end.
bool module_check_program(CompileState *st);
// Checks the whole program of a root file: module_state_init and
// module_check_program in one call; a given root tree is used as it is
// (and every text read is then kept in the arena, so that the tree stays
// readable after the call), otherwise the root is read from disk.
bool zirk_check_modules(ZirkArena *arena, AstModule *root, const char *root_path, const char *const *include_dirs, u32 include_count,
                        DiagFn diag, void *user);

// The whole compile: module_check_program's steps, then every module lowered
// in dependency order and the TACs merged into one module in the state's
// arena, whose root-function range is the root's. Null after the
// diagnostics (and with `failure` set where the driver itself failed).
TacModule *compile_registry(CompileState *st);
// The root read from disk (on failure with a `failure` text, "module error:
// %s" on standard error) or given parsed; the merged program or null.
TacModule *zirk_compile_modules(ZirkArena *arena, const char *root_path, const char *const *include_dirs, u32 include_count,
                                DiagFn diag, void *user);
// With substitutes: an import the records name resolves to the replacement,
// whose pub surface must be the replaced module's.
TacModule *zirk_compile_modules_with_subs(ZirkArena *arena, AstModule *root, const char *root_path,
                                          const char *const *include_dirs, u32 include_count,
                                          const ModuleSubstitute *subs, u32 sub_count, DiagFn diag, void *user);
TacModule *zirk_compile_modules_with_ast(ZirkArena *arena, AstModule *root, const char *root_path,
                                         const char *const *include_dirs, u32 include_count, DiagFn diag, void *user);
// The same (a null root is read from root_path), and `front` gets the mark
// of `arena` where lowering begins: what was made before it (the trees, the
// checker's tables) is what a host that reads only the lowered module may
// give back after the compile (zirk_arena_release_marked). The module path
// texts the lowered code's positions name are made past the mark's reach;
// a given root tree's file text is the caller's and must outlive the module.
// `front` is empty when no mark was taken.
TacModule *zirk_compile_modules_marked(ZirkArena *arena, AstModule *root, const char *root_path,
                                       const char *const *include_dirs, u32 include_count, ZirkArenaMark *front,
                                       DiagFn diag, void *user);

// Process-wide (on at start: off): the compiles that lower a program lower
// the bodies of the modules found in an include directory (the standard
// library) only where the program's other code reaches them; the others
// keep no body and are marked `unlowered`. For a build of an executable,
// whose dead-function elimination drops every function nothing reaches.
void zirk_compile_set_lower_reachable(bool on);

// Called once, by the next compile or check whose program is read and
// parsed, before any module is checked: `bytes` is the size of the texts the
// driver read (a root given parsed is not among them). A tool sizes its
// helper threads there: a small program is done sooner on one thread than
// by starting and waking helpers. Null turns it off.
void zirk_compile_set_parsed_hook(void (*fn)(void *user, u64 bytes), void *user);

// Purity: whether a module reaches no host, capability or foreign library
// (kept in the entry, with the reason in `purity_reason` when it does).
bool zirk_module_is_pure(CompileState *st, u32 index);
bool is_memory_primitive(const char *name, u32 len);
// The first `alias.name` in the module's code whose name is no memory
// primitive of the runtime bridge; null when there is none.
const char *pu_module(const AstModule *m, const char *alias, u32 alias_len, u32 *out_len);
// Resolves a root file and its imports: 1 when the root is pure, 0 when not
// (with the reason, in the arena), -1 when it cannot tell.
int zirk_module_purity(ZirkArena *arena, const char *root_path, const char *const *include_dirs, u32 include_count,
                       const char **out_reason, DiagFn diag, void *user);

// Several modules given as NUL-ended texts with their paths; entry 0 is the
// root. Null for a count of 0 or above 4,096 and when a text does not parse.
TacModule *zirk_compile_multi(ZirkArena *arena, const char *const *texts, const char *const *paths, u32 count,
                              const char *const *include_dirs, u32 include_count, DiagFn diag, void *user);

// Shared libraries: after the merge, the modules each `@library` root owns,
// qualified link names and the manifest for a program that is a library, and
// with shared libraries on (`--libraries shared`) every function of another
// library's modules turned into an import from it. False after a report.
void zirk_set_libraries_shared(bool on);
bool zirk_libraries_shared(void);
bool apply_libraries(CompileState *st, TacModule *merged);
bool library_single(CompileState *st, TacModule *tac);
void lib_claim(CompileState *st, u32 library, u32 index, i32 *owners, u8 *seen);
// A module's id within a library: its path below the library root's folder
// (else below an include directory, else its file name), without ".zirk",
// with '/' separators.
const char *lib_module_id(CompileState *st, u32 index, u32 library, u32 *out_len);
// False after reporting each pair of exported functions with one export name.
bool zirk_check_library_exports(const TacModule *tac, DiagFn diag, void *user);

// Program-wide steps before preparing: the command line's build settings
// (none in an embedded compile), keyed translations across modules, and the
// program's language list in a `__tr_all` constant. False after a report.
bool apply_build_settings(CompileState *st);
bool localize_keys(CompileState *st);
void fill_program_languages(CompileState *st);
// After preparing: the optional float-formatting imports kept (with their
// stubs) where a module formats floats, dropped elsewhere, with the modules
// only they reached; true when the root alone is left.
bool settle_float_fmt_imports(CompileState *st);

// The same with a parsed root in place of texts[0] (null: null), and with
// only the modules whose file stems `subset` lists merged (an empty subset:
// null).
TacModule *zirk_compile_multi_root(ZirkArena *arena, AstModule *root, const char *const *texts, const char *const *paths,
                                   u32 count, const char *const *include_dirs, u32 include_count, DiagFn diag, void *user);
TacModule *zirk_compile_multi_subset(ZirkArena *arena, const char *const *texts, const char *const *paths, u32 count,
                                     const char *const *include_dirs, u32 include_count, const char *const *subset,
                                     u32 subset_count, DiagFn diag, void *user);

// When on, the module texts read from disk are not freed at the end of a
// compile (nor when a check session ends): the host keeps reading the trees.
void zirk_module_keep_sources(bool on);
bool zirk_module_sources_kept(void);

// Generated imports at the head of a module's import list: the runtime
// bridge (alias "zirk-rt", path "zirkrt100") and the profile module (alias
// "zirk-profile"; an existing generated import of "profile" is returned).
// Null when the arena is exhausted.
AstImport *zirk_inject_runtime_import(ZirkArena *arena, AstModule *module);
AstImport *zirk_inject_profile_import(ZirkArena *arena, AstModule *module);

// Reading and resolving.
char *read_module_file(const char *path, u64 *out_len);
// The module-text overlay's text for the path when it has one (a heap copy),
// else the file's.
char *read_module_text(const char *path, u64 *out_len);
const char *resolve_import_path(ZirkArena *arena, const char *importer_path, const char *path, u32 len);
const char *reg_include_path(CompileState *st, const char *name, u32 len);
// The lowest entry whose path is the same as `path` (zirk_path_same), and
// the lowest entry given by name whose file stem is the text; -1 when none.
i32 reg_find_path(CompileState *st, const char *path);
i32 reg_find_stem(CompileState *st, const char *stem, u32 len);
bool parse_and_resolve(CompileState *st, u32 index);

// The embedder's part in resolving: its answer to one import, and its
// verdict on a module just parsed (a veto sets `stopped`).
enum EmbedStep : u32 { EMBED_NONE = 0, EMBED_DROP = 1, EMBED_FAIL = 2, EMBED_RESOLVED = 3 };
EmbedStep embedder_answer(CompileState *st, u32 index, const AstImport *im, i32 *target, const char **path);
void embedder_parsed(CompileState *st, u32 index);
// A root given as text, its imports answered by `ops` (may be null).
TacModule *zirk_compile_embedded(ZirkArena *arena, const char *text, u64 len, const char *root_path, const EmbedderOps *ops,
                                 DiagFn diag, void *user);
// Every module lowered twice, both TACs handed to `relower`; a false answer
// fails the compile.
TacModule *zirk_compile_relower(ZirkArena *arena, const char *root_path, const char *const *include_dirs, u32 include_count,
                                RelowerFn relower, void *relower_user, DiagFn diag, void *user);

// Substitutes: the replacement path for an import (null: none; the flag says
// whether the import is substituted), and the comparison of the replaced
// module's pub surface with the substitute's.
const char *substitute_for(const CompileState *st, const AstImport *im, bool *out_substituted);
bool check_substitute(CompileState *st, u32 importer, const AstImport *im, u32 target);

// The compile-time engine's view of a compile: the host's four callbacks
// over the state's modules, and installing the host for the length of a
// compile (pushed over one already installed, as in a nested compile).
void ct_host_fill(ComptimeHost *host, CompileState *st);
TacModule *ct_host_dep_tac(void *user, AstModule *ast, const CtName *names, u32 count, bool everything);
TacModule *ct_host_merge(void *user, AstModule *const *asts, TacModule *const *tacs, u32 count, u32 *out_fn_bases,
                         u32 *out_global_bases);
int ct_host_purity(void *user, AstModule *ast, const char **out_reason);
void ct_host_sync(void *user, AstModule *ast);
// Installs the host, or pushes it over one installed already (a nested
// compile); when the push finds no memory the outer host stays in place.
// end_host undoes what begin_host did.
enum HostHold : u32 { HOST_SET = 0, HOST_PUSHED = 1, HOST_NONE = 2 };
HostHold begin_host(ComptimeHost *host, CompileState *st);
void end_host(HostHold hold);
// Frees the heap memory the entries' dependency caches hold.
void free_dep_caches(CompileState *st);

// Runs the compile-time code of the module at `position` of the order, with
// the modules before it as its dependencies: 0 when all ran (or there was
// none), -1 after a failure the engine reported.
// With `purity_first`, a module with compile-time code has its purity
// decided before that code runs.
int comptime_exec_module(CompileState *st, u32 position, DiagFn diag, void *user, bool purity_first = false);
// Frees the heap texts of the modules read from disk (unless they are kept).
void free_module_texts(CompileState *st);

// Host imports while checking (zirk_set_checking): the `__serial` import a
// module with components and host imports gets at the head of its list, and
// the entry a host import resolves to: the serial host module, or an empty
// "host-unknown:ALIAS" module when no game's host modules are known (the
// import is marked and the compile's result is an empty TAC module); -1
// with `failure` set when the entry cannot be made.
const char *zirk_host_serial_source(u64 *out_len);
void add_serial_import(CompileState *st, u32 index);
// Puts the serial host module's import (`__serial`) in front of the module's
// imports unless it is there.
void zirk_prepend_serial_import(ZirkArena *arena, AstModule *m);
i32 checking_host_import(CompileState *st, u32 index, AstImport *im);
// The process-wide record of a game (null only when memory runs out).
HostGame *host_game_of(CompileState *st, const char *path);

// Import lookup.
void imp_hash_put(CompileState *st, AstImport *import, u32 index);
i32 find_module_for_import(CompileState *st, const AstImport *import);
void import_stem(const char *path, u32 len, const char **out_start, u32 *out_len);

// Host-module literals: struct literals with string `name` and `api` entries
// in let/var initialisers; at most 64 are recorded.
enum : u32 { MAX_HOST_LITERALS = 64 };
void find_host_literals(const AstStmt *first, const char **names, u32 *name_lens, const char **texts, u32 *text_lens,
                        u32 *count);
void host_literal(const AstExpr *e, const char **names, u32 *name_lens, const char **texts, u32 *text_lens,
                  u32 *count);

// Preparing.
bool prepare_module(ZirkArena *arena, CompileState *st, u32 position, DiagFn diag, void *user);
AstModule *style_import_target(void *state, const AstImport *import);

// Import stubs: copies of what a module may use from its imports, for its
// imports from `from` (null: the first) to the end of its list. Failures show
// in st->stub_failed.
void inject_extern_stubs(CompileState *st, u32 index, AstImport *from);
const char *hidden_qname(CompileState *st, const AstModule *from, const void *origin, const char *name, u32 len,
                         u32 *out_len);

// Whether two written types, and two array-size expressions, are the same as
// written (no name is resolved).
bool sub_type_eq(const AstTypeRef *a, const AstTypeRef *b);
bool sub_expr_eq(const AstExpr *a, const AstExpr *b);

// Merging: the TACs of the chosen entries joined into one module in `arena`,
// with calls of import stubs and stub globals pointed at what they stand for.
TacModule *merge_tacs(CompileState *st, ZirkArena *arena, const u32 *entries, u32 count, TacModule *const *tacs);
TacModule *merge_modules(CompileState *st);
// A subset compile's merge: the modules whose file stems `subset` lists, in
// order; null when none is.
TacModule *merge_subset(CompileState *st);
// Appends a copy of a function of another TAC to `out`, its references to
// functions, strings, globals and C signatures moved by the bases.
struct MergeBases {
    u32 fn, string, global, sig;
};
TacFn *append_fn_copy(ZirkArena *a, TacModule *out, const TacFn *src, const char *name, u32 name_len, u32 module_index,
                      const MergeBases *bases);
i32 resolve_stub_target(CompileState *st, TacModule *merged, u32 index, u32 depth);
i32 decl_fn_index(CompileState *st, const AstFn *decl);
i32 module_of_fn(CompileState *st, u32 index);
// Copies every name a TAC refers to into the arena, so that it outlives the
// module texts.
void own_tac_names(ZirkArena *arena, TacModule *tac);
