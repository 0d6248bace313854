// The checker's own state and the services its files share: the per-module
// CheckState with its declaration tables and scope, resolved-type helpers,
// type relations, reports, and the expression and statement checkers.
//
// Everything here lives for one call of the module driver; all arrays and
// texts are in the check's arena. Names follow the language's checker:
// `resolve_type_ref`, `check_expr`, `check_stmt`, `tc_errorf` and friends,
// inside namespace tc so they cannot collide with other stages.
#pragma once

#include <cstdarg>
#include <span>

#include "check.h"
#include "decls.h"

namespace tc {

enum LocalKind : u8 {
    LK_LET = 0,
    LK_PARAM = 1,
    LK_LOOP = 2,
    LK_MATCH = 3,
    LK_PROP = 4,
    LK_ASYNC_RO = 5,
    LK_CONST = 6,
};

struct CheckLocal {
    const char *name;
    u32 name_len;
    Rtype type;
    u8 is_mutable;
    u8 read_only;
    u8 kind;  // LocalKind
    u8 declared;
    u8 frozen_reported;      // the mutable-receiver report was made once
    u32 freeze_depth;        // block depth of an async call's freeze; 0 none
    const char *freeze_reason;
    SrcLoc decl_pos;
    AstComponent *component;  // component the type names, or of an instance
    AstComponent *method_of;  // the binding stands for a method of this component
};

struct NameIndex;

// The tables' records keep their 4- and 1-byte fields together, leaving no
// gaps between the pointers: a large module holds thousands of each.
struct TcStruct {
    const char *name;
    Rtype *field_types;
    const char **field_names;
    u32 *field_name_lens;
    AstSwizzle *swizzles;
    u8 *public_fields;
    const void *origin;
    AstStruct *decl;   // null for a union
    AstUnion *udecl;   // the union's declaration
    u32 name_len;
    u32 field_count;
    u32 swizzle_count;
    i32 canonical;
    u8 is_union;
    u8 opaque_stub;
};

struct TcEnum {
    const char *name;
    u32 name_len;
    Rtype backing;
    AstEnumVariant *variants;
    u32 variant_count;
    const void *origin;
    i32 canonical;
    AstEnum *decl;
    NameIndex *variant_index;  // built at the first look-up by name
};

struct TcTagged {
    const char *name;
    u32 name_len;
    AstTaggedVariant *variants;
    u32 variant_count;
    const void *origin;
    i32 canonical;
    AstTagged *decl;
    NameIndex *variant_index;  // built at the first look-up by name
};

struct TcFn {
    const char *name;
    u32 name_len;
    u32 setter_var;
    Rtype *param_types;
    const char **param_names;
    u32 *param_name_lens;
    u8 *param_has_default;
    u32 param_count;
    u32 required_count;
    Rtype result;
    u8 has_receiver;
    u8 mut_self;
    u8 support;
    u8 extern_decl;
    u8 variadic;
    u8 component_method;
    u8 skip_args;  // test-support stubs: arguments are checked, not compared
    AstFn *decl;
    AstComponent *setter_of;
};

struct TcComponent {
    const char *name;
    u32 name_len;
    AstComponent *decl;
};

struct TcGlobal {
    const char *name;
    u32 name_len;
    Rtype type;
    u8 is_mutable;
    u8 immutable;
    u8 flag3;
    u8 read_only;
    AstComponent *component;
    AstVar *decl;
};

struct CheckNarrowing {
    const char *name;
    u32 name_len;
    AstTypeRef *constraint;
    i32 tagged;
    i32 variant;
};

// What a function's body calls and which mutable module variables it uses,
// for the thread-reach search of the driver.
struct FnRecord {
    AstFn *fn;
    AstFn **callees;
    SrcLoc *call_locs;
    u32 callee_count, callee_cap;
    const char **var_names;
    u32 *var_lens;
    SrcLoc *var_locs;
    u32 var_count, var_cap;
};

enum : u32 {
    TC_MAX_NARROWINGS = 8,
    TC_MAX_DEPTH = 1000,  // nesting of expressions, statements and type references
    TC_SCOPE_START = 64,  // locals a free function's scope has room for at first
    TC_SCOPE_SPARE = 16,  // beyond the most a component's methods were counted to need
};

// A name index over a table or a declaration list: the first entry of each
// name, found by hashing. An index with no room (cap 0) is not used: the
// lookups then scan, as they do while a table is being filled.
// An entry's name, length and value lie together, so a probe reads one line.
struct NameSlot {
    const char *name;  // null: an empty slot
    u32 len;
    u32 value;  // the entry's position
};
struct NameIndex {
    NameSlot *slots;
    u32 cap;  // a power of two, or 0
    u32 count;
};

// Declarations found by address (a function's table entry, its record): open
// addressing over pointers, grown by doubling.
struct PtrIndex {
    const void **keys;
    u32 *values;
    u32 cap;  // a power of two, or 0
    u32 count;
};

enum IndexKind : u32 {
    IX_STRUCT,
    IX_ENUM,
    IX_TAGGED,
    IX_COMPONENT,
    IX_FN,
    IX_FREE_FN,
    IX_GLOBAL,
    IX_CONST,
    IX_ALIAS,
    IX_COUNT,
};

// One remembered quiet probe: the expression and the scope it was probed in,
// its type and the errors it counted. See probe_type.
struct ProbeMemo {
    AstExpr *e;
    u32 what;   // PROBE_MEMO_TYPE, PROBE_MEMO_COMPONENT or PROBE_MEMO_PENDING
    u32 chain;  // 1 + the index of the entry before it in its bucket, 0 for none
    AstComponent *component;  // PROBE_MEMO_COMPONENT: what the look-up found
    u32 kind;
    u32 local_count;
    u32 narrowing_count;
    AstExpr *probing_receiver;
    AstFn *cur_fn;
    bool had_error;
    Rtype type;
    u32 errors;
    u32 silent;
};

enum : u32 {
    PROBE_MEMO_TYPE = 0,       // a quiet probe's type
    PROBE_MEMO_COMPONENT = 1,  // expr_instance_component of a call
    PROBE_MEMO_PENDING = 2,    // taken, its result not in yet
    PROBE_MEMO_BUCKETS = 1024, // a power of two
};

struct CheckState {
    ZirkArena *arena;
    // The records of the tables and the indexes over them, which only the
    // check reads: freed as it ends, before the module is lowered (null:
    // they are in `arena`).
    ZirkArena *scratch;
    // Where the tables' per-entry arrays go (a struct's field types and
    // names, a function's parameters), which only the tables' records name:
    // a span job's part of the tables' arena; null: the tables' arena.
    ZirkArena *arrays;
    AstModule *module;
    ModuleLists lists;  // the module's functions and structs, as arrays
    // What the tables saw on their way through the functions and structs:
    // the module-level passes that look only for these skip their walk.
    bool fn_attrs_seen, struct_attrs_seen, thread_roots_seen, stages_seen;
    bool field_defaults_seen, vec_names_seen, param_defaults_seen, op_methods_seen;
    bool held_structs_seen;  // a field holds a struct or union by value (through arrays and optionals)
    DiagFn diag;
    void *diag_user;
    bool had_error;
    bool formats_float;
    TcStruct *structs;
    u32 struct_count;
    TcEnum *enums;
    u32 enum_count;
    TcTagged *tagged;
    u32 tagged_count;
    TcFn *fns;
    u32 fn_count;
    TcComponent *components;
    u32 component_count;
    CheckLocal *locals;
    u32 local_capacity;
    u32 local_count;
    u32 block_depth;
    u32 defer_depth;
    u32 loop_depth;
    bool in_errdefer;
    CheckNarrowing narrowings[TC_MAX_NARROWINGS];
    u32 narrowing_count;
    bool stmt_expr_mark;
    AstComponent *cur_component;
    AstFn *cur_fn;
    AstThread *cur_thread;
    Rtype cur_result;
    void *ct_walk;
    u32 view_count;
    TcGlobal *globals;
    u32 global_count;
    bool quiet;
    bool building_tables;
    bool fn_indexes_made;  // the function indexes were made beside the signatures
    bool pool_begun;  // the tables' spans started the pool's helpers; they serve the bodies too
    // The bodies' worker slots, made beside the tables (by the declarations'
    // check); ended by end_body_slots when the bodies did not take them.
    void *body_slots;
    u32 body_slot_count, body_slot_locals;
    CheckUnitHooks *unit;
    u32 error_count;

