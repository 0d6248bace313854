// The virtual machine: runs a merged TacModule by interpreting its functions.
//
// A VmState is one interpreter instance. It owns the storage of the module's
// globals, a frame stack, the prepared (flattened and quickened) form of each
// function it has called, the C libraries it loaded and the limits and
// counters of its runs. Clones of a root state run worker threads and
// callbacks from foreign threads; they share the root's module, globals,
// prepared functions and library cache and own only their frames.
//
// A run ends finished, suspended (frames kept; zirk_vm_resume continues) or
// failed: `error` holds a pending text, a trap ("trap: %s at %s:%u:%u\n",
// `trapped` set) or a machine error. A new run does not clear it.
#pragma once

#include "check/rtype.h"
#include "tac/tac.h"

struct VmState;
struct HotReloadState;
struct VmThreadGroup;
struct ExternLibCache;

typedef void *(*VmHostAlloc)(void *user, u64 size);
typedef void (*VmHostFree)(void *user, void *block, u64 size);
typedef u64 (*VmHostHook)(VmState *vm, u32 fn, u64 *args, u32 *arg_types, u32 argc, void *result);
typedef bool (*VmGateHook)(VmState *vm, u32 fn, const SourcePos *pos);
typedef int (*VmBudgetHook)(VmState *vm);

// Hot reload: what the driver that started the machine offers it. The
// machine keeps the pointer and never frees it. A module `recompile` returns
// is taken over when its reload is applied: the driver keeps it (and its
// arena) alive and untouched for the life of the machine.
struct VmHotOps {
    TacModule *(*recompile)(void *user);  // the program compiled afresh, or null
    void *user;
    i32 spare_bytes;           // extra bytes per component instance; 0 = the default rule
    const char *outside_name;  // set: any change outside components is refused under this name
    void (*reloaded)(void *user);  // after every applied reload; may be null
};

struct VmOptions {
    const char *lib_dir;  // null = none
    u32 lib_dir_len;
    const char *home_dir;  // NUL-terminated; null = empty
    const char *const *args;
    u32 argc;
    VmHotOps *hot_ops;
    VmHostAlloc host_alloc;  // used only when host_free is given too
    VmHostFree host_free;
    void *alloc_user;
    bool optimize;
    i64 fuel;  // 0 or negative = none
    bool intercept_rt_alloc;  // the machine answers __zirkrt_alloc / __zirkrt_free
};

enum VmTrapKind : u32 {
    VM_TRAP_NONE = 0,
    VM_TRAP_ITER = 1,
    VM_TRAP_FUEL = 2,
    VM_TRAP_MEMORY = 3,
    VM_TRAP_DEPTH = 4,
    VM_TRAP_STRING = 5,
    VM_TRAP_HOST = 6,
    VM_TRAP_TIME = 7,
};

// The 32 bytes in front of every block made through a host allocator.
struct HostBlockHeader {
    u64 tag;   // payload address ^ VM_BLOCK_MARKER; 0 once freed
    u64 size;  // payload bytes as requested
    HostBlockHeader *newer;
    HostBlockHeader *older;
};

// The program's string value.
struct StringDesc {
    u8 *data;
    i64 len;
    i64 cap;  // > 0: owns a block; else borrowed
};

// A prepared record: the instruction, with the address of its handler in the
// copies the loops thread through (null in `code`). In those copies the
// position's word holds a constant operand instead (vm_record_const).
struct VmInstr : TacInstr {
    const void *handler;
};
static_assert(sizeof(VmInstr) == 48, "the loops step records of one size");

struct VmPreparedFn {
    // The plain copy's records threaded through the handlers of the checked
    // loop without fuel (each record's handler word holds its handler there), so
    // that loop dispatches as the plain loop does. It shares the allocation
    // of `code`, behind the plain copy.
    VmInstr *checked_code;
    u32 *storage_offsets;
    u32 storage_size;
    // Registers a push writes their value into: each is written only by
    // constants or global addresses of one value, at the start of blocks
    // entered by transfers alone, and never read before; the plain loop's
    // transfers to such a block go past those records. The records' indices
    // follow the zeroing list.
    u32 preset_count;
    VmInstr *code;  // code_len records + the end marker
    u32 code_len;
    // Nonzero where the plain copy's records are not all at their index in
    // `code`: preparation moved preset records to the front of their block
    // (see vm_code_index).
    u32 plain_moved;
    TacFn *func;
    u8 prepared;
    // Frame storage needs no zeroing at the push: every scratch area is a VM
    // call's, written whole before the program can see it.
    u8 storage_lazy;
    // The module function's return kind is neither string, optional nor T or
    // E: a return stores the value in the call's destination register.
    u8 ret_plain;
    // A push zeroes nothing: no register, local or storage needs it (1), and
    // the function has exactly one parameter register (2: a call of one
    // argument writes that register and the presets, nothing else); with
    // VM_RESET_NO_PRESETS added where it has no preset registers either
    // (the push writes the arguments alone).
    u8 reset_bare;
    u32 zero_count;
    // The plain loop's copy of `code` (same indices and records), with pairs
    // and triples of fast instructions fused into one code; it shares the
    // allocation of `code`. Its codes are dense (the VM's codes from
    // TAC_OP_COUNT on, in their order). The checked loop with fuel runs it
    // and `code`; the one without runs `checked_code`.
    VmInstr *plain_code;
    // Registers a push must zero: those some path may read before writing
    // (the parameters are zeroed by the push only where no argument came).
    // They live in the allocation of `storage_offsets`.
    u32 *zero_regs;
    // For each record, how many records run from it on before control may
    // leave the straight line (a transfer, return, call or trap included):
    // the checked loop pays that much fuel at once where it enters a run.
    // Behind the zeroing list in the same allocation.
    u32 *run_len;
    // The module function's parameter count bounded by reg_count.
    u32 param_regs;
    // Locals a push zeroes: local_count, or 0 when no instruction of the
    // function reads a local or takes a local's address.
    u32 zero_locals;
    // The registers, locals and storage the function needs as the inline
    // push compares them with a frame's room in one subtraction (see
    // vm_fit_key); 0, which fits no frame, while not prepared. Published
    // with the prepared flag.
    u64 fit_key;
    // The function's frame grade as the inline push compares it (see
    // vm_fit_rank): nonzero only while prepared, published with the key.
    u32 fit_rank;
    // From here on the four words the inline push copies into a frame's
    // reg_count, local_count, fn_index and pc in one 16-byte move.
    u32 reg_count;
    u32 local_count;
    u32 head_fn;  // the function's own index
    u32 head_pc;  // 0
    // For the loops' inline push: the frame cost, or 0xFFFFFFFF when the
    // storage is over the limit (the full push reports it).
    u32 quick_cost;
    // fit_rank where a push of one argument writes that one register and
    // nothing else (reset_bare says so), else 0: a one-argument call's
    // inline push tests the grade and the fill in one compare. Published
    // with the key.
    u32 fit_rank_one;
    // The same for a call of two (three) arguments into a function of as
    // many parameter registers whose push writes the arguments alone
    // (nothing to clear, no presets), else 0: the grade, the fill and the
    // count in one compare.
    u16 fit_rank_two;
    u16 fit_rank_three;
};

