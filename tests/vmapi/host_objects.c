/* A C host that drives a script's components: spawn, dispatch by kinds text,
 * flat dispatch through the generated wrappers, despawn, and save to a JSON
 * file through the serial callback, then load an edited script and restore.
 * The first argument is a scratch directory; the JSON file is left there for
 * an outside judge. Exit code 0 when every check held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zirkvm100.h"

#include "host_check.h"

/* The game's generator that makes a component host-driven: it gives the
 * component a dispatch of the game's own. */
static const char k_iface[] =
    "fn game.stall(n: i64) -> i64\n"
    "fn game.rest() -> i64\n"
    "gen game.hosted 53\n"
    "fn hosted() {\n    @emit @dispatch fn tick(dt: f64);\n}\n";

/* The widgets of the game's views: a script's view is made of them. */
static const char k_hud[] =
    "component hud.Panel { prop title: string = \"hud\"; prop n: i64; event click(); slot children; }\n"
    "component hud.Cell { prop v: i64; prop lit: bool = false; event press(k: i64); }\n";

/* The counter is volatile, so the compiler has to carry out the args[0] additions instead of
   dropping the loop or working out its sum. */
static void h_stall(uint64_t *args, uint64_t *result) {
    volatile uint64_t x = 0;
    for (uint64_t i = 0; i < args[0]; i++) x += i;
    /* Only the lowest bit of the sum goes back: for args[0] = 4 the sum is 0+1+2+3 = 6 and the
       result is 0. */
    result[0] = x & 1;
}

/* Called when the script runs game.rest(), which the board does in its nap handler. The park
   request made here is what check_dispatch expects to be refused while a handler runs. */
static void h_rest(uint64_t *args, uint64_t *result) {
    (void)args;
    result[0] = (uint64_t)__zirkvm_park();
}

/* The board of the first script: places marks, counts its moves. */
static const char k_board[] =
    "import game from host;\n"
    "import hud from host;\n"
    "struct Pos { x: i64; y: i64; }\n"
    "struct Label { text: string; n: i64; }\n"
    "enum Mark { Empty, Cross, Nought }\n"
    "component Board {\n"
    "    var cells: [9]i64;\n"
    "    var moves: i64 = 0;\n"
    "    var small: i32 = 0;\n"
    "    var title: string = \"board\";\n"
    "    var last: ?Pos = null;\n"
    "    var mark: Mark = Mark.Empty;\n"
    "    var ratio: f64 = 0.5;\n"
    "    var done: bool = false;\n"
    "    @serial.rename(\"quo\\\"te\\{x\\}\\\\\") var odd: u32 = 0;\n"
    "    @serial.skip var scratch: i64 = 0;\n"
    "    @zirk { game.hosted(); }\n"
    "    fn tick(dt: f64) {}\n"
    "    @dispatch fn place(p: Pos) -> bool;\n"
    "    @dispatch fn hit(n: i64) -> i64;\n"
    "    @dispatch fn label() -> string;\n"
    "    @dispatch fn rename(t: string) -> i64;\n"
    "    @dispatch fn spin(n: i64) -> i64;\n"
    "    @dispatch fn nap() -> i64;\n"
    "    @dispatch fn corner() -> Pos;\n"
    "    fn place(p: Pos) -> bool {\n"
    "        let i = p.y * 3 + p.x;\n"
    "        if (i < 0 || i > 8 || cells[i] != 0) { return false; }\n"
    "        cells[i] = moves + 1;\n"
    "        moves = moves + 1;\n"
    "        small = small + 2;\n"
    "        last = p;\n"
    "        mark = Mark.Cross;\n"
    "        ratio = ratio * 2.0;\n"
    "        done = moves >= 2;\n"
    "        odd = odd + 7;\n"
    "        scratch = 5;\n"
    "        return true;\n"
    "    }\n"
    "    fn hit(n: i64) -> i64 { moves = moves + n; return moves * 10; }\n"
    "    fn label() -> string { return \"{title}:{moves}\"; }\n"
    "    fn rename(t: string) -> i64 { title = t; return 1; }\n"
    "    fn spin(n: i64) -> i64 { var i: i64 = 0; while (i < n) { i = i + 1; } return i; }\n"
    "    fn nap() -> i64 { return game.rest(); }\n"
    "    fn corner() -> Pos { return Pos { x: moves; y: 2 }; }\n"
    "    @dispatch fn tag(l: Label) -> Label;\n"
    "    fn tag(l: Label) -> Label { return Label { text: \"<{l.text}>\"; n: l.n + moves }; }\n"
    "    @serial.skip var depth: i64 = 0;\n"
    "    @serial.skip var pressed: i64 = 0;\n"
    "    @serial.skip var view_name: string = \"hud.Panel\";\n"
    "    @dispatch fn nest(n: i64) -> i64;\n"
    "    fn nest(n: i64) -> i64 { depth = n; return n; }\n"
    "    @dispatch fn stray() -> i64;\n"
    "    fn stray() -> i64 { __serial.vloop(); return 1; }\n"
    "    @dispatch fn __ve1(k: i64) -> i64;\n"
    "    fn __ve1(k: i64) -> i64 { pressed = pressed + k; return pressed; }\n"
    "    fn __view() {\n"
    "        var d: i64 = 0;\n"
    "        while (d < depth) { __serial.vloop(); d = d + 1; }\n"
    "        if (depth < 0) { var z: [1]i64; var zz: [1]string; __serial.vnode(\"hud.Panel\", -1, \"\", 9, &z[0] as *const i64, depth, &zz[0] as *const string, 0); }\n"
    "        var s: [2]i64;\n"
    "        var ss: [1]string;\n"
    "        s[0] = moves;\n"
    "        ss[0] = title;\n"
    "        let root = __serial.vnode(view_name, -1, \"\", 1, &s[0] as *const i64, 1, &ss[0] as *const string, 1);\n"
    "        __serial.von(\"click\", 7);\n"
    "        __serial.vloop();\n"
    "        var i: i64 = 0;\n"
    "        while (i < 3) {\n"
    "            __serial.vnext();\n"
    "            s[0] = i * 10;\n"
    "            s[1] = pressed;\n"
    "            __serial.vnode(\"hud.Cell\", root, \"items\", 2, &s[0] as *const i64, 2, &ss[0] as *const string, 0);\n"
    "            __serial.von(\"press\", 1);\n"
    "            i = i + 1;\n"
    "        }\n"
    "        __serial.vend();\n"
    "        __serial.vnode(\"hud.Cell\", 99, \"\", 3, &s[0] as *const i64, 0, &ss[0] as *const string, 0);\n"
    "    }\n"
    "}\n"
    "component Plain { var n: i64 = 1; @zirk { game.hosted(); } fn tick(dt: f64) {} }\n"
    "component Hud {\n"
    "    var picked: i64 = 0;\n"
    "    var rows: i64 = 3;\n"
    "    @zirk { game.hosted(); }\n"
    "    fn tick(dt: f64) {}\n"
    "    fn pick(k: i64) { picked = picked + k; }\n"
    "    fn clicked() { rows = rows + 1; }\n"
    "    view {\n"
    "        hud.Panel { n: picked; click: clicked;\n"
    "            for (i in 0..rows) { hud.Cell { v: i * 10 + picked; lit: i == 1; press: pick; } }\n"
    "        }\n"
    "    }\n"
    "}\n"
    "component Inner { var n: i64 = 1; }\n"
    "pub fn main() -> i32 { var i: i64 = 0; while (i < 100000000) { i = i + 1; } return 0; }\n";

