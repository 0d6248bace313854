// textDocument/hover, in markdown. In order: the result of running the
// module-level @zirk block the cursor is on, what the facts of the last
// check know about the identifier, fixed texts (localisation keys, @
// built-ins, built-in types, shader words, #bytecode registers,
// instructions and labels), and a textual fallback over the document's
// declarations and imports.
#include <cstdlib>
#include <cstring>

#include "comptime/comptime.h"
#include "front/arena.h"
#include "front/ast.h"
#include "front/regions.h"
#include "front/scanner.h"
#include "lsp.h"
#include "module/module.h"

namespace {

// Two tables share this shape but are matched differently: in kBuiltinTypes `name` is one word
// compared whole, in kRegisters it is a list of words between spaces that is searched.
struct Row {
    const char *name;
    const char *desc;
};

// Consulted after the facts of the last check, so an identifier the facts know is shown from them
// even when it is spelled like one of these. `desc` is markdown put after "Built-in type: ".
const Row kBuiltinTypes[] = {
    {"i8", "8-bit signed integer"},
    {"i16", "16-bit signed integer"},
    {"i32", "32-bit signed integer"},
    {"i64", "64-bit signed integer"},
    {"u8", "8-bit unsigned integer (a byte)"},
    {"u16", "16-bit unsigned integer"},
    {"u32", "32-bit unsigned integer"},
    {"u64", "64-bit unsigned integer"},
    {"f32", "32-bit IEEE 754 floating point"},
    {"f64", "64-bit IEEE 754 floating point"},
    {"bool", "`true` or `false`"},
    {"void", "no value: a function that returns nothing"},
    {"string", "managed UTF-8 text: owned, copied on assignment, freed when it goes out of scope"},
    {"color", "an RGBA colour, written #RRGGBB or #RRGGBBAA"},
    {"any", "a reserved word: zirk has no dynamic type"},
    {"int", "another name for i64"},
    {"uint", "another name for u64"},
    {"float", "another name for f64"},
    {"byte", "another name for u8"},
};

// `name` is compared with the word under the cursor, `code` goes into the zirk fence as it stands,
// and `desc` is the markdown below it.
struct CodeRow {
    const char *name;
    const char *code;
    const char *desc;
};

// Names are stored without the `@`; lsp_hover_at looks at the byte before the word for it. A name
// missing here is no dead end: the hover goes on to the textual fallback.
const CodeRow kAtBuiltins[] = {
    {"assert", "@assert(cond)",
     "#test: fails the test when `cond` is false, reporting the values a comparison compared. In `@zirk` code: a "
     "compile-time assertion"},
    {"assert_err", "@assert_err(expr, Variant)",
     "#test: expects `expr` (a `T or E`) to fail with the error `Variant`; reports what it got otherwise"},
    {"assert_trap", "@assert_trap(expr)", "#test: expects `expr` to trap"},
    {"error_of", "@error_of(expr)",
     "#test: not an assertion: the error of `expr` (a call or variable of type `T or E`) as a `?E`, null when it "
     "succeeded"},
    {"fail", "@fail(msg)", "#test: fails the test with the message `msg` (a `[]const u8`)"},
    {"skip", "@skip(cond)", "#test: skips the test it is written in when `cond` is true"},
    {"target", "@target",
     "The target being compiled for, a compile-time string: \"win64\", \"linux\", \"linux-arm64\", \"macos\", "
     "\"macos-arm64\", \"vexo\" or \"uefi\""},
    {"program", "@program",
     "The program's name, a compile-time string: `zirk build`'s output without directory or extension, else the root "
     "source file's"},
    {"setting", "@setting const NAME: T = default;",
     "A build setting: a module-level const (bool, an integer, `[]const u8` or an enum) that `--set NAME=VALUE` sets "
     "per build"},
    {"windowed", "@windowed(cond)",
     "#resource: the executable is a windowed program with no console window on Windows; `cond` a compile-time bool, "
     "`@windowed` alone true"},
    {"sizeof", "@sizeof(T)", "The size of type `T` in bytes, a compile-time `u64`"},
    {"alignof", "@alignof(T)", "The alignment of type `T` in bytes, a compile-time `u64`"},
    {"t", "@t(\"text\")", "A translatable string: the active locale's translation from the file's #localization region, a `string`"},
    {"embed", "@embed(\"path\")", "A file's bytes, read at compile time"},
    {"typeof", "@typeof(T)", "Compile-time reflection: what type `T` is (its fields, ...)"},
    {"emit", "@emit declaration", "Compile-time code: adds the declaration to the module being compiled"},
    {"zirk", "@zirk { ... }", "Compile-time code: runs while the module compiles"},
    {"centroid", "@centroid field",
     "#shader: a vertex output field interpolated at a point the triangle covers, so multisampling never extrapolates it"},
};

// Looked at just when the cursor is in a #shader region, and after kNoHover, so a word listed in
// both tables would show nothing.
const CodeRow kShaderWords[] = {
    {"vertex", "vertex fn",
     "A vertex stage: its parameters are vertex and `instance` streams, resources and a `uniform`; it returns a struct "
     "with a `position: gpu.Vec4`. Its name is a `gpu.Shader` const in zirk code"},
    {"pixel", "pixel fn",
     "A pixel stage: its first parameter is the vertex stage's output struct; it returns the colour, a `gpu.Vec4`. Its "
     "name is a `gpu.Shader` const in zirk code"},
    {"compute", "compute(x, y, z) fn",
     "A compute stage of x by y by z invocations a workgroup: its parameters are storage buffers (`[]T`, `[]const T`, "
     "`*T`), textures and a `uniform`. Its name is a `gpu.Shader` const in zirk code"},
    {"uniform", "name: uniform T",
     "The stage's uniform struct: set for each draw or dispatch with `uniforms_T(&pass, &u)` (`gpu.gen_uniforms(T)`); "
     "one by name across a pipeline's stages"},
    {"instance", "name: instance T",
     "A vertex stream advancing once per instance, not per vertex: bound with `pass.vertices(pipeline.slot(\"name\"), "
     "&buffer, offset)`"},
};

// A match ends the hover with a null answer. Without this list a keyword would fall through to
// hover_fallback, which could show an unrelated symbol of the same spelling.
const char *const kNoHover[] = {"fn",     "let",    "var",    "const",    "if",     "else",  "while",  "for",
                                "in",     "return", "break",  "continue", "struct", "enum",  "tagged", "union",
                                "match",  "component", "prop", "event",   "fire",   "view",  "state",  "import",
                                "from",   "as",     "is",     "pub",      "extern", "thread", "emit",  "readonly",
                                "true",   "false",  "null",   "or",       "type",   "comptime", "attr", "refactor",
                                "yield"};

// Each list must begin and end with a space, because x64_register searches for the word with a
// space on both sides. Without the outer spaces the first and last names of a list would not be
// found.
const Row kRegisters[] = {
    {" rax rbx rcx rdx rsi rdi rsp rbp r8 r9 r10 r11 r12 r13 r14 r15 rip ", "64-bit"},
    {" eax ebx ecx edx esi edi esp ebp r8d r9d r10d r11d r12d r13d r14d r15d ", "32-bit"},
    {" ax bx cx dx si di sp bp r8w r9w r10w r11w r12w r13w r14w r15w ", "16-bit"},
    {" al bl cl dl ah bh ch dh sil dil spl bpl r8b r9b r10b r11b r12b r13b r14b r15b ", "8-bit"},
    {" cr0 cr2 cr3 cr4 cr8 ", "control register"},
    {" cs ds es fs gs ss ", "segment register"},
    {" dr0 dr1 dr2 dr3 dr6 dr7 ", "debug register"},
    {" arg0 arg1 arg2 arg3 ", "an argument register of a call to zirk code"},
};

// ASCII letters, digits and underscore, so a byte of a multi-byte UTF-8 character ends a word.
bool ident_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// `a` is a slice of a document and needs no terminator; the length must match too, so `i3` is not
// taken for `i32`.
bool same(const char *a, u64 n, const char *word) { return strlen(word) == n && memcmp(a, word, n) == 0; }

// Pieces of the markdown value, escaped for the JSON string.
void md(StrBuf *out, const char *s, u64 n) { lsp_json_text(out, s, n, JSON_TEXT_MARKDOWN); }
void md(StrBuf *out, const char *s) { md(out, s, strlen(s)); }
// The code form is for text that goes inside a fence, where markdown escapes would be shown
// literally.
void code(StrBuf *out, const char *s, u64 n) { lsp_json_text(out, s, n, JSON_TEXT_CODE); }
void code(StrBuf *out, const char *s) { code(out, s, strlen(s)); }
void plain(StrBuf *out, const char *s, u64 n) { lsp_json_text(out, s, n, JSON_TEXT_PLAIN); }
void plain(StrBuf *out, const char *s) { plain(out, s, strlen(s)); }
// Goes through plain rather than straight into the buffer because the newline has to be escaped
// for the JSON string. Each opening needs its fence_close, or the rest of the hover is rendered as
// code.
void fence_open(StrBuf *out) { plain(out, "```zirk\n"); }
void fence_close(StrBuf *out) { plain(out, "\n```"); }

void fence(StrBuf *out, const char *s) {
    fence_open(out);
    code(out, s);
    fence_close(out);
}

// The register text "name (group)", or null.
const char *x64_register(const char *word, u64 len) {
    // The result points into this buffer, so it holds until the next call that finds a register.
    static char out[64];
    // Eight characters plus two spaces and the terminator make 11 bytes, which fits `key`.
    if (len < 1 || len > 8) return nullptr;
    char key[12];
    // The spaces force a whole-word match: `ax` becomes " ax ", which is not found inside " eax ",
    // so the answer is "ax (16-bit)".
    snprintf(key, sizeof key, " %.*s ", (int)len, word);
    for (const Row &g : kRegisters)
        if (strstr(g.name, key)) {
            snprintf(out, sizeof out, "%.*s (%s)", (int)len, word, g.desc);
            return out;
        }
    return nullptr;
}

// The declaration line of a constant as written, from the whole word
// `const` on its line: whitespace runs as one space, up to a `;` or `{`
// outside brackets, a comment or 160 characters.
bool const_line(const char *t, u64 n, u32 line, StrBuf *out) {
    // Starting at `const` leaves out whatever stands before it on the line, such as `pub` or an
    // attribute.
    i64 at = word_on_line(t, n, line, 0, "const", 5);
    if (at < 0) return false;
    u32 depth = 0, count = 0;
    bool space = false;
    // Newlines count as whitespace here, so a declaration spread over several lines is joined into
    // one.
    for (u64 i = (u64)at; i < n; i++) {
        char c = t[i];
        // Brackets are counted so that a `;` or `{` inside a parameter list or an array type does
        // not end the text early.
        if (depth == 0 && (c == ';' || c == '{')) break;
        if (c == '/' && i + 1 < n && (t[i + 1] == '/' || t[i + 1] == '*')) break;
        if (c == '(' || c == '[') depth++;
        else if ((c == ')' || c == ']') && depth > 0) depth--;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            space = true;
            continue;
        }
        // Tested when a further visible character is due, so a declaration that ends exactly at
        // the limit gets no dots.
        if (count >= 160) {
            strbuf_append(out, " ...");
            return true;
        }
        // The pending space is written just before the next visible character, so trailing
        // whitespace is dropped: `const  N = 5 ;` comes out as `const N = 5`.
        if (space && count) strbuf_append_n(out, " ", 1), count++;
        space = false;
        strbuf_append_n(out, &c, 1);
        count++;
    }
    return true;
}

