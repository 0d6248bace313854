// Parsing one text in pieces on threads: the module, and every diagnostic,
// is that of one parse on one thread, for every source of the tree and for
// generated programs, with pieces forced small so that every declaration
// line is a cut; cuts that one parse does not stand at (inside a comment, a
// string, an item, after an attribute), module settings and errors make
// the whole text go through one parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/pool.h"
#include "front/arena.h"
#include "front/list_seq.h"
#include "front/parse.h"
#include "front/parser.h"
#include "front/regions.h"
#include "front/walk.h"
#include "parse_fixture.h"
#include "resident.h"

namespace {

struct Parsed {
    std::string tree;  // the printed module and every node's kind and place
    std::vector<std::string> diags;
    bool ok = false;
    u32 pieces = 0;
    bool seq_ok = false;  // the recorded orders hold the lists' nodes in list order (a
                          // rewrite of threads or coroutines may have changed the lists)
};

// The order recorded for a list holds its nodes in list order: all of them
// when no refactor block appended to it.
template <typename T>
bool order_is_list(const AstModule *m, T *head, T *const *seq, u32 count) {
    u32 i = 0;
    for (T *x = head; x; x = x->next, i++)
        if (i < count && seq[i] != x) return false;
    return m->refactors ? i >= count : i == count;
}

void put_loc(std::string *o, SrcLoc l) {
    *o += std::to_string(l.line);
    *o += ':';
    *o += std::to_string(l.col);
    *o += ' ';
}

u32 note_node(void *user, u32 event, void *node) {
    std::string *o = static_cast<std::string *>(user);
    // Statements and expressions both begin with their kind and place.
    const AstStmt *s = static_cast<const AstStmt *>(node);
    *o += event == WALK_STMT ? 's' : 'e';
    *o += std::to_string(s->kind);
    *o += '@';
    put_loc(o, s->loc);
    return WALK_ENTER;
}

template <typename T>
void decl_places(std::string *o, const char *what, const T *list) {
    *o += what;
    for (const T *d = list; d; d = d->next) {
        put_loc(o, d->loc);
        *o += txt(d->name, d->name_len);
        *o += ' ';
    }
    *o += '\n';
}

std::string fingerprint(AstModule *m) {
    std::string o = capture_stream([&](FILE *f) { zirk_ast_dump(m, f); });
    decl_places(&o, "fns ", m->fns);
    decl_places(&o, "structs ", m->structs);
    decl_places(&o, "enums ", m->enums);
    decl_places(&o, "consts ", m->consts);
    decl_places(&o, "vars ", m->vars);
    decl_places(&o, "components ", m->components);
    for (const AstImport *i = m->imports; i; i = i->next) {
        put_loc(&o, i->loc);
        o += txt(i->alias, i->alias_len) + "=" + txt(i->path, i->path_len) + " ";
    }
    o += "\ntr ";
    for (const TrUse *u = m->tr_uses; u; u = u->next) put_loc(&o, u->text.loc);
    o += "\nlinks ";
    for (const AstLink *l = m->links; l; l = l->next) o += txt(l->name, l->name_len) + " ";
    o += "\nsettings " + std::to_string(m->profile) + " " + std::to_string(m->is_runtime) + " " +
         std::to_string(m->thread_local_count) + " " + std::to_string(m->emits_link) + "\n";
    AstWalker w;
    memset(&w, 0, sizeof w);
    w.fn = note_node;
    w.user = &o;
    for (AstFn *f = m->fns; f; f = f->next) {
        o += "fn ";
        put_loc(&o, f->loc);
        o += txt(f->link_lib, f->link_lib_len) + " " + std::to_string(f->source_len) + " " +
             std::to_string(f->no_zirk_stmts) + "\n";
        if (f->body) zirk_walk_stmt(&w, f->body);
        o += '\n';
    }
    for (AstConst *c = m->consts; c; c = c->next)
        if (c->value) zirk_walk_expr(&w, c->value);
    for (AstVar *v = m->vars; v; v = v->next)
        if (v->init) zirk_walk_expr(&w, v->init);
    return o;
}

// Parses src as zirk_parse_source does on `threads` threads, in pieces of
// about `piece` bytes (0: the sizes a compile chooses).
Parsed parse_on(const std::string &src, u32 threads, u64 piece) {
    Parsed r;
    u32 saved = codegen_threads();
    codegen_set_threads(threads);
    zirk_parse_set_piece_size(piece);
    ZirkArena *arena = zirk_arena_create(1 << 16);
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "p.zirk", collect, &r.diags);
    r.pieces = zirk_parse_last_pieces();
    r.ok = m != nullptr;
    if (m) r.tree = fingerprint(m);
    r.seq_ok = m && order_is_list(m, m->fns, m->fn_seq, m->fn_seq_count) &&
               order_is_list(m, m->structs, m->struct_seq, m->struct_seq_count);
    zirk_arena_destroy(arena);
    zirk_parse_set_piece_size(0);
    codegen_set_threads(saved);
    return r;
}