/* The edited script: `moves` is now text, `bonus` is new. */
static const char k_board2[] =
    "import game from host;\n"
    "struct Pos { x: i64; y: i64; }\n"
    "enum Mark { Empty, Cross, Nought }\n"
    "component Board {\n"
    "    var cells: [9]i64;\n"
    "    var moves: string = \"none\";\n"
    "    var small: i32 = 0;\n"
    "    var title: string = \"board\";\n"
    "    var last: ?Pos = null;\n"
    "    var mark: Mark = Mark.Empty;\n"
    "    var ratio: f64 = 0.5;\n"
    "    var done: bool = false;\n"
    "    @serial.rename(\"quo\\\"te\\{x\\}\\\\\") var odd: u32 = 0;\n"
    "    var bonus: i64 = 42;\n"
    "    @zirk { game.hosted(); }\n"
    "    fn tick(dt: f64) {}\n"
    "    @dispatch fn report() -> string;\n"
    "    fn report() -> string {\n"
    "        var lx: i64 = -1;\n"
    "        if (last != null) { lx = last!.x; }\n"
    "        return \"{cells[0]},{cells[4]} {moves} {small} {title} {lx} {mark as i64} {(ratio * 10.0) as i64} {done} {odd} {bonus}\";\n"
    "    }\n"
    "}\n"
    "pub fn main() -> i32 { return 0; }\n";

/* ---- a JSON writer and reader of saved records ------------------------- */

typedef struct JsonOut {
    FILE *f;
    /* One flag for each nesting level: nonzero until a member has been written at that level,
       which decides whether a comma goes before the next one. Level 0 is the outer object, whose
       braces check_save_restore writes itself. */
    int first[64];
    int depth;
} JsonOut;

static void json_str(FILE *f, const char *s, uint64_t n) {
    fputc('"', f);
    for (uint64_t i = 0; i < n; i++) {
        /* The unsigned type matters: where char is signed, a byte from 0x80 up would be negative
           and would fall into the control character branch below. */
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\') fprintf(f, "\\%c", c);
        else if (c < 0x20) fprintf(f, "\\u%04x", c);
        else fputc(c, f);
    }
    fputc('"', f);
}

/* Writes the separator, the name and the colon of one member at the current depth. The flag is
   cleared here, so the first member of a group gets no comma and the later ones do. */
static void json_key(JsonOut *j, const ZirkvmSerialRecord *r) {
    if (!j->first[j->depth]) fputc(',', j->f);
    j->first[j->depth] = 0;
    json_str(j->f, r->name, r->name_len);
    fputc(':', j->f);
}

/* The callback given to save: one call writes one piece of the stream straight to the file.
   Scalars are wrapped with a one-letter tag, as in {"i":4}, so that read_value can tell a signed
   number from an unsigned one and a scalar from a group. */
static int64_t write_json(void *user, int64_t op, ZirkvmSerialRecord *r) {
    JsonOut *j = (JsonOut *)user;
    switch (op) {
    case ZIRKVM_SV_BEGIN:
        /* The key belongs to the parent group, so it has to be written before the depth goes up. */
        json_key(j, r);
        fputc('{', j->f);
        j->first[++j->depth] = 1;
        break;
    case ZIRKVM_SV_END:
        fputc('}', j->f);
        /* The parent's flag was already cleared when this group's key was written, so the next
           sibling gets its comma. */
        j->depth--;
        break;
    case ZIRKVM_SV_INTEGER: json_key(j, r); fprintf(j->f, "{\"i\":%lld}", (long long)r->a); break;
    /* The unsigned number is written in quotes, and read_value takes it back through read_str and
       strtoull. The two sides have to change together. */
    case ZIRKVM_SV_UNSIGNED: json_key(j, r); fprintf(j->f, "{\"u\":\"%llu\"}", (unsigned long long)r->a); break;
    case ZIRKVM_SV_REAL: {
        double d;
        /* The record's word holds the bits of the double, not a converted number, so they are
           copied and not cast. */
        memcpy(&d, &r->a, 8);
        json_key(j, r);
        /* Seventeen significant digits are enough for strtod to give back exactly the same finite
           double. */
        fprintf(j->f, "{\"r\":%.17g}", d);
        break;
    }
    case ZIRKVM_SV_BOOLEAN: json_key(j, r); fprintf(j->f, "{\"b\":%s}", r->a ? "true" : "false"); break;
    case ZIRKVM_SV_TEXT:
        json_key(j, r);
        fprintf(j->f, "{\"t\":");
        /* For a text, a is the address of the bytes and b their count. */
        json_str(j->f, (const char *)(uintptr_t)r->a, r->b);
        fputc('}', j->f);
        break;
    default: break;
    }
    return 0;
}

/* The saved records, read back from the JSON file into a tree. */
typedef struct Node {
    /* Names and texts have fixed room: read_str keeps at most 159 bytes here and 255 in text, and
       drops the rest. */
    char name[160];
    char kind; /* 'g' group, 'i', 'u', 'r', 'b', 't' */
    /* Holds the signed value, and for tag 'b' also the boolean as 0 or 1. */
    int64_t i;
    uint64_t u;
    double r;
    char text[256];
    /* An array of whole nodes owned by this one. It grows by realloc, so pointers into it hold
       only while no further member is added to this group. */
    struct Node *kids;
    int count;
} Node;

/* The read position shared by the reading functions below, which all move it forward. It must
   point at text ending in a zero byte before read_group is called, and only one text can be read
   at a time. */
static const char *jp;
static void skip_ws(void) {
    while (*jp == ' ' || *jp == '\n' || *jp == '\t' || *jp == '\r') jp++;
}
static void read_str(char *out, int cap) {
    int n = 0;
    skip_ws();
    if (*jp != '"') return;
    jp++;
    while (*jp && *jp != '"') {
        char c = *jp++;
        if (c == '\\') {
            c = *jp++;
            if (c == 'u') {
                c = (char)strtol((char[]){jp[0], jp[1], jp[2], jp[3], 0}, NULL, 16);
                jp += 4;
            }
        }
        /* One byte stays free for the terminator. Surplus characters are still consumed, so the
           read position ends up after the closing quote even when the text is cut. */
        if (n + 1 < cap) out[n++] = c;
    }
    out[n] = 0;
    if (*jp == '"') jp++;
}
static void read_group(Node *g);
/* Fills a zeroed node from the value at the read position. It looks past the brace for a tag and
   either reads the scalar or goes back and hands the same brace to read_group, which calls this
   function again for the members. */
