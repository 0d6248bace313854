// One large text parsed in pieces on the generators' threads.
//
// The text is cut at lines that look like the start of a module-level
// declaration. Piece k's parser starts where the parse of one pass would
// stand at its cut: a copy of the caller's scanner placed at the cut's
// byte, line and column, over the whole rest of the text, and a fresh
// parser state. It reads items until an item ends at or past the next cut,
// so it sees exactly the tokens one pass sees and never an end of text that
// one pass would not. A piece is taken only when
// - its last item ended exactly at the next cut (a cut inside a comment, a
//   string or an item leaves it somewhere after), with the scanner between
//   tokens there and the next piece's first token at the line and column
//   this piece's scanner gave it;
// - nothing was reported and no arena failed;
// - the state one pass carries from item to item (attributes waiting for a
//   declaration, template and test-region modes, nesting) is as a fresh
//   parser has it, so the next piece's fresh start is the state one pass
//   has there.
// The first piece is short. When its text holds an attribute it is parsed
// before the others: the settings it leaves in force (the profile, the last
// @link) are what the others start from and must end with. Otherwise every
// piece starts at once from a fresh parser's settings, and the first piece
// must end with those. The later pieces may set no module setting of their
// own; the module's settings are the first piece's.
// What a pass only gathers (the declaration lists, translation uses, the
// thread library's references, the flags the finish reads) is joined in
// piece order, which is the order one pass appends it in. The module is
// finished once, on the calling thread; when the finish would report, or
// any piece is not taken, the caller parses the text as one, and only that
// parse reports.
// Each thread allocates its pieces' trees in an arena of its own, made on
// that thread, so that the pages the trees fill are first touched there
// and not one after the other on the calling thread; when the pieces are
// kept, these arenas' blocks join the caller's.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "../codegen/pool.h"
#include "parse.h"
#include "parse_mod.h"

