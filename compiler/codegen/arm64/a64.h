// The ARM64 generator's own API between its files: the per-function context,
// the value accessors and the emitters of bodies, instructions, calls, the C
// boundary, strings and block copies. Every TAC register and local lives in
// an 8-byte slot below x29; x0-x17 are scratch between instructions.
#pragma once

#include "../../tac/cabi.h"
#include "../codegen.h"
#include "a64_enc.h"

enum : u8 { A64_ALLOC_NONE = 0, A64_ALLOC_RT = 1, A64_ALLOC_LIBC = 2 };

struct A64GenContext {
    A64Code *code;  // every instruction goes here
    CodegenResult *result;
    TacFn *fn;
    u32 fn_index;
    TacModule *module;
    TargetId target;
    ZirkArena *arena;
    u32 *labels;  // heap: code offset of each block
    u32 label_count;
    CodegenFixup *fixups;  // heap: the function's fixups, all kinds
    u32 fixup_count, fixup_cap;
    u32 fn_start;
    u32 locals_size;  // bytes below x29 the prologue reserves
    u32 slot_area;
    u32 temp_top;  // running offset of the temporaries after the C area
    u32 temp_limit;  // bytes the frame reserved for them
    u32 args[64];
    u32 arg_count;
    u32 c_struct_off, c_entry_off, c_area_size;
    i32 c_area;  // x29 offset of the C area
    u32 save_size;
    u32 in_args;
    u8 long_branch;
    u8 retry;  // a block branch did not reach its label in this attempt
    u8 failed;  // a refusal was reported; the module fails
    u8 oom;     // a refusal was for exhausted memory (sticky)
    u8 plan_oom;  // the function's optimised copy or plan found no memory: its body is refused as such
    // Where heap blocks come from: the module's rt_alloc and rt_free, else
    // the C library's calloc and free.
    u8 alloc_mode;
    i32 alloc_fn, free_fn;
    i32 trap_fn;  // __zirk_trap, -1 when the module has none
    u32 str_cap;  // room of the result's string table
    // Optimising path: the plan of the current function and the homes of its
    // values (null on the stack-slot path). vreg_reg[v] is v's register, 255
    // for its slot; a value in vreg_is_const holds vreg_const wherever read.
    struct A64Plan *plan;
    u8 *vreg_reg;
    u8 *vreg_is_const;
    i64 *vreg_const;
    u32 vreg_count;
    // Float values held in v20-v31 (vreg_fp[v] the register, 255 none; null
    // when the function has none): read and written as s or d registers.
    u8 *vreg_fp;
    // Vectors held in v20-v31 (vreg_vq[v] the register, 255 none; null
    // when the function has none): the 16 bytes an alloca of 16 gave.
    u8 *vreg_vq;
    // With vector homes: x29 offset of 16 bytes where a home is put to
    // reach one lane at an index known only at run time.
    i32 vec_spill;
    u8 homes_on;  // ld and st go to the homes (off while the entry fills the slots)
    u32 callee_used;  // x19-x28 the homes use: saved above the frame record
    // Registers saved around rare calls: each has a call-save slot, after
    // the value slots (save_slot_base of them), in register order.
    u32 save_mask;
    u32 save_slot_base;
    u32 cur_block;
    // Registers known to hold a constant since their const_int earlier in
    // the block being emitted (at most 8).
    u32 kc_vreg[8];
    i64 kc_val[8];
    u32 kc_count;
    // Values equal to the carry flag of the last adds/adcs (carry_sub 0) or
    // to the borrow of the last subs/sbcs (carry_sub 1), in this block.
    u32 carry_vregs[8];
    u32 carry_count;
    u8 carry_sub;
    u8 copying;    // a block is being emitted again in place of a jump to it
    u8 frameless;  // the current body has no frame: no prologue, returns are a bare ret
    // With loop promotion: per value, the value whose slot it shares (its
    // coalescing group's representative); null: every value has its own.
    u32 *slot_rep;
    // Slot numbers by weight (null: a value's slot is its number): the
    // values that live in memory somewhere come first, the most used (loop
    // depth weighing each use) nearest x29.
    u32 *slot_of;
    // Stack-slot path (no plan, no homes, slots by number): the values
    // below slot_ls_count (0 elsewhere) are at x29 - 8 (v + 1), so that
    // ld and st write their slot access inline.
    u32 slot_ls_count;
    // Value widths (null without a plan): vreg_is32[v], every reader takes
    // only v's low 32 bits; vreg_norm[v], v always holds its value extended
    // for its narrow kind.
    u8 *vreg_is32;
    u8 *vreg_norm;
    // Per value, nothing reads it: its definitions store nothing (null:
    // every value may be read).
    u8 *vreg_unread;
    // x16 holds addr_base + (addr_index << x16_shift) of the last folded
    // access with a displacement, while x16_ok; any other instruction ends it.
    u32 x16_base, x16_index;
    u8 x16_shift, x16_ok;
    // A function emitted on the worker pool into a buffer of its own: the
    // strings it adds go to that buffer's table and their indices carry
    // A64_LOCAL_STRING (the module driver renumbers them in module order),
    // and a refusal is kept in `refusal` (made in refusal_arena) for the
    // driver to report in order instead of being printed.
    u8 local_strings;
    ZirkArena *refusal_arena;
    const char *refusal;
};