struct VmFrame {
    // The registers, behind one word of their own allocation (see
    // vm_regs_block) that a call's result goes to where the call keeps none.
    u64 *regs;
    u32 reg_cap;
    // 1 + the function whose entry block's constants (VM_FUSE_ENTRY_PAST)
    // ran last in this frame, or 0 (a push that may move the registers
    // clears it). They are in the registers still where that function is
    // also `last_fn`, the one the frame held before this push: every
    // function that runs in a frame is pushed into it.
    u32 kept;
    u64 *locals;
    u32 local_cap;
    u32 last_fn;
    u8 *storage;
    u32 storage_cap;
    u32 reg_count;
    u32 local_count;
    u32 fn_index;
    u32 pc;  // index of the next instruction; 0 = nothing executed yet
    // The function the general call way last called from this frame (the
    // inline pushes leave it as it was).
    u32 callee;
    u32 room;  // the frame's grade as its capacities give it (see vm_frame_room)
    u64 fit_room;  // the capacities as the inline push compares them (see vm_fit_room)
    // The frame one deeper in the frame table, once it has been made (frames
    // stay where they are once made): a push from this frame takes it
    // without reading the depth first.
    VmFrame *deeper;
    // Where a return from this frame goes on, recorded by the loops' inline
    // push: the caller's frame (the one before it in the frame table, set
    // when the frame is made), its prepared entry and its call record in
    // the plain loop's copy of the code. A null back_in (every other push,
    // and hot reload's changes to the prepared table) sends the return to
    // the frame table.
    VmFrame *back_fr;
    const VmPreparedFn *back_pf;
    const VmInstr *back_in;
    // The stack bytes counted against the stack limit while this frame runs:
    // its own cost and every frame's below it, set by each push (a return
    // then has nothing to count back; see vm_stack_bytes).
    i64 stack_top;
};

struct VmTraceEntry {
    u32 fn_index;
    SourcePos pos;
};

// The load groups and the groups after them that have a direct-jump code
// of their own (see VM_FUSE_LOAD_THEN_FIRST): X(load code, next code), each
// without its VM_ prefix. The tests of a loaded word come first; then the
// records lowered programs run most after an element's load: an add, a
// neighbour's load, a store (a swap), a product summed, a remainder by a
// constant, a return; then a field's load before a test, another field's
// load or a product summed; a field's load before a call's argument or a
// mask of it; and a field's load before a field's load of the group that
// enters a test or a product summed (a field of a field tested: both loads
// and the test in one dispatch).
#define VM_LOAD_THEN_TESTS(X, G)                                                                       \
    X(G, FUSE_EQ_BR) X(G, FUSE_EQ_BR_BARE) X(G, FUSE_NE_BR) X(G, FUSE_NE_BR_BARE) X(G, FUSE_LT_BR)    \
    X(G, FUSE_LT_BR_BARE) X(G, FUSE_GT_BR) X(G, FUSE_GT_BR_BARE) X(G, FUSE_LT_U_BR)                  \
    X(G, FUSE_LT_U_BR_BARE) X(G, FUSE_CONST_EQ_BR) X(G, FUSE_CONST_EQ_BR_BARE) X(G, FUSE_CONST_NE_BR) \
    X(G, FUSE_CONST_NE_BR_BARE) X(G, FAST_BRANCH)
#define VM_LOAD_THEN_PAIRS(X)                                                                          \
    VM_LOAD_THEN_TESTS(X, FAST_LOAD_PTR) VM_LOAD_THEN_TESTS(X, FUSE_MUL_ADD_LOAD_PTR)                  \
    VM_LOAD_THEN_TESTS(X, FUSE_MUL_ADD_LOAD_PTR_BARE) VM_LOAD_THEN_TESTS(X, FUSE_ADDK_LOAD_PTR)        \
    VM_LOAD_THEN_TESTS(X, FUSE_ADDK_LOAD_PTR_BARE) X(FUSE_ADD_LOAD_PTR_1, FAST_BRANCH)                 \
    X(FUSE_ADD_LOAD_PTR_1, FUSE_EQ_BR) X(FUSE_ADD_LOAD_PTR_1, FUSE_EQ_BR_BARE)                         \
    X(FUSE_ADD_LOAD_PTR_1, FUSE_NE_BR) X(FUSE_ADD_LOAD_PTR_1, FUSE_NE_BR_BARE)                         \
    X(FUSE_MUL_ADD_LOAD_PTR, FAST_ADD) X(FUSE_MUL_ADD_LOAD_PTR, FUSE_ADDK_LOAD_PTR_BARE)               \
    X(FUSE_MUL_ADD_LOAD_PTR, FAST_STORE_PTR) X(FUSE_MUL_ADD_LOAD_PTR_BARE, FUSE_FMUL_FADD)             \
    X(FUSE_MUL_ADD_LOAD_PTR_BARE, FUSE_PAIR_FMUL_FADD_A) X(FUSE_MUL_ADD_LOAD_PTR_BARE, FUSE_PAIR_FMUL_FADD_B) \
    X(FUSE_MUL_ADD_LOAD_PTR_BARE, FAST_MODK) X(FUSE_MUL_ADD_LOAD_PTR_BARE, FUSE_RET)                   \
    VM_LOAD_THEN_TESTS(X, FAST_LOAD_FIELD) X(FAST_LOAD_FIELD, FAST_LOAD_FIELD)                         \
    X(FAST_LOAD_FIELD, FUSE_FMUL_FADD) X(FAST_LOAD_FIELD, FUSE_PAIR_FMUL_FADD_A)                        \
    X(FAST_LOAD_FIELD, FUSE_PAIR_FMUL_FADD_B) X(FAST_LOAD_FIELD, FAST_LOAD_PTR) X(FAST_LOAD_FIELD, FUSE_RET)   \
    X(FAST_LOAD_FIELD, FUSE_ARG_CALL) X(FAST_LOAD_FIELD, FAST_ARG_BODY) X(FAST_LOAD_FIELD, FUSE_ARG_ARG_CALL)  \
    X(FAST_LOAD_FIELD, FUSE_CONST_THEN_AND) VM_FIELD_FIELD_THEN(X)
// The field's load groups that a field's load before them enters by a direct
// jump (the second field read through the first's value, or beside it).
#define VM_FIELD_FIELD_THEN(X)                                                                         \
    X(FAST_LOAD_FIELD, FUSE_FAST_LOAD_FIELD_THEN_FUSE_NE_BR_BARE)                                        \
    X(FAST_LOAD_FIELD, FUSE_FAST_LOAD_FIELD_THEN_FUSE_EQ_BR_BARE)                                        \
    X(FAST_LOAD_FIELD, FUSE_FAST_LOAD_FIELD_THEN_FUSE_LT_BR_BARE)                                        \
    X(FAST_LOAD_FIELD, FUSE_FAST_LOAD_FIELD_THEN_FUSE_GT_BR_BARE)                                        \
    X(FAST_LOAD_FIELD, FUSE_FAST_LOAD_FIELD_THEN_FUSE_FMUL_FADD)                                         \
    X(FAST_LOAD_FIELD, FUSE_FAST_LOAD_FIELD_THEN_FUSE_PAIR_FMUL_FADD_A)                                  \
    X(FAST_LOAD_FIELD, FUSE_FAST_LOAD_FIELD_THEN_FUSE_PAIR_FMUL_FADD_B)
// The f64 pairs of one dispatch (see VM_FUSE_F_PAIR_FIRST): X(first code,
// second code, the second's operand that reads the first's value), without
// their VM_FAST_ prefix, in the order of the codes: the first's code, the
// second's, A before B. Each code is VM_FAST_FADD, FSUB or FMUL, in that
// order in the enum.
#define VM_F_PAIRS_OF(X, F) X(F, FADD, A) X(F, FADD, B) X(F, FSUB, A) X(F, FSUB, B) X(F, FMUL, A) X(F, FMUL, B)
#define VM_F_PAIRS(X) VM_F_PAIRS_OF(X, FADD) VM_F_PAIRS_OF(X, FSUB) VM_F_PAIRS_OF(X, FMUL)
// The tests of a loaded byte that the loop's step, test and byte load group
// (VM_FUSE_ADD_LT_BR_ADD_LOAD_PTR_1) enters by a direct jump after the load
// (see VM_FUSE_STEP_LOAD_1_THEN_FAST_BRANCH): X(next code), without its VM_
// prefix. The branch on the byte itself comes first, apart, as it is taken
// with the byte in hand.
#define VM_STEP_LOAD_THEN_TESTS(X)                                                                     \
    X(FUSE_EQ_BR_BARE) X(FUSE_NE_BR_BARE) X(FUSE_EQ_BR) X(FUSE_NE_BR) X(FUSE_NEQ_BR_BARE)                \
    X(FUSE_NNE_BR_BARE) X(FUSE_NEQ_BR) X(FUSE_NNE_BR) X(FUSE_CONST_EQ_BR_BARE) X(FUSE_CONST_NE_BR_BARE)  \
    X(FUSE_CONST_THEN_EQ_BR_BARE) X(FUSE_CONST_THEN_NE_BR_BARE)
