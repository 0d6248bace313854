strings:
  [0] "trap: index out of bounds at flow_iter.zirk:21:13\n"
  [1] "%lld\n"
  [2] "%lld\n"
  [3] "%lld\n"

fn printf (params=1, locals=0, regs=2):
  result i32
  kinds: r0=ptr
  link lib="libc.so.6"
  csig i32 (ptr, ...)

fn next (params=1, locals=3, regs=15):
  result ptr
  kinds: r0=ptr r2=ptr r3=ptr r4=ptr r5=ptr r6=bool r7=ptr r8=ptr r9=ptr r10=i64 r11=ptr r12=ptr r13=ptr r14=ptr l0=ptr l1=ptr l2=ptr
  owner Walk
  bb0:
    store      0, %r0 at "flow_iter.zirk":10:1
    %r2 = load       0 at "flow_iter.zirk":11:13
    %r3 = load_ptr   %r2 !extra=0x8 at "flow_iter.zirk":11:13
    store      1, %r3 at "flow_iter.zirk":11:5
    %r4 = load       1 at "flow_iter.zirk":12:9
    %r5 = const_int  0 at "flow_iter.zirk":12:14
    %r6 = cmp_eq     %r4, %r5 at "flow_iter.zirk":12:9
    branch     %r6, bb1, bb2 at "flow_iter.zirk":12:5
  bb1:
    %r7 = const_int  0 at "flow_iter.zirk":12:29
    ret        %r7 at "flow_iter.zirk":12:22
  bb2:
    %r8 = load       1 at "flow_iter.zirk":13:20
    store      2, %r8 at "flow_iter.zirk":13:5
    %r9 = load       2 at "flow_iter.zirk":14:15
    %r10 = const_int  8 at "flow_iter.zirk":14:15
    %r11 = add        %r9, %r10 at "flow_iter.zirk":14:15
    %r12 = load_ptr   %r11 !extra=0x8 at "flow_iter.zirk":14:15
    %r13 = load       0 at "flow_iter.zirk":14:5
    store_ptr  %r13, %r12 !extra=0x8 at "flow_iter.zirk":14:5
    %r14 = load       1 at "flow_iter.zirk":15:12
    ret        %r14 at "flow_iter.zirk":15:5

fn next (params=1, locals=2, regs=28):
  result ptr
  kinds: r0=ptr r2=ptr r3=i64 r4=ptr r5=i64 r6=ptr r7=i64 r8=bool r9=ptr r10=ptr r11=ptr r12=i64 r13=i64 r14=i64 r15=ptr r16=i64 r17=ptr r18=u64 r19=ptr r20=i64 r21=i64 r22=i64 r23=u64 r24=bool r25=i64 r26=i64 r27=ptr l0=ptr l1=ptr
  owner Count
  bb0:
    store      0, %r0 at "flow_iter.zirk":18:1
    %r2 = load       0 at "flow_iter.zirk":19:9
    %r3 = load_ptr   %r2 !extra=0x8 at "flow_iter.zirk":19:9
    %r4 = load       0 at "flow_iter.zirk":19:19
    %r5 = const_int  8 at "flow_iter.zirk":19:19
    %r6 = add        %r4, %r5 at "flow_iter.zirk":19:19
    %r7 = load_ptr   %r6 !extra=0x8 at "flow_iter.zirk":19:19
    %r8 = cmp_ge     %r3, %r7 at "flow_iter.zirk":19:9
    branch     %r8, bb1, bb2 at "flow_iter.zirk":19:5
  bb1:
    %r9 = const_int  0 at "flow_iter.zirk":19:36
    ret        %r9 at "flow_iter.zirk":19:29
  bb2:
    %r10 = load       0 at "flow_iter.zirk":20:5
    store      1, %r10 at "flow_iter.zirk":20:5
    %r11 = load       1 at "flow_iter.zirk":20:5
    %r12 = load_ptr   %r11 !extra=0x8 at "flow_iter.zirk":20:5
    %r13 = const_int  1 at "flow_iter.zirk":20:15
    %r14 = add        %r12, %r13 at "flow_iter.zirk":20:5
    store_ptr  %r10, %r14 !extra=0x8 at "flow_iter.zirk":20:5
    %r15 = load       0 at "flow_iter.zirk":21:13
    %r16 = const_int  16 at "flow_iter.zirk":21:13
    %r17 = add        %r15, %r16 at "flow_iter.zirk":21:13
    %r18 = const_int  8 at "flow_iter.zirk":21:13
    %r19 = load       0 at "flow_iter.zirk":21:24
    %r20 = load_ptr   %r19 !extra=0x8 at "flow_iter.zirk":21:24
    %r21 = const_int  1 at "flow_iter.zirk":21:33
    %r22 = sub        %r20, %r21 at "flow_iter.zirk":21:24
    %r23 = cast       %r22 !extra=0x905 at "flow_iter.zirk":21:13
    %r24 = cmp_lt     %r23, %r18 at "flow_iter.zirk":21:13
    branch     %r24, bb3, bb4 at "flow_iter.zirk":21:13
  bb3:
    %r25 = const_int  8 at "flow_iter.zirk":21:13
    %r26 = mul        %r22, %r25 at "flow_iter.zirk":21:13
    %r27 = add        %r17, %r26 at "flow_iter.zirk":21:13
    ret        %r27 at "flow_iter.zirk":21:5
  bb4:
    trap       "trap: index out of bounds at flow_iter.zirk:21:13\n" at "flow_iter.zirk":21:13
    ret        at "flow_iter.zirk":21:13