// Takes what compile-time code prints while a constant is evaluated, so that a hover on a constant
// does not repeat the module's output.
void ct_discard(void *, const char *, u32) {}

// The value a `@zirk const` of a module file has once its compile-time code
// ran: the literal the engine put in its place; false when it cannot be had.
bool comptime_const_value(const char *path, const char *src, u64 n, const char *name, u32 name_len, StrBuf *value) {
    // Holds the copy, the syntax tree and what the run adds to it. The value must be copied into
    // `value` before the arena goes.
    ZirkArena *arena = zirk_arena_create(33554432);
    char *copy = arena ? (char *)zirk_arena_alloc(arena, n + 1, 1) : nullptr;
    if (!copy) {
        zirk_arena_destroy(arena);
        return false;
    }
    // The parser gets a terminated copy that lives as long as the tree, since names and texts in
    // the tree may point into it.
    memcpy(copy, src, n);
    copy[n] = 0;
    if (g_srv) lsp_quiet_begin(g_srv);
    // The output hook is shared by the whole process. It is set here for this one run and put back
    // after it, whether or not the run worked.
    zirk_comptime_set_output(ct_discard, nullptr);
    AstModule *m = zirk_parse_source(arena, copy, n, path, diag_none, nullptr);
    bool ran = false;
    // A module with imports needs the search directories, which come from the server, and the full
    // module compile. One without imports just has its compile-time code executed.
    if (m && m->imports && g_srv) {
        const char **dirs = nullptr;
        u32 k = search_paths(g_srv, path, copy, n, &dirs);
        ran = zirk_compile_modules_with_ast(arena, m, path, dirs, k, diag_none, nullptr) != nullptr;
        free(dirs);
    } else if (m) ran = zirk_comptime_exec(arena, m, diag_none, nullptr) == 0;
    zirk_comptime_set_output(g_srv ? lsp_comptime_output : nullptr, g_srv);
    if (g_srv) lsp_quiet_end(g_srv);
    bool got = false;
    // When the run failed the loop starts at null, so no value is taken from a half-evaluated
    // module.
    for (const AstConst *c = ran ? m->consts : nullptr; c && !got; c = c->next) {
        if (c->name_len != name_len || memcmp(c->name, name, name_len) != 0 || !c->value) continue;
        const AstExpr *v = c->value;
        // Assumed found, and taken back by the last branch when the value is not a bool, integer,
        // float or string literal; the caller then shows no value.
        got = true;
        if (v->kind == EXPR_BOOL) strbuf_append(value, v->int_value ? "true" : "false");
        else if (v->kind == EXPR_INT) strbuf_appendf(value, "%lld", (long long)v->int_value);
        else if (v->kind == EXPR_FLOAT) strbuf_append_n(value, v->text, v->text_len);
        else if (v->kind == EXPR_STRING) {
            strbuf_append(value, "\"");
            // Long strings are cut at 200 bytes and closed with `..."` to show that there is more.
            strbuf_append_n(value, v->bytes, v->len > 200 ? 200 : v->len);
            strbuf_append(value, v->len > 200 ? "...\"" : "\"");
        } else got = false;
    }
    zirk_arena_destroy(arena);
    return got;
}