enum : u32 { A64_LOCAL_STRING = 0x80000000u };

// One planned instruction: a copy of the TAC instruction with the marks the
// plan passes give it.
struct A64PlanIns {
    TacInstr in;
    u8 dead;   // replaced by a fold of another instruction, or after a terminator
    u8 fast;   // emitted without touching any home but its own operands
    u8 fused;  // a branch that tests the compare at `with` itself
    // 1: a load pair, 2: a store pair with the instruction at `with`, 3: a
    // pair of vector copies to folded addresses 16 bytes apart (stp q).
    u8 pair;
    u8 addr_shift;  // with addr_fold: the index is shifted left by this
    u8 addr_fold;   // a pointer access through base + (index << addr_shift)
    u8 addr_in_dst; // with addr_fold, a vector copy: the folded address is the one stored to
    // With addr_in_dst: the copied vector's address is src_addr_base +
    // src_addr_disp (the add that made it died).
    u8 src_addr_fold;
    u32 src_addr_base;
    i32 src_addr_disp;
    // Operand B of add, sub, and, or, xor made by the instruction this one
    // took over: 1 a shift (shifted-register form), 2 a multiply (madd/msub).
    u8 op_fold;
    u8 fold_kind;    // shift: 0 lsl, 1 lsr, 2 asr
    u8 fold_amount;  // shift amount
    u32 with;
    u32 addr_base, addr_index;
    u32 fold_a, fold_b;  // the shifted value, or the two factors
    // op_fold 3: an and that is the unsigned bitfield extract of fold_a, its
    // bf_width bits from bit fold_amount (the right shift it took over died).
    u8 bf_width;
    // With addr_fold and a scaled index: the constant the index was made
    // from, scaled, added to the address (the index's add died).
    i32 addr_disp;
    // Arithmetic that writes the u32 cast of its result: the 32-bit form,
    // whose zero extension is the cast's (the cast died).
    u8 cast_u32;
    // A call in a rare block: the registers (bit n = xn) of values living
    // across it that it would clobber, stored to their call-save slots
    // before it and loaded back after it.
    u32 save_regs, reload_regs;
    // An addc's carry out read only as the carry-in of the next add with
    // carry of the block: it stays in the flags and is never written.
    u8 carry_flag_only;
    // A fused branch on (x & 2^bit_index) compared with 0: tbz/tbnz on that
    // bit of bit_reg (the and died; the compare still says eq or ne).
    u8 bit_test, bit_index;
    u32 bit_reg;
    // A vector alloca whose first writer overwrites all 16 bytes: no zeroing.
    u8 no_zero;
    // A one-armed select's branch: on the other path the local takes the
    // constant register else_value, not its own; the earlier store of that
    // constant (marked else_store) is then not emitted while the select
    // stands.
    u8 else_set, else_store;
    u32 else_value;
    // A load or store pair (pair 1 or 2) of two 8-byte pointer accesses:
    // the lower one at ptr_base + ptr_disp; ptr_pair 1 when it is this
    // access, 2 when it is the one at `with`.
    u8 ptr_pair;
    u32 ptr_base;
    i32 ptr_disp;
};

