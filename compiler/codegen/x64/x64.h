// The x86-64 generator's own API between its files: the per-module and
// per-function state, the encoders, the value homes and the emitters of
// frames, instructions, calls, strings and block copies.
#pragma once

#include "../../tac/cabi.h"
#include "../codegen.h"

enum : u32 { X64_MAX_SAVES = 32 };
enum : u8 { X64_ALLOC_NONE = 0, X64_ALLOC_RT = 1, X64_ALLOC_LIBC = 2, X64_ALLOC_WINHEAP = 3 };

// Registers by their encoding numbers.
enum : u32 {
    RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7,
    R8 = 8, R9 = 9, R10 = 10, R11 = 11, R12 = 12, R13 = 13, R14 = 14, R15 = 15,
};

// Condition numbers of Jcc / SETcc / CMOVcc.
enum : u32 {
    CC_O = 0, CC_B = 2, CC_AE = 3, CC_E = 4, CC_NE = 5, CC_BE = 6, CC_A = 7,
    CC_S = 8, CC_NS = 9, CC_P = 0xA, CC_NP = 0xB, CC_L = 0xC, CC_GE = 0xD, CC_LE = 0xE, CC_G = 0xF,
};

struct X64Context {
    CodegenResult *code;
    TacFn *fn;
    u32 fn_index;
    TacModule *module;
    CodegenResult *result;
    TargetId target;
    i32 *block_offset;  // heap
    u32 block_offset_count;
    CodegenFixup *fixups;  // heap, this function's
    u32 fixup_count, fixup_capacity;
    u32 fn_start;
    u32 frame_size;
    i32 local_area_size;
    i32 c_area_size;
    u32 pending_args[64];
    u32 pending_arg_count;
    i32 c_area_reserved;
    i32 c_struct_copy_size;
    i32 c_entry_copy_end;
    i32 c_area_raw;
    i32 c_area_offset;
    u32 reg_count;
    u16 gpr_save_mask;
    i32 save_area_offset;
    u32 save_area_size;
    u32 prologue_alloc_end;
    i32 save_end[X64_MAX_SAVES];
    u32 save_count;
    u8 *address_taken;
    u16 xmm_save_mask;
    u32 current_block;
    // Where heap and string blocks come from: the module's rt_alloc and
    // rt_free, else the C library's calloc and free, else the Windows process
    // heap (the driver adds the declarations it needs).
    u8 alloc_mode;  // X64_ALLOC_*
    i32 alloc_fn, free_fn, heap_fn;
    u8 failed;              // a refusal was reported; the module fails
    u8 oom;                 // a refusal was for exhausted memory (sticky)
    u8 plan_oom;            // the function's optimised copy or plan found no memory: its body is refused as such
    i32 trap_fn;            // __zirk_trap, -1 when the module has none
    u32 str_cap;            // room of the result's string table
    ZirkArena *arena;
    // Planned path: the value homes of the current function. value_gpr[v] is
    // the general register holding value v (255: its stack slot); ld and st
    // use the homes while homes_on is set (after the entry has moved the
    // parameters and the live-in values into them).
    struct CodegenPlan *plan;
    u8 *value_gpr;
    u8 *value_is_const;  // the value is the constant value_const[v] wherever it is read
    i64 *value_const;
    // value_xmm[v]: the XMM register (6-15) holding float value v, 255 none
    // (null: no value has one). It holds the 64 bits its slot would hold.
    u8 *value_xmm;
    // vec_xmm[r]: the XMM register (6-15) holding the 16 bytes of vector r,
    // 255 none: r then holds the address of its 16 bytes (null: no vector
    // has one).
    u8 *vec_xmm;
    // vec_slot[r]: the shared 16-byte frame slot k holding vector r (at rbp +
    // vec_slot_base - 16k), 255 none (null: no vector has one).
    u8 *vec_slot;
    u32 vec_slot_count;
    i32 vec_slot_base;
    // 16 bytes of the frame (when some vector has an XMM register) where
    // a lane access stores the register to reach one lane.
    i32 vec_scratch_offset;
    // Set while the planned path emits a 16-byte alloca whose first use
    // overwrites all of it: a vector in an XMM register or a vector slot
    // is then not zeroed.
    u8 no_zero_init;
    // value_extended[v]: v's home always holds it extended by its kind (null
    // outside a plan).
    u8 *value_extended;
    // value_low32[v]: every read of i32 value v needs only its low 32 bits
    // (null outside a plan).
    u8 *value_low32;
    // slot_rep[v]: the value whose stack slot v uses (its coalescing
    // group's), or null: every value its own. Set when values change
    // homes on edges, whose moves name a group by its representative.
    u32 *slot_rep;
    // slot_index[v]: the stack slot of value v once the plan has packed the
    // slots (only values that live in memory somewhere keep one of their
    // own; the others share one), or null: slot v. slot_total slots in all.
    u32 *slot_index;
    u32 slot_total;
    // Registers some rare call saves (the union of the entries' save
    // masks): each has a save slot after the value slots.
    u16 save_slot_mask;
    // Registers parked in their save slots while the stack-slot selector
    // emits one instruction of a plan: ld reads the values they hold from
    // there, as they were before the instruction clobbered any of them.
    u16 saved_now_mask;
    u32 value_count;
    u8 homes_on;
    // Parameters arriving in registers whose homes are registers: moved
    // into them as one parallel move once the frame is set up.
    u8 param_dst[16], param_src[16];
    u32 param_moves;
    // Stack-slot path only (no plan). The last slot store st emitted: value,
    // register, and the code offset just after it.
    u32 last_st_value, last_st_end;
    u8 last_st_reg;
    // kept_reg holds value kept_value while nothing is emitted after
    // kept_end: the previous instruction ended with its store and no label
    // lies there, so ld of that value into that register emits nothing.
    u32 kept_value, kept_end;
    u8 kept_reg;
    // The flags hold the integer compare of value cmp_value (condition
    // cmp_cc means it is 1) while nothing is emitted after cmp_end.
    u32 cmp_value, cmp_end, cmp_cc;
    // The block laid out right after the current instruction when that
    // instruction ends its block (TAC_NONE otherwise): a jump there is
    // left out.
    u32 fallthrough;
    // The instruction after the current one in its block (null: none), and
    // per register how many instructions of the function read it (null:
    // unknown), so that a compare read only by the branch after it sets
    // the flags alone.
    const TacInstr *next_instr;
    u32 *read_count;
    // Stack-slot path only, per register (null: unknown). known_const[v]:
    // v is the constant known_value[v] wherever it is read (its one
    // definition, a const_int of the entry block, comes before every read),
    // so it has no slot and its reads are immediates. all_reads[v] and
    // def_count[v]: its reads of every kind and its definitions.
    u8 *known_const;
    i64 *known_value;
    u32 *all_reads, *def_count;
    // slot_order[v]: the slot of register or local v, the most used ones
    // nearest rbp (null: slot v); slot_order_total slots in all.
    u32 *slot_order;
    u32 slot_order_total;
    // reached[b]: block b can be reached from the entry (null: every block);
    // the others are not emitted.
    u8 *reached;
    // zero_slot[i]: slot i may be read before it is set, and starts zeroed
    // (null: every slot).
    u8 *zero_slot;
    // The block the stack-slot facts live in, kept from one function to
    // the next (facts_cap bytes; freed with the generator's context).
    u8 *facts_mem;
    size_t facts_cap;
    // Stack-slot path: for v below slot_disp_count (0 until the frame is
    // laid out, and on the planned path) the slot of register or local v is
    // at rbp + slot_base - 8 * slot_order[v], and slot_order[v] is
    // const_slot for a known constant alone, so that ld, st and x_slot_of
    // take the common case inline.
    u32 slot_disp_count, const_slot;
    i32 slot_base;
    // The store that ended the previous instruction, of a value read once,
    // by the instruction being emitted: watch_reads counts the slot reads
    // of watch_value meanwhile; none, and the store is taken out again.
    u32 watch_value, watch_reads, last_st_start;
    // Where the instruction being emitted began (UINT32_MAX between
    // instructions and on the planned path).
    u32 instr_start;
    // A function emitted on the worker pool into a buffer of its own: the
    // strings it adds go to that buffer's table and their indices carry
    // X64_LOCAL_STRING (the module driver renumbers them in module order),
    // and a refusal is kept in `refusal` (made in refusal_arena) for the
    // driver to report in order instead of being printed.
    u8 local_strings;
    ZirkArena *refusal_arena;
    const char *refusal;
};

