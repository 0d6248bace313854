# Programs that run into the machine's limits.
fn spin (params=0, locals=0, regs=4):
  bb0:
    %r0 = const_int  0
    %r1 = const_int  1000000
    %r3 = const_int  1
    jump       bb1
  bb1:
    %r0 = add        %r0, %r3 at "l.zk":2:5
    %r2 = cmp_lt     %r0, %r1
    branch     %r2, bb1, bb2
  bb2:
    %r1 = const_int  7
    ret        %r1
fn deep (params=1, locals=0, regs=3):
  bb0:
    %r1 = const_int  1
    %r2 = add        %r0, %r1
    arg        %r2, 0
    %r2 = call       @deep, argc=1 at "l.zk":9:1
    ret        %r2
fn hog (params=0, locals=0, regs=3):
  bb0:
    jump       bb1
  bb1:
    %r1 = heap_alloc !extra=65536 at "l.zk":12:3
    jump       bb1
fn big (params=0, locals=0, regs=2):
  bb0:
    %r1 = alloca     2000000
    ret        %r1
fn main (params=0, locals=0, regs=2):
  bb0:
    %r1 = call       @spin, argc=0
    ret        %r1
