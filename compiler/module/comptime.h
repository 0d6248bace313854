// The compile-time engine's process-wide state: the host through which it
// asks the compile driver for dependency modules, the tables its parts share
// between the modules of one compile (the prelude cache, the parameter-scan
// memo, ...), the stack that saves both around a nested compile, and the
// per-module cache of a dependency's TAC. The driver installs, pushes, pops,
// takes and puts this state as a compile goes, so nested compiles and check
// sessions keep theirs apart.
#pragma once

#include "../front/ast.h"
#include "../tac/tac.h"

// A name compile-time code wants from a dependency.
struct CtName {
    const char *name;
    u32 len;
};

// The driver's side: the modules of the compile in progress.
struct ComptimeHost {
    void *user;  // the CompileState
    TacModule *(*dep_tac)(void *user, AstModule *ast, const CtName *names, u32 count, bool everything);
    TacModule *(*merge)(void *user, AstModule *const *asts, TacModule *const *tacs, u32 count, u32 *out_fn_bases,
                        u32 *out_global_bases);
    int (*purity)(void *user, AstModule *ast, const char **out_reason);
    void (*sync)(void *user, AstModule *ast);
};

// One growable heap array: its items, how many are used and how many fit.
struct CtArray {
    void *items;
    u32 count, capacity;
};

enum : u32 {
    CT_TABLE_COUNT = 16,     // the desugarer's, dispatcher's and image builder's tables
    CT_TABLE_CLONE_MAP = 10,  // (template, clone) pairs of cloned declarations
    CT_TABLE_GEN_RECORDS = 14,
    CT_TABLE_GEN_FNS = 15,
};

// An `@emit` in progress; it owns its log (a heap block).
struct CtEmitFrame {
    void *log;
};

// A cached prelude build: four saved arrays (its functions, structs, enums
// and type aliases in order, from which the lists are linked again after a
// unit appended them to a module's), whether a build uses it, and the
// arena it was parsed in with the tree: the checker annotates the tree in
// that arena, so an entry serves builds in the same arena only.
struct CtPreludeEntry {
    CtArray saved[4];
    u8 in_use;
    ZirkArena *arena;
    AstModule *module;
};

struct ComptimeTables {
    CtArray tables[CT_TABLE_COUNT];
    CtEmitFrame *emits;
    u32 emit_count, emit_capacity;
    u64 stats[3];  // values recorded in logs, never used, missing
    CtPreludeEntry *prelude;
    u32 prelude_count, prelude_capacity;
    CtArray scan_memo;
};

// A dependency's TAC restricted to what compile-time code reaches of it.
struct DepTacCache {
    TacModule *tac;  // null until built, and after a failed build
    CtName *names;
    u32 count, capacity;
    u8 everything;
    u8 built;
    u8 reach_everything;  // the summary of the last build's reach
    u32 reach_count;
    u32 builds;  // how often it was built (work counted by tests)
    u32 bodies;  // functions the last build lowered with their bodies
    u64 reach_hash;  // which functions the last build's reach kept
    // The bytes of the wanted names: the cache's own copies, in list order,
    // each followed by a zero byte (names[i].name points into it).
    char *text;
    u32 text_len, text_cap;
    // Hash index over the names (index + 1, 0 empty) and the slots its
    // look-ups probed (work counted by tests).
    u32 *slots;
    u32 slot_cap;
    u64 probes;
};

// What compile-time code reaches of a dependency from the names wanted of
// it: its variables and constants, the wanted names, the hooks lowering
// calls by itself, and all they mention, followed through the module's
// function bodies and initialisers.
struct CtDepReach {
    u8 *keep;  // per function of the module in list order: its body is needed
    u32 fn_count;
    u32 reached;  // functions lowering makes that keep their bodies
    u64 hash;     // FNV-1a of the kept functions' positions: equal sets, equal hashes
    bool everything;  // the walk met what it cannot narrow: the whole module
    // Every name the reached code mentions (what it may want of the modules
    // it imports); pointers into the module's tree.
    const char **names;
    u32 *lens;
    u32 name_count;
    u64 probes;  // name slots and declarations the walk looked at
};

// Frees the cache's names and their copies (its TAC lies in the arena it
// was built in) and empties the list; the build and its summary stay.
void zirk_ct_dep_cache_free_names(DepTacCache *cache);

// Fills `out` (free it with ct_dep_reach_free); false when memory ran out.
bool ct_dep_reach(AstModule *module, const CtName *names, u32 count, bool everything, CtDepReach *out);
void ct_dep_reach_free(CtDepReach *out);

// The lock around a run of the compile-time engine, for an embedder that
// checks on several threads (set before they start; null functions: none).
typedef void (*ComptimeGateFn)(void *user);
void zirk_comptime_set_gate(ComptimeGateFn enter, ComptimeGateFn leave, void *user);
void zirk_comptime_gate_enter(void);
void zirk_comptime_gate_leave(void);

// Installing resets the tables; null removes the host.
void zirk_comptime_set_host(ComptimeHost *host);
bool zirk_comptime_has_host(void);
ComptimeHost *zirk_comptime_host(void);
// Saves the host and the tables and starts empty with the new host; nothing
// changes when the saved entry cannot be allocated (false).
bool zirk_comptime_push_host(ComptimeHost *host);
// Restores what the last push saved; an empty stack does nothing.
void zirk_comptime_pop_host(void);
// Moves the live tables into a new heap block (null when memory runs out,
// the tables then stay); the live tables keep only their statistics.
ComptimeTables *zirk_comptime_tables_take(void);
// Frees the live tables, moves the block's content in (keeping the live
// statistics) and frees the block; null does nothing.
void zirk_comptime_tables_put(ComptimeTables *block);
// Frees a taken block and all it owns; null does nothing.
void zirk_comptime_tables_free(ComptimeTables *block);
// What a check session keeps of a run's tables: the prelude builds parsed in
// `keep` (its own arena); builds in any other arena and the records that
// point into the run's trees (the parameter-scan memo, the clone map) are
// dropped, since the run's arena is emptied before a later run.
void zirk_comptime_tables_keep(ComptimeTables *block, const ZirkArena *keep);
// Frees what the live tables own and empties them, keeping the statistics.
void ct_tables_reset(void);
// The live tables, for the engine's parts (and tests).
ComptimeTables *ct_tables(void);
void zirk_ct_vm_log_stats(u64 *values, u64 *unused, u64 *missing);
void zirk_ct_vm_log_stats_reset(void);
// One pair of the clone map: a template's statement and its clone.
struct CtClonePair {
    const AstStmt *from;
    const AstStmt *clone;
};
// Walks a template's statement list and its clone in step and appends each
// pair to the clone map, stopping at the end of either list or when memory
// runs out; a cloned `@zirk` block then runs as the block it came from.
void zirk_ct_vm_note_clones(const AstStmt *templ, const AstStmt *clone);
// Room for `needed` items of `size` bytes: 64 at first, then doubling; false
// (the array unchanged) when memory runs out.
bool ct_grow(CtArray *a, u32 needed, u32 size);

// The dependency's TAC restricted to the wanted names (or everything),
// cached in `cache`: built again only when a name is new or everything is
// asked for the first time and the reach changed. The cache keeps every name
// it was ever asked for, so its TAC serves each request whatever their
// order. The build lowers the (already checked) module with only the
// reached functions' bodies; null when lowering fails.
TacModule *zirk_ct_dep_tac(ZirkArena *arena, AstModule *module, DepTacCache *cache, const CtName *names, u32 count,
                           bool everything);