// Compares the parse on 2, 4 and 8 threads in pieces of each size with the
// parse on one thread; answers the most pieces any of them was made of.
u32 expect_same_parse(const std::string &src, const std::string &what, std::vector<u64> sizes = {1, 200, 4096}) {
    Parsed one = parse_on(src, 1, 0);
    EXPECT_EQ(one.pieces, 0u) << what;
    u32 most = 0;
    for (u32 threads : {2u, 4u, 8u}) {
        for (u64 size : sizes) {
            Parsed many = parse_on(src, threads, size);
            std::string how = what + " on " + std::to_string(threads) + " threads, pieces of " + std::to_string(size);
            EXPECT_EQ(one.ok, many.ok) << how;
            EXPECT_EQ(one.diags, many.diags) << how;
            EXPECT_TRUE(one.tree == many.tree) << how << ": the trees differ";
            EXPECT_EQ(one.seq_ok, many.seq_ok) << how;
            most = std::max(most, many.pieces);
        }
    }
    return most;
}

std::string read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Units of the build benchmark's kind: a record, a function with a loop, a
// branch and a string, a function calling another; `main` calls them all.
std::string generated(u32 units) {
    std::string s = "import io from \"io\";\n\n";
    std::string calls;
    for (u32 i = 0; i < units; i++) {
        std::string k = std::to_string(i);
        s += "struct P" + k + " {\n    x: i64;\n    y: i64;\n}\n\n";
        s += "fn work" + k + "(a: i64, b: i64) -> i64 {\n    var t: i64 = a;\n    for (j in 0..b) {\n        if (j % 2 == 0) { t = t + j * " + k +
             "; } else { t = t - 1; }\n    }\n    let label: string = \"label " + k + "\";\n    return t + label.len;\n}\n\n";
        s += "// unit " + k + "\nfn grid" + k + "(n: i64) -> i64 {\n    var ps: [4]P" + k +
             ";\n    var s: i64 = 0;\n    for (r in 0..4) {\n        ps[r] = P" + k + " { x: r * n, y: r + " + k +
             " };\n    }\n    return s + ps[1].x + work" + k + "(n, 2);\n}\n";
        if (i % 3 == 0) s += "const K" + k + ": i64 = " + k + " * 2;\n\nvar g" + k + ": i64 = 0;\n\n";
        calls += "    s = s + grid" + k + "(3);\n";
    }
    s += "\npub fn main() -> i32 {\n    var s: i64 = 0;\n" + calls + "    return (s % 100) as i32;\n}\n";
    return s;
}

TEST(ParsePieces, GeneratedProgramsAreCutAndMatch) {
    for (u32 units : {1u, 7u, 60u}) {
        std::string src = generated(units);
        u32 most = expect_same_parse(src, "generated program of " + std::to_string(units) + " units");
        if (units > 1) {
            EXPECT_GE(most, 2u) << units << " units were never parsed in pieces";
        }
    }
}

TEST(ParsePieces, LargeTextIsCutWithoutTheHook) {
    std::string src = generated(1500);
    ASSERT_GT(src.size(), 256u * 1024u);
    Parsed one = parse_on(src, 1, 0);
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.pieces, 0u);
    EXPECT_TRUE(one.seq_ok);
    for (u32 threads : {2u, 8u}) {
        Parsed many = parse_on(src, threads, 0);
        EXPECT_GE(many.pieces, 2u) << threads << " threads";
        EXPECT_TRUE(one.tree == many.tree) << threads << " threads: the trees differ";
        EXPECT_TRUE(many.seq_ok) << threads << " threads";
    }
}