fn counter (params=1, locals=4, regs=27):
  result struct
  kinds: r0=i64 r2=ptr r3=i64 r4=ptr r5=i64 r6=ptr r7=i64 r8=i64 r9=i64 r10=i64 r11=bool r12=i64 r13=i64 r14=i64 r15=ptr r16=i64 r17=ptr r18=u64 r19=i64 r20=i64 r21=i64 r22=ptr r23=i64 r24=i64 r25=i64 r26=ptr l0=i64 l1=ptr l2=i64 l3=i64
  bb0:
    store      0, %r0 at "flow_iter.zirk":23:1
    %r2 = alloca     80 at "flow_iter.zirk":24:5
    store      1, %r2 at "flow_iter.zirk":24:5
    %r3 = load       0 at "flow_iter.zirk":25:11
    %r4 = load       1 at "flow_iter.zirk":25:5
    %r5 = const_int  8 at "flow_iter.zirk":25:5
    %r6 = add        %r4, %r5 at "flow_iter.zirk":25:5
    store_ptr  %r6, %r3 !extra=0x8 at "flow_iter.zirk":25:5
    %r7 = const_int  0 at "flow_iter.zirk":26:15
    %r8 = const_int  8 at "flow_iter.zirk":26:18
    store      2, %r8 at "flow_iter.zirk":26:5
    store      3, %r7 at "flow_iter.zirk":26:5
    jump       1 -> bb1 at "flow_iter.zirk":26:5
  bb1:
    %r9 = load       3 at "flow_iter.zirk":26:5
    %r10 = load       2 at "flow_iter.zirk":26:5
    %r11 = cmp_lt     %r9, %r10 at "flow_iter.zirk":26:5
    branch     %r11, bb2, bb4 at "flow_iter.zirk":26:5
  bb2:
    %r12 = load       3 at "flow_iter.zirk":26:36
    %r13 = load       3 at "flow_iter.zirk":26:40
    %r14 = mul        %r12, %r13 at "flow_iter.zirk":26:36
    %r15 = load       1 at "flow_iter.zirk":26:23
    %r16 = const_int  16 at "flow_iter.zirk":26:23
    %r17 = add        %r15, %r16 at "flow_iter.zirk":26:23
    %r18 = const_int  8 at "flow_iter.zirk":26:23
    %r19 = load       3 at "flow_iter.zirk":26:31
    %r20 = const_int  8 at "flow_iter.zirk":26:23
    %r21 = mul        %r19, %r20 at "flow_iter.zirk":26:23
    %r22 = add        %r17, %r21 at "flow_iter.zirk":26:23
    store_ptr  %r22, %r14 !extra=0x8 at "flow_iter.zirk":26:23
    jump       3 -> bb3 at "flow_iter.zirk":26:5
  bb3:
    %r23 = load       3 at "flow_iter.zirk":26:5
    %r24 = const_int  1 at "flow_iter.zirk":26:5
    %r25 = add        %r23, %r24 at "flow_iter.zirk":26:5
    store      3, %r25 at "flow_iter.zirk":26:5
    jump       1 -> bb1 at "flow_iter.zirk":26:5
  bb4:
    %r26 = load       1 at "flow_iter.zirk":27:12
    ret        %r26 at "flow_iter.zirk":27:5