#define VM_STEP_LOAD_THEN(X) X(FAST_BRANCH) VM_STEP_LOAD_THEN_TESTS(X)
// The records an add that starts no group and runs in none enters by a
// direct jump (see VM_FUSE_ADD_THEN_FUSE_LOAD_PTR_ADD): X(name, code), the
// records lowered programs run most after such an add.
#define VM_ADD_THEN(X)                                                                                 \
    X(FUSE_LOAD_PTR_ADD, VM_FUSE_LOAD_PTR_ADD) X(FUSE_LOAD_PTR_ADD_BARE, VM_FUSE_LOAD_PTR_ADD_BARE)    \
    X(FUSE_MUL_ADD_LOAD_PTR_BARE, VM_FUSE_MUL_ADD_LOAD_PTR_BARE) X(AND, TAC_AND)                     \
    X(FAST_JUMP, VM_FAST_JUMP) X(FAST_STORE_GLOBAL, VM_FAST_STORE_GLOBAL)                             \
    X(FUSE_LT_BR_BARE, VM_FUSE_LT_BR_BARE) X(FUSE_CONST_THEN_AND, VM_FUSE_CONST_THEN_AND)            \
    X(FAST_SUB, VM_FAST_SUB) X(FAST_LOAD_PTR, VM_FAST_LOAD_PTR) X(FAST_STORE_PTR, VM_FAST_STORE_PTR)  \
    X(FUSE_CONST_THEN_ADDK_LOAD_PTR_BARE, VM_FUSE_CONST_THEN_ADDK_LOAD_PTR_BARE)                     \
    X(FUSE_ADD_LT_BR_BARE, VM_FUSE_ADD_LT_BR_BARE) X(FUSE_ADD_LE_BR_BARE, VM_FUSE_ADD_LE_BR_BARE)    \
    X(FUSE_K_LT_BR_BARE, VM_FUSE_K_LT_BR_BARE) X(FUSE_ADDKK_LT_BR_BARE, VM_FUSE_ADDKK_LT_BR_BARE)    \
    X(FUSE_ADDKK_LE_BR_BARE, VM_FUSE_ADDKK_LE_BR_BARE) X(CHECKED_BACK, VM_CHECKED_BACK)
// The same for an 8-byte store (a run of stores, a store and a load, a store
// ending a function) and for a byte store (a run of flags set, a flag set
// before a jump or a call).
#define VM_STORE_THEN(X)                                                                               \
    X(FAST_STORE_PTR, VM_FAST_STORE_PTR) X(FAST_LOAD_PTR, VM_FAST_LOAD_PTR) X(FUSE_RET_VOID, VM_FUSE_RET_VOID)
#define VM_STORE_1_THEN(X)                                                                             \
    X(FAST_STORE_PTR_1, VM_FAST_STORE_PTR_1) X(FAST_JUMP, VM_FAST_JUMP) X(FUSE_ADD_ARG_CALL, VM_FUSE_ADD_ARG_CALL) \
    X(CHECKED_BACK, VM_CHECKED_BACK)
// The same for a difference: a counter stepped down and tested, a
// difference stored or followed by a constant.
#define VM_SUB_THEN(X)                                                                                 \
    X(FUSE_GT_BR_BARE, VM_FUSE_GT_BR_BARE) X(FUSE_GE_BR_BARE, VM_FUSE_GE_BR_BARE)                    \
    X(FAST_STORE_PTR, VM_FAST_STORE_PTR) X(FAST_CONST, VM_FAST_CONST)                                \
    X(FUSE_K_GT_BR_BARE, VM_FUSE_K_GT_BR_BARE) X(FUSE_K_GE_BR_BARE, VM_FUSE_K_GE_BR_BARE)
// The same for a product: a hash's mix masked or reduced by a constant, a
// byte's product widened, a product stored as an array's element.
#define VM_MUL_THEN(X)                                                                                 \
    X(AND, TAC_AND) X(FAST_MODK, VM_FAST_MODK) X(FAST_ZEXT, VM_FAST_ZEXT)                            \
    X(FUSE_MUL_ADD_STORE_PTR_BARE, VM_FUSE_MUL_ADD_STORE_PTR_BARE)
// The same for a global's load: a global pointer's field or word read, the
// value tested or returned, a global counter stepped and stored back.
// The loop steps and tests an add-and-store group (VM_FUSE_ADD_STORE_PTR,
// VM_FUSE_ADD_STORE_PTR_1) enters by a direct jump after the store: an
// element set, then the index stepped and tested.
#define VM_ADD_STORE_THEN(X)                                                                           \
    X(FUSE_ADDKK_LT_BR_BARE, VM_FUSE_ADDKK_LT_BR_BARE) X(FUSE_ADDKK_LE_BR_BARE, VM_FUSE_ADDKK_LE_BR_BARE) \
    X(FUSE_ADD_LT_BR_BARE, VM_FUSE_ADD_LT_BR_BARE) X(FUSE_ADD_LE_BR_BARE, VM_FUSE_ADD_LE_BR_BARE)
#define VM_GLOBAL_THEN(X)                                                                              \
    X(FAST_LOAD_FIELD, VM_FAST_LOAD_FIELD) X(FAST_LOAD_PTR, VM_FAST_LOAD_PTR)                          \
    X(FAST_STORE_FIELD, VM_FAST_STORE_FIELD) X(FUSE_EQ_BR_BARE, VM_FUSE_EQ_BR_BARE)                    \
    X(FUSE_NE_BR_BARE, VM_FUSE_NE_BR_BARE) X(FUSE_RET, VM_FUSE_RET)                                    \
    X(FUSE_ADD_THEN_FAST_STORE_GLOBAL, VM_FUSE_ADD_THEN_FAST_STORE_GLOBAL)

