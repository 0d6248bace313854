// Host-module sources from interface text. Each host module's interface
// lines become its declarations (types, generators, component prop defaults,
// constants for components a host cannot drive) and one function per host
// function: a plain extern of the library "__host__NAME" when every value
// passes as a machine word or a string, else a wrapper that packs the
// arguments into 64-bit and string slots with the host-exchange planner,
// calls an extern `__hx_raw_` function and unpacks the result. Types
// qualified by a module that is no host module are collected in the modules
// "host-types:NAME", which the host modules then import.
#include "host_sources.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "../front/regions.h"
#include "../lower/hx.h"

// ---- text ----------------------------------------------------------------------

static void put(HxBuffer *b, const char *s, u64 n) { zirk_hx_append(b, s, n); }
static void puts_(HxBuffer *b, const char *s) { put(b, s, strlen(s)); }
// Zeroing also clears the length and the oom mark, so a dropped buffer can be dropped again or
// filled anew.
static void drop(HxBuffer *b) {
    free(b->text);
    memset(b, 0, sizeof *b);
}

// The test for length zero keeps memcmp away from null pointers, so two empty names are equal
// whatever their pointers are.
static bool same(const char *a, u64 al, const char *b, u64 bl) { return al == bl && (al == 0 || memcmp(a, b, al) == 0); }
// The dot counts as part of a name, so in `a.net.Addr` the `net` is not taken for a module
// qualifier by put_imports.
static bool ident_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// ---- the generation's state --------------------------------------------------------

struct Gen {
    // The array belongs to the caller of zirk_host_gen. The generation reads names and interface
    // text from it and writes the source fields only after everything succeeded.
    HostGenModule *hosts;
    u32 host_count;
    HostTypesModule *types;
    // types_cap is the capacity of both types and types_text, which grow together and share one
    // index.
    u32 types_count, types_cap;
    HxBuffer *decls, *fns, *types_text;  // per host module, per types module
    HostGenFaultFn fault;
    void *user;
    // Set by the first fault, even when there is no callback to tell, so that later faults are not
    // reported.
    bool faulted;
};

// This only reports; the caller still has to return false itself. A message longer than 1023 bytes
// is cut.
static void gen_fault(Gen *g, const char *module, u32 module_len, const char *fmt, ...) {
    if (g->faulted) return;
    g->faulted = true;
    if (!g->fault) return;
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    g->fault(g->user, module, module_len, msg);
}

static i32 host_index(const Gen *g, const char *name, u64 len) {
    for (u32 i = 0; i < g->host_count; i++)
        if (same(g->hosts[i].name, g->hosts[i].name_len, name, len)) return static_cast<i32>(i);
    return -1;
}

// The host-types module of that name, made when missing; -1 when memory ran out.
static i32 types_module(Gen *g, const char *name, u32 len) {
    for (u32 i = 0; i < g->types_count; i++)
        if (same(g->types[i].name, g->types[i].name_len, name, len)) return static_cast<i32>(i);
    // The capacity goes from 0 to 4, 8, 16 and so on. Growing moves the arrays, so a pointer to an
    // element must not be kept across a call that may add a module; callers hold the index
    // instead.
    if (g->types_count == g->types_cap) {
        u32 nc = g->types_cap ? g->types_cap * 2 : 4;
        HostTypesModule *t = static_cast<HostTypesModule *>(realloc(g->types, nc * sizeof *t));
        if (!t) return -1;
        // Each new block is stored at once, because realloc has already released the old one.
        // types_cap rises only when both arrays have grown, so after a failure of the second the
        // stored capacity still fits both.
        g->types = t;
        HxBuffer *b = static_cast<HxBuffer *>(realloc(g->types_text, nc * sizeof *b));
        if (!b) return -1;
        g->types_text = b;
        g->types_cap = nc;
    }
    char *copy = static_cast<char *>(malloc(len + 1));
    if (!copy) return -1;
    memcpy(copy, name, len);
    copy[len] = 0;
    HostTypesModule *t = &g->types[g->types_count];
    memset(t, 0, sizeof *t);
    t->name = copy;
    t->name_len = len;
    // realloc leaves new elements unset, and a buffer must start as all zeros before text is
    // appended.
    memset(&g->types_text[g->types_count], 0, sizeof(HxBuffer));
    return static_cast<i32>(g->types_count++);
}

// ---- declarations ------------------------------------------------------------------

// The body rule of struct and enum declarations: members end with ';' and
// the body with " }"; nothing after the last '}' is kept.
static void put_body(HxBuffer *b, const char *s, u64 n) {
    // The search runs from the end to find the last '}'. `Color : u8 { Red; Green }` is kept up to
    // `Green`, gets a ';' and then the closer, which gives `Color : u8 { Red; Green; }`.
    u64 close = n;
    for (u64 i = n; i > 0; i--)
        if (s[i - 1] == '}') {
            close = i - 1;
            break;
        }
    // Without a '}' there is no body to put in order, so the text is copied as it is. A found
    // closer gives at most n - 1 and cannot be mistaken for this case.
    if (close == n) {
        put(b, s, n);
        return;
    }
    u64 e = close;
    while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
    put(b, s, e);
    // No ';' follows an open brace, which means an empty body, or a nested body's closer, or a ';'
    // that is already there.
    if (e > 0 && s[e - 1] != ';' && s[e - 1] != '{' && s[e - 1] != '}') puts_(b, ";");
    puts_(b, " }");
}

