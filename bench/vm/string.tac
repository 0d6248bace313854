# Builds a string of 2^22 + 64 characters by appending one character at a time;
# exits with its length mod 256 (= 64).
fn main (params=0, locals=0, regs=10):
  bb0:
    %r1 = alloca     24
    %r2 = alloca     24
    %r3 = const_str  "x"
    store_ptr  %r2, %r3 !extra=8
    %r4 = const_int  1
    store_field %r2, %r4, off=8 !extra=8
    %r5 = const_int  0
    %r6 = const_int  4194368
    jump       bb1
  bb1:
    %r1 = string_append %r1, %r2
    %r5 = add        %r5, %r4
    %r7 = cmp_lt     %r5, %r6
    branch     %r7, bb1, bb2
  bb2:
    %r8 = load_field %r1, off=8
    string_drop %r1
    %r9 = const_int  256
    %r8 = mod        %r8, %r9
    ret        %r8
