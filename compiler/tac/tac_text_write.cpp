// TAC text writer: each record in the dump's form, instruction lines read
// back with the reader's decoder and annotated with what they did not carry.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "tac_dump.h"
#include "tac_text_int.h"

using namespace tac_text_detail;

// ---------------------------------------------------------------------------
// Writer

struct Writer {
    // Read only here, apart from the const_cast that lends it to check.
    const TacModule *m;
    NameTab strings;  // first index of each string's bytes
    NameTab fns;      // first index of each function name
    Reader check;     // decodes the writer's own lines
    // Receives what check reports. put_instr acts on the decoder's bool result alone and never
    // reads this.
    TacTextError check_err;
    // One buffer serves every record. Each record sets n to 0, appends its text and calls
    // flush_line, and tac_text_write frees it at the end.
    Buf line;
};

// Immediates come out as signed decimals and registers as %rN, so value 7 gives "7" or "%r7". Any
// other kind appends nothing, so a caller that needs a mark for an absent operand must write it
// itself.
static void put_operand(Buf *b, const TacOperand &o) {
    if (o.kind == TAC_OPND_IMM)
        buf_fmt(b, "%lld", static_cast<long long>(o.value));
    else if (o.kind == TAC_OPND_REG)
        buf_fmt(b, "%%r%llu", static_cast<unsigned long long>(static_cast<u64>(o.value)));
}

// The dash makes absence explicit: " !a=-" says that the instruction has no operand a, where
// put_operand alone would leave nothing after the equals sign.
static void put_annot_operand(Buf *b, const TacOperand &o) {
    if (present(o))
        put_operand(b, o);
    else
        buf_ch(b, '-');
}

// Writes operand a by name where its immediate indexes a function or a string, and falls back to
// the raw index when the name would not lead back to that same index.
static void put_operand_a(Writer *w, Buf *b, const TacInstr &in) {
    const TacModule *m = w->m;
    bool imm = in.a_kind == TAC_OPND_IMM;
    if ((in.op == TAC_CALL || in.op == TAC_FN_ADDR) && imm) {
        u64 v = static_cast<u64>(in.a.value);
        // The sign and range tests must come before m->fns[v] is touched. The table holds the
        // first index of a name, so with functions 2 and 5 both called f, 2 is written as @f and 5
        // fails the lookup and becomes @fn[5].
        if (in.a.value >= 0 && v < m->fn_count && plain_name(m->fns[v].name, m->fns[v].name_len) &&
            tab_find(&w->fns, m->fns[v].name, m->fns[v].name_len) == v) {
            buf_ch(b, '@');
            buf_put(b, m->fns[v].name, m->fns[v].name_len);
        } else if (in.a.value >= 0 && v < m->fn_count && m->fns[v].name_len &&
                   tab_find(&w->fns, m->fns[v].name, m->fns[v].name_len) == v) {
            // A name that plain_name rejects, but which is not empty and is the first of its kind,
            // is still written by name, in escaped form.
            buf_ch(b, '@');
            put_escaped(b, m->fns[v].name, m->fns[v].name_len);
        } else {
            // Reached by negative, out of range, unnamed and duplicate-name targets. The number is
            // printed signed, so -1 stays @fn[-1].
            buf_fmt(b, "@fn[%lld]", static_cast<long long>(in.a.value));
        }
        return;
    }
    if ((in.op == TAC_CONST_STR || in.op == TAC_TRAP) && imm) {
        u64 v = static_cast<u64>(in.a.value);
        u32 len = 0;
        // string_key is called only for an index inside the table. If strings 1 and 4 hold the
        // same bytes, 1 is written as text and 4 as str[4], since the text would resolve to 1.
        const char *s = in.a.value >= 0 && v < m->str_count ? string_key(m, static_cast<u32>(v), &len) : nullptr;
        if (s && tab_find(&w->strings, s, len) == v)
            put_escaped(b, s, len);
        else
            buf_fmt(b, "str[%lld]", static_cast<long long>(in.a.value));
        return;
    }
    put_operand(b, tac_a(&in));
}

