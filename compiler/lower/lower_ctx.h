// The state of one lowering run and the functions the lowering files share.
//
// Files by role: types.cpp (value kinds, type tables and layouts), lookup.cpp
// (locals, globals, functions, cleanups), emit.cpp (TAC emission helpers and
// runtime checks), expr.cpp (expressions and calls), stmt.cpp (statements),
// module.cpp (the entry point and the module driver, the C boundary).
//
// Every table grows by doubling in the module's arena; nothing is dropped
// when a function has many locals, cleanups, temporaries, loops or defers.
#pragma once

#include <cstring>

#include "lower.h"

// Two names (not NUL-terminated) are equal; most differ in length or in
// their first byte, which is looked at before the rest.
inline bool lwr_name_eq(const char *a, u32 al, const char *b, u32 bl) {
    return al == bl && (al == 0 || (a[0] == b[0] && memcmp(a, b, al) == 0));
}

// How a value is held and laid out: a register type and, for structs,
// arrays and optionals, what they hold.
struct ValueKind {
    u32 kind;           // RtypeKind; 19 fixed array, 20 optional of a non-pointer
    i32 struct_index;   // kind 13 (and an array's or optional's element): struct table index
    i32 tagged_index;   // same, tagged-union table index
    u32 elem_kind;      // arrays: innermost element kind
    i32 elem_count;     // arrays: flattened count; 0 unknown
    u32 payload_kind;   // optionals
    u32 payload_elem_kind;
    i32 payload_elem_count;
    u32 payload_elem_payload_kind;
};

// Operator overloads of a struct: twelve slots (op_add, op_sub, op_mul,
// op_div, op_mod, op_neg, op_eq, the derived inequality, op_lt, op_lte,
// op_gt, op_gte), each of at most four entries.
enum : u32 { LWR_OP_SLOTS = 12 };

struct LwrOpEntry {
    i32 fn;              // TAC function; -2 for an entry derived from op_eq
    i32 operand_rtype;   // the second operand's register type (0 for op_neg)
    i32 operand_struct;  // its struct index, or -1
    i32 result_struct;   // the result's struct index, or -1
};

struct LwrOpSlot {
    LwrOpEntry entries[4];
    u32 count;
};

// The struct a swizzle of `pattern_len` letters yields.
struct LwrSwizzle {
    u32 pattern_len;
    i32 result;
};

// Pointers first, then words, then bytes: no holes between fields.
// The per-field word arrays lie one after the other at field_words, each
// field_stride words long (the lwr_sl_* functions below give each one).
struct StructLayout {
    const char *name;
    const AstField *fields;  // the declaration's: names, their lengths, types; null: no layout
    u32 *field_words;
    const void *decl;
    LwrOpSlot *ops;          // LWR_OP_SLOTS slots; null when the struct has no operator method
    LwrSwizzle *swizzles;    // swizzle_count of them (at most 4); null when none
    u32 name_len;
    u32 field_count;
    u32 field_stride;
    u32 size;
    u32 align;
    u32 min_align;
    i32 drop_hook;
    i32 copy_hook;
    i32 canonical;
    u32 swizzle_count;
    u8 packed;
    u8 is_union;
    u8 managed;
};

// The per-field word arrays of a struct layout, in their order at field_words.
enum : u32 {
    LWR_SL_RTYPES, LWR_SL_POINTEE, LWR_SL_ELEM, LWR_SL_OFFSETS, LWR_SL_COUNTS, LWR_SL_STRUCT, LWR_SL_ENUM,
    LWR_SL_TAGGED, LWR_SL_ARRAYS
};
inline u32 *lwr_sl_array(const StructLayout *L, u32 k) { return L->field_words + k * L->field_stride; }
inline u32 *lwr_sl_rtypes(const StructLayout *L) { return lwr_sl_array(L, LWR_SL_RTYPES); }
// Pointer or slice field: the pointee's register type.
inline u32 *lwr_sl_pointee(const StructLayout *L) { return lwr_sl_array(L, LWR_SL_POINTEE); }
// Fixed-array field: innermost element's register type.
inline u32 *lwr_sl_elem(const StructLayout *L) { return lwr_sl_array(L, LWR_SL_ELEM); }
inline u32 *lwr_sl_offsets(const StructLayout *L) { return lwr_sl_array(L, LWR_SL_OFFSETS); }
// Fixed-array field: flattened count.
inline u32 *lwr_sl_counts(const StructLayout *L) { return lwr_sl_array(L, LWR_SL_COUNTS); }
// Nested struct index, or -1.
inline i32 *lwr_sl_struct(const StructLayout *L) { return reinterpret_cast<i32 *>(lwr_sl_array(L, LWR_SL_STRUCT)); }
// Enum index, or -1.
inline i32 *lwr_sl_enum(const StructLayout *L) { return reinterpret_cast<i32 *>(lwr_sl_array(L, LWR_SL_ENUM)); }
// Tagged-union index, or -1.
inline i32 *lwr_sl_tagged(const StructLayout *L) { return reinterpret_cast<i32 *>(lwr_sl_array(L, LWR_SL_TAGGED)); }

struct TaggedVariantInfo {
    const char *name;
    u32 name_len;
    AstField *fields;
    u32 field_count;
};

#define LWR_MAX_NARROWINGS 8
struct LwrNarrowing {
    const char *name;
    u32 name_len;
    AstTypeRef *target;
    i32 tagged, variant;
};

struct TaggedLayout {
    const char *name;
    u32 name_len;
    TaggedVariantInfo *variants;
    u32 variant_count;
    u32 payload_words;
    u32 **offsets;  // per variant; null for a variant without fields
    u32 size;
    u8 managed;
    const AstTagged *decl;
    i32 canonical;
};

struct EnumLayout {
    const char *name;
    u32 name_len;
    AstEnumVariant *variants;
    u32 variant_count;
    const AstEnum *decl;
    i32 canonical;
    u32 backing;  // register type of the backing type
};

struct LowerBlobMemo;

// The instance layout of one component: a 40-byte header (vtable, dirty
// mask, view entries and their count, parent), then emitted vars, slots,
// event handler cells, props, the other vars and state fields.
struct ComponentLayout {
    const char *name;
    u32 name_len;
    const AstComponent *decl;
    i32 *offsets;        // per member: vars, props, state fields, events, slots
    ValueKind *kinds;    // per var, prop and state field
    AstFn *setters;      // per var: the synthesized `set_<var>` (zero when none)
    i32 member_count;
    u32 size;
    i32 vars_tail_start;
    i32 props_start;
    i32 state_start;
    u32 events_start;
    u32 slots_start;
    u32 dispatch_ids[32];
    u32 dispatch_count;
    // Functions of the component (module driver): its methods in list order,
    // its var setters (-1 where none) and the generated ones by TAC_COMP_*
    // (-1 where not made)
    i32 *method_fns;
    i32 *method_ret_fns;  // per method: its result-writing body (lwr_make_ret_body), -1 none, -2 not looked at
    i32 *setter_fns;
    i32 gen_fns[9];
};

// A member found by name: offset, kind, declared type (null for a state
// field), var index and prop index (-1 when it is not one).
struct ComponentMemberRef {
    i32 offset;
    ValueKind vk;
    AstTypeRef *type;
    i32 var_index;
    i32 prop_index;
};

// A local of the function being lowered.
struct LowerLocal {
    const char *name;
    u32 name_len;
    u32 tac_local;      // TAC local index: the value, or the address of a wide value's slot
    u32 rtype;          // register type
    AstTypeRef *type;   // declared type node, or null
    ValueKind vk;
    u8 is_param;
    u8 is_wide;         // the TAC local holds the address of the value's own slot
    u32 scope;          // scope depth where declared
    u32 vec_lane;       // vector local: its lane kind (0 for every other local)
    u32 vec_slot;       // vector local: the register holding its 16-byte slot's address
    AstStmt *decl_stmt; // the declaration whose drop it registered (moves start there), or null
    u8 moved_from;      // its value was moved and the next statement assigns it anew
    u32 dead_from;      // out of sight and the last of such a run: index + 1 of the run's first, else 0
    u8 has_range;       // a `let` of an integer whose values were known at its declaration:
    i64 range_lo;       // range_lo ..= range_hi
    i64 range_hi;
    u32 name_rec;       // the name index's record naming it (number + 1), 0 for none
    ValueKind type_vk;  // the kind of `type` (vk may be changed later; this stays)
};

// The index of the current function's local names: a slot per distinct
// name holds its newest record; each record names one local and links to
// the one that name had before (shadowed, out of sight or popped). A record
// counts while its local still carries it and has its name.
struct LowerLocalRec {
    u32 index;  // the local
    u32 prev;   // the name's record before this one (number + 1), 0 at the end
};
struct LowerLocalSlot {
    const char *name;
    u32 name_len;
    u32 hash;
    u32 head;  // newest record (number + 1)
    u32 gen;   // the function the slot belongs to: slots of others are free
};

struct LowerGlobal {
    const char *name;
    u32 name_len;
    u32 tac_global;
    u32 rtype;
    AstTypeRef *type;
    ValueKind vk;
    u8 is_wide;          // the global's storage block holds the value itself
    AstVar *decl;
};

enum LowerCleanupKind : u32 {
    LWR_CLEAN_DROP = 0,      // drop of a local
    LWR_CLEAN_DEFER = 1,     // a deferred statement
    LWR_CLEAN_ERRDEFER = 2,  // an errdefer statement
};

enum : u32 { LWR_STMT_STACK = 128 };

