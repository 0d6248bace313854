// `@emit` templates: the statement that holds one declaration, member or
// item for compile-time code to produce, the spliced names written in it
// (`get_$name`, `${expr}_x`), the table of template scopes (which
// compile-time branch or loop each splice belongs to), the compile-time list
// loops of parameter, type and argument lists, and parameter splices.
//
// A splice inside a template is recorded in the parser's splice table and
// stands in the name as "${#N}", N its index; the compile-time engine fills
// the names in when it clones the template. Outside a template the splice
// stays in the name as written.
#include <cstdio>
#include <cstring>

#include "parser.h"

namespace zp {

// The MAX_ values are hard limits and going past one is reported as an error; the arrays for
// attributes, event parameters and names are sized by them on the stack. The FIRST_ values are
// only starting sizes handed to room_for_one, so changing them changes no accepted program.
enum : u32 {
    MAX_NAME = 255,               // bytes of a spliced name
    MAX_EMIT_ATTRS = 16,          // attribute uses of one @emit
    MAX_LOOP_PARAMS = 64,         // parameters of a comptime for in a parameter list
    MAX_EMIT_FN_PARAMS = 64,      // parameters of an @emit fn
    MAX_EMIT_DISPATCH_PARAMS = 256,
    MAX_EMIT_EVENT_PARAMS = 8,
    MAX_EMIT_ENUM_VARIANTS = 256,
    FIRST_TABLE = 8,              // first room of the splice and scope tables
    FIRST_LIST = 16,              // first room of the other growing lists
};

// The source byte right after a token, or 0 at the end of the text.
static char byte_after(const Parser *p, const Token &t) {
    // The token's text must point into the scanner's own buffer, since the pointer is compared
    // with that buffer's end. A token that ends exactly at the end of the text gives 0 instead of
    // a read past it.
    const char *end = t.text + t.len;
    const char *limit = p->scanner->text + p->scanner->length;
    return end < limit ? *end : 0;
}

// ---------------------------------------------------------------------------
// Spliced names
// ---------------------------------------------------------------------------

struct NameBuf {
    // The extra byte is never written by name_put, so the text carries no terminator and is valid
    // only together with len.
    char text[MAX_NAME + 1];
    u32 len;
};

// Appends to a name. A longer name is reported rather than cut: two names
// that differ only past the cut would silently become one.
static void name_put(Parser *p, NameBuf *b, const char *s, u32 n, SrcLoc at) {
    if (p->stopped) return;
    // The room left is computed by subtraction because len never exceeds MAX_NAME, so it cannot
    // wrap, while len + n could for a huge n. With len 250, a piece of 5 bytes still fits and one
    // of 6 is reported.
    if (n > MAX_NAME - b->len) {
        fail_at(p, at, "a name is at most 255 bytes long, splices counted as ${#N}");
        return;
    }
    // An empty piece is skipped so that memcpy is not handed a pointer that may be null when there
    // is no text.
    if (n) memcpy(b->text + b->len, s, n);
    b->len += n;
}

// Appends one splice to the parser's table and returns its index, or -1 when the table cannot get
// room. The index is what the name text carries, so entries must keep their position once
// recorded.
i32 record_splice(Parser *p, AstExpr *e, const char *text, u32 len, SrcLoc at) {
    if (!room_for_one(p, &p->splices, p->splice_count, &p->splice_cap, FIRST_TABLE)) return -1;
    AstSplice *s = &p->splices[p->splice_count];
    memset(s, 0, sizeof *s);
    s->expr = e;
    s->text = keep_text(p, text, len);
    s->text_len = len;
    s->loc = at;
    // The scope and arm in force now tell which compile-time branch or loop the splice belongs to.
    // They are read from the parser, so scope_enter must already have run for a splice inside a
    // loop body.
    s->scope_index = p->scope_index;
    s->arm_index = p->arm_index;
    return (i32)p->splice_count++;
}

// Writes the reference that stands for a recorded splice, so index 3 becomes "${#3}". A negative
// index is record_splice's failure and adds nothing. The longest result, with ten digits, takes 15
// bytes with its terminator and fits the buffer.
static void put_splice_ref(Parser *p, NameBuf *b, i32 index, SrcLoc at) {
    if (index < 0) return;
    char ref[24];
    int n = snprintf(ref, sizeof ref, "${#%u}", (u32)index);
    name_put(p, b, ref, (u32)n, at);
}

// Joins identifier and "$" tokens into one name, starting from the prefix, until another kind of
// token comes. In a template whose table is empty, `get_$name` is read as "get_", "$", "name" and
// gives "get_${#0}", with the expression `name` stored as splice 0. The length goes to out_len and
// the result is never null.
const char *parse_emit_name_from(Parser *p, const char *prefix, u32 prefix_len, u32 *out_len) {
    NameBuf b;
    b.len = 0;
    name_put(p, &b, prefix, prefix_len, p->tok.loc);
    while ((p->tok.kind == TOK_IDENT || p->tok.kind == TOK_DOLLAR) && !p->stopped) {
        if (p->tok.kind == TOK_IDENT) {
            name_put(p, &b, p->tok.text, p->tok.len, p->tok.loc);
            advance(p);
            continue;
        }
        // The position of the "$" is kept before moving on, so errors and the recorded splice
        // point at the start of the splice and not at the word after it.
        SrcLoc at = p->tok.loc;
        advance(p);  // $
        u32 k = p->tok.kind;
        // A keyword in the token range from TOK_I8 to TOK_COLOR may follow "$" just as an
        // identifier may. The test depends on the order of the token kinds: a kind placed between
        // those two becomes a valid splice word as well.
        if (k == TOK_IDENT || (k >= TOK_I8 && k <= TOK_COLOR)) {
            // The token is copied because advance replaces p->tok, and its text and position are
            // needed afterwards.
            Token w = p->tok;
            advance(p);
            // Outside a template nothing is recorded: the "$" and the word go into the name as
            // they were written, so `$name` stays "$name".
            if (!p->in_template) {
                name_put(p, &b, "$", 1, at);
                name_put(p, &b, w.text, w.len, w.loc);
                continue;
            }
            AstExpr *e = new_node<AstExpr>(p);
            if (!e) break;
            e->kind = EXPR_IDENT;
            e->loc = w.loc;
            e->name = keep_text(p, w.text, w.len);
            e->name_len = w.len;
            put_splice_ref(p, &b, record_splice(p, e, e->name, w.len, at), at);
        } else if (k == TOK_LBRACE) {
            advance(p);
            // The source text of the expression runs from its first token to the end of the last
            // token parse_expr consumed. For `${a + 1}` that is "a + 1", 5 bytes. It must be
            // measured before the "}" is consumed, because that moves the previous token's end.
            const char *src = p->tok.text;
            AstExpr *e = parse_expr(p, 0);
            const char *end = prev_end_text(p);
            // The length falls back to 0 when either end is missing or the expression consumed
            // nothing, so the subtraction cannot go negative and turn into a huge unsigned length.
            u32 src_len = (src && end && end > src) ? (u32)(end - src) : 0;
            expect(p, TOK_RBRACE, "expected '}' to close the ${...} splice");
            // Only a template with a parsed expression records a splice. Otherwise the source form
            // is put back together piece by piece; after a stop those calls do nothing, as
            // name_put returns at once.
            if (p->in_template && e && !p->stopped) {
                put_splice_ref(p, &b, record_splice(p, e, src, src_len, at), at);
            } else {
                name_put(p, &b, "${", 2, at);
                name_put(p, &b, src, src_len, at);
                name_put(p, &b, "}", 1, at);
            }
        } else {
            // The following token is not consumed, so the loop condition judges it next. In a
            // template, `$$name` therefore gives a literal "$" followed by a splice for `name`.
            name_put(p, &b, "$", 1, at);  // a lone "$" is text; the token stays
        }
    }
    // The buffer lives on this function's stack, so the name has to be copied into the arena
    // before it is returned.
    char *out = zirk_arena_strndup(p->arena, b.text, b.len);
    if (!out) {
        // Failure gives the empty string with length 0, the same shape spliced_name uses for "no
        // name", so callers can test the length alone.
        out_of_memory(p);
        *out_len = 0;
        return "";
    }
    *out_len = b.len;
    return out;
}

// Reads a declaration's name under the mode the parser is in. With splice_names set, an identifier
// also goes through the splice reader, because a "$" may follow it as in `on_$x`. With it clear
// the name is a single token, taken before expect_decl_name consumes it.
void take_decl_name(Parser *p, const char **out_name, u32 *out_len, const char *word) {
    if (p->splice_names && (p->tok.kind == TOK_DOLLAR || p->tok.kind == TOK_IDENT)) {
        *out_name = parse_emit_name_from(p, "", 0, out_len);
        return;
    }
    *out_name = tok_name(p);
    *out_len = p->tok.len;
    expect_decl_name(p, word);
}

// A parameter, event-parameter or other member name: spliced at "$", else
// by take_decl_name.
static void member_name(Parser *p, const char **out_name, u32 *out_len, const char *word) {
    // A leading "$" is accepted even when splice_names is clear. A name that begins with an
    // identifier and has a splice later depends on splice_names, since it goes through
    // take_decl_name.
    if (p->tok.kind == TOK_DOLLAR) {
        *out_name = parse_emit_name_from(p, "", 0, out_len);
        return;
    }
    take_decl_name(p, out_name, out_len, word);
}

// A name by the splice-name rule; empty (nothing consumed) unless the token
// is an identifier or "$".
static const char *spliced_name(Parser *p, u32 *out_len) {
    *out_len = 0;
    // Length 0 is the signal for "no name here", and callers test it to report their own error or
    // to fall back to the plain name rule.
    if (p->tok.kind != TOK_IDENT && p->tok.kind != TOK_DOLLAR) return "";
    return parse_emit_name_from(p, "", 0, out_len);
}

// ---------------------------------------------------------------------------
// Template scopes and list loops
// ---------------------------------------------------------------------------

i32 ctx_open(Parser *p, i32 kind, void *owner) {
    // Adds an entry to the scope table without making it current; scope_enter does that. The entry
    // stores the scope and arm around it, so following scope_index from entry to entry leads
    // outward through the nesting. Outside a template no entry is made and the result is -1.
    if (!p->in_template) return -1;
    if (!room_for_one(p, &p->scopes, p->scope_count, &p->scope_cap, FIRST_TABLE)) return -1;
    AstTemplateScope *s = &p->scopes[p->scope_count];
    s->kind = kind;
    // These are the enclosing scope and arm, as the new one is not current yet. A loop opened
    // while scope 0 is current is stored with scope_index 0, whatever its own index is.
    s->scope_index = p->scope_index;
    s->arm_index = p->arm_index;
    s->owner = owner;
    return (i32)p->scope_count++;
}

// Where a branch is read: the scope and arm in force before it.
struct ScopeSave {
    i32 scope_index;
    i32 arm_index;
};

// The old position is saved before the new scope is opened and is returned even if opening fails.
// With index -1 the parser's position is left alone, so the matching scope_leave then restores the
// same values and callers need no special case.
static ScopeSave scope_enter(Parser *p, i32 kind, void *owner) {
    ScopeSave saved = {p->scope_index, p->arm_index};
    i32 index = ctx_open(p, kind, owner);
    if (index >= 0) {
        p->scope_index = index;
        // A newly entered scope begins at its arm 0, and the list, struct and enum loops in this
        // code stay in that arm.
        p->arm_index = 0;
    }
    return saved;
}

// Restores the position but removes no table entry, because recorded splices refer to scopes by
// index. Every scope_enter needs this call on each way out, which is why the item loops between
// the two use break and not return.
static void scope_leave(Parser *p, ScopeSave saved) {
    p->scope_index = saved.scope_index;
    p->arm_index = saved.arm_index;
}

// Reads `comptime for (x[, i] in LIST) {` including the "{"; the caller reads the items and the
// closing "}". Null means only that the node could not be allocated. A syntax error returns a
// partly filled head, so callers also have to test p->stopped.
AstListFor *parse_list_for_head(Parser *p) {
    AstListFor *head = new_node<AstListFor>(p);
    if (!head) return nullptr;
    advance(p);  // comptime
    expect(p, TOK_FOR, "expected 'for' after 'comptime'");
    expect(p, TOK_LPAREN, "expected '(' after 'for'");
    if (p->stopped) return head;
    // Name and length are taken from the current token before expect checks and consumes it. If it
    // turns out not to be an identifier, the parse is expected to end at the test that follows.
    head->var_name = tok_name(p);
    head->var_name_len = p->tok.len;
    expect(p, TOK_IDENT, "expected loop variable");
    if (p->stopped) return head;
    if (p->tok.kind == TOK_COMMA) {
        advance(p);
        head->index_name = tok_name(p);
        head->index_name_len = p->tok.len;
        expect(p, TOK_IDENT, "expected index variable");
        if (p->stopped) return head;
    } else {
        // A loop without an index variable gets an empty name and not a null one, so its length 0
        // marks the absence.
        head->index_name = "";
        head->index_name_len = 0;
    }
    expect(p, TOK_IN, "expected 'in'");
    if (p->stopped) return head;
    // The list is read before the caller enters the loop's scope, so a splice recorded while
    // reading it belongs to the surrounding scope and not to the loop.
    head->iter = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_LBRACE, "expected '{'");
    return head;
}

