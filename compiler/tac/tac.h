// Three-address code (TAC): the records of the compiler's one intermediate
// form, its instruction set, and the builders every producer uses.
//
// All records and the arrays they point to live in the module's arena; nothing
// is freed one by one. Functions, globals, strings and C signatures are named
// by index: arrays grow by re-allocation, so a TacFn or TacBlock pointer goes
// stale when a later call adds functions or blocks; re-fetch by index.
//
// Builders never report. Each returns a failure value (null, TAC_NONE, false,
// 0 or the sink block) and the arena's sticky out-of-memory flag
// records the exhaustion; producers test the flag once at the end.
#pragma once

#include <cassert>
#include <cstddef>

#include "../check/rtype.h"
#include "../front/arena.h"
#include "../front/diag.h"

// Opcodes. Values 1000 and up never appear in a module: the virtual machine
// uses them for quickened copies inside its prepared frames.
enum TacOp : u32 {
    TAC_CONST_INT = 0,
    TAC_CONST_STR = 1,
    TAC_ADD = 2,
    TAC_SUB = 3,
    TAC_MUL = 4,
    TAC_DIV = 5,
    TAC_MOD = 6,
    TAC_AND = 7,
    TAC_OR = 8,
    TAC_XOR = 9,
    TAC_SHL = 10,
    TAC_SHR = 11,
    TAC_CMP_EQ = 12,
    TAC_CMP_NE = 13,
    TAC_CMP_LT = 14,
    TAC_CMP_LE = 15,
    TAC_CMP_GT = 16,
    TAC_CMP_GE = 17,
    TAC_CALL = 18,
    TAC_CALL_IND = 19,
    TAC_FN_ADDR = 20,
    TAC_ARG = 21,
    TAC_RET = 22,
    TAC_JUMP = 23,
    TAC_BRANCH = 24,
    TAC_LOAD = 25,
    TAC_STORE = 26,
    TAC_ALLOCA = 27,
    TAC_LOCAL_ADDR = 28,
    TAC_LOAD_FIELD = 29,
    TAC_STORE_FIELD = 30,
    TAC_LOAD_PTR = 31,
    TAC_STORE_PTR = 32,
    TAC_CAST = 33,
    TAC_LOAD_GLOBAL = 34,
    TAC_STORE_GLOBAL = 35,
    TAC_GLOBAL_ADDR = 36,
    TAC_HEAP_ALLOC = 37,
    TAC_STRING_COPY = 38,
    TAC_STRING_DROP = 39,
    TAC_STRING_CONCAT = 40,
    TAC_STRING_APPEND = 41,
    TAC_STRING_EQ = 42,
    TAC_INT_TO_STR = 43,
    TAC_TRAP = 44,
    TAC_HEAP_FREE = 45,
    TAC_VEC = 46,
    TAC_VEC_GET = 47,
    TAC_ASM = 48,
    TAC_CPU_FEATURES = 49,
    TAC_CPUID = 50,
    TAC_LOAD_VOLATILE = 51,
    TAC_STORE_VOLATILE = 52,
    TAC_MOVE_BYTES = 53,
    TAC_FILL_BYTES = 54,
    TAC_YIELD = 55,
    TAC_FSQRT = 56,
    TAC_MULHI = 57,
    TAC_ADDC = 58,
    TAC_ATOMIC_LOAD = 59,
    TAC_ATOMIC_STORE = 60,
    TAC_ATOMIC_ADD = 61,
    TAC_ATOMIC_CAS = 62,
    TAC_OP_COUNT = 63,
    TAC_VM_OP_BASE = 1000,  // first of the virtual machine's private opcodes
};

