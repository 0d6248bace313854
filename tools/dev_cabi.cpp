// zirk-dev cabi TARGET SIGNATURE: the C calling-convention plan of one call.
//
// The signature is written in a small C-like form (see k_usage), laid out
// with C's rules into the CabiType records lowering would build, planned with
// zirk_cabi_plan_call and printed one line per argument.
#include <cstdio>
#include <cstring>

#include "front/arena.h"
#include "front/target.h"
#include "tac/cabi.h"

// Turns a signature string into C layout records and prints how a calling convention would pass
// them. dev_cabi reads the target, then parse_signature walks the text by recursive descent:
// parse_type handles one type and hands structs and unions to parse_aggregate, which calls
// parse_type back for the members. One SigParser carries the cursor and the first error through
// these calls, so a false return has to be passed up at once. The type records live in an arena
// that has to last until planning is done; print_plan then works from the finished plan.
int dev_cabi(int argc, char **argv);

static const char k_usage[] =
    "usage: zirk-dev cabi TARGET SIGNATURE\n"
    "  TARGET     win64, uefi, linux, macos, vexo, linux-arm64 or macos-arm64\n"
    "  SIGNATURE  RESULT (PARAM, PARAM, ...) in a C-like form, for example\n"
    "             \"i32 (f64, struct{f32,f32}, ptr, ..., f64, i32)\"\n"
    "    types    bool i8 i16 i32 i64 u8 u16 u32 u64 f32 f64 ptr, and void as a result;\n"
    "             struct{T, ...} and union{T, ...} whose members are types or arrays T[N],\n"
    "             laid out as C does; \"struct packed {...}\" leaves out the padding and\n"
    "             \"struct align(N) {...}\" raises the alignment to N\n"
    "    ...      makes the signature variadic; the scalar kinds after it are the extra\n"
    "             arguments of the call, promoted as C promotes them\n"
    "  Output: one line for the result and one per argument: kind, size, how it is\n"
    "  passed (value, split over several places, or reference to a copy at copy+N),\n"
    "  and its places: REG[A:B] or stack+N[A:B] hold bytes A to B-1 of the value,\n"
    "  stack+N being an offset in the outgoing argument area; \"dup R\" marks a Win64\n"
    "  variadic float also passed in integer register R. The last line gives the\n"
    "  argument and copy area sizes and the registers used.\n";

// The error texts below spell out the limits 256, 16 and 4096 in digits, so a changed value here
// needs its message changed too.
enum : u32 {
    MAX_FIELDS = 256,      // flattened scalar members of one struct, as lowering allows
    MAX_DEPTH = 16,        // struct nesting
    // Also the largest number read_number accepts. The product of a size and an array count, both
    // up to 2^24, is at most 2^48 and fits a u64, and an accepted offset fits a u32.
    MAX_SIZE = 1u << 24,   // bytes of one type
    MAX_ALIGN = 4096,
};

// The cursor POS is a byte index into SRC, which has to end in a zero byte: the scanning loops
// have no length and stop there.
struct SigParser {
    const char *src;
    u32 pos;
    ZirkArena *arena;
    char err[256];
    bool failed;
};

// Only the first failure is kept, with the cursor as it stands at that moment. A caller that fails
// again on the way out cannot cover the more exact message. Columns count from 1, so cursor 0
// reads as column 1.
static void fail(SigParser *p, const char *msg) {
    if (p->failed) return;
    p->failed = true;
    snprintf(p->err, sizeof p->err, "%s at column %u", msg, p->pos + 1);
}

static void skip_space(SigParser *p) {
    while (p->src[p->pos] == ' ' || p->src[p->pos] == '\t' || p->src[p->pos] == '\n') p->pos++;
}

static bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Consumes `c` (after spaces) when it is next.
static bool accept(SigParser *p, char c) {
    skip_space(p);
    if (p->src[p->pos] != c) return false;
    p->pos++;
    return true;
}

// Unlike accept, a missing character is an error here. Use accept where something else may follow,
// since a recorded failure is never cleared.
static bool expect(SigParser *p, char c) {
    if (accept(p, c)) return true;
    char msg[40];
    snprintf(msg, sizeof msg, "expected '%c'", c);
    fail(p, msg);
    return false;
}

static bool accept_ellipsis(SigParser *p) {
    skip_space(p);
    if (strncmp(p->src + p->pos, "...", 3) != 0) return false;
    p->pos += 3;
    return true;
}