// `NAME : T [= DEFAULT]` of a template parameter list.
static void read_template_param(Parser *p, AstParam *out) {
    member_name(p, &out->name, &out->name_len, "parameter");
    read_param_rest(p, out, false);
}

// Handles the parameter forms a template adds: `$params` for a whole list, `$name: T` for one
// parameter, and a `comptime for` that produces several. False means nothing was consumed and the
// caller reads an ordinary parameter. True means the form was taken over, even if it failed, so
// the caller must test p->stopped.
bool parse_param_list_splice(Parser *p, AstParam *param) {
    if (!p->in_template) return false;
    if (p->tok.kind == TOK_DOLLAR) {
        param->name = parse_emit_name_from(p, "", 0, &param->name_len);
        // Only the token after the name separates the two "$" forms: with a ":" it names one
        // parameter, and without one it stands for a list.
        if (p->tok.kind != TOK_COLON) {
            param->is_list_splice = 1;  // `$params` stands for a whole list
            return true;
        }
        advance(p);
        read_type_default(p, &param->type, &param->default_);
        return true;
    }
    if (p->tok.kind != TOK_COMPTIME) return false;

    SrcLoc loc = p->tok.loc;
    AstListFor *head = parse_list_for_head(p);
    // Still true although the head could not be allocated: the token was `comptime`, so the caller
    // must not try to read it as an ordinary parameter.
    if (!head) return true;
    // The whole loop takes one place in the parameter list, under a name that is a label and not
    // something read from the source; 12 is its length in bytes. The loop head is attached to both
    // the parameter and its type, so it can be reached from either.
    param->name = "comptime for";
    param->name_len = 12;
    param->list_head = head;
    param->type = named_type(p, loc, "comptime for", 12);
    if (param->type) param->type->list_head = head;
    if (p->stopped) return true;

    ScopeSave saved = scope_enter(p, AST_SCOPE_LIST_FOR, head);
    AstParam *items = nullptr;
    u32 count = 0, cap = 0;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        // Tested before an item is read, so 64 items pass and the start of a 65th is reported. The
        // check sits inside the loop and leaves by break, so that the scope is still restored
        // below.
        if (count == MAX_LOOP_PARAMS) {
            error(p, "too many parameters in a comptime for (max 64)");
            break;
        }
        if (!room_for_one(p, &items, count, &cap, FIRST_LIST)) break;
        AstParam *item = &items[count];
        // The slot is cleared before reading because the readers fill in only the parts that are
        // written in the source.
        memset(item, 0, sizeof *item);
        read_template_param(p, item);
        // An item cut short by an error is not counted, so the finished list holds only completely
        // read parameters.
        if (p->stopped) break;
        count++;
        // After a comma the loop condition runs again, so a trailing comma before "}" is accepted.
        // Without a comma only the "}" or the end of the text may follow.
        if (p->tok.kind == TOK_COMMA) {
            advance(p);
        } else if (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF) {
            error(p, "expected ',' after a parameter");
            break;
        }
    }
    scope_leave(p, saved);
    expect(p, TOK_RBRACE, "expected '}'");
    // The growing array is copied to one of exact size. If the copy is null the count is set to 0,
    // so the pointer and the count never disagree.
    head->params = exact_copy(p, items, count);
    head->item_count = head->params ? count : 0;
    return true;
}

