// What the files of the compile-time engine share among themselves: the
// per-module state, the image and its entries, one run's record, and the
// helpers each file offers the others. Callers outside the engine use
// comptime.h alone.
#pragma once

#include <cstdarg>

#include "../tac/tac.h"
#include "../vm/vm.h"
#include "comptime.h"

struct ComptimeState;
struct CtEmitState;

// A value the engine builds for compile-time code (a TypeInfo, say): kind 0
// integer, 1 float, 2 bool, 3 string (text, count bytes), 4 none, 5 type,
// 6 struct (members, count), 7 list (items, count), 8 attribute (members
// "module", "name", "__params", "__decl" as a struct), 9 function (fn: the
// declaration), 10 module (text, count: the import alias; module: the
// imported module).
struct CtValue;
struct CtMember {
    const char *name;
    u32 name_len;
    CtValue *value;
};
struct CtValue {
    u32 kind;
    u32 count;
    union {
        i64 i;
        double f;
        const char *text;
        CtMember *members;
        CtValue *items;
        const AstFn *fn;
    };
    AstModule *module;
};

// Building values in the state's arena (vbuild.cpp): a builder records that
// memory ran out and every value made after that is none. Kinds: 0 integer,
// 2 bool, 3 text (its bytes a range intrinsics may read), 4 none, 5 type,
// 6 struct (members put in order), 7 list.
struct CtVb {
    ComptimeState *st;
    bool failed;
};
struct CtSv {
    CtValue value;
};
CtValue *ct_vals(CtVb *b, u32 n);  // n zeroed values, null for 0
CtValue ct_v_kind(u32 kind, i64 i);
CtValue ct_v_none();
CtValue ct_v_int(i64 i);
CtValue ct_v_bool(bool x);
CtValue ct_v_type(i64 t);  // none for a negative type
CtValue ct_v_text(CtVb *b, const char *p, u32 n);
CtValue ct_v_list(CtValue *items, u32 n);
CtSv ct_v_struct(CtVb *b, u32 n, u32 kind = 6);  // room for n members
void ct_v_put(CtVb *b, CtSv *s, const char *name, CtValue v);

// An argument that names a function, module or attribute, written in
// compile-time code: the intrinsic that makes its handle resolves it when
// the code runs (param 1 marks the argument of `@module_api`).
struct CtHandleArg {
    AstExpr *expr;
    u32 param;
};

// What makes a registry entry equal to another: constructed types (pointer,
// slice, array, optional, function) are interned by their kind, inner entry,
// flags and length, so two equal types have one type value.
struct CtTypeKey {
    u32 kind;          // TypeRefKind of the entry
    i64 inner;         // registry index of the pointee, element or payload; -1 none
    u8 is_const, is_volatile;
    u64 length;        // arrays
    const char *name;  // the name compile-time code sees (generated for constructed types)
    u32 name_len;
    // Function types: the parameters' and the result's type values (result
    // 0, void, when there is none).
    const i64 *params;
    u32 param_count;
    i64 result;
};

// One piece of compile-time code and its entry function in the image.
struct CtEntry {
    const void *key;       // the const, or the `@zirk` block statement
    AstConst *konst;       // null for blocks
    AstFn *fn;             // "__ctentry_N"
    SrcLoc loc;
    u8 checks;             // the entry function type-checked in the last build
    const char *refusal;   // why the desugarer could not make it run (the engine lacks it yet)
    SrcLoc refusal_loc;
};

// An error of the image's check or lowering, and the image function it lies in.
struct CtUnitError {
    AstFn *owner;
    SrcLoc loc;
    const char *message;
};

// A function of the image that does not check: calling it stops the run
// with its errors.
struct CtNotReady {
    const char *name;
    u32 name_len;
    const char *messages[8];
    SrcLoc locs[8];
    u32 count;
};

// A module's compile-time image: built once and rebuilt only when what it
// was built from changed.
struct CtImage {
    u64 generation, built_generation;
    u8 built, failed, lowering_failed;
    CtEntry *entries;
    u32 entry_count;
    AstFn **fns;  // the image's functions in image order
    u32 fn_count;
    CtUnitError *errors;
    u32 error_count, error_cap;
    CtNotReady *unready;
    u32 unready_count, unready_cap;
    TacModule *tac;
    ZirkArena *merged_arena;  // the merge with the dependencies made tac in it
    VmState *vm;              // kept between runs of the same tac
    // A check's image: the compile-time functions the desugarer could not
    // make run (owner, where, why).
    CtUnitError *refusals;
    u32 refusal_count, refusal_cap;
};