struct LowerCleanup {
    u32 kind;
    i32 local;        // LowerLocal index (drops)
    AstStmt *stmt;    // defers
    u8 live;
};

struct LowerLoop {
    u32 continue_block;
    u32 break_block;
    u32 cleanup_mark;
};

// A pending temporary: a managed value made by an expression of the
// statement being lowered and dropped at its end unless claimed.
struct LowerTemp {
    u32 reg;
    ValueKind vk;
    u8 claimed;
    AstTypeRef *fallible;  // a `T or E` value (vk.kind 22): its type, whose tag selects the drop
};

// An open-addressed index by name (FNV-1a) over one table: slot = entry + 1;
// the first entry of a name keeps it.
struct LowerNameIndex {
    u32 *slots;
    u32 cap;
};

// A proof in force while a loop body is lowered: local `index` stays in
// 0 .. len - 1 of local `array` (a proven pair), or, with `array` -1,
// local `index` holds only values lo ..= hi (a ranged variable). Proofs
// name locals, not names, so a shadowing declaration proves nothing.
struct LowerProof {
    i32 index;
    i32 array;
    i64 lo, hi;
};

// Whether a function's body keeps a name (no address, no method call).
struct LowerKeeps {
    const char *name;
    u32 len;
    u8 keeps;
};

enum : u32 { LWR_KEEPS_CACHE = 16 };

// What a function's calls return, as found from its body: a slot per
// function index modulo LWR_RET_MEMO (state 0 empty, 1 lo ..= hi, 2 unknown).
struct LowerRetMemo {
    i32 fn;
    u8 state;
    i64 lo, hi;
};
enum : u32 { LWR_RET_MEMO = 32 };

// A list of names (pointers into the AST, not copied), each once.
struct LwrNameList {
    const char **names;
    u32 *lens;
    u32 count;
    u32 cap;
};

struct LowerContext;
struct LowerStrs;

// ---- coroutines (coro.cpp, frame.cpp): suspend points and frames

// A named local as it stood at a `yield` (a copy of its LowerLocal entry).
struct YieldLocal {
    const char *name;
    u32 name_len;
    u32 tac_local;
    AstTypeRef *type;
    u32 rtype;
};

// One lowered `yield`: its label (null, 0 when none), position and the
// named locals in scope there.
struct YieldPoint {
    const char *label;
    u32 label_len;
    SrcLoc loc;
    YieldLocal *locals;
    u32 local_count;
};

// What the transform needs of one coroutine's frame struct.
struct CoFrameInfo {
    i32 state_off;
    i32 base_off;
    i32 w_off;
    i32 frame_size;
    AstExpr *words;           // the literal giving the length of `__w` (read and rewritten); null: none
    SrcLoc loc;               // the coroutine's position
    TacCoPointTable **table;     // receives the point table; null: none is built
};

// The name of entry i of a table, for an index over it.
typedef const char *(*LowerNameOf)(LowerContext *c, u32 i, u32 *len);

struct LowerContext {
    // Output position
    TacModule *module;
    u32 fn_index;
    u32 block;
    ZirkArena *arena;
    AstModule *ast;
    u32 profile;        // of the module (lwr_profile gives the one in force)
    u8 comptime_fn;     // the function being lowered is a `@zirk fn`
    u8 global_drops;    // build `__zirk_fini`
    u8 t0_bounds;       // bounds checks in t0 modules too

    // Type tables
    StructLayout *structs;
    u32 struct_count;
    // The structs with those held by value (fields, array elements, optional
    // payloads) before the ones holding them, so that the passes settling
    // sizes and drop needs settle in one round; null: declaration order.
    u32 *struct_order;
    TaggedLayout *tagged;
    u32 tagged_count;
    EnumLayout *enums;
    u32 enum_count;

    // Module globals and constants
    LowerGlobal *globals;
    u32 global_count;

    // Function declarations: ast_fns[i] is TAC function i (the declared ones first)
    AstFn **ast_fns;
    u32 ast_fn_count;
    // The module's functions and structs in their lists' order, read from the
    // lists once by the checker's zirk_module_lists_make (null in a context
    // made for something else, or for an empty list: the list is walked then)
    AstFn **all_fns;
    u32 all_fn_count;
    AstStruct **all_structs;
    u32 all_struct_count;
    u32 *fn_hash;       // open-addressed name index over TAC functions: index + 1
    u32 fn_hash_cap;

    // Per function
    AstFn *cur_fn;
    AstTypeRef *ret_type;
    LowerLocal *locals;
    u32 local_count;
    u32 locals_cap;
    u32 scope_depth;
    LowerCleanup *cleanups;
    u32 cleanup_count;
    u32 cleanup_cap;
    LowerLoop *loops;
    u32 loop_depth;
    u32 loop_cap;
    LowerTemp *temps;
    u32 temp_count;
    u32 temp_cap;
    u32 temp_base;
    u32 defer_depth;
    // The statements being lowered, outermost first (those deeper than
    // LWR_STMT_STACK are counted, not recorded)
    AstStmt *stmt_stack[LWR_STMT_STACK];
    u32 stmt_depth;
    // Inlining: the innermost inlined body's result local (-1 while none),
    // its exit block, the cleanup entries below it, its function, the depth,
    // and the first local it may see (the caller's locals are out of sight)
    i32 inline_result_local;
    u32 inline_exit_block;
    u32 inline_cleanup_base;
    i32 inline_fn;
    u32 inline_depth;
    u32 local_floor;
    LowerLocalSlot *name_slots;  // open addressing, a power of two
    u32 name_slot_cap;
    u32 name_slot_used;
    u32 name_gen;                // bumped per function: empties the slots at once
    LowerLocalRec *name_recs;
    u32 name_rec_count;
    u32 name_rec_cap;
    u8 names_indexed;            // the function has enough locals for the index to pay
    u8 vec_locals;               // a vector local was made: until then no name is one
    ZirkArena *scratch;          // emptied after each function's local promotion (null: none)
    // The type tables (struct, union, tagged and enum records and their field
    // arrays), read by nothing once the module is lowered: given back when
    // lowering ends (null: they go in `arena`).
    ZirkArena *tables;
    u8 scratch_oom;              // the scratch arena ran out of memory once
    u8 oom_said;                 // the out-of-memory diagnostic was given: no other follows
    u8 fn_global_addr;           // the function took a global's address (cleared by its local promotion)
    u8 fn_field_addr;            // the function took a field's address through a pointer or of a global's element (cleared so too)
    u32 const_depth;   // constants lowered inside constants
    u32 hide_locals;   // set while a callee's default argument is lowered
    LowerProof *proofs;  // index proofs of the loops being lowered, newest last
    u32 proof_count;
    u32 proof_cap;
    // While a while loop's body is lowered: its first statement that steps
    // the loop's variable, where the proof of the variable's values ends
    // (the count of proofs before it); and the statement before the one a
    // block lowers (prev_of) in the same list.
    const AstStmt *proof_stop;
    u32 proof_stop_mark;
    const AstStmt *prev_stmt;
    const AstStmt *prev_of;
    i32 *struct_next;    // per struct: the TAC function of its `next` method, -1 none (made at first use)

    // Indexes by name of the type tables, globals and constants, and of the
    // declarations by address (slot = TAC function + 1)
    LowerNameIndex struct_index;
    // The last struct name looked up and its answer, asked again while the
    // table is the same (a field's base type is asked for field after field).
    struct {
        char name[32];
        u32 len;
        u32 count;
        const u32 *slots;
        i32 result;
        u8 ok;
    } struct_memo;
    LowerNameIndex enum_index;
    LowerNameIndex tagged_index;
    LowerNameIndex global_index;
    LowerNameIndex const_index;
    LowerNameIndex alias_index;  // the module's type aliases by name (made at the first look-up)
    AstTypeAlias **aliases;
    u8 aliases_failed;
    // The module's free functions (no receiver) in declaration order and
    // their index by name, made at the first look-up by name
    AstFn **free_fns;
    u32 free_fn_count;
    LowerNameIndex free_fn_index;
    AstConst **consts;
    u32 const_count;
    u32 *decl_slots;
    u32 decl_cap;
    u64 work;          // lookups and nodes lowered: a count of the run's work
    // Whole-function answers of lwr_fn_keeps for the body last asked about.
    const AstStmt *keeps_body;
    u32 keeps_count;
    LowerKeeps keeps_cache[LWR_KEEPS_CACHE];
    LowerRetMemo ret_memo[LWR_RET_MEMO];  // held by value: a helper thread's copy is its own
    // Per declared function, what its calls return, published before its
    // body's tree goes back (lwr_publish_facts; state 0 not yet, read and
    // written atomically); null: found as asked.
    LowerRetMemo *ret_all;
    // module_has_operators while the helpers run: 0 asked afresh, 1 no, 2 yes.
    u8 ops_memo;
    i32 *c_entries;    // per declared function: its C entry wrapper, -1 none yet
    i32 *ret_bodies;   // per declared function: its body writing the result into the caller's slot; -2 not looked at, -1 none
    i32 *ret_adapters; // per declared function without such a body: the function calling it and writing there, -1 none yet
    AstExpr *import_name_in;   // imports.cpp: the last qualified name read
    AstExpr *import_name_out;  // and the identifier it stands for

    LowerBlobMemo *blob_memo;  // constant blobs laid out, by literal or constant
    ComponentLayout *comps;    // one per component of the module, in declaration order
    u32 comp_count;
    // A test assertion's comparison and the registers of its two operands
    // (TAC_NONE until the comparison is lowered), for its failure call.
    AstExpr *assert_cmp_expr;
    u32 assert_cmp_left, assert_cmp_right;