// ---------------------------------------------------------------------------
// The @emit statement
// ---------------------------------------------------------------------------

// What the prefixes of one @emit hold.
struct EmitHead {
    SrcLoc at;                 // the "@" of @emit
    bool is_pub;
    bool constant_time, thread_safe;
    // Fixed room: whoever appends must compare attr_count with MAX_EMIT_ATTRS first, as
    // read_prefixes does.
    AstAttrUse attrs[MAX_EMIT_ATTRS];
    u32 attr_count;
    bool has_field_name;       // a `$name` followed by ":" was read among the prefixes
    const char *field_name;
    u32 field_name_len;
};

// The order matters: each value is an index into k_form_kind, so a new form needs an entry at the
// same position there. FORM_FIELD must stay last, because the size check of that table is built on
// it.
enum EmitForm : u32 {
    FORM_ZIRK_FN, FORM_FN, FORM_EXTERN_FN, FORM_LINK, FORM_DISPATCH_ENTRIES, FORM_VIEW_ENTRIES,
    FORM_DISPATCH, FORM_TEST, FORM_ENUM, FORM_LET, FORM_VAR, FORM_CONST, FORM_STRUCT,
    FORM_TAGGED, FORM_UNION, FORM_TYPE, FORM_ATTR, FORM_COMPONENT, FORM_EVENT, FORM_STATE,
    FORM_THREAD, FORM_PROP, FORM_SLOT, FORM_FIELD,
};

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The form the current token begins (nothing is consumed).
static EmitForm form_at(Parser *p, const EmitHead *h) {
    // When read_prefixes has already consumed `$name` and seen the ":", the current token is that
    // ":" and says nothing about the form, so the recorded flag decides first.
    if (h->has_field_name) return FORM_FIELD;
    switch (p->tok.kind) {
    case TOK_AT: {
        // The current token is the "@" and the peeked one is the word after it. Telling a form
        // from an attribute of the same name also needs what follows the word, and byte_after
        // reads that from the source text without consuming anything.
        Token w = peek_token(p);
        if (w.kind != TOK_IDENT) return FORM_FIELD;
        char after = byte_after(p, w);
        if (word_is(w.text, w.len, "zirk")) return FORM_ZIRK_FN;
        // `@link("m")` and `@link ("m")` both start this form. Followed by another byte, the word
        // is treated as an ordinary attribute of a field, which read_emit_field_form then reads.
        if (word_is(w.text, w.len, "link") && (after == '(' || is_space(after))) return FORM_LINK;
        if (word_is(w.text, w.len, "dispatch_entries") && after == '(') return FORM_DISPATCH_ENTRIES;
        if (word_is(w.text, w.len, "view_entries") && after == '(') return FORM_VIEW_ENTRIES;
        if (word_is(w.text, w.len, "dispatch") && (after == '(' || is_space(after))) return FORM_DISPATCH;
        return FORM_FIELD;
    }
    case TOK_IDENT: {
        // `test` and `slot` are ordinary identifiers, so the next token decides. `test "adds"` is
        // a test, while `test: i32;` is a field named test; in the same way `slot` needs a name
        // after it.
        if (tok_is_word(p, "test")) {
            Token n = peek_token(p);
            if (n.kind == TOK_STRING_LIT || n.kind == TOK_INTERP_HEAD) return FORM_TEST;
        } else if (tok_is_word(p, "slot")) {
            Token n = peek_token(p);
            if (n.kind == TOK_IDENT || n.kind == TOK_DOLLAR) return FORM_SLOT;
        }
        return FORM_FIELD;
    }
    case TOK_ENUM: return FORM_ENUM;
    case TOK_EXTERN: return FORM_EXTERN_FN;
    case TOK_FN: return FORM_FN;
    case TOK_LET: return FORM_LET;
    case TOK_VAR: return FORM_VAR;
    case TOK_CONST: return FORM_CONST;
    case TOK_STRUCT: return FORM_STRUCT;
    case TOK_TAGGED: return FORM_TAGGED;
    case TOK_UNION: return FORM_UNION;
    case TOK_TYPE: return FORM_TYPE;
    case TOK_ATTR: return FORM_ATTR;
    case TOK_COMPONENT: return FORM_COMPONENT;
    case TOK_EVENT: return FORM_EVENT;
    case TOK_STATE: return FORM_STATE;
    case TOK_THREAD: return FORM_THREAD;
    case TOK_PROP: return FORM_PROP;
    // Any other token ends up here too, so read_emit_field_form is the place that reports a token
    // which begins no form at all.
    default: return FORM_FIELD;
    }
}

// The prefixes: `pub`, a visibility splice, @constant_time, @thread_safe and
// attribute uses, up to the first token of the form.
static void read_prefixes(Parser *p, AstStmt *node, EmitHead *h) {
    // Limits the statement to one visibility splice. A second "$" fails the condition below, is
    // not an "@" either, and so ends the prefixes without being consumed.
    bool visibility_read = false;
    while (!p->stopped) {
        if (p->tok.kind == TOK_PUB) {
            h->is_pub = true;
            advance(p);
            continue;
        }
        // A "$" after `pub` is not read as visibility, since `pub` has already settled it. It is
        // left for the form that follows.
        if (p->tok.kind == TOK_DOLLAR && !visibility_read && !h->is_pub) {
            SrcLoc at = p->tok.loc;
            // The table size before reading is the reference point: comparing it with the size
            // afterwards shows whether the name recorded no splice, one, or several.
            u32 before = p->splice_count;
            u32 len = 0;
            const char *name = parse_emit_name_from(p, "", 0, &len);
            if (p->stopped) return;
            // A leading `$name` may be a field's name or a visibility, and only the token after it
            // tells. By then the name is consumed, so it is handed on through the head instead of
            // being read again.
            if (p->tok.kind == TOK_COLON) {
                h->has_field_name = true;
                h->field_name = name;
                h->field_name_len = len;
                return;
            }
            // The visibility is one compile-time bool: the splice just read.
            visibility_read = true;
            // Holds the splice's index plus one, so that 0 can mean "no visibility splice". With 4
            // splices before and 5 after, the new one has index 4 and 5 is stored.
            node->emit_visible = p->splice_count > before ? p->splice_count : 0;
            char ref[24];
            // If the table is empty the subtraction wraps to 4294967295. That still fits the
            // buffer, and the count test below has already decided the case before the text is
            // compared.
            snprintf(ref, sizeof ref, "${#%u}", p->splice_count - 1);
            // Both tests are needed. The count rejects a name with no splice or several; the text
            // comparison rejects one splice with text around it, so `${v}_x` is reported because
            // "${#4}_x" is not "${#4}".
            if (p->splice_count != before + 1 || !word_is(name, len, ref))
                soft_error(p, at,
                           "a splice before an emitted declaration is its visibility, one compile-time "
                           "bool: `@emit $visible fn ...`");
            continue;
        }
        if (p->tok.kind != TOK_AT) return;
        Token w = peek_token(p);
        if (word_is(w, "constant_time") || word_is(w, "thread_safe")) {
            if (word_is(w, "constant_time")) h->constant_time = true;
            else h->thread_safe = true;
            // One step for the "@" and one for the word, as the word was only peeked at.
            advance(p);
            advance(p);
            continue;
        }
        // These words may begin a form and are no prefixes, so the loop ends with the "@" still
        // current, which is where form_at and the form readers expect it.
        if (word_is(w, "zirk") || word_is(w, "link") || word_is(w, "dispatch") ||
            word_is(w, "dispatch_entries") || word_is(w, "view_entries"))
            return;
        // The array has no room beyond this count, so the test has to come before the increment in
        // the call below.
        if (h->attr_count == MAX_EMIT_ATTRS) {
            error(p, "@emit exceeds 16 attributes");
            return;
        }
        parse_attr_use(p, &h->attrs[h->attr_count++]);
    }
}

