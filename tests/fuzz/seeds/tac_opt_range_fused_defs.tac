# Range-check fusion would skip B2 (bb1), whose registers the target reads.
# call 0
fn main (params=0, locals=1, regs=10):
  result i64
  kinds: r0=i64 r1=i64 r2=i64 r3=bool r4=i64 r5=i64 r6=bool r7=i64 r8=i64 r9=i64 l0=i64
  bb0:
    %r0 = const_int  1
    store      0, %r0
    %r1 = load       0
    %r2 = const_int  0
    %r3 = cmp_gt     %r1, %r2
    branch     %r3, bb1, bb3
  bb1:
    %r4 = load       0
    %r5 = const_int  2
    %r6 = cmp_lt     %r4, %r5
    branch     %r6, bb2, bb3
  bb2:
    %r7 = add        %r5, %r4
    ret        %r7
  bb3:
    %r8 = const_int  9
    ret        %r8