// Quickened instructions written over TAC opcodes by preparation.
enum VmFastOp : u32 {
    VM_FAST_END = 1000,
    VM_FAST_REG_OVERFLOW = 1001,
    VM_FAST_ADD = 1002,
    VM_FAST_SUB = 1003,
    VM_FAST_MUL = 1004,
    VM_FAST_EQ = 1005,
    VM_FAST_NE = 1006,
    VM_FAST_LT = 1007,
    VM_FAST_LE = 1008,
    VM_FAST_GT = 1009,
    VM_FAST_GE = 1010,
    VM_FAST_LT_U = 1011,
    VM_FAST_LE_U = 1012,
    VM_FAST_GT_U = 1013,
    VM_FAST_GE_U = 1014,
    VM_FAST_SHR = 1015,
    VM_FAST_SHR_U = 1016,
    VM_FAST_LOAD = 1017,
    VM_FAST_STORE = 1018,
    VM_FAST_ARG = 1019,
    VM_FAST_CONST = 1020,
    VM_FAST_JUMP = 1021,
    VM_FAST_BRANCH = 1022,
    VM_FAST_LOAD_FIELD = 1023,
    VM_FAST_STORE_FIELD = 1024,
    VM_FAST_LOAD_PTR = 1025,
    VM_FAST_STORE_PTR = 1026,
    VM_FAST_LOAD_PTR_1 = 1027,
    // Fused codes, only in the plain loop's copy of the code. Each stands on
    // the first instruction of its group and does what the group does; the
    // group's other records stay as they were, so a jump into them works.
    // A fast comparison and the branch on its result:
    VM_FUSE_EQ_BR = 1028,
    VM_FUSE_NE_BR = 1029,
    VM_FUSE_LT_BR = 1030,
    VM_FUSE_LE_BR = 1031,
    VM_FUSE_GT_BR = 1032,
    VM_FUSE_GE_BR = 1033,
    VM_FUSE_LT_U_BR = 1034,
    VM_FUSE_LE_U_BR = 1035,
    VM_FUSE_GT_U_BR = 1036,
    VM_FUSE_GE_U_BR = 1037,
    // A fast add, then a comparison and the branch on its result:
    VM_FUSE_ADD_EQ_BR = 1038,
    VM_FUSE_ADD_NE_BR = 1039,
    VM_FUSE_ADD_LT_BR = 1040,
    VM_FUSE_ADD_LE_BR = 1041,
    VM_FUSE_ADD_GT_BR = 1042,
    VM_FUSE_ADD_GE_BR = 1043,
    VM_FUSE_ADD_LT_U_BR = 1044,
    VM_FUSE_ADD_LE_U_BR = 1045,
    VM_FUSE_ADD_GT_U_BR = 1046,
    VM_FUSE_ADD_GE_U_BR = 1047,
    // A fast mul, add or 8-byte load_ptr (with a destination), then a fast add:
    VM_FUSE_MUL_ADD = 1048,
    VM_FUSE_ADD_ADD = 1049,
    VM_FUSE_LOAD_PTR_ADD = 1050,
    // A const_int, then a comparison and the branch on its result:
    VM_FUSE_CONST_EQ_BR = 1051,
    VM_FUSE_CONST_NE_BR = 1052,
    VM_FUSE_CONST_LT_BR = 1053,
    VM_FUSE_CONST_LE_BR = 1054,
    VM_FUSE_CONST_GT_BR = 1055,
    VM_FUSE_CONST_GE_BR = 1056,
    VM_FUSE_CONST_LT_U_BR = 1057,
    VM_FUSE_CONST_LE_U_BR = 1058,
    VM_FUSE_CONST_GT_U_BR = 1059,
    VM_FUSE_CONST_GE_U_BR = 1060,
    // Calls and returns: a fast arg then a call; a fast add or sub then a
    // fast arg, or then an arg and a call; a fast add then a ret.
    VM_FUSE_ARG_CALL = 1061,
    VM_FUSE_ADD_ARG = 1062,
    VM_FUSE_SUB_ARG = 1063,
    VM_FUSE_ADD_ARG_CALL = 1064,
    VM_FUSE_SUB_ARG_CALL = 1065,
    VM_FUSE_ADD_RET = 1066,
    // A call whose callee (operand A) is a function of the module: the range
    // test was made at preparation (the module's functions only grow).
    VM_FUSE_CALL = 1067,
    // An array element's address formed and used in one step: a fast mul, a
    // fast add writing the address, then the 8-byte store_ptr through it, or
    // the 8-byte load_ptr (with a destination) through it and a fast add.
    VM_FUSE_MUL_ADD_STORE_PTR = 1068,
    VM_FUSE_MUL_ADD_LOAD_PTR_ADD = 1069,
    // A ret of a register from a function whose return kind the caller's
    // destination takes as it is.
    VM_FUSE_RET = 1070,
    // The two array groups where the product, the address and the loaded
    // value are each read only by the next member (nowhere else in the
    // function): they stay in machine registers and only the group's last
    // result is written.
    VM_FUSE_MUL_ADD_STORE_PTR_BARE = 1071,
    VM_FUSE_MUL_ADD_LOAD_PTR_ADD_BARE = 1072,
    // An 8-byte load_ptr and the fast add after it, where the loaded value
    // is read by that add alone (as one operand): only the sum is written.
    VM_FUSE_LOAD_PTR_ADD_BARE = 1073,
    // That pair, then a fast add, an unsigned < of its sum and the branch on
    // it (a loop stepping a pointer up to an end address).
    VM_FUSE_LOAD_PTR_ADD_STEP_LT_U_BR = 1074,
    // A fast code of both loops, after the fused ones: a cast that leaves the
    // bits as they are (between 64-bit integers and pointers, or a float to
    // its own kind) copies its register.
    VM_FAST_MOV = 1075,
    // That copy, then an unsigned < reading it and the branch on it: the
    // index check lowering makes of an index that is cast to u64 first.
    VM_FUSE_MOV_LT_U_BR = 1076,
    // Fast codes of both loops for instructions whose work preparation can
    // pick from the kinds, instead of the general handler looking them up at
    // every run.
    // A global's address: operand B is 1 where the global's word holds the
    // address of its block (a global with storage), 0 where it is the word.
    VM_FAST_GLOBAL_ADDR = 1077,
    // Integer casts that wrap or extend: A & B (the mask of the width), and
    // A sign-extended from the bit width 64 - B (B the shift).
    VM_FAST_ZEXT = 1078,
    VM_FAST_SEXT = 1079,
    // A signed integer to f64; an f64 to a signed integer (out of range and
    // NaN give the lowest i64, as the general cast does).
    VM_FAST_I2F = 1080,
    VM_FAST_F2I = 1081,
    // f64 arithmetic, then f32 arithmetic.
    VM_FAST_FADD = 1082,
    VM_FAST_FSUB = 1083,
    VM_FAST_FMUL = 1084,
    VM_FAST_FDIV = 1085,
    VM_FAST_SADD = 1086,
    VM_FAST_SSUB = 1087,
    VM_FAST_SMUL = 1088,
    VM_FAST_SDIV = 1089,
    // f64 comparisons (eq, ne, lt, le, gt, ge), then f32 ones.
    VM_FAST_FEQ = 1090,
    VM_FAST_FNE = 1091,
    VM_FAST_FLT = 1092,
    VM_FAST_FLE = 1093,
    VM_FAST_FGT = 1094,
    VM_FAST_FGE = 1095,
    VM_FAST_SEQ = 1096,
    VM_FAST_SNE = 1097,
    VM_FAST_SLT = 1098,
    VM_FAST_SLE = 1099,
    VM_FAST_SGT = 1100,
    VM_FAST_SGE = 1101,
    // Signed comparisons of narrow integers: each operand is first extended
    // from its width as its kind says. `extra` holds A's shift (bits 0-7),
    // B's shift (8-15) and whether each is signed (bits 16 and 17).
    VM_FAST_NEQ = 1102,
    VM_FAST_NNE = 1103,
    VM_FAST_NLT = 1104,
    VM_FAST_NLE = 1105,
    VM_FAST_NGT = 1106,
    VM_FAST_NGE = 1107,
    // 64-bit integer division and remainder, signed then unsigned; a zero
    // divisor traps (or is caught) as in the general handler.
    VM_FAST_DIV = 1108,
    VM_FAST_MOD = 1109,
    VM_FAST_DIV_U = 1110,
    VM_FAST_MOD_U = 1111,
    // Those f64, f32 and narrow comparisons and the branch on the result
    // (plain loop only), in the order of their comparisons.
    VM_FUSE_FEQ_BR = 1112,
    VM_FUSE_FNE_BR = 1113,
    VM_FUSE_FLT_BR = 1114,
    VM_FUSE_FLE_BR = 1115,
    VM_FUSE_FGT_BR = 1116,
    VM_FUSE_FGE_BR = 1117,
    VM_FUSE_SEQ_BR = 1118,
    VM_FUSE_SNE_BR = 1119,
    VM_FUSE_SLT_BR = 1120,
    VM_FUSE_SLE_BR = 1121,
    VM_FUSE_SGT_BR = 1122,
    VM_FUSE_SGE_BR = 1123,
    VM_FUSE_NEQ_BR = 1124,
    VM_FUSE_NNE_BR = 1125,
    VM_FUSE_NLT_BR = 1126,
    VM_FUSE_NLE_BR = 1127,
    VM_FUSE_NGT_BR = 1128,
    VM_FUSE_NGE_BR = 1129,
    // A fast code of both loops: a 1-byte store through a pointer.
    VM_FAST_STORE_PTR_1 = 1130,
    // Pairs the plain loop runs as one group, the ones most frequent across
    // lowered programs: an add and an 8-byte or 1-byte load or store through
    // the address it makes; constants in a row; a copy before the copied
    // index check.
    VM_FUSE_ADD_LOAD_PTR = 1131,
    VM_FUSE_CONST_CONST = 1132,
    VM_FUSE_MOV_MOV_LT_U_BR = 1133,
    VM_FUSE_ADD_STORE_PTR = 1134,
    VM_FUSE_ADD_STORE_PTR_1 = 1135,
    VM_FUSE_ADD_LOAD_PTR_1 = 1136,
    // A global's address, then the copy, the product-and-sum or the add
    // after it (their records keep their own codes).
    VM_FUSE_GLOBAL_ADDR_MOV = 1137,
    VM_FUSE_GLOBAL_ADDR_MUL_ADD = 1138,
    VM_FUSE_GLOBAL_ADDR_ADD = 1139,
    // A fast mul, a fast add writing the address and the 8-byte load_ptr
    // (with a destination) through it; the bare form writes only the loaded
    // value, where the product and the address are read by the next member
    // alone.
    VM_FUSE_MUL_ADD_LOAD_PTR = 1140,
    VM_FUSE_MUL_ADD_LOAD_PTR_BARE = 1141,
    // A global's address, then the copies before the copied index check.
    VM_FUSE_GLOBAL_ADDR_MOV_MOV_LT_U_BR = 1142,
    // An f64 product, then the f64 add after it.
    VM_FUSE_FMUL_FADD = 1143,
    // A jump to a fast add, a comparison and the branch on it (the step and
    // test of a loop): the group at the target runs without a dispatch, in
    // the order of the comparisons.
    VM_FUSE_JUMP_ADD_EQ_BR = 1144,
    VM_FUSE_JUMP_ADD_NE_BR = 1145,
    VM_FUSE_JUMP_ADD_LT_BR = 1146,
    VM_FUSE_JUMP_ADD_LE_BR = 1147,
    VM_FUSE_JUMP_ADD_GT_BR = 1148,
    VM_FUSE_JUMP_ADD_GE_BR = 1149,
    VM_FUSE_JUMP_ADD_LT_U_BR = 1150,
    VM_FUSE_JUMP_ADD_LE_U_BR = 1151,
    VM_FUSE_JUMP_ADD_GT_U_BR = 1152,
    VM_FUSE_JUMP_ADD_GE_U_BR = 1153,
    // A field's access: an add of a register every read of which sees one
    // constant, and the 8-byte load or store through the sum. The plain copy
    // keeps the other operand in A and the constant in B; the bare forms
    // write no sum, where the access alone reads it.
    VM_FUSE_ADDK_LOAD_PTR = 1154,
    VM_FUSE_ADDK_LOAD_PTR_BARE = 1155,
    VM_FUSE_ADDK_STORE_PTR_BARE = 1156,
    // A return without a value from a function whose caller takes it as it
    // is (the value is 0).
    VM_FUSE_RET_VOID = 1157,
    // An argument of a call of a module function with a body (the plain
    // copy's): staged without its kind, which only a C call reads.
    VM_FAST_ARG_BODY = 1158,
    // A global's word read into a register and written from one (an index
    // of no sign; the handlers still bound it by the machine's table).
    VM_FAST_LOAD_GLOBAL = 1159,
    VM_FAST_STORE_GLOBAL = 1160,
    // An unsigned index check whose true target starts the bare mul, add
    // and load group: the element is loaded in the same dispatch (the
    // group keeps its own record for other ways in).
    VM_FUSE_LT_U_BR_MUL_ADD_LOAD_PTR_BARE = 1161,
    // A loop's step, test and branch whose taken target starts the add and
    // byte load group (the next element of a string or byte array): the
    // load runs in the same dispatch.
    VM_FUSE_ADD_LT_BR_ADD_LOAD_PTR_1 = 1162,
    // The comparison-and-branch groups (alone, after an add, after a
    // constant; then the kinds' ones) where the branch is the only reader
    // of the comparison's result: the result is not written. Each in the
    // order of the group it stands for.
    VM_FUSE_EQ_BR_BARE = 1163,
    VM_FUSE_NE_BR_BARE = 1164,
    VM_FUSE_LT_BR_BARE = 1165,
    VM_FUSE_LE_BR_BARE = 1166,
    VM_FUSE_GT_BR_BARE = 1167,
    VM_FUSE_GE_BR_BARE = 1168,
    VM_FUSE_LT_U_BR_BARE = 1169,
    VM_FUSE_LE_U_BR_BARE = 1170,
    VM_FUSE_GT_U_BR_BARE = 1171,
    VM_FUSE_GE_U_BR_BARE = 1172,
    VM_FUSE_ADD_EQ_BR_BARE = 1173,
    VM_FUSE_ADD_NE_BR_BARE = 1174,
    VM_FUSE_ADD_LT_BR_BARE = 1175,
    VM_FUSE_ADD_LE_BR_BARE = 1176,
    VM_FUSE_ADD_GT_BR_BARE = 1177,
    VM_FUSE_ADD_GE_BR_BARE = 1178,
    VM_FUSE_ADD_LT_U_BR_BARE = 1179,
    VM_FUSE_ADD_LE_U_BR_BARE = 1180,
    VM_FUSE_ADD_GT_U_BR_BARE = 1181,
    VM_FUSE_ADD_GE_U_BR_BARE = 1182,
    VM_FUSE_CONST_EQ_BR_BARE = 1183,
    VM_FUSE_CONST_NE_BR_BARE = 1184,
    VM_FUSE_CONST_LT_BR_BARE = 1185,
    VM_FUSE_CONST_LE_BR_BARE = 1186,
    VM_FUSE_CONST_GT_BR_BARE = 1187,
    VM_FUSE_CONST_GE_BR_BARE = 1188,
    VM_FUSE_CONST_LT_U_BR_BARE = 1189,
    VM_FUSE_CONST_LE_U_BR_BARE = 1190,
    VM_FUSE_CONST_GT_U_BR_BARE = 1191,
    VM_FUSE_CONST_GE_U_BR_BARE = 1192,
    VM_FUSE_FEQ_BR_BARE = 1193,
    VM_FUSE_FNE_BR_BARE = 1194,
    VM_FUSE_FLT_BR_BARE = 1195,
    VM_FUSE_FLE_BR_BARE = 1196,
    VM_FUSE_FGT_BR_BARE = 1197,
    VM_FUSE_FGE_BR_BARE = 1198,
    VM_FUSE_SEQ_BR_BARE = 1199,
    VM_FUSE_SNE_BR_BARE = 1200,
    VM_FUSE_SLT_BR_BARE = 1201,
    VM_FUSE_SLE_BR_BARE = 1202,
    VM_FUSE_SGT_BR_BARE = 1203,
    VM_FUSE_SGE_BR_BARE = 1204,
    VM_FUSE_NEQ_BR_BARE = 1205,
    VM_FUSE_NNE_BR_BARE = 1206,
    VM_FUSE_NLT_BR_BARE = 1207,
    VM_FUSE_NLE_BR_BARE = 1208,
    VM_FUSE_NGT_BR_BARE = 1209,
    VM_FUSE_NGE_BR_BARE = 1210,
    // The last two arguments of a call of a module function with a body
    // (an argument staged without its kind, then the argument and the call
    // group): the callee's frame gets both in one dispatch.
    VM_FUSE_ARG_ARG_CALL = 1211,
    // A constant (starting no group and in none) and the record after it,
    // which the plain loop enters by a direct jump instead of a dispatch:
    // the records lowered programs run most often after a constant.
    VM_FUSE_CONST_THEN_ADDK_LOAD_PTR = 1212,
    VM_FUSE_CONST_THEN_ADDK_LOAD_PTR_BARE = 1213,
    VM_FUSE_CONST_THEN_ADDK_STORE_PTR_BARE = 1214,
    VM_FUSE_CONST_THEN_RET = 1215,
    VM_FUSE_CONST_THEN_ARG_CALL = 1216,
    VM_FUSE_CONST_THEN_MUL = 1217,
    VM_FUSE_CONST_THEN_MUL_ADD_LOAD_PTR = 1218,
    VM_FUSE_CONST_THEN_MUL_ADD = 1219,
    VM_FUSE_CONST_THEN_ADD = 1220,
    VM_FUSE_CONST_THEN_SUB = 1221,
    VM_FUSE_CONST_THEN_GLOBAL_ADDR = 1222,
    VM_FUSE_CONST_THEN_LOAD_GLOBAL = 1223,
    VM_FUSE_CONST_THEN_MOV = 1224,
    VM_FUSE_CONST_THEN_BRANCH = 1225,
    VM_FUSE_CONST_THEN_AND = 1226,
    VM_FUSE_CONST_THEN_EQ_BR_BARE = 1227,
    VM_FUSE_CONST_THEN_NE_BR_BARE = 1228,
    VM_FUSE_CONST_THEN_LT_BR_BARE = 1229,
    VM_FUSE_CONST_THEN_LE_BR_BARE = 1230,
    VM_FUSE_CONST_THEN_GT_BR_BARE = 1231,
    VM_FUSE_CONST_THEN_GE_BR_BARE = 1232,
    // The fast 64-bit division and remainder (signed, then unsigned) by a
    // register every read of which sees one nonzero constant (plain copy
    // only): a multiply by the constant's reciprocal and shifts. B holds the
    // multiplier (or, for a power of two, the signed bias mask), `extra` the
    // shift and the VM_DIVK_ flags, `extra_reg` the divisor's register.
    VM_FAST_DIVK = 1233,
    VM_FAST_MODK = 1234,
    VM_FAST_DIVK_U = 1235,
    VM_FAST_MODK_U = 1236,
    // A load group whose next record starts a branch or compare-and-branch
    // group (a loaded word or byte tested at once: a probe, a flag, a
    // field's state), or an element's load group before one of the records
    // VM_LOAD_THEN_PAIRS lists after the tests: the group, then that record
    // entered by a direct jump instead of a dispatch. One code per pair of VM_LOAD_THEN_PAIRS, from
    // VM_FUSE_LOAD_THEN_FIRST on.
#define VM_LOAD_THEN_CODE(G, S) VM_FUSE_##G##_THEN_##S,
    VM_LOAD_THEN_PAIRS(VM_LOAD_THEN_CODE)
#undef VM_LOAD_THEN_CODE
    // A loop's step, test and byte load group (VM_FUSE_ADD_LT_BR_ADD_LOAD_PTR_1)
    // whose load's next record tests the byte (a string scanned to a
    // delimiter, a flag array probed): the group, then that record entered
    // by a direct jump instead of a dispatch, a branch on the byte taken in
    // the same dispatch. One code per record of VM_STEP_LOAD_THEN, from
    // VM_FUSE_STEP_LOAD_1_THEN_FAST_BRANCH on.
#define VM_STEP_LOAD_THEN_CODE(S) VM_FUSE_STEP_LOAD_1_THEN_##S,
    VM_STEP_LOAD_THEN(VM_STEP_LOAD_THEN_CODE)
#undef VM_STEP_LOAD_THEN_CODE
    // An add (starting no group and in none) and the record after it, which
    // the plain loop enters by a direct jump instead of a dispatch. One code
    // per record of VM_ADD_THEN, from VM_FUSE_ADD_THEN_FUSE_LOAD_PTR_ADD on.
#define VM_ADD_THEN_CODE(S, C) VM_FUSE_ADD_THEN_##S,
    VM_ADD_THEN(VM_ADD_THEN_CODE)
#undef VM_ADD_THEN_CODE
    VM_FUSE_ADD_THEN_END,
    // A difference (starting no group and in none) and the record after it,
    // likewise: one code per record of VM_SUB_THEN, from
    // VM_FUSE_SUB_THEN_FUSE_GT_BR_BARE (VM_FUSE_ADD_THEN_END) on.
    VM_FUSE_SUB_THEN_BEFORE = VM_FUSE_ADD_THEN_END - 1,
#define VM_SUB_THEN_CODE(S, C) VM_FUSE_SUB_THEN_##S,
    VM_SUB_THEN(VM_SUB_THEN_CODE)
#undef VM_SUB_THEN_CODE
    VM_FUSE_SUB_THEN_END,
    // The loop's step, test and byte load groups of VM_STEP_LOAD_THEN whose
    // comparison the branch alone reads: it is not written, nor the byte
    // where the branch on it alone reads it. One code per record of
    // VM_STEP_LOAD_THEN, from VM_FUSE_STEP_LOAD_1_BARE_THEN_FAST_BRANCH
    // (VM_FUSE_SUB_THEN_END) on.
    VM_FUSE_STEP_LOAD_BARE_BEFORE = VM_FUSE_SUB_THEN_END - 1,
#define VM_STEP_LOAD_BARE_CODE(S) VM_FUSE_STEP_LOAD_1_BARE_THEN_##S,
    VM_STEP_LOAD_THEN(VM_STEP_LOAD_BARE_CODE)
#undef VM_STEP_LOAD_BARE_CODE
    VM_FUSE_STEP_LOAD_BARE_END,
    // A store (starting no group and in none) and the record after it,
    // likewise: one code per record of VM_STORE_THEN from
    // VM_FUSE_STORE_THEN_FAST_STORE_PTR (VM_FUSE_STEP_LOAD_BARE_END) on, then
    // one per record of VM_STORE_1_THEN for a byte store.
    VM_FUSE_STORE_THEN_BEFORE = VM_FUSE_STEP_LOAD_BARE_END - 1,
#define VM_STORE_THEN_CODE(S, C) VM_FUSE_STORE_THEN_##S,
    VM_STORE_THEN(VM_STORE_THEN_CODE)
#undef VM_STORE_THEN_CODE
    VM_FUSE_STORE_THEN_END,
    VM_FUSE_STORE_1_THEN_BEFORE = VM_FUSE_STORE_THEN_END - 1,
#define VM_STORE_1_THEN_CODE(S, C) VM_FUSE_STORE_1_THEN_##S,
    VM_STORE_1_THEN(VM_STORE_1_THEN_CODE)
#undef VM_STORE_1_THEN_CODE
    VM_FUSE_STORE_1_THEN_END,
    // A product (starting no group and in none) and the record after it,
    // likewise: one code per record of VM_MUL_THEN, from
    // VM_FUSE_MUL_THEN_AND (VM_FUSE_STORE_1_THEN_END) on.
    VM_FUSE_MUL_THEN_BEFORE = VM_FUSE_STORE_1_THEN_END - 1,
#define VM_MUL_THEN_CODE(S, C) VM_FUSE_MUL_THEN_##S,
    VM_MUL_THEN(VM_MUL_THEN_CODE)
#undef VM_MUL_THEN_CODE
    VM_FUSE_MUL_THEN_END,
    // A global's load (starting no group and in none) and the record after
    // it, likewise: one code per record of VM_GLOBAL_THEN, from
    // VM_FUSE_GLOBAL_THEN_FAST_LOAD_FIELD (VM_FUSE_MUL_THEN_END) on.
    VM_FUSE_GLOBAL_THEN_BEFORE = VM_FUSE_MUL_THEN_END - 1,
#define VM_GLOBAL_THEN_CODE(S, C) VM_FUSE_GLOBAL_THEN_##S,
    VM_GLOBAL_THEN(VM_GLOBAL_THEN_CODE)
#undef VM_GLOBAL_THEN_CODE
    VM_FUSE_GLOBAL_THEN_END,
    // An add-and-store group (starting no group and in none) and the record
    // after the store, likewise: one code per record of VM_ADD_STORE_THEN
    // from VM_FUSE_ADD_STORE_THEN_FUSE_ADDKK_LT_BR_BARE (VM_FUSE_GLOBAL_THEN_END)
    // on for the 8-byte store, then one per record for the byte store.
    VM_FUSE_ADD_STORE_THEN_BEFORE = VM_FUSE_GLOBAL_THEN_END - 1,
#define VM_ADD_STORE_THEN_CODE(S, C) VM_FUSE_ADD_STORE_THEN_##S,
    VM_ADD_STORE_THEN(VM_ADD_STORE_THEN_CODE)
#undef VM_ADD_STORE_THEN_CODE
    VM_FUSE_ADD_STORE_THEN_END,
    VM_FUSE_ADD_STORE_1_THEN_BEFORE = VM_FUSE_ADD_STORE_THEN_END - 1,
#define VM_ADD_STORE_1_THEN_CODE(S, C) VM_FUSE_ADD_STORE_1_THEN_##S,
    VM_ADD_STORE_THEN(VM_ADD_STORE_1_THEN_CODE)
#undef VM_ADD_STORE_1_THEN_CODE
    VM_FUSE_ADD_STORE_1_THEN_END,
    // The first record of a function with a loop whose entry block starts
    // with two or more constants written nowhere else but by the same
    // constants (plain copy only): where the frame holds them from the
    // function's last run in it (VmFrame::kept) the run goes on at the index
    // in `extra_reg`, past them; else it marks the frame and runs them, the
    // first by its own code (kept in `extra`).
    VM_FUSE_ENTRY_PAST = VM_FUSE_ADD_STORE_1_THEN_END,
    // A comparison-and-branch group whose branch alone reads the result and
    // whose operand B is a register every read of which sees one constant:
    // the constant is read from the plain copy's record instead (see
    // vm_record_const), in the order of the comparisons. Then the same for a
    // loop's step and test whose step is such a register too (the step's
    // constant in the add's record, the bound's in the comparison's).
    VM_FUSE_K_EQ_BR_BARE,
    VM_FUSE_K_NE_BR_BARE,
    VM_FUSE_K_LT_BR_BARE,
    VM_FUSE_K_LE_BR_BARE,
    VM_FUSE_K_GT_BR_BARE,
    VM_FUSE_K_GE_BR_BARE,
    VM_FUSE_K_LT_U_BR_BARE,
    VM_FUSE_K_LE_U_BR_BARE,
    VM_FUSE_K_GT_U_BR_BARE,
    VM_FUSE_K_GE_U_BR_BARE,
    VM_FUSE_ADDKK_EQ_BR_BARE,
    VM_FUSE_ADDKK_NE_BR_BARE,
    VM_FUSE_ADDKK_LT_BR_BARE,
    VM_FUSE_ADDKK_LE_BR_BARE,
    VM_FUSE_ADDKK_GT_BR_BARE,
    VM_FUSE_ADDKK_GE_BR_BARE,
    VM_FUSE_ADDKK_LT_U_BR_BARE,
    VM_FUSE_ADDKK_LE_U_BR_BARE,
    VM_FUSE_ADDKK_GT_U_BR_BARE,
    VM_FUSE_ADDKK_GE_U_BR_BARE,
    // A VM_FUSE_K_EQ_BR_BARE group whose false way (forwards) is another
    // test of a constant, as a chain of them gives (plain copy only): the
    // false way enters that test by a direct jump, a group of one of these
    // two codes (CHAIN) or a VM_FUSE_K_EQ_BR_BARE group (CHAIN_END).
    VM_FUSE_K_EQ_CHAIN,
    VM_FUSE_K_EQ_CHAIN_END,
    // A constant whose next record is a constant too (plain copy): both are
    // written by this record's dispatch, the run going on after the second,
    // which keeps its own code for a transfer that enters it.
    VM_FUSE_CONST_PAIR,
    // A VM_FUSE_ARG_CALL record marked as the one argument of a call of a
    // function with a body (plain copy): its handler pushes without testing
    // the mark.
    VM_FUSE_ARG_CALL_ONE,
    // The checked loop's copy only: a jump backwards (to its own record or
    // one before it), which counts the back edge and goes on at the target
    // (A the target's index, `extra_reg` its byte offset in the copy).
    VM_CHECKED_BACK,
    // An f64 sum, difference or product whose value the next record (a sum,
    // difference or product of its own code) reads once, as its operand A or
    // B (plain copy): both in one dispatch, the first value handed on in a
    // machine register, and not written where the second alone reads it. One
    // code per VM_F_PAIRS entry from VM_FUSE_F_PAIR_FIRST on, then one per
    // entry for the pairs that write the first value (VM_FUSE_F_PAIR_KEPT).
#define VM_F_PAIR_CODE(F, S, P) VM_FUSE_PAIR_##F##_##S##_##P,
    VM_F_PAIRS(VM_F_PAIR_CODE)
#undef VM_F_PAIR_CODE
#define VM_F_PAIR_KEPT_CODE(F, S, P) VM_FUSE_PAIR_KEPT_##F##_##S##_##P,
    VM_F_PAIRS(VM_F_PAIR_KEPT_CODE)
#undef VM_F_PAIR_KEPT_CODE
    VM_FUSE_F_PAIR_END,
    // Tail calls (plain copy): a module call of a function with a body whose
    // result (nothing, for a void call) the caller's next record returns, as
    // VM_FUSE_ARG_CALL_ONE, VM_FUSE_ARG_ARG_CALL and VM_FUSE_CALL groups.
    // Where the running frame returns straight to its caller (back_in) and
    // nothing must see the frames, the callee takes over the running frame,
    // so its return goes straight to the caller's caller; else each runs as
    // its ordinary group. The callee's stack bytes count as one deeper, so
    // a tail recursion meets the stack limit where an ordinary one would.
    // Preparation marks only callers whose frame nothing can point into.
    VM_FUSE_TAIL_ARG_CALL_ONE = VM_FUSE_F_PAIR_END,
    VM_FUSE_TAIL_ARG_ARG_CALL,
    VM_FUSE_TAIL_CALL,
    // A constant (starting no group and in none) that is the argument of
    // such a VM_FUSE_TAIL_ARG_CALL_ONE group, which it enters by a direct
    // jump.
    VM_FUSE_CONST_THEN_TAIL_ONE,
    VM_FUSE_TAIL_END,
    VM_FUSE_F_PAIR_KEPT = VM_FUSE_PAIR_KEPT_FADD_FADD_A,
    VM_FUSE_F_PAIR_FIRST = VM_CHECKED_BACK + 1,
    VM_FUSE_LOAD_THEN_FIRST = VM_FAST_MODK_U + 1,
    VM_FUSE_LOAD_THEN_END = VM_FUSE_STEP_LOAD_1_THEN_FAST_BRANCH,
    VM_FUSE_STEP_LOAD_THEN_END = VM_FUSE_ADD_THEN_FUSE_LOAD_PTR_ADD,
    VM_FUSE_LAST = VM_FUSE_TAIL_END - 1,  // the last code of all
};
static_assert(VM_FUSE_LAST <= 0xFFFF, "the codes fit an instruction's 16-bit opcode");

