// The dispatches a generator emits, found by running it: the generator of
// an imported module is called in the running compile-time machine (its
// copy in the image, named as the module calls it) as if inside a component
// named "__scratch", and the dispatches its `@emit @dispatch` templates
// recorded are taken. Loops, conditions and everything else compile-time
// code computes thus give the dispatches the generator really emits.
// Whatever else the run emitted is thrown away: the module's lists are cut
// back and the emit state's outputs are put back as they were.
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "ct_emit.h"

static bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && memcmp(a, b, an) == 0; }

static i32 image_fn(const TacModule *m, const char *name, u32 len) {
    for (u32 i = 0; m && i < m->fn_count; i++)
        if (m->fns[i].block_count && same(m->fns[i].name, m->fns[i].name_len, name, len)) return static_cast<i32>(i);
    return -1;
}

// The last declaration of a module list, or null for an empty one; a list
// is cut back to it afterwards.
template <class T> static T *last_of(T *list) {
    T *last = nullptr;
    for (T *p = list; p; p = p->next) last = p;
    return last;
}

template <class T> static bool cut_after(T **list, T *last) {
    T **link = last ? &last->next : list;
    bool grown = *link != nullptr;
    *link = nullptr;
    return grown;
}

struct ModuleEnds {
    AstFn *fns;
    AstConst *consts;
    AstVar *vars;
    AstStruct *structs;
    AstEnum *enums;
    AstTagged *tagged;
    AstUnion *unions;
    AstTypeAlias *aliases;
    AstComponent *components;
};

static ModuleEnds ends_of(const AstModule *m) {
    ModuleEnds e;
    e.fns = last_of(m->fns);
    e.consts = last_of(m->consts);
    e.vars = last_of(m->vars);
    e.structs = last_of(m->structs);
    e.enums = last_of(m->enums);
    e.tagged = last_of(m->tagged);
    e.unions = last_of(m->unions);
    e.aliases = last_of(m->aliases);
    e.components = last_of(m->components);
    return e;
}

static bool cut_back(AstModule *m, const ModuleEnds *e) {
    bool grown = false;
    grown |= cut_after(&m->fns, e->fns);
    grown |= cut_after(&m->consts, e->consts);
    grown |= cut_after(&m->vars, e->vars);
    grown |= cut_after(&m->structs, e->structs);
    grown |= cut_after(&m->enums, e->enums);
    grown |= cut_after(&m->tagged, e->tagged);
    grown |= cut_after(&m->unions, e->unions);
    grown |= cut_after(&m->aliases, e->aliases);
    grown |= cut_after(&m->components, e->components);
    return grown;
}

// What a component block's emits write into the emit state and the
// compile-time state, kept aside while the generator runs.
struct SavedOutputs {
    AstComponent *component;
    AstThread *thread;
    u8 in_body, module_block;
    AstCompVar vars[CT_MAX_EMIT_MEMBERS];
    u32 var_count;
    AstProp props[CT_MAX_EMIT_MEMBERS];
    u32 prop_count;
    AstDispatch dispatches[CT_MAX_EMIT_MEMBERS];
    u32 dispatch_count;
    u32 stmt_count, added_count;
    void *tails[12];
    AstStruct *cur_struct;
    AstTypeRef *constraint;
    AstField *field_out;
    u32 field_out_count, field_out_cap;
    AstDispatch *dispatch_out;
    u32 dispatch_out_count, dispatch_out_cap;
    AstCompVar *var_out;
    u32 var_out_count, var_out_cap;
    AstProp *prop_out;
    u32 prop_out_count, prop_out_cap;
    const char *gen_name, *gen_module;
    u32 gen_name_len, gen_module_len;
    SrcLoc call_site;
};