// Vector operation: low byte of the extra word of `vec` and `vec_get`.
enum TacVecOp : u32 {
    TAC_VOP_COPY = 0,
    TAC_VOP_SPLAT = 1,
    TAC_VOP_ADD = 2,
    TAC_VOP_SUB = 3,
    TAC_VOP_MUL = 4,
    TAC_VOP_AND = 5,
    TAC_VOP_OR = 6,
    TAC_VOP_XOR = 7,
    TAC_VOP_NOT = 8,
    TAC_VOP_NEG = 9,
    TAC_VOP_SHL = 10,
    TAC_VOP_SHR = 11,
    TAC_VOP_EQ = 12,
    TAC_VOP_LT = 13,
    TAC_VOP_GT = 14,
    TAC_VOP_WIDEN_LO = 15,
    TAC_VOP_WIDEN_HI = 16,
    TAC_VOP_NARROW = 17,
    TAC_VOP_SET = 18,
    TAC_VOP_GET = 19,
    TAC_VOP_ANY = 20,
    TAC_VOP_ALL = 21,
    TAC_VOP_NARROW_US = 22,
    TAC_VOP_MIN = 23,
    TAC_VOP_MAX = 24,
    TAC_VOP_MIN_LANES = 25,
    TAC_VOP_MAX_LANES = 26,
    TAC_VOP_AES_ENC = 27,
    TAC_VOP_AES_ENC_LAST = 28,
    TAC_VOP_AES_DEC = 29,
    TAC_VOP_AES_DEC_LAST = 30,
    TAC_VOP_AES_IMC = 31,
    TAC_VOP_AES_KEYGEN = 32,
    TAC_VOP_CLMUL_LO = 33,
    TAC_VOP_CLMUL_HI = 34,
    TAC_VOP_AVG = 35,
    TAC_VOP_ADD_SAT = 36,
    TAC_VOP_SUB_SAT = 37,
    TAC_VOP_MUL_HI = 38,
    TAC_VOP_MADD = 39,
    TAC_VOP_ZIP_LO = 40,
    TAC_VOP_ZIP_HI = 41,
    TAC_VOP_EVEN = 42,
    TAC_VOP_ODD = 43,
    TAC_VOP_COUNT = 44,
};

// Lane type: second byte of the extra word of `vec` and `vec_get`; the
// RtypeKind of one lane of a 16-byte vector.
enum TacLaneType : u32 {
    TAC_LANE_I8X16 = RK_I8,
    TAC_LANE_I16X8 = RK_I16,
    TAC_LANE_I32X4 = RK_I32,
    TAC_LANE_I64X2 = RK_I64,
    TAC_LANE_U8X16 = RK_U8,
    TAC_LANE_U16X8 = RK_U16,
    TAC_LANE_U32X4 = RK_U32,
    TAC_LANE_U64X2 = RK_U64,
};

// Extra word of `vec` and `vec_get`: vector op + 256 x lane type.
inline u32 tac_vec_extra(u32 vop, u32 lane) { return (vop & 0xFF) | ((lane & 0xFF) << 8); }
inline u32 tac_vec_extra_op(u32 extra) { return extra & 0xFF; }
inline u32 tac_vec_extra_lane(u32 extra) { return (extra >> 8) & 0xFF; }

enum TacOperandKind : u8 {
    TAC_OPND_NONE = 0,
    TAC_OPND_REG = 1,
    TAC_OPND_IMM = 2,  // integer, index, or the bit pattern of a float
};

enum : u32 {
    TAC_NONE = 0xFFFFFFFFu,  // no destination register; failed index builders
    TAC_STORE_FIELD_OFFSET_MASK = 0x0FFFFFFFu,  // store_field: width << 28 | offset
    TAC_STORE_FIELD_WIDTH_SHIFT = 28,
    TAC_LOAD_FIELD_SIGNED = 0x100,  // load_field: bit 8 of the extra word
    TAC_ADDC_SUB = 1,               // addc: subtract with borrow
    TAC_ADDC_CARRY_OUT = 2,         // addc: give the carry out instead of the sum
    TAC_INT_TO_STR_UNSIGNED = 1,
    TAC_INT_TO_STR_INLINE = 2,      // text kept in the instruction's own storage
    TAC_FN_ADDR_C_ENTRY = 1,        // fn_addr during lowering: a C entry is wanted
    TAC_MAX_ARGS = 64,              // arguments that reach a callee
    TAC_INT_TO_STR_STORAGE = 48,    // bytes of int_to_str's own text storage
};

// Where in the source an operation comes from; printed "%s:%u:%u" with the
// file from zirk_loc_file. The same record as a syntax node's position.
typedef SrcLoc SourcePos;

// An operand as builders pass it: packed to four-byte alignment, twelve
// bytes where padding made sixteen. The value comes first, so that an
// operand passed by value takes one register for each field. Inside an
// instruction the kind and the value are stored apart (see TacInstr).
#pragma pack(push, 4)
struct TacOperand {
    i64 value;  // register number (kind 1); value or index (kind 2)
    u32 kind;   // TacOperandKind
};
#pragma pack(pop)
static_assert(sizeof(TacOperand) == 12, "operands are packed");