// A text of some hundred kilobytes (a 10,000-line program is 190 KiB) is
// cut into more pieces than there are threads, so that the threads share it
// out evenly and no one of them parses a large part of it alone.
TEST(ParsePieces, MidSizedTextGivesEveryThreadAPiece) {
    std::string src = generated(600);
    ASSERT_GT(src.size(), 160u * 1024u);
    ASSERT_LT(src.size(), 320u * 1024u);
    Parsed one = parse_on(src, 1, 0);
    ASSERT_TRUE(one.ok);
    for (u32 threads : {4u, 8u}) {
        Parsed many = parse_on(src, threads, 0);
        EXPECT_GT(many.pieces, threads) << threads << " threads, " << src.size() << " bytes";
        EXPECT_TRUE(one.tree == many.tree) << threads << " threads: the trees differ";
    }
}

// Such a text is cut into a short first piece and a whole number of
// pieces per thread after it, also where pieces of the least size would
// be fewer than a few a thread: no thread is left parsing one piece more
// than the others while they wait. (Without the `main` that calls every
// unit: a declaration longer than a piece leaves a cut out.)
TEST(ParsePieces, MidSizedTextGivesEveryThreadAsManyPieces) {
    std::string src = generated(600);
    src.resize(src.find("\npub fn main"));
    ASSERT_GT(src.size(), 160u * 1024u);
    Parsed one = parse_on(src, 1, 0);
    ASSERT_TRUE(one.ok);
    for (u32 threads : {3u, 5u, 7u, 8u}) {
        Parsed many = parse_on(src, threads, 0);
        EXPECT_GT(many.pieces, threads) << threads << " threads";
        EXPECT_EQ((many.pieces - 1) % threads, 0u) << threads << " threads: " << many.pieces << " pieces";
        EXPECT_EQ(one.diags, many.diags) << threads << " threads";
        EXPECT_TRUE(one.tree == many.tree) << threads << " threads: the trees differ";
        EXPECT_TRUE(many.seq_ok) << threads << " threads";
    }
}

// A text from some 32 KB on (a program of 2,000 lines is 40 KB) is parsed
// in pieces, a whole number of them a thread after the first; a shorter one
// as one.
TEST(ParsePieces, SmallTextsFromAFewPagesOnAreShared) {
    struct Case {
        u32 units;
        bool pieces;
    } cases[] = {{40, false}, {90, true}, {200, true}};
    for (const Case &c : cases) {
        std::string src = generated(c.units);
        src.resize(src.find("\npub fn main"));
        Parsed one = parse_on(src, 1, 0);
        ASSERT_TRUE(one.ok) << c.units << " units";
        for (u32 threads : {2u, 8u}) {
            std::string how = std::to_string(c.units) + " units (" + std::to_string(src.size()) + " bytes) on " +
                              std::to_string(threads) + " threads";
            Parsed many = parse_on(src, threads, 0);
            if (c.pieces) {
                EXPECT_GT(many.pieces, threads) << how;
                EXPECT_EQ((many.pieces - 1) % threads, 0u) << how << ": " << many.pieces << " pieces";
            } else {
                EXPECT_EQ(many.pieces, 0u) << how;
            }
            EXPECT_EQ(one.diags, many.diags) << how;
            EXPECT_TRUE(one.tree == many.tree) << how << ": the trees differ";
            EXPECT_TRUE(many.seq_ok) << how;
        }
    }
}

