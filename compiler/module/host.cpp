// Host modules while checking: the built-in `__serial` host module that every
// script with components gets, and the games (`@host("game.zirk")`) whose
// host modules a script is checked against: a game is compiled far enough
// to find its host-module declarations, whose sources are then made as an
// embedding context makes them. A host module the game does not declare, or
// any of a game that does not compile, is unknown: its import compiles as an
// empty module and the compile's result is an empty TAC module.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../front/diag.h"
#include "../front/regions.h"
#include "../front/sys.h"
#include "../lower/lower.h"
#include "host_sources.h"
#include "module.h"

// The serial host module: what generated save, load and view code of
// components calls; both externs are host functions of "__host____serial".
static const char k_serial[] =
    "@link(\"__host____serial\");\n"
    "pub struct Writer {\n"
    "    ctx: *u8;\n"
    "    begin: fn(*u8, []const u8);\n"
    "    end: fn(*u8);\n"
    "    integer: fn(*u8, []const u8, i64);\n"
    "    unsigned: fn(*u8, []const u8, u64);\n"
    "    real: fn(*u8, []const u8, f64);\n"
    "    boolean: fn(*u8, []const u8, bool);\n"
    "    text: fn(*u8, []const u8, []const u8);\n"
    "}\n"
    "pub struct Reader {\n"
    "    ctx: *u8;\n"
    "    enter: fn(*u8, []const u8) -> bool;\n"
    "    leave: fn(*u8);\n"
    "    integer: fn(*u8, []const u8, *i64) -> bool;\n"
    "    unsigned: fn(*u8, []const u8, *u64) -> bool;\n"
    "    real: fn(*u8, []const u8, *f64) -> bool;\n"
    "    boolean: fn(*u8, []const u8, *bool) -> bool;\n"
    "    text: fn(*u8, []const u8, *string) -> bool;\n"
    "}\n"
    "pub enum FrameError : u8 { ForeignPointer = 1; LayoutChanged = 2; Malformed = 3; }\n"
    "extern fn __sv(op: i64, np: i64, nl: i64, a: i64, b: i64) -> i64;\n"
    "fn vp(v: []const u8) -> i64 { if (v.len == 0) { return 0; } return &v[0] as i64; }\n"
    "fn w_begin(c: *u8, n: []const u8) { __sv(0, vp(n), n.len, 0, 0); }\n"
    "fn w_end(c: *u8) { __sv(1, 0, 0, 0, 0); }\n"
    "fn w_integer(c: *u8, n: []const u8, v: i64) { __sv(2, vp(n), n.len, v, 0); }\n"
    "fn w_unsigned(c: *u8, n: []const u8, v: u64) { __sv(3, vp(n), n.len, v as i64, 0); }\n"
    "fn w_real(c: *u8, n: []const u8, v: f64) {\n"
    "    var x: f64 = v;\n"
    "    let q: *i64 = &x as *i64;\n"
    "    __sv(4, vp(n), n.len, *q, 0);\n"
    "}\n"
    "fn w_boolean(c: *u8, n: []const u8, v: bool) {\n"
    "    var b: i64 = 0;\n"
    "    if (v) { b = 1; }\n"
    "    __sv(5, vp(n), n.len, b, 0);\n"
    "}\n"
    "fn w_text(c: *u8, n: []const u8, v: []const u8) { __sv(6, vp(n), n.len, vp(v), v.len); }\n"
    "fn r_enter(c: *u8, n: []const u8) -> bool { return __sv(10, vp(n), n.len, 0, 0) != 0; }\n"
    "fn r_leave(c: *u8) { __sv(11, 0, 0, 0, 0); }\n"
    "fn r_integer(c: *u8, n: []const u8, o: *i64) -> bool { return __sv(12, vp(n), n.len, o as i64, 0) != 0; }\n"
    "fn r_unsigned(c: *u8, n: []const u8, o: *u64) -> bool { return __sv(13, vp(n), n.len, o as i64, 0) != 0; }\n"
    "fn r_real(c: *u8, n: []const u8, o: *f64) -> bool { return __sv(14, vp(n), n.len, o as i64, 0) != 0; }\n"
    "fn r_boolean(c: *u8, n: []const u8, o: *bool) -> bool { return __sv(15, vp(n), n.len, o as i64, 0) != 0; }\n"
    "fn r_text(c: *u8, n: []const u8, o: *string) -> bool { return __sv(16, vp(n), n.len, o as i64, 0) != 0; }\n"
    "pub fn writer() -> Writer {\n"
    "    return Writer { ctx: 0 as *u8; begin: w_begin; end: w_end; integer: w_integer;\n"
    "                    unsigned: w_unsigned; real: w_real; boolean: w_boolean; text: w_text; };\n"
    "}\n"
    "pub fn has(n: []const u8) -> bool { return __sv(17, vp(n), n.len, 0, 0) != 0; }\n"
    "pub fn retyped(n: []const u8) { __sv(18, vp(n), n.len, 0, 0); }\n"
    "pub fn reader() -> Reader {\n"
    "    return Reader { ctx: 0 as *u8; enter: r_enter; leave: r_leave; integer: r_integer;\n"
    "                    unsigned: r_unsigned; real: r_real; boolean: r_boolean; text: r_text; };\n"
    "}\n"
    "extern fn __vw(op: i64, a: i64, b: i64, c: i64, d: i64, e: i64, f: i64, g: i64, h: i64,\n"
    "               i: i64, j: i64) -> i64;\n"
    "pub fn vnode(w: []const u8, parent: i64, slot: []const u8, site: i64, s: *const i64, ns: i64,\n"
    "             ss: *const string, nz: i64) -> i64 {\n"
    "    return __vw(1, vp(w), w.len, parent, vp(slot), slot.len, site, s as i64, ns, ss as i64, nz);\n"
    "}\n"
    "pub fn von(e: []const u8, n: i64) { __vw(2, vp(e), e.len, n, 0, 0, 0, 0, 0, 0, 0); }\n"
    "pub fn vloop() { __vw(3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }\n"
    "pub fn vnext() { __vw(4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }\n"
    "pub fn vend() { __vw(5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }\n";