enum : u32 { X64_LOCAL_STRING = 0x80000000u };

// An x86-64 memory operand: base + index * scale + disp (index -1: none).
struct X64Address {
    u32 base;
    i32 index;
    u32 scale;
    i32 disp;
};

// The plan of one function on the planned path: copies of its instructions
// with the rewrites' marks, and the register allocation behind the homes.
struct PlanInstr {
    TacInstr instr;
    const TacInstr *source;
    u8 dead;            // no code: after its block's terminator, or folded into another entry
    u8 fused_compare;   // (branch) the condition is the compare at compare_index
    u8 fast;            // the planned selector handles it without clobbering value homes
    u8 address_folded;  // (load_ptr, store_ptr) the address is addr_base + addr_index * addr_scale + addr_disp
    u8 addr_scale;      // 1, 2, 4 or 8
    u8 emitted_elsewhere;  // (store) a conditional move of the branch that enters its block
    u8 cmov_mode;       // (branch) 1: cmov_block's stores happen when the condition holds, 2: when it does not
    u32 cmov_block;
    u32 compare_index;
    u32 addr_base, addr_index;
    i32 addr_disp;
    u8 no_zero_init;       // (16-byte alloca) the first use overwrites all of it: no zeroing
    u8 vec_store;          // (vec copy, address_folded) the copy stores A at the folded address
    u8 vec_source_folded;  // (vec_store) A's 16 bytes are at source_base + source_disp
    u32 source_base;
    i32 source_disp;
    u8 carry_in_flags;  // (carry half of addc) only the next addc reads the carry, from CF: no home written
    u8 narrowed;        // computes into the destination of the narrowing cast that followed it: extend by its kind
    // (an instruction the stack-slot selector emits) registers stored into
    // their save slots before it and reloaded after it: values living at it
    // in registers it may clobber (the allocator's sets for a rare call).
    u16 save_mask, reload_mask;
};

