// One walker over the statements and expressions of the syntax tree, for the
// passes that read or rewrite them. It keeps its own stack on the heap and
// never recurses, so no input the parser accepts can run the machine's stack
// out: not a long pipe, operator or else-if chain, not deep nesting.
//
// Each node is reported before its children (and, when asked, again after
// them), children in source order: a statement's expressions and inner
// statements, then the statements that follow it in its list. Type
// references are not entered (a pass reads the types of the nodes it is
// shown).
#pragma once

#include "ast.h"

// What a report is about.
enum WalkEvent : u32 {
    WALK_STMT = 0,        // an AstStmt, before its children
    WALK_EXPR = 1,        // an AstExpr, before its children
    WALK_STMT_LEAVE = 2,  // after its children (when leave events are asked for)
    WALK_EXPR_LEAVE = 3,
};

// What the callback answers to a WALK_STMT or WALK_EXPR report (the answer to
// a leave report is ignored unless it is WALK_STOP).
enum WalkAnswer : u32 {
    WALK_ENTER = 0,  // go on into the node's children
    WALK_SKIP = 1,   // leave its children out (its leave report still comes)
    WALK_STOP = 2,   // end the walk
};

typedef u32 (*WalkFn)(void *user, u32 event, void *node);

struct AstWalker {
    WalkFn fn;
    void *user;
    bool leave;     // also report each node after its children
    u64 visited;    // nodes reported so far (the work a test counts)
    bool stopped;   // the callback answered WALK_STOP
    bool oom;       // the stack could not grow: the walk ended early
};

// Walks the statement list from `first` (each statement and those after it);
// false when the walk was stopped or ran out of memory.
bool zirk_walk_stmts(AstWalker *w, AstStmt *first);
// Walks one statement and what is inside it, not the statements after it.
bool zirk_walk_stmt(AstWalker *w, AstStmt *s);
// Walks one expression.
bool zirk_walk_expr(AstWalker *w, AstExpr *e);
