// The syntax tree: one AstModule per source file, its declaration records,
// the statement, expression and type-reference nodes, and the records of
// components, view trees and threads.
//
// Conventions of the whole tree:
// - Every record lives in the compile's arena and is zero-filled by its
//   builder before any field is set, so a field nobody set is 0, null or false.
// - Texts are a pointer and a u32 byte length, pointing into the source text or
//   into arena copies; they are not NUL-terminated unless a comment says so.
//   Names compare by length, then bytes.
// - Declarations of one kind form a list linked through `next`, in source
//   order. Repeated parts of a record are arrays: a pointer and a u32 count,
//   allocated with exactly count elements.
// - Flags are u8 holding 0 or 1.
// - Every declaration record begins with `loc`, `name`, `name_len`; module
//   lookups rely on that common head.
// - Statement, expression and type nodes begin with `kind` and `loc`; the
//   payload fields after them mean what their kind says, and fields a kind
//   does not use stay zero. Kinds share the payload's space, so a field is
//   read only on a node of a kind that has it. Walkers switch on `kind` and
//   skip kinds they do not handle.
// - Fields whose natural name is a C++ keyword carry a trailing underscore:
//   `else_`, `default_`, `volatile_`, `asm_`.
#pragma once

#include "scanner.h"  // operators and primitive types are TokenKind values

struct AstModule;
struct AstFn;
struct TacCoPointTable;
struct AstStmt;
struct AstExpr;
struct AstTypeRef;
struct AstComponent;
struct AstThread;
struct AstListFor;
struct AstProp;
struct AstCompVar;
struct AstDispatch;
struct AstFieldFacts;
struct AstVolatileAccess;

// Records of the localisation and style passes that the module points at;
// their layouts belong to those passes.
struct TrUse;
struct TrEntry;
struct LangNode;
struct LocLangDecl;
struct LocImport;
struct KeyedEntry;
struct KeyTable;
struct StyleRule;
struct StyleRuleSet;

// ---------------------------------------------------------------------------
// Module and declarations
// ---------------------------------------------------------------------------

enum : u32 {
    AST_PROFILE_T0 = 0,
    AST_PROFILE_T1 = 1,
    AST_PROFILE_T2 = 2,
};

enum : u32 {
    AST_IMPORT_SOURCE = 0,    // written in the source
    AST_IMPORT_COMPILER = 1,  // added by the compiler
};

// Limits the parser enforces with a message.
enum : u32 {
    AST_MAX_IMPORT_NAMES = 64,
    AST_MAX_PARAMS = 64,
    AST_MAX_ASM_INSTRS = 4096,
    AST_MAX_ASM_OPERANDS = 8,
    AST_MAX_SWIZZLES = 8,
    AST_MAX_COMPTIME_POSITIONS = 32,
    AST_MAX_LOOP_VARIANTS = 64,
    AST_MAX_TAGGED_VARIANT_ATTRS = 16,
    AST_MAX_ATTR_PARAMS = 16,
    AST_MAX_ATTR_ARGS = 16,
    AST_MAX_PENDING_ATTRS = 16,
    AST_MAX_CALL_ARGS = 64,
    AST_MAX_CALL_NODE_ARGS = 65535,  // arguments of a call node made by a compile-time expansion
    AST_MAX_BUILTIN_ARGS = 16,
    AST_MAX_ASYNC_BINDINGS = 16,
    AST_MAX_MATCH_BINDINGS = 32,
    AST_MAX_COMPTIME_ARMS = 64,
    AST_MAX_COMPTIME_ARM_TYPES = 16,
    AST_MAX_FN_TYPE_PARAMS = 64,
    AST_MAX_EVENT_TYPE_PARAMS = 16,
    AST_MAX_CONSTRAINT_MEMBERS = 32,
    AST_MAX_PROPS = 64,
    AST_MAX_STATES = 16,
    AST_MAX_EVENTS = 16,
    AST_MAX_EVENT_PARAMS = 8,
    AST_MAX_SLOTS = 16,
    AST_MAX_DISPATCHES = 32,
    AST_MAX_DISPATCH_PARAMS = 16,
    AST_MAX_COMP_VAR_ATTRS = 16,
    AST_MAX_VIEW_PROPS = 64,
    AST_MAX_SLOT_FILLS = 16,
    AST_MAX_VIEW_NAME = 127,
    AST_MAX_THREAD_STATE = 32,
    AST_MAX_THREAD_EVENTS = 16,
    AST_MAX_THREAD_EVENT_PARAMS = 16,
};

// One selected name of `import { a, b } from "..."`.
struct AstImportName {
    const char *name;
    u32 name_len;
};

struct AstImport {
    SrcLoc loc;               // token after `import`; for added imports, where they are attributed
    u32 origin;               // AST_IMPORT_SOURCE or AST_IMPORT_COMPILER
    const char *alias;        // written name, or a selective import's last path component
    u32 alias_len;
    const char *path;         // as written between the quotes; "host" for `from host`
    u32 path_len;
    AstImportName *names;     // selective import; at most 64
    u32 name_count;           // 0 for a whole-module import
    u8 is_float_format;       // the generated "zirk-conv" import of conv
    u8 style_import;          // written in a #style region; module lookups skip it
    u8 from_host;             // `import X from host;`
    u8 host_unknown;          // set by the compile driver: the host has no such module
    AstModule *resolved;      // set by the compile driver: the module named
    AstImport *next;
};

// One parameter; also the element of thread events and dispatch signatures.
struct AstParam {
    const char *name;         // the receiver is named "self"
    u32 name_len;
    u8 is_list_splice;        // template `$name` without a type: a whole list of parameters
    u8 is_readonly;           // `readonly name: T`
    u8 is_public;             // `@public`
    u8 keeps;                 // `@keeps`, or `@keeps(cond)` whose condition is the literal true
    u8 qualifier;             // shader parameters: AstParamQualifier
    AstTypeRef *type;         // receiver: the named type, or a pointer to it for *self / *const self
    AstExpr *default_;        // `name: T = value`, or null
    AstListFor *list_head;    // the pseudo-parameter "comptime for" of a template: its list loop
    AstExpr *keeps_cond;      // the condition of `@keeps(cond)`
};