// An instruction operand's value; its kind is the instruction's `a_kind` or
// `b_kind`. A record of its own, so that a whole operand is never copied
// into an instruction without its kind: that goes through tac_set_a/_b.
struct TacOperandValue {
    i64 value;
};

// 40 bytes: the opcode and both operand kinds share the first word with the
// destination, so that each operand's value and the position fall on
// eight-byte boundaries. VM codes (1000 and up) fit the opcode's 16 bits;
// a kind is of its enum's 8-bit type, so a wider value is not stored in it
// without a cast.
struct TacInstr {
    u16 op;  // TacOp
    TacOperandKind a_kind;
    TacOperandKind b_kind;
    u32 dst;  // register written; TAC_NONE when none
    TacOperandValue a;
    TacOperandValue b;
    u32 extra;  // per-opcode word: argc, width, else-block, vector op, cast kinds, flags
    u32 extra_reg;  // third register: carry-in of addc, new value of atomic_cas
    SourcePos pos;
};
static_assert(sizeof(TacInstr) == 40, "a program's instructions are most of a compile's memory");
static_assert(sizeof(TacInstr) == sizeof(u16) + 2 * sizeof(TacOperandKind) + 3 * sizeof(u32) +
                                      2 * sizeof(TacOperandValue) + sizeof(SourcePos),
              "no padding: an instruction made field by field has every byte set");
static_assert(offsetof(TacInstr, a) % 8 == 0 && offsetof(TacInstr, b) % 8 == 0 && offsetof(TacInstr, pos) % 8 == 0,
              "operand values and the position on eight-byte boundaries");

// An instruction's operands as builders pass them (const, so that storing
// into the copy instead of through tac_set_a/_b does not compile).
inline const TacOperand tac_a(const TacInstr *in) { return TacOperand{in->a.value, in->a_kind}; }
inline const TacOperand tac_b(const TacInstr *in) { return TacOperand{in->b.value, in->b_kind}; }
inline void tac_set_a(TacInstr *in, TacOperand o) {
    assert(o.kind <= TAC_OPND_IMM);
    in->a.value = o.value;
    in->a_kind = static_cast<TacOperandKind>(o.kind);
}
inline void tac_set_b(TacInstr *in, TacOperand o) {
    assert(o.kind <= TAC_OPND_IMM);
    in->b.value = o.value;
    in->b_kind = static_cast<TacOperandKind>(o.kind);
}
// An opcode as the instruction holds it (the builders take u32 codes).
inline u16 tac_op_code(u32 op) {
    assert(op <= 0xFFFFu);
    return static_cast<u16>(op);
}

// A block is known by its index in its function's array: branch targets
// are these indexes (see tac_block_index).
struct TacBlock {
    TacInstr *instrs;
    u32 instr_count;
    u32 instr_cap;
    ZirkArena *arena;  // null marks the sink block: nothing is stored there
};

// One flattened scalar member of a struct passed to or from C.
struct CabiField {
    u32 offset;  // from the start of the outermost struct
    u32 kind;    // RtypeKind, 1..12
};

// The C type of one parameter or result.
struct CabiType {
    u32 kind;  // RtypeKind: 0 no value, 13 struct, else the scalar kind
    u32 size;
    u32 align;
    u32 field_count;  // struct only
    CabiField *fields;  // ascending by offset; struct only
};

// A C signature: of an extern, of a C entry, or named by call_ind.
struct TacCabiSig {
    u32 param_count;  // fixed parameters
    CabiType *params;
    CabiType result;  // kind 0: no result
    u8 variadic;      // further arguments may follow the fixed ones
};

// A call site inside a #bytecode function: code offset of a 32-bit relative
// call field and the index of the called function.
struct TacAsmReloc {
    u32 offset;
    u32 fn_index;
};

// The machine code of a #bytecode function, assembled once per x86-64
// calling convention. Code bytes may be shared between copies of the record.
struct TacAsmCode {
    u8 *code_win64;
    u8 *code_sysv;
    u32 len_win64;
    u32 len_sysv;
    TacAsmReloc *relocs_win64;
    TacAsmReloc *relocs_sysv;
    u32 reloc_count_win64;
    u32 reloc_count_sysv;
};

// The 8 bytes at `offset` inside string `holder` hold the address of the bytes
// of string `target`.
struct StrReloc {
    u32 holder;
    u32 offset;
    u32 target;
};