static void read_value(Node *n) {
    skip_ws();
    /* Kept because read_group consumes the opening brace itself, so the look ahead has to be
       undone for a group. */
    const char *open = jp;
    jp++; /* { */
    skip_ws();
    /* A scalar is {"k": v} with a one-letter tag; anything else is a group. */
    if (jp[0] == '"' && strchr("iurbt", jp[1]) && jp[1] && jp[2] == '"') {
        char tag = jp[1];
        /* Steps over the tag with both its quotes, three characters in all. */
        jp += 3;
        skip_ws();
        jp++; /* : */
        skip_ws();
        n->kind = tag;
        /* The end pointer of strtoll is the read position itself, so the conversion also moves
           past the digits. The real number below works the same way. */
        if (tag == 'i') n->i = strtoll(jp, (char **)&jp, 10);
        else if (tag == 'r') n->r = strtod(jp, (char **)&jp);
        else if (tag == 'b') {
            n->i = strncmp(jp, "true", 4) == 0;
            /* Skips the four letters of true or the five of false. */
            jp += n->i ? 4 : 5;
        } else if (tag == 'u') {
            /* The largest 64-bit unsigned number has 20 digits, so 32 bytes hold it with its
               terminator. */
            char t[32] = {0};
            read_str(t, sizeof t);
            n->u = strtoull(t, NULL, 10);
        } else read_str(n->text, sizeof n->text);
        skip_ws();
        jp++; /* } */
        return;
    }
    jp = open;
    read_group(n);
}
/* Reads members up to the closing brace and appends them to g in file order. The caller must have
   zeroed g, because the array grows from a null pointer and a count of 0. An empty group keeps
   both. */
static void read_group(Node *g) {
    g->kind = 'g';
    skip_ws();
    jp++; /* { */
    for (;;) {
        skip_ws();
        if (*jp == '}') {
            jp++;
            return;
        }
        if (*jp == ',') jp++;
        g->kids = realloc(g->kids, sizeof(Node) * (g->count + 1));
        /* This pointer stays good through read_value, since the recursion enlarges the array of k
           and not the one k lives in. The next turn of the loop may move that one. */
        Node *k = &g->kids[g->count++];
        /* The memory from realloc is not cleared, while read_str and read_group rely on zeroed
           fields. */
        memset(k, 0, sizeof *k);
        read_str(k->name, sizeof k->name);
        skip_ws();
        jp++; /* : */
        read_value(k);
    }
}
/* Frees what lies below the node, not the node itself: the root is a local variable, and the other
   nodes live inside their parent's array, which is freed after the recursion has visited them. */
static void free_node(Node *n) {
    for (int i = 0; i < n->count; i++) free_node(&n->kids[i]);
    free(n->kids);
}

typedef struct JsonIn {
    /* The path of open groups, with the innermost at depth. The entries point into the tree, which
       must therefore be complete before a restore starts and stay in place until it ends. */
    Node *stack[64];
    int depth;
    int reads;
} JsonIn;

/* Looks for a member by name in one group, without going into subgroups. The lengths are compared
   first, so "mov" does not match "moves". With equal names the first one wins, and an absent name
   gives NULL. */
static Node *find(Node *g, const ZirkvmSerialRecord *r) {
    for (int i = 0; i < g->count; i++)
        if (strlen(g->kids[i].name) == r->name_len && memcmp(g->kids[i].name, r->name, r->name_len) == 0) return &g->kids[i];
    return NULL;
}

/* The callback given to restore: it answers one question about a name in the innermost open group.
   1 means found, with the value handed over; 0 means that the name is absent or was saved as
   another kind. No conversion is tried, so a member saved as 'i' and asked for as text counts as
   not found. */
static int64_t read_json(void *user, int64_t op, ZirkvmSerialRecord *r) {
    JsonIn *j = (JsonIn *)user;
    Node *g = j->stack[j->depth];
    j->reads++;
    /* Handled before the search, so leaving a group does not depend on finding a name. The root at
       depth 0 is not popped. */
    if (op == ZIRKVM_SV_LEAVE) {
        if (j->depth > 0) j->depth--;
        return 0;
    }
    Node *n = find(g, r);
    if (!n) return 0;
    switch (op) {
    case ZIRKVM_SV_ENTER:
        /* 63 is the last index of the stack. Refusing here leaves the depth unchanged, so a group
           reported as absent is not on the path. */
        if (n->kind != 'g' || j->depth >= 63) return 0;
        j->stack[++j->depth] = n;
        return 1;
    case ZIRKVM_SV_READ_INTEGER:
        if (n->kind != 'i') return 0;
        r->answer = (uint64_t)n->i;
        return 1;
    case ZIRKVM_SV_READ_UNSIGNED:
        if (n->kind != 'u') return 0;
        r->answer = n->u;
        return 1;
    case ZIRKVM_SV_READ_REAL:
        if (n->kind != 'r') return 0;
        /* The bits of the double go into the 64-bit answer. A cast would convert 0.5 to 0. */
        memcpy(&r->answer, &n->r, 8);
        return 1;
    case ZIRKVM_SV_READ_BOOLEAN:
        if (n->kind != 'b') return 0;
        r->answer = (uint64_t)n->i;
        return 1;
    case ZIRKVM_SV_READ_TEXT:
        if (n->kind != 't') return 0;
        /* A text does not fit in the answer word, so it goes back through the string return call
           and only the 1 is returned here. */
        __zirkvm_return_string(n->text, (int64_t)strlen(n->text));
        return 1;
    default: return 0;
    }
}

/* ---- checks ------------------------------------------------------------ */

static ZirkvmContext *make_context(void) {
    ZirkvmLimits lim = {64 << 20, 0, 0, 0, 0};
    ZirkvmContext *c = __zirkvm_context_create("objects", 7, 0xFFFF & ~0x800u, &lim);
    int64_t g = __zirkvm_context_add_host(c, "game", 4, k_iface, (int64_t)strlen(k_iface));
    /* The entry name must be the one declared in k_iface after "game.", and g ties it to that
       host. */
    __zirkvm_context_add_entry(c, g, "stall", 5, h_stall);
    __zirkvm_context_add_entry(c, g, "rest", 4, h_rest);
    __zirkvm_context_add_host(c, "hud", 3, k_hud, (int64_t)strlen(k_hud));
    int32_t s = __zirkvm_context_seal(c, NULL);
    CHECK(s == 0, "seal gave %d", s);
    return c;
}

/* Prints the diagnostics of the last load to stderr. Selector 2 fills five words, of which the
   second and third are printed as the position; selector 0 returns the message with its length in
   n. */
static void print_diags(ZirkvmInstance *in) {
    for (uint32_t i = 0; i < __zirkvm_diag_count(in); i++) {
        uint64_t w[5], n;
        __zirkvm_diag(in, i, 2, w);
        const char *m = __zirkvm_diag(in, i, 0, &n);
        fprintf(stderr, "  diag %llu:%llu %.*s\n", (unsigned long long)w[1], (unsigned long long)w[2], (int)n, m);
    }
}

/* Compiles a script into the instance and shows the diagnostics only when that fails. Both scripts
   are loaded under the same file name, whose length of 10 is given by hand. */