// Reads a word into buf (empty when none is next).
static void read_word(SigParser *p, char *buf, u32 cap) {
    skip_space(p);
    u32 n = 0;
    while (is_word_char(p->src[p->pos])) {
        // A word too long for BUF is cut but still consumed whole, so the cursor never stops in
        // the middle of one.
        if (n + 1 < cap) buf[n++] = p->src[p->pos];
        p->pos++;
    }
    buf[n] = 0;
}

// Looks ahead without consuming the word, though spaces before it are skipped. The character after
// the match must end the word, so "packed" is not found in "packed2". That character is read only
// after all N matched, which keeps the index within the string.
static bool peek_word(SigParser *p, const char *word) {
    skip_space(p);
    u32 n = (u32)strlen(word);
    return strncmp(p->src + p->pos, word, n) == 0 && !is_word_char(p->src[p->pos + n]);
}

static bool read_number(SigParser *p, u32 *out) {
    skip_space(p);
    const char *s = p->src + p->pos;
    if (*s < '0' || *s > '9') {
        fail(p, "expected a number");
        return false;
    }
    u64 v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (u64)(*s - '0');
        // Checked after each digit, so V is at most 2^24 before the next multiplication and a long
        // run of digits cannot overflow it.
        if (v > MAX_SIZE) {
            fail(p, "number too large");
            return false;
        }
        s++;
        p->pos++;
    }
    *out = (u32)v;
    return true;
}

// One table serves both directions: parse_type looks up a name to get the kind and size, kind_name
// looks up a kind to get the name.
struct ScalarName {
    const char *name;
    u32 kind;
    u32 size;
};

static const ScalarName k_scalars[] = {
    {"bool", RK_BOOL, 1}, {"i8", RK_I8, 1},   {"i16", RK_I16, 2}, {"i32", RK_I32, 4},
    {"i64", RK_I64, 8},   {"u8", RK_U8, 1},   {"u16", RK_U16, 2}, {"u32", RK_U32, 4},
    {"u64", RK_U64, 8},   {"f32", RK_F32, 4}, {"f64", RK_F64, 8}, {"ptr", RK_PTR, 8},
};

static const char *kind_name(u32 kind) {
    for (const ScalarName &s : k_scalars)
        if (s.kind == kind) return s.name;
    return kind == RK_STRUCT ? "struct" : "?";
}

// Rounds V up to a multiple of A: align_up(9, 8) is 16 / 8 * 8 = 16, and align_up(8, 8) stays 8. A
// must not be zero; parse_aggregate keeps to this by refusing void members, whose alignment is 0.
static u64 align_up(u64 v, u64 a) { return (v + a - 1) / a * a; }

static bool parse_type(SigParser *p, CabiType *out, u32 depth);

