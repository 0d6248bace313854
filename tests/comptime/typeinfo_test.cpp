// TypeInfo of a component: its props (whether each declares a default),
// vars, events (FnInfo values with their parameters) and methods; of a
// coroutine's frame: that it is one.
#include <gtest/gtest.h>

#include <string>

#include "comptime/comptime.h"
#include "front/arena.h"
#include "front/regions.h"

namespace {

std::string printed;
void out(void *, const char *t, u32 n) { printed.append(t, n); }
void ignore(const Diagnostic *d, void *user) { static_cast<std::string *>(user)->append(d->message).append("\n"); }

}  // namespace

TEST(ComptimeTypeInfo, AComponentListsItsMembers) {
    const std::string src =
        "component Meter {\n    prop label: string = \"\";\n    prop max: i64;\n    var level: i64 = 0;\n"
        "    event changed(v: i64, why: string);\n    fn bump() { }\n}\n"
        "@zirk {\n    let t = @typeof(Meter);\n"
        "    @print(t.kind, \" \", t.props.len, \" \", t.props[0].name, t.props[0].has_default, t.props[1].has_default, \" \");\n"
        "    @print(t.vars[0].name, \" \", t.events[0].name, \" \", t.events[0].params.len, \" \", t.events[0].params[1].type == string,"
        " \" \", t.methods.len, \" \", t.methods[0].recv, \"|\");\n"
        "    let s = @typeof(i32);\n    @print(s.props.len + s.events.len + s.slots.len + s.vars.len);\n}\n"
        "pub fn main() -> i32 { return 0; }\n";
    ZirkArena *arena = zirk_arena_create(1u << 20);
    std::string errors;
    printed.clear();
    zirk_comptime_set_output(out, nullptr);
    AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), "c.zirk", ignore, &errors);
    ASSERT_NE(m, nullptr) << errors;
    EXPECT_EQ(zirk_comptime_exec(arena, m, ignore, &errors), 0) << errors;
    zirk_comptime_set_output(nullptr, nullptr);
    EXPECT_EQ(printed, "Component 2 labeltruefalse level changed 2 true 1 Ptr|0");
    zirk_arena_destroy(arena);
}

// A coroutine's frame struct is told from an ordinary struct and from the
// struct of its arguments.
TEST(ComptimeTypeInfo, ACoroutineFrameIsACoroutine) {
    const std::string src = "co fn walk(n: i64) { yield; }\nstruct P { a: i64; }\n"
                            "@zirk { @print(@typeof(walk).is_coroutine, \" \", @typeof(P).is_coroutine, \" \", "
                            "@typeof(walk__args).is_coroutine); }\npub fn main() -> i32 { return 0; }\n";
    ZirkArena *arena = zirk_arena_create(1u << 20);
    std::string errors;
    printed.clear();
    zirk_comptime_set_output(out, nullptr);
    AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), "co.zirk", ignore, &errors);
    ASSERT_NE(m, nullptr) << errors;
    EXPECT_EQ(zirk_comptime_exec(arena, m, ignore, &errors), 0) << errors;
    zirk_comptime_set_output(nullptr, nullptr);
    EXPECT_EQ(printed, "true false false");
    zirk_arena_destroy(arena);
}
