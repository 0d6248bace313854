// Region merges: the #bytecode, #resource, #view and #shader regions of a
// source file, each read by a parser of its own and appended to the module
// that the #code region made. Also the windowed query and the entries that
// read component text outside a source file.
#include "merge.h"

#include <cstdio>
#include <cstring>

#include "name_index.h"
#include "parse.h"
#include "parser.h"

namespace {

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

bool token_is_word(const Token &t, const char *word) {
    size_t n = strlen(word);
    return t.kind == TOK_IDENT && t.len == n && memcmp(t.text, word, n) == 0;
}

bool text_is(const char *a, u32 alen, const char *word) {
    return zirk_same_bytes(a, alen, word, (u32)strlen(word));
}

// The link after the last declaration of a list (each step counted as work).
template <typename T>
T **tail_of(T **head) {
    while (*head) {
        zirk_work_add(1);
        head = &(*head)->next;
    }
    return head;
}

// Links a run of declarations after the last one of a list.
template <typename T>
void append_run(T **head, T *run) {
    if (!run) return;
    *tail_of(head) = run;
}

bool same_file(const char *a, const char *b) { return a == b || (a && b && strcmp(a, b) == 0); }

bool loc_before(SrcLoc a, SrcLoc b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

void report(DiagFn diag, void *user, SrcLoc loc, const char *message) {
    zirk_diag_emit(diag, user, DIAG_ERROR, loc, message, nullptr);
}

// Arena text a + b, NUL-terminated; null when the arena fails.
const char *joined(ZirkArena *arena, const char *a, u32 alen, const char *b, u32 blen, u32 *out_len) {
    char *s = static_cast<char *>(zirk_arena_alloc(arena, (u64)alen + blen + 1, 1));
    if (!s) return nullptr;
    if (alen) memcpy(s, a, alen);
    if (blen) memcpy(s + alen, b, blen);
    s[alen + blen] = 0;
    *out_len = alen + blen;
    return s;
}

// A parser that has read nothing yet: the state parser_init leaves before its
// first advance.
void fresh_parser(Parser *p, ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user) {
    memset(p, 0, sizeof *p);
    p->arena = arena;
    p->scanner = scanner;
    p->diag = diag;
    p->diag_user = user;
    p->scope_index = -1;
    p->tok.kind = TOK_ERROR;  // no text: the first advance records nothing before it
}

// ---------------------------------------------------------------------------
// #bytecode
// ---------------------------------------------------------------------------

// The attributes written before one function.
struct BlobAttrs {
    bool any;
    bool has_bits;
    u32 bits;
    bool has_org;
    i64 org;
    SrcLoc org_at;  // the "@" of @org
};

// One `@bits(n)` or `@org(n)`, at its "@".
void read_blob_attr(Parser *p, BlobAttrs *a) {
    SrcLoc at = p->tok.loc;
    Token word = zp::peek_token(p);
    bool is_bits = token_is_word(word, "bits");
    if (!is_bits && !token_is_word(word, "org")) {
        zp::error(p, "a #bytecode region takes @bits(16|32) and @org(address) before a function");
        return;
    }
    zp::advance(p);
    zp::advance(p);
    zp::expect(p, TOK_LPAREN, "expected '(' after the attribute");
    if (p->stopped) return;
    bool negative = p->tok.kind == TOK_MINUS;
    if (negative) zp::advance(p);
    if (p->tok.kind != TOK_INT_LIT) {
        zp::error(p, "expected a number");
        return;
    }
    i64 value = zp::parse_int_literal(p, p->tok.text, p->tok.len);
    if (p->stopped) return;
    zp::advance(p);
    if (negative) value = (i64)(0 - (u64)value);
    zp::expect(p, TOK_RPAREN, "expected ')'");
    if (p->stopped) return;
    a->any = true;
    if (is_bits) {
        if (value != 16 && value != 32) {
            zp::fail_at(p, at,
                        "@bits is 16 or 32 (a code blob's start mode); bits(64) inside the body switches "
                        "to 64-bit");
            return;
        }
        a->has_bits = true;
        a->bits = (u32)value;
    } else {
        a->has_org = true;
        a->org = value;
        a->org_at = at;
    }
}

// ---------------------------------------------------------------------------
// #resource
// ---------------------------------------------------------------------------

// A compile-time bool the driver can decide: literals, names (consts and
// settings), field accesses of names, and !, ==, !=, &&, || of these.
// Operator chains are left spines of any length, so the walk follows left
// operands and objects in a loop and recurses only into right operands,
// whose depth the parser's nesting guard bounds.
bool windowed_cond_ok(const AstExpr *e) {
    while (e) {
        switch (e->kind) {
        case EXPR_INT:
        case EXPR_STRING:
        case EXPR_BOOL:
        case EXPR_IDENT: return true;
        case EXPR_FIELD: e = e->base; break;
        case EXPR_UNARY:
            if (e->op != TOK_BANG) return false;
            e = e->operand;
            break;
        case EXPR_BINARY:
            if (e->op != TOK_EQ && e->op != TOK_NE && e->op != TOK_AND_AND && e->op != TOK_OR_OR)
                return false;
            if (!windowed_cond_ok(e->rhs)) return false;
            e = e->lhs;
            break;
        default: return false;
        }
    }
    return false;
}

// One `@windowed` or `@windowed(cond)`, at its "@".
void read_windowed(Parser *p, AstModule *m) {
    SrcLoc at = p->tok.loc;
    zp::advance(p);
    zp::advance(p);
    AstExpr *cond;
    if (p->tok.kind == TOK_LPAREN) {
        zp::advance(p);
        cond = zp::parse_expr(p, 0);
        zp::expect(p, TOK_RPAREN, "expected ')' after @windowed's condition");
        if (p->stopped || !cond) return;
        if (!windowed_cond_ok(cond))
            zp::soft_error(p, cond->loc,
                           "@windowed takes a compile-time bool: a literal, a const or @setting, an @target "
                           "comparison, and !, &&, ||, ==, != of these");
    } else {
        cond = zp::new_node<AstExpr>(p);
        if (!cond) return;
        cond->kind = EXPR_BOOL;
        cond->loc = at;
        cond->bool_value = 1;
    }
    if (p->tok.kind == TOK_SEMI) zp::advance(p);
    if (m->windowed) {
        char msg[160];
        snprintf(msg, sizeof msg,
                 "a second @windowed: a program says once whether it has a console window (the first is at "
                 "line %u)",
                 m->windowed_loc.line);
        zp::soft_error(p, at, msg);
        return;
    }
    AstTypeRef *type = zp::new_node<AstTypeRef>(p);
    AstConst *c = zp::new_node<AstConst>(p);
    if (!type || !c) return;
    type->kind = TREF_PRIMITIVE;
    type->loc = at;
    type->prim = TOK_BOOL;
    c->loc = at;
    c->name = "__zirk_windowed";
    c->name_len = 15;
    c->type = type;
    c->value = cond;
    // Computed at compile time like an `@zirk const`; it is the module's own
    // declaration, so it is checked like one (not skipped as a stub).
    c->is_comptime = 1;
    m->windowed = 1;
    m->windowed_loc = at;
    append_run(&m->consts, c);
}

// ---------------------------------------------------------------------------
// #view
// ---------------------------------------------------------------------------

// Reads the components of a view text with a copy of the caller's parser and
// hands back its failed and needs_conv_import marks. The chain, or null when
// there is none or anything failed.
AstComponent *parse_view_region(Parser *caller) {
    Parser q = *caller;
    zp::advance(&q);
    AstComponent *first = nullptr;
    AstComponent **tail = &first;
    while (q.tok.kind != TOK_EOF && !q.stopped) {
        bool is_pub = q.tok.kind == TOK_PUB;
        if (is_pub) zp::advance(&q);
        if (q.tok.kind != TOK_COMPONENT) {
            zp::error(&q, "expected 'component' declaration in #view region");
            if (q.tok.kind != TOK_EOF) zp::advance(&q);
            continue;
        }
        zp::advance(&q);
        q.component_depth++;
        AstComponent *c = zp::parse_component_body_in(&q, is_pub, q.tok.loc);
        q.component_depth--;
        if (c) {
            *tail = c;
            tail = &c->next;
        }
    }
    caller->failed = q.failed;
    caller->needs_conv_import = q.needs_conv_import;
    return q.failed ? nullptr : first;
}

// ---------------------------------------------------------------------------
// #shader
// ---------------------------------------------------------------------------

// Reports what a GPU cannot run; false when anything was refused.
bool shader_refusals(const AstModule *r, const char *path, DiagFn diag, void *user) {
    bool ok = true;
    // Only variables written in the region count: those the thread rewrite
    // made for a thread or a @thread_local var (owned by a thread, or read
    // from the rewrite's own text) stand for declarations refused by their
    // own rule. @thread_local vars are kept apart from the other variables.
    const AstVar *var = r->vars;
    while (var && (var->owner_thread || !same_file(zirk_loc_file(var->loc), path))) var = var->next;
    if (var || r->thread_local_count) {
        SrcLoc at = var ? var->loc : r->thread_locals[0].loc;
        if (var && r->thread_local_count && loc_before(r->thread_locals[0].loc, at))
            at = r->thread_locals[0].loc;
        report(diag, user, at,
               "a #shader region has no variables: a shader reads its parameters, consts and literals");
        ok = false;
    }
    if (r->components) {
        report(diag, user, r->components->loc, "components belong in #code or #view, not #shader");
        ok = false;
    }
    if (r->threads) {
        report(diag, user, r->threads->loc, "threads belong in #code, not #shader");
        ok = false;
    }
    if (r->comptime_blocks) {
        report(diag, user, r->comptime_blocks->loc,
               "a #shader region has no @zirk blocks: generate in #code");
        ok = false;
    }
    if (r->links) {
        report(diag, user, r->links->loc, "a #shader region links no C library: a shader runs on the GPU");
        ok = false;
    }
    if (r->unions || r->tagged) {
        report(diag, user, r->unions ? r->unions->loc : r->tagged->loc,
               "a #shader region holds structs, enums, consts and functions: a GPU has no unions or "
               "tagged unions");
        ok = false;
    }
    for (AstFn *f = r->fns; f; f = f->next) {
        // What a rewrite made is not written in the region (a thread's
        // functions stand for the thread, which is refused above).
        bool written = !f->owner_thread && !f->is_generated;
        if (written && (f->is_extern || f->is_comptime || f->receiver)) {
            report(diag, user, f->loc,
                   "a #shader region's functions are shaders and their helpers: no extern fn, @zirk fn "
                   "or method here");
            ok = false;
        } else if (f->stage == AST_STAGE_NONE) {
            f->stage = AST_STAGE_PLAIN;
        }
    }
    return ok;
}

// Appends the region's imports that the module does not already have (same
// alias and path).
void merge_imports(AstModule *m, AstImport *list) {
    AstImport *next;
    for (AstImport *imp = list; imp; imp = next) {
        next = imp->next;
        bool have = false;
        for (const AstImport *i = m->imports; i && !have; i = i->next)
            have = zirk_same_bytes(i->alias, i->alias_len, imp->alias, imp->alias_len) &&
                   zirk_same_bytes(i->path, i->path_len, imp->path, imp->path_len);
        if (have) continue;
        imp->next = nullptr;
        append_run(&m->imports, imp);
    }
}

AstExpr *empty_string(ZirkArena *arena, SrcLoc loc) {
    AstExpr *e = zirk_arena_new<AstExpr>(arena);
    if (!e) return nullptr;
    e->kind = EXPR_STRING;
    e->loc = loc;
    e->bytes = "";
    e->source = AST_STRING_LITERAL;
    return e;
}

// The pub constant `name: <gpu>.Shader = <gpu>.Shader { glsl: "", msl: "",
// layout: "", spirv: "" }` that stands for a stage function in the program.
AstConst *shader_const(ZirkArena *arena, AstFn *fn, const char *gpu, u32 gpu_len) {
    static const char *const texts[] = {"glsl", "msl", "layout", "spirv"};
    AstConst *c = zirk_arena_new<AstConst>(arena);
    AstTypeRef *type = zirk_arena_new<AstTypeRef>(arena);
    AstExpr *lit = zirk_arena_new<AstExpr>(arena);
    AstLitField *fields = zirk_arena_array<AstLitField>(arena, 5);
    u32 type_name_len = 0;
    const char *type_name = joined(arena, gpu, gpu_len, ".Shader", 7, &type_name_len);
    if (!c || !type || !lit || !fields || !type_name) return nullptr;
    fields[0].name = "Shader";
    fields[0].name_len = 6;
    for (u32 i = 0; i < 4; i++) {
        fields[i + 1].name = texts[i];
        fields[i + 1].name_len = (u32)strlen(texts[i]);
        fields[i + 1].value = empty_string(arena, fn->loc);
        if (!fields[i + 1].value) return nullptr;
    }
    lit->kind = EXPR_STRUCT_LIT;
    lit->loc = fn->loc;
    lit->name = gpu;
    lit->name_len = gpu_len;
    lit->fields = fields;
    lit->field_count = 5;
    lit->written_count = 5;
    type->kind = TREF_NAMED;
    type->loc = fn->loc;
    type->name = type_name;
    type->name_len = type_name_len;
    c->loc = fn->loc;
    c->name = fn->stage_name;
    c->name_len = fn->stage_name_len;
    c->type = type;
    c->value = lit;
    c->is_pub = 1;
    c->shader_fn = fn;
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

bool zirk_merge_bytecode_region(ZirkArena *arena, AstModule *module, ZirkScanner *scanner, DiagFn diag,
                                void *user) {
    if (!arena || !module || !scanner) return false;
    Parser p;
    zp::parser_init(&p, arena, scanner, diag, user);
    p.bytecode_mode = true;
    p.t0_profile = module->profile == AST_PROFILE_T0;
    p.tr_keys_tail = &p.tr_keys;  // collected here, never carried into the module
    AstFn **tail = tail_of(&module->fns);  // kept: the list is walked once, not per function
    while (p.tok.kind != TOK_EOF && !p.failed) {
        BlobAttrs a;
        memset(&a, 0, sizeof a);
        while (p.tok.kind == TOK_AT && !p.stopped) read_blob_attr(&p, &a);
        if (p.stopped) break;
        if (a.any && p.tok.kind == TOK_EOF) {
            zp::error(&p, "@bits/@org must be followed by a function");
            break;
        }
        bool is_pub = p.tok.kind == TOK_PUB;
        if (is_pub) zp::advance(&p);
        if (p.tok.kind != TOK_FN) {
            zp::error(&p, "a #bytecode region holds functions: [pub] fn name(params) { instructions }");
            break;
        }
        AstFn *fn = zp::parse_fn_decl(&p, is_pub, false);
        if (!fn || p.failed) break;
        if (a.has_org && !a.has_bits) {
            zp::fail_at(&p, a.org_at, "@org needs @bits: it gives a code blob's run address");
            break;
        }
        fn->blob_bits = a.bits;
        fn->has_org = a.has_org;
        fn->org = a.org;
        *tail = fn;
        tail = tail_of(&fn->next);
    }
    return !p.failed;
}

bool zirk_merge_resource_region(ZirkArena *arena, AstModule *module, const SourceRegion *region,
                                const char *path, DiagFn diag, void *user) {
    if (!region) return true;
    if (!arena || !module) return false;
    ZirkScanner *s = zirk_scanner_create(arena, region->text, region->length, path);
    if (!s) {
        SrcLoc at = zirk_loc_in(path, region->first_line, 1);
        report(diag, user, at, zirk_arena_oom_message());
        return false;
    }
    if (region->first_line) zirk_scanner_set_line(s, region->first_line);
    Parser p;
    zp::parser_init(&p, arena, s, diag, user);
    p.t0_profile = module->profile == AST_PROFILE_T0;
    p.tr_keys_tail = &p.tr_keys;  // collected here, never carried into the module
    while (p.tok.kind != TOK_EOF && !p.stopped) {
        if (p.tok.kind == TOK_AT && token_is_word(zp::peek_token(&p), "windowed")) read_windowed(&p, module);
        else zp::advance(&p);
    }
    return !p.failed;
}

bool zirk_merge_view_region(ZirkArena *arena, AstModule *module, ZirkScanner *scanner, DiagFn diag,
                            void *user) {
    if (!arena || !module || !scanner) return false;
    Parser p;
    fresh_parser(&p, arena, scanner, diag, user);
    p.t0_profile = module->profile == AST_PROFILE_T0;
    p.tr_keys_tail = &p.tr_keys;
    AstComponent *comps = parse_view_region(&p);
    if (!comps) return !p.failed;
    append_run(&module->components, comps);
    if (!zirk_add_float_fmt_import(arena, module, comps->loc)) {
        report(diag, user, comps->loc, zirk_arena_oom_message());
        return false;
    }
    if (p.tr_keys) {
        append_run(&module->tr_uses, p.tr_keys);
        if (!zirk_add_locale_import(arena, module, p.tr_keys->text.loc)) {
            report(diag, user, p.tr_keys->text.loc, zirk_arena_oom_message());
            return false;
        }
    }
    return true;
}

bool zirk_merge_shader_region(ZirkArena *arena, AstModule *module, ZirkScanner *scanner, DiagFn diag,
                              void *user) {
    if (!arena || !module || !scanner) return false;
    AstModule *r = zp::parse_module(arena, scanner, diag, user, true, AST_PROFILE_T2);
    if (!r) return false;
    if (!shader_refusals(r, scanner->path, diag, user)) return false;

    merge_imports(module, r->imports);
    const AstImport *gpu = module->imports;
    while (gpu && !text_is(gpu->path, gpu->path_len, "gpu")) gpu = gpu->next;

    AstConst *made = nullptr;
    AstConst **made_tail = &made;
    for (AstFn *f = r->fns; f; f = f->next) {
        if (f->stage <= AST_STAGE_PLAIN) continue;
        if (!gpu) {
            report(diag, user, f->loc,
                   "a shader is a gpu.Shader in the program: the module needs import gpu from \"gpu\";");
            return false;
        }
        u32 len = 0;
        const char *name = joined(arena, "__shader_", 9, f->name, f->name_len, &len);
        if (!name) {
            report(diag, user, f->loc, zirk_arena_oom_message());
            return false;
        }
        f->stage_name = f->name;
        f->stage_name_len = f->name_len;
        f->name = name;
        f->name_len = len;
        AstConst *c = shader_const(arena, f, gpu->alias, gpu->alias_len);
        if (!c) {
            report(diag, user, f->loc, zirk_arena_oom_message());
            return false;
        }
        *made_tail = c;
        made_tail = tail_of(&c->next);
    }
    append_run(&r->consts, made);

    append_run(&module->fns, r->fns);
    append_run(&module->structs, r->structs);
    append_run(&module->enums, r->enums);
    append_run(&module->consts, r->consts);
    append_run(&module->aliases, r->aliases);
    return true;
}

i32 zirk_module_windowed(const AstModule *module) {
    if (!module || !module->windowed) return -1;
    for (const AstConst *c = module->consts; c; c = c->next) {
        if (!text_is(c->name, c->name_len, "__zirk_windowed")) continue;
        if (!c->value || c->value->kind != EXPR_BOOL) return -1;
        return c->value->bool_value ? 1 : 0;
    }
    return -1;
}

AstComponent *zirk_parse_view(ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user) {
    if (!arena || !scanner) return nullptr;
    Parser p;
    fresh_parser(&p, arena, scanner, diag, user);
    return parse_view_region(&p);
}

AstComponent *zirk_parse_one_component(ZirkArena *arena, ZirkScanner *scanner, bool is_pub, DiagFn diag,
                                       void *user) {
    if (!arena || !scanner) return nullptr;
    Parser p;
    zp::parser_init(&p, arena, scanner, diag, user);
    p.tr_keys_tail = &p.tr_keys;  // collected here, never carried anywhere
    p.component_depth++;
    AstComponent *c = zp::parse_component_body_in(&p, is_pub, p.tok.loc);
    p.component_depth--;
    // The caller reads on from the token after the component.
    zirk_scanner_unget(scanner, &p.tok);
    return p.failed ? nullptr : c;
}