// ---------------------------------------------------------------------------
// Emitted functions
// ---------------------------------------------------------------------------

// The receiver of an emitted method when the first parameter is one; false
// (nothing consumed) otherwise.
static bool read_emit_receiver(Parser *p, AstFn *fn, AstParam *out) {
    bool by_ptr, is_const;
    // Zero means the parameter is no receiver and an ordinary one should be read. A negative
    // result skips finish_receiver but still returns true, so the caller does not read the same
    // parameter a second time.
    int form = read_receiver_prefix(p, &by_ptr, &is_const);
    if (form > 0) finish_receiver(p, fn, out, by_ptr, is_const);
    return form != 0;
}

static void read_emit_param(Parser *p, AstParam *out) {
    // The template forms are tried first because they begin at "$" or `comptime`. Outside a
    // template that call returns false without consuming anything, and a "$" name is then read
    // below as plain spliced text.
    if (parse_param_list_splice(p, out)) return;
    if (!read_param_head(p, out)) return;
    if (p->tok.kind == TOK_DOLLAR) {
        out->name = parse_emit_name_from(p, "", 0, &out->name_len);
    } else {
        out->name = tok_name(p);
        out->name_len = p->tok.len;
        expect_decl_name(p, "parameter");
    }
    read_param_rest(p, out, false);
}

// Reads the list with its parentheses. fn->receiver and fn->is_extern must be set before the call:
// the first decides whether parameter 0 may be a receiver, the second whether `...` is allowed.
static void read_emit_params(Parser *p, AstFn *fn) {
    expect(p, TOK_LPAREN, "expected '('");
    AstParam *params = nullptr;
    u32 n = 0, cap = 0;
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        // The comma is read in front of every parameter but the first, so after a comma another
        // parameter or `...` has to follow; unlike in a comptime for, the list cannot end there.
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ','");
            if (p->stopped) break;
        }
        // Tested before the limit and not counted as a parameter, so `...` may still follow 64
        // named ones.
        if (p->tok.kind == TOK_ELLIPSIS) {
            if (!fn->is_extern)
                error(p, "only an extern fn can be variadic ('...'): a zirk function, @export included, "
                         "takes a fixed parameter list");
            advance(p);
            // Takes the value of is_extern, so a function that is not extern never becomes
            // variadic, even though the error was reported above.
            fn->is_variadic = fn->is_extern;
            if (p->tok.kind != TOK_RPAREN) error(p, "'...' must be the last parameter");
            break;
        }
        if (n == MAX_EMIT_FN_PARAMS) {
            error(p, "@emit fn exceeds 64 parameters");
            break;
        }
        if (!room_for_one(p, &params, n, &cap, FIRST_LIST)) break;
        AstParam *param = &params[n];
        memset(param, 0, sizeof *param);
        // Only the first parameter of a function written with a receiver is tried as one. When
        // read_emit_receiver finds none, it has consumed nothing and the ordinary reader starts at
        // the same token.
        if (!(n == 0 && fn->receiver && read_emit_receiver(p, fn, param))) read_emit_param(p, param);
        if (p->stopped) break;
        n++;
    }
    expect(p, TOK_RPAREN, "expected ')'");
    fn->params = exact_copy(p, params, n);
    fn->param_count = fn->params ? n : 0;
}

// A function's or method's name: spliced, else by the declaration-name rule.
static void fn_name(Parser *p, const char **out_name, u32 *out_len, const char *word) {
    *out_name = spliced_name(p, out_len);
    // With length 0 the plain rule takes over at the same token, so expect_decl_name decides
    // whether that token can serve as a name and reports it if not.
    if (*out_len) return;
    *out_name = tok_name(p);
    *out_len = p->tok.len;
    expect_decl_name(p, word);
}

// `fn` or `extern [("symbol")] fn` of an @emit, at `fn`.
static AstFn *read_emit_fn(Parser *p, const EmitHead *h, bool is_extern, const char *symbol,
                           u32 symbol_len) {
    AstFn *fn = new_node<AstFn>(p);
    if (!fn) return nullptr;
    // The function is placed at the "@" of the statement and not at the `fn` keyword, which is the
    // current token here.
    fn->loc = h->at;
    fn->is_pub = h->is_pub;
    fn->is_extern = is_extern;
    fn->is_constant_time = h->constant_time;
    fn->is_thread_safe = h->thread_safe;
    advance(p);  // fn

    // `export` and `inline` without a namespace become flags and are left out of the list; all
    // other attributes are kept in order. At most attr_count entries are copied, so the same fixed
    // size is enough. With `@export @x`, is_export is set and only `@x` remains.
    AstAttrUse kept[MAX_EMIT_ATTRS];
    u32 nkept = 0;
    for (u32 i = 0; i < h->attr_count; i++) {
        const AstAttrUse *a = &h->attrs[i];
        if (!a->ns && word_is(a->name, a->name_len, "export")) {
            fn->is_export = 1;
            // Only a single plain string literal gives the exported symbol its name. A bare
            // `@export`, or one with another argument, sets the flag alone.
            if (a->arg_count == 1 && a->args[0] && a->args[0]->kind == EXPR_STRING &&
                a->args[0]->source == AST_STRING_LITERAL) {
                fn->c_name = a->args[0]->bytes;
                fn->c_name_len = a->args[0]->len;
            }
        } else if (!a->ns && word_is(a->name, a->name_len, "inline")) {
            fn->is_inline = 1;
        } else {
            kept[nkept++] = *a;
        }
    }
    fn->attrs = exact_copy(p, kept, nkept);
    fn->attr_count = fn->attrs ? nkept : 0;

    fn_name(p, &fn->name, &fn->name_len, "function");
    // Whether the first name was a receiver is known only at the ".". For `Point.len` the name
    // read first moves to the receiver and `len` becomes the function's name. This must happen
    // before the parameters are read.
    if (p->tok.kind == TOK_DOT && !p->stopped) {
        advance(p);
        fn->receiver = fn->name;
        fn->receiver_len = fn->name_len;
        fn_name(p, &fn->name, &fn->name_len, "method");
    }
    if (p->stopped) return fn;

    read_emit_params(p, fn);
    if (p->stopped) return fn;

    if (p->tok.kind == TOK_ARROW) {
        advance(p);
        // The old value is put back before the stop test, so the flag does not leak on an error.
        // It covers both the type and an `or` part after it.
        bool saved = p->in_result_type;
        p->in_result_type = true;
        fn->result = parse_type(p);
        if (p->tok.kind == TOK_OR && !p->stopped) fn->result = return_or(p, fn->result);
        p->in_result_type = saved;
        if (p->stopped) return fn;
    }

    // An extern function has no body and ends with ";". It takes the parser's current link library
    // as it stands here, and without a written symbol it gets a null name of length 0.
    if (is_extern) {
        expect(p, TOK_SEMI, "expected ';' after an extern fn declaration");
        fn->link_lib = p->cur_link;
        fn->link_lib_len = p->cur_link_len;
        fn->c_name = symbol;
        fn->c_name_len = symbol ? symbol_len : 0;
    } else if (p->tok.kind == TOK_LBRACE) {
        fn->body = parse_block(p);
    } else {
        expect(p, TOK_SEMI, "expected ';' or '{'");
    }
    return fn;
}