struct A64Plan {
    A64PlanIns *ins;
    u32 count;
    u32 *block_start;  // block_count + 1
    u32 block_count;
    u32 *pred_count;
    u8 *entry_live;  // per value: read before written on some path from the entry
    u8 *unreachable; // per block
    u8 *csel;        // per block: its branch is if-converted (the arms are not emitted)
    // Per value with a float home (null when none): every read takes only
    // its low 32 bits as an f32, so a 4-byte load needs no sign bits above.
    u8 *fp_low32;
    u8 slots_used;  // some value lives in its slot (else the frame has no slot area)
    u8 frameless;
    // Loop promotion (all null without it): the values whose home changes
    // between blocks and their home at each block's start (split_home[b *
    // split_count + k], 255 the slot); per edge 2b + s (successor s of b)
    // the moves into the successor's homes and the successor itself.
    u32 *split_values;
    u32 split_count;
    u8 *split_home;
    u32 *edge_moves_start;  // 2 * block_count + 1
    u32 *move_value;        // the group representative whose slot a move uses
    u8 *move_src, *move_dst;  // registers, 255 the slot
    u32 *edge_target;       // 2 * block_count
    u8 *edge_stub_needed;   // an edge's moves are emitted out of line, at label block_count + edge
    // Home changes inside blocks (all null when none): before entry k the
    // steps step_start[k] .. step_start[k + 1] - 1 move step_value from
    // step_src to step_dst (255 the slot); step_move marks the step that
    // moves a coalescing group's data, the group's other values follow.
    u32 *step_start;        // count + 1
    u32 *step_value;
    u8 *step_src, *step_dst, *step_move;
    // Per block: the one edge into it whose moves run at its top (the
    // block's only way in), TAC_NONE when its edges move at their sources.
    u32 *top_edge;
    // The layout: the block at each position, and each block's position;
    // per block, a loop head moved below its body (null: none moved).
    u32 *order, *order_pos;
    u8 *rotated;
};

// Module driver (module.cpp).
void add_fixup(A64GenContext *ctx, u32 kind, u32 offset, u32 target);
// Reports a refusal naming the current function; the module then fails.
void a_refuse(A64GenContext *ctx, const char *what);
// The heap ran out: the function is refused without a message and the
// module's generation fails as out of memory.
void a_refuse_oom(A64GenContext *ctx);
// Refuses for the failure of the code buffer `c`.
void a_refuse_code(A64GenContext *ctx, const A64Code *c);

// Values (emit.cpp).
// The x29 offset of value v's slot (inline: the selector asks for one or
// two per instruction).
inline i32 a_slot_offset(const A64GenContext *ctx, u32 v) {
    if (ctx->slot_rep && v < ctx->vreg_count) v = ctx->slot_rep[v];
    if (ctx->slot_of && v < ctx->vreg_count) v = ctx->slot_of[v];
    return -8 * (static_cast<i32>(v) + 1);
}
i32 a_save_slot_offset(const A64GenContext *ctx, u32 r);  // x29 offset of register xr's call-save slot
// RtypeKind, i64 when not recorded.
inline u32 a_kind(const A64GenContext *ctx, u32 v) { return codegen_value_kind(ctx->fn, v); }
void a_ld_slow(A64GenContext *ctx, u32 d, u32 v);
// v into xd: from its home, its constant or its slot.
inline void ld(A64GenContext *ctx, u32 d, u32 v) {
    if (v < ctx->slot_ls_count) return emit_slot_ls(ctx->code, 0xF9400000, d, -8 * (static_cast<i32>(v) + 1));
    a_ld_slow(ctx, d, v);
}
// Float homes: v's register in v20-v31 (255 none), and the copies between
// such a home and a general register (xzr reads as +0.0).
u32 a_fp_home(const A64GenContext *ctx, u32 v);
void a_fp_to_gpr(A64GenContext *ctx, u32 d, u32 v);
void a_gpr_to_fp(A64GenContext *ctx, u32 v, u32 r);
void a_st_slow(A64GenContext *ctx, u32 v, u32 r);
// xr into v's home or slot.
inline void st(A64GenContext *ctx, u32 v, u32 r) {
    if (v < ctx->slot_ls_count) return emit_slot_ls(ctx->code, 0xF9000000, r, -8 * (static_cast<i32>(v) + 1));
    a_st_slow(ctx, v, r);
}
// An operand into xd: a register from its slot, an immediate as a constant.
inline void ld_opnd(A64GenContext *ctx, u32 d, const TacOperand &o) {
    if (o.kind == TAC_OPND_REG) ld(ctx, d, static_cast<u32>(o.value));
    else emit_mov_imm(ctx->code, d, static_cast<u64>(o.kind == TAC_OPND_IMM ? o.value : 0));
}
// xd = x29 + off (off may be negative).
void a_frame_addr(A64GenContext *ctx, u32 d, i32 off);
// Takes `size` bytes of temporaries (16-aligned); returns their x29 offset.
i32 a_take_temp(A64GenContext *ctx, u32 size);
void emit_instr(A64GenContext *ctx, const TacInstr *in);
// Calls the trap routine with "trap: WHAT at FILE:LINE:COL\n".
void a_emit_trap(A64GenContext *ctx, const char *what, const SourcePos *pos);
// Index of a string of the result with these bytes, added when new.
u32 a_add_string(A64GenContext *ctx, const char *bytes, u32 len);
// Branches inside one instruction's sequence, patched at once (a branch
// that cannot reach fails the buffer): b.cond with a zero displacement, and
// setting the branch at `at` to `target` or to the current end.
u32 a_bcond(A64Code *c, u32 cond);
void a_patch(A64Code *c, u32 at, u32 target);
void a_land(A64Code *c, u32 at);
// adrp xd + add xd with a fixup of `kind` at the adrp.
void a_adrp_add(A64GenContext *ctx, u32 d, u32 kind, u32 target);

