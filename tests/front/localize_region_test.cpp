// The #localization region reader: what each item becomes, and every syntax
// error at its position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/localize.h"
#include "parse_fixture.h"

namespace {

// Reads one region on its own, without the #code part, so lines and columns count from the start
// of the given text.
struct Region {
    ZirkArena *arena = zirk_arena_create(1 << 16);
    AstModule module{};
    std::vector<std::string> got;
    bool ok = false;

    explicit Region(const std::string &text) {
        // The scanner gets a pointer into `src`, so the text is copied into the member first; the
        // results can then be read for as long as the Region lives.
        src = text;
        ZirkScanner *s = zirk_scanner_create(arena, src.data(), src.size(), "loc.zirk");
        // A scanner that could not be created counts as a failed read, and the reader is not
        // called with null.
        ok = s && zirk_parse_localization(arena, &module, s, collect, &got);
    }
    ~Region() { zirk_arena_destroy(arena); }
    std::string src;
};

std::string code(const LocLangDecl *d) { return d ? txt(d->code, d->code_len) : "<none>"; }

// One text with each kind of item, to check that they end up in separate lists, each in source
// order.
TEST(LocRegion, DeclarationsImportsAndEntries) {
    Region r(
        "source en;\n"
        "languages de, pt_BR,fr ;\n"
        "import \"tr/{lang}.json\";\n"
        "import plurals \"p.json\";\n"
        "import \"all\\\\x.json\";\n"
        "\"Hello {name}\" { de: \"Hallo {name}\"; fr: \"Salut\"; }\n"
        "menu.file.open { en: \"Open {1}\"; de: \"\"; }\n"
        "files { en: { one: \"a file\"; other: \"{1} files\"; }; de: { other: \"{1} Dateien\"; }; }\n"
        "empty.key { }\n"
        "import \"late.json\";\n");
    ASSERT_TRUE(r.ok) << (r.got.empty() ? "" : r.got[0]);
    EXPECT_TRUE(r.got.empty());
    const AstModule &m = r.module;
    ASSERT_NE(m.loc_source, nullptr);
    EXPECT_EQ(code(m.loc_source), "en");
    EXPECT_EQ(m.loc_source->loc.line, 1u);
    EXPECT_EQ(m.loc_source->loc.col, 8u);
    EXPECT_EQ(m.loc_source->next, nullptr);
    std::vector<std::string> langs;
    for (const LocLangDecl *d = m.loc_languages; d; d = d->next)
        langs.push_back(code(d) + "@" + std::to_string(d->loc.col));
    // Columns are those of the codes themselves; the uneven spaces around the commas change
    // nothing else.
    EXPECT_EQ(langs, (std::vector<std::string>{"de@11", "pt_BR@15", "fr@21"}));

    std::vector<std::string> imports;
    for (const LocImport *i = m.loc_imports; i; i = i->next) {
        // The path is also NUL-terminated behind its counted length, so it can be used as a C
        // string.
        EXPECT_EQ(i->path[i->path_len], '\0');
        imports.push_back(std::string(i->plurals ? "P " : "") + txt(i->path, i->path_len) + "@" +
                          std::to_string(i->loc.line) + ":" + std::to_string(i->loc.col));
    }
    // {lang} is stored as a single \x01 byte, which is why a path that contains that byte itself
    // is an error in the cases below. An import may stand after entries, unlike `source` and
    // `languages`.
    EXPECT_EQ(imports, (std::vector<std::string>{"tr/\x01.json@3:8", "P p.json@4:16", "all\\x.json@5:8",
                                                 "late.json@10:8"}));

    ASSERT_NE(m.tr_entries, nullptr);
    const TrEntry *e = m.tr_entries;
    EXPECT_EQ(e->next, nullptr);
    // One placeholder splits the text in two parts around it: parts[0] is "Hello " and names[0] is
    // "name".
    EXPECT_EQ(e->text.count, 1u);
    EXPECT_EQ(txt(e->text.parts[0], e->text.part_lens[0]), "Hello ");
    EXPECT_EQ(txt(e->text.names[0], e->text.name_lens[0]), "name");
    EXPECT_EQ(e->text.loc.line, 6u);
    EXPECT_EQ(e->text.loc.col, 1u);
    ASSERT_NE(e->translations, nullptr);
    EXPECT_EQ(txt(e->translations->code, e->translations->code_len), "de");
    EXPECT_EQ(e->translations->text.loc.col, 22u);
    ASSERT_NE(e->translations->next, nullptr);
    const TrTranslation *fr = e->translations->next;
    EXPECT_EQ(txt(fr->code, fr->code_len), "fr");
    // The translation leaves out {name}, and the reader accepts that: it checks syntax and does
    // not compare a translation with its source.
    EXPECT_EQ(fr->text.count, 0u);
    EXPECT_EQ(txt(fr->text.parts[0], fr->text.part_lens[0]), "Salut");
    EXPECT_EQ(fr->next, nullptr);

    const KeyedEntry *k = m.loc_keyed;
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(txt(k->key, k->key_len), "menu.file.open");
    EXPECT_FALSE(k->plural);
    EXPECT_EQ(k->loc.line, 7u);
    EXPECT_EQ(k->loc.col, 1u);
    ASSERT_NE(k->texts, nullptr);
    EXPECT_EQ(txt(k->texts->code, k->texts->code_len), "en");
    // The position is that of the language code, not of the text behind it.
    EXPECT_EQ(k->texts->loc.col, 18u);
    ASSERT_NE(k->texts->text, nullptr);
    // A text with a placeholder is an interpolation, one without is a plain string; code that
    // reads keyed texts has to handle both kinds.
    EXPECT_EQ(k->texts->text->kind, (u32)EXPR_INTERP);
    EXPECT_EQ(k->texts->forms, nullptr);
    ASSERT_NE(k->texts->next, nullptr);
    EXPECT_EQ(k->texts->next->text->kind, (u32)EXPR_STRING);
    // An empty text is kept as a string of length 0, so it stays distinct from a language that is
    // not listed.
    EXPECT_EQ(k->texts->next->text->len, 0u);

    const KeyedEntry *p = k->next;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(txt(p->key, p->key_len), "files");
    EXPECT_TRUE(p->plural);
    ASSERT_NE(p->texts, nullptr);
    // For a plural entry `text` is null and `forms` is set, the reverse of the entry before.
    EXPECT_EQ(p->texts->text, nullptr);
    std::vector<std::string> forms;
    for (const KeyedText *t = p->texts; t; t = t->next)
        for (const KeyedForm *f = t->forms; f; f = f->next)
            forms.push_back(txt(t->code, t->code_len) + "." + txt(f->cat, f->cat_len) + "@" + std::to_string(f->loc.col));
    // Each form keeps the position of its category word, and forms are grouped under their
    // language.
    EXPECT_EQ(forms, (std::vector<std::string>{"en.one@15", "en.other@30", "de.other@59"}));

    const KeyedEntry *empty = p->next;
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(txt(empty->key, empty->key_len), "empty.key");
    EXPECT_EQ(empty->texts, nullptr);
    // Without any text there is nothing to make the entry plural, so it counts as a plain one.
    EXPECT_FALSE(empty->plural);
    EXPECT_EQ(empty->next, nullptr);
}

TEST(LocRegion, KeywordsStartKeyedEntriesAndSourceNeedsACode) {
    // A keyword is a key segment; `source` not followed by a code is a key.
    Region r("source en;\nfn.match { en: \"x\"; }\nsource.title { en: \"t\"; }\nlanguages { en: \"l\"; }\n");
    ASSERT_TRUE(r.ok) << (r.got.empty() ? "" : r.got[0]);
    std::vector<std::string> keys;
    for (const KeyedEntry *k = r.module.loc_keyed; k; k = k->next) keys.push_back(txt(k->key, k->key_len));
    // What follows the word decides: `source` before a dot and `languages` before a brace are
    // keys, so neither is reported as a second or late declaration.
    EXPECT_EQ(keys, (std::vector<std::string>{"fn.match", "source.title", "languages"}));
    EXPECT_EQ(r.module.loc_languages, nullptr);
}

// No `source` is needed for success; the lists just stay null.
TEST(LocRegion, AnEmptyRegionReadsNothing) {
    Region r("  // only a comment\n");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.got.empty());
    EXPECT_EQ(r.module.loc_source, nullptr);
    EXPECT_EQ(r.module.tr_entries, nullptr);
    EXPECT_EQ(r.module.loc_keyed, nullptr);
}