struct TacGlobal {
    const char *name;  // not copied
    u32 name_len;
    u32 kind;        // RtypeKind of the value (i64 when unknown)
    u64 init_value;  // valid when has_init
    u8 has_init;
    u32 count;         // element count of an inline array
    u32 storage_size;  // 0: one 8-byte word; else a separate zero-filled block
    u32 align;         // of that block
    u8 stub;           // declaration of an imported module's variable
};

// One component type of the module, written by lowering's module driver and
// concatenated by the merge: its name and instance size, the indexes of its
// generated functions (negative when absent), whether the embedding host may
// spawn it, its vtable global, the members that hold its state, and three
// FNV-1a hashes: of its interface (shape), of its member list (vars, the
// layout hot reload compares) and of the shape of its view tree.
enum : u32 {
    TAC_COMP_ALLOC = 0,       // $alloc
    TAC_COMP_FREE_BLOCK = 1,  // $free_block
    TAC_COMP_VTABLE = 2,      // $vtable
    TAC_COMP_INIT_VARS = 3,   // $init_vars
    TAC_COMP_DROP_FIELDS = 4, // $drop_fields
    TAC_COMP_INIT_PROPS = 5,  // $init_props
    TAC_COMP_INIT_VIEW = 6,   // $init_view
    TAC_COMP_ON_MOUNT = 7,    // __on_mount
    TAC_COMP_ON_UNMOUNT = 8,  // __on_unmount
    TAC_COMP_FN_COUNT = 9,
};

struct AstTypeRef;

// One value a suspended coroutine keeps at a suspension point (in variable
// order: registers, then locals). Registers have no name and no type. The
// value lives in `__w` slot `slot`; a value with a frame area (area_offset
// not negative) is the address of those bytes of the frame instead.
struct TacCoSaved {
    const char *name;  // not NUL-terminated; null for a register
    u32 name_len;
    AstTypeRef *type;  // its declared type, or null
    u8 rtype;          // RtypeKind of the value in the slot
    u32 slot;
    i32 area_offset;   // byte offset in the frame of what it holds; -1 none
    u32 area_size;
};

// A suspension point: its `@label` (null when the `yield` had none) and the
// values kept there.
struct TacCoPoint {
    const char *label;
    u32 label_len;
    SrcLoc loc;
    TacCoSaved *values;
    u32 value_count;
};

// The suspension points of one coroutine and a hash of their layout (what
// the frame builtins and hot reload compare). A frame's `__state` is 2 + p
// while it is suspended at point p.
struct TacCoPointTable {
    TacCoPoint *points;
    u32 count;
    u64 hash;
};

// The frame of a coroutine a member holds: its suspension-point table, the
// frame struct's size, the offsets of its `__state`, `__base`, `__self`,
// `__args` and `__w` fields (0 when absent), the size of its arguments
// struct and a hash of the coroutine's parameters.
struct TacCoFrameDesc {
    const TacCoPointTable *points;  // the coroutine's suspension points, or null
    u32 frame_size;
    u32 state_offset;
    u32 base_offset;
    u32 self_offset;
    u32 args_offset;
    u32 w_offset;
    u32 args_size;
    u64 params_hash;
};

// A var or state field of a component instance.
struct TacComponentMember {
    const char *name;  // not NUL-terminated; readers go by name_len
    u32 name_len;
    u32 offset;        // in an instance
    u32 size;          // bytes it occupies (a multiple of 8)
    u64 type_hash;     // of its declared type
    u8 managed;        // its values need a drop
    u64 co_points_hash;        // 0, or a coroutine frame's table hash with bit 0 set
    TacCoFrameDesc *co_frame;  // that frame, when its struct is known
};

enum : u32 {
    TAC_VT_READY_OFFSET = 304,   // vtable word: filled (1) or not yet (0)
    TAC_VT_RELOAD_OFFSET = 568,  // vtable word: the `on_reload` method's address
};

struct TacComponentDesc {
    const char *name;  // not NUL-terminated; readers go by name_len
    u32 name_len;
    u32 instance_size;
    u32 vars_offset;   // smallest member offset; instance_size without members
    u64 shape_hash;
    u64 vars_hash;
    u64 view_hash;
    i32 fns[TAC_COMP_FN_COUNT];
    u8 spawnable;
    i32 vt_global;     // the vtable global `C$vt`, -1 when none
    u32 vt_ready_offset;
    u32 vt_reload_offset;
    TacComponentMember *members;
    u32 member_count;
};