enum AstParamQualifier : u8 {
    AST_PARAM_NONE = 0,
    AST_PARAM_UNIFORM = 1,
    AST_PARAM_INSTANCE = 2,
    AST_PARAM_PAYLOAD = 3,     // pointer
    AST_PARAM_VERTICES = 4,    // pointer
    AST_PARAM_PRIMITIVES = 5,  // pointer
};

enum AsmOperandKind : u32 {
    ASM_OPERAND_NAME = 0,  // register, parameter or label
    ASM_OPERAND_INT = 1,
    ASM_OPERAND_MEM = 2,   // [register] or [register +/- displacement]
};

struct AsmOperand {
    u32 kind;          // AsmOperandKind
    const char *name;  // the name; the register of a memory operand
    u32 name_len;
    i64 value;         // the integer, or the signed displacement
    SrcLoc loc;
};

// One instruction of a #bytecode function.
struct AsmInstr {
    const char *mnemonic;
    u32 mnemonic_len;
    AsmOperand operands[AST_MAX_ASM_OPERANDS];
    u32 operand_count;
    SrcLoc loc;        // the mnemonic
};

// One written attribute `@name(args)` or `@ns.name(args)`.
struct AstAttrUse {
    const char *ns;    // the namespace (import alias) before the dot; null without one
    u32 ns_len;
    const char *name;
    u32 name_len;
    AstExpr **args;    // at most 16
    u32 arg_count;
    SrcLoc loc;        // the name after the "@"
};

enum AstShaderStage : u8 {
    AST_STAGE_NONE = 0,
    AST_STAGE_PLAIN = 1,  // a plain function of a #shader region
    AST_STAGE_VERTEX = 2,
    AST_STAGE_PIXEL = 3,
    AST_STAGE_COMPUTE = 4,
    AST_STAGE_TASK = 5,
    AST_STAGE_MESH = 6,
};

struct AstFn {
    SrcLoc loc;               // the `fn` keyword
    const char *name;         // for a method, the method's name
    u32 name_len;
    u32 receiver_len;
    const char *receiver;     // `fn Type.name(...)`: the type name; null for a free function
    AstParam *params;         // a method's first parameter is its receiver `self`
    u32 param_count;          // at most 64
    u32 attr_count;     // of `attrs`
    AstTypeRef *result;       // `-> T or E` is an error-union reference; null without result
    AstStmt *body;            // a STMT_BLOCK; null without body (extern, #bytecode)
    const char *link_lib;     // extern: the library of the @link in force
    u32 link_lib_len;
    u32 c_name_len;
    const char *c_name;       // `extern("symbol") fn`, or the name given to @export
    AstAttrUse *attrs;        // attributes written before the function
    u32 workgroup[3];         // compute, task and mesh stages; missing dimensions are 1
    u32 stage_name_len;
    const char *stage_name;   // a stage's own name (the merge renames the fn "__shader_" + it)
    const char *source_text;  // `pub @zirk fn`: its source text as written
    u32 source_len;
    u32 asm_count;            // at most 4096
    AstFn *stub_origin;       // the declaration a stub was copied from
    AsmInstr *asm_;
    u32 blob_bits;            // `@bits(16|32)` of a code blob; 0 without
    u32 stub_target_name_len; // of `stub_target_name`
    i64 org;
    AstThread *owner_thread;  // a function generated from a thread's function: that thread
    AstFn *co_origin;         // coroutine rewrite: the `co fn` a generated body came from
    AstComponent *owner_component;  // coroutine rewrite: the component of a coroutine method
    AstExpr *frame_words;     // coroutine rewrite: the size of the coroutine's frame
    TacCoPointTable *co_points;  // lowering: the suspend points of the coroutine's frame (last run)
    AstModule *stub_target;       // an enum helper stub: the module whose lowering makes the function
    const char *stub_target_name; // and the function's name there
    // The bytes the parser made the body's statements in, when they are a
    // span of their own that holds nothing else anyone reads (no
    // translation use, template, compile-time block or list of the module
    // was made there); null otherwise. Lowering may give the span back once
    // the body is lowered and nothing reads it again.
    u8 *tree_from;
    u8 *tree_to;
    AstFn *next;
    u8 self_ptr;              // receiver `*self` or `*const self`
    u8 self_const;            // receiver `*const self`
    // The parser read the body and found no `@zirk { }` block in it at any
    // depth (0: unknown, as for a body made or spliced in afterwards).
    u8 no_zirk_stmts;
    u8 is_pub;
    u8 is_extern;
    u8 is_variadic;           // an extern ending its parameters with `...`
    u8 is_export;             // @export
    u8 is_inline;             // @inline
    u8 is_constant_time;      // @constant_time
    u8 is_comptime;           // `@zirk fn`: runs at compile time
    u8 ct_copy;               // set by the compile-time engine on the copy it prepares for checking
    u8 stage;                 // AstShaderStage
    u8 early_depth;           // `@early_depth pixel fn`
    u8 is_support;            // compiler-made support declaration; lookups and checks skip it
    u8 is_stub;               // import stub inserted by the compile driver
    u8 is_bytecode;           // a #bytecode function: `asm_` replaces the body
    u8 has_org;               // `@org(address)` was given
    u8 is_generated;          // made by a rewrite (coroutines, threads, component glue)
    u8 is_view_code;          // a view function the compile-time engine generated
    u8 is_host_entry;         // a host entry adapter the compile-time engine generated (`@host_entry`)
    u8 is_coroutine;          // `co fn`
    u8 is_thread_safe;        // @thread_safe
    u8 is_any_thread;         // @any_thread: C may call it from any thread
    // Lowering: whether a call of it may write a global (0 not known, 2 no,
    // 3 yes), published before its body's tree goes back; read and written
    // through atomic loads and stores.
    u8 lower_writes;
    // Lowering on several threads: how many look at the body's tree now,
    // and whether it went back (LWR_TREE_GONE); atomic.
    u8 lower_tree_pins;
};

// `@swizzle pattern: Type` written before a struct.
struct AstSwizzle {
    const char *pattern;
    u32 pattern_len;
    const char *result;  // the result type's name; empty when missing
    u32 result_len;
    SrcLoc loc;          // the word `swizzle`
};

