// Dead-function elimination (see tac_dce.h).
//
// Per-parameter constant cells only move upward (no call seen, constant,
// varying), so a function is walked again at most twice per parameter plus
// once. All working memory is heap memory, allocated once and freed before
// return; last-writer lookups inside a block use a per-register stamp, so
// each walk is linear in the function's size.
#include "tac_dce.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "../codegen/pool.h"

static bool g_dce_on = true;
static u64 g_dce_work = 0;

void zirk_set_dce(bool on) { g_dce_on = on; }
bool zirk_dce_enabled(void) { return g_dce_on; }
u64 tac_dce_work(void) { return g_dce_work; }

static const char k_trap_text[] = "trap: unreachable function\n";
static const char k_unreachable_name[] = "__zirk_unreachable";

enum : u8 { CELL_NONE = 0, CELL_CONST = 1, CELL_VARYING = 2 };
enum : u32 { OWNER_UNSET = 0xFFFFFFFEu, MAX_PENDING = 64 };
static const i32 HOME_NONE = -1, HOME_BAD = -2;

struct Cell {
    u8 state;
    i64 value;
};

struct Pending {
    u32 pos;
    bool is_const;
    i64 value;
};

struct SumBuf;

struct Dce {
    TacModule *m;
    u32 fn_count, str_count;
    u8 *live, *queued, *scanned, *dropped;
    u32 *stack;
    u32 stack_n;
    u32 *pbase;  // prefix sums of parameter counts
    Cell *cells;
    i32 *home;
    u8 *never_written;
    u8 *str_live;
    u32 *owner;  // only with a report
    u8 *visited;
    u32 *bstack;
    u32 *lastdef;      // per register: instruction index + 1 in the current block
    u32 *lastdef_gen;  // per register: the block walk that wrote lastdef
    u32 gen;
    SumBuf *sum_bufs;  // the functions' records (null: the walks read the instructions)
    u32 *sum_at;
    u32 sum_jobs;
    u32 sum_fns;  // functions per job of records
};

static bool name_is(const TacFn &f, const char *lit) {
    return zirk_same_bytes(f.name, f.name_len, lit, static_cast<u32>(strlen(lit)));
}

static bool has_prefix_longer(const TacFn &f, const char *prefix) {
    u32 n = static_cast<u32>(strlen(prefix));
    return f.name && f.name_len > n && memcmp(f.name, prefix, n) == 0;
}

// Parameters that get a cell, a home and a never-written flag. An argument
// reaches a parameter only below position 64, so every parameter from there
// on is varying as soon as its function is live: its state needs no room,
// and a function declared with millions of parameters costs no more.
static u32 tracked(const TacFn &f) { return f.param_count < MAX_PENDING ? f.param_count : MAX_PENDING; }

static bool is_entry(const TacFn &f) {
    if (!f.block_count) return false;
    return name_is(f, "main") || name_is(f, "efi_main") || (f.name_len >= 8 && memcmp(f.name, "__test_", 7) == 0);
}

static const char *const k_root_names[] = {
    "__zirk_init", "__zirk_fini", "rt_alloc", "rt_free", "HeapAlloc", "GetProcessHeap", "__zirk_trap",
    "__zirk_cpu_features", "__zirk_stack_handler", "__zirk_windowed_init",
};

bool tac_dce_is_root(const TacFn *f) {
    bool root = is_entry(*f) || has_prefix_longer(*f, "__zt_") || has_prefix_longer(*f, "__prof_") || f->exported ||
                f->lib_export || f->host_entry || f->link_marker;
    for (const char *n : k_root_names) root = root || name_is(*f, n);
    return root;
}

static void queue(Dce *d, u32 fi) {
    if (d->queued[fi]) return;
    d->queued[fi] = 1;
    d->stack[d->stack_n++] = fi;
}

// Referenced with arguments nobody constrains.
static void mark_varying(Dce *d, u32 fi) {
    const TacFn &f = d->m->fns[fi];
    bool changed = false;
    for (u32 p = 0; p < tracked(f); p++) {
        Cell &c = d->cells[d->pbase[fi] + p];
        if (c.state != CELL_VARYING) {
            c.state = CELL_VARYING;
            changed = true;
        }
    }
    if (changed && d->live[fi]) queue(d, fi);
    if (!d->live[fi] && !d->dropped[fi]) {
        d->live[fi] = 1;
        queue(d, fi);
    }
}

static bool imm_below(const TacOperand &o, u64 n) { return o.kind == TAC_OPND_IMM && o.value >= 0 && static_cast<u64>(o.value) < n; }

// The local that holds each parameter for the whole body, if any, found when
// the function is first walked (only its own walks read them), in the same
// pass over its instructions as the strings and function addresses it names.
// Asks for every line of a body at once, so that the loads overlap instead
// of each short block waiting for its own (the instructions are most often
// far from the core when the pass starts).
static void fetch_body(const TacFn &f) {
    for (u32 bi = 0; bi < f.block_count; bi++) {
        const TacBlock &b = f.blocks[bi];
        for (u32 i = 0; i < b.instr_count; i++) __builtin_prefetch(&b.instrs[i]);
    }
}

// What a body names that makes something live: a string (CONST_STR, TRAP)
// or a function's address (FN_ADDR), in instruction order.
typedef void (*RefFn)(void *user, bool fn, u32 index);