struct CodegenPlan {
    PlanInstr *instrs;
    u32 *block_start;   // block_count + 1
    u32 instr_count;
    u32 block_count;
    u32 *live_in;       // values live at the function's entry that have a register
    u32 live_in_count;
    u8 *entry_live;     // per value: may be read before written (live at the entry)
    u32 *order;         // blocks in layout order, or null: TAC order
    u32 ordered_count;  // leading blocks of order placed by the walk
    u8 *rotated;        // per block: a loop header moved below its latch, or null
    // Values whose home changes between blocks (loop promotion), their home
    // at the start of each block (split_home[b * split_count + k], 255 the
    // slot), and the moves on each edge 2b + s (s: the block's first or
    // second successor): edge_moves_start has 2 * block_count + 1 entries,
    // or is null when no edge has moves.
    u32 *split_values;
    u32 split_count;
    u8 *split_home;
    u32 *edge_moves_start;
    u32 *move_value;
    u8 *move_src, *move_dst;  // registers; 255 the value's slot
    u8 *edge_stub_needed;     // per edge: its moves are emitted out of line
    // Home changes inside blocks (all null when none): before entry k the
    // steps step_start[k] .. step_start[k + 1] - 1 move step_value from
    // step_src to step_dst (255 the slot); step_move marks the step that
    // moves a coalescing group's data, the group's other values follow.
    u32 *step_start;          // instr_count + 1
    u32 *step_value;
    u8 *step_src, *step_dst, *step_move;
    // Per block, with edge moves: the edges entering it (block 0 one more,
    // for the entry) and the last of them (-1 none). A block entered by one
    // edge performs that edge's moves at its own start.
    u32 *pred_count;
    u32 *in_edge;
};