// A walk along the recorded order visits the list as it is, also after the
// list was changed behind the order: a node taken out, one put in, a new
// head, the list cut short or run on, an empty order.
TEST(ParsePieces, RecordedOrderWalksTheListAsItIs) {
    std::string src;
    for (int i = 0; i < 12; i++) src += "fn f" + std::to_string(i) + "() -> i64 { return " + std::to_string(i) + "; }\n";
    ZirkArena *arena = zirk_arena_create(1 << 16);
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "p.zirk", nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->fn_seq_count, 12u);
    AstFn *orig[12];
    for (u32 i = 0; i < 12; i++) orig[i] = m->fn_seq[i];
    AstFn extra[2] = {};
    auto relink = [&](std::vector<AstFn *> order) {
        for (u32 i = 0; i < order.size(); i++) order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
        m->fns = order.empty() ? nullptr : order[0];
        return order;
    };
    auto walked = [&](u32 seq_count) {
        std::vector<AstFn *> seen;
        bool stopped = zirk_list_walk(m->fns, m->fn_seq, seq_count, [&](AstFn *f) {
            seen.push_back(f);
            return false;
        });
        EXPECT_FALSE(stopped);
        return seen;
    };
    std::vector<std::vector<AstFn *>> orders = {
        {orig, orig + 12},
        {orig[0], orig[1], orig[3], orig[4], orig[5], orig[6], orig[7], orig[8], orig[9], orig[10], orig[11]},
        {orig[0], orig[1], &extra[0], orig[2], orig[3], orig[4], orig[5], orig[6], orig[7], orig[8], orig[9], orig[10],
         orig[11]},
        {&extra[0], orig[0], orig[1], orig[2], orig[3], orig[4], orig[5], orig[6], orig[7], orig[8], orig[9], orig[10],
         orig[11]},
        {orig[0], orig[1], orig[2]},
        {orig[0], orig[1], orig[2], orig[3], orig[4], orig[5], orig[6], orig[7], orig[8], orig[9], orig[10], orig[11],
         &extra[0], &extra[1]},
        {orig[11], orig[10], orig[9]},
        {},
    };
    for (u32 k = 0; k < orders.size(); k++) {
        std::vector<AstFn *> want = relink(orders[k]);
        EXPECT_EQ(walked(12), want) << "order " << k;
        EXPECT_EQ(walked(0), want) << "order " << k << " without the recorded order";
    }
    // A visit that answers true stops the walk there.
    relink({orig, orig + 12});
    u32 visits = 0;
    EXPECT_TRUE(zirk_list_walk(m->fns, m->fn_seq, 12, [&](AstFn *f) { return ++visits, f == orig[5]; }));
    EXPECT_EQ(visits, 6u);
    zirk_arena_destroy(arena);
}

// Every source of the tree, the standard library's included.
TEST(ParsePieces, EverySourceMatches) {
    std::filesystem::path root = std::filesystem::path(ZIRK_TEST_DATA) / "..";
    std::vector<std::filesystem::path> files;
    for (const char *dir : {"tests", "examples", "stdlib"}) {
        std::filesystem::path d = root / dir;
        if (!std::filesystem::exists(d)) continue;
        for (const auto &e : std::filesystem::recursive_directory_iterator(d))
            if (e.is_regular_file() && e.path().extension() == ".zirk") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 50u);
    u32 in_pieces = 0;
    for (const auto &f : files) {
        std::string src = read_file(f);
        if (expect_same_parse(src, f.string(), {1, 512}) >= 2) in_pieces++;
    }
    // Some files are one declaration, or hold what makes them parsed as
    // one; most are cut.
    EXPECT_GT(in_pieces, files.size() / 2);
}

struct Tricky {
    const char *what;
    const char *src;
    bool in_pieces;  // the cuts are all where one parse stands
};

