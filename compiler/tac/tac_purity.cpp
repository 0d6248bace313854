// Operator purity check (see tac_purity.h).
//
// Each function is scanned once, its callees first. A taint word per register
// and local says which parameters (bits 0-62) or a global's address (bit 63)
// a value derives from; a function's write mask says through which
// parameters it writes, so a caller handing it a global's address is impure.
#include "tac_purity.h"

#include <cstdio>
#include <cstring>

// Walks the call graph depth first from the operator methods, keeping one record per function, so
// a callee shared by several operators is scanned once. A scan repeats over a function's
// instructions until no register or local gains a taint bit, and collects the first impurity and
// the write mask on the way. A function whose scan is in progress is not entered again, which ends
// recursion. The entry point then follows the callee links from an impure operator to the record
// that holds the reason, and builds one message from them.
enum : u8 { PU_NEW = 0, PU_SCANNING = 1, PU_DONE = 2 };
enum : u32 { PU_MAX_DEPTH = 1024, PU_CHAIN_LINKS = 16, PU_CHAIN_BYTES = 468 };
static const u64 GLOBAL_BIT = 1ull << 63;
static const u64 PARAM_BITS = GLOBAL_BIT - 1;

static const char *const k_operators[] = {
    "op_eq", "op_lt", "op_gt", "op_add", "op_sub", "op_mul", "op_div", "op_mod", "op_neg", "op_lte", "op_gte",
};

// An impurity is held in one of two forms: `reason` when the function's own code is at fault, or
// `callee` when it is inherited from a call. `pos` is a place in this function in both forms, and
// `detail` is a counted string, not one that must end in a zero byte.
struct PuRecord {
    u8 state;
    u64 write_mask;
    const char *reason;
    const char *detail;
    i32 detail_len;
    // Function index of the impure callee, or -1; 0 cannot mean none, as it is a real index.
    i32 callee;
    SourcePos pos;
};

struct Purity {
    TacModule *m;
    PuRecord *rec;
};

static bool impure(const PuRecord &r) { return r.reason || r.callee >= 0; }

// The first finding wins. Repeated passes meet the same instructions again, and this keeps reason,
// detail and position from the same one.
static void note(PuRecord *r, const char *reason, const char *detail, u32 detail_len, SourcePos pos) {
    if (impure(*r)) return;
    r->reason = reason;
    r->detail = detail;
    r->detail_len = static_cast<i32>(detail_len);
    r->pos = pos;
}

static bool is_operator_method(const TacFn &f) {
    if (!f.owner || !f.owner_len || !f.block_count || !f.name) return false;
    // The name is compared after its last dot: "Vec.op_add" leaves "op_add", with n = 6.
    const char *last = f.name;
    for (u32 i = 0; i < f.name_len; i++)
        if (f.name[i] == '.') last = f.name + i + 1;
    u32 n = static_cast<u32>(f.name + f.name_len - last);
    for (const char *op : k_operators)
        if (zirk_same_bytes(last, n, op, static_cast<u32>(strlen(op)))) return true;
    return false;
}

static u64 taint_of(const u64 *t, u32 count, const TacOperand &o) {
    return o.kind == TAC_OPND_REG && o.value >= 0 && static_cast<u64>(o.value) < count ? t[o.value] : 0;
}

// Returns true when a new bit was set, which asks for another pass. Bits are never cleared, so a
// word can change at most 64 times and the passes must end. An index past the array, such as a
// missing destination, changes nothing.
static bool gain(u64 *t, u32 count, u32 i, u64 bits) {
    if (i >= count || (t[i] | bits) == t[i]) return false;
    t[i] |= bits;
    return true;
}

static bool is_scalar_kind(u32 k) { return k >= RK_BOOL && k <= RK_F64; }

static void pu_scan(Purity *p, u32 fi, u32 depth);

