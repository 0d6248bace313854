// TAC text reader: the checks of a read function against what the module
// declares, the module, string, global, signature and function records, and
// the entry points.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "tac_dump.h"
#include "tac_text_int.h"

using namespace tac_text_detail;

// ---------------------------------------------------------------------------
// Checks of a read function against what the module declares

static bool is_reg(const TacOperand &o) { return o.kind == TAC_OPND_REG; }

// Each opcode maps to a mask that check_instr tests as `need >> k & 1`, with k = 0 for A and k = 1
// for B. The first test relies on the order of the opcode enum: whatever lies between TAC_ADD and
// TAC_CMP_GE gets 3, so an opcode inserted there needs registers on both sides without being
// listed below.
u32 tac_text_register_operands(u32 op) {
    if (op >= TAC_ADD && op <= TAC_CMP_GE) return 3;
    switch (op) {
    // Only B is required here, because operand A of TAC_STORE may be a local's number, which
    // check_instr compares with the local count.
    case TAC_STORE: return 2;
    case TAC_STORE_FIELD: case TAC_STORE_PTR: case TAC_STORE_VOLATILE: case TAC_STRING_CONCAT: case TAC_STRING_APPEND:
    case TAC_STRING_EQ: case TAC_MULHI: case TAC_ADDC: case TAC_ATOMIC_STORE: case TAC_ATOMIC_ADD: case TAC_ATOMIC_CAS:
        return 3;
    case TAC_CALL_IND: case TAC_ARG: case TAC_RET: case TAC_LOAD_FIELD: case TAC_LOAD_PTR: case TAC_LOAD_VOLATILE:
    case TAC_CAST: case TAC_HEAP_FREE: case TAC_STRING_COPY: case TAC_STRING_DROP: case TAC_INT_TO_STR: case TAC_FSQRT:
    case TAC_ATOMIC_LOAD:
        return 1;
    // An opcode not listed may carry a number in either operand.
    default: return 0;
    }
}

// Registers, locals, strings, globals and signatures of one instruction.
static bool check_instr(Reader *r, const TacFn *f, const TacInstr &in, const char *at) {
    const TacModule *m = r->m;
    u32 regs = f->reg_count;
    // Reports and returns false, so that each test below can end with `return bad_reg(...)`.
    auto bad_reg = [&](u64 v) {
        fail_at(r, at, "register %%r%llu out of range (the function has %u)", static_cast<unsigned long long>(v), regs);
        return false;
    };
    // TAC_NONE marks an instruction without a result and must pass, although it is not below the
    // register count.
    if (in.dst != TAC_NONE && in.dst >= regs) return bad_reg(in.dst);
    // The cast to u64 turns a negative number into a huge one, so a single comparison refuses both
    // ends: -1 becomes 18446744073709551615, which no register count reaches.
    if (is_reg(tac_a(&in)) && static_cast<u64>(in.a.value) >= regs) return bad_reg(static_cast<u64>(in.a.value));
    if (is_reg(tac_b(&in)) && static_cast<u64>(in.b.value) >= regs) return bad_reg(static_cast<u64>(in.b.value));
    // These two opcodes name a third register in extra_reg. It gets no TAC_NONE exemption, unlike
    // dst. For other opcodes the field is not looked at here.
    if ((in.op == TAC_ADDC || in.op == TAC_ATOMIC_CAS) && in.extra_reg >= regs) return bad_reg(in.extra_reg);
    u32 need = tac_text_register_operands(in.op);
    for (u32 k = 0; k < 2; k++) {
        const TacOperand &o = k ? tac_b(&in) : tac_a(&in);
        // Only a plain number is refused. An operand of another kind passes this test; if it is a
        // register, its range was checked above.
        if ((need >> k & 1) && o.kind == TAC_OPND_IMM) {
            fail_at(r, at, "operand %c of %s must be a register, not the number %lld", k ? 'B' : 'A',
                    opcode_name(in.op), static_cast<long long>(o.value));
            return false;
        }
    }
    // The cases below treat A as an index only when it is an immediate. The cast to u64 makes a
    // negative index fail the same comparison as one that is too large.
    bool imm = in.a_kind == TAC_OPND_IMM;
    u64 av = static_cast<u64>(in.a.value);
    switch (in.op) {
    case TAC_LOAD:
    case TAC_STORE:
    case TAC_LOCAL_ADDR:
        if (imm && av >= f->local_count) {
            fail_at(r, at, "local %lld out of range (the function has %u)", static_cast<long long>(in.a.value), f->local_count);
            return false;
        }
        break;
    case TAC_CONST_STR:
    case TAC_TRAP:
        if (imm && av >= m->str_count) {
            fail_at(r, at, "string %lld out of range (the module has %u)", static_cast<long long>(in.a.value), m->str_count);
            return false;
        }
        break;
    case TAC_LOAD_GLOBAL:
    case TAC_STORE_GLOBAL:
    case TAC_GLOBAL_ADDR:
        if (imm && av >= m->global_count) {
            fail_at(r, at, "global %lld out of range (the module has %u)", static_cast<long long>(in.a.value), m->global_count);
            return false;
        }
        break;
    // As B holds an index plus one, the count itself is still valid: with 3 signatures, -1 to 3
    // pass, 3 naming the last one, and 4 or -2 is refused. The sign is tested before the cast,
    // which would otherwise turn -1 into a number above the count.
    case TAC_CALL_IND:
        // b: a C signature's index + 1, or -1 marking an optional or
        // `T or E` pair result.
        if (in.b_kind == TAC_OPND_IMM && (in.b.value < -1 || (in.b.value >= 0 && static_cast<u64>(in.b.value) > m->cabi_sig_count))) {
            fail_at(r, at, "C signature %lld out of range (the module has %u)", static_cast<long long>(in.b.value), m->cabi_sig_count);
            return false;
        }
        break;
    default:
        break;
    }
    return true;
}

