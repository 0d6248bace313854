# A rotated loop for a64_patterns_cli.sh: walk's head loads the next list
# index and tests it before the body, so the head moves below the body: the
# loop's test is at its bottom, with one conditional branch back, and the
# loop is entered by a jump to the test. main builds the list and folds
# the sum into its exit code, which must be the machine's.
fn walk (params=2, locals=0, regs=12):
  result i64
  kinds: r0=ptr r1=i64 r2=i64 r3=i64 r4=i64 r5=ptr r6=i64 r7=bool r8=i64 r9=i64 r10=i64 r11=i64
  bb0:
    %r2 = const_int 0
    %r3 = const_int 0
    %r8 = const_int 3
    %r9 = const_int 1
    jump bb1
  bb1:
    %r4 = shl %r3, %r8
    %r5 = add %r0, %r4
    %r6 = load_ptr %r5 !extra=8
    %r7 = cmp_lt %r6, %r1
    branch %r7, bb2, bb3
  bb2:
    %r10 = mul %r6, %r6
    %r2 = add %r2, %r10
    %r3 = add %r3, %r9
    jump bb1
  bb3:
    ret %r2
fn main (params=0, locals=0, regs=12):
  result i64
  kinds: r0=ptr r1=i64 r2=i64 r3=i64 r4=ptr r5=bool r6=i64 r7=i64 r8=i64 r9=i64
  bb0:
    %r0 = alloca 96
    %r2 = const_int 0
    %r6 = const_int 3
    %r7 = const_int 1
    %r8 = const_int 12
    jump bb1
  bb1:
    %r3 = shl %r2, %r6
    %r4 = add %r0, %r3
    store_ptr %r4, %r2 !extra=8
    %r2 = add %r2, %r7
    %r5 = cmp_lt %r2, %r8
    branch %r5, bb1, bb2
  bb2:
    %r9 = const_int 9
    arg %r0, 0
    arg %r9, 1
    %r1 = call @walk, argc=2
    ret %r1