// The homes of f's first np parameters (the local that holds each for the
// whole body, if any) and their never-written marks, in one pass over the
// body that also reports what it names. Answers the units of work. Reads
// only f, so functions can be scanned side by side.
static u64 scan_body(const TacFn &f, u32 np, i32 *home, u8 *nw, u32 str_count, u32 fn_count, RefFn ref, void *user) {
    u64 work = 0;
    for (u32 p = 0; p < np; p++) {
        home[p] = HOME_NONE;
        nw[p] = 1;
    }
    const TacBlock *first = f.block_count ? &f.blocks[0] : nullptr;
    for (u32 i = 0; np && first && i < first->instr_count; i++) {
        const TacBlock &b0 = *first;
        const TacInstr &in = b0.instrs[i];
        if (in.op == TAC_STORE && imm_below(tac_a(&in), 0x7FFFFFFF) && in.b_kind == TAC_OPND_REG && in.b.value >= 0 &&
            static_cast<u64>(in.b.value) < np && home[in.b.value] == HOME_NONE)
            home[in.b.value] = static_cast<i32>(in.a.value);
    }
    for (u32 bi = 0; bi < f.block_count; bi++) {
        const TacBlock &b = f.blocks[bi];
        for (u32 i = 0; i < b.instr_count; i++) {
            const TacInstr &in = b.instrs[i];
            work++;
            if ((in.op == TAC_CONST_STR || in.op == TAC_TRAP) && imm_below(tac_a(&in), str_count))
                ref(user, false, static_cast<u32>(in.a.value));
            if (in.op == TAC_FN_ADDR && imm_below(tac_a(&in), fn_count)) ref(user, true, static_cast<u32>(in.a.value));
            if (in.dst < np) nw[in.dst] = 0;
            if (!np || (in.op != TAC_LOCAL_ADDR && in.op != TAC_STORE) || in.a_kind != TAC_OPND_IMM) continue;
            for (u32 p = 0; p < np; p++) {
                if (home[p] < 0 || home[p] != in.a.value) continue;
                bool own_store = in.op == TAC_STORE && bi == 0 && in.b_kind == TAC_OPND_REG && in.b.value == static_cast<i64>(p);
                if (!own_store) home[p] = HOME_BAD;
                break;
            }
        }
    }
    for (u32 p = 0; p < np && first; p++) {
        if (home[p] < 0 || !nw[p]) {
            home[p] = HOME_NONE;
            continue;
        }
        const TacBlock &b0 = *first;
        u32 stores = 0;
        for (u32 i = 0; i < b0.instr_count; i++)
            if (b0.instrs[i].op == TAC_STORE && b0.instrs[i].a_kind == TAC_OPND_IMM && b0.instrs[i].a.value == home[p]) stores++;
        work += b0.instr_count;
        if (stores != 1) home[p] = HOME_NONE;
    }
    return work;
}

static void take_ref(void *user, bool fn, u32 index) {
    Dce *d = static_cast<Dce *>(user);
    if (fn) mark_varying(d, index);
    else d->str_live[index] = 1;
}

static void first_scan(Dce *d, u32 fi) {
    const TacFn &f = d->m->fns[fi];
    g_dce_work += scan_body(f, tracked(f), d->home + d->pbase[fi], d->never_written + d->pbase[fi], d->str_count,
                            d->fn_count, take_ref, d);
}

static void join_cell(Cell *c, bool is_const, i64 v, bool *changed) {
    if (c->state == CELL_VARYING) return;
    if (is_const && c->state == CELL_NONE) {
        *c = Cell{CELL_CONST, v};
        *changed = true;
    } else if (!(is_const && c->state == CELL_CONST && c->value == v)) {
        c->state = CELL_VARYING;
        *changed = true;
    }
}

static void call_site(Dce *d, u32 callee, const Pending *pend, u32 np) {
    const TacFn &g = d->m->fns[callee];
    bool changed = false;
    for (u32 p = 0; p < tracked(g); p++) {
        g_dce_work++;
        const Pending *arg = nullptr;
        for (u32 k = np; k-- > 0;)  // the last pending arg of that position
            if (pend[k].pos == p) {
                arg = &pend[k];
                break;
            }
        join_cell(&d->cells[d->pbase[callee] + p], arg && arg->is_const, arg ? arg->value : 0, &changed);
    }
    if (changed && d->live[callee]) queue(d, callee);
    if (!d->live[callee] && !d->dropped[callee]) {
        d->live[callee] = 1;
        queue(d, callee);
    }
}

// The writer of register r earlier in the current block, or null.
static const TacInstr *writer(const Dce *d, const TacBlock &b, u32 r, u32 regs) {
    if (r >= regs || d->lastdef_gen[r] != d->gen) return nullptr;
    return &b.instrs[d->lastdef[r] - 1];
}

static void push_block(Dce *d, const TacFn &f, u32 *top, i64 target) {
    if (target < 0 || static_cast<u64>(target) >= f.block_count || d->visited[target]) return;
    d->visited[target] = 1;
    d->bstack[(*top)++] = static_cast<u32>(target);
}

// The constant a branch condition is known to have: the parameter it reads
// (directly, or through the parameter's home local) has a constant cell.
static bool folded(const Dce *d, u32 fi, const TacBlock &b, const TacInstr &br, i64 *value) {
    if (br.a_kind != TAC_OPND_REG) return false;
    const TacFn &f = d->m->fns[fi];
    u32 r = static_cast<u32>(br.a.value);
    const TacInstr *w = writer(d, b, r, f.reg_count);
    i64 param = -1;
    if (!w) {
        if (r < tracked(f) && d->never_written[d->pbase[fi] + r]) param = r;
    } else if (w->op == TAC_LOAD && w->a_kind == TAC_OPND_IMM) {
        for (u32 p = 0; p < tracked(f); p++)
            if (d->home[d->pbase[fi] + p] >= 0 && d->home[d->pbase[fi] + p] == w->a.value) {
                param = p;
                break;
            }
    }
    if (param < 0) return false;
    const Cell &c = d->cells[d->pbase[fi] + param];
    if (c.state != CELL_CONST) return false;
    *value = c.value;
    return true;
}

static void take_asm_refs(Dce *d, const TacFn &f) {
    if (!f.asm_code) return;
    const TacAsmCode &a = *f.asm_code;
    for (u32 k = 0; k < a.reloc_count_win64 && a.relocs_win64; k++)
        if (a.relocs_win64[k].fn_index < d->fn_count) mark_varying(d, a.relocs_win64[k].fn_index);
    for (u32 k = 0; k < a.reloc_count_sysv && a.relocs_sysv; k++)
        if (a.relocs_sysv[k].fn_index < d->fn_count) mark_varying(d, a.relocs_sysv[k].fn_index);
}