// Grows by doubling from 64 entries on the heap, not in the arena; tac_text_read_flags frees the
// list. When realloc fails, r->refs still holds the old list, so that free stays correct. The
// caller reports the failure.
static bool add_ref(Reader *r, const FnRef &ref) {
    if (r->ref_count == r->ref_cap) {
        u32 cap = r->ref_cap ? r->ref_cap * 2 : 64;
        FnRef *n = static_cast<FnRef *>(realloc(r->refs, cap * sizeof(FnRef)));
        if (!n) return false;
        r->refs = n;
        r->ref_cap = cap;
    }
    r->refs[r->ref_count++] = ref;
    return true;
}

// At the end of a function: every jump and branch names one of its blocks.
static bool check_blocks(Reader *r, u32 fi, const char *text) {
    // This has to wait for the end of the function, because a jump may name a block further down:
    // until the last bbN: line is read, block_count is too small to judge it.
    const TacFn *f = &r->m->fns[fi];
    // k counts instructions across all blocks. Blocks and instructions are appended in text order,
    // so k is also the index into instr_lines and instr_cols that read_instr_line used.
    u32 k = 0;
    for (u32 bi = 0; bi < f->block_count; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++, k++) {
            const TacInstr &in = f->blocks[bi].instrs[i];
            bool bad = false;
            u32 which = 0;  // the then-target (or the jump's), or the else-target
            i64 target = 0;
            if (in.op == TAC_JUMP && in.a_kind == TAC_OPND_IMM) {
                target = in.a.value;
                bad = target < 0 || static_cast<u64>(target) >= f->block_count;
            } else if (in.op == TAC_BRANCH) {
                // A branch keeps its then-target in B and its else-target in extra. A B that is
                // not an immediate counts as block 0, which leaves just the else-target to be
                // tested.
                target = in.b_kind == TAC_OPND_IMM ? in.b.value : 0;
                bad = (in.b_kind == TAC_OPND_IMM && (target < 0 || static_cast<u64>(target) >= f->block_count));
                // The else-target is tested only when the then-target is good, so the error names
                // the first bad one. `which` picks the matching column.
                if (!bad && in.extra >= f->block_count) {
                    bad = true;
                    which = 1;
                    target = in.extra;
                }
            }
            if (bad) {
                // Columns are stored in pairs: instruction 5 has its first target's column at
                // index 10 and its second target's at index 11.
                u32 col = k < r->instr_line_count ? r->instr_cols[2 * k + which] : 1;
                // The reader has moved past this instruction, so its recorded line replaces the
                // current one before fail_at fills the error. The column is then overwritten with
                // the recorded one, since `text` does not point at the instruction.
                r->line = k < r->instr_line_count ? r->instr_lines[k] : r->line;
                r->line_start = text;
                fail_at(r, text, "block bb%lld out of range (the function has %u)", static_cast<long long>(target), f->block_count);
                r->err->col = col ? col : 1;
                return false;
            }
        }
    return true;
}

// ---------------------------------------------------------------------------
// Record lines

struct LineCtx {
    // An index into m->fns. read_line also uses it to tell module records from function records.
    u32 fn;        // current function, TAC_NONE before the first
    bool in_body;  // a block has begun
    // Where read_instr_line appends; each bbN: line replaces it, and a new function header sets it
    // back to null.
    TacBlock *block;
};

// Fields are optional and come in any order; a repeated one overwrites the earlier value. A flag
// can only be set here, never cleared.
static bool read_module_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    for (;;) {
        skip_sp(c);
        if (at_end(c) || peek(c) == '#') return true;
        if (eat_word(c, "t0")) m->t0 = 1;
        else if (eat_word(c, "profiling")) m->profiling = 1;
        else if (eat_word(c, "dead_removed")) m->dead_removed = 1;
        else if (eat(c, "root=")) {
            // First function and count, stored as read: module lines come before the first fn, so
            // there is no function count yet to compare them with.
            if (!read_u32(r, c, &m->root_fn_first) || !expect(r, c, ",") || !read_u32(r, c, &m->root_fn_count)) return false;
        } else if (eat(c, "unreachable=")) {
            if (!read_u32(r, c, &m->unreachable_fn)) return false;
        } else if (eat(c, "lib=")) {
            const char *s = nullptr;
            u32 n = 0;
            if (!read_quoted(r, c)) return false;
            // r->tmp is a scratch buffer that later quoted strings reuse, so the name is copied
            // into the arena, where it lives as long as the module.
            s = zirk_arena_strndup(m->arena, r->tmp.p, r->tmp.n);
            n = static_cast<u32>(r->tmp.n);
            if (!s) {
                fail_oom(r);
                return false;
            }
            m->lib_name = s;
            m->lib_name_len = n;
        } else {
            fail_at(r, c->p, "unknown module field (t0, profiling, dead_removed, root=F,N, unreachable=N, lib=\"NAME\")");
            return false;
        }
    }
}