// The flags of a VM_FAST_DIVK record's `extra`, above its shift (bits 0-6):
// a power of two (a shift, after the signed bias), the unsigned multiplier
// needing the add step, a negative signed divisor.
enum : u32 {
    VM_DIVK_SHIFT_MASK = 0x7F,
    VM_DIVK_POW2 = 0x100,
    VM_DIVK_ADD = 0x200,
    VM_DIVK_NEG = 0x400,
};

enum : u32 {
    VM_MAX_ARGS = 64,
    VM_FRAME_STORAGE_LIMIT = 1048576,
    VM_STACK_LIMIT = 67108864,
    VM_CB_SLOTS = 4096,
    VM_LIB_CACHE = 32,
    VM_BUDGET_STEP = 256,
    // Native stack a callback from C needs left to start: more than one
    // level of nesting (the C caller, the boundary and the interpreter) takes.
    VM_CB_STACK_RESERVE = 262144,
};

// A region of a machine's own blocks: the free room of its newest chunk
// and its chunks, newest first (each chunk's first word names the one
// before). Its blocks are freed with it.
struct VmRegion {
    u8 *room;
    u64 left;
    void *chunks;
};

struct VmState {
    TacModule *module;
    u64 *globals;
    u32 global_count;
    char lib_dir[512];
    char home_dir[512];
    const char *const *args;
    u32 argc;
    VmHotOps *hot_ops;
    ExternLibCache *lib_cache;
    VmHostAlloc host_alloc;
    VmHostFree host_free;
    void *alloc_user;
    HostBlockHeader *host_blocks;
    VmPreparedFn *prepared_fns;
    ZirkArena *opt_arena;
    u8 *recursive_fns;
    bool optimize;
    bool keep_calls;  // no tiny leaf spliced in the plain run (zirk_vm_set_keep_calls)
    VmFrame **frames;  // frame_cap entries and a null one behind them
    u32 frame_cap;
    u32 depth;
    char trap_buf[512];
    u64 call_args[VM_MAX_ARGS];
    u32 call_arg_types[VM_MAX_ARGS];
    const char *error;
    bool trapped;
    bool expect_trap;
    bool trap_caught;
    bool test_aborted;
    u32 expect_depth;
    u32 expect_pc;
    i64 *live_allocs;
    i64 *total_allocs;
    VmHostHook host_hook;
    void *host_instance;
    VmHostHook intrinsic_hook;
    void *intrinsic_user;
    bool intercept_rt_alloc;
    VmGateHook gate_hook;
    bool checked;
    bool suspended;
    bool park_requested;
    u32 run_depth;
    i32 budget_countdown;
    // The checked loop's back edges count down edge_countdown alone: while it
    // is above 1, that many less one edges are taken from the budget and
    // known to stay within the iteration limit (vm_edges_arm). edge_span is
    // its value when set; 0 when nothing is set aside (the count is then 1).
    // edge_wrap: they were set aside beyond the budget, with no hook to call
    // (see vm_edges_arm).
    i32 edge_countdown, edge_span;
    bool edge_wrap;
    VmBudgetHook budget_hook;
    i64 iter_limit, iter_count;
    i64 fuel, instr_count;
    i64 depth_limit;
    i64 mem_limit, mem_used;
    i64 string_limit;
    u32 trap_kind;
    bool want_trace, trace_taken;
    u32 trace_count, trace_cap;
    VmTraceEntry *trace;
    HotReloadState *hot;
    u32 code_gen;
    VmState *root;
    VmThreadGroup *group;
    i32 *cb_map;
    bool threads;
    u64 *extern_addrs;
    struct VmPlanCache *plans;  // the root's planned C calls, shared with its workers
    u64 prep_stamps;  // the root's count of preparations
    // The root's marks of the globals some function of the module stores
    // the word of (global_count entries, for the module of stored_fns
    // functions); null until a preparation needs them.
    u8 *stored_words;
    u32 stored_fns;
    u8 rt_lib_state;  // the root's look-up of the runtime library: 0 not yet, 1 absent, 2 loaded
    // The frames' own region (see vm_frame_take), each machine its own, and
    // the root's region of prepared code (see vm_code_take).
    VmRegion frame_region;
    VmRegion code_region;
};

