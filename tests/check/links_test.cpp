// Link modules and platform libraries: a link module's @zirk blocks may only
// choose per target what they emit, and a library one platform's system
// supplies is linked only inside a `@target` branch, with the target guessed
// from its name.
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace {

// The message without its position, since the cases that share it expect it at different places
// and put "1:2: " or "2:2: " in front.
const char k_selection[] =
    "@zirk block in a link module: a link module (it has @link) is a stateless FFI binding; only the platform selection "
    "form is allowed, `if (@target == \"...\")` branches that @emit @link, extern fn, fn, const or struct";

// Builds the message for a platform library linked in the wrong place. `lib` is named twice,
// `target` is the system the checker is expected to suggest, and `emitted` only chooses the
// wording, for an @emit @link or a bare one. The caller adds the position.
std::string platform(const char *lib, const char *target, bool emitted) {
    return std::string("'") + lib + "' is a platform library: link it inside `@zirk { if (@target == \"" + target +
           "\") { @emit @link(\"" + lib + "\"); } }` and @emit the extern fns it binds there too; a " +
           (emitted ? "@link emitted outside a @target branch" : "bare @link") +
           " in t1 or t2 is for a library every target has, named without an extension";
}

// An empty `want` means that the module must give no error at all.
struct LinkCase {
    const char *name, *src;
    std::vector<std::string> want;  // every error, in order
};

// The table is local to the test because its wanted texts are put together by platform() when it
// runs.
TEST(CheckLinks, PlatformSelectionAndEmittedLinks) {
    // `if (1 == 1)` gives two errors: it is no selection on @target, and so the libm.so.6 inside
    // it counts as linked outside a target branch. The case joining @target with `1 == 1` gives
    // only the first, because "m" has no extension and is no platform library.
    const LinkCase cases[] = {
        {"target branches with else if and else",
         "@zirk {\n    if (@target == \"linux\") {\n        @emit @link(\"libm.so.6\");\n        @emit extern fn sin(x: f64) -> "
         "f64;\n    } else if (\"win64\" == @target || @target == \"vexo\") {\n        @emit @link(\"m\");\n    } else {\n"
         "        { @emit const K: i32 = 1; }\n    }\n}\n",
         {}},
        {"negated and joined conditions",
         "@zirk {\n    if (!(@target != \"linux\") && @target != \"win64\") {\n        @emit @link(\"libm.so.6\");\n    }\n}\n",
         {}},
        {"a statement other than a selection", "@link(\"m\");\n@zirk {\n    var i = 0;\n}\nextern fn sin(x: f64) -> f64;\n",
         {std::string("2:2: ") + k_selection}},
        {"an if on something else",
         "@zirk {\n    if (1 == 1) {\n        @emit @link(\"libm.so.6\");\n    }\n}\n",
         {std::string("1:2: ") + k_selection, "3:9: " + platform("libm.so.6", "linux", true)}},
        {"a target condition joined with another",
         "@zirk {\n    if (@target == \"linux\" && 1 == 1) {\n        @emit @link(\"m\");\n    }\n}\n",
         {std::string("1:2: ") + k_selection}},
        {"bare platform link", "@link(\"kernel32.dll\");\nextern fn f() -> i32;\n",
         {"1:1: " + platform("kernel32.dll", "win64", false)}},
        {"bare framework link", "@link(\"Cocoa.framework\");\nextern fn f() -> i32;\n",
         {"1:1: " + platform("Cocoa.framework", "macos", false)}},
    };
    for (const LinkCase &c : cases) {
        Checked r(c.src);
        // Stops the test at a source that does not parse, since its errors would say nothing about
        // the link rules.
        ASSERT_TRUE(r.parsed) << c.name << "\n" << r.all();
        std::vector<std::string> got;
        for (const std::string &e : r.errors) got.push_back(e);
        // Compares the whole lists, so a missing, extra or reordered error fails the case.
        EXPECT_EQ(got, c.want) << c.name << "\n" << r.all();
    }
}

}  // namespace