// The dump's form of an instruction, with names and strings written so that
// they read back.
static void put_instr_form(Writer *w, Buf *b, const TacInstr &in) {
    const char *name = opcode_name(in.op);
    // These two put dst in brackets on the left of the arrow, so they return before the general
    // "%rN = " prefix is written.
    if (in.op == TAC_MOVE_BYTES || in.op == TAC_FILL_BYTES) {
        buf_fmt(b, "%s [%%r%u] <- ", name, in.dst);
        put_operand(b, tac_a(&in));
        buf_str(b, ", ");
        put_operand(b, tac_b(&in));
        return;
    }
    // Operation and lane are packed together in extra and appear as two names. Bits of extra that
    // these names do not bring back are caught by the comparison in put_instr.
    if (in.op == TAC_VEC || in.op == TAC_VEC_GET) {
        const char *v = tac_vec_op_name(tac_vec_extra_op(in.extra));
        const char *l = tac_lane_name(tac_vec_extra_lane(in.extra));
        if (in.op == TAC_VEC)
            buf_fmt(b, "vec.%s.%s [%%r%u] <-", v, l, in.dst);
        else
            buf_fmt(b, "%%r%u = vec_get.%s.%s", in.dst, v, l);
        // With b present and a absent the comma is still written, which keeps b in second place.
        if (present(tac_a(&in)) || present(tac_b(&in))) {
            buf_ch(b, ' ');
            put_operand(b, tac_a(&in));
        }
        if (present(tac_b(&in))) {
            buf_str(b, ", ");
            put_operand(b, tac_b(&in));
        }
        return;
    }
    if (in.dst != TAC_NONE) buf_fmt(b, "%%r%u = ", in.dst);
    buf_fmt(b, "%-10s", name);
    bool call = in.op == TAC_CALL || in.op == TAC_CALL_IND;
    // A call shows argc in place of b. If b holds something the decoder does not restore,
    // put_instr adds it as !b=.
    bool b_shown = present(tac_b(&in)) && !call;
    if (present(tac_a(&in))) {
        buf_ch(b, ' ');
        put_operand_a(w, b, in);
    }
    // Without a, the lone comma marks the empty first place.
    if (call) buf_fmt(b, "%s argc=%u", present(tac_a(&in)) ? "," : " ,", in.extra);
    // The immediate is the field offset here and is written at the end of the line as off=, so it
    // must not also appear as a plain operand.
    if (in.op == TAC_LOAD_FIELD && in.b_kind == TAC_OPND_IMM) b_shown = false;
    if (b_shown) {
        buf_str(b, present(tac_a(&in)) ? ", " : " , ");
        // The first target is in b and the second in extra: b=3 with extra=4 gives "bb3, bb4". A
        // value outside the 32-bit range, such as -1, is written as a plain number.
        if (in.op == TAC_BRANCH && in.b_kind == TAC_OPND_IMM && in.b.value >= 0 && in.b.value <= 0xFFFFFFFFll)
            buf_fmt(b, "bb%lld, bb%u", static_cast<long long>(in.b.value), in.extra);
        else
            put_operand(b, tac_b(&in));
    }
    if (in.op == TAC_ADDC || in.op == TAC_ATOMIC_CAS) buf_fmt(b, ", %%r%u", in.extra_reg);
    // This range test depends on the order of the opcode enum: an atomic opcode placed outside
    // LOAD..CAS would lose its w= part.
    if (in.op >= TAC_ATOMIC_LOAD && in.op <= TAC_ATOMIC_CAS) buf_fmt(b, ", w=%u", in.extra);
    if (in.op == TAC_ADDC)
        buf_fmt(b, ", %s%s", (in.extra & TAC_ADDC_SUB) ? "sub" : "add", (in.extra & TAC_ADDC_CARRY_OUT) ? " carry" : "");
    // A target no block number can name (unchecked modules) stays a plain operand.
    if (in.op == TAC_JUMP && in.a_kind == TAC_OPND_IMM && in.a.value >= 0 && in.a.value <= 0xFFFFFFFFll)
        buf_fmt(b, " -> bb%lld", static_cast<long long>(in.a.value));
    if (in.op == TAC_LOAD_FIELD && in.b_kind == TAC_OPND_IMM) buf_fmt(b, ", off=%lld", static_cast<long long>(in.b.value));
    // Only the masked bits are the offset. If extra has others set, the decoded value differs and
    // put_instr writes the whole field as !extra=.
    if (in.op == TAC_STORE_FIELD) buf_fmt(b, ", off=%u", in.extra & TAC_STORE_FIELD_OFFSET_MASK);
}