// struct/union [packed] [align(N)] { member, ... } with members T or T[N];
// nested members are flattened into scalar leaves at their offsets.
static bool parse_aggregate(SigParser *p, CabiType *out, bool is_union, u32 depth) {
    // The outermost struct has depth 0, so the seventeenth level is refused. This also bounds the
    // recursion between parse_type and parse_aggregate.
    if (depth >= MAX_DEPTH) {
        fail(p, "structs nest at most 16 deep");
        return false;
    }
    bool packed = false;
    u32 min_align = 1;
    // The two modifiers may come in either order and may be repeated; of several align(N) the last
    // one counts.
    for (;;) {
        if (peek_word(p, "packed")) {
            char w[16];
            read_word(p, w, sizeof w);
            packed = true;
        } else if (peek_word(p, "align")) {
            char w[16];
            read_word(p, w, sizeof w);
            if (!expect(p, '(') || !read_number(p, &min_align)) return false;
            // A power of two has a single bit set, so N & (N - 1) is 0: 8 & 7 is 0, while 6 & 5 is
            // 4. Zero would pass that test and is refused on its own.
            if (min_align == 0 || (min_align & (min_align - 1)) || min_align > MAX_ALIGN) {
                fail(p, "an alignment is a power of two up to 4096");
                return false;
            }
            if (!expect(p, ')')) return false;
        } else {
            break;
        }
    }
    if (!expect(p, '{')) return false;
    // Each nesting level takes a full array of its own; the enclosing struct then copies the
    // leaves out with their offsets moved.
    CabiField *leaves = zirk_arena_array<CabiField>(p->arena, MAX_FIELDS);
    if (!leaves) {
        fail(p, "out of memory");
        return false;
    }
    u32 nleaves = 0;
    u64 cur = 0, size = 0;
    u32 align = 1;
    if (!accept(p, '}')) {
        do {
            CabiType m = {};
            if (!parse_type(p, &m, depth + 1)) return false;
            if (m.kind == RK_VOID) {
                fail(p, "a member cannot be void");
                return false;
            }
            u32 count = 1;
            if (accept(p, '[')) {
                if (!read_number(p, &count) || !expect(p, ']')) return false;
                if (count == 0) {
                    fail(p, "an array member has at least one element");
                    return false;
                }
            }
            // In struct{i8, i32} the second member goes from 1 up to 4 and the size is 8. Packed,
            // it stays at 1 and the size is 5. Packing affects this struct's own members only: a
            // nested struct keeps the layout it was parsed with.
            u32 malign = packed ? 1 : m.align;
            u64 off = is_union ? 0 : align_up(cur, malign);
            u64 msize = (u64)m.size * count;
            if (off + msize > MAX_SIZE) {
                fail(p, "type too large");
                return false;
            }
            // An array becomes one leaf per scalar element, so f32[4] uses four of the 256 places.
            for (u32 e = 0; e < count; e++) {
                u64 base = off + (u64)e * m.size;
                if (m.kind != RK_STRUCT) {
                    if (nleaves == MAX_FIELDS) {
                        fail(p, "a struct has at most 256 scalar members");
                        return false;
                    }
                    leaves[nleaves++] = {(u32)base, m.kind};
                    continue;
                }
                for (u32 k = 0; k < m.field_count; k++) {
                    if (nleaves == MAX_FIELDS) {
                        fail(p, "a struct has at most 256 scalar members");
                        return false;
                    }
                    // In struct{i32, struct{i8, i32}[2]} the inner type has size 8 and alignment
                    // 4, so the array starts at 4. Its second element has base 12, and that
                    // element's i32 lands at 16.
                    leaves[nleaves++] = {(u32)(base + m.fields[k].offset), m.fields[k].kind};
                }
            }
            if (malign > align) align = malign;
            cur = off + msize;
            // SIZE is the furthest end of any member. Union members all start at 0, so there it is
            // the largest member and not the last one.
            if (cur > size) size = cur;
        } while (accept(p, ','));
        if (!expect(p, '}')) return false;
    }
    // align(N) can raise the alignment but not lower it. It applies to a packed struct too: struct
    // packed align(8) {i8, i32} ends at 5 and is rounded to 8.
    if (min_align > align) align = min_align;
    // The tail padding keeps array elements aligned: struct{f64, i8} ends at 9 and gets size 16.
    size = align_up(size, align);
    if (size > MAX_SIZE) {
        fail(p, "type too large");
        return false;
    }
    // Leaves sorted by offset (stable), as lowering records them.
    for (u32 i = 1; i < nleaves; i++) {
        // Overlapping union members are what bring leaves out of order: union{struct{f32, f32},
        // i32} lists offsets 0, 4, 0 and becomes 0, 0, 4. The strict comparison keeps leaves of
        // equal offset in the order written.
        CabiField f = leaves[i];
        u32 j = i;
        while (j > 0 && leaves[j - 1].offset > f.offset) {
            leaves[j] = leaves[j - 1];
            j--;
        }
        leaves[j] = f;
    }
    out->kind = RK_STRUCT;
    out->size = (u32)size;
    out->align = align;
    out->field_count = nleaves;
    out->fields = leaves;
    return true;
}

static bool parse_type(SigParser *p, CabiType *out, u32 depth) {
    memset(out, 0, sizeof *out);
    u32 at = p->pos;
    char w[32];
    read_word(p, w, sizeof w);
    if (w[0] == 0) {
        fail(p, "expected a type");
        return false;
    }
    if (strcmp(w, "struct") == 0) return parse_aggregate(p, out, false, depth);
    if (strcmp(w, "union") == 0) return parse_aggregate(p, out, true, depth);
    // Void is the zeroed record itself, with size and alignment 0. The callers compare its kind
    // with RK_VOID, so that constant has to be 0. It is accepted here because a result may be
    // void; members and parameters refuse it themselves.
    if (strcmp(w, "void") == 0) return true;
    for (const ScalarName &s : k_scalars) {
        if (strcmp(w, s.name) == 0) {
            out->kind = s.kind;
            // Every scalar in the table is aligned to its own size, so f64 and i64 take 8 on each
            // target.
            out->size = out->align = s.size;
            return true;
        }
    }
    // The word is already consumed, so the cursor goes back to its start for the message: the bad
    // type in "i32 (foo)" is reported at column 6, not after the word.
    p->pos = at;
    skip_space(p);
    fail(p, "unknown type");
    return false;
}