static void save_outputs(ComptimeState *st, CtEmitState *es, SavedOutputs *s) {
    s->component = es->cur_component;
    s->thread = es->cur_thread;
    s->in_body = es->in_body;
    s->module_block = es->module_block;
    memcpy(s->vars, es->vars, sizeof s->vars);
    s->var_count = es->var_count;
    memcpy(s->props, es->props, sizeof s->props);
    s->prop_count = es->prop_count;
    memcpy(s->dispatches, es->dispatches, sizeof s->dispatches);
    s->dispatch_count = es->dispatch_count;
    s->stmt_count = es->stmt_count;
    s->added_count = es->added_count;
    memcpy(s->tails, es->tails, sizeof s->tails);
    s->cur_struct = st->current_struct;
    s->constraint = st->current_constraint;
    s->field_out = st->field_out;
    s->field_out_count = st->field_out_count;
    s->field_out_cap = st->field_out_cap;
    s->dispatch_out = st->dispatch_out;
    s->dispatch_out_count = st->dispatch_out_count;
    s->dispatch_out_cap = st->dispatch_out_cap;
    s->var_out = st->var_out;
    s->var_out_count = st->var_out_count;
    s->var_out_cap = st->var_out_cap;
    s->prop_out = st->prop_out;
    s->prop_out_count = st->prop_out_count;
    s->prop_out_cap = st->prop_out_cap;
    s->gen_name = st->gen_name;
    s->gen_name_len = st->gen_name_len;
    s->gen_module = st->gen_module;
    s->gen_module_len = st->gen_module_len;
    s->call_site = st->call_site;
}

static void restore_outputs(ComptimeState *st, CtEmitState *es, const SavedOutputs *s) {
    es->cur_component = s->component;
    es->cur_thread = s->thread;
    es->in_body = s->in_body;
    es->module_block = s->module_block;
    memcpy(es->vars, s->vars, sizeof s->vars);
    es->var_count = s->var_count;
    memcpy(es->props, s->props, sizeof s->props);
    es->prop_count = s->prop_count;
    memcpy(es->dispatches, s->dispatches, sizeof s->dispatches);
    es->dispatch_count = s->dispatch_count;
    es->stmt_count = s->stmt_count;
    if (es->added_count > s->added_count) es->added_count = s->added_count;
    memcpy(es->tails, s->tails, sizeof s->tails);
    st->current_struct = s->cur_struct;
    st->current_constraint = s->constraint;
    st->field_out = s->field_out;
    st->field_out_count = s->field_out_count;
    st->field_out_cap = s->field_out_cap;
    st->dispatch_out = s->dispatch_out;
    st->dispatch_out_count = s->dispatch_out_count;
    st->dispatch_out_cap = s->dispatch_out_cap;
    st->var_out = s->var_out;
    st->var_out_count = s->var_out_count;
    st->var_out_cap = s->var_out_cap;
    st->prop_out = s->prop_out;
    st->prop_out_count = s->prop_out_count;
    st->prop_out_cap = s->prop_out_cap;
    st->gen_name = s->gen_name;
    st->gen_name_len = s->gen_name_len;
    st->gen_module = s->gen_module;
    st->gen_module_len = s->gen_module_len;
    st->call_site = s->call_site;
}

// The generators whose runs are in progress, outermost first: a run that
// asks for entries again nests the compiler's own stack, so a generator
// asking for its own entries, or nesting deeper than the limit, is refused.
enum : u32 { SCRATCH_NEST = 8 };
static const AstFn *g_running[SCRATCH_NEST];
static u32 g_running_count;

