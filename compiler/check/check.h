// The type checker's entry points: checking one parsed module as a whole (its
// declaration tables, module-level rules, every function body), the
// compile-time unit entry, and the process-wide observer and completion hooks
// of the language server.
//
// A check reports every problem it finds through the DiagFn and goes on; the
// result says whether the module checks. Annotations for lowering are left on
// the tree (inferred binding types, array-literal element types, operator,
// unwrap, match and assignment records, `or` value types, volatile records).
#pragma once

#include "../front/ast.h"
#include "rtype.h"

// Hooks of the compile-time engine's unit check: every diagnostic goes to
// `report` with the function being checked (null outside functions).
struct CheckUnitHooks {
    void (*report)(void *user, AstFn *fn, const Diagnostic *d);
    void *user;
    u8 facts;  // facts and completion are produced for the unit
};

// One fact about a name, for the language server's observer.
struct SymbolFact {
    u32 kind;          // 2 parameter, 5 global, 6 constant, 9 field, 11 component, ...
    const char *name;  // into the source text
    u32 name_len;
    SrcLoc loc;
    const char *text;  // display text; never null
    const char *container;
    u32 container_len;
    SrcLoc decl_loc;
    u8 is_decl;
    const char *label;   // set while completion lists candidates
    const char *insert;
    u8 is_mutable;       // a `var`
    u8 has_value;        // value holds an enum variant's integer
    i64 value;
    const char *desc;    // an enum variant's description
    u32 desc_len;
    SrcLoc type_decl_loc;  // the declaration of the struct, enum or tagged union of its type
    u8 decl_is_member;     // decl_loc is the member's own line
    SrcLoc generator_loc;  // the compile-time code that generated the declaration
    const char *decl_name; // locals: the name's characters at their declaration
    u8 shorthand;          // a second fact for the characters of the previous one
};

typedef void (*SymbolObserverFn)(const SymbolFact *fact, void *user);
typedef void (*CompletionFn)(const SymbolFact *fact, void *user);

// Checks one parsed module; true when it checks without errors (false for a
// null module, an early refusal, or any reported error).
bool zirk_typecheck(ZirkArena *arena, AstModule *module, DiagFn diag, void *user);
// The module checking driver itself; unit hooks may be null.
bool typecheck_module(ZirkArena *arena, AstModule *module, DiagFn diag, void *user,
                      CheckUnitHooks *unit);
// The compile-time engine's entry: the driver in unit mode.
bool zirk_typecheck_unit(ZirkArena *arena, AstModule *unit_module, CheckUnitHooks *hooks);
// The expressions the last check on this thread walked (its work, for tests).
u64 zirk_typecheck_last_work(void);
// The functions whose calls the last check on this thread kept for the
// thread-reach search (none in a module without a thread or an
// @any_thread function), for tests.
u32 zirk_typecheck_last_records(void);
// The bodies of a module with at least min_fns free functions are checked on
// the worker pool, in windows of `window` jobs that each start from the
// module's state as the window begins (tests set small ones).
void zirk_typecheck_set_pool(u32 min_fns, u32 window);
// The order a window's bodies are handed to the pool in, from their weights
// (lines): the heavy ones first (at least 8 times the mean and 64 lines),
// each group in the module's order; the merges keep the module's order.
void zirk_typecheck_heavy_first(const u32 *weight, u32 count, u32 *order);
// The structs' field types and the free functions' signatures are resolved
// on the pool in spans of `span` items, when a module has at least
// `min_spans` spans of them (0: the usual 4; tests set small ones). A module
// of two spans of items has its declarations checked on another thread.
void zirk_typecheck_set_signature_span(u32 span, u32 min_spans);
// Modules whose duplicate-declaration check ran on another thread beside
// the tables, since the program began, and those of them whose check was
// offered to a helper of the caller's pool instead of a thread started for
// it (test hooks).
u64 zirk_typecheck_decl_asides(void);
u64 zirk_typecheck_decl_asides_pooled(void);
// Of those, the checks that also made the function indexes, and the bodies'
// windows whose worker slots were made there (test hooks).
u64 zirk_typecheck_fn_indexes_aside(void);
u64 zirk_typecheck_slots_aside(void);
// While held, the checks made on the calling thread check every body on it
// (a run arena kept at the size of its last run takes no workers' blocks);
// answers whether it was held before.
bool zirk_typecheck_hold_pool(bool hold);

// Installs (or, with a null fn, removes) the symbol observer.
void zirk_typecheck_observe(AstModule *module, SymbolObserverFn fn, void *user);
// Arms completion for the next check; complete_end disarms it and returns the
// completion code found (0 for none).
void zirk_typecheck_complete(AstModule *module, const char *marker, u32 marker_len, CompletionFn fn,
                             void *user);
i32 zirk_typecheck_complete_end(void);

// One of the eight vector type names: its lane kind and lane count.
bool zirk_vec_type_by_name(const char *name, u32 len, u32 *out_lane_kind, u32 *out_lanes);
// The vector type whose lanes are of `lane_kind` ("vector" when none is), and
// the lane kind of the vector that widens or narrows it (0 when none does).
const char *zirk_vec_type_name(u32 lane_kind);
u32 zirk_vec_widen_lane(u32 lane_kind);
u32 zirk_vec_narrow_lane(u32 lane_kind);