// The returned text is static and must not be freed. The length leaves out the terminating zero,
// and out_len may be null.
const char *zirk_host_serial_source(u64 *out_len) {
    if (out_len) *out_len = sizeof k_serial - 1;
    return k_serial;
}

// ---------------------------------------------------------------------------
// Games
// ---------------------------------------------------------------------------

// The games compiled so far in this process (newest first, never freed) and
// the one that stands for an `@host` file that does not exist.
static HostGame *g_games;
// Its path and sources stay null, so an import that gets this game ends as an unknown module. The
// message is rewritten for each missing file.
static HostGame g_no_file;

// The arguments go to snprintf as length, then text, so fmt must hold exactly one "%.*s". A
// message without a text passes "" and 0 to satisfy this. A long message is cut to the size of the
// field.
static void game_message(HostGame *g, const char *fmt, const char *a, int n) {
    snprintf(g->message, sizeof g->message, fmt, n, a);
}

// Host-module sources from a game's declarations.
static HostSources *host_sources_make(const char *const *names, const u32 *name_lens, const char *const *texts,
                                      const u32 *text_lens, u32 count) {
    // The literal finder counts lengths as u32, while zirk_host_sources_make takes i32 name
    // lengths and u64 text lengths, so both arrays are converted here.
    i32 nl[MAX_HOST_LITERALS];
    u64 tl[MAX_HOST_LITERALS];
    for (u32 i = 0; i < count && i < MAX_HOST_LITERALS; i++) nl[i] = (i32)name_lens[i], tl[i] = text_lens[i];
    return zirk_host_sources_make(names, nl, texts, tl, count < MAX_HOST_LITERALS ? count : MAX_HOST_LITERALS);
}

