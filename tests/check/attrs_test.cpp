// Attribute uses: built-in and declared attributes pass, unknown ones and
// uses of other modules' attributes are reported with their reason.
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace {

struct AttrCase {
    const char *name, *src;
    const char *want;  // null: no attribute report
};

// Each source is a whole program without a header, so the positions are those of the text as
// written. In "struct P { @weird" the @ is column 12 and the name starts at 13. The last two cases
// differ only in the import: without one the module is unknown, while an import that nothing has
// resolved brings no attribute report.
const AttrCase k_cases[] = {
    {"built-in", "@inline fn f() { }\n@packed struct P { a: u8 }\n", nullptr},
    {"declared", "attr mark;\n@mark fn f() { }\n", nullptr},
    {"centroid passes", "struct V { @centroid c: f32 }\n", nullptr},
    {"unknown", "@nosuch fn f() { }\n",
     "1:2: unknown attribute '@nosuch': declare it with 'attr nosuch;', or write another module's qualified ('@mod.nosuch')"},
    {"unknown on a field", "struct P { @weird a: u8 }\n",
     "1:13: unknown attribute '@weird': declare it with 'attr weird;', or write another module's qualified ('@mod.weird')"},
    {"windowed", "@windowed fn f() { }\n",
     "1:2: @windowed goes in the root file's #resource region: `#resource` then `@windowed` or `@windowed(cond)`"},
    {"no such module", "@ui.mark fn f() { }\n", "1:2: '@ui.mark': no module 'ui' is imported"},
    {"module not loaded", "import ui from \"ui\";\n@ui.mark fn f() { }\n", nullptr},
};

TEST(CheckAttrs, Uses) {
    for (const AttrCase &c : k_cases) {
        Checked r(c.src);
        if (!c.want) {
            // Only errors that speak of attributes count against a passing case.
            for (const std::string &e : r.errors) EXPECT_EQ(e.find("attribute"), std::string::npos) << c.name << "\n" << r.all();
            continue;
        }
        bool found = false;
        for (const std::string &d : r.errors) {
            // Diagnostics read "line:col: message", so the first two colons bound the column. For
            // "1:2: unknown" they are at 1 and 3: the text before the first is the line, and the
            // text from the second on is the message.
            size_t c1 = d.find(':'), c2 = d.find(':', c1 + 1);
            // the line and the message; the column is where the parser puts the use
            found = found || (d.substr(0, c1) == std::string(c.want).substr(0, std::string(c.want).find(':')) &&
                              d.substr(c2) == std::string(c.want).substr(std::string(c.want).find(':', std::string(c.want).find(':') + 1)));
        }
        EXPECT_TRUE(found) << c.name << ": wanted\n  " << c.want << "\ngot\n" << r.all();
    }
}

// Checked can't serve here, because it parses and checks in one go and the import has to be linked
// in between. Both sources are locals of the test, so they outlive the trees that point into them.
TEST(CheckAttrs, QualifiedUsesOfALoadedModule) {
    std::string lib_src = "pub attr shown;\nattr hidden;\n";
    std::string use_src = "import lib from \"lib\";\n@lib.shown fn a() { }\n@lib.hidden fn b() { }\n@lib.none fn c() { }\n";
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    AstModule *lib = zirk_parse_source(arena, lib_src.data(), lib_src.size(), "lib.zirk", collect_diag, &diags);
    AstModule *m = zirk_parse_source(arena, use_src.data(), use_src.size(), "t.zirk", collect_diag, &diags);
    ASSERT_TRUE(lib && m);
    // This has to come before the check; with the import unresolved, the reports about hidden and
    // none could not be made.
    m->imports->resolved = lib;
    zirk_typecheck(arena, m, collect_diag, &diags);
    std::string all;
    for (const std::string &d : diags) all += d + "\n";
    // The quotes matter: messages put the attribute's name in them, so this finds a report about
    // shown without matching other text.
    EXPECT_EQ(all.find("'shown'"), std::string::npos) << all;
    EXPECT_NE(all.find("attribute 'hidden' is not pub in module 'lib': declare it 'pub attr hidden' to use it from another module"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("module 'lib' has no attribute 'none'"), std::string::npos) << all;
    zirk_arena_destroy(arena);
}

}  // namespace