    // Primitive type nodes made for literals, by TokenKind - TOK_I8
    AstTypeRef *prim_refs[16];

    // Processor features: `$cpu`'s global index + 1 (0 while absent), and
    // the features the enclosing `if` conditions have proved
    u32 cpu_global;
    u64 cpu_guard;

    // `#part` twins: their declarations (TAC functions part_first_index ..),
    // the callee of the call being read through its twin and that twin's
    // TAC index, and whether a twin's body is being lowered
    AstFn **part_twins;
    u32 part_first_index;
    u32 part_twin_count;
    AstExpr *part_read_callee;
    i32 part_read_fn;
    u8 in_part_twin;

    // Names narrowed by the `x is T` conditions of the enclosing if and
    // while bodies, the newest last: to a tagged-union variant (tagged and
    // variant indices) or to a component constraint (target, both -1).
    LwrNarrowing narrowings[LWR_MAX_NARROWINGS];
    u32 narrowing_count;

    // Pre-lowering analyses: the shared and address-taken locals of the
    // block each was computed for, and the memo of functions that may write
    // globals (0 not analysed, 1 being analysed, 2 writes none, 3 may write)
    AstStmt *fn_body_alt;   // the body of a generated function that has no declaration
    LwrNameList shared;
    AstStmt *shared_body;
    LwrNameList addr_taken;
    AstStmt *addr_body;
    AstFn **wr_fns;
    u8 *wr_states;
    u32 wr_count;
    u32 wr_cap;
    // Where each function of wr_fns is, by hash (entries are positions plus
    // one, 0 empty); it holds for the context wr_index_of, the array
    // wr_index_fns and its first wr_index_count entries, and is made again
    // for a copy of the context or arrays it does not match.
    u32 *wr_index;
    u32 wr_index_cap, wr_index_count;
    const LowerContext *wr_index_of;
    AstFn *const *wr_index_fns;
    // Volatile places: the place whose address a compound assignment has
    // computed, and that address (while vol_place is set)
    AstExpr *vol_place;
    u32 vol_place_addr;
    // View-lifetime checks: the nodes already reported (each once)
    const void **reported_nodes;
    u32 reported_count;
    u32 reported_cap;

    // Coroutines: set while a coroutine body is lowered; its suspend points
    // with their resume and drop blocks (parallel arrays); a frame whose word
    // count changed in this run, at the coroutine's position
    u8 in_coroutine;
    YieldPoint *yield_points;
    u32 *yield_resume_blocks;
    u32 *yield_drop_blocks;
    u32 yield_count;
    u32 yield_cap;
    u8 co_frame_changed;
    u8 has_coroutines;  // the module declares a coroutine (looked up once)
    SrcLoc co_changed_pos;
    // Components: the registry of dispatch signatures and constraint fields
    // (the program's, or this module's own), and while a component's own
    // function is lowered its layout and the local holding `__self`
    const DispatchRegistry *registry;
    ComponentLayout *cur_comp;
    i32 self_local;

    // Diagnostics
    DiagFn diag;
    void *diag_user;
    u32 error_count;

    // Lowering a body on a helper thread (par.cpp): the function record it
    // writes instead of the module's (for TAC function spec_index), and
    // whether the body asked for something only the sequential run may make.
    TacFn *spec_fn;
    u32 spec_index;
    u8 spec;
    u8 spec_fail;
    // There, the strings its bodies add (null on the calling thread).
    LowerStrs *own_strs;

    // Reachability (zirk_lower_reach): the calls and addresses of declared
    // functions, noted as they are emitted (by several threads at once), and
    // the request to lower only what can be reached.
    u8 *called;
    u32 called_count;
    LowerReach *reach;
};

// ---- types.cpp: value kinds, tables and layouts
// No kind: zero, and no struct or tagged type (asked on most expressions,
// so defined here where every caller can inline it).
inline ValueKind lwr_vkind_none(void) {
    ValueKind v;
    memset(&v, 0, sizeof v);
    v.struct_index = -1;
    v.tagged_index = -1;
    return v;
}
AstTypeRef *lwr_resolve_alias_named(LowerContext *c, AstTypeRef *t);
// The type an alias name stands for (followed through aliases of aliases);
// asked of every type on the way, most of which are no alias, so the test
// for those stays inline.
inline AstTypeRef *lwr_resolve_alias(LowerContext *c, AstTypeRef *t) {
    if (!t || t->kind != TREF_NAMED || !c->ast || !c->ast->aliases) return t;
    return lwr_resolve_alias_named(c, t);
}
// The register kind of a primitive type's token.
inline u32 lwr_prim_code(u32 tok) {
    switch (tok) {
    case TOK_I8: return RK_I8;
    case TOK_I16: return RK_I16;
    case TOK_I32: return RK_I32;
    case TOK_I64: return RK_I64;
    case TOK_U8: return RK_U8;
    case TOK_U16: return RK_U16;
    case TOK_U32: return RK_U32;
    case TOK_U64: return RK_U64;
    case TOK_F32: return RK_F32;
    case TOK_F64: return RK_F64;
    case TOK_BOOL: return RK_BOOL;
    case TOK_VOID: return RK_VOID;
    case TOK_STRING: return RK_STRING;
    case TOK_COLOR: return RK_COLOR;
    default: return RK_I64;
    }
}
// A type's register kind: a primitive (most asked) inline, the rest out of line.
u32 lwr_resolve_rtype_other(LowerContext *c, AstTypeRef *t);
inline u32 lwr_resolve_rtype(LowerContext *c, AstTypeRef *t) {
    if (t && t->kind == TREF_PRIMITIVE) return lwr_prim_code(t->prim);
    return lwr_resolve_rtype_other(c, t);
}
u32 lwr_enum_backing_rtype(LowerContext *c, AstTypeRef *t);
ValueKind lwr_vkind_of_type(LowerContext *c, AstTypeRef *t);
ValueKind lwr_vkind_elem(ValueKind v);
ValueKind lwr_vkind_payload(ValueKind v);
ValueKind lwr_struct_field_vkind(LowerContext *c, i32 s, i32 f);
ValueKind lwr_tagged_field_vkind(LowerContext *c, i32 t, i32 variant, i32 field);
ValueKind lwr_vkind_of_local(LowerContext *c, const LowerLocal *l);
u32 lwr_type_want(LowerContext *c, AstTypeRef *t);
u32 lwr_param_want(LowerContext *c, const AstFn *d, u32 i);
u32 lwr_vkind_size(LowerContext *c, ValueKind v);
bool lwr_vkind_is_wide(ValueKind v);
bool lwr_vkind_is_wide_array(ValueKind v);
bool lwr_vkind_managed(LowerContext *c, ValueKind v);
// Register kind classes, asked per register and per instruction.
inline bool lwr_is_narrow_int(u32 rk) { return (rk >= RK_I8 && rk <= RK_I32) || (rk >= RK_U8 && rk <= RK_U32); }
inline bool lwr_is_numeric_rtype(u32 rk) { return rk >= RK_I8 && rk <= RK_F64; }
inline bool lwr_is_float_rtype(u32 rk) { return rk == RK_F32 || rk == RK_F64; }
inline bool lwr_is_unsigned_rtype(u32 rk) { return rk >= RK_U8 && rk <= RK_U64; }
u32 lwr_tagged_byte_size(LowerContext *c, i32 t);
i32 lwr_find_struct(LowerContext *c, const char *name, u32 len);
i32 lwr_find_enum(LowerContext *c, const char *name, u32 len);
i32 lwr_find_tagged_type(LowerContext *c, const char *name, u32 len);
i32 lwr_struct_field_index(LowerContext *c, i32 s, const char *name, u32 len);
u32 lwr_struct_byte_size(LowerContext *c, i32 s);
u32 lwr_array_type_count(LowerContext *c, AstTypeRef *t);
bool lwr_type_layout(LowerContext *c, AstTypeRef *t, u32 *size, u32 *align);
u32 lwr_rtype_field_size(u32 rk);
void lwr_fill_type_tables(LowerContext *c);
void lwr_compute_type_layouts(LowerContext *c);
void lwr_compute_managed(LowerContext *c);
AstTypeRef *lwr_prim_ref(LowerContext *c, u32 tok);
// FNV-1a 64 over bytes from hash h; a structural hash of a type node.
u64 lwr_hash_bytes(u64 h, const void *bytes, u64 len);
u64 lwr_hash_type(u64 h, const AstTypeRef *t);

