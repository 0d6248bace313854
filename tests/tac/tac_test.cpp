#include <gtest/gtest.h>

#include "tac_roundtrip.h"

#include <cstring>

#include "tac/tac.h"
#include "tac/tac_emit.h"

namespace {

struct TacFixture : TacModuleFixture {
    // Makes every further arena allocation fail: the tail block is full and
    // the next block could never be made.
    void starve() {
        // The instructions' own arena too.
        for (ZirkArena *x : {a, zirk_arena_side(a)}) {
            x->tail->used = x->tail->capacity;
            x->next_size = UINT64_MAX - 16;
            x->last = nullptr;  // no growth in place either
        }
    }
};

TacInstr make(u32 op, u32 dst, i64 a_imm) {
    TacInstr in = {};
    in.op = op;
    in.dst = dst;
    tac_set_a(&in, TacOperand{a_imm, TAC_OPND_IMM});
    return in;
}

TEST_F(TacFixture, ModuleStartsEmpty) {
    TacModule zero;
    memset(&zero, 0, sizeof zero);
    zero.arena = a;
    EXPECT_EQ(memcmp(m, &zero, sizeof zero), 0);
    EXPECT_EQ(tac_module_create(nullptr), nullptr);
}

TEST_F(TacFixture, StringsAreCopiedWithNulAndNeverDeduplicated) {
    const char text[] = "ab\0cd";
    u32 i = tac_module_add_string(m, text, 5);
    u32 j = tac_module_add_string(m, text, 5);
    EXPECT_EQ(i, 0u);
    EXPECT_EQ(j, 1u);
    EXPECT_NE(m->strings[0], m->strings[1]);
    EXPECT_NE(m->strings[0], text);
    EXPECT_EQ(memcmp(m->strings[0], text, 6), 0);  // the full bytes and the appended NUL
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m->strings[0]) % 8, 0u);
    EXPECT_EQ(tac_module_string_len(m, 0), 5u);
    EXPECT_EQ(tac_module_string_len(m, 2), 0u);
    EXPECT_EQ(tac_module_string_len(nullptr, 0), 0u);
    EXPECT_EQ(tac_module_add_string(m, "", 0), 2u);
    EXPECT_EQ(tac_module_add_string(m, nullptr, 0), 3u);
    EXPECT_EQ(tac_module_add_string(m, nullptr, 4), TAC_NONE);
    EXPECT_STREQ(m->strings[3], "");
}

TEST_F(TacFixture, StringTableGrowsByDoublingFromSixteen) {
    u32 caps[40];
    for (u32 k = 0; k < 40; k++) {
        char buf[8];
        snprintf(buf, sizeof buf, "s%u", k);
        ASSERT_EQ(tac_module_add_string(m, buf, static_cast<u32>(strlen(buf))), k);
        caps[k] = m->str_cap;
    }
    EXPECT_EQ(caps[0], 16u);
    EXPECT_EQ(caps[15], 16u);
    EXPECT_EQ(caps[16], 32u);
    EXPECT_EQ(caps[32], 64u);
    EXPECT_STREQ(m->strings[0], "s0");
    EXPECT_STREQ(m->strings[39], "s39");
    EXPECT_EQ(tac_module_string_len(m, 39), 3u);
}

TEST_F(TacFixture, LengthsFallBackToNulWhenAbsent) {
    static char s0[] = "hello", s1[] = "hi";  // outlive the test: the fixture writes the module at its end
    static char *strs[] = {s0, s1};
    m->strings = strs;
    m->str_count = m->str_cap = 2;
    EXPECT_EQ(tac_module_string_len(m, 0), 5u);
    // Adding makes a length array, filled from the NULs.
    EXPECT_EQ(tac_module_add_string(m, "xyz", 3), 2u);
    ASSERT_NE(m->str_lens, nullptr);
    EXPECT_EQ(m->str_lens[0], 5u);
    EXPECT_EQ(m->str_lens[1], 2u);
    EXPECT_EQ(m->str_lens[2], 3u);
    EXPECT_STREQ(m->strings[1], "hi");
}

TEST_F(TacFixture, BlobAlignment) {
    struct Case {
        u32 align, recorded;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {8, 8}, {16, 16}, {32, 16}, {1000, 16}};
    tac_module_add_blob(m, "plain", 5, 1);
    tac_module_add_blob(m, "zero", 4, 0);
    EXPECT_EQ(m->str_aligns, nullptr);  // nothing recorded for 0 and 1
    for (const Case &c : cases) {
        u32 i = tac_module_add_blob(m, "12345678", 8, c.align);
        ASSERT_NE(i, TAC_NONE);
        EXPECT_EQ(tac_module_string_align(m, i), c.recorded) << c.align;
        EXPECT_EQ(tac_module_string_len(m, i), 8u);
    }
    EXPECT_EQ(tac_module_string_align(m, 0), 1u);
    EXPECT_EQ(tac_module_string_align(m, 500), 1u);
    EXPECT_EQ(m->str_align_count, m->str_cap);
}

