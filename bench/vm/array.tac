# Fills an array of 10^6 words with i and sums it, 20 times; exits with the sum mod 256.
fn main (params=0, locals=0, regs=14):
  bb0:
    %r0 = const_int  1000000
    %r1 = const_int  8000000
    %r2 = heap_alloc %r1
    %r3 = const_int  0
    %r4 = const_int  1
    %r5 = const_int  8
    %r6 = const_int  0
    %r12 = const_int 20
    jump       bb1
  bb1:
    %r7 = const_int  0
    jump       bb2
  bb2:
    %r8 = mul        %r7, %r5
    %r8 = add        %r8, %r2
    store_ptr  %r8, %r7 !extra=8
    %r7 = add        %r7, %r4
    %r9 = cmp_lt     %r7, %r0
    branch     %r9, bb2, bb3
  bb3:
    %r7 = const_int  0
    jump       bb4
  bb4:
    %r8 = mul        %r7, %r5
    %r8 = add        %r8, %r2
    %r10 = load_ptr  %r8 !extra=8
    %r3 = add        %r3, %r10
    %r7 = add        %r7, %r4
    %r9 = cmp_lt     %r7, %r0
    branch     %r9, bb4, bb5
  bb5:
    %r6 = add        %r6, %r4
    %r9 = cmp_lt     %r6, %r12
    branch     %r9, bb1, bb6
  bb6:
    heap_free  %r2
    %r13 = const_int 256
    %r3 = mod        %r3, %r13
    ret        %r3