// sig.params holds the fixed parameters with their full types, extra_kinds only the kinds of what
// follows "...". arg_count covers both. The params point into the parser's arena and end with it.
struct ParsedSig {
    TacCabiSig sig;
    u32 extra_kinds[CABI_MAX_ARGS];
    u32 arg_count;
};

static bool parse_signature(SigParser *p, ParsedSig *out) {
    memset(out, 0, sizeof *out);
    CabiType *params = zirk_arena_array<CabiType>(p->arena, CABI_MAX_ARGS);
    if (!params) {
        fail(p, "out of memory");
        return false;
    }
    out->sig.params = params;
    if (!parse_type(p, &out->sig.result, 0) || !expect(p, '(')) return false;
    if (!accept(p, ')')) {
        do {
            if (out->arg_count == CABI_MAX_ARGS) {
                fail(p, "a C call has at most 64 arguments");
                return false;
            }
            if (accept_ellipsis(p)) {
                if (out->sig.variadic) {
                    fail(p, "'...' given twice");
                    return false;
                }
                out->sig.variadic = 1;
                // In a do-while loop this goes to the condition, so a comma is still needed before
                // the next argument. The ellipsis itself is not counted as an argument.
                continue;
            }
            CabiType t;
            if (!parse_type(p, &t, 0)) return false;
            if (t.kind == RK_VOID) {
                fail(p, "a parameter cannot be void");
                return false;
            }
            if (out->sig.variadic) {
                if (t.kind == RK_STRUCT) {
                    fail(p, "the extra arguments of a variadic call are scalars");
                    return false;
                }
                // Extra arguments are numbered from 0 after the fixed ones: in "(f64, ..., i32,
                // f64)" param_count stays 1, so i32 goes to index 0 and f64 to 1. The kind is
                // stored as written, without promotion.
                out->extra_kinds[out->arg_count - out->sig.param_count] = t.kind;
            } else {
                params[out->sig.param_count++] = t;
            }
            out->arg_count++;
        } while (accept(p, ','));
        if (!expect(p, ')')) return false;
    }
    skip_space(p);
    if (p->src[p->pos] != 0) fail(p, "unexpected text after the signature");
    return !p->failed;
}

// Indexed by the plan's convention value, so the order has to follow that enumeration.
static const char *const k_conv_names[] = {"win64", "sysv", "aapcs64", "apple-arm64"};

