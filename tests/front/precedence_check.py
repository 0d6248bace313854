#!/usr/bin/env python3
"""Operator precedence and associativity of the expression parser, judged by
Python's own parser.

Random expressions over the binary operators both languages share are parsed
by `zirk-dev parse --expr` and by Python's `ast` module; both trees are printed
fully parenthesised, in the form of the syntax-tree printer, and must agree.

Where the two languages differ the generator stays out of the way: Python
chains comparisons (`a < b < c`) and puts `==` on the level of `<`, so each
operand of `&&` / `||` (and each parenthesised group) holds at most one
comparison. `&&` and `||` are Python's `and` and `or`, which have the same
relative order. `-` and `~` are the shared prefix operators; field accesses,
calls and indexes are the shared postfix forms.

Usage: precedence_check.py ZIRK_DEV [COUNT] [SEED]
"""
import ast
import random
import subprocess
import sys

ARITH_OPS = ["|", "^", "&", "<<", ">>", "+", "-", "*", "/", "%"]
CMP_OPS = ["<", ">", "<=", ">=", "==", "!="]
NAMES = list("abcdefgh")
FIELDS = ["x", "y", "len"]
BATCH = 50  # expressions per zirk-dev run, as the elements of one array literal


class Gen:
    def __init__(self, rng):
        self.rng = rng

    def logic_or(self, depth):
        return self.joined(self.logic_and, depth, "||", 0.15)

    def logic_and(self, depth):
        return self.joined(self.comparison, depth, "&&", 0.15)

    def joined(self, part, depth, op, more):
        toks = part(depth)
        while self.rng.random() < more:
            toks += [op] + part(depth)
        return toks

    def comparison(self, depth):
        toks = self.arith(depth)
        if self.rng.random() < 0.3:
            toks += [self.rng.choice(CMP_OPS)] + self.arith(depth)
        return toks

    def arith(self, depth):
        toks = self.term(depth)
        for _ in range(self.rng.randint(0, 3)):
            toks += [self.rng.choice(ARITH_OPS)] + self.term(depth)
        return toks

    def term(self, depth):
        r = self.rng.random()
        if depth < 3 and r < 0.15:
            return self.postfix(["("] + self.logic_or(depth + 1) + [")"], depth)
        if r < 0.3:
            return [self.rng.choice(["-", "~"])] + self.term(depth)
        if r < 0.65:
            return [str(self.rng.randint(0, 99))]
        return self.postfix([self.rng.choice(NAMES)], depth)

    def postfix(self, toks, depth):
        """Field accesses, calls and indexes, which bind tighter than the prefix operators."""
        while self.rng.random() < 0.2:
            r = self.rng.random()
            if r < 0.4:
                toks += [".", self.rng.choice(FIELDS)]
            elif r < 0.7 and depth < 3:
                args = [self.logic_or(depth + 1) for _ in range(self.rng.randint(0, 2))]
                toks += ["("] + sum((a + [","] for a in args), [])[:-1] + [")"]
            elif depth < 3:
                toks += ["["] + self.logic_or(depth + 1) + ["]"]
        return toks


def py_text(toks):
    return " ".join({"&&": "and", "||": "or"}.get(t, t) for t in toks)


PY_BIN = {
    ast.BitOr: "|", ast.BitXor: "^", ast.BitAnd: "&", ast.LShift: "<<", ast.RShift: ">>",
    ast.Add: "+", ast.Sub: "-", ast.Mult: "*", ast.Div: "/", ast.Mod: "%",
}
PY_CMP = {ast.Lt: "<", ast.Gt: ">", ast.LtE: "<=", ast.GtE: ">=", ast.Eq: "==", ast.NotEq: "!="}
PY_UN = {ast.USub: "-", ast.Invert: "~"}


def show(node):
    """A Python expression tree in the printer's form: "(l op r)", "(-x)"."""
    if isinstance(node, ast.Expression):
        return show(node.body)
    if isinstance(node, ast.BinOp):
        return "(%s %s %s)" % (show(node.left), PY_BIN[type(node.op)], show(node.right))
    if isinstance(node, ast.BoolOp):  # n-ary in Python, left-associative in the printer
        op = "&&" if isinstance(node.op, ast.And) else "||"
        text = show(node.values[0])
        for v in node.values[1:]:
            text = "(%s %s %s)" % (text, op, show(v))
        return text
    if isinstance(node, ast.Compare):
        if len(node.ops) != 1:
            raise ValueError("generated a comparison chain")
        return "(%s %s %s)" % (show(node.left), PY_CMP[type(node.ops[0])], show(node.comparators[0]))
    if isinstance(node, ast.UnaryOp):
        return "(%s%s)" % (PY_UN[type(node.op)], show(node.operand))
    if isinstance(node, ast.Attribute):
        return "%s.%s" % (show(node.value), node.attr)
    if isinstance(node, ast.Call):
        return "%s(%s)" % (show(node.func), ", ".join(show(a) for a in node.args))
    if isinstance(node, ast.Subscript):
        return "%s[%s]" % (show(node.value), show(node.slice))
    if isinstance(node, ast.Constant):
        return str(node.value)
    if isinstance(node, ast.Name):
        return node.id
    raise ValueError("unexpected Python node " + type(node).__name__)


def split_elements(text):
    """The elements of a printed array literal "[e1, e2, ...]"."""
    if not (text.startswith("[") and text.endswith("]")):
        return None
    items, depth, start = [], 0, 1
    for i in range(1, len(text) - 1):
        c = text[i]
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == "," and depth == 0:
            items.append(text[start:i])
            start = i + 2  # ", "
    items.append(text[start:len(text) - 1])
    return items


def zirk_dump(dev, text):
    run = subprocess.run([dev, "parse", "--expr", text], capture_output=True, text=True)
    if run.returncode != 0:
        return None, "exit %d: %s" % (run.returncode, run.stderr.strip())
    return run.stdout.strip(), None


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    dev = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20240611
    gen = Gen(random.Random(seed))

    cases = []
    for _ in range(count):
        toks = gen.logic_or(0)
        cases.append((" ".join(toks), show(ast.parse(py_text(toks), mode="eval"))))

    failures = 0
    for start in range(0, count, BATCH):
        batch = cases[start:start + BATCH]
        out, err = zirk_dump(dev, "[" + ", ".join(src for src, _ in batch) + "]")
        got = split_elements(out) if out is not None else None
        if got is None or len(got) != len(batch):
            # Judge the batch one expression at a time to name the culprit.
            got = []
            for src, _ in batch:
                one, one_err = zirk_dump(dev, src)
                got.append(one if one is not None else "<" + one_err + ">")
        for (src, want), have in zip(batch, got):
            if have != want:
                failures += 1
                if failures <= 10:
                    print("MISMATCH\n  source: %s\n  python: %s\n  zirk:   %s" % (src, want, have))
    if failures:
        print("precedence_check: %d of %d expressions differ" % (failures, count))
        return 1
    print("precedence_check: %d expressions agree with Python" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