// Bodies (frame.cpp).
void codegen_fn_body(A64GenContext *ctx);

// The optimising path: the plan of the current function (plan.cpp) and the
// emission of its blocks (planned.cpp). a_plan_build answers false when the
// function cannot be planned; it then goes down the stack-slot path, unless
// planning ran out of memory: ctx->plan_oom is then set and the function is
// refused as out of memory (the bytes never depend on the memory at hand).
bool a_plan_build(A64GenContext *ctx, A64Plan *plan);
void a_plan_free(A64GenContext *ctx, A64Plan *plan);
// Allocatable registers of the pool, by pool index: x19-x28 survive calls.
extern const u8 k_a64_pool[20];
// Instructions the planned selector emits itself, or that the stack-slot
// selector emits with its scratch registers alone.
bool a_fast_op(u32 op);
// A vec_get asking whether any or all lanes of a vector are set (a branch
// on it tests the lanes itself).
bool a_vec_lane_test(const TacInstr *in);
void a_emit_block(A64GenContext *ctx, u32 b, u32 next);
// The home of v at the start of block b: the register a split gives it
// there, else its one register (255 its slot).
u32 a_home_in(const A64GenContext *ctx, const A64Plan *plan, u32 v, u32 b);
// For an addc at entry k of block b, the entry after it that gives the
// carry out of the same operands and carry-in (one adds/adcs makes both),
// else k.
u32 a_addc_end(const A64Plan *plan, u32 b, u32 k);
// Marks the carries that only the next add with carry reads.
void a_mark_carry_only(const A64Plan *plan, u32 nv, const u32 *use_start, const u32 *uses, A64PlanIns *ins);
// A division the planned selector makes without a call (a known divisor
// other than 0).
bool a_divide_planned(const A64GenContext *ctx, const TacInstr *in);
// The block control really reaches when it goes to b (past empty blocks and
// blocks that only jump on).
u32 a_thread(const A64Plan *plan, u32 b);
// Loop promotion: edge has moves; the homes of block b become current; the
// moves of an edge; registers to[i] = from[i] at once (x9 breaks a cycle).
bool a_edge_has_moves(const A64Plan *plan, u32 edge);
// The edge's moves are emitted at its source (not at its target's top).
bool a_edge_moves_at_source(const A64Plan *plan, u32 edge);
void a_enter_block(A64GenContext *ctx, u32 b);
void a_edge_moves(A64GenContext *ctx, u32 edge);
void a_parallel_move(A64Code *c, u32 *from, u32 *to, u32 n);