// "pub KEYWORD REST" with the body put in order. A tagged union's variant
// bodies first end their members with ';' and lose the ';' after them.
static void decl_text(HxBuffer *out, const char *kw, u64 kl, const char *s, u64 n) {
    puts_(out, "pub ");
    put(out, kw, kl);
    puts_(out, " ");
    if (!(kl == 6 && memcmp(kw, "tagged", 6) == 0)) {
        put_body(out, s, n);
        puts_(out, "\n");
        return;
    }
    // `Shape { Circle { r: f32 }; }` becomes `Shape { Circle { r: f32; }` when the inner closer is
    // met. The ';' after it is skipped, and put_body then adds the outer closer: `Shape { Circle {
    // r: f32; } }`.
    HxBuffer t = {};
    for (u64 i = 0; i < n; i++) {
        char c = s[i];
        // A closer in the last position is not handled here but copied below, since put_body deals
        // with the outer one.
        if (c == '}' && i + 1 < n) {
            while (t.len && t.text[t.len - 1] == ' ') t.text[--t.len] = 0;
            if (t.len && t.text[t.len - 1] != ';' && t.text[t.len - 1] != '{') puts_(&t, ";");
            puts_(&t, " }");
            continue;
        }
        if (c == ';') {
            // Look back over blanks without removing them: the ';' is dropped only when the last
            // byte kept is a '}'.
            u64 k = t.len;
            while (k && t.text[k - 1] == ' ') k--;
            if (k && t.text[k - 1] == '}') continue;
        }
        put(&t, &c, 1);
    }
    // The temporary buffer's failure has to be carried over, otherwise a shortened declaration
    // would pass for a complete one.
    if (t.oom) out->oom = 1;
    else put_body(out, t.text ? t.text : "", t.len);
    drop(&t);
    puts_(out, "\n");
}

// Several host modules can carry the same foreign type, and this finds a declaration that was
// already collected. The line compared includes its newline, so it matches a whole line and not
// just the beginning of a longer one.
static bool starts_a_line(const HxBuffer *b, const HxBuffer *line) {
    if (!b->text || !line->len) return false;
    for (u64 i = 0; i + line->len <= b->len; i++)
        if ((i == 0 || b->text[i - 1] == '\n') && memcmp(b->text + i, line->text, line->len) == 0) return true;
    return false;
}

// Default-value functions of a component's props: the members between the
// line's '{' and its closer, split at ';' of depth 0.
static void prop_defaults(HxBuffer *d, const char *s, u64 n) {
    // For `Door { prop open: bool = false; prop w: i64 }` this writes `pub fn __dv_Door_open() ->
    // bool { return false; }`. The second prop has no default and gives nothing.
    const char *open = static_cast<const char *>(memchr(s, '{', n));
    if (!open) return;
    u64 nl = static_cast<u64>(open - s);
    while (nl && s[nl - 1] == ' ') nl--;
    u64 i = static_cast<u64>(open - s) + 1;
    bool end = false;
    while (i <= n && !end) {
        u64 from = i, colon = 0, eq = 0;
        int depth = 0;
        bool have_colon = false, have_eq = false;
        for (; i < n; i++) {
            char c = s[i];
            if (c == '"') {
                // Text in quotes is stepped over, with the byte after a backslash, so a ';' or a
                // bracket inside a default string does not split the member.
                for (i++; i < n && s[i] != '"'; i++)
                    if (s[i] == '\\') i++;
                continue;
            }
            if (c == '(' || c == '[' || c == '{') depth++;
            else if (c == ')' || c == ']' || c == '}') {
                // A closer at depth 0 is the component's own, so the member before it is the last
                // one, even without a ';'.
                if (depth == 0) {
                    end = true;
                    break;
                }
                depth--;
            } else if (depth == 0 && c == ';') break;
            else if (depth == 0 && c == ':' && !have_colon) have_colon = true, colon = i;
            else if (depth == 0 && c == '=' && !have_eq && i > from && s[i - 1] == ' ') have_eq = true, eq = i;
        }
        // A line that ends without its closer still has its last member handled, and then the
        // outer loop stops.
        if (i >= n) end = true;
        u64 to = i;
        i++;
        while (from < to && s[from] == ' ') from++;
        // Six bytes are "prop " and at least one byte of a name. The checks on order make sure the
        // ranges taken below, name, type and value, do not have a negative length.
        if (to - from < 6 || memcmp(s + from, "prop ", 5) != 0 || !have_colon || !have_eq || colon < from || eq < colon)
            continue;
        u64 ta = colon + 1, tb = eq;
        while (ta < tb && s[ta] == ' ') ta++;
        while (tb > ta && s[tb - 1] == ' ') tb--;
        u64 va = eq + 1;
        while (va < to && s[va] == ' ') va++;
        puts_(d, "pub fn __dv_");
        put(d, s, nl);
        puts_(d, "_");
        put(d, s + from + 5, colon - from - 5);
        puts_(d, "() -> ");
        put(d, s + ta, tb - ta);
        puts_(d, " { return ");
        put(d, s + va, to - va);
        puts_(d, "; }\n");
    }
}