// Element of struct, union and tagged-variant field arrays. Later stages may
// keep per-field facts here; the parser leaves them zero.
struct AstField {
    const char *name;
    u32 name_len;
    u32 attr_count;     // of `attrs`
    AstTypeRef *type;
    AstExpr *default_;  // `name: T = value`, or null
    AstAttrUse *attrs;  // attributes written before the field (at most 16)
    AstExpr *folded_default;  // set by the checker: the default folded to a literal, or null
    SrcLoc loc;               // the name; zero for fields no source wrote
};

struct AstStruct {
    SrcLoc loc;
    const char *name;
    u32 name_len;
    u32 field_count;
    AstField *fields;
    AstAttrUse *attrs;             // attributes written before the struct
    u32 attr_count;     // of `attrs`
    u32 swizzle_count;
    AstSwizzle *swizzles;          // at most 8
    AstStmt *comptime_blocks;      // first `@zirk { }` block among the fields; more follow via `next`
    u32 *comptime_positions;       // fields read before each of the first 32 blocks
    u32 comptime_position_count;
    u32 align;                     // @align(n); 0 when not given
    const char *loop_var;          // `@emit struct` list loop: the loop variable
    u32 loop_var_len;
    u32 loop_index_len;
    const char *loop_index;        // its index variable; empty when none
    AstExpr *loop_iter;            // the iterated expression; null without a loop
    AstField *loop_fields;         // fields written inside the loop
    u32 loop_field_count;
    u8 is_pub;
    u8 is_packed;                  // @packed
    u8 is_opaque;                  // @opaque
    u8 is_generated;               // made by a rewrite (coroutine frames, thread tasks)
    AstStruct *stub_origin;        // import stub: its origin; non-null marks a stub
    AstStruct *next;
};

struct AstEnumVariant {
    const char *name;
    u32 name_len;
    i64 value;           // explicit value, else the previous one plus one, from 0
    const char *doc;     // `: "description"` after the value, quotes removed
    u32 doc_len;
    AstAttrUse *attrs;   // attributes written before the variant
    u32 attr_count;     // of `attrs`
    AstExpr *doc_expr;   // `@emit enum` template: the description as an expression
    SrcLoc loc;          // the name; zero for variants no source wrote
};

struct AstEnum {
    SrcLoc loc;
    const char *name;
    u32 name_len;
    AstTypeRef *backing;            // `enum E: T`, or null
    AstEnumVariant *variants;
    u32 variant_count;
    u8 is_pub;
    AstEnum *stub_origin;           // import stub: its origin; non-null marks a stub
    const char *loop_var;           // `@emit enum` list loop: the loop variable
    u32 loop_var_len;
    const char *loop_index;         // its index variable; empty when none
    u32 loop_index_len;
    AstExpr *loop_iter;             // the iterated expression; null without a loop
    AstEnumVariant *loop_variants;  // variants written inside the loop (at most 64)
    u32 loop_variant_count;
    i64 loop_first_value;           // the loop's variants are numbered on from it
    AstEnum *next;
};

struct AstTaggedVariant {
    const char *name;
    u32 name_len;
    AstField *fields;    // empty for a variant without payload
    u32 field_count;
    AstAttrUse *attrs;   // at most 16
    u32 attr_count;     // of `attrs`
    SrcLoc loc;          // the name; zero for variants no source wrote
};

struct AstTagged {
    SrcLoc loc;
    const char *name;
    u32 name_len;
    AstTaggedVariant *variants;
    u32 variant_count;
    u8 is_pub;
    AstTagged *stub_origin;  // import stub: its origin; non-null marks a stub
    AstTagged *next;
};

struct AstUnion {
    SrcLoc loc;
    const char *name;
    u32 name_len;
    AstField *fields;
    u32 field_count;
    u8 is_pub;
    AstUnion *next;
};

struct AstConst {
    SrcLoc loc;
    const char *name;
    u32 name_len;
    u8 is_pub;
    u8 style_const;         // declared in a #style region
    u8 is_comptime;         // `@zirk const` (also the generated __zirk_windowed)
    u8 is_setting;          // `@setting const`: a build setting
    u8 is_stub;             // import stub inserted by the compile driver
    AstTypeRef *type;       // or null
    AstExpr *value;         // or null; constant folding may replace it by a literal
    AstFn *shader_fn;       // the constant the #shader merge makes for a stage function
    AstConst *stub_origin;  // the first declaration of a chain of stubs
    AstConst *next;
};

// Module `let` and `var`.
struct AstVar {
    SrcLoc loc;
    const char *name;
    u32 name_len;
    u8 is_pub;
    u8 is_mutable;            // `var` rather than `let`
    u8 is_stub;               // import stub
    u8 holds_event;           // thread rewrite: the variable may hold an event value
    AstTypeRef *type;         // or null
    AstExpr *init;            // or null
    AstVar *stub_origin;      // the declaration a stub was copied from
    AstThread *owner_thread;  // thread rewrite: the thread a generated variable belongs to
    AstVar *next;
};

struct AstTypeAlias {
    SrcLoc loc;
    const char *name;
    u32 name_len;
    AstTypeRef *type;
    u8 is_pub;
    AstTypeAlias *stub_origin;  // import stub: its origin; non-null marks a stub
    AstTypeAlias *next;
};

struct AstAttrParam {
    const char *name;
    u32 name_len;
    AstTypeRef *type;
};

// `attr name(p: T, ...);`
struct AstAttrDecl {
    SrcLoc loc;
    const char *name;
    u32 name_len;
    AstAttrParam *params;  // at most 16
    u32 param_count;
    u8 is_pub;
    AstAttrDecl *next;
};

// A `@thread_local var` of the module, or a state variable of a thread.
struct AstThreadLocal {
    SrcLoc loc;
    const char *name;
    u32 name_len;
    AstTypeRef *type;  // required for a thread-local
    AstExpr *init;     // or null
    u8 is_mutable;     // `var` (always 1 for a thread-local)
};

// `@link("library")`.
struct AstLink {
    SrcLoc loc;
    const char *name;  // the library, quotes removed
    u32 name_len;
    AstLink *next;
};

// A module-level `@zirk { }` block.
struct AstComptimeBlock {
    SrcLoc loc;        // the word `zirk` after the "@"
    AstStmt *block;    // a STMT_BLOCK
    AstComptimeBlock *next;
};

