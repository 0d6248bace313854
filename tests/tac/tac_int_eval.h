// Test helper: a small evaluator of the integer TAC that the runtime-support
// passes generate (constants, integer arithmetic and comparisons, locals,
// alloca, field loads and stores, globals, calls, branches), over a flat
// memory of its own. Calls of declarations go to a callback that plays the
// operating system; `cpuid` goes to another, which plays the processor. It
// lets the tests judge what the generated code does, not only how it reads.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "tac/tac.h"

namespace {

// Evaluator state shared by nested calls: run calls itself for TAC_CALL and TAC_CALL_IND, and
// every activation uses the same mem, globals and step count. A second run on the same evaluator
// therefore starts from the globals the first one left. The flag failed is never cleared, and a
// result means something only while it is false, so test it after run.
struct IntEval {
    const TacModule *m;
    // A declaration called with its arguments; returns the call's result.
    u64 (*external)(IntEval *ev, const TacFn &callee, const std::vector<u64> &args, void *user) = nullptr;
    // cpuid leaf, selector.
    u64 (*cpuid)(i64 leaf, i64 selector, void *user) = nullptr;
    void *user = nullptr;
    // Starts zeroed, so bytes that were never written read as 0.
    std::vector<u8> mem = std::vector<u8>(1 << 20);
    // Memory sits high, as a stack does: address = base + offset into mem.
    static const u64 base = 0x7F0000000000ull;
    // Only ever grows: memory taken by a callee's alloca is not given back when the callee
    // returns.
    u64 top = 64;  // bump pointer (an offset)
    std::vector<u64> words;   // word globals
    std::vector<u64> blocks;  // storage-block globals: the block's address, 0 until first used
    // Counts instructions over all nested and repeated runs; passing max_steps sets failed, which
    // is how an endless loop ends.
    u64 steps = 0, max_steps = 10000000;
    bool failed = false;

    // Globals without an initial value start at 0.
    explicit IntEval(const TacModule *mod) : m(mod), words(mod->global_count), blocks(mod->global_count) {
        for (u32 g = 0; g < m->global_count; g++)
            if (m->globals[g].has_init) words[g] = m->globals[g].init_value;
    }

    // Hands out 16-byte aligned addresses: with top at 64, alloc(10) gives offset 64 and moves top
    // to 74, and the next call gives offset 80. A size of 0 still takes one byte, so two empty
    // allocations get different addresses. Running past mem sets failed and gives 0.
    u64 alloc(u64 n) {
        u64 at = (top + 15) & ~15ull;
        top = at + (n ? n : 1);
        if (top > mem.size()) failed = true;
        return failed ? 0 : base + at;
    }
    // The test against base must come first, because addr - base is unsigned and would wrap for a
    // lower address.
    bool inside(u64 addr, u64 n) const { return addr >= base && addr - base + n <= mem.size(); }
    // Zero-extends: v starts at 0 and only its low bytes are filled, so sign extension is left to
    // the caller. The width must not exceed the 8 bytes of v.
    u64 read(u64 addr, u32 width) {
        if (!inside(addr, width)) return failed = true, 0;
        addr -= base;
        u64 v = 0;
        memcpy(&v, &mem[addr], width);
        return v;
    }
    void write(u64 addr, u32 width, u64 v) {
        if (!inside(addr, width)) {
            failed = true;
            return;
        }
        addr -= base;
        memcpy(&mem[addr], &v, width);
    }
    std::string text(u64 addr, u64 n) {
        if (!inside(addr, n)) return failed = true, std::string();
        return std::string(reinterpret_cast<const char *>(&mem[addr - base]), n);
    }
    // Stops at a zero byte or at the end of mem; unlike text, it does not set failed for an
    // address outside.
    std::string cstring(u64 addr) {
        std::string s;
        while (inside(addr, 1) && mem[addr - base]) s += static_cast<char>(mem[addr++ - base]);
        return s;
    }

    static u32 kind(const TacFn &f, u32 r) { return f.reg_kinds && r < f.reg_kind_cap ? f.reg_kinds[r] : 0; }
    // The value normalised to its register's kind, as integer comparisons see it.
    static i64 norm(u64 v, u32 k) {
        // The byte 0xFF becomes -1 as RK_I8 and 255 as RK_U8. RK_U64 takes the default and may
        // turn negative here, so comparisons and shifts have to treat that kind separately.
        switch (k) {
        case RK_I8: return static_cast<i8>(v);
        case RK_I16: return static_cast<i16>(v);
        case RK_I32: return static_cast<i32>(v);
        case RK_U8: return static_cast<u8>(v);
        case RK_U16: return static_cast<u16>(v);
        case RK_U32: return static_cast<u32>(v);
        default: return static_cast<i64>(v);
        }
    }