// `extern [("symbol")] fn ...`, at `extern`.
static AstFn *read_emit_extern(Parser *p, const EmitHead *h) {
    advance(p);  // extern
    const char *symbol = nullptr;
    u32 symbol_len = 0;
    if (p->tok.kind == TOK_LPAREN) {
        advance(p);
        if (p->tok.kind != TOK_STRING_LIT) {
            error(p, "expected string literal in extern(\"...\")");
            return nullptr;
        }
        // The text is taken while the string is still the current token; the advance after it
        // would replace the token.
        string_inner(p, p->tok, &symbol, &symbol_len);
        advance(p);
        expect(p, TOK_RPAREN, "expected ')'");
        if (p->stopped) return nullptr;
    }
    if (p->tok.kind != TOK_FN) {
        error(p, "expected 'fn' after '@emit extern'");
        return nullptr;
    }
    return read_emit_fn(p, h, true, symbol, symbol_len);
}

// `@zirk fn ...`: compile-time code whose body is no template.
static AstFn *read_emit_zirk_fn(Parser *p, const EmitHead *h) {
    advance(p);  // @
    advance(p);  // zirk
    if (p->tok.kind != TOK_FN) {
        error(p, "expected 'fn' after '@emit @zirk'");
        return nullptr;
    }
    // The name may hold splices while the body is to be read as plain code, so two separate
    // settings are made. The old splice mode is restored afterwards because this statement may sit
    // inside a declaration that has its own.
    bool splice = p->splice_names;
    p->splice_names = true;
    p->plain_body_next = true;
    AstFn *fn = parse_fn_decl(p, h->is_pub, false);
    // A function that ended before its body leaves the flag for nobody else.
    p->plain_body_next = false;
    p->splice_names = splice;
    // Set after the parse, as the parameter list and body are read by the parser shared with other
    // function declarations. A null result is passed on as it is.
    if (fn) fn->is_comptime = 1;
    return fn;
}

// ---------------------------------------------------------------------------
// Emitted structs and enums
// ---------------------------------------------------------------------------

// One field of an @emit struct (also inside its loop); false when the parse
// stopped.
static bool read_emit_field(Parser *p, AstField *f) {
    memset(f, 0, sizeof *f);
    // Attributes in front of a field belong to the field itself and are not part of the @emit's
    // prefixes or their limit of 16.
    f->attr_count = parse_attr_uses(p, &f->attrs);
    if (p->stopped) return false;
    f->name = spliced_name(p, &f->name_len);
    if (f->name_len == 0) {
        error(p, "expected field name");
        return false;
    }
    if (!read_field_rest(p, f)) return false;
    // The separator may be a comma, a semicolon or nothing at all, since the next field can begin
    // directly.
    if (p->tok.kind == TOK_COMMA || p->tok.kind == TOK_SEMI) advance(p);
    return true;
}

// Fields up to (not including) the "}".
static u32 read_emit_fields(Parser *p, AstField **out) {
    AstField *fields = nullptr;
    u32 count = 0, cap = 0;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        AstField f;
        // The field is read into a local and stored only once complete, so a failed one never
        // enters the list.
        if (!read_emit_field(p, &f)) break;
        if (!room_for_one(p, &fields, count, &cap, FIRST_LIST)) break;
        fields[count++] = f;
    }
    *out = fields;
    return count;
}

// Plain fields and loop fields are kept in two lists. Plain ones may stand before or after the
// loop and all go to s->fields; nothing here records where the loop stood among them.
static AstStruct *read_emit_struct(Parser *p, const EmitHead *h) {
    advance(p);  // struct
    AstStruct *s = new_node<AstStruct>(p);
    if (!s) return nullptr;
    s->loc = p->tok.loc;
    s->is_pub = h->is_pub;
    s->attrs = exact_copy(p, h->attrs, h->attr_count);
    s->attr_count = s->attrs ? h->attr_count : 0;
    s->name = spliced_name(p, &s->name_len);
    if (s->name_len == 0) {
        error(p, "expected name after @emit struct");
        return s;
    }
    expect(p, TOK_LBRACE, "expected '{'");
    AstField *fields = nullptr;
    u32 count = 0, cap = 0;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        if (p->tok.kind == TOK_COMPTIME) {
            // The stored list expression doubles as the mark that a loop has been read.
            if (s->loop_iter) {
                // A second loop would replace the first and lose its fields.
                error(p, "an @emit struct has one comptime for: generate all its fields in it");
                break;
            }
            AstListFor *head = parse_list_for_head(p);
            if (!head || p->stopped) break;
            // The loop's head is copied into the struct, because the struct itself is the owner
            // recorded in the scope table below.
            s->loop_var = head->var_name;
            s->loop_var_len = head->var_name_len;
            s->loop_index = head->index_name;
            s->loop_index_len = head->index_name_len;
            s->loop_iter = head->iter;
            // Entered only after the head has been read and left before the "}" is checked, so
            // exactly the loop's fields record their splices in this scope.
            ScopeSave saved = scope_enter(p, AST_SCOPE_STRUCT_LOOP, s);
            s->loop_field_count = read_emit_fields(p, &s->loop_fields);
            scope_leave(p, saved);
            expect(p, TOK_RBRACE, "expected '}'");
            continue;
        }
        AstField f;
        if (!read_emit_field(p, &f)) break;
        if (!room_for_one(p, &fields, count, &cap, FIRST_LIST)) break;
        fields[count++] = f;
    }
    expect(p, TOK_RBRACE, "expected '}'");
    s->fields = fields;
    s->field_count = count;
    return s;
}

// `: DESCRIPTION` of an emitted variant, at ":".
static void read_variant_doc(Parser *p, AstEnumVariant *v) {
    // The description is kept as an expression and not as text, so an interpolated string is
    // accepted next to a plain one.
    advance(p);  // :
    if (p->tok.kind != TOK_STRING_LIT && p->tok.kind != TOK_INTERP_HEAD) {
        error(p, "expected a description string after ':'");
        return;
    }
    v->doc_expr = parse_primary(p);
}

// The value after "=" of an emitted variant, when it is one the template can
// number by; otherwise reported, as the counter would take its place.
static bool variant_value(Parser *p, const AstExpr *e, SrcLoc at, i64 *out) {
    // Accepts `5`, `-5` and a colour literal. Anything else, such as a name or a sum, returns
    // false and leaves out untouched, so the caller must already hold a fallback value.
    if (e && e->kind == EXPR_INT) {
        *out = e->int_value;
        return true;
    }
    if (e && e->kind == EXPR_COLOR) {
        *out = (i64)e->color;
        return true;
    }
    // A negative number arrives as a minus applied to a positive literal. The negation is done
    // unsigned because it would overflow in signed arithmetic for the smallest 64-bit value; for 5
    // it gives -5.
    if (e && e->kind == EXPR_UNARY && e->op == TOK_MINUS && e->operand && e->operand->kind == EXPR_INT) {
        *out = (i64)(0 - (u64)e->operand->int_value);
        return true;
    }
    if (!p->stopped)
        soft_error(p, at,
                   "an @emit enum variant's value is an integer literal, a negated one or a colour "
                   "literal: no other value numbers it");
    return false;
}