// A write through `addr`: the mask learns which parameters it reaches.
static void write_through(PuRecord *r, u64 addr_taint, SourcePos pos) {
    // Parameter bits are not an impurity here: they go into the mask, and a caller judges them by
    // what it passed. The global bit needs no caller to decide it.
    r->write_mask |= addr_taint & PARAM_BITS;
    if (addr_taint & GLOBAL_BIT) note(r, "writes to a global through its address", nullptr, 0, pos);
}

static void pu_scan(Purity *p, u32 fi, u32 depth) {
    PuRecord *r = &p->rec[fi];
    // Also returns for a function still being scanned; the recursive caller then reads the record
    // as it stands so far.
    if (r->state != PU_NEW) return;
    r->state = PU_SCANNING;
    TacModule *m = p->m;
    TacFn *f = &m->fns[fi];
    u32 nregs = f->reg_count, nlocals = f->local_count;
    u64 *reg = zirk_arena_array<u64>(f->arena ? f->arena : m->arena, nregs ? nregs : 1);
    u64 *loc = zirk_arena_array<u64>(f->arena ? f->arena : m->arena, nlocals ? nlocals : 1);
    u64 *slots = zirk_arena_array<u64>(f->arena ? f->arena : m->arena, 64);  // off the stack: scans nest
    if (!reg || !loc || !slots) {  // no memory: counts as pure
        r->state = PU_DONE;
        return;
    }
    // Parameter 2 starts as binary 100, in its local and in its register. The count stops at 62
    // because bit 63 marks globals.
    for (u32 i = 0; i < f->param_count && i < 63; i++) {
        if (i < nlocals) loc[i] = 1ull << i;
        if (i < nregs) reg[i] = 1ull << i;  // parameters used straight from their registers count too
    }
    bool changed = true;
    // Blocks are visited in table order, not in flow order, so taint may need several passes: if
    // block 1 loads a local that block 2 stores a parameter into, the load picks up the bit in the
    // second pass. The last pass changes nothing and so sees the final taint at each write,
    // including writes met earlier with an untainted address.
    while (changed) {
        changed = false;
        // Argument slots are filled again in each pass, so none are carried from the end of one
        // pass into the start of the next.
        memset(slots, 0, 64 * sizeof(u64));
        for (u32 bi = 0; bi < f->block_count; bi++) {
            // Scanning a callee may grow the function table: refetch by index.
            for (u32 ii = 0; ii < m->fns[fi].blocks[bi].instr_count; ii++) {
                // Held by value, as the scan of a callee below may move the array it came from.
                const TacInstr in = m->fns[fi].blocks[bi].instrs[ii];
                r = &p->rec[fi];
                f = &m->fns[fi];
                u64 ta = taint_of(reg, nregs, tac_a(&in)), tb = taint_of(reg, nregs, tac_b(&in));
                switch (in.op) {
                // Address arithmetic keeps the origin of both operands, so base plus offset still
                // counts as derived from the base.
                case TAC_ADD: case TAC_SUB: case TAC_AND: case TAC_OR:
                    changed |= gain(reg, nregs, in.dst, ta | tb);
                    break;
                case TAC_CAST:
                    changed |= gain(reg, nregs, in.dst, ta);
                    break;
                case TAC_LOAD_FIELD: case TAC_LOAD_PTR: {
                    u32 k = f->reg_kinds && in.dst < f->reg_kind_cap ? f->reg_kinds[in.dst] : 0;
                    // A pointer read from tainted memory inherits the taint, so writing through
                    // p.next counts as writing through p. Loaded values of other kinds carry none.
                    if (k == RK_PTR && in.a_kind == TAC_OPND_REG) changed |= gain(reg, nregs, in.dst, ta);
                    break;
                }
                case TAC_LOAD:
                    if (in.a_kind == TAC_OPND_IMM && in.a.value >= 0 && static_cast<u64>(in.a.value) < nlocals)
                        changed |= gain(reg, nregs, in.dst, loc[in.a.value]);
                    break;
                case TAC_STORE:
                    if (in.a_kind == TAC_OPND_IMM && in.a.value >= 0 && static_cast<u64>(in.a.value) < nlocals)
                        changed |= gain(loc, nlocals, static_cast<u32>(in.a.value), tb);
                    break;
                case TAC_LOAD_GLOBAL: {
                    u32 k = f->reg_kinds && in.dst < f->reg_kind_cap ? f->reg_kinds[in.dst] : 0;
                    // A scalar is a copy and gives no way back to the global, while a value of
                    // another kind may lead to memory the global holds.
                    if (!is_scalar_kind(k)) changed |= gain(reg, nregs, in.dst, GLOBAL_BIT);
                    break;
                }
                case TAC_GLOBAL_ADDR:
                    changed |= gain(reg, nregs, in.dst, GLOBAL_BIT);
                    break;
                case TAC_ARG:
                    if (in.b_kind == TAC_OPND_IMM && in.b.value >= 0 && in.b.value <= 63) slots[in.b.value] = ta;
                    break;
                case TAC_STORE_FIELD: case TAC_STORE_PTR: case TAC_ATOMIC_STORE: case TAC_ATOMIC_ADD: case TAC_ATOMIC_CAS:
                    if (in.a_kind == TAC_OPND_REG) write_through(r, ta, in.pos);
                    break;
                case TAC_VEC: case TAC_MOVE_BYTES: case TAC_FILL_BYTES:
                    // In these instructions `dst` holds the address written to, not a result, so
                    // its taint is read instead of gained.
                    write_through(r, in.dst < nregs ? reg[in.dst] : 0, in.pos);
                    break;
                case TAC_STORE_GLOBAL:
                    // An index outside the table still counts as a mutation, with "?" in place of
                    // the name.
                    if (in.a_kind == TAC_OPND_IMM && in.a.value >= 0 && static_cast<u64>(in.a.value) < m->global_count)
                        note(r, "mutates the global", m->globals[in.a.value].name, m->globals[in.a.value].name_len, in.pos);
                    else
                        note(r, "mutates the global", "?", 1, in.pos);
                    break;
                case TAC_HEAP_ALLOC: case TAC_STRING_COPY: case TAC_STRING_CONCAT: case TAC_STRING_APPEND:
                case TAC_INT_TO_STR: case TAC_HEAP_FREE:
                    note(r, "allocates", nullptr, 0, in.pos);
                    break;
                case TAC_ASM:
                    note(r, "is machine code", nullptr, 0, in.pos);
                    break;
                case TAC_LOAD_VOLATILE: case TAC_STORE_VOLATILE:
                    note(r, "performs a volatile access", nullptr, 0, in.pos);
                    break;
                case TAC_CALL_IND:
                    note(r, "calls through a function pointer", nullptr, 0, in.pos);
                    break;
                case TAC_CALL: {
                    if (in.a_kind != TAC_OPND_IMM || in.a.value < 0 || static_cast<u64>(in.a.value) >= m->fn_count) break;
                    u32 ci = static_cast<u32>(in.a.value);
                    const TacFn &g = m->fns[ci];
                    if (!g.block_count) {
                        note(r, "calls the extern fn", g.name, g.name_len, in.pos);
                        break;
                    }
                    // The limit bounds native recursion. A callee that has already been scanned
                    // needs no deeper call, so its record is used at any depth.
                    if (depth >= PU_MAX_DEPTH && p->rec[ci].state == PU_NEW) {
                        note(r, "calls functions nested too deeply to check", nullptr, 0, in.pos);
                        break;
                    }
                    pu_scan(p, ci, depth + 1);
                    r = &p->rec[fi];
                    const PuRecord &cr = p->rec[ci];
                    // A link is made only to a record that is already impure, and only from one
                    // that is not yet. Following the links therefore cannot loop.
                    if (impure(cr) && !impure(*r)) {
                        r->callee = static_cast<i32>(ci);
                        r->pos = in.pos;
                    }
                    // Carries the callee's writes up through the arguments. If the callee writes
                    // through parameter 1 (mask binary 10) and slot 1 holds bit 0, this function
                    // gains bit 0 in its own mask; if slot 1 holds the global bit, this function
                    // is impure.
                    for (u32 k = 0; k < in.extra && k <= 62; k++) {
                        if (!(cr.write_mask >> k & 1)) continue;
                        r->write_mask |= slots[k] & PARAM_BITS;
                        if (slots[k] & GLOBAL_BIT)
                            note(r, "gives a global's address to a function that writes through it,", m->fns[ci].name,
                                 m->fns[ci].name_len, in.pos);
                    }
                    break;
                }
                default:
                    break;
                }
            }
        }
    }
    p->rec[fi].state = PU_DONE;
}

