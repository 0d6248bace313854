#!/usr/bin/env bash
# The export tables of oglrender100.dll and glcontext100.dll, read by objdump:
# exactly the 73 names render100 binds (its own table in gpu_route.cpp) and
# the 8 names of the context library. Arguments: the two DLLs and gpu_route.cpp.
set -u
dump=x86_64-w64-mingw32-objdump
command -v $dump >/dev/null || { echo "$dump missing (binutils-mingw-w64-x86-64)"; exit 77; }
exports() {
  $dump -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&/^\t\[/{print $NF;next} f{exit}' | sort
}
want=$(sed -n '/gpu_gl_names\[GL_ENTRY_COUNT\] = {/,/^};/p' "$3" | grep -o '"__gpu_[a-z_0-9]*"' | tr -d '"' | sort)
got=$(exports "$1")
[ "$(echo "$want" | wc -l)" -eq 73 ] || { echo "render100's table does not hold 73 names"; exit 1; }
if [ "$got" != "$want" ]; then
  echo "oglrender100.dll exports differ:"; diff <(echo "$want") <(echo "$got"); exit 1
fi
want_ctx=$(printf '%s\n' __gl_clear_current __gl_create __gl_destroy __gl_get_swap_interval __gl_make_current \
  __gl_proc __gl_swap __gl_swap_interval | sort)
got_ctx=$(exports "$2")
if [ "$got_ctx" != "$want_ctx" ]; then
  echo "glcontext100.dll exports differ:"; diff <(echo "$want_ctx") <(echo "$got_ctx"); exit 1
fi
echo "oglrender100.dll: 73 exports, glcontext100.dll: 8 exports, as named"