// `refactor("path") { declarations }`. At the end of parsing its lists are
// appended to the module's lists, so its declarations are also ordinary ones.
struct AstRefactor {
    SrcLoc loc;                // the `refactor` keyword
    const char *target;        // the path between the quotes
    u32 target_len;
    const char *body_text;     // from after the "{" up to, not including, the closing "}"
    u32 body_len;
    const char *keyword_text;  // the `refactor` keyword in the source
    const char *end_text;      // the end of the closing "}" in the source
    AstFn *fns;
    AstStruct *structs;
    AstEnum *enums;
    AstTagged *tagged;
    AstConst *consts;
    AstVar *vars;
    AstComponent *components;
    u32 fn_count;
    u32 struct_count;
    u32 enum_count;
    u32 tagged_count;
    u32 const_count;
    u32 var_count;
    u32 component_count;
    AstRefactor *next;
};

struct AstModule {
    const char *path;                // the file of the module's first token
    u32 path_len;
    u8 is_host_module;               // set by the compile driver: generated source of a host module
    u8 no_pointers;                  // set by the compile driver: a script that may not use pointers
    u8 confined;                     // a script of an embedding context: it reads no file outside its folder
    // With `confined`: the folders it may read files of (its embedding
    // context's search folders, possibly none); null: its own folder.
    const char *const *confine_dirs;
    u32 confine_dir_count;
    u32 profile;                     // AST_PROFILE_T0 .. T2
    AstImport *imports;              // source order; compiler-added ones appended
    AstFn *fns;                      // free functions and methods
    AstStruct *structs;
    // The nodes of `fns` and `structs` in list order as the parse linked
    // them (a refactor block's come after). A long walk of a list checks each
    // link against these and so fetches the nodes ahead instead of waiting
    // for each one; a list changed later is followed by its links from where
    // it differs.
    AstFn **fn_seq;
    u32 fn_seq_count;
    AstStruct **struct_seq;
    u32 struct_seq_count;
    AstEnum *enums;
    AstTagged *tagged;
    AstUnion *unions;
    AstConst *consts;
    AstVar *vars;                    // module `let` and `var`
    AstTypeAlias *aliases;
    AstAttrDecl *attr_decls;
    AstComponent *components;
    AstThread *threads;
    AstThreadLocal *thread_locals;   // grows by doubling from 8
    u32 thread_local_count;
    AstComptimeBlock *comptime_blocks;
    AstRefactor *refactors;
    AstLink *links;
    TrUse *tr_uses;                  // every `@t(...)` of the #code and #view regions
    TrEntry *tr_entries;             // string entries of the #localization region
    LangNode *tr_langs;              // sorted language list of the localisation pass
    u8 localized;                    // the localisation pass has run
    LocLangDecl *loc_source;         // the region's `source` declaration
    LocLangDecl *loc_languages;      // the region's `languages` declarations
    LocImport *loc_imports;          // the region's translation-file imports
    KeyedEntry *loc_keyed;           // the region's keyed entries
    KeyTable *key_table;             // made by the localisation pass, or null
    const char **tr_files;           // NUL-terminated paths of the translation files read
    u32 tr_file_count;
    u8 keys_done;                    // the key pass has processed the module
    StyleRule *style_rules;          // all rules of the #style region
    u8 has_style;                    // a #style region has been merged
    u8 styled;                       // the style pass has run
    StyleRuleSet *style_rule_set;    // the validated rules
    u8 uses_float_format;            // set by the checker: the code formats a float
    u8 is_runtime;                   // `@runtime;`: part of the runtime, externs need no @link
    SrcLoc runtime_loc;
    u8 windowed;                     // `@windowed` in the #resource region
    SrcLoc windowed_loc;             // the first `@windowed`
    const char *host_path;           // `@host("...")`, quotes removed
    u32 host_path_len;
    SrcLoc host_loc;
    const char *library_name;        // `@library("...")`
    u32 library_name_len;
    SrcLoc library_loc;
    u8 tests_merged;                 // the #test region has been merged
    u8 emits_link;                   // an `@emit @link(...)` was parsed in the module
};

// ---------------------------------------------------------------------------
// Statements, expressions and type references
// ---------------------------------------------------------------------------

enum StmtKind : u32 {
    STMT_EXPR = 0,
    STMT_LET = 1,
    STMT_VAR = 2,
    STMT_CONST = 3,
    STMT_RETURN = 4,
    STMT_IF = 5,
    STMT_WHILE = 6,
    STMT_FOR = 7,
    STMT_MATCH = 8,
    STMT_COMPTIME_MATCH = 9,
    STMT_BLOCK = 10,
    STMT_BREAK = 11,
    STMT_CONTINUE = 12,
    STMT_DEFER = 13,
    STMT_ERRDEFER = 14,
    STMT_ASSIGN = 15,
    STMT_EMIT = 16,
    STMT_COMPTIME_BLOCK = 17,
    STMT_YIELD = 18,
};

// What an `@emit` template emits, and the record `emitted` then points at.
enum EmitKind : u32 {
    EMIT_STRUCT = 0,             // AstStruct
    EMIT_FN = 1,                 // AstFn
    EMIT_CONST = 2,              // AstConst
    EMIT_FIELD = 3,              // AstField
    EMIT_DISPATCH = 4,           // AstDispatch
    EMIT_VAR = 5,                // AstCompVar
    EMIT_LET = 6,                // AstCompVar (no position)
    EMIT_PROP = 7,               // AstProp
    EMIT_THREAD = 8,             // AstThread
    EMIT_ENUM = 9,               // AstEnum
    EMIT_DISPATCH_ENTRIES = 10,  // AstExpr
    EMIT_VIEW_ENTRIES = 11,      // AstExpr
    EMIT_TAGGED = 12,            // AstTagged
    EMIT_UNION = 13,             // AstUnion
    EMIT_TYPE = 14,              // AstTypeAlias
    EMIT_EVENT = 15,             // AstEvent
    EMIT_SLOT = 16,              // AstSlot
    EMIT_STATE = 17,             // AstCompState
    EMIT_COMPONENT = 18,         // AstComponent
    EMIT_TEST = 19,              // AstFn holding the test's block
    EMIT_ATTR = 20,              // AstAttrDecl
    EMIT_LINK = 21,              // the library name: a const char *, length in emitted_len
};