// Step 1 for one host module: its declarations and function list.
static bool scan(Gen *g, u32 hi) {
    // A line is a keyword, a blank and the rest, and the rest may begin with a module qualifier.
    // Lines without a blank or with an unknown keyword are skipped.
    HostGenModule *h = &g->hosts[hi];
    HxBuffer *decls = &g->decls[hi], *fns = &g->fns[hi];
    const char *s = h->iface;
    u64 n = s ? h->iface_len : 0, i = 0;
    while (i < n) {
        u64 e = i;
        while (e < n && s[e] != '\n') e++;
        const char *line = s + i;
        u64 ll = e - i;
        if (ll && line[ll - 1] == '\r') ll--;
        u64 next = e < n ? e + 1 : n;
        // The position moves on before the keyword is looked at, so a continue below goes to the
        // next line. The generator case moves it further, past its own text.
        i = next;
        const char *sp = static_cast<const char *>(memchr(line, ' ', ll));
        if (!sp) continue;
        u64 kl = static_cast<u64>(sp - line);
        const char *rest = sp + 1;
        u64 rl = ll - kl - 1;
        // In `struct net.Addr { ... }` the qualifier is `net` and the text after it starts at
        // `Addr`. A rest without a dot belongs to the module itself.
        const char *dot = static_cast<const char *>(memchr(rest, '.', rl));
        u64 ql = dot ? static_cast<u64>(dot - rest) : 0;
        bool own = !dot || same(rest, ql, h->name, h->name_len);
        const char *after = dot ? dot + 1 : rest;
        u64 al = rl - static_cast<u64>(after - rest);
        if (same(line, kl, "fn", 2)) {
            // The function is stored without its qualifier, one to a line and in interface order.
            // Step 4 relies on this order to pair the lines with the parsed externs.
            put(fns, after, al);
            puts_(fns, "\n");
        } else if (same(line, kl, "gen", 3)) {
            // A generator line ends in a byte count, and that many bytes of raw text follow the
            // line. The count is needed because the text may hold newlines of its own.
            const char *sz = static_cast<const char *>(memchr(after, ' ', al));
            u64 size = 0;
            bool have = false;
            if (sz)
                for (const char *q = sz + 1; q < after + al && *q >= '0' && *q <= '9'; q++) {
                    size = size * 10 + static_cast<u64>(*q - '0');
                    have = true;
                }
            u64 left = n - next;
            // The count comes from the interface text, so it is held against what is left before
            // that many bytes are copied.
            if (!have || size > left) {
                gen_fault(g, h->name, h->name_len, "the generator `%.*s` is %zu bytes, but %zu are left of the interface text",
                          static_cast<int>(sz ? static_cast<u64>(sz - rest) : rl), rest, static_cast<size_t>(have ? size : 0),
                          static_cast<size_t>(left));
                return false;
            }
            puts_(decls, "pub @zirk ");
            put(decls, s + next, size);
            puts_(decls, "\n");
            // Scanning goes on behind the raw text, whose lines are therefore not read as
            // declarations, and behind the newline that may end it.
            i = next + size;
            if (i < n && s[i] == '\n') i++;
        } else if (same(line, kl, "struct", 6) || same(line, kl, "enum", 4) || same(line, kl, "tagged", 6)) {
            if (own) {
                decl_text(decls, line, kl, after, al);
                continue;
            }
            if (host_index(g, rest, ql) >= 0) continue;  // that host module declares it
            i32 t = types_module(g, rest, static_cast<u32>(ql));
            // Running out of memory returns false without a fault, so the caller of the generation
            // can see a failure for which its callback was not called.
            if (t < 0) return false;
            HxBuffer one = {};
            decl_text(&one, line, kl, after, al);
            if (one.oom) {
                drop(&one);
                return false;
            }
            // Two identical declarations are kept once. Two that differ under the same name both
            // go in, and the parse of the host-types module in step 3 is where they meet.
            if (!starts_a_line(&g->types_text[t], &one)) put(&g->types_text[t], one.text, one.len);
            drop(&one);
        } else if (own && same(line, kl, "nocomp", 6)) {
            // The line `nocomp net.Door needs {x}` in module `net` gives `pub const
            // __noscript_Door: string = "needs \{x\}";`. Without a text after the name the string
            // is empty.
            const char *ns = static_cast<const char *>(memchr(after, ' ', al));
            u64 nl = ns ? static_cast<u64>(ns - after) : al;
            puts_(decls, "pub const __noscript_");
            put(decls, after, nl);
            puts_(decls, ": string = \"");
            for (const char *q = ns ? ns + 1 : after + al; q < after + al; q++) {
                // The text goes into a string literal, so quotes and backslashes would end or
                // change it. Braces get a backslash too.
                if (*q == '\\' || *q == '{' || *q == '}' || *q == '"') puts_(decls, "\\");
                put(decls, q, 1);
            }
            puts_(decls, "\";\n");
        } else if (own && same(line, kl, "component", 9)) {
            puts_(decls, "pub component ");
            put(decls, after, al);
            puts_(decls, "\n");
            // The default functions go into the same buffer right after the component, so they are
            // part of the declarations that put_head writes.
            prop_defaults(decls, after, al);
        }
    }
    return !decls->oom && !fns->oom;
}

// "import NAME from host;" for every other host or host-types module the
// text names as "NAME." (at its start or after a byte no name holds).
static void put_imports(const Gen *g, HxBuffer *out, const char *text, u64 n, const char *self, u32 self_len) {
    // This is a plain text search, so a mention in a string or a default value brings an import as
    // well. Host modules come first, then host-types modules, and the module itself is left out.
    for (u32 k = 0; k < g->host_count + g->types_count; k++) {
        const char *nm = k < g->host_count ? g->hosts[k].name : g->types[k - g->host_count].name;
        u32 nl = k < g->host_count ? g->hosts[k].name_len : g->types[k - g->host_count].name_len;
        if (same(nm, nl, self, self_len) || nl == 0 || nl > n) continue;
        bool found = false;
        // The bound leaves room for the dot after the name, so a name at the very end of the text
        // does not match.
        for (u64 i = 0; i + nl < n && !found; i++)
            if (text[i + nl] == '.' && memcmp(text + i, nm, nl) == 0 && (i == 0 || !ident_byte(text[i - 1]))) found = true;
        if (!found) continue;
        puts_(out, "import ");
        put(out, nm, nl);
        puts_(out, " from host;\n");
    }
}

// Both the direct source and the final source start with this head, so they have the same imports
// and declarations and differ in their functions. Function text is not written here; the caller
// adds it.
static void put_head(const Gen *g, u32 hi, HxBuffer *out) {
    const HostGenModule *h = &g->hosts[hi];
    puts_(out, "@link(\"__host__");
    put(out, h->name, h->name_len);
    puts_(out, "\");\n");
    // Declarations and function lines are searched together, because a module may be named only in
    // a function's signature.
    HxBuffer both = {};
    put(&both, g->decls[hi].text ? g->decls[hi].text : "", g->decls[hi].len);
    put(&both, g->fns[hi].text ? g->fns[hi].text : "", g->fns[hi].len);
    if (both.oom) out->oom = 1;
    else put_imports(g, out, both.text ? both.text : "", both.len, h->name, h->name_len);
    drop(&both);
    put(out, g->decls[hi].text ? g->decls[hi].text : "", g->decls[hi].len);
}