// ---- lookup.cpp: locals, globals, functions, cleanups
void lwr_index_build(LowerContext *c, LowerNameIndex *ix, u32 n, LowerNameOf name_of);
i32 lwr_index_find(LowerContext *c, const LowerNameIndex *ix, const char *name, u32 len, LowerNameOf name_of);
void lwr_build_indexes(LowerContext *c);
i32 lwr_fn_of_decl(LowerContext *c, const AstFn *d);
i32 lwr_add_local(LowerContext *c, const char *name, u32 len, AstTypeRef *type, bool param);
i32 lwr_find_local(LowerContext *c, const char *name, u32 len);
// Locals from .. to - 1 go out of sight for good (until dropped from the table).
void lwr_hide_locals(LowerContext *c, u32 from, u32 to);
// Gives local li its name once it is in sight (after its initialiser).
void lwr_name_local(LowerContext *c, u32 li, const char *name, u32 len);
// Empties the local name index for a new function.
void lwr_reset_local_names(LowerContext *c);
// Moves the locals of a lowered function whose address is never taken into registers.
// Runs a per-function pass with the scratch arena as the context's arena
// (emptied afterwards; a failure there sets scratch_oom).
void lwr_in_scratch(LowerContext *c, TacFn *f, void (*pass)(LowerContext *, TacFn *));
void lwr_promote_locals(LowerContext *c, TacFn *f);
// An element's address beside another of the same array and scaled index
// (a[j - 1] after a[j]) is the other's plus a constant (elemnear.cpp).
// `is_local` marks the promoted locals' registers.
void lwr_near_elements(LowerContext *c, TacFn *f, const u8 *is_local);
// Jumps and branches past blocks that only jump on; a jump to a lone return returns.
void lwr_thread_jumps(LowerContext *c, TacFn *f);
// Bounds checks that one made on the only way into their block already passed become jumps.
void lwr_drop_repeated_checks(LowerContext *c, TacFn *f);
// Jumps into later blocks that nothing else enters take in those blocks' code.
void lwr_merge_single_entries(LowerContext *c, TacFn *f);
i32 lwr_find_global(LowerContext *c, const char *name, u32 len);
AstConst *lwr_find_const(LowerContext *c, const char *name, u32 len);
i32 lwr_find_fn(LowerContext *c, const char *name, u32 len);
void lwr_fn_index_add(LowerContext *c, u32 fn);
void lwr_fn_index_add_marked(LowerContext *c, const u8 *marks, u32 n);
bool lwr_push_cleanup(LowerContext *c, u32 kind, i32 local, AstStmt *stmt);
void lwr_emit_drop_local(LowerContext *c, i32 local, SrcLoc at);
// Runs the cleanups from the top down to `mark` without popping them
// (`moved` skips that local's drop; errdefers only with `error`).
void lwr_emit_cleanups_to(LowerContext *c, u32 mark, i32 moved, bool error, SrcLoc at);
void lwr_emit_cleanup(LowerContext *c, i32 moved, bool error, SrcLoc at);

// ---- moves.cpp: moves of managed locals
void lwr_stmt_push(LowerContext *c, AstStmt *s);
void lwr_stmt_pop(LowerContext *c);
AstStmt *lwr_innermost_stmt(LowerContext *c);  // null when none is recorded
// True when the value of the local `id` names may be taken over where the
// innermost statement stores `x` (a declaration's initial value, or `id`
// itself as an assignment's value): the local is then not dropped, or,
// when the next statement assigns it anew, that assignment does not drop
// the moved value (lwr_take_moved_from).
bool lwr_try_move_local(LowerContext *c, AstExpr *x, AstExpr *id);
// True when a deferred statement of the cleanups from `from` up may read
// the local (a returned local is then copied, not moved: the defers run
// after the value is taken).
bool lwr_defers_mention_local(LowerContext *c, i32 local, u32 from);
// True when `e` names a wide local of the managed kind `vk` itself (not a
// `T or E`), whose bytes a move can hand over as they are.
bool lwr_local_moves_as(LowerContext *c, AstExpr *e, ValueKind vk);
// True (and the mark cleared) when `target` names a local whose value was
// moved away just before: storing into it drops nothing.
bool lwr_take_moved_from(LowerContext *c, AstExpr *target);

// ---- emit.cpp: emission helpers
// The function being lowered, its current block (the sink once control
// left it) and whether that block has ended: asked at almost every step,
// so kept inline.
inline TacFn *lwr_fn(LowerContext *c) {
    if (c->spec_fn && c->fn_index == c->spec_index) return c->spec_fn;
    return &c->module->fns[c->fn_index];
}
inline TacBlock *lwr_cur_block(LowerContext *c) {
    TacFn *f = lwr_fn(c);
    return c->block < f->block_count ? &f->blocks[c->block] : tac_sink_block();
}
inline bool lwr_block_closed(const TacBlock *b) {
    if (b->instr_count == 0) return false;
    u32 op = b->instrs[b->instr_count - 1].op;
    return op == TAC_RET || op == TAC_JUMP || op == TAC_BRANCH || op == TAC_TRAP;
}
inline bool lwr_block_ended(LowerContext *c) { return lwr_block_closed(lwr_cur_block(c)); }
u32 lwr_new_block(LowerContext *c);
void lwr_set_block(LowerContext *c, u32 b);
u32 lwr_reg_grown(LowerContext *c, u32 kind);
// A new register of `kind` (0 reads as i64) in the function being lowered;
// the kind array grows out of line only when full.
inline u32 lwr_reg(LowerContext *c, u32 kind) {
    TacFn *f = lwr_fn(c);
    if (f->reg_count < f->reg_kind_cap && kind <= 0xFF) {
        u32 r = f->reg_count++;
        f->reg_kinds[r] = static_cast<u8>(kind ? kind : RK_I64);
        return r;
    }
    return lwr_reg_grown(c, kind);
}
SourcePos lwr_pos(SrcLoc at);
void lwr_emit_instr(LowerContext *c, u32 op, u32 dst, TacOperand a, TacOperand b, u32 extra, SrcLoc at);
// Notes a call of (or the address taken of) declared function fi for
// zirk_lower_reach; helpers lowering bodies side by side note at once.
inline void lwr_note_call(LowerContext *c, u64 fi) {
    if (c->called && fi < c->called_count) __atomic_store_n(&c->called[fi], static_cast<u8>(1), __ATOMIC_RELAXED);
}
// Emits one instruction, noting a call or a function's address (the test
// folds away where the operation is a constant).
inline void lwr_emit(LowerContext *c, u32 op, u32 dst, TacOperand a, TacOperand b, u32 extra, SrcLoc at) {
    if ((op == TAC_CALL || op == TAC_FN_ADDR) && a.kind == TAC_OPND_IMM && a.value >= 0)
        lwr_note_call(c, static_cast<u64>(a.value));
    lwr_emit_instr(c, op, dst, a, b, extra, at);
}
u32 lwr_const(LowerContext *c, i64 v, u32 kind, SrcLoc at);
u32 lwr_alloca(LowerContext *c, u32 size, SrcLoc at);
u32 lwr_load_field(LowerContext *c, u32 base, u32 off, u32 width, u32 kind, SrcLoc at);
void lwr_store_field(LowerContext *c, u32 base, u32 off, u32 width, u32 val, SrcLoc at);
u32 lwr_load_ptr(LowerContext *c, u32 addr, u32 width, u32 kind, SrcLoc at);
void lwr_store_ptr(LowerContext *c, u32 addr, u32 width, u32 val, SrcLoc at);
void lwr_copy_bytes(LowerContext *c, u32 dst, u32 src, u32 n, SrcLoc at);
void lwr_zero_bytes(LowerContext *c, u32 dst, u32 n, SrcLoc at);
u32 lwr_emit_cast(LowerContext *c, u32 reg, u32 from, u32 to, SrcLoc at);
u32 lwr_normalize(LowerContext *c, u32 reg, u32 kind, SrcLoc at);
void lwr_jump(LowerContext *c, u32 target, SrcLoc at);
void lwr_branch(LowerContext *c, u32 cond, u32 t, u32 f, SrcLoc at);
void lwr_emit_trap(LowerContext *c, const char *what, SrcLoc at);
void lwr_check_divisor(LowerContext *c, u32 divisor, SrcLoc at);
void lwr_check_fn_ptr(LowerContext *c, u32 fp, SrcLoc at);
bool lwr_constant_time(LowerContext *c);
u32 lwr_div_pow2(LowerContext *c, u32 op, u32 left, u32 kind, u64 divisor, SrcLoc at);
void lwr_check_bounds(LowerContext *c, u32 index, u32 count_reg, SrcLoc at);
bool lwr_bounds_checked(LowerContext *c);
u32 lwr_profile(LowerContext *c);
// Loads a value of kind `vk` held at `addr` into its register form.
u32 lwr_load_value(LowerContext *c, u32 addr, ValueKind vk, SrcLoc at);
// Stores the register form `val` of a value of kind `vk` into the memory at `addr`.
void lwr_store_value(LowerContext *c, u32 addr, u32 val, ValueKind vk, SrcLoc at);
void lwr_emit_drop_value(LowerContext *c, u32 addr, ValueKind vk, SrcLoc at);
// A copy of the managed parts of the value at `addr`, written in place.
void lwr_emit_copy_in_place(LowerContext *c, u32 addr, ValueKind vk, SrcLoc at);
// Whether an arena lowering writes to ran out of memory.
bool lwr_out_of_memory(const LowerContext *c);
void lwr_error(LowerContext *c, SrcLoc at, const char *fmt, ...);

// ---- expr.cpp: expressions
AstTypeRef *lwr_expr_type(LowerContext *c, AstExpr *e);
u32 lwr_expr_rkind(LowerContext *c, AstExpr *e);
ValueKind lwr_expr_vkind(LowerContext *c, AstExpr *e);
u32 lwr_lower_expr(LowerContext *c, AstExpr *e);
// Lowers `e` and converts it to register type `want` (0: as it comes).
u32 lwr_lower_expr_as(LowerContext *c, AstExpr *e, u32 want, AstTypeRef *want_type);
u32 lwr_lower_cond(LowerContext *c, AstExpr *e);
// The address of a place expression (local, global, field, index,
// dereference); TAC_NONE with an internal error when `e` is no place.
u32 lwr_place_addr(LowerContext *c, AstExpr *e, ValueKind *out_vk);
bool lwr_is_owned_temp(LowerContext *c, AstExpr *e);
// Builds struct literal `e` straight into the zeroed storage at `addr` when
// it is a literal of the plain struct `vk` names; false (nothing emitted)
// for any other expression.
bool lwr_lit_into(LowerContext *c, AstExpr *e, u32 addr, ValueKind vk);
void lwr_temp_add(LowerContext *c, u32 reg, ValueKind vk);
bool lwr_temp_claim(LowerContext *c, u32 reg);
void lwr_temp_emit_drops(LowerContext *c, u32 base, SrcLoc at);