// The cache is keyed by the path string and a hit needs the same mtime and size. Null is returned
// only when a new cache entry cannot be allocated; other failures give a game with a message and
// no sources, and these are cached too.
HostGame *host_game_of(CompileState *st, const char *path) {
    u64 size = 0;
    i64 mtime = zirk_file_stat_ns(path, &size);
    HostGame *g = g_games;
    while (g && strcmp(g->path, path) != 0) g = g->next;
    if (g && g->mtime == mtime && g->size == size) return g;
    if (g) {
        // A changed file reuses its node, so pointers to the HostGame itself stay valid. The old
        // outcome is cleared, and resetting warned lets the new compile be reported once more.
        zirk_host_sources_free(g->sources);
        g->sources = nullptr;
        g->message[0] = 0;
        g->warned = 0;
        g->mtime = mtime;
        g->size = size;
    } else {
        g = (HostGame *)calloc(1, sizeof(HostGame));
        char *copy = g ? (char *)malloc(strlen(path) + 1) : nullptr;
        if (!copy) {
            // One test covers both allocations: copy is null when either failed, and free accepts
            // a null g. The list has not been touched yet.
            free(g);
            return nullptr;
        }
        memcpy(copy, path, strlen(path) + 1);
        g->path = copy;
        g->mtime = mtime;
        g->size = size;
        g->next = g_games;
        g_games = g;
    }
    int pl = (int)strlen(path);
    if (mtime == -1) {
        game_message(g, "@host: there is no file %.*s", path, pl);
        return g;
    }
    // The game is compiled in a 16 MiB arena of its own, which goes away at the end of this
    // function. What outlives it, the sources and the message, is copied out before that.
    ZirkArena *arena = zirk_arena_create(16u << 20);
    CompileState nested;
    // The nested compile gets no diagnostic callback, so errors inside the game are not shown
    // while a script is checked; the game's message stands for them.
    if (!arena || !module_state_init(&nested, arena, path, st->include_dirs, st->include_count, nullptr, nullptr)) {
        game_message(g, "@host: out of memory%.*s", "", 0);
        if (arena) zirk_arena_destroy(arena);
        return g;
    }
    ComptimeHost host;
    // From here on there is no early return, because end_host has to undo begin_host with the same
    // hold.
    HostHold hold = begin_host(&host, &nested);
    bool compiled = parse_and_resolve(&nested, 0) && !nested.stopped;
    // Modules run in resolved order and the loop ends at the first failure. The extern stubs have
    // to be in a module before its compile-time code is executed.
    for (u32 p = 0; compiled && p < nested.order_count; p++) {
        inject_extern_stubs(&nested, nested.order[p], nullptr);
        compiled = !nested.stub_failed && comptime_exec_module(&nested, p, nullptr, nullptr) == 0;
    }
    const char *names[MAX_HOST_LITERALS], *texts[MAX_HOST_LITERALS];
    u32 name_lens[MAX_HOST_LITERALS], text_lens[MAX_HOST_LITERALS], count = 0;
    // The search runs whether or not the game compiled, over the modules that reached the order.
    // Functions without a body are passed over.
    for (u32 p = 0; p < nested.order_count; p++) {
        const AstModule *m = nested.entries[nested.order[p]].ast;
        for (const AstFn *f = m ? m->fns : nullptr; f; f = f->next)
            if (f->body) find_host_literals(f->body, names, name_lens, texts, text_lens, &count);
    }
    // Found literals count for more than a failed compile: a game with an error that still shows
    // its host literals gets sources. The value of compiled only chooses between the two messages
    // when nothing was found.
    if (count) {
        g->sources = host_sources_make(names, name_lens, texts, text_lens, count);
        if (!g->sources)
            game_message(g, "@host: %.*s's host modules' interfaces do not read", path, pl);
    } else if (compiled) {
        game_message(g, "@host: %.*s calls no vm.host", path, pl);
    } else {
        game_message(g, "@host: %.*s does not compile, so its host modules are unknown here (zirk check it)", path, pl);
    }
    end_host(hold);
    // The names and texts found above may point into the nested compile, so this release has to
    // come after host_sources_make, which duplicates them.
    free_module_texts(&nested);
    zirk_arena_destroy(arena);
    return g;
}

// The text may sit in a caller's local buffer or in a game's message that is rewritten later, so
// the diagnostic gets an arena copy. If the copy fails, the original is passed on.
static void host_warning(CompileState *st, SrcLoc at, const char *text) {
    if (!st->diag) return;
    const char *copy = zirk_arena_strndup(st->arena, text, strlen(text));
    zirk_diag_emit(st->diag, st->diag_user, DIAG_WARNING, at, copy ? copy : text, nullptr);
}

// ---------------------------------------------------------------------------
// Host imports while checking
// ---------------------------------------------------------------------------

static bool is_serial(const AstImport *im) {
    // The origin test keeps an import of the same alias that the compiler did not add from being
    // taken for this one.
    return im->from_host && im->origin == AST_IMPORT_COMPILER && im->alias_len == 8 && memcmp(im->alias, "__serial", 8) == 0;
}

// Calling this twice is harmless, since a module that already has the import is left alone. The
// new import goes to the head of the list, before the script's own.
void zirk_prepend_serial_import(ZirkArena *arena, AstModule *m) {
    for (const AstImport *im = m->imports; im; im = im->next)
        if (is_serial(im)) return;
    AstImport *im = (AstImport *)zirk_arena_zalloc(arena, sizeof(AstImport), 8);
    if (!im) return;  // the arena reports its exhaustion at the end
    im->loc = m->components ? m->components->loc : SrcLoc{};
    im->origin = AST_IMPORT_COMPILER;
    im->alias = "__serial";
    im->alias_len = 8;
    im->path = "host";
    im->path_len = 4;
    im->from_host = 1;
    im->next = m->imports;
    m->imports = im;
}

// Having components is not enough: the module must also import something from a host already, and
// must not itself be made from a game's host modules. A script with components and no host import
// is left unchanged.
void add_serial_import(CompileState *st, u32 index) {
    ModuleEntry *e = &st->entries[index];
    AstModule *m = e->ast;
    if (!zirk_checking() || !m || !m->components || e->host_game) return;
    bool host = false;
    for (const AstImport *im = m->imports; im && !host; im = im->next) host = im->from_host;
    if (host) zirk_prepend_serial_import(st->arena, m);
}