static void walk(Dce *d, u32 fi) {
    TacModule *m = d->m;
    const TacFn &f = m->fns[fi];
    if (!d->scanned[fi]) {
        d->scanned[fi] = 1;
        fetch_body(f);
        first_scan(d, fi);
        take_asm_refs(d, f);
    }
    if (!f.block_count) return;
    u32 top = 0;
    d->visited[0] = 1;
    d->bstack[top++] = 0;
    Pending pend[MAX_PENDING];
    while (top) {
        u32 bi = d->bstack[--top];
        const TacBlock &b = f.blocks[bi];
        d->gen++;
        u32 np = 0;
        bool ended = false;
        for (u32 i = 0; i < b.instr_count && !ended; i++) {
            const TacInstr &in = b.instrs[i];
            g_dce_work++;
            switch (in.op) {
            case TAC_ARG:
                if (in.a_kind == TAC_OPND_REG && imm_below(tac_b(&in), MAX_PENDING) && np < MAX_PENDING) {
                    const TacInstr *w = writer(d, b, static_cast<u32>(in.a.value), f.reg_count);
                    bool c = w && w->op == TAC_CONST_INT && w->a_kind == TAC_OPND_IMM;
                    pend[np++] = Pending{static_cast<u32>(in.b.value), c, c ? w->a.value : 0};
                }
                break;
            case TAC_CALL:
                if (imm_below(tac_a(&in), d->fn_count)) call_site(d, static_cast<u32>(in.a.value), pend, np);
                np = 0;
                break;
            case TAC_CALL_IND:
                np = 0;
                break;
            case TAC_RET:
                ended = true;
                break;
            case TAC_JUMP: {
                ended = true;
                if (in.a_kind == TAC_OPND_IMM) push_block(d, f, &top, in.a.value);
                break;
            }
            case TAC_BRANCH: {
                ended = true;
                i64 v = 0;
                bool known = folded(d, fi, b, in, &v);
                if ((!known || v != 0) && in.b_kind == TAC_OPND_IMM) push_block(d, f, &top, in.b.value);
                if (!known || v == 0) push_block(d, f, &top, in.extra);
                break;
            }
            default:
                break;
            }
            if (in.dst < f.reg_count) {
                d->lastdef[in.dst] = i + 1;
                d->lastdef_gen[in.dst] = d->gen;
            }
        }
        if (!ended) {  // fell off the block's end: every block may run
            for (u32 k = 0; k < f.block_count; k++)
                if (!d->visited[k]) {
                    d->visited[k] = 1;
                    d->bstack[top++] = k;
                }
            g_dce_work += f.block_count;
        }
    }
    memset(d->visited, 0, f.block_count);
    g_dce_work += f.block_count;
}

// With threads to spare, every function's body is first reduced on the
// worker pool to what its walks read: what it names, and per block the calls
// with their argument positions and constants and how the block ends (with
// the parameter a branch reads, if any). The walks then read these short
// records instead of the instructions, which are read once and side by side.
// They take the same steps in the same order as the walks over the
// instructions, so the result is the same on any number of threads.
//
// A function's record, in 32-bit words: its form (SUM_BLOCKS), its count of
// names R, R pairs (1 for a function's address, 0 for a string; the
// index), B block offsets from the record's start, then per block: how it
// ends (SUM_RET, SUM_JUMP, SUM_BRANCH, or SUM_FALL when it runs off its
// end), the jump or true target, the false target (TAC_NONE: none in range),
// the parameter a branch reads (TAC_NONE: none), its count of calls, and per
// call the callee, the argument count n and n quads (position, constant or
// not, the value's low and high words). A body whose branches read no
// parameter is walked the same way every time: its record (SUM_FLAT) has,
// after the names, only the count of the calls of its reached blocks and
// those calls, in the order a walk meets them.
// SUM_FNS: functions per job of records, at most (codegen_job_items).
enum : u32 { SUM_RET = 0, SUM_JUMP = 1, SUM_BRANCH = 2, SUM_FALL = 3, SUM_FNS = 64 };
enum : u32 { SUM_BLOCKS = 0, SUM_FLAT = 1 };

struct SumBuf {
    u32 *w;
    u32 n, cap;
    bool failed;
};

static void put(SumBuf *b, u32 v) {
    if (b->n == b->cap) {
        u32 cap = b->cap ? b->cap * 2 : 1024;
        u32 *w = cap > b->cap ? static_cast<u32 *>(realloc(b->w, static_cast<size_t>(cap) * sizeof(u32))) : nullptr;
        if (!w) {
            b->failed = true;
            return;
        }
        b->w = w;
        b->cap = cap;
    }
    b->w[b->n++] = v;
}

static void set(SumBuf *b, u32 at, u32 v) {
    if (!b->failed) b->w[at] = v;
}

struct Summaries {
    const Dce *d;
    SumBuf *bufs;  // per job of d->sum_fns functions
    u32 *at;       // per function: its record's offset in its job's buffer
    std::atomic<u64> work;
    std::atomic<bool> failed;
};

struct SumRefs {
    SumBuf *b;
    u32 count;
};

static void sum_ref(void *user, bool fn, u32 index) {
    SumRefs *r = static_cast<SumRefs *>(user);
    put(r->b, fn ? 1 : 0);
    put(r->b, index);
    r->count++;
}

// The scratch of one job: the last writer of each register in the block,
// and a walk's marks, stack and calls for flattening.
struct SumScratch {
    u32 *lastdef, *lastdef_gen;
    u32 gen;
    u8 *visited;
    u32 *bstack;
    SumBuf flat;
};

