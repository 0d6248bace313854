// Resolved types: resolution of written types, the table lookups by name,
// spelling for messages, the vector table, value sizes, and the checker's
// small shared services (arena texts, reports, probing, the depth guard).
#include <cstdio>

#include "checker.h"
#include "complete.h"
#include "facts.h"
#include "../front/name_index.h"
#include "../front/sys.h"

namespace tc {

// ---------------------------------------------------------------------------
// Arena texts, depth guard, out-of-memory

Rtype *rt_copy(CheckState *s, Rtype t) {
    // Nested parts of an Rtype are held by pointer, so a part built on the stack must be copied
    // here before it goes into inner or second. The result is null when the arena has no room, and
    // callers have to test it.
    Rtype *p = zirk_arena_new<Rtype>(s->arena);
    if (p) *p = t;
    return p;
}

// The result is never null: a null text, or a copy the arena cannot hold, gives the static words
// "type error". Reports can therefore pass it on untested.
const char *arena_str(CheckState *s, const char *text) {
    if (!text) return "type error";
    char *p = zirk_arena_strndup(s->arena, text, strlen(text));
    return p ? p : "type error";
}

const char *arena_printf(CheckState *s, const char *fmt, ...) {
    // vsnprintf cuts longer text, so at most 511 characters reach the arena. A long type name ends
    // abruptly instead of overflowing.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return arena_str(s, buf);
}

#if defined(__SANITIZE_ADDRESS__)
#define TC_FRAMES_INFLATED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an inner #if because a preprocessor without __has_feature could not
// parse the call on the same line as the defined() test.
#define TC_FRAMES_INFLATED 1
#endif
#endif

// Stack the recursive walks may use below the first frame of the check or of
// the function body being checked (so a body is cut at the same depth on
// any thread): inside
// the smallest main-thread stack of the supported systems (1 MiB).
// Whatever the budget, the walks also keep this much above the thread's
// stack end, for the work between two guarded levels and for the callers.
#ifdef TC_FRAMES_INFLATED
static const u64 k_stack_budget = 4 * 1024 * 1024;
static const u64 k_stack_margin = 512 * 1024;
#else
// Together with the margin below this is 512 + 192 = 704 KiB, which leaves room inside a 1 MiB
// stack. Sanitized builds get eight times the budget because their frames are larger.
static const u64 k_stack_budget = 512 * 1024;
static const u64 k_stack_margin = 192 * 1024;
#endif

// One report per check (a quiet probe only counts it; the check that
// reports meets the same depth), naming the limit met: the levels, or the
// stack budget, which a construct of fewer levels can use up. Out of line:
// depth_enter runs for every node and must stay small.
__attribute__((noinline)) static void too_deep(CheckState *s, SrcLoc loc, bool by_stack) {
    // A probe has no diag, so it takes this branch every time and leaves depth_reported alone. The
    // later check that can report then still gets to print its message.
    if (!s->depth_reported || !s->diag) {
        if (s->diag) s->depth_reported = true;
        // once_kind is set for the span of this one report and put back right after, so the next
        // ordinary error is not marked as a depth error.
        s->once_kind = DIAG_ONCE_DEPTH;
        if (by_stack) tc_errorf(s, loc, "this construct nests too deeply: the checker stops before its stack runs out");
        else tc_errorf(s, loc, "this construct nests too deeply: the checker stops at %u levels", (unsigned)TC_MAX_DEPTH);
        s->once_kind = DIAG_ONCE_NONE;
    } else {
        // After the printed report, further hits mark the check as failed but add nothing to
        // error_count.
        s->had_error = true;
    }
}

// The thread's stack end, asked of the system once per thread.
static thread_local const char *t_stack_low;
static thread_local bool t_stack_known;

// Fixes the stack floor of the walks: the higher of the budget below the
// first frame and the margin above the thread's stack end.
__attribute__((noinline)) static void stack_start(CheckState *s, const char *here) {
    // A non-null stack_base is what tells depth_enter_slow that the floor has been worked out.
    s->stack_base = here;
    // The known flag is separate from the value, so an answer of null is remembered too and the
    // system is not asked again.
    if (!t_stack_known) {
        t_stack_low = zirk_stack_low();
        t_stack_known = true;
    }
    s->stack_low = t_stack_low;
    // The stack is taken to grow downward, so an end at or above the current frame cannot be
    // right. It is dropped and the budget alone sets the floor.
    if (s->stack_low && s->stack_low >= here) s->stack_low = nullptr;
    // Clamped at 0, as an address smaller than the budget would wrap to a huge floor. Example with
    // the 512 KiB budget: a frame at 0x100000 gives 0x100000 - 0x80000 = 0x80000.
    uintptr_t base = (uintptr_t)here, floor = base > k_stack_budget ? base - k_stack_budget : 0;
    if (s->stack_low) {
        uintptr_t low = (uintptr_t)s->stack_low;
        // If adding the margin wraps, the guard becomes the highest address, so the walk is
        // refused instead of running on. Example: a stack end at 0x60000 plus 192 KiB (0x30000) is
        // 0x90000, which beats a budget floor of 0x80000.
        uintptr_t guard = low + k_stack_margin < low ? UINTPTR_MAX : low + k_stack_margin;
        if (guard > floor) floor = guard;
    }
    s->stack_floor = floor;
}

// Handles the first guarded level, where no floor exists yet, and the refusals. On true the level
// has been counted and the caller owes a depth_leave; on false depth is unchanged, so the caller
// must return without leaving, as resolve_inner does.
__attribute__((noinline)) bool depth_enter_slow(CheckState *s, SrcLoc loc, const char *here) {
    if (!s->stack_base) {
        stack_start(s, here);
        // The test is made again here because the floor did not exist before stack_start, and a
        // thread already near its stack end can fail at its first level.
        if ((uintptr_t)here >= s->stack_floor && s->depth < TC_MAX_DEPTH) {
            s->depth++;
            return true;
        }
    }
    // If levels are still left, it was the stack that ran out; this picks the wording of the
    // message.
    too_deep(s, loc, s->depth < TC_MAX_DEPTH);
    return false;
}


// Tells whether the arena has run out, and counts that as an error the first time. It is cheap to
// call after any failed allocation, and false means the arena itself is still fine.
bool check_oom(CheckState *s, SrcLoc loc) {
    if (!zirk_arena_out_of_memory(s->arena)) return false;
    if (!s->oom_reported) {
        s->oom_reported = true;
        s->had_error = true;
        s->error_count++;
        if (s->diag) {
            s->reported++;
            s->once_kind = DIAG_ONCE_OOM;
            // The fixed message goes straight to the sink: emit's callers copy their text into the
            // arena first, and here the arena is exhausted.
            zirk_diag_emit(s->diag, s->diag_user, DIAG_ERROR, loc, zirk_arena_oom_message(), nullptr);
            s->once_kind = DIAG_ONCE_NONE;
        }
    } else {
        s->had_error = true;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Reports

static void emit(CheckState *s, SrcLoc loc, const char *msg, const char *note) {
    // had_error and error_count move with or without a sink, while reported counts just the
    // messages handed to one.
    s->had_error = true;
    s->error_count++;
    if (s->diag) {
        s->reported++;
        zirk_diag_emit(s->diag, s->diag_user, DIAG_ERROR, loc, msg, note);
    }
}

void tc_errorf(CheckState *s, SrcLoc loc, const char *fmt, ...) {
    // A quiet check skips the formatting and the arena copy, but must change the same two fields
    // as emit does: probe_type measures a probe's errors as the difference in error_count.
    if (!s->diag) {
        s->had_error = true;
        s->error_count++;
        return;
    }
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    emit(s, loc, arena_str(s, buf), nullptr);
}

void tc_error_hint(CheckState *s, SrcLoc loc, const char *message, const char *hint) {
    if (!s->diag) {
        s->had_error = true;
        s->error_count++;
        return;
    }
    // Both texts are copied, so a hint built in a caller's stack buffer, as in tc_error_near, may
    // go out of scope afterwards.
    emit(s, loc, arena_str(s, message), hint ? arena_str(s, hint) : nullptr);
}

void tc_note(CheckState *s, SrcLoc loc, const char *fmt, ...) {
    if (!s->diag) return;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    char *p = zirk_arena_strndup(s->arena, buf, strlen(buf));
    if (p) zirk_diag_emit(s->diag, s->diag_user, DIAG_NOTE, loc, p, nullptr);
}

void near_init(NearBest *b) {
    b->text[0] = 0;
    // One more than the worst score near_consider can store, which is 4 for two edits. A score
    // still at 5 means no candidate was accepted, and tc_error_near tests for exactly that.
    b->score = 5;
}

// Levenshtein distance computed in a single row: row[j] is the cost of turning the first i letters
// of a into the first j letters of b. From "cat" to "cart" it gives 1.
static u32 edit_distance(const char *a, u32 an, const char *b, u32 bn) {
    // Room for bn up to 64 plus the empty prefix. near_consider turns longer names away before
    // calling, and any new caller has to do the same.
    u32 row[65];
    for (u32 j = 0; j <= bn; j++) row[j] = j;
    for (u32 i = 1; i <= an; i++) {
        // diag keeps the previous row's value at j - 1, which the loop is about to overwrite; it
        // is the base cost of a match or a substitution.
        u32 diag = row[0];
        row[0] = i;
        for (u32 j = 1; j <= bn; j++) {
            u32 up = row[j];
            u32 best = diag + (a[i - 1] == b[j - 1] ? 0 : 1);
            if (up + 1 < best) best = up + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diag = up;
        }
    }
    return row[bn];
}

// Offers one candidate to the running best. Callers use near_init first, then call this for every
// name in reach, then tc_error_near. A tie keeps the earlier candidate, so the order of the calls
// decides between equals.
void near_consider(NearBest *b, const char *want, u32 want_len, const char *prefix, u32 prefix_len,
                   const char *cand, u32 cand_len) {
    if (cand_len == 0) return;
    // The wanted name itself is no suggestion, unless a prefix is put before it: then the text
    // offered differs from what was written.
    if (prefix_len == 0 && same_name(want, want_len, cand, cand_len)) return;
    if (want_len > 64 || cand_len > 64) return;
    u32 d = edit_distance(want, want_len, cand, cand_len);
    // Short names tolerate less: up to 4 letters allow one edit, longer ones two. With two edits
    // allowed, a three-letter name would match nearly anything.
    if (want_len > 4 ? d > 2 : d > 1) return;
    u32 c = d < 3 ? d : 3;
    u32 bonus = 0;
    // A candidate that continues the written name ranks ahead of a plain typo. For "coun" and
    // "count", d = 1 gives c = 1 and score 2 * 1 - 1 = 1, where another name one edit away scores
    // 2. The length test also keeps memcmp inside cand.
    if (want_len > 2 && want_len < cand_len && memcmp(cand, want, want_len) == 0) {
        c = (c + 1) / 2;
        bonus = 1;
    }
    u32 score = 2 * c - bonus;
    // The length limit bounds what is written to b->text at 158 characters and a terminator. A
    // candidate too long for it is passed over and the earlier best stays.
    if (score >= b->score || prefix_len + cand_len > 158) return;
    b->score = score;
    memcpy(b->text, prefix, prefix_len);
    memcpy(b->text + prefix_len, cand, cand_len);
    b->text[prefix_len + cand_len] = 0;
}

void tc_error_near(CheckState *s, SrcLoc loc, const char *message, const NearBest *b) {
    if (b && b->score <= 4) {
        // Large enough for the longest stored text: 14 characters before it, 158 of name, 2 after
        // it and the terminator make 175.
        char hint[200];
        snprintf(hint, sizeof hint, "did you mean '%s'?", b->text);
        tc_error_hint(s, loc, message, hint);
    } else {
        tc_error_hint(s, loc, message, nullptr);
    }
}

// Makes the check quiet until probe_end. The error counters are deliberately not in the save: they
// go on counting, and probe_type reads how far they moved. Since the state lives in the caller's
// ProbeSave, probes can nest as long as they end in reverse order.
void probe_begin(CheckState *s, ProbeSave *save) {
    save->diag = s->diag;
    save->had_error = s->had_error;
    save->quiet = s->quiet;
    save->local_count = s->local_count;
    s->diag = nullptr;
    s->quiet = true;
}

void probe_end(CheckState *s, const ProbeSave *save) {
    s->diag = save->diag;
    s->had_error = save->had_error;
    s->quiet = save->quiet;
    // Drops the locals the probe pushed. The name index still knows them at this point; local_sync
    // takes them out before the next indexed look-up.
    s->local_count = save->local_count;
}

// A probe is remembered for the current statement only (the constant-time
// walk empties the memo at its statements too). Completion lists at the first
// meeting of its marker, inside a probe or not, so a remembered probe never
// hides a marker not met yet; and a probe records no facts anyway. A
// statement may bind or retype locals in place, so the memo is emptied at every
// statement's start and end (probe_memo_clear). Within one statement's
// expressions the scope an expression sees is fixed by where it stands; the key
// adds the scope's length, the narrowings' count, the probed receiver, the
// function and the error flag the check reads. The parent expression is not in
// the key: check_expr sets its own before anything reads it. Nor is the
// nesting depth: a probe only counts the depth guard's error, and the check
// that reports walks the same depth itself.
const char *tc_prim_word(u32 tok) { return tok >= TOK_I8 && tok <= TOK_ANY ? zirk_token_text(tok) : nullptr; }

bool probe_memo_on(CheckState *s) { return s->arena != nullptr; }  // the memo lives in the arena

// Empties the memo in constant time. Raising the generation makes all bucket heads stale at once,
// and the entries' storage is used again from the start.
void probe_memo_clear(CheckState *s) {
    s->probe_memo_count = 0;
    s->probe_gen++;
}

static u32 memo_bucket(const AstExpr *e) {
    // Masking picks a bucket evenly only if PROBE_MEMO_BUCKETS is a power of two.
    return static_cast<u32>(zirk_ptr_hash(e)) & (PROBE_MEMO_BUCKETS - 1);
}

// The kind is compared as well as the node's address, so a node whose kind was changed in place
// since the probe does not match its old entry.
static bool memo_matches(const ProbeMemo *m, const CheckState *s, AstExpr *e, u32 what) {
    return m->e == e && m->what == what && m->kind == e->kind && m->local_count == s->local_count &&
           m->narrowing_count == s->narrowing_count && m->probing_receiver == s->probing_receiver &&
           m->cur_fn == s->cur_fn && m->had_error == s->had_error;
}

ProbeMemo *probe_memo_find(CheckState *s, AstExpr *e, u32 what) {
    if (!s->probe_bucket_head) return nullptr;
    u32 b = memo_bucket(e);
    // A head written under an older generation points at entries that no longer count, so the
    // bucket is read as empty.
    if (s->probe_bucket_gen[b] != s->probe_gen) return nullptr;
    // Heads and chains hold the entry's index plus one, which leaves 0 free to mean the end.
    for (u32 i = s->probe_bucket_head[b]; i; i = s->probe_memo[i - 1].chain)
        if (memo_matches(&s->probe_memo[i - 1], s, e, what)) return &s->probe_memo[i - 1];
    return nullptr;
}

// Adds an entry keyed by the state as it is now; the caller fills in the result. The pointer is
// good until the next add, which may move the array. Null means there was no room, and then the
// result is just not remembered.
ProbeMemo *probe_memo_add(CheckState *s, AstExpr *e, u32 what) {
    if (!s->probe_bucket_head) {
        s->probe_bucket_head = zirk_arena_table<u32>(tables_arena(s), PROBE_MEMO_BUCKETS);
        s->probe_bucket_gen = zirk_arena_table<u32>(tables_arena(s), PROBE_MEMO_BUCKETS);
        if (!s->probe_bucket_head || !s->probe_bucket_gen) {
            // With the head cleared, probe_memo_find keeps answering null and the next add tries
            // the allocation again. Leaving one of the two tables in place would let it index a
            // null one.
            s->probe_bucket_head = nullptr;
            return nullptr;
        }
        s->probe_gen++;  // generation 0 is what the fresh buckets hold
    }
    if (s->probe_memo_count == s->probe_memo_cap) {
        u32 cap = s->probe_memo_cap ? s->probe_memo_cap * 2 : 64;
        void *p = zirk_arena_realloc(tables_arena(s), s->probe_memo, (u64)s->probe_memo_cap * sizeof(ProbeMemo),
                                     (u64)cap * sizeof(ProbeMemo), alignof(ProbeMemo));
        if (!p) return nullptr;  // not remembered: only slower
        s->probe_memo = static_cast<ProbeMemo *>(p);
        s->probe_memo_cap = cap;
    }
    u32 b = memo_bucket(e);
    // The first use of a bucket in a generation resets it here, the work that probe_memo_clear put
    // off.
    if (s->probe_bucket_gen[b] != s->probe_gen) {
        s->probe_bucket_gen[b] = s->probe_gen;
        s->probe_bucket_head[b] = 0;
    }
    ProbeMemo *m = &s->probe_memo[s->probe_memo_count];
    memset(m, 0, sizeof *m);
    m->e = e;
    m->what = what;
    m->kind = e->kind;
    m->local_count = s->local_count;
    m->narrowing_count = s->narrowing_count;
    m->probing_receiver = s->probing_receiver;
    m->cur_fn = s->cur_fn;
    m->had_error = s->had_error;
    // The new entry goes to the front of its bucket's chain; the head then takes the raised count,
    // which is this entry's index plus one.
    m->chain = s->probe_bucket_head[b];
    s->probe_bucket_head[b] = ++s->probe_memo_count;
    return m;
}

// Finds the type of an expression without reporting anything. The error counters rise by the same
// amount whether the answer is computed or remembered, so callers that compare them see no
// difference.
Rtype *probe_type(Rtype *out, CheckState *s, AstExpr *e) {
    bool memo = e && probe_memo_on(s);
    if (memo) {
        if (const ProbeMemo *m = probe_memo_find(s, e, PROBE_MEMO_TYPE)) {
            *out = m->type;
            // Replays the errors of the first run. Without this a second probe of a faulty
            // expression would look as if it had succeeded.
            s->error_count += m->errors;
            s->silent_errors += m->silent;
            return out;
        }
    }
    // The entry is keyed by the scope as the probe starts and filled when it
    // ends, unless the memo was emptied meanwhile (a statement inside e).
    u32 gen = s->probe_gen, slot = 0;
    // The entry goes in before the check so that its key holds the scope at the start.
    // PROBE_MEMO_PENDING keeps a look-up for PROBE_MEMO_TYPE from finding it half filled. The slot
    // is kept as a number because probes nested in check_expr may move the array.
    if (memo && probe_memo_add(s, e, PROBE_MEMO_PENDING)) slot = s->probe_memo_count;
    u32 errors = s->error_count, silent = s->silent_errors;
    ProbeSave save;
    probe_begin(s, &save);
    check_expr(out, s, e);
    probe_end(s, &save);
    // If the memo was cleared during the check, this slot may by now belong to another expression,
    // so the result must not be written there.
    if (slot && gen == s->probe_gen && probe_memo_on(s)) {
        ProbeMemo *m = &s->probe_memo[slot - 1];
        m->what = PROBE_MEMO_TYPE;
        m->type = *out;
        // Stored as a difference, not a total, so that a hit can add it to whatever the counters
        // hold then.
        m->errors = s->error_count - errors;
        m->silent = s->silent_errors - silent;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Vector table and sizes

struct VecRow {
    const char *name;
    u32 name_len;  // every name is checked against these: the length first
    // The RK_ kind of one lane, the same value that goes into Rtype::lane_kind.
    u32 lane_kind;
    u32 lanes;
};

// Every row describes 16 bytes: 16 lanes of 1, 8 of 2, 4 of 4 or 2 of 8. A new row must keep to
// that, because type_vec derives the lane count by dividing 16 by the lane size.
static constexpr VecRow k_vecs[8] = {
    {"u8x16", 5, RK_U8, 16}, {"i8x16", 5, RK_I8, 16}, {"u16x8", 5, RK_U16, 8}, {"i16x8", 5, RK_I16, 8},
    {"u32x4", 5, RK_U32, 4}, {"i32x4", 5, RK_I32, 4}, {"u64x2", 5, RK_U64, 2}, {"i64x2", 5, RK_I64, 2},
};

// Runs at compile time, so a mistyped name length stops the build instead of making a vector type
// impossible to find.
static constexpr bool vec_lengths_right() {
    for (const VecRow &v : k_vecs) {
        u32 n = 0;
        while (v.name[n]) n++;
        if (n != v.name_len) return false;
    }
    return true;
}
static_assert(vec_lengths_right(), "each vector row holds its name's length");

// The name lengths the rows have, one bit each (every name is shorter than
// 32 bytes, or the shift would not compile): most names are none of them.
static constexpr u32 vec_length_bits() {
    u32 bits = 0;
    // All the present names have 5 letters, so the result is 1 << 5 = 32, a single bit. A row with
    // another length adds its own bit with no change here.
    for (const VecRow &v : k_vecs) bits |= 1u << v.name_len;
    return bits;
}
static constexpr u32 k_vec_length_bits = vec_length_bits();

Rtype *type_vec(Rtype *out, u32 lane_kind) {
    *out = rt(RK_VECTOR);
    out->lane_kind = lane_kind;
    // A lane kind of 0 returns before the division, so lanes keeps the value rt gave it.
    if (lane_kind == 0) return out;
    u32 size;
    switch (lane_kind) {
    case 1: case 2: case 6: size = 1; break;
    case 3: case 7: size = 2; break;
    case 4: case 8: case 10: size = 4; break;
    case 16: size = 24; break;
    case 18: case 20: case 22: case 24: size = 16; break;
    default: size = 8; break;
    }
    // Integer division: a size of 4 gives 4 lanes, 8 gives 2, 16 gives 1, and a size above 16
    // gives 0.
    out->lanes = 16 / size;
    return out;
}

// Builds the type []const u8, which prim_type uses for the written word string. If the element
// cannot be allocated the result is RK_ERROR, not a slice without its element.
Rtype *type_byte_view(Rtype *out, CheckState *s) {
    Rtype *e = rt_copy(s, rt(RK_U8));
    if (!e) {
        *out = rt(RK_ERROR);
        return out;
    }
    *out = rt(RK_SLICE);
    out->inner = e;
    out->is_const = 1;
    return out;
}

// ---------------------------------------------------------------------------
// Name indexes

bool nx_init(CheckState *s, NameIndex *x, u32 expected) { return nx_init_in(tables_arena(s), x, expected); }

// The indexes are filled to three quarters at most: the tables of a large
// module are a good part of the check's peak, and linear probing stays short
// at that load.
static bool ix_fits(u64 count, u64 cap) { return count * 4 <= cap * 3; }

// Makes an empty table with room for the expected names and one more. Capacities are powers of
// two, since the probing masks the hash. With 11 expected, 12 * 4 <= 16 * 3 holds and 16 slots do;
// with 12 expected, 52 > 48 and the table gets 32.
bool nx_init_in(ZirkArena *a, NameIndex *x, u32 expected) {
    u32 cap = 16;
    while (!ix_fits((u64)expected + 1, cap) && cap < (1u << 30)) cap *= 2;
    x->slots = zirk_arena_table<NameSlot>(a, cap);
    x->count = 0;
    // A capacity of 0 is the mark for "no table": nx_add then does nothing and nx_find answers -2,
    // which tells its caller to scan.
    x->cap = x->slots ? cap : 0;
    return x->cap != 0;
}

// The first entry of a name stays; adding the same name again changes nothing. Callers that want
// the last one to win must add in reverse, as variant_index_of does.
void nx_add(CheckState *s, NameIndex *x, const char *name, u32 len, u32 value) {
    if (!x->cap) return;
    // Growing before the table is three quarters full keeps some slots empty, and the probe loops
    // here and in nx_find rely on meeting an empty slot to stop.
    if (!ix_fits((u64)x->count + 1, x->cap)) {
        // Grow by rebuilding in a table twice the size.
        NameIndex old = *x;
        // Passing the old capacity as the expected count doubles the table: for 16, 17 * 4 = 68
        // does not fit in 16 slots (48) but does in 32 (96). The nested nx_add calls below
        // therefore do not grow it again.
        if (!nx_init(s, x, old.cap)) {
            *x = old;
            // A table that lacks a name would answer "absent" for it, which is worse than no table
            // at all, so the whole index is switched off.
            x->cap = 0;  // no room: the lookups scan from now on
            return;
        }
        for (u32 i = 0; i < old.cap; i++)
            if (old.slots[i].name) nx_add(s, x, old.slots[i].name, old.slots[i].len, old.slots[i].value);
    }
    u32 mask = x->cap - 1;
    for (u32 i = zirk_name_hash(name, len) & mask;; i = (i + 1) & mask) {
        zirk_work_add(1);
        NameSlot *e = &x->slots[i];
        if (!e->name) {
            // A null name marks a free slot, so a nameless entry is stored as the empty string to
            // keep its slot taken.
            e->name = name ? name : "";
            e->len = len;
            e->value = value;
            x->count++;
            return;
        }
        if (same_name(e->name, e->len, name, len)) return;
    }
}

// Adds items 0 .. count-1 in order, item i as value i, as nx_add of each in
// turn would (the same table, the same steps counted); name_at(i, &name,
// &len) gives an item's name, false for one left out. A long run of adds
// otherwise waits on memory at each one: an item's record is fetched
// 2 * RUN_AHEAD places on, its name hashed and its first slot fetched
// RUN_AHEAD places on.
template <typename NameAt, typename Touch>
static void nx_add_run(CheckState *s, NameIndex *x, u32 count, NameAt name_at, Touch touch) {
    if (!x->cap) return;
    // Room for the whole run is checked once, with duplicates counted as if they were new. After
    // that the table cannot move, so the prefetched slot addresses stay right.
    if (!ix_fits((u64)x->count + count, x->cap)) {
        // The table grows on the way: one by one.
        for (u32 i = 0; i < count; i++) {
            const char *n = nullptr;
            u32 len = 0;
            if (name_at(i, &n, &len)) nx_add(s, x, n, len, i);
        }
        return;
    }
    // One constant sets both distances: a record is touched 16 items before its insertion and
    // hashed 8 before it. The ring needs just the 8 items between staging and insertion.
    enum : u32 { RUN_AHEAD = 8 };
    struct Ahead {
        const char *name;
        u32 len, hash;
        bool on;
    } ring[RUN_AHEAD];
    u32 mask = x->cap - 1;
    // Reads an item's name, hashes it and asks for its first slot for writing. An item left out is
    // staged too, with on false, so ring places keep matching item numbers.
    auto stage = [&](u32 i) {
        Ahead *a = &ring[i % RUN_AHEAD];
        a->name = nullptr;
        a->len = 0;
        a->on = name_at(i, &a->name, &a->len);
        if (!a->on) return;
        a->hash = zirk_name_hash(a->name, a->len);
        __builtin_prefetch(&x->slots[a->hash & mask], 1);
    };
    // Warm-up: the main loop touches from item 16 and stages from item 8, so the items before
    // those are handled here.
    for (u32 i = 0; i < count && i < 2 * RUN_AHEAD; i++) touch(i);
    for (u32 i = 0; i < count && i < RUN_AHEAD; i++) stage(i);
    for (u32 i = 0; i < count; i++) {
        if (i + 2 * RUN_AHEAD < count) touch(i + 2 * RUN_AHEAD);
        // Copied out before the next stage call, which writes to the same ring place: (i + 8) % 8
        // equals i % 8.
        Ahead a = ring[i % RUN_AHEAD];
        if (i + RUN_AHEAD < count) stage(i + RUN_AHEAD);
        if (!a.on) continue;
        for (u32 k = a.hash & mask;; k = (k + 1) & mask) {
            zirk_work_add(1);
            NameSlot *e = &x->slots[k];
            if (!e->name) {
                e->name = a.name ? a.name : "";
                e->len = a.len;
                // The value is the item's own number, counting those left out, so it indexes the
                // caller's array directly.
                e->value = i;
                x->count++;
                break;
            }
            if (same_name(e->name, e->len, a.name, a.len)) break;
        }
    }
}

// Indexes the structs by name, the first of equal names staying. If the index has no table this
// does nothing, and build_indexes makes it later.
void ix_add_structs(CheckState *s) {
    nx_add_run(
        s, &s->index[IX_STRUCT], s->struct_count,
        [s](u32 i, const char **n, u32 *l) {
            *n = s->structs[i].name;
            *l = s->structs[i].name_len;
            return true;
        },
        [](u32) {});
}

// Three kinds of answer: the stored value, -1 when the name is surely absent, and -2 when there is
// no table. Callers must tell the last two apart, as -2 proves nothing and calls for a scan.
i32 nx_find(const NameIndex *x, const char *name, u32 len) {
    if (!x->cap) return -2;
    u32 mask = x->cap - 1;
    for (u32 i = zirk_name_hash(name, len) & mask;; i = (i + 1) & mask) {
        zirk_work_add(1);
        const NameSlot *e = &x->slots[i];
        if (!e->name) return -1;
        if (same_name(e->name, e->len, name, len)) return (i32)e->value;
    }
}

bool ix_init(CheckState *s, u32 kind, u32 expected) { return nx_init_in(tables_arena(s), &s->index[kind], expected); }
void ix_add(CheckState *s, u32 kind, const char *name, u32 len, u32 value) { nx_add(s, &s->index[kind], name, len, value); }
i32 ix_find(const CheckState *s, u32 kind, const char *name, u32 len) { return nx_find(&s->index[kind], name, len); }

static u32 ptr_hash(const void *p) { return static_cast<u32>(zirk_ptr_hash(p)); }

// Answers 0 for a key that is absent, for a null key and for an index without a table. Stored
// values should therefore start at 1, which is why fn_of_decl holds the function's index plus one.
u32 px_find(const PtrIndex *x, const void *key) {
    if (!x->cap || !key) return 0;
    u32 mask = x->cap - 1;
    for (u32 i = ptr_hash(key) & mask;; i = (i + 1) & mask) {
        zirk_work_add(1);
        if (!x->keys[i]) return 0;
        if (x->keys[i] == key) return x->values[i];
    }
}

bool px_init(CheckState *s, PtrIndex *x, u32 expected) { return px_init_in(tables_arena(s), x, expected); }

// The size rule is that of nx_init_in, but from 64 slots up. On failure *x is left as it was,
// since both arrays are tested before the new index is assigned.
bool px_init_in(ZirkArena *a, PtrIndex *x, u32 expected) {
    u32 cap = 64;
    while (!ix_fits((u64)expected + 1, cap) && cap < (1u << 30)) cap *= 2;
    PtrIndex n = {zirk_arena_table<const void *>(a, cap), zirk_arena_table<u32>(a, cap), cap, 0};
    if (!n.keys || !n.values) return false;
    *x = n;
    return true;
}

// Unlike nx_add, setting a key again replaces its value. A null key is ignored and counts as
// success, because null marks a free slot. False means the arena had no room to grow, and the
// index is then unchanged.
bool px_set(CheckState *s, PtrIndex *x, const void *key, u32 value) {
    if (!key) return true;
    // This also covers an index that was never set up: with a capacity of 0 nothing fits, so the
    // first set makes a table of 64.
    if (!ix_fits((u64)x->count + 1, x->cap)) {
        PtrIndex n = {nullptr, nullptr, x->cap ? x->cap * 2 : 64, 0};
        n.keys = zirk_arena_table<const void *>(tables_arena(s), n.cap);
        n.values = zirk_arena_table<u32>(tables_arena(s), n.cap);
        if (!n.keys || !n.values) return false;
        // The new table has twice the slots, so these nested calls find room and do not grow it.
        // The old arrays stay behind in the arena.
        for (u32 i = 0; i < x->cap; i++)
            if (x->keys[i]) px_set(s, &n, x->keys[i], x->values[i]);
        *x = n;
    }
    u32 mask = x->cap - 1;
    for (u32 i = ptr_hash(key) & mask;; i = (i + 1) & mask) {
        zirk_work_add(1);
        if (!x->keys[i]) {
            x->keys[i] = key;
            x->values[i] = value;
            x->count++;
            return true;
        }
        if (x->keys[i] == key) {
            x->values[i] = value;
            return true;
        }
    }
}

// Builds a variant index (later variants win: they are added first); null
// when the arena is out, and the caller then scans.
static NameIndex *variant_index_of(CheckState *s, NameIndex **slot, u32 count, const char *(*name_of)(void *, u32, u32 *),
                                   void *list) {
    // A slot that is set but has no capacity records an earlier failure. It is not tried again,
    // and the caller scans each time.
    if (*slot) return (*slot)->cap ? *slot : nullptr;
    NameIndex *x = zirk_arena_new<NameIndex>(tables_arena(s));
    if (!x) return nullptr;
    *slot = x;
    if (!nx_init(s, x, count)) return nullptr;
    // nx_add keeps the first entry of a name, so going backwards lets the last variant win. For
    // variants A, B, A the order is 2, 1, 0: A is stored as 2 and the final add of A is ignored.
    for (u32 v = count; v > 0; v--) {
        u32 len = 0;
        const char *name = name_of(list, v - 1, &len);
        nx_add(s, x, name, len, v - 1);
    }
    return x->cap ? x : nullptr;
}

// This and the next function read a name out of an untyped list, so that one look-up can serve
// both variant layouts. The list passed must be of the type cast to here.
static const char *enum_variant_name(void *list, u32 v, u32 *len) {
    AstEnumVariant *e = static_cast<AstEnumVariant *>(list) + v;
    *len = e->name_len;
    return e->name;
}

static const char *tagged_variant_name(void *list, u32 v, u32 *len) {
    AstTaggedVariant *e = static_cast<AstTaggedVariant *>(list) + v;
    *len = e->name_len;
    return e->name;
}

// The last variant of that name, through the index or by a scan.
static i32 variant_lookup(CheckState *s, NameIndex **slot, u32 count, const char *(*name_of)(void *, u32, u32 *),
                          void *list, const char *name, u32 len) {
    NameIndex *x = variant_index_of(s, slot, count, name_of, list);
    if (x) return nx_find(x, name, len);
    // The scan goes on after a match, so that it ends with the last variant of the name, the same
    // answer the index gives.
    i32 vi = -1;
    for (u32 v = 0; v < count; v++) {
        zirk_work_add(1);
        u32 vl = 0;
        const char *vn = name_of(list, v, &vl);
        if (same_name(vn, vl, name, len)) vi = (i32)v;
    }
    return vi;
}

// The index is built at the first look-up in an enum and kept in its entry. An enum number out of
// range gives -1, the same as an unknown variant.
i32 enum_variant_index(CheckState *s, u32 eidx, const char *name, u32 len) {
    if (eidx >= s->enum_count) return -1;
    TcEnum *en = &s->enums[eidx];
    return variant_lookup(s, &en->variant_index, en->variant_count, enum_variant_name, en->variants, name, len);
}

i32 tagged_variant_index(CheckState *s, u32 tidx, const char *name, u32 len) {
    if (tidx >= s->tagged_count) return -1;
    TcTagged *tg = &s->tagged[tidx];
    return variant_lookup(s, &tg->variant_index, tg->variant_count, tagged_variant_name, tg->variants, name, len);
}

// Finds the table entry of a declaration. The index stores positions plus one, so 0 means the
// declaration has no entry. Without an index the scan gives the first entry, which is also what
// the index is filled to hold.
TcFn *fn_entry_of(CheckState *s, AstFn *fn) {
    if (!fn) return nullptr;
    if (s->fn_of_decl.cap) {
        u32 k = px_find(&s->fn_of_decl, fn);
        return k ? &s->fns[k - 1] : nullptr;
    }
    for (u32 i = 0; i < s->fn_count; i++) {
        zirk_work_add(1);
        if (s->fns[i].decl == fn) return &s->fns[i];
    }
    return nullptr;
}

static bool any_method(const CheckState *s) {
    for (u32 i = 0; i < s->fn_count; i++)
        if (s->fns[i].has_receiver) return true;
    return false;
}

bool fn_indexes_room(CheckState *s, FnIndexes *x) { return fn_indexes_room_in(tables_arena(s), x); }

// Allocates all the tables up front from x->count and x->methods, which must be set before the
// call. Filling then needs no further memory, as each table has room for every function.
bool fn_indexes_room_in(ZirkArena *a, FnIndexes *x) {
    if (!nx_init_in(a, &x->by_name, x->count) || (x->methods && !nx_init_in(a, &x->free_by_name, x->count)) ||
        !px_init_in(a, &x->of_decl, x->count))
        return false;
    // Without methods there is no separate part for the free functions; fn_indexes_adopt uses
    // by_name for both look-ups.
    if (!x->methods) x->free_by_name = x->by_name;
    return true;
}

// The part numbers fn_indexes_fill accepts: 0 fills of_decl, 1 by_name, and 2 free_by_name, which
// exists only with methods. Each part writes one index, so no part depends on another having run.
u32 fn_indexes_parts(const FnIndexes *x) { return x->methods ? 3 : 2; }

// The same entries, in the same order, as build_indexes makes from the
// filled table (the array's functions are its entries); one index a part.
void fn_indexes_fill(void *arg, u32 part) {
    FnIndexes *x = static_cast<FnIndexes *>(arg);
    if (part == 0) {
        // px_set replaces an earlier value, so walking backwards leaves the first function of a
        // repeated declaration. The stored value is the position plus one.
        for (u32 i = x->count; i > 0; i--) px_set(x->s, &x->of_decl, x->fns[i - 1], i);
    } else {
        // The free functions only, in the second index of a module with methods.
        bool free_only = part == 2;
        AstFn **fns = x->fns;
        nx_add_run(
            x->s, free_only ? &x->free_by_name : &x->by_name, x->count,
            [fns, free_only](u32 i, const char **n, u32 *l) {
                // A method is left out but still uses up its number, so the values in the
                // free-function index are positions in the full function table.
                if (free_only && fns[i]->receiver) return false;
                *n = fns[i]->name;
                *l = fns[i]->name_len;
                return true;
            },
            [fns](u32 i) { __builtin_prefetch(fns[i]); });
    }
}

// Takes over the prepared indexes by copying their headers; the slots are shared, not duplicated.
// The flag makes build_indexes skip its own function indexes, so this has to come first.
void fn_indexes_adopt(CheckState *s, const FnIndexes *x) {
    s->fn_of_decl = x->of_decl;
    s->index[IX_FN] = x->by_name;
    s->index[IX_FREE_FN] = x->methods ? x->free_by_name : x->by_name;
    s->fn_indexes_made = true;
}

// Has two separate jobs: with tables it indexes the filled tables of functions and types, without
// it the module's constants and aliases. An index that finds no room keeps a capacity of 0, and
// its look-ups scan.
void build_indexes(CheckState *s, bool tables) {
    ZirkArena *a = tables_arena(s);
    if (!tables) goto lists;
    // Sized for every function at once: growing by doubling would leave the
    // smaller tables behind in the arena.
    if (!s->fn_indexes_made) px_init_in(a, &s->fn_of_decl, s->fn_count);
    s->record_room = s->fn_count;
    // The first entry of each declaration (a later one with the same
    // declaration stays out, as the scans found the first).
    for (u32 i = s->fn_count; i > 0 && !s->fn_indexes_made; i--)
        if (s->fns[i - 1].decl && !px_set(s, &s->fn_of_decl, s->fns[i - 1].decl, i)) {
            // A half-filled index would deny functions that exist. Without a capacity fn_entry_of
            // scans the table instead.
            s->fn_of_decl.cap = 0;
            break;
        }
    // The type and component indexes were made while the tables filled (their
    // names don't change after); one is made again only if it had no room.
    if (!s->index[IX_STRUCT].cap && ix_init(s, IX_STRUCT, s->struct_count))
        for (u32 i = 0; i < s->struct_count; i++) ix_add(s, IX_STRUCT, s->structs[i].name, s->structs[i].name_len, i);
    // A missing index is made and filled in table order, so the first entry of a name wins, as it
    // does in the fallback scans.
    if (!s->index[IX_ENUM].cap && ix_init(s, IX_ENUM, s->enum_count))
        for (u32 i = 0; i < s->enum_count; i++) ix_add(s, IX_ENUM, s->enums[i].name, s->enums[i].name_len, i);
    if (!s->index[IX_TAGGED].cap && ix_init(s, IX_TAGGED, s->tagged_count))
        for (u32 i = 0; i < s->tagged_count; i++) ix_add(s, IX_TAGGED, s->tagged[i].name, s->tagged[i].name_len, i);
    if (!s->index[IX_COMPONENT].cap && ix_init(s, IX_COMPONENT, s->component_count))
        for (u32 i = 0; i < s->component_count; i++)
            ix_add(s, IX_COMPONENT, s->components[i].name, s->components[i].name_len, i);
    // Without methods the free functions are all the functions: both look-ups
    // read one table (neither is added to after this).
    if (s->fn_indexes_made) return;
    if (!any_method(s)) {
        if (ix_init(s, IX_FN, s->fn_count))
            for (u32 i = 0; i < s->fn_count; i++) ix_add(s, IX_FN, s->fns[i].name, s->fns[i].name_len, i);
        // Copied after the filling, because the header carries the slots pointer and the count.
        // Adding to either index later would leave the two headers out of step.
        s->index[IX_FREE_FN] = s->index[IX_FN];
    } else if (ix_init(s, IX_FN, s->fn_count) && ix_init(s, IX_FREE_FN, s->fn_count)) {
        for (u32 i = 0; i < s->fn_count; i++) {
            ix_add(s, IX_FN, s->fns[i].name, s->fns[i].name_len, i);
            if (!s->fns[i].has_receiver) ix_add(s, IX_FREE_FN, s->fns[i].name, s->fns[i].name_len, i);
        }
    } else {
        // IX_FN may already have an empty table here, made before the second allocation failed.
        // Left on, it would answer "absent" for every function; without a capacity find_fn scans.
        s->index[IX_FN].cap = 0;
    }
    return;
lists:
    u32 n = 0, i = 0;
    for (AstConst *c = s->module->consts; c; c = c->next) n++;
    // An empty module still gets one element, so a null list can be taken to mean that the arena
    // had no room.
    s->const_list = zirk_arena_array<AstConst *>(s->arena, n ? n : 1);
    // The index is made only if the list exists, because its values are positions in that list.
    // module_const_named follows an index hit straight into const_list.
    if (s->const_list && ix_init(s, IX_CONST, n))
        for (AstConst *c = s->module->consts; c; c = c->next, i++) {
            s->const_list[i] = c;
            ix_add(s, IX_CONST, c->name, c->name_len, i);
        }
    // Both counters start again: n sizes the alias list and i numbers its entries.
    n = i = 0;
    for (AstTypeAlias *a = s->module->aliases; a; a = a->next) n++;
    s->alias_list = zirk_arena_array<AstTypeAlias *>(s->arena, n ? n : 1);
    if (s->alias_list && ix_init(s, IX_ALIAS, n))
        for (AstTypeAlias *a = s->module->aliases; a; a = a->next, i++) {
            s->alias_list[i] = a;
            ix_add(s, IX_ALIAS, a->name, a->name_len, i);
        }
}

// ---------------------------------------------------------------------------
// Lookups

static i32 canon(i32 c, u32 i) { return c >= 0 ? c : (i32)i; }

// Answers the entry's canonical index when it has one, so two entries for the same type resolve to
// one number and compare equal. Aliases are not followed; find_struct_aliased does that.
i32 find_struct(CheckState *s, const char *name, u32 len) {
    i32 k = ix_find(s, IX_STRUCT, name, len);
    if (k >= 0) return canon(s->structs[k].canonical, (u32)k);
    // -1 is final. Only -2, an index without a table, falls through to the scan.
    if (k == -1) return -1;
    for (u32 i = 0; i < s->struct_count; i++, zirk_work_add(1))
        if (same_name(s->structs[i].name, s->structs[i].name_len, name, len))
            return canon(s->structs[i].canonical, i);
    return -1;
}

i32 find_tagged(CheckState *s, const char *name, u32 len) {
    i32 k = ix_find(s, IX_TAGGED, name, len);
    if (k >= 0) return canon(s->tagged[k].canonical, (u32)k);
    if (k == -1) return -1;
    for (u32 i = 0; i < s->tagged_count; i++, zirk_work_add(1))
        if (same_name(s->tagged[i].name, s->tagged[i].name_len, name, len))
            return canon(s->tagged[i].canonical, i);
    return -1;
}

// The alias a name stands for, one step only. Callers that follow a chain need their own step
// limit, since aliases may name each other in a circle.
static AstTypeAlias *alias_named(CheckState *s, const char *name, u32 len) {
    i32 k = ix_find(s, IX_ALIAS, name, len);
    if (k == -1) return nullptr;
    if (k >= 0) return s->alias_list[k];
    for (AstTypeAlias *a = s->module->aliases; a; a = a->next)
        if (same_name(a->name, a->name_len, name, len)) return a;
    return nullptr;
}

bool is_type_alias(CheckState *s, const char *name, u32 len) { return alias_named(s, name, len) != nullptr; }

// Counts the nested alias steps of find_enum. It is per thread because checks may run side by
// side, and it is back at its old value when the outermost call returns.
static thread_local u32 g_find_enum_depth = 0;

// Unlike find_struct and find_tagged, this follows aliases by itself. With alias A naming B and B
// an enum, looking up A returns B's index.
i32 find_enum(CheckState *s, const char *name, u32 len) {
    i32 k = ix_find(s, IX_ENUM, name, len);
    if (k >= 0) return canon(s->enums[k].canonical, (u32)k);
    // -2 means no index. A scan without a match goes on to the aliases, just as an indexed -1
    // does.
    if (k == -2)
        for (u32 i = 0; i < s->enum_count; i++)
            if (same_name(s->enums[i].name, s->enums[i].name_len, name, len))
                return canon(s->enums[i].canonical, i);
    if (!s->module->aliases) return -1;
    AstTypeAlias *a = alias_named(s, name, len);
    if (!a || !a->type || a->type->kind != TREF_NAMED) return -1;
    // An alias of its own name would repeat the same look-up, so it is stopped here at once.
    // Longer circles, such as A to B to A, end at the limit of 16 steps below.
    if (same_name(a->type->name, a->type->name_len, name, len)) return -1;
    if (g_find_enum_depth >= 16) return -1;
    g_find_enum_depth++;
    i32 r = find_enum(s, a->type->name, a->type->name_len);
    g_find_enum_depth--;
    return r;
}

static i32 find_aliased(CheckState *s, const char *name, u32 len,
                        i32 (*finder)(CheckState *, const char *, u32)) {
    i32 r = finder(s, name, len);
    if (r >= 0) return r;
    const char *cur = name;
    u32 cur_len = len;
    // Walks at most 32 steps, so circular aliases end too. The finder then looks up whichever name
    // was reached and normally finds nothing.
    for (u32 step = 0; step < 32; step++) {
        AstTypeAlias *a = alias_named(s, cur, cur_len);
        if (!a || !a->type || a->type->kind != TREF_NAMED) {
            // The name is no alias at all, and the finder has already failed on it, so a second
            // look-up would be wasted.
            if (step == 0) return -1;
            break;
        }
        cur = a->type->name;
        cur_len = a->type->name_len;
    }
    // For A naming B naming struct S, the walk leaves cur at S, and this is the look-up that
    // succeeds. The names in between are not tried.
    return finder(s, cur, cur_len);
}

i32 find_struct_aliased(CheckState *s, const char *name, u32 len) {
    return find_aliased(s, name, len, find_struct);
}
i32 find_tagged_aliased(CheckState *s, const char *name, u32 len) {
    return find_aliased(s, name, len, find_tagged);
}

i32 find_component(CheckState *s, const char *name, u32 len) {
    i32 k = ix_find(s, IX_COMPONENT, name, len);
    if (k != -2) return k;
    for (u32 i = 0; i < s->component_count; i++)
        if (same_name(s->components[i].name, s->components[i].name_len, name, len)) return (i32)i;
    return -1;
}

// Finds functions and methods alike, the first of that name in table order. Calls by plain name
// should go through find_callable_fn.
i32 find_fn(CheckState *s, const char *name, u32 len) {
    i32 k = ix_find(s, IX_FN, name, len);
    if (k != -2) return k;
    for (u32 i = 0; i < s->fn_count; i++)
        if (same_name(s->fns[i].name, s->fns[i].name_len, name, len)) return (i32)i;
    return -1;
}

// Prefers a function without a receiver, so a method declared earlier cannot hide a free function
// of the same name. If there is none it falls back to find_fn, which may answer with a method; the
// caller has to check has_receiver.
i32 find_callable_fn(CheckState *s, const char *name, u32 len) {
    i32 k = ix_find(s, IX_FREE_FN, name, len);
    if (k >= 0) return k;
    if (k == -1) return find_fn(s, name, len);
    for (u32 i = 0; i < s->fn_count; i++)
        if (!s->fns[i].has_receiver && same_name(s->fns[i].name, s->fns[i].name_len, name, len))
            return (i32)i;
    return find_fn(s, name, len);
}

// ---------------------------------------------------------------------------
// The scope's name index

static const u32 k_no_slot = 0xffffffffu;

// The head entry of a name (inserted as k_no_slot when `add`), or null: when
// not adding and absent, or when the arena is out.
static u32 *local_head(CheckState *s, const char *name, u32 len, bool add) {
    NameIndex *x = &s->local_heads;
    // This table stays at most half full. From 64 slots it grows when the 33rd name comes in,
    // since 33 * 2 = 66. An empty index gets its first table here as well.
    if (add && (x->count + 1) * 2 > x->cap) {
        NameIndex old = *x;
        u32 cap = old.cap ? old.cap * 2 : 64;
        NameIndex n = {zirk_arena_table<NameSlot>(s->arena, cap), cap, 0};
        if (!n.slots) return nullptr;
        // Names whose every local is gone are dropped on the way.
        for (u32 i = 0; i < old.cap; i++) {
            const NameSlot *o = &old.slots[i];
            // Heads without a live local come from scopes that ended. Leaving them out keeps the
            // table from filling up with dead names.
            if (!o->name || o->value == k_no_slot) continue;
            // The names in the old table are all different, so the copy looks for a free slot and
            // compares nothing.
            u32 mask = cap - 1, j = zirk_name_hash(o->name, o->len) & mask;
            while (n.slots[j].name) j = (j + 1) & mask;
            n.slots[j] = *o;
            n.count++;
        }
        zirk_work_add(old.cap);
        *x = n;
    }
    if (!x->cap) return nullptr;
    u32 mask = x->cap - 1;
    for (u32 i = zirk_name_hash(name, len) & mask;; i = (i + 1) & mask) {
        zirk_work_add(1);
        NameSlot *e = &x->slots[i];
        if (!e->name) {
            if (!add) return nullptr;
            e->name = name ? name : "";
            e->len = len;
            // A new name starts with no local behind it; the caller then writes the slot. The
            // returned pointer is good until the next add, which may rebuild the table.
            e->value = k_no_slot;
            x->count++;
            return &e->value;
        }
        if (same_name(e->name, e->len, name, len)) return &e->value;
    }
}

// Undoes the slots past local_count: each name's head goes back to the local
// it hid.
static void local_sync(CheckState *s) {
    // Works from the newest slot down, so that each restored head is the one which was current
    // before that local came in. The names are read from locals past local_count, so this has to
    // run before those slots are written again.
    while (s->local_synced > s->local_count) {
        u32 slot = --s->local_synced;
        CheckLocal *l = &s->locals[slot];
        u32 *head = local_head(s, l->name, l->name_len, false);
        // The head is put back only if it still names this slot; a head that is gone or points
        // elsewhere is left alone.
        if (head && *head == slot) *head = s->local_prev[slot];
    }
}

// The index is usable once it has its arrays; without them the look-ups scan.
static bool local_index_ready(CheckState *s) {
    // The arrays wait for the first need, and for a scope capacity to size them by.
    if (!s->local_prev && s->local_capacity) {
        s->local_prev = zirk_arena_array<u32>(tables_arena(s), s->local_capacity);
        // The empty name is just an excuse to create the table. Its head holds no slot, so it does
        // not count as a local.
        if (s->local_prev) local_head(s, "", 0, true);  // allocates the table
    }
    return s->local_prev && s->local_heads.cap;
}

// Makes room for at least need locals by moving them to new arrays. Pointers got earlier from
// find_local still point into the old array, so look the local up again after calling this. On
// false nothing has been replaced.
bool ensure_local_room(CheckState *s, u32 need) {
    if (need <= s->local_capacity) return true;
    // Only live locals are copied below, and undoing a dropped local needs its name, so the
    // undoing must come first.
    local_sync(s);
    CheckLocal *locals = zirk_arena_array<CheckLocal>(tables_arena(s), need);
    u32 *prev = s->local_prev ? zirk_arena_array<u32>(tables_arena(s), need) : nullptr;
    if (!locals || (s->local_prev && !prev)) return false;
    if (s->local_count) memcpy(locals, s->locals, s->local_count * sizeof *locals);
    // After the sync local_synced is no larger than local_count, so every link copied here belongs
    // to a live local.
    if (prev && s->local_synced) memcpy(prev, s->local_prev, s->local_synced * sizeof *prev);
    s->locals = locals;
    if (prev) s->local_prev = prev;
    s->local_capacity = need;
    return true;
}

// A scope of fewer locals is scanned from its newest: a few compares of
// lengths beat hashing the name. The index is made when the scope grows to
// this many, and kept until the next body starts.
static const u32 k_index_from = 16;

static bool local_index_on(CheckState *s) {
    if (s->local_indexed) return local_index_ready(s);
    // The test runs before a push, hence the + 1: the index is made when the 16th local comes in,
    // with 15 already in place.
    if (s->local_count + 1 < k_index_from || !local_index_ready(s)) return false;
    // Nothing is in the index yet (it was emptied when it went off): every
    // live local goes in, oldest first.
    for (u32 slot = 0; slot < s->local_count; slot++) {
        CheckLocal *l = &s->locals[slot];
        u32 *head = local_head(s, l->name, l->name_len, true);
        if (!head) {
            // local_index_ready is false from here on, even though local_prev exists, so a
            // half-filled index is not read.
            s->local_heads.cap = 0;  // the arena is out: scan from now on
            return false;
        }
        // The head found becomes the local this one hides, and then the head moves to this slot.
        // Oldest first is needed for the chains to run from newest to oldest.
        s->local_prev[slot] = *head;
        *head = slot;
    }
    s->local_synced = s->local_count;
    s->local_indexed = true;
    return true;
}

// Takes every local out of the index but keeps the table for the next body. local_index_on builds
// it anew when a scope is large enough.
void local_index_off(CheckState *s) {
    if (!s->local_indexed) return;
    u32 count = s->local_count;
    // A count of 0 makes local_sync undo all slots. The true count goes back right after, since
    // the locals themselves are still there.
    s->local_count = 0;
    local_sync(s);  // every head back to no slot
    s->local_count = count;
    s->local_indexed = false;
}

// Goes from the newest local back, so an inner local hides an outer one of the same name.
static CheckLocal *scan_local(CheckState *s, const char *name, u32 len) {
    for (u32 i = s->local_count; i > 0; i--) {
        zirk_work_add(1);
        const CheckLocal *l = &s->locals[i - 1];
        if (same_name(l->name, l->name_len, name, len)) return &s->locals[i - 1];
    }
    return nullptr;
}

// The innermost live local of that name, or null. The pointer goes into s->locals and does not
// survive a move by ensure_local_room.
CheckLocal *find_local(CheckState *s, const char *name, u32 len) {
    if (!s->local_indexed) return scan_local(s, name, len);
    if (local_index_ready(s)) {
        // Scopes and probes end by simply lowering local_count, so the index may still hold locals
        // that are gone. Without this step a dead local could be found.
        local_sync(s);
        u32 *head = local_head(s, name, len, false);
        return head && *head != k_no_slot ? &s->locals[*head] : nullptr;
    }
    // Reached when the index was in use and then lost its table for want of room.
    for (u32 i = s->local_count; i > 0; i--) {
        zirk_work_add(1);
        if (same_name(s->locals[i - 1].name, s->locals[i - 1].name_len, name, len)) return &s->locals[i - 1];
    }
    return nullptr;
}

// Finds the oldest declared local of the name, where find_local finds the newest of any sort.
CheckLocal *find_declared_local(CheckState *s, const char *name, u32 len) {
    if (s->local_indexed && local_index_ready(s)) {
        local_sync(s);
        u32 *head = local_head(s, name, len, false);
        CheckLocal *found = nullptr;
        // The chain runs from newest to oldest, so the search goes to its end and the last hit is
        // the oldest. The scan below starts at the oldest and can stop at its first hit.
        for (u32 i = head ? *head : k_no_slot; i != k_no_slot; i = s->local_prev[i]) {
            zirk_work_add(1);
            if (s->locals[i].declared) found = &s->locals[i];
        }
        return found;
    }
    for (u32 i = 0; i < s->local_count; i++) {
        zirk_work_add(1);
        CheckLocal *l = &s->locals[i];
        if (l->declared && same_name(l->name, l->name_len, name, len)) return l;
    }
    return nullptr;
}

TcGlobal *find_global(CheckState *s, const char *name, u32 len) {
    i32 k = ix_find(s, IX_GLOBAL, name, len);
    if (k >= 0) return &s->globals[k];
    if (k == -1) return nullptr;
    for (u32 i = 0; i < s->global_count; i++, zirk_work_add(1))
        if (same_name(s->globals[i].name, s->globals[i].name_len, name, len)) return &s->globals[i];
    return nullptr;
}

AstImport *find_import_alias(CheckState *s, const char *name, u32 len) {
    // A local or global hides an import alias of the same name, so those are asked first.
    if (find_local(s, name, len) || find_global(s, name, len)) return nullptr;
    for (AstImport *im = s->module->imports; im; im = im->next)
        if (!im->style_import && same_name(im->alias, im->alias_len, name, len)) return im;
    return nullptr;
}

bool unknown_alias(CheckState *s, const char *name, u32 len) {
    // Just the part before the first dot is compared: for "ui.Button" n stops at 2 and "ui" is
    // looked up. A name without a dot is compared whole.
    u32 n = 0;
    while (n < len && name[n] != '.') n++;
    for (AstImport *im = s->module->imports; im; im = im->next)
        if (!im->style_import && same_name(im->alias, im->alias_len, name, n)) return im->host_unknown != 0;
    return false;
}

// Tells whether a module declares the type without pub. The first declaration found decides, in
// the order of the loops, and declarations that came in as stubs do not count as private. A name
// the module does not declare gives false.
bool private_type_of(AstModule *m, const char *name, u32 len) {
    for (AstStruct *d = m->structs; d; d = d->next)
        if (same_name(d->name, d->name_len, name, len)) return !d->stub_origin && !d->is_pub;
    for (AstEnum *d = m->enums; d; d = d->next)
        if (same_name(d->name, d->name_len, name, len)) return !d->stub_origin && !d->is_pub;
    for (AstTagged *d = m->tagged; d; d = d->next)
        if (same_name(d->name, d->name_len, name, len)) return !d->stub_origin && !d->is_pub;
    for (AstUnion *d = m->unions; d; d = d->next)
        if (same_name(d->name, d->name_len, name, len)) return !d->is_pub;
    for (AstTypeAlias *d = m->aliases; d; d = d->next)
        if (same_name(d->name, d->name_len, name, len)) return !d->stub_origin && !d->is_pub;
    for (AstComponent *d = m->components; d; d = d->next)
        if (same_name(d->name, d->name_len, name, len)) return !d->is_stub && !d->is_pub;
    return false;
}

// Looks at the module alone. A local of the same name is not considered here; is_module_const does
// that.
AstConst *module_const_named(CheckState *s, const char *name, u32 len) {
    i32 k = ix_find(s, IX_CONST, name, len);
    if (k == -1) return nullptr;
    if (k >= 0) return s->const_list[k];
    for (AstConst *c = s->module->consts; c; c = c->next)
        if (same_name(c->name, c->name_len, name, len)) return c;
    return nullptr;
}

bool is_module_const(CheckState *s, const char *name, u32 len) {
    if (find_local(s, name, len)) return false;
    return module_const_named(s, name, len) != nullptr;
}

void push_local(CheckState *s, const CheckLocal *l) {
    // A full scope drops the local without a word, so callers must call ensure_local_room first.
    if (s->local_count >= s->local_capacity) return;
    if (local_index_on(s)) {
        // Dropped locals have to leave the index before their slots are reused, because local_sync
        // reads their names from those very slots.
        local_sync(s);
        u32 *head = local_head(s, l->name, l->name_len, true);
        if (head) {
            // Remembers the local this one hides, so that local_sync can bring it back when the
            // scope ends.
            s->local_prev[s->local_count] = *head;
            *head = s->local_count;
            s->local_synced = s->local_count + 1;
        } else {
            // local_indexed stays true, but without a capacity the index is not ready, and
            // find_local takes its scan at the end.
            s->local_heads.cap = 0;  // the arena is out: scan from now on
        }
    }
    if (l->method_of) s->method_locals = true;
    s->locals[s->local_count++] = *l;
}

// The component a written type names, either directly or through one pointer, or null. Aliases are
// followed for up to 8 steps.
AstComponent *component_of_type_ref(CheckState *s, AstTypeRef *ref) {
    if (!ref) return nullptr;
    bool pointer = ref->kind == TREF_POINTER;
    if (pointer) ref = ref->elem;
    if (!ref || ref->kind != TREF_NAMED) return nullptr;
    const char *name = ref->name;
    u32 len = ref->name_len;
    for (u32 step = 0; step < 8; step++) {
        AstTypeAlias *a = alias_named(s, name, len);
        AstTypeRef *to = a ? a->type : nullptr;
        // An alias of a pointer to a component names it as the pointer does.
        if (to && to->kind == TREF_POINTER && !pointer) {
            pointer = true;
            to = to->elem;
        }
        if (!to || to->kind != TREF_NAMED) break;
        name = to->name;
        len = to->name_len;
    }
    i32 c = find_component(s, name, len);
    return c >= 0 ? s->components[c].decl : nullptr;
}

// ---------------------------------------------------------------------------
// Resolution

static Rtype *prim_type(Rtype *out, CheckState *s, AstTypeRef *ref) {
    switch (ref->prim) {
    case TOK_I8: *out = rt(RK_I8); break;
    case TOK_I16: *out = rt(RK_I16); break;
    case TOK_I32: *out = rt(RK_I32); break;
    case TOK_I64: *out = rt(RK_I64); break;
    case TOK_U8: *out = rt(RK_U8); break;
    case TOK_U16: *out = rt(RK_U16); break;
    case TOK_U32: *out = rt(RK_U32); break;
    case TOK_U64: *out = rt(RK_U64); break;
    case TOK_F32: *out = rt(RK_F32); break;
    case TOK_F64: *out = rt(RK_F64); break;
    case TOK_BOOL: *out = rt(RK_BOOL); break;
    case TOK_VOID: *out = rt(RK_VOID); break;
    case TOK_STRING:
        // The written word string means a read-only byte slice; other uses of this token mean
        // RK_STRING.
        if (ref->is_string_word) return type_byte_view(out, s);
        *out = rt(RK_STRING);
        break;
    case TOK_COLOR: *out = rt(RK_COLOR); break;
    case TOK_ANY:
        // The report is made here, and the error type below lets the check go on with the rest of
        // the type.
        tc_report_any(s, ref);
        *out = rt(RK_ERROR);
        break;
    default: *out = rt(RK_ERROR); break;
    }
    return out;
}

// Compares the written name itself. A component behind an alias is not recognised by this test.
static bool named_component(CheckState *s, AstTypeRef *ref) {
    return ref && ref->kind == TREF_NAMED && find_component(s, ref->name, ref->name_len) >= 0;
}

static Rtype *resolve_named(Rtype *out, CheckState *s, AstTypeRef *ref, bool lenient);

// Goes by the identity of the node, not its text: the same type written in two places is checked
// twice.
static bool fallible_checked(CheckState *s, AstTypeRef *ref) {
    for (u32 i = 0; i < s->checked_fallible_count; i++)
        if (s->checked_fallible[i] == ref) return true;
    return false;
}

void note_fallible_checked(CheckState *s, AstTypeRef *ref) {
    if (s->checked_fallible_count == s->checked_fallible_cap) {
        u32 cap = s->checked_fallible_cap ? s->checked_fallible_cap * 2 : 16;
        AstTypeRef **n = zirk_arena_array<AstTypeRef *>(s->arena, cap);
        // Without room the node is not remembered and is simply checked again next time.
        if (!n) return;
        if (s->checked_fallible_count)
            memcpy(n, s->checked_fallible, s->checked_fallible_count * sizeof *n);
        s->checked_fallible = n;
        s->checked_fallible_cap = cap;
    }
    s->checked_fallible[s->checked_fallible_count++] = ref;
}

static Rtype *resolve_inner(Rtype *out, CheckState *s, AstTypeRef *ref, bool lenient);

// Resolves and copies one nested part; null (with *fail set) on arena failure.
static Rtype *resolve_part(CheckState *s, AstTypeRef *ref, bool lenient, bool *fail) {
    Rtype t;
    resolve_inner(&t, s, ref, lenient);
    Rtype *p = rt_copy(s, t);
    // The flag is added to, never cleared, so one call after another can share it and the caller
    // tests once at the end.
    if (!p) *fail = true;
    return p;
}

static Rtype *resolve_inner(Rtype *out, CheckState *s, AstTypeRef *ref, bool lenient) {
    // No written type means void. Function types use this: an omitted result arrives here as null.
    if (!ref) {
        *out = rt(RK_VOID);
        return out;
    }
    // Lenient handling is for a name at the top or one reached through aliases; the nested parts
    // below are all resolved with false.
    if (lenient && ref->kind == TREF_NAMED) return resolve_named(out, s, ref, true);
    // A refused level was not counted, so this return must not pass through depth_leave.
    // depth_enter has made the report.
    if (!depth_enter(s, ref->loc)) {
        *out = rt(RK_ERROR);
        return out;
    }
    bool fail = false;
    switch (ref->kind) {
    case TREF_PRIMITIVE: prim_type(out, s, ref); break;
    case TREF_POINTER: {
        // A pointer to a component is the same type as the component's bare name, so the name is
        // resolved and the pointer's own flags are not looked at.
        if (named_component(s, ref->elem)) {
            resolve_named(out, s, ref->elem, false);
            break;
        }
        Rtype *in = resolve_part(s, ref->elem, false, &fail);
        *out = rt(RK_PTR);
        // May be null if the arena ran out. That is harmless because fail is set, and the type is
        // replaced by RK_ERROR before it is returned.
        out->inner = in;
        out->is_const = ref->is_const;
        out->non_null = ref->is_nonnull;
        out->is_volatile = ref->is_volatile;
        if (ref->is_volatile) s->uses_volatile = true;
        break;
    }
    case TREF_SLICE: {
        check_component_held(s, ref, ref->elem);
        Rtype *in = resolve_part(s, ref->elem, false, &fail);
        *out = rt(RK_SLICE);
        out->inner = in;
        out->is_const = ref->is_const;
        break;
    }
    case TREF_ARRAY: {
        check_component_held(s, ref, ref->elem);
        Rtype *in = resolve_part(s, ref->elem, false, &fail);
        u32 length = 0;
        AstExpr *sz = ref->size;
        if (sz && sz->kind == EXPR_INT) {
            length = (u32)sz->int_value;
        } else if (sz && sz->kind == EXPR_IDENT) {
            // The constant has to hold an integer literal directly: with N set to 4, [N]u8 gets
            // length 4. Any other value, or an unknown name, is reported and the length stays 0.
            AstConst *c = module_const_named(s, sz->name, sz->name_len);
            if (c && c->value && c->value->kind == EXPR_INT) {
                length = (u32)c->value->int_value;
            } else {
                tc_errorf(s, ref->loc, "array size '%.*s' is not an integer constant of this module",
                          (int)sz->name_len, sz->name);
            }
        }
        *out = rt(RK_ARRAY);
        out->inner = in;
        out->length = length;
        break;
    }
    case TREF_OPTIONAL: {
        check_component_held(s, ref, ref->elem);
        Rtype v;
        resolve_inner(&v, s, ref->elem, false);
        // An optional pointer is not wrapped: it stays an RK_PTR with nullable set, and loses
        // non_null, which would contradict it.
        if (v.kind == RK_PTR) {
            v.nullable = 1;
            v.non_null = 0;
            // The element was written as something other than a pointer, such as an alias of one.
            // The tree itself is rewritten to the pointer, so later readers of ref see the plain
            // form.
            if (ref->elem && ref->elem->kind != TREF_POINTER) {
                AstTypeRef *spelled = type_ref_of(s, v, ref->elem->loc);
                // v is nullable by now, so type_ref_of spells it as an optional around a pointer.
                // ref is that optional already, so the outer layer comes off to avoid a second
                // one.
                if (spelled && spelled->kind == TREF_OPTIONAL) spelled = spelled->elem;
                if (spelled) ref->elem = spelled;
            }
            *out = v;
        } else if (v.kind == RK_OPTIONAL) {
            tc_errorf(s, ref->loc, "nested optionals are forbidden");
            *out = v;
        } else if (v.kind == RK_ERROR) {
            *out = v;
        } else {
            bool refused = false;
            if (v.kind == RK_ARRAY) {
                const Rtype *e = v.inner;
                u32 guard = 0;
                while (e && e->kind == RK_ARRAY && guard++ < 64) e = e->inner;
                if (e && e->kind == RK_OPTIONAL && e->inner && e->inner->kind == RK_ARRAY) refused = true;
            }
            if (refused) {
                tc_errorf(s, ref->loc,
                          "an optional array of optional arrays (?[N]?[M]T) is not supported: make the "
                          "element a struct holding the ?[M]T");
                *out = rt(RK_ERROR);
            } else {
                Rtype *in = rt_copy(s, v);
                if (!in) fail = true;
                *out = rt(RK_OPTIONAL);
                out->inner = in;
            }
        }
        break;
    }
    case TREF_ERROR_UNION: {
        Rtype *a = resolve_part(s, ref->value, false, &fail);
        Rtype *b = resolve_part(s, ref->err_type, false, &fail);
        *out = rt(RK_FALLIBLE);
        out->inner = a;
        out->second = b;
        break;
    }
    case TREF_FN: {
        Rtype *params = nullptr;
        // For RK_FN, inner is an array of param_count types, not a single one. Code that walks
        // types must treat it apart from the other kinds.
        if (ref->param_count) {
            params = zirk_arena_array<Rtype>(s->arena, ref->param_count);
            if (!params) fail = true;
            for (u32 i = 0; params && i < ref->param_count; i++) resolve_inner(&params[i], s, ref->params[i], false);
        }
        Rtype *res = resolve_part(s, ref->result, false, &fail);
        if (ref->result && ref->result->kind == TREF_ERROR_UNION && res && !fallible_checked(s, ref->result)) {
            // The flag is cleared for the side check and joined with the old value afterwards, so
            // the check starts clean and an earlier error is not forgotten.
            bool old = s->had_error;
            s->had_error = false;
            u32 before = s->error_count;
            check_fallible_sides(s, ref->result, *res);
            bool reported = s->error_count != before;
            s->had_error = old || s->had_error;
            // Remembered only when a message could be printed. A quiet probe meets the error too,
            // and marking the node then would swallow the later report.
            if (reported && s->diag) note_fallible_checked(s, ref->result);
        }
        *out = rt(RK_FN);
        out->inner = params;
        out->second = res;
        out->param_count = ref->param_count;
        out->is_extern = ref->is_extern;
        break;
    }
    case TREF_NAMED: resolve_named(out, s, ref, false); break;
    // A component value is a pointer without an inner type; rtype_name and type_ref_of expect this
    // and test inner.
    case TREF_COMPONENT: *out = rt(RK_PTR); break;
    case TREF_EVENT: {
        Rtype *params = nullptr;
        if (ref->param_count) {
            params = zirk_arena_array<Rtype>(s->arena, ref->param_count);
            if (!params) fail = true;
            for (u32 i = 0; params && i < ref->param_count; i++) resolve_inner(&params[i], s, ref->params[i], false);
        }
        // An event is a function type with the result fixed to void and is_event set, so code for
        // RK_FN handles it too.
        Rtype *res = rt_copy(s, rt(RK_VOID));
        if (!res) fail = true;
        *out = rt(RK_FN);
        out->inner = params;
        out->second = res;
        out->param_count = ref->param_count;
        out->is_event = 1;
        break;
    }
    default: *out = rt(RK_ERROR); break;
    }
    // Pairs with the depth_enter above. The cases therefore leave with break and do not return.
    depth_leave(s);
    if (fail) {
        // A type whose parts the arena could not hold: reported, never passed.
        check_oom(s, ref->loc);
        *out = rt(RK_ERROR);
    }
    return out;
}

// The order of the look-ups decides when names collide: vector types come before the module's own
// types, then structs, enums, tagged types, components and aliases.
static Rtype *resolve_named(Rtype *out, CheckState *s, AstTypeRef *ref, bool lenient) {
    const char *name = ref->name;
    u32 len = ref->name_len;
    if (cmp_type_name(s, ref)) {  // completion at the marker
        // Counted apart from the ordinary errors, as nothing is reported for the marker;
        // probe_type replays this count too.
        s->silent_errors++;
        *out = rt(RK_ERROR);
        return out;
    }
    sym_type_name(s, ref);  // hover facts of named type references
    // These words are type names only while s->unit is set. Elsewhere they go on to the ordinary
    // look-ups.
    if (s->unit && (name_is(name, len, "module") || name_is(name, len, "type") || name_is(name, len, "attr"))) {
        *out = rt(RK_CT_HANDLE);
        return out;
    }
    u32 lane = 0, lanes = 0;
    if (zirk_vec_type_by_name(name, len, &lane, &lanes)) {
        *out = rt(RK_VECTOR);
        out->lane_kind = lane;
        out->lanes = lanes;
        return out;
    }
    i32 i = find_struct(s, name, len);
    if (i >= 0) {
        *out = rt(RK_STRUCT);
        out->index = (u32)i;
        return out;
    }
    i = find_enum(s, name, len);
    if (i >= 0) {
        *out = rt(RK_ENUM);
        out->index = (u32)i;
        return out;
    }
    i = find_tagged(s, name, len);
    if (i >= 0) {
        *out = rt(RK_TAGGED);
        out->index = (u32)i;
        return out;
    }
    // A lenient look-up passes over components for now, so an alias of the same name is tried
    // first. The strict retry at the end finds the component.
    if (!lenient && find_component(s, name, len) >= 0) {
        *out = rt(RK_PTR);
        return out;
    }
    AstTypeAlias *a = alias_named(s, name, len);
    if (a) {
        // Circular aliases such as A to B to A nest until this limit of 32 and are reported there,
        // which keeps the recursion finite.
        if (s->alias_depth >= 32) {
            spot_report(s, s->alias_use, "recursive type alias");
            *out = rt(RK_ERROR);
            return out;
        }
        // Saved at the outermost alias only, so that the report about recursion points to where
        // the type was used and not somewhere inside the circle.
        if (s->alias_depth == 0) s->alias_use = ref->loc;
        s->alias_depth++;
        if (lenient) resolve_type_ref_lenient(out, s, a->type);
        else resolve_type_ref(out, s, a->type);
        s->alias_depth--;
        return out;
    }
    if (lenient) {
        // Catches integer widths that do not exist, such as u7 or i128: a u or i followed by one
        // to three digits. All the look-ups have failed by this point, so a declared type with
        // such a name is not affected.
        if (len >= 2 && len <= 4 && (name[0] == 'u' || name[0] == 'i')) {
            bool digits = true;
            for (u32 k = 1; k < len; k++)
                if (name[k] < '0' || name[k] > '9') digits = false;
            if (digits) {
                tc_errorf(s, ref->loc,
                          "'%.*s' is not a type: integers are 8, 16, 32 or 64 bits, and zirk has no "
                          "bitfields. Declare the integer that holds the bits and read and write them "
                          "with shifts and masks",
                          (int)len, name);
                *out = rt(RK_ERROR);
                return out;
            }
        }
        // The strict pass repeats the look-ups, now with components, and reports the name if it is
        // still unknown.
        return resolve_named(out, s, ref, false);
    }
    tc_report_unknown_type(s, ref);
    *out = rt(RK_ERROR);
    return out;
}

Rtype *resolve_type_ref(Rtype *out, CheckState *s, AstTypeRef *ref) {
    return resolve_inner(out, s, ref, false);
}

// Differs from the strict form for names: components are tried last, and an integer width that
// does not exist gets its own message.
Rtype *resolve_type_ref_lenient(Rtype *out, CheckState *s, AstTypeRef *ref) {
    return resolve_inner(out, s, ref, true);
}

// ---------------------------------------------------------------------------
// Spelling

struct TextBuf {
    char buf[512];
    // Length without the terminator, at most 511.
    u32 len;
};

static void tb_add(TextBuf *b, const char *t) {
    u32 n = (u32)strlen(t);
    // Cuts the text to what fits before the terminator: with len 500 and 20 more characters, n
    // becomes 511 - 500 = 11. Once the buffer is full, later pieces add nothing.
    if (b->len + n >= sizeof b->buf) n = (u32)sizeof b->buf - 1 - b->len;
    memcpy(b->buf + b->len, t, n);
    b->len += n;
    b->buf[b->len] = 0;
}

// A table name as a user reads it: the compile-time prelude's "__ct_" names
// without their prefix; an imported declaration's hidden name (it holds a
// '~') as its file's base name, '.', and the declared name.
static const char *shown_type_name(CheckState *s, const char *name, u32 len, const char *decl_file,
                                   const char *decl_name, u32 decl_len) {
    if (len >= 6 && memcmp(name, "__ct_", 5) == 0) {
        name += 5;
        len -= 5;
    }
    if (memchr(name, '~', len) && decl_file && decl_name) {
        const char *base = decl_file;
        // Takes both kinds of slash as separators, so paths in either style give the base name.
        for (const char *p = decl_file; *p; p++)
            if (*p == '/' || *p == '\\') base = p + 1;
        u32 bl = (u32)strlen(base);
        if (bl >= 5 && memcmp(base + bl - 5, ".zirk", 5) == 0) bl -= 5;
        // For the file "lib/forms.zirk" and the declared name "Box" the result is "forms.Box".
        return arena_printf(s, "%.*s.%.*s", (int)bl, base, (int)decl_len, decl_name);
    }
    char *p = zirk_arena_strndup(s->arena, name, len);
    return p ? p : "?";
}

// Indexed by kind, so the order must follow the RK_ values from RK_VOID to RK_F64. prim_tok in
// type_ref_of depends on the same order.
static const char *prim_names[] = {"void", "bool", "i8",  "i16", "i32",    "i64",
                                   "u8",   "u16",  "u32", "u64", "f32",    "f64"};

const char *fn_type_name(CheckState *s, const Rtype *params, u32 count, const Rtype *result,
                         bool is_extern) {
    TextBuf b;
    b.len = 0;
    b.buf[0] = 0;
    tb_add(&b, is_extern ? "extern fn(" : "fn(");
    // Without a parameter array the list prints as empty, whatever the count says.
    for (u32 i = 0; i < count && params; i++) {
        if (i) tb_add(&b, ", ");
        tb_add(&b, rtype_name(s, params[i]));
    }
    tb_add(&b, ")");
    // A void result is left out, which is also how it may be written: "fn(i32)" and not "fn(i32)
    // -> void".
    if (result && result->kind != RK_VOID) {
        tb_add(&b, " -> ");
        tb_add(&b, rtype_name(s, *result));
    }
    char *p = zirk_arena_strndup(s->arena, b.buf, b.len);
    return p ? p : "fn(...)";
}

static thread_local u32 g_name_depth;  // nesting of rtype_name: deep types are cut short

static const char *rtype_name_in(CheckState *s, Rtype t);

const char *rtype_name(CheckState *s, Rtype t) {
    // Bounds both the recursion and the text. Beyond 64 levels the inner part shows as "...".
    if (g_name_depth >= 64) return "...";
    g_name_depth++;
    const char *r = rtype_name_in(s, t);
    g_name_depth--;
    return r;
}

static const char *rtype_name_in(CheckState *s, Rtype t) {
    if (t.kind <= RK_F64) return prim_names[t.kind];
    switch (t.kind) {
    case RK_STRING: return "string";
    case RK_COLOR: return "color";
    case RK_ERROR: return "<error>";
    case RK_CT_HANDLE: return "type";
    case RK_PTR: {
        // A pointer without an inner type, as components resolve to, has nothing more to show.
        if (!t.inner) return "*?";
        // Puts the marks in the order they are written: a nullable pointer to const u8 gives
        // "?*const u8", and a non-null one to u8 gives "*!u8".
        const char *p = arena_printf(s, "%s%s%s%s%s", t.nullable ? "?" : "", t.non_null ? "*!" : "*",
                                     t.is_const ? "const " : "", t.is_volatile ? "volatile " : "",
                                     rtype_name(s, *t.inner));
        return p;
    }
    case RK_SLICE:
        if (!t.inner) return "[]T";
        return arena_printf(s, "[]%s%s", t.is_const ? "const " : "", rtype_name(s, *t.inner));
    case RK_ARRAY: {
        // An array without an element type is a literal that has not been given a type yet, so it
        // is described in words.
        if (!t.inner) {
            // Tries the arena first: if it is exhausted, arena_printf would answer "type error",
            // which makes no sense inside a message.
            char *p = zirk_arena_strndup(s->arena, "", 0);
            if (!p) return "an array literal";
            return arena_printf(s, "a literal of %u element%s", t.length, t.length == 1 ? "" : "s");
        }
        return arena_printf(s, "[%u]%s", t.length, rtype_name(s, *t.inner));
    }
    case RK_OPTIONAL:
        if (!t.inner) return "?T";
        return arena_printf(s, "?%s", rtype_name(s, *t.inner));
    case RK_FALLIBLE:
        if (!t.inner || !t.second) return "T or E";
        return arena_printf(s, "%s or %s", rtype_name(s, *t.inner), rtype_name(s, *t.second));
    case RK_STRUCT:
        if (t.index >= s->struct_count) return "<struct>";
    {
        TcStruct *st = &s->structs[t.index];
        // A union's origin is not an AstStruct, so it must not be read as one; its table name is
        // used as it stands.
        const AstStruct *o = st->is_union ? nullptr : static_cast<const AstStruct *>(st->origin);
        return shown_type_name(s, st->name, st->name_len, o ? zirk_loc_file(o->loc) : nullptr, o ? o->name : nullptr,
                               o ? o->name_len : 0);
    }
    case RK_ENUM:
        if (t.index >= s->enum_count) return "<enum>";
    {
        const AstEnum *o = static_cast<const AstEnum *>(s->enums[t.index].origin);
        return shown_type_name(s, s->enums[t.index].name, s->enums[t.index].name_len, o ? zirk_loc_file(o->loc) : nullptr,
                               o ? o->name : nullptr, o ? o->name_len : 0);
    }
    case RK_TAGGED:
        if (t.index >= s->tagged_count) return "<tagged>";
    {
        const AstTagged *o = static_cast<const AstTagged *>(s->tagged[t.index].origin);
        return shown_type_name(s, s->tagged[t.index].name, s->tagged[t.index].name_len, o ? zirk_loc_file(o->loc) : nullptr,
                               o ? o->name : nullptr, o ? o->name_len : 0);
    }
    case RK_FN: {
        const char *f = fn_type_name(s, t.inner, t.param_count, t.second, t.is_extern);
        if (!t.is_event) return f;
        if (strcmp(f, "fn(...)") == 0) return "event(...)";
        // Replaces the leading "fn" by skipping two letters: "fn(i32)" becomes "event(i32)". This
        // needs a text without "extern" in front, which holds as resolve_inner does not set
        // is_extern for events.
        return arena_printf(s, "event%s", f + 2);
    }
    case RK_VECTOR: {
        static const char *names[] = {"i8x16", "i16x8", "i32x4", "i64x2", "u8x16", "u16x8", "u32x4", "u64x2"};
        // The names start at kind 2, i8, and follow the order of the kinds up to u64 at 9.
        // type_ref_of has the same table, and the two must stay alike.
        if (t.lane_kind >= 2 && t.lane_kind <= 9) return names[t.lane_kind - 2];
        return "vector";
    }
    default: return "?";
    }
}

// ---------------------------------------------------------------------------
// Spelling a resolved type as a written one

static AstTypeRef *new_ref(CheckState *s, u32 kind, SrcLoc loc) {
    AstTypeRef *r = zirk_arena_new<AstTypeRef>(s->arena);
    if (r) {
        r->kind = kind;
        r->loc = loc;
    }
    return r;
}

static AstTypeRef *named_ref(CheckState *s, const char *name, u32 len, SrcLoc loc) {
    if (!name) return nullptr;
    AstTypeRef *r = new_ref(s, TREF_NAMED, loc);
    if (r) {
        r->name = name;
        r->name_len = len;
    }
    return r;
}

// The reverse of resolution: builds a tree for a resolved type, with loc on every node. Null means
// that the arena had no room, an index was out of range, or the type has no written form. Callers
// must test for it.
AstTypeRef *type_ref_of(CheckState *s, Rtype t, SrcLoc loc) {
    static const u32 prim_tok[] = {TOK_VOID, TOK_BOOL, TOK_I8,  TOK_I16, TOK_I32, TOK_I64,
                                   TOK_U8,   TOK_U16,  TOK_U32, TOK_U64, TOK_F32, TOK_F64};
    AstTypeRef *r = nullptr;
    if (t.kind <= RK_F64 || t.kind == RK_STRING || t.kind == RK_COLOR) {
        r = new_ref(s, TREF_PRIMITIVE, loc);
        if (r) r->prim = t.kind <= RK_F64 ? prim_tok[t.kind] : (t.kind == RK_STRING ? TOK_STRING : TOK_COLOR);
        return r;
    }
    switch (t.kind) {
    case RK_PTR: {
        r = new_ref(s, TREF_POINTER, loc);
        if (!r) return nullptr;
        // A pointer without an inner type is spelled with no element instead of failing.
        if (t.inner) {
            r->elem = type_ref_of(s, *t.inner, loc);
            if (!r->elem) return nullptr;
        }
        r->is_const = t.is_const;
        r->is_volatile = t.is_volatile;
        // Nullability is a flag in the resolved type but an optional around the pointer in the
        // written one, so a node is added. resolve_inner takes it off again.
        if (t.nullable) {
            AstTypeRef *o = new_ref(s, TREF_OPTIONAL, loc);
            if (!o) return nullptr;
            o->elem = r;
            return o;
        }
        return r;
    }
    case RK_STRUCT:
        if (t.index >= s->struct_count) return nullptr;
        return named_ref(s, s->structs[t.index].name, s->structs[t.index].name_len, loc);
    case RK_ENUM:
        if (t.index >= s->enum_count) return nullptr;
        return named_ref(s, s->enums[t.index].name, s->enums[t.index].name_len, loc);
    case RK_TAGGED:
        if (t.index >= s->tagged_count) return nullptr;
        return named_ref(s, s->tagged[t.index].name, s->tagged[t.index].name_len, loc);
    case RK_FN: {
        r = new_ref(s, TREF_FN, loc);
        if (!r) return nullptr;
        if (t.param_count) {
            r->params = zirk_arena_array<AstTypeRef *>(s->arena, t.param_count);
            if (!r->params) return nullptr;
            for (u32 i = 0; i < t.param_count; i++) {
                r->params[i] = t.inner ? type_ref_of(s, t.inner[i], loc) : nullptr;
                // One part that cannot be spelled makes the whole type fail, so no tree with a
                // hole in it gets out.
                if (!r->params[i]) return nullptr;
            }
            r->param_count = t.param_count;
        }
        // For a void result the field is not set, and resolve_inner reads an absent result as
        // void.
        if (t.second && t.second->kind != RK_VOID) {
            // An error union is spelled here, as a function's result. On its own it falls to the
            // default case and gives null.
            if (t.second->kind == RK_FALLIBLE) {
                AstTypeRef *eu = new_ref(s, TREF_ERROR_UNION, loc);
                if (!eu || !t.second->inner || !t.second->second) return nullptr;
                eu->value = type_ref_of(s, *t.second->inner, loc);
                eu->err_type = type_ref_of(s, *t.second->second, loc);
                if (!eu->value || !eu->err_type) return nullptr;
                r->result = eu;
            } else {
                r->result = type_ref_of(s, *t.second, loc);
                if (!r->result) return nullptr;
            }
        }
        r->is_extern = t.is_extern;
        return r;
    }
    case RK_SLICE:
        r = new_ref(s, TREF_SLICE, loc);
        if (!r || !t.inner) return nullptr;
        r->elem = type_ref_of(s, *t.inner, loc);
        r->is_const = t.is_const;
        return r->elem ? r : nullptr;
    case RK_ARRAY: {
        r = new_ref(s, TREF_ARRAY, loc);
        if (!r || !t.inner) return nullptr;
        r->elem = type_ref_of(s, *t.inner, loc);
        // The length is written as an integer literal, even if it came from a named constant, so
        // resolving the tree again gives the same length.
        AstExpr *n = zirk_arena_new<AstExpr>(s->arena);
        if (!n || !r->elem) return nullptr;
        n->kind = EXPR_INT;
        n->loc = loc;
        n->int_value = t.length;
        r->size = n;
        return r;
    }
    case RK_OPTIONAL:
        r = new_ref(s, TREF_OPTIONAL, loc);
        if (!r || !t.inner) return nullptr;
        r->elem = type_ref_of(s, *t.inner, loc);
        return r->elem ? r : nullptr;
    case RK_VECTOR: {
        static const char *names[] = {"i8x16", "i16x8", "i32x4", "i64x2", "u8x16", "u16x8", "u32x4", "u64x2"};
        const char *n = t.lane_kind >= 2 && t.lane_kind <= 9 ? names[t.lane_kind - 2] : "vector";
        return named_ref(s, n, (u32)strlen(n), loc);
    }
    case RK_CT_HANDLE: return named_ref(s, "type", 4, loc);
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Pub aliases, default forms, type predicates

static void pub_alias_walk(CheckState *s, AstTypeAlias *alias, AstTypeRef *r, u32 depth) {
    // Follows a single chain in the loop and recurses just where a type branches. depth is passed
    // by value, so each path has its own limit of 64.
    while (r && depth++ < 64) {
        switch (r->kind) {
        case TREF_POINTER: case TREF_SLICE: case TREF_ARRAY: case TREF_OPTIONAL: r = r->elem; break;
        case TREF_ERROR_UNION:
            pub_alias_walk(s, alias, r->value, depth);
            r = r->err_type;
            break;
        case TREF_FN:
            for (u32 i = 0; i < r->param_count; i++) pub_alias_walk(s, alias, r->params[i], depth);
            r = r->result;
            break;
        case TREF_NAMED: {
            AstModule *m = s->module;
            // One declaration of that name without pub is enough to report. The loops have no
            // early exit, and the message comes once after them all.
            bool hidden = false;
            for (AstStruct *d = m->structs; d; d = d->next)
                if (!d->stub_origin && same_name(d->name, d->name_len, r->name, r->name_len) && !d->is_pub) hidden = true;
            for (AstEnum *d = m->enums; d; d = d->next)
                if (same_name(d->name, d->name_len, r->name, r->name_len) && !d->is_pub) hidden = true;
            for (AstTagged *d = m->tagged; d; d = d->next)
                if (same_name(d->name, d->name_len, r->name, r->name_len) && !d->is_pub) hidden = true;
            for (AstUnion *d = m->unions; d; d = d->next)
                if (same_name(d->name, d->name_len, r->name, r->name_len) && !d->is_pub) hidden = true;
            for (AstTypeAlias *d = m->aliases; d; d = d->next)
                if (same_name(d->name, d->name_len, r->name, r->name_len) && !d->is_pub) hidden = true;
            if (hidden)
                tc_errorf(s, alias->loc,
                          "pub type '%.*s' names '%.*s', which is not pub: an importer could not see it; "
                          "make '%.*s' pub or the alias private",
                          (int)alias->name_len, alias->name, (int)r->name_len, r->name, (int)r->name_len, r->name);
            // A name ends its path: what the named type itself is made of is not looked into here.
            return;
        }
        default: return;
        }
    }
}

void check_pub_alias_rhs(CheckState *s, AstTypeAlias *alias, AstTypeRef *rhs) {
    pub_alias_walk(s, alias, rhs, 0);
}

// Says by its form alone whether an expression may be a parameter's default. Unary, field and
// builtin expressions pass without a look at their operands, so any deeper check belongs to the
// caller.
bool default_param_form(CheckState *s, AstExpr *e, u32 depth) {
    if (!e || depth > 16) return false;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL:
    case EXPR_UNARY: case EXPR_FIELD: case EXPR_BUILTIN:
        return true;
    // A name must be a module constant. Locals are not considered, since module_const_named does
    // not ask for them.
    case EXPR_IDENT: return module_const_named(s, e->name, e->name_len) != nullptr;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++)
            if (!default_param_form(s, e->elems[i], depth + 1)) return false;
        return true;
    default: return false;
    }
}

// Looks for a vector among the parts held directly and in function signatures. Pointers and
// structs end the search with false. One path is followed in the loop, the side branches through
// type_holds_vec.
bool type_holds_vec_walk(Rtype t) {
    for (u32 guard = 0; guard < 64; guard++) {
        switch (t.kind) {
        case RK_VECTOR: return true;
        case RK_SLICE: case RK_ARRAY: case RK_OPTIONAL:
            if (!t.inner) return false;
            t = *t.inner;
            break;
        case RK_FALLIBLE:
            // The value side is asked on its own, and the loop then goes on with the error side.
            if (t.inner && type_holds_vec(*t.inner)) return true;
            if (!t.second) return false;
            t = *t.second;
            break;
        case RK_FN:
            for (u32 i = 0; i < t.param_count && t.inner; i++)
                if (type_holds_vec(t.inner[i])) return true;
            if (!t.second) return false;
            t = *t.second;
            break;
        default: return false;
        }
    }
    return false;
}

// Decides whether a value is plain data down to its last field. A struct counts only if all its
// fields do. Pointers and functions count by themselves, without a look at what they point to.
bool plain_data(CheckState *s, Rtype t, u32 depth) {
    // Ends the walk for types nested too deeply, including a struct that holds itself by value.
    // The answer is then no.
    if (depth > 16) return false;
    // An array is as plain as its element, so the layers are peeled off without using up depth.
    while (t.kind == RK_ARRAY) {
        if (!t.inner) return false;
        t = *t.inner;
    }
    switch (t.kind) {
    case RK_BOOL: case RK_PTR: case RK_ENUM: case RK_FN: case RK_COLOR: case RK_VECTOR: return true;
    case RK_STRUCT: {
        if (t.index >= s->struct_count) return false;
        TcStruct *st = &s->structs[t.index];
        for (u32 i = 0; i < st->field_count; i++)
            if (!plain_data(s, st->field_types[i], depth + 1)) return false;
        return true;
    }
    default: return is_num_kind(t.kind);
    }
}

}  // namespace tc

// ---------------------------------------------------------------------------
// Public services

bool zirk_vec_type_by_name(const char *name, u32 len, u32 *out_lane_kind, u32 *out_lanes) {
    // The length test comes first because shifting a 32-bit value by 32 or more is undefined.
    // After it, a single bit test turns away names of any length but 5 without comparing a letter.
    if (len >= 32 || !((tc::k_vec_length_bits >> len) & 1)) return false;
    for (const tc::VecRow &v : tc::k_vecs) {
        if (zirk_same_bytes(name, len, v.name, v.name_len)) {
            // Either output may be null if the caller does not want it. When the name is no vector
            // type neither is written, so callers should set them beforehand, as resolve_named
            // does.
            if (out_lane_kind) *out_lane_kind = v.lane_kind;
            if (out_lanes) *out_lanes = v.lanes;
            return true;
        }
    }
    return false;
}

const char *zirk_vec_type_name(u32 lane_kind) {
    for (const tc::VecRow &v : tc::k_vecs)
        if (v.lane_kind == lane_kind) return v.name;
    // Lane kinds without a row, such as the float kinds, get this general word, so the result is
    // never null.
    return "vector";
}