// ---- module.cpp: the C boundary
// The index of the `__cabi$<name>` wrapper through which C calls function
// `fn` (made on first use); -1 after a report at `at` when it has no C form.
i32 lwr_c_entry(LowerContext *c, i32 fn, SrcLoc at);
TacCabiSig *lwr_cabi_fnptr_sig(LowerContext *c, AstTypeRef *fn_type);
u32 lower_asm_lookup(TacModule *m, const char *name, u32 len);
bool lwr_lit_views_frame(LowerContext *c, AstExpr *init, AstTypeRef *type, bool comp_field, u32 depth);

// ---- optional.cpp: optionals and `T or E` values
u32 lwr_emit_ptr_add(LowerContext *c, u32 base, u32 off, SrcLoc at);  // (emit.cpp) base + off, base itself for 0
bool lwr_vkind_by_address(ValueKind v);  // held by the address of its bytes (wide, optional, T or E, array)
AstTypeRef *lwr_value_optional_type(LowerContext *c, AstTypeRef *t);  // ?T of a non-pointer, or null
AstTypeRef *lwr_fallible_type(LowerContext *c, AstTypeRef *t);        // T or E, or null
ValueKind lwr_fallible_part(LowerContext *c, AstTypeRef *t, bool err);
bool lwr_fallible_managed(LowerContext *c, AstTypeRef *t);
u32 lwr_wrap_optional(LowerContext *c, AstExpr *e, AstTypeRef *opt);
// Builds the optional of `want_type` (a ?T of a non-pointer) that `e` gives
// straight into the zeroed storage at `dest`: the payload in place, then the
// tag. False (nothing emitted) when `want_type` is no such optional or `e`
// already is an optional value.
bool lwr_optional_into(LowerContext *c, AstExpr *e, AstTypeRef *want_type, u32 dest);
bool lwr_coerce_optional(LowerContext *c, AstExpr *e, AstTypeRef *want_type, u32 *out);
bool lwr_assign_fallible(LowerContext *c, AstExpr *target, AstExpr *value, SrcLoc at);
bool lwr_lower_null_compare(LowerContext *c, AstExpr *e, u32 *out);
void lwr_emit_drop_fallible(LowerContext *c, u32 pair, AstTypeRef *t, SrcLoc at);
void lwr_emit_copy_fallible_payload(LowerContext *c, u32 pair, AstTypeRef *t, SrcLoc at);
void lwr_temp_add_fallible(LowerContext *c, u32 reg, AstTypeRef *t);
void lwr_call_result_slot(LowerContext *c, u32 r, SrcLoc at);
u32 lwr_unwrap_place_addr(LowerContext *c, AstExpr *e, ValueKind *out_vk);
u32 lwr_take_call_result(LowerContext *c, u32 r, AstTypeRef *result, SrcLoc at);
bool lwr_lower_return_wrapped(LowerContext *c, AstStmt *s);
bool lwr_return_void_success(LowerContext *c, SrcLoc at);  // the end of a `void or E` body
AstTypeRef *lwr_unwrap_type(LowerContext *c, AstExpr *e);
u32 lwr_lower_unwrap(LowerContext *c, AstExpr *e);
u32 lwr_lower_or_return(LowerContext *c, AstExpr *e);
u32 lwr_lower_or_block(LowerContext *c, AstExpr *e);
bool lwr_or_block_owns(LowerContext *c, AstExpr *e);
void lwr_fallible_local_init(LowerContext *c, i32 local, u32 slot, u32 value, bool owned, SrcLoc at);
bool lwr_drop_fallible_local(LowerContext *c, i32 local, SrcLoc at);

// ---- match.cpp: tagged-union values and match statements
i32 lwr_tagged_variant(LowerContext *c, i32 t, const char *name, u32 len);
i32 lwr_tagged_named(LowerContext *c, AstExpr *e);
u32 lwr_lower_payloadless_variant(LowerContext *c, i32 t, AstExpr *e);
u32 lwr_lower_tagged_lit(LowerContext *c, i32 t, AstExpr *e);
u32 lwr_lower_is(LowerContext *c, AstExpr *e);
void lwr_lower_match(LowerContext *c, AstStmt *s);

// ---- place.cpp, loop.cpp, assign.cpp: places, slices, loops, assignment
bool lwr_is_slice_expr(const AstExpr *e);
AstTypeRef *lwr_slice_expr_type(LowerContext *c, AstExpr *e);
u32 lwr_lower_slice(LowerContext *c, AstExpr *e);
// Slices and index reads known while lowering; TAC_NONE for other indexes.
u32 lwr_lower_index_special(LowerContext *c, AstExpr *e);
bool lwr_push_proof(LowerContext *c, i32 index, i32 array, i64 lo, i64 hi);
// `var v = e; while (v < n) { ...; v += k; ... }`: v's values from e's least
// to n's greatest (less one) are recorded until the body's first step.
void lwr_while_proof(LowerContext *c, AstStmt *s, const AstStmt *prev);
// Whether the index a[i] of `e` needs its bounds check: not when checks are
// off, a loop proved it, or the index is known to lie inside a fixed array.
bool lwr_index_needs_check(LowerContext *c, AstExpr *e);
// The values integer expression e can have, when lowering knows them.
bool lwr_int_interval(LowerContext *c, AstExpr *e, i64 *lo, i64 *hi);
bool lwr_interval_fits(u32 kind, i64 lo, i64 hi);
// True when no statement of `body` can change the name a (or b, when not
// null): assign it, take its address, call a method on it, and with
// `decls` declare it anew.
bool lwr_body_keeps(LowerContext *c, const AstStmt *body, const char *a, u32 a_len, const char *b, u32 b_len, bool decls);
bool lwr_fn_keeps(LowerContext *c, const AstStmt *body, const char *a, u32 a_len);
// As lwr_fn_keeps, with assignments to the name allowed anywhere.
bool lwr_fn_keeps_place(LowerContext *c, const AstStmt *body, const char *a, u32 a_len);
// The values a `var` declared by s can have, when its assignments keep them known.
bool lwr_var_range(LowerContext *c, const AstStmt *s, u32 kind, i64 *lo, i64 *hi);
// A new 16-byte TagPair slot {tag, payload} (payload -1: 0); a ?T or E pair
// (its tag register and slot) turned into an optional pair.
u32 lwr_emit_tag_pair(LowerContext *c, u64 tag, i32 payload, SrcLoc at);
u32 lwr_emit_opt_from_opt_fallible(LowerContext *c, u32 tag, u32 pair, SrcLoc at);
// @__task_slices(&place, mode, "name") of the generated thread code.
bool lwr_is_task_slices(const AstExpr *e);
u32 lwr_lower_task_slices(LowerContext *c, AstExpr *e);
void lwr_lower_for(LowerContext *c, AstStmt *s);
// A condition lowered into branches to t and f with short-circuit `&&` and
// `||`, its temporaries dropped before the branches; and `a && b`, `a || b`
// as a bool value.
void lwr_lower_cond_branch(LowerContext *c, AstExpr *e, u32 t, u32 f);
u32 lwr_lower_logical(LowerContext *c, AstExpr *e);
void lwr_lower_assign(LowerContext *c, AstStmt *s);
// The binary operation `target op value` of compound assignment `s` in
// *bin; false for an operator that has none.
bool lwr_compound_binary(const AstStmt *s, AstExpr *bin);
// From stmt.cpp, for the loops: the loop stack and the end of a scope.
bool lwr_push_loop(LowerContext *c, u32 cont, u32 brk);
void lwr_end_scope(LowerContext *c, u32 mark, u32 local_mark, SrcLoc at);

// ---- imports.cpp: imports (compile driver)
// `alias.name` (also `alias.Enum` as the base of a variant) read as the
// identifier of the import stub it names; null for any other expression.
AstExpr *lwr_import_name(LowerContext *c, AstExpr *e);
// `alias.T { ... }` (read as `alias { T, ... }`): the stub struct's name
// `alias.T`; false for any other literal.
bool lwr_import_lit_name(LowerContext *c, const AstExpr *e, const char **out_name, u32 *out_len);
// False after a report when an import of the module was never resolved.
bool lwr_imports_resolved(LowerContext *c);

// ---- stmt.cpp: statements
void lwr_lower_block_stmts(LowerContext *c, AstStmt *first);
void lwr_lower_stmt(LowerContext *c, AstStmt *s);