// The number in brackets has to equal the current string count. Strings are therefore listed in
// order from 0, and the number an instruction uses is the string's place in the table.
static bool read_string_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    if (!read_slot(r, c, m->str_count, "string") || !read_quoted(r, c)) return false;
    // Without an align= field the string is aligned to 1 byte.
    u32 align = 1;
    skip_sp(c);
    if (eat(c, "align=")) {
        const char *at = c->p;
        if (!read_u32(r, c, &align)) return false;
        if (align < 1 || align > 16) {
            fail_at(r, at, "string alignment out of range (1 to 16)");
            return false;
        }
    }
    if (!expect_end(r, c)) return false;
    // The new index also goes into r->strings, the table that finds a string by its bytes. A
    // failure of either step is reported as out of memory.
    u32 i = tac_module_add_blob(m, r->tmp.p, static_cast<u32>(r->tmp.n), align);
    if (i == TAC_NONE || !tab_add(&r->strings, i)) {
        fail_oom(r);
        return false;
    }
    return true;
}

// Reads `[H]+OFF->[T]`: the slot at byte OFF of string H refers to string T. Both strings must
// already be read, so a relocation line comes after the strings it names.
static bool read_reloc_line(Reader *r, Cur *c) {
    skip_sp(c);
    const char *at = c->p;
    u32 h = 0, off = 0, t = 0;
    if (!expect(r, c, "[") || !read_u32(r, c, &h) || !expect(r, c, "]") || !expect(r, c, "+") ||
        !read_u32(r, c, &off) || !expect(r, c, "->") || !expect(r, c, "[") || !read_u32(r, c, &t) ||
        !expect(r, c, "]") || !expect_end(r, c))
        return false;
    if (h >= r->m->str_count || t >= r->m->str_count) {
        fail_at(r, at, "relocation names a string out of range (the module has %u)", r->m->str_count);
        return false;
    }
    if (!tac_module_add_str_reloc(r->m, h, off, t)) {
        // The add fails either because the arena is full or because the slot does not fit in
        // string H. Only the arena's own flag tells the two apart.
        if (zirk_arena_out_of_memory(r->m->arena)) fail_oom(r);
        else fail_at(r, at, "relocation slot +%u does not fit inside string [%u]", off, h);
        return false;
    }
    return true;
}

static bool read_global_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    const char *name = nullptr;
    u32 len = 0, kind = RK_I64;
    if (!read_slot(r, c, m->global_count, "global") || !read_name(r, c, &name, &len)) return false;
    // The global is created with the default kind RK_I64, and the fields that follow are written
    // into it in place. The pointer g stays good through the loop because nothing there adds
    // another global.
    u32 gi = tac_module_add_global(m, name, len, kind);
    if (gi == TAC_NONE) {
        fail_oom(r);
        return false;
    }
    TacGlobal *g = &m->globals[gi];
    for (;;) {
        skip_sp(c);
        if (at_end(c) || peek(c) == '#') return true;
        i64 v = 0;
        if (eat(c, "kind=")) {
            if (!read_kind(r, c, &g->kind)) return false;
        } else if (eat(c, "init=")) {
            if (!read_i64(r, c, &v)) return false;
            // The signed number is kept as its 64-bit pattern: init=-1 stores
            // 18446744073709551615. init= also sets has_init, whereas value= below stores a number
            // without marking the global as initialised.
            g->init_value = static_cast<u64>(v);
            g->has_init = 1;
        } else if (eat(c, "value=")) {
            if (!read_i64(r, c, &v)) return false;
            g->init_value = static_cast<u64>(v);
        } else if (eat(c, "count=")) {
            if (!read_u32(r, c, &g->count)) return false;
        } else if (eat(c, "size=")) {
            if (!read_u32(r, c, &g->storage_size)) return false;
        } else if (eat(c, "align=")) {
            if (!read_u32(r, c, &g->align)) return false;
        } else if (eat_word(c, "stub")) {
            g->stub = 1;
        } else {
            fail_at(r, c->p, "unknown global field (kind= init= value= count= size= align= stub)");
            return false;
        }
    }
}

static bool read_sig_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    if (!read_slot(r, c, m->cabi_sig_count, "signature")) return false;
    TacCabiSig *s = read_sig(r, c);
    // Failure of read_sig is read from r->failed rather than from the returned pointer.
    // read_fn_attr does the same for csig.
    if (r->failed || !expect_end(r, c)) return false;
    if (tac_module_add_cabi_sig(m, s) == TAC_NONE) {
        fail_oom(r);
        return false;
    }
    return true;
}