// A byte range the machine's program may read or write.
struct CtRange {
    const u8 *p;
    u64 n;
};

// One run of an entry in the machine.
struct CtRun {
    ComptimeState *st;
    CtImage *img;
    VmState *vm;
    AstTypeRef *const_type;  // the `@zirk const` being run
    AstExpr *const_value;    // the literal `__ct_result` made
    const char *reason;      // why the value has no literal
    const char *error;       // the first recorded error
    SrcLoc error_loc;
    u8 reported;             // the error was reported where it arose
    i64 not_ready;           // index given to __ct_not_ready, -1 none
    SrcLoc not_ready_site;
    u32 depth;               // __ct_enter without __ct_leave
    i64 calls[256];          // compile-time function ids of the running calls, outermost first
    SrcLoc call_sites[256];  // where each of them was called
    i64 bound[64];           // type values bound by __ct_fn_bind_type
    u8 bound_set[64];
    u8 *gate_ok;             // per image function: it passed the gate
    u8 *var_globals;         // per image global: a module-level `var` of the module
    const char *call_note;   // "in F, called here" for the function the gate refused
    SrcLoc note_loc;
};

struct CtAttrGetter {
    const AstAttrDecl *decl;
    AstStruct *record;
    AstFn *fn;
};

struct ComptimeState {
    ZirkArena *arena;
    AstModule *module;
    AstModule *const *deps;
    u32 dep_count;
    DiagFn diag;
    void *user;
    u8 failed;
    SrcLoc last_error;
    CtImage *image;
    AstConst *current_const;
    // Blocks of bytes the engine made that compile-time code may read
    // (embedded files, names): grows by doubling from 64.
    CtRange *engine_ranges;
    u32 range_count, range_cap;
    // Type references written in compile-time code (the argument of
    // __ct_type_named) and the type registry: a type value is an index into
    // the registry, 0 to 13 the primitives. Both grow by doubling from 64.
    AstTypeRef **type_refs;
    u32 type_ref_count, type_ref_cap;
    AstModule *prelude;  // parsed once for the records values are stored as
    AstTypeRef **types;
    CtTypeKey *type_keys;  // one per entry of types
    u32 type_count, type_cap;
    CtEmitState *emit;  // `@emit` templates, their logs and the running block's output (ct_emit.h)
    // The declaration whose `@zirk` block runs, and the lists the members it
    // emits go to (attached only while such a block runs; the emitter
    // reports a block that emits more than a list holds): a struct's fields
    // (128), a component constraint's dispatches, vars and props (32 each).
    AstStruct *current_struct;
    AstTypeRef *current_constraint;
    AstField *field_out;
    u32 field_out_count, field_out_cap;
    AstDispatch *dispatch_out;
    u32 dispatch_out_count, dispatch_out_cap;
    AstCompVar *var_out;
    u32 var_out_count, var_out_cap;
    AstProp *prop_out;
    u32 prop_out_count, prop_out_cap;
    // The generator whose expansion runs (null outside a generator call),
    // its module's qualifier and where it was called: an error outside the
    // call's own text gets the note "in m.gen, called here" there.
    // Handles: a function, module or attribute value is the 1-based index
    // of its value here; attribute sets (the `__attrs` of a record) are
    // 1-based indexes into their table. All grow by doubling from 64.
    CtValue *handles;
    SrcLoc *handle_locs;
    u32 handle_count, handle_cap;
    CtHandleArg *handle_args;
    u32 handle_arg_count, handle_arg_cap;
    CtValue *attr_sets;
    u32 attr_set_count, attr_set_cap;
    // `v.attr(A)` getters the desugarer made: the attribute's declaration,
    // the record its arguments are read into and the function that reads
    // them (both added to the image). Emptied before each build.
    CtAttrGetter *attr_getters;
    u32 attr_getter_count, attr_getter_cap;
    const char *gen_name;
    u32 gen_name_len;
    const char *gen_module;
    u32 gen_module_len;
    SrcLoc call_site;
    // While a template of an imported module's generator is replayed: that
    // module and the alias the module being compiled imports it under (null
    // and empty otherwise). Emitted dispatch signatures are qualified by it.
    AstModule *gen_origin;
    const char *gen_origin_alias;
    u32 gen_origin_alias_len;
    SrcLoc last_note;  // zero when no note was given for the last error
    // The prelude's lists as parsed (prelude.cpp): the 1-based index of an
    // entry of the engine's cache (0 none), or the state's own entry when no
    // host is installed.
    u32 prelude_slot;
    struct CtPreludeEntry *prelude_own;
};