    // Shared machinery of the expression checker.
    AstExpr *parent_expr;
    AstExpr *probing_receiver;  // the receiver the call checker probes
    bool uses_volatile;
    u32 alias_depth;
    bool method_locals;  // a local standing for a component method was pushed
    SrcLoc alias_use;  // the outermost named reference of an alias chain
    SrcLoc *spots;          // written types already reported, one report per position
    u32 spot_count, spot_cap;
    AstTypeRef **checked_fallible;
    u32 checked_fallible_count, checked_fallible_cap;
    u32 last_ptr_line;
    u32 depth;              // nesting of check_expr, check_stmt and type walks
    AstExpr *array_local_seen;  // the name just checked, when it named an array local (its freeze is settled)
    AstExpr *fold_clear[2]; // operands of the binary being checked whose trees hold no float literal to fold
    const char *stack_base;
    const char *stack_low;  // the thread's stack end, when the system says
    uintptr_t stack_floor;  // the lowest frame the walks may reach, once stack_base is set
    bool depth_reported;
    FnRecord *records;
    u32 record_count, record_cap;
    // The module's records and their indexes are made at their first use,
    // sized for this many functions (0: grown from small, as a worker's are):
    // a module checked on the pool makes them in the first merge, beside
    // the jobs, and never makes the callee marks its bodies keep themselves.
    u32 record_room;
    FnRecord *cur_record;
    bool oom_reported;
    u32 reported;           // errors that reached the callback
    u32 silent_errors;      // errors counted once but seen again (deduplicated spots, unloaded imports)
    AstExpr *unreported_error;  // the first error-typed expression met before any report
    AstImport *warned_imports[16];
    NameIndex index[IX_COUNT];
    AstConst **const_list;        // the module's consts by position, for IX_CONST
    AstTypeAlias **alias_list;    // the module's aliases by position, for IX_ALIAS
    u32 warned_import_count;
    // Quiet probes of the current statement, so that a call's signature
    // resolution and its own check do not probe one subexpression again and
    // again (which made nested calls exponential). Emptied at every statement.
    ProbeMemo *probe_memo;
    u32 probe_memo_count, probe_memo_cap;
    // Buckets by expression address: 1 + the latest entry's index, valid while
    // the bucket's generation is the memo's (emptying bumps the generation).
    u32 *probe_bucket_head, *probe_bucket_gen;
    u32 probe_gen;
    u64 expr_checks;  // check_expr calls, for the tests that count the work
    // The scope by name: the latest local of each name (its slot), and per
    // slot the slot of the local of that name it hides. Scopes end by cutting
    // local_count; the index catches up at the next push or look-up, undoing
    // the slots past the count (local_synced is how far it has seen).
    NameIndex local_heads;
    u32 *local_prev;
    u32 local_synced;
    bool local_indexed;  // the index is on (a small scope is scanned instead)
    PtrIndex fn_of_decl;     // AstFn -> 1 + its entry in fns
    PtrIndex record_of_fn;   // AstFn -> 1 + its entry in records
    PtrIndex callee_noted;   // AstFn -> 1 + the record that noted it as a callee last
    PtrIndex const_pos;      // AstConst -> 1 + its position in the module
    u8 *const_cyclic;        // by position: the constant is defined through itself
    Rtype *const_types;      // by position: an untyped constant's type, when const_typed
    u8 *const_typed;
    u32 freezes;             // locals an async call froze, over the check
    // What the report being made is said once per check for (DIAG_ONCE_*),
    // and its key: a body checked on a worker keeps it with the report, and
    // the merge drops the reports that an earlier body already made.
    u32 once_kind;
    SrcLoc once_loc;
};

// The module's functions and structs in their order (see ModuleLists).
inline std::span<AstFn *const> module_fns(const CheckState *s) { return {s->lists.fns, s->lists.fn_count}; }
inline std::span<AstStruct *const> module_structs(const CheckState *s) {
    return {s->lists.structs, s->lists.struct_count};
}

enum : u32 {
    DIAG_ONCE_NONE = 0,
    DIAG_ONCE_SPOT = 1,   // a written type's problem at once_loc
    DIAG_ONCE_DEPTH = 2,  // the nesting limit
    DIAG_ONCE_OOM = 3,    // the arena's exhaustion
};

// ---------------------------------------------------------------------------
// Small helpers

inline Rtype rt(u32 kind) {
    Rtype r;
    memset(&r, 0, sizeof r);
    r.kind = kind;
    return r;
}
inline bool is_int_kind(u32 k) { return k >= RK_I8 && k <= RK_U64; }
inline bool is_float_kind(u32 k) { return k == RK_F32 || k == RK_F64; }
inline bool is_num_kind(u32 k) { return k >= RK_I8 && k <= RK_F64; }
inline bool is_signed_kind(u32 k) { return k >= RK_I8 && k <= RK_I64; }
// Most names are a few bytes: those are compared in place, not by a call.
inline bool same_name(const char *a, u32 an, const char *b, u32 bn) {
    if (an != bn) return false;
    if (an <= 8) {
        for (u32 i = 0; i < an; i++)
            if (a[i] != b[i]) return false;
        return true;
    }
    return memcmp(a, b, an) == 0;
}
inline bool name_is(const char *a, u32 an, const char *lit) {
    return zirk_same_bytes(a, an, lit, (u32)strlen(lit));
}

Rtype *rt_copy(CheckState *s, Rtype t);  // arena copy; null on failure
const char *arena_str(CheckState *s, const char *text);
const char *arena_printf(CheckState *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Name indexes: an index sized for `expected` names (false when the arena
// has no room: the lookups then scan); adding keeps the first of each name.
bool ix_init(CheckState *s, u32 kind, u32 expected);
// The same over any index record.
bool nx_init(CheckState *s, NameIndex *x, u32 expected);
bool nx_init_in(ZirkArena *a, NameIndex *x, u32 expected);
void nx_add(CheckState *s, NameIndex *x, const char *name, u32 len, u32 value);
i32 nx_find(const NameIndex *x, const char *name, u32 len);
// The variant of an enum (or tagged union) named so, the last of that name:
// -1 when none.
i32 enum_variant_index(CheckState *s, u32 eidx, const char *name, u32 len);
i32 tagged_variant_index(CheckState *s, u32 tidx, const char *name, u32 len);
// Pointer indexes: 0 when the key is absent; false when the arena is out.
u32 px_find(const PtrIndex *x, const void *key);
bool px_init(CheckState *s, PtrIndex *x, u32 expected);  // an empty index with room for that many
bool px_init_in(ZirkArena *a, PtrIndex *x, u32 expected);
// Where the tables' records and indexes go.
inline ZirkArena *tables_arena(const CheckState *s) { return s->scratch ? s->scratch : s->arena; }
// Where the tables' per-entry arrays go.
inline ZirkArena *arrays_arena(const CheckState *s) { return s->arrays ? s->arrays : tables_arena(s); }
bool px_set(CheckState *s, PtrIndex *x, const void *key, u32 value);
// The table entry of a function declaration, or null.
TcFn *fn_entry_of(CheckState *s, AstFn *fn);
// The outermost local of that name still in scope that a statement declared
// (a `let`, a loop or match binding), or null.
CheckLocal *find_declared_local(CheckState *s, const char *name, u32 len);
void ix_add(CheckState *s, u32 kind, const char *name, u32 len, u32 value);
// The struct table's names into the struct index, each at its position, as
// ix_add of each in turn would.
void ix_add_structs(CheckState *s);
i32 ix_find(const CheckState *s, u32 kind, const char *name, u32 len);  // -2 when the index is not built
void build_indexes(CheckState *s, bool tables);  // the tables, or the module's consts and aliases
// The function indexes of a module whose functions are those of the array
// (no component methods), made beside the signatures' spans: their room is
// taken first, from the module's arena; the fill allocates nothing and
// writes only the record; the caller then puts them in place, and
// build_indexes leaves them. False when there was no room (build_indexes
// then makes them as before).
struct FnIndexes {
    CheckState *s;  // read only for the sizes taken
    AstFn **fns;
    u32 count;
    bool methods;  // some function has a receiver: the free functions have their own index
    NameIndex by_name, free_by_name;
    PtrIndex of_decl;
};
bool fn_indexes_room(CheckState *s, FnIndexes *x);
bool fn_indexes_room_in(ZirkArena *a, FnIndexes *x);
u32 fn_indexes_parts(const FnIndexes *x);  // parts of the fill, each an index of its own
void fn_indexes_fill(void *x, u32 part);
void fn_indexes_adopt(CheckState *s, const FnIndexes *x);

// Depth guard of the recursive walks: false (after one report) when too deep.
bool depth_enter_slow(CheckState *s, SrcLoc loc, const char *here);
// A frame below the floor, or the level limit, stops the walk; the floor
// is unset (zero) until the first frame fixes it. Inline: every node of
// every walk passes here.
inline bool depth_enter(CheckState *s, SrcLoc loc) {
    const char *here = static_cast<const char *>(__builtin_frame_address(0));
    if (__builtin_expect(s->stack_base && (uintptr_t)here >= s->stack_floor && s->depth < TC_MAX_DEPTH, 1)) {
        s->depth++;
        return true;
    }
    return depth_enter_slow(s, loc, here);
}
inline void depth_leave(CheckState *s) {
    if (s->depth > 0) s->depth--;
}
// Reports the arena's exhaustion once per check; true when it is exhausted.
bool check_oom(CheckState *s, SrcLoc loc);
// The facts of field access e (AstFieldFacts): its volatile-access record
// and the method it resolved to, in a new record unless both are null
// (the old one may be shared by a copy of the node). False after
// reporting when the arena is exhausted.
bool check_set_field_facts(CheckState *s, AstExpr *e, AstVolatileAccess *vol, AstFn *method);

// ---------------------------------------------------------------------------
// Reports

void tc_errorf(CheckState *s, SrcLoc loc, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void tc_error_hint(CheckState *s, SrcLoc loc, const char *message, const char *hint);
void tc_note(CheckState *s, SrcLoc loc, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

struct NearBest {
    char text[160];
    u32 score;
};
void near_init(NearBest *b);
void near_consider(NearBest *b, const char *want, u32 want_len, const char *prefix, u32 prefix_len,
                   const char *cand, u32 cand_len);
void tc_error_near(CheckState *s, SrcLoc loc, const char *message, const NearBest *b);

// Quiet probing: saves the callback, error flag, quiet flag and scope length.
struct ProbeSave {
    DiagFn diag;
    bool had_error;
    bool quiet;
    u32 local_count;
};
void probe_begin(CheckState *s, ProbeSave *save);
void probe_end(CheckState *s, const ProbeSave *save);
Rtype *probe_type(Rtype *out, CheckState *s, AstExpr *e);
void probe_memo_clear(CheckState *s);  // forgets the remembered probes
// The remembered entry of `what` for e in the current scope, or null; and a new
// one to fill (null when memory runs out: the result is then only not kept).
ProbeMemo *probe_memo_find(CheckState *s, AstExpr *e, u32 what);
ProbeMemo *probe_memo_add(CheckState *s, AstExpr *e, u32 what);
bool probe_memo_on(CheckState *s);

// ---------------------------------------------------------------------------
// Types (resolution, lookups, spelling)

Rtype *resolve_type_ref(Rtype *out, CheckState *s, AstTypeRef *ref);
Rtype *resolve_type_ref_lenient(Rtype *out, CheckState *s, AstTypeRef *ref);
i32 find_struct(CheckState *s, const char *name, u32 len);
i32 find_enum(CheckState *s, const char *name, u32 len);
i32 find_tagged(CheckState *s, const char *name, u32 len);
i32 find_struct_aliased(CheckState *s, const char *name, u32 len);
i32 find_tagged_aliased(CheckState *s, const char *name, u32 len);
i32 find_component(CheckState *s, const char *name, u32 len);
bool is_type_alias(CheckState *s, const char *name, u32 len);
i32 find_fn(CheckState *s, const char *name, u32 len);
i32 find_callable_fn(CheckState *s, const char *name, u32 len);
CheckLocal *find_local(CheckState *s, const char *name, u32 len);
TcGlobal *find_global(CheckState *s, const char *name, u32 len);
AstImport *find_import_alias(CheckState *s, const char *name, u32 len);
bool unknown_alias(CheckState *s, const char *name, u32 len);
bool private_type_of(AstModule *m, const char *name, u32 len);
Rtype *type_vec(Rtype *out, u32 lane_kind);
Rtype *type_byte_view(Rtype *out, CheckState *s);
const char *rtype_name(CheckState *s, Rtype t);
// The word of a primitive type token (TOK_I8 .. TOK_ANY), or null.
const char *tc_prim_word(u32 tok);
const char *fn_type_name(CheckState *s, const Rtype *params, u32 count, const Rtype *result,
                         bool is_extern);
void check_pub_alias_rhs(CheckState *s, AstTypeAlias *alias, AstTypeRef *rhs);
bool default_param_form(CheckState *s, AstExpr *e, u32 depth);
AstTypeRef *type_ref_of(CheckState *s, Rtype t, SrcLoc loc);
AstConst *module_const_named(CheckState *s, const char *name, u32 len);
bool is_module_const(CheckState *s, const char *name, u32 len);
void push_local(CheckState *s, const CheckLocal *l);
AstComponent *component_of_type_ref(CheckState *s, AstTypeRef *ref);
bool type_holds_vec_walk(Rtype t);
// A type that holds no other type (a number, a struct...) holds no vector:
// answered without the call, for the usual types.
inline bool type_holds_vec(const Rtype &t) {
    switch (t.kind) {
    case RK_VECTOR: case RK_SLICE: case RK_ARRAY: case RK_OPTIONAL: case RK_FALLIBLE: case RK_FN:
        return type_holds_vec_walk(t);
    default:
        return false;
    }
}
bool plain_data(CheckState *s, Rtype t, u32 depth);

// ---------------------------------------------------------------------------
// Relations and mismatch reports

bool type_assignable(Rtype t, Rtype v);
bool value_assignable(Rtype t, Rtype v, AstExpr *value);
bool types_equal(const Rtype *a, const Rtype *b);
bool types_match(const Rtype *a, const Rtype *b, bool strict);
bool fn_types_match(const Rtype *a, const Rtype *b, bool strict);
bool drops_const_walk(Rtype t, Rtype v);
bool drops_volatile_walk(Rtype t, Rtype v);
// Only an optional, a fallible, a pointer or a slice target can drop a
// qualifier: the others are answered without the call.
inline bool drops_const(const Rtype &t, const Rtype &v) {
    bool may = t.kind == RK_OPTIONAL || t.kind == RK_FALLIBLE || t.kind == RK_PTR || t.kind == RK_SLICE;
    return may && drops_const_walk(t, v);
}
inline bool drops_volatile(const Rtype &t, const Rtype &v) {
    bool may = t.kind == RK_OPTIONAL || t.kind == RK_FALLIBLE || t.kind == RK_PTR;
    return may && drops_volatile_walk(t, v);
}
bool is_float_literal(AstExpr *e);  // under any number of unary '-'
bool tc_is_plain_int_literal(AstExpr *e);
bool tc_is_int_literal_tree(AstExpr *e);
// Inline: asked of an operand of every integer operation; a literal answers
// at once, and only operators lead further.
inline bool tc_is_int_literal(AstExpr *e) {
    if (!e) return false;
    if (e->kind == EXPR_INT) return true;
    return (e->kind == EXPR_UNARY || e->kind == EXPR_BINARY) && tc_is_int_literal_tree(e);
}
// Reports a written type's problem once per source position.
void spot_report(CheckState *s, SrcLoc loc, const char *msg);
void tc_report_any(CheckState *s, AstTypeRef *ref);
void check_component_held(CheckState *s, AstTypeRef *outer, AstTypeRef *inner);
void tc_report_unknown_type(CheckState *s, AstTypeRef *ref);
void check_fallible_sides(CheckState *s, AstTypeRef *ref, Rtype t);
void tc_mismatch(CheckState *s, SrcLoc loc, const char *subject, Rtype expected, Rtype got);
bool tc_report_narrowing(CheckState *s, SrcLoc loc, const char *subject, Rtype expected, Rtype got,
                         AstExpr *value);
bool tc_report_cstring(CheckState *s, SrcLoc loc, Rtype expected, Rtype got);
const char *mismatch_hint(CheckState *s, Rtype expected, Rtype got);
const char *int_ptr_hint(Rtype expected, Rtype got);
void operand_text(AstExpr *e, char *buf);  // 80 bytes
void check_field_default(CheckState *s, AstField *field, Rtype ft, const char *sname, u32 slen);
AstExpr *fold_field_default(CheckState *s, AstExpr *e, u32 depth);
AstTypeRef *find_non_pub_type_ref(AstTypeRef *ref, AstModule *m);
bool report_generated_over_non_pub(CheckState *s, AstTypeRef *ref, const char **names, u32 *lens,
                                   u32 *count);

// ---------------------------------------------------------------------------
// Calls, operators, places, names

TcFn *resolve_call_sig(CheckState *s, AstExpr *call, bool report);
i32 find_method_for_receiver(CheckState *s, const char *m, u32 mlen, const char *t, u32 tlen);
bool receiver_type_name(CheckState *s, Rtype t, const char **name, u32 *len);
bool type_named_by(CheckState *s, AstExpr *e, const char **name, u32 *len);
bool name_text(AstExpr *e, char *buf, u32 cap, u32 *pos);
void check_mutable_receiver(CheckState *s, SrcLoc loc, AstExpr *place, const char *action,
                            const char *extra);
bool tc_no_such_method(CheckState *s, AstExpr *call);
void tc_arg_mismatch(CheckState *s, AstExpr *call, TcFn *fn, u32 pi, u32 n, Rtype at, AstExpr *arg);
bool readonly_arg_ok(TcFn *fn, u32 pi, Rtype pt, Rtype at);
void tc_arity_error(CheckState *s, SrcLoc loc, const char *callee, u32 least, u32 most, u32 given);
void check_variadic_arg(CheckState *s, AstExpr *arg, Rtype at);
void check_array_lit_elems(CheckState *s, Rtype target, AstExpr *arg);
const char *call_subject(CheckState *s, AstExpr *call, TcFn *fn);
bool tc_report_maybe_null(CheckState *s, SrcLoc loc, Rtype target, Rtype value, AstExpr *ve);
void note_callee(CheckState *s, AstFn *callee, SrcLoc loc);
AstFn *find_operator(CheckState *s, u32 sidx, u32 op, Rtype other, AstExpr *other_e);
Rtype *operator_result(Rtype *out, CheckState *s, AstFn *ov, u32 op, Rtype fallback);
Rtype *check_vec_binary(Rtype *out, CheckState *s, AstExpr *e, Rtype l, Rtype r);
void report_non_numeric(CheckState *s, AstExpr *e, Rtype l, Rtype r);
bool tc_float_int_mix(CheckState *s, SrcLoc loc, Rtype l, AstExpr *le, Rtype r, AstExpr *re);
bool place_is_readonly(CheckState *s, AstExpr *place);
u32 place_volatile(CheckState *s, AstExpr *place);
const char *expr_spelling(CheckState *s, AstExpr *e);
void tc_report_maybe_null_use(CheckState *s, SrcLoc loc, Rtype t, AstExpr *e, const char *subject);
bool tc_report_nullable(CheckState *s, SrcLoc loc, Rtype target, Rtype value, AstExpr *ve);
void tc_error_type_mismatch(CheckState *s, SrcLoc loc, Rtype expected, Rtype got, AstExpr *ve);
void report_undefined_name(CheckState *s, SrcLoc loc, const char *name, u32 len);
i32 enum_named_by(CheckState *s, AstExpr *e);
i32 struct_lit_component(CheckState *s, AstExpr *lit, bool *qualified);
void check_thread_shares(CheckState *s, SrcLoc loc, TcGlobal *g, const char *name, u32 len);
Rtype *check_error_of(Rtype *out, CheckState *s, AstExpr *e);
Rtype *lit_elem_type(Rtype *out, CheckState *s, AstExpr *lit, bool *int_only);
Rtype *enum_variant(Rtype *out, CheckState *s, i32 idx, AstExpr *field);
Rtype *tagged_variant_value(Rtype *out, CheckState *s, i32 idx, const char *uname, u32 ulen,
                            AstExpr *field);
i32 tagged_variant_named(CheckState *s, const char *text, u32 len, i32 *out_variant);
i32 find_module_fn(CheckState *s, AstExpr *field);
bool report_module_member(CheckState *s, AstExpr *field);
// Use of an import the compile driver did not load (a module checked alone).
void warn_unloaded(CheckState *s, AstImport *im, SrcLoc loc);
bool report_opaque_field(CheckState *s, TcStruct *st, AstExpr *field);
bool cast_drops_const(Rtype t, Rtype v);

// ---------------------------------------------------------------------------
// Expressions and statements

Rtype *check_expr(Rtype *out, CheckState *s, AstExpr *e);
Rtype *check_expr_kind(Rtype *out, CheckState *s, AstExpr *e);
Rtype *check_name_expr(Rtype *out, CheckState *s, AstExpr *e);    // ident, field, index, method, type
Rtype *check_op_expr(Rtype *out, CheckState *s, AstExpr *e);      // binary, unary, as, is, unwrap, pipe
Rtype *check_call_expr(Rtype *out, CheckState *s, AstExpr *e);    // call, async call
Rtype *check_literal_expr(Rtype *out, CheckState *s, AstExpr *e); // struct/array lit, interp, or, if
void check_init_value(CheckState *s, SrcLoc loc, const char *name, Rtype decl, Rtype value,
                      AstExpr *ve);
// The same for a binding: its subject "'name'" is spelled only for a report.
void check_named_init(CheckState *s, SrcLoc loc, const char *name, u32 len, Rtype decl, Rtype value, AstExpr *ve);
Rtype *infer_const_array(Rtype *out, CheckState *s, SrcLoc loc, const char *name, u32 len,
                         AstExpr *init, AstTypeRef **store, Rtype fallback);
AstTypeRef *array_lit_type_ref(CheckState *s, AstExpr *lit);
AstExpr *const_built_string(CheckState *s, AstExpr *e, u32 depth);
AstComponent *expr_instance_component(CheckState *s, AstExpr *e);
bool tc_report_const(CheckState *s, SrcLoc loc, Rtype target, Rtype value);
CheckLocal *frozen_binding(CheckState *s, AstExpr *e, TcGlobal **out_global);
void check_struct_lit_fields(CheckState *s, AstExpr *lit, u32 sidx, u32 first, const char *dname,
                             u32 dlen);
void fill_lit_fields(CheckState *s, AstExpr *lit, u32 first, AstField *fields, u32 count,
                     const char *dname, u32 dlen);
void note_or_value(CheckState *s, AstExpr *e, Rtype value);
void check_prop_value(CheckState *s, AstProp *prop, AstExpr *v);
void check_event_binding(CheckState *s, AstEvent *ev, AstExpr *h, SrcLoc loc, AstComponent *owner);

void check_stmt(CheckState *s, AstStmt *st);
void check_body(CheckState *s, AstStmt *body);  // a nested body with its own scope
bool stmt_diverges(AstStmt *st);
bool stmt_breaks_out(AstStmt *chain);
void check_function(CheckState *s, AstFn *fn);
// Views of a coroutine's own frame live across a `yield`: reported; the count.
u32 co_check_frame_views(CheckState *s, AstFn *fn);
u32 count_tc_stmt_locals(AstStmt *st);
u32 count_tc_expr_locals(AstExpr *e);
void push_component_scope(CheckState *s, AstComponent *c);
void check_match_stmt(CheckState *s, AstStmt *st);
void check_assign_stmt(CheckState *s, AstStmt *st);
void check_match_exhaustive(CheckState *s, AstStmt *st, Rtype scrutinee);
void tc_mismatch_of(CheckState *s, SrcLoc loc, const char *subject, Rtype target, Rtype value,
                    AstExpr *ve);
bool bare_or_return_on_null_ok(Rtype t);
// Structs and unions that hold themselves by value, and constants defined
// through each other, are reported; such a constant's type is then the error.
void check_value_cycles(CheckState *s);
bool holds_struct_by_value(Rtype t);  // what check_value_cycles follows
void check_const_cycles(CheckState *s);
bool const_in_cycle(CheckState *s, AstConst *c);
// An untyped constant's type, once its value was typed without an error; null
// before.
const Rtype *const_known_type(CheckState *s, AstConst *c);
FnRecord *fn_record(CheckState *s, AstFn *fn, bool create);

// Checks the module's free functions on the worker pool when the module
// allows it (see bodies.cpp), calling one(s, fn) on the caller's thread for
// the functions that stay there; false when nothing was done, and the caller
// then checks every body itself.
bool check_bodies_on_pool(CheckState *s, void (*one)(CheckState *s, AstFn *fn));
// Items of a module's tables resolved in spans on the pool: one(w, user, i)
// resolves item i on a worker's state w, writing only item i's record;
// room(s, user, i) bounds the bytes it allocates.
enum : u32 { SPAN_BESIDE_MAX = 4 };
struct SpanItems {
    u32 count;
    u64 (*room)(const CheckState *s, void *user, u32 i);
    bool (*one)(CheckState *w, void *user, u32 i);
    void *user;
    // Parts 0 .. beside_parts - 1 of work run as jobs beside the spans: a
    // part writes only into what it owns (in beside_user), never the
    // module's state the spans copy.
    void (*beside)(void *beside_user, u32 part);
    void *beside_user;
    u32 beside_parts;  // at most SPAN_BESIDE_MAX
    // The bytes item i takes of the tables' arena (its records' arrays),
    // apart from the `room` it takes of the module's; null: none.
    u64 (*array_room)(const CheckState *s, void *user, u32 i);
};
// Whether resolve_spans_on_pool takes n items (many of them, and nothing an
// item reads can differ between threads); decided the same way whatever the
// number of threads.
bool spans_on_pool(CheckState *s, u32 n);
// Resolves every item in spans on the pool: each span allocates from a part
// of the module's arena carved in span order (its records' arrays from a
// part of the tables' arena) and keeps its reports, which then go out in
// the items' order as one thread makes them. False when an item failed.
bool resolve_spans_on_pool(CheckState *s, const SpanItems *items);
// Ends the pool the spans began (a no-op when they began none).
void end_spans_pool(CheckState *s);
void end_body_slots(CheckState *s);
// The module's duplicate-declaration check on another thread (a helper of
// the caller's pool, else one of its own) while the caller builds the
// tables, when the spans would go on the pool and nothing
// the check reads is rewritten by the tables (no components); null when it
// is not started, and the caller checks first as before. Until the join the
// module's reports are held.
struct DeclAside;
DeclAside *decl_check_aside(CheckState *s);
// Waits for the check: when it passed, the tables' held reports go out and
// true is answered; when it failed, its own reports go out instead, the
// tables' are dropped (as if they had never been built) and false. The
// function indexes it made beside (a module whose signatures are resolved
// on this thread) become the module's when the tables hold those functions.
bool decl_check_join(CheckState *s, DeclAside *a);
// Notes that the sides of a written fallible result were reported.
void note_fallible_checked(CheckState *s, AstTypeRef *ref);
// The most locals a free function's scope can hold (its parameters and an
// upper bound of its body's), the bodies walked on the pool when they are many.
// Room for `need` locals in the scope (its live locals kept); false when the
// arena is out.
bool ensure_local_room(CheckState *s, u32 need);
// Empties the scope's index, back to scanning (a body starts).
void local_index_off(CheckState *s);
bool same_spot(SrcLoc a, SrcLoc b);
bool spot_add(CheckState *s, SrcLoc loc);  // false when the arena is out

}  // namespace tc