static const TacInstr *sum_writer(const SumScratch *s, const TacBlock &b, u32 r, u32 regs) {
    if (r >= regs || s->lastdef_gen[r] != s->gen) return nullptr;
    return &b.instrs[s->lastdef[r] - 1];
}

static u32 in_blocks(const TacFn &f, i64 target) {
    return target >= 0 && static_cast<u64>(target) < f.block_count ? static_cast<u32>(target) : TAC_NONE;
}

static void flat_push(SumScratch *s, u32 *top, u32 target) {
    if (target == TAC_NONE || s->visited[target]) return;
    s->visited[target] = 1;
    s->bstack[(*top)++] = target;
}

// Rewrites the block form of the record at `start` (block offsets at
// `offs`) as its flat form, walking it as walk_record does when no branch
// is known. The flat form is never longer, so it is written in place;
// without room for the calls the block form stays.
static void flatten(SumBuf *b, u32 start, u32 offs, u32 blocks, SumScratch *s) {
    if (b->failed || !s->visited || !blocks) return;
    SumBuf *c = &s->flat;
    c->n = 0;
    u32 top = 0, count = 0;
    s->visited[0] = 1;
    s->bstack[top++] = 0;
    while (top) {
        u32 bi = s->bstack[--top];
        const u32 *blk = b->w + start + b->w[offs + bi];
        const u32 *call = blk + 5;
        for (u32 k = 0; k < blk[4]; k++) {
            u32 len = 2 + 4 * call[1];
            for (u32 j = 0; j < len; j++) put(c, call[j]);
            call += len;
            count++;
        }
        if (blk[0] == SUM_JUMP) {
            flat_push(s, &top, blk[1]);
        } else if (blk[0] == SUM_BRANCH) {
            flat_push(s, &top, blk[1]);
            flat_push(s, &top, blk[2]);
        } else if (blk[0] == SUM_FALL) {
            for (u32 k = 0; k < blocks; k++) flat_push(s, &top, k);
        }
    }
    memset(s->visited, 0, blocks);
    if (c->failed) {
        c->failed = false;
        return;
    }
    b->w[start] = SUM_FLAT;
    b->n = offs;
    put(b, count);
    for (u32 j = 0; j < c->n; j++) put(b, c->w[j]);
}

static u64 summarize_fn(const Dce *d, u32 fi, SumBuf *b, SumScratch *s) {
    const TacFn &f = d->m->fns[fi];
    u32 np_f = tracked(f);
    i32 home[MAX_PENDING];
    u8 nw[MAX_PENDING];
    u32 start = b->n;
    put(b, SUM_BLOCKS);
    put(b, 0);
    SumRefs refs = {b, 0};
    u64 work = scan_body(f, np_f, home, nw, d->str_count, d->fn_count, sum_ref, &refs);
    set(b, start + 1, refs.count);
    u32 offs = b->n;
    for (u32 bi = 0; bi < f.block_count; bi++) put(b, 0);
    Pending pend[MAX_PENDING];
    bool known_branch = false;
    for (u32 bi = 0; bi < f.block_count; bi++) {
        const TacBlock &blk = f.blocks[bi];
        set(b, offs + bi, b->n - start);
        s->gen++;
        u32 head = b->n;
        for (u32 k = 0; k < 5; k++) put(b, 0);
        u32 end = SUM_FALL, x = TAC_NONE, y = TAC_NONE, param = TAC_NONE, calls = 0, np = 0;
        bool ended = false;
        for (u32 i = 0; i < blk.instr_count && !ended; i++) {
            const TacInstr &in = blk.instrs[i];
            work++;
            switch (in.op) {
            case TAC_ARG:
                if (in.a_kind == TAC_OPND_REG && imm_below(tac_b(&in), MAX_PENDING) && np < MAX_PENDING) {
                    const TacInstr *w = sum_writer(s, blk, static_cast<u32>(in.a.value), f.reg_count);
                    bool c = w && w->op == TAC_CONST_INT && w->a_kind == TAC_OPND_IMM;
                    pend[np++] = Pending{static_cast<u32>(in.b.value), c, c ? w->a.value : 0};
                }
                break;
            case TAC_CALL:
                if (imm_below(tac_a(&in), d->fn_count)) {
                    put(b, static_cast<u32>(in.a.value));
                    put(b, np);
                    for (u32 k = 0; k < np; k++) {
                        put(b, pend[k].pos);
                        put(b, pend[k].is_const);
                        put(b, static_cast<u32>(static_cast<u64>(pend[k].value)));
                        put(b, static_cast<u32>(static_cast<u64>(pend[k].value) >> 32));
                    }
                    calls++;
                }
                np = 0;
                break;
            case TAC_CALL_IND:
                np = 0;
                break;
            case TAC_RET:
                ended = true;
                end = SUM_RET;
                break;
            case TAC_JUMP:
                ended = true;
                end = SUM_JUMP;
                if (in.a_kind == TAC_OPND_IMM) x = in_blocks(f, in.a.value);
                break;
            case TAC_BRANCH: {
                ended = true;
                end = SUM_BRANCH;
                if (in.b_kind == TAC_OPND_IMM) x = in_blocks(f, in.b.value);
                y = in_blocks(f, in.extra);
                if (in.a_kind != TAC_OPND_REG) break;
                u32 r = static_cast<u32>(in.a.value);
                const TacInstr *w = sum_writer(s, blk, r, f.reg_count);
                if (!w) {
                    if (r < np_f && nw[r]) param = r;
                } else if (w->op == TAC_LOAD && w->a_kind == TAC_OPND_IMM) {
                    for (u32 p = 0; p < np_f; p++)
                        if (home[p] >= 0 && home[p] == w->a.value) {
                            param = p;
                            break;
                        }
                }
                break;
            }
            default:
                break;
            }
            if (in.dst < f.reg_count) {
                s->lastdef[in.dst] = i + 1;
                s->lastdef_gen[in.dst] = s->gen;
            }
        }
        set(b, head, end);
        set(b, head + 1, x);
        set(b, head + 2, y);
        set(b, head + 3, param);
        set(b, head + 4, calls);
        known_branch = known_branch || param != TAC_NONE;
    }
    if (!known_branch) flatten(b, start, offs, f.block_count, s);
    return work;
}

