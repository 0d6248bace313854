/*
 * Builds TAC modules in memory or from hand-written text, passes them through the text writer and
 * reader, and checks the records, positions and error messages that come out. One dense module
 * serves both the round-trip test and the test of how names are written, while a seeded generator
 * covers mixtures of opcodes and operands. Strings, functions and blocks are referred to by their
 * index in creation order, so inserting one in a builder shifts the references and the expected
 * text. A refused text shows as a null module plus a message. The last test fills a process-wide
 * table, so it does its work in a child process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tac_records.h"
#include "tac_roundtrip.h"

namespace {

struct TextFixture : TacTextFixture {};

// A module with every kind of record the form carries.
TacModule *rich_module(ZirkArena *a) {
    TacModule *m = tac_module_create(a);
    m->root_fn_first = 1;
    m->root_fn_count = 2;
    m->profiling = 1;
    m->lib_name = "mylib";
    m->lib_name_len = 5;
    tac_module_add_string(m, "hello", 5);
    tac_module_add_string(m, "boom\nmore \"q\" \\ \t\r", static_cast<u32>(strlen("boom\nmore \"q\" \\ \t\r")));
    // The length is passed by hand because the string holds a NUL in the middle: strlen would stop
    // at 1, while all 3 bytes must survive.
    tac_module_add_string(m, "a\0b", 3);
    tac_module_add_string(m, "hello", 5);  // a second equal string keeps its own index
    const u8 blob[16] = {0, 1, 2, 0xFF, 0x80, 0x7F, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    // Blobs share the index space of the strings. Four strings come before it, so this one is
    // number 4, which the relocation below and the expected "[4]" text rely on.
    tac_module_add_blob(m, blob, 16, 8);
    tac_module_add_string(m, "", 0);
    // The slot starts at offset 8 of blob 4, whose 16 bytes leave 8 for it, and it refers to
    // string 0.
    tac_module_add_str_reloc(m, 4, 8, 0);
    u32 g = tac_module_add_global(m, "counter", 7, RK_I64);
    m->globals[g].has_init = 1;
    // The cast wraps -5 to 18446744073709551611, so the value must keep all 64 bits to come back
    // equal.
    m->globals[g].init_value = static_cast<u64>(-5);
    g = tac_module_add_global(m, "buf with space", 14, RK_PTR);
    m->globals[g].storage_size = 64;
    m->globals[g].align = 16;
    m->globals[g].count = 8;
    m->globals[g].stub = 1;
    // A starting value is given here without setting has_init, unlike the global above, so the two
    // fields have to travel independently.
    m->globals[g].init_value = 3;
    TacCabiSig *sig = zirk_arena_new<TacCabiSig>(a);
    sig->param_count = 2;
    sig->params = zirk_arena_array<CabiType>(a, 2);
    sig->params[0] = CabiType{RK_F64, 8, 8, 0, nullptr};
    sig->params[1].kind = RK_STRUCT;
    sig->params[1].size = 12;
    sig->params[1].align = 4;
    sig->params[1].field_count = 2;
    sig->params[1].fields = zirk_arena_array<CabiField>(a, 2);
    // The fields leave a gap: the f32 ends at byte 4 and the i32 starts at 8, ending at the
    // struct's size of 12. Offsets therefore cannot be rebuilt by adding up field sizes.
    sig->params[1].fields[0] = CabiField{0, RK_F32};
    sig->params[1].fields[1] = CabiField{8, RK_I32};
    sig->result = CabiType{RK_I32, 4, 4, 0, nullptr};
    sig->variadic = 1;
    tac_module_add_cabi_sig(m, sig);
    // A null signature still takes an index, so the table holds one filled and one empty entry.
    tac_module_add_cabi_sig(m, nullptr);
    m->components = zirk_arena_array<TacComponentDesc>(a, 1);
    m->component_count = 1;
    // The first three slots hold functions 0, 1 and 2; the others hold -1, which is no function's
    // index.
    for (u32 i = 0; i < TAC_COMP_FN_COUNT; i++) m->components[0].fns[i] = i < 3 ? static_cast<i32>(i) : -1;
    m->components[0].spawnable = 1;
    {
        // The whole record: name, hashes, vtable global and members, one of
        // them holding a coroutine frame.
        TacComponentDesc *d = &m->components[0];
        d->name = "Counter";
        d->name_len = 7;
        d->instance_size = 96;
        d->vars_offset = 48;
        // The top bit is set, so this value is above the signed 64-bit maximum and comes back only
        // if it is handled as unsigned.
        d->shape_hash = 0x8000000000000001ull;
        d->vars_hash = 0x0123456789abcdefull;
        d->view_hash = 0xcbf29ce484222325ull;
        d->vt_global = 0;
        d->vt_ready_offset = TAC_VT_READY_OFFSET;
        d->vt_reload_offset = TAC_VT_RELOAD_OFFSET;
        d->members = zirk_arena_array<TacComponentMember>(a, 2);
        d->member_count = 2;
        // The layout adds up: this member sits at vars_offset 48 and takes 8 bytes, the next
        // starts at 56 and takes 40, ending at the instance_size of 96. This one has no coroutine
        // frame, so both the null and the filled pointer are covered.
        d->members[0] = TacComponentMember{"count", 5, 48, 8, 0xfeedull, 0, 0, nullptr};
        TacCoFrameDesc *f = zirk_arena_array<TacCoFrameDesc>(a, 1);
        *f = TacCoFrameDesc{nullptr, 64, 8, 16, 24, 32, 40, 16, 0xabcull};
        d->members[1] = TacComponentMember{"a name", 6, 56, 40, 0xbeefull, 1, 0x77ull, f};
    }
    m->module_count = 2;
    // The module keeps pointers to these arrays rather than copies, so they are static: plain
    // locals would be gone once this function returns.
    static const char *names[2] = {"main", "util"};
    static u32 lens[2] = {4, 4};
    static const char *paths[2] = {"/src/main.zirk", ""};
    m->module_names = names;
    m->module_name_lens = lens;
    m->module_paths = paths;

    // Function numbers follow the order of creation: 0 is WriteFile, 1 T.op_add, 2 helper, 3 the
    // empty name and 4 the second helper. The instructions below use 0, 2 and 3 before some of
    // those functions exist, so the order must stay as it is. This first function gets no blocks.
    TacFn *ext = tac_fn_create(m, "WriteFile", 9, 5);
    ext->lib_name = "kernel32.dll";
    ext->lib_name_len = 12;
    ext->ret_kind = RK_I32;
    // The same object that was added to the module's signature table, not an equal copy.
    ext->cabi_sig = sig;
    ext->dead = 1;
    ext->module_index = TAC_NONE;

    TacFn *f = tac_fn_create(m, "T.op_add", 8, 2);
    f->owner = "T";
    f->owner_len = 1;
    f->exported = f->pub = f->is_inline = f->constant_time = 1;
    f->link_name = "my_add";
    f->link_name_len = 6;
    f->module_index = 1;
    f->part_twin = 3;
    f->ret_kind = RK_F64;
    // Well above the highest register the instructions name, 23, so none of them is out of range.
    f->reg_count = 40;
    f->local_count = 3;
    // Kinds are set only on scattered slots, which leaves gaps between them that have to be
    // preserved too.
    tac_fn_set_reg_type(f, 0, RK_F64);
    tac_fn_set_reg_type(f, 7, RK_U64);
    tac_fn_set_local_type(f, 2, RK_F32);
    TacBlock *b0 = tac_block_create(f);
    TacBlock *b1 = tac_block_create(f);
    // Taken again because adding the second block may have moved the block array, which would
    // leave the first pointer dangling.
    b0 = &f->blocks[0];
    SourcePos pos = zirk_loc_in("src/a b.zirk", 3, 14);
    // The rows are operand shapes, not a program that could run: registers are read without being
    // set and branches are followed by nothing sensible. The first constant is the smallest 64-bit
    // integer, written as a subtraction because 9223372036854775808 does not fit a signed literal.
    // Some rows carry extra values or operands that the opcode's usual spelling has no place for,
    // which the text must still keep.
    TacInstr list[] = {
        ins(TAC_CONST_INT, 2, I(-9223372036854775807LL - 1), N),
        ins(TAC_CONST_STR, 3, I(1), N),
        ins(TAC_CONST_STR, 3, I(3), N),  // second "hello": by number
        ins(TAC_CONST_STR, 3, R(2), N),
        ins(TAC_ADD, 4, R(0), R(1)),
        ins(TAC_CALL, 5, I(2), N, 2),
        ins(TAC_CALL, 5, I(0), N, 5),
        ins(TAC_CALL, TAC_NONE, R(4), N, 1),
        ins(TAC_CALL_IND, 6, R(5), I(1), 2),
        ins(TAC_CALL_IND, 6, R(5), N, 0),
        ins(TAC_FN_ADDR, 7, I(3), N, 1),
        ins(TAC_ARG, TAC_NONE, R(4), I(63)),
        ins(TAC_LOAD_FIELD, 8, R(4), I(8), 0x104),
        ins(TAC_STORE_FIELD, TAC_NONE, R(4), R(8), 0x4000000C),
        ins(TAC_LOAD_PTR, 9, R(4), N, 2),
        ins(TAC_CAST, 10, R(0), N, 0x0A0B),
        ins(TAC_LOAD_GLOBAL, 11, I(1), N),
        ins(TAC_STORE_GLOBAL, TAC_NONE, I(0), R(11)),
        ins(TAC_HEAP_ALLOC, 12, N, N, 48),
        ins(TAC_TRAP, TAC_NONE, I(1), N),
        ins(TAC_VEC, 13, R(4), R(8), tac_vec_extra(TAC_VOP_ADD, TAC_LANE_I32X4)),
        ins(TAC_VEC, 13, N, R(8), tac_vec_extra(TAC_VOP_SPLAT, 0)),
        ins(TAC_VEC, 13, I(2), R(8), tac_vec_extra(50, 30)),
        ins(TAC_VEC_GET, 14, R(13), I(3), tac_vec_extra(TAC_VOP_GET, TAC_LANE_U8X16)),
        ins(TAC_VEC_GET, 14, R(13), N, tac_vec_extra(TAC_VOP_ANY, 0)),
        ins(TAC_CPUID, 15, I(-1), I(1)),
        ins(TAC_MOVE_BYTES, 16, R(4), R(8)),
        ins(TAC_FILL_BYTES, 16, N, R(8)),
        ins(TAC_ADDC, 17, R(4), R(8), 3, 9),
        ins(TAC_ADDC, 17, R(4), R(8), 0, 9),
        ins(TAC_ATOMIC_CAS, 18, R(4), R(8), 8, 9),
        ins(TAC_ATOMIC_LOAD, 18, R(4), N, 4),
        ins(TAC_INT_TO_STR, 19, R(4), N, 3),
        ins(TAC_ASM, TAC_NONE, N, N),
        ins(TAC_YIELD, TAC_NONE, I(4), N),
        ins(TAC_STORE, TAC_NONE, I(2), R(4)),
        ins(TAC_LOAD, 20, I(2), N),
        ins(TAC_LOCAL_ADDR, 21, I(1), N),
        ins(TAC_ALLOCA, 22, I(24), N),
        ins(TAC_ADD, 23, N, R(1)),
        ins(TAC_BRANCH, TAC_NONE, R(4), I(1), 0),
        ins(TAC_BRANCH, TAC_NONE, R(4), R(1), 1),
    };
    // The loop works on a copy, so the position goes on the emitted instruction and the list stays
    // untouched. Only the trap and the two adds get one; the rest carry an empty position, so both
    // forms appear in one block.
    for (TacInstr in : list) {
        in.pos = in.op == TAC_TRAP || in.op == TAC_ADD ? pos : SourcePos{};
        tac_block_emit(b0, &in);
    }
    TacInstr j = ins(TAC_JUMP, TAC_NONE, I(0), N);
    tac_block_emit(b1, &j);
    TacInstr rt = ins(TAC_RET, TAC_NONE, R(2), N);
    // This lands in the same block as the jump above, so a block with an instruction after its
    // jump must round-trip as well.
    tac_block_emit(&f->blocks[1], &rt);

    TacFn *h = tac_fn_create(m, "helper", 6, 2);
    h->asm_code = zirk_arena_new<TacAsmCode>(a);
    // Static for the same reason as the module names: asm_code stores the bare pointers.
    static u8 code[3] = {0xC3, 0x90, 0x00};
    static TacAsmReloc rel[2] = {{1, 2}, {5, 0}};
    h->asm_code->code_win64 = code;
    h->asm_code->len_win64 = 3;
    h->asm_code->code_sysv = code;
    // Both targets share the byte array but differ in length, 3 against 1, so the two codes have
    // to be written separately, and the trailing zero byte of the longer one must not be dropped.
    h->asm_code->len_sysv = 1;
    h->asm_code->relocs_sysv = rel;
    h->asm_code->reloc_count_sysv = 2;
    h->c_entry = h->link_marker = h->host_entry = h->any_thread = h->stub = h->lib_import = h->lib_export = 1;
    TacBlock *hb = tac_block_create(h);
    TacInstr as = ins(TAC_ASM, TAC_NONE, N, N);
    tac_block_emit(hb, &as);

    tac_fn_create(m, "", 0, 0);  // an empty name
    tac_fn_create(m, "helper", 6, 0);  // a second function of the same name
    return m;
}

TEST_F(TextFixture, RichModuleRoundTrips) {
    TacModule *m = rich_module(a);
    EXPECT_TRUE(tac_round_trips(m));
}

TEST_F(TextFixture, WriterUsesNamesWhereTheyAreUnambiguous) {
    TacModule *m = rich_module(a);
    std::string t = tac_text_of(m);
    // Two functions are called helper. The name stands for the first of them, number 2, which is
    // the one this call uses.
    EXPECT_NE(t.find("call       @helper, argc=2"), std::string::npos) << t;
    EXPECT_NE(t.find("const_str  str[3]"), std::string::npos) << t;  // the second "hello"
    // The text holds escapes, not the raw characters, so each backslash expected in it is doubled
    // once more for the C++ literal.
    EXPECT_NE(t.find("const_str  \"boom\\nmore \\\"q\\\" \\\\ \\t\\r\""), std::string::npos) << t;
    EXPECT_NE(t.find("load_field %r4, off=8 !extra=0x104"), std::string::npos) << t;
    EXPECT_NE(t.find("call_ind   %r5, argc=2 !b=1"), std::string::npos) << t;
    EXPECT_NE(t.find(" at \"src/a b.zirk\":3:14"), std::string::npos) << t;
    // Bytes with a short escape use it, so 9, 10 and 13 become \t, \n and \r; the others here take
    // two hexadecimal digits, as 18 becomes \x12.
    EXPECT_NE(t.find("[4] \"\\x00\\x01\\x02\\xFF\\x80\\x7F\\t\\n\\x0B\\x0C\\r\\x0E\\x0F\\x10\\x11\\x12\" align=8"), std::string::npos) << t;
}

// Random instructions over every opcode and operand shape: each field comes
// back exactly.
TEST_F(TextFixture, RandomInstructionsRoundTrip) {
    TacModule *m = tac_module_create(a);
    // Seven of the 20 strings are empty and the other 13 are equal, so an index is lost if the
    // text names a repeated string by its content alone.
    for (u32 i = 0; i < 20; i++) tac_module_add_string(m, i % 3 ? "x\n\"y" : "", i % 3 ? 4 : 0);
    for (u32 i = 0; i < 4; i++) tac_module_add_global(m, "g", 1, RK_I64);
    tac_module_add_cabi_sig(m, nullptr);
    tac_module_add_cabi_sig(m, nullptr);
    // A fixed seed gives the same instructions on every run, so a failure can be repeated. Adding
    // or removing a draw changes everything generated after it.
    u64 seed = 12345;
    // A linear congruential generator. The low bits of such a sequence repeat quickly, so the
    // result comes from the top 31 bits and stays below 2^31 however large n is. Zero for n gives
    // 0 instead of a division by zero.
    auto rnd = [&seed](u64 n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return n ? (seed >> 33) % n : 0;
    };
    const u32 regs = 50, locals = 6, blocks = 8, fns = 6;
    for (u32 fi = 0; fi < fns; fi++) {
        // Three functions share each name, so calls to the later ones cannot be told apart by
        // name.
        TacFn *f = tac_fn_create(m, fi % 2 ? "odd" : "even", fi % 2 ? 3 : 4, static_cast<u32>(fi));
        f = &m->fns[fi];
        f->reg_count = regs;
        f->local_count = locals;
        // All blocks exist before any instruction is emitted, so targets 0 to 7 are valid
        // whichever block they are drawn in.
        for (u32 bi = 0; bi < blocks; bi++) tac_block_create(f);
        for (u32 k = 0; k < 400; k++) {
            TacInstr in = {};
            in.op = static_cast<u32>(rnd(TAC_OP_COUNT));
            in.dst = rnd(4) == 0 ? TAC_NONE : static_cast<u32>(rnd(regs));
            bool bracket = in.op == TAC_VEC || in.op == TAC_MOVE_BYTES || in.op == TAC_FILL_BYTES;
            // These opcodes must have a destination, so a TAC_NONE drawn above is replaced.
            if (bracket) in.dst = static_cast<u32>(rnd(regs));
            // No operand, a register and an immediate below the bound are equally likely.
            auto opnd = [&](u32 bound) {
                switch (rnd(3)) {
                case 0: return N;
                case 1: return R(static_cast<i64>(rnd(regs)));
                default: return I(static_cast<i64>(rnd(bound)));
                }
            };
            // Immediate A is an index for these opcodes; keep it inside what it names.
            u32 abound = 1000;
            switch (in.op) {
            case TAC_CALL: case TAC_FN_ADDR: abound = fns; break;
            case TAC_CONST_STR: case TAC_TRAP: abound = m->str_count; break;
            case TAC_LOAD: case TAC_STORE: case TAC_LOCAL_ADDR: abound = locals; break;
            case TAC_LOAD_GLOBAL: case TAC_STORE_GLOBAL: case TAC_GLOBAL_ADDR: abound = m->global_count; break;
            case TAC_JUMP: abound = blocks; break;
            default: break;
            }
            tac_set_a(&in, opnd(abound));
            // Negative numbers are tried only while the bound is still 1000, where A is a plain
            // number. For an index such as a function or a string the reader would refuse them.
            if (in.a_kind == TAC_OPND_IMM && rnd(4) == 0 && abound == 1000) in.a.value = -static_cast<i64>(rnd(1ull << 62));
            // For a branch, B is the block taken when the condition holds, so it must be one of
            // the 8.
            tac_set_b(&in, opnd(in.op == TAC_BRANCH ? blocks : in.op == TAC_CALL_IND ? 3 : 1000));
            // Where only a register has a meaning, a number becomes one.
            u32 need = tac_text_register_operands(in.op);
            // Bit 1 of the mask stands for operand A and bit 2 for B. Without the replacement the
            // reader would reject the text, as it does "add %r1, 1".
            if ((need & 1) && in.a_kind == TAC_OPND_IMM) tac_set_a(&in, R(static_cast<i64>(rnd(regs))));
            if ((need & 2) && in.b_kind == TAC_OPND_IMM) tac_set_b(&in, R(static_cast<i64>(rnd(regs))));
            // About a quarter of the values are the low 32 bits of the seed, far outside what most
            // opcodes expect; the rest are 0 to 7.
            in.extra = static_cast<u32>(rnd(4) == 0 ? seed : rnd(8));
            // A branch keeps its else block here, so the arbitrary value is overwritten with a
            // valid block number.
            if (in.op == TAC_BRANCH) in.extra = static_cast<u32>(rnd(blocks));
            // The two opcodes with a third register operand always draw one. Elsewhere a stray
            // value is sometimes left in the field, and it has to survive too.
            in.extra_reg = (in.op == TAC_ADDC || in.op == TAC_ATOMIC_CAS) ? static_cast<u32>(rnd(regs))
                                                                          : static_cast<u32>(rnd(3) == 0 ? rnd(regs) : 0);
            if (rnd(5) == 0) in.pos = zirk_loc_in("f.zirk", static_cast<u32>(rnd(100)), static_cast<u32>(rnd(100)));
            tac_block_emit(&f->blocks[rnd(blocks)], &in);
        }
    }
    EXPECT_TRUE(tac_round_trips(m));
}

TEST_F(TextFixture, HandWrittenModuleReads) {
    // The text mixes what a person may type: comments, a call to a function defined further down,
    // a jump to a later block, a line ending in CRLF and a hexadecimal number.
    const std::string text =
        "# comment line\n"
        "fn main (params=0, locals=0, regs=3):\n"
        "  result i64\n"
        "  bb0:\n"
        "    %r0 = const_str \"hi\"   # adds the string\n"
        "    %r1 = call @later, argc=0\n"
        "    %r2 = const_str \"hi\"\n"
        "    jump bb1\n"
        "  bb1:\n"
        "    ret %r1\n"
        "\n"
        "fn later (params=0, locals=0, regs=1):\r\n"
        "  bb0:\n"
        "    %r0 = const_int 0x10\n"
        "    ret %r0\n";
    std::string msg;
    TacModule *m = tac_read_text(a, text, &msg);
    ASSERT_NE(m, nullptr) << msg;
    // "hi" is used twice but added once, since a quoted string already in the module is reused.
    EXPECT_EQ(m->str_count, 1u);
    // @later resolves to function 1 although its definition comes after the call.
    EXPECT_EQ(m->fns[0].blocks[0].instrs[1].a.value, 1);
    EXPECT_EQ(m->fns[0].blocks[0].instrs[3].a.value, 1);
    EXPECT_EQ(m->fns[1].blocks[0].instrs[0].a.value, 16);
    // The dump normalises the input: 0x10 prints as 16, opcodes are padded to one width, and the
    // jump shows both its number and its block name.
    EXPECT_EQ(tac_dump_of(m),
              "strings:\n  [0] \"hi\"\n\n"
              "fn main (params=0, locals=0, regs=3):\n  bb0:\n"
              "    %r0 = const_str  \"hi\"\n    %r1 = call       @later, argc=0\n"
              "    %r2 = const_str  \"hi\"\n    jump       1 -> bb1\n  bb1:\n    ret        %r1\n\n"
              "fn later (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int  16\n    ret        %r0\n\n");
}

// Every reading error names its line and column.
TEST_F(TextFixture, ErrorsNameLineAndColumn) {
    const std::string fn = "fn f (params=0, locals=1, regs=2):\n  bb0:\n";
    // Columns count from 1. In "    %r0 = frob %r1" the opcode starts after four spaces, "%r0",
    // and " = ", which is column 11. Errors found once the instruction is parsed point at its
    // start, column 5, while others point at the operand itself.
    struct Case {
        std::string text;
        const char *expect;
    } cases[] = {
        {"bogus\n", "1:1: expected a module record"},
        {"[1] \"x\"\n", "1:1: string [1] out of order: the next is [0]"},
        {"[0] \"x\n", "1:7: unterminated string"},
        {"[0] \"\\q\"\n", "1:6: unknown escape in string"},
        {"[0] \"\\x4\"\n", "1:6: '\\x' needs two hexadecimal digits"},
        {"[0] \"x\" align=32\n", "1:15: string alignment out of range (1 to 16)"},
        {"[0] \"x\"\nreloc [0]+0 -> [0]\n", "2:7: relocation slot +0 does not fit inside string [0]"},
        {"global [0] g kind=nothing\n", "1:19: expected a type kind"},
        {"fn f (params=3, locals=0, regs=2):\n", "1:6: params=3 exceeds regs=2"},
        {"fn f (params=0, locals=0 regs=2):\n", "1:26: expected ','"},
        {fn + "    %r0 = frob %r1\n", "3:11: unknown opcode 'frob'"},
        {fn + "    %r2 = add %r0, %r1\n", "3:5: register %r2 out of range (the function has 2)"},
        {fn + "    %r0 = add %r0, %r1, %r1\n", "3:25: too many operands for add"},
        {fn + "    %r0 = load 1\n", "3:5: local 1 out of range (the function has 1)"},
        {fn + "    %r0 = const_str str[0]\n", "3:5: string 0 out of range (the module has 0)"},
        {fn + "    %r0 = call @nowhere, argc=0\n", "3:5: no function named 'nowhere'"},
        {fn + "    %r0 = call @fn[7], argc=0\n", "3:5: function 7 out of range (the module has 1)"},
        // block targets out of range stand at the operand, checked at the function's end
        {fn + "    jump 2 -> bb2\n", "3:10: block bb2 out of range (the function has 1)"},
        {fn + "    jump bb3\n", "3:10: block bb3 out of range (the function has 1)"},
        {fn + "    branch %r0, bb4, bb0\n", "3:17: block bb4 out of range (the function has 1)"},
        {fn + "    branch %r0, bb0, bb5\n", "3:22: block bb5 out of range (the function has 1)"},
        {fn + "    jump bb0\n  bb1:\n    jump bb0\n    branch %r0, bb1, bb9\n", "6:22: block bb9 out of range (the function has 2)"},
        // contradictory or missing targets
        {fn + "    jump 1 -> bb2\n", "3:15: jump names two blocks: bb1 and bb2"},
        {fn + "    jump bb0 -> bb1\n", "3:17: jump names two blocks: bb0 and bb1"},
        {fn + "    jump bb0, bb1\n", "3:15: a jump names one block"},
        {fn + "    branch %r0, bb0\n", "3:17: branch takes COND, bbTHEN, bbELSE: the else block is missing"},
        {fn + "    %r0 = const_int 99999999999999999999\n", "3:21: number out of range"},
        {fn + "    %r0 = add %r0, x\n", "3:20: expected an operand"},
        {fn + "    ret %r0 !wat=1\n", "3:13: expected ','"},
        {fn + "    %r0 = vec_get.frob.i8x16 %r1\n", "3:11: expected vec_get.OP.LANE"},
        {fn + "  bb2:\n", "3:3: block bb2 out of order: the next is bb1"},
        {fn + "    %r0 = add %r0, @f\n", "3:20: a function operand belongs only to call and fn_addr"},
        {fn + "    %r0 = add %r0, %r1, w=4\n", "3:25: 'w=' does not belong to add"},
        // numbers where only a register has a meaning
        {fn + "    %r0 = add %r1, 1\n", "3:5: operand B of add must be a register, not the number 1"},
        {fn + "    %r0 = shl 3, %r1\n", "3:5: operand A of shl must be a register, not the number 3"},
        {fn + "    store_ptr %r0, 7\n", "3:5: operand B of store_ptr must be a register, not the number 7"},
        {fn + "    ret 5\n", "3:5: operand A of ret must be a register, not the number 5"},
        {"fn f (params=0, locals=0, regs=0):\n  global [0] g\n", "2:3: unknown function record"},
        {"fn f (params=0, locals=0, regs=99999999):\n", "1:6: too many registers or locals"},
    };
    for (const Case &c : cases) {
        // Declared inside the loop so that a message from the case before cannot satisfy this one.
        std::string msg;
        TacModule *m = tac_read_text(a, c.text, &msg);
        EXPECT_EQ(m, nullptr) << c.text;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: the message may go on after the expected words.
        EXPECT_EQ(msg.rfind(c.expect, 0), 0u) << "text:\n" << c.text << "message: " << msg;
    }
}

TEST_F(TextFixture, EmptyTextIsAnEmptyModule) {
    TacModule *m = tac_read_text(a, "");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fn_count, 0u);
    EXPECT_EQ(tac_text_of(m), "");
}

}  // namespace

namespace {

// Kind records name one slot each but grow the table up to it: a module may
// declare only as many as its text can use, with a reading error past that.
TEST_F(TextFixture, KindsAreBoundedByTheText) {
    // Each function takes under 100 bytes of text yet names the last of 16777216 registers and
    // locals. Growing the tables for all 20 would need over 671 million entries.
    std::string text;
    for (int i = 0; i < 20; i++)
        text += "fn f" + std::to_string(i) +
                " (params=0, locals=16777216, regs=16777216):\n  kinds: r16777215=i64 l16777215=i64\n";
    std::string msg;
    EXPECT_EQ(tac_read_text(a, text, &msg), nullptr);
    // Refusal comes at the first kind record of the first function, so the tables are not grown
    // before the limit is checked.
    EXPECT_EQ(msg.rfind("2:10: register 16777215: the module declares more register and local kinds than its text can use", 0), 0u) << msg;
    // A written function with a kind for each of its many registers reads.
    std::string big = "fn g (params=0, locals=0, regs=200000):\n  kinds:";
    // Here the text pays for the table: each register takes at least 7 characters, as in " r0=u8",
    // so the same limit must let it through.
    for (int r = 0; r < 200000; r++) big += " r" + std::to_string(r) + "=u8";
    big += "\n  bb0:\n    ret %r199999\n";
    TacModule *m = read(big);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fns[0].reg_kinds[199999], static_cast<u32>(RK_U8));
}

// Targets no block can have (an unchecked module) are written as plain
// operands, which the unchecked reader takes back as they were.
TEST_F(TextFixture, UncheckedTargetsReadBack) {
    TacModule *m = tac_module_create(a);
    TacFn *f = tac_fn_create(m, "f", 1, 0);
    f->reg_count = 1;
    TacBlock *b = tac_block_create(f);
    TacInstr j = {};
    j.op = TAC_JUMP;
    j.dst = TAC_NONE;
    tac_set_a(&j, {-1, TAC_OPND_IMM});
    tac_block_emit(b, &j);
    // 2^40 cut to 32 bits would be 0, a valid block, so this value exposes any narrowing on the
    // way. The instruction is changed and emitted again, which works because emitting stores a
    // copy.
    tac_set_a(&j, {1ll << 40, TAC_OPND_IMM});
    tac_block_emit(b, &j);
    TacInstr br = {};
    br.op = TAC_BRANCH;
    br.dst = TAC_NONE;
    tac_set_a(&br, {0, TAC_OPND_REG});
    // Neither target exists: B is negative, and else block 7 is past the only block, bb0.
    tac_set_b(&br, {-5, TAC_OPND_IMM});
    br.extra = 7;
    tac_block_emit(b, &br);
    std::string text = tac_text_of(m);
    TacTextError err;
    TacModule *back = tac_text_read_flags(a, text.data(), text.size(), TAC_TEXT_UNCHECKED, &err);
    ASSERT_NE(back, nullptr) << err.line << ":" << err.col << ": " << err.message << "\n" << text;
    EXPECT_EQ(tac_text_of(back), text);
    // The fields are checked directly as well, since equal texts alone would not show a value that
    // the writer misprints the same way both times.
    const TacBlock &rb = back->fns[0].blocks[0];
    ASSERT_EQ(rb.instr_count, 3u);
    EXPECT_EQ(rb.instrs[0].a.value, -1);
    EXPECT_EQ(rb.instrs[1].a.value, 1ll << 40);
    EXPECT_EQ(rb.instrs[2].b.value, -5);
    EXPECT_EQ(rb.instrs[2].extra, 7u);
    // The checked reader refuses them, at the operand.
    std::string msg;
    EXPECT_EQ(tac_read_text(a, text, &msg), nullptr);
    EXPECT_NE(msg.find("block bb-1 out of range"), std::string::npos) << msg;
    // A register operand no text can name: the writer refuses the module.
    TacInstr add = {};
    add.op = TAC_ADD;
    add.dst = 0;
    // Register -1 has no spelling, unlike the immediate -1 above.
    tac_set_a(&add, {-1, TAC_OPND_REG});
    tac_set_b(&add, {0, TAC_OPND_REG});
    tac_block_emit(&m->fns[0].blocks[0], &add);
    // Starts as true, so the check below fails if the writer is never run.
    bool wrote = true;
    capture_stream([&](FILE *out) { wrote = tac_text_write(m, out); });
    EXPECT_FALSE(wrote);
}

}  // namespace

namespace {

// The process's table of file names is full: a position naming a file the
// table cannot take is refused by name, where it read as no file's; a known
// name still reads. Run in a child, since the table is the whole process's.
std::string read_past_a_full_file_name_table() {
    // Registered before the table fills up, so that a later lookup has an existing entry to find.
    const u32 known = zirk_file_id("tac/known.zirk");
    char name[64];
    for (u32 i = 0; zirk_file_count() < ZIRK_FILE_ID_MAX; i++) {
        snprintf(name, sizeof name, "tac/%u.zirk", i);
        // Index 0 means the name was not taken. Leaving here also prevents an endless loop if the
        // count stops growing, and no arena exists yet that would need freeing.
        if (!zirk_file_id(name)) return "no index before the table was full";
    }
    ZirkArena *a = zirk_arena_create(0);
    std::string msg, why;
    TacModule *m = tac_read_text(a, "fn f (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 1 at \"tac/one-more.zirk\":2:9\n    ret %r0\n", &msg);
    if (m || msg.find("3:") != 0 ||
        msg.find("'tac/one-more.zirk': too many source files; positions tell at most 65535 file names apart in one process") ==
            std::string::npos)
        why = "a name more gave: " + (m ? std::string("a module") : msg);
    // Runs only if the first check passed; otherwise the module stays null and the first reason is
    // kept.
    m = why.empty() ? tac_read_text(a, "fn f (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 1 at \"tac/known.zirk\":2:9\n    ret %r0\n", &msg) : nullptr;
    if (why.empty() && (!m || m->fns[0].blocks[0].instrs[0].pos.file_id != known))
        why = "a known name did not read back: " + msg;
    // The reason is a string with its own storage, so the arena can go before it is returned.
    zirk_arena_destroy(a);
    return why;
}

TEST(TacText, AFullFileNameTableRefusesAPositionsNameMore) {
    // In this style the child starts the test program afresh, so it begins with its own table, and
    // the parent's table is never filled for the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through stderr and its exit code, so a failed check prints the reason
    // instead of "ok". _Exit ends it without destructors or exit handlers, and without flushing
    // streams, hence the explicit flush.
    EXPECT_EXIT(
        {
            std::string why = read_past_a_full_file_name_table();
            fprintf(stderr, "%s", why.empty() ? "ok" : why.c_str());
            fflush(stderr);
            std::_Exit(why.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^ok$");
}

}  // namespace