// Two absent operands are equal whatever their value fields hold, so a leftover value in an unused
// operand causes no annotation.
static bool same_operand(const TacOperand &x, const TacOperand &y) {
    if (!present(x) && !present(y)) return true;
    return x.kind == y.kind && x.value == y.value;
}

// One instruction line: the form, then an annotation for each field the form
// does not give back, then the position.
static bool put_instr(Writer *w, const TacInstr &in) {
    Buf *b = &w->line;
    b->n = 0;
    // A register number no text can name (%rN takes 0 to 4294967295): the
    // module cannot be written so that it reads back.
    auto nameable = [](const TacOperand &o) { return o.kind != TAC_OPND_REG || (o.value >= 0 && o.value <= 0xFFFFFFFFll); };
    if (!nameable(tac_a(&in)) || !nameable(tac_b(&in))) return false;
    buf_str(b, "    ");
    // Kept as an offset and turned into a pointer only after the form is complete, because
    // appending may move the buffer.
    u64 form_start = b->n;
    put_instr_form(w, b, in);
    if (b->failed) return false;
    TacInstr d;
    const char *fn_name = nullptr;
    u32 fn_name_len = 0;
    Reader *r = &w->check;
    // The reader is reused for each line, so a failure on one instruction has to be cleared before
    // the next is decoded.
    r->failed = false;
    r->line = 1;
    r->line_start = b->p + form_start;
    Cur c = {b->p + form_start, b->p + b->n};
    bool ok = decode_instr(r, &c, &d, &fn_name, &fn_name_len);
    // The decoder hands a function back as a name, not an index. It is resolved through the same
    // table that chose the name, so the comparison of operand a below works on indexes.
    if (ok && fn_name) d.a.value = tab_find(&w->fns, fn_name, fn_name_len);
    if (!ok) {
        // A form the reader cannot take (an opcode without a name): written as
        // is, so that reading the text reports it.
        return !b->failed;
    }
    if (d.dst != in.dst) {
        if (in.dst == TAC_NONE) buf_str(b, " !dst=-");
        else buf_fmt(b, " !dst=%u", in.dst);
    }
    if (!same_operand(tac_a(&d), tac_a(&in))) {
        buf_str(b, " !a=");
        put_annot_operand(b, tac_a(&in));
    }
    if (!same_operand(tac_b(&d), tac_b(&in))) {
        buf_str(b, " !b=");
        put_annot_operand(b, tac_b(&in));
    }
    // Written in full rather than as a difference, so the annotation alone gives the field's
    // value.
    if (d.extra != in.extra) buf_fmt(b, " !extra=0x%X", in.extra);
    if (d.extra_reg != in.extra_reg) buf_fmt(b, " !xreg=%u", in.extra_reg);
    if (zirk_loc_file(in.pos)) {
        buf_str(b, " at ");
        put_escaped(b, zirk_loc_file(in.pos), strlen(zirk_loc_file(in.pos)));
        buf_fmt(b, ":%u:%u", in.pos.line, in.pos.col);
    }
    return !b->failed;
}

// Ends and writes the current line. Trailing spaces, such as the padding after an opcode without
// operands, are dropped first. Callers append without checking each step, since a failed append is
// noticed here through line.failed.
static bool flush_line(Writer *w, FILE *out) {
    while (w->line.n && w->line.p[w->line.n - 1] == ' ') w->line.n--;
    buf_ch(&w->line, '\n');
    if (w->line.failed) return false;
    return fwrite(w->line.p, 1, w->line.n, out) == w->line.n;
}