// ---- literals, data, interpolation (interp.cpp, stdlib.cpp)
// The format of an interpolated value: the checker's code when it gave one
// (1 to 8), else one chosen by the value's type.
u32 lwr_interp_format(LowerContext *c, AstExpr *p, u32 fmt);
// A borrowed string of the text of a value part of format 2 (a byte slice),
// 7 (f32) or 8 (f64).
u32 lwr_interp_value(LowerContext *c, AstExpr *p, u32 fmt);
// The bytes the parts of an interpolated string from part `from` on are
// expected to add (up to about 4096): the capacity asked for at its first join.
u32 lwr_interp_hint(LowerContext *c, AstExpr *e, u32 from);
// Takes the conversion module's float formatters from the stdlib folder into
// the module being lowered (as "zirk-conv.fmt_..."); false after a report at `at`.
bool lwr_merge_float_formatters(LowerContext *c, SrcLoc at);
// Constant blobs (data.cpp): the blob of an array literal of constants for
// a slice or fixed-array type (-1 when it cannot be constant), remembered
// by `key`; a view of it (TAC_NONE when it cannot be one); a use of a module
// constant whose value is an array literal, as the blob's address or (for a
// slice constant) a view of it, TAC_NONE when it is built at run time.
i32 lwr_const_array_blob(LowerContext *c, const void *key, AstTypeRef *type, AstExpr *lit);
bool lwr_array_lit_is_static(LowerContext *c, AstExpr *lit, AstTypeRef *slice_type);
u32 lwr_const_array_view(LowerContext *c, AstExpr *lit, AstTypeRef *slice_type);
u32 lwr_const_use_addr(LowerContext *c, AstExpr *name);
i32 lwr_const_struct_blob(LowerContext *c, const void *key, AstTypeRef *type, AstExpr *lit);
u32 lwr_const_use(LowerContext *c, AstExpr *name);
// A condition decided at compile time: 1 true, 0 false, -1 known only at
// run time (bool literals, constants, !, && and || that short-circuit, ==
// and != of constant strings or of integers that fit their constants' types).
i32 lwr_static_cond(LowerContext *c, const AstExpr *cond);
// Test assertions (testing.cpp): the test-support externs are lowered as
// declarations; an `if` that guards a comparison assertion arms the record of
// the comparison's operands, which the failure call passes on.
struct LwrAssertSave {
    AstExpr *expr;
    u32 left, right;
};
bool lwr_is_test_support(const AstFn *d);
LwrAssertSave lwr_assert_cmp_arm(LowerContext *c, const AstStmt *if_stmt);
void lwr_assert_cmp_restore(LowerContext *c, LwrAssertSave saved);
void lwr_assert_cmp_record(LowerContext *c, const AstExpr *cmp, u32 left, u32 right);
bool lwr_is_assert_cmp_call(const AstExpr *call);
u32 lwr_lower_assert_cmp(LowerContext *c, AstExpr *call);
// If-expressions of every value kind (literal.cpp); a managed result is a
// pending temporary of the statement.
u32 lwr_lower_if_expr(LowerContext *c, AstExpr *e, u32 want);
// Components (component.cpp): layouts, member lookups by name, and the
// reads, stores and drops of members of an instance register.
ValueKind lwr_comp_decl_kind(LowerContext *c, AstTypeRef *type);
u32 lwr_comp_slot_size(LowerContext *c, ValueKind v);
void lwr_compute_component_layout(LowerContext *c, ComponentLayout *layout);
void lwr_compute_component_layouts(LowerContext *c);
bool lwr_comp_field(const ComponentLayout *L, const char *name, u32 len, ComponentMemberRef *out);
i32 lwr_comp_field_offset(const ComponentLayout *L, const char *name, u32 len);
u64 lwr_comp_prop_bit(const ComponentLayout *L, const char *name, u32 len);
i32 lwr_comp_var_index(const ComponentLayout *L, const char *name, u32 len);
i32 lwr_comp_event_handler_offset(const ComponentLayout *L, const char *name, u32 len);
i32 lwr_comp_slot_offset(const ComponentLayout *L, const char *name, u32 len);
i32 lwr_find_comp_fn(LowerContext *c, const ComponentLayout *L, const char *suffix);
u32 lwr_emit_comp_field_read(LowerContext *c, u32 inst, const ComponentMemberRef *m, SrcLoc at);
void lwr_emit_comp_field_store_reg(LowerContext *c, u32 inst, const ComponentMemberRef *m, u32 val, bool owned, bool assign,
                                   SrcLoc at);
void lwr_emit_comp_drop_fields(LowerContext *c, u32 inst, const ComponentLayout *L, SrcLoc at);

// ---- Components' functions, descriptors and calls (compfn.cpp,
// descriptor.cpp, dispatch.cpp)
bool lwr_is_imported_component(const ComponentLayout *L);
bool lwr_comp_has_prop_defaults(const AstComponent *d);
ComponentLayout *lwr_find_comp(LowerContext *c, const char *name, u32 len);
ComponentLayout *lwr_comp_of_type(LowerContext *c, AstTypeRef *t);
u32 lwr_comp_load_self(LowerContext *c, SrcLoc at);  // the `__self` instance, in a new register
AstTypeRef *lwr_comp_tref(LowerContext *c, const ComponentLayout *L);  // the named type of C
ComponentLayout *lwr_struct_lit_comp(LowerContext *c, const AstExpr *e, u32 *qualified);
void lwr_begin_fn(LowerContext *c, u32 fn);             // (module.cpp) resets the per-function state
void lwr_comp_declare_fns(LowerContext *c);            // after the declared functions exist
void lwr_comp_phase(LowerContext *c);                  // after every declared body
i32 lwr_comp_method_fn(LowerContext *c, const AstFn *d);
ComponentLayout *lwr_expr_comp_layout(LowerContext *c, AstExpr *e);
bool lwr_expr_comp_field(LowerContext *c, AstExpr *e, ComponentMemberRef *out);
AstTypeRef *lwr_comp_expr_type(LowerContext *c, AstExpr *e);  // of `self` or a member, else null
bool lwr_comp_place_addr(LowerContext *c, AstExpr *e, u32 *out, ValueKind *out_vk);
void lwr_comp_mark_assigned(LowerContext *c, AstExpr *target, SrcLoc at);
bool lwr_lower_comp_literal(LowerContext *c, AstExpr *e, u32 *out);
bool lwr_lower_comp_call(LowerContext *c, AstExpr *e, u32 *out);
bool lwr_lower_comp_drop(LowerContext *c, AstExpr *x, SrcLoc at);
u32 lwr_finish_call(LowerContext *c, i32 fi, AstFn *d, const u32 *regs, u32 argc, SrcLoc at);  // (expr.cpp)
u32 lwr_own_call_result(LowerContext *c, u32 r, u32 rk, ValueKind rv, SrcLoc at);  // (expr.cpp)
// The function holding the body of declared function fi that writes its
// string, slice, struct or array result into a slot its caller passes as
// one more argument (made on first use), or -1 when fi returns otherwise.
i32 lwr_ret_body(LowerContext *c, i32 fi);  // (module.cpp)
// Makes "F$ret" beside TAC function fi; lwr_ret_into_slot turns the current
// function's returns into copies to that slot, and lwr_ret_wrapper gives fi
// the body calling it with a slot of its own (module.cpp).
i32 lwr_make_ret_body(LowerContext *c, u32 fi);
void lwr_ret_into_slot(LowerContext *c, u32 size);
void lwr_ret_wrapper(LowerContext *c, u32 fi, u32 bi, u32 size, SrcLoc at);
// Whether a function of this result type hands it back by the address of
// its bytes (a string, slice, struct or array), and its size.
bool lwr_result_by_address(LowerContext *c, AstTypeRef *result, u32 *size);  // (module.cpp)
// What a function value or vtable slot of declared function fi holds: for
// such a result, a form taking the caller's slot as one more argument.
i32 lwr_fn_value_target(LowerContext *c, i32 fi);  // (module.cpp)
// For import stub fi of such a result, the function of this module that
// calls it and writes the result into the caller's slot (made once; the
// merge points its callers at the target's own body when it has one); -1
// for any other function.
i32 lwr_import_ret_form(LowerContext *c, i32 fi);  // (module.cpp)
// The body of component L's method fi writing such a result into the
// caller's slot (made on first use); -1 when the method returns otherwise.
i32 lwr_comp_method_ret(LowerContext *c, ComponentLayout *L, i32 fi);  // (compfn.cpp)
u32 lwr_finish_call_to(LowerContext *c, i32 fi, i32 body, AstFn *d, const u32 *regs, u32 argc, SrcLoc at);  // (expr.cpp)
// Passes the caller's slot, argument argc, to such a call through a value.
bool lwr_call_ind_dest(LowerContext *c, AstTypeRef *result, u32 argc, SrcLoc at);  // (expr.cpp)
// Operand b of such a call: the pair marker for an optional or `T or E` result.
TacOperand lwr_call_ind_pair_mark(u32 rk);  // (expr.cpp)
void lwr_emit_comp_alloc(LowerContext *c, u32 dst, const ComponentLayout *L, SrcLoc at);
void lwr_emit_vtable_inline(LowerContext *c, u32 inst, const ComponentLayout *L, SrcLoc at);
void lwr_emit_component_init_calls(LowerContext *c, u32 inst, const ComponentLayout *L, bool caller_builds_body, u64 given,
                                   SrcLoc at);
bool lwr_emit_event_bind(LowerContext *c, u32 child, const ComponentLayout *L, const char *event, u32 event_len,
                         AstExpr *handler, const char *owner, u32 owner_len, i32 owner_reg, SrcLoc at);
void lwr_emit_mark_dirty(LowerContext *c, u32 inst, i32 var_index, SrcLoc at);
u32 lwr_vt_slot_offset(u32 slot);
void lwr_build_comp_descriptors(LowerContext *c);

