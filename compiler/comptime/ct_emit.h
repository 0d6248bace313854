// `@emit` inside the compile-time engine: the log in which generator code
// records the value of every compile-time point of a template while it
// runs, the generator code made from a template, and the replay that builds
// the emitted declaration from the template and the log afterwards. What
// the engine's other files call of it; the records are private to the
// files of this part (template.cpp, ctlog.cpp, splice.cpp, replay.cpp).
#pragma once

#include "../front/name_index.h"
#include "ct_local.h"

// ---- the log ---------------------------------------------------------------

struct CtFrame;

struct CtLogValue {
    const void *key;  // the template node the value was computed for
    CtValue value;
    u32 uses;
};

struct CtLoopEntry {
    const void *key;  // the loop node
    CtFrame **iters;
    u32 count, cap;
};

struct CtFrame {
    CtLogValue *values;
    u32 count, cap;
    CtLoopEntry *loops;
    u32 loop_count, loop_cap;
    CtFrame *parent;   // the frame holding the loop this frame is an iteration of
    const void *loop;  // that loop; null for the root
};

struct CtLog {
    CtFrame *root, *current;
    CtFrame **frames;
    u32 count, cap;
    u32 missing;
};

CtLog *ct_log_new(void);
void ct_log_free(CtLog *log);
bool ct_log_put(CtLog *log, const void *key, const CtValue *v);  // false when memory ran out
bool ct_log_loop(CtLog *log, const void *key);
bool ct_log_iter(CtLog *log, const void *key);
void ct_log_loop_end(CtLog *log, const void *key);
// The value recorded for the key in the frame or its nearest ancestor (one
// use counted), null when none.
CtValue *ct_frame_get(CtFrame *f, const void *key);
bool ct_frame_iters(CtFrame *f, const void *key, CtFrame ***iters, u32 *count);
// Totals over the frames: values recorded, never fetched; the missing count.
u32 ct_log_stats(const CtLog *log, u64 *values, u64 *unused);

// Reads a value of the type at addr of the machine's memory into a value
// the log keeps (texts copied into the arena); false with *why set when the
// value cannot be read.
bool ct_mem_value(CtRun *run, u64 addr, AstTypeRef *type, CtValue *out, const char **why);

// ---- the per-module emit state -----------------------------------------------

enum CtSiteKind : u32 {
    CT_SITE_VALUE = 0,  // a splice or computed part: `__ct_put_val`
    CT_SITE_BOOL = 1,   // the condition of a comptime if
    CT_SITE_LOOP = 2,   // a comptime for of any form
    CT_SITE_MATCH = 3,  // a comptime match inside a template
    CT_SITE_SEL = 4,    // a comptime match of plain compile-time code
};

struct CtSite {
    u32 kind;
    const void *key;  // the node the log keys the value by
    AstStmt *var;     // CT_SITE_VALUE: the generator's `var` holding the value (its type)
    AstStmt *match;   // CT_SITE_MATCH, CT_SITE_SEL: the comptime match
};

enum : u32 {
    CT_MAX_EMIT_MEMBERS = 32,  // dispatches, vars and props of one component's blocks
    CT_MAX_EMIT_STMTS = 64,    // statements of one `@zirk` block in a function body
    CT_MAX_SPLICE_NAME = 255,
    CT_MAX_LOCAL_NAME = 300,
};

struct CtEmitState {
    AstStmt **emits;  // templates by emit id
    const AstFn **emit_gens;  // the generator each one stands in, or null
    u32 emit_count, emit_cap;
    CtSite *sites;
    u32 site_count, site_cap;
    CtLog **stack;  // logs of the emits in progress
    u32 depth, stack_cap;
    // The owner of the running block (a struct's is the state's current
    // struct): at most one is set.
    AstComponent *cur_component;
    AstThread *cur_thread;
    u8 in_body;  // a block in a function body
    u8 module_block;
    // What the running component block emitted.
    AstCompVar vars[CT_MAX_EMIT_MEMBERS];
    u32 var_count;
    AstProp props[CT_MAX_EMIT_MEMBERS];
    u32 prop_count;
    AstDispatch dispatches[CT_MAX_EMIT_MEMBERS];
    u32 dispatch_count;
    AstStmt *stmts[CT_MAX_EMIT_STMTS];
    u32 stmt_count;
    // Components a module-level block emitted whose own blocks still run.
    AstComponent **added;
    u32 added_count, added_cap;
    // The library of emitted externs (`@emit @link`).
    const char *link;
    u32 link_len;
    // Fresh names of the locals of comptime for iterations.
    const char **renames_old, **renames_new;
    u32 *renames_old_len, *renames_new_len;
    u32 rename_count, rename_cap;
    u32 fresh_counter;
    // Generators of imported modules in the image: the copy, its module and
    // the alias the module being compiled imports it under.
    const AstFn **gen_copies;
    AstModule **gen_modules;
    const char **gen_aliases;
    u32 *gen_alias_lens;
    u32 gen_count, gen_cap;
    // The blocks run so far (and the one running): never a later block.
    const void **ran;
    u32 ran_count, ran_cap;
    // The module-level names of the module, so a replay asks whether a name
    // is free without walking every list: a name not in it is free, one in
    // it is looked up (built on first use, then kept current by the replay).
    NameIndex names;
    u8 names_built;
    // The last declaration appended to each module list.
    void *tails[12];
    // Work of the replays, for tests: nodes built and list entries walked.
    u64 work;
};