fn main (params=0, locals=15, regs=111):
  result i32
  kinds: r0=ptr r1=struct r2=i64 r3=ptr r4=i64 r5=ptr r6=i64 r7=i64 r8=ptr r9=struct r10=i64 r11=ptr r12=i64 r13=ptr r14=i64 r15=i64 r16=ptr r17=struct r18=i64 r19=ptr r20=i64 r21=ptr r22=i64 r23=i64 r24=ptr r25=struct r26=ptr r27=i64 r28=i64 r29=ptr r30=i64 r31=ptr r32=ptr r33=ptr r34=bool r35=i64 r36=ptr r37=i64 r38=i64 r39=i64 r40=i64 r41=i64 r42=i64 r43=i64 r44=i64 r45=i64 r46=ptr r47=i64 r48=i32 r49=i32 r50=i64 r51=struct r52=struct r53=i64 r54=i64 r55=i64 r56=i64 r57=i64 r58=i64 r59=i64 r60=i64 r61=i64 r62=i64 r63=ptr r64=ptr r65=ptr r66=bool r67=i64 r68=ptr r69=i64 r70=i64 r71=ptr r72=i64 r73=i32 r74=i32 r75=ptr r76=array r77=i64 r78=i64 r79=i64 r80=ptr r81=i64 r82=i64 r83=ptr r84=i64 r85=i64 r86=i64 r87=ptr r88=i64 r89=i64 r90=i64 r91=bool r92=i64 r93=ptr r94=i64 r95=i64 r96=ptr r97=i64 r98=i64 r99=i64 r100=i64 r101=i64 r102=i64 r103=i64 r104=i64 r105=i64 r106=ptr r107=i64 r108=i32 r109=i32 r110=i32 l0=ptr l1=ptr l2=ptr l3=ptr l4=i64 l5=ptr l6=ptr l7=i64 l8=ptr l9=ptr l10=ptr l11=ptr l12=i64 l13=i64 l14=i64
  flags: pub
  bb0:
    %r0 = alloca     16 at "flow_iter.zirk":30:5
    store      0, %r0 at "flow_iter.zirk":30:5
    %r1 = alloca     16 at "flow_iter.zirk":30:13
    %r2 = const_int  3 at "flow_iter.zirk":30:23
    store_ptr  %r1, %r2 !extra=0x8 at "flow_iter.zirk":30:13
    %r3 = const_int  0 at "flow_iter.zirk":30:32
    %r4 = const_int  8 at "flow_iter.zirk":30:13
    %r5 = add        %r1, %r4 at "flow_iter.zirk":30:13
    store_ptr  %r5, %r3 !extra=0x8 at "flow_iter.zirk":30:13
    %r6 = load_field %r1, off=0 !extra=0x8 at "flow_iter.zirk":30:5
    store_field %r0, %r6, off=0 !extra=0x80000000 at "flow_iter.zirk":30:5
    %r7 = load_field %r1, off=8 !extra=0x8 at "flow_iter.zirk":30:5
    store_field %r0, %r7, off=8 !extra=0x80000008 at "flow_iter.zirk":30:5
    %r8 = alloca     16 at "flow_iter.zirk":31:5
    store      1, %r8 at "flow_iter.zirk":31:5
    %r9 = alloca     16 at "flow_iter.zirk":31:13
    %r10 = const_int  2 at "flow_iter.zirk":31:23
    store_ptr  %r9, %r10 !extra=0x8 at "flow_iter.zirk":31:13
    %r11 = load       0 at "flow_iter.zirk":31:33
    %r12 = const_int  8 at "flow_iter.zirk":31:13
    %r13 = add        %r9, %r12 at "flow_iter.zirk":31:13
    store_ptr  %r13, %r11 !extra=0x8 at "flow_iter.zirk":31:13
    %r14 = load_field %r9, off=0 !extra=0x8 at "flow_iter.zirk":31:5
    store_field %r8, %r14, off=0 !extra=0x80000000 at "flow_iter.zirk":31:5
    %r15 = load_field %r9, off=8 !extra=0x8 at "flow_iter.zirk":31:5
    store_field %r8, %r15, off=8 !extra=0x80000008 at "flow_iter.zirk":31:5
    %r16 = alloca     16 at "flow_iter.zirk":32:5
    store      2, %r16 at "flow_iter.zirk":32:5
    %r17 = alloca     16 at "flow_iter.zirk":32:13
    %r18 = const_int  1 at "flow_iter.zirk":32:23
    store_ptr  %r17, %r18 !extra=0x8 at "flow_iter.zirk":32:13
    %r19 = load       1 at "flow_iter.zirk":32:33
    %r20 = const_int  8 at "flow_iter.zirk":32:13
    %r21 = add        %r17, %r20 at "flow_iter.zirk":32:13
    store_ptr  %r21, %r19 !extra=0x8 at "flow_iter.zirk":32:13
    %r22 = load_field %r17, off=0 !extra=0x8 at "flow_iter.zirk":32:5
    store_field %r16, %r22, off=0 !extra=0x80000000 at "flow_iter.zirk":32:5
    %r23 = load_field %r17, off=8 !extra=0x8 at "flow_iter.zirk":32:5
    store_field %r16, %r23, off=8 !extra=0x80000008 at "flow_iter.zirk":32:5
    %r24 = alloca     8 at "flow_iter.zirk":33:5
    store      3, %r24 at "flow_iter.zirk":33:5
    %r25 = alloca     8 at "flow_iter.zirk":33:13
    %r26 = load       2 at "flow_iter.zirk":33:25
    store_ptr  %r25, %r26 !extra=0x8 at "flow_iter.zirk":33:13
    %r27 = load_field %r25, off=0 !extra=0x8 at "flow_iter.zirk":33:5
    store_field %r24, %r27, off=0 !extra=0x80000000 at "flow_iter.zirk":33:5
    %r28 = const_int  0 at "flow_iter.zirk":34:18
    store      4, %r28 at "flow_iter.zirk":34:5
    %r29 = load       3 at "flow_iter.zirk":35:18
    store      5, %r29 at "flow_iter.zirk":35:5
    %r30 = const_int  0 at "flow_iter.zirk":35:5
    store      7, %r30 at "flow_iter.zirk":35:5
    jump       1 -> bb1 at "flow_iter.zirk":35:5
  bb1:
    %r31 = load       5 at "flow_iter.zirk":35:5
    arg        %r31, 0 at "flow_iter.zirk":35:5
    %r32 = call       @next, argc=1 at "flow_iter.zirk":35:5
    %r33 = const_int  0 at "flow_iter.zirk":35:5
    %r34 = cmp_ne     %r32, %r33 at "flow_iter.zirk":35:5
    branch     %r34, bb2, bb4 at "flow_iter.zirk":35:5
  bb2:
    store      6, %r32 at "flow_iter.zirk":35:5
    %r35 = load       4 at "flow_iter.zirk":35:23
    %r36 = load       6 at "flow_iter.zirk":35:28
    %r37 = load_ptr   %r36 !extra=0x8 at "flow_iter.zirk":35:28
    %r38 = const_int  10 at "flow_iter.zirk":35:34
    %r39 = mul        %r37, %r38 at "flow_iter.zirk":35:28
    %r40 = load       7 at "flow_iter.zirk":35:39
    %r41 = add        %r39, %r40 at "flow_iter.zirk":35:28
    %r42 = add        %r35, %r41 at "flow_iter.zirk":35:23
    store      4, %r42 at "flow_iter.zirk":35:23
    jump       3 -> bb3 at "flow_iter.zirk":35:5
  bb3:
    %r43 = load       7 at "flow_iter.zirk":35:5
    %r44 = const_int  1 at "flow_iter.zirk":35:5
    %r45 = add        %r43, %r44 at "flow_iter.zirk":35:5
    store      7, %r45 at "flow_iter.zirk":35:5
    jump       1 -> bb1 at "flow_iter.zirk":35:5
  bb4:
    %r46 = const_str  "%lld\n" at "flow_iter.zirk":36:12
    %r47 = load       4 at "flow_iter.zirk":36:22
    arg        %r46, 0 at "flow_iter.zirk":36:5
    arg        %r47, 1 at "flow_iter.zirk":36:5
    %r48 = call       @printf, argc=2 at "flow_iter.zirk":36:5
    %r49 = cast       %r48 !extra=0x404 at "flow_iter.zirk":36:5
    %r50 = const_int  5 at "flow_iter.zirk":37:23
    arg        %r50, 0 at "flow_iter.zirk":37:15
    %r51 = call       @counter, argc=1 at "flow_iter.zirk":37:15
    %r52 = alloca     80 at "flow_iter.zirk":37:15
    %r53 = load_field %r51, off=0 !extra=0x8 at "flow_iter.zirk":37:15
    store_field %r52, %r53, off=0 !extra=0x80000000 at "flow_iter.zirk":37:15
    %r54 = load_field %r51, off=8 !extra=0x8 at "flow_iter.zirk":37:15
    store_field %r52, %r54, off=8 !extra=0x80000008 at "flow_iter.zirk":37:15
    %r55 = load_field %r51, off=16 !extra=0x8 at "flow_iter.zirk":37:15
    store_field %r52, %r55, off=16 !extra=0x80000010 at "flow_iter.zirk":37:15
    %r56 = load_field %r51, off=24 !extra=0x8 at "flow_iter.zirk":37:15
    store_field %r52, %r56, off=24 !extra=0x80000018 at "flow_iter.zirk":37:15
    %r57 = load_field %r51, off=32 !extra=0x8 at "flow_iter.zirk":37:15
    store_field %r52, %r57, off=32 !extra=0x80000020 at "flow_iter.zirk":37:15
    %r58 = load_field %r51, off=40 !extra=0x8 at "flow_iter.zirk":37:15
    store_field %r52, %r58, off=40 !extra=0x80000028 at "flow_iter.zirk":37:15
    %r59 = load_field %r51, off=48 !extra=0x8 at "flow_iter.zirk":37:15
    store_field %r52, %r59, off=48 !extra=0x80000030 at "flow_iter.zirk":37:15
    %r60 = load_field %r51, off=56 !extra=0x8 at "flow_iter.zirk":37:15
    store_field %r52, %r60, off=56 !extra=0x80000038 at "flow_iter.zirk":37:15
    %r61 = load_field %r51, off=64 !extra=0x8 at "flow_iter.zirk":37:15
    store_field %r52, %r61, off=64 !extra=0x80000040 at "flow_iter.zirk":37:15
    %r62 = load_field %r51, off=72 !extra=0x8 at "flow_iter.zirk":37:15
    store_field %r52, %r62, off=72 !extra=0x80000048 at "flow_iter.zirk":37:15
    store      8, %r52 at "flow_iter.zirk":37:5
    jump       5 -> bb5 at "flow_iter.zirk":37:5
  bb5:
    %r63 = load       8 at "flow_iter.zirk":37:5
    arg        %r63, 0 at "flow_iter.zirk":37:5
    %r64 = call       @fn[2], argc=1 at "flow_iter.zirk":37:5
    %r65 = const_int  0 at "flow_iter.zirk":37:5
    %r66 = cmp_ne     %r64, %r65 at "flow_iter.zirk":37:5
    branch     %r66, bb6, bb8 at "flow_iter.zirk":37:5
  bb6:
    store      9, %r64 at "flow_iter.zirk":37:5
    %r67 = load       4 at "flow_iter.zirk":37:29
    %r68 = load       9 at "flow_iter.zirk":37:35
    %r69 = load_ptr   %r68 !extra=0x8 at "flow_iter.zirk":37:34
    %r70 = add        %r67, %r69 at "flow_iter.zirk":37:29
    store      4, %r70 at "flow_iter.zirk":37:29
    jump       7 -> bb7 at "flow_iter.zirk":37:5
  bb7:
    jump       5 -> bb5 at "flow_iter.zirk":37:5
  bb8:
    %r71 = const_str  str[2] at "flow_iter.zirk":38:12
    %r72 = load       4 at "flow_iter.zirk":38:22
    arg        %r71, 0 at "flow_iter.zirk":38:5
    arg        %r72, 1 at "flow_iter.zirk":38:5
    %r73 = call       @printf, argc=2 at "flow_iter.zirk":38:5
    %r74 = cast       %r73 !extra=0x404 at "flow_iter.zirk":38:5
    %r75 = alloca     24 at "flow_iter.zirk":39:5
    store      10, %r75 at "flow_iter.zirk":39:5
    %r76 = alloca     24 at "flow_iter.zirk":39:18
    %r77 = const_int  10 at "flow_iter.zirk":39:19
    store_ptr  %r76, %r77 !extra=0x8 at "flow_iter.zirk":39:19
    %r78 = const_int  20 at "flow_iter.zirk":39:23
    %r79 = const_int  8 at "flow_iter.zirk":39:23
    %r80 = add        %r76, %r79 at "flow_iter.zirk":39:23
    store_ptr  %r80, %r78 !extra=0x8 at "flow_iter.zirk":39:23
    %r81 = const_int  30 at "flow_iter.zirk":39:27
    %r82 = const_int  16 at "flow_iter.zirk":39:27
    %r83 = add        %r76, %r82 at "flow_iter.zirk":39:27
    store_ptr  %r83, %r81 !extra=0x8 at "flow_iter.zirk":39:27
    %r84 = load_field %r76, off=0 !extra=0x8 at "flow_iter.zirk":39:5
    store_field %r75, %r84, off=0 !extra=0x80000000 at "flow_iter.zirk":39:5
    %r85 = load_field %r76, off=8 !extra=0x8 at "flow_iter.zirk":39:5
    store_field %r75, %r85, off=8 !extra=0x80000008 at "flow_iter.zirk":39:5
    %r86 = load_field %r76, off=16 !extra=0x8 at "flow_iter.zirk":39:5
    store_field %r75, %r86, off=16 !extra=0x80000010 at "flow_iter.zirk":39:5
    %r87 = load       10 at "flow_iter.zirk":39:18
    store      11, %r87 at "flow_iter.zirk":39:5
    %r88 = const_int  0 at "flow_iter.zirk":39:5
    store      12, %r88 at "flow_iter.zirk":39:5
    jump       9 -> bb9 at "flow_iter.zirk":39:5
  bb9:
    %r89 = load       12 at "flow_iter.zirk":39:5
    %r90 = const_int  3 at "flow_iter.zirk":39:5
    %r91 = cmp_lt     %r89, %r90 at "flow_iter.zirk":39:5
    branch     %r91, bb10, bb12 at "flow_iter.zirk":39:5
  bb10:
    %r92 = load       12 at "flow_iter.zirk":39:5
    %r93 = load       11 at "flow_iter.zirk":39:5
    %r94 = const_int  8 at "flow_iter.zirk":39:5
    %r95 = mul        %r92, %r94 at "flow_iter.zirk":39:5
    %r96 = add        %r93, %r95 at "flow_iter.zirk":39:5
    %r97 = load_ptr   %r96 !extra=0x8 at "flow_iter.zirk":39:5
    store      13, %r97 at "flow_iter.zirk":39:5
    store      14, %r92 at "flow_iter.zirk":39:5
    %r98 = load       4 at "flow_iter.zirk":39:34
    %r99 = load       13 at "flow_iter.zirk":39:39
    %r100 = load       14 at "flow_iter.zirk":39:43
    %r101 = mul        %r99, %r100 at "flow_iter.zirk":39:39
    %r102 = add        %r98, %r101 at "flow_iter.zirk":39:34
    store      4, %r102 at "flow_iter.zirk":39:34
    jump       11 -> bb11 at "flow_iter.zirk":39:5
  bb11:
    %r103 = load       12 at "flow_iter.zirk":39:5
    %r104 = const_int  1 at "flow_iter.zirk":39:5
    %r105 = add        %r103, %r104 at "flow_iter.zirk":39:5
    store      12, %r105 at "flow_iter.zirk":39:5
    jump       9 -> bb9 at "flow_iter.zirk":39:5
  bb12:
    %r106 = const_str  str[3] at "flow_iter.zirk":40:12
    %r107 = load       4 at "flow_iter.zirk":40:22
    arg        %r106, 0 at "flow_iter.zirk":40:5
    arg        %r107, 1 at "flow_iter.zirk":40:5
    %r108 = call       @printf, argc=2 at "flow_iter.zirk":40:5
    %r109 = cast       %r108 !extra=0x404 at "flow_iter.zirk":40:5
    %r110 = const_int  0 at "flow_iter.zirk":41:12
    ret        %r110 at "flow_iter.zirk":41:5