// Collects three parts first and writes them at the end: `doc` (documentation), `line` (the
// declaration in a fence) and `foot` (owner, value, origin). The order on screen is doc, line,
// foot, whatever order they were filled in.
void render_fact(const FactEntry *e, const char *doc_path, const char *text, u64 len, StrBuf *out) {
    u64 dlen = 0;
    // The text of the declaring file; the open document is passed along so that a declaration in
    // it can be read from the editor's text. Null leads to the texts stored in the fact.
    const char *dsrc = e->decl_path ? decl_source(e->decl_path, doc_path, text, len, &dlen) : nullptr;
    const char *t = e->text ? e->text : "";
    StrBuf line, doc, foot;
    strbuf_init(&line, 128);
    strbuf_init(&doc, 256);
    strbuf_init(&foot, 128);
    switch (e->kind) {
    case 1: case 5:
        strbuf_append(&line, e->is_mutable ? "var " : "let ");
        strbuf_append(&line, t);
        break;
    case 2: strbuf_appendf(&line, "(parameter) %s", t); break;
    case 3: strbuf_appendf(&line, "(for) %s", t); break;
    case 4: strbuf_appendf(&line, "(binding) %s", t); break;
    case 6:
        // The source line is preferred because it shows the initialiser as written; the fact's own
        // text is used when the line has no `const` or the file's text cannot be had.
        if (!(dsrc && const_line(dsrc, dlen, e->decl_line, &line))) strbuf_appendf(&line, "const %s", t);
        // A compile-time constant: the value its code computes.
        if (dsrc && e->decl_line && e->name) {
            // `ls` and `le` bound the declaration's line, newline excluded.
            u64 ls = line_offset(dsrc, dlen, e->decl_line), le = ls;
            while (le < dlen && dsrc[le] != '\n') le++;
            const char *at = nullptr;
            // The module is run just when `@zirk` stands on the declaration's own line; evaluating
            // it for every constant would cost a compile per hover.
            for (u64 i = ls; i + 5 <= le && !at; i++)
                if (memcmp(dsrc + i, "@zirk", 5) == 0) at = dsrc + i;
            StrBuf v;
            strbuf_init(&v, 64);
            // A fact may carry a qualified name while the syntax tree has the bare one:
            // `cfg.LIMIT` is looked up as `LIMIT`.
            const char *dot = strrchr(e->name, '.');
            const char *nm = dot ? dot + 1 : e->name;
            if (at && comptime_const_value(e->decl_path, dsrc, dlen, nm, (u32)strlen(nm), &v))
                strbuf_appendf(&foot, "Compile-time value: `%s`", v.data);
            strbuf_free(&v);
        }
        break;
    case 7: case 8: case 9: case 10: case 11: case 13: case 14: case 15: strbuf_append(&line, t); break;
    // An import: the alias is taken from the document at the fact's position, the module from the
    // quoted part of the fact's text.
    case 12: {
        strbuf_append(&line, "module ");
        // Facts belong to the last check and the text may have become shorter since, so the range
        // is checked before it is read.
        if ((u64)e->offset + e->length <= len) strbuf_append_n(&line, text + e->offset, e->length);
        const char *q = strchr(t, '"');
        if (q) strbuf_appendf(&line, " from %s", q);
        if (e->decl_path) strbuf_appendf(&foot, "`%s`", e->decl_path);
        break;
    }
    default: break;
    }
    // Kinds 1 to 4 are local names and get no documentation lookup.
    if (e->kind >= 5 && e->kind <= 15) {
        // For a member the container is passed along, unless the fact has the exact declaration,
        // in which case the line alone identifies it.
        bool member = e->kind == 9 || e->kind == 10 || e->kind >= 13;
        lsp_decl_doc(e->kind, e->decl_path, e->decl_line, member && !e->exact_decl ? e->container : nullptr, e->name,
                     e->length, doc_path, text, len, &doc);
    }
    if (e->kind == 10 && e->extra_doc && e->extra_doc[0]) {
        // The blank line keeps the extra text a paragraph of its own in markdown.
        if (doc.length) strbuf_append(&doc, "\n\n");
        strbuf_append(&doc, e->extra_doc);
    }
    // Kind 10 counts as a member for the documentation above but gets no owner line here. Kind 13
    // falls to the general word "Member".
    if (e->container && (e->kind == 9 || e->kind >= 13)) {
        const char *what = e->kind == 9 ? "Field" : e->kind == 14 ? "Event" : e->kind == 15 ? "Slot" : "Member";
        strbuf_appendf(&foot, "%s of `%s`", what, e->container);
    }
    // For a declaration made by compile-time code: the footer quotes the source at the place that
    // generated it.
    if (e->gen_path && e->gen_line) {
        u64 glen = 0;
        const char *g = decl_source(e->gen_path, doc_path, text, len, &glen);
        StrBuf gc;
        strbuf_init(&gc, 128);
        if (g) {
            // Turns the compiler's line and column into a byte offset into `g`.
            u64 p = lsp_compiler_offset(g, glen, e->gen_line, e->gen_col);
            u32 depth = 0, count = 0;
            bool space = false;
            // The same condensing as const_line, but it stays on one line and stops at 120
            // characters without dots.
            for (; p < glen && g[p] != '\n' && count < 120; p++) {
                char c = g[p];
                if (depth == 0 && (c == ';' || c == '{')) break;
                if (c == '/' && p + 1 < glen && (g[p + 1] == '/' || g[p + 1] == '*')) break;
                if (c == '(' || c == '[') depth++;
                else if ((c == ')' || c == ']') && depth > 0) depth--;
                if (c == ' ' || c == '\t' || c == '\r') {
                    space = true;
                    continue;
                }
                if (space && count) strbuf_append_n(&gc, " ", 1), count++;
                space = false;
                strbuf_append_n(&gc, &c, 1);
                count++;
            }
        }
        // The file name after the last separator, with both kinds of slash accepted, so
        // `lib\gen/ui.zirk` gives `ui.zirk`.
        const char *base = e->gen_path;
        for (const char *p = e->gen_path; *p; p++)
            if (*p == '/' || *p == '\\') base = p + 1;
        if (foot.length) strbuf_append(&foot, "\n\n");
        // When the source cannot be read or the quoted text is empty, the footer falls back to the
        // bare position.
        if (gc.length) strbuf_appendf(&foot, "Generated by `%s` (%s:%u)", gc.data, base, e->gen_line);
        else strbuf_appendf(&foot, "Generated at %s:%u", base, e->gen_line);
        strbuf_free(&gc);
    }
    if (doc.length) {
        md(out, doc.data, doc.length);
        // The blank line before `---` matters: directly under a line of text markdown would take
        // the dashes as a heading underline and not as a rule.
        plain(out, "\n\n---\n\n");
    }
    fence_open(out);
    code(out, line.data, line.length);
    fence_close(out);
    if (foot.length) {
        plain(out, "\n\n");
        md(out, foot.data, foot.length);
    }
    strbuf_free(&line);
    strbuf_free(&doc);
    strbuf_free(&foot);
}