struct ErrorCase {
    const char *text;
    const char *expected;  // "line:col: message"
};

TEST(LocRegion, SyntaxErrorsAtTheirPositions) {
    // One byte over the limit. It is static because the table below keeps only a pointer to its
    // characters.
    static const std::string long_key = std::string(501, 'k') + " { }";
    // Where something is missing, the position is that of the next token, or one past the end:
    // "source en" has 9 characters and fails at 1:10. A bad placeholder is reported at its name
    // inside the string, a forbidden byte at the opening quote. The first text of an entry decides
    // whether it is plural, and the first that differs is the error.
    const ErrorCase cases[] = {
        {"a { en: \"x\"; }\nsource en;", "2:1: `source` comes before the region's entries"},
        {"\"s\" { }\nlanguages de;", "2:1: `languages` comes before the region's entries"},
        {"source en;\nsource de;", "2:1: the region has one `source` declaration"},
        {"languages de;\nlanguages fr;", "2:1: the region has one `languages` declaration"},
        {"languages de, \"fr\";", "1:15: expected a language code"},
        {"languages de, ;", "1:15: expected a language code"},
        {"source en", "1:10: expected ';' after `source <code>`"},
        {"source en, de;", "1:10: expected ';' after `source <code>`"},
        {"languages de fr;", "1:14: expected ',' or ';' after a language code"},
        {"languages de", "1:13: expected ',' or ';' after a language code"},
        {"import other \"x.json\";", "1:8: expected the file's path, a string: import \"dir/{lang}.json\";"},
        {"import;", "1:7: expected the file's path, a string: import \"dir/{lang}.json\";"},
        {"import plurals;", "1:15: expected the file's path, a string: import \"dir/{lang}.json\";"},
        {"import \"dir/{code}.json\";", "1:14: an import path's one placeholder is {lang}, each language's code"},
        {"import \"{lang}/{1}.json\";", "1:17: an import path's one placeholder is {lang}, each language's code"},
        {"import \"x.json\"", "1:16: expected ';' after the import"},
        {"import \"x\\0.json\";", "1:8: an import path has no \\0 or \\x01 byte: it names a file"},
        {"import \"{lang}\\x01.json\";", "1:8: an import path has no \\0 or \\x01 byte: it names a file"},
        {"import \"x.json\" \"y\";", "1:17: expected ';' after the import"},
        {"menu.title en: \"x\";", "1:12: expected '{' after the key"},
        {"menu. { }", "1:7: expected a key segment after '.'"},
        {"menu.title { en \"x\"; }", "1:17: expected ':' after the language code"},
        {"k { en: { other: \"x\"; }; de: \"y\"; }", "1:30: a plural entry's texts are forms: lang: { one: \"...\"; other: \"...\"; };"},
        {"k { en: \"y\"; de: { other: \"x\"; }; }", "1:18: this entry's texts are not plural: every text is a string, or every one forms"},
        {"k { en: { \"one\": \"x\"; }; }", "1:11: expected a plural category: zero, one, two, few, many or other"},
        {"k { en: { one \"x\"; }; }", "1:15: expected ':' after the plural category"},
        {"k { en: { one: other; }; }", "1:16: expected the form's text, a string literal"},
        {"k { en: { one: \"x\" other: \"y\"; }; }", "1:20: expected ';' after the form"},
        {"k { en: { one: \"x\";", "1:20: expected '}' to close the forms"},
        {"k { en: 5; }", "1:9: expected the text, a string literal"},
        {"k { en: { other: \"x\"; } }", "1:25: expected ';' after the forms' '}'"},
        {"k { en: \"x\" }", "1:13: expected ';' after the text"},
        {"k { \"en\": \"x\"; }", "1:5: expected a language code: lang: \"text\";"},
        {"k { en: \"x\";", "1:13: expected '}' to close the entry"},
        {"; ", "1:1: expected a source string: \"text\" { lang: \"translation\"; }"},
        {"source en;\n42 { }", "2:1: expected a source string: \"text\" { lang: \"translation\"; }"},
        {"\"Hi\" de: \"Hallo\";", "1:6: expected '{' after the source string"},
        {"\"Hi\" { 1: \"x\"; }", "1:8: expected a language code: lang: \"translation\";"},
        {"\"Hi\" { de \"Hallo\"; }", "1:11: expected ':' after the language code"},
        {"\"Hi\" { de: hallo; }", "1:12: expected the translation, a string literal"},
        {"\"Hi\" { de: \"Hallo\" }", "1:20: expected ';' after the translation"},
        {"\"Hi\" { de: \"Hallo\";", "1:20: expected '}' to close the entry"},
        // The key parser and the translatable-text reader.
        {long_key.c_str(), "1:1: a translation key is at most 500 bytes"},
        {"\"Hi {1}\" { }", "1:6: a placeholder in a translatable string is a name: {name}"},
        {"\"Hi\" { de: \"Hallo {a.b}\"; }", "1:20: a placeholder in a translatable string is a name: {name}"},
    };
    for (const ErrorCase &c : cases) {
        Region r(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        // Exactly one message: reading ends at the first error, so no follow-up errors appear.
        // Asserted because got[0] is read next.
        ASSERT_EQ(r.got.size(), 1u) << c.text;
        EXPECT_EQ(r.got[0], c.expected) << c.text;
    }
}

// 250 + 1 + 249 = 500: the dot counts towards the length. Together with the 501-byte case above
// this fixes the limit from both sides.
TEST(LocRegion, AKeyOfExactly500BytesIsRead) {
    std::string key = std::string(250, 'a') + "." + std::string(249, 'b');
    Region r(key + " { }");
    EXPECT_TRUE(r.ok) << (r.got.empty() ? "" : r.got[0]);
    ASSERT_NE(r.module.loc_keyed, nullptr);
    EXPECT_EQ(r.module.loc_keyed->key_len, 500u);
}

}  // namespace