// Value widths of a plan (width.cpp). a_plan_widths fills vreg_is32 and
// vreg_norm from the plan's marks and constants (local_ok: per local, it
// lives in registers); false when memory ran out.
bool a_plan_widths(A64GenContext *ctx, const A64Plan *plan, const u8 *local_ok);
// The value normalised to kind k: the low 8, 16 or 32 bits extended by the
// kind's sign (bool as u8); other kinds unchanged.
i64 a_norm_const(i64 v, u32 k);
// A value extended for kind r is extended for kind t too.
bool a_norm_implies(u32 r, u32 t);
// A compare of a (kind ka) with b (kind kb, value b_value when b_known) may
// use the 32-bit form.
bool a_cmp32_of(u32 ka, bool a_known, u32 kb, bool b_known, i64 b_value);
// Arithmetic into v may take the 32-bit form: v is narrow and every reader
// takes only its low 32 bits.
bool a_op32(const A64GenContext *ctx, u32 v);
// v is narrow and its register always holds it extended for its kind.
bool a_is_norm(const A64GenContext *ctx, u32 v);
// The operand is already extended for kind t.
bool a_operand_extends(const A64GenContext *ctx, const TacOperand &o, u32 t);
// An integer cast that changes no bit of its already extended source.
bool a_cast_is_copy(const A64GenContext *ctx, const TacInstr *in);

// The layout of the blocks (order.cpp): false when memory ran out.
bool a_plan_order(const A64GenContext *ctx, A64Plan *plan);

// Copy forwarding: the one reader of a cast that changes no bit reads its
// source; answers how many casts died (the allocation lists are then stale).
u32 a_forward_copies(A64GenContext *ctx, A64Plan *plan, const u32 *def_count, const u32 *use_count);
// Extending loads: a narrow load read only by the cast after it to a kind
// of its size writes the cast's value itself; answers how many casts died
// (the counts of the loads' old destinations drop).
u32 a_fold_extending_loads(A64GenContext *ctx, A64Plan *plan, u32 *def_count, u32 *use_count);
// Narrowing casts: arithmetic read only by a cast to u32 right after it
// writes the cast's value in the 32-bit form; answers how many casts died.
u32 a_fold_u32_casts(A64GenContext *ctx, A64Plan *plan, u32 *def_count, u32 *use_count);

// Calls and returns (call.cpp).
void a64_saves(A64GenContext *ctx, bool load);
void emit_epilogue(A64GenContext *ctx);
void emit_call_fn(A64GenContext *ctx, u32 f);
void a_emit_call(A64GenContext *ctx, const TacInstr *in);
void a_emit_ret(A64GenContext *ctx, const TacInstr *in);

// The C boundary (cabi.cpp).
void a64_emit_cabi_call(A64GenContext *ctx, const TacInstr *in, const TacCabiSig *sig, i32 callee);
void a64_emit_cabi_entry_return(A64GenContext *ctx, const TacInstr *in);
void a64_home_c_entry(A64GenContext *ctx);
// Bytes of temporaries a C call with a struct result takes for its copy.
u32 a64_cabi_result_bytes(const A64GenContext *ctx, const TacInstr *in);

// Strings and heap (strings.cpp).
void a_emit_string(A64GenContext *ctx, const TacInstr *in);

// Block copy and fill (bytes.cpp).
void emit_move_bytes(A64GenContext *ctx, const TacInstr *in);
void emit_fill_bytes(A64GenContext *ctx, const TacInstr *in);

// Vectors (vec.cpp): every vector operation, on vectors in their homes or
// in memory. a_vec_in answers the v register holding vector operand o (its
// home, else v<q> loaded); a_vec_alloca makes an alloca of a vector with a
// home (zeroed unless no_zero) and answers false for any other alloca.
void a_emit_vec(A64GenContext *ctx, const TacInstr *in);
u32 a_vec_in(A64GenContext *ctx, const TacOperand &o, u32 q);
bool a_vec_alloca(A64GenContext *ctx, const TacInstr *in, bool no_zero);
bool a_vec_b_is_vector(u32 op);  // the operation's operand B is a second vector
// The displacement from addr_base of a vector copy to a folded address
// whose index is known; false for any other instruction.
bool a_vec_store_disp(const A64GenContext *ctx, const A64PlanIns *p, i64 *disp);
