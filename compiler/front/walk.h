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

// Marks for nodes a walk reaches later that need something of their own (a
// scope to open, a node to leave out). A pass marks the children of the node
// it is shown, in the order the walker reaches them, last first; everything
// marked later is reached and taken off before them, so the marks are a stack
// and only its top is looked at. Null nodes are not marked (the walker does
// not reach them). Starts zeroed; free with zirk_walk_marks_free.
struct WalkMark {
    void *node;
    void *owner;  // the node that made the mark, for the pass
    u32 value;    // a pass's own figure (a scope's size, say)
    u32 index;    // which child of the owner
    u8 kind;      // the pass's own kinds
};

struct WalkMarks {
    WalkMark *items;
    u32 count;
    u32 cap;
    bool oom;  // a mark could not be stored: the pass gives up
};

void zirk_walk_mark(WalkMarks *m, void *node, u8 kind, void *owner, u32 value, u32 index);
// The top mark when it is on `node` and of `kind`, else null.
WalkMark *zirk_walk_marked(WalkMarks *m, const void *node, u8 kind);
// Takes that top mark off; false (nothing taken) when the top is another.
bool zirk_walk_unmark(WalkMarks *m, const void *node, u8 kind);
void zirk_walk_marks_free(WalkMarks *m);
