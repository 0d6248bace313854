// View trees: the nodes of a component's view checked against the
// component declarations of the module (instances and their props, event
// bindings and slots, conditions, repetitions, slot references), and the
// one-message summary of generated view methods that do not compile.
#pragma once

#include "checker.h"

namespace tc {

// Checks a chain of view nodes of component c's view; in_for: the chain is
// directly inside a view `for`.
void check_view_node(CheckState *s, AstViewNode *node, AstComponent *c, bool in_for);
// The view tree of c (with c current and its names in scope), then its
// generated view methods.
void check_component_view(CheckState *s, AstComponent *c);

}  // namespace tc