TEST_F(TacFixture, BlobAlignmentSurvivesTableGrowth) {
    u32 first = tac_module_add_blob(m, "aaaaaaaa", 8, 8);
    for (int k = 0; k < 20; k++) tac_module_add_string(m, "x", 1);
    EXPECT_EQ(m->str_align_count, 16u);  // made at the old capacity
    EXPECT_EQ(tac_module_string_align(m, 20), 1u);  // beyond the entries
    u32 late = tac_module_add_blob(m, "bbbb", 4, 4);
    EXPECT_EQ(m->str_align_count, 32u);  // re-made at the new capacity
    EXPECT_EQ(tac_module_string_align(m, first), 8u);
    EXPECT_EQ(tac_module_string_align(m, late), 4u);
    EXPECT_EQ(tac_module_string_align(m, 5), 1u);
}

TEST_F(TacFixture, StringRelocationBounds) {
    u32 holder = tac_module_add_string(m, "0123456789abcdef", 16);
    u32 target = tac_module_add_string(m, "t", 1);
    struct Case {
        u32 holder, offset, target;
        bool ok;
    } cases[] = {
        {holder, 8, target, true},   // offset = length - 8
        {holder, 9, target, false},  // offset = length - 7
        {holder, 0, target, true},
        {target, 0, holder, false},  // holder of 1 byte
        {holder, 0, 2, false},
        {2, 0, target, false},
        {holder, 0xFFFFFFFFu, target, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tac_module_add_str_reloc(m, c.holder, c.offset, c.target), c.ok) << c.offset;
    EXPECT_EQ(m->reloc_count, 2u);
    EXPECT_EQ(m->reloc_cap, 16u);
    for (int k = 0; k < 15; k++) ASSERT_TRUE(tac_module_add_str_reloc(m, holder, 4, target));
    EXPECT_EQ(m->reloc_cap, 32u);
    EXPECT_EQ(m->relocs[0].offset, 8u);
    EXPECT_EQ(m->relocs[16].offset, 4u);
}

TEST_F(TacFixture, AppendStringsShiftsRelocationsAndKeepsAlignment) {
    for (int k = 0; k < 10; k++) tac_module_add_string(m, "d", 1);
    TacModule *src = tac_module_create(a);
    for (int k = 0; k < 6; k++) tac_module_add_string(src, "0123456789abcdef", 16);
    tac_module_add_blob(src, "a\0b", 3, 32);
    ASSERT_TRUE(tac_module_add_str_reloc(src, 2, 8, 5));
    EXPECT_EQ(tac_module_append_strings(m, src), 10u);
    EXPECT_EQ(m->str_count, 17u);
    ASSERT_EQ(m->reloc_count, 1u);
    EXPECT_EQ(m->relocs[0].holder, 12u);
    EXPECT_EQ(m->relocs[0].offset, 8u);
    EXPECT_EQ(m->relocs[0].target, 15u);
    EXPECT_EQ(tac_module_string_len(m, 16), 3u);
    EXPECT_EQ(memcmp(m->strings[16], "a\0b", 4), 0);
    EXPECT_EQ(tac_module_string_align(m, 16), 16u);
    EXPECT_EQ(tac_module_string_align(m, 15), 1u);
    EXPECT_NE(m->strings[10], src->strings[0]);  // copied into the destination

    // Onto itself: each string once more, relocation shifted by the old count.
    EXPECT_EQ(tac_module_append_strings(src, src), 7u);
    EXPECT_EQ(src->str_count, 14u);
    ASSERT_EQ(src->reloc_count, 2u);
    EXPECT_EQ(src->relocs[1].holder, 9u);
    EXPECT_EQ(src->relocs[1].target, 12u);
    EXPECT_EQ(tac_module_append_strings(m, nullptr), 17u);
}

TEST_F(TacFixture, ApplyingRelocationsPatchesOnce) {
    u32 holder = tac_module_add_string(m, "AAAAAAAAAAAAAAAA", 16);
    u32 target = tac_module_add_string(m, "target", 6);
    ASSERT_TRUE(tac_module_add_str_reloc(m, holder, 8, target));
    tac_module_apply_str_relocs(m);
    EXPECT_TRUE(m->relocs_applied);
    const u8 *slot = reinterpret_cast<const u8 *>(m->strings[holder]) + 8;
    u64 addr = 0;
    for (int k = 0; k < 8; k++) addr |= static_cast<u64>(slot[k]) << (8 * k);
    EXPECT_EQ(addr, reinterpret_cast<uintptr_t>(m->strings[target]));
    EXPECT_EQ(memcmp(m->strings[holder], "AAAAAAAA", 8), 0);
    memset(m->strings[holder] + 8, 'Z', 8);
    tac_module_apply_str_relocs(m);
    EXPECT_EQ(memcmp(m->strings[holder] + 8, "ZZZZZZZZ", 8), 0);
    tac_module_apply_str_relocs(nullptr);
}

TEST_F(TacFixture, GlobalsAndSignatures) {
    for (u32 k = 0; k < 9; k++) EXPECT_EQ(tac_module_add_global(m, "g", 1, k), k);
    EXPECT_EQ(m->global_cap, 16u);
    const TacGlobal &g = m->globals[8];
    EXPECT_STREQ(g.name, "g");
    EXPECT_EQ(g.name_len, 1u);
    EXPECT_EQ(g.kind, 8u);
    EXPECT_EQ(g.init_value, 0u);
    EXPECT_EQ(g.has_init | g.stub, 0);
    EXPECT_EQ(g.count | g.storage_size | g.align, 0u);

    TacCabiSig sig = {};
    for (u32 k = 0; k < 9; k++) EXPECT_EQ(tac_module_add_cabi_sig(m, &sig), k);
    EXPECT_EQ(m->cabi_sigs[8], &sig);  // the pointer, not a copy
    EXPECT_EQ(m->cabi_sig_cap, 16u);
    EXPECT_EQ(tac_module_add_global(nullptr, "g", 1, 5), TAC_NONE);
    EXPECT_TRUE(tac_round_trips(m));  // while the signature on the stack lives
    m = nullptr;
}

TEST_F(TacFixture, AsmCodeOffset) {
    u8 code[4] = {0xE8, 0, 0, 0};
    TacAsmReloc win[2] = {{1, 3}, {9, 0}};
    TacAsmReloc sysv[1] = {{1, 7}};
    TacAsmCode c = {};
    c.code_win64 = c.code_sysv = code;
    c.len_win64 = c.len_sysv = 4;
    EXPECT_EQ(tac_asm_code_offset(a, nullptr, 5), nullptr);
    EXPECT_EQ(tac_asm_code_offset(a, &c, 5), &c);  // no relocations
    c.relocs_win64 = win;
    c.reloc_count_win64 = 2;
    c.relocs_sysv = sysv;
    c.reloc_count_sysv = 1;
    TacAsmCode *r = tac_asm_code_offset(a, &c, 5);
    ASSERT_NE(r, &c);
    EXPECT_EQ(r->code_win64, code);  // code bytes shared
    EXPECT_EQ(r->len_sysv, 4u);
    ASSERT_EQ(r->reloc_count_win64, 2u);
    EXPECT_EQ(r->relocs_win64[0].offset, 1u);
    EXPECT_EQ(r->relocs_win64[0].fn_index, 8u);
    EXPECT_EQ(r->relocs_win64[1].fn_index, 5u);
    EXPECT_EQ(r->relocs_sysv[0].fn_index, 12u);
    EXPECT_EQ(win[0].fn_index, 3u);  // the original is untouched

    c.reloc_count_win64 = 0;  // only one list: the other is shared as it is
    r = tac_asm_code_offset(a, &c, 1);
    EXPECT_EQ(r->relocs_win64, win);
    EXPECT_EQ(r->relocs_sysv[0].fn_index, 8u);
    starve();
    EXPECT_EQ(tac_asm_code_offset(a, &c, 1), &c);
}

TEST_F(TacFixture, FunctionsGrowAndMove) {
    TacFn *first = tac_fn_create(m, "f0", 2, 3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(m->fn_cap, 8u);
    EXPECT_STREQ(first->name, "f0");
    EXPECT_EQ(first->param_count, 3u);
    EXPECT_EQ(first->reg_count, 3u);
    EXPECT_EQ(first->arena, a);
    EXPECT_EQ(first->block_count | first->local_count | first->module_index | first->ret_kind, 0u);
    EXPECT_EQ(first->blocks, nullptr);
    first->exported = 1;
    for (int k = 1; k < 8; k++) tac_fn_create(m, "f", 1, 0);
    EXPECT_EQ(&m->fns[0], first);
    TacFn *ninth = tac_fn_create(m, "f8", 2, 0);
    EXPECT_EQ(m->fn_count, 9u);
    EXPECT_EQ(m->fn_cap, 16u);
    EXPECT_NE(&m->fns[0], first);  // all records moved
    EXPECT_EQ(ninth, &m->fns[8]);
    EXPECT_EQ(m->fns[0].exported, 1);
    EXPECT_STREQ(m->fns[0].name, "f0");

    EXPECT_TRUE(tac_module_reserve_fns(m, 10));
    EXPECT_EQ(m->fn_cap, 16u);
    EXPECT_TRUE(tac_module_reserve_fns(m, 21));
    EXPECT_EQ(m->fn_cap, 21u);  // exactly what was asked
    EXPECT_EQ(m->fns[0].exported, 1);
    EXPECT_EQ(tac_fn_create(nullptr, "x", 1, 0), nullptr);
}

TEST_F(TacFixture, RegistersLocalsAndTheirTypes) {
    TacFn *f = tac_fn_create(m, "f", 1, 2);
    EXPECT_EQ(tac_fn_alloc_reg(f), 2u);
    EXPECT_EQ(tac_fn_alloc_reg(f), 3u);
    EXPECT_EQ(tac_fn_add_local(f), 0u);
    EXPECT_EQ(tac_fn_add_local(f), 1u);
    EXPECT_EQ(tac_fn_set_reg_type(f, 100, RK_F64), 100u);
    EXPECT_EQ(f->reg_kind_cap, 128u);
    for (u32 r = 0; r < 128; r++) EXPECT_EQ(f->reg_kinds[r], r == 100 ? static_cast<u32>(RK_F64) : 0u) << r;
    EXPECT_EQ(f->reg_count, 4u);  // types never allocate registers
    EXPECT_EQ(tac_fn_set_reg_type(f, 3, RK_STRING), 3u);
    EXPECT_EQ(f->reg_kind_cap, 128u);
    EXPECT_EQ(tac_fn_set_reg_type(f, 128, RK_PTR), 128u);
    EXPECT_EQ(f->reg_kind_cap, 256u);
    EXPECT_EQ(f->reg_kinds[100], static_cast<u32>(RK_F64));
    EXPECT_EQ(f->reg_kinds[3], static_cast<u32>(RK_STRING));
    EXPECT_EQ(f->reg_kinds[200], 0u);

    EXPECT_EQ(tac_fn_set_local_type(f, 1, RK_I32), 1u);
    EXPECT_EQ(f->local_kind_cap, 32u);
    EXPECT_EQ(f->local_kinds[1], static_cast<u32>(RK_I32));
    EXPECT_EQ(f->local_count, 2u);
    EXPECT_EQ(tac_fn_set_reg_type(f, TAC_NONE, RK_I64), 0u);  // beyond any array
}

// Kinds are kept a byte each: a value that does not fit is refused and
// leaves what was there, on the grown path and on the inline one.
TEST_F(TacFixture, KindsBeyondAByteAreRefused) {
    TacFn *f = tac_fn_create(m, "f", 1, 0);
    EXPECT_EQ(tac_fn_set_reg_type(f, 5, RK_F32), 5u);
    EXPECT_EQ(tac_fn_set_reg_type(f, 5, 0x100 + RK_F64), 0u);
    EXPECT_EQ(f->reg_kinds[5], static_cast<u32>(RK_F32));
    EXPECT_EQ(tac_fn_set_local_type(f, 2, RK_U8), 2u);
    EXPECT_EQ(tac_fn_set_local_type(f, 2, 0x1FF), 0u);
    EXPECT_EQ(f->local_kinds[2], static_cast<u32>(RK_U8));
    u32 before = f->reg_count;
    ASSERT_LT(before, f->reg_kind_cap);  // room: tac_new_reg takes its inline path for a kind that fits
    u32 r = tac_new_reg(f, 0x100 + RK_PTR);
    EXPECT_EQ(r, before);
    EXPECT_EQ(f->reg_count, before + 1);
    EXPECT_EQ(f->reg_kinds[r], 0u);  // not the byte the value would leave: unset, read as i64
    EXPECT_EQ(f->reg_kinds[tac_new_reg(f, RK_PTR)], static_cast<u32>(RK_PTR));
}

TEST_F(TacFixture, BlocksAndEmission) {
    TacFn *f = tac_fn_create(m, "f", 1, 0);
    for (u32 k = 0; k < 5; k++) {
        TacBlock *b = tac_block_create(f);
        EXPECT_EQ(tac_block_index(f, b), k);
        EXPECT_EQ(b->arena, a);
        EXPECT_EQ(b, &f->blocks[k]);
        EXPECT_EQ(f->block_cap, k < 4 ? 4u : 8u);
    }
    EXPECT_TRUE(tac_fn_reserve_blocks(f, 6));
    EXPECT_EQ(f->block_cap, 8u);
    EXPECT_TRUE(tac_fn_reserve_blocks(f, 11));
    EXPECT_EQ(f->block_cap, 11u);

    TacBlock *b = &f->blocks[2];
    for (i64 k = 0; k < 17; k++) {
        TacInstr in = make(TAC_CONST_INT, static_cast<u32>(k), k * 10);
        TacInstr *arr = tac_block_emit(b, &in);
        ASSERT_NE(arr, nullptr);
        EXPECT_EQ(arr, b->instrs);
        EXPECT_EQ(b->instr_cap, k < 8 ? 8u : k < 16 ? 16u : 32u);
    }
    EXPECT_EQ(b->instr_count, 17u);
    EXPECT_EQ(b->instrs[16].a.value, 160);
    EXPECT_EQ(b->instrs[0].dst, 0u);
    EXPECT_TRUE(tac_block_reserve(b, 40));
    EXPECT_EQ(b->instr_cap, 40u);
    EXPECT_EQ(b->instrs[16].a.value, 160);
    EXPECT_TRUE(tac_block_reserve(b, 20));
    EXPECT_EQ(b->instr_cap, 40u);
    EXPECT_EQ(f->blocks[0].instr_count, 0u);
}

// An instruction made in place by tac_emit, made by tac_make, or built
// field by field holds exactly its fields: over memory filled with two
// different bytes the three agree byte for byte (no padding is left
// unwritten), and the operands read back with their kinds and full values.
TEST_F(TacFixture, InstructionsHoldEveryFieldInEveryByte) {
    struct Case {
        u32 op, dst;
        TacOperand a, b;
        u32 extra;
    } cases[] = {
        {TAC_ADD, 3, {7, TAC_OPND_REG}, {-1, TAC_OPND_IMM}, 0},
        {TAC_CONST_INT, 0, {INT64_MIN, TAC_OPND_IMM}, {0, TAC_OPND_NONE}, 0xFFFFFFFFu},
        {TAC_STORE_FIELD, TAC_NONE, {0x7FFFFFFF, TAC_OPND_REG}, {INT64_MAX, TAC_OPND_IMM}, 8u << 28 | 16},
        {TAC_OP_COUNT - 1, 0xFFFFFFFEu, {0, TAC_OPND_NONE}, {5, TAC_OPND_REG}, 1},
    };
    SrcLoc pos = {};
    memset(&pos, 0x3C, sizeof pos);
    TacFn *f = tac_fn_create(m, "f", 1, 0);
    TacBlock *b = tac_block_create(f);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(tac_block_reserve(b, 8));
    memset(b->instrs, 0xA5, sizeof(TacInstr) * b->instr_cap);
    for (const Case &c : cases) {
        u32 at = b->instr_count;
        tac_emit(b, c.op, c.dst, c.a, c.b, c.extra, pos);  // made in place: the block has room
        ASSERT_EQ(b->instr_count, at + 1);
        TacInstr made;
        memset(&made, 0x5A, sizeof made);
        made = tac_make(c.op, c.dst, c.a, c.b, c.extra, pos);
        TacInstr fields;
        memset(&fields, 0xC3, sizeof fields);
        fields.op = tac_op_code(c.op);
        fields.dst = c.dst;
        tac_set_a(&fields, c.a);
        tac_set_b(&fields, c.b);
        fields.extra = c.extra;
        fields.extra_reg = 0;
        fields.pos = pos;
        const TacInstr *in = &b->instrs[at];
        EXPECT_EQ(memcmp(in, &made, sizeof made), 0) << c.op;
        EXPECT_EQ(memcmp(in, &fields, sizeof fields), 0) << c.op;
        EXPECT_EQ(in->op, c.op);
        for (int side = 0; side < 2; side++) {
            TacOperand want = side ? c.b : c.a, got = side ? tac_b(in) : tac_a(in);
            EXPECT_EQ(got.value, want.value) << c.op << " side " << side;
            EXPECT_EQ(got.kind, want.kind) << c.op << " side " << side;
        }
    }
    // The widest code the opcode field takes (the machine's own codes are
    // above the module's) comes back whole.
    EXPECT_EQ(tac_make(0xFFFFu, 1, cases[0].a, cases[0].b, 0, pos).op, 0xFFFFu);
    // Operands copied from one instruction into another keep their kinds:
    // swapped, A takes B's kind and B takes A's.
    TacInstr sw = b->instrs[0];
    tac_set_a(&sw, tac_b(&b->instrs[0]));
    tac_set_b(&sw, tac_a(&b->instrs[0]));
    EXPECT_EQ(sw.a_kind, TAC_OPND_IMM);
    EXPECT_EQ(sw.a.value, -1);
    EXPECT_EQ(sw.b_kind, TAC_OPND_REG);
    EXPECT_EQ(sw.b.value, 7);
}

// Fills block b with n constants whose values start at `base`.
void fill(TacBlock *b, u32 n, i64 base) {
    for (u32 k = 0; k < n; k++) {
        TacInstr in = make(TAC_CONST_INT, k, base + k);
        ASSERT_NE(tac_block_emit(b, &in), nullptr);
    }
}

void expect_filled(const TacBlock *b, u32 n, i64 base) {
    ASSERT_EQ(b->instr_count, n);
    for (u32 k = 0; k < n; k++) EXPECT_EQ(b->instrs[k].a.value, base + k) << k;
}

// A finished function's arrays (its blocks, kinds and instructions) leave
// the side arena at their exact size and the side arena's room is handed
// back only when nothing else holds an array made in it: a function given a
// block and emitted into alongside, left unsettled, keeps it.
TEST_F(TacFixture, SettledInstructionsMoveOutAndTheirRoomIsReused) {
    struct Case {
        bool other;   // a second function is given a block and emitted into during the span
        bool settle_other;
        bool released;
    } cases[] = {{false, false, true}, {true, false, false}, {true, true, true}};
    for (const Case &cs : cases) {
        // Functions are reached by index: making one may move the others.
        u32 io = m->fn_count;
        tac_block_create(tac_fn_create(m, "old", 3, 0));
        fill(&m->fns[io].blocks[0], 3, 500);  // made before the span: never moved or released
        ZirkArena *side = zirk_arena_side(a);
        tac_instrs_mark(a);
        u64 before = side->tail->used;
        tac_fn_create(m, "f", 1, 0);
        tac_fn_create(m, "g", 1, 0);
        tac_fn_create(m, "n", 1, 0);
        TacFn *old = &m->fns[io], *f = &m->fns[io + 1], *g = &m->fns[io + 2];
        TacBlock *kept = &old->blocks[0];
        for (u32 k = 0; k < 5; k++) tac_block_create(f);  // its block array grows once
        if (cs.other) tac_block_create(g);
        // Past the kind arrays' first room, so that they grow in the span.
        for (u32 k = 0; k < 40; k++) tac_fn_set_reg_type(f, tac_fn_alloc_reg(f), k % 2 ? RK_F64 : RK_I32);
        for (u32 k = 0; k < 3; k++) tac_fn_set_local_type(f, tac_fn_add_local(f), RK_U8);
        // Interleaved, so the arrays cannot all grow in place.
        fill(&f->blocks[0], 5, 0);
        fill(&f->blocks[1], 9, 100);
        fill(&f->blocks[0], 4, 5);
        if (cs.other) fill(&g->blocks[0], 6, 200);
        fill(kept, 3, 503);
        tac_fn_settle_instrs(f);
        EXPECT_EQ(f->block_count, 5u);
        EXPECT_EQ(f->block_cap, 5u);
        EXPECT_EQ(f->reg_count, 40u);
        EXPECT_EQ(f->reg_kind_cap, 40u);
        EXPECT_EQ(f->local_kind_cap, 3u);
        tac_fn_settle_instrs(old);
        EXPECT_EQ(old->blocks, kept);  // made before the span: stays
        if (cs.settle_other) tac_fn_settle_instrs(g);
        EXPECT_EQ(tac_instrs_release(), cs.released);
        if (cs.released) {
            EXPECT_EQ(side->tail->used, before);
        }
        // What the released room is used for next must not reach the moved arrays.
        TacBlock *next = tac_block_create(&m->fns[io + 3]);
        fill(next, 40, 900);
        expect_filled(&f->blocks[0], 9, 0);
        expect_filled(&f->blocks[1], 9, 100);
        EXPECT_EQ(f->blocks[0].instr_cap, 9u);
        EXPECT_EQ(f->blocks[2].instr_count, 0u);
        EXPECT_EQ(f->blocks[2].instr_cap, 0u);
        for (u32 k = 2; k < 5; k++) EXPECT_EQ(tac_block_index(f, &f->blocks[k]), k);
        for (u32 k = 0; k < 40; k++) EXPECT_EQ(f->reg_kinds[k], static_cast<u32>(k % 2 ? RK_F64 : RK_I32)) << k;
        for (u32 k = 0; k < 3; k++) EXPECT_EQ(f->local_kinds[k], static_cast<u32>(RK_U8)) << k;
        expect_filled(kept, 6, 500);
        if (cs.other) expect_filled(&m->fns[io + 2].blocks[0], 6, 200);
        expect_filled(next, 40, 900);
        // A moved block can still grow.
        fill(&f->blocks[1], 2, 109);
        expect_filled(&f->blocks[1], 11, 100);
    }
    // Nothing open: settling and releasing do nothing.
    TacFn *h = tac_fn_create(m, "h", 1, 0);
    fill(tac_block_create(h), 2, 7);
    TacInstr *was = h->blocks[0].instrs;
    tac_fn_settle_instrs(h);
    EXPECT_EQ(h->blocks[0].instrs, was);
    EXPECT_FALSE(tac_instrs_release());
}

// A block too large for what the side arena's tail had left runs on into
// blocks chained for it; once settled, those blocks are freed and the span
// handed back, so a large function leaves no growing room behind.
TEST_F(TacFixture, ASpanThatRanIntoFurtherBlocksIsHandedBackWhole) {
    u32 io = m->fn_count;
    tac_block_create(tac_fn_create(m, "old", 3, 0));
    fill(&m->fns[io].blocks[0], 3, 500);  // made before the span
    ZirkArena *side = zirk_arena_side(a);
    ASSERT_NE(side, nullptr);
    for (u32 round = 0; round < 2; round++) {
        tac_instrs_mark(a);
        ArenaBlock *tail = side->tail;
        u64 before = tail->used;
        u32 fi = m->fn_count;
        tac_fn_create(m, "big", 3, 0);
        TacFn *f = &m->fns[fi];
        tac_block_create(f);
        tac_block_create(f);
        const u32 n = 5000;  // 320 KB of instructions: more than the side arena's first block
        fill(&f->blocks[0], 7, 0);
        fill(&f->blocks[1], n, 1000);
        ASSERT_NE(side->tail, tail);  // it ran on into further blocks
        tac_fn_settle_instrs(f);
        EXPECT_TRUE(tac_instrs_release());
        EXPECT_EQ(side->tail, tail);
        EXPECT_EQ(tail->next, nullptr);
        EXPECT_EQ(tail->used, before);
        expect_filled(&f->blocks[0], 7, 0);
        expect_filled(&f->blocks[1], n, 1000);
        EXPECT_EQ(f->blocks[1].instr_cap, n);
        expect_filled(&m->fns[io].blocks[0], 3, 500);
        // The room handed back is used again without reaching the moved arrays.
        TacBlock *next = tac_block_create(&m->fns[io]);
        fill(next, 40, 900);
        expect_filled(&f->blocks[1], n, 1000);
        expect_filled(next, 40, 900);
    }
    EXPECT_FALSE(zirk_arena_out_of_memory(a));
}

TEST_F(TacFixture, ExhaustionGivesFailureValuesAndTheSinkBlock) {
    TacFn *f = tac_fn_create(m, "f", 1, 0);
    TacBlock *b0 = tac_block_create(f);
    TacInstr in = make(TAC_RET, TAC_NONE, 0);
    in.a_kind = TAC_OPND_NONE;
    ASSERT_NE(tac_block_emit(b0, &in), nullptr);
    for (int k = 1; k < 4; k++) tac_block_create(f);  // fills the block capacity
    starve();
    EXPECT_FALSE(zirk_arena_out_of_memory(a));

    TacBlock *sink = tac_block_create(f);
    EXPECT_TRUE(zirk_arena_out_of_memory(a));
    EXPECT_EQ(sink, tac_sink_block());
    EXPECT_EQ(tac_block_index(f, sink), 0u);
    EXPECT_EQ(sink->arena, nullptr);
    EXPECT_EQ(f->block_count, 4u);
    EXPECT_EQ(tac_block_emit(sink, &in), nullptr);
    EXPECT_EQ(sink->instr_count, 0u);
    EXPECT_TRUE(tac_block_reserve(sink, 100));

    for (int k = 1; k < 8; k++) tac_block_emit(&f->blocks[0], &in);  // fills the first array
    EXPECT_EQ(tac_block_emit(&f->blocks[0], &in), nullptr);
    EXPECT_EQ(f->blocks[0].instr_count, 8u);
    EXPECT_FALSE(tac_block_reserve(&f->blocks[0], 64));
    EXPECT_FALSE(tac_fn_reserve_blocks(f, 64));
    EXPECT_EQ(tac_fn_set_reg_type(f, 5000, RK_I8), 0u);

    for (int k = 1; k < 8; k++) tac_fn_create(m, "f", 1, 0);  // 8 fit the first array
    EXPECT_EQ(tac_fn_create(m, "g", 1, 0), nullptr);
    EXPECT_FALSE(tac_module_reserve_fns(m, 100));
    EXPECT_EQ(tac_module_add_string(m, "s", 1), TAC_NONE);
    EXPECT_EQ(m->str_count, 0u);
    EXPECT_EQ(m->strings, nullptr);
    EXPECT_EQ(tac_module_add_blob(m, "s", 1, 8), TAC_NONE);
    EXPECT_EQ(tac_module_add_global(m, "g", 1, RK_I64), TAC_NONE);
    EXPECT_EQ(tac_module_add_cabi_sig(m, nullptr), TAC_NONE);
    EXPECT_EQ(m->fn_count, 8u);
}

TEST_F(TacFixture, FullStringTableFailsAndKeepsItsArrays) {
    for (int k = 0; k < 16; k++) tac_module_add_string(m, "s", 1);
    char **strs = m->strings;
    starve();
    EXPECT_EQ(tac_module_add_string(m, "t", 1), TAC_NONE);
    EXPECT_EQ(m->strings, strs);
    EXPECT_EQ(m->str_count, 16u);
    EXPECT_EQ(m->str_cap, 16u);
    EXPECT_FALSE(tac_module_add_str_reloc(m, 0, 0, 1));  // holder too short anyway
}

TEST_F(TacFixture, BlobWhoseAlignmentCannotBeRecorded) {
    tac_module_add_string(m, "s", 1);  // capacity 16: the next add needs no growth
    a->next_size = UINT64_MAX - 16;
    // Leave room for the blob's bytes (16 bytes at alignment 8) but not for the
    // 16-byte alignment array that must follow them.
    u64 data = reinterpret_cast<uintptr_t>(zirk_arena_block_data(a->tail));
    u64 used = ((data + a->tail->used + 7) & ~7ull) - data;
    a->tail->used = used;
    a->tail->capacity = used + 16;
    u32 i = tac_module_add_blob(m, "12345678", 8, 8);
    EXPECT_EQ(i, 1u);
    EXPECT_EQ(tac_module_string_align(m, i), 1u);
    EXPECT_TRUE(zirk_arena_out_of_memory(a));
}

TEST(TacRebase, IndexOperandsOnlyWhenImmediate) {
    struct Case {
        u32 op;
        u32 a_kind;
        i64 a;
        u32 b_kind;
        i64 b;
        i64 want_a, want_b;
    } cases[] = {
        {TAC_CALL, TAC_OPND_IMM, 2, TAC_OPND_NONE, 0, 102, 0},
        {TAC_CALL, TAC_OPND_REG, 2, TAC_OPND_NONE, 0, 2, 0},
        {TAC_FN_ADDR, TAC_OPND_IMM, 0, TAC_OPND_NONE, 0, 100, 0},
        {TAC_CONST_STR, TAC_OPND_IMM, 3, TAC_OPND_NONE, 0, 23, 0},
        {TAC_TRAP, TAC_OPND_IMM, 1, TAC_OPND_NONE, 0, 21, 0},
        {TAC_LOAD_GLOBAL, TAC_OPND_IMM, 4, TAC_OPND_NONE, 0, 34, 0},
        {TAC_STORE_GLOBAL, TAC_OPND_IMM, 4, TAC_OPND_REG, 7, 34, 7},
        {TAC_GLOBAL_ADDR, TAC_OPND_IMM, 0, TAC_OPND_NONE, 0, 30, 0},
        {TAC_GLOBAL_ADDR, TAC_OPND_REG, 0, TAC_OPND_NONE, 0, 0, 0},
        {TAC_CALL_IND, TAC_OPND_REG, 5, TAC_OPND_IMM, 1, 5, 41},
        {TAC_CALL_IND, TAC_OPND_REG, 5, TAC_OPND_IMM, 0, 5, 0},
        {TAC_CALL_IND, TAC_OPND_REG, 5, TAC_OPND_REG, 3, 5, 3},
        {TAC_JUMP, TAC_OPND_IMM, 3, TAC_OPND_NONE, 0, 3, 0},
        {TAC_LOAD, TAC_OPND_IMM, 3, TAC_OPND_NONE, 0, 3, 0},
        {TAC_CONST_INT, TAC_OPND_IMM, 3, TAC_OPND_NONE, 0, 3, 0},
        {TAC_BRANCH, TAC_OPND_REG, 1, TAC_OPND_IMM, 2, 1, 2},
    };
    for (const Case &c : cases) {
        TacInstr in = {};
        in.op = c.op;
        tac_set_a(&in, TacOperand{c.a, c.a_kind});
        tac_set_b(&in, TacOperand{c.b, c.b_kind});
        in.extra = 9;
        tac_instr_rebase(&in, 100, 20, 30, 40);
        EXPECT_EQ(in.a.value, c.want_a) << c.op;
        EXPECT_EQ(in.b.value, c.want_b) << c.op;
        EXPECT_EQ(in.extra, 9u);
    }
    tac_instr_rebase(nullptr, 1, 1, 1, 1);
}

}  // namespace