struct TacFn {
    const char *name;  // not copied: the caller keeps it alive in the same arena
    u32 name_len;
    u32 param_count;  // parameters arrive in registers 0..param_count-1
    u32 local_count;
    u32 reg_count;
    TacBlock *blocks;  // block 0 is the entry; none means a declaration
    u32 block_count;
    u32 block_cap;
    ZirkArena *arena;
    const char *lib_name;   // extern: its @link library; import: the holding library
    const char *link_name;  // symbol under which the function is known outside
    u32 lib_name_len;
    u32 link_name_len;
    u8 *reg_kinds;  // RtypeKind per register (each below 256); 0 reads as i64
    u32 reg_kind_cap;
    u32 ret_kind;  // RtypeKind of the result; 0 for none
    u8 *local_kinds;  // RtypeKind per local slot
    u32 local_kind_cap;
    u32 module_index;  // defining module in the compile; TAC_NONE for generated code
    const char *owner;  // receiver type name of a method; null otherwise
    u32 owner_len;
    u32 part_twin;    // index + 1 of the #part twin; 0 when none
    u32 twin_source;  // on a twin: index + 1 of its origin; 0 otherwise
    // Results by address: ret_form is index + 1 of the function holding this
    // one's body that writes the result into a slot its caller passes;
    // ret_of marks an importer's function calling import stub ret_of - 1 and
    // writing the result there, whose callers the merge points at the
    // stub's target's ret_form when it has one. 0 when none.
    u32 ret_form;
    u32 ret_of;
    // The flags together, after the words: no padding between fields.
    u8 exported;    // @export: a root of dead-function elimination
    u8 pub;
    u8 lib_export;  // exported from the shared library being built
    u8 lib_import;  // the body lives in another shared library of the build
    u8 is_inline;
    u8 host_entry;
    u8 constant_time;
    u8 any_thread;
    u8 stub;  // declaration of an imported function, redirected at merge
    u8 c_entry;      // a generated __cabi$ wrapper
    u8 link_marker;  // body-less "$link" keeping a library in the import list
    u8 dead;  // set by dead-function elimination
    u8 unlowered;  // its body was left unlowered: nothing can reach it (dead-function elimination must agree)
    TacAsmCode *asm_code;  // body of a #bytecode function
    TacCabiSig *cabi_sig;
};
static_assert(sizeof(TacFn) == 168, "a record per function: fields ordered without holes");

struct TacModule {
    TacFn *fns;
    u32 fn_count;
    u32 fn_cap;
    char **strings;  // each a private copy with a NUL appended; may hold NULs
    u32 *str_lens;   // without the NUL; when absent, lengths run to the first NUL
    u32 str_count;
    u32 str_cap;
    u8 *str_aligns;  // 1..16 per string; absent until an alignment above 1
    u32 str_align_count;  // valid entries; later strings have alignment 1
    StrReloc *relocs;
    u32 reloc_count;
    u32 reloc_cap;
    u8 relocs_applied;
    TacGlobal *globals;
    u32 global_count;
    u32 global_cap;
    ZirkArena *arena;
    u32 root_fn_first;  // merged module: the functions of the root module
    u32 root_fn_count;
    u8 t0;         // t0 profile: passes that add runtime support skip it
    u8 profiling;  // instrumented by the profiling pass
    const char *lib_name;  // @library of the root module, NUL-terminated; null if none
    u32 lib_name_len;
    char *lib_api;  // heap text of the library manifest
    u64 lib_api_len;
    u8 want_symbol_map;
    char *symbol_map;  // heap text of the last image's symbol map; owned
    u64 symbol_map_len;
    TacCabiSig **cabi_sigs;  // call_ind names entry i as i + 1
    u32 cabi_sig_count;
    u32 cabi_sig_cap;
    TacComponentDesc *components;  // allocated whole
    u32 component_count;
    const char **module_names;  // merged module: file part of each module path
    u32 *module_name_lens;
    u32 module_count;
    const char **module_paths;
    u8 dead_removed;     // dead-function elimination has run
    u32 unreachable_fn;  // index + 1 of __zirk_unreachable; 0 when none
};

TacModule *tac_module_create(ZirkArena *arena);