// Plans the current function; false leaves nothing allocated (the function
// then goes to the stack-slot path). A plan that ran out of memory sets
// ctx->plan_oom, and the body is then refused as out of memory rather than
// built another way (the bytes never depend on the memory at hand).
bool x_plan_build(X64Context *ctx, CodegenPlan *plan);
void x_plan_free(X64Context *ctx, CodegenPlan *plan);
// Block order: the walk from the entry (succ: two per block, -1 none;
// noreturn: blocks that call the trap routine, or null), then loop rotation.
void x_plan_order(CodegenPlan *plan, const u32 *succ, const u8 *noreturn);
void x_plan_rotate(CodegenPlan *plan);
// The plan index of the carry half that completes the add-with-carry
// entry e of block b as one instruction, else e.
u32 x_addc_end(const CodegenPlan *plan, u32 b, u32 e);
// The block reached from b through blocks that only jump, at most 8 hops,
// never past a jump that carries edge moves nor past a block that performs
// moves at its start.
u32 x_thread(const CodegenPlan *plan, u32 b);
// The TAC target of edge 2b + s.
u32 x_edge_target(const CodegenPlan *plan, u32 edge);
// Whether edge 2b + s carries moves.
bool x_edge_has_moves(const CodegenPlan *plan, u32 edge);
// The edge whose moves block b performs at its start, or -1: b is entered
// by that edge alone and the edge carries moves.
u32 x_start_edge(const CodegenPlan *plan, u32 b);
// Whether the moves of edge 2b + s are emitted where the edge leaves its
// block: it carries moves and its target is entered by other edges too.
bool x_edge_moves_at_source(const CodegenPlan *plan, u32 edge);
// Emits the moves of an edge: stores to slots, register moves, loads.
void x_edge_moves(X64Context *ctx, const CodegenPlan *plan, u32 edge);
// The label a branch along an edge jumps to: the edge's out-of-line moves
// (label block_count + edge) when they are emitted at the source, else the
// threaded target (which performs them at its start when it has them).
u32 x_edge_label(const CodegenPlan *plan, u32 edge, u32 target);
// Packs the stack slots of a planned function (slot_index, slot_total);
// without memory every value keeps slot v.
void x_pack_slots(X64Context *ctx, const CodegenPlan *plan);
// The frame offset of the save slot of register r (a member of
// save_slot_mask).
i32 x_save_slot(const X64Context *ctx, u32 r);
// Sets the homes of the values that change homes to those of block b.
void x_enter_block(X64Context *ctx, const CodegenPlan *plan, u32 b);
// Emits block b of the plan; next is the block laid out after it (-1 none).
void x_emit_block(X64Context *ctx, const CodegenPlan *plan, u32 b, u32 next);
// The general register of value v, or 255 when it lives in its stack slot.
inline u32 x_home(const X64Context *ctx, u32 v) {
    return ctx->homes_on && v < ctx->value_count ? ctx->value_gpr[v] : 255;
}
// The XMM register of value v, or 255 when it has none.
inline u32 x_xmm(const X64Context *ctx, u32 v) {
    return ctx->homes_on && ctx->value_xmm && v < ctx->value_count ? ctx->value_xmm[v] : 255;
}
u32 x_vec_xmm(const X64Context *ctx, u32 v);
u32 x_vec_slot(const X64Context *ctx, u32 v);
// Whether value v is a known constant, and which.
inline bool x_const(const X64Context *ctx, u32 v, i64 *c) {
    if (!ctx->homes_on || v >= ctx->value_count || !ctx->value_is_const[v]) return false;
    *c = ctx->value_const[v];
    return true;
}
// The constant c as a register of kind k holds it once extended by the kind.
i64 x_norm_const(i64 c, u32 k);
// Whether a value canonical for kind `from` is canonical for kind `to`.
bool x_norm_implies(u32 from, u32 to);
// Register-register and register-memory forms: REX (w, reg, rm/base/index),
// the opcode bytes and the ModRM (and SIB and displacement) bytes.
void xr(CodegenResult *cb, bool w, const u8 *op, u32 n, u32 reg, u32 rm);
void xm(CodegenResult *cb, bool p66, bool w, bool force, const u8 *op, u32 n, u32 reg, const X64Address *a);
// Moves registers to registers as one parallel move (n pairs, distinct
// destinations); rax breaks cycles.
void x_parallel_move(CodegenResult *cb, const u8 *dst, const u8 *src, u32 n);