// ---- Views of components (view.cpp, viewcond.cpp, viewlist.cpp, propupd.cpp)
// One step of the path from an owner's top-level cells to a bound child:
// kind 0 into an instance's body cells, 1 into one of its slot fill blocks
// (at the slot field's offset), 2 into a conditional's branch (1 then, 0 else).
struct ViewPathStep {
    u32 cell;
    u8 kind;
    u8 branch;
    u32 slot_off;
};

// A prop of a child instance whose value reads the owner: what its
// `$update_prop_N` needs.
struct ViewBinding {
    AstExpr *value;
    u64 mask;
    u8 opaque;
    u32 cell;
    const ComponentLayout *child;
    const char *prop;
    u32 prop_len;
    ViewPathStep path[32];
    u32 path_len;
};

// A conditional whose condition reads the owner's vars.
struct CondMask {
    i32 fn;
    u64 mask;
};

struct ViewWalk {
    LowerContext *c;
    u32 self, host;
    const ComponentLayout *L;
    const AstComponent *decl;
    SrcLoc at;
    u32 cond_counter, list_counter;
    ViewBinding *bindings;  // null: not recorded
    u32 binding_count;
    CondMask *masks;        // null: not recorded
    u32 mask_count;
    ViewPathStep path[32];
    u32 path_len;
    u8 overflow;
};

u32 lwr_count_view_entries(const AstViewNode *n);
void lwr_count_view_binding_bounds(const AstViewNode *n, u32 *bindings, u32 *conds);
bool view_node_index(const AstViewNode *n, const AstViewNode *target, u32 kind, u32 *counter);
bool view_has_slot_ref(const AstViewNode *n);
u64 expr_var_mask(const ComponentLayout *L, const AstExpr *e);
void lwr_emit_view_nodes(ViewWalk *w, const AstViewNode *first, u32 cells);
bool emit_view_instance(ViewWalk *w, const AstViewNode *node, u32 cells, u32 i);
void emit_slot_ref(LowerContext *c, const ComponentLayout *L, u32 self, u32 host, u32 cells, u32 off,
                   const AstViewNode *node, SrcLoc at);
// `<owner><mid><n>` (n < 0: no number) with parameters of `kinds`, or -1.
i32 lwr_view_new_fn(LowerContext *c, const ComponentLayout *L, const char *mid, i64 n, u32 params, const u32 *kinds,
                    u32 result);
u32 lwr_view_begin_fn(LowerContext *c, const ComponentLayout *L, i32 fi);  // the self register
// Small emitters of the view code: `a op b` in a new register, a new TAC
// local (stored from `init` unless TAC_NONE) and a load of one.
u32 lwr_view_binop(LowerContext *c, u32 op, u32 a, u32 b, u32 kind, SrcLoc at);
u32 lwr_view_local(LowerContext *c, u32 kind, u32 init, SrcLoc at);
u32 lwr_view_load(LowerContext *c, u32 l, u32 kind, SrcLoc at);
void lwr_view_end_fn(LowerContext *c, SrcLoc at);
// The body of `$init_view` (function fi) of a component with a view, and the
// functions its build code calls.
void lwr_view_init_view(LowerContext *c, ComponentLayout *L, i32 fi);
// Gives the view-freeing functions that drops declared their bodies.
void lwr_view_finish(LowerContext *c);
// Frees the view an instance built (before its members are dropped).
void lwr_emit_view_drop(LowerContext *c, u32 inst, SrcLoc at);
// (compfn.cpp) Lowers `value` and stores it into member m of `inst`.
void lwr_emit_prop_store(LowerContext *c, u32 inst, const ComponentMemberRef *m, AstExpr *value, SrcLoc at);
// viewlist.cpp: keyed lists
void lwr_gen_eval_list_walk(LowerContext *c, const ComponentLayout *L, const AstViewNode *n, u32 *counter);
void lwr_emit_list_keys_free(LowerContext *c, u32 cell, SrcLoc at);
// propupd.cpp: bound props and the dependency table
void binding_reads(LowerContext *c, const ComponentLayout *L, const AstExpr *e, u64 *mask, u8 *opaque);
void lwr_emit_update_prop_body(LowerContext *c, const ComponentLayout *L, const ViewBinding *b, SrcLoc at);
void emit_prop_update(LowerContext *c, u32 inst, const ComponentMemberRef *m, AstExpr *value, SrcLoc at);
void lwr_view_deps(LowerContext *c, const ComponentLayout *L, u32 self, const ViewBinding *b, u32 nb, const i32 *fns,
                   const CondMask *masks, u32 nm);
void lwr_view_report(FILE *out, LowerContext *c, const ComponentLayout *L, const ViewBinding *b, u32 nb, const i32 *fns,
                     const CondMask *masks, u32 nm);

// ---- builtin.cpp: builtins; vec.cpp: 128-bit vectors and processor features
u32 lwr_lower_builtin(LowerContext *c, AstExpr *e);
AstTypeRef *lwr_builtin_type(LowerContext *c, AstExpr *e);
bool lwr_vec_lower_expr(LowerContext *c, AstExpr *e, u32 *out);
bool lwr_vec_lower_decl(LowerContext *c, AstStmt *s);
bool lwr_vec_lower_assign(LowerContext *c, AstStmt *s);
// Enters a vector parameter (true) from the register holding its address.
bool lwr_vec_param(LowerContext *c, const AstParam *p, u32 reg, SrcLoc at);
AstTypeRef *lwr_vec_expr_type(LowerContext *c, AstExpr *e);
// The type of an index expression if it is a vector's lane or a vector read
// through a pointer, given the base's type with its alias resolved; else null.
AstTypeRef *lwr_vec_index_type(LowerContext *c, AstExpr *e, AstTypeRef *base_type);
bool lwr_expr_vec_lane(LowerContext *c, AstExpr *e, u32 *out_lane);
bool ptr_vec_lane(LowerContext *c, AstExpr *e, u32 *out_lane);
bool lwr_type_vec_lane(LowerContext *c, AstTypeRef *t, u32 *out_lane);
bool lwr_expr_has_call(AstExpr *e);
bool builtin_named(const AstExpr *e, const char *name);
u32 vec_value(LowerContext *c, AstExpr *e);
u32 vec_operand(LowerContext *c, AstExpr *left, AstExpr *right);
void vec_lit_into(LowerContext *c, AstExpr *lit, u32 d, u32 lane);
u32 new_vec_temp(LowerContext *c, SrcLoc at);
u32 lwr_cpu_mask(LowerContext *c, SrcLoc at);
u32 lwr_cpu_has(LowerContext *c, u32 bit, SrcLoc at);
void lwr_require_cpu(LowerContext *c, u32 bit, SrcLoc at);
u64 lwr_cpu_guard(AstExpr *cond);
void lwr_push_is_narrowing(LowerContext *c, const AstExpr *cond);  // (match.cpp)
u32 lwr_lower_constraint_is(LowerContext *c, AstExpr *x, AstTypeRef *k, SrcLoc at);  // x is K (dispatch.cpp)
bool lwr_constraint_member(LowerContext *c, AstTypeRef *k, const char *name, u32 len, AstTypeRef **type, i32 *slot);
u32 lwr_emit_constraint_field_addr(LowerContext *c, u32 inst, u32 slot, SrcLoc at);
const LwrNarrowing *lwr_find_narrowing(LowerContext *c, const char *name, u32 len);
AstTypeRef *lwr_narrowed_field_type(LowerContext *c, AstExpr *base, const char *name, u32 len);
u32 lwr_narrowed_field_addr(LowerContext *c, AstExpr *base, const char *name, u32 len, ValueKind *out_vk);
void lwr_emit_cpu_init(LowerContext *c, SrcLoc at);
i32 zirk_cpu_feature_by_name(const char *name, u32 len);
// Process-wide: the detected processor features are ANDed with this mask
// (all ones by default) so tests can pretend features are missing.
void zirk_set_cpu_feature_mask(u64 mask);

// ---- typetab.cpp: operator and swizzle tables, types written as expressions
void lwr_fill_op_tables(LowerContext *c);
i32 lwr_token_to_op_slot(u32 tok);
bool module_has_operators(LowerContext *c);
i32 lwr_swizzle_result(LowerContext *c, i32 s, const char *name, u32 len);
i32 lwr_swizzle_source(const StructLayout *S, char letter);  // the first field named `letter`, or -1
// The layout of a type written as an expression (`@sizeof(T)`'s argument).
bool lwr_type_expr_layout(LowerContext *c, AstExpr *e, u32 *size, u32 *align);

// ---- fingerprint.cpp: value fingerprints
// An i64 register holding the run-time fingerprint of the value of type
// `type` at `addr`: FNV-1a over its loaded items, views followed into what
// they show (four levels deep), tagged unions and `T or E` by their live part.
u32 lwr_emit_fingerprint(LowerContext *c, u32 addr, AstTypeRef *type, SrcLoc at);

// ---- analyse.cpp: pre-lowering analyses (they emit nothing)
bool lwr_type_may_view(LowerContext *c, AstTypeRef *t);
bool lwr_local_shared(LowerContext *c, const char *name, u32 len);
bool lwr_local_addr_taken(LowerContext *c, const char *name, u32 len);
bool lwr_expr_global_place(LowerContext *c, AstExpr *e);
bool lwr_call_may_write_globals(LowerContext *c, AstFn *callee, AstExpr *call);
// Finds whether a call of d may write a global and publishes it on d, for
// every lowering of the module to read; whether that is known without
// reading d's body.
void lwr_publish_writes(LowerContext *c, AstFn *d);
bool lwr_writes_known(const AstFn *d);
// What calls of declared function fi return, found from its body, into
// *out (state 1 lo ..= hi, 2 unknown, 3 not a function whose calls are
// looked at).
void lwr_find_returns(LowerContext *c, u32 fi, LowerRetMemo *out);
// Whether a call passes copies of its arguments (and of a receiver taken by
// value) that live where the callee could change them; the copy of one
// argument (a pending temporary when managed), or TAC_NONE for none.
bool lwr_call_copies_globals(LowerContext *c, AstFn *callee, AstExpr *call, AstExpr *by_value_receiver);
u32 lwr_global_arg_copy(LowerContext *c, AstExpr *a, u32 want, AstTypeRef *param_type);