// Register names by convention and class: argument sequences, then results.
static const char *const k_win_int[] = {"rcx", "rdx", "r8", "r9"};
static const char *const k_win_vec[] = {"xmm0", "xmm1", "xmm2", "xmm3"};
static const char *const k_win_int_res[] = {"rax"};
static const char *const k_win_vec_res[] = {"xmm0"};
// A register's position in its array is the number the plan uses for it: integer argument 3 is rcx
// here but r9 in the Win64 list.
static const char *const k_sysv_int[] = {"rdi", "rsi", "rdx", "rcx", "r8", "r9"};
static const char *const k_sysv_vec[] = {"xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"};
static const char *const k_sysv_int_res[] = {"rax", "rdx"};
static const char *const k_sysv_vec_res[] = {"xmm0", "xmm1"};
static const char *const k_arm_int[] = {"x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7"};
static const char *const k_arm_vec[] = {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"};
static const char *const k_arm_int_res[] = {"x0", "x1"};
static const char *const k_arm_vec_res[] = {"v0", "v1", "v2", "v3"};

struct RegSet {
    const char *const *names;
    u32 count;
};

#define REGS(a) {a, ZIRK_COUNTOF(a)}
// By convention family (Win64, System V, AArch64): int args, vec args, int
// results, vec results.
static const RegSet k_reg_sets[3][4] = {
    {REGS(k_win_int), REGS(k_win_vec), REGS(k_win_int_res), REGS(k_win_vec_res)},
    {REGS(k_sysv_int), REGS(k_sysv_vec), REGS(k_sysv_int_res), REGS(k_sysv_vec_res)},
    {REGS(k_arm_int), REGS(k_arm_vec), REGS(k_arm_int_res), REGS(k_arm_vec_res)},
};
#undef REGS

// Both AArch64 conventions share the third family. Within a family, results start at index 2 and
// vector registers add 1, so a System V vector result uses entry 3, xmm0 and xmm1. A number beyond
// the list prints "?".
static const char *reg_name(u32 conv, u8 loc, u32 reg, bool result) {
    u32 family = conv == CABI_WIN64 ? 0 : conv == CABI_SYSV ? 1 : 2;
    const RegSet &set = k_reg_sets[family][(result ? 2 : 0) + (loc == CABI_IN_VEC ? 1 : 0)];
    return reg < set.count ? set.names[reg] : "?";
}

static void print_pieces(u32 conv, const CabiPiece *pieces, u32 count, bool result) {
    for (u32 i = 0; i < count; i++) {
        const CabiPiece &pc = pieces[i];
        if (pc.loc == CABI_IN_STACK)
            printf(" stack+%u", pc.stack_offset);
        else
            printf(" %s", reg_name(conv, pc.loc, pc.reg, result));
        printf("[%u:%u]", pc.value_offset, pc.value_offset + pc.size);
        // The same register number is looked up in the integer list, as Win64 ties both classes to
        // the argument's position: xmm1 is doubled in rdx.
        if (pc.dup) printf(" dup %s", reg_name(conv, CABI_IN_INT, pc.reg, false));
    }
}

// FIXED is the number of declared parameters. In a variadic call the arguments from that index on
// are marked as variadic.
static void print_plan(const CabiPlan *plan, u32 fixed) {
    u32 conv = plan->conv;
    printf("convention: %s\n", k_conv_names[conv]);
    const CabiResultPlan &r = plan->result;
    switch (r.cls) {
    case CABI_RES_NONE:
        printf("result: none\n");
        break;
    case CABI_RES_MEMORY:
        // The caller passes the address of the result's memory. That pointer is itself an
        // argument, so it is named from the argument list and not the result list. x8 is written
        // out because the AArch64 lists hold only x0 to x7 as arguments.
        printf("result: struct size %u reference: %s\n", r.size,
               plan->indirect_result_reg ? "x8" : reg_name(conv, CABI_IN_INT, (u32)plan->hidden_ptr_reg, false));
        break;
    default:
        printf("result: %s size %u %s:", kind_name(r.kind), r.size, r.piece_count > 1 ? "split" : "value");
        print_pieces(conv, r.pieces, r.piece_count, true);
        printf("\n");
        break;
    }
    for (u32 i = 0; i < plan->arg_count; i++) {
        const CabiArgPlan &a = plan->args[i];
        printf("arg %u: %s size %u%s", i, kind_name(a.kind), a.size, i >= fixed && plan->variadic ? " variadic" : "");
        if (a.cls == CABI_ARG_COPY)
            printf(" reference copy+%u:", a.copy_offset);
        else
            printf(" %s:", a.piece_count > 1 ? "split" : "value");
        print_pieces(conv, a.pieces, a.piece_count, false);
        printf("\n");
    }
    printf("stack %u, copy %u, int regs %u, vec regs %u\n", plan->stack_bytes, plan->copy_bytes,
           plan->int_regs_used, plan->vec_regs_used);
}

// Every failure of the command goes through here, running out of memory included, and gives exit
// code 2. A null MSG prints the usage alone.
static int usage_error(const char *msg) {
    if (msg) fprintf(stderr, "zirk-dev cabi: %s\n", msg);
    fputs(k_usage, stderr);
    return 2;
}

int dev_cabi(int argc, char **argv) {
    // argv[0] counts as one of the three, and the signature has to arrive as a single argument, so
    // a shell needs it quoted.
    if (argc != 3) return usage_error(argc < 3 ? "expected a target and a signature" : "too many arguments");
    i32 target = zirk_target_from_name(argv[1]);
    if (target < 0) {
        char msg[128];
        // The precision cuts a long name to 60 bytes, so the closing quote still fits in the
        // buffer.
        snprintf(msg, sizeof msg, "unknown target '%.60s'", argv[1]);
        return usage_error(msg);
    }
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) return usage_error("out of memory");
    SigParser p = {};
    p.src = argv[2];
    p.arena = arena;
    ParsedSig ps;
    if (!parse_signature(&p, &ps)) {
        char msg[300];
        snprintf(msg, sizeof msg, "bad signature: %s", p.err);
        zirk_arena_destroy(arena);
        return usage_error(msg);
    }
    // Being static, the plan is shared by all calls in the process, so two threads must not run
    // this command at once.
    static CabiPlan plan;  // large: kept off the stack
    CabiKind conv = zirk_cabi_of((TargetId)target);
    bool ok = zirk_cabi_plan_call(conv, &ps.sig, ps.extra_kinds, ps.arg_count, &plan);
    // The arena goes on both outcomes, and only after planning, which reads the parameter types
    // and their leaves from it. After this line ps.sig.params must not be followed; param_count
    // lies in ps itself and can still be read.
    zirk_arena_destroy(arena);
    if (!ok) return usage_error("the call cannot be planned: its argument areas are too large");
    print_plan(&plan, ps.sig.param_count);
    return 0;
}