// ---- functions ---------------------------------------------------------------------

// Direct form of one function line "name(params) -> result": an extern of
// the module's library, or, when a parameter has a default, an extern
// without defaults and a public function that passes every parameter on.
static void put_direct(HxBuffer *t, const char *s, u64 n) {
    // The first pass finds the parenthesis that closes the parameter list and notes whether a
    // parameter has a default. A '=' counts at depth 1 after a blank, and quoted text is stepped
    // over.
    const char *open = static_cast<const char *>(memchr(s, '(', n));
    bool has_default = false;
    u64 close = n;
    if (open) {
        int depth = 0;
        bool q = false;
        for (u64 i = static_cast<u64>(open - s); i < n; i++) {
            char ch = s[i];
            if (q) {
                if (ch == '\\') i++;
                else if (ch == '"') q = false;
                continue;
            }
            if (ch == '"') q = true;
            else if (ch == '(' || ch == '[' || ch == '{') depth++;
            else if (ch == ')' || ch == ']' || ch == '}') {
                if (--depth == 0 && ch == ')') {
                    close = i;
                    break;
                }
            } else if (ch == '=' && depth == 1 && i > 0 && s[i - 1] == ' ') has_default = true;
        }
    }
    // A line without defaults, or one whose list does not close, is written unchanged as a public
    // extern.
    if (!has_default || close == n) {
        puts_(t, "pub extern fn ");
        put(t, s, n);
        puts_(t, ";\n");
        return;
    }
    // `move(x: i64, fast: bool = false) -> void` gives the extern `__hx_def_move(x: i64, fast:
    // bool) -> void` and a public `move` with the original line, whose body is `__hx_def_move(x,
    // fast);`.
    u64 name_len = static_cast<u64>(open - s);
    // Parameters split at commas of depth 0 inside the list.
    HxBuffer names = {}, plain = {};
    int depth = 0;
    bool q = false;
    u64 from = name_len + 1;
    bool first = true;
    // The loop includes the closing parenthesis, which acts as a last comma so that the final
    // parameter is handled by the same branch. This is why the bracket tests ask for i < close.
    for (u64 i = from; i <= close; i++) {
        char ch = s[i];
        if (q && i < close) {
            if (ch == '\\') i++;
            else if (ch == '"') q = false;
            continue;
        }
        if (ch == '"' && i < close) q = true;
        else if ((ch == '(' || ch == '[' || ch == '{') && i < close) depth++;
        else if ((ch == ')' || ch == ']' || ch == '}') && depth > 0 && i < close) depth--;
        else if ((ch == ',' && depth == 0) || i == close) {
            u64 a = from, b = i;
            from = i + 1;
            while (a < b && s[a] == ' ') a++;
            // An empty list, or a comma with nothing after it, adds no parameter.
            if (a == b) continue;
            u64 e = a;
            while (e < b && !(s[e] == '=' && e > a && s[e - 1] == ' ')) e++;
            while (e > a && s[e - 1] == ' ') e--;
            if (!first) puts_(&plain, ", "), puts_(&names, ", ");
            first = false;
            put(&plain, s + a, e - a);
            // The `@keeps ` mark stays in the extern's parameter, copied just above, but must not
            // appear in the argument passed on.
            if (b - a > 7 && memcmp(s + a, "@keeps ", 7) == 0) a += 7;
            u64 c = a;
            while (c < b && s[c] != ':') c++;
            while (c > a && s[c - 1] == ' ') c--;
            put(&names, s + a, c - a);
        }
    }
    if (names.oom || plain.oom) t->oom = 1;
    puts_(t, "extern fn __hx_def_");
    put(t, s, name_len);
    puts_(t, "(");
    put(t, plain.text ? plain.text : "", plain.len);
    put(t, s + close, n - close);
    puts_(t, ";\npub fn ");
    put(t, s, n);
    // The result is judged by the last seven bytes of the line. A void function calls the extern
    // as a statement, the others return its value.
    bool is_void = n >= 7 && memcmp(s + n - 7, "-> void", 7) == 0;
    puts_(t, is_void ? " {\n    " : " {\n    return ");
    puts_(t, "__hx_def_");
    put(t, s, name_len);
    puts_(t, "(");
    put(t, names.text ? names.text : "", names.len);
    puts_(t, ");\n}\n");
    drop(&names);
    drop(&plain);
}

// The modules a plan's names are looked up in: every host module, then
// every host-types module, and the one being generated.
struct Lookup {
    // The first three arrays run in parallel: host modules by their index, then host-types modules
    // at host_count plus theirs.
    const char **names;
    u32 *lens;
    AstModule **mods;
    u32 count;
    // Set anew for each host module in step 4. Types of this module are spelled without a
    // qualifier.
    AstModule *self;
};