// The variants of an @emit enum's comptime for, after its "{".
static void read_enum_loop(Parser *p, AstEnum *e) {
    AstEnumVariant *vars = nullptr;
    u32 count = 0, cap = 0;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        if (count == AST_MAX_LOOP_VARIANTS) {
            error(p, "too many variants in a comptime for");
            break;
        }
        AstEnumVariant v;
        memset(&v, 0, sizeof v);
        // The position is taken before the name is read, so it points at the variant's first
        // token.
        v.loc = p->tok.loc;
        v.name = spliced_name(p, &v.name_len);
        if (v.name_len == 0) {
            error(p, "expected variant name");
            break;
        }
        // The loop numbers its variants from loop_first_value on, so a value written here would
        // apply to every pass of the loop; it is refused outright.
        if (p->tok.kind == TOK_ASSIGN) {
            error(p, "a comptime for's variants are numbered on: no '= value'");
            break;
        }
        if (p->tok.kind == TOK_COLON) read_variant_doc(p, &v);
        if (p->stopped) break;
        if (!room_for_one(p, &vars, count, &cap, FIRST_LIST)) break;
        vars[count++] = v;
        if (p->tok.kind == TOK_COMMA || p->tok.kind == TOK_SEMI) advance(p);
    }
    e->loop_variants = vars;
    e->loop_variant_count = count;
}

// Numbers plain variants while reading them: `A, B = 5, C` gets 0, 5 and 6, and a comptime for
// after them starts at 7. The loop's own variants go to a separate list without final values.
static AstEnum *read_emit_enum(Parser *p, const EmitHead *h) {
    advance(p);  // enum
    AstEnum *e = new_node<AstEnum>(p);
    if (!e) return nullptr;
    e->loc = p->tok.loc;
    e->is_pub = h->is_pub;
    e->name = spliced_name(p, &e->name_len);
    if (e->name_len == 0) {
        error(p, "expected name after @emit enum");
        return e;
    }
    if (p->tok.kind == TOK_COLON) {
        advance(p);
        e->backing = parse_type(p);
    }
    expect(p, TOK_LBRACE, "expected '{'");
    AstEnumVariant *vars = nullptr;
    u32 count = 0, cap = 0;
    i64 next_value = 0;
    bool looped = false;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        // How many variants the loop produces is not known while parsing, so an item after it
        // could not be numbered here. Once the loop is read, anything but "}" is an error.
        if (looped) {
            error(p, "the comptime for of an @emit enum is its last item");
            break;
        }
        if (p->tok.kind == TOK_COMPTIME) {
            AstListFor *head = parse_list_for_head(p);
            if (!head || p->stopped) break;
            e->loop_var = head->var_name;
            e->loop_var_len = head->var_name_len;
            e->loop_index = head->index_name;
            e->loop_index_len = head->index_name_len;
            e->loop_iter = head->iter;
            // Must be stored after all plain variants have been read, as it carries their counter
            // over to the loop.
            e->loop_first_value = next_value;
            ScopeSave saved = scope_enter(p, AST_SCOPE_ENUM_LOOP, e);
            read_enum_loop(p, e);
            scope_leave(p, saved);
            expect(p, TOK_RBRACE, "expected '}'");
            looped = true;
            continue;
        }
        if (count == MAX_EMIT_ENUM_VARIANTS) {
            error(p, "too many variants in @emit enum");
            break;
        }
        AstEnumVariant v;
        memset(&v, 0, sizeof v);
        v.loc = p->tok.loc;
        v.name = spliced_name(p, &v.name_len);
        if (v.name_len == 0) {
            error(p, "expected variant name");
            break;
        }
        // The counter's value is set first and replaced only by an accepted one, so a refused
        // value leaves the variant numbered as if none had been written.
        v.value = next_value;
        if (p->tok.kind == TOK_ASSIGN) {
            advance(p);
            SrcLoc at = p->tok.loc;
            AstExpr *ve = parse_expr(p, 0);
            if (p->stopped) break;
            i64 value;
            if (variant_value(p, ve, at, &value)) v.value = value;
        }
        if (p->tok.kind == TOK_COLON) read_variant_doc(p, &v);
        if (p->stopped) break;
        // Counting goes on from the value actually used, not from the variant's position. The sum
        // is done unsigned so that the largest 64-bit value wraps instead of overflowing a signed
        // number.
        next_value = (i64)((u64)v.value + 1);
        if (!room_for_one(p, &vars, count, &cap, FIRST_LIST)) break;
        vars[count++] = v;
        if (p->tok.kind == TOK_COMMA || p->tok.kind == TOK_SEMI) advance(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    e->variants = vars;
    e->variant_count = count;
    return e;
}

// ---------------------------------------------------------------------------
// The other forms
// ---------------------------------------------------------------------------

// `@link("library")`, at "@".
static void read_emit_link(Parser *p, AstStmt *node) {
    advance(p);  // @
    advance(p);  // link
    expect(p, TOK_LPAREN, "expected '('");
    if (p->stopped) return;
    if (p->tok.kind != TOK_STRING_LIT) {
        error(p, "expected string literal in @link(\"...\")");
        return;
    }
    const char *name;
    u32 len;
    string_inner(p, p->tok, &name, &len);
    // This form produces no syntax node: the library's name itself is stored in the pointer that
    // holds a node for the other forms, and its length beside it. Code that reads `emitted` must
    // therefore look at emit_kind first. The cast is needed only because the pointer is not const.
    node->emit_info->emitted = const_cast<char *>(name);
    node->emit_info->emitted_len = len;
    advance(p);
    expect(p, TOK_RPAREN, "expected ')'");
    if (p->stopped) return;
    if (p->tok.kind == TOK_SEMI) advance(p);
    // Reached only when the whole `@link(...)` was read without a stop; the ";" before it is
    // optional.
    p->needs_extern_check = true;
}

// `@dispatch_entries(E);` or `@view_entries(E);`, at "@".
static AstExpr *read_emit_entries(Parser *p, const char *paren_message) {
    advance(p);  // @
    advance(p);  // the word
    expect(p, TOK_LPAREN, paren_message);
    if (p->stopped) return nullptr;
    AstExpr *e = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMI, "expected ';'");
    return e;
}

