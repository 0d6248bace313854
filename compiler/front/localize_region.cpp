// The #localization region parser (see localize.h): declarations, imports,
// string entries and keyed entries, in the order the region writes them.
#include "localize.h"

#include <cstring>

using namespace zp;

namespace {

// Reads the tokens of a #localization region and links what it finds into the module's lists,
// without comparing languages or keys with each other. The entry point looks at the current token,
// and for `source` and `languages` at the next one too, then hands control to one reader per
// construct. The readers share a RegionState, which holds the parser, the flags that enforce
// declaration order and a tail pointer per list. Errors travel through the parser's `stopped`
// flag: a reader returns early and the main loop ends. Nodes linked before that point stay in the
// module.
bool is_string_token(const Token &t) {
    return t.kind == TOK_STRING_LIT || t.kind == TOK_RAW_STRING_LIT || t.kind == TOK_INTERP_HEAD;
}

// Identifiers and keywords alike: a letter or '_', then letters, digits, '_'.
bool is_word_token(const Token &t) {
    if (t.len == 0 || t.kind == TOK_ERROR || !t.text) return false;
    for (u32 i = 0; i < t.len; i++) {
        char c = t.text[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        // A digit is accepted from the second character on: "a1" is a word, "1a" is not.
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Consumes a token of that kind, or reports the message at the current token.
bool want(Parser *p, u32 kind, const char *message) {
    if (p->tok.kind == kind) {
        advance(p);
        return true;
    }
    error(p, message);
    return false;
}

// The place after a list's last node.
template <typename T>
T **end_of(T **head) {
    while (*head) head = &(*head)->next;
    // For an empty list this is the address of the head itself, so the first append sets the head.
    return head;
}

// Appends at a kept tail, so that a region of many entries is read in
// linear time.
template <typename T>
void append(T ***tail, T *node) {
    **tail = node;
    *tail = &node->next;
}

// Lives for one call of zirk_parse_localization. Each tail is the address of a list head or of the
// last node's `next`, so nodes must be added through append; linking one directly would leave the
// tail behind, and the next append would overwrite it.
struct RegionState {
    Parser *p;
    AstModule *m;
    // Set by string and keyed entries but not by imports, so `source` and `languages` may follow
    // an import.
    bool entry_seen;
    bool source_seen;
    bool languages_seen;
    // Where the next node of each of the module's lists goes.
    LocLangDecl **languages_tail;
    LocImport **imports_tail;
    KeyedEntry **keyed_tail;
    TrEntry **entries_tail;
};

// A code is a word: the scanner reads some codes (is, as, or) as keywords.
LocLangDecl *read_code(Parser *p) {
    if (!is_word_token(p->tok)) {
        error(p, "expected a language code");
        return nullptr;
    }
    LocLangDecl *d = new_node<LocLangDecl>(p);
    if (!d) return nullptr;
    // Name, length and position all come from the current token, so they are taken before advance
    // replaces it.
    d->code = tok_name(p);
    d->code_len = p->tok.len;
    d->loc = p->tok.loc;
    advance(p);
    return d;
}

// Expects the current token to be `source` or `languages`, which the main loop has checked. Both
// order checks run before anything is consumed, so their errors point at the declaration's own
// word.
void read_declaration(RegionState *st) {
    Parser *p = st->p;
    bool is_source = tok_is_word(p, "source");
    if (st->entry_seen) {
        error(p, is_source ? "`source` comes before the region's entries"
                           : "`languages` comes before the region's entries");
        return;
    }
    if (is_source ? st->source_seen : st->languages_seen) {
        error(p, is_source ? "the region has one `source` declaration" : "the region has one `languages` declaration");
        return;
    }
    advance(p);
    if (is_source) {
        st->source_seen = true;
        LocLangDecl *d = read_code(p);
        if (!d) return;
        // Stored before the ';' is checked, so a declaration with a missing ';' still leaves its
        // code in the module although the parse fails.
        st->m->loc_source = d;
        want(p, TOK_SEMI, "expected ';' after `source <code>`");
        return;
    }
    st->languages_seen = true;
    // Reads one code per turn: `languages de, fr;` appends two nodes. A comma must be followed by
    // another code, so `de, ;` is an error. A repeated code is appended again, since nothing here
    // compares them.
    for (;;) {
        LocLangDecl *d = read_code(p);
        if (!d) return;
        append(&st->languages_tail, d);
        if (p->tok.kind == TOK_COMMA) {
            advance(p);
            continue;
        }
        if (p->tok.kind == TOK_SEMI) {
            advance(p);
            return;
        }
        error(p, "expected ',' or ';' after a language code");
        return;
    }
}

// The path of an import: a plain string, or one whose interpolations are all
// {lang} (each becomes the byte 1). NUL-terminated, in the arena.
void read_import(RegionState *st) {
    Parser *p = st->p;
    advance(p);  // import
    bool plurals = false;
    // `plurals` is an ordinary identifier that has a meaning just in this place, between `import`
    // and the path.
    if (p->tok.kind == TOK_IDENT && word_is(p->tok, "plurals")) {
        plurals = true;
        advance(p);
    }
    if (!is_string_token(p->tok)) {
        error(p, "expected the file's path, a string: import \"dir/{lang}.json\";");
        return;
    }
    AstExpr *e = parse_primary(p);
    if (p->stopped || !e) return;
    const char *path = nullptr;
    u32 len = 0;
    // The byte 1 marks {lang} and a NUL would end the path early: a written
    // path with either would name another file than the one written.
    for (u32 i = 0; i < (e->kind == EXPR_STRING ? 1u : e->part_count); i += 2) {
        const AstExpr *x = e->kind == EXPR_STRING ? e : e->parts[i];
        if (x && x->len && (memchr(x->bytes, 0, x->len) || memchr(x->bytes, 1, x->len))) {
            // The parser has already moved past the string, so the error is placed at the
            // expression's position instead of the current token.
            fail_at(p, e->loc, "an import path has no \\0 or \\x01 byte: it names a file");
            return;
        }
    }
    if (e->kind == EXPR_STRING) {
        char *copy = zirk_arena_strndup(p->arena, e->bytes ? e->bytes : "", e->len);
        if (!copy) return out_of_memory(p);
        path = copy;
        len = e->len;
    } else if (e->kind == EXPR_INTERP) {
        // Measures first, then fills. For "dir/{lang}.json" the total is 4 + 1 + 5 = 10, and 11
        // bytes are allocated to leave room for the NUL. The sum is 64-bit so that it can be
        // compared with UINT32_MAX before the fill loop counts in 32 bits.
        u64 total = 0;
        for (u32 i = 0; i < e->part_count; i++) {
            const AstExpr *x = e->parts[i];
            if (i % 2 == 0) {
                total += x ? x->len : 0;
                continue;
            }
            if (!x || x->kind != EXPR_IDENT || !word_is(x->name, x->name_len, "lang")) {
                fail_at(p, x ? x->loc : e->loc, "an import path's one placeholder is {lang}, each language's code");
                return;
            }
            total++;
        }
        char *buf = static_cast<char *>(zirk_arena_alloc(p->arena, total + 1, 1));
        if (!buf || total > UINT32_MAX) return out_of_memory(p);
        u32 n = 0;
        for (u32 i = 0; i < e->part_count; i++) {
            const AstExpr *x = e->parts[i];
            if (i % 2) {
                buf[n++] = 1;
            } else if (x && x->len) {
                memcpy(buf + n, x->bytes, x->len);
                n += x->len;
            }
        }
        buf[n] = 0;
        path = buf;
        len = n;
    } else {
        fail_at(p, e->loc, "expected the file's path, a string");
        return;
    }
    // The node is made and linked after the ';' is found, so an unfinished import does not reach
    // the module's list.
    if (!want(p, TOK_SEMI, "expected ';' after the import")) return;
    LocImport *imp = new_node<LocImport>(p);
    if (!imp) return;
    imp->loc = e->loc;
    imp->path = path;
    imp->path_len = len;
    imp->plurals = plurals;
    append(&st->imports_tail, imp);
}

// `lang: { category: "text"; ... };` after the "{".
void read_forms(Parser *p, KeyedText *kt) {
    advance(p);  // {
    KeyedForm **tail = &kt->forms;
    for (;;) {
        // Empty braces are accepted and leave `forms` null; the caller marks the entry plural all
        // the same.
        if (p->tok.kind == TOK_RBRACE) {
            advance(p);
            break;
        }
        if (p->tok.kind == TOK_EOF) {
            error(p, "expected '}' to close the forms");
            return;
        }
        // Any identifier passes here; the name is stored as written and is not compared with the
        // six categories the message lists.
        if (p->tok.kind != TOK_IDENT) {
            error(p, "expected a plural category: zero, one, two, few, many or other");
            return;
        }
        KeyedForm *f = new_node<KeyedForm>(p);
        if (!f) return;
        f->cat = tok_name(p);
        f->cat_len = p->tok.len;
        f->loc = p->tok.loc;
        advance(p);
        if (!want(p, TOK_COLON, "expected ':' after the plural category")) return;
        if (!is_string_token(p->tok)) {
            error(p, "expected the form's text, a string literal");
            return;
        }
        f->text = parse_primary(p);
        if (p->stopped) return;
        if (!want(p, TOK_SEMI, "expected ';' after the form")) return;
        *tail = f;
        tail = &f->next;
    }
    want(p, TOK_SEMI, "expected ';' after the forms' '}'");
}

// The start of one member of an entry's braces, "code:", with the code's
// token in *code; false at the entry's "}" (consumed) and after an error.
bool entry_member(Parser *p, const char *not_a_code, Token *code) {
    // The one normal end of an entry. The other false results follow a reported error, so callers
    // test p->stopped after their loop to tell the two apart.
    if (p->tok.kind == TOK_RBRACE) {
        advance(p);
        return false;
    }
    if (p->tok.kind == TOK_EOF) {
        error(p, "expected '}' to close the entry");
        return false;
    }
    if (!is_word_token(p->tok)) {
        error(p, not_a_code);
        return false;
    }
    *code = p->tok;
    advance(p);
    return want(p, TOK_COLON, "expected ':' after the language code");
}

// Builds the entry off to the side and links it once its '}' has been read. Each language's text
// is linked to the entry in the same way, after its closing ';'.
void read_keyed_entry(RegionState *st) {
    Parser *p = st->p;
    KeyedEntry *ke = new_node<KeyedEntry>(p);
    if (!ke) return;
    ke->loc = p->tok.loc;
    ke->key = parse_tr_key(p, &ke->key_len);
    if (!ke->key || p->stopped) return;
    if (!want(p, TOK_LBRACE, "expected '{' after the key")) return;
    // The first language's value settles whether the entry is plural, and later ones must agree:
    // after `en: "Hi";`, a `de: { ... };` is rejected. Until then `plural` being false means
    // undecided, which is why this separate flag exists.
    bool decided = false;
    KeyedText **tail = &ke->texts;
    Token code;
    while (entry_member(p, "expected a language code: lang: \"text\";", &code)) {
        KeyedText *kt = new_node<KeyedText>(p);
        if (!kt) return;
        kt->code = keep_text(p, code.text, code.len);
        kt->code_len = code.len;
        kt->loc = code.loc;
        if (is_string_token(p->tok)) {
            if (decided && ke->plural) {
                error(p, "a plural entry's texts are forms: lang: { one: \"...\"; other: \"...\"; };");
                return;
            }
            decided = true;
            kt->text = parse_primary(p);
            if (p->stopped) return;
            if (!want(p, TOK_SEMI, "expected ';' after the text")) return;
        } else if (p->tok.kind == TOK_LBRACE) {
            if (decided && !ke->plural) {
                error(p, "this entry's texts are not plural: every text is a string, or every one forms");
                return;
            }
            decided = true;
            ke->plural = true;
            read_forms(p, kt);
            // read_forms returns nothing, so a failure inside it, including a missing ';' after
            // the forms, shows up here.
            if (p->stopped) return;
        } else {
            error(p, "expected the text, a string literal");
            return;
        }
        *tail = kt;
        tail = &kt->next;
    }
    if (p->stopped) return;
    append(&st->keyed_tail, ke);
}

// Shared by two cases: a source text that read_text rejects, and a token that cannot begin any
// construct of the region.
const char SOURCE_STRING_MSG[] = "expected a source string: \"text\" { lang: \"translation\"; }";

// A string read as a translatable text; a soft error of the reader stops the
// region's parse as a syntax error does.
bool read_text(Parser *p, TrText *out, const char *message) {
    AstExpr *e = parse_primary(p);
    if (p->stopped) return false;
    if (!tr_text_of(p, e, out, message)) {
        p->stopped = true;
        return false;
    }
    return true;
}

// Reads `"Hello" { de: "Hallo"; fr: "Bonjour"; }` into one entry with two translations in source
// order. Empty braces give an entry with none.
void read_string_entry(RegionState *st) {
    Parser *p = st->p;
    TrEntry *te = new_node<TrEntry>(p);
    if (!te) return;
    if (!read_text(p, &te->text, SOURCE_STRING_MSG)) return;
    if (!want(p, TOK_LBRACE, "expected '{' after the source string")) return;
    TrTranslation **tail = &te->translations;
    Token code;
    while (entry_member(p, "expected a language code: lang: \"translation\";", &code)) {
        TrTranslation *t = new_node<TrTranslation>(p);
        if (!t) return;
        t->code = keep_text(p, code.text, code.len);
        t->code_len = code.len;
        if (!is_string_token(p->tok)) {
            error(p, "expected the translation, a string literal");
            return;
        }
        if (!read_text(p, &t->text, "expected the translation, a string literal")) return;
        if (!want(p, TOK_SEMI, "expected ';' after the translation")) return;
        *tail = t;
        tail = &t->next;
    }
    // After an error the entry is dropped here, so the module's list holds complete entries.
    if (p->stopped) return;
    append(&st->entries_tail, te);
}

}  // namespace

bool zirk_parse_localization(ZirkArena *arena, AstModule *module, ZirkScanner *scanner, DiagFn diag,
                             void *user) {
    // Fails without a report, as no parser has been set up yet.
    if (!arena || !module || !scanner) return false;
    Parser p;
    parser_init(&p, arena, scanner, diag, user);
    p.t0_profile = module->profile == AST_PROFILE_T0;
    // The tails start at the end of whatever the lists already hold, so existing nodes are kept
    // and new ones follow them.
    RegionState st = {&p,
                      module,
                      false,
                      false,
                      false,
                      end_of(&module->loc_languages),
                      end_of(&module->loc_imports),
                      end_of(&module->loc_keyed),
                      end_of(&module->tr_entries)};
    while (p.tok.kind != TOK_EOF && !p.stopped) {
        const Token &t = p.tok;
        // The second word decides: `source en;` is a declaration, while `source.title { ... }` or
        // `source { ... }` is a keyed entry whose key starts with that word.
        if (t.kind == TOK_IDENT && (word_is(t, "source") || word_is(t, "languages")) &&
            is_word_token(peek_token(&p))) {
            read_declaration(&st);
        } else if (t.kind == TOK_IMPORT) {
            read_import(&st);
        } else if (is_string_token(t)) {
            read_string_entry(&st);
            st.entry_seen = true;
        } else if (is_word_token(t)) {
            read_keyed_entry(&st);
            st.entry_seen = true;
        } else {
            // Consumes nothing, so the loop ends through the `stopped` flag that the error sets.
            error(&p, SOURCE_STRING_MSG);
        }
    }
    return !p.failed;
}