static void summarize_job(void *user, u32 k) {
    Summaries *sm = static_cast<Summaries *>(user);
    const Dce *d = sm->d;
    u32 per = d->sum_fns;
    u32 first = k * per, end = first + per < d->fn_count ? first + per : d->fn_count;
    u32 regs = 1, blocks = 1;
    for (u32 fi = first; fi < end; fi++) {
        if (d->m->fns[fi].reg_count > regs) regs = d->m->fns[fi].reg_count;
        if (d->m->fns[fi].block_count > blocks) blocks = d->m->fns[fi].block_count;
    }
    SumScratch s;
    memset(&s, 0, sizeof s);
    s.lastdef = static_cast<u32 *>(malloc(static_cast<size_t>(regs) * sizeof(u32)));
    s.lastdef_gen = static_cast<u32 *>(calloc(regs, sizeof(u32)));
    s.visited = static_cast<u8 *>(calloc(blocks, 1));
    s.bstack = static_cast<u32 *>(malloc(static_cast<size_t>(blocks) * sizeof(u32)));
    if (!s.visited || !s.bstack) {  // then every record keeps its blocks
        free(s.visited);
        free(s.bstack);
        s.visited = nullptr;
        s.bstack = nullptr;
    }
    // Filled here and stored once: the jobs' records lie side by side.
    SumBuf b = {nullptr, 0, 0, !s.lastdef || !s.lastdef_gen};
    u64 work = 0;
    for (u32 fi = first; fi < end && !b.failed; fi++) {
        sm->at[fi] = b.n;
        if (fi == first) fetch_body(d->m->fns[fi]);
        if (fi + 1 < end) fetch_body(d->m->fns[fi + 1]);
        work += summarize_fn(d, fi, &b, &s);
    }
    free(s.lastdef);
    free(s.lastdef_gen);
    free(s.visited);
    free(s.bstack);
    free(s.flat.w);
    sm->bufs[k] = b;
    if (b.failed) sm->failed.store(true, std::memory_order_relaxed);
    sm->work.fetch_add(work, std::memory_order_relaxed);
}

static void free_summaries(Dce *d) {
    for (u32 k = 0; k < d->sum_jobs && d->sum_bufs; k++) free(d->sum_bufs[k].w);
    free(d->sum_bufs);
    free(d->sum_at);
    d->sum_bufs = nullptr;
    d->sum_at = nullptr;
    d->sum_jobs = 0;
}

// Starts making every function's record on up to `threads` threads (the
// caller goes on with the roots meanwhile); false when there is no point
// or no memory, and the walks then read the instructions.
static bool summarize_start(Dce *d, u32 threads, Summaries *sm, CodegenRun *run) {
    u32 per = codegen_job_items(d->fn_count, threads, SUM_FNS);
    u32 jobs = (d->fn_count + per - 1) / per;
    if (threads < 2 || jobs < 2) return false;
    d->sum_jobs = jobs;
    d->sum_fns = per;
    d->sum_bufs = static_cast<SumBuf *>(calloc(jobs, sizeof(SumBuf)));
    d->sum_at = static_cast<u32 *>(malloc(static_cast<size_t>(d->fn_count) * sizeof(u32)));
    if (!d->sum_bufs || !d->sum_at) {
        free_summaries(d);
        return false;
    }
    sm->d = d;
    sm->bufs = d->sum_bufs;
    sm->at = d->sum_at;
    sm->work.store(0, std::memory_order_relaxed);
    sm->failed.store(false, std::memory_order_relaxed);
    codegen_run_start(run, threads - 1, jobs, summarize_job, sm);
    return true;
}

// Takes the caller's share and waits for the rest; false (none kept) when
// a job ran out of memory.
static bool summarize_finish(Dce *d, Summaries *sm, CodegenRun *run) {
    codegen_run_finish(run);
    if (sm->failed.load(std::memory_order_relaxed)) {
        free_summaries(d);
        return false;
    }
    g_dce_work += sm->work.load(std::memory_order_relaxed);
    return true;
}

static const u32 *record_of(const Dce *d, u32 fi, const u32 **end) {
    const SumBuf &b = d->sum_bufs[fi / d->sum_fns];
    *end = b.w + ((fi + 1) % d->sum_fns && fi + 1 < d->fn_count ? d->sum_at[fi + 1] : b.n);
    return b.w + d->sum_at[fi];
}

// Asks for a record's lines at once: it was most often made on another core.
static void fetch_record(const Dce *d, u32 fi) {
    const u32 *end = nullptr;
    const u32 *at = record_of(d, fi, &end);
    for (; at < end; at += 16) __builtin_prefetch(at);
}

// The call sites of n calls in a record, in order.
static void record_calls(Dce *d, const u32 *c, u32 n) {
    Pending pend[MAX_PENDING];
    for (u32 k = 0; k < n; k++) {
        u32 callee = c[0], np = c[1];
        for (u32 j = 0; j < np; j++) {
            const u32 *q = c + 2 + 4 * j;
            pend[j] = Pending{q[0], q[1] != 0, static_cast<i64>(static_cast<u64>(q[2]) | static_cast<u64>(q[3]) << 32)};
        }
        call_site(d, callee, pend, np);
        c += 2 + 4 * np;
    }
}