// Buffer and operand bytes.
// The byte emitters, inline while the buffer has room; the _grow forms grow
// it first.
void emit8_grow(CodegenResult *cb, u32 byte);
void emit32_grow(CodegenResult *cb, u32 v);
inline void emit8(CodegenResult *cb, u32 byte) {
    if (cb->code_len < cb->code_cap) cb->code[cb->code_len++] = static_cast<u8>(byte);
    else emit8_grow(cb, byte);
}
inline void emit32(CodegenResult *cb, u32 v) {
    if (static_cast<u64>(cb->code_len) + 4 > cb->code_cap) return emit32_grow(cb, v);
    u8 *p = cb->code + cb->code_len;
    p[0] = static_cast<u8>(v), p[1] = static_cast<u8>(v >> 8), p[2] = static_cast<u8>(v >> 16), p[3] = static_cast<u8>(v >> 24);
    cb->code_len += 4;
}
void emit64(CodegenResult *cb, u64 v);
void emit_bytes(CodegenResult *cb, const u8 *p, u32 n);
void emit_rex_w(CodegenResult *cb, u32 reg, u32 rm);
void emit_modrm(CodegenResult *cb, u32 mod, u32 reg, u32 rm);
void emit_push(CodegenResult *cb, u32 reg);
void emit_pop(CodegenResult *cb, u32 reg);
// sub / add rsp, n (the imm8 form when n fits).
void emit_sub_rsp_imm32(CodegenResult *cb, u32 n);
void emit_add_rsp_imm32(CodegenResult *cb, u32 n);
void patch32(CodegenResult *cb, u32 at, u32 v);
// rel32 at `field` to `target` (both code offsets).
void patch_rel32(CodegenResult *cb, u32 field, u32 target);

// Register and immediate moves.
void emit_mov_reg_reg(CodegenResult *cb, u32 dst, u32 src);
void emit_mov_reg_imm64(CodegenResult *cb, u32 reg, u64 v);
void emit_mov_imm(CodegenResult *cb, u32 reg, u64 v);
void emit_mov_xmm_gpr(CodegenResult *cb, u32 xmm, u32 gpr, bool is_f32);
void emit_mov_gpr_xmm(CodegenResult *cb, u32 gpr, u32 xmm, bool is_f32);
void emit_movapd_xx(CodegenResult *cb, u32 dst, u32 src);
void emit_sse_rr(CodegenResult *cb, u32 prefix, u32 opcode, u32 reg, u32 rm, u32 w);
void emit_normalize_int_reg(CodegenResult *cb, u32 reg, u32 kind);
void emit_shift_imm(CodegenResult *cb, u32 reg, bool left, u32 count);
// op r64, r64 with the 64-bit register form "opcode /r" (01 add, 29 sub, 21 and ...).
void emit_alu_rr(CodegenResult *cb, u32 opcode, u32 dst, u32 src);

// Memory forms, [base+disp] with the shortest displacement that holds disp.
// A slot's load or store (mov r64 to or from [rbp+disp]) is written as a
// whole while the buffer has room, else byte by byte as it grows.
void emit_slot_op_grow(CodegenResult *cb, u32 opcode, u32 reg, i32 disp);
inline void emit_slot_op(CodegenResult *cb, u32 opcode, u32 reg, i32 disp) {
    if (static_cast<u64>(cb->code_len) + 7 > cb->code_cap) return emit_slot_op_grow(cb, opcode, reg, disp);
    u8 *p = cb->code + cb->code_len;
    p[0] = static_cast<u8>(reg >= 8 ? 0x4C : 0x48);
    p[1] = static_cast<u8>(opcode);
    bool near = disp >= -128 && disp <= 127;
    p[2] = static_cast<u8>((near ? 0x40 : 0x80) | (reg & 7) << 3 | RBP);
    u32 d = static_cast<u32>(disp);
    p[3] = static_cast<u8>(d);
    if (near) {
        cb->code_len += 4;
        return;
    }
    p[4] = static_cast<u8>(d >> 8), p[5] = static_cast<u8>(d >> 16), p[6] = static_cast<u8>(d >> 24);
    cb->code_len += 7;
}
inline void emit_store_slot(CodegenResult *cb, u32 reg, i32 disp) { emit_slot_op(cb, 0x89, reg, disp); }
inline void emit_load_slot(CodegenResult *cb, u32 reg, i32 disp) { emit_slot_op(cb, 0x8B, reg, disp); }
void emit_movdqu_rbp(CodegenResult *cb, bool store, u32 xmm, i32 disp);
void emit_mem_op(CodegenResult *cb, u32 w, bool prefix66, const u8 *op, u32 opn, u32 reg, u32 base, i32 disp);
void emit_store_pow2(CodegenResult *cb, u32 base, i32 disp, u32 src, u32 size);
void emit_load_pow2(CodegenResult *cb, u32 dst, u32 base, i32 disp, u32 size);
void emit_load_bytes(CodegenResult *cb, u32 dst, u32 base, i32 disp, u32 n);
// lea reg, [base+disp]
void emit_lea(CodegenResult *cb, u32 reg, u32 base, i32 disp);
// mov reg, [base+disp] / mov [base+disp], reg (64-bit)
void emit_load64(CodegenResult *cb, u32 reg, u32 base, i32 disp);
void emit_store64(CodegenResult *cb, u32 base, i32 disp, u32 reg);
// Copies n bytes from [src+so] to [dst+do] through rax in power-of-two stores.
void emit_copy_bytes(CodegenResult *cb, u32 dst, i32 dst_off, u32 src, i32 src_off, u32 n);
// Stores the low n bytes (1 to 8) of reg at [base+disp] in power-of-two
// stores, shifting reg right between them (reg is changed).
void emit_store_bytes(CodegenResult *cb, u32 base, i32 disp, u32 reg, u32 n);