static int64_t load(ZirkvmInstance *in, const char *src) {
    int64_t r = __zirkvm_instance_load(in, src, (int64_t)strlen(src), "board.zirk", 10);
    if (r != 0) print_diags(in);
    return r;
}

/* Gives an empty text when there is no message, so the results can go straight to strcmp, strstr
   and %s. */
static const char *last_error(ZirkvmInstance *in) {
    uint64_t n;
    const char *m = __zirkvm_error(in, 0, &n);
    return m ? m : "";
}

/* Places a mark through the flat wrapper: the struct Pos is passed as two plain slots, x then y,
   and the bool comes back in one slot. The dispatch code goes to rc and the handler's answer is
   returned. */
static int64_t place(ZirkvmInstance *in, uint64_t h, int64_t x, int64_t y, int32_t *rc) {
    int64_t args[2] = {x, y};
    /* The -1 cannot come from the handler, whose answer is 0 or 1, so it shows when no result was
       written. */
    int64_t out[1] = {-1};
    *rc = __zirkvm_dispatch_flat(in, h, "place", 5, args, 2, 0, out, 1, 0);
    return out[0];
}

/* Runs the dispatch checks on one board. Their order matters, because the expected numbers follow
   from the moves made earlier: adding a place or a hit in the middle changes the results after it. */