static bool read_modname_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    if (!read_slot(r, c, m->module_count, "module name")) return false;
    if (!read_quoted(r, c)) return false;
    // The name has to be copied before the second read_quoted, which decodes the path into the
    // same r->tmp. Both copies are tested for null further down, together with the tables.
    const char *name = zirk_arena_strndup(m->arena, r->tmp.p, r->tmp.n);
    u32 name_len = static_cast<u32>(r->tmp.n);
    if (!read_quoted(r, c)) return false;
    const char *path = zirk_arena_strndup(m->arena, r->tmp.p, r->tmp.n);
    if (!expect_end(r, c)) return false;
    u32 n = m->module_count;
    // The tables have no capacity field: each record grows them by one, in place
    // when they are the arena's last allocations.
    const char **names = static_cast<const char **>(zirk_arena_realloc(m->arena, m->module_names, n * sizeof(char *), (n + 1) * sizeof(char *), alignof(char *)));
    // Each table is stored in the module as soon as it has grown, so that the module does not keep
    // a pointer to a replaced array if the next one fails. A failure makes the later pointers null
    // too, which is why testing `paths` alone covers all three.
    if (names) m->module_names = names;
    u32 *lens = names ? static_cast<u32 *>(zirk_arena_realloc(m->arena, m->module_name_lens, n * sizeof(u32), (n + 1) * sizeof(u32), alignof(u32))) : nullptr;
    if (lens) m->module_name_lens = lens;
    const char **paths = lens ? static_cast<const char **>(zirk_arena_realloc(m->arena, m->module_paths, n * sizeof(char *), (n + 1) * sizeof(char *), alignof(char *))) : nullptr;
    if (paths) m->module_paths = paths;
    if (!name || !path || !paths) {
        fail_oom(r);
        return false;
    }
    names[n] = name;
    lens[n] = name_len;
    paths[n] = path;
    // The count goes up last, once all three parallel tables have their entry n.
    m->module_count = n + 1;
    return true;
}

static bool read_component_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    if (!read_slot(r, c, m->component_count, "component")) return false;
    TacComponentDesc d;
    // Zeroing matters for a line that stops after the function indexes: the name stays null and
    // the sizes 0. It also gives `members` and `member_count` the empty state from which
    // read_member_line grows the list.
    memset(&d, 0, sizeof d);
    for (u32 i = 0; i < TAC_COMP_FN_COUNT; i++) {
        i64 v = 0;
        const char *at = c->p;
        if (!read_i64(r, c, &v)) return false;
        // The number is read as 64 bits and tested before it is narrowed, so 2147483648 is refused
        // instead of wrapping to -2147483648. Negative indexes within the i32 range are accepted.
        if (v < INT32_MIN || v > INT32_MAX) {
            fail_at(r, at, "function index out of range");
            return false;
        }
        d.fns[i] = static_cast<i32>(v);
    }
    skip_sp(c);
    if (eat_word(c, "spawnable")) d.spawnable = 1;
    skip_sp(c);
    // The group is all or nothing: once `name` is there, each labelled field must follow in
    // exactly this order.
    if (eat_word(c, "name")) {
        // The descriptor's record: name, size, member region and hashes.
        i64 vt = 0;
        // Set in the middle of the condition below, just before the vt number is read, so that the
        // range error points at that number. It is used only after the whole chain has succeeded.
        const char *at = nullptr;
        if (!read_name(r, c, &d.name, &d.name_len) || !expect(r, c, "size") || !read_u32(r, c, &d.instance_size) ||
            !expect(r, c, "vars") || !read_u32(r, c, &d.vars_offset) || !expect(r, c, "shape") || !read_u64(r, c, &d.shape_hash) ||
            !expect(r, c, "varsh") || !read_u64(r, c, &d.vars_hash) || !expect(r, c, "view") || !read_u64(r, c, &d.view_hash) ||
            !expect(r, c, "vt") || (skip_sp(c), at = c->p, !read_i64(r, c, &vt)) || !expect(r, c, "ready") ||
            !read_u32(r, c, &d.vt_ready_offset) || !expect(r, c, "reload") || !read_u32(r, c, &d.vt_reload_offset))
            return false;
        // -1 is the one negative value allowed for vt.
        if (vt < -1 || vt > INT32_MAX) {
            fail_at(r, at, "global index out of range");
            return false;
        }
        d.vt_global = static_cast<i32>(vt);
    }
    if (!expect_end(r, c)) return false;
    u32 n = m->component_count;
    // The array grows by one entry per line, and the module's pointer and count change only after
    // the allocation has succeeded.
    TacComponentDesc *arr = static_cast<TacComponentDesc *>(zirk_arena_realloc(m->arena, m->components, n * sizeof d, (n + 1) * sizeof d, alignof(TacComponentDesc)));
    if (!arr) {
        fail_oom(r);
        return false;
    }
    arr[n] = d;
    m->components = arr;
    m->component_count = n + 1;
    return true;
}