namespace {

// Texts below this many bytes are parsed as one; a piece is at least
// PIECE_MIN bytes unless the test hook sets the size or a small text is
// shared out among the threads. From 32 KiB on, the helpers (running by the
// time such a text is read) parse it sooner than the caller alone (a text
// of 96 KiB: 1.2 ms instead of 2.5); below that their first pieces cost
// what they give.
constexpr u64 PIECES_FROM = 32 * 1024;
constexpr u64 PIECE_MIN = 16 * 1024;
constexpr u32 PIECES_PER_THREAD = 3;
constexpr u32 MAX_PIECES = 256;
// The first piece, parsed before the others start, at most this long.
constexpr u64 FIRST_PIECE = 8 * 1024;
// Bytes a thread's first blocks hold per source byte of its share (they
// chain more if they need): about what the declarations and the statements
// of plain bodies of such a text take (some 4 and 13 bytes).
constexpr u64 PIECE_DECL_RATIO = 5;
constexpr u64 PIECE_BODY_RATIO = 15;
// A first block of large pages (from LARGE_BLOCK bytes on, header
// included, the arena asks the system for them) is a whole number of them:
// the tree fills few pages, each first touched by one fault, where small
// pages take one fault each 4 KiB. A large page is filled whole at its
// first touch, and the one each arena ends in is mostly empty until the
// pieces are joined: up to a large page a thread for each of its two
// arenas, all at once. So a thread's arenas take large pages only where
// their share is large enough for that to be a small part of it (from
// LARGE_BLOCK on); below that (a 100,000-line text on 8 threads) the empty
// ends were a fifth of the build's peak, and the faults of small pages
// cost little beside the parse.
constexpr u64 LARGE_BLOCK = 8ull << 20;
constexpr u64 LARGE_BODY = LARGE_BLOCK;
constexpr u64 LARGE_DECL = LARGE_BLOCK;
constexpr u64 LARGE_PAGE = 2ull << 20;

std::atomic<u64> g_runs{0};

// The arena of the run the thread last parsed a piece of.
struct ThreadArena {
    u64 run;
    ZirkArena *arena;
    ZirkArena *bodies;  // the statements of its pieces' plain bodies
};
thread_local ThreadArena t_arena = {0, nullptr, nullptr};

std::atomic<u64> g_piece_size{0};
std::atomic<u32> g_last_pieces{0};

// Where a piece lies in the text: written by the caller as it cuts. The
// pieces' parse states (some 2.4 KB each) are cleared by the threads that
// parse them, so that their first touches are not on the caller's path.
struct PieceCut {
    u64 start;        // offset of the piece's first byte in the scanner's text
    u64 stop;         // the next piece's start; the text's length for the last
    u32 line;         // line of `start`
};

struct Piece {
    u64 start;        // as its cut
    u64 stop;
    u32 line;
    ZirkArena *arena; // its thread's arena, where the piece's tree is made
    ZirkArena *own;   // that arena when this piece's parse made it
    ZirkArena *own_bodies;  // and its body arena
    Parser p;
    zp::ModParse mp;
    AstModule *m;
    u32 reports;      // diagnostics the piece's parse delivered (none is kept)
    bool ok;          // ended at `stop` in a state the next piece can start from
    SrcLoc stop_loc;  // position of the token at `stop`
};

// The settings the first piece leaves in force, which the others start
// from (and must end with, having set none of their own).
struct Carried {
    bool t0_profile;
    const char *link;  // the last @link's library
    u32 link_len;
};

struct PieceRun {
    const ZirkScanner *scanner;
    const PieceCut *cuts;
    Piece *pieces;
    u32 count;
    Carried carried;
    u64 id;          // this run among all runs of every thread
    u64 decl_size;   // the first block of a thread's arena
    u64 body_size;   // and of its body arena
    u32 order[MAX_PIECES];  // the pieces the pool hands out, in the order it does
};

// The capacity of a first block for `bytes`: from `large` on whole large
// pages of at least LARGE_BLOCK with its header. Pages of a block never
// reached are never touched. (A floor of 256 KiB, to keep small shares off
// the heap, cost the Windows build its bodies' spans.)
u64 first_block(u64 bytes, u64 large) {
    if (bytes < large) return bytes;
    u64 whole = (bytes + sizeof(ArenaBlock) + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    if (whole < LARGE_BLOCK) whole = LARGE_BLOCK;
    return whole - sizeof(ArenaBlock);
}

// A thread's arena for its pieces. A thread that takes more pieces than
// its share chains blocks of its first block's size, not twice that: a
// block grown to large pages would mostly stay empty.
ZirkArena *piece_arena(u64 first) {
    ZirkArena *a = zirk_arena_create(first);
    if (a) a->next_size = a->head->capacity;
    return a;
}

void count_report(const Diagnostic *, void *user) { ++*static_cast<u32 *>(user); }

bool is_blank_line(const char *t, u64 a, u64 b) {
    for (u64 i = a; i < b; i++)
        if (t[i] != ' ' && t[i] != '\t' && t[i] != '\r') return false;
    return true;
}

bool word_at(const char *t, u64 a, u64 b, const char *w) {
    u64 n = strlen(w);
    if (b - a <= n || memcmp(t + a, w, n) != 0) return false;
    char c = t[a + n];
    return c == ' ' || c == '\t' || c == '(' || c == '<';
}

// A line that begins a module-level declaration in column 1.
bool declaration_line(const char *t, u64 a, u64 b) {
    static const char *const words[] = {"fn", "pub", "struct", "enum", "tagged", "union", "const",
                                        "let", "var", "type", "extern", "component", "thread", "import"};
    for (const char *w : words)
        if (word_at(t, a, b, w)) return true;
    return false;
}

// The first line at or after `from` (a line start) that begins a
// declaration right after a blank line or a line that starts with "}";
// `end` when there is none before it.
u64 next_cut(const char *t, u64 from, u64 end) {
    bool after_end = false;  // the line before ends a declaration
    u64 ls = from;
    if (ls > 0 && t[ls - 1] != '\n') {
        const char *lf = static_cast<const char *>(memchr(t + ls, '\n', end - ls));
        if (!lf) return end;
        ls = static_cast<u64>(lf - t) + 1;
    }
    while (ls < end) {
        const char *lf = static_cast<const char *>(memchr(t + ls, '\n', end - ls));
        u64 le = lf ? static_cast<u64>(lf - t) : end;
        if (after_end && declaration_line(t, ls, le)) return ls;
        after_end = is_blank_line(t, ls, le) || t[ls] == '}';
        if (!lf) break;
        ls = le + 1;
    }
    return end;
}

// Line feeds in t[a..b): a plain count of bytes, which the compiler turns
// into vector code (one call per line would cost more than the count). The
// count runs in blocks of a fixed 240 bytes, whole vectors and few enough
// that a byte-wide sum cannot wrap: the lanes add bytes as they are, where
// a wider sum would widen every lane first.
u32 count_lines(const char *t, u64 a, u64 b) {
    u64 n = 0;
    for (; b - a >= 240; a += 240) {
        u8 c = 0;
        for (u32 i = 0; i < 240; i++) c = static_cast<u8>(c + (t[a + i] == '\n'));
        n += c;
    }
    for (; a < b; a++) n += t[a] == '\n';
    return static_cast<u32>(n);
}

// The pending attributes and marks waiting for a declaration: none.
bool nothing_pending(const zp::Pending *pd) {
    return pd->attr_count == 0 && pd->swizzle_count == 0 && !pd->is_export && !pd->export_name &&
           !pd->is_inline && !pd->thread_safe && !pd->any_thread && !pd->constant_time && !pd->thread_local_ &&
           !pd->setting;
}

// The parser fields one pass carries from one item to the next, other
// than those it only gathers and the settings carried, are as parser_init
// leaves them.
bool parser_neutral(const Parser *p) {
    return p->brace_depth == 0 && !p->failed && !p->stopped && !p->reported && !p->last_bad_text &&
           !p->block_value_ok && !p->in_test_region && !p->bytecode_mode && !p->shader_mode && !p->in_test_body &&
           !p->in_test_helper && p->thread_fn_depth == 0 && p->component_depth == 0 && !p->splice_names &&
           !p->splices && p->splice_count == 0 &&
           p->splice_cap == 0 && !p->in_template && !p->in_result_type && !p->scopes && p->scope_count == 0 &&
           p->scope_cap == 0 && p->scope_index == -1 && p->arm_index == 0 && !p->plain_body_next &&
           p->nest_depth == 0;
}

// Empties the lists a pass appends to.
void clear_lists(AstModule *x) {
    x->imports = nullptr;
    x->fns = nullptr;
    x->structs = nullptr;
    x->fn_seq = nullptr;
    x->fn_seq_count = 0;
    x->struct_seq = nullptr;
    x->struct_seq_count = 0;
    x->enums = nullptr;
    x->tagged = nullptr;
    x->unions = nullptr;
    x->consts = nullptr;
    x->vars = nullptr;
    x->aliases = nullptr;
    x->attr_decls = nullptr;
    x->components = nullptr;
    x->threads = nullptr;
    x->comptime_blocks = nullptr;
    x->refactors = nullptr;
    x->links = nullptr;
}

// The module record apart from its lists is as mod_parse_start made it: no
// item set a module setting.
bool module_untouched(const AstModule *m, const AstModule *fresh) {
    AstModule a, b;
    memcpy(static_cast<void *>(&a), m, sizeof a);
    memcpy(static_cast<void *>(&b), fresh, sizeof b);
    clear_lists(&a);
    clear_lists(&b);
    return memcmp(&a, &b, sizeof a) == 0;
}

void parse_piece(void *user, u32 index) {
    PieceRun *run = static_cast<PieceRun *>(user);
    Piece *pc = &run->pieces[index];
    memset(static_cast<void *>(pc), 0, sizeof *pc);
    pc->start = run->cuts[index].start;
    pc->stop = run->cuts[index].stop;
    pc->line = run->cuts[index].line;
    u64 len = run->scanner->length;
    if (t_arena.run != run->id) {
        t_arena.run = run->id;
        t_arena.arena = pc->own = piece_arena(run->decl_size);
        t_arena.bodies = pc->own_bodies = piece_arena(run->body_size);
    }
    pc->arena = t_arena.arena;
    if (!pc->arena || !t_arena.bodies) return;
    ZirkScanner *sc = zirk_arena_new<ZirkScanner>(pc->arena);
    if (!sc) return;
    *sc = *run->scanner;
    if (index > 0) {
        sc->pos = pc->start;
        sc->line = pc->line;
        sc->line_start = pc->start;
    }
    Parser *p = &pc->p;
    zp::parser_init(p, pc->arena, sc, count_report, &pc->reports);
    p->tr_keys_tail = &p->tr_keys;
    p->body_arena = t_arena.bodies;
    pc->m = zp::mod_parse_start(&pc->mp, p, AST_PROFILE_T2);
    if (!pc->m) return;
    const Carried *c = &run->carried;
    if (index > 0) {
        p->t0_profile = c->t0_profile;
        p->cur_link = pc->mp.cur_lib = c->link;
        p->cur_link_len = pc->mp.cur_lib_len = c->link_len;
    }
    const char *stop = sc->text + pc->stop;
    while (p->tok.kind != TOK_EOF && !p->stopped && p->tok.text < stop) zp::read_top_item(&pc->mp);
    if (p->failed || p->stopped || p->reported || pc->reports || zirk_arena_out_of_memory(pc->arena) ||
        zirk_arena_out_of_memory(p->body_arena))
        return;
    pc->stop_loc = p->tok.loc;
    if (pc->stop == len) {
        pc->ok = p->tok.kind == TOK_EOF;
        return;
    }
    if (p->tok.kind == TOK_EOF || p->tok.text != stop) return;
    // The scanner is between tokens at the cut: no string is open, and
    // no token scanned past it (one looked ahead) opens or closes one.
    if (sc->interp_depth != 0 || sc->has_pending_error) return;
    if (sc->has_pushback && sc->pushback.kind >= TOK_STRING_LIT && sc->pushback.kind <= TOK_INTERP_TAIL) return;
    if (sc->has_pushback && sc->pushback.kind == TOK_ERROR) return;
    AstModule fresh;
    memset(static_cast<void *>(&fresh), 0, sizeof fresh);
    fresh.path = pc->m->path;
    fresh.path_len = pc->m->path_len;
    fresh.profile = AST_PROFILE_T2;
    pc->ok = parser_neutral(p) && nothing_pending(&pc->mp.pend) && pc->m->thread_local_count == 0;
    if (index == 0) {
        // What the first piece set is in force from the next cut on.
        pc->ok = pc->ok && p->cur_link == pc->mp.cur_lib && p->cur_link_len == pc->mp.cur_lib_len;
        return;
    }
    pc->ok = pc->ok && p->t0_profile == c->t0_profile && p->cur_link == c->link && p->cur_link_len == c->link_len &&
             pc->mp.cur_lib == c->link && pc->mp.cur_lib_len == c->link_len && module_untouched(pc->m, &fresh);
}

// The pieces from `first` on are handed out largest first, equal sizes in
// text order: a piece that holds one long declaration (a `main` that calls
// every function) can be twice the others, and started last it would be
// what every other thread waits for. Answers how many there are.
u32 order_by_size(PieceRun *run, u32 first) {
    const PieceCut *pc = run->cuts;
    u32 k = 0;
    for (u32 i = first; i < run->count; i++) {
        u64 size = pc[i].stop - pc[i].start;
        u32 at = k++;
        for (; at > 0 && pc[run->order[at - 1]].stop - pc[run->order[at - 1]].start < size; at--)
            run->order[at] = run->order[at - 1];
        run->order[at] = i;
    }
    return k;
}

void parse_piece_in_order(void *user, u32 index) {
    parse_piece(user, static_cast<PieceRun *>(user)->order[index]);
}

// Links a piece's list (head, and the link after its last item) after the
// module's list, whose link after the last item is *main_tail.
template <typename T>
void join_list(T ***main_tail, T *head, T **piece_tail) {
    if (!head) return;
    **main_tail = head;
    *main_tail = piece_tail;
}

// Room for `count` items in an empty array (push_ptr grows it if it fails).
void reserve_ptrs(Parser *p, PtrArray *a, u32 count) {
    if (a->cap || !count) return;
    a->items = zirk_arena_array<void *>(p->arena, count);
    if (a->items) a->cap = count;
}

void join_ptrs(Parser *p, PtrArray *to, const PtrArray *from) {
    for (u32 i = 0; i < from->count; i++) zp::push_ptr(p, to, from->items[i]);
}

// Appends piece pc's lists and gathered state to the module parse mp.
void join_piece(zp::ModParse *mp, Piece *pc) {
    Parser *p = mp->p;
    AstModule *m = pc->m;
    zp::ModParse *q = &pc->mp;
    join_list<AstFn>(&mp->mod.fns, m->fns, q->mod.fns);
    join_list<AstStruct>(&mp->mod.structs, m->structs, q->mod.structs);
    join_list<AstEnum>(&mp->mod.enums, m->enums, q->mod.enums);
    join_list<AstTagged>(&mp->mod.tagged, m->tagged, q->mod.tagged);
    join_list<AstConst>(&mp->mod.consts, m->consts, q->mod.consts);
    join_list<AstVar>(&mp->mod.vars, m->vars, q->mod.vars);
    join_list<AstComponent>(&mp->mod.components, m->components, q->mod.components);
    join_list<AstUnion>(&mp->unions, m->unions, q->unions);
    join_list<AstTypeAlias>(&mp->aliases, m->aliases, q->aliases);
    join_list<AstAttrDecl>(&mp->attr_decls, m->attr_decls, q->attr_decls);
    join_list<AstThread>(&mp->threads, m->threads, q->threads);
    join_list<AstComptimeBlock>(&mp->blocks, m->comptime_blocks, q->blocks);
    join_list<AstRefactor>(&mp->refactors, m->refactors, q->refactors);
    join_list<AstLink>(&mp->links, m->links, q->links);
    join_list<AstImport>(&mp->imports, m->imports, q->imports);
    Parser *pp = &pc->p;
    if (pp->tr_keys) {
        *p->tr_keys_tail = pp->tr_keys;
        p->tr_keys_tail = pp->tr_keys_tail;
    }
    if (pp->needs_conv_import) p->needs_conv_import = true;
    if (pp->needs_extern_check) p->needs_extern_check = true;
    if (pp->read_coroutine) p->read_coroutine = true;
    if (pp->threads_used) {
        if (!p->threads_used) p->threads_loc = pp->threads_loc;
        p->threads_used = true;
    }
    p->zirk_stmt_blocks += pp->zirk_stmt_blocks;
    join_ptrs(p, &mp->mod.fn_seq, &q->mod.fn_seq);
    join_ptrs(p, &mp->mod.struct_seq, &q->mod.struct_seq);
    join_ptrs(p, &p->thread_type_refs, &pp->thread_type_refs);
    join_ptrs(p, &p->task_handle_lits, &pp->task_handle_lits);
    join_ptrs(p, &p->cancel_calls, &pp->cancel_calls);
    // The last piece's state is the state one pass ends in.
    mp->pend = q->pend;
    mp->cur_lib = q->cur_lib;
    mp->cur_lib_len = q->cur_lib_len;
}

// Ends the pieces' arenas: what they made stays with `arena` when kept.
void free_pieces(ZirkArena *arena, Piece *pieces, PieceCut *cuts, u32 count, bool keep) {
    for (u32 i = 0; i < count; i++) {
        if (keep && pieces[i].own) zirk_arena_adopt(arena, pieces[i].own);
        if (keep && pieces[i].own_bodies) zirk_arena_adopt(arena, pieces[i].own_bodies);
        zirk_arena_destroy(pieces[i].own);
        zirk_arena_destroy(pieces[i].own_bodies);
    }
    free(pieces);
    free(cuts);
}

}  // namespace

void zirk_parse_set_piece_size(u64 bytes) { g_piece_size.store(bytes, std::memory_order_relaxed); }
u32 zirk_parse_last_pieces(void) { return g_last_pieces.load(std::memory_order_relaxed); }

namespace zp {

AstModule *parse_in_pieces(ZirkArena *arena, const ZirkScanner *scanner) {
    g_last_pieces.store(0, std::memory_order_relaxed);
    if (!arena || !scanner || scanner->has_pushback || scanner->interp_depth || scanner->has_pending_error)
        return nullptr;
    u32 threads = codegen_threads();
    u64 forced = g_piece_size.load(std::memory_order_relaxed);
    const char *t = scanner->text;
    u64 len = scanner->length;
    u64 from = scanner->pos;
    if (threads < 2 || from >= len) return nullptr;
    u64 avail = len - from;
    if (!forced && avail < PIECES_FROM) return nullptr;
    u64 size = forced ? forced : avail / (threads * PIECES_PER_THREAD);
    if (!forced && size < PIECE_MIN) size = PIECE_MIN;
    if (size == 0) size = 1;
    if ((avail + size - 1) / size > MAX_PIECES) size = (avail + MAX_PIECES - 1) / MAX_PIECES;
    u32 count = static_cast<u32>((avail + size - 1) / size);
    // The pieces after the short first one share the rest evenly. When
    // they are fewer than PIECES_PER_THREAD a thread (pieces of PIECE_MIN),
    // they are made a whole number per thread: a 10,000-line text on 8
    // threads had 11, and three threads parsed a second one while the
    // others waited for them.
    if (!forced && count > 1 && (count - 1) % threads && count - 1 < PIECES_PER_THREAD * threads) {
        count = (count - 1 + threads - 1) / threads * threads + 1;
        size = (avail + count - 1) / count;
    }

    PieceCut *cuts = static_cast<PieceCut *>(calloc(count, sizeof(PieceCut)));
    Piece *pieces = static_cast<Piece *>(malloc(count * sizeof(Piece)));
    if (!cuts || !pieces) {
        free(cuts);
        free(pieces);
        return nullptr;
    }
    u32 n = 0;
    u64 at = from;
    u32 line = scanner->line;
    u64 rest_from = from, rest = avail;  // the text after the first piece, shared out evenly
    while (at < len && n < count) {
        PieceCut *pc = &cuts[n++];
        pc->start = at;
        pc->line = line;
        u64 target = n == 1 ? from + (size < FIRST_PIECE ? size : FIRST_PIECE)
                            : rest_from + rest / (count - 1) * (n - 1);
        if (target <= at) target = at + 1;
        u64 cut = n == count ? len : next_cut(t, target < len ? target : len, len);
        if (cut <= at) cut = len;
        pc->stop = cut;
        line += count_lines(t, at, cut);
        at = cut;
        if (n == 1) {
            rest_from = at;
            rest = len - at;
        }
    }
    if (n > 0) cuts[n - 1].stop = len;
    if (n < 2) {
        free(pieces);
        free(cuts);
        return nullptr;
    }
    bool oom_before = zirk_arena_out_of_memory(arena);
    // Where the caller's arena stood: a rejected attempt gives back all it
    // took from there (nothing made since is kept).
    ArenaBlock *mark_tail = arena->tail;
    u64 mark_used = mark_tail ? mark_tail->used : 0;

    // A first piece that holds an attribute is parsed first, here: the
    // settings a module writes at its top are what the other pieces start
    // from. Without one, all start at once from a fresh parser's settings,
    // which the first piece must then end with.
    u64 share = avail / (threads < n ? threads : n) + 1;
    u64 decl_size = first_block(share * PIECE_DECL_RATIO + 4096, LARGE_DECL);
    u64 body_size = first_block(share * PIECE_BODY_RATIO + 4096, LARGE_BODY);
    PieceRun *run = static_cast<PieceRun *>(calloc(1, sizeof(PieceRun)));
    if (!run) {
        free(pieces);
        free(cuts);
        return nullptr;
    }
    *run = PieceRun{scanner, cuts, pieces, n, Carried{}, g_runs.fetch_add(1, std::memory_order_relaxed) + 1,
                    decl_size, body_size, {}};
    bool first_alone = memchr(t + cuts[0].start, '@', cuts[0].stop - cuts[0].start) != nullptr;
    if (first_alone) {
        parse_piece(run, 0);
        if (pieces[0].ok) {
            run->carried.t0_profile = pieces[0].p.t0_profile;
            run->carried.link = pieces[0].p.cur_link;
            run->carried.link_len = pieces[0].p.cur_link_len;
            codegen_parallel_for(threads, order_by_size(run, 1), parse_piece_in_order, run);
        } else {
            // The others were never parsed: nothing of theirs to end.
            memset(static_cast<void *>(pieces + 1), 0, (n - 1) * sizeof *pieces);
        }
    } else {
        codegen_parallel_for(threads, order_by_size(run, 0), parse_piece_in_order, run);
        const Parser *p0 = &pieces[0].p;
        if (p0->t0_profile || p0->cur_link || p0->cur_link_len) pieces[0].ok = false;
    }

    bool all = true;
    for (u32 i = 0; i < n && all; i++) {
        all = pieces[i].ok;
        // The next piece starts where this piece's scanner found its token.
        if (all && i + 1 < n)
            all = pieces[i].stop_loc.line == cuts[i + 1].line && pieces[i].stop_loc.col == 1;
    }
    AstModule *done = nullptr;
    if (all) {
        ZirkScanner copy = *scanner;  // the caller's scanner stays as it was
        Parser p;
        ModParse mp;
        u32 reports = 0;
        parser_init(&p, arena, &copy, count_report, &reports);
        p.tr_keys_tail = &p.tr_keys;
        AstModule *m = mod_parse_start(&mp, &p, AST_PROFILE_T2);
        if (m) {
            // The settings are the first piece's, the lists every piece's.
            AstModule first;
            memcpy(static_cast<void *>(&first), pieces[0].m, sizeof first);
            clear_lists(&first);
            memcpy(static_cast<void *>(m), &first, sizeof first);
            // The pieces' function and struct orders join into arrays made
            // once, at their joined size.
            u32 fns = 0, structs = 0;
            for (u32 i = 0; i < n; i++) fns += pieces[i].mp.mod.fn_seq.count, structs += pieces[i].mp.mod.struct_seq.count;
            reserve_ptrs(&p, &mp.mod.fn_seq, fns);
            reserve_ptrs(&p, &mp.mod.struct_seq, structs);
            for (u32 i = 0; i < n; i++) join_piece(&mp, &pieces[i]);
            // Attributes left at the end are reported by the parse as one.
            if (mp.pend.attr_count == 0) done = finish_module(&mp);
            if (reports || p.reported || p.failed || zirk_arena_out_of_memory(arena)) done = nullptr;
        }
    }
    free_pieces(arena, pieces, cuts, n, done != nullptr);
    free(run);
    if (!done) zirk_arena_rewind(arena, mark_tail, mark_used);
    if (done) {
        g_last_pieces.store(n, std::memory_order_relaxed);
    } else if (!oom_before) {
        // Whatever the attempt could not allocate is not the parse's failure:
        // the parse as one allocates again, and reports if it must.
        zirk_arena_clear_oom(arena);
    }
    return done;
}

}  // namespace zp