i32 ct_scratch_dispatches(CtRun *run, SrcLoc at, AstModule *m, const AstFn *g, const char *alias, u32 alias_len, AstDispatch *out) {
    ComptimeState *st = run->st;
    (void)m;
    CtEmitState *es = ct_emit_state(st);
    VmState *vm = run->vm;
    char *name = static_cast<char *>(zirk_arena_alloc(st->arena, alias_len + 1 + g->name_len + 1, 1));
    if (!es || !name) {
        ct_error(st, at, zirk_arena_oom_message());
        st->failed = 1;
        return -1;
    }
    memcpy(name, alias, alias_len);
    name[alias_len] = '.';
    memcpy(name + alias_len + 1, g->name, g->name_len);
    u32 name_len = alias_len + 1 + g->name_len;
    name[name_len] = 0;
    i32 fn = vm ? image_fn(vm->module, name, name_len) : -1;
    if (fn < 0) {
        // The image holds no runnable copy of it (its code could not be made
        // compile-time code): its dispatches cannot be known.
        const char *msg = ct_fmt(st->arena, "vm.gen_dispatch: '%.*s.%.*s' cannot run at compile time, so its dispatches are unknown",
                                 static_cast<int>(alias_len), alias, static_cast<int>(g->name_len), g->name);
        ct_error(st, at, msg ? msg : "vm.gen_dispatch: the generator cannot run at compile time");
        st->failed = 1;
        return -1;
    }
    for (u32 i = 0; i < g_running_count; i++)
        if (g_running[i] == g) {
            const char *msg = ct_fmt(st->arena, "vm.gen_dispatch: '%.*s.%.*s' asks for its own dispatch entries while they are made",
                                     static_cast<int>(alias_len), alias, static_cast<int>(g->name_len), g->name);
            ct_error(st, at, msg ? msg : "vm.gen_dispatch: a generator asks for its own dispatch entries");
            st->failed = 1;
            return -1;
        }
    if (g_running_count == SCRATCH_NEST) {
        ct_error(st, at, "vm.gen_dispatch: dispatch entries asked for while dispatch entries are made, more than 8 deep");
        st->failed = 1;
        return -1;
    }
    SavedOutputs *saved = static_cast<SavedOutputs *>(malloc(sizeof(SavedOutputs)));
    if (!saved) {
        ct_error(st, at, zirk_arena_oom_message());
        st->failed = 1;
        return -1;
    }
    save_outputs(st, es, saved);
    ModuleEnds ends = ends_of(st->module);

    // An empty component the generator's members go to.
    AstComponent scratch;
    memset(&scratch, 0, sizeof scratch);
    scratch.name = "__scratch";
    scratch.name_len = 9;
    scratch.loc = at;
    es->cur_component = &scratch;
    es->cur_thread = nullptr;
    es->in_body = 0;
    es->module_block = 0;
    es->var_count = es->prop_count = es->dispatch_count = 0;
    st->current_struct = nullptr;
    st->current_constraint = nullptr;
    st->field_out = nullptr;
    st->dispatch_out = nullptr;
    st->var_out = nullptr;
    st->prop_out = nullptr;
    st->field_out_count = st->dispatch_out_count = st->var_out_count = st->prop_out_count = 0;
    st->field_out_cap = st->dispatch_out_cap = st->var_out_cap = st->prop_out_cap = 0;

    // The logs of the emits in progress stay below the generator's own.
    u32 logs = ct_emit_depth(st);
    u8 failed_before = st->failed;
    st->failed = 0;
    g_running[g_running_count++] = g;
    if (ct_gate(vm, static_cast<u32>(fn), nullptr)) zirk_vm_call(vm, static_cast<u32>(fn), nullptr, 0);
    g_running_count--;
    ct_emit_unwind(st, logs);
    bool ok = !vm->error && !run->error && !st->failed;
    u32 n = es->dispatch_count;
    if (ok) memcpy(out, es->dispatches, sizeof(AstDispatch) * n);

    // The members the run emitted leave with the scratch component; the
    // declarations it appended to the module are cut off again, and the
    // names it gave the module's index with them.
    if (cut_back(st->module, &ends)) {
        memset(&es->names, 0, sizeof es->names);
        es->names_built = 0;
    }
    restore_outputs(st, es, saved);
    free(saved);
    if (!ok && vm->error) {
        // The machine stops with the generator's error, which the run that
        // called the emit reports with its chain of calls.
        st->failed = failed_before;
        return -1;
    }
    st->failed = static_cast<u8>(st->failed | failed_before);
    if (!ok) {
        st->failed = 1;
        return -1;
    }
    return static_cast<i32>(n);
}