// ---- viewcheck.cpp: views that would outlive a temporary; @keeps
bool lwr_type_has_view(LowerContext *c, AstTypeRef *t);
bool lwr_is_owned_string_temp(LowerContext *c, AstExpr *e);
// The temporary a view stored from `v` into a place of type `target` (may
// be null) would outlive, or null; *kind: 0 plain, 14 inside a struct
// literal, 21 inside an array literal, -1 a method call's receiver.
AstExpr *lwr_stored_view_temp(LowerContext *c, AstExpr *v, AstTypeRef *target, i32 *kind, u32 depth);
// Reports that temporary (once per node); true when there is one.
bool lwr_report_stored_view_temp(LowerContext *c, AstExpr *v, AstTypeRef *target);
AstExpr *lwr_lit_viewed_temp(LowerContext *c, AstExpr *e, u32 depth);
bool lwr_lit_report_once(LowerContext *c, const void *node);
void lwr_check_keeps_params(LowerContext *c, AstFn *d);
void lwr_check_keeps_args(LowerContext *c, AstExpr *call, AstFn *d, u8 first);

// ---- volatile.cpp: reads and writes through volatile pointers
// A read the checker marked volatile (asked on every expression lowered).
inline bool lwr_is_volatile_read(const AstExpr *e) {
    if (!e) return false;
    bool k = e->kind == EXPR_FIELD || e->kind == EXPR_INDEX || (e->kind == EXPR_UNARY && e->op == TOK_STAR);
    return k && e->volatile_ && e->scalar_code;
}
u32 lwr_volatile_addr(LowerContext *c, AstExpr *e);
u32 lwr_volatile_read(LowerContext *c, AstExpr *e);
bool lwr_volatile_assign(LowerContext *c, AstStmt *s);

// ---- part.cpp: `#part` twins of struct-returning functions
AstTypeRef *part_struct_return(LowerContext *c, AstFn *d, u8 *out_opt);
AstFn **lwr_part_create_variants(LowerContext *c);
u32 lwr_part_lower_variants(LowerContext *c, void (*lower_fn)(LowerContext *, AstFn *, u32));
AstFn *lwr_part_variant_ast(LowerContext *c, u32 fn);
// A field or element read of a call result lowered through the callee's
// twin; false when the read does not qualify.
bool lwr_lower_part_read(LowerContext *c, AstExpr *e, u32 *out);
// The twin a call resolves to while its result is read through it, or null.
AstFn *lwr_part_redirect(LowerContext *c, AstExpr *call, i32 *out_fn);
// In a twin's body: the pointer `return *p` hands back, or null.
AstExpr *lwr_part_return_value(LowerContext *c, AstExpr *v);
// The TAC function a call names, -1 for none (function values, imports).
i32 lwr_find_call_fn(LowerContext *c, AstExpr *call);

// ---- coro.cpp: the coroutine state machine
void lwr_lower_yield(LowerContext *c, AstStmt *s);
bool lwr_co_transform(LowerContext *c, const CoFrameInfo *fi, u32 first_block);
// Lowers the statements of coroutine `d->co_origin` as the body of its frame's
// `__body` method `d` (TAC function fi) and makes it a state machine.
void lwr_lower_co_body(LowerContext *c, u32 fi, AstFn *d);
// The argument struct `<frame>__args` of frame struct `frame`, or -1.
i32 lwr_co_args_struct(LowerContext *c, i32 frame);
// The byte offset of field `name` of struct s, or -1.
i32 lwr_field_offset(LowerContext *c, i32 s, const char *name);
// (module.cpp) Resets the per-function state and makes function fn current.
void lwr_begin_fn(LowerContext *c, u32 fn);
// The coroutine whose frame is struct `frame_struct` (a struct table index),
// or null; its point table (null until a run has built one) in *points.
AstFn *lwr_co_of_frame(LowerContext *c, i32 frame_struct, const TacCoPointTable **points);
// The same for a type node naming a frame (through aliases); the frame's
// struct index in *frame_struct (-1 when the type names no frame).
AstFn *lwr_co_of_frame_type(LowerContext *c, AstTypeRef *t, i32 *frame_struct, const TacCoPointTable **points);
// A function made from a coroutine: its module must be lowered silently until
// the frame sizes settle.
inline bool lwr_fn_of_coroutine(const AstFn *f) { return f->co_origin && !f->is_stub; }
// Whether lowering must run silently until frame sizes settle.
bool lwr_module_has_coroutines(const AstModule *m);

// ---- par.cpp: bodies lowered on the worker pool
// Each qualifying body is lowered on a helper against a private copy of the
// context whose module refuses every new function, string, global or
// signature; a body that asked for one, or reported anything, is lowered
// again in its turn on the calling thread, so the module comes out as one
// thread makes it.
struct LowerPar;
// The threads for a pass over `items` declarations or structs that does
// little for each (counting, filling tables, scanning signatures): one below
// `pool_from` of them, where handing the pass to the pool's helpers costs
// more than it saves, and below LWR_SMALL_POOL_FROM also when the pool has
// no helpers waiting; else the pool's (also with the test hook's job size
// set). Each pass sets its cutoff from what it does per item: one that only
// reads a little of each pays on the pool from some thousands (a
// 10,000-line module: such a pass does 6 to 18 us of work and took 20 to 80
// us on the pool).
enum : u32 { LWR_SMALL_POOL_FROM = 4096 };
u32 lwr_small_threads(u32 items, u32 pool_from);
// Whether helpers would run: more than one thread and enough functions
// (or a job size set by the test hook). Starts the count of bodies taken.
bool lwr_par_wanted(const LowerContext *c);
// Runs the helpers over the declared functions `ok` accepts (null: none
// run, as with one thread or too few bodies). `lower_fn` lowers one body
// into c->spec_fn after tac_instrs_mark on c->arena: the job settles the
// instructions (tac_fn_settle_instrs) and releases the span itself.
// The indexes by name made at the first look-up (analyse.cpp, types.cpp),
// made before the helpers start so that each does not make its own.
bool lwr_index_free_fns(LowerContext *c);
bool lwr_index_aliases(LowerContext *c);
LowerPar *lwr_par_run(LowerContext *c, bool (*ok)(LowerContext *, u32 fi),
                      void (*lower_fn)(LowerContext *, u32 fi, AstFn *d));
// Puts the body a helper made for declared function fi into the module;
// false when there is none (the caller lowers it itself).
bool lwr_par_take(LowerContext *c, LowerPar *p, u32 fi);
void lwr_par_end(LowerPar *p);
// Whether the trees of the bodies helpers keep go back as they are kept
// (zirk_lower_release_trees on this thread, with helpers wanted).
bool lwr_par_release_wanted(const LowerContext *c);
// What the lowering of one body reads of another's tree: whether calling
// it may write a global (published on its declaration) and what its calls
// return (c->ret_all). The job that keeps a body publishes them just
// before the body's tree goes back (lwr_publish_facts); others look at a
// tree only pinned (lwr_tree_pin). lwr_prepare_facts makes the table
// before the helpers start.
bool lwr_prepare_facts(LowerContext *c);
bool lwr_facts_made(const LowerContext *c);
// Publishes body fi's facts, found in c's context with no locals of its
// own; whether they are published.
bool lwr_publish_facts(LowerContext *c, u32 fi);
enum : u8 { LWR_TREE_GONE = 0x80 };
// A pin on d's tree (always to be taken off again); false when the tree
// went back, and what it gives was published before.
bool lwr_tree_pin(AstFn *d);
void lwr_tree_unpin(AstFn *d);
// Marks d's tree as gone when nobody has it pinned; false otherwise.
bool lwr_tree_retire(AstFn *d);
// A string for a const_str or trap of the body being lowered: its index in
// the module, or, on a helper, LWR_OWN_STR plus its index in the job's own
// list (renumbered when the body is put into the module). Every index this
// gives goes into immediate A of a const_str or a trap and nowhere else:
// those are the operands the renumbering rewrites. TAC_NONE on exhaustion.
enum : u32 { LWR_OWN_STR = 0x80000000u };
u32 lwr_par_add_string(LowerStrs *s, const char *bytes, u32 len);
inline u32 lwr_add_string(LowerContext *c, const char *bytes, u32 len) {
    return c->own_strs ? lwr_par_add_string(c->own_strs, bytes, len) : tac_module_add_string(c->module, bytes, len);
}
// In a helper's run: records that the sequential run must do this body.
inline bool lwr_spec_refused(LowerContext *c) {
    if (!c->spec) return false;
    c->spec_fail = 1;
    return true;
}

// ---- frame.cpp: @frame_save, @frame_load, @frame_layout
u32 lwr_lower_frame_builtin(LowerContext *c, AstExpr *e);
// The type @frame_save and @frame_load yield: `void or FrameError` of serial.
AstTypeRef *lwr_frame_result_type(LowerContext *c);