// One `$` splice recorded in an `@emit` template.
struct AstSplice {
    AstExpr *expr;       // EXPR_IDENT for `$name`, the expression of `${...}`
    const char *text;    // its source text
    u32 text_len;
    SrcLoc loc;          // the `$`
    i32 scope_index;     // template scope in force where it was written; -1 none
    i32 arm_index;       // branch of that scope
    u8 engine_mark;      // left 0 by the parser for the compile-time engine
};

enum AstScopeKind : i32 {
    AST_SCOPE_COMPTIME_IF = 0,      // owner: the STMT_IF; branch 0 then, 1 the rest of the chain
    AST_SCOPE_COMPTIME_FOR = 1,     // owner: the STMT_FOR
    AST_SCOPE_COMPTIME_MATCH = 2,   // owner: the STMT_COMPTIME_MATCH; branch k is arm k
    AST_SCOPE_LIST_FOR = 3,         // owner: the AstListFor
    AST_SCOPE_STRUCT_LOOP = 4,      // owner: the AstStruct
    AST_SCOPE_ENUM_LOOP = 5,        // owner: the AstEnum
};

// One compile-time branch construct of an `@emit` template.
struct AstTemplateScope {
    i32 kind;            // AstScopeKind
    i32 scope_index;     // the enclosing scope; -1 at the top
    i32 arm_index;       // the enclosing branch; 0 at the top
    void *owner;         // the node the scope belongs to
};

// Head of a compile-time list loop `comptime for (x, i in e) { items }`
// inside a parameter list, function type or argument list.
struct AstListFor {
    const char *var_name;
    u32 var_name_len;
    const char *index_name;  // empty when none
    u32 index_name_len;
    AstExpr *iter;
    AstParam *params;        // items of a parameter list
    AstTypeRef **types;      // items of a function type
    u32 item_count;
};

struct AstBinding {
    const char *name;   // the field bound
    u32 name_len;
    const char *alias;  // the local name: the field's own unless `field: alias`
    u32 alias_len;
    SrcLoc loc;         // the field's name
    SrcLoc alias_loc;   // the alias; the field's name when there is none
};

struct AstPattern {
    const char *name;     // qualifier of a dotted pattern, a plain name, "_", or empty
    u32 name_len;
    const char *variant;  // last segment of a dotted pattern, "_", or empty
    u32 variant_len;
    AstExpr *expr;        // the pattern as an expression; null for `_`
    u8 has_bindings;      // `{ ... }` follows the pattern
    SrcLoc loc;
    SrcLoc variant_loc;   // where the variant of a dotted pattern is written
    i64 value;            // written by the checker when the pattern is a constant
};

struct AstMatchArm {
    const char *name;        // copied from the first pattern
    u32 name_len;
    const char *variant;     // copied from the first pattern
    u32 variant_len;
    AstBinding *bindings;    // the first pattern's bindings only; at most 32
    u32 binding_count;
    u8 has_rest;             // a `..` ended the bindings of any pattern of the arm
    AstStmt *body;           // a STMT_BLOCK
    AstPattern *patterns;    // the alternatives before `=>`
    u32 pattern_count;
};

struct AstComptimeArm {
    const char **type_names;
    u32 *type_name_lens;
    u32 type_count;          // at most 16; 0 for the `_` arm
    AstStmt *body;           // a STMT_BLOCK
};

// What an `@emit` statement makes, beside its splices and scopes, in a
// record of its own so that the common statement nodes stay small.
struct AstEmitInfo {
    void *emitted;            // the record EmitKind names, or the library name text
    u32 emitted_len;          // length of a name text
    u32 splice_count;         // of the statement's `splices`
    u32 scope_count;          // of the statement's `scopes`
};

// A statement. A body (`then`, `else_`, `body`, a function body) is a
// STMT_BLOCK whose `stmts` holds the statements; `else_` may also be a STMT_IF.
//
// Payload layout: the fields of one union are never used by the same kind, so
// each kind's fields have slots of their own while different kinds share the
// space (see ast_check.h for the table of which kind has which field). A kind
// reads only its own fields; code that turns a node into another kind clears
// the payload first (zirk_ast_stmt_rekind).
struct AstStmt {
    u32 kind;                 // StmtKind
    union {                   // (in the head's padding)
        u32 var_name_len;     // LET, VAR, CONST, FOR
        u32 arm_count;        // MATCH, COMPTIME_MATCH
        u32 op;               // ASSIGN: TOK_ASSIGN or TOK_PLUS_EQ .. TOK_SHR_EQ
        u32 emit_kind;        // EMIT: EmitKind
        u32 label_len;        // YIELD
    };
    SrcLoc loc;
    AstStmt *next;            // the following statement of the same list
    u8 is_generated;          // inserted by a rewrite (the thread rewrite's state pointer)

    union {
        u8 no_init;           // VAR: `@uninitialized var`, and GPU shared memory
        u8 is_comptime;       // IF: `comptime if`; FOR: `comptime for`
        u8 emit_pub;          // EMIT: `pub` was written
        u8 match_mode;        // MATCH, by the checker: 0 enum or tagged union, 1 integer, 2 text
        u8 target_kind;       // ASSIGN (compound), by the checker: the target's type code
    };
    union {
        u8 shared;            // VAR: `shared x: T;` in a #shader region
        u8 scrutinee_kind;    // MATCH, by the checker: the scrutinee's type code
    };
    union {
        u32 index_name_len;   // FOR
        u32 emit_visible;     // EMIT: 1 + index of the visibility splice; 0 none
    };
    union {
        AstExpr *expr;        // EXPR; RETURN (null for a bare `return;`)
        const char *var_name; // LET, VAR, CONST; FOR: the loop variable
        AstExpr *cond;        // IF, WHILE
        AstExpr *subject;     // MATCH, COMPTIME_MATCH
        AstStmt *stmts;       // BLOCK, COMPTIME_BLOCK: the first statement
        AstStmt *stmt;        // DEFER, ERRDEFER: the deferred statement
        AstExpr *target;      // ASSIGN
        AstExpr *emit_expr;   // EMIT: the name expression of an emitted test
        const char *label;    // YIELD: the resume point's name, or null
    };
    union {
        AstTypeRef *type;     // LET, VAR, CONST; or null
        AstStmt *then;        // IF: a STMT_BLOCK
        AstExpr *iter;        // FOR
        AstMatchArm *arms;    // MATCH
        AstComptimeArm *comptime_arms;  // COMPTIME_MATCH (at most 64)
        AstExpr *value;       // ASSIGN
        AstSplice *splices;   // EMIT: the `$` splices of the template
        AstExpr *from;        // YIELD: the expression of `yield from`, or null
    };
    union {
        AstExpr *init;        // LET, VAR, CONST; or null
        AstStmt *else_;       // IF: a STMT_BLOCK, a STMT_IF, or null
        AstStmt *body;        // WHILE, FOR: a STMT_BLOCK
        AstTemplateScope *scopes;  // EMIT: the comptime-for scopes of the template
        AstExpr *compound_op; // ASSIGN on a struct, by the checker: the binary operation resolved to its method
    };
    union {
        const char *index_name;  // FOR: the optional index variable
        AstEmitInfo *emit_info;  // EMIT: never null
    };
};