// Fixed forms.
void emit_movd_xmmN_eax(CodegenResult *cb, u32 n);
void emit_movq_xmmN_rax(CodegenResult *cb, u32 n);
void emit_movd_eax_xmmN(CodegenResult *cb, u32 n);
void emit_movq_rax_xmmN(CodegenResult *cb, u32 n);
void emit_cqo(CodegenResult *cb);
void emit_setcc(CodegenResult *cb, u32 cc);
void emit_movzx_rax_al(CodegenResult *cb);
void emit_test_rax_rax(CodegenResult *cb);
u32 emit_call_rel32(CodegenResult *cb);
u32 emit_jmp_rel32(CodegenResult *cb);
u32 x_jcc32(CodegenResult *cb, u32 cc);
void x_jmp_back(CodegenResult *cb, u32 target);

// Value homes: a value lives in its stack slot, or on the planned path in
// the register of value_gpr.
inline i32 var_slot(const X64Context *ctx, u32 v) {
    if (ctx->slot_index && v < ctx->value_count) v = ctx->slot_index[v];
    else if (ctx->slot_rep && v < ctx->value_count) v = ctx->slot_rep[v];
    else if (ctx->slot_order && static_cast<u64>(v) < static_cast<u64>(ctx->reg_count) + ctx->fn->local_count)
        v = ctx->slot_order[v];
    return -static_cast<i32>(ctx->save_area_size) - 8 - 8 * static_cast<i32>(v);
}
bool var_is_f32(const X64Context *ctx, u32 v);
inline u32 x_reg_kind(const X64Context *ctx, u32 v) { return codegen_value_kind(ctx->fn, v); }
void x_ld_slow(X64Context *ctx, u32 reg, u32 v);
void x_st_slow(X64Context *ctx, u32 v, u32 reg);
bool x_slot_of_slow(X64Context *ctx, u32 v, i32 *disp);
// v into reg: a slot load, a register move, an immediate or nothing. The
// stack-slot path's slot load (v has a slot and is not the value the
// previous instruction left in a register) is inline.
inline void ld(X64Context *ctx, u32 reg, u32 v) {
    if (v < ctx->slot_disp_count && (ctx->code->code_len != ctx->kept_end || v != ctx->kept_value)) {
        u32 o = ctx->slot_order[v];
        if (o != ctx->const_slot) {
            if (v == ctx->watch_value) ctx->watch_reads++;
            emit_load_slot(ctx->code, reg, ctx->slot_base - 8 * static_cast<i32>(o));
            return;
        }
    }
    x_ld_slow(ctx, reg, v);
}
// reg into v's home; the stack-slot path's slot store is inline.
inline void st(X64Context *ctx, u32 v, u32 reg) {
    if (v < ctx->slot_disp_count && ctx->slot_order[v] != ctx->const_slot) {
        CodegenResult *cb = ctx->code;
        ctx->last_st_start = cb->code_len;
        emit_store_slot(cb, reg, ctx->slot_base - 8 * static_cast<i32>(ctx->slot_order[v]));
        ctx->last_st_value = v;
        ctx->last_st_reg = static_cast<u8>(reg);
        ctx->last_st_end = cb->code_len;
        return;
    }
    x_st_slow(ctx, v, reg);
}
// Stores constant c into the stack slot of v as one instruction; false
// (nothing emitted) when v has a register home or c needs 64 bits.
bool x_store_const_slot(X64Context *ctx, u32 v, i64 c);
// On the stack-slot path, the rbp displacement of v's slot (an operand the
// instruction may read from memory); false on the planned path.
inline bool x_slot_of(X64Context *ctx, u32 v, i32 *disp) {
    if (v < ctx->slot_disp_count && ctx->slot_order[v] != ctx->const_slot) {
        if (v == ctx->watch_value) ctx->watch_reads++;
        *disp = ctx->slot_base - 8 * static_cast<i32>(ctx->slot_order[v]);
        return true;
    }
    return x_slot_of_slow(ctx, v, disp);
}
// Stack-slot path: whether register v is a known constant, and its value.
inline bool x_known(const X64Context *ctx, u32 v, i64 *c) {
    if (ctx->plan || !ctx->known_const || v >= ctx->reg_count || !ctx->known_const[v]) return false;
    if (c) *c = ctx->known_value[v];
    return true;
}
// Forgets what the stack-slot path knows of the registers and flags (at a
// label).
void x_forget(X64Context *ctx);
void add_fixup(X64Context *ctx, u32 kind, u32 offset, u32 target);
void x_jmp_block(X64Context *ctx, u32 block);
// Stores parameters arriving in registers into their slots, or notes the
// register moves of those whose homes are registers (param_dst, param_src).
void x_home_params(X64Context *ctx, const i32 *regs, u32 n);

