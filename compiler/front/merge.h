// Region merges: after the #code region of a file has become its AstModule,
// the #view, #shader, #bytecode and #resource regions are read by parsers of
// their own and appended to the same module. Also the module's windowed
// query and two entries that read component text outside a source file.
//
// A merge that takes a scanner expects it over the region's text with its
// line already set to the region's first line, so positions are those of the
// file. Every merge only appends to the module; after a failed merge (false)
// some appends may be in place and the caller drops the whole module. Every
// diagnostic goes to diag with user (a null diag means silence).
#pragma once

#include "ast.h"
#include "regions.h"

// #bytecode: `[@bits(16|32)] [@org(address)] [pub] fn name(params) { instructions }`
// repeated; the functions (marked is_bytecode, blob_bits, has_org, org) are
// appended to the module's fns. False after the first error.
bool zirk_merge_bytecode_region(ZirkArena *arena, AstModule *module, ZirkScanner *scanner, DiagFn diag,
                                void *user);

// #resource: reads `@windowed` or `@windowed(cond)` and skips everything
// else. The first sets module->windowed and windowed_loc and appends the
// constant "__zirk_windowed" (bool, the condition). True for a null region;
// false when anything was reported.
bool zirk_merge_resource_region(ZirkArena *arena, AstModule *module, const SourceRegion *region,
                                const char *path, DiagFn diag, void *user);

// #view: components, appended to the module's components together with the
// generated float-formatting import and, for `@t` uses, the locale import.
// An empty region succeeds and adds nothing.
bool zirk_merge_view_region(ZirkArena *arena, AstModule *module, ZirkScanner *scanner, DiagFn diag,
                            void *user);

// #shader: parsed as a module of its own in shader mode; declarations a GPU
// cannot run are refused (each reported). Every stage function is renamed
// "__shader_<name>" and gets a pub constant <name> of type <gpu>.Shader whose
// "glsl", "msl", "layout" and "spirv" fields the shader emitter fills later;
// the module needs an import of "gpu" for that. Imports not already present,
// functions, structs, enums, consts and aliases are appended to the module.
bool zirk_merge_shader_region(ZirkArena *arena, AstModule *module, ZirkScanner *scanner, DiagFn diag,
                              void *user);

// 1 windowed, 0 console, -1 not decided (a null module, no @windowed, or a
// condition that is not a bool literal yet).
i32 zirk_module_windowed(const AstModule *module);

// The components of a #view text, chained through next; null when the text
// holds none or anything failed. Translation uses are not collected.
AstComponent *zirk_parse_view(ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user);

// One component body from the scanner's next token (the component's name)
// through its "}"; the token after it is given back to the scanner, so the
// caller reads on from there. Null when anything failed.
AstComponent *zirk_parse_one_component(ZirkArena *arena, ZirkScanner *scanner, bool is_pub, DiagFn diag,
                                       void *user);
