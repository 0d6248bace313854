#!/usr/bin/env bash
# Writes what glxinfo -B reports on this display, then runs the suite, which
# compares its contexts with it. Arguments: the file, then the suite's command.
set -u
out=$1
shift
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY (scripts/services start)"; exit 77; }
command -v glxinfo >/dev/null || { echo "glxinfo missing (mesa-utils)"; exit 77; }
glxinfo -B >"$out" 2>&1 || { cat "$out"; echo "glxinfo failed"; exit 1; }
exec "$@"