enum ExprKind : u32 {
    EXPR_INT = 0,
    EXPR_FLOAT = 1,
    EXPR_STRING = 2,
    EXPR_COLOR = 3,
    EXPR_BOOL = 4,
    EXPR_NULL = 5,
    EXPR_IDENT = 6,
    EXPR_BINARY = 7,
    EXPR_UNARY = 8,
    EXPR_CALL = 9,
    EXPR_INDEX = 10,
    EXPR_FIELD = 11,
    EXPR_AS = 12,
    EXPR_IS = 13,
    EXPR_STRUCT_LIT = 14,
    EXPR_UNWRAP = 15,
    EXPR_PIPE = 16,
    EXPR_OR_RETURN = 17,
    EXPR_OR_BLOCK = 18,
    EXPR_BUILTIN = 19,
    EXPR_INTERP = 20,
    EXPR_ARRAY_LIT = 21,
    EXPR_METHOD_CALL = 22,
    EXPR_IF = 23,
    EXPR_TYPE = 24,
    EXPR_ASYNC_CALL = 25,
};

// EXPR_STRING `source`.
enum : u8 {
    AST_STRING_LITERAL = 0,
    AST_STRING_TARGET = 1,   // the value of @target
    AST_STRING_PROGRAM = 2,  // the value of @program
};

// Element of a struct literal.
struct AstLitField {
    const char *name;
    u32 name_len;
    AstExpr *value;  // null for the variant entry of `T.V { ... }`
    SrcLoc loc;      // the name; zero for entries no source wrote
};

// The name of one argument of a call, `name: value`; a null name for an
// unnamed one.
struct AstArgName {
    const char *name;
    u32 len;
};

// What the type checker found of a dereference, index or field access
// through a volatile pointer, beyond the node's own `volatile_`,
// `scalar_code`, `elem_code` and `elem_count`.
struct AstVolatileAccess {
    const char *elem_struct;  // the struct's name for a struct element (INDEX) or base (FIELD); else null
    u32 elem_struct_len;
    u32 inner_count;          // INDEX: the inner array length of nested arrays
};

// What the type checker found of a field access, in a record of its own
// as few field accesses have any of it. A record is never written once
// another may share it (a copied node): a change makes a new one.
struct AstFieldFacts {
    AstVolatileAccess *vol;   // the access through a volatile pointer, or null
    AstFn *resolved_method;   // a callee of a call: the method it resolved to, or null
};

// Handler binding of an async call: `on_done: h`.
struct AstAsyncBinding {
    SrcLoc loc;
    const char *name;
    u32 name_len;
    AstExpr *value;
};

// An expression. Operators are TokenKind values: EXPR_UNARY takes TOK_QUESTION,
// TOK_BANG, TOK_MINUS, TOK_STAR (dereference), TOK_AMP (address), TOK_TILDE
// and TOK_LBRACKET (prefix `[]` on an expression); EXPR_BINARY the arithmetic,
// bitwise, shift, comparison and logical operators and the ranges TOK_DOTDOT
// and TOK_DOTDOT_EQ, whose `lhs` or `rhs` may be null inside an index.
//
// The type checker writes the volatile-access annotations (`volatile_`,
// `scalar_code`, `elem_count`, `elem_code`, and the records `vol` and `field_facts`) on
// dereferences, indexes and field accesses through a volatile pointer; the
// parser leaves them zero.
//
// Payload layout as for AstStmt: kinds share the unions, one kind's fields
// never share one (zirk_ast_expr_rekind clears the payload for a new kind).
struct AstExpr {
    u8 kind;                  // ExprKind
    u8 scalar_code;           // UNARY, INDEX, FIELD: resolved type code of the scalar moved; BUILTIN: an atomic's word
    union {
        struct {
            union {
                u8 source;            // STRING: AST_STRING_LITERAL, AST_STRING_TARGET or AST_STRING_PROGRAM
                u8 bool_value;        // BOOL
                u8 has_rest;          // STRUCT_LIT: `..` zeroes the fields not given
                u8 is_fan;            // PIPE: the `@fan(...)` form
                u8 ends_in_value;     // OR_BLOCK: the block's last statement is a value expression
                u8 volatile_;         // UNARY, INDEX, FIELD: reached through a volatile pointer
            };
            union {
                u8 elem_code;         // INDEX: the element's type code
                u8 op_resolution;     // BINARY, by the checker: 1 built-in, 2 the left struct's overload, 3 the right's
                u8 neg_resolution;    // UNARY '-', by the checker: 1 built-in, 2 an op_neg overload
                u8 unwrap_kind;       // UNWRAP, by the checker: 1 optional, 2 T or E, 3 pointer
                u8 method_handler;    // IDENT, by the checker: a component method bound to a thread's callback
            };
        };
        u16 arg_count;        // CALL, BUILTIN, METHOD_CALL: at most AST_MAX_CALL_NODE_ARGS
    };
    union {
        u32 text_len;         // FLOAT
        u32 len;              // STRING
        u32 name_len;         // IDENT, FIELD, STRUCT_LIT, BUILTIN, METHOD_CALL
        u32 op;               // BINARY, UNARY: a TokenKind
        u32 part_count;       // INTERP
        u32 elem_count;       // ARRAY_LIT: elements; INDEX annotation: scalar elements covered
        u32 binding_count;    // ASYNC_CALL
    };
    SrcLoc loc;

