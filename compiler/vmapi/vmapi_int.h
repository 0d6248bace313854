// The embedding API's records, shared by its files: contexts and host
// modules (context.cpp), instances, loading and the import rules (load.cpp),
// running and host calls (run.cpp), and the small OS layer (vmapi_sys.h).
#pragma once

#define ZIRKVM_BUILDING 1
#include "zirkvm100.h"

#include "front/arena.h"
#include "front/diag.h"
#include "module/host_sources.h"
#include "module/module.h"
#include "tac/tac.h"
#include "vm/vm.h"
#include "vmapi_sys.h"

struct HostEntry {
    char *name;
    u32 name_len;
    ZirkvmNativeFn entry;
    u64 string_mask;  // bit i: parameter i is a string (two argument words)
    u32 param_count;
    u8 matched;
};

struct HostModule {
    char *name;
    u32 name_len;
    char *iface;
    u64 iface_len;
    char *source;  // the generated source of "host:<name>"
    u64 source_len;
    HostEntry *entries;
    u32 entry_count, entry_cap;
};

struct NamedText {
    char *text;
    u32 len;
};

struct ProgramDep {
    char *path;
    u64 hash;
};

struct ProgramCacheEntry {
    u64 key;
    char *source;
    i64 source_len;
    char *path;
    ZirkArena *arena;
    TacModule *module;
    char **kept;
    u32 kept_count;
    ProgramDep *deps;
    u32 dep_count;
    i32 refs;
    ProgramCacheEntry *next;
};

struct ZirkvmContext {
    char *name;
    u32 name_len;
    u32 flags;
    i64 limits[5];
    HostModule *hosts;
    u32 host_count, host_cap;
    HostTypesModule *types;  // made by seal: types several host modules share
    u32 types_count;
    NamedText *modules;
    u32 module_count, module_cap;
    NamedText *search;
    u32 search_count, search_cap;
    char *stdlib;
    u8 relative_imports;
    u8 sealed;
    u8 destroy_pending;  // destroyed while instances lived: freed with the last one
    char *fault;
    u32 fault_len;
    ProgramCacheEntry *cache;
    VmapiLock lock;
    u64 live;
    // A compile arena given back by a program nobody uses or a failed load,
    // emptied, for the next compile (load.cpp); under the lock.
    ZirkArena *spare_arena;
};

struct ScriptDiagnostic {
    u64 stage, line, column, reserved, not_error;
    char *message;
    char *file;
};

struct ScriptFrame {
    char *function;
    char *file;
    i64 line;
};

struct ViewEvent {
    char *name;
    u32 name_len;
    i64 handler;
};

struct ViewNode {
    char *widget;
    u32 widget_len;
    u64 identity, parent;
    char *slot;
    u32 slot_len;
    u64 *values;  // ns words, then a pointer and a length per string
    u32 ns, nz;
    char **strings;
    ViewEvent *events;
    u32 event_count;
    i64 kind;
};

struct ScriptView {
    ViewNode *nodes;
    u32 count, cap;
};

struct ComponentSlot {
    u64 object;
    u32 component;
    u32 generation;  // 0: a free slot
    ScriptView view;
};

struct HandlerCacheEntry {
    u32 component;
    char *name;
    u32 name_len;
    i32 fn;  // -1: the component has none
};

// The host allocator a machine was made with: the machine keeps using it
// when the instance is given another one (run.cpp).
struct MachineAllocator {
    ZirkvmAllocFn alloc_fn;
    ZirkvmFreeFn free_fn;
    void *alloc_user, *free_user;
    u64 shared;
};

// The host hook's look-up for one extern function, made at its first call.
struct HostSite {
    HostEntry *entry;
    const HostModule *module;
    u8 kind;  // 0 not looked up yet; see run.cpp
};