// The walk of `walk` over a function's record.
static void walk_record(Dce *d, u32 fi) {
    const TacFn &f = d->m->fns[fi];
    const u32 *rec = d->sum_bufs[fi / d->sum_fns].w + d->sum_at[fi];
    u32 names = rec[1];
    if (!d->scanned[fi]) {
        d->scanned[fi] = 1;
        for (u32 k = 0; k < names; k++) take_ref(d, rec[2 + 2 * k] != 0, rec[3 + 2 * k]);
        take_asm_refs(d, f);
        g_dce_work += names;
    }
    if (!f.block_count) return;
    const u32 *offs = rec + 2 + 2 * static_cast<size_t>(names);
    if (rec[0] == SUM_FLAT) {
        record_calls(d, offs + 1, offs[0]);
        g_dce_work += 1 + offs[0];
        return;
    }
    u32 top = 0;
    d->visited[0] = 1;
    d->bstack[top++] = 0;
    while (top) {
        u32 bi = d->bstack[--top];
        const u32 *blk = rec + offs[bi];
        g_dce_work++;
        record_calls(d, blk + 5, blk[4]);
        u32 x = blk[1], y = blk[2], param = blk[3];
        if (blk[0] == SUM_JUMP) {
            if (x != TAC_NONE) push_block(d, f, &top, x);
        } else if (blk[0] == SUM_BRANCH) {
            const Cell *cell = param != TAC_NONE ? &d->cells[d->pbase[fi] + param] : nullptr;
            bool known = cell && cell->state == CELL_CONST;
            i64 v = known ? cell->value : 0;
            if ((!known || v != 0) && x != TAC_NONE) push_block(d, f, &top, x);
            if ((!known || v == 0) && y != TAC_NONE) push_block(d, f, &top, y);
        } else if (blk[0] == SUM_FALL) {
            for (u32 k = 0; k < f.block_count; k++)
                if (!d->visited[k]) {
                    d->visited[k] = 1;
                    d->bstack[top++] = k;
                }
            g_dce_work += f.block_count;
        }
    }
    memset(d->visited, 0, f.block_count);
    g_dce_work += f.block_count;
}

// Step 10: strings held by live strings through relocations are live; a
// worklist over holders gives the same fixed point as repeated passes.
static bool close_relocs(Dce *d) {
    TacModule *m = d->m;
    u32 n = m->reloc_count, s = d->str_count;
    if (!n || !m->relocs) return true;
    u32 *first = static_cast<u32 *>(calloc(static_cast<size_t>(s) + 1, sizeof(u32)));
    u32 *order = static_cast<u32 *>(malloc(n * sizeof(u32)));
    u32 *work = static_cast<u32 *>(malloc((static_cast<size_t>(s) + 1) * sizeof(u32)));
    if (!first || !order || !work) {
        free(first);
        free(order);
        free(work);
        return false;
    }
    for (u32 k = 0; k < n; k++)
        if (m->relocs[k].holder < s && m->relocs[k].target < s) first[m->relocs[k].holder + 1]++;
    for (u32 i = 0; i < s; i++) first[i + 1] += first[i];
    u32 *fill = work;  // reused as the insertion cursor, then as the worklist
    memcpy(fill, first, (static_cast<size_t>(s) + 1) * sizeof(u32));
    for (u32 k = 0; k < n; k++)
        if (m->relocs[k].holder < s && m->relocs[k].target < s) order[fill[m->relocs[k].holder]++] = m->relocs[k].target;
    u32 top = 0;
    for (u32 i = 0; i < s; i++)
        if (d->str_live[i]) work[top++] = i;
    while (top) {
        u32 h = work[--top];
        for (u32 k = first[h]; k < first[h + 1]; k++) {
            g_dce_work++;
            u32 t = order[k];
            if (!d->str_live[t]) {
                d->str_live[t] = 1;
                work[top++] = t;
            }
        }
    }
    free(first);
    free(order);
    free(work);
    return true;
}

static u64 report_hash(const char *s, u32 n) {
    u64 h = 0xcbf29ce484222325ull ^ n;
    for (u32 i = 0; i < n; i++) h = (h ^ static_cast<u8>(s[i])) * 0x100000001b3ull;
    return h;
}

// Step 11: the report, per module row.
static void write_report(Dce *d, FILE *out) {
    TacModule *m = d->m;
    u32 rows = m->module_count + 2;  // modules, (runtime), last row
    u32 *live = static_cast<u32 *>(calloc(rows, sizeof(u32)));
    u32 *dead = static_cast<u32 *>(calloc(rows, sizeof(u32)));
    u64 *bytes = static_cast<u64 *>(calloc(rows, sizeof(u64)));
    // Strings grouped by content: the first of each group, and whether any is live.
    u32 cap = 16;
    while (cap < d->str_count * 2u + 2) cap *= 2;
    u32 *slots = static_cast<u32 *>(calloc(cap, sizeof(u32)));
    u32 *group = static_cast<u32 *>(malloc((d->str_count + 1) * sizeof(u32)));
    u8 *group_live = static_cast<u8 *>(calloc(d->str_count + 1, 1));
    if (!live || !dead || !bytes || !slots || !group || !group_live) {
        free(live);
        free(dead);
        free(bytes);
        free(slots);
        free(group);
        free(group_live);
        return;
    }
    const u32 runtime_row = m->module_count, last_row = m->module_count + 1;
    auto row_of = [&](u32 mod) { return mod == TAC_NONE ? runtime_row : mod < m->module_count ? mod : last_row; };
    for (u32 fi = 0; fi < d->fn_count; fi++) {
        const TacFn &f = m->fns[fi];
        if (!f.block_count && !f.dead) continue;
        (d->live[fi] ? live : dead)[row_of(f.module_index)]++;
    }
    for (u32 i = 0; i < d->str_count; i++) {
        u32 n = tac_module_string_len(m, i);
        const char *s = m->strings[i];
        u64 h = report_hash(s, n);
        u32 at = static_cast<u32>(h) & (cap - 1);
        for (;; at = (at + 1) & (cap - 1)) {
            u32 v = slots[at];
            if (!v) {
                slots[at] = i + 1;
                group[i] = i;
                break;
            }
            u32 j = v - 1;
            if (zirk_same_bytes(m->strings[j], tac_module_string_len(m, j), s, n)) {
                group[i] = j;
                break;
            }
        }
        if (d->str_live[i]) group_live[group[i]] = 1;
        g_dce_work++;
    }
    u32 counted = 0;
    u64 total = 0;
    for (u32 i = 0; i < d->str_count; i++) {
        u32 n = tac_module_string_len(m, i);
        if (d->str_live[i] || !n || group[i] != i || group_live[i]) continue;
        u32 o = d->owner[i];
        u32 row = o == TAC_NONE ? runtime_row : o < m->module_count ? o : last_row;
        bytes[row] += n;
        total += n;
        counted++;
    }
    fprintf(out, "dce: %-24s %8s %8s %14s\n", "module", "live", "dead", "rodata dropped");
    u32 sum_live = 0, sum_dead = 0;
    for (u32 r = 0; r < rows; r++) {
        sum_live += live[r];
        sum_dead += dead[r];
        if (!live[r] && !dead[r] && !bytes[r]) continue;
        char name[61];
        if (r < m->module_count) {
            const char *s = m->module_names ? m->module_names[r] : nullptr;
            u32 n = s ? (m->module_name_lens ? m->module_name_lens[r] : static_cast<u32>(strlen(s))) : 0;
            if (n > 60) n = 60;
            if (n) memcpy(name, s, n);
            name[n] = 0;
        } else {
            snprintf(name, sizeof name, "%s", r == runtime_row ? "(runtime)" : m->module_count ? "(other)" : "(program)");
        }
        fprintf(out, "dce: %-24s %8u %8u %14llu\n", name, live[r], dead[r], static_cast<unsigned long long>(bytes[r]));
    }
    fprintf(out, "dce: total: %u live, %u dead functions; %u strings and tables, %llu bytes of rodata dropped\n", sum_live,
            sum_dead, counted, static_cast<unsigned long long>(total));
    free(live);
    free(dead);
    free(bytes);
    free(slots);
    free(group);
    free(group_live);
}