static bool write_module_records(Writer *w, FILE *out) {
    const TacModule *m = w->m;
    Buf *b = &w->line;
    bool ok = true;
    // The module line is left out when all of these are zero or null, so its absence stands for
    // the defaults.
    if (m->t0 || m->profiling || m->dead_removed || m->root_fn_first || m->root_fn_count || m->unreachable_fn || m->lib_name) {
        b->n = 0;
        buf_str(b, "module");
        if (m->t0) buf_str(b, " t0");
        if (m->profiling) buf_str(b, " profiling");
        if (m->dead_removed) buf_str(b, " dead_removed");
        // Both numbers are written if either is set: first 0 with count 3 gives root=0,3.
        if (m->root_fn_first || m->root_fn_count) buf_fmt(b, " root=%u,%u", m->root_fn_first, m->root_fn_count);
        if (m->unreachable_fn) buf_fmt(b, " unreachable=%u", m->unreachable_fn);
        if (m->lib_name) {
            buf_str(b, " lib=");
            put_escaped(b, m->lib_name, m->lib_name_len);
        }
        ok = ok && flush_line(w, out);
    }
    for (u32 i = 0; i < m->module_count && ok; i++) {
        b->n = 0;
        buf_fmt(b, "modname [%u] ", i);
        const char *n = m->module_names ? m->module_names[i] : nullptr;
        // A null name has length 0, and without a length array the name is taken as null
        // terminated.
        u32 nlen = !n ? 0 : m->module_name_lens ? m->module_name_lens[i] : static_cast<u32>(strlen(n));
        put_escaped(b, n ? n : "", nlen);
        buf_ch(b, ' ');
        const char *p = m->module_paths ? m->module_paths[i] : nullptr;
        put_escaped(b, p ? p : "", p ? strlen(p) : 0);
        ok = flush_line(w, out);
    }
    if (m->str_count && ok) {
        ok = fputs("strings:\n", out) >= 0;
        for (u32 i = 0; i < m->str_count && ok; i++) {
            b->n = 0;
            u32 len = 0;
            const char *s = string_key(m, i, &len);
            buf_fmt(b, "  [%u] ", i);
            put_escaped(b, s ? s : "", s ? len : 0);
            u32 al = tac_module_string_align(m, i);
            if (al > 1) buf_fmt(b, " align=%u", al);
            ok = flush_line(w, out);
        }
    }
    for (u32 i = 0; i < m->reloc_count && m->relocs && ok; i++) {
        b->n = 0;
        buf_fmt(b, "reloc [%u]+%u -> [%u]", m->relocs[i].holder, m->relocs[i].offset, m->relocs[i].target);
        ok = flush_line(w, out);
    }
    for (u32 i = 0; i < m->global_count && ok; i++) {
        const TacGlobal &g = m->globals[i];
        b->n = 0;
        buf_fmt(b, "global [%u] ", i);
        put_name(b, g.name, g.name_len);
        buf_str(b, " kind=");
        put_kind(b, g.kind);
        // init= and value= keep has_init apart from the number: an initializer of 0 is written as
        // init=0, while a zero without has_init writes nothing.
        if (g.has_init) buf_fmt(b, " init=%lld", static_cast<long long>(g.init_value));
        else if (g.init_value) buf_fmt(b, " value=%lld", static_cast<long long>(g.init_value));
        if (g.count) buf_fmt(b, " count=%u", g.count);
        if (g.storage_size) buf_fmt(b, " size=%u", g.storage_size);
        if (g.align) buf_fmt(b, " align=%u", g.align);
        if (g.stub) buf_str(b, " stub");
        ok = flush_line(w, out);
    }
    for (u32 i = 0; i < m->cabi_sig_count && ok; i++) {
        b->n = 0;
        buf_fmt(b, "sig [%u] ", i);
        put_sig(b, m->cabi_sigs ? m->cabi_sigs[i] : nullptr);
        ok = flush_line(w, out);
    }
    for (u32 i = 0; i < m->component_count && m->components && ok; i++) {
        b->n = 0;
        buf_fmt(b, "component [%u]", i);
        // All TAC_COMP_FN_COUNT slots are written in order and signed, so position alone tells
        // them apart.
        for (u32 k = 0; k < TAC_COMP_FN_COUNT; k++) buf_fmt(b, " %d", m->components[i].fns[k]);
        const TacComponentDesc *d = &m->components[i];
        if (d->spawnable) buf_str(b, " spawnable");
        // The layout and hash fields go out only with a name. The member lines below do not depend
        // on it.
        if (d->name) {
            buf_str(b, " name ");
            put_name(b, d->name, d->name_len);
            buf_fmt(b, " size %u vars %u shape 0x%016llx varsh 0x%016llx view 0x%016llx vt %d ready %u reload %u",
                    d->instance_size, d->vars_offset, static_cast<unsigned long long>(d->shape_hash),
                    static_cast<unsigned long long>(d->vars_hash), static_cast<unsigned long long>(d->view_hash), d->vt_global,
                    d->vt_ready_offset, d->vt_reload_offset);
        }
        ok = flush_line(w, out);
        for (u32 k = 0; k < d->member_count && d->members && ok; k++) {
            const TacComponentMember *x = &d->members[k];
            b->n = 0;
            buf_fmt(b, "member [%u] [%u] ", i, k);
            put_name(b, x->name, x->name_len);
            buf_fmt(b, " offset %u size %u type 0x%016llx%s co 0x%016llx", x->offset, x->size,
                    static_cast<unsigned long long>(x->type_hash), x->managed ? " managed" : "",
                    static_cast<unsigned long long>(x->co_points_hash));
            if (const TacCoFrameDesc *f = x->co_frame)
                buf_fmt(b, " frame %u %u %u %u %u %u %u 0x%016llx", f->frame_size, f->state_offset, f->base_offset,
                        f->self_offset, f->args_offset, f->w_offset, f->args_size, static_cast<unsigned long long>(f->params_hash));
            ok = flush_line(w, out);
        }
    }
    // The blank line closes the module records. A module line on its own is not followed by one.
    if (ok && (m->str_count || m->reloc_count || m->global_count || m->cabi_sig_count || m->component_count ||
               m->module_count))
        ok = fputc('\n', out) != EOF;
    return ok;
}