const Tricky k_tricky[] = {
    {"plain declarations", "fn a() -> i64 { return 1; }\n\nfn b() -> i64 { return 2; }\n\nconst C: i64 = 3;\n", true},
    {"a declaration line inside a block comment",
     "fn a() -> i64 { return 1; }\n\n/* old\n\nfn fake() -> i64 { return 2; }\n*/\nfn b() -> i64 { return 3; }\n", false},
    {"a declaration line inside a nested block comment",
     "fn a() -> i64 { return 1; }\n\n/* one /* two\n\nfn fake() -> i64 { return 2; }\n*/ still\n\nfn fake2() {}\n*/\n"
     "fn b() -> i64 { return 3; }\n",
     false},
    {"a declaration line inside a multi-line string",
     "const S: string = \"\"\"text\n\nfn fake() -> i64 { return 2; }\n\"\"\";\n\nfn b() -> i64 { return S.len; }\n", false},
    {"a declaration line inside an interpolation",
     "fn a(x: i64) -> string { return \"v {x +\n\nfn\n}\"; }\n\nfn b() -> i64 { return 3; }\n", false},
    {"a declaration after an attribute and a blank line",
     "fn a() -> i64 { return 1; }\n\n@inline\n\nfn b() -> i64 { return 2; }\n\nfn c() -> i64 { return b(); }\n", false},
    {"attributes left at the end", "fn a() -> i64 { return 1; }\n\n@inline\n", false},
    {"an error in a later piece",
     "fn a() -> i64 { return 1; }\n\nfn b() -> i64 { return 2 }\n\nfn c() -> i64 { return 3; }\n", false},
    {"an error in the first piece",
     "fn a() -> i64 { return 1 +; }\n\nfn b() -> i64 { return 2; }\n", false},
    {"an unterminated comment in the last piece", "fn a() -> i64 { return 1; }\n\nfn b() {}\n/* open\n", false},
    {"externs after a @link at the top",
     "@link(\"m\");\nextern fn cos(x: f64) -> f64;\n\nextern fn sin(x: f64) -> f64;\n\nfn a() -> f64 { return sin(1.0); }\n",
     true},
    {"a second @link half-way",
     "@link(\"m\");\nextern fn cos(x: f64) -> f64;\n\nextern fn tan(x: f64) -> f64;\n\n@link(\"c\");\n\nextern fn sin(x: f64) -> f64;\n\nfn a() -> f64 { "
     "return sin(1.0); }\n",
     false},
    {"settings at the top",
     "@profile(t0);\n@runtime;\n@library(\"tools2\");\n\nfn a(s: string) -> i64 { return s.len; }\n\nfn b() -> "
     "string { return \"x\"; }\n",
     true},
    {"a setting in a later piece",
     "fn a() -> i64 { return 1; }\n\nfn b() -> i64 { return 2; }\n\n@runtime;\n\nfn c() -> i64 { return 3; }\n", false},
    {"a profile set half-way",
     "fn a() -> i64 { return 1; }\n\nfn b() -> i64 { return 2; }\n\n@profile(t0);\n\nfn c(s: string) -> i64 { return "
     "s.len; }\n",
     false},
    {"a struct split by a blank line",
     "struct S {\n    x: i64;\n\n}\n\nfn a() -> i64 { return 1; }\n\nfn b(s: S) -> i64 { return s.x; }\n", true},
    {"a function whose body holds a blank line and a nested fn word",
     "fn a() -> i64 {\n    let f: i64 = 1;\n\n    return f;\n}\n\nfn b() -> i64 { return 2; }\n", true},
    {"translation uses in several pieces",
     "fn a() -> string { return @t(\"one\"); }\n\nfn b() -> string { return @t(\"two\"); }\n\nfn c() -> string { return "
     "@t(\"three\"); }\n",
     true},
    {"a pub block", "pub {\n\nfn a() -> i64 { return 1; }\n\n}\n\nfn b() -> i64 { return 2; }\n", false},
    // The finish rewrites coroutines only when a piece read one.
    {"a coroutine in a later piece",
     "fn a() -> i64 { return 1; }\n\nfn b() -> i64 { return 2; }\n\nco fn c(n: i64) {\n    var i: i64 = 0;\n    while (i < n) "
     "{\n        yield;\n        i = i + 1;\n    }\n}\n\nfn d() -> i64 { return 4; }\n",
     true},
    {"a coroutine in the first piece and none after",
     "co fn c() {\n    yield;\n}\n\nfn a() -> i64 { return 1; }\n\nfn b() -> i64 { return 2; }\n", true},
    // The first piece holds an attribute that sets nothing: parsed first,
    // the others start from what it leaves, a fresh parser's settings.
    {"an attribute in the first piece",
     "@inline\nfn a() -> i64 { return 1; }\n\nfn b() -> i64 { return a(); }\n\nfn c() -> i64 { return 3; }\n", true},
    // Parsed first and rejected: the others are never parsed.
    {"an attribute and an error in the first piece",
     "@inline\nfn a() -> i64 { return 1 +; }\n\nfn b() -> i64 { return 2; }\n\nfn c() -> i64 { return 3; }\n", false},
};

TEST(ParsePieces, TrickyCutsFallBackOrMatch) {
    for (const Tricky &t : k_tricky) {
        u32 most = expect_same_parse(t.src, t.what);
        if (t.in_pieces) {
            EXPECT_GE(most, 2u) << t.what << ": expected a parse in pieces";
        } else {
            EXPECT_EQ(most, 0u) << t.what << ": expected one parse";
        }
    }
}

// A region marker cuts the code before it; the pieces of the code region
// keep their lines in the file.
TEST(ParsePieces, RegionsAndLinesMatch) {
    std::string src = "fn a() -> i64 { return 1; }\n\n#code\nfn b() -> i64 { return 2; }\n\nfn c() -> i64 { return 3; }\n\n"
                      "#test\ntest \"t\" { }\n";
    expect_same_parse(src, "regions");
    std::string bom = "\xEF\xBB\xBF" + generated(4);
    EXPECT_GE(expect_same_parse(bom, "a text with a byte-order mark"), 2u);
    // The lines before a cut are counted in blocks of bytes: runs of line
    // feeds longer than a block, and blocks that are all line feeds.
    std::string blank = generated(2) + std::string(1000, '\n') + "fn late() -> i64 { return 1; }\n" +
                        std::string(241, '\n') + "\nfn later() -> i64 { return 2; }\n\n" + generated(3);
    EXPECT_GE(expect_same_parse(blank, "long runs of blank lines"), 2u);
}

