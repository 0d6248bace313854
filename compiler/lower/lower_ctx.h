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

#include "lower.h"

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

struct StructLayout {
    const char *name;
    u32 name_len;
    const char **field_names;
    u32 *field_name_lens;
    u32 *field_rtypes;
    u32 *field_pointee;   // pointer or slice field: the pointee's register type
    u32 *field_elem;      // fixed-array field: innermost element's register type
    i32 *field_struct;    // nested struct index, or -1
    i32 *field_enum;      // enum index, or -1
    i32 *field_tagged;    // tagged-union index, or -1
    AstTypeRef **field_types;
    u32 *field_offsets;
    u32 *field_counts;    // fixed-array field: flattened count
    u32 field_count;
    u32 size;
    u32 align;
    u8 packed;
    u8 is_union;
    u32 min_align;
    u8 managed;
    i32 drop_hook;
    i32 copy_hook;
    const void *decl;
    i32 canonical;
};

struct TaggedVariantInfo {
    const char *name;
    u32 name_len;
    AstField *fields;
    u32 field_count;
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
};

// An open-addressed index by name (FNV-1a) over one table: slot = entry + 1;
// the first entry of a name keeps it.
struct LowerNameIndex {
    u32 *slots;
    u32 cap;
};

struct LowerContext;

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
    // Inlining: the innermost inlined body's result local (-1 while none),
    // its exit block, the cleanup entries below it, its function, the depth,
    // and the first local it may see (the caller's locals are out of sight)
    i32 inline_result_local;
    u32 inline_exit_block;
    u32 inline_cleanup_base;
    i32 inline_fn;
    u32 inline_depth;
    u32 local_floor;
    u32 const_depth;   // constants lowered inside constants
    u32 hide_locals;   // set while a callee's default argument is lowered

    // Indexes by name of the type tables, globals and constants, and of the
    // declarations by address (slot = TAC function + 1)
    LowerNameIndex struct_index;
    LowerNameIndex enum_index;
    LowerNameIndex tagged_index;
    LowerNameIndex global_index;
    LowerNameIndex const_index;
    AstConst **consts;
    u32 const_count;
    u32 *decl_slots;
    u32 decl_cap;
    u64 work;          // lookups and nodes lowered: a count of the run's work
    i32 *c_entries;    // per declared function: its C entry wrapper, -1 none yet
    AstExpr *import_name_in;   // imports.cpp: the last qualified name read
    AstExpr *import_name_out;  // and the identifier it stands for

    // Primitive type nodes made for literals, by TokenKind - TOK_I8
    AstTypeRef *prim_refs[16];

    // Diagnostics
    DiagFn diag;
    void *diag_user;
    u32 error_count;
};

// ---- types.cpp: value kinds, tables and layouts
ValueKind lwr_vkind_none(void);
AstTypeRef *lwr_resolve_alias(LowerContext *c, AstTypeRef *t);
u32 lwr_resolve_rtype(LowerContext *c, AstTypeRef *t);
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
bool lwr_is_narrow_int(u32 rk);
bool lwr_is_numeric_rtype(u32 rk);
bool lwr_is_float_rtype(u32 rk);
bool lwr_is_unsigned_rtype(u32 rk);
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
i32 lwr_find_global(LowerContext *c, const char *name, u32 len);
AstConst *lwr_find_const(LowerContext *c, const char *name, u32 len);
i32 lwr_find_fn(LowerContext *c, const char *name, u32 len);
void lwr_fn_index_add(LowerContext *c, u32 fn);
bool lwr_push_cleanup(LowerContext *c, u32 kind, i32 local, AstStmt *stmt);
void lwr_emit_drop_local(LowerContext *c, i32 local, SrcLoc at);
// Runs the cleanups from the top down to `mark` without popping them
// (`moved` skips that local's drop; errdefers only with `error`).
void lwr_emit_cleanups_to(LowerContext *c, u32 mark, i32 moved, bool error, SrcLoc at);
void lwr_emit_cleanup(LowerContext *c, i32 moved, bool error, SrcLoc at);

// ---- emit.cpp: emission helpers
TacFn *lwr_fn(LowerContext *c);
TacBlock *lwr_cur_block(LowerContext *c);
bool lwr_block_ended(LowerContext *c);
u32 lwr_new_block(LowerContext *c);
void lwr_set_block(LowerContext *c, u32 b);
u32 lwr_reg(LowerContext *c, u32 kind);
SourcePos lwr_pos(SrcLoc at);
void lwr_emit(LowerContext *c, u32 op, u32 dst, TacOperand a, TacOperand b, u32 extra, SrcLoc at);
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
