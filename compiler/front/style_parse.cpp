// The #style region reader (see style.h): rules with their properties,
// nested rules and state selectors, constants, and imports of other
// modules' #style regions, read with the ordinary parser state so that values
// are ordinary expressions and constant types ordinary types.
//
// Every syntax error goes through zp::error or zp::fail_at, which deliver the
// first one and stop the read; each loop ends when `stopped` is set.
#include <cstdio>
#include <cstring>

#include "parser.h"
#include "style.h"

namespace {

// The read of one region.
struct StyleParse {
    Parser p;
    AstModule *module;
    StyleRule **rule_tail;  // where the next rule is linked
    AstConst **const_tail;  // where the next constant is linked; null before the first
    NameIndex decls;        // CodeDecl of the module's declarations by name, made at the first constant
    bool indexed;
};

// ---------------------------------------------------------------------------
// Imports
// ---------------------------------------------------------------------------

const char k_import_path_msg[] =
    "a #style region imports other modules' #style regions: \"module#style\" (import a module's code in "
    "#code)";

// `import alias from "module#style";`, current token `import`.
void read_import(StyleParse *sp) {
    Parser *p = &sp->p;
    SrcLoc at = p->tok.loc;
    zp::advance(p);
    if (p->tok.kind != TOK_IDENT) {
        zp::error(p, "a #style region imports another one by name: import alias from \"module#style\";");
        return;
    }
    const char *alias = zp::tok_name(p);
    u32 alias_len = p->tok.len;
    zp::advance(p);
    if (p->tok.kind != TOK_FROM) {
        zp::error(p, "expected 'from'");
        return;
    }
    zp::advance(p);
    if (p->tok.kind != TOK_STRING_LIT) {
        zp::error(p, "expected the module path: \"module#style\"");
        return;
    }
    const char *path;
    u32 path_len;
    zp::string_inner(p, p->tok, &path, &path_len);
    zp::advance(p);
    if (p->tok.kind != TOK_SEMI) {
        zp::error(p, "expected ';'");
        return;
    }
    zp::advance(p);
    if (path_len < 7 || memcmp(path + path_len - 6, "#style", 6) != 0) {
        zp::fail_at(p, at, k_import_path_msg);
        return;
    }
    AstImport **tail = &sp->module->imports;
    for (; *tail; tail = &(*tail)->next) {
        if (zirk_same_bytes((*tail)->alias, (*tail)->alias_len, alias, alias_len)) {
            zp::fail_at(p, at, "this import's name is already used by another import");
            return;
        }
    }
    AstImport *imp = zp::new_node<AstImport>(p);
    if (!imp) return;
    imp->loc = at;
    imp->origin = AST_IMPORT_SOURCE;
    imp->alias = alias;
    imp->alias_len = alias_len;
    imp->path = path;
    imp->path_len = path_len - 6;
    imp->style_import = 1;
    *tail = imp;
}

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

// A #code declaration the constant's name would clash with: its kind word,
// name and position.
struct CodeDecl {
    const char *kind;
    const char *name;
    u32 name_len;
    SrcLoc loc;
};

// Indexes a declaration under its name (the first of each kept); false when
// the arena fails.
bool index_decl(StyleParse *sp, const char *kind, const char *name, u32 len, SrcLoc loc) {
    ZirkArena *arena = sp->p.arena;
    zirk_work_add(1);
    if (!name || zirk_name_find(&sp->decls, name, len)) return true;
    CodeDecl *d = zirk_arena_new<CodeDecl>(arena);
    if (!d) return false;
    *d = {kind, name, len, loc};
    return zirk_name_add(arena, &sp->decls, name, len, d);
}

// The module's declarations by name, each name finding the first in the order
// constants, variables, functions, structs, enums, tagged unions, type
// aliases. Import stubs, methods and compiler-made support functions are not
// the module's own #code declarations. Made once, so that a region of many
// constants does not walk the module for each.
bool index_code_decls(StyleParse *sp) {
    const AstModule *m = sp->module;
    bool ok = true;
    for (const AstConst *c = m->consts; c && ok; c = c->next) ok = index_decl(sp, "const", c->name, c->name_len, c->loc);
    for (const AstVar *v = m->vars; v && ok; v = v->next)
        if (!v->is_stub) ok = index_decl(sp, v->is_mutable ? "var" : "let", v->name, v->name_len, v->loc);
    for (const AstFn *f = m->fns; f && ok; f = f->next)
        if (!f->receiver && !f->is_stub && !f->is_support) ok = index_decl(sp, "fn", f->name, f->name_len, f->loc);
    for (const AstStruct *st = m->structs; st && ok; st = st->next) ok = index_decl(sp, "struct", st->name, st->name_len, st->loc);
    for (const AstEnum *e = m->enums; e && ok; e = e->next) ok = index_decl(sp, "enum", e->name, e->name_len, e->loc);
    for (const AstTagged *t = m->tagged; t && ok; t = t->next) ok = index_decl(sp, "tagged", t->name, t->name_len, t->loc);
    for (const AstTypeAlias *a = m->aliases; a && ok; a = a->next) ok = index_decl(sp, "type", a->name, a->name_len, a->loc);
    sp->indexed = ok;
    return ok;
}

// `[pub] const NAME [: T] = value;`, current token `const`.
void read_const(StyleParse *sp, bool is_pub) {
    Parser *p = &sp->p;
    SrcLoc kw = p->tok.loc;  // the declaration's position: its `const`
    zp::advance(p);
    if (p->tok.kind != TOK_IDENT) {
        zp::error(p, "expected the constant's name");
        return;
    }
    SrcLoc name_loc = p->tok.loc;
    const char *name = zp::tok_name(p);
    u32 name_len = p->tok.len;
    zp::advance(p);
    AstTypeRef *type = nullptr;
    if (p->tok.kind == TOK_COLON) {
        zp::advance(p);
        type = zp::parse_type(p);
        if (p->stopped) return;
    }
    if (p->tok.kind != TOK_ASSIGN) {
        zp::error(p, "a #style const needs a value: const NAME = value;");
        return;
    }
    zp::advance(p);
    AstExpr *value = zp::parse_expr(p, 0);
    if (p->stopped) return;
    if (p->tok.kind != TOK_SEMI) {
        zp::error(p, "expected ';'");
        return;
    }
    zp::advance(p);
    if (!sp->indexed && !index_code_decls(sp)) {
        zp::out_of_memory(p);
        return;
    }
    const CodeDecl *found = static_cast<const CodeDecl *>(zirk_name_find(&sp->decls, name, name_len));
    if (found) {
        const CodeDecl &d = *found;
        const char *msg = zp::msgf(p, "#style const has the name of a #code declaration; rename one of them",
                                   "#style const '%.*s' has the name of the %s '%.*s' declared at %s:%u; "
                                   "rename one of them",
                                   (int)name_len, name, d.kind, (int)d.name_len, d.name,
                                   zirk_loc_file(d.loc) ? zirk_loc_file(d.loc) : "?", d.loc.line);
        zp::fail_at(p, name_loc, msg);
        return;
    }
    AstConst *c = zp::new_node<AstConst>(p);
    if (!c) return;
    c->loc = kw;
    c->name = name;
    c->name_len = name_len;
    c->type = type;
    c->value = value;
    c->is_pub = is_pub;
    c->style_const = 1;
    if (!sp->const_tail) {
        sp->const_tail = &sp->module->consts;
        while (*sp->const_tail) sp->const_tail = &(*sp->const_tail)->next;
    }
    *sp->const_tail = c;
    sp->const_tail = &c->next;
    // Later constants of the region clash with this one as with #code's.
    if (!index_decl(sp, "const", c->name, c->name_len, c->loc)) zp::out_of_memory(p);
}

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------

// Appends a property to the rule's list (kept through *tail).
void add_prop(StyleParse *sp, StyleProp ***tail, SrcLoc loc, const char *name, u32 name_len,
              const char *state, u32 state_len, AstExpr *value) {
    StyleProp *prop = zp::new_node<StyleProp>(&sp->p);
    if (!prop) return;
    prop->loc = loc;
    prop->name = name;
    prop->name_len = name_len;
    prop->state = state;
    prop->state_len = state_len;
    prop->value = value;
    **tail = prop;
    *tail = &prop->next;
}

// `name: value;`, current token the name (an identifier followed by ':').
// Inside a state selector the prop is named `<state>_<name>`.
void read_property(StyleParse *sp, StyleProp ***tail, const char *state, u32 state_len) {
    Parser *p = &sp->p;
    SrcLoc loc = p->tok.loc;
    const char *name = zp::tok_name(p);
    u32 name_len = p->tok.len;
    zp::advance(p);  // name
    zp::advance(p);  // ':'
    AstExpr *value = zp::parse_expr(p, 0);
    if (p->stopped) return;
    if (p->tok.kind != TOK_SEMI) {
        zp::error(p, "expected ';' after the property's value");
        return;
    }
    zp::advance(p);
    if (state) {
        char *full = static_cast<char *>(zirk_arena_alloc(p->arena, (u64)state_len + name_len + 2, 1));
        if (!full) {
            zp::out_of_memory(p);
            return;
        }
        memcpy(full, state, state_len);
        full[state_len] = '_';
        memcpy(full + state_len + 1, name, name_len);
        full[state_len + 1 + name_len] = 0;
        add_prop(sp, tail, loc, full, state_len + 1 + name_len, state, state_len, value);
    } else {
        add_prop(sp, tail, loc, name, name_len, nullptr, 0, value);
    }
}

// `:state { props }`, current token ':'.
void read_selector(StyleParse *sp, StyleProp ***tail) {
    Parser *p = &sp->p;
    zp::advance(p);  // ':'
    if (p->tok.kind != TOK_IDENT) {
        zp::error(p, "expected a state's name after ':' (:hovered { bg: ...; })");
        return;
    }
    const char *state = zp::tok_name(p);
    u32 state_len = p->tok.len;
    zp::advance(p);
    if (p->tok.kind != TOK_LBRACE) {
        zp::error(p, "expected '{' after the state's name");
        return;
    }
    zp::advance(p);
    while (!p->stopped && p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF) {
        if (p->tok.kind == TOK_IDENT && zp::peek_token(p).kind == TOK_COLON) {
            read_property(sp, tail, state, state_len);
        } else {
            zp::error(p, "a state selector holds properties only (:hovered { bg: ...; }), no rules or other "
                         "states");
        }
    }
    if (p->stopped) return;
    if (p->tok.kind != TOK_RBRACE) {
        zp::error(p, "expected '}' to close the state selector");
        return;
    }
    zp::advance(p);
}

// One rule from its name through its '}'; depth 0 at the top of the region.
// Nesting is bounded by STYLE_MAX_RULE_DEPTH, so the recursion is too.
void read_rule(StyleParse *sp, StyleRule *parent, u32 depth) {
    Parser *p = &sp->p;
    if (p->tok.kind != TOK_IDENT) {
        zp::error(p, "expected a component name: Name { prop: value; } or alias.Name { ... }");
        return;
    }
    SrcLoc loc = p->tok.loc;
    const char *name = zp::tok_name(p);
    u32 name_len = p->tok.len;
    zp::advance(p);
    if (p->tok.kind == TOK_DOT) {
        zp::advance(p);
        if (p->tok.kind != TOK_IDENT) {
            zp::error(p, "expected a component name after '.'");
            return;
        }
        name = zp::join_dotted(p, name, name_len, p->tok.text, p->tok.len, &name_len);
        if (p->stopped) return;
        zp::advance(p);
    }
    if (depth >= STYLE_MAX_RULE_DEPTH) {
        zp::fail_at(p, loc, "#style rules nest at most 16 deep");
        return;
    }
    StyleRule *rule = zp::new_node<StyleRule>(p);
    if (!rule) return;
    rule->loc = loc;
    rule->name = name;
    rule->name_len = name_len;
    rule->parent = parent;
    *sp->rule_tail = rule;
    sp->rule_tail = &rule->next;
    if (p->tok.kind != TOK_LBRACE) {
        zp::error(p, "expected '{' after the component name");
        return;
    }
    zp::advance(p);
    StyleProp **tail = &rule->props;
    while (!p->stopped && p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF) {
        if (p->tok.kind == TOK_IDENT) {
            if (zp::peek_token(p).kind == TOK_COLON) read_property(sp, &tail, nullptr, 0);
            else read_rule(sp, rule, depth + 1);
        } else if (p->tok.kind == TOK_COLON) {
            read_selector(sp, &tail);
        } else {
            zp::error(p, "expected a property (name: value;) or a nested rule (Name { ... })");
        }
    }
    if (p->stopped) return;
    if (p->tok.kind != TOK_RBRACE) {
        zp::error(p, "expected '}' to close the rule");
        return;
    }
    zp::advance(p);
}

}  // namespace