TEST(ArenaCarve, CarvedSpansStayWithTheArena) {
    ZirkArena *a = zirk_arena_create(1 << 16);
    ASSERT_NE(a, nullptr);
    char *before = static_cast<char *>(zirk_arena_alloc(a, 100, 1));
    memset(before, 0x5a, 100);
    ZirkArena *kept = zirk_arena_carve(a, 4096);
    ZirkArena *dropped = zirk_arena_carve(a, 4096);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(dropped, nullptr);
    // Zeroed memory in the carved span and past it (a block of its own).
    u8 *small = static_cast<u8 *>(zirk_arena_zalloc(kept, 64, 8));
    u8 *big = static_cast<u8 *>(zirk_arena_zalloc(kept, 100000, 8));
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(std::all_of(small, small + 64, [](u8 b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(big, big + 100000, [](u8 b) { return b == 0; }));
    memset(big, 1, 100000);
    EXPECT_NE(zirk_arena_alloc(dropped, 200000, 8), nullptr);
    zirk_arena_carve_end(a, dropped, false);
    zirk_arena_carve_end(a, kept, true);
    // The arena allocates on; the kept block is freed with it (the leak
    // checker of the sanitizer builds sees to that).
    EXPECT_NE(zirk_arena_alloc(a, 1 << 20, 8), nullptr);
    EXPECT_EQ(big[99999], 1);
    EXPECT_EQ(before[0], 0x5a);
    EXPECT_FALSE(zirk_arena_out_of_memory(a));
    zirk_arena_destroy(a);
}

// A carve from memory handed out before and reset is cleared.
TEST(ArenaCarve, CarveAfterResetIsZeroed) {
    ZirkArena *a = zirk_arena_create(1 << 16);
    ASSERT_NE(a, nullptr);
    memset(zirk_arena_alloc(a, 30000, 1), 0xff, 30000);
    zirk_arena_reset(a);
    ZirkArena *sub = zirk_arena_carve(a, 8192);
    ASSERT_NE(sub, nullptr);
    u8 *p = static_cast<u8 *>(zirk_arena_zalloc(sub, 8000, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(std::all_of(p, p + 8000, [](u8 b) { return b == 0; }));
    zirk_arena_carve_end(a, sub, true);
    zirk_arena_destroy(a);
}

// Bytes an arena holds: its blocks' capacities.
u64 arena_bytes(const ZirkArena *a) {
    u64 n = 0;
    for (const ArenaBlock *b = a->head; b; b = b->next) n += b->capacity;
    return n;
}

// An attempt in pieces that is thrown away (an error in a later piece)
// gives its memory back: the arena ends as large as after one parse.
TEST(ParsePieces, ARejectedAttemptGivesItsMemoryBack) {
    std::string src = generated(400) + "\nfn broken( {\n";
    u64 held[2];
    for (u32 k = 0; k < 2; k++) {
        u32 saved = codegen_threads();
        codegen_set_threads(k ? 4 : 1);
        zirk_parse_set_piece_size(k ? 4096 : 0);
        std::vector<std::string> diags;
        ZirkArena *arena = zirk_arena_create(1 << 16);
        zirk_parse_source(arena, src.data(), src.size(), "p.zirk", collect, &diags);
        EXPECT_FALSE(diags.empty());
        EXPECT_EQ(zirk_parse_last_pieces(), 0u);
        held[k] = arena_bytes(arena);
        zirk_arena_destroy(arena);
        zirk_parse_set_piece_size(0);
        codegen_set_threads(saved);
    }
    EXPECT_LE(held[1], held[0] + (held[0] >> 3)) << "one parse " << held[0] << " bytes, a rejected attempt and one parse " << held[1];
}

}  // namespace

// A text parsed in pieces makes each plain body's statements in a span of
// their own, which lowering may give back once the body is lowered: every
// statement and expression of a body lies in its span, the spans do not
// overlap, and no declaration record (the function's own, its parameters,
// the structs) lies in one. A body loses its span only when its arena
// chained a block while it was read, so at most one body per block of the
// arena's chain (where every piece's blocks end up) is without one.
namespace {

struct SpanCheck {
    const u8 *from, *to;
    u32 outside;
};

u32 note_in_span(void *user, u32, void *node) {
    SpanCheck *c = static_cast<SpanCheck *>(user);
    const u8 *p = static_cast<const u8 *>(node);
    if (p < c->from || p >= c->to) c->outside++;
    return WALK_ENTER;
}

using Span = std::pair<u8 *, u8 *>;

// The bodies' spans of m, checked as above, by address.
std::vector<Span> checked_spans(ZirkArena *arena, AstModule *m, u32 expect_fns) {
    std::vector<Span> spans;
    u32 fns = 0;
    for (AstFn *f = m->fns; f; f = f->next) {
        fns++;
        if (!f->tree_from) continue;
        EXPECT_LT(f->tree_from, f->tree_to) << txt(f->name, f->name_len);
        SpanCheck c = {f->tree_from, f->tree_to, 0};
        AstWalker w;
        memset(&w, 0, sizeof w);
        w.fn = note_in_span;
        w.user = &c;
        zirk_walk_stmt(&w, f->body);
        EXPECT_EQ(c.outside, 0u) << txt(f->name, f->name_len);
        spans.emplace_back(f->tree_from, f->tree_to);
    }
    EXPECT_EQ(fns, expect_fns);
    u32 blocks = 0;
    for (const ArenaBlock *b = arena->head; b; b = b->next) blocks++;
    EXPECT_LE(fns - spans.size(), blocks) << spans.size() << " of " << fns << " bodies in spans of their own, "
                                          << blocks << " blocks";
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); i++) EXPECT_LE(spans[i - 1].second, spans[i].first);
    auto in_a_span = [&](const void *p) {
        const u8 *q = static_cast<const u8 *>(p);
        auto at = std::upper_bound(spans.begin(), spans.end(), q, [](const u8 *x, const Span &s) { return x < s.first; });
        return at != spans.begin() && q < (at - 1)->second;
    };
    for (AstFn *f = m->fns; f; f = f->next) {
        EXPECT_FALSE(in_a_span(f)) << txt(f->name, f->name_len);
        if (f->params) {
            EXPECT_FALSE(in_a_span(f->params)) << txt(f->name, f->name_len);
        }
    }
    for (AstStruct *s = m->structs; s; s = s->next) EXPECT_FALSE(in_a_span(s));
    return spans;
}

}  // namespace

TEST(ParsePieces, BodiesMadeInSpansOfTheirOwn) {
    std::string src = generated(60);
    u32 saved = codegen_threads();
    codegen_set_threads(4);
    zirk_parse_set_piece_size(512);
    ZirkArena *arena = zirk_arena_create(1 << 16);
    std::vector<std::string> diags;
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "p.zirk", collect, &diags);
    EXPECT_GE(zirk_parse_last_pieces(), 2u);
    ASSERT_NE(m, nullptr);
    std::vector<Span> spans = checked_spans(arena, m, 121);
    EXPECT_GE(spans.size(), 1u);
    zirk_arena_destroy(arena);
    zirk_parse_set_piece_size(0);
    codegen_set_threads(saved);
}