    union {
        i64 int_value;        // INT
        double float_value;   // FLOAT
        const char *bytes;    // STRING: the bytes after escape processing
        u64 color;            // COLOR: 0xRRGGBBAA
        const char *name;     // IDENT, FIELD, STRUCT_LIT (type name), BUILTIN (no "@"), METHOD_CALL
        AstExpr *lhs;         // BINARY, PIPE
        AstExpr *operand;     // UNARY
        AstExpr *callee;      // CALL
        AstExpr *index;       // INDEX
        AstExpr *expr;        // AS, IS, UNWRAP, OR_RETURN, OR_BLOCK
        AstExpr **parts;      // INTERP: strings at even indices, expressions at odd; odd count
        AstExpr **elems;      // ARRAY_LIT
        AstExpr *cond;        // IF
        AstExpr *call;        // ASYNC_CALL: the written EXPR_CALL
    };
    union {
        const char *text;     // FLOAT: the literal as written
        AstExpr *rhs;         // BINARY, PIPE
        AstExpr **args;       // CALL (at most 64), BUILTIN (at most 16), METHOD_CALL
        AstExpr *base;        // INDEX, FIELD
        AstTypeRef *type;     // AS, IS, TYPE
        AstLitField *fields;  // STRUCT_LIT
        AstExpr *value;       // OR_RETURN: the value after `or return`, or null
        AstStmt *block;       // OR_BLOCK: a STMT_BLOCK
        const char *interp_rule;  // INTERP: NUL-terminated message when every part must be an integer
        AstExpr *then;        // IF
        AstAsyncBinding *bindings;  // ASYNC_CALL: at most 16
        AstFn *neg_fn;        // UNARY '-', by the checker: the op_neg overload
        AstTypeRef *unwrap_type;  // UNWRAP, by the checker: the type the unwrap yields
        AstTypeRef *elem_type;    // ARRAY_LIT, by the checker: the element type the literal meets
    };
    union {
        AstArgName *arg_names;    // CALL: null when no argument is named; a null name for unnamed ones
        AstVolatileAccess *vol;   // INDEX, by the checker: the volatile access's facts, or null
        AstFieldFacts *field_facts;  // FIELD, by the checker: see AstFieldFacts; null when it found nothing
        AstTypeRef *type_arg;     // BUILTIN: the type of @sizeof(T), @alignof(T); "comptime for"
        AstExpr *receiver;        // METHOD_CALL
        AstExpr *else_;           // IF: another EXPR_IF for `else if`
        AstExpr *lowered;         // ASYNC_CALL: the launch call the parser builds
        AstFn *op_fn;             // BINARY, by the checker: the overload
        AstTypeRef *or_value_type;  // OR_RETURN, OR_BLOCK, by the checker: the type of the value `or` yields
        u8 *interp_formats;       // INTERP, by the checker: a format code per part
        struct {
            u32 written_count;    // STRUCT_LIT: entries written in the source
            u32 field_count;      // STRUCT_LIT: entries, later ones appended by the checker included
        };
    };
};

// The checker's volatile-access record of a field access (see
// AstVolatileAccess), or null.
inline AstVolatileAccess *zirk_ast_field_vol(const AstExpr *e) {
    return e->kind == EXPR_FIELD && e->field_facts ? e->field_facts->vol : nullptr;
}

// The same record of an index or field access (an index keeps its own in
// `vol`); null for other kinds and where the checker recorded nothing.
inline AstVolatileAccess *zirk_ast_access_vol(const AstExpr *e) {
    return e->kind == EXPR_INDEX ? e->vol : zirk_ast_field_vol(e);
}

// The method a field-access callee resolved to, or null.
inline AstFn *zirk_ast_resolved_method(const AstExpr *e) {
    return e->kind == EXPR_FIELD && e->field_facts ? e->field_facts->resolved_method : nullptr;
}

enum TypeRefKind : u32 {
    TREF_PRIMITIVE = 0,
    TREF_POINTER = 1,
    TREF_SLICE = 2,
    TREF_ARRAY = 3,
    TREF_OPTIONAL = 4,
    TREF_ERROR_UNION = 5,
    TREF_FN = 6,
    TREF_NAMED = 7,
    TREF_COMPONENT = 8,
    TREF_EVENT = 9,
};

// The members of a `component { ... }` type, apart from its dispatches, in a
// record of their own so that the common type nodes stay small.
struct AstTypeComp {
    AstCompVar *vars;
    AstProp *props;
    AstStmt *comptime_blocks; // first `@zirk { }` block; more follow via `next`
    u32 prop_count;
    u32 comptime_block_count;
};

// A written type; payload layout as for AstStmt (zirk_ast_tref_rekind).
struct AstTypeRef {
    u32 kind;                 // TypeRefKind
    union {                   // (in the head's padding)
        u32 prim;             // PRIMITIVE: TOK_I8 .. TOK_ANY
        u32 param_count;      // FN, EVENT
        u32 name_len;         // NAMED
        u32 dispatch_count;   // COMPONENT
    };
    SrcLoc loc;
    u8 is_string_word;        // `string` in a t0 module, read as []const u8

    union {
        u8 is_const;          // POINTER, SLICE
        u8 is_extern;         // FN: `extern fn(...)`
    };
    u8 is_nonnull;            // POINTER: `*!T`
    u8 is_volatile;           // POINTER
    u32 var_count;            // COMPONENT: the count of `comp->vars`
    union {
        AstTypeRef *elem;     // POINTER, SLICE, ARRAY, OPTIONAL
        AstTypeRef *value;    // ERROR_UNION: T
        AstTypeRef **params;  // FN (at most 64), EVENT (at most 16)
        const char *name;     // NAMED: dotted names joined with "."
        AstDispatch *dispatches;  // COMPONENT; each count at most 32, all empty for `*component`
    };
    union {
        AstExpr *size;        // ARRAY: integer literal, constant name ("m.N" as one), or splice name
        AstTypeRef *err_type; // ERROR_UNION: E
        AstTypeRef *result;   // FN: or null
        AstListFor *list_head;  // NAMED: only the "comptime for" of a template list
        AstTypeComp *comp;    // COMPONENT: never null on a parsed one
    };
};