// This is the planner's callback. A bare name is searched in the given module, a qualified one in
// the listed module of that name. On success one of the three declaration pointers is set, with
// the module it was found in and a spelling that is valid in the source being written.
static bool lookup_type(void *user, AstModule *module, const char *name, u32 len, AstStruct **os, AstEnum **oe,
                        AstTagged **ot, AstModule **om, char *text, u32 text_cap, char *err, u32 err_cap) {
    const Lookup *l = static_cast<const Lookup *>(user);
    const char *dot = static_cast<const char *>(memchr(name, '.', len));
    AstModule *m = module;
    const char *bare = name;
    u32 bl = len;
    const char *qual = nullptr;
    u32 qlen = 0;
    if (dot) {
        qual = name;
        qlen = static_cast<u32>(dot - name);
        // An unknown qualifier leaves the module null. The three searches then find nothing, and
        // the name is reported as not declared.
        m = nullptr;
        for (u32 i = 0; i < l->count && !m; i++)
            if (same(l->names[i], l->lens[i], qual, qlen)) m = l->mods[i];
        bare = dot + 1;
        bl = len - qlen - 1;
    }
    bool found = false;
    for (AstStruct *s = m ? m->structs : nullptr; s && !found; s = s->next)
        if (same(s->name, s->name_len, bare, bl)) *os = s, found = true;
    for (AstEnum *e = m ? m->enums : nullptr; e && !found; e = e->next)
        if (same(e->name, e->name_len, bare, bl)) *oe = e, found = true;
    for (AstTagged *t = m ? m->tagged : nullptr; t && !found; t = t->next)
        if (same(t->name, t->name_len, bare, bl)) *ot = t, found = true;
    if (!found) {
        if (err_cap) snprintf(err, err_cap, "'%.*s' is not declared", static_cast<int>(len), name);
        return false;
    }
    *om = m;
    const char *mn = "";
    u32 ml = 0;
    for (u32 i = 0; i < l->count; i++)
        if (l->mods[i] == m) mn = l->names[i], ml = l->lens[i];
    // The type `Addr` of module `net` is written as `Addr` while `net` itself is generated, and as
    // `net.Addr` while another module is.
    int w = m == l->self ? snprintf(text, text_cap, "%.*s", static_cast<int>(bl), bare)
                         : snprintf(text, text_cap, "%.*s.%.*s", static_cast<int>(ml), mn, static_cast<int>(bl), bare);
    // snprintf returns the length it needed, so this catches a cut name. A shortened name could
    // stand for a different type and is refused.
    if (w < 0 || static_cast<u32>(w) >= text_cap) {
        if (err_cap) snprintf(err, err_cap, "the type name '%.*s' is too long", static_cast<int>(len), name);
        return false;
    }
    return true;
}

// Returns the next extern and moves the cursor past it. Functions that are not extern are passed
// over, such as the prop defaults and the public halves that put_direct writes for functions with
// defaults.
static AstFn *next_extern(AstFn **cursor) {
    while (*cursor && !(*cursor)->is_extern) *cursor = (*cursor)->next;
    AstFn *f = *cursor;
    if (f) *cursor = f->next;
    return f;
}

// The wrapper of one function line whose extern `ef` needs slots; false
// after the fault was set.
static bool put_wrapper(Gen *g, u32 hi, HxBuffer *out, ZirkArena *arena, Lookup *lk, AstModule *m, AstFn *ef,
                        const char *line, u64 ll, bool *made) {
    const HostGenModule *h = &g->hosts[hi];
    // The name is cut to 200 bytes for the generated names, so the prefix, "__hx_" plus the name
    // plus "_", takes at most 206 bytes of P.
    int enl = static_cast<int>(ef->name_len > 200 ? 200 : ef->name_len);
    char err[256];
    HxPlan *pp[64];
    HxPlan *rp = nullptr;
    bool wrapper = false, failed = false;
    char why[256] = "";
    u32 pc = ef->param_count;
    for (u32 k = 0; k < pc; k++) {
        // Every parameter is planned, also those beyond the 64 that are stored, because one that
        // needs slots decides for a wrapper wherever it stands.
        HxPlan *p = zirk_hx_plan(arena, lookup_type, lk, m, ef->params[k].type, err, sizeof err);
        if (k < 64) pp[k] = p;
        // The error buffer is shared by all plans, so the first reason is copied aside before the
        // next plan can overwrite it.
        if (!p && !failed) failed = true, snprintf(why, sizeof why, "%s", err);
        if (zirk_hx_param_flat(p)) wrapper = true;
    }
    rp = zirk_hx_plan(arena, lookup_type, lk, m, ef->result, err, sizeof err);
    if (!rp && !failed) failed = true, snprintf(why, sizeof why, "%s", err);
    if (zirk_hx_result_flat(rp)) wrapper = true;
    // When nothing asked for slots, the function goes out in direct form. Neither the parameter
    // limit nor a plan that failed matters then, so both checks come after this one.
    if (!wrapper) {
        put_direct(out, line, ll);
        return true;
    }
    // Only 64 plans were stored, so this has to return before the loops below index them by
    // parameter number.
    if (pc > 64) {
        gen_fault(g, h->name, h->name_len, "%.*s: %u parameters; a host function has at most 64", enl, ef->name, pc);
        return false;
    }
    // A failed plan is a null pointer in pp or rp, and the code below reads both without further
    // tests.
    if (failed) {
        gen_fault(g, h->name, h->name_len, "%.*s: %s", enl, ef->name, why);
        return false;
    }
    *made = true;
    // Slots are counted separately for 64-bit values and strings, first over the parameters and
    // then for the result. These totals size the wrapper's arrays and are passed to the raw
    // extern.
    u32 ns = 0, nz = 0;
    for (u32 k = 0; k < pc; k++) ns += pp[k]->i64_count, nz += pp[k]->str_count;
    u32 nr = rp->i64_count, nrz = rp->str_count;
    char P[320];
    snprintf(P, sizeof P, "__hx_%.*s_", enl, ef->name);
    // The wrapper is built in a buffer of its own, so a failure halfway leaves nothing of it in
    // the module's text.
    HxBuffer b = {};
    u32 counter = 1;
    for (u32 k = 0; k < pc; k++) zirk_hx_emit(&b, pp[k], 1, P, "__hx_", &counter);
    zirk_hx_emit(&b, rp, 1, P, "__hx_", &counter);
    zirk_hx_printf(&b,
                   "extern fn __hx_raw_%.*s(s: *const i64, ns: i64, ss: *const string, nz: i64, r: *i64, nr: i64, rs: *string, "
                   "nrz: i64);\n",
                   enl, ef->name);
    // The pack function takes the parameters as p0, p1 and so on, which keeps its text independent
    // of the names in the interface line.
    zirk_hx_printf(&b, "fn %spack(", P);
    for (u32 k = 0; k < pc; k++) zirk_hx_printf(&b, "p%u: %s, ", k, pp[k]->type_text);
    zirk_hx_printf(&b, "s: *i64, ss: *string) {\n");
    // These are the first free slots. With parameters needing 1 and 3 integer slots and 0 and 1
    // string slots, both start their strings at 0, their integers start at 0 and 1, and the totals
    // are 4 and 1.
    u32 sb = 0, zb = 0;
    for (u32 k = 0; k < pc; k++) {
        char v[16], sl[16], zs[16];
        snprintf(v, sizeof v, "p%u", k);
        snprintf(sl, sizeof sl, "%u", sb);
        snprintf(zs, sizeof zs, "%u", zb);
        zirk_hx_printf(&b, "    ");
        zirk_hx_write(&b, pp[k], 1, P, "__hx_", v, sl, zs);
        zirk_hx_printf(&b, "\n");
        sb += pp[k]->i64_count;
        zb += pp[k]->str_count;
    }
    zirk_hx_printf(&b, "}\n");
    bool is_void = rp->kind == HX_VOID;
    // A void result has nothing to unpack, so neither this function nor the return that calls it
    // is written.
    if (!is_void) {
        zirk_hx_printf(&b, "fn %sunpack(r: *const i64, rs: *const string) -> %s {\n    return ", P, rp->type_text);
        zirk_hx_read(&b, rp, 1, P, "__hx_", "0", "0");
        zirk_hx_printf(&b, ";\n}\n");
    }
    // The public function repeats the interface line word for word, so parameter names and
    // defaults stay as declared.
    zirk_hx_printf(&b, "pub fn %.*s {\n", static_cast<int>(ll), line);
    // An array of no elements is given one, because the code written below takes the address of
    // element 0. The counts passed to the raw extern stay at the real number, such as 0.
    zirk_hx_printf(&b, "    var __hx_s: [%u]i64;\n    var __hx_ss: [%u]string;\n    var __hx_r: [%u]i64;\n    var __hx_rs: [%u]string;\n",
                   ns ? ns : 1, nz ? nz : 1, nr ? nr : 1, nrz ? nrz : 1);
    zirk_hx_printf(&b, "    %spack(", P);
    for (u32 k = 0; k < pc; k++)
        zirk_hx_printf(&b, "%.*s, ", static_cast<int>(ef->params[k].name_len), ef->params[k].name);
    zirk_hx_printf(&b, "&__hx_s[0], &__hx_ss[0]);\n");
    zirk_hx_printf(&b,
                   "    __hx_raw_%.*s(&__hx_s[0] as *const i64, %u, &__hx_ss[0] as *const string, %u, &__hx_r[0], %u, &__hx_rs[0], "
                   "%u);\n",
                   enl, ef->name, ns, nz, nr, nrz);
    if (!is_void) zirk_hx_printf(&b, "    return %sunpack(&__hx_r[0] as *const i64, &__hx_rs[0] as *const string);\n", P);
    zirk_hx_printf(&b, "}\n");
    if (b.oom) {
        drop(&b);
        gen_fault(g, h->name, h->name_len, "%.*s: out of memory", enl, ef->name);
        return false;
    }
    put(out, b.text, b.len);
    drop(&b);
    return true;
}