struct ZirkvmInstance {
    ZirkvmContext *context;
    void *user;
    ZirkvmAllocFn alloc_fn;
    ZirkvmFreeFn free_fn;
    void *alloc_user, *free_user;
    u64 shared;
    u8 has_allocator;
    ZirkvmReadFileFn read_file;
    void *read_user;
    ProgramCacheEntry *program;
    TacModule *module;
    // Alive only during a load.
    ZirkArena *arena;
    char **kept;
    u32 kept_count, kept_cap;
    ProgramDep *deps;
    u32 dep_count, dep_cap;
    const char **script_paths;
    u32 script_path_count, script_path_cap;
    i32 stage;
    // Run state.
    VmState *vm;
    u32 run_state;  // 0 none, 1 started, 2 ended
    u32 entry;
    u8 entry_i32;
    i64 exit_code;
    u32 *inits;
    u32 init_count, init_pos;
    i64 deadline_us;
    ScriptDiagnostic *diags;
    u32 diag_count, diag_cap;
    i64 err_kind, err_line, err_column;
    char *err_message;
    char *err_file;
    ScriptFrame *trace;
    u32 trace_count;
    // The program check of the context's rules (refusals stored).
bool vmapi_program_check(ZirkvmInstance *in, TacModule *m);

// Host calls.
    HostEntry **entry_cache;
    TacModule *entry_cache_module;
    char **returned;
    i64 *returned_len;
    u32 returned_count, returned_cap;
    u8 busy, park, in_host_call, trap_pending;
    StringDesc string_slot;
    char trap_message[512];
    char trap_text[768];
    u8 deadline_dispatch;  // the deadline ends a handler call with a trap
    // Component objects (objects.cpp).
    ComponentSlot *slots;
    u32 slot_count, slot_cap;
    u32 free_from;  // every slot below it is taken
    u32 generation;
    u8 components, failed, in_call, crashed;
    i64 dispatch_budget;
    u64 dispatch_word;
    char *dispatch_str;
    u64 dispatch_str_len;
    char **flat_strs;
    u64 *flat_lens;
    u32 flat_count;
    HandlerCacheEntry *handlers;
    u32 handler_count, handler_cap;
    // Save and restore (serial.cpp): the callback of the one under way.
    void *serial_user;
    ZirkvmWriteFn serial_fn;
    char restoring[128];
    // Views (view.cpp).
    u8 recording;
    ScriptView building;
    i64 loops[64];
    u32 loop_depth;
    i64 recorded_bytes;
    u64 last_view;
    // The machine of the last run, made ready for the next one (run.cpp):
    // its prepared functions stay, so a start does not prepare them again.
    // It belongs to spare_module; spare_mark is its block list's record.
    VmState *spare_vm;
    HostBlockHeader *spare_mark;
    TacModule *spare_module;
    // The program's `__zirk_init` functions, found once per program.
    u32 *init_list;
    u32 init_list_count;
    TacModule *init_list_module;
    // The function the last start found, and its program.
    u32 last_start_fn;
    TacModule *last_start_module;
    // What the host hook found for each extern of the program (run.cpp),
    // one record per function, made for sites_module.
    HostSite *sites;
    TacModule *sites_module;
    // The allocator of the machine in `vm` when it was made with the host's
    // (null on the C heap); freed after the machine.
    MachineAllocator *vm_allocator;
};

// Heap helpers: a NUL-terminated copy (null when memory runs out; a length
// below 1 gives "").
char *vmapi_dup(const char *text, i64 len);
bool vmapi_grow(void **array, u32 *cap, u32 count, u64 elem, u32 first);

// Contexts: the generated sources of the host modules (false with the fault
// set, or left empty when memory ran out); the fault of the last seal.
bool vmapi_make_host_sources(ZirkvmContext *c);
void vmapi_set_fault(ZirkvmContext *c, const char *module, u32 module_len, const char *fmt, ...);
void vmapi_context_free(ZirkvmContext *c);

// Loading: the resolver and parsed callback of a compile, and the
// store-diagnostic callback; reading a file through the host.
void vmapi_store_diag(const Diagnostic *d, void *user);
void vmapi_store_text(ZirkvmInstance *in, u32 severity, u32 stage, const char *file, u32 line, u32 col, const char *msg);
void vmapi_resolve(void *user, u32 importer_id, const char *importer_path, const AstImport *import, ImportAnswer *answer);
bool vmapi_parsed(void *user, u32 module_id, AstModule *ast);
bool vmapi_read_host(ZirkvmInstance *in, const char *path, u32 len, char **out_text, u64 *out_len);
u64 vmapi_hash(const char *bytes, u64 len);
void vmapi_free_returned(ZirkvmInstance *in);
void vmapi_unload(ZirkvmInstance *in);
void vmapi_end_run(ZirkvmInstance *in);
bool vmapi_make_vm(ZirkvmInstance *in);
void vmapi_clear_error(ZirkvmInstance *in);
void vmapi_cache_release(ZirkvmContext *c, ProgramCacheEntry *e);

// The program check of the context's rules (refusals stored).
bool vmapi_program_check(ZirkvmInstance *in, TacModule *m);

// Component objects: whether the instance is busy (a host entry, a handler
// or a started run), one handler call of the instance's machine (false with
// the last error taken and the crashed flag set), the function of a
// component's handler (-1 none), ending every object, and the serial
// module's two externs.
bool vmapi_busy(const ZirkvmInstance *in);
bool vmapi_handler_call(ZirkvmInstance *in, u32 fn, const u64 *args, u32 argc, bool budget, u64 *out);
i32 vmapi_handler(ZirkvmInstance *in, u32 component, const char *name, u32 len);
void vmapi_end_objects(ZirkvmInstance *in, bool end_handlers);
void vmapi_free_view(ScriptView *v);
void vmapi_take_error(ZirkvmInstance *in);
u64 vmapi_serial_sv(ZirkvmInstance *in, VmState *vm, const u64 *args, u32 argc);
u64 vmapi_serial_vw(ZirkvmInstance *in, VmState *vm, const u64 *args, u32 argc);
bool vmapi_new_string(VmState *vm, const char *text, i64 len, StringDesc *out);

// Host calls.
u64 vmapi_host_hook(VmState *vm, u32 fn, u64 *args, u32 *kinds, u32 argc, void *result);
int vmapi_time_check(VmState *vm);
ZirkvmInstance *vmapi_current();
ZirkvmInstance *vmapi_set_current(ZirkvmInstance *in);

// The spare machine of an instance is dropped (a new program or allocator).
void vmapi_drop_spare(ZirkvmInstance *in);
// A compile arena: the context's spare one or a new one; an arena given back
// (emptied and kept as the spare, or destroyed when there is one).
ZirkArena *vmapi_take_arena(ZirkvmContext *c);
void vmapi_give_arena(ZirkvmContext *c, ZirkArena *a);
