/* zirkvm100: the embedding API. A host creates a context, declares the host
 * modules scripts may import and the native entry of each host function,
 * seals it, then creates instances that load scripts from source and run them
 * under a time budget. Every function uses the platform's C calling
 * convention; texts are a pointer and a signed byte length (below 1 is the
 * empty text); answers are small integer codes, 0 meaning success. Texts
 * handed back are owned by the instance until the next call that replaces
 * them. This header is the whole API. */
#ifndef ZIRKVM100_H
#define ZIRKVM100_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(ZIRKVM_BUILDING)
#define ZIRKVM_API __declspec(dllexport)
#else
#define ZIRKVM_API __declspec(dllimport)
#endif
#else
#define ZIRKVM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZirkvmContext ZirkvmContext;
typedef struct ZirkvmInstance ZirkvmInstance;

/* Limits of every run in a context; 0 means no limit. */
typedef struct ZirkvmLimits {
    int64_t memory_bytes;
    int64_t call_depth;
    int64_t loop_iterations;
    int64_t instructions;
    int64_t string_length;
} ZirkvmLimits;

/* Constructs a context allows its scripts (a clear bit refuses them). */
enum {
    ZIRKVM_ALLOW_AGGREGATES = 0x1,
    ZIRKVM_ALLOW_ENUMS = 0x2,
    ZIRKVM_ALLOW_LOOPS = 0x4,
    ZIRKVM_ALLOW_RECURSION = 0x8,
    ZIRKVM_ALLOW_ALLOCATION = 0x10,
    ZIRKVM_ALLOW_DEFER = 0x20,
    ZIRKVM_ALLOW_REGIONS = 0x40,
    ZIRKVM_ALLOW_COMPTIME = 0x80,
    ZIRKVM_ALLOW_POINTERS = 0x200,
    ZIRKVM_ALLOW_ASM = 0x400,
    ZIRKVM_ALLOW_THREADS = 0x800, /* never allowed: seal refuses it */
    ZIRKVM_ALLOW_LINK = 0x1000
};

/* Results of __zirkvm_context_seal. */
enum {
    ZIRKVM_SEAL_OK = 0,
    ZIRKVM_SEAL_ABOVE_PARENT = 1,
    ZIRKVM_SEAL_DUPLICATE_HOST = 2,
    ZIRKVM_SEAL_NO_STDLIB = 3,
    ZIRKVM_SEAL_NOT_A_DIRECTORY = 4,
    ZIRKVM_SEAL_THREADS = 5,
    ZIRKVM_SEAL_HOST_SOURCES = 6
};

/* Results of __zirkvm_instance_start. */
enum { ZIRKVM_START_READY = 0, ZIRKVM_START_NO_PROGRAM = 1, ZIRKVM_START_NO_FUNCTION = 2, ZIRKVM_START_BAD_SIGNATURE = 3 };

/* Results of __zirkvm_instance_run. */
enum {
    ZIRKVM_RUN_NOT_RUNNABLE = 0,
    ZIRKVM_RUN_SUSPENDED = 1,
    ZIRKVM_RUN_PARKED = 2,
    ZIRKVM_RUN_FINISHED = 3,
    ZIRKVM_RUN_FAILED = 4
};

/* Kinds of the last error (part 2 of __zirkvm_error). */
enum {
    ZIRKVM_ERR_TRAP = 1,
    ZIRKVM_ERR_ITERATIONS = 2,
    ZIRKVM_ERR_INSTRUCTIONS = 3,
    ZIRKVM_ERR_MEMORY = 4,
    ZIRKVM_ERR_CALL_DEPTH = 5,
    ZIRKVM_ERR_STRING_LENGTH = 6,
    ZIRKVM_ERR_HOST_TRAP = 7,
    ZIRKVM_ERR_DISPATCH_TIME = 8
};

/* Stages of a stored diagnostic (part 2 of __zirkvm_diag, word 0). */
enum { ZIRKVM_STAGE_PARSE = 1, ZIRKVM_STAGE_COMPILE = 2, ZIRKVM_STAGE_RULES = 3, ZIRKVM_STAGE_IMPORT = 4 };