// ---- parsing ----------------------------------------------------------------------

struct FirstError {
    // This marks that the other fields are filled, and it makes the callback ignore whatever comes
    // later.
    bool taken;
    u32 line, col;
    char message[512];
};

// Warnings are passed over, and the first error wins because later ones often follow from it. The
// text is copied into the struct, cut to 511 bytes.
static void first_error(const Diagnostic *d, void *user) {
    FirstError *fe = static_cast<FirstError *>(user);
    if (fe->taken || d->severity != DIAG_ERROR) return;
    fe->taken = true;
    fe->line = d->loc.line;
    fe->col = d->loc.col;
    snprintf(fe->message, sizeof fe->message, "%s", d->message && d->message[0] ? d->message : "a parse error");
}

// On failure the report reads like `3:5: message, in` and then the source line. On success it is
// an empty string, and a cap of 0 asks for no report at all.
AstModule *zirk_host_parse(ZirkArena *arena, const char *text, u64 len, const char *path, char *report, u32 cap) {
    FirstError fe;
    memset(&fe, 0, sizeof fe);
    if (cap) report[0] = 0;
    AstModule *m = zirk_parse_source(arena, text, len, path, first_error, &fe);
    if (m || !cap) return m;
    if (!fe.taken) {
        snprintf(report, cap, "its interface did not parse");
        return nullptr;
    }
    u64 i = 0;
    for (u32 line = 1; line < fe.line && i < len; i++)
        if (text[i] == '\n') line++;
    u64 e = i;
    while (e < len && text[e] != '\n' && e - i < 200) e++;
    snprintf(report, cap, "%u:%u: %s, in `%.*s`", fe.line, fe.col, fe.message, static_cast<int>(e - i), text + i);
    return nullptr;
}

// ---- the generation ------------------------------------------------------------------

static void free_gen(Gen *g, bool keep_types) {
    for (u32 i = 0; i < g->host_count; i++) {
        drop(&g->decls[i]);
        drop(&g->fns[i]);
    }
    free(g->decls);
    free(g->fns);
    for (u32 i = 0; i < g->types_count; i++) drop(&g->types_text[i]);
    free(g->types_text);
    // After a success the host-types modules belong to the caller, so only a failed generation
    // frees them here.
    if (!keep_types) zirk_host_types_free(g->types, g->types_count);
}

// Frees the names, the sources and the array itself. A null array with a count of 0 is accepted.
void zirk_host_types_free(HostTypesModule *types, u32 count) {
    for (u32 i = 0; i < count; i++) {
        free(types[i].name);
        free(types[i].source);
    }
    free(types);
}

