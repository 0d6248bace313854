// Text dump of TAC: one line per instruction, meant for tests and debugging.
// Readers trust the module: an index out of range is printed, not reported.
#include "tac_dump.h"

#include <cstring>

// Entries stand in opcode order because opcode_name indexes the table by the raw opcode. A new
// opcode needs its name at the same position: a name in the wrong place shifts all that follow,
// and a list that is too short leaves null pointers at the end, which put_instr would hand to a
// %s.
static const char *const k_op_names[TAC_OP_COUNT] = {
    "const_int", "const_str", "add", "sub", "mul", "div", "mod", "and", "or", "xor", "shl", "shr",
    "cmp_eq", "cmp_ne", "cmp_lt", "cmp_le", "cmp_gt", "cmp_ge", "call", "call_ind", "fn_addr", "arg",
    "ret", "jump", "branch", "load", "store", "alloca", "local_addr", "load_field", "store_field",
    "load_ptr", "store_ptr", "cast", "load_global", "store_global", "global_addr", "heap_alloc",
    "string_copy", "string_drop", "string_concat", "string_append", "string_eq", "int_to_str", "trap",
    "heap_free", "vec", "vec_get", "asm", "cpu_features", "cpuid", "load_volatile", "store_volatile",
    "move_bytes", "fill_bytes", "yield", "fsqrt", "mulhi", "addc", "atomic_load", "atomic_store",
    "atomic_add", "atomic_cas",
};

// Indexed by vector operation number in the same way, so the order must follow the TAC_VOP_
// values.
static const char *const k_vop_names[TAC_VOP_COUNT] = {
    "copy", "splat", "add", "sub", "mul", "and", "or", "xor", "not", "neg", "shl",
    "shr", "eq", "lt", "gt", "widen_lo", "widen_hi", "narrow", "set", "get", "any", "all",
    "narrow_us", "min", "max", "min_lanes", "max_lanes", "aes_enc", "aes_enc_last", "aes_dec",
    "aes_dec_last", "aes_imc", "aes_keygen", "clmul_lo", "clmul_hi", "avg", "add_sat", "sub_sat",
    "mul_hi", "madd", "zip_lo", "zip_hi", "even", "odd",
};

// Lane types 2..9 in RtypeKind order.
static const char *const k_lane_names[8] = {
    "i8x16", "i16x8", "i32x4", "i64x2", "u8x16", "u16x8", "u32x4", "u64x2",
};

// The bound check lets a corrupt opcode still print as an instruction.
const char *opcode_name(u32 op) { return op < TAC_OP_COUNT ? k_op_names[op] : "???"; }

const char *tac_vec_op_name(u32 vop) { return vop < TAC_VOP_COUNT ? k_vop_names[vop] : "?"; }

// Lane numbers start at 2, so the first one is subtracted before the lookup: lane 5 becomes index
// 3, "i64x2". Values outside the range give the neutral word "vector".
const char *tac_lane_name(u32 lane) {
    return lane >= TAC_LANE_I8X16 && lane <= TAC_LANE_U64X2 ? k_lane_names[lane - TAC_LANE_I8X16] : "vector";
}

// Callers ask this before writing a separator, since put_operand writes nothing for other kinds.
static bool present(const TacOperand &o) { return o.kind == TAC_OPND_REG || o.kind == TAC_OPND_IMM; }

// Writes `len` bytes; tolerates a null pointer for an empty name.
static void put_bytes(FILE *out, const char *s, u64 len) {
    if (s && len) fwrite(s, 1, static_cast<size_t>(len), out);
}

static void put_operand(FILE *out, const TacOperand &o) {
    if (o.kind == TAC_OPND_IMM)
        fprintf(out, "%lld", static_cast<long long>(o.value));
    else if (o.kind == TAC_OPND_REG)
        fprintf(out, "%%r%u", static_cast<u32>(o.value));
}

// The index of an immediate, when it lies below `count`.
static bool index_below(const TacOperand &o, u32 count) {
    // Compares in 64 bits, before callers narrow the value to u32. With a count of 5, the value
    // 4294967296 is refused here, though its low 32 bits are 0 and would pass. The operand kind is
    // not checked, so callers must first know it is an immediate.
    return o.value >= 0 && static_cast<u64>(o.value) < count;
}

// String `i` between double quotes, cut at its first NUL (and at the first
// newline when `cut_newline`, for trap messages), without escaping.
static void put_quoted(FILE *out, const TacModule *m, u32 i, bool cut_newline) {
    const char *s = m->strings ? m->strings[i] : nullptr;
    // A null table or null entry leaves n at 0 and prints as "". With cut_newline, "trap:
    // unreachable function\n" loses its newline, which keeps the trap on one line.
    u64 n = 0;
    if (s)
        while (s[n] && !(cut_newline && s[n] == '\n')) n++;
    fputc('"', out);
    put_bytes(out, s, n);
    fputc('"', out);
}

// Operand a gets its own printer because its meaning depends on the opcode: a function index, a
// string index or a plain value. Cases that find a register instead of an immediate break out to
// the plain form at the end.
static void put_operand_a(FILE *out, const TacInstr &in, const TacModule *m) {
    bool imm = in.a_kind == TAC_OPND_IMM;
    u32 idx = static_cast<u32>(in.a.value);
    switch (in.op) {
    case TAC_CALL:
    case TAC_FN_ADDR:
        if (!imm) break;
        // m may be null when a single function is dumped; the raw index is then printed, as in
        // @fn[3].
        if (m && index_below(tac_a(&in), m->fn_count)) {
            fputc('@', out);
            put_bytes(out, m->fns[idx].name, m->fns[idx].name_len);
        } else {
            fprintf(out, "@fn[%u]", idx);
        }
        if (in.op == TAC_CALL) fprintf(out, ", argc=%u", in.extra);
        return;
    case TAC_CALL_IND:
        put_operand(out, tac_a(&in));
        fprintf(out, ", argc=%u", in.extra);
        return;
    case TAC_CONST_STR:
    case TAC_TRAP:
        if (!imm) break;
        if (m && index_below(tac_a(&in), m->str_count))
            put_quoted(out, m, idx, in.op == TAC_TRAP);
        else
            fprintf(out, "str[%u]", idx);
        return;
    default:
        break;
    }
    put_operand(out, tac_a(&in));
}

