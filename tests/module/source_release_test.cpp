// The texts the driver reads from disk are given back once every module is
// parsed: a diagnostic reported later, by the checker or by lowering, shows
// its source line read again from the file, and no line when the file was
// changed or removed in between.
#include <gtest/gtest.h>

#include <string>

#include "front/arena.h"
#include "front/diag.h"
#include "module/module.h"
#include "test_dir.h"

namespace {

// Between the parse and the check: the file holds `text`, or is removed
// when it is null.
struct Edit {
    std::string path;
    const char *text;
    bool done = false;
};

void edit_after_parse(void *user, u64) {
    Edit *e = static_cast<Edit *>(user);
    e->done = true;
    if (!e->text) {
        zirk_remove(e->path.c_str());
        return;
    }
    FILE *f = fopen(e->path.c_str(), "wb");
    if (!f) return;
    fwrite(e->text, 1, strlen(e->text), f);
    fclose(f);
}

const std::string kLongName(300, 'C');

TEST(SourceRelease, LaterDiagnosticsShowTheLineOnlyWhileTheFileHoldsIt) {
    const std::string checker =
        "fn main() -> i64 {\n"
        "    let x: i64 = true;\n"
        "    return x;\n"
        "}\n";
    const std::string lowering = "fn main() -> i64 {\n    return 0;\n}\ncomponent " + kLongName +
                                 " {\n    prop a: i64;\n}\n";
    // The checker's text with one byte changed, so the length is the same.
    std::string changed = checker;
    changed[8] = 'n';
    struct Case {
        const char *name;
        const std::string *text;
        const char *edit;   // what the file holds after the parse; "" for no edit
        bool removed;
        const char *where;  // the diagnostic's position
        const char *line;   // its rendered source line; null for none
    };
    const std::string longer = checker + "\n";
    const Case cases[] = {
        {"checker", &checker, "", false, ":2:", "    2 |     let x: i64 = true;\n"},
        {"lowering", &lowering, "", false, ":4:11:", "    4 | component CCCC"},
        {"changed, same length", &checker, changed.c_str(), false, ":2:", nullptr},
        {"changed length", &checker, longer.c_str(), false, ":2:", nullptr},
        {"removed", &checker, nullptr, true, ":2:", nullptr},
    };
    for (const Case &c : cases) {
        Dir dir;
        std::string path = dir.write("main.zirk", *c.text);
        Edit edit = {path, c.edit};
        if (c.removed || c.edit[0]) zirk_compile_set_parsed_hook(edit_after_parse, &edit);
        ZirkArena *arena = zirk_arena_create(0);
        ASSERT_NE(arena, nullptr);
        DiagRenderOptions opts = {zirk_srcmgr_create(arena), -1, 1, false, 0, 0};
        testing::internal::CaptureStderr();
        TacModule *m = zirk_compile_modules(arena, path.c_str(), nullptr, 0, zirk_diag_render_fn, &opts);
        std::string err = testing::internal::GetCapturedStderr();
        zirk_compile_set_parsed_hook(nullptr, nullptr);
        EXPECT_EQ(m, nullptr) << c.name;
        EXPECT_EQ(edit.done, c.removed || c.edit[0]) << c.name;
        EXPECT_GE(opts.error_count, 1u) << c.name << "\n" << err;
        // The file's name, not the whole path: a Windows host renders the
        // path with its own separators.
        EXPECT_NE(err.find(std::string("main.zirk") + c.where), std::string::npos) << c.name << "\n" << err;
        if (c.line) {
            EXPECT_NE(err.find(c.line), std::string::npos) << c.name << "\n" << err;
        } else {
            EXPECT_EQ(err.find(" | "), std::string::npos) << c.name << "\n" << err;
        }
        zirk_arena_destroy(arena);
    }
}

}  // namespace