// The first byte after [from, ...) other than spaces and tabs, or 0.
char next_non_blank(const char *t, u64 n, u64 from) {
    while (from < n && (t[from] == ' ' || t[from] == '\t')) from++;
    // A newline is not skipped, so the answer concerns the cursor's own line; at the end of the
    // text it is 0, which matches no character the callers test for.
    return from < n ? t[from] : 0;
}

// The word before [.., at) (after spaces and tabs) is exactly word.
bool preceded_by(const char *t, u64 at, const char *word) {
    while (at > 0 && (t[at - 1] == ' ' || t[at - 1] == '\t')) at--;
    u64 n = strlen(word);
    // Checked before the compare, so that a word longer than the text before `at` does not read
    // ahead of the buffer.
    if (at < n || memcmp(t + at - n, word, n) != 0) return false;
    // The match must begin at a word boundary: in `reimport gpu` the `e` before `import` makes
    // this false. A `word` that begins with punctuation has no such boundary to keep.
    return at == n || !ident_char(t[at - n - 1]) || !ident_char(word[0]);
}

}  // namespace

// Returns 0 for nothing to show, 1 when `out` holds the whole markdown value, and 2 when the
// textual fallback should be tried. The steps run from the most certain source to the least, so
// moving one changes which answer wins. `out` may already hold the caller's JSON prefix; this
// appends to it.
int lsp_hover_at(const char *uri, const char *doc_path, const char *text, u64 len, u64 cursor, StrBuf *out) {
    // A cursor equal to `len` is valid: it stands after the last character.
    if (cursor > len) return 0;
    u64 ks, ke;
    bool is_entry;
    // Keys are tried before the test for code below, so their hover does not depend on it.
    if (loc_key_at(text, len, cursor, &ks, &ke, &is_entry)) {
        fence_open(out);
        code(out, "@t(\"");
        code(out, text + ks, ke - ks);
        code(out, "\")");
        fence_close(out);
        plain(out, "\n\n");
        // The offset of the key's entry in the #localization region, negative when there is none.
        i64 entry = loc_entry(text, len, text + ks, ke - ks);
        if (entry < 0) md(out, "No #localization entry in this file: `@t` shows the text as written");
        else {
            const char *brace = (const char *)memchr(text + entry, '{', len - (u64)entry);
            u32 shown = 0;
            if (brace) {
                // Translations are read from the line after the brace on; anything else on the
                // brace's line is passed over.
                u64 p = (u64)(brace - text) + 1;
                while (p < len && text[p] != '\n') p++;
                // `p` stands on the newline before the line to read. Each trimmed line that is not
                // blank becomes one bullet, until a line that begins with `}`.
                while (p < len) {
                    u64 ls = p + 1, le = ls;
                    while (le < len && text[le] != '\n') le++;
                    u64 a = ls, z = le;
                    while (a < z && (text[a] == ' ' || text[a] == '\t')) a++;
                    while (z > a && (text[z - 1] == ' ' || text[z - 1] == '\t' || text[z - 1] == '\r')) z--;
                    if (a < z && text[a] == '}') break;
                    if (a < z) {
                        plain(out, "- `");
                        md(out, text + a, z - a);
                        plain(out, "`\n");
                        shown++;
                    }
                    // An entry still being typed may have no closing brace; the last line of the
                    // text then ends the loop.
                    if (le >= len) break;
                    p = le;
                }
            }
            if (!shown) md(out, "No translations yet");
        }
        // The use count appears when the cursor is on the entry itself, not on an `@t` call.
        if (is_entry) {
            u32 uses = 0;
            for (u64 i = 0; i + 3 < len; i++) {
                if (memcmp(text + i, "@t(", 3) != 0) continue;
                u64 q = i + 3;
                while (q < len && (text[q] == ' ' || text[q] == '\t')) q++;
                // The bound is tested first so that the closing quote is inside the text. That
                // quote must follow the key directly: `@t("Save as")` is no use of the key `Save`.
                if (q < len && text[q] == '"' && q + 1 + (ke - ks) < len && memcmp(text + q + 1, text + ks, ke - ks) == 0 &&
                    text[q + 1 + (ke - ks)] == '"')
                    uses++;
            }
            char buf[64];
            if (uses == 1) snprintf(buf, sizeof buf, "\n\nUsed by 1 `@t` in this file");
            else snprintf(buf, sizeof buf, "\n\nUsed by %u `@t` in this file", uses);
            md(out, buf);
        }
        return 1;
    }
    if (!lsp_offset_is_code(text, len, cursor)) return 0;
    // Grown in both directions, so a cursor right behind the last letter still finds the word.
    u64 ws = cursor, we = cursor;
    while (ws > 0 && ident_char(text[ws - 1])) ws--;
    while (we < len && ident_char(text[we])) we++;
    // No word, or one that starts with a digit: a number has no hover.
    if (we == ws || (text[ws] >= '0' && text[ws] <= '9')) return 0;
    const char *w = text + ws;
    u64 wn = we - ws;
    if (ws > 0 && text[ws - 1] == '@') {
        for (const CodeRow &r : kAtBuiltins)
            if (same(w, wn, r.name)) {
                fence(out, r.code);
                plain(out, "\n\n");
                md(out, r.desc);
                return 1;
            }
        // An `@` name that is not in the table, left to the fallback.
        return 2;
    }
    // Facts come before the fixed tables because they know what the name means at this place; the
    // tables know just its spelling.
    const FactEntry *e = fact_at(lsp_facts_of(uri), text, len, cursor, ws, we);
    if (e) {
        render_fact(e, doc_path, text, len, out);
        return 1;
    }
    for (const Row &r : kBuiltinTypes)
        if (same(w, wn, r.name)) {
            fence(out, r.name);
            plain(out, "\n\n");
            md(out, "Built-in type: ");
            md(out, r.desc);
            return 1;
        }
    for (const char *k : kNoHover)
        if (same(w, wn, k)) return 0;
    if (same(w, wn, "_")) return 0;
    // Leaves its answer in the shared `region_name`, which the tests below read, so this call must
    // come before them.
    region_at(text, len, cursor);
    char after = next_non_blank(text, len, we);
    // In a #test region these three are keywords when a `"` or `{` follows. In any other position,
    // such as `setup(`, they are treated as ordinary names and go on to the fallback.
    if (strcmp(region_name, "test") == 0 && (same(w, wn, "test") || same(w, wn, "setup") || same(w, wn, "teardown")) &&
        (after == '"' || after == '{'))
        return 0;
    if (strcmp(region_name, "shader") == 0) {
        for (const CodeRow &r : kShaderWords)
            if (same(w, wn, r.name)) {
                fence(out, r.code);
                plain(out, "\n\n");
                md(out, r.desc);
                return 1;
            }
        // After the shader words, so the name behind `import` is explained as a module unless it
        // is one of them.
        if (preceded_by(text, ws, "import")) {
            fence_open(out);
            code(out, "import ");
            code(out, w, wn);
            fence_close(out);
            plain(out, "\n\n");
            md(out, "A module the #shader region uses: the same module as the file's own import of it, imported once");
            return 1;
        }
    }
    // What follows is for #bytecode alone; other regions leave the word to the fallback.
    if (strcmp(region_name, "bytecode") != 0) return 2;
    const char *reg = x64_register(w, wn);
    if (reg) {
        fence(out, reg);
        plain(out, "\n\n");
        md(out, "x86-64 register");
        return 1;
    }
    // No list of instructions is consulted: the parenthesis after the word decides.
    if (after == '(') {
        fence_open(out);
        code(out, w, wn);
        code(out, "(...)");
        fence_close(out);
        plain(out, "\n\n");
        md(out, "x86-64 instruction (#bytecode)");
        return 1;
    }
    // A word that is neither register nor instruction may be a reference to a label, so the text
    // is searched for its definition.
    for (u64 i = 0; i + wn <= len; i++) {
        // Whole words only: `loop` does not match inside `loop2` or `my_loop`.
        if (memcmp(text + i, w, wn) != 0 || (i > 0 && ident_char(text[i - 1])) || (i + wn < len && ident_char(text[i + wn])))
            continue;
        // preceded_by skips blanks, so `label( done)` is recognised as well as `label(done)`.
        if (preceded_by(text, i, "label(")) {
            fence_open(out);
            code(out, "label(");
            code(out, w, wn);
            code(out, ")");
            fence_close(out);
            plain(out, "\n\n");
            md(out, "A label of this #bytecode function");
            return 1;
        }
    }
    return 2;
}