/* A host function. `args` holds one word per argument (a string parameter
 * passes two: its byte pointer and its length). `result` is 8 zeroed words:
 * word 0 is the result; for an optional or `T or E` result word 0 is the
 * tag (1: a value, resp. 1: an error) and word 1 the value or error, a
 * string payload being the first string given with __zirkvm_return_string.
 * Setting word 6 to 1 and word 7 to a NUL-terminated message makes the
 * script trap. A string result is given with __zirkvm_return_string.
 * A function with a struct, tagged-union, array or optional parameter, or a
 * struct, tagged-union or array result, receives its values as slots: every
 * 64-bit slot of the parameters in order (a float as its bits, a tagged
 * union as its tag and then the slots of each variant), then each of their
 * strings as pointer and length; it writes the result's slots from
 * result[8] on and gives the result's strings, in order, with
 * __zirkvm_return_string. Scripts run from a context load the libraries
 * they link from the folder of this library. */
typedef void (*ZirkvmNativeFn)(uint64_t *args, uint64_t *result);

/* Reads a module a script imports by a bare name: nonzero when it exists,
 * its text handed back with __zirkvm_return_string during the call. */
typedef int64_t (*ZirkvmReadFileFn)(void *callback_user, void *instance_user, const char *path, uint32_t path_len);

typedef void *(*ZirkvmAllocFn)(void *user, uint64_t shared, uint64_t size, uint64_t alignment);
typedef void (*ZirkvmFreeFn)(void *user, uint64_t shared, void *block, uint64_t size);

/* Contexts. Configure, then seal, then create instances. Configuration calls
 * on a sealed context are ignored (add_host answers -1). Destroying a
 * context whose instances are alive is deferred until the last one goes. */
ZIRKVM_API ZirkvmContext *__zirkvm_context_create(const char *name, int64_t name_len, uint32_t flags,
                                                  const ZirkvmLimits *limits);
ZIRKVM_API int64_t __zirkvm_context_add_host(ZirkvmContext *c, const char *name, int64_t name_len, const char *iface,
                                             int64_t iface_len);
ZIRKVM_API void __zirkvm_context_add_entry(ZirkvmContext *c, int64_t host, const char *fn, int64_t fn_len,
                                           ZirkvmNativeFn entry);
ZIRKVM_API void __zirkvm_context_add_module(ZirkvmContext *c, const char *name, int64_t len);
ZIRKVM_API void __zirkvm_context_add_search(ZirkvmContext *c, const char *dir, int64_t len);
ZIRKVM_API void __zirkvm_context_set_stdlib(ZirkvmContext *c, const char *dir, int64_t len, uint64_t relative_imports);
ZIRKVM_API int32_t __zirkvm_context_seal(ZirkvmContext *c, const ZirkvmContext *parent);
ZIRKVM_API const char *__zirkvm_context_fault(const ZirkvmContext *c, uint64_t *out_len);
ZIRKVM_API uint64_t __zirkvm_context_live(ZirkvmContext *c);
ZIRKVM_API void __zirkvm_context_destroy(ZirkvmContext *c);

/* Instances. Creating one needs a sealed context (else null). */
ZIRKVM_API ZirkvmInstance *__zirkvm_instance_create(ZirkvmContext *c, void *user, ZirkvmReadFileFn read_file,
                                                    void *callback_user);
ZIRKVM_API int32_t __zirkvm_instance_allocator(ZirkvmInstance *in, ZirkvmAllocFn alloc, void *alloc_user,
                                               ZirkvmFreeFn free_fn, void *free_user, uint64_t shared);
/* 0 loaded; -1 refused or out of memory; n > 0: n error diagnostics stored.
 * Loads from several threads are safe (compiles take turns). */
ZIRKVM_API int64_t __zirkvm_instance_load(ZirkvmInstance *in, const char *source, int64_t source_len, const char *path,
                                          int64_t path_len);