// On success the new text replaces the source of each host, and the host-types modules are handed
// to the caller, who frees them with zirk_host_types_free. On failure the hosts keep the sources
// they had and the two outputs are not written. The callback is called at most once.
bool zirk_host_gen(HostGenModule *hosts, u32 count, HostTypesModule **out_types, u32 *out_types_count, HostGenFaultFn fault,
                   void *user) {
    Gen g;
    memset(&g, 0, sizeof g);
    g.hosts = hosts;
    g.host_count = count;
    g.fault = fault;
    g.user = user;
    // calloc may return null for zero elements, which would look like running out of memory, so
    // one element is asked for at least.
    g.decls = static_cast<HxBuffer *>(calloc(count ? count : 1, sizeof(HxBuffer)));
    g.fns = static_cast<HxBuffer *>(calloc(count ? count : 1, sizeof(HxBuffer)));
    HxBuffer *finals = static_cast<HxBuffer *>(calloc(count ? count : 1, sizeof(HxBuffer)));
    ZirkArena *arena = nullptr;
    bool ok = g.decls && g.fns && finals;
    // All hosts are scanned before anything is written, because a later one can still add a
    // host-types module or a type to it, and put_imports needs the complete list.
    for (u32 i = 0; ok && i < count; i++) ok = scan(&g, i);
    // Step 2: each host-types module's text after the imports it needs.
    for (u32 t = 0; ok && t < g.types_count; t++) {
        HxBuffer src = {};
        const HxBuffer *body = &g.types_text[t];
        put_imports(&g, &src, body->text ? body->text : "", body->len, g.types[t].name, g.types[t].name_len);
        put(&src, body->text ? body->text : "", body->len);
        if (src.oom) {
            drop(&src);
            ok = false;
            break;
        }
        // The buffer's text now belongs to the module and is not dropped. An empty text is given
        // one zero byte, so that a null source means a failed allocation.
        g.types[t].source = src.text ? src.text : static_cast<char *>(calloc(1, 1));
        g.types[t].source_len = src.len;
        if (!g.types[t].source) ok = false;
    }
    // Step 3: the direct sources, parsed for the planner's lookups.
    Lookup lk;
    memset(&lk, 0, sizeof lk);
    // Taken after the scan, which is where types_count gets its final value.
    u32 all = count + g.types_count;
    if (ok) {
        // The arena holds the kept texts, the parsed modules and the plans. The generated text
        // lives in heap buffers, so the arena can go before the results are handed out.
        arena = zirk_arena_create(256 * 1024);
        lk.names = static_cast<const char **>(calloc(all ? all : 1, sizeof(char *)));
        lk.lens = static_cast<u32 *>(calloc(all ? all : 1, sizeof(u32)));
        lk.mods = static_cast<AstModule **>(calloc(all ? all : 1, sizeof(AstModule *)));
        ok = arena && lk.names && lk.lens && lk.mods;
        lk.count = all;
    }
    char report[1024];
    for (u32 i = 0; ok && i < count; i++) {
        HxBuffer direct = {};
        put_head(&g, i, &direct);
        const HxBuffer *fl = &g.fns[i];
        for (u64 k = 0; k < fl->len;) {
            u64 e = k;
            while (e < fl->len && fl->text[e] != '\n') e++;
            // In this round each function gets the direct form, even if it will need slots later.
            // The parse is there to turn the signatures and types into something the planner can
            // read.
            if (e > k) put_direct(&direct, fl->text + k, e - k);
            k = e + 1;
        }
        if (direct.oom || direct.len == 0) {
            drop(&direct);
            ok = false;
            break;
        }
        // The parsed module points into its text: the text lives in the arena.
        char *kept = static_cast<char *>(zirk_arena_alloc(arena, direct.len + 1, 1));
        if (kept) memcpy(kept, direct.text, direct.len + 1);
        u64 dl = direct.len;
        drop(&direct);
        if (!kept) {
            ok = false;
            break;
        }
        AstModule *m = zirk_host_parse(arena, kept, dl, "host", report, sizeof report);
        if (!m) {
            gen_fault(&g, hosts[i].name, hosts[i].name_len, "%s", report);
            ok = false;
            break;
        }
        lk.names[i] = hosts[i].name;
        lk.lens[i] = hosts[i].name_len;
        lk.mods[i] = m;
    }
    for (u32 t = 0; ok && t < g.types_count; t++) {
        // This text is parsed where it is, without an arena copy, since the module's source stays
        // allocated until after the last lookup.
        AstModule *m = zirk_host_parse(arena, g.types[t].source, g.types[t].source_len, "host-types", report, sizeof report);
        if (!m) {
            gen_fault(&g, g.types[t].name, g.types[t].name_len, "%s", report);
            ok = false;
            break;
        }
        // Host-types modules go behind the hosts, so the position here is the same as in
        // put_imports.
        lk.names[count + t] = g.types[t].name;
        lk.lens[count + t] = g.types[t].name_len;
        lk.mods[count + t] = m;
    }
    // Step 4: the final sources, a wrapper for each function that needs slots.
    for (u32 i = 0; ok && i < count; i++) {
        HxBuffer *out = &finals[i];
        put_head(&g, i, out);
        AstModule *m = lk.mods[i];
        // This must be set before the wrappers are made, because lookup_type compares with it to
        // decide whether a type name needs its qualifier.
        lk.self = m;
        AstFn *cursor = m->fns;
        bool any = false;
        const HxBuffer *fl = &g.fns[i];
        for (u64 k = 0; ok && k < fl->len;) {
            u64 e = k;
            while (e < fl->len && fl->text[e] != '\n') e++;
            if (e > k) {
                // put_direct wrote one extern for each line in step 3, so taking one extern per
                // line keeps the two in step. That extern gives the parsed parameters for the text
                // of the line.
                AstFn *ef = next_extern(&cursor);
                if (!ef) put_direct(out, fl->text + k, e - k);
                else ok = put_wrapper(&g, i, out, arena, &lk, m, ef, fl->text + k, e - k, &any);
            }
            k = e + 1;
        }
        // The float helpers are added once at the end of a module, and only if at least one
        // wrapper was made.
        if (ok && any) {
            HxBuffer fh = {};
            zirk_hx_float_helpers(&fh, "__hx_");
            put(out, fh.text ? fh.text : "", fh.len);
            if (fh.oom) out->oom = 1;
            drop(&fh);
        }
        if (out->oom) ok = false;
    }
    if (arena) zirk_arena_destroy(arena);
    free(lk.names);
    free(lk.lens);
    free(lk.mods);
    if (ok) {
        for (u32 i = 0; i < count; i++) {
            // A source from an earlier generation is freed, and the buffer's text is taken over
            // without a copy. That is why the array of buffers is freed below but not their texts.
            free(hosts[i].source);
            hosts[i].source = finals[i].text;
            hosts[i].source_len = finals[i].len;
        }
        *out_types = g.types;
        *out_types_count = g.types_count;
    } else {
        // The array itself can be null when its allocation was the step that failed.
        for (u32 i = 0; finals && i < count; i++) drop(&finals[i]);
    }
    free(finals);
    free_gen(&g, ok);
    return ok;
}