static bool write_fn(Writer *w, const TacFn &f, FILE *out) {
    Buf *b = &w->line;
    b->n = 0;
    buf_str(b, "fn ");
    put_name(b, f.name, f.name_len);
    buf_fmt(b, " (params=%u, locals=%u, regs=%u):", f.param_count, f.local_count, f.reg_count);
    bool ok = flush_line(w, out);
    if (f.ret_kind && ok) {
        b->n = 0;
        buf_str(b, "  result ");
        put_kind(b, f.ret_kind);
        ok = flush_line(w, out);
    }
    // The kinds line is built before it is known to be needed. If no kind is set it is never
    // flushed, and the next record overwrites it.
    bool any_kind = false;
    b->n = 0;
    buf_str(b, "  kinds:");
    // The kind array may be shorter than the register count, so both bounds apply. Registers
    // beyond it, or with kind 0, are not listed.
    for (u32 i = 0; i < f.reg_count && i < f.reg_kind_cap && f.reg_kinds; i++)
        if (f.reg_kinds[i]) {
            buf_fmt(b, " r%u=", i);
            put_kind(b, f.reg_kinds[i]);
            any_kind = true;
        }
    for (u32 i = 0; i < f.local_count && i < f.local_kind_cap && f.local_kinds; i++)
        if (f.local_kinds[i]) {
            buf_fmt(b, " l%u=", i);
            put_kind(b, f.local_kinds[i]);
            any_kind = true;
        }
    if (any_kind && ok) ok = flush_line(w, out);
    b->n = 0;
    buf_str(b, "  flags:");
    bool any_flag = false;
    // Each flag is read as a single byte at the offset given in k_fn_flags, so an entry there must
    // refer to a one-byte field of TacFn.
    for (const FlagName &fl : k_fn_flags)
        if (reinterpret_cast<const u8 *>(&f)[fl.offset]) {
            buf_ch(b, ' ');
            buf_str(b, fl.name);
            any_flag = true;
        }
    if (any_flag && ok) ok = flush_line(w, out);
    if ((f.lib_name || f.link_name) && ok) {
        b->n = 0;
        buf_str(b, "  link");
        if (f.lib_name) {
            buf_str(b, " lib=");
            put_escaped(b, f.lib_name, f.lib_name_len);
        }
        if (f.link_name) {
            buf_str(b, " name=");
            put_escaped(b, f.link_name, f.link_name_len);
        }
        ok = flush_line(w, out);
    }
    if (f.owner && ok) {
        b->n = 0;
        buf_str(b, "  owner ");
        put_name(b, f.owner, f.owner_len);
        ok = flush_line(w, out);
    }
    // Index 0 is the default and gets no line; TAC_NONE is written as -1.
    if (f.module_index && ok) {
        b->n = 0;
        if (f.module_index == TAC_NONE) buf_str(b, "  module -1");
        else buf_fmt(b, "  module %u", f.module_index);
        ok = flush_line(w, out);
    }
    if ((f.part_twin || f.twin_source) && ok) {
        b->n = 0;
        buf_fmt(b, "  twin part=%u source=%u", f.part_twin, f.twin_source);
        ok = flush_line(w, out);
    }
    if (f.cabi_sig && ok) {
        b->n = 0;
        buf_str(b, "  csig ");
        put_sig(b, f.cabi_sig);
        ok = flush_line(w, out);
    }
    if (f.asm_code && ok) {
        const TacAsmCode &a = *f.asm_code;
        b->n = 0;
        buf_str(b, "  asm win64=");
        // Two uppercase hex digits per byte with no separator, so a one-digit value keeps its
        // leading zero: 10 becomes 0A.
        for (u32 i = 0; i < a.len_win64 && a.code_win64; i++) buf_fmt(b, "%02X", a.code_win64[i]);
        buf_str(b, " sysv=");
        for (u32 i = 0; i < a.len_sysv && a.code_sysv; i++) buf_fmt(b, "%02X", a.code_sysv[i]);
        buf_str(b, " wrel=");
        for (u32 i = 0; i < a.reloc_count_win64 && a.relocs_win64; i++)
            buf_fmt(b, "%s%u:%u", i ? "," : "", a.relocs_win64[i].offset, a.relocs_win64[i].fn_index);
        buf_str(b, " srel=");
        for (u32 i = 0; i < a.reloc_count_sysv && a.relocs_sysv; i++)
            buf_fmt(b, "%s%u:%u", i ? "," : "", a.relocs_sysv[i].offset, a.relocs_sysv[i].fn_index);
        ok = flush_line(w, out);
    }
    for (u32 bi = 0; bi < f.block_count && f.blocks && ok; bi++) {
        const TacBlock &blk = f.blocks[bi];
        ok = fprintf(out, "  bb%u:\n", bi) > 0;
        // An instruction that put_instr refuses ends the loop before its line is flushed, and the
        // failure stops the whole write.
        for (u32 i = 0; i < blk.instr_count && blk.instrs && ok; i++) ok = put_instr(w, blk.instrs[i]) && flush_line(w, out);
    }
    return ok && fputc('\n', out) != EOF;
}