// The emit state of the module's run, made on first use; null when memory ran out.
CtEmitState *ct_emit_state(ComptimeState *st);
void ct_emit_free(ComptimeState *st);
// A new build desugars every template again: its ids and sites start anew.
void ct_emit_reset_sites(ComptimeState *st);

// template.cpp: the generator code of an `@emit` statement (plain
// compile-time code the desugarer desugars next), null when memory ran out.
// is_local answers whether a name is a local of the generator (its user
// pointer is user): an emitted var's or let's initialiser made only of
// those, literals and operators is computed by the generator.
typedef bool (*CtLocalFn)(void *user, const char *name, u32 len);
AstStmt *ct_template_produce(ComptimeState *st, AstStmt *emit, const AstFn *generator, CtLocalFn is_local, void *user);
// The typed put `{ var __ctpK = V; __ct_put_val(K, &__ctpK as i64); }` of an
// already desugared value; records the var on the site.
AstStmt *ct_put_block(ComptimeState *st, i64 site, AstExpr *value, SrcLoc at);
// A comptime match outside a template as plain compile-time code: the arm
// is chosen by `__ct_match_sel`.
AstStmt *ct_match_select(ComptimeState *st, AstStmt *match);
i64 ct_site_add(ComptimeState *st, u32 kind, const void *key, AstStmt *match);

// The logs of emits a run left open are freed down to the given depth.
void ct_emit_unwind(ComptimeState *st, u32 depth);
u32 ct_emit_depth(ComptimeState *st);

// generators.cpp: the pub `@zirk fn`s of the modules a module imports whole,
// as desugared copies named `alias.name` for its image (their templates
// emit into the module that calls them).
u32 ct_import_generator_count(const AstModule *m);
u32 ct_import_generators(ComptimeState *st, AstFn **out, u32 room);
// The module and alias of an imported generator's copy; false for others.
bool ct_import_generator_of(ComptimeState *st, const AstFn *copy, AstModule **module, const char **alias, u32 *alias_len);

// later.cpp: a failure for want of names some later `@zirk` block emits
// is explained (true) with the block; fn names the function that could not
// run, or is null for the block itself.
void ct_emit_note_run(ComptimeState *st, const void *key);
bool ct_say_later(ComptimeState *st, const char *fn, u32 fn_len, SrcLoc fail, const char *const *names, const u32 *lens,
                  const SrcLoc *uses, u32 count);
// The name a message says is missing ("'x' is not defined", "unknown type
// 'T'"), or null.
const char *ct_missing_name(const char *msg, u32 *len);

// intrinsics of `@emit`: true when f is one (its result in *result).
bool ct_emit_intrinsic(CtRun *run, const TacFn *f, const u64 *args, u32 argc, u64 *result);

// replay.cpp: builds the declaration of emit `id` from its log; false after
// an error was reported.
bool ct_replay(CtRun *run, u32 id, CtLog *log);
// The arm of a comptime match the type value chooses; -1 after an error.
i64 ct_match_arm_index(ComptimeState *st, const AstStmt *match, i64 type_value);

// ---- replay internals (splice.cpp, replay.cpp) --------------------------------

// One replay: the template, its log and what the splices of its copy are
// looked up in. A scope of the copy is a log frame: the root, or one
// iteration of a comptime for.
struct CtReplay {
    CtRun *run;
    ComptimeState *st;
    CtEmitState *es;
    ZirkArena *arena;
    AstStmt *emit;
    CtLog *log;
    const AstFn *generator;  // the `@zirk fn` the emit stands in, or null
    SrcLoc call_site;        // where that generator was called
    AstModule *gen_module;   // an imported generator's module, and the alias it is imported under
    const char *gen_alias;
    u32 gen_alias_len;
    u8 fresh;                // fresh names for the locals declared now
    // An imported generator's template: its names of its module's functions
    // and consts are resolved there, except the names the template declares.
    u8 gen_names;
    const char **gen_locals;
    u32 *gen_local_lens;
    u32 gen_local_count;
};

