// The code-generation result: what a native code generator hands to the
// executable and object writers. One record per generated module; it and its
// tables live in the caller's arena, only the code bytes are a heap block that
// the caller frees once the file is written.
#pragma once

#include "../front/arena.h"
#include "../front/target.h"
#include "../tac/tac.h"

// What a 32-bit field in the code refers to. Only kinds 2, 3 and 4 reach a
// result's fixup table: the generators resolve the others themselves.
enum FixupKind : u32 {
    FIXUP_CALL = 0,         // E8 rel32 / lea of a function: target function index
    FIXUP_BLOCK = 1,        // branch to a block of the same function
    FIXUP_IMPORT_SLOT = 2,  // FF 15 through the import slot: target function index
    FIXUP_STRING = 3,       // rip-relative address of a string
    FIXUP_GLOBAL = 4,       // rip-relative address of a global
    FIXUP_ADR = 5,          // ARM64 function address (not produced on x86-64)
};

// A 32-bit displacement relative to the end of the field (target - field - 4).
struct CodegenFixup {
    u32 kind;  // FixupKind
    u32 offset;  // of the 4-byte field, absolute in the code bytes
    u32 target;
};

struct CodegenFunction {
    const char *name;  // not copied
    u32 name_len;
    const char *link_name;  // export or import symbol; null when none
    u32 link_name_len;
    u32 code_offset;
    u32 code_size;  // 0: no code of its own in this result
    u32 frame_size;  // bytes the prologue subtracts from rsp
    u8 *unwind;      // a complete Win64 UNWIND_INFO, or null (the writer builds the standard one)
    u32 unwind_len;
    u8 exported;
    u8 pub;
    u8 lib_export;
};

// An imported function, or (symbol null) a library linked for its own sake.
struct CodegenImport {
    const char *symbol;
    u32 symbol_len;
    const char *library;  // NUL-terminated file name
    u32 library_len;
    u32 fn_index;
};

struct CodegenString {
    const char *bytes;
    u32 len;
    u32 align;  // 1: none; at most 16
};

struct CodegenGlobal {
    u64 init;
    u32 size;        // block size, or 8 for a word
    u32 block_size;  // 0: one initialised word; else a zero-filled block
    u32 offset;      // written by the writer
    u32 align;       // at least 8
};

struct CodegenResult {
    u8 *code;  // heap; grown by doubling
    u32 code_len;
    u32 code_cap;
    CodegenFunction *fns;
    u32 fn_count;
    u32 fn_cap;
    TargetId target;
    CodegenImport *imports;
    u32 import_count;
    CodegenImport *link_only;
    u32 link_only_count;
    CodegenString *strings;
    u32 string_count;
    // codegen_add_string's index of the byte strings (align <= 1) by content:
    // slot = string + 1; strings below string_indexed are in it
    u32 *string_slots;
    u32 string_slot_cap;
    u32 string_indexed;
    CodegenGlobal *globals;
    u32 global_count;
    CodegenFixup *fixups;
    u32 fixup_count;
    u32 fixup_cap;
    StrReloc *str_relocs;
    u32 str_reloc_count;
    u32 root_fn_first;
    u32 root_fn_count;
    u8 library;
    u8 oom;  // the code buffer could not grow: bytes were dropped
};

