// zirk-dev check --stage-json DIR: the shader-stage JSON of every checked
// GPU stage, one file per stage named after the stage ("NAME.json").
#include <cstdio>
#include <cstring>

#include "check/stage_json.h"
#include "front/sys.h"

namespace {

struct StageSink {
    const char *dir;
    bool failed;
};
StageSink g_sink;

// Writes DIR/NAME.EXT; false after a message. Names that are not
// identifiers never become paths.
bool write_named(const char *dir, const char *name, u32 name_len, const char *ext, const char *text, u64 len) {
    bool plain = name_len > 0 && name_len < 200;
    for (u32 i = 0; plain && i < name_len; i++) {
        char c = name[i];
        plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    if (!plain) {
        fprintf(stderr, "zirk-dev: a stage named '%.*s' gets no file\n", (int)(name_len > 200 ? 200 : name_len), name);
        return false;
    }
    char path[4096];
    int n = snprintf(path, sizeof path, "%s/%.*s.%s", dir, (int)name_len, name, ext);
    if (n < 0 || (size_t)n >= sizeof path) {
        fprintf(stderr, "zirk-dev: the path of stage '%.*s' is too long\n", (int)name_len, name);
        return false;
    }
    FILE *f = zirk_fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "zirk-dev: cannot write '%s'\n", path);
        return false;
    }
    bool ok = fwrite(text, 1, len, f) == len;
    ok = fputc('\n', f) != EOF && ok;
    ok = fclose(f) == 0 && ok;
    if (!ok) fprintf(stderr, "zirk-dev: cannot write '%s'\n", path);
    return ok;
}

bool make_dir(const char *dir) {
    // The directory may exist already; made when it does not.
    if (zirk_file_stat(dir, nullptr) < 0 && !zirk_mkdir(dir)) {
        fprintf(stderr, "zirk-dev: cannot make the directory '%s'\n", dir);
        return false;
    }
    return true;
}

void write_stage(void *user, AstFn *, const char *name, u32 name_len, const char *json, u32 len) {
    StageSink *k = static_cast<StageSink *>(user);
    if (!write_named(k->dir, name, name_len, "json", json, len)) k->failed = true;
}

}  // namespace

// Installs the receiver; false (after a message) when DIR cannot be made.
bool dev_stage_json_begin(const char *dir) {
    g_sink.dir = dir;
    g_sink.failed = false;
    if (!make_dir(dir)) return false;
    zirk_typecheck_stage_json(write_stage, &g_sink);
    return true;
}

// Removes the receiver; false when a file could not be written.
bool dev_stage_json_end(void) {
    zirk_typecheck_stage_json(nullptr, nullptr);
    return !g_sink.failed;
}

bool dev_write_shaders(const AstModule *root, const char *dir) {
    if (!root || !make_dir(dir)) return false;
    bool ok = true;
    for (const AstConst *k = root->consts; k; k = k->next) {
        const AstExpr *lit = k->value;
        if (!k->shader_fn || !lit || lit->kind != EXPR_STRUCT_LIT || lit->field_count < 2) continue;
        const AstExpr *glsl = lit->fields[1].value;
        if (glsl && glsl->kind == EXPR_STRING) ok = write_named(dir, k->name, k->name_len, "glsl", glsl->bytes, glsl->len) && ok;
    }
    return ok;
}