// The same where the threads' body arenas are pages of the system's, of
// small pages and of large ones, as in a compile of a large program: the
// spans lie in those blocks, and the runs of spans given back (as lowering
// does, a run of bodies made one after the other at a time) leave no whole
// page of theirs in memory, while every declaration reads as before.
namespace {

// The bytes of m's declaration records apart from the bodies: functions,
// their parameters and result types, structs, their fields and field types,
// and the names.
template <typename T>
void put_bytes(std::string *o, const T *x, u32 count = 1) {
    if (x) o->append(reinterpret_cast<const char *>(x), sizeof(T) * count);
}

std::string declarations(AstModule *m) {
    std::string o;
    for (AstFn *f = m->fns; f; f = f->next) {
        put_bytes(&o, f);
        o += txt(f->name, f->name_len);
        put_bytes(&o, f->params, f->param_count);
        for (u32 i = 0; i < f->param_count; i++) {
            o += txt(f->params[i].name, f->params[i].name_len);
            put_bytes(&o, f->params[i].type);
        }
        put_bytes(&o, f->result);
    }
    for (AstStruct *s = m->structs; s; s = s->next) {
        put_bytes(&o, s);
        o += txt(s->name, s->name_len);
        put_bytes(&o, s->fields, s->field_count);
        for (u32 i = 0; i < s->field_count; i++) put_bytes(&o, s->fields[i].type);
    }
    return o;
}

const ArenaBlock *block_holding(const ZirkArena *a, const u8 *from, const u8 *to) {
    for (const ArenaBlock *b = a->head; b; b = b->next) {
        const u8 *d = reinterpret_cast<const u8 *>(b) + sizeof(ArenaBlock);
        if (from >= d && to <= d + b->capacity) return b;
    }
    return nullptr;
}

}  // namespace

