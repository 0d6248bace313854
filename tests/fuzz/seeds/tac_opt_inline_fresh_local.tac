# An inlined callee's local starts at zero on every call, as in a fresh frame:
# three calls in a loop each give 1, so the sum is 3.
# call 1
fn cnt (params=0, locals=1, regs=2):
  result i64
  kinds: r0=i64 r1=i64 l0=i64
  bb0:
    %r0 = load       0
    %r1 = const_int  1
    %r0 = add        %r0, %r1
    store      0, %r0
    ret        %r0
fn main (params=0, locals=1, regs=8):
  result i64
  kinds: r0=i64 r1=i64 r2=i64 r3=i64 r4=i64 r5=bool r6=i64 r7=i64 l0=i64
  bb0:
    %r0 = const_int  0
    %r6 = const_int  0
    store      0, %r6
    jump       bb1
  bb1:
    %r1 = call       @cnt, argc=0
    %r7 = load       0
    %r7 = add        %r7, %r1
    store      0, %r7
    %r3 = const_int  1
    %r0 = add        %r0, %r3
    %r4 = const_int  3
    %r5 = cmp_lt     %r0, %r4
    branch     %r5, bb1, bb2
  bb2:
    %r2 = load       0
    ret        %r2