// ---- sources for checking scripts ------------------------------------------------------

static char *dup_text(const char *s, u64 n) {
    // One byte more holds the final zero, so an empty text still gives a valid string. With n at 0
    // the pointer s is not read and may be null.
    char *p = static_cast<char *>(malloc(n + 1));
    if (!p) return nullptr;
    if (n) memcpy(p, s, n);
    p[n] = 0;
    return p;
}

// This also frees an object that is only partly built: host_count covers the filled slots, and
// paths may still be null. The casts are there because the struct's name and interface pointers
// are const, though this object allocated them.
void zirk_host_sources_free(HostSources *s) {
    if (!s) return;
    for (u32 i = 0; i < s->host_count; i++) {
        free(const_cast<char *>(s->hosts[i].name));
        free(const_cast<char *>(s->hosts[i].iface));
        free(s->hosts[i].source);
    }
    free(s->hosts);
    zirk_host_types_free(s->types, s->types_count);
    if (s->paths)
        for (u32 i = 0; i < s->host_count + s->types_count; i++) free(s->paths[i]);
    free(s->paths);
    free(s);
}

// The names and texts are copied, so the caller may release its own afterwards. Null means that
// memory ran out or the interfaces did not generate. No fault callback is passed, so the reason is
// not told.
HostSources *zirk_host_sources_make(const char *const *names, const i32 *name_lens, const char *const *texts,
                                    const u64 *text_lens, u32 count) {
    HostSources *s = static_cast<HostSources *>(calloc(1, sizeof(HostSources)));
    if (!s) return nullptr;
    s->hosts = static_cast<HostGenModule *>(calloc(count ? count : 1, sizeof(HostGenModule)));
    if (!s->hosts) {
        free(s);
        return nullptr;
    }
    for (u32 i = 0; i < count; i++) {
        // A negative length is taken as an empty name.
        u32 nl = name_lens[i] > 0 ? static_cast<u32>(name_lens[i]) : 0;
        char *n = dup_text(names[i], nl);
        char *t = dup_text(texts[i], text_lens[i]);
        if (!n || !t) {
            free(n);
            free(t);
            zirk_host_sources_free(s);
            return nullptr;
        }
        s->hosts[i].name = n;
        s->hosts[i].name_len = nl;
        s->hosts[i].iface = t;
        s->hosts[i].iface_len = text_lens[i];
        // Counted only once the slot is complete, so that a failure at the next host frees exactly
        // what was stored.
        s->host_count++;
    }
    if (!zirk_host_gen(s->hosts, s->host_count, &s->types, &s->types_count, nullptr, nullptr)) {
        zirk_host_sources_free(s);
        return nullptr;
    }
    u32 all = s->host_count + s->types_count;
    // Paths follow the order of the lookup arrays: hosts first, then host-types modules at
    // host_count plus their index.
    s->paths = static_cast<char **>(calloc(all ? all : 1, sizeof(char *)));
    if (!s->paths) {
        zirk_host_sources_free(s);
        return nullptr;
    }
    for (u32 i = 0; i < all; i++) {
        bool host = i < s->host_count;
        const char *nm = host ? s->hosts[i].name : s->types[i - s->host_count].name;
        u32 nl = host ? s->hosts[i].name_len : s->types[i - s->host_count].name_len;
        char buf[200];
        snprintf(buf, sizeof buf, "%s%.*s", host ? "host:" : "host-types:", static_cast<int>(nl), nm);
        // A copy that fails leaves a null path and does not undo the rest; zirk_host_sources_find
        // passes over such a module as if it were not there.
        s->paths[i] = dup_text(buf, strlen(buf));
    }
    return s;
}

// A host module is preferred to a host-types module of the same name, and the latter is searched
// only when types is set. The pointers handed out belong to s and last until it is freed. When
// nothing is found, the outputs are left as they were.
bool zirk_host_sources_find(const HostSources *s, const char *name, u32 len, bool types, const char **out_text,
                            u64 *out_len, const char **out_path) {
    if (!s) return false;
    for (u32 i = 0; i < s->host_count; i++)
        if (same(s->hosts[i].name, s->hosts[i].name_len, name, len) && s->paths[i]) {
            *out_text = s->hosts[i].source;
            *out_len = s->hosts[i].source_len;
            *out_path = s->paths[i];
            return true;
        }
    if (!types) return false;
    for (u32 i = 0; i < s->types_count; i++)
        if (same(s->types[i].name, s->types[i].name_len, name, len) && s->paths[s->host_count + i]) {
            *out_text = s->types[i].source;
            *out_len = s->types[i].source_len;
            *out_path = s->paths[s->host_count + i];
            return true;
        }
    return false;
}