// "member [C] [K] NAME offset N size N type H [managed] co H [frame ...]":
// member K of component C, the last one read.
static bool read_member_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    if (!m->component_count) {
        fail_at(r, c->p, "a member before any component");
        return false;
    }
    TacComponentDesc *d = &m->components[m->component_count - 1];
    // Both numbers are forced: after component 2 with three members read, the next member line
    // must begin with `[2] [3]`. Members therefore follow their own component, before the next
    // component line.
    if (!read_slot(r, c, m->component_count - 1, "member's component") || !read_slot(r, c, d->member_count, "member"))
        return false;
    TacComponentMember x;
    memset(&x, 0, sizeof x);
    if (!read_name(r, c, &x.name, &x.name_len) || !expect(r, c, "offset") || !read_u32(r, c, &x.offset) ||
        !expect(r, c, "size") || !read_u32(r, c, &x.size) || !expect(r, c, "type") || !read_u64(r, c, &x.type_hash))
        return false;
    skip_sp(c);
    // `managed` is optional, but its place is fixed between the type hash and `co`.
    if (eat_word(c, "managed")) x.managed = 1;
    if (!expect(r, c, "co") || !read_u64(r, c, &x.co_points_hash)) return false;
    skip_sp(c);
    if (eat_word(c, "frame")) {
        TacCoFrameDesc *f = static_cast<TacCoFrameDesc *>(zirk_arena_alloc(m->arena, sizeof(TacCoFrameDesc), 8));
        if (!f) {
            fail_oom(r);
            return false;
        }
        // Fields of the descriptor that the text does not carry stay zero.
        memset(f, 0, sizeof *f);
        // These eight values have no labels and are told apart by position alone, so this order
        // must match the order in which they are written.
        if (!read_u32(r, c, &f->frame_size) || !read_u32(r, c, &f->state_offset) || !read_u32(r, c, &f->base_offset) ||
            !read_u32(r, c, &f->self_offset) || !read_u32(r, c, &f->args_offset) || !read_u32(r, c, &f->w_offset) ||
            !read_u32(r, c, &f->args_size) || !read_u64(r, c, &f->params_hash))
            return false;
        x.co_frame = f;  // the suspension-point table stays with the compile that made it
    }
    if (!expect_end(r, c)) return false;
    u32 n = d->member_count;
    TacComponentMember *arr = static_cast<TacComponentMember *>(
        zirk_arena_realloc(m->arena, d->members, n * sizeof x, (n + 1) * sizeof x, alignof(TacComponentMember)));
    if (!arr) {
        fail_oom(r);
        return false;
    }
    // The whole line has been read by now, so a faulty line leaves the component's member list
    // unchanged.
    arr[n] = x;
    d->members = arr;
    d->member_count = n + 1;
    return true;
}

static bool read_fn_header(Reader *r, Cur *c, LineCtx *ctx) {
    const char *name = nullptr;
    u32 len = 0, params = 0, locals = 0, regs = 0;
    if (!read_name(r, c, &name, &len)) return false;
    skip_sp(c);
    const char *at = c->p;
    if (!expect(r, c, "(") || !expect(r, c, "params=") || !read_u32(r, c, &params) || !expect(r, c, ",") ||
        !expect(r, c, "locals=") || !read_u32(r, c, &locals) || !expect(r, c, ",") || !expect(r, c, "regs=") ||
        !read_u32(r, c, &regs) || !expect(r, c, ")") || !expect(r, c, ":") || !expect_end(r, c))
        return false;
    // The limit applies to the unchecked reader too.
    if (regs > MAX_REGS || locals > MAX_REGS) {
        fail_at(r, at, "too many registers or locals (at most %u)", MAX_REGS);
        return false;
    }
    if (params > regs) {
        fail_at(r, at, "params=%u exceeds regs=%u: parameters arrive in registers", params, regs);
        return false;
    }
    TacFn *f = tac_fn_create(r->m, name, len, params);
    if (!f) {
        fail_oom(r);
        return false;
    }
    f->reg_count = regs;
    f->local_count = locals;
    // The new function is the last one in the module, so its index is the count minus one.
    ctx->fn = r->m->fn_count - 1;
    ctx->in_body = false;
    ctx->block = nullptr;
    // The recorded lines and columns belong to one function at a time. Restarting the count keeps
    // the buffers for reuse, but it means that check_blocks must already have run for the previous
    // function; read_line sees to that.
    r->instr_line_count = 0;
    return true;
}

