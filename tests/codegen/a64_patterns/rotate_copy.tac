# A rotated loop entered through a copy of its test, for a64_patterns_cli.sh:
# count's head (a multiply, a compare and the branch) moves below the body,
# and the entry runs a copy of it: the loop is entered with no jump, the
# copy's exit branch goes forward past the loop, the bottom test goes back.
# main folds the sum into its exit code, which must be the machine's.
fn count (params=2, locals=0, regs=8):
  result i64
  kinds: r0=i64 r1=i64 r2=i64 r3=i64 r4=i64 r5=bool r6=i64 r7=i64
  bb0:
    %r2 = const_int 0
    %r3 = const_int 0
    %r6 = const_int 1
    jump bb1
  bb1:
    %r4 = mul %r3, %r3
    %r5 = cmp_lt %r4, %r0
    branch %r5, bb2, bb3
  bb2:
    %r7 = xor %r3, %r1
    %r2 = add %r2, %r7
    %r3 = add %r3, %r6
    jump bb1
  bb3:
    ret %r2
fn main (params=0, locals=0, regs=4):
  result i64
  bb0:
    %r0 = const_int 1000
    %r1 = const_int 5
    arg %r0, 0
    arg %r1, 1
    %r2 = call @count, argc=2
    %r3 = const_int 255
    %r2 = and %r2, %r3
    ret %r2