// Process-wide defaults for machines created without options.
void zirk_vm_set_lib_dir(const char *bytes, u32 len);
void zirk_vm_set_home_dir(const char *dir);
// Whether machines may load C libraries at all (default on). The language
// server turns it off: opening a folder in an editor must never load a
// library that compile-time code names; such a call fails as a library that
// cannot be loaded.
void zirk_vm_set_native_libs(bool allowed);
void zirk_vm_set_hot(VmHotOps *ops);
void zirk_vm_set_optimize(bool on);
// Machines made after it keep every call a call in their plain run too
// (default off: the plain run splices tiny leaves into their callers), for
// tests that look at the call path itself.
void zirk_vm_set_keep_calls(bool on);
i64 zirk_vm_set_fuel(i64 fuel);
void zirk_vm_set_args(const char *const *args, u32 argc);

VmState *zirk_vm_create(TacModule *m, const VmOptions *opts);
void zirk_vm_destroy(VmState *vm);
void vm_destroy(VmState *vm);
bool zirk_vm_reset(VmState *vm);
u64 *zirk_vm_global_slot(VmState *vm, u32 index);
u32 zirk_vm_lib_count(VmState *vm);
void zirk_vm_run_inits(VmState *vm);
u64 zirk_vm_call(VmState *vm, u32 fn, const u64 *args, u32 argc);
u64 zirk_vm_resume(VmState *vm, u32 base_depth);
i64 zirk_vm_main(VmState *vm);
i64 zirk_vm_run(TacModule *m);
i64 zirk_vm_test(VmState *vm, i32 setup, u32 test, i32 teardown);
i64 zirk_vm_run_test(TacModule *m, i32 setup, u32 test, i32 teardown);
i64 zirk_vm_run_fn(TacModule *m, u32 fn);
void vm_report_trap(VmState *vm, const char *text);
SourcePos zirk_vm_frame_loc(VmState *vm, const VmFrame *f);
// The bytes of the running frames as the stack limit counts them: the top
// frame's count (0 with no frame running).
inline i64 vm_stack_bytes(const VmState *vm) { return vm->depth ? vm->frames[vm->depth - 1]->stack_top : 0; }
bool zirk_vm_fn_running(VmState *vm, u32 fn);
// Hot reload's operations on the prepared table and the frames.
void zirk_vm_forget_fn(VmState *vm, u32 fn);
bool zirk_vm_fns_grown(VmState *vm, u32 old_count);
void zirk_vm_retire_fn(VmState *vm, u32 a, u32 b);