// Strings: copied with a NUL appended, never deduplicated. Index or TAC_NONE.
u32 tac_module_add_string(TacModule *m, const char *bytes, u32 len);
// A string used as constant data; an alignment of 2 or more is recorded (max 16).
u32 tac_module_add_blob(TacModule *m, const void *bytes, u32 len, u32 align);
// False when an index is out of range or the holder is shorter than offset + 8.
bool tac_module_add_str_reloc(TacModule *m, u32 holder, u32 offset, u32 target);
u32 tac_module_string_len(const TacModule *m, u32 index);  // 0 when out of range
u32 tac_module_string_align(const TacModule *m, u32 index);  // 1 when none
// Appends every string of `src` with its alignment and its relocations;
// returns the offset to add to src's string indexes.
u32 tac_module_append_strings(TacModule *dst, const TacModule *src);
// Once per module: writes each target's address into its holder slot.
void tac_module_apply_str_relocs(TacModule *m);

u32 tac_module_add_global(TacModule *m, const char *name, u32 len, u32 kind);
// Stores the pointer, not a copy. Index or TAC_NONE.
u32 tac_module_add_cabi_sig(TacModule *m, TacCabiSig *sig);
// A copy whose relocations name function index + base; `code` itself when it
// has none or an allocation fails.
TacAsmCode *tac_asm_code_offset(ZirkArena *arena, TacAsmCode *code, u32 fn_base);

// Appends a zeroed function (the name is not copied); null on exhaustion.
TacFn *tac_fn_create(TacModule *m, const char *name, u32 len, u32 param_count);
bool tac_module_reserve_fns(TacModule *m, u32 n);

u32 tac_fn_alloc_reg(TacFn *f);
u32 tac_fn_add_local(TacFn *f);
// Return the register or local, 0 on exhaustion.
u32 tac_fn_set_reg_type(TacFn *f, u32 reg, u32 kind);
u32 tac_fn_set_local_type(TacFn *f, u32 local, u32 kind);

// The calling thread's sink block, zeroed on every call: emission into it
// goes nowhere (it has no arena). One per thread rather than one per
// function, so no function record carries it.
TacBlock *tac_sink_block();
// A new empty block, or the sink block on exhaustion.
TacBlock *tac_block_create(TacFn *f);
// The index of block b of f (0 for the sink block, which lies outside f's
// block array).
inline u32 tac_block_index(const TacFn *f, const TacBlock *b) {
    uintptr_t d = reinterpret_cast<uintptr_t>(b) - reinterpret_cast<uintptr_t>(f->blocks);  // wraps below the array
    return d < static_cast<uintptr_t>(f->block_count) * sizeof(TacBlock) ? static_cast<u32>(d / sizeof(TacBlock)) : 0;
}
bool tac_fn_reserve_blocks(TacFn *f, u32 n);
// Appends a copy; returns the block's instruction array, null for the sink
// block and on exhaustion.
TacInstr *tac_block_emit(TacBlock *b, const TacInstr *ins);
bool tac_block_reserve(TacBlock *b, u32 n);

// A finished function's instruction arrays can leave the side arena at
// their exact size, and the side arena's memory be used again: mark opens
// a span of the side arena of `arena` (for the calling thread), settle
// moves the arrays of f made in the span into f's arena, and release hands
// the span back when nothing else holds an array made in it (true then).
void tac_instrs_mark(ZirkArena *arena);
// Settling first keeps only the blocks the entry reaches (tac_fn_keep_reached).
void tac_fn_settle_instrs(TacFn *f);
// The same for a function whose unreached blocks have already gone.
void tac_fn_settle_reached(TacFn *f);
// Drops the blocks the entry block does not reach (by jumps, branches and
// falling off a block's end), keeping the others in their order and
// renumbering every jump and branch target; returns how many went. Their
// instruction arrays made in the calling thread's open span no longer hold
// it. On allocation failure nothing goes.
u32 tac_fn_keep_reached(TacFn *f);
// Marks reach[b] = 1 (reach zeroed, one per block) for the blocks the entry
// reaches by that rule, the one the native generators emit by; stack has
// room for every block. With xfer (room for one per block), the jumps and
// branches met go there and their count comes back, TAC_NONE past the room;
// without, 0.
u32 tac_fn_mark_reached(const TacFn *f, u8 *reach, u32 *stack, TacInstr **xfer);
bool tac_instrs_release(void);

// Adds the merge bases to the index operands of one instruction: function
// base to immediate A of call and fn_addr, string base to immediate A of
// const_str and trap, global base to immediate A of the global ops, signature
// base to an immediate B >= 1 of call_ind.
void tac_instr_rebase(TacInstr *ins, u32 fn_base, u32 str_base, u32 global_base, u32 sig_base);
