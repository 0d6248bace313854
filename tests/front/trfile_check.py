#!/usr/bin/env python3
"""Judges `zirk-dev trfile` by Python's json over a corpus of translation files.

For every NAME.json in the corpus directory, Python's json decides what the
file holds: a file it refuses must be refused; a file it reads must be read
exactly as it reads it when the file is objects and strings only (at most 65
levels of objects, no lone surrogates), and refused otherwise. An accepted
file's output must be Python's "key<TAB>text" lines (nested names joined with
'.'); a refused file's diagnostic must be NAME.err's line, after the path.
Every refused file has a NAME.err, and no accepted one has.

Usage: trfile_check.py ZIRK_DEV CORPUS_DIR
"""
import json
import os
import subprocess
import sys


class NotTranslation(Exception):
    pass


class Obj(list):
    """A JSON object: its (name, value) pairs in file order, duplicates kept."""


def constant(_name):
    raise NotTranslation("NaN or Infinity")


def check_tree(pairs, depth):
    if depth > 65:
        raise NotTranslation("too deep")
    for name, value in pairs:
        check_text(name)
        if isinstance(value, Obj):
            check_tree(value, depth + 1)
        elif isinstance(value, str):
            check_text(value)
        else:
            raise NotTranslation("a %s value" % type(value).__name__)


def check_text(s):
    if any(0xD800 <= ord(c) <= 0xDFFF for c in s):
        raise NotTranslation("a lone surrogate")


def escaped(s):
    return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def flatten(pairs, prefix, out):
    for name, value in pairs:
        key = prefix + "." + name if prefix else name
        if isinstance(value, Obj):
            flatten(value, key, out)
        else:
            out.append(escaped(key) + "\t" + escaped(value) + "\n")


def python_reading(data):
    """The expected output lines, or None when the file is to be refused."""
    try:
        text = data.decode("utf-8-sig")
        tree = json.loads(text, object_pairs_hook=Obj, parse_constant=constant)
        if not isinstance(tree, Obj):
            raise NotTranslation("top level")
        check_tree(tree, 1)
    except (ValueError, NotTranslation, RecursionError):
        return None
    out = []
    flatten(tree, "", out)
    return "".join(out)




def main(argv):
    dev, corpus = argv[1], argv[2]
    failed = 0
    names = sorted(n for n in os.listdir(corpus) if n.endswith(".json"))
    for name in names:
        path = os.path.join(corpus, name)
        with open(path, "rb") as f:
            data = f.read()
        expected = python_reading(data)
        run = subprocess.run([dev, "trfile", path], capture_output=True)
        out = run.stdout.decode("utf-8", "surrogateescape")
        err = run.stderr.decode("utf-8", "surrogateescape")
        err_path = path[:-5] + ".err"
        if expected is not None:
            if run.returncode != 0 or out != expected or err:
                print("FAIL %s: Python reads it; zirk-dev exit %d\n  expected %r\n  got %r %r"
                      % (name, run.returncode, expected, out, err))
                failed = 1
            if os.path.exists(err_path):
                print("FAIL %s: accepted, yet it has a .err file" % name)
                failed = 1
            continue
        if run.returncode != 1 or out:
            print("FAIL %s: to be refused; zirk-dev exit %d, output %r" % (name, run.returncode, out))
            failed = 1
            continue
        if not os.path.exists(err_path):
            print("FAIL %s: refused without a .err file; zirk-dev said %r" % (name, err))
            failed = 1
            continue
        with open(err_path, encoding="utf-8") as f:
            want = path + ":" + f.read()
        if err != want:
            print("FAIL %s: diagnostic\n  expected %r\n  got      %r" % (name, want, err))
            failed = 1
    if not failed:
        print("trfile_check: %d files agree with Python's json" % len(names))
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv))