// settings.cpp
int ct_error(ComptimeState *st, SrcLoc loc, const char *message);
// Whether loc lies in the call's own text: same file, same line, at or after
// the call's column.
bool ct_loc_within_call(SrcLoc loc, SrcLoc call);
const char *ct_fmt(ZirkArena *arena, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
const char *ct_vfmt(ZirkArena *arena, const char *fmt, va_list ap);  // ct_fmt of an argument list
void ct_note(ComptimeState *st, SrcLoc loc, const char *message);
void ct_count_build(void);
void ct_count_vm(void);

// qualify.cpp: while a generator of another module (named with an alias)
// runs, a bare name of a struct, enum or tagged union declared in that module
// becomes alias.Name; arrays and optionals are rebuilt around their element,
// error unions around both types; other kinds are returned as they are, as is
// everything outside such a generator or nested more than 16 deep. Memory
// running out sets the failure flag and leaves the reference as it was.
bool ct_qualifies(const ComptimeState *st);
AstTypeRef *ct_qualify_type(ComptimeState *st, AstTypeRef *t, u32 depth);
// The emitted dispatch's parameter and result types so qualified (on a copy
// of its parameter array).
void ct_qualify_dispatch(ComptimeState *st, AstDispatch *d);

// prelude.cpp
AstModule *ct_prelude_parse(ZirkArena *arena);
// The prelude of the state's builds, its lists linked as parsed: taken from
// the engine's cache when a build in the same arena made one (with the
// compile driver's host installed), parsed otherwise. Null when memory ran
// out. Release gives a cache entry back at the end of the module's run.
AstModule *ct_prelude_use(ComptimeState *st);
void ct_prelude_release(ComptimeState *st);

// desugar.cpp: copies compile-time code with its builtins made intrinsic
// calls; null with *why (and *where) set when it holds what cannot run yet.
AstStmt *ct_dz_block(ComptimeState *st, AstStmt *block, const AstFn *generator, const char **why, SrcLoc *where);
AstExpr *ct_dz_expr(ComptimeState *st, AstExpr *e, const char **why, SrcLoc *where);

// types.cpp: the type registry
i64 ct_type_ref_add(ComptimeState *st, AstTypeRef *t);  // index of the reference, -1 when memory ran out
i64 ct_type_value(ComptimeState *st, AstTypeRef *t);     // registry index, -1 for no type
// The same, reporting at `at` why a name has no type (an alias more than
// 64 deep: "type alias 'A' is recursive").
i64 ct_type_value_at(ComptimeState *st, AstTypeRef *t, SrcLoc at);
AstTypeRef *ct_type_at(ComptimeState *st, i64 v);        // null for an invalid type value
// kind is the prelude's TypeKind (4 pointer, 5 slice, 6 array, 7 function,
// 8 optional); -1 for an invalid inner type, another kind or a negative length.
i64 ct_type_make(ComptimeState *st, i64 kind, i64 inner, bool is_const, bool is_volatile, i64 length);
i64 ct_type_inner(ComptimeState *st, i64 v);  // -1 when the type has no inner type
// The function type of these parameter and result type values (result 0:
// void), one value for equal signatures; -1 for more than 64 parameters or
// an invalid type value.
i64 ct_type_fn(ComptimeState *st, const i64 *params, u32 n, i64 result);
const char *ct_type_name(ComptimeState *st, i64 v, u32 *len);
bool ct_type_has_field(ComptimeState *st, i64 v, const char *name, u32 len);
bool ct_type_has_method(ComptimeState *st, i64 v, const char *name, u32 len);
i64 ct_type_field_type(ComptimeState *st, i64 v, const char *name, u32 len);  // -2 no such field, -1 no type value
// Whether the name is a primitive or a type the module declares; whether the
// module declares it (struct, enum, alias, tagged union, union or component).
bool ct_names_type(const AstModule *m, const char *name, u32 len);
bool ct_declares_type(const AstModule *m, const char *name, u32 len);
void ct_types_free(ComptimeState *st);
// A `q.T` registry name the module being compiled declares nothing of,
// where q is an import of it (one the compile added for a generator's code):
// T as the imported module declares it (one of the declarations set).
struct CtForeignType {
    AstModule *home;
    const char *alias;
    u32 alias_len;
    AstStruct *s;
    AstEnum *e;
    AstUnion *u;
    AstTagged *g;
};
bool ct_foreign_type(ComptimeState *st, const AstTypeRef *t, CtForeignType *out);
// A type written in the foreign type's module as the module being compiled
// names it: that module's own types qualified by the alias, its imports'
// types by the alias the module being compiled imports them under.
AstTypeRef *ct_foreign_ref(ComptimeState *st, const CtForeignType *f, AstTypeRef *t, u32 depth);
AstExpr *ct_x_call(ZirkArena *arena, const char *name, SrcLoc at, u32 argc, AstExpr **args);
AstExpr *ct_x_int(ZirkArena *arena, i64 v, SrcLoc at);
AstExpr *ct_x_ident(ZirkArena *arena, const char *name, SrcLoc at);
AstExpr *ct_x_addr_i64(ZirkArena *arena, const char *name, SrcLoc at);

// One answer of the function-parameter call scan, kept in the engine's
// tables: whether the generator calls (state 1), does not call (0) or is
// being scanned for (2) its function-typed parameter `param`.
struct CtScanMemo {
    const AstFn *generator;
    u32 param;
    u8 state;
};

// image.cpp
bool ct_const_runs(const AstConst *c);
// Whether the compile-time function calls its function-typed parameter
// `param` (or may: stores it, hands it to a generator that calls it, or
// does what the scan cannot follow); memoised per (generator, parameter).
bool ct_fp_called(AstModule *module, const AstFn *generator, u32 param, u32 depth);
bool ct_image_ready(ComptimeState *st);
void ct_image_invalidate(ComptimeState *st);
void ct_image_free(ComptimeState *st);
CtEntry *ct_image_entry(CtImage *img, const void *key);
// The image of a check: the module's compile-time functions desugared and
// checked (with the checker's facts), nothing lowered or run; its errors and
// refusals are in the state's image. False when it could not be built.
bool ct_image_check(ComptimeState *st);
i32 ct_image_fn_index(CtImage *img, const AstFn *fn);

// run.cpp
int ct_run_entry(ComptimeState *st, const void *key, SrcLoc at, CtRun *run);

// intrinsics.cpp
u64 ct_call(VmState *vm, u32 fn, u64 *args, u32 *kinds, u32 argc, void *result);
bool ct_gate(VmState *vm, u32 fn, const SourcePos *pos);
void ct_record(CtRun *run, SrcLoc loc, const char *message);
SrcLoc ct_user_loc(CtRun *run);
bool ct_mem_ok(CtRun *run, u64 addr, u64 len, bool write);
void ct_add_range(ComptimeState *st, const void *p, u64 n);

// values.cpp: values in the machine's memory as literals
AstExpr *ct_mem_to_expr(CtRun *run, u64 addr, AstTypeRef *type, SrcLoc at, const char **reason);
bool ct_type_layout(ComptimeState *st, AstTypeRef *t, u64 *size, u32 *align);
// Offsets and sizes of fields as lowering lays them out (packed, union) and
// of a tagged variant's fields; false when a field type has no layout.
bool ct_field_layout(ComptimeState *st, const AstField *f, u32 n, bool packed, bool is_union, u64 *offsets, u64 *sizes);
bool ct_variant_layout(ComptimeState *st, const AstTaggedVariant *v, u64 *offsets, u64 *sizes);
// ct_field_layout of fields written in module m.
bool ct_field_layout_in(AstModule *m, const AstField *f, u32 n, bool packed, bool is_union, u64 *offsets, u64 *sizes);

// marshal.cpp: values the engine builds, written into the machine's memory
// as the prelude's records.
bool ct_typeof(ComptimeState *st, i64 v, CtValue *out);  // false when memory ran out
// Writes the value as the prelude record `record` at addr, after checking
// the whole record lies in the machine's writable memory; false (with the
// error recorded) otherwise.
bool ct_pl_store(CtRun *run, const char *record, const CtValue *v, u64 addr);

// members.cpp: the blocks of structs and component constraints, and the
// merge of what they emitted (block is the block's 0-based index in its
// struct, emitted_before the fields the struct's earlier blocks emitted).
int ct_run_struct_blocks(ComptimeState *st);
int ct_run_constraint_blocks(ComptimeState *st);
AstTypeRef *ct_constraint_of(AstTypeAlias *a);
bool ct_struct_insert_fields(ComptimeState *st, AstStruct *s, u32 block, u32 emitted_before, const AstField *fields, u32 n);
bool ct_constraint_merge(ComptimeState *st, AstTypeRef *c, const AstDispatch *d, u32 nd, const AstCompVar *v, u32 nv,
                         const AstProp *p, u32 np);

// fninfo.cpp: values of functions, modules and attributes
bool ct_fninfo_of(ComptimeState *st, const AstFn *f, AstModule *attr_module, const char *name, u32 len, i32 recv, CtValue *out);
bool ct_fninfo(ComptimeState *st, const CtValue *handle, CtValue *out);
bool ct_moduleinfo(ComptimeState *st, const CtValue *module, CtValue *out);
// The module's API text as a string value; false after an error reported
// at `at`. names: a list of strings, or null for every function.
bool ct_module_api_of(ComptimeState *st, const CtValue *module, const CtValue *names, SrcLoc at, CtValue *out);
bool ct_attr_uses_in(ComptimeState *st, AstModule *m, const AstAttrUse *uses, u32 count, CtValue *out);
bool ct_attr_value(ComptimeState *st, const char *module, u32 module_len, const char *name, u32 len, const AstAttrDecl *decl,
                   CtValue *out);
const AstAttrDecl *ct_find_attr_decl(const AstModule *m, const char *qual, u32 qual_len, const char *name, u32 len);
bool ct_attrs_have(const CtValue *set, const CtValue *attr);
// A component type's props, events, slots and vars (TypeInfo lists; empty
// for other types).
bool ct_component_lists(ComptimeState *st, i64 type, CtValue *props, CtValue *events, CtValue *slots, CtValue *vars);
// The FnInfo values of a type's methods (TypeInfo "methods").
bool ct_methods_of(ComptimeState *st, i64 type, CtValue *out);
const CtValue *ct_member(const CtValue *v, const char *name);

// handles.cpp
i64 ct_handle_arg_add(ComptimeState *st, AstExpr *e, u32 param);  // -1 when memory ran out
// Answers the intrinsics of function, module and attribute handles; false
// when f is none of them.
bool ct_call_handles(CtRun *run, const TacFn *f, const u64 *args, u32 argc, u64 *result);
// refusals.cpp: parameter i of g (a generator of m) is a function whose type
// names one of g's `type` parameters and that g does not call: compile-time
// code holds it as a handle (an i64).
bool ct_fn_param_is_handle(ComptimeState *st, const AstModule *m, const AstFn *g, u32 i);
// Gives the copy c of generator f (of module gm) an i64 at each such
// parameter; false when memory ran out (image.cpp).
bool ct_handle_params(ComptimeState *st, const AstModule *gm, const AstFn *f, AstFn *c);
// attrget.cpp: the getter of one `v.attr(A)` call (its function's name, null
// when memory ran out), and the intrinsic that fills the getter's record.
const char *ct_attr_getter_add(ComptimeState *st, const AstAttrDecl *decl, SrcLoc at);
void ct_attr_getters_clear(ComptimeState *st);
void ct_attr_getters_free(ComptimeState *st);
void ct_attr_into(CtRun *run, const CtValue *set, const CtValue *attr, u64 out, u64 g);
// The 1-based index of an attribute set stored into a record; 0 when the
// table cannot grow.
u64 ct_attr_set_add(ComptimeState *st, const CtValue *set);
void ct_handles_free(ComptimeState *st);

// embed.cpp
bool ct_embed(ComptimeState *st, SrcLoc at, const char *path, u32 len, const u8 **out, u64 *out_len);

// glue_save.cpp, glue_dispatch.cpp: the scripting glue of a host-driven
// component. The planner's lookup record: types of module `m` are written
// with `alias` (none: the module being compiled writes its own bare and
// imported ones with their import alias); the buffers name a type the game
// cannot name.
struct GlueTypeLookup {
    ComptimeState *st;
    AstModule *m;
    const char *alias;
    u32 alias_len;
    char qualified[256];
    char module_name[128];
};
bool ct_hx_lookup(void *user, AstModule *module, const char *name, u32 len, AstStruct **out_struct, AstEnum **out_enum,
                  AstTagged **out_tagged, AstModule **out_module, char *text, u32 text_cap, char *err, u32 err_cap);
// `__save`, `__lv<N>` and `__load` appended to the component's methods; the
// component becomes spawnable. False (reported) when a var has no saved form.
bool ct_save_code(ComptimeState *st, AstComponent *c);
// `__dx_<name>` unpackers of the listed dispatches whose arguments or result
// need more than plain slots; a dispatch that cannot cross is warned about.
bool ct_dispatch_unpack(ComptimeState *st, AstModule *m, AstComponent *c, AstDispatch *ds, u32 count);
// Everything a host-driven component gets, in order; false at the first failure.
bool ct_component_glue(ComptimeState *st, AstComponent *c);
// A statement directly inside one of the component's blocks calls a
// function of a host import of the module.
bool ct_component_hosted(const AstModule *m, const AstComponent *c);
// Every statement of the component's blocks is such a call.
bool ct_component_only_host_calls(const AstModule *m, const AstComponent *c);
// glue_view.cpp: the view glue of a host-driven component with a view
// (`__view`, node functions, `__ve<N>` event wrappers); false after an error
// reported. The component is marked as having view glue in any case.
bool ct_view_code(ComptimeState *st, AstModule *m, AstComponent *c);
// Whether a host module's component is a widget a script's view can use;
// false with the reason.
bool ct_widget_ok(GlueTypeLookup *lk, const AstComponent *w, char *why, u32 cap);
// `@view_entries m` (alias, module m): typed nodes and fire functions of
// m's widgets for a host program; vm names the `vm` module there.
bool ct_view_entries(ComptimeState *st, SrcLoc at, const char *alias, u32 alias_len, AstModule *m, const char *vm, u32 vm_len);
// `@view_entries m` as an emit asks for it; false after an error.
bool ct_emit_view_entries(ComptimeState *st, SrcLoc at, const AstExpr *arg, const char *vm, u32 vm_len);
// glue_entry.cpp: the declarations of parsed glue code appended to the module.
void ct_append_glue(ComptimeState *st, AstModule *parsed);
// What the view glue gives a dispatch entry beyond the
// dispatch (all optional).
struct CtEntryOptions {
    const char *name;          // the function's name; the dispatch's without
    const char *extra_params;  // after `h: vm.Handle`
    const char *lead;          // the body's first statements
    const char *handler;       // the handler-name argument's text
    u8 is_pub;
    AstModule *module;  // where the types are planned; the module compiled without
};
bool ct_dispatch_entry(ComptimeState *st, SrcLoc at, const char *alias, u32 alias_len, AstModule *m, const AstDispatch *d,
                       const CtEntryOptions *opt, const char *vm, u32 vm_len);
// glue_run.cpp: the dispatches generator g of module m (imported as alias)
// emits when it runs in the run's machine, at most 32 into out; -1 when the
// run failed (the machine stops with the generator's error, or the failure
// flag is set).
i32 ct_scratch_dispatches(CtRun *run, SrcLoc at, AstModule *m, const AstFn *g, const char *alias, u32 alias_len,
                          AstDispatch *out);
// `@dispatch_entries m.g` replayed in the run: one entry per dispatch g
// emits; false after an error.
bool ct_emit_dispatch_entries(CtRun *run, SrcLoc at, const AstExpr *arg, const char *vm, u32 vm_len);
// The pub, plain function of that name (not extern, `@zirk`, method, stub
// or generated), or null.
AstFn *ct_pub_fn(AstModule *m, const char *name, u32 len);
// The host entry adapter of m.f and its address function (named in out);
// nothing is made twice.
bool ct_host_adapter(ComptimeState *st, SrcLoc at, const char *alias, u32 alias_len, AstModule *m, const AstFn *f,
                     const char **out_name, u32 *out_len, const char *vm, u32 vm_len);
// `@host_entry(m.f)` of a template: the call of the adapter's address
// function, or null after an error reported.
AstExpr *ct_host_entry_expr(ComptimeState *st, const AstExpr *e, const char *vm, u32 vm_len);