bool rp_failed(CtReplay *r);
void rp_error(CtReplay *r, SrcLoc at, const char *message);
// The value logged for a template node; false after reporting it missing.
bool rp_value(CtReplay *r, CtFrame *f, const void *key, SrcLoc at, CtValue *out);
bool rp_iters(CtReplay *r, CtFrame *f, const void *key, SrcLoc at, CtFrame ***iters, u32 *count);
// A name with its `${#N}` splices filled in (the name itself when it holds none).
const char *rp_name(CtReplay *r, CtFrame *f, const char *name, u32 len, u32 *out_len);
// A whole-splice name `${#N}`: its point's value; false when it is none.
bool rp_whole(CtReplay *r, CtFrame *f, const char *name, u32 len, CtValue *out);
AstTypeRef *rp_type(CtReplay *r, CtFrame *f, AstTypeRef *t);
AstExpr *rp_expr(CtReplay *r, CtFrame *f, AstExpr *e);
AstStmt *rp_stmts(CtReplay *r, CtFrame *f, AstStmt *s);
AstFn *rp_fn(CtReplay *r, CtFrame *f, const AstFn *t);
AstField *rp_fields(CtReplay *r, CtFrame *f, const AstField *fields, u32 count);
AstAttrUse *rp_attrs(CtReplay *r, CtFrame *f, const AstAttrUse *attrs, u32 count);
// A value as a literal of the type (null: no literal form).
AstExpr *rp_value_expr(CtReplay *r, const CtValue *v, SrcLoc at, AstTypeRef *type);
bool rp_ident_ok(const char *name, u32 len);

// generators.cpp: a name an imported generator's code uses, resolved in the
// generator's module gm (imported as alias): an identifier naming one of its
// consts becomes the const's literal, one naming a function (or a const
// without a literal) the caller's alias.name; 1 when rewritten, 0 when the
// module declares no such name, -1 with *why when the call site cannot name
// it (not pub) or memory ran out.
int ct_gen_name_at(ComptimeState *st, AstModule *gm, const char *alias, u32 alias_len, AstExpr *e, const char **why);
const AstFn *ct_gen_module_fn(const AstModule *m, const char *n, u32 len);
const AstConst *ct_gen_module_const(const AstModule *m, const char *n, u32 len);
// Prepares the replay of an imported generator's template for that: the
// names the emitted declaration declares (parameters, locals); false when
// its names are left as written (a component or thread template, or memory
// ran out). ct_gen_template_done frees them.
bool ct_gen_template_names(CtReplay *r);
void ct_gen_template_done(CtReplay *r);
// Whether the template declares the name.
bool ct_gen_template_declares(const CtReplay *r, const char *n, u32 len);

// refusals.cpp: calls compile-time code cannot make. A record: the call;
// the generator given a function where it takes none and the index of that
// parameter (null: a call); the `type` parameter the called parameter's type
// names (null: a call through a local holding a function); the called name.
struct CtRefusal {
    const AstExpr *call;
    const char *text;  // a message of its own (a function argument of a generator), at `at`
    SrcLoc at;
    const AstFn *generator;
    u32 param;
    const char *type_param;
    u32 type_param_len;
    const char *callee;
    u32 callee_len;
};
const char *ct_refusal_msg(ZirkArena *arena, const CtRefusal *r);
// The first refused call of the code of gen (null: a block) whose functions
// are m's (null: the module being compiled); *at, when given, the link to
// the statement of the list holding it.
bool ct_refusal_find(ComptimeState *st, const AstModule *m, const AstFn *gen, AstStmt *body, CtRefusal *out, AstStmt ***at);
// The desugared code stops at its first refused call with the refusal;
// false when memory ran out.
bool ct_refusals_apply(ComptimeState *st, const AstFn *gen, AstStmt *body);
// The generator of that name (an imported one as alias.name) calls its
// function parameter whose type names a `type` parameter: reported (true),
// with the note at site, where it was called.
bool ct_refusal_of_fn(ComptimeState *st, const char *name, u32 len, SrcLoc site);

// genargs.cpp: the text of a written type as messages show it (bounded:
// never more than cap - 1 bytes, NUL-terminated); an absent type is "void".
struct CtText {
    char *buf;
    u32 len, cap;
};
const char *ct_type_ref_text(const AstTypeRef *t, CtText *out);
// Whether a name is a local of the code holding a function.
typedef bool (*GaLocalFn)(void *user, const char *name, u32 len);
// A call of a generator whose function parameters are given something that
// is no function compile-time code can hand on, or a function of another
// signature: the message (and *where, the argument); null when it is none.
const char *ct_gen_args_check(ComptimeState *st, const AstExpr *call, GaLocalFn is_handle, void *user, SrcLoc *where);

// fninfo.cpp: the arguments of the first use of the attribute in the set
// (the attribute's getter): 1 with a struct of the declared parameters and
// the use's arguments (none when the use gave fewer), or the use itself
// when the declaration is unknown; 0 when no use is that attribute; -1 after
// an error reported at `at` (a marker attribute has nothing to read).
int ct_attrs_args(ComptimeState *st, const CtValue *set, const CtValue *attr, SrcLoc at, CtValue *out);

// generators.cpp: the alias under which the module being compiled names the
// module that the generator's module gm imports as `alias`: its own import
// of the same plain module name, or an import path@gen added to it (once);
// null when gm is the module itself or imports it by a relative path.
const char *ct_gen_import_alias(ComptimeState *st, AstModule *gm, const char *alias, u32 len, u32 *out_len);
