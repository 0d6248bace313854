// Host-module sources: the Zirk source of each module "host:NAME" a script
// imports, made from the host's interface text (the module API text of its
// game module, one declaration per line), and the modules "host-types:NAME"
// that collect the types several host modules share. The embedding library
// makes them when a context is sealed; the compile driver makes them for
// checking a script against the host modules of its `@host` game.
#pragma once

#include "../front/ast.h"

// One host module given to the generator; `source` is written by it.
struct HostGenModule {
    const char *name;
    u32 name_len;
    const char *iface;
    u64 iface_len;
    char *source;  // heap; the caller frees it
    u64 source_len;
};

// A module of shared types the generator made.
struct HostTypesModule {
    char *name;  // heap
    u32 name_len;
    char *source;  // heap
    u64 source_len;
};

// Told why the generation failed: the module's name and one message.
typedef void (*HostGenFaultFn)(void *user, const char *module, u32 module_len, const char *message);

// Makes every module's source and the host-types modules. On success each
// hosts[i].source is a new heap text (what it held before is freed) and
// *types / *types_count a new heap array the caller frees with
// zirk_host_types_free. On failure nothing the caller holds changes; the
// fault callback was told why, unless memory ran out.
bool zirk_host_gen(HostGenModule *hosts, u32 count, HostTypesModule **types, u32 *types_count, HostGenFaultFn fault,
                   void *user);
void zirk_host_types_free(HostTypesModule *types, u32 count);

// Parses a generated source with the path `path`; null with the report of
// its first error in `report` ("L:C: message, in `line`", or "its interface
// did not parse").
AstModule *zirk_host_parse(ZirkArena *arena, const char *text, u64 len, const char *path, char *report, u32 report_cap);

// The host modules of a game, made outside any embedding context.
struct HostSources {
    HostGenModule *hosts;
    u32 host_count;
    HostTypesModule *types;
    u32 types_count;
    char **paths;  // "host:NAME" per host module, then "host-types:NAME" per types module
};

// Null when memory ran out or an interface text gives no sources.
HostSources *zirk_host_sources_make(const char *const *names, const i32 *name_lens, const char *const *texts,
                                    const u64 *text_lens, u32 count);
void zirk_host_sources_free(HostSources *s);
// The first host module of that name (with `types`, else the first
// host-types module of it): its source, length and path.
bool zirk_host_sources_find(const HostSources *s, const char *name, u32 len, bool types, const char **out_text,
                            u64 *out_len, const char **out_path);