// Returns false for a null argument, a failed table or buffer, an instruction that cannot be
// written, or a failed write. Text already sent to out stays there, and the stream is left open
// for the caller.
bool tac_text_write(const TacModule *m, FILE *out) {
    if (!m || !out) return false;
    Writer w;
    // Zeroing leaves the buffer pointers null, so the frees at the end are valid even if a step
    // fails early.
    memset(&w, 0, sizeof w);
    w.m = m;
    w.strings = NameTab{nullptr, 0, 0, string_key, m};
    w.fns = NameTab{nullptr, 0, 0, fn_key, m};
    bool ok = true;
    // Both tables are filled before any output, because an instruction may name a function that
    // comes later in the module.
    for (u32 i = 0; i < m->str_count && ok; i++) ok = tab_add(&w.strings, i);
    for (u32 i = 0; i < m->fn_count && ok; i++) ok = tab_add(&w.fns, i);
    w.check.m = const_cast<TacModule *>(m);
    w.check.err = &w.check_err;
    w.check.writer_check = true;
    // This copies the table struct and shares its slots, so it must follow the tab_add loop. The
    // slots are freed once, through w.strings.
    w.check.strings = w.strings;
    ok = ok && write_module_records(&w, out);
    for (u32 i = 0; i < m->fn_count && ok; i++) ok = write_fn(&w, m->fns[i], out);
    free(w.strings.slots);
    free(w.fns.slots);
    free(w.check.tmp.p);
    free(w.line.p);
    // Flushing brings out errors that buffered writes have not yet shown, so true means the stream
    // accepted all the text.
    return ok && fflush(out) == 0;
}