namespace {

// What compile-time code printed while a hover runs it: collected in memory,
// so no file is involved (a fixed name in the shared temporary folder could
// be a planted link, and two servers would mix their output).
struct CtCapture {
    // Set up and freed by comptime_result, which owns the buffer.
    StrBuf text;
    bool over;  // 8,192 bytes or more: not shown
};

// A piece is taken whole or not at all. With 8,000 bytes held, 191 more are accepted and 192 set
// `over`, after which later pieces are ignored, so a printing loop cannot grow the buffer without
// end.
void ct_capture(void *user, const char *text, u32 len) {
    CtCapture *c = (CtCapture *)user;
    if (c->over) return;
    if (c->text.length + len >= 8192) {
        c->over = true;
        return;
    }
    strbuf_append_n(&c->text, text, len);
}

struct Diags {
    LspDiagList *list;
};

// This and the two counts below are taken before the block runs. comptime_result then skips that
// many entries of each list, and the ones after them are what the block emitted.
u32 count_fns(const AstModule *m) {
    u32 n = 0;
    for (const AstFn *f = m->fns; f; f = f->next) n++;
    return n;
}
u32 count_consts(const AstModule *m) {
    u32 n = 0;
    for (const AstConst *c = m->consts; c; c = c->next) n++;
    return n;
}
u32 count_structs(const AstModule *m) {
    u32 n = 0;
    for (const AstStruct *s = m->structs; s; s = s->next) n++;
    return n;
}

// The compile-time result of the module-level @zirk block at or above the
// cursor's line; false when the document does not parse.
bool comptime_result(LspServer *srv, const char *path, const LspDocument *doc, u32 cursor_line, StrBuf *out) {
    // Runs one block of the document on a private copy and lists the functions, constants and
    // structs it added, then what it printed. It writes to `out` once the parse has worked, so
    // after a false return the caller can go on with the same buffer.
    ZirkArena *arena = zirk_arena_create(33554432);
    LspDiagList *list = arena ? (LspDiagList *)calloc(1, sizeof(LspDiagList)) : nullptr;
    char *copy = list ? (char *)zirk_arena_alloc(arena, doc->length + 1, 1) : nullptr;
    // One test covers all three allocations, since each is skipped when the one before it failed.
    if (!copy) {
        free(list);
        zirk_arena_destroy(arena);
        return false;
    }
    // Takes the terminator along, so the document's text must be terminated.
    memcpy(copy, doc->text, doc->length + 1);
    lsp_quiet_begin(srv);
    AstModule *m = zirk_parse_source(arena, copy, doc->length, path, diag_collect, list);
    lsp_quiet_end(srv);
    if (!m) {
        lsp_diag_clear(list);
        free(list);
        zirk_arena_destroy(arena);
        return false;
    }
    // Emptied between parse and run, so that messages of the parse do not count as a failed
    // execution.
    lsp_diag_clear(list);
    // Must be taken before the run, which adds to these lists.
    u32 fns = count_fns(m), consts = count_consts(m), structs = count_structs(m);
    AstComptimeBlock *chosen = nullptr;
    for (AstComptimeBlock *b = m->comptime_blocks; b; b = b->next)
        if (b->loc.line <= cursor_line && (!chosen || b->loc.line > chosen->loc.line)) chosen = b;
    // The list is reduced to the chosen block so that the result shows its declarations and not
    // those of its neighbours. With no block chosen the list is empty and nothing is run from it.
    if (chosen) chosen->next = nullptr;
    m->comptime_blocks = chosen;
    CtCapture cap;
    strbuf_init(&cap.text, 256);
    cap.over = false;
    // The hook now points at `cap` on this stack frame, so it must be replaced before the function
    // returns.
    zirk_comptime_set_output(ct_capture, &cap);
    lsp_quiet_begin(srv);
    bool failed = false;
    if (m->imports) {
        const char **dirs = nullptr;
        u32 n = search_paths(srv, path, copy, doc->length, &dirs);
        zirk_compile_modules_with_ast(arena, m, path, dirs, n, diag_collect, list);
        free(dirs);
        // The module path judges failure by the collected messages: one of error severity is
        // enough, while warnings alone leave the result shown.
        for (u32 i = 0; i < list->count; i++) failed = failed || list->diags[i].severity == DIAG_ERROR;
    } else failed = zirk_comptime_exec(arena, m, diag_collect, list) != 0;
    lsp_quiet_end(srv);
    zirk_comptime_set_output(lsp_comptime_output, srv);
    // The fence opened here is closed after both branches below, so neither may return early.
    plain(out, "**@zirk** compile-time result\n\n```zirk\n");
    if (failed) {
        plain(out, "// execution failed");
        for (u32 i = 0; i < list->count; i++) {
            plain(out, "\n// error: ");
            code(out, list->messages[i]);
        }
        plain(out, "\n");
    } else {
        StrBuf d;
        strbuf_init(&d, 256);
        u32 k = 0;
        for (const AstFn *f = m->fns; f; f = f->next, k++) {
            // Entries from before the run; `k` advances in the loop header, so skipping still
            // counts them.
            if (k < fns) continue;
            // Names in the tree carry a length, which is why they are printed with `%.*s`.
            strbuf_appendf(&d, "fn %.*s(", (int)f->name_len, f->name);
            for (u32 p = 0; p < f->param_count; p++) {
                if (p) strbuf_append(&d, ", ");
                strbuf_append_n(&d, f->params[p].name, f->params[p].name_len);
                if (f->params[p].type) {
                    strbuf_append(&d, ": ");
                    strbuf_append_type(&d, f->params[p].type);
                }
            }
            strbuf_append(&d, ")");
            if (f->result) {
                strbuf_append(&d, " -> ");
                strbuf_append_type(&d, f->result);
            }
            strbuf_append(&d, ";\n");
        }
        k = 0;
        for (const AstConst *c = m->consts; c; c = c->next, k++) {
            if (k < consts) continue;
            strbuf_appendf(&d, "const %.*s", (int)c->name_len, c->name);
            if (c->type) {
                strbuf_append(&d, ": ");
                strbuf_append_type(&d, c->type);
            }
            if (c->value) {
                strbuf_append(&d, " = ");
                const AstExpr *v = c->value;
                // Bool, string and integer literals are written out; a value of any other kind is
                // shown as `...`.
                if (v->kind == EXPR_BOOL) strbuf_append(&d, v->int_value ? "true" : "false");
                else if (v->kind == EXPR_STRING) {
                    strbuf_append(&d, "\"");
                    strbuf_append_n(&d, v->bytes, v->len);
                    strbuf_append(&d, "\"");
                } else if (v->kind == EXPR_INT) strbuf_appendf(&d, "%lld", (long long)v->int_value);
                else strbuf_append(&d, "...");
            }
            strbuf_append(&d, ";\n");
        }
        k = 0;
        for (const AstStruct *s = m->structs; s; s = s->next, k++) {
            if (k < structs) continue;
            strbuf_appendf(&d, "struct %.*s {\n", (int)s->name_len, s->name);
            // Field names alone, without their types.
            for (u32 f = 0; f < s->field_count; f++) strbuf_appendf(&d, "  %.*s\n", (int)s->fields[f].name_len, s->fields[f].name);
            strbuf_append(&d, "}\n");
        }
        code(out, d.data, d.length);
        // Output that passed the limit is left out whole rather than shown cut off.
        bool output = !cap.over && cap.text.length > 0;
        if (output) {
            if (d.length) plain(out, "\n");
            plain(out, "// output:\n");
            code(out, cap.text.data, cap.text.length);
            // The closing fence must start on a line of its own.
            plain(out, "\n");
        } else if (!d.length) plain(out, "// (no declarations emitted)\n");
        strbuf_free(&d);
    }
    plain(out, "```");
    strbuf_free(&cap.text);
    lsp_diag_clear(list);
    free(list);
    // Last, because the syntax tree and the copied text are in the arena; everything shown has
    // been copied into `out` by now.
    zirk_arena_destroy(arena);
    return true;
}

// The textual fallback; false when there is nothing to show.
bool hover_fallback(LspServer *srv, const char *path, const char *text, u64 len, u64 cursor, StrBuf *out) {
    // The word takes in dots to its left but not to its right: in `gpu.Vec4` a cursor on `Vec4`
    // gives `gpu.Vec4`, one on `gpu` gives `gpu`.
    u64 ws = cursor, we = cursor;
    while (ws > 0 && (ident_char(text[ws - 1]) || text[ws - 1] == '.')) ws--;
    while (we < len && ident_char(text[we])) we++;
    if (we == ws) return false;
    const char *w = text + ws;
    u32 wn = (u32)(we - ws);
    if (same(w, wn, "self")) {
        // The innermost brace open before the cursor, and the type it belongs to.
        u64 depth = 0;
        i64 open = -1;
        // Walking back, each `}` means a closed pair to pass over, so the first `{` met at depth 0
        // is the one still open around the cursor.
        for (u64 i = ws; i > 0; i--) {
            char c = text[i - 1];
            if (c == '}') depth++;
            else if (c == '{') {
                if (depth == 0) {
                    open = (i64)(i - 1);
                    break;
                }
                depth--;
            }
        }
        // `s` to `e` becomes the word directly before that brace, whitespace skipped.
        u64 e = open > 0 ? (u64)open : 0;
        while (e > 0 && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n')) e--;
        u64 s = e;
        while (s > 0 && ident_char(text[s - 1])) s--;
        // The word counts as a type when one of these four keywords stands before it: a brace
        // after `struct Point` gives `self: Point`, any other brace plain `self`.
        bool typed = open >= 0 && s < e &&
                     (preceded_by(text, s, "struct") || preceded_by(text, s, "enum") || preceded_by(text, s, "attr") ||
                      preceded_by(text, s, "component"));
        fence_open(out);
        code(out, "self");
        if (typed) {
            code(out, ": ");
            code(out, text + s, e - s);
        }
        fence_close(out);
        return true;
    }
    const char *dot = nullptr;
    for (const char *p = w; p < w + wn; p++)
        if (*p == '.') dot = p;
    // The part behind the last dot is what the document's own symbols are compared with; the
    // import lookups below get the whole word, qualifier included.
    const char *name = dot ? dot + 1 : w;
    u32 nn = (u32)(w + wn - name);
    // `found` may point into this arena, so it is written out before the arena is destroyed.
    ZirkArena *arena = zirk_arena_create(16777216);
    if (!arena) return false;
    ScannedSymbols syms = {};
    scan_symbols(path, text, len, arena, &syms);
    const ScannedSymbol *found = nullptr;
    // The first symbol of that name wins, whatever its scope.
    for (u32 i = 0; i < syms.count && !found; i++)
        if (syms.items[i].name_len == nn && nn && memcmp(syms.items[i].name, name, nn) == 0) found = &syms.items[i];
    bool shown = false;
    // Imports are searched when the document itself has no such symbol and a standard library
    // directory is set.
    if (!found && srv->stdlib_dir[0]) found = find_symbol_in_imports(srv, path, text, len, w, wn, arena);
    if (found) {
        if (found->doc[0]) {
            lsp_json_text(out, found->doc, strlen(found->doc), JSON_TEXT_MD_LINES);
            plain(out, "\n\n---\n\n");
        }
        fence_open(out);
        code(out, found->is_let ? "let" : symbol_kind_label(found->kind));
        code(out, " ");
        code(out, found->name, found->name_len);
        code(out, found->detail);
        fence_close(out);
        shown = true;
    } else if (srv->stdlib_dir[0]) {
        // No symbol matched, so the word may be the alias of an imported module; that module's
        // leading comment is then shown.
        const char *file = resolve_import_alias(srv, path, text, len, w, wn, arena);
        u64 flen = 0;
        char *ftext = file ? read_file_contents(file, &flen) : nullptr;
        if (ftext) {
            // The comment above the module's first line that is not a // line.
            u32 line = 1;
            // `p` is the start of line number `line`, counted from 1; the two must move together.
            // After two leading `//` lines `line` is 3, and extract_doc_comment is asked for the
            // comment above it.
            u64 p = 0;
            for (;;) {
                u64 s = p;
                while (s < flen && (ftext[s] == ' ' || ftext[s] == '\t')) s++;
                if (!(s + 1 < flen && ftext[s] == '/' && ftext[s + 1] == '/')) break;
                const char *nl = (const char *)memchr(ftext + p, '\n', flen - p);
                // A comment on the last line without a newline after it: there is no further line
                // to move to.
                if (!nl) break;
                p = (u64)(nl - ftext) + 1;
                line++;
            }
            char docbuf[512];
            // A module without a leading comment shows nothing, and the hover is answered with
            // null.
            if (extract_doc_comment(ftext, flen, line, docbuf)) {
                lsp_json_text(out, docbuf, strlen(docbuf), JSON_TEXT_MD_LINES);
                plain(out, "\n\n---\n\n");
                fence_open(out);
                code(out, "module ");
                code(out, w, wn);
                fence_close(out);
                shown = true;
            }
        }
        free(ftext);
    }
    zirk_arena_destroy(arena);
    return shown;
}

}  // namespace

// Sends exactly one response on every path: null, or the markdown built in `out`. `@zirk` is tried
// first, then lsp_hover_at, then hover_fallback.
void handle_hover(LspServer *srv, const JsonValue *id, const JsonValue *params) {
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    LspDocument *doc = uri ? lsp_doc_store_get(&srv->docs, uri) : nullptr;
    const JsonValue *pos = json_get(params, "position");
    const JsonValue *line = json_get(pos, "line"), *ch = json_get(pos, "character");
    u64 off = 0;
    // Negative numbers are turned away before the casts, since converting a negative
    // floating-point value to an unsigned type is undefined in C++.
    if (!doc || !line || !ch || line->kind != JSON_NUMBER || ch->kind != JSON_NUMBER || line->number < 0 ||
        ch->number < 0 || !lsp_position_offset(doc->text, doc->length, (u64)line->number, (u64)ch->number, &off)) {
        lsp_send_response(srv, id, "null");
        return;
    }
    char path[LSP_PATH_MAX];
    uri_to_path(uri, path);
    const char *t = doc->text;
    u64 n = doc->length;
    StrBuf out;
    strbuf_init(&out, 1024);
    // The JSON is opened by hand and closed further down once there is a value; everything
    // appended in between must already be escaped, which md, code and plain do.
    strbuf_append(&out, "{\"contents\":{\"kind\":\"markdown\",\"value\":\"");
    // The length with nothing but the opening written, to which the buffer is rewound before the
    // fallback.
    u64 prefix = out.length;
    // On `@zirk`: the compile-time result, unless the document does not parse.
    bool on_zirk = off + 5 <= n && t[off] == '@' && memcmp(t + off + 1, "zirk", 4) == 0;
    // The test above covers a cursor on the `@`; this covers one inside or right behind the word,
    // by finding the letters around the cursor and looking for `@` before them.
    if (!on_zirk) {
        u64 s = off, e = off;
        while (s > 0 && ((t[s - 1] >= 'a' && t[s - 1] <= 'z') || (t[s - 1] >= 'A' && t[s - 1] <= 'Z'))) s--;
        while (e < n && ((t[e] >= 'a' && t[e] <= 'z') || (t[e] >= 'A' && t[e] <= 'Z'))) e++;
        on_zirk = e - s == 4 && memcmp(t + s, "zirk", 4) == 0 && s > 0 && t[s - 1] == '@';
    }
    int r = 0;
    // Positions in the protocol count lines from 0, the syntax tree from 1, hence the `+ 1`.
    if (on_zirk && comptime_result(srv, path, doc, (u32)line->number + 1, &out)) r = 1;
    else {
        // Looked up again rather than trusting the earlier pointer after a compile-time attempt. A
        // document that is gone gives null, and lsp_hover_at checks `off` against the length it is
        // given now.
        doc = lsp_doc_store_get(&srv->docs, uri);
        if (!doc) r = 0;
        else {
            r = lsp_hover_at(uri, path, doc->text, doc->length, off, &out);
            if (r == 2) {
                // Takes back anything lsp_hover_at may have appended; the terminator moves too
                // because `out.data` is sent as a C string.
                out.length = prefix;
                out.data[prefix] = 0;
                r = hover_fallback(srv, path, doc->text, doc->length, off, &out) ? 1 : 0;
            }
        }
    }
    if (r == 1) {
        strbuf_append(&out, "\"}}");
        lsp_send_response(srv, id, out.data);
    } else lsp_send_response(srv, id, "null");
    strbuf_free(&out);
}