// Frames (frame.cpp).
bool codegen_fn_body(X64Context *ctx);
void emit_restore_callee_saved(X64Context *ctx);
void emit_epilogue(X64Context *ctx);
void emit_nops(CodegenResult *cb, u32 n);
bool x64_is_win(TargetId t);

// Instructions (emit.cpp, call.cpp, strings.cpp, bytes.cpp, cabi.cpp).
void emit_instr(X64Context *ctx, const TacInstr *in);
// How a pointer load of w bytes into a value of kind kd extends them, as the
// machine does: sign-extended (true) or zero-extended, then extended again by
// the kind *norm when it is not 0 (a narrow kind of another width).
bool x_ptr_load_sign(u32 kd, u32 w, u32 *norm);
void emit_call_instr(X64Context *ctx, const TacInstr *in);
void emit_ret_instr(X64Context *ctx, const TacInstr *in);
void emit_call_fn(X64Context *ctx, u32 f);
bool emit_cabi_call(X64Context *ctx, const TacInstr *in, const TacCabiSig *sig, i32 callee);
bool emit_cabi_entry_return(X64Context *ctx, const TacInstr *in);
void emit_string_instr(X64Context *ctx, const TacInstr *in);
void emit_vec(X64Context *ctx, const TacInstr *in);
// A vector instruction of the plan: with a folded address, its operand A
// (or, for a stored copy, its destination) is that address.
void x_vec_planned(X64Context *ctx, const PlanInstr *e);
// The memory operand of a plan entry: A's register plus disp, or its folded
// address (in rax, rdx and rcx where its registers have no homes).
X64Address x_addr(X64Context *ctx, const PlanInstr *e, i32 disp);
// Vector operations whose operand B is a second vector; those whose
// operand A the instruction may read straight from memory.
bool x_vec_second(u32 op);
bool x_vec_mem_source(u32 op);
void emit_move_bytes(X64Context *ctx, const TacInstr *in);
void emit_fill_bytes(X64Context *ctx, const TacInstr *in);
// Takes a 16-byte-rounded temporary of `size` bytes below the value slots;
// returns its rbp-relative displacement.
i32 x_take_temp(X64Context *ctx, u32 size);
// Index of a string of the result with these bytes, added when new.
u32 x_add_string(X64Context *ctx, const char *bytes, u32 len);
// Calls the trap routine with "trap: WHAT at FILE:LINE:COL\n".
void x_emit_trap(X64Context *ctx, const char *what, const SourcePos *pos);
// The thunk of an import from a vexo shared object, at the end of the code;
// returns its length.
u32 emit_link_thunk(X64Context *ctx, u32 slot, const char *sym, u32 sym_len, const char *path, u32 path_len, bool check_abi);
// Reports a refusal naming the current function; the module then fails.
void x_refuse(X64Context *ctx, const char *what);
// The heap ran out: the function is refused without a message and the
// module's generation fails as out of memory.
void x_refuse_oom(X64Context *ctx);
