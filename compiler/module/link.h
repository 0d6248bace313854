// Link checks on a merged program: whether every library it imports exists
// and defines the functions it calls, and whether it calls into a library.
//
// Extern functions are the functions without blocks that name a library (link
// markers excepted); their symbol is their link name, else their name.
#pragma once

#include "../front/diag.h"
#include "../front/target.h"
#include "../tac/tac.h"

// For the win64 target: every library of the externs (".dll" added to a name
// without '.') is opened, from the system's search or else from `dir`, and
// every symbol looked up; each missing library ("cannot find library '%s'")
// and symbol ("unresolved symbol '%s' in '%s'") is reported. True when
// nothing is missing; any other target passes.
bool zirk_link_check(const TacModule *tac, TargetId target, const char *dir, u32 dir_len, DiagFn diag, void *user);
// True when an extern's library is `library` or begins with `library` and '.'.
bool zirk_module_links_lib(const TacModule *tac, const char *library);

// Links the runtime library's TAC into the program instead of importing it:
// every extern of `library` (or `library.` anything) that the program calls
// must be defined by the runtime, else each missing one is reported at
// `runtime_name` and nothing is linked; then the runtime's strings, globals,
// signatures and functions are appended and the externs' calls point at
// the runtime's functions.
bool zirk_link_runtime_static(TacModule *program, const TacModule *runtime, const char *library, const char *runtime_name,
                              DiagFn diag, void *user);

// The platform layer: a library opened without running its code.
struct LinkLib;
LinkLib *link_lib_open(const char *path);
bool link_lib_has(LinkLib *lib, const char *symbol);
void link_lib_close(LinkLib *lib);
