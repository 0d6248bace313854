// Completion: the check steps that meet the marker identifier in a place
// where completion makes sense list the names that may be written there,
// through the facts reporters, and record the kind of place.
//
// Only the first place met lists; the rest of the check ignores the marker.
#pragma once

#include "checker.h"

namespace tc {

enum CompletionWhat : i32 {
    CW_NONE = 0,
    CW_MEMBERS = 1,
    CW_MODULE_MEMBERS = 2,
    CW_SCOPE = 3,
    CW_LITERAL_FIELDS = 4,
    CW_TYPE_NAMES = 5,
    CW_COMPONENT_NAMES = 6,
    CW_MATCH_PATTERNS = 7,
    CW_PATTERN_FIELDS = 8,
};

extern CompletionFn g_cmp_fn;  // set while a completion is armed
inline bool cmp_armed(void) { return g_cmp_fn != nullptr; }
// Whether a place may list now (armed, not found yet, this module, not
// building the tables, a unit asked for facts).
bool cmp_can_run(CheckState *s);
bool cmp_is_marker(const char *name, u32 len);
// A place was found: the remaining function bodies are skipped.
bool cmp_found(void);
// Armed and not found yet.
bool cmp_pending(void);
bool cmp_hidden(const char *name, u32 len);

// The places; each answers whether it listed.
bool cmp_expr(CheckState *s, AstExpr *e);           // identifier, member, `is`, struct literal
bool cmp_type_name(CheckState *s, AstTypeRef *ref);
bool cmp_fire(CheckState *s, AstExpr *callee);
// The module's style rules: a target or a property that is the marker.
bool cmp_style(CheckState *s);
// A view node that is the marker, or an instance with an attribute named by it.
bool cmp_try_view(CheckState *s, AstViewNode *node, AstComponent *owner, AstComponent *inst);
// An event handler that is the marker: the functions that fit the event.
bool cmp_event_handler(CheckState *s, AstEvent *ev, AstExpr *h, AstComponent *owner);    // `fire <marker>`: the component's events  // a named type reference
void cmp_match(CheckState *s, AstStmt *st, Rtype scrutinee);

}  // namespace tc