// The entry named `name` made from `text` (found again when it exists):
// -1 with `failure` set when it cannot be made.
static i32 text_module(CompileState *st, const AstImport *im, const char *name, const char *text, u64 len, bool host_module,
                       HostGame *game) {
    // A hit is decided by the name alone and the text is not compared, so different texts need
    // different names. The prefixes "host:", "host-types:" and "host-unknown:" keep the kinds
    // apart.
    for (u32 i = 0; i < st->entry_count; i++)
        if (st->entries[i].path && strcmp(st->entries[i].path, name) == 0) return (i32)i;
    if (st->entry_count >= MAX_MODULES) {
        st->failure = "too many modules";
        char msg[96];
        snprintf(msg, sizeof msg, "too many modules (max %d); increase MAX_MODULES", (int)MAX_MODULES);
        zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, im->loc, msg, nullptr);
        return -1;
    }
    // The name can be a local buffer of the caller, as for unknown modules, so the entry needs its
    // own copy.
    char *path = zirk_arena_strndup(module_path_arena(st), name, strlen(name));
    if (!path) {
        st->failure = "out of memory";
        return -1;
    }
    ModuleEntry *n = &st->entries[st->entry_count];
    memset(n, 0, sizeof *n);
    n->path = path;
    n->path_len = (u32)strlen(path);
    n->name = im->alias;
    n->name_len = im->alias_len;
    n->by_name = 1;
    // Imports inside the made module are later answered from this same game, because
    // checking_host_import reads the field first. It is null for the serial module and for unknown
    // ones.
    n->host_game = game;
    n->ast = zirk_parse_source(st->arena, text, len, path, st->diag, st->diag_user);
    if (!n->ast) {
        st->failure = "parse failed";
        return -1;
    }
    n->ast->is_host_module = host_module ? 1 : 0;
    n->parsed = 1;
    // The count rises only after a successful parse, so a failed entry does not become visible to
    // the searches over the registry.
    return (i32)st->entry_count++;
}

// The sources are tried in order: the serial module, the game the importing module was made from,
// then the game named by its host path. Whatever is not found there becomes an empty module, so -1
// comes only from text_module.
i32 checking_host_import(CompileState *st, u32 index, AstImport *im) {
    if (is_serial(im)) {
        u64 len = 0;
        const char *text = zirk_host_serial_source(&len);
        return text_module(st, im, "host:__serial", text, len, true, nullptr);
    }
    ModuleEntry *e = &st->entries[index];
    HostGame *game = e->host_game;
    const AstModule *m = e->ast;
    // A module made from a game keeps that game, and its own host path, if it has one, is not
    // looked at.
    if (!game && m->host_path) {
        const char *path = resolve_import_path(module_path_arena(st), e->path, m->host_path, m->host_path_len);
        if (!path) {
            game = &g_no_file;
            game_message(game, "@host: there is no file %.*s", m->host_path, (int)m->host_path_len);
        } else {
            game = host_game_of(st, path);
        }
    }
    // A cached game warns once until its file changes, so two scripts naming the same broken game
    // give one warning. The shared no-file game is not marked, because its next message may be
    // about another path.
    if (game && !game->sources && game->message[0] && !game->warned) {
        host_warning(st, m->host_loc, game->message);
        if (game != &g_no_file) game->warned = 1;
    }
    if (game && game->sources) {
        const char *text = nullptr, *path = nullptr;
        u64 len = 0;
        // A module made from the game's host modules also finds its host-types modules.
        if (zirk_host_sources_find(game->sources, im->alias, im->alias_len, e->host_game != nullptr, &text, &len, &path))
            return text_module(st, im, path, text, len, true, game);
        // The warning is for imports a script wrote itself. Those in text generated from a game
        // fall through to the unknown module without a message.
        if (!e->host_game) {
            char msg[240];
            snprintf(msg, sizeof msg, "'%.*s' is not a host module of %s: unknown here", (int)(im->alias_len > 80 ? 80 : im->alias_len),
                     im->alias, game->path);
            host_warning(st, im->loc, msg);
        }
    }
    // No game, one without sources, or a name it does not declare: the
    // host's module is unknown here.
    im->host_unknown = 1;
    st->host_unknown = 1;
    char name[224];
    // The alias is cut to 200 bytes, so with the 13 bytes of the prefix and the final zero the
    // name needs at most 214 of the 224 bytes.
    snprintf(name, sizeof name, "host-unknown:%.*s", (int)(im->alias_len > 200 ? 200 : im->alias_len), im->alias);
    return text_module(st, im, name, "", 0, false, nullptr);
}
