// GPU stage checks: the signature each kind of stage must have, and helpers.
#include <gtest/gtest.h>

#include "check/stage_json.h"
#include "check_fixture.h"

namespace {

std::string shader(const char *body) {
    return std::string("import gpu from \"gpu\";\n#shader\nstruct Params { s: f32 }\nstruct Out { a: f32 }\n"
                       "struct Three { a: f32, b: f32, c: f32 }\nstruct MeshV { p: f32 }\n") + body;
}

// The wanted text has no column, because the test cuts it out of the diagnostic before comparing.
// It is compared for equality, so it must hold the whole message.
struct StageCase {
    const char *name, *body, *want;  // want: a diagnostic "line: message"; null: the program checks
};

const StageCase k_cases[] = {
    {"helper uniform", "fn h(u: uniform Params) -> f32 { return 1.0; }\n",
     "7: 'u': `uniform` is a stage's parameter (a helper takes values)"},
    {"vertex uniform ok", "vertex fn vs(u: uniform Params) -> Out { return Out { a: 1.0 }; }\n", nullptr},
    {"two uniforms", "vertex fn vs(u: uniform Params, w: uniform Params) -> Out { return Out { a: 1.0 }; }\n",
     "7: 'w': a stage has one uniform struct; put its values in the first one's fields"},
    {"uniform scalar", "vertex fn vs(u: uniform f32) -> Out { return Out { a: 1.0 }; }\n",
     "7: 'u': a uniform is a struct (`u: uniform Params`): a f32 is one of its fields"},
    {"instance in pixel", "pixel fn ps(v: Out, i: instance Params) { }\n",
     "7: 'i': `instance` is a vertex stage's: a stream advancing once per instance"},
    {"pixel first", "pixel fn ps(x: f32) { }\n",
     "7: pixel fn ps: a pixel fn's first parameter is the vertex shader's output struct, interpolated: `pixel fn ps(v: Out, ...)`"},
    {"pixel three floats", "pixel fn ps(v: Out) -> Three { return Three { a: 1.0, b: 1.0, c: 1.0 }; }\n",
     "7: pixel fn ps: a pixel stage returns its colour, a gpu.Vec4 (not Three; a gpu.UVec4 for an integer target, a "
     "struct of them for several targets, nothing for a depth-only pass)"},
    {"compute result", "compute(1) fn cs() -> i32 { return 1; }\n",
     "7: compute fn cs: a compute stage returns nothing: it writes its results to storage buffers"},
    {"task without result", "task(1) fn ts(p: payload *Params) { }\n",
     "7: task fn ts: a task stage returns the mesh workgroups it launches, a gpu.UVec3 (the same in every invocation), not void"},
    {"mesh without primitives", "mesh(1) fn ms(v: vertices *[64]MeshV) { }\n",
     "7: mesh fn ms: a mesh stage has one `vertices` and one `primitives` parameter (`v: vertices *[64]MeshV, t: "
     "primitives *[126]gpu.UVec3`)"},
    {"vertices outside mesh", "compute(1) fn cs(v: vertices *[64]MeshV) { }\n", "7: 'v': `vertices` is a mesh stage's output"},
    {"payload outside", "compute(1) fn cs(p: payload *Params) { }\n",
     "7: 'p': `payload` is a task stage's (written) or a mesh stage's (read)"},
    {"pointer to scalar", "compute(1) fn cs(p: *u32) { }\n",
     "7: 'p': a pointer parameter is one struct in a storage buffer; a *u32 has no binding of its own (`[]u32`, or a field of a struct)"},
    {"recursion", "fn a(x: f32) -> f32 { return b(x); }\nfn b(x: f32) -> f32 { return a(x); }\n",
     "7: fn a calls itself (through the functions it calls): a GPU has no call stack, so a shader can't recurse; use a loop"},
};

// A null want demands an empty error list. The other cases need one matching error and tolerate
// further ones beside it.
TEST(CheckGpuStages, SignatureRules) {
    for (const StageCase &c : k_cases) {
        Checked r(shader(c.body));
        if (!c.want) {
            EXPECT_TRUE(r.errors.empty()) << c.name << "\n" << r.all();
            continue;
        }
        // The line and the message; the column is the parser's position of the stage or type.
        bool found = false;
        // Drops the column: in "7:15: text" the colons are at 1 and 4, so "7" and ": text" join to
        // "7: text". Both npos tests come before the substr calls, since substr throws when it
        // starts at npos.
        for (const std::string &d : r.errors) {
            size_t c1 = d.find(':'), c2 = d.find(':', c1 + 1);
            if (c1 != std::string::npos && c2 != std::string::npos && d.substr(0, c1) + d.substr(c2) == c.want) found = true;
        }
        EXPECT_TRUE(found) << c.name << ": wanted\n  " << c.want << "\ngot\n" << r.all();
    }
}

// The two vectors run in parallel: an index stands for one callback, in the order the stages were
// described.
struct Doc {
    std::vector<std::string> names, texts;
};
// The name and the JSON come with lengths, so they are copied by length and need no terminator.
// The copies let the test read them after the checked modules have gone out of scope.
void keep(void *user, AstFn *, const char *name, u32 len, const char *json, u32 jl) {
    auto *d = static_cast<Doc *>(user);
    d->names.emplace_back(name, len);
    d->texts.emplace_back(json, jl);
}

// The hook stays set over two modules, one that checks and one that fails, and the descriptions
// are read only afterwards.
TEST(CheckGpuStages, DescriptionsOnlyForModulesThatCheck) {
    Doc d;
    zirk_typecheck_stage_json(keep, &d);
    {
        // `cs` calls `h` twice, to show that a helper is listed once, and `c2` calls nothing. P2
        // is packed to make its layout differ from the natural one.
        Checked ok(shader("fn h(x: f32) -> f32 { return x; }\ncompute(2) fn cs(u: uniform Params) { let t = h(u.s); let q = h(t); }\n"
                          "@packed struct P2 { a: u8, b: f32 }\ncompute(1) fn c2(p: *P2) { }\n"));
        EXPECT_TRUE(ok.errors.empty()) << ok.all();
    }
    {
        // Fails on the rule that a compute stage returns nothing, so it must add no description.
        Checked bad(shader("compute(1) fn cs() -> i32 { return 1; }\n"));
    }
    // Takes the hook away before the test ends: `d` is a local, and a later check must not call
    // back into it.
    zirk_typecheck_stage_json(nullptr, nullptr);
    // Two stages from the good module and none from the bad one. It is an ASSERT because texts[0]
    // and texts[1] are read below.
    ASSERT_EQ(d.names.size(), 2u);
    EXPECT_EQ(d.names[0], "cs");
    // One helper, listed once, and empty lists where there is nothing.
    const std::string &cs = d.texts[0];
    // The match starts at the opening quote of "helpers", and the entry's brace is 11 characters
    // on. Searching again from 12 steps past that brace, so only a second entry for `h` could
    // match.
    size_t helpers = cs.find("\"helpers\":[{\"name\":\"h\"");
    EXPECT_NE(helpers, std::string::npos) << cs;
    EXPECT_EQ(cs.find("{\"name\":\"h\"", helpers + 12), std::string::npos) << cs;
    // The stage is written compute(2): the two sizes it leaves out come out as 1.
    EXPECT_NE(cs.find("\"workgroup\":[2,1,1]"), std::string::npos) << cs;
    const std::string &c2 = d.texts[1];
    EXPECT_NE(c2.find("\"helpers\":[]"), std::string::npos) << c2;
    // Packed, the u8 takes byte 0 and the f32 bytes 1 to 4, hence size 5 and align 1. With natural
    // alignment the f32 would start at 4 and the size would be 8.
    EXPECT_NE(c2.find("\"size\":5,\"align\":1"), std::string::npos) << c2;
    EXPECT_NE(c2.find("{\"name\":\"b\",\"type\":\"f32\",\"offset\":1,\"size\":4}"), std::string::npos) << c2;
}

}  // namespace