    // Runs function fi with the arguments; its result (0 for none).
    u64 run(u32 fi, const std::vector<u64> &args) {
        const TacFn &f = m->fns[fi];
        // A function without blocks is a declaration; with no callback set its call gives 0 and is
        // not a failure.
        if (!f.block_count) return external ? external(this, f, args, user) : 0;
        // Registers and locals start at 0, so a read before the first write is defined. Arguments
        // fill the first registers and surplus ones are dropped.
        std::vector<u64> r(f.reg_count + 1, 0), loc(f.local_count + 1, 0);
        for (u32 i = 0; i < args.size() && i < f.reg_count; i++) r[i] = args[i];
        // Arguments gathered by TAC_ARG for the next call; each activation has its own list.
        std::vector<u64> pend;
        u32 b = 0;
        while (!failed) {
            const TacBlock &blk = f.blocks[b];
            bool moved = false;
            for (u32 i = 0; i < blk.instr_count && !moved && !failed; i++) {
                if (++steps > max_steps) return failed = true, 0;
                const TacInstr &in = blk.instrs[i];
                u32 a = static_cast<u32>(in.a.value), c = static_cast<u32>(in.b.value);
                // A register number past the count is used as the value itself, which keeps the
                // access inside r.
                u64 va = in.a_kind == TAC_OPND_REG && a < f.reg_count ? r[a] : static_cast<u64>(in.a.value);
                u64 vb = in.b_kind == TAC_OPND_REG && c < f.reg_count ? r[c] : static_cast<u64>(in.b.value);
                u32 ka = in.a_kind == TAC_OPND_REG ? kind(f, a) : 0, kb = in.b_kind == TAC_OPND_REG ? kind(f, c) : 0;
                // One RK_U64 operand makes the comparison unsigned. Narrower unsigned kinds need
                // no such care, since norm has made them non-negative i64 values.
                bool uns = ka == RK_U64 || kb == RK_U64;
                i64 sa = norm(va, ka), sb = norm(vb, kb);
                u64 d = 0;
                bool set = in.dst < f.reg_count;
                switch (in.op) {
                case TAC_CONST_INT: d = va; break;
                case TAC_CONST_STR: {
                    u32 n = tac_module_string_len(m, a);
                    // Each execution makes a new copy; the extra byte is the terminating zero,
                    // which relies on fresh memory being zero.
                    d = alloc(n + 1);
                    if (d) memcpy(&mem[d - base], m->strings[a], n);
                    break;
                }
                case TAC_ADD: d = va + vb; break;
                case TAC_SUB: d = va - vb; break;
                case TAC_MUL: d = va * vb; break;
                case TAC_AND: d = va & vb; break;
                case TAC_OR: d = va | vb; break;
                case TAC_XOR: d = va ^ vb; break;
                case TAC_SHL: d = va << (vb & 63); break;
                // Only RK_U64 shifts the raw bits. Others shift the normalised value: 0xFFFFFFF8
                // >> 1 gives -4 as RK_I32 and 2147483644 as RK_U32.
                case TAC_SHR: d = ka == RK_U64 ? va >> (vb & 63) : static_cast<u64>(sa >> (vb & 63)); break;
                case TAC_CMP_EQ: d = sa == sb; break;
                case TAC_CMP_NE: d = sa != sb; break;
                case TAC_CMP_LT: d = uns ? static_cast<u64>(sa) < static_cast<u64>(sb) : sa < sb; break;
                case TAC_CMP_LE: d = uns ? static_cast<u64>(sa) <= static_cast<u64>(sb) : sa <= sb; break;
                case TAC_CMP_GT: d = uns ? static_cast<u64>(sa) > static_cast<u64>(sb) : sa > sb; break;
                case TAC_CMP_GE: d = uns ? static_cast<u64>(sa) >= static_cast<u64>(sb) : sa >= sb; break;
                case TAC_CPUID: d = cpuid ? cpuid(in.a.value, in.b.value, user) : 0; break;
                case TAC_ALLOCA: d = alloc(va); break;
                case TAC_LOAD: d = a < f.local_count ? loc[a] : 0; break;
                case TAC_STORE: if (a < f.local_count) loc[a] = vb; break;
                case TAC_LOAD_FIELD: {
                    u32 w = in.extra & 0xFF;
                    d = read(va + vb, w ? w : 8);
                    // The bytes 0xFFFE read with width 2 become -2 here instead of 65534.
                    if ((in.extra & TAC_LOAD_FIELD_SIGNED) && w && w < 8) d = static_cast<u64>(norm(d, w == 1 ? RK_I8 : w == 2 ? RK_I16 : RK_I32));
                    break;
                }
                case TAC_STORE_FIELD: {
                    u32 w = in.extra >> TAC_STORE_FIELD_WIDTH_SHIFT;
                    write(va + (in.extra & TAC_STORE_FIELD_OFFSET_MASK), w ? w : 8, vb);
                    break;
                }
                case TAC_LOAD_GLOBAL:
                    if (a >= m->global_count) return failed = true, 0;
                    // A global with storage loads as the address of its block, allocated at the
                    // first load and the same from then on; a word global loads its value.
                    if (m->globals[a].storage_size) {
                        if (!blocks[a]) blocks[a] = alloc(m->globals[a].storage_size);
                        d = blocks[a];
                    } else {
                        d = words[a];
                    }
                    break;
                case TAC_STORE_GLOBAL:
                    if (a >= m->global_count) return failed = true, 0;
                    words[a] = vb;
                    break;
                case TAC_FN_ADDR: d = va + 1; break;
                case TAC_ARG:
                    // Here va is the value and vb the slot. Slots may come in any order, and a
                    // skipped one holds 0.
                    if (pend.size() <= vb) pend.resize(vb + 1);
                    pend[vb] = va;
                    break;
                case TAC_CALL: {
                    // Passes at most in.extra arguments, and fewer if fewer were gathered, so a
                    // callback must check args.size(). The list is cleared before the call so that
                    // nothing leaks into the next one.
                    std::vector<u64> callee_args(pend.begin(), pend.begin() + std::min<size_t>(pend.size(), in.extra));
                    pend.clear();
                    if (a >= m->fn_count) return failed = true, 0;
                    d = run(a, callee_args);
                    break;
                }
                case TAC_CALL_IND: {  // a function value: index + 1
                    std::vector<u64> callee_args(pend.begin(), pend.begin() + std::min<size_t>(pend.size(), in.extra));
                    pend.clear();
                    if (!va || va > m->fn_count) return failed = true, 0;
                    d = run(static_cast<u32>(va - 1), callee_args);
                    break;
                }
                case TAC_BRANCH: b = va ? c : in.extra; moved = true; break;
                case TAC_JUMP: b = a; moved = true; break;
                case TAC_RET: return in.a_kind == TAC_OPND_REG ? va : 0;
                default: return failed = true, 0;
                }
                // The excluded operations leave d at 0, so writing it would wipe register dst.
                if (set && in.op != TAC_STORE_FIELD && in.op != TAC_STORE && in.op != TAC_STORE_GLOBAL && in.op != TAC_ARG)
                    r[in.dst] = d;
                // Tested after each instruction, so once a callback sets it, every caller up the
                // chain returns 0 too.
                if (ended) return 0;
                if (moved && b >= f.block_count) return failed = true, 0;
            }
            // A block must leave through a branch, jump or return; running off its end is a
            // failure.
            if (!moved) return failed = true, 0;
        }
        return 0;
    }
    bool ended = false;  // set by an external that ends the process
};

// Index of the first function named `name`, or TAC_NONE.
inline u32 fn_named(const TacModule *m, const char *name) {
    for (u32 i = 0; i < m->fn_count; i++)
        if (zirk_same_bytes(m->fns[i].name, m->fns[i].name_len, name, static_cast<u32>(strlen(name)))) return i;
    return TAC_NONE;
}

inline u32 global_named(const TacModule *m, const char *name) {
    for (u32 i = 0; i < m->global_count; i++)
        if (zirk_same_bytes(m->globals[i].name, m->globals[i].name_len, name, static_cast<u32>(strlen(name)))) return i;
    return TAC_NONE;
}

}  // namespace