ZIRKVM_API uint32_t __zirkvm_diag_count(ZirkvmInstance *in);
/* Part 0 the message, 2 the five words {stage, line, column, 0, not-an-error}
 * into `out`, any other the file; for texts the length goes to out[0]. */
ZIRKVM_API const char *__zirkvm_diag(ZirkvmInstance *in, int64_t index, uint64_t part, uint64_t *out);
ZIRKVM_API const void *__zirkvm_debug_program(ZirkvmInstance *in);

/* Running. */
/* Every start runs as on a new machine: the globals at their initial values,
 * nothing of the runs before. The instance keeps its machine's prepared
 * functions between runs of one program (given up with a new program, a new
 * allocator and the instance); under a host allocator every block of a run
 * goes back to the host when the run ends. */
ZIRKVM_API int32_t __zirkvm_instance_start(ZirkvmInstance *in, const char *fn, uint32_t fn_len);
ZIRKVM_API int32_t __zirkvm_instance_run(ZirkvmInstance *in, int64_t budget_us);
ZIRKVM_API int64_t __zirkvm_exit_code(ZirkvmInstance *in);
/* Part 0 the message, 2 {kind, line, column, frame count} into `out`, any
 * other the file. */
ZIRKVM_API const char *__zirkvm_error(ZirkvmInstance *in, uint64_t part, uint64_t *out);
ZIRKVM_API const char *__zirkvm_frame(ZirkvmInstance *in, int64_t index, uint64_t part, uint64_t *out);
ZIRKVM_API void __zirkvm_instance_reset(ZirkvmInstance *in);
ZIRKVM_API void *__zirkvm_instance_user(ZirkvmInstance *in);
ZIRKVM_API void __zirkvm_instance_destroy(ZirkvmInstance *in);

/* Inside a host function. __zirkvm_host_trap records the message and
 * returns; the host function then returns at once and the script traps when
 * it does (host frames are never skipped). Outside a host function it writes
 * the message to standard error and ends the process with code 101. */
ZIRKVM_API int64_t __zirkvm_return_string(const char *text, int64_t len);
ZIRKVM_API void __zirkvm_host_trap(const char *message, uint32_t len);
ZIRKVM_API int32_t __zirkvm_park(void);
ZIRKVM_API void *__zirkvm_caller(uint64_t *has_instance);
ZIRKVM_API int32_t __zirkvm_in_host_call(void);

/* Component objects. A host spawns objects of the components a script
 * declares and holds them by handle; dispatches call their handlers by name. */
ZIRKVM_API int64_t __zirkvm_spawn(ZirkvmInstance *in, const char *component, uint32_t len);
ZIRKVM_API void __zirkvm_despawn(ZirkvmInstance *in, uint64_t handle);
ZIRKVM_API const char *__zirkvm_type_of(ZirkvmInstance *in, uint64_t handle, uint64_t *out_len);

/* Results of __zirkvm_dispatch and __zirkvm_dispatch_flat. */
enum {
    ZIRKVM_DISPATCH_DONE = 0,
    ZIRKVM_DISPATCH_BAD_HANDLE = 1,
    ZIRKVM_DISPATCH_BUSY = 2,
    ZIRKVM_DISPATCH_FAILED = 3,
    ZIRKVM_DISPATCH_TIME = 4,
    ZIRKVM_DISPATCH_NOT_FOUND = 5 /* the component has no such handler */
};

/* `kinds` has `count` characters: one per argument after the object, then
 * one for the result; 's' is a string (two values: byte pointer, length),
 * any other a 64-bit word. `count` counts the object and the arguments. */
ZIRKVM_API int32_t __zirkvm_dispatch(ZirkvmInstance *in, uint64_t handle, const char *name, uint32_t len, const char *kinds,
                                     uint64_t count, const uint64_t *values);
ZIRKVM_API uint64_t __zirkvm_dispatch_result(ZirkvmInstance *in);
ZIRKVM_API const char *__zirkvm_dispatch_string(ZirkvmInstance *in, uint64_t *out_len);
ZIRKVM_API int32_t __zirkvm_dispatch_crashed(ZirkvmInstance *in);
ZIRKVM_API int64_t __zirkvm_set_dispatch_budget(ZirkvmInstance *in, int64_t budget_us);
/* Queues a string argument of this thread's next flat dispatch: its 1-based
 * position, 0 when the queue cannot grow. */