// Each line holds one record, chosen by its first word. The list-like records loop until the end
// of the line or a `#`; the others read one value and then require the end.
static bool read_fn_attr(Reader *r, Cur *c, TacFn *f) {
    const char *at = c->p;
    if (eat_word(c, "result")) {
        return read_kind(r, c, &f->ret_kind) && expect_end(r, c);
    }
    if (eat(c, "kinds:")) {
        for (;;) {
            skip_sp(c);
            if (at_end(c) || peek(c) == '#') return true;
            const char *it = c->p;
            bool reg = eat(c, "r");
            if (!reg && !eat(c, "l")) {
                fail_at(r, it, "expected rN=KIND or lN=KIND");
                return false;
            }
            u32 i = 0, k = 0;
            if (!read_u32(r, c, &i) || !expect(r, c, "=") || !read_kind(r, c, &k)) return false;
            if (i >= (reg ? f->reg_count : f->local_count)) {
                fail_at(r, it, "%s %u out of range (the function has %u)", reg ? "register" : "local", i,
                        reg ? f->reg_count : f->local_count);
                return false;
            }
            u32 cap = reg ? f->reg_kind_cap : f->local_kind_cap;
            // The table must reach entry i, so one short item can demand a lot of memory; the cost
            // is tested before anything grows. A text of 1000 bytes has a budget of 65536 + 16 *
            // 1000 = 81536 entries, so r99999 on an empty table needs 100000 and is refused.
            // Adding 1ull makes the sum 64 bits wide.
            if (i >= cap && r->kind_entries + (i + 1ull - cap) > r->kind_budget) {
                fail_at(r, it, "%s %u: the module declares more register and local kinds than its text can use (%llu in all)",
                        reg ? "register" : "local", i, static_cast<unsigned long long>(r->kind_budget));
                return false;
            }
            if (reg) tac_fn_set_reg_type(f, i, k);
            else tac_fn_set_local_type(f, i, k);
            // The budget is charged with what the table really grew by, which may be more than the
            // item needed if capacity grows in larger steps. An index inside the present capacity
            // costs nothing.
            u32 grown = reg ? f->reg_kind_cap : f->local_kind_cap;
            if (grown > cap) r->kind_entries += grown - cap;
            // The results of the two setters are not used, so running out of memory is seen
            // through the arena's flag.
            if (zirk_arena_out_of_memory(r->m->arena)) {
                fail_oom(r);
                return false;
            }
        }
    }
    if (eat(c, "flags:")) {
        for (;;) {
            skip_sp(c);
            if (at_end(c) || peek(c) == '#') return true;
            bool found = false;
            for (const FlagName &fl : k_fn_flags)
                if (eat_word(c, fl.name)) {
                    // The flag is set through its offset in k_fn_flags, so a new flag needs only
                    // an entry there. The write is one byte wide, which the listed fields have to
                    // suit.
                    reinterpret_cast<u8 *>(f)[fl.offset] = 1;
                    found = true;
                    break;
                }
            if (!found) {
                fail_at(r, c->p, "unknown function flag");
                return false;
            }
        }
    }
    if (eat_word(c, "link")) {
        for (;;) {
            skip_sp(c);
            if (at_end(c) || peek(c) == '#') return true;
            bool lib = eat(c, "lib=");
            if (!lib && !eat(c, "name=")) {
                fail_at(r, c->p, "expected lib=\"...\" or name=\"...\"");
                return false;
            }
            if (!read_quoted(r, c)) return false;
            char *s = zirk_arena_strndup(r->m->arena, r->tmp.p, r->tmp.n);
            if (!s) {
                fail_oom(r);
                return false;
            }
            if (lib) {
                f->lib_name = s;
                f->lib_name_len = static_cast<u32>(r->tmp.n);
            } else {
                f->link_name = s;
                f->link_name_len = static_cast<u32>(r->tmp.n);
            }
        }
    }
    if (eat_word(c, "owner")) return read_name(r, c, &f->owner, &f->owner_len) && expect_end(r, c);
    if (eat_word(c, "module")) return read_index_or_none(r, c, &f->module_index) && expect_end(r, c);
    if (eat_word(c, "twin")) {
        for (;;) {
            skip_sp(c);
            if (at_end(c) || peek(c) == '#') return true;
            if (eat(c, "part=")) {
                if (!read_u32(r, c, &f->part_twin)) return false;
            } else if (eat(c, "source=")) {
                if (!read_u32(r, c, &f->twin_source)) return false;
            } else {
                fail_at(r, c->p, "expected part=N or source=N");
                return false;
            }
        }
    }
    if (eat_word(c, "csig")) {
        // The signature is stored in the function itself and takes no slot in the module's table
        // of `sig` records.
        f->cabi_sig = read_sig(r, c);
        return !r->failed && expect_end(r, c);
    }
    if (eat_word(c, "asm")) {
        TacAsmCode *code = zirk_arena_new<TacAsmCode>(r->m->arena);
        if (!code) {
            fail_oom(r);
            return false;
        }
        // Attached before its fields are read. If a later field fails, the whole module is given
        // up, so a half-filled record does not reach the caller.
        f->asm_code = code;
        for (;;) {
            skip_sp(c);
            if (at_end(c) || peek(c) == '#') return true;
            bool win = false;
            if (eat(c, "win64=") || eat(c, "sysv=")) {
                // Looks back over the prefix just eaten: the character before `=` is '4' in
                // `win64=` and 'v' in `sysv=`.
                win = c->p[-2] == '4';
                const char *s = c->p;
                while (!at_end(c) && hex_val(peek(c)) >= 0) c->p++;
                u64 nd = static_cast<u64>(c->p - s);
                if (nd % 2) {
                    fail_at(r, s, "machine code needs an even number of hexadecimal digits");
                    return false;
                }
                // The extra byte keeps the request above zero, so `win64=` with no digits still
                // gets a pointer, with length 0.
                u8 *bytes = static_cast<u8 *>(zirk_arena_alloc(r->m->arena, nd / 2 + 1, 16));
                if (!bytes) {
                    fail_oom(r);
                    return false;
                }
                // Two digits make one byte, high digit first: `4a` gives 4 * 16 + 10 = 74.
                for (u64 i = 0; i < nd / 2; i++) bytes[i] = static_cast<u8>(hex_val(s[2 * i]) * 16 + hex_val(s[2 * i + 1]));
                (win ? code->code_win64 : code->code_sysv) = bytes;
                (win ? code->len_win64 : code->len_sysv) = static_cast<u32>(nd / 2);
            } else if (eat(c, "wrel=") || eat(c, "srel=")) {
                // Both prefixes are five characters long, so c->p[-5] is their first letter, 'w'
                // or 's'.
                win = c->p[-5] == 'w';
                TacAsmReloc *rel = nullptr;
                u32 n = 0, cap = 0;
                skip_sp(c);
                // The list ends at the first pair not followed by a comma. An empty list leaves
                // the pointer null and the count 0.
                while (!at_end(c) && peek(c) >= '0' && peek(c) <= '9') {
                    TacAsmReloc x;
                    if (!read_u32(r, c, &x.offset) || !expect(r, c, ":") || !read_u32(r, c, &x.fn_index)) return false;
                    if (n == cap) {
                        u32 nc = cap ? cap * 2 : 4;
                        rel = static_cast<TacAsmReloc *>(zirk_arena_realloc(r->m->arena, rel, cap * sizeof x, nc * sizeof x, alignof(TacAsmReloc)));
                        if (!rel) {
                            fail_oom(r);
                            return false;
                        }
                        cap = nc;
                    }
                    rel[n++] = x;
                    if (!eat(c, ",")) break;
                }
                (win ? code->relocs_win64 : code->relocs_sysv) = rel;
                (win ? code->reloc_count_win64 : code->reloc_count_sysv) = n;
            } else {
                fail_at(r, c->p, "expected win64=HEX, sysv=HEX, wrel=OFF:FN,... or srel=OFF:FN,...");
                return false;
            }
        }
    }
    // Reached only when no record name matched; `at` still marks the start of the line's first
    // word.
    fail_at(r, at, "unknown function record (result kinds: flags: link owner module twin csig asm bbN:)");
    return false;
}