// The one-block body that traps with the unreachable text.
static bool give_trap_body(TacModule *m, u32 fi, u32 text) {
    TacFn *f = &m->fns[fi];
    f->asm_code = nullptr;
    f->is_inline = 0;
    f->local_count = 0;
    f->blocks = nullptr;
    f->block_count = 0;
    f->block_cap = 0;
    f->reg_count = f->param_count;
    TacBlock *b = tac_block_create(f);
    if (!b->arena) return false;
    TacInstr in;
    memset(&in, 0, sizeof in);
    in.op = TAC_TRAP;
    in.dst = TAC_NONE;
    tac_set_a(&in, TacOperand{text, TAC_OPND_IMM});
    if (!tac_block_emit(b, &in)) return false;
    in.op = TAC_RET;
    tac_set_a(&in, TacOperand{0, TAC_OPND_NONE});
    return tac_block_emit(b, &in) != nullptr;
}

static void free_state(Dce *d) {
    free(d->live);
    free(d->queued);
    free(d->scanned);
    free(d->dropped);
    free(d->stack);
    free(d->pbase);
    free(d->cells);
    free(d->home);
    free(d->never_written);
    free(d->str_live);
    free(d->owner);
    free(d->visited);
    free(d->bstack);
    free(d->lastdef);
    free(d->lastdef_gen);
    free_summaries(d);
}

bool tac_dce(TacModule *m, const TacDceOptions *opts) { return tac_dce_on_threads(m, opts, 1); }

