// View trees: instances, props, event and function bindings, slots,
// conditions, repetitions and slot references, each message at its node.
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace {

// Wraps short view snippets in a fixed source text, runs the checker over each and compares its
// errors with the expected ones. The shared text declares a Label to instantiate and a Panel whose
// props, slot and methods the snippets refer to, and it stops just inside Panel's open view. A
// table drives the first test, while the second looks for one message whatever its position.
const char *k_head =
    "component Label {\n    prop text: []const u8;\n    prop size: i32 = 1;\n    prop fmt: fn(i32) -> i32 = null;\n"
    "    event click();\n    slot body;\n}\n"
    "fn twice(x: i32) -> i32 { return x * 2; }\n"
    "struct Bag { n: i32 }\n"
    "component Panel {\n    prop items: [3]i32 = [1, 2, 3];\n    prop bag: Bag = Bag { n: 1 };\n    slot header;\n"
    "    fn on_click() { }\n    fn helper(x: i32) -> i32 { return x; }\n    view {\n";
const u32 k_first = 17;  // the first line of the view's body

// The head ends in a newline, so the snippet starts at column 1 of its own line and its columns
// need no offset. The two closing braces end the view and Panel.
std::string program(const char *view) { return std::string(k_head) + view + "\n    }\n}\n"; }

// The line counts from 1 within the snippet, and the column includes the eight leading spaces, so
// a node at the start has column 9. Clean cases leave both at 0, unread.
struct ViewCase {
    const char *name, *view;
    u32 line, col;
    const char *msg;  // null: checks clean
};

// A bad value is reported at the value, but a missing or unknown prop at the component: in the
// 'fmt: helper' case 'helper' starts at column 33, while 'nope: 1' gives column 9.
const ViewCase k_cases[] = {
    {"clean", "        Label { text: \"a\"; click: on_click; fmt: twice; }", 0, 0, nullptr},
    {"key in for", "        for (i in items) { Label { text: \"x\"; key: i; } }", 0, 0, nullptr},
    {"slot reference", "        header;", 0, 0, nullptr},
    {"slot fill", "        Label { text: \"a\"; slot body { header; }; }", 0, 0, nullptr},
    {"for over a struct", "        for (b in bag) { Label { text: \"x\"; } }", 0, 0, nullptr},
    {"missing prop", "        Label { size: 2; }", 1, 9, "missing prop 'text' in Label: it has no default"},
    {"unknown prop", "        Label { text: \"b\"; nope: 1; }", 1, 9, "unknown prop 'nope' in Label"},
    {"key outside for", "        Label { text: \"b\"; key: 1; }", 1, 9,
     "'key:' is only allowed on the component directly inside a view 'for' loop"},
    {"key one level deeper", "        for (i in items) { Label { text: \"x\"; Label { text: \"y\"; key: i; } } }", 1, 47,
     "'key:' is only allowed on the component directly inside a view 'for' loop"},
    {"method as fn prop", "        Label { text: \"c\"; fmt: helper; }", 1, 33,
     "'helper' is a method of component Panel: it needs its instance, which a plain fn value (prop 'fmt') doesn't carry; "
     "pass a module function, or bind the method to an event"},
    {"undefined fn", "        Label { text: \"c\"; fmt: nothing; }", 1, 33, "undefined function 'nothing' for prop 'fmt'"},
    {"fn prop not a name", "        Label { text: \"c\"; fmt: 1 + 2; }", 1, 33, "prop 'fmt' is 'fn(i32) -> i32'; bind a function by name"},
    {"condition", "        if (1) { header; }", 1, 13, "condition must be bool, got 'i64'"},
    {"unknown slot reference", "        missing;", 1, 9,
     "unknown slot 'missing': component 'Panel' declares no slot of that name (a bare name followed by ';' in a view tree "
     "is a slot reference)"},
    {"unknown slot fill", "        Label { text: \"a\"; slot nope { header; }; }", 1, 9,
     "unknown slot name in component: Label declares no slot 'nope'"},
    {"unknown component", "        Nope { }", 1, 9, "unknown component 'Nope' in view tree"},
};

TEST(CheckViews, NodesAndTheirMessages) {
    for (const ViewCase &c : k_cases) {
        Checked r(program(c.view));
        if (!c.msg) {
            EXPECT_TRUE(r.errors.empty()) << c.name << "\n" << r.all();
            continue;
        }
        std::string want = std::to_string(c.line + k_first - 1) + ":" + std::to_string(c.col) + ": " + c.msg;
        EXPECT_TRUE(r.has(want)) << c.name << ": wanted\n  " << want << "\ngot\n" << r.all();
    }
}

TEST(CheckViews, EventNamesBindEvents) {
    // `click` names an event of Label: an event binding, so a non-function is
    // the event message, never a prop mismatch.
    Checked r(program("        Label { text: \"a\"; click: 3; }"));
    bool event = false;
    // Matches on part of the message, so neither the position nor the rest of its wording matters,
    // and other errors may come before or after it.
    for (const std::string &d : r.errors) event = event || d.find("event binding 'click' must name a function") != std::string::npos;
    EXPECT_TRUE(event) << r.all();
}

}  // namespace
