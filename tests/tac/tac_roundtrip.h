// Test helper: a module written in the TAC text form and read back must have
// the same records (every field the form carries) and dump the same.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capture.h"
#include "tac/tac_dump.h"
#include "tac/tac_text.h"

namespace {

// The text is returned as a string so that tests can compare whole modules with ==, for example
// before and after a pass has run.
inline std::string tac_text_of(const TacModule *m) {
    return capture_stream([&](FILE *out) { tac_text_write(m, out); });
}

inline std::string tac_dump_of(const TacModule *m) {
    return capture_stream([&](FILE *out) { tac_dump_module(m, out); });
}

// Reads `text`; null with the "LINE:COL: MESSAGE" text in *msg on an error.
inline TacModule *tac_read_text(ZirkArena *a, const std::string &text, std::string *msg = nullptr) {
    // Only the failure path reads err, so nothing here depends on what a successful read leaves in
    // it. The length is passed on its own, so a NUL inside the text does not shorten it here.
    TacTextError err;
    TacModule *m = tac_text_read(a, text.data(), text.size(), &err);
    if (!m && msg) *msg = std::to_string(err.line) + ":" + std::to_string(err.col) + ": " + err.message;
    return m;
}

// A test with its own arena and a reader of modules that must read.
struct TacTextFixture : ::testing::Test {
    // Modules from read() live in this arena, so pointers into them end with TearDown.
    ZirkArena *a = nullptr;
    void SetUp() override { a = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(a); }
    // A function that returns a value cannot use ASSERT_NE. A failed read is therefore recorded
    // with its position and null still goes back to the caller.
    TacModule *read(const std::string &text) {
        std::string msg;
        TacModule *m = tac_read_text(a, text, &msg);
        EXPECT_NE(m, nullptr) << msg;
        return m;
    }
    // The index of the function of that name; TAC_NONE when there is none.
    static u32 index_of(const TacModule *m, const char *name) {
        // Names are compared by their stored length and not up to a NUL. When two functions share
        // a name, the lower index is returned.
        for (u32 i = 0; i < m->fn_count; i++)
            if (std::string(m->fns[i].name, m->fns[i].name_len) == name) return i;
        return TAC_NONE;
    }
};

// A null pointer matches only another null: an absent name and an empty one are different here.
// Callers that want them equal have to allow for it themselves.
inline bool same_bytes_or_null(const char *a, u32 an, const char *b, u32 bn) {
    if (!a || !b) return !a && !b;
    return zirk_same_bytes(a, an, b, bn);
}

// The field count is compared before the loop, because the loop indexes both field arrays by x's
// count.
inline bool same_ctype(const CabiType &x, const CabiType &y) {
    if (x.kind != y.kind || x.size != y.size || x.align != y.align || x.field_count != y.field_count) return false;
    for (u32 i = 0; i < x.field_count; i++)
        if (x.fields[i].offset != y.fields[i].offset || x.fields[i].kind != y.fields[i].kind) return false;
    return true;
}

// Two absent signatures are equal, and one absent signature is a difference. Parameter counts must
// agree before the loop reads y's parameters.
inline bool same_sig(const TacCabiSig *x, const TacCabiSig *y) {
    if (!x || !y) return !x && !y;
    if (x->param_count != y->param_count || x->variadic != y->variadic || !same_ctype(x->result, y->result)) return false;
    for (u32 i = 0; i < x->param_count; i++)
        if (!same_ctype(x->params[i], y->params[i])) return false;
    return true;
}

// Kind arrays may be missing or shorter than the number of registers or locals, and an index past
// the end reads as 0. With 4 registers, an array of 2 entries therefore equals one of 128 entries
// whose entries 2 and 3 are 0.
inline u32 kind_at(const u8 *k, u32 cap, u32 i) { return k && i < cap ? k[i] : 0; }

// Any kind other than register or immediate counts as no operand, and two such operands are equal
// whatever values they hold. Register 5 and immediate 5 differ, because for real operands the kind
// must match as well as the value.
inline bool same_operand(const TacOperand &x, const TacOperand &y) {
    bool xp = x.kind == TAC_OPND_REG || x.kind == TAC_OPND_IMM;
    bool yp = y.kind == TAC_OPND_REG || y.kind == TAC_OPND_IMM;
    if (!xp || !yp) return xp == yp;
    return x.kind == y.kind && x.value == y.value;
}

// First difference between two modules' records, or "" when none.
inline std::string tac_first_difference(const TacModule *x, const TacModule *y) {
// Returns from the enclosing function at the first condition that fails. The message expression is
// evaluated only then, so matching records do not pay for building it. The do/while form makes it
// one statement, which the unbraced for loops below need.
#define DIFF(cond, what)                   \
    do {                                   \
        if (!(cond)) return std::string(what); \
    } while (0)
    // Counts are compared before contents throughout: the loops take their bounds from x and index
    // y with them, so a shorter table in y must have returned by then.
    DIFF(x->fn_count == y->fn_count, "function count");
    DIFF(x->str_count == y->str_count, "string count");
    for (u32 i = 0; i < x->str_count; i++) {
        // The length goes first so that memcmp reads the same number of bytes from both strings.
        DIFF(tac_module_string_len(x, i) == tac_module_string_len(y, i), "string length " + std::to_string(i));
        DIFF(memcmp(x->strings[i], y->strings[i], tac_module_string_len(x, i)) == 0, "string bytes " + std::to_string(i));
        DIFF(tac_module_string_align(x, i) == tac_module_string_align(y, i), "string align " + std::to_string(i));
    }
    // Relocations are compared in table order, so the same set in another order is reported as a
    // difference.
    DIFF(x->reloc_count == y->reloc_count, "relocation count");
    for (u32 i = 0; i < x->reloc_count; i++)
        DIFF(x->relocs[i].holder == y->relocs[i].holder && x->relocs[i].offset == y->relocs[i].offset &&
                 x->relocs[i].target == y->relocs[i].target,
             "relocation " + std::to_string(i));
    DIFF(x->global_count == y->global_count, "global count");
    for (u32 i = 0; i < x->global_count; i++) {
        const TacGlobal &g = x->globals[i], &h = y->globals[i];
        // A global without a name may hold null on one side and an empty string on the other. The
        // second test accepts that pair, which same_bytes_or_null alone would refuse.
        DIFF(same_bytes_or_null(g.name, g.name_len, h.name, h.name_len) || (g.name_len == 0 && h.name_len == 0),
             "global name " + std::to_string(i));
        DIFF(g.kind == h.kind && g.init_value == h.init_value && g.has_init == h.has_init && g.count == h.count &&
                 g.storage_size == h.storage_size && g.align == h.align && g.stub == h.stub,
             "global fields " + std::to_string(i));
    }
    DIFF(x->cabi_sig_count == y->cabi_sig_count, "signature count");
    for (u32 i = 0; i < x->cabi_sig_count; i++) DIFF(same_sig(x->cabi_sigs[i], y->cabi_sigs[i]), "signature " + std::to_string(i));
    DIFF(x->component_count == y->component_count, "component count");
    for (u32 i = 0; i < x->component_count; i++) {
        const TacComponentDesc &p = x->components[i], &q = y->components[i];
        // The name bytes are compared only when the length is not zero, so a null name of length 0
        // never reaches memcmp.
        DIFF(memcmp(p.fns, q.fns, sizeof p.fns) == 0 && p.spawnable == q.spawnable && p.name_len == q.name_len &&
                 (!p.name_len || memcmp(p.name, q.name, p.name_len) == 0) && p.instance_size == q.instance_size &&
                 p.vars_offset == q.vars_offset && p.shape_hash == q.shape_hash && p.vars_hash == q.vars_hash &&
                 p.view_hash == q.view_hash && p.vt_global == q.vt_global && p.vt_ready_offset == q.vt_ready_offset &&
                 p.vt_reload_offset == q.vt_reload_offset && p.member_count == q.member_count,
             "component " + std::to_string(i));
        for (u32 k = 0; k < p.member_count && k < q.member_count; k++) {
            const TacComponentMember &a = p.members[k], &b = q.members[k];
            // The negations reduce the co_frame pointers to present or absent, since the addresses
            // always belong to different modules. Only when both are present are the frame's own
            // fields read.
            DIFF(a.name_len == b.name_len && memcmp(a.name, b.name, a.name_len) == 0 && a.offset == b.offset && a.size == b.size &&
                     a.type_hash == b.type_hash && a.managed == b.managed && a.co_points_hash == b.co_points_hash &&
                     !a.co_frame == !b.co_frame &&
                     (!a.co_frame || (a.co_frame->frame_size == b.co_frame->frame_size &&
                                      a.co_frame->state_offset == b.co_frame->state_offset &&
                                      a.co_frame->params_hash == b.co_frame->params_hash)),
                 "component " + std::to_string(i) + " member " + std::to_string(k));
        }
    }
    DIFF(x->module_count == y->module_count, "module count");
    // A missing name table or a null entry reads as an empty name. The length comes from the
    // length table when there is one and from the NUL otherwise, so a module without that table
    // can still equal one that has it.
    auto mod_name = [](const TacModule *t, u32 i, u32 *n) {
        const char *s = t->module_names ? t->module_names[i] : nullptr;
        *n = s ? (t->module_name_lens ? t->module_name_lens[i] : static_cast<u32>(strlen(s))) : 0;
        return s ? s : "";
    };
    // A missing path reads as an empty string, which keeps null away from the strcmp below.
    auto mod_path = [](const TacModule *t, u32 i) {
        const char *s = t->module_paths ? t->module_paths[i] : nullptr;
        return s ? s : "";
    };
    for (u32 i = 0; i < x->module_count; i++) {
        u32 xn = 0, yn = 0;
        const char *xs = mod_name(x, i, &xn), *ys = mod_name(y, i, &yn);
        DIFF(zirk_same_bytes(xs, xn, ys, yn) && strcmp(mod_path(x, i), mod_path(y, i)) == 0, "module name " + std::to_string(i));
    }
    DIFF(x->t0 == y->t0 && x->profiling == y->profiling && x->dead_removed == y->dead_removed &&
             x->root_fn_first == y->root_fn_first && x->root_fn_count == y->root_fn_count &&
             x->unreachable_fn == y->unreachable_fn,
         "module flags");
    // Unlike a global's name, a null library name and an empty one are a difference. The same
    // holds for a function's library, link name and owner.
    DIFF(same_bytes_or_null(x->lib_name, x->lib_name_len, y->lib_name, y->lib_name_len), "library name");
    for (u32 fi = 0; fi < x->fn_count; fi++) {
        const TacFn &f = x->fns[fi], &g = y->fns[fi];
        std::string at = "function " + std::to_string(fi) + " ";
        // A null function name is taken as empty before the comparison, so null and empty names of
        // length 0 are equal.
        DIFF(zirk_same_bytes(f.name ? f.name : "", f.name_len, g.name ? g.name : "", g.name_len), at + "name");
        // The register, local and block counts checked here are the bounds of the loops that
        // follow.
        DIFF(f.param_count == g.param_count && f.local_count == g.local_count && f.reg_count == g.reg_count &&
                 f.block_count == g.block_count && f.ret_kind == g.ret_kind,
             at + "counts");
        // The loop stops at the register count and not at the array's capacity, so spare entries
        // are ignored: with 4 registers and room for 128, only 0 to 3 are compared.
        for (u32 r = 0; r < f.reg_count; r++)
            DIFF(kind_at(f.reg_kinds, f.reg_kind_cap, r) == kind_at(g.reg_kinds, g.reg_kind_cap, r), at + "register kind " + std::to_string(r));
        for (u32 l = 0; l < f.local_count; l++)
            DIFF(kind_at(f.local_kinds, f.local_kind_cap, l) == kind_at(g.local_kinds, g.local_kind_cap, l), at + "local kind " + std::to_string(l));
        DIFF(f.exported == g.exported && f.pub == g.pub && f.lib_export == g.lib_export && f.lib_import == g.lib_import &&
                 f.is_inline == g.is_inline && f.host_entry == g.host_entry && f.constant_time == g.constant_time &&
                 f.any_thread == g.any_thread && f.stub == g.stub && f.c_entry == g.c_entry &&
                 f.link_marker == g.link_marker && f.dead == g.dead,
             at + "flags");
        DIFF(same_bytes_or_null(f.lib_name, f.lib_name_len, g.lib_name, g.lib_name_len), at + "library");
        DIFF(same_bytes_or_null(f.link_name, f.link_name_len, g.link_name, g.link_name_len), at + "link name");
        DIFF(same_bytes_or_null(f.owner, f.owner_len, g.owner, g.owner_len), at + "owner");
        DIFF(f.module_index == g.module_index && f.part_twin == g.part_twin && f.twin_source == g.twin_source, at + "module/twin");
        DIFF(same_sig(f.cabi_sig, g.cabi_sig), at + "C signature");
        DIFF(!f.asm_code == !g.asm_code, at + "machine code");
        // Presence has just been found equal, so testing f alone is enough to dereference both.
        // Each length or count is compared before its memcmp, and an empty list skips the memcmp,
        // so its pointer may be null.
        if (f.asm_code) {
            const TacAsmCode &p = *f.asm_code, &q = *g.asm_code;
            DIFF(p.len_win64 == q.len_win64 && p.len_sysv == q.len_sysv &&
                     (!p.len_win64 || memcmp(p.code_win64, q.code_win64, p.len_win64) == 0) &&
                     (!p.len_sysv || memcmp(p.code_sysv, q.code_sysv, p.len_sysv) == 0) &&
                     p.reloc_count_win64 == q.reloc_count_win64 && p.reloc_count_sysv == q.reloc_count_sysv &&
                     (!p.reloc_count_win64 || memcmp(p.relocs_win64, q.relocs_win64, p.reloc_count_win64 * sizeof(TacAsmReloc)) == 0) &&
                     (!p.reloc_count_sysv || memcmp(p.relocs_sysv, q.relocs_sysv, p.reloc_count_sysv * sizeof(TacAsmReloc)) == 0),
                 at + "machine code bytes");
        }
        for (u32 bi = 0; bi < f.block_count; bi++) {
            // The sizes must agree before the inner loop indexes g's instructions by f's count.
            DIFF(f.blocks[bi].instr_count == g.blocks[bi].instr_count, at + "bb" + std::to_string(bi) + " size");
            for (u32 i = 0; i < f.blocks[bi].instr_count; i++) {
                const TacInstr &p = f.blocks[bi].instrs[i], &q = g.blocks[bi].instrs[i];
                // The opcode name comes from the first module's instruction, so an opcode mismatch
                // is reported under the name that was expected.
                std::string w = at + "bb" + std::to_string(bi) + " instr " + std::to_string(i) + " (" + opcode_name(p.op) + ") ";
                DIFF(p.op == q.op, w + "op");
                DIFF(p.dst == q.dst, w + "dst");
                DIFF(same_operand(tac_a(&p), tac_a(&q)), w + "a");
                DIFF(same_operand(tac_b(&p), tac_b(&q)), w + "b");
                DIFF(p.extra == q.extra, w + "extra");
                DIFF(p.extra_reg == q.extra_reg, w + "extra_reg");
                // An instruction without a file has no position to compare, so its line and column
                // are ignored. Checking presence on both sides first also keeps null away from
                // strcmp.
                DIFF(!zirk_loc_file(p.pos) == !zirk_loc_file(q.pos), w + "position");
                if (zirk_loc_file(p.pos))
                    DIFF(strcmp(zirk_loc_file(p.pos), zirk_loc_file(q.pos)) == 0 && p.pos.line == q.pos.line && p.pos.col == q.pos.col, w + "position");
            }
        }
    }
#undef DIFF
    // The empty string means equal; callers test it with empty().
    return "";
}

// Writes, reads back, and compares records and dumps. A module that is not
// well formed (numbers out of range on purpose) is read back unchecked.
inline ::testing::AssertionResult tac_round_trips(const TacModule *m, bool well_formed = true) {
    std::string text = tac_text_of(m);
    // The copy is read into an arena of its own, so the checked module's arena does not grow from
    // it.
    ZirkArena *a = zirk_arena_create(0);
    std::string msg;
    TacTextError err;
    TacModule *back = tac_text_read_flags(a, text.data(), text.size(), well_formed ? 0u : static_cast<u32>(TAC_TEXT_UNCHECKED), &err);
    if (!back) msg = std::to_string(err.line) + ":" + std::to_string(err.col) + ": " + err.message;
    ::testing::AssertionResult res = ::testing::AssertionSuccess();
    // The checks go from coarse to fine. Records are compared even when the dumps agree, because
    // that finds a differing field which the dump does not show. A failure carries the whole text,
    // so it can be studied without running the test again.
    if (!back) {
        res = ::testing::AssertionFailure() << "reading back failed at " << msg << "\n" << text;
    } else if (tac_dump_of(back) != tac_dump_of(m)) {
        res = ::testing::AssertionFailure() << "dumps differ\n" << text;
    } else {
        // The original is passed first, so it sets the loop bounds and the opcode names in the
        // message.
        std::string d = tac_first_difference(m, back);
        if (!d.empty()) res = ::testing::AssertionFailure() << "records differ: " << d << "\n" << text;
    }
    // The result holds its message as text of its own, so it outlives the arena and everything
    // read into it.
    zirk_arena_destroy(a);
    return res;
}

// A test building the module `m` by hand in its own arena.
struct TacModuleFixture : ::testing::Test {
    ZirkArena *a = nullptr;
    // A test that has already checked its module may set this to null, and TearDown then skips the
    // round trip.
    TacModule *m = nullptr;
    void SetUp() override {
        a = zirk_arena_create(0);
        m = tac_module_create(a);
        // A fatal failure in SetUp skips the test body but not TearDown, which is why TearDown
        // tests m for null.
        ASSERT_NE(m, nullptr);
    }
    // Every module a test leaves behind must read back from the TAC text
    // form as it is (unless the arena ran out on purpose); some hold numbers
    // out of range on purpose, so the reading is unchecked.
    void TearDown() override {
        // The module is written out here, after the test body has returned. Whatever it points to
        // must still be alive, so data from the body's stack must not be left in it.
        if (m && !zirk_arena_out_of_memory(a)) {
            EXPECT_TRUE(tac_round_trips(m, false));
        }
        zirk_arena_destroy(a);
    }
};

}  // namespace
