# Reachability follows calls from reachable blocks and folds a branch on a
# parameter every caller passes as 0; strings used only by dead code and
# relocations they hold are dropped.
modname [0] "app" "app.zirk"
modname [1] "lib" "lib.zirk"
strings:
  [0] "used"
  [1] "only in dead code"
  [2] "held by a live string........"
  [3] "target of the live holder"
  [4] "dead holder...."
  [5] "target of the dead holder"
  [6] "only in dead code"
reloc [2]+8 -> [3]
reloc [4]+0 -> [5]
fn main (params=0, locals=0, regs=3):
  bb0:
    %r0 = const_str "used"
    %r1 = const_str str[2]
    %r2 = const_int 0
    arg %r2, 0
    call @pick, argc=1
    ret
  bb1:
    call @never, argc=0
    ret
fn pick (params=1, locals=1, regs=2):
  module 1
  bb0:
    store 0, %r0
    %r1 = load 0
    branch %r1, bb1, bb2
  bb1:
    call @g, argc=0
    ret
  bb2:
    ret
fn g (params=0, locals=0, regs=1):
  module 1
  bb0:
    %r0 = const_str "only in dead code"
    %r0 = const_str str[4]
    ret
fn never (params=0, locals=0, regs=1):
  flags: inline
  bb0:
    %r0 = const_str str[6]
    ret
fn ext (params=1, locals=0, regs=1):
  link lib="libc.so.6"
fn __zt_hook (params=0, locals=0, regs=0):
  module -1
  bb0:
    ret
fn exported (params=0, locals=0, regs=0):
  flags: export
  bb0:
    %r0 = fn_addr @ext !dst=- !a=4
    ret