// "Qualifier.name" or "name", cut to the buffer.
static void display(const TacFn &f, char *buf, u32 size) {
    if (f.owner && f.owner_len)
        snprintf(buf, size, "%.*s.%.*s", static_cast<int>(f.owner_len), f.owner, static_cast<int>(f.name_len), f.name ? f.name : "");
    else
        snprintf(buf, size, "%.*s", static_cast<int>(f.name_len), f.name ? f.name : "");
}

// The format must suit the arguments: with `b` it takes a, n and b, without it `a` alone. Text
// that does not fit is cut, and a full buffer is left as it is.
static void append(char *msg, u32 size, const char *fmt, const char *a, int n = -1, const char *b = nullptr) {
    u32 len = static_cast<u32>(strlen(msg));
    if (len + 1 >= size) return;
    if (b)
        snprintf(msg + len, size - len, fmt, a, n, b);
    else
        snprintf(msg + len, size - len, fmt, a);
}

bool tac_check_operator_purity(TacModule *m, DiagFn diag, void *user) {
    if (!m || !m->fn_count) return true;
    Purity p = {m, nullptr};
    bool ok = true;
    for (u32 fi = 0; fi < m->fn_count; fi++) {
        if (!is_operator_method(m->fns[fi])) continue;
        // The records are allocated at the first operator method, so a module with none pays
        // nothing, and later operators reuse the finished scans.
        if (!p.rec) {
            ZirkArena *a = m->fns[fi].arena ? m->fns[fi].arena : m->arena;
            p.rec = zirk_arena_array<PuRecord>(a, m->fn_count);
            if (!p.rec) return true;  // no memory: no report
            for (u32 i = 0; i < m->fn_count; i++) p.rec[i].callee = -1;
        }
        pu_scan(&p, fi, 0);
        if (!impure(p.rec[fi])) continue;
        ok = false;
        char name[256], msg[768];
        display(m->fns[fi], name, sizeof name);
        snprintf(msg, sizeof msg, "operator method %s is not pure: it", name);
        u32 cur = fi;
        // A link adds at most 7 + 255 + 7 = 269 bytes, so one begun at 467 bytes ends at 736 and
        // fits the 768-byte buffer whole.
        for (u32 links = 0; p.rec[cur].callee >= 0 && links < PU_CHAIN_LINKS && strlen(msg) < PU_CHAIN_BYTES; links++) {
            cur = static_cast<u32>(p.rec[cur].callee);
            display(m->fns[cur], name, sizeof name);
            append(msg, sizeof msg, " calls %s, which", name);
        }
        const PuRecord &last = p.rec[cur];
        if (last.callee < 0 && last.reason) {
            if (last.detail)
                append(msg, sizeof msg, " %s '%.*s'", last.reason, last.detail_len, last.detail);
            else
                append(msg, sizeof msg, " %s", last.reason);
        }
        if (diag) {
            Diagnostic d;
            d.severity = DIAG_ERROR;
            // The error points into the operator itself, at the offending instruction or at the
            // call that leads to it. `msg` is a local buffer, so its text lasts no longer than
            // this loop round.
            d.loc = p.rec[fi].pos;
            d.message = msg;
            d.note = "an operator is a value computation: no extern fn, I/O, global mutated or allocation, in what it calls either";
            diag(&d, user);
        }
    }
    return ok;
}