// `@dispatch [(required)] fn NAME(p: T, ...) [-> R] [;]`, at "@".
static AstDispatch *read_emit_dispatch(Parser *p) {
    AstDispatch *d = new_node<AstDispatch>(p);
    if (!d) return nullptr;
    // Taken before the advance, so the position is that of the "@".
    d->loc = p->tok.loc;
    advance(p);  // @
    advance(p);  // dispatch
    if (p->tok.kind == TOK_LPAREN) {
        advance(p);
        // `required` is the only word understood here. Empty parentheses pass and mean the same as
        // none, while another word fails at the ")" check.
        if (tok_is_word(p, "required")) {
            d->required = 1;
            advance(p);
        }
        expect(p, TOK_RPAREN, "expected ')'");
    }
    expect(p, TOK_FN, "expected 'fn' after '@dispatch'");
    if (p->stopped) return d;
    // The name has to be a single identifier: unlike most other forms, a dispatch and its
    // parameters take no splices in their names.
    d->name = tok_name(p);
    d->name_len = p->tok.len;
    expect(p, TOK_IDENT, "expected dispatch name");
    expect(p, TOK_LPAREN, "expected '('");
    AstParam *params = nullptr;
    u32 n = 0, cap = 0;
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ','");
            if (p->stopped) break;
        }
        if (n == MAX_EMIT_DISPATCH_PARAMS) {
            error(p, "too many parameters in an @emit @dispatch: at most 256");
            break;
        }
        if (!room_for_one(p, &params, n, &cap, FIRST_LIST)) break;
        AstParam *param = &params[n];
        memset(param, 0, sizeof *param);
        param->name = tok_name(p);
        param->name_len = p->tok.len;
        expect(p, TOK_IDENT, "expected param name");
        // Leaves before the count goes up, so a parameter without a readable type is not part of
        // the result.
        if (!read_colon_type(p, &param->type)) break;
        n++;
    }
    expect(p, TOK_RPAREN, "expected ')'");
    d->params = exact_copy(p, params, n);
    d->param_count = d->params ? n : 0;
    if (p->stopped) return d;
    if (p->tok.kind == TOK_ARROW) {
        advance(p);
        d->result = parse_type(p);
    }
    if (p->tok.kind == TOK_SEMI && !p->stopped) advance(p);
    return d;
}

// `test "name" { ... }`, at `test`.
static AstFn *read_emit_test(Parser *p, AstStmt *node) {
    AstFn *fn = new_node<AstFn>(p);
    if (!fn) return nullptr;
    fn->loc = p->tok.loc;
    advance(p);  // test
    // The test's name goes to the statement and not to the function. It is read as an expression
    // because it may be an interpolated string.
    node->emit_expr = parse_primary(p);
    if (p->stopped) return fn;
    // The body is read as test code, whatever surrounds the @emit, and the three flags are then
    // put back. There is no return between setting and restoring them, so an error inside the
    // block cannot leave them changed.
    bool region = p->in_test_region, body = p->in_test_body, helper = p->in_test_helper;
    p->in_test_region = true;
    p->in_test_body = true;
    p->in_test_helper = false;
    fn->body = parse_block(p);
    p->in_test_region = region;
    p->in_test_body = body;
    p->in_test_helper = helper;
    return fn;
}

// `let` and `var` members, at the keyword.
static AstCompVar *read_emit_comp_var(Parser *p, bool is_var) {
    advance(p);  // let / var
    AstCompVar *v = new_node<AstCompVar>(p);
    if (!v) return nullptr;
    if (is_var) v->loc = p->tok.loc;
    v->name = spliced_name(p, &v->name_len);
    if (v->name_len == 0) {
        error(p, is_var ? "expected name after @emit var" : "expected name after @emit let");
        return v;
    }
    expect(p, TOK_COLON, is_var ? "expected ':' after var name" : "expected ':' after let name");
    if (p->stopped) return v;
    // One call reads the type and the optional default after the ":", filling in the initial value
    // when there is one.
    read_type_default(p, &v->type, &v->init);
    expect(p, TOK_SEMI, "expected ';'");
    return v;
}

static AstConst *read_emit_const(Parser *p, const EmitHead *h) {
    advance(p);  // const
    AstConst *c = new_node<AstConst>(p);
    if (!c) return nullptr;
    c->loc = p->tok.loc;
    c->is_pub = h->is_pub;
    c->name = spliced_name(p, &c->name_len);
    // Without a spliced name the plain rule is applied to the same token, so its error wording and
    // its idea of a valid name are used.
    if (c->name_len == 0) {
        c->name = tok_name(p);
        c->name_len = p->tok.len;
        expect_decl_name(p, "constant");
    }
    // Type and value are each optional to this reader, so it does not itself reject a constant
    // that lacks one or both.
    if (p->tok.kind == TOK_COLON && !p->stopped) {
        advance(p);
        c->type = parse_type(p);
    }
    if (p->tok.kind == TOK_ASSIGN && !p->stopped) {
        advance(p);
        c->value = parse_expr(p, 0);
    }
    expect(p, TOK_SEMI, "expected ';'");
    return c;
}

static AstProp *read_emit_prop(Parser *p) {
    advance(p);  // prop
    AstProp *pr = new_node<AstProp>(p);
    if (!pr) return nullptr;
    pr->loc = p->tok.loc;
    pr->name = spliced_name(p, &pr->name_len);
    if (pr->name_len == 0) {
        error(p, "expected name after @emit prop");
        return pr;
    }
    parse_decl_tail(p, &pr->type, &pr->default_);
    return pr;
}

// The member forms below read their names with splices allowed, as every
// other name of a template may hold them.
static AstEvent *read_emit_event(Parser *p) {
    advance(p);  // event
    AstEvent *ev = new_node<AstEvent>(p);
    if (!ev) return nullptr;
    ev->loc = p->tok.loc;
    // Splices are accepted in this name only because parse_emit_stmt has set splice_names before
    // the call; the same holds for states and slots.
    take_decl_name(p, &ev->name, &ev->name_len, "event");
    expect(p, TOK_LPAREN, "expected '('");
    AstAttrParam params[MAX_EMIT_EVENT_PARAMS];
    u32 n = 0;
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ','");
            if (p->stopped) break;
        }
        // The array on the stack holds exactly this many, so the test must come before the next
        // slot is used. The eighth parameter is stored and a ninth is reported.
        if (n == MAX_EMIT_EVENT_PARAMS) {
            error(p, "an event takes at most 8 parameters: pass a struct for more");
            break;
        }
        AstAttrParam *a = &params[n];
        memset(a, 0, sizeof *a);
        member_name(p, &a->name, &a->name_len, "parameter");
        if (!read_colon_type(p, &a->type)) break;
        n++;
    }
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMI, "expected ';'");
    // The parameters move from the stack to an array that outlives this function; a null copy is
    // given count 0.
    ev->params = exact_copy(p, params, n);
    ev->param_count = ev->params ? n : 0;
    return ev;
}

static AstCompState *read_emit_state(Parser *p) {
    advance(p);  // state
    AstCompState *st = new_node<AstCompState>(p);
    if (!st) return nullptr;
    st->loc = p->tok.loc;
    take_decl_name(p, &st->name, &st->name_len, "state");
    expect(p, TOK_COLON, "expected ':'");
    if (p->stopped) return st;
    // The type has to be written although it can only be `bool`, so it is checked and skipped and
    // never stored in the node.
    if (p->tok.kind != TOK_BOOL) {
        error(p, "state fields must be bool");
        return st;
    }
    advance(p);
    if (p->tok.kind == TOK_ASSIGN) {
        advance(p);
        st->init = parse_expr(p, 0);
    }
    expect(p, TOK_SEMI, "expected ';'");
    return st;
}

static AstSlot *read_emit_slot(Parser *p) {
    advance(p);  // slot
    AstSlot *sl = new_node<AstSlot>(p);
    if (!sl) return nullptr;
    sl->loc = p->tok.loc;
    take_decl_name(p, &sl->name, &sl->name_len, "slot");
    expect(p, TOK_SEMI, "expected ';'");
    return sl;
}