bool zirk_parse_style(ZirkArena *arena, AstModule *module, ZirkScanner *scanner, DiagFn diag,
                      void *user) {
    if (!arena || !module || !scanner) return false;
    StyleParse sp;
    zp::parser_init(&sp.p, arena, scanner, diag, user);
    Parser *p = &sp.p;
    p->t0_profile = module->profile == AST_PROFILE_T0;
    sp.module = module;
    module->has_style = 1;
    sp.rule_tail = &module->style_rules;
    sp.const_tail = nullptr;
    sp.decls = NameIndex{};
    sp.indexed = false;
    while (*sp.rule_tail) sp.rule_tail = &(*sp.rule_tail)->next;

    while (!p->stopped && p->tok.kind != TOK_EOF) {
        switch (p->tok.kind) {
        case TOK_IMPORT: read_import(&sp); break;
        case TOK_PUB:
            zp::advance(p);
            if (p->tok.kind != TOK_CONST) zp::error(p, "only a const is pub in a #style region");
            else read_const(&sp, true);
            break;
        case TOK_CONST: read_const(&sp, false); break;
        case TOK_IDENT: read_rule(&sp, nullptr, 0); break;
        default:
            zp::error(p, "expected a rule (Name { prop: value; }), a const, or import alias from "
                         "\"module#style\";");
            break;
        }
    }
    return !p->failed;
}

bool zirk_merge_style_region(ZirkArena *arena, AstModule *module, const SourceRegion *region,
                             const char *path, i32 line_adjust, DiagFn diag, void *user) {
    if (!module) return false;
    if (!region || module->has_style) return true;
    ZirkScanner *s = zirk_scanner_create(arena, region->text, region->length, path);
    if (!s) return false;
    i64 line = (i64)region->first_line - line_adjust;
    zirk_scanner_set_line(s, line >= 1 && line <= UINT32_MAX ? (u32)line : 1);
    return zirk_parse_style(arena, module, s, diag, user);
}