// x86-64 generation for vexo, win64, linux, macos and uefi. Runs the module
// passes for CPU features, traps and string folding (the module changes), then
// emits every function. Null for a null module, exhausted memory, or a module
// the generator refuses; a refusal is reported on stderr as
// "error: ... '<function>'" first.
CodegenResult *x64_codegen(ZirkArena *arena, TacModule *m, TargetId target);
void x64_codegen_set_optimize(bool on);
// Test hook: of the generators' heap allocations counted from now on (the
// code, fixup and label buffers, the C-call plans, the plans, and the heap
// blocks of the working regions of the optimiser and the register
// allocator, on any thread), the n-th fails (0: none). Returns how many were
// counted since the last call.
u32 codegen_set_fail_alloc(u32 n);
// With optimising on (the default): functions are planned into register
// homes where the plan can be made, else generated on stack slots.
void x64_codegen_set_plan(bool on);
// Test hook: without optimising, the worker pool's jobs emit at most `fns`
// functions each (0: the usual share), so that a small module spans several
// jobs and windows.
void x64_codegen_set_emit_chunk(u32 fns);
void x64_codegen_set_vexo_syscall(bool on);
// The two bytes of the vexo system-call instruction: CD 80, or 0F 05.
void x64_vexo_trap_bytes(u8 *out);
// ARM64 generation for linux-arm64 and macos-arm64, with the same module
// passes and the same null-and-message failures.
CodegenResult *aarch64_codegen(ZirkArena *arena, TacModule *m, TargetId target);
// On (the default): functions are generated from their inlined, optimised copies.
void aarch64_codegen_set_optimize(int on);
// Test hook, as x64_codegen_set_emit_chunk.
void aarch64_codegen_set_emit_chunk(u32 fns);
// x3-x8, x10-x15 and x19-x28: the registers a register allocator may hand out.
u32 aarch64_codegen_allocatable(void);
// The registers the last generated module holds values in (bit n = xn).
u32 aarch64_codegen_used_regs(void);
// Index of the first function named exactly these bytes, or -1 (both generators).
i32 find_rt_fn(const TacModule *m, const char *name, u32 len);
// The file of a bare system library name ("c" on Linux is libc.so.6, on
// macOS libSystem.B.dylib), or null when the name is no such library.
const char *codegen_system_library(TargetId target, const char *name, u32 len);
// The RtypeKind of register or local v of f (registers and locals share one
// numbering); i64 when not recorded.
inline u32 codegen_value_kind(const TacFn *f, u32 v) {
    if (v == TAC_NONE) return RK_I64;
    u32 k = 0;
    if (v < f->reg_count) {
        if (f->reg_kinds && v < f->reg_kind_cap) k = f->reg_kinds[v];
    } else {
        u32 l = v - f->reg_count;
        if (f->local_kinds && l < f->local_kind_cap) k = f->local_kinds[l];
    }
    return k ? k : RK_I64;
}
// The planned paths' view of a TAC instruction: whether it writes its
// destination register; whether a call also reads it (a pair result stored
// through it, or a C call whose result goes through it); the register
// operands it reads (at most 4, that destination included).
// Inline, from one table per opcode: they run for every instruction of
// every plan and stack-slot pass.
enum : u16 {
    CODEGEN_OP_NO_DST = 1,     // writes no destination register
    CODEGEN_OP_READS_DST = 2,  // reads its destination (vec, move_bytes, fill_bytes)
    CODEGEN_OP_NO_AB = 4,      // reads neither operand as a register (store: B only)
    CODEGEN_OP_EXTRA = 8,      // reads extra_reg
    CODEGEN_OP_CALL = 16,      // may read its destination (codegen_reads_dest)
    // For the module's scans:
    CODEGEN_OP_HEAP = 32,        // takes or gives back heap blocks
    CODEGEN_OP_BLOCK_COPY = 64,  // compares, moves or fills bytes (string_eq, move_bytes, fill_bytes)
    CODEGEN_OP_DATA_REF = 128,   // refers to a string or global (a fixup)
    CODEGEN_OP_CALL_SITE = 256,  // a call site (call, call_ind, heap_alloc, heap_free)
    CODEGEN_OP_FRAME = 512,      // needs frame room: alloca, string temporaries, calls
    CODEGEN_OP_LOCAL = 1024,     // names a local: load, store, local_addr
};
struct CodegenOpFlags {
    u16 f[TAC_OP_COUNT];
};
extern const CodegenOpFlags k_codegen_op_flags;
inline u32 codegen_op_flags(u32 op) { return op < TAC_OP_COUNT ? k_codegen_op_flags.f[op] : 0; }
inline bool codegen_defines_dst(u32 op) { return !(codegen_op_flags(op) & CODEGEN_OP_NO_DST); }
bool codegen_reads_dest(const TacModule *m, const TacInstr *in);
inline u32 codegen_reads_of(const TacModule *m, const TacInstr *in, u32 out[4]) {
    u32 fl = codegen_op_flags(in->op), n = 0;
    if ((fl & CODEGEN_OP_READS_DST) && in->dst != TAC_NONE) out[n++] = in->dst;
    if (fl & CODEGEN_OP_NO_AB) {
        if (in->op == TAC_STORE && in->b_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(in->b.value);
        return n;
    }
    if (in->a_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(in->a.value);
    if (in->b_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(in->b.value);
    if (fl & CODEGEN_OP_EXTRA) out[n++] = in->extra_reg;
    if ((fl & CODEGEN_OP_CALL) && codegen_reads_dest(m, in)) out[n++] = in->dst;
    return n;
}
// What the planned paths count while they copy a function: R registers
// then L locals share one numbering; B blocks; calls of at most max_args
// arguments.
struct CodegenPlanCounts {
    u32 R, L, B, max_args;
    u32 *uses, *defs;  // per value
    u8 *promotable;    // per local: cleared when its address is taken
};
// Checks one instruction of a function being planned (operands inside the
// function, calls whose arguments its block gives, no more than max_args of
// them; `given` collects the block's argument slots) and counts its reads and
// writes: false when the function cannot be planned.
bool codegen_plan_count(const TacInstr *in, const u32 *reads, u32 nreads, const CodegenPlanCounts *pc, u64 *given);
// One allocation for a planned path's work arrays: k32 u32 arrays of the
// counts n32 (in that order) then k8 byte arrays of the counts n8, each put
// in *to32[i] / *to8[i]. The first zero32 u32 entries and every byte array
// are zeroed. The block to free, or null when memory runs out (the pointers
// are then left as they were).
void *codegen_carve(const u64 *n32, u32 **const *to32, u32 k32, u64 zero32, const u64 *n8, u8 **const *to8, u32 k8);
// The value of add, sub, mul, and, or, xor, shl or shr of two constants as
// the machine computes it: 64-bit wrap-around, counts modulo 64; shr shifts
// a_ext (A extended by its kind), logically when that kind is unsigned.
// False for any other opcode.
bool codegen_fold_arith(u32 op, i64 a, i64 a_ext, bool a_unsigned, i64 b, i64 *out);
// Where the allocator's live ranges put the values whose home changes:
// those values, the home of each at the start of every block (a pool
// register's number, 255 for the stack slot), the moves on each of the 2 x B
// edges, the changes inside blocks, and each value's slot representative.
// Arrays are malloc'd; the planned paths own them once taken.
struct RaResult;
struct CodegenHomes {
    u32 *split_values;
    u32 split_count;
    u8 *split_home;        // [block * split_count + k]
    u32 *edge_moves_start; // 2 x B + 1
    u32 *move_value;
    u8 *move_src, *move_dst;
    u8 *edge_stub_needed;  // per edge, cleared
    u32 *slot_rep;         // nv + 1, or null when no value moves
    // Home changes inside blocks, or all null: the steps before instruction
    // i are step_start[i] .. step_start[i + 1] - 1 (n + 1 entries); step s
    // moves step_value[s] from step_src[s] to step_dst[s] (255 the slot).
    // Values of one coalescing group change together: step_move marks the
    // one step of the group that moves the data, the others only follow.
    u32 *step_start;
    u32 *step_value;
    u8 *step_src, *step_dst, *step_move;
    u32 step_count;
};
// Takes res's ranges for nv values over B blocks of n instructions (block b
// starts at block_start[b]); allocator register r is pool[r] (r < pool_count).
// A home may change at a block's start (by the edge moves), at the
// function's end, or before an instruction inside a block reads (a step).
// False when a home would change between an instruction's reads and its
// writes, the homes would be too large, or memory runs out: the function is
// then planned without promotion; what was allocated is in *out either way.
bool codegen_take_ranges(const RaResult *res, const u8 *vflags, u32 nv, u32 B, u32 n, const u32 *block_start,
                         const u8 *pool, u32 pool_count, CodegenHomes *out);
// Frees what codegen_take_ranges allocated in *h (for callers that did not
// take it over).
void codegen_homes_free(CodegenHomes *h);
// Calls in rare blocks (the unlikely side of an equality test) clobber the
// registers not preserved across calls only when they run: values living
// across one may stay in those registers, saved and reloaded around it.
// Sets RA_INSTR_RARE_CALL on each call or indirect call of a rare block of
// f that iflags (one per instruction, blocks in order) marks as a call,
// but not on calls of the trap routine trap_fn (-1 none), which never
// return.
void codegen_mark_rare_calls(const TacFn *f, i32 trap_fn, u8 *iflags);
// A pointer load of w bytes into a value of kind kd: whether the load
// sign-extends, and the kind to extend the result by afterwards (0 none):
// a narrow kind of another width takes the bytes as they are, then extends
// them by the kind, as the virtual machine does.
bool codegen_ptr_load_sign(u32 kd, u32 w, u32 *norm);
// The C signature a call or indirect call is made by, or null.
const TacCabiSig *codegen_call_sig(const TacModule *m, const TacInstr *in);
// Bytes of one lane of a vector lane type.
u32 codegen_lane_bytes(u32 lane);
// Appends fx, replacing a full table by an arena copy of twice the room.
bool codegen_grow_fixups(ZirkArena *arena, CodegenFixup **tab, u32 *count, u32 *cap, CodegenFixup fx);
// Index of a string of the result with these bytes, added when new (the
// table grows in the arena, *cap its room); TAC_NONE when out of memory.
u32 codegen_add_string(ZirkArena *arena, CodegenResult *r, u32 *cap, const char *bytes, u32 len);
// The text a trap routine prints, "trap: WHAT at FILE:LINE:COL\n" (FILE "?"
// and 0:0 without a position), into out as snprintf writes it: cut to
// cap - 1 bytes and NUL-terminated. Returns its length.
u32 codegen_trap_text(char *out, u32 cap, const char *what, const SourcePos *pos);
// Lists the module's externs with a library as the result's imports (a
// bare library name gets the target's suffix, and `bare_prefix` in front on
// Linux) and checks that every import-slot call has one; false, with a
// message for an unbound call, when it fails.
bool codegen_list_imports(ZirkArena *arena, const TacModule *m, CodegenResult *r, TargetId target, const char *bare_prefix);
// The module's strings, string relocations and globals into the result,
// whose string and global arrays have room for them.
void codegen_copy_data(const TacModule *m, CodegenResult *r);
// "error: WHAT 'function'" on the standard error stream.
void codegen_fn_refuse(const TacFn *f, const char *what);
// Some live function divides integers (its zero divisors trap).
bool codegen_divides_integers(const TacModule *m);
// Calls fn(user, first, end) for consecutive ranges of the module's
// functions, on the worker pool (each range once; fn touches only its own
// functions' records, or shared ones through atomics).
void codegen_scan_functions(const TacModule *m, void (*fn)(void *user, u32 first, u32 end), void *user);
// Whether test holds for some live function of the module (tested on the pool).
bool codegen_any_fn(const TacModule *m, bool (*test)(const TacFn *f));
// The next function record of r, named as f and, unless f is dead, with its
// export flags; its code is filled in by the generator.
CodegenFunction *codegen_add_fn(CodegenResult *r, const TacFn *f);
// The module passes both generators run before emitting: field offsets as
// the machine reads them, the trap routine (when integers are divided),
// CPU-feature queries, traps and string dedupe. False after a message on
// the standard error stream, or with `arena` marked out of memory (the
// caller gives the one diagnostic).
//
// The generator's own walk of the module rides on the passes' walk (walk
// may be null): range(user, first, end) for each range of the functions
// there were (on the pool, right after the passes' questions on the same
// functions), then walked(user, count) on the caller before any pass
// changes the module (functions it declares are walked as the others
// were), and after the passes again(user, fn) for each function they
// rewrote or added (walked functions only once more; the counts of a
// function walked twice are those of its second walk).
struct CodegenPrepareWalk {
    void (*range)(void *user, u32 first, u32 end);
    void (*walked)(void *user, u32 count);
    void (*again)(void *user, u32 fn);
    void *user;
};
bool codegen_prepare_module(ZirkArena *arena, TacModule *m, TargetId target, const CodegenPrepareWalk *walk);
// Frees the heap code bytes of a result (null is fine).
void codegen_result_free_code(CodegenResult *r);
