# Sieve of Eratosthenes below 10^7; exits with the prime count mod 256 (664579 mod 256 = 3).
fn main (params=0, locals=0, regs=12):
  bb0:
    %r0 = const_int  10000000
    %r1 = heap_alloc %r0
    %r2 = const_int  2
    %r3 = const_int  0
    %r4 = const_int  1
    jump       bb1
  bb1:
    %r5 = cmp_lt     %r2, %r0
    branch     %r5, bb2, bb7
  bb2:
    %r6 = add        %r1, %r2
    %r7 = load_ptr   %r6 !extra=1
    branch     %r7, bb6, bb3
  bb3:
    %r3 = add        %r3, %r4
    %r8 = mul        %r2, %r2
    jump       bb4
  bb4:
    %r9 = cmp_lt     %r8, %r0
    branch     %r9, bb5, bb6
  bb5:
    %r10 = add       %r1, %r8
    store_ptr  %r10, %r4 !extra=1
    %r8 = add        %r8, %r2
    jump       bb4
  bb6:
    %r2 = add        %r2, %r4
    jump       bb1
  bb7:
    heap_free  %r1
    %r11 = const_int 256
    %r3 = mod        %r3, %r11
    ret        %r3
