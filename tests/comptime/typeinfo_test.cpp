// TypeInfo of a component: its props (whether each declares a default),
// vars, events (FnInfo values with their parameters) and methods; of a
// coroutine's frame: that it is one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "comptime/comptime.h"
#include "comptime/ct_emit.h"
#include "front/arena.h"
#include "front/regions.h"

namespace {

// The output hook below is installed with a null user pointer, so the printed text is collected
// here, shared by the tests that run compile-time code. Each of them clears it before installing
// the hook, or it would compare against an earlier test's text as well.
std::string printed;
void out(void *, const char *t, u32 n) { printed.append(t, n); }
// Despite its name this keeps every message, whatever its severity, one per line and without its
// position. The user pointer must be a std::string; the tests pass their local errors.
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
    // Read in print order: two props, label with a default (true) and max without (false); the var
    // level; the event changed with two parameters, the second a string; one method whose receiver
    // is Ptr. After the bar, the four list lengths of i32 add up to 0, so each of them is empty.
    EXPECT_EQ(printed, "Component 2 labeltruefalse level changed 2 true 1 Ptr|0");
    zirk_arena_destroy(arena);
}

// A coroutine's frame struct is told from an ordinary struct and from the
// struct of its arguments.
TEST(ComptimeTypeInfo, ACoroutineFrameIsACoroutine) {
    // The source never declares walk__args, yet the name has to resolve for the run to return 0.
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

// An attribute's getter: the arguments of its first use by the declared
// parameters' names; a use with fewer arguments gives none, an attribute the
// set does not use 0, and a marker attribute has nothing to read.
TEST(ComptimeTypeInfo, AttributeArgumentsByTheirParameters) {
    // S uses range with both arguments, T with one of the two, and neither uses other, so each
    // outcome of the getter has a case.
    const std::string src =
        "attr range(lo: i64, hi: i64);\nattr marker;\nattr other(x: i64);\n"
        "@range(1, 5) @marker struct S { a: i64; }\n@range(7) struct T { a: i64; }\npub fn main() -> i32 { return 0; }\n";
    ZirkArena *arena = zirk_arena_create(1u << 20);
    std::string errors;
    AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), "a.zirk", ignore, &errors);
    ASSERT_NE(m, nullptr) << errors;
    ComptimeState st;
    // The ct_ functions are called directly here, not through zirk_comptime_exec, so the state is
    // built by hand: zeroed first, then given the fields set below.
    memset(&st, 0, sizeof st);
    st.arena = arena;
    st.module = m;
    st.diag = ignore;
    st.user = &errors;
    auto attr = [&](const char *name) {
        CtValue v;
        const AstAttrDecl *d = ct_find_attr_decl(m, nullptr, 0, name, static_cast<u32>(strlen(name)));
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
        // lambda returns a CtValue.
        EXPECT_NE(d, nullptr) << name;
        EXPECT_TRUE(ct_attr_value(&st, "", 0, name, static_cast<u32>(strlen(name)), d, &v));
        return v;
    };
    // The struct list is in source order: S first, then T.
    const AstStruct *s = m->structs, *t = s->next;
    ASSERT_NE(t, nullptr);
    CtValue ss, ts, out;
    ASSERT_TRUE(ct_attr_uses_in(&st, m, s->attrs, s->attr_count, &ss));
    ASSERT_TRUE(ct_attr_uses_in(&st, m, t->attrs, t->attr_count, &ts));
    CtValue range = attr("range"), marker = attr("marker"), other = attr("other");
    ASSERT_EQ(ct_attrs_args(&st, &ss, &range, zirk_loc_in("a.zirk", 9, 3), &out), 1);
    ASSERT_EQ(out.kind, 6u);
    // Kind and count are asserted before the members are indexed, so a wrong shape ends the test
    // instead of reading past them.
    ASSERT_EQ(out.count, 2u);
    EXPECT_EQ(std::string(out.members[0].name), "lo");
    EXPECT_EQ(out.members[0].value->i, 1);
    EXPECT_EQ(std::string(out.members[1].name), "hi");
    EXPECT_EQ(out.members[1].value->i, 5);
    // A use with too few arguments still counts as found and returns 1; only the kind of the value
    // tells it from a full one.
    EXPECT_EQ(ct_attrs_args(&st, &ts, &range, zirk_loc_in("a.zirk", 9, 3), &out), 1);
    EXPECT_EQ(out.kind, 4u);  // fewer arguments than parameters
    EXPECT_EQ(ct_attrs_args(&st, &ss, &other, zirk_loc_in("a.zirk", 9, 3), &out), 0);
    // This has to come before the marker call, which adds the one message compared in full below.
    EXPECT_TRUE(errors.empty()) << errors;
    EXPECT_EQ(ct_attrs_args(&st, &ss, &marker, zirk_loc_in("a.zirk", 9, 3), &out), -1);
    EXPECT_EQ(errors, "attr(marker) of a marker attribute: 'marker' has no parameters to read; ask has_attr(marker)\n");
    EXPECT_TRUE(ct_attrs_have(&ss, &marker));  // asking whether it is there answers
    ct_emit_free(&st);
    free(st.engine_ranges);
    zirk_arena_destroy(arena);
}

// The text of a written type, as messages show it; bounded by its buffer.
TEST(ComptimeTypeInfo, TypeTexts) {
    const std::string src =
        "enum E { A }\nstruct S { a: i64; }\n"
        "fn f(a: ?*const u8, b: fn(i32, []const u8), c: fn(bool) -> S, d: [4]u8, e: *volatile i64, g: string) -> i64 or E { return 1; }\n"
        "pub fn main() -> i32 { return 0; }\n";
    ZirkArena *arena = zirk_arena_create(1u << 20);
    std::string errors;
    AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), "t.zirk", ignore, &errors);
    ASSERT_NE(m, nullptr) << errors;
    const AstFn *f = m->fns;
    ASSERT_EQ(f->param_count, 6u);
    const char *want[] = {"?*const u8", "fn(i32, []const u8)", "fn(bool) -> S", "[4]u8", "*volatile i64", "string"};
    for (u32 i = 0; i < 6; i++) {
        char buf[64];
        // A fresh CtText for each type starts at length 0, so the shared buffer is overwritten
        // rather than appended to.
        CtText t = {buf, 0, sizeof buf};
        EXPECT_EQ(std::string(ct_type_ref_text(f->params[i].type, &t)), want[i]);
    }
    char buf[64];
    CtText t = {buf, 0, sizeof buf};
    EXPECT_EQ(std::string(ct_type_ref_text(f->result, &t)), "i64 or E");
    CtText none = {buf, 0, sizeof buf};
    EXPECT_EQ(std::string(ct_type_ref_text(nullptr, &none)), "void");
    char small[8];
    CtText cut = {small, 0, sizeof small};
    // Eight bytes hold seven characters and the terminator, out of the 19 characters of the full
    // text.
    EXPECT_EQ(std::string(ct_type_ref_text(f->params[1].type, &cut)), "fn(i32,");  // cut at the buffer, still ended
    zirk_arena_destroy(arena);
}