static void check_dispatch(ZirkvmInstance *in) {
    CHECK(__zirkvm_spawn(in, "Nope", 4) == -1, "an unknown component spawns");
    int64_t h = __zirkvm_spawn(in, "Board", 5);
    /* A handle has the slot in its low 32 bits and a generation above them, as the reuse check
       further down shows. A good handle is therefore larger than 32 bits can hold. */
    CHECK(h > 0xFFFFFFFFll, "spawn gave %lld: %s", (long long)h, last_error(in));
    if (h <= 0) return;
    uint64_t tl;
    const char *t = __zirkvm_type_of(in, (uint64_t)h, &tl);
    CHECK(t && tl == 5 && memcmp(t, "Board", 5) == 0, "type_of");

    /* Flat dispatch of place({x, y}); the handler's effect read back. */
    int32_t rc;
    /* Cell 1*3+1 = 4 is free, so it becomes 1, moves becomes 1 and the answer is true. */
    int64_t ok = place(in, (uint64_t)h, 1, 1, &rc);
    CHECK(rc == 0 && ok == 1, "place gave %d/%lld: %s", rc, (long long)ok, last_error(in));
    /* Cell 4 is taken now, so the handler answers false and leaves moves at 1. The dispatch itself
       still succeeds: rc and the handler's answer are separate things. */
    ok = place(in, (uint64_t)h, 1, 1, &rc);
    CHECK(rc == 0 && ok == 0, "placing twice on one cell gave %d/%lld", rc, (long long)ok);
    uint64_t v[1] = {3};
    /* The kinds text has one letter for each argument and a last one for the result, and the
       number after it counts both. Here moves goes from 1 to 4 and the result is 4*10 = 40. */
    rc = __zirkvm_dispatch(in, (uint64_t)h, "hit", 3, "ii", 2, v);
    CHECK(rc == 0 && __zirkvm_dispatch_result(in) == 40, "hit gave %d/%llu: %s", rc,
          (unsigned long long)__zirkvm_dispatch_result(in), last_error(in));
    /* A struct result through its flat wrapper. */
    int64_t pos[2] = {0, 0};
    /* The Pos fills two result slots: x is moves, now 4, and y is 2. Without arguments the row may
       be NULL, with a count of 0. */
    rc = __zirkvm_dispatch_flat(in, (uint64_t)h, "corner", 6, NULL, 0, 0, pos, 2, 0);
    CHECK(rc == 0 && pos[0] == 4 && pos[1] == 2, "corner gave %d: %lld %lld", rc, (long long)pos[0], (long long)pos[1]);

    /* A flat dispatch with strings inside its argument and its result: the
     * argument's text comes from this thread's queue. */
    CHECK(__zirkvm_dispatch_arg("hey", 3) == 1, "queue the label's text");
    int64_t la[1] = {5};
    /* The plain slots come first and the strings after them as address and length, although the
       struct declares its text before n. So lo[0] is 5+4 = 9, and lo[1] and lo[2] describe the
       five bytes "<hey>". */
    int64_t lo[3] = {0, 0, 0};
    rc = __zirkvm_dispatch_flat(in, (uint64_t)h, "tag", 3, la, 1, 1, lo, 1, 1);
    CHECK(rc == 0 && lo[0] == 9 && lo[2] == 5 && memcmp((const char *)(uintptr_t)lo[1], "<hey>", 5) == 0,
          "tag gave %d: %lld %.*s", rc, (long long)lo[0], (int)lo[2], lo[1] ? (const char *)(uintptr_t)lo[1] : "");
    /* A component no host drives is not spawnable; a started run is busy. */
    CHECK(__zirkvm_spawn(in, "Inner", 5) == -2, "a component without glue spawns");
    /* The run is started but not driven to its end, which keeps the instance busy for the two
       refusals that follow. */
    CHECK(__zirkvm_instance_start(in, "main", 4) == 0, "start main");
    CHECK(__zirkvm_spawn(in, "Board", 5) == -4, "a spawn while a run is started");
    CHECK(__zirkvm_dispatch(in, (uint64_t)h, "hit", 3, "ii", 2, v) == ZIRKVM_DISPATCH_BUSY, "a dispatch while a run is started");
    /* Starting dropped the objects with their machine. */
    __zirkvm_instance_reset(in);
    CHECK(__zirkvm_dispatch(in, (uint64_t)h, "hit", 3, "ii", 2, v) == ZIRKVM_DISPATCH_BAD_HANDLE, "an object outlived its machine");
    h = __zirkvm_spawn(in, "Board", 5);
    place(in, (uint64_t)h, 1, 1, &rc);
    v[0] = 3;
    /* 40 again shows that the board is new. With the old state the place would have been refused
       and moves would be 4+3 = 7, giving 70. */
    rc = __zirkvm_dispatch(in, (uint64_t)h, "hit", 3, "ii", 2, v);
    CHECK(rc == 0 && __zirkvm_dispatch_result(in) == 40, "a fresh board after the reset: %d", rc);
    /* Strings both ways. */
    const char *nt = "arena";
    /* A string argument takes two words, its address and its length, but one letter in the kinds
       text. */
    uint64_t sv[2] = {(uint64_t)(uintptr_t)nt, 5};
    rc = __zirkvm_dispatch(in, (uint64_t)h, "rename", 6, "si", 2, sv);
    CHECK(rc == 0, "rename gave %d: %s", rc, last_error(in));
    rc = __zirkvm_dispatch(in, (uint64_t)h, "label", 5, "s", 1, NULL);
    uint64_t sl;
    const char *s = __zirkvm_dispatch_string(in, &sl);
    CHECK(rc == 0 && s && sl == 7 && memcmp(s, "arena:4", 7) == 0, "label gave %d: %.*s", rc, (int)sl, s ? s : "");

    /* Not found has a code of its own, distinct from done. */
    rc = __zirkvm_dispatch(in, (uint64_t)h, "fly", 3, "i", 1, NULL);
    CHECK(rc == ZIRKVM_DISPATCH_NOT_FOUND && __zirkvm_dispatch_result(in) == 0, "a missing handler gave %d", rc);
    int64_t none[1] = {0};
    /* The rows fit hit, which takes one number and returns one. The same handler runs through the
       kinds dispatch above, so what is missing is its flat wrapper and not the handler. */
    CHECK(__zirkvm_dispatch_flat(in, (uint64_t)h, "hit", 3, none, 1, 0, none, 1, 0) == ZIRKVM_DISPATCH_NOT_FOUND,
          "a handler without a flat wrapper");
    /* The wrong argument count. */
    uint64_t two[2] = {1, 2};
    /* Three letters mean two arguments and a result, which gives the 2 in the message. */
    rc = __zirkvm_dispatch(in, (uint64_t)h, "hit", 3, "iii", 3, two);
    CHECK(rc == 3 && strcmp(last_error(in), "the handler of dispatch 'hit' takes 1 argument(s), the dispatch gives 2") == 0 &&
              __zirkvm_dispatch_crashed(in) == 1,
          "wrong count gave %d: %s", rc, last_error(in));
    /* An empty kinds text lacks even the letter for the result, so it is refused as malformed. */
    rc = __zirkvm_dispatch(in, (uint64_t)h, "hit", 3, "", 0, NULL);
    CHECK(rc == 3 && strcmp(last_error(in), "a dispatch's kinds are malformed") == 0, "count 0 gave %d", rc);
    /* The dispatch budget: the handler ends, the object stays usable. */
    __zirkvm_set_dispatch_budget(in, 20000);
    uint64_t big[1] = {4000000000ull};
    rc = __zirkvm_dispatch(in, (uint64_t)h, "spin", 4, "ii", 2, big);
    uint64_t w[4];
    /* Selector 2 fills words instead of returning the message; the first word is the kind of the
       error, which tells running out of time from other failures. */
    __zirkvm_error(in, 2, w);
    CHECK(rc == 4 && w[0] == ZIRKVM_ERR_DISPATCH_TIME, "a long handler gave %d, kind %llu", rc, (unsigned long long)w[0]);
    uint64_t small[1] = {10};
    /* Ten rounds fit in the same budget. The run also shows that the crash flag of the dispatch
       before does not stick. */
    rc = __zirkvm_dispatch(in, (uint64_t)h, "spin", 4, "ii", 2, small);
    CHECK(rc == 0 && __zirkvm_dispatch_result(in) == 10 && !__zirkvm_dispatch_crashed(in), "after the budget: %d", rc);
    /* Replaces the small budget so that the checks after this one do not run under it. */
    __zirkvm_set_dispatch_budget(in, 0);
    /* Parking inside a handler. */
    rc = __zirkvm_dispatch(in, (uint64_t)h, "nap", 3, "i", 1, NULL);
    CHECK(rc == 3 && strstr(last_error(in), "vm.park() in a dispatch handler: a handler runs to completion"),
          "park in a handler gave %d: %s", rc, last_error(in));
    /* Queued strings are gone after any flat dispatch, also a refused one. */
    CHECK(__zirkvm_dispatch_arg("x", 1) == 1, "queue");
    /* Handle 7 has no generation in its upper half, so the dispatch is refused. Had "x" stayed in
       the queue, queuing "y" would give 2 and not 1. */
    __zirkvm_dispatch_flat(in, 7, "place", 5, none, 1, 1, none, 1, 0);
    CHECK(__zirkvm_dispatch_arg("y", 1) == 1, "the queue was not emptied by a refused flat dispatch");
    /* Empties the queue again, so that "y" does not reach a later flat dispatch. */
    __zirkvm_dispatch_flat(in, 7, "place", 5, none, 1, 1, none, 1, 0);

    /* Despawned objects, double despawn, reused slots. */
    int64_t h2 = __zirkvm_spawn(in, "Board", 5);
    __zirkvm_despawn(in, (uint64_t)h2);
    CHECK(__zirkvm_dispatch(in, (uint64_t)h2, "hit", 3, "ii", 2, v) == ZIRKVM_DISPATCH_BAD_HANDLE, "dispatch to a despawned object");
    __zirkvm_despawn(in, (uint64_t)h2);
    int64_t h3 = __zirkvm_spawn(in, "Board", 5);
    /* The low halves are equal, so the slot is the same one, and only the generation above them
       tells the handles apart. This is what lets the old handle be refused below instead of
       reaching the new object. */
    CHECK((h3 & 0xFFFFFFFF) == (h2 & 0xFFFFFFFF) && h3 != h2, "the slot is reused with another generation");
    CHECK(__zirkvm_dispatch(in, (uint64_t)h2, "hit", 3, "ii", 2, v) == ZIRKVM_DISPATCH_BAD_HANDLE, "an old handle of a reused slot");
    CHECK(__zirkvm_type_of(in, (uint64_t)h2, &tl) == NULL && tl == 0, "type_of a despawned object");
    __zirkvm_despawn(in, (uint64_t)h3);
    /* Rows of another size than the wrapper's are refused before it runs:
     * it would read past the arguments or write past the results. */
    struct {
        /* The table's rows each differ in a single count from the 2, 0, 1, 0 that place needs: too
           few or too many arguments, an extra string, no result, too many results, an extra string
           result. */
        uint64_t slots;
        int64_t strs, res, res_strs;
    } const sizes[] = {{1, 0, 1, 0}, {3, 0, 1, 0}, {2, 1, 1, 0}, {2, 0, 0, 0}, {2, 0, 4, 0}, {2, 0, 1, 1}};
    for (unsigned i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        /* Eight slots are more than the largest result count in the table, which is 4. */
        int64_t wide[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        int64_t a3[3] = {2, 2, 2};
        rc = __zirkvm_dispatch_flat(in, (uint64_t)h, "place", 5, a3, sizes[i].slots, sizes[i].strs, wide, sizes[i].res,
                                    sizes[i].res_strs);
        CHECK(rc == ZIRKVM_DISPATCH_FAILED && __zirkvm_dispatch_crashed(in) &&
                  strstr(last_error(in), "the flat dispatch of 'place' takes 2 argument slot(s), 0 string(s), 1 result slot(s) and 0 "
                                         "string result(s); the host gave"),
              "rows of size %u gave %d: %s", i, rc, last_error(in));
    }
    int64_t a2[2] = {2, 2}, one[1] = {9};
    CHECK(__zirkvm_dispatch_flat(in, (uint64_t)h, "place", 5, NULL, 2, 0, one, 1, 0) == ZIRKVM_DISPATCH_FAILED, "no argument row");
    /* Position 2, 2 is cell 8, the same one the refused dispatches named. An answer of 1 means the
       cell was still free, so none of them reached the handler. */
    rc = __zirkvm_dispatch_flat(in, (uint64_t)h, "place", 5, a2, 2, 0, one, 1, 0);
    CHECK(rc == 0 && one[0] == 1, "the right rows after refused ones: %d %lld", rc, (long long)one[0]);
}

/* Saves a played board to the file, reads the file into a tree and restores from that tree several
   times, changing it in place between the attempts. It loads the edited script on the way, so the
   instance no longer has the first one afterwards. */
static void check_save_restore(ZirkvmInstance *in, const char *dir) {
    int64_t h = __zirkvm_spawn(in, "Board", 5);
    int32_t rc;
    place(in, (uint64_t)h, 0, 0, &rc);
    /* After both moves cells 0 and 4 hold 1 and 2, small is 4, last is 1, 1, ratio has gone from
       0.5 to 2.0, done is true and odd is 14. The edited script must report these values later. */
    place(in, (uint64_t)h, 1, 1, &rc);
    const char *nt = "saved";
    uint64_t sv[2] = {(uint64_t)(uintptr_t)nt, 5};
    __zirkvm_dispatch(in, (uint64_t)h, "rename", 6, "si", 2, sv);
    char path[1200];
    snprintf(path, sizeof path, "%s/board.json", dir);
    JsonOut jo;
    memset(&jo, 0, sizeof jo);
    jo.f = fopen(path, "wb");
    CHECK(jo.f != NULL, "cannot write %s", path);
    if (!jo.f) return;
    /* The callback writes members only, so the outer braces are added around the save. Setting the
       flag of level 0 keeps a comma from following the brace. */
    fputc('{', jo.f);
    jo.first[0] = 1;
    rc = __zirkvm_save(in, (uint64_t)h, &jo, write_json);
    fputs("}\n", jo.f);
    fclose(jo.f);
    CHECK(rc == 0, "save gave %d: %s", rc, last_error(in));
    CHECK(__zirkvm_save(in, 5, &jo, NULL) == 1, "save of an invalid handle");
    /* With no callback nothing is written, and the save still counts as done. The file is already
       closed at this point. */
    CHECK(__zirkvm_save(in, (uint64_t)h, NULL, NULL) == 0, "save without a callback");

    /* Read the file back. */
    FILE *f = fopen(path, "rb");
    static char text[1 << 16];
    /* One byte less than the buffer is read, which leaves room for the terminator that the reading
       functions stop at. */
    size_t n = f ? fread(text, 1, sizeof text - 1, f) : 0;
    if (f) fclose(f);
    text[n] = 0;
    Node root;
    memset(&root, 0, sizeof root);
    jp = text;
    read_group(&root);

    /* The same script: same layout, everything comes back. */
    JsonIn ji;
    memset(&ji, 0, sizeof ji);
    /* The restore starts in the outer object. The state is cleared and set up like this before
       each use, so that a depth left by an earlier attempt does not matter. */
    ji.stack[0] = &root;
    int64_t r = __zirkvm_restore(in, &ji, read_json);
    CHECK(r > 0, "restore into the same script gave %lld: %s", (long long)r, last_error(in));
    __zirkvm_dispatch(in, (uint64_t)r, "label", 5, "s", 1, NULL);
    uint64_t ll;
    const char *lab = __zirkvm_dispatch_string(in, &ll);
    CHECK(lab && ll == 7 && memcmp(lab, "saved:2", 7) == 0, "the restored object says %.*s", (int)ll, lab ? lab : "");
    /* Same layout: a var missing from the stream refuses the whole restore,
     * and no object is left behind. */
    Node *vars = &root.kids[2];
    char keep = vars->kids[1].name[0];
    /* With its first letter changed the name is no longer found, as if 'moves' were missing from
       the file. The letter is put back below, because the same tree serves the edited script. */
    vars->kids[1].name[0] = '#';
    memset(&ji, 0, sizeof ji);
    ji.stack[0] = &root;
    int64_t miss = __zirkvm_restore(in, &ji, read_json);
    CHECK(miss == -3, "a same-layout stream without 'moves' gave %lld", (long long)miss);
    int64_t next = __zirkvm_spawn(in, "Board", 5);
    /* The slot after the restored object must be free again. Had the refused restore kept its
       object, that slot would be taken and the new board would land elsewhere. */
    CHECK((next & 0xFFFFFFFF) == (r & 0xFFFFFFFF) + 1, "the refused restore left its object behind");
    __zirkvm_despawn(in, (uint64_t)next);
    vars->kids[1].name[0] = keep;

    /* A restore whose callback has no "type" spawns nothing. */
    Node empty;
    memset(&empty, 0, sizeof empty);
    empty.kind = 'g';
    memset(&ji, 0, sizeof ji);
    ji.stack[0] = &empty;
    CHECK(__zirkvm_restore(in, &ji, read_json) == -3, "a stream without a type");
    CHECK(__zirkvm_restore(in, NULL, NULL) == -3, "a restore without a callback");

    /* The edited script: old values kept, the new var at its initial value,
     * the retyped var reported. */
    int64_t lr = load(in, k_board2);
    CHECK(lr == 0, "the edited script gave %lld", (long long)lr);
    memset(&ji, 0, sizeof ji);
    ji.stack[0] = &root;
    r = __zirkvm_restore(in, &ji, read_json);
    CHECK(r > 0, "restore into the edited script gave %lld: %s", (long long)r, last_error(in));
    int warned = 0;
    for (uint32_t i = 0; i < __zirkvm_diag_count(in); i++) {
        uint64_t w[5], dn;
        __zirkvm_diag(in, i, 2, w);
        const char *m = __zirkvm_diag(in, i, 0, &dn);
        /* A fifth word of 1 is required along with the exact text, and the message must appear
           exactly once: none would hide the lost value from the user, two would mean a repeated
           report. */
        if (w[4] == 1 && strcmp(m, "var 'moves' of 'Board' was saved as another type: it keeps its initializer") == 0) warned++;
    }
    CHECK(warned == 1, "the retyped var was warned %d times", warned);
    rc = __zirkvm_dispatch(in, (uint64_t)r, "report", 6, "s", 1, NULL);
    uint64_t sl;
    const char *s = __zirkvm_dispatch_string(in, &sl);
    printf("restored: %.*s\n", (int)sl, s ? s : "");
    /* Cells 0 and 4 are 1 and 2; moves keeps "none" because it was saved as a number; then small
       4, the title, last.x 1, mark 1 for Cross, ratio 2.0 times 10, done, odd 14 and the new bonus
       42. */
    const char *want = "1,2 none 4 saved 1 1 20 true 14 42";
    CHECK(rc == 0 && s && sl == strlen(want) && memcmp(s, want, sl) == 0, "the restored vars: %d '%.*s'", rc, (int)sl, s ? s : "");

    /* A saved type the program no longer declares. */
    snprintf(root.kids[0].text, sizeof root.kids[0].text, "Gone");
    memset(&ji, 0, sizeof ji);
    ji.stack[0] = &root;
    CHECK(__zirkvm_restore(in, &ji, read_json) == -1, "a type the program no longer declares");
    free_node(&root);
}

/* Checks the recorder through the board's handwritten __view, whose nodes and event numbers are
   known. The nest handler changes depth, which makes the next build open more loops or pass a
   negative count, so depth must go back to 0 before a normal build. */
static void check_views(ZirkvmInstance *in) {
    int64_t h = __zirkvm_spawn(in, "Board", 5);
    int32_t rc;
    place(in, (uint64_t)h, 2, 2, &rc);
    /* A node reports its widget as an index into this list, so Panel is 0 and Cell is 1. */
    const char *kinds = "Panel\nCell";
    rc = __zirkvm_view_build(in, (uint64_t)h, "hud", 3, kinds, (int64_t)strlen(kinds));
    CHECK(rc == 0, "view build gave %d: %s", rc, last_error(in));
    /* One Panel, three Cells from the loop and one last Cell recorded with parent 99. */
    CHECK(__zirkvm_view_count(in) == 5, "the view has %llu nodes", (unsigned long long)__zirkvm_view_count(in));
    uint64_t out[5], ids[5];
    /* The words of out are the widget's index, the node's identity, the parent's identity or 0,
       and the address and length of the name. The returned row has the plain props first and then
       the texts as address and length: n is 1 after one move, and the title takes two words. */
    const uint64_t *vals = __zirkvm_view_node(in, 0, out);
    CHECK(vals && out[0] == 0 && out[2] == 0 && out[4] == 9 && memcmp((const char *)(uintptr_t)out[3], "hud.Panel", 9) == 0,
          "the root node");
    CHECK(vals && vals[0] == 1 && vals[2] == 5 && memcmp((const char *)(uintptr_t)vals[1], "board", 5) == 0, "the root's props");
    uint64_t root = out[1];
    for (int i = 0; i < 5; i++) {
        vals = __zirkvm_view_node(in, i, out);
        ids[i] = out[1];
        if (i >= 1 && i <= 3) {
            CHECK(vals && out[0] == 1 && out[2] == root && vals[0] == (uint64_t)(10 * (i - 1)), "loop node %d", i);
            /* The three cells come from one and the same vnode call in the script, so their
               identities can differ only through the loop step. */
            for (int k = 1; k < i; k++) CHECK(ids[k] != ids[i], "nodes %d and %d share an identity", k, i);
        }
    }
    /* A node recorded before its parent has none. */
    CHECK(out[2] == 0 && out[1] != ids[1], "the node whose parent comes later");
    /* Five nodes have the indexes 0 to 4, so 5 is the first one past the end. */
    CHECK(__zirkvm_view_node(in, 5, out) == NULL && out[0] == 0 && out[1] == 0 && out[3] == 0, "an index past the end");
    /* Handlers found by the host run; identities are stable across rebuilds. */
    int64_t id = __zirkvm_view_handler(in, (uint64_t)h, ids[2], "Cell", 4, "press", 5);
    CHECK(id == 1, "press is bound to %lld", (long long)id);
    char name[32];
    snprintf(name, sizeof name, "__ve%lld", (long long)id);
    uint64_t k[1] = {5};
    rc = __zirkvm_dispatch(in, (uint64_t)h, name, (uint32_t)strlen(name), "ii", 2, k);
    CHECK(rc == 0 && __zirkvm_dispatch_result(in) == 5, "the handler ran: %d", rc);
    CHECK(__zirkvm_view_handler(in, (uint64_t)h, ids[2], "Cell", 4, "hover", 5) == -1, "an event the node does not bind");
    /* -2 means that the node itself does not match, while -1 above means that the node is right
       but has no such event. */
    CHECK(__zirkvm_view_handler(in, (uint64_t)h, ids[2], "Panel", 5, "press", 5) == -2, "another widget kind");
    CHECK(__zirkvm_view_handler(in, (uint64_t)h, root, "Panel", 5, "click", 5) == 7, "the root's click");
    rc = __zirkvm_view_build(in, (uint64_t)h, "hud", 3, kinds, (int64_t)strlen(kinds));
    CHECK(rc == 0, "rebuild gave %d", rc);
    for (int i = 0; i < 5; i++) {
        vals = __zirkvm_view_node(in, i, out);
        CHECK(out[1] == ids[i], "node %d changed its identity", i);
        /* pressed is 5 since the handler ran, and the view passes it as the second value of a
           cell. */
        if (i >= 1 && i <= 3) CHECK(vals && vals[1] == 5, "the rebuilt node %d reads the handler's effect", i);
    }
    int64_t other = __zirkvm_spawn(in, "Board", 5);
    /* The identity came from the view of h, so it does not count for another object, even one of
       the same component. */
    CHECK(__zirkvm_view_handler(in, (uint64_t)other, ids[2], "Cell", 4, "press", 5) == -2, "another object's identity");
    /* Errors of a build. */
    rc = __zirkvm_view_build(in, (uint64_t)h, "menu", 4, kinds, (int64_t)strlen(kinds));
    CHECK(rc == 5, "another view's nodes gave %d", rc);
    /* The list leaves out Cell, which the view uses. */
    rc = __zirkvm_view_build(in, (uint64_t)h, "hud", 3, "Panel", 5);
    CHECK(rc == 3 && strcmp(last_error(in), "the view's widget hud.Cell is not one the game's view_hud knows") == 0,
          "an unknown widget gave %d: %s", rc, last_error(in));
    CHECK(__zirkvm_view_build(in, (uint64_t)h, "hud", 3, kinds, -1) == 3, "a negative kinds length");
    uint64_t five[1] = {5};
    __zirkvm_dispatch(in, (uint64_t)h, "nest", 4, "ii", 2, five);
    CHECK(__zirkvm_view_build(in, (uint64_t)h, "hud", 3, kinds, (int64_t)strlen(kinds)) == 0, "five nested fors");
    uint64_t deep[1] = {64};
    /* The view opens depth loops and then its own, so 64 makes 65. The five before gave six, which
       is accepted. */
    __zirkvm_dispatch(in, (uint64_t)h, "nest", 4, "ii", 2, deep);
    rc = __zirkvm_view_build(in, (uint64_t)h, "hud", 3, kinds, (int64_t)strlen(kinds));
    CHECK(rc == 3 && strstr(last_error(in), "a view's `for`s nest too deeply"), "65 nested fors gave %d: %s", rc, last_error(in));
    /* The last good view stays with its object. */
    CHECK(__zirkvm_view_count(in) == 5, "a failed build dropped the last view");
    __zirkvm_dispatch(in, (uint64_t)h, "nest", 4, "ii", 2, (uint64_t[]){0});
    /* A negative count of values is refused, not read. */
    uint64_t neg[1] = {(uint64_t)-3};
    __zirkvm_dispatch(in, (uint64_t)h, "nest", 4, "ii", 2, neg);
    rc = __zirkvm_view_build(in, (uint64_t)h, "hud", 3, kinds, (int64_t)strlen(kinds));
    CHECK(rc == 3 && strstr(last_error(in), "the view recorder is malformed"), "a negative ns gave %d: %s", rc, last_error(in));
    __zirkvm_dispatch(in, (uint64_t)h, "nest", 4, "ii", 2, (uint64_t[]){0});
    /* The recorder outside a build is an error of the script. */
    rc = __zirkvm_dispatch(in, (uint64_t)h, "stray", 5, "i", 1, NULL);
    CHECK(rc == 3 && strstr(last_error(in), "a view's recorder outside a view build"), "stray recorder: %d %s", rc, last_error(in));
    /* A component without a view. */
    int64_t bare = __zirkvm_spawn(in, "Plain", 5);
    CHECK(bare > 0 && __zirkvm_view_build(in, (uint64_t)bare, "hud", 3, kinds, 9) == 5, "a component without __view");
    __zirkvm_despawn(in, (uint64_t)bare);
    __zirkvm_despawn(in, (uint64_t)h);
    /* The view goes away with its object, so no nodes are left to read. */
    CHECK(__zirkvm_view_count(in) == 0, "a despawned object's view");
    CHECK(__zirkvm_view_build(in, (uint64_t)h, "hud", 3, kinds, 9) == 1, "a build of a despawned object");
    __zirkvm_despawn(in, (uint64_t)other);
}

/* A view written in the script: the generated recorder gives a Panel and one
 * Cell per iteration of its `for`, whose identities stay across rebuilds;
 * the handlers the host finds through the nodes run. */
static void check_script_view(ZirkvmInstance *in) {
    int64_t h = __zirkvm_spawn(in, "Hud", 3);
    CHECK(h > 0, "spawn Hud gave %lld: %s", (long long)h, last_error(in));
    if (h <= 0) return;
    const char *kinds = "Panel\nCell";
    int32_t rc = __zirkvm_view_build(in, (uint64_t)h, "hud", 3, kinds, (int64_t)strlen(kinds));
    CHECK(rc == 0, "the script's view gave %d: %s", rc, last_error(in));
    /* One Panel and a Cell for each of the three rows the component starts with. */
    CHECK(__zirkvm_view_count(in) == 4, "the script's view has %llu nodes", (unsigned long long)__zirkvm_view_count(in));
    /* The loops below read nodes 0 to 3 and compare their identities, so they make sense only with
       exactly four. */
    if (__zirkvm_view_count(in) != 4) return;
    uint64_t out[5], ids[4];
    const uint64_t *vals = __zirkvm_view_node(in, 0, out);
    /* The Panel: n from the script, the title its default (two words). */
    CHECK(vals && out[0] == 0 && out[2] == 0 && vals[0] == 0 && vals[2] == 3 && memcmp((const char *)(uintptr_t)vals[1], "hud", 3) == 0,
          "the panel node");
    ids[0] = out[1];
    for (int i = 1; i < 4; i++) {
        vals = __zirkvm_view_node(in, i, out);
        ids[i] = out[1];
        /* Node i comes from loop step i - 1. With picked still 0 the values are 0, 10 and 20, and
           lit is set for step 1, which is node 2. */
        CHECK(vals && out[0] == 1 && out[2] == ids[0] && vals[0] == (uint64_t)(10 * (i - 1)) && vals[1] == (i == 2),
              "cell %d: kind %llu parent %llu v %llu lit %llu", i, (unsigned long long)out[0], (unsigned long long)out[2],
              vals ? (unsigned long long)vals[0] : 0ull, vals ? (unsigned long long)vals[1] : 0ull);
        for (int k = 0; k < i; k++) CHECK(ids[k] != ids[i], "nodes %d and %d share an identity", k, i);
    }
    /* The second cell's press runs the script's handler. */
    int64_t id = __zirkvm_view_handler(in, (uint64_t)h, ids[2], "Cell", 4, "press", 5);
    /* The number is chosen by the generated code, so only its sign is checked, unlike the
       handwritten 1 in check_views. */
    CHECK(id >= 0, "press of a cell is bound to %lld", (long long)id);
    char name[32];
    snprintf(name, sizeof name, "__ve%lld", (long long)id);
    uint64_t k[1] = {7};
    /* The handler takes a number and returns nothing, so the last kind is 'v'. It adds 7 to
       picked, which the panel and the cells all show after a rebuild. */
    rc = __zirkvm_dispatch(in, (uint64_t)h, name, (uint32_t)strlen(name), "iv", 2, k);
    CHECK(rc == 0, "the press handler gave %d: %s", rc, last_error(in));
    rc = __zirkvm_view_build(in, (uint64_t)h, "hud", 3, kinds, (int64_t)strlen(kinds));
    CHECK(rc == 0 && __zirkvm_view_count(in) == 4, "rebuild gave %d", rc);
    for (int i = 0; i < 4; i++) {
        vals = __zirkvm_view_node(in, i, out);
        CHECK(out[1] == ids[i], "node %d changed its identity across the rebuild", i);
        /* The panel shows 7 and the cells 7, 17 and 27, because picked is added to each row's
           value. */
        CHECK(vals && vals[0] == (i == 0 ? 7u : (uint64_t)(10 * (i - 1) + 7)), "node %d does not read the handler's effect", i);
    }
    /* The panel's click adds a row: the old nodes keep their identities. */
    id = __zirkvm_view_handler(in, (uint64_t)h, ids[0], "Panel", 5, "click", 5);
    CHECK(id >= 0, "click of the panel is bound to %lld", (long long)id);
    snprintf(name, sizeof name, "__ve%lld", (long long)id);
    rc = __zirkvm_dispatch(in, (uint64_t)h, name, (uint32_t)strlen(name), "v", 1, NULL);
    CHECK(rc == 0, "the click handler gave %d: %s", rc, last_error(in));
    rc = __zirkvm_view_build(in, (uint64_t)h, "hud", 3, kinds, (int64_t)strlen(kinds));
    /* The click raised rows from 3 to 4, which makes five nodes. Only the first four have an
       earlier identity to compare with. */
    CHECK(rc == 0 && __zirkvm_view_count(in) == 5, "a fourth row gave %d, %llu nodes", rc, (unsigned long long)__zirkvm_view_count(in));
    for (int i = 0; i < 4; i++) {
        __zirkvm_view_node(in, i, out);
        CHECK(out[1] == ids[i], "node %d changed its identity when a row was added", i);
    }
    /* A handler the node does not bind, and a stale node. */
    CHECK(__zirkvm_view_handler(in, (uint64_t)h, ids[1], "Cell", 4, "hover", 5) == -1, "an event a cell does not bind");
    __zirkvm_despawn(in, (uint64_t)h);
    /* Once the object is gone the node no longer matches, so the answer is -2 and not the -1 of an
       unbound event. */
    CHECK(__zirkvm_view_handler(in, (uint64_t)h, ids[1], "Cell", 4, "press", 5) == -2, "a node of a despawned object");
}

int main(int argc, char **argv) {
    /* Without an argument the JSON file goes to the current directory. */
    const char *dir = argc > 1 ? argv[1] : ".";
    ZirkvmContext *c = make_context();
    ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    CHECK(in != NULL, "instance");
    /* The checks need a loaded board script, so a missing instance or a failed load skips them all
       and is counted as a failure. */
    if (in && load(in, k_board) == 0) {
        check_dispatch(in);
        check_views(in);
        check_script_view(in);
        /* Comes last because it replaces the script: the edited board has no place, hit or view,
           and there is no Hud component for the checks above. */
        check_save_restore(in, dir);
    } else {
        CHECK(0, "the board script does not load");
    }
    /* The instance was created from the context, so it is destroyed first. */
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