static void put_instr(FILE *out, const TacInstr &in, const TacModule *m) {
    const char *name = opcode_name(in.op);
    // Here dst is shown in brackets as an address, not as a result, so these two return before the
    // general path can print "%rN = ".
    if (in.op == TAC_MOVE_BYTES || in.op == TAC_FILL_BYTES) {
        fprintf(out, "%s [%%r%u] <- ", name, in.dst);
        put_operand(out, tac_a(&in));
        fputs(", ", out);
        put_operand(out, tac_b(&in));
        return;
    }
    // Operation and lane type are both packed into extra. A vec prints like "vec.add.i32x4 [%r3]
    // <- %r1, %r2", while vec_get names dst as its result.
    if (in.op == TAC_VEC || in.op == TAC_VEC_GET) {
        const char *v = tac_vec_op_name(tac_vec_extra_op(in.extra));
        const char *l = tac_lane_name(tac_vec_extra_lane(in.extra));
        if (in.op == TAC_VEC)
            fprintf(out, "vec.%s.%s [%%r%u] <-", v, l, in.dst);
        else
            fprintf(out, "%%r%u = vec_get.%s.%s", in.dst, v, l);
        if (present(tac_a(&in))) {
            fputc(' ', out);
            put_operand(out, tac_a(&in));
        }
        if (present(tac_b(&in))) {
            fputs(", ", out);
            put_operand(out, tac_b(&in));
        }
        return;
    }
    if (in.dst != TAC_NONE) fprintf(out, "%%r%u = ", in.dst);
    // Pads short names to ten columns so operands line up; longer names are not cut.
    fprintf(out, "%-10s", name);
    if (present(tac_a(&in))) {
        fputc(' ', out);
        put_operand_a(out, in, m);
    }
    // Calls skip operand b; their argument count has already come from extra in put_operand_a.
    if (present(tac_b(&in)) && in.op != TAC_CALL && in.op != TAC_CALL_IND) {
        fputs(", ", out);
        // A branch keeps one target in b and the other in extra, giving for example "branch
        // %r4, bb1, bb2".
        if (in.op == TAC_BRANCH)
            fprintf(out, "bb%lld, bb%u", static_cast<long long>(in.b.value), in.extra);
        else
            put_operand(out, tac_b(&in));
    }
    // These two take a third register, which does not fit in a or b.
    if (in.op == TAC_ADDC || in.op == TAC_ATOMIC_CAS) fprintf(out, ", %%r%u", in.extra_reg);
    // The range test relies on the atomic opcodes being numbered consecutively from load to cas.
    if (in.op >= TAC_ATOMIC_LOAD && in.op <= TAC_ATOMIC_CAS) fprintf(out, ", w=%u", in.extra);
    if (in.op == TAC_ADDC)
        fprintf(out, ", %s%s", (in.extra & TAC_ADDC_SUB) ? "sub" : "add",
                (in.extra & TAC_ADDC_CARRY_OUT) ? " carry" : "");
    if (in.op == TAC_JUMP) fprintf(out, " -> bb%lld", static_cast<long long>(in.a.value));
    if (in.op == TAC_LOAD_FIELD) fprintf(out, ", off=%lld", static_cast<long long>(in.b.value));
    // The offset shares extra with other bits, so it is masked out; a load keeps its offset in b
    // instead.
    if (in.op == TAC_STORE_FIELD) fprintf(out, ", off=%u", in.extra & TAC_STORE_FIELD_OFFSET_MASK);
}

// m may be null, which only turns names and strings into indexes. A null f or out writes nothing.
void tac_dump_fn(const TacFn *f, const TacModule *m, FILE *out) {
    if (!f || !out) return;
    fputs("fn ", out);
    put_bytes(out, f->name, f->name_len);
    fprintf(out, " (params=%u, locals=%u, regs=%u):\n", f->param_count, f->local_count, f->reg_count);
    // The label is the block's array index, the same number that jumps and branches print. The
    // pointer test covers a function that has a count but no block array.
    for (u32 bi = 0; f->blocks && bi < f->block_count; bi++) {
        const TacBlock &b = f->blocks[bi];
        fprintf(out, "  bb%u:\n", bi);
        for (u32 i = 0; b.instrs && i < b.instr_count; i++) {
            fputs("    ", out);
            put_instr(out, b.instrs[i], m);
            fputc('\n', out);
        }
    }
    fputc('\n', out);
}

void tac_dump_module(const TacModule *m, FILE *out) {
    if (!out) return;
    if (!m) {
        fputs("<null module>\n", out);
        return;
    }
    // Each string is listed under the index that instructions refer to, newlines included.
    if (m->str_count) {
        fputs("strings:\n", out);
        for (u32 i = 0; i < m->str_count; i++) {
            fprintf(out, "  [%u] ", i);
            put_quoted(out, m, i, false);
            fputc('\n', out);
        }
        fputc('\n', out);
    }
    // Functions come out in index order, so a fallback like @fn[2] means the third one listed.
    for (u32 i = 0; m->fns && i < m->fn_count; i++) tac_dump_fn(&m->fns[i], m, out);
}