static bool read_instr_line(Reader *r, Cur *c, LineCtx *ctx) {
    TacFn *f = &r->m->fns[ctx->fn];
    const char *at = c->p;
    TacInstr in;
    const char *fn_name = nullptr;
    u32 fn_name_len = 0;
    if (!decode_instr(r, c, &in, &fn_name, &fn_name_len)) return false;
    // Registers, locals, strings, globals and signatures can be judged at once. Block targets wait
    // for check_blocks and function operands for resolve_refs, since both may name something
    // further down.
    if (r->check && !check_instr(r, f, in, at)) return false;
    TacBlock *b = ctx->block;
    bool fn_operand = (in.op == TAC_CALL || in.op == TAC_FN_ADDR) && in.a_kind == TAC_OPND_IMM;
    // Recorded for `@name` and for a raw number alike; the number has a null name. The place is
    // kept as indexes, which stay right when the arrays move as they grow. b->instr_count is the
    // new instruction's index only before tac_block_emit runs, so this step has to come first.
    if (fn_operand && !add_ref(r, FnRef{ctx->fn, tac_block_index(f, b), b->instr_count, fn_name, fn_name_len, r->line,
                                        static_cast<u32>(at - r->line_start) + 1})) {
        fail_oom(r);
        return false;
    }
    if (!tac_block_emit(b, &in)) {
        fail_oom(r);
        return false;
    }
    if (r->instr_line_count == r->instr_line_cap) {
        u32 cap = r->instr_line_cap ? r->instr_line_cap * 2 : 256;
        u32 *n = static_cast<u32 *>(realloc(r->instr_lines, cap * sizeof(u32)));
        if (!n) {
            fail_oom(r);
            return false;
        }
        r->instr_lines = n;
        r->instr_line_cap = cap;
    }
    // The column buffer holds two entries per line entry and has its own capacity. It follows the
    // line buffer's growth: 256 lines need 512 columns.
    if (r->instr_col_cap < 2ull * r->instr_line_cap) {
        u32 *n = static_cast<u32 *>(realloc(r->instr_cols, 2ull * r->instr_line_cap * sizeof(u32)));
        if (!n) {
            fail_oom(r);
            return false;
        }
        r->instr_cols = n;
        r->instr_col_cap = 2 * r->instr_line_cap;
    }
    // Stored for every instruction, not just jumps and branches, so that 2 * k in check_blocks
    // finds the right pair.
    for (u32 t = 0; t < 2; t++)
        r->instr_cols[2 * r->instr_line_count + t] = static_cast<u32>(r->target_at[t] - r->line_start) + 1;
    // The count is raised last, because the column indexes above use its old value.
    r->instr_lines[r->instr_line_count++] = r->line;
    return true;
}

static bool read_line(Reader *r, Cur *c, LineCtx *ctx, const char *text) {
    skip_sp(c);
    if (at_end(c) || peek(c) == '#') return true;
    const char *at = c->p;
    if (eat_word(c, "fn")) {
        // A new `fn` ends the previous function, so its jumps are checked now, while instr_lines
        // and instr_cols still describe it. The last function has no `fn` after it;
        // tac_text_read_flags checks that one.
        if (ctx->fn != TAC_NONE && r->check && !check_blocks(r, ctx->fn, text)) return false;
        return read_fn_header(r, c, ctx);
    }
    // Module records are accepted only before the first function. The `global` and `sig` lines are
    // thus all read before check_instr compares an instruction with their counts.
    if (ctx->fn == TAC_NONE) {
        if (eat_word(c, "module")) return read_module_line(r, c);
        if (eat(c, "strings:")) return expect_end(r, c);
        if (peek(c) == '[') return read_string_line(r, c);
        if (eat_word(c, "reloc")) return read_reloc_line(r, c);
        if (eat_word(c, "global")) return read_global_line(r, c);
        if (eat_word(c, "sig")) return read_sig_line(r, c);
        if (eat_word(c, "modname")) return read_modname_line(r, c);
        if (eat_word(c, "component")) return read_component_line(r, c);
        if (eat_word(c, "member")) return read_member_line(r, c);
        fail_at(r, at, "expected a module record (module strings: [N] reloc global sig modname component member) or fn");
        return false;
    }
    TacFn *f = &r->m->fns[ctx->fn];
    // `bb` must be followed by a digit to begin a block. Any other line starting with those
    // letters is rewound below and read as an attribute or an instruction.
    if (eat(c, "bb") && peek(c) >= '0' && peek(c) <= '9') {
        u32 id = 0;
        if (!read_u32(r, c, &id) || !expect(r, c, ":") || !expect_end(r, c)) return false;
        // Blocks must be numbered 0, 1, 2 and so on, which makes the number in a jump equal to the
        // block's index.
        if (id != f->block_count) {
            fail_at(r, at, "block bb%u out of order: the next is bb%u", id, f->block_count);
            return false;
        }
        TacBlock *b = tac_block_create(f);
        // A failed creation shows as a block without an arena, not as a null pointer.
        if (!b->arena) {
            fail_oom(r);
            return false;
        }
        ctx->block = b;
        ctx->in_body = true;
        return true;
    }
    c->p = at;
    // Function attributes end at the first block: a `flags:` line after bb0: would go to the
    // instruction decoder.
    if (!ctx->in_body) return read_fn_attr(r, c, f);
    return read_instr_line(r, c, ctx);
}