bool tac_dce_on_threads(TacModule *m, const TacDceOptions *opts, u32 threads) {
    g_dce_work = 0;
    TacDceOptions zero = {0, nullptr, nullptr};
    if (!opts) opts = &zero;
    if (!m || !g_dce_on || m->dead_removed) return false;
    if (!opts->library) {
        bool entry = false;
        for (u32 i = 0; i < m->fn_count && !entry; i++) entry = is_entry(m->fns[i]);
        if (!entry) return false;
    }
    Dce d;
    memset(&d, 0, sizeof d);
    d.m = m;
    d.fn_count = m->fn_count;
    d.str_count = m->str_count;
    u64 params = 0;
    u32 max_blocks = 1, max_regs = 1;
    for (u32 i = 0; i < d.fn_count; i++) {
        params += tracked(m->fns[i]);
        if (m->fns[i].block_count > max_blocks) max_blocks = m->fns[i].block_count;
        if (m->fns[i].reg_count > max_regs) max_regs = m->fns[i].reg_count;
    }
    size_t nf = d.fn_count ? d.fn_count : 1, np = params ? static_cast<size_t>(params) : 1;
    d.live = static_cast<u8 *>(calloc(nf, 1));
    d.queued = static_cast<u8 *>(calloc(nf, 1));
    d.scanned = static_cast<u8 *>(calloc(nf, 1));
    d.dropped = static_cast<u8 *>(calloc(nf, 1));
    d.stack = static_cast<u32 *>(malloc(nf * sizeof(u32)));
    d.pbase = static_cast<u32 *>(malloc((nf + 1) * sizeof(u32)));
    d.cells = static_cast<Cell *>(calloc(np, sizeof(Cell)));
    d.home = static_cast<i32 *>(malloc(np * sizeof(i32)));
    d.never_written = static_cast<u8 *>(malloc(np));
    d.str_live = static_cast<u8 *>(calloc(d.str_count ? d.str_count : 1, 1));
    d.owner = opts->report ? static_cast<u32 *>(malloc((d.str_count ? d.str_count : 1) * sizeof(u32))) : nullptr;
    d.visited = static_cast<u8 *>(calloc(max_blocks, 1));
    d.bstack = static_cast<u32 *>(malloc(max_blocks * sizeof(u32)));
    d.lastdef = static_cast<u32 *>(malloc(max_regs * sizeof(u32)));
    d.lastdef_gen = static_cast<u32 *>(calloc(max_regs, sizeof(u32)));
    if (!d.live || !d.queued || !d.scanned || !d.dropped || !d.stack || !d.pbase || !d.cells || !d.home ||
        !d.never_written || !d.str_live || (opts->report && !d.owner) || !d.visited || !d.bstack || !d.lastdef ||
        !d.lastdef_gen || params > 0xFFFFFFFFull) {
        free_state(&d);
        return false;
    }
    u32 acc = 0;
    for (u32 i = 0; i < d.fn_count; i++) {
        d.pbase[i] = acc;
        acc += tracked(m->fns[i]);
    }
    Summaries sm;
    CodegenRun run;
    bool records = summarize_start(&d, threads, &sm, &run);
    // Step 4: an owner module for each string, for the report.
    if (d.owner) {
        for (u32 i = 0; i < d.str_count; i++) d.owner[i] = OWNER_UNSET;
        for (u32 fi = 0; fi < d.fn_count; fi++)
            for (u32 bi = 0; bi < m->fns[fi].block_count; bi++) {
                const TacBlock &b = m->fns[fi].blocks[bi];
                for (u32 i = 0; i < b.instr_count; i++) {
                    const TacInstr &in = b.instrs[i];
                    if ((in.op == TAC_CONST_STR || in.op == TAC_TRAP) && imm_below(tac_a(&in), d.str_count) &&
                        d.owner[in.a.value] == OWNER_UNSET)
                        d.owner[in.a.value] = m->fns[fi].module_index;
                }
            }
        for (u32 k = 0; k < m->reloc_count && m->relocs; k++) {
            const StrReloc &r = m->relocs[k];
            if (r.holder < d.str_count && r.target < d.str_count && d.owner[r.target] == OWNER_UNSET)
                d.owner[r.target] = d.owner[r.holder];
        }
    }
    // Step 5.
    if (opts->drop_name && opts->drop_name[0])
        for (u32 i = 0; i < d.fn_count; i++)
            if (name_is(m->fns[i], opts->drop_name)) d.dropped[i] = 1;
    // Step 7: roots, in function order.
    u64 root_end = static_cast<u64>(m->root_fn_first) + m->root_fn_count;
    bool root_range = m->root_fn_count && root_end <= d.fn_count;
    for (u32 i = 0; i < d.fn_count; i++) {
        const TacFn &f = m->fns[i];
        bool root = tac_dce_is_root(&f);
        if (opts->library && f.pub && (!root_range || (i >= m->root_fn_first && i < root_end))) root = true;
        if (root) mark_varying(&d, i);
    }
    // Step 8.
    for (u32 c = 0; c < m->component_count && m->components; c++) {
        if (!m->components[c].spawnable) continue;
        for (u32 k = 0; k < TAC_COMP_FN_COUNT; k++) {
            i32 fi = m->components[c].fns[k];
            if (fi >= 0 && static_cast<u32>(fi) < d.fn_count) mark_varying(&d, static_cast<u32>(fi));
        }
    }
    // Step 9.
    records = records && summarize_finish(&d, &sm, &run);
    while (d.stack_n && records) {
        u32 fi = d.stack[--d.stack_n];
        d.queued[fi] = 0;
        if (d.stack_n) fetch_record(&d, d.stack[d.stack_n - 1]);
        walk_record(&d, fi);
    }
    while (d.stack_n) {
        u32 fi = d.stack[--d.stack_n];
        d.queued[fi] = 0;
        // The function under this one is most often the next walked.
        if (d.stack_n && !d.scanned[d.stack[d.stack_n - 1]]) fetch_body(m->fns[d.stack[d.stack_n - 1]]);
        walk(&d, fi);
    }
    // Step 10.
    if (!close_relocs(&d)) {
        free_state(&d);
        return false;
    }
    // Step 11.
    if (opts->report) write_report(&d, opts->report);
    // Step 12.
    bool any_dead = false;
    for (u32 i = 0; i < d.fn_count && !any_dead; i++) any_dead = !d.live[i];
    bool ok = true;
    if (any_dead) {
        u32 text = tac_module_add_string(m, k_trap_text, sizeof k_trap_text - 1);
        TacFn *u = text == TAC_NONE ? nullptr : tac_fn_create(m, k_unreachable_name, sizeof k_unreachable_name - 1, 0);
        ok = u != nullptr;
        if (ok) {
            u32 ui = m->fn_count - 1;
            m->fns[ui].module_index = TAC_NONE;
            ok = give_trap_body(m, ui, text);
            m->unreachable_fn = m->fn_count;
        }
        for (u32 i = 0; i < d.fn_count && ok; i++) {
            if (d.live[i]) continue;
            TacFn *f = &m->fns[i];
            f->dead = 1;
            if (f->block_count || f->asm_code) ok = give_trap_body(m, i, text);
        }
    }
    if (ok) {
        // Step 13: dead strings keep their index with no bytes.
        char *empty = nullptr;
        for (u32 i = 0; i < d.str_count; i++) {
            if (d.str_live[i] || !tac_module_string_len(m, i)) continue;
            if (!empty) empty = static_cast<char *>(zirk_arena_zalloc(m->arena, 1, 1));
            if (!empty) {
                ok = false;
                break;
            }
            m->strings[i] = empty;
            if (m->str_lens) m->str_lens[i] = 0;
            if (m->str_aligns && i < m->str_align_count) m->str_aligns[i] = 0;
        }
    }
    if (ok && m->reloc_count && m->relocs) {
        // Step 14.
        StrReloc *kept = zirk_arena_array<StrReloc>(m->arena, m->reloc_count);
        if (!kept) {
            ok = false;
        } else {
            u32 n = 0;
            for (u32 k = 0; k < m->reloc_count; k++)
                if (m->relocs[k].holder < d.str_count && d.str_live[m->relocs[k].holder]) kept[n++] = m->relocs[k];
            m->relocs = kept;
            m->reloc_count = m->reloc_cap = n;
        }
    }
    free_state(&d);
    m->dead_removed = 1;
    return ok;
}
