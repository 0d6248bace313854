// Build settings: `--set NAME=VALUE` and `--set module.NAME=VALUE` give a
// value to a `@setting const` from outside the source. The list is
// process-wide; an application writes literals into the parsed modules.
#pragma once

#include "../front/ast.h"

struct Setting {
    const char *arg;  // NAME=VALUE, borrowed
    const char *module;
    u32 module_len;
    const char *name;
    u32 name_len;
    const char *value;
    u32 value_len;
    bool used;
};

enum SettingKind : u32 {
    SETTING_NONE = 0,
    SETTING_BOOL = 1,
    SETTING_INT = 2,
    SETTING_STRING = 3,
    SETTING_ENUM = 4,
};

struct SettingClass {
    u32 kind;  // SettingKind
    u32 bits;
    bool is_signed;
    const char *type_name;
    AstEnum *enum_decl;
    const char *module_alias;
    u32 module_alias_len;
    const char *enum_name;
    u32 enum_name_len;
};

enum : u32 { ZIRK_MAX_SETTINGS = 128 };

bool zirk_settings_add(const char *arg, char *err, u32 err_size);
u32 zirk_settings_count(void);
const char *zirk_settings_arg(u32 index);
void zirk_settings_clear(void);
void zirk_settings_arm(void);
// The settings are each thread's own: a thread that checks with the caller's
// settings adopts a copy of them (out holds ZIRK_MAX_SETTINGS).
u32 zirk_settings_copy(Setting *out, bool *out_armed);
void zirk_settings_adopt(const Setting *sets, u32 count, bool armed);
// Writes the settings into the modules (index 0 is the root file's module).
bool zirk_settings_apply(ZirkArena *arena, AstModule **modules, const char **names, const u32 *name_lens, u32 count,
                         DiagFn diag, void *user);
bool zirk_setting_type_ok(const AstModule *module, const AstTypeRef *type);
void classify(SettingClass *out, const AstModule *module, const AstTypeRef *type, u32 depth);