// Resolves every `@name` to the first function of that name, and checks that
// the raw function numbers (`@fn[N]`, `!a=N`) name a function.
static bool resolve_refs(Reader *r) {
    TacModule *m = r->m;
    // Built only now, after the whole text has been read, so that a call may name a function
    // defined further down.
    NameTab fns = {nullptr, 0, 0, fn_key, m};
    bool ok = true;
    for (u32 i = 0; i < m->fn_count && ok; i++) ok = tab_add(&fns, i);
    if (!ok) {
        free(fns.slots);
        fail_oom(r);
        return false;
    }
    for (u32 k = 0; k < r->ref_count && !r->failed; k++) {
        const FnRef &ref = r->refs[k];
        // Found again through the recorded indexes. No more instructions are added at this stage,
        // so the pointer holds while the value is replaced.
        TacOperandValue *a = &m->fns[ref.fn].blocks[ref.block].instrs[ref.instr].a;
        if (ref.name) {
            u32 fi = tab_find(&fns, ref.name, ref.name_len);
            if (fi != TAC_NONE) {
                a->value = fi;
                continue;
            }
        } else if (!r->check || (a->value >= 0 && static_cast<u64>(a->value) < m->fn_count)) {
            continue;
        }
        // The error is filled in directly, with the position saved when the call was read, because
        // the reader's own line is now the last one of the text. An unknown name fails in the
        // unchecked reader too; only raw numbers are let through there.
        r->failed = true;
        r->err->line = ref.line;
        r->err->col = ref.col;
        // The name is printed with an explicit length, cut at 80 bytes so that the rest of the
        // sentence fits into the 160-byte message.
        if (ref.name)
            snprintf(r->err->message, sizeof r->err->message, "no function named '%.*s'",
                     static_cast<int>(ref.name_len > 80 ? 80 : ref.name_len), ref.name);
        else
            snprintf(r->err->message, sizeof r->err->message, "function %lld out of range (the module has %u)",
                     static_cast<long long>(a->value), m->fn_count);
    }
    free(fns.slots);
    return !r->failed;
}

TacModule *tac_text_read(ZirkArena *arena, const char *text, u64 len, TacTextError *err) {
    return tac_text_read_flags(arena, text, len, 0, err);
}

TacModule *tac_text_read_flags(ZirkArena *arena, const char *text, u64 len, u32 flags, TacTextError *err) {
    TacTextError dummy;
    // Lets a caller pass null for err, while the rest of the reader writes through r->err without
    // testing it.
    if (!err) err = &dummy;
    memset(err, 0, sizeof *err);
    Reader r;
    memset(&r, 0, sizeof r);
    r.err = err;
    r.check = !(flags & TAC_TEXT_UNCHECKED);
    // The budget is fixed from the text's length before reading begins. The floor lets a short
    // text still declare 65536 entries.
    r.kind_budget = KINDS_FLOOR + static_cast<u64>(KINDS_PER_BYTE) * (text ? len : 0);
    r.m = arena ? tac_module_create(arena) : nullptr;
    if (!r.m) {
        fail_oom(&r);
        return nullptr;
    }
    r.strings = NameTab{nullptr, 0, 0, string_key, r.m};
    if (!text) len = 0;
    LineCtx ctx = {TAC_NONE, false, nullptr};
    const char *p = text, *end = text + len;
    while (p < end && !r.failed) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        // The last line may lack a newline and then runs to the end of the text. A final newline
        // does not start another, empty line.
        const char *le = nl ? nl : end;
        r.line++;
        r.line_start = p;
        // Drops a carriage return before the newline, so both line-ending styles read the same.
        // The `le > p` test keeps an empty line from looking at the byte before it.
        Cur c = {p, le > p && le[-1] == '\r' ? le - 1 : le};
        // The result is not needed: a failure sets r.failed, which ends the loop.
        read_line(&r, &c, &ctx, p);
        p = nl ? nl + 1 : end;
    }
    if (!r.failed && ctx.fn != TAC_NONE && r.check) check_blocks(&r, ctx.fn, r.line_start ? r.line_start : text);
    // Runs after the block checks, so a bad jump in the last function is reported before an
    // unknown function name.
    if (!r.failed) resolve_refs(&r);
    // Catches an allocation failure that no earlier step reported, so that a module with missing
    // pieces is not returned.
    if (!r.failed && zirk_arena_out_of_memory(arena)) fail_oom(&r);
    // These five buffers are heap scratch space and are freed on success and failure alike. The
    // module lives in the caller's arena, and so does whatever was built before an error.
    free(r.strings.slots);
    free(r.tmp.p);
    free(r.refs);
    free(r.instr_lines);
    free(r.instr_cols);
    return r.failed ? nullptr : r.m;
}
