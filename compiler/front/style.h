// Styles: the #style region reader and the style pass.
//
// A #style region gives components' props default values from one place:
// rules `Name { prop: value; }` (nested rules apply only inside the enclosing
// component, `:state { ... }` selectors set the props `<state>_<prop>`),
// constants and imports of other modules' #style regions.
//
// The reader runs with the source text: rules become StyleRule records on
// the module, constants ordinary module constants marked `style_const`,
// imports ordinary imports marked `style_import`. The pass runs later, once
// per module just before type checking: it folds every value to a constant,
// checks it against the prop it sets, and writes the chosen values into the
// module's view trees and component struct literals as if they had been
// written there. A value written at the instantiation always wins. After the
// pass nothing but the syntax tree carries the styles.
//
// Every record lives in the compile's arena; texts point into the source
// text or the arena.
#pragma once

#include "ast.h"
#include "regions.h"

// Limits of the region and of the pass.
enum : u32 {
    STYLE_MAX_RULE_DEPTH = 16,   // rule levels, the outermost included
    STYLE_MAX_CONTEXT = 64,      // enclosing instantiations tracked in a view tree
    STYLE_MAX_PROPS = 64,        // a component's props that a style can set (the first ones)
    STYLE_MAX_FOLD_DEPTH = 33,   // constants one value reaches through each other (ends cycles)
    STYLE_MAX_FOLD_NEST = 4096,  // nested operators of one value, through its constants
    STYLE_MAX_PATH = 511,        // bytes of a dotted value path such as alias.NAME
    STYLE_MESSAGE_SIZE = 640,    // buffer a pass message is built in
};

// One property setting of a rule.
struct StyleProp {
    SrcLoc loc;           // the property's name
    const char *name;     // the prop set; `<state>_<prop>` inside a state selector
    u32 name_len;
    const char *state;    // the state selector's name; null outside one
    u32 state_len;
    AstExpr *value;       // as parsed
    StyleProp *next;
};

// One rule `Name { ... }` or `alias.Name { ... }`.
struct StyleRule {
    SrcLoc loc;           // the component's name
    const char *name;     // as written; `alias.Name` joined into an arena copy
    u32 name_len;
    StyleRule *parent;    // the rule this one is nested in, or null
    StyleProp *props;     // source order
    StyleRule *next;      // next rule of the module's flat list (AstModule.style_rules)
};

enum StyleValueKind : u32 {
    STYLE_VALUE_INT = 0,
    STYLE_VALUE_FLOAT = 1,
    STYLE_VALUE_BOOL = 2,
    STYLE_VALUE_COLOR = 3,
    STYLE_VALUE_STRING = 4,
    STYLE_VALUE_NULL = 5,
    STYLE_VALUE_ENUM = 6,
};

// A value folded to a constant.
struct StyleValue {
    u32 kind;               // StyleValueKind
    i64 integer;            // integer; bool (0 or 1); colour bits; an enum variant's value
    double float_;
    const char *text;       // string bytes as the parser stores them; the variant's name
    u32 text_len;
    AstEnum *enum_;         // a variant's enum, taken through its stub origins
    const char *enum_name;  // that enum's name in the module where the variant was found
    u32 enum_name_len;
};

enum StyleCategoryKind : u32 {
    STYLE_CAT_INT = 0,       // int_kind: TOK_I8 .. TOK_U64
    STYLE_CAT_FLOAT = 1,
    STYLE_CAT_BOOL = 2,
    STYLE_CAT_COLOR = 3,
    STYLE_CAT_STRING = 4,
    STYLE_CAT_NULLABLE = 5,  // a pointer or an optional
    STYLE_CAT_ENUM = 6,      // enum_: the enum declaration of the module
    STYLE_CAT_FN = 7,
    STYLE_CAT_OTHER = 8,     // not settable by a style
};

// What a declared type accepts.
struct StyleCategory {
    u32 kind;        // StyleCategoryKind
    u32 int_kind;    // STYLE_CAT_INT: the integer type's TokenKind
    AstEnum *enum_;  // STYLE_CAT_ENUM
};

// One component declaration: its position and its simple name (the text
// after the last '.' of its origin's name). Entries compare by line,
// column, file (same pointer or equal text) and simple name.
struct StylePathEntry {
    SrcLoc loc;
    const char *name;
    u32 name_len;
};

// One accepted property of a rule.
struct StyleItem {
    const char *prop;  // the prop's name as the component declares it
    u32 prop_len;
    StyleValue value;
    SrcLoc loc;        // the value expression (the property when there is none)
};

// One rule after validation.
struct StyleRuleEntry {
    StylePathEntry *path;  // outermost ancestor first, the rule's own component last
    u32 depth;             // entries of path
    StyleItem *items;
    u32 item_count;
};

// The validated rules of a module: first the sets of its #style imports (in
// import order, each whole), then its own rules in the order of style_rules.
struct StyleRuleSet {
    StyleRuleEntry *entries;
    u32 count;
};

// The constant values one run of the pass has folded (style.cpp).
struct StyleFoldMemo;

// Finds the module an import names; null when there is none.
typedef AstModule *(*StyleImportFn)(void *user, const AstImport *import);

// The state of one run of the pass.
struct StyleContext {
    ZirkArena *arena;
    AstModule *module;
    StyleImportFn lookup;  // may be null
    void *lookup_user;
    DiagFn diag;           // null means silence
    void *diag_user;
    bool error;            // set by every reported error
    StyleRuleSet *set;     // the set being built
    u32 set_cap;           // entries the set's array has room for
    StyleFoldMemo *memo;   // constants already folded, by depth; null folds every time
    u32 fold_nest;         // folds under way (the recursion of the one being folded)
    struct StyleModuleNames *names;  // declarations by name of each module looked in
};

// Expressions folded by every style pass of the process so far: the work a
// test counts.
u64 zirk_style_fold_steps(void);

// False for a null module. True with nothing done for a null region or a
// module that already has its style. Otherwise reads the region with a
// scanner for path whose first line is the region's first line minus
// line_adjust (the source-text parser passes 0); false when anything failed,
// also when the scanner cannot be made.
bool zirk_merge_style_region(ZirkArena *arena, AstModule *module, const SourceRegion *region,
                             const char *path, i32 line_adjust, DiagFn diag, void *user);

// Reads the region the scanner is over into the module (sets has_style,
// appends rules, constants and imports). The first syntax error is reported
// and stops the read, leaving what was read in place. True when nothing was
// reported.
bool zirk_parse_style(ZirkArena *arena, AstModule *module, ZirkScanner *scanner, DiagFn diag,
                      void *user);

// The style pass over one module, at most once (it sets `styled`). lookup
// resolves the module's #style imports and alias.NAME values; without one
// they are reported as unresolved. Every problem is reported and the pass
// goes on; the validated rules are stored in style_rule_set even then, but
// nothing is styled. True when the module needs no styling or was styled
// without errors.
bool zirk_style_module(ZirkArena *arena, AstModule *module, StyleImportFn lookup, void *lookup_user,
                       DiagFn diag, void *user);
