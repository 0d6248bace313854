// The shader emitter: its answers read with every length bounded by the
// answer's own, error positions, and the emitter's place in a compile (a
// module without stages compiles nothing more; without the emitter module in
// the standard library a stage is reported at its function).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "front/sys.h"
#include "module/shader.h"
#include "test_dir.h"

namespace {

// The answer points into the text: it is read from a text that stays.
ShaderAnswer read(const char *s) { return shader_read_answer(s, strlen(s)); }

std::string text(const ShaderAnswer &a, u32 k) { return std::string(a.texts[k], a.lens[k]); }

TEST(ShaderAnswer, TextsByTheirLengths) {
    ShaderAnswer a = read("OK 3 0 0 0\nabc");
    ASSERT_EQ(a.kind, SHADER_OK);
    EXPECT_EQ(text(a, 0), "abc");
    EXPECT_EQ(a.lens[1] + a.lens[2] + a.lens[3], 0u);
    a = read("OK 2 1 3 2\nglmlayspv");
    ASSERT_EQ(a.kind, SHADER_OK);
    EXPECT_EQ(text(a, 0), "gl");
    EXPECT_EQ(text(a, 1), "m");
    EXPECT_EQ(text(a, 2), "lay");
    EXPECT_EQ(text(a, 3), "sp");
}

TEST(ShaderAnswer, MalformedAndOverlongAnswers) {
    const char *cases[] = {
        "OK 3 0 0\nabc",            // three numbers
        "OK 4 0 0 0\nabc",          // claims more than follows
        "OK 0 0 0 99999999999\n",   // far more than follows
        "OK 18446744073709551615 18446744073709551615 2 0\nab",  // lengths that wrap when added
        "OK 99999999999999999999999 0 0 0\n",
        "OK 1 1 1 1",               // no newline
        "OK",                       // too short
        "HI 1 2 3 4\n",
        "ER x 1 message",
        "",
    };
    for (const char *c : cases) EXPECT_EQ(read(c).kind, SHADER_MALFORMED) << c;
}

TEST(ShaderAnswer, Errors) {
    ShaderAnswer a = read("ER 12 0 unknown function 'foo'");
    ASSERT_EQ(a.kind, SHADER_ERROR);
    EXPECT_EQ(a.line, 12);
    EXPECT_EQ(a.col, 0);
    EXPECT_EQ(std::string(a.message, a.message_len), "unknown function 'foo'");
    a = read("ER 0 0 the emitter failed");
    ASSERT_EQ(a.kind, SHADER_ERROR);
    EXPECT_EQ(a.line, 0);
    EXPECT_EQ(std::string(a.message, a.message_len), "the emitter failed");
}

TEST(ShaderEmitter, StagesWithoutTheEmitterModule) {
    Dir d;
    d.write("gpu.zirk", "pub struct Shader { glsl: string, msl: string, layout: string, spirv: string }\n");
    d.write("plain.zirk", "import gpu from \"gpu\";\npub fn main() -> i32 { return 0; }\n");
    d.write("stages.zirk", "import gpu from \"gpu\";\npub fn main() -> i32 { return 0; }\n#shader\n"
                           "compute(64) fn cs(data: []f32) {\n    for (i in 0..4) { data[i] = 1.0; }\n}\n");
    const std::string &dir = d.path;
    const char *dirs[1] = {dir.c_str()};  // no gpu_shader here
    ZirkArena *a = zirk_arena_create(1 << 20);
    std::string errors;
    EXPECT_TRUE(zirk_compile_modules(a, (dir + "/plain.zirk").c_str(), dirs, 1, collect, &errors)) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_FALSE(zirk_compile_modules(a, (dir + "/stages.zirk").c_str(), dirs, 1, collect, &errors));
    EXPECT_NE(errors.find("stages.zirk:4:13: the shaders could not be compiled: the stdlib's gpu_shader module (the "
                          "emitter) did not build"),
              std::string::npos)
        << errors;
    // Checking alone leaves the texts to the compile.
    errors.clear();
    EXPECT_TRUE(zirk_check_modules(a, nullptr, (dir + "/stages.zirk").c_str(), dirs, 1, collect, &errors)) << errors;
    zirk_arena_destroy(a);
}

}  // namespace

namespace {

// The standard library's emitter fills the stage constant's GLSL text (the
// GLSL itself is judged by glslangValidator in shader_cli.sh); an error it
// answers is reported at the construct's own line and column.
TEST(ShaderEmitter, TheStandardLibrarysEmitterFillsTheTexts) {
    std::string data = ZIRK_TEST_DATA;
    std::string shaders = data + "/module/shaders", stdlib = data + "/../stdlib";
    const char *dirs[2] = {shaders.c_str(), stdlib.c_str()};
    ZirkArena *a = zirk_arena_create(1 << 20);
    std::string errors;
    CompileState st;
    ASSERT_TRUE(module_state_init(&st, a, (shaders + "/scale.zirk").c_str(), dirs, 2, collect, &errors));
    ASSERT_TRUE(compile_registry(&st)) << errors;
    const AstConst *k = st.entries[0].ast->consts;
    while (k && !k->shader_fn) k = k->next;
    ASSERT_TRUE(k);
    const AstExpr *glsl = k->value->fields[1].value;
    std::string g(glsl->bytes, glsl->len);
    EXPECT_EQ(g.rfind("#version 450\nlayout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;\n", 0), 0u) << g;
    EXPECT_NE(g.find("void main() {"), std::string::npos) << g;
    EXPECT_EQ(k->value->fields[2].value->len, 0u);  // no MSL yet
    zirk_arena_destroy(a);

    a = zirk_arena_create(1 << 20);
    errors.clear();
    ASSERT_TRUE(module_state_init(&st, a, (shaders + "/refused.zirk").c_str(), dirs, 2, collect, &errors));
    EXPECT_FALSE(compile_registry(&st));
    EXPECT_NE(errors.find("refused.zirk:8:5: the shader emitter does not translate defer yet"), std::string::npos) << errors;
    zirk_arena_destroy(a);
}

}  // namespace