ZIRKVM_API int64_t __zirkvm_dispatch_arg(const char *text, int64_t len);
/* Calls the handler's flat wrapper: argument slots in, result slots out, then
 * per string result its byte pointer and length (valid until the next flat
 * dispatch). The queued strings are its string arguments; the queue is
 * emptied whatever the outcome. */
ZIRKVM_API int32_t __zirkvm_dispatch_flat(ZirkvmInstance *in, uint64_t handle, const char *name, uint32_t len,
                                          const int64_t *args, uint64_t slot_count, int64_t string_count, int64_t *out,
                                          int64_t result_slots, int64_t result_strings);

/* Saving and restoring objects through a stream of named records. */
typedef struct ZirkvmSerialRecord {
    const char *name; /* not NUL-terminated */
    uint64_t name_len;
    uint64_t a, b;
    uint64_t answer; /* 0 before the call; a read's value */
} ZirkvmSerialRecord;

/* Operations of the serial callback. */
enum {
    ZIRKVM_SV_BEGIN = 0,
    ZIRKVM_SV_END = 1,
    ZIRKVM_SV_INTEGER = 2,
    ZIRKVM_SV_UNSIGNED = 3,
    ZIRKVM_SV_REAL = 4,
    ZIRKVM_SV_BOOLEAN = 5,
    ZIRKVM_SV_TEXT = 6,
    ZIRKVM_SV_ENTER = 10,
    ZIRKVM_SV_LEAVE = 11,
    ZIRKVM_SV_READ_INTEGER = 12,
    ZIRKVM_SV_READ_UNSIGNED = 13,
    ZIRKVM_SV_READ_REAL = 14,
    ZIRKVM_SV_READ_BOOLEAN = 15,
    ZIRKVM_SV_READ_TEXT = 16 /* hand the text back with __zirkvm_return_string */
};

typedef int64_t (*ZirkvmWriteFn)(void *user, int64_t op, ZirkvmSerialRecord *record);
/* 0 saved; 1 invalid handle; 2 busy; 3 the object's state cannot be saved;
 * 4 its save failed (the last error tells). */
ZIRKVM_API int32_t __zirkvm_save(ZirkvmInstance *in, uint64_t handle, void *user, ZirkvmWriteFn fn);
/* The new object's handle, or -1 no program or no component of the saved
 * type; -2 not spawnable; -3 the stream lacks what a save writes, or the
 * load refused it; -4 out of memory; -5 busy; -6 a handler trapped. */
ZIRKVM_API int64_t __zirkvm_restore(ZirkvmInstance *in, void *user, ZirkvmWriteFn fn);

/* Views. `kinds` lists the widget kinds the host knows, one a line. 0 built;
 * 1 invalid handle; 2 busy; 3 the recorder trapped or a widget is unknown;
 * 4 the dispatch budget ran out; 5 no view, or a node of another view;
 * 6 the memory limit. */
ZIRKVM_API int32_t __zirkvm_view_build(ZirkvmInstance *in, uint64_t handle, const char *view, uint64_t view_len,
                                       const char *kinds, int64_t kinds_len);
ZIRKVM_API uint64_t __zirkvm_view_count(ZirkvmInstance *in);
/* The node's values (its 64-bit props, then a pointer and a length per string
 * prop); `out` gets {kind index, identity, parent identity, widget name
 * pointer, its length}. */
ZIRKVM_API const uint64_t *__zirkvm_view_node(ZirkvmInstance *in, int64_t index, uint64_t *out);
/* The handler id an event of a node is bound to; -1 none; -2 no such node. */
ZIRKVM_API int64_t __zirkvm_view_handler(ZirkvmInstance *in, uint64_t handle, uint64_t identity, const char *widget,
                                         uint64_t widget_len, const char *event, uint64_t event_len);

#ifdef __cplusplus
}
#endif

#endif