// A field `[@attr ...] NAME: T [= D];`; the name may have been read already.
static AstField *read_emit_field_form(Parser *p, const EmitHead *h) {
    AstAttrUse attrs[MAX_EMIT_ATTRS];
    u32 n = h->attr_count;
    // The attributes from the prefixes are copied because the head is read only here and more may
    // be added below. The count goes on from theirs, so the limit of 16 covers both groups
    // together.
    memcpy(attrs, h->attrs, n * sizeof attrs[0]);
    AstField *f = new_node<AstField>(p);
    if (!f) return nullptr;
    if (h->has_field_name) {
        f->name = h->field_name;
        f->name_len = h->field_name_len;
    } else {
        // Further attributes can be left here when read_prefixes stopped at a word such as `link`
        // that form_at then found to begin no form.
        while (p->tok.kind == TOK_AT && !p->stopped) {
            if (n == MAX_EMIT_ATTRS) {
                error(p, "@emit block exceeds 16 attributes");
                return f;
            }
            parse_attr_use(p, &attrs[n++]);
        }
        if (p->stopped) return f;
        // form_at sends every token it does not recognise to this reader, so the message lists the
        // other forms as well as a field.
        if (p->tok.kind != TOK_IDENT && p->tok.kind != TOK_DOLLAR) {
            error(p, "expected 'struct', 'enum', 'fn', 'const', 'var', 'prop', or field after @emit");
            return f;
        }
        f->name = parse_emit_name_from(p, "", 0, &f->name_len);
    }
    f->attrs = exact_copy(p, attrs, n);
    f->attr_count = f->attrs ? n : 0;
    expect(p, TOK_COLON, "expected ':' after field name in @emit");
    if (p->stopped) return f;
    f->type = parse_type(p);
    if (p->stopped) return f;
    parse_field_default(p, f);
    expect(p, TOK_SEMI, "expected ';'");
    return f;
}

// Indexed by EmitForm, in the same order. The three ways of writing a function share EMIT_FN;
// every other form has a kind of its own.
static const u32 k_form_kind[] = {
    EMIT_FN,     EMIT_FN,        EMIT_FN,      EMIT_LINK,      EMIT_DISPATCH_ENTRIES,
    EMIT_VIEW_ENTRIES, EMIT_DISPATCH, EMIT_TEST, EMIT_ENUM,    EMIT_LET,
    EMIT_VAR,    EMIT_CONST,     EMIT_STRUCT,  EMIT_TAGGED,    EMIT_UNION,
    EMIT_TYPE,   EMIT_ATTR,      EMIT_COMPONENT, EMIT_EVENT,   EMIT_STATE,
    EMIT_THREAD, EMIT_PROP,      EMIT_SLOT,    EMIT_FIELD,
};
// Catches a form added without an entry, or the reverse, but not two entries that were swapped.
static_assert(ZIRK_COUNTOF(k_form_kind) == FORM_FIELD + 1, "one EmitKind per form");

// Fills the node it is given and returns that same node on every path. The prefixes are read
// first, then form_at picks the form from the current token, and one reader parses the rest into
// emit_info->emitted. After an error that pointer may be null or lead to a partly filled node.
AstStmt *parse_emit_stmt(Parser *p, AstStmt *node, SrcLoc at) {
    node->loc = at;
    node->emit_info = zirk_arena_new<AstEmitInfo>(p->arena);
    if (!node->emit_info) {
        out_of_memory(p);  // an empty statement, as the parse stops
        return node;
    }
    // Set only once emit_info exists, so a statement marked STMT_EMIT here has that record.
    node->kind = STMT_EMIT;
    p->emit_stmts++;
    EmitHead h;
    // The readers rely on zeroed flags and counts: without this, attr_count and has_field_name
    // would hold leftovers from the stack.
    memset(&h, 0, sizeof h);
    h.at = at;
    read_prefixes(p, node, &h);
    node->emit_pub = h.is_pub;
    if (p->stopped) return node;

    // The test is for the `fn` keyword itself, so these two prefixes are refused before `extern
    // fn` and `@zirk fn` as well as before anything that is no function.
    if ((h.constant_time || h.thread_safe) && p->tok.kind != TOK_FN) {
        error(p, h.constant_time ? "@constant_time goes before a function: `@emit @constant_time fn ...`"
                                 : "@thread_safe goes before a function: `@emit @thread_safe fn ...`");
        return node;
    }
    EmitForm form = form_at(p, &h);
    // Only functions, structs and fields keep attributes; elsewhere they
    // would be read and lost.
    if (h.attr_count && form != FORM_FN && form != FORM_EXTERN_FN && form != FORM_STRUCT &&
        form != FORM_FIELD)
        soft_error(p, h.attrs[0].loc,
                   "an attribute goes before a function or a struct (or a field or variant inside one)");
    node->emit_kind = k_form_kind[form];

    // The cases below may turn splice_names on, so its value is saved here and restored after the
    // switch. A case must leave by break; a return would keep the mode on for the code that
    // follows.
    bool splice = p->splice_names;
    switch (form) {
    case FORM_ZIRK_FN: node->emit_info->emitted = read_emit_zirk_fn(p, &h); break;
    case FORM_FN: node->emit_info->emitted = read_emit_fn(p, &h, false, nullptr, 0); break;
    case FORM_EXTERN_FN: node->emit_info->emitted = read_emit_extern(p, &h); break;
    case FORM_LINK: read_emit_link(p, node); break;
    case FORM_DISPATCH_ENTRIES:
        node->emit_info->emitted = read_emit_entries(p, "expected '(' after @dispatch_entries");
        break;
    case FORM_VIEW_ENTRIES: node->emit_info->emitted = read_emit_entries(p, "expected '(' after @view_entries"); break;
    case FORM_DISPATCH: node->emit_info->emitted = read_emit_dispatch(p); break;
    case FORM_TEST: node->emit_info->emitted = read_emit_test(p, node); break;
    case FORM_ENUM: node->emit_info->emitted = read_emit_enum(p, &h); break;
    case FORM_LET: node->emit_info->emitted = read_emit_comp_var(p, false); break;
    case FORM_VAR: node->emit_info->emitted = read_emit_comp_var(p, true); break;
    case FORM_CONST: node->emit_info->emitted = read_emit_const(p, &h); break;
    case FORM_STRUCT: node->emit_info->emitted = read_emit_struct(p, &h); break;
    case FORM_TAGGED:
    case FORM_UNION:
    case FORM_TYPE:
    case FORM_ATTR:
        advance(p);  // the keyword
        // These declarations are read by parsers that are not specific to @emit, so the mode is
        // what lets their names hold splices. Readers that call spliced_name directly do not
        // depend on it.
        p->splice_names = true;
        if (form == FORM_TAGGED) node->emit_info->emitted = parse_tagged_decl(p, h.is_pub);
        else if (form == FORM_UNION) node->emit_info->emitted = parse_union_decl(p, h.is_pub);
        else if (form == FORM_TYPE) node->emit_info->emitted = parse_alias_decl(p, h.is_pub);
        else node->emit_info->emitted = parse_attr_decl(p, h.is_pub);
        break;
    case FORM_COMPONENT: {
        advance(p);  // component
        p->splice_names = true;
        // Raised only while the component's body is read and lowered again straight after, so the
        // depth is balanced when parsing ends early too.
        p->component_depth++;
        node->emit_info->emitted = parse_component_body_in(p, h.is_pub, p->tok.loc);
        p->component_depth--;
        break;
    }
    case FORM_EVENT:
        p->splice_names = true;
        node->emit_info->emitted = read_emit_event(p);
        break;
    case FORM_STATE:
        p->splice_names = true;
        node->emit_info->emitted = read_emit_state(p);
        break;
    case FORM_SLOT:
        p->splice_names = true;
        node->emit_info->emitted = read_emit_slot(p);
        break;
    case FORM_THREAD:
        advance(p);  // thread
        node->emit_info->emitted = parse_thread_body(p, false, 1, 1);
        break;
    case FORM_PROP: node->emit_info->emitted = read_emit_prop(p); break;
    case FORM_FIELD: node->emit_info->emitted = read_emit_field_form(p, &h); break;
    }
    p->splice_names = splice;
    return node;
}

}  // namespace zp