// A node turned into another kind in place: its payload is cleared (the head,
// `loc` and for a statement `next` and `is_generated`, stays), so no field of
// the old kind is left in a slot the new kind reads.
void zirk_ast_expr_rekind(AstExpr *e, u32 kind);
void zirk_ast_stmt_rekind(AstStmt *s, u32 kind);
void zirk_ast_tref_rekind(AstTypeRef *t, u32 kind);

// ---------------------------------------------------------------------------
// Components, view trees and threads
// ---------------------------------------------------------------------------

// `prop name: T = default;`
struct AstProp {
    const char *name;
    u32 name_len;
    AstTypeRef *type;
    AstExpr *default_;  // or null
    SrcLoc loc;         // the name
};

// `var name: T = init;` of a component; also a member of a component constraint.
struct AstCompVar {
    const char *name;
    u32 name_len;
    AstTypeRef *type;   // written or derived from a literal initialiser; null after an error
    AstExpr *init;      // or null
    u8 emitted;         // added by compile-time `@emit var`; such vars stand first
    AstAttrUse *attrs;  // `@serial.name(...)` uses written just before it; at most 16
    u32 attr_count;     // of `attrs`
    SrcLoc loc;         // the name
};

// `state name: bool = init;`
struct AstCompState {
    const char *name;
    u32 name_len;
    AstExpr *init;      // or null
    SrcLoc loc;
};

// `event name(p: T, ...);` of a component.
struct AstEvent {
    const char *name;
    u32 name_len;
    AstAttrParam *params;  // at most 8
    u32 param_count;
    SrcLoc loc;
};

// `slot name;`
struct AstSlot {
    const char *name;
    u32 name_len;
    SrcLoc loc;
};

// `@dispatch fn name(params) -> T;`, also a member of a component constraint.
struct AstDispatch {
    SrcLoc loc;          // the "@"
    const char *name;
    u32 name_len;
    AstParam *params;    // at most 16: name, type and default
    u32 param_count;
    AstTypeRef *result;  // or null
    u8 required;         // `@dispatch(required)`
};

enum ViewKind : u32 {
    VIEW_INSTANCE = 0,  // `Name { ... }` or `alias.Name { ... }`
    VIEW_IF = 1,        // `if (cond) { ... } else ...`
    VIEW_FOR = 2,       // `for (x in items) { ... }`
    VIEW_NAME = 3,      // `Name;`: an instance without a body
};

// `name: expr;` inside an instance body.
struct AstViewProp {
    const char *name;
    u32 name_len;
    AstExpr *value;
    SrcLoc loc;  // the name; zero for props no source wrote
};

struct AstViewNode;

// `slot name { nodes };` inside an instance body.
struct AstSlotFill {
    const char *name;
    u32 name_len;
    AstViewNode *nodes;  // first node
    SrcLoc loc;          // the slot's name
};

struct AstViewNode {
    u32 kind;                  // ViewKind
    SrcLoc loc;                // the node's first token
    AstViewNode *next;         // the next sibling

    const char *name;          // INSTANCE, NAME: dotted names joined (at most 127 bytes)
    u32 name_len;
    AstViewProp *props;        // INSTANCE: at most 64
    u32 prop_count;
    AstViewNode *children;     // INSTANCE: first child
    AstSlotFill *slot_fills;   // INSTANCE: at most 16
    u32 slot_fill_count;
    AstExpr *cond;             // IF
    AstViewNode *then_nodes;   // IF: first node
    AstViewNode *else_nodes;   // IF: first node of the else branch; one VIEW_IF for `else if`
    const char *var_name;      // FOR: the loop variable
    u32 var_name_len;
    SrcLoc var_loc;            // FOR
    AstExpr *iter;             // FOR
    AstViewNode *body;         // FOR: first node
};

// Members keep source order within each array; walkers visit props,
// variables, states, events, slots, dispatches, methods, then the view.
struct AstComponent {
    SrcLoc loc;                   // the component's name
    const char *name;
    u32 name_len;
    AstProp *props;               // at most 64
    u32 prop_count;
    AstCompVar *vars;             // grows by doubling from 16 while parsing
    u32 var_count;
    AstCompState *states;         // at most 16
    u32 state_count;
    AstEvent *events;             // at most 16
    u32 event_count;
    AstSlot *slots;               // at most 16
    u32 slot_count;
    AstDispatch *dispatches;      // at most 32
    u32 dispatch_count;
    AstFn *methods;               // through AstFn.next; a method may be a `co fn`
    AstViewNode *view;            // first root node of `view { }`, or null
    AstStmt *comptime_blocks;     // first `@zirk { }` block; more follow via `next`
    u32 comptime_block_count;
    u8 is_pub;
    u8 is_stub;                   // import stub inserted by the compile driver
    AstComponent *stub_origin;    // a stub: the declaration it stands for (never itself a stub)
    u8 has_view_code;             // the compile-time engine generated view functions
    u8 spawnable;                 // the engine gave it save glue: an embedding host may spawn it
    AstComponent *next;
};

// `event name(p: T, ...);` of a thread.
struct AstThreadEvent {
    SrcLoc loc;            // the `event` keyword
    const char *name;
    u32 name_len;
    AstParam *params;      // at most 16: name and type
    u32 param_count;
};

struct AstThread {
    SrcLoc loc;                   // the thread's name
    const char *name;
    u32 name_len;
    u32 pool_min;                 // `@pool(min[, max])` before the thread; 1 and 1 without
    u32 pool_max;
    AstThreadLocal *state;        // `var` and `let` state; at most 32
    u32 state_count;
    AstThreadEvent *events;       // at most 16
    u32 event_count;
    AstStmt *comptime_blocks;     // first `@zirk { }` block; more follow via `next`
    u8 desugared;                 // the thread rewrite has processed the thread
    AstFn *fns;                   // the thread's functions (no receiver)
    AstFn **fn_table;             // thread rewrite: the thread's functions
    const char **fn_names;        // thread rewrite: their names
    u32 *fn_name_lens;
    u32 fn_table_count;
    AstThread *nested;            // threads declared inside this one
    u8 is_pub;
    const char *full_name;        // thread rewrite: parent's full name + "__" + name, or the name
    u32 full_name_len;
    AstThread *parent;            // thread rewrite
    AstThread *next;
};