TEST(ParsePieces, BodiesInPagedBlocksHaveSpansThatGoBack) {
    struct Case {
        u32 units, threads;
        u64 body_block;  // the least capacity of a block holding a span
    } cases[] = {
        {400, 4, 256u << 10},  // a share of some 48 KB: small pages
        {2600, 2, 8u << 20},   // some 600 KB: large pages
    };
    u32 saved = codegen_threads();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " units on " + std::to_string(c.threads) + " threads");
        std::string src = generated(c.units);
        codegen_set_threads(c.threads);
        ZirkArena *arena = zirk_arena_create(1 << 16);
        ASSERT_NE(arena, nullptr);
        std::vector<std::string> diags;
        AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "p.zirk", collect, &diags);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(diags.empty());
        EXPECT_GE(zirk_parse_last_pieces(), 2u);
        std::vector<Span> spans = checked_spans(arena, m, 2 * c.units + 1);
        ASSERT_GE(spans.size(), c.units);
        for (const Span &s : spans) {
            const ArenaBlock *b = block_holding(arena, s.first, s.second);
            ASSERT_NE(b, nullptr);
            ASSERT_GE(b->capacity + sizeof(ArenaBlock), c.body_block);
        }
        std::string before = declarations(m);
        // Runs of spans one after the other (past at most an alignment's gap).
        std::vector<Span> runs;
        for (const Span &s : spans) {
            if (!runs.empty() && s.first >= runs.back().second && s.first - runs.back().second < 16)
                runs.back().second = s.second;
            else
                runs.push_back(s);
        }
        u64 whole = 0;
        for (const Span &r : runs) {
            zirk_arena_release_span(r.first, r.second);
            if (r.second - r.first > 8192) whole += r.second - r.first - 8192;
        }
        EXPECT_GT(whole, src.size()) << "the runs hold few whole pages";
        for (const Span &r : runs) {
            long in = resident_pages(r.first, r.second - r.first);
            if (in >= 0) {
                EXPECT_EQ(in, 0);
            }
        }
        EXPECT_EQ(declarations(m), before);
        zirk_arena_destroy(arena);
    }
    codegen_set_threads(saved);
}

// Each thread's arenas for its pieces start at about what its share of the
// text takes, declarations and bodies apart. A block of large pages (8 MiB
// on) is filled whole at its first touch, and the one each arena ends in
// stays mostly empty while the threads parse: the declarations, a fourth of
// the tree, take small pages while their share is below that, so a text of
// a megabyte or so puts no declaration in a block that large, however the
// pieces fall to the threads.
TEST(ParsePieces, DeclarationsOfASmallShareTakeSmallPages) {
    std::string src = generated(3000);
    ASSERT_GT(src.size(), 1u << 20);
    u32 saved = codegen_threads();
    for (u32 threads : {4u, 8u, 16u}) {
        codegen_set_threads(threads);
        ZirkArena *arena = zirk_arena_create(1 << 16);
        std::vector<std::string> diags;
        AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "p.zirk", collect, &diags);
        ASSERT_NE(m, nullptr);
        EXPECT_GE(zirk_parse_last_pieces(), 2u) << threads << " threads";
        auto block_of = [&](const void *p) -> const ArenaBlock * {
            const u8 *q = static_cast<const u8 *>(p);
            for (const ArenaBlock *b = arena->head; b; b = b->next) {
                const u8 *d = reinterpret_cast<const u8 *>(b) + sizeof(ArenaBlock);
                if (q >= d && q < d + b->capacity) return b;
            }
            return nullptr;
        };
        u32 fns = 0, large = 0;
        for (AstFn *f = m->fns; f; f = f->next, fns++) {
            const ArenaBlock *b = block_of(f);
            ASSERT_NE(b, nullptr) << txt(f->name, f->name_len);
            if (b->capacity + sizeof(ArenaBlock) >= (8u << 20)) large++;
        }
        EXPECT_GT(fns, 6000u);
        EXPECT_EQ(large, 0u) << threads << " threads: " << large << " of " << fns << " functions in blocks of large pages";
        zirk_arena_destroy(arena);
    }
    codegen_set_threads(saved);
}