// Memory (every block of a machine goes through these).
void *zirk_vm_alloc(VmState *vm, u64 size);
void *vm_alloc(VmState *vm, u64 size, bool zero);
void vm_dealloc(VmState *vm, void *p);
void *vm_resize(VmState *vm, void *p, u64 size);
void zirk_vm_mem_take(VmState *vm, void *p);
// Counts block p against the memory limit; false, with the trap pending and
// nothing counted, when it does not fit (the caller frees or drops it).
bool vm_mem_take(VmState *vm, void *p, const SourcePos *pos);
// The same for a block that is kept either way: counted even when refused,
// so its release later uncounts what was counted.
bool vm_mem_keep(VmState *vm, void *p, const SourcePos *pos);
void zirk_vm_count_alloc(VmState *vm, i64 n);
void vm_find_live_counter(VmState *vm);
void zirk_vm_string_drop(VmState *vm, StringDesc *s);

// Frames and preparation.
VmFrame *vm_push_frame(VmState *vm, u32 fn, const u64 *args, u32 argc, const SourcePos *pos);
void vm_take_trace(VmState *vm);

// Threads.
bool vm_threads_allowed(VmState *vm);

// Callback slots: the C-callable address of function `fn` (0 when none).
u64 vm_cb_address(VmState *vm, u32 fn);

// Embedding: a machine made with a host allocator made ready for a fresh
// run of its program (what the runs made is freed, the globals start over,
// the prepared functions, frames and C-call plans stay). `mark` is the
// caller's record of the machine's block list at the last rewind (null at
// first). False when the machine cannot be reused (it loaded a library,
// handed out callbacks, runs threads or hot reload): destroy it instead.
bool zirk_vm_embed_rewind(VmState *vm, HostBlockHeader **mark);
// zirk_vm_call for an embedder's calls at the top of a machine: a function
// prepared before whose frame is made takes the loops' short push.
u64 zirk_vm_embed_call(VmState *vm, u32 fn, const u64 *args, u32 argc);
