strings:
  [0] "trap: index out of bounds at flow_nested.zirk:25:29\n"
  [1] "%lld "
  [2] "\n"
  [3] "%lld %lld %lld\n"
  [4] "%.3f %d %d\n"
  [5] "%d%c "
  [6] "\n"

fn printf (params=1, locals=0, regs=2):
  result i32
  kinds: r0=ptr
  link lib="libc.so.6"
  csig i32 (ptr, ...)

fn mul (params=3, locals=10, regs=70):
  kinds: r0=ptr r1=ptr r2=ptr r6=i64 r7=i64 r8=i64 r9=i64 r10=bool r11=i64 r12=i64 r13=i64 r14=i64 r15=bool r16=i64 r17=i64 r18=i64 r19=i64 r20=i64 r21=bool r22=i64 r23=ptr r24=u64 r25=i64 r26=i64 r27=i64 r28=ptr r29=u64 r30=i64 r31=i64 r32=i64 r33=ptr r34=i64 r35=ptr r36=u64 r37=i64 r38=i64 r39=i64 r40=ptr r41=u64 r42=i64 r43=i64 r44=i64 r45=ptr r46=i64 r47=i64 r48=i64 r49=i64 r50=i64 r51=i64 r52=i64 r53=ptr r54=u64 r55=i64 r56=i64 r57=i64 r58=ptr r59=u64 r60=i64 r61=i64 r62=i64 r63=ptr r64=i64 r65=i64 r66=i64 r67=i64 r68=i64 r69=i64 l0=ptr l1=ptr l2=ptr l3=i64 l4=i64 l5=i64 l6=i64 l7=i64 l8=i64 l9=i64
  bb0:
    store      0, %r0 at "flow_nested.zirk":13:1
    store      1, %r1 at "flow_nested.zirk":13:1
    store      2, %r2 at "flow_nested.zirk":13:1
    %r6 = const_int  0 at "flow_nested.zirk":14:15
    %r7 = const_int  3 at "flow_nested.zirk":14:18
    store      3, %r7 at "flow_nested.zirk":14:5
    store      4, %r6 at "flow_nested.zirk":14:5
    jump       1 -> bb1 at "flow_nested.zirk":14:5
  bb1:
    %r8 = load       4 at "flow_nested.zirk":14:5
    %r9 = load       3 at "flow_nested.zirk":14:5
    %r10 = cmp_lt     %r8, %r9 at "flow_nested.zirk":14:5
    branch     %r10, bb2, bb4 at "flow_nested.zirk":14:5
  bb2:
    %r11 = const_int  0 at "flow_nested.zirk":15:19
    %r12 = const_int  3 at "flow_nested.zirk":15:22
    store      5, %r12 at "flow_nested.zirk":15:9
    store      6, %r11 at "flow_nested.zirk":15:9
    jump       5 -> bb5 at "flow_nested.zirk":15:9
  bb3:
    %r67 = load       4 at "flow_nested.zirk":14:5
    %r68 = const_int  1 at "flow_nested.zirk":14:5
    %r69 = add        %r67, %r68 at "flow_nested.zirk":14:5
    store      4, %r69 at "flow_nested.zirk":14:5
    jump       1 -> bb1 at "flow_nested.zirk":14:5
  bb4:
    ret        at "flow_nested.zirk":13:1
  bb5:
    %r13 = load       6 at "flow_nested.zirk":15:9
    %r14 = load       5 at "flow_nested.zirk":15:9
    %r15 = cmp_lt     %r13, %r14 at "flow_nested.zirk":15:9
    branch     %r15, bb6, bb8 at "flow_nested.zirk":15:9
  bb6:
    %r16 = const_int  0 at "flow_nested.zirk":16:26
    store      7, %r16 at "flow_nested.zirk":16:13
    %r17 = const_int  0 at "flow_nested.zirk":17:23
    %r18 = const_int  3 at "flow_nested.zirk":17:26
    store      8, %r18 at "flow_nested.zirk":17:13
    store      9, %r17 at "flow_nested.zirk":17:13
    jump       9 -> bb9 at "flow_nested.zirk":17:13
  bb7:
    %r64 = load       6 at "flow_nested.zirk":15:9
    %r65 = const_int  1 at "flow_nested.zirk":15:9
    %r66 = add        %r64, %r65 at "flow_nested.zirk":15:9
    store      6, %r66 at "flow_nested.zirk":15:9
    jump       5 -> bb5 at "flow_nested.zirk":15:9
  bb8:
    jump       3 -> bb3 at "flow_nested.zirk":14:5
  bb9:
    %r19 = load       9 at "flow_nested.zirk":17:13
    %r20 = load       8 at "flow_nested.zirk":17:13
    %r21 = cmp_lt     %r19, %r20 at "flow_nested.zirk":17:13
    branch     %r21, bb10, bb12 at "flow_nested.zirk":17:13
  bb10:
    %r22 = load       7 at "flow_nested.zirk":17:31
    %r23 = load       0 at "flow_nested.zirk":17:36
    %r24 = const_int  3 at "flow_nested.zirk":17:36
    %r25 = load       4 at "flow_nested.zirk":17:38
    %r26 = const_int  24 at "flow_nested.zirk":17:36
    %r27 = mul        %r25, %r26 at "flow_nested.zirk":17:36
    %r28 = add        %r23, %r27 at "flow_nested.zirk":17:36
    %r29 = const_int  3 at "flow_nested.zirk":17:36
    %r30 = load       9 at "flow_nested.zirk":17:41
    %r31 = const_int  8 at "flow_nested.zirk":17:36
    %r32 = mul        %r30, %r31 at "flow_nested.zirk":17:36
    %r33 = add        %r28, %r32 at "flow_nested.zirk":17:36
    %r34 = load_ptr   %r33 !extra=0x8 at "flow_nested.zirk":17:36
    %r35 = load       1 at "flow_nested.zirk":17:46
    %r36 = const_int  3 at "flow_nested.zirk":17:46
    %r37 = load       9 at "flow_nested.zirk":17:48
    %r38 = const_int  24 at "flow_nested.zirk":17:46
    %r39 = mul        %r37, %r38 at "flow_nested.zirk":17:46
    %r40 = add        %r35, %r39 at "flow_nested.zirk":17:46
    %r41 = const_int  3 at "flow_nested.zirk":17:46
    %r42 = load       6 at "flow_nested.zirk":17:51
    %r43 = const_int  8 at "flow_nested.zirk":17:46
    %r44 = mul        %r42, %r43 at "flow_nested.zirk":17:46
    %r45 = add        %r40, %r44 at "flow_nested.zirk":17:46
    %r46 = load_ptr   %r45 !extra=0x8 at "flow_nested.zirk":17:46
    %r47 = mul        %r34, %r46 at "flow_nested.zirk":17:36
    %r48 = add        %r22, %r47 at "flow_nested.zirk":17:31
    store      7, %r48 at "flow_nested.zirk":17:31
    jump       11 -> bb11 at "flow_nested.zirk":17:13
  bb11:
    %r49 = load       9 at "flow_nested.zirk":17:13
    %r50 = const_int  1 at "flow_nested.zirk":17:13
    %r51 = add        %r49, %r50 at "flow_nested.zirk":17:13
    store      9, %r51 at "flow_nested.zirk":17:13
    jump       9 -> bb9 at "flow_nested.zirk":17:13
  bb12:
    %r52 = load       7 at "flow_nested.zirk":18:25
    %r53 = load       2 at "flow_nested.zirk":18:13
    %r54 = const_int  3 at "flow_nested.zirk":18:13
    %r55 = load       4 at "flow_nested.zirk":18:17
    %r56 = const_int  24 at "flow_nested.zirk":18:13
    %r57 = mul        %r55, %r56 at "flow_nested.zirk":18:13
    %r58 = add        %r53, %r57 at "flow_nested.zirk":18:13
    %r59 = const_int  3 at "flow_nested.zirk":18:13
    %r60 = load       6 at "flow_nested.zirk":18:20
    %r61 = const_int  8 at "flow_nested.zirk":18:13
    %r62 = mul        %r60, %r61 at "flow_nested.zirk":18:13
    %r63 = add        %r58, %r62 at "flow_nested.zirk":18:13
    store_ptr  %r63, %r52 !extra=0x8 at "flow_nested.zirk":18:13
    jump       7 -> bb7 at "flow_nested.zirk":15:9

fn mark_odd (params=1, locals=5, regs=33):
  kinds: r0=ptr r2=ptr r3=i64 r4=i64 r5=i64 r6=bool r7=i64 r8=ptr r9=i64 r10=i64 r11=ptr r12=ptr r13=i32 r14=i32 r15=i32 r16=i32 r17=i32 r18=bool r19=bool r20=ptr r21=u64 r22=i64 r23=u64 r24=bool r25=i64 r26=i64 r27=ptr r28=i64 r29=ptr r30=i64 r31=i64 r32=i64 l0=ptr l1=ptr l2=i64 l3=ptr l4=i64
  bb0:
    store      0, %r0 at "flow_nested.zirk":23:1
    %r2 = load       0 at "flow_nested.zirk":24:18
    store      1, %r2 at "flow_nested.zirk":24:5
    %r3 = const_int  0 at "flow_nested.zirk":24:5
    store      2, %r3 at "flow_nested.zirk":24:5
    jump       1 -> bb1 at "flow_nested.zirk":24:5
  bb1:
    %r4 = load       2 at "flow_nested.zirk":24:5
    %r5 = const_int  6 at "flow_nested.zirk":24:5
    %r6 = cmp_lt     %r4, %r5 at "flow_nested.zirk":24:5
    branch     %r6, bb2, bb4 at "flow_nested.zirk":24:5
  bb2:
    %r7 = load       2 at "flow_nested.zirk":24:5
    %r8 = load       1 at "flow_nested.zirk":24:5
    %r9 = const_int  8 at "flow_nested.zirk":24:5
    %r10 = mul        %r7, %r9 at "flow_nested.zirk":24:5
    %r11 = add        %r8, %r10 at "flow_nested.zirk":24:5
    store      3, %r11 at "flow_nested.zirk":24:5
    store      4, %r7 at "flow_nested.zirk":24:5
    %r12 = load       3 at "flow_nested.zirk":25:13
    %r13 = load_ptr   %r12 !extra=0x4 at "flow_nested.zirk":25:13
    %r14 = const_int  2 at "flow_nested.zirk":25:19
    %r15 = mod        %r13, %r14 at "flow_nested.zirk":25:13
    %r16 = cast       %r15 !extra=0x404 at "flow_nested.zirk":25:13
    %r17 = const_int  1 at "flow_nested.zirk":25:24
    %r18 = cmp_eq     %r16, %r17 at "flow_nested.zirk":25:13
    branch     %r18, bb5, bb6 at "flow_nested.zirk":25:9
  bb3:
    %r30 = load       2 at "flow_nested.zirk":24:5
    %r31 = const_int  1 at "flow_nested.zirk":24:5
    %r32 = add        %r30, %r31 at "flow_nested.zirk":24:5
    store      2, %r32 at "flow_nested.zirk":24:5
    jump       1 -> bb1 at "flow_nested.zirk":24:5
  bb4:
    ret        at "flow_nested.zirk":23:1
  bb5:
    %r19 = const_int  1 at "flow_nested.zirk":25:45
    %r20 = load       0 at "flow_nested.zirk":25:29
    %r21 = const_int  6 at "flow_nested.zirk":25:29
    %r22 = load       4 at "flow_nested.zirk":25:35
    %r23 = cast       %r22 !extra=0x905 at "flow_nested.zirk":25:29
    %r24 = cmp_lt     %r23, %r21 at "flow_nested.zirk":25:29
    branch     %r24, bb7, bb8 at "flow_nested.zirk":25:29
  bb6:
    jump       3 -> bb3 at "flow_nested.zirk":24:5
  bb7:
    %r25 = const_int  8 at "flow_nested.zirk":25:29
    %r26 = mul        %r22, %r25 at "flow_nested.zirk":25:29
    %r27 = add        %r20, %r26 at "flow_nested.zirk":25:29
    %r28 = const_int  4 at "flow_nested.zirk":25:29
    %r29 = add        %r27, %r28 at "flow_nested.zirk":25:29
    store_ptr  %r29, %r19 !extra=0x1 at "flow_nested.zirk":25:29
    jump       6 -> bb6 at "flow_nested.zirk":25:9
  bb8:
    trap       "trap: index out of bounds at flow_nested.zirk:25:29\n" at "flow_nested.zirk":25:29
    ret        at "flow_nested.zirk":25:29

fn main (params=0, locals=29, regs=210):
  result i32
  kinds: r0=ptr r1=ptr r2=i64 r3=i64 r4=i64 r5=i64 r6=bool r7=i64 r8=i64 r9=i64 r10=i64 r11=bool r12=i64 r13=i64 r14=i64 r15=i64 r16=i64 r17=i64 r18=i64 r19=ptr r20=u64 r21=i64 r22=i64 r23=i64 r24=ptr r25=u64 r26=i64 r27=i64 r28=i64 r29=ptr r30=i64 r31=i64 r32=i64 r33=i64 r34=i64 r35=ptr r36=u64 r37=i64 r38=i64 r39=i64 r40=ptr r41=u64 r42=i64 r43=i64 r44=i64 r45=ptr r46=i64 r47=i64 r48=i64 r49=i64 r50=i64 r51=i64 r52=ptr r53=ptr r54=ptr r55=ptr r56=i64 r57=ptr r58=i64 r59=i64 r60=i64 r61=bool r62=i64 r63=ptr r64=i64 r65=i64 r66=ptr r67=ptr r68=i64 r69=i64 r70=i64 r71=bool r72=i64 r73=ptr r74=i64 r75=i64 r76=ptr r77=i64 r78=ptr r79=i64 r80=i32 r81=i32 r82=i64 r83=i64 r84=i64 r85=ptr r86=i32 r87=i32 r88=i64 r89=i64 r90=i64 r91=i64 r92=ptr r93=i64 r94=i64 r95=i64 r96=bool r97=i64 r98=ptr r99=i64 r100=i64 r101=ptr r102=ptr r103=i64 r104=i64 r105=i64 r106=bool r107=i64 r108=ptr r109=i64 r110=i64 r111=ptr r112=i64 r113=i64 r114=i64 r115=i64 r116=i64 r117=i64 r118=i64 r119=i64 r120=i64 r121=i64 r122=i64 r123=i64 r124=i64 r125=i64 r126=i64 r127=i64 r128=i64 r129=i64 r130=ptr r131=i64 r132=i64 r133=i64 r134=i64 r135=ptr r136=u64 r137=i64 r138=i64 r139=i64 r140=ptr r141=u64 r142=i64 r143=i64 r144=i64 r145=ptr r146=i64 r147=i32 r148=i32 r149=ptr r150=f64 r151=f64 r152=f64 r153=u8 r154=i32 r155=u8 r156=i32 r157=i32 r158=i32 r159=ptr r160=i64 r161=i64 r162=i64 r163=i64 r164=bool r165=i64 r166=i64 r167=i64 r168=i32 r169=ptr r170=u64 r171=i64 r172=i64 r173=i64 r174=ptr r175=i64 r176=i64 r177=i64 r178=ptr r179=i64 r180=ptr r181=i64 r182=i64 r183=i64 r184=bool r185=i64 r186=ptr r187=i64 r188=i64 r189=ptr r190=i32 r191=ptr r192=i64 r193=ptr r194=bool r195=i32 r196=ptr r197=ptr r198=i32 r199=i32 r200=i32 r201=i32 r202=i32 r203=i64 r204=i64 r205=i64 r206=ptr r207=i32 r208=i32 r209=i32 l0=ptr l1=ptr l2=i64 l3=i64 l4=i64 l5=i64 l6=ptr l7=ptr l8=i64 l9=ptr l10=ptr l11=i64 l12=i64 l13=i64 l14=ptr l15=i64 l16=ptr l17=i64 l18=ptr l19=i64 l20=i64 l21=i64 l22=ptr l23=i64 l24=i64 l25=ptr l26=i64 l27=ptr l28=i32
  flags: pub
  bb0:
    %r0 = alloca     72 at "flow_nested.zirk":30:5
    store      0, %r0 at "flow_nested.zirk":30:5
    %r1 = alloca     72 at "flow_nested.zirk":31:5
    store      1, %r1 at "flow_nested.zirk":31:5
    %r2 = const_int  0 at "flow_nested.zirk":32:15
    %r3 = const_int  3 at "flow_nested.zirk":32:18
    store      2, %r3 at "flow_nested.zirk":32:5
    store      3, %r2 at "flow_nested.zirk":32:5
    jump       1 -> bb1 at "flow_nested.zirk":32:5
  bb1:
    %r4 = load       3 at "flow_nested.zirk":32:5
    %r5 = load       2 at "flow_nested.zirk":32:5
    %r6 = cmp_lt     %r4, %r5 at "flow_nested.zirk":32:5
    branch     %r6, bb2, bb4 at "flow_nested.zirk":32:5
  bb2:
    %r7 = const_int  0 at "flow_nested.zirk":33:19
    %r8 = const_int  3 at "flow_nested.zirk":33:22
    store      4, %r8 at "flow_nested.zirk":33:9
    store      5, %r7 at "flow_nested.zirk":33:9
    jump       5 -> bb5 at "flow_nested.zirk":33:9
  bb3:
    %r49 = load       3 at "flow_nested.zirk":32:5
    %r50 = const_int  1 at "flow_nested.zirk":32:5
    %r51 = add        %r49, %r50 at "flow_nested.zirk":32:5
    store      3, %r51 at "flow_nested.zirk":32:5
    jump       1 -> bb1 at "flow_nested.zirk":32:5
  bb4:
    %r52 = alloca     72 at "flow_nested.zirk":38:5
    store      6, %r52 at "flow_nested.zirk":38:5
    %r53 = load       0 at "flow_nested.zirk":39:10
    %r54 = load       1 at "flow_nested.zirk":39:14
    %r55 = load       6 at "flow_nested.zirk":39:18
    arg        %r53, 0 at "flow_nested.zirk":39:5
    arg        %r54, 1 at "flow_nested.zirk":39:5
    arg        %r55, 2 at "flow_nested.zirk":39:5
    call       @mul, argc=3 at "flow_nested.zirk":39:5
    %r56 = const_int  0 at "flow_nested.zirk":39:5
    %r57 = load       6 at "flow_nested.zirk":40:17
    store      7, %r57 at "flow_nested.zirk":40:5
    %r58 = const_int  0 at "flow_nested.zirk":40:5
    store      8, %r58 at "flow_nested.zirk":40:5
    jump       9 -> bb9 at "flow_nested.zirk":40:5
  bb5:
    %r9 = load       5 at "flow_nested.zirk":33:9
    %r10 = load       4 at "flow_nested.zirk":33:9
    %r11 = cmp_lt     %r9, %r10 at "flow_nested.zirk":33:9
    branch     %r11, bb6, bb8 at "flow_nested.zirk":33:9
  bb6:
    %r12 = load       3 at "flow_nested.zirk":34:23
    %r13 = const_int  3 at "flow_nested.zirk":34:27
    %r14 = mul        %r12, %r13 at "flow_nested.zirk":34:23
    %r15 = load       5 at "flow_nested.zirk":34:31
    %r16 = add        %r14, %r15 at "flow_nested.zirk":34:23
    %r17 = const_int  1 at "flow_nested.zirk":34:35
    %r18 = add        %r16, %r17 at "flow_nested.zirk":34:23
    %r19 = load       0 at "flow_nested.zirk":34:13
    %r20 = const_int  3 at "flow_nested.zirk":34:13
    %r21 = load       3 at "flow_nested.zirk":34:15
    %r22 = const_int  24 at "flow_nested.zirk":34:13
    %r23 = mul        %r21, %r22 at "flow_nested.zirk":34:13
    %r24 = add        %r19, %r23 at "flow_nested.zirk":34:13
    %r25 = const_int  3 at "flow_nested.zirk":34:13
    %r26 = load       5 at "flow_nested.zirk":34:18
    %r27 = const_int  8 at "flow_nested.zirk":34:13
    %r28 = mul        %r26, %r27 at "flow_nested.zirk":34:13
    %r29 = add        %r24, %r28 at "flow_nested.zirk":34:13
    store_ptr  %r29, %r18 !extra=0x8 at "flow_nested.zirk":34:13
    %r30 = load       3 at "flow_nested.zirk":35:24
    %r31 = load       5 at "flow_nested.zirk":35:28
    %r32 = sub        %r30, %r31 at "flow_nested.zirk":35:24
    %r33 = const_int  5 at "flow_nested.zirk":10:31
    %r34 = mul        %r32, %r33 at "flow_nested.zirk":35:24
    %r35 = load       1 at "flow_nested.zirk":35:13
    %r36 = const_int  3 at "flow_nested.zirk":35:13
    %r37 = load       3 at "flow_nested.zirk":35:15
    %r38 = const_int  24 at "flow_nested.zirk":35:13
    %r39 = mul        %r37, %r38 at "flow_nested.zirk":35:13
    %r40 = add        %r35, %r39 at "flow_nested.zirk":35:13
    %r41 = const_int  3 at "flow_nested.zirk":35:13
    %r42 = load       5 at "flow_nested.zirk":35:18
    %r43 = const_int  8 at "flow_nested.zirk":35:13
    %r44 = mul        %r42, %r43 at "flow_nested.zirk":35:13
    %r45 = add        %r40, %r44 at "flow_nested.zirk":35:13
    store_ptr  %r45, %r34 !extra=0x8 at "flow_nested.zirk":35:13
    jump       7 -> bb7 at "flow_nested.zirk":33:9
  bb7:
    %r46 = load       5 at "flow_nested.zirk":33:9
    %r47 = const_int  1 at "flow_nested.zirk":33:9
    %r48 = add        %r46, %r47 at "flow_nested.zirk":33:9
    store      5, %r48 at "flow_nested.zirk":33:9
    jump       5 -> bb5 at "flow_nested.zirk":33:9
  bb8:
    jump       3 -> bb3 at "flow_nested.zirk":32:5
  bb9:
    %r59 = load       8 at "flow_nested.zirk":40:5
    %r60 = const_int  3 at "flow_nested.zirk":40:5
    %r61 = cmp_lt     %r59, %r60 at "flow_nested.zirk":40:5
    branch     %r61, bb10, bb12 at "flow_nested.zirk":40:5
  bb10:
    %r62 = load       8 at "flow_nested.zirk":40:5
    %r63 = load       7 at "flow_nested.zirk":40:5
    %r64 = const_int  24 at "flow_nested.zirk":40:5
    %r65 = mul        %r62, %r64 at "flow_nested.zirk":40:5
    %r66 = add        %r63, %r65 at "flow_nested.zirk":40:5
    store      9, %r66 at "flow_nested.zirk":40:5
    %r67 = load       9 at "flow_nested.zirk":41:19
    store      10, %r67 at "flow_nested.zirk":41:9
    %r68 = const_int  0 at "flow_nested.zirk":41:9
    store      11, %r68 at "flow_nested.zirk":41:9
    jump       13 -> bb13 at "flow_nested.zirk":41:9
  bb11:
    %r88 = load       8 at "flow_nested.zirk":40:5
    %r89 = const_int  1 at "flow_nested.zirk":40:5
    %r90 = add        %r88, %r89 at "flow_nested.zirk":40:5
    store      8, %r90 at "flow_nested.zirk":40:5
    jump       9 -> bb9 at "flow_nested.zirk":40:5
  bb12:
    %r91 = const_int  0 at "flow_nested.zirk":44:22
    store      13, %r91 at "flow_nested.zirk":44:5
    %r92 = load       0 at "flow_nested.zirk":45:20
    store      14, %r92 at "flow_nested.zirk":45:5
    %r93 = const_int  0 at "flow_nested.zirk":45:5
    store      15, %r93 at "flow_nested.zirk":45:5
    jump       17 -> bb17 at "flow_nested.zirk":45:5
  bb13:
    %r69 = load       11 at "flow_nested.zirk":41:9
    %r70 = const_int  3 at "flow_nested.zirk":41:9
    %r71 = cmp_lt     %r69, %r70 at "flow_nested.zirk":41:9
    branch     %r71, bb14, bb16 at "flow_nested.zirk":41:9
  bb14:
    %r72 = load       11 at "flow_nested.zirk":41:9
    %r73 = load       10 at "flow_nested.zirk":41:9
    %r74 = const_int  8 at "flow_nested.zirk":41:9
    %r75 = mul        %r72, %r74 at "flow_nested.zirk":41:9
    %r76 = add        %r73, %r75 at "flow_nested.zirk":41:9
    %r77 = load_ptr   %r76 !extra=0x8 at "flow_nested.zirk":41:9
    store      12, %r77 at "flow_nested.zirk":41:9
    %r78 = const_str  "%lld " at "flow_nested.zirk":41:33
    %r79 = load       12 at "flow_nested.zirk":41:42
    arg        %r78, 0 at "flow_nested.zirk":41:26
    arg        %r79, 1 at "flow_nested.zirk":41:26
    %r80 = call       @printf, argc=2 at "flow_nested.zirk":41:26
    %r81 = cast       %r80 !extra=0x404 at "flow_nested.zirk":41:26
    jump       15 -> bb15 at "flow_nested.zirk":41:9
  bb15:
    %r82 = load       11 at "flow_nested.zirk":41:9
    %r83 = const_int  1 at "flow_nested.zirk":41:9
    %r84 = add        %r82, %r83 at "flow_nested.zirk":41:9
    store      11, %r84 at "flow_nested.zirk":41:9
    jump       13 -> bb13 at "flow_nested.zirk":41:9
  bb16:
    %r85 = const_str  "\n" at "flow_nested.zirk":42:16
    arg        %r85, 0 at "flow_nested.zirk":42:9
    %r86 = call       @printf, argc=1 at "flow_nested.zirk":42:9
    %r87 = cast       %r86 !extra=0x404 at "flow_nested.zirk":42:9
    jump       11 -> bb11 at "flow_nested.zirk":40:5
  bb17:
    %r94 = load       15 at "flow_nested.zirk":45:5
    %r95 = const_int  3 at "flow_nested.zirk":45:5
    %r96 = cmp_lt     %r94, %r95 at "flow_nested.zirk":45:5
    branch     %r96, bb18, bb20 at "flow_nested.zirk":45:5
  bb18:
    %r97 = load       15 at "flow_nested.zirk":45:5
    %r98 = load       14 at "flow_nested.zirk":45:5
    %r99 = const_int  24 at "flow_nested.zirk":45:5
    %r100 = mul        %r97, %r99 at "flow_nested.zirk":45:5
    %r101 = add        %r98, %r100 at "flow_nested.zirk":45:5
    store      16, %r101 at "flow_nested.zirk":45:5
    store      17, %r97 at "flow_nested.zirk":45:5
    %r102 = load       16 at "flow_nested.zirk":46:22
    store      18, %r102 at "flow_nested.zirk":46:9
    %r103 = const_int  0 at "flow_nested.zirk":46:9
    store      19, %r103 at "flow_nested.zirk":46:9
    jump       21 -> bb21 at "flow_nested.zirk":46:9
  bb19:
    %r127 = load       15 at "flow_nested.zirk":45:5
    %r128 = const_int  1 at "flow_nested.zirk":45:5
    %r129 = add        %r127, %r128 at "flow_nested.zirk":45:5
    store      15, %r129 at "flow_nested.zirk":45:5
    jump       17 -> bb17 at "flow_nested.zirk":45:5
  bb20:
    %r130 = const_str  "%lld %lld %lld\n" at "flow_nested.zirk":48:12
    %r131 = load       13 at "flow_nested.zirk":48:32
    %r132 = const_int  2 at "flow_nested.zirk":10:25
    %r133 = const_int  11 at "flow_nested.zirk":10:37
    %r134 = mul        %r132, %r133 at "flow_nested.zirk":48:39
    %r135 = load       0 at "flow_nested.zirk":48:62
    %r136 = const_int  3 at "flow_nested.zirk":48:62
    %r137 = const_int  2 at "flow_nested.zirk":48:64
    %r138 = const_int  24 at "flow_nested.zirk":48:62
    %r139 = mul        %r137, %r138 at "flow_nested.zirk":48:62
    %r140 = add        %r135, %r139 at "flow_nested.zirk":48:62
    %r141 = const_int  3 at "flow_nested.zirk":48:62
    %r142 = const_int  2 at "flow_nested.zirk":48:67
    %r143 = const_int  8 at "flow_nested.zirk":48:62
    %r144 = mul        %r142, %r143 at "flow_nested.zirk":48:62
    %r145 = add        %r140, %r144 at "flow_nested.zirk":48:62
    %r146 = load_ptr   %r145 !extra=0x8 at "flow_nested.zirk":48:62
    arg        %r130, 0 at "flow_nested.zirk":48:5
    arg        %r131, 1 at "flow_nested.zirk":48:5
    arg        %r134, 2 at "flow_nested.zirk":48:5
    arg        %r146, 3 at "flow_nested.zirk":48:5
    %r147 = call       @printf, argc=4 at "flow_nested.zirk":48:5
    %r148 = cast       %r147 !extra=0x404 at "flow_nested.zirk":48:5
    %r149 = const_str  "%.3f %d %d\n" at "flow_nested.zirk":49:12
    %r150 = const_int  4602678819172646912 at "flow_nested.zirk":11:24
    %r151 = const_int  4612248968380809216 at "flow_nested.zirk":11:29
    %r152 = mul        %r150, %r151 at "flow_nested.zirk":49:28
    %r153 = const_int  122 at "flow_nested.zirk":49:49
    %r154 = cast       %r153 !extra=0x406 at "flow_nested.zirk":49:49
    %r155 = const_int  107 at "flow_nested.zirk":49:67
    %r156 = cast       %r155 !extra=0x406 at "flow_nested.zirk":49:67
    arg        %r149, 0 at "flow_nested.zirk":49:5
    arg        %r152, 1 at "flow_nested.zirk":49:5
    arg        %r154, 2 at "flow_nested.zirk":49:5
    arg        %r156, 3 at "flow_nested.zirk":49:5
    %r157 = call       @printf, argc=4 at "flow_nested.zirk":49:5
    %r158 = cast       %r157 !extra=0x404 at "flow_nested.zirk":49:5
    %r159 = alloca     48 at "flow_nested.zirk":50:5
    store      22, %r159 at "flow_nested.zirk":50:5
    %r160 = const_int  0 at "flow_nested.zirk":51:15
    %r161 = const_int  6 at "flow_nested.zirk":51:18
    store      23, %r161 at "flow_nested.zirk":51:5
    store      24, %r160 at "flow_nested.zirk":51:5
    jump       25 -> bb25 at "flow_nested.zirk":51:5
  bb21:
    %r104 = load       19 at "flow_nested.zirk":46:9
    %r105 = const_int  3 at "flow_nested.zirk":46:9
    %r106 = cmp_lt     %r104, %r105 at "flow_nested.zirk":46:9
    branch     %r106, bb22, bb24 at "flow_nested.zirk":46:9
  bb22:
    %r107 = load       19 at "flow_nested.zirk":46:9
    %r108 = load       18 at "flow_nested.zirk":46:9
    %r109 = const_int  8 at "flow_nested.zirk":46:9
    %r110 = mul        %r107, %r109 at "flow_nested.zirk":46:9
    %r111 = add        %r108, %r110 at "flow_nested.zirk":46:9
    %r112 = load_ptr   %r111 !extra=0x8 at "flow_nested.zirk":46:9
    store      20, %r112 at "flow_nested.zirk":46:9
    store      21, %r107 at "flow_nested.zirk":46:9
    %r113 = load       13 at "flow_nested.zirk":46:29
    %r114 = load       20 at "flow_nested.zirk":46:38
    %r115 = load       17 at "flow_nested.zirk":46:43
    %r116 = const_int  1 at "flow_nested.zirk":46:47
    %r117 = add        %r115, %r116 at "flow_nested.zirk":46:43
    %r118 = mul        %r114, %r117 at "flow_nested.zirk":46:38
    %r119 = load       21 at "flow_nested.zirk":46:53
    %r120 = const_int  2 at "flow_nested.zirk":46:57
    %r121 = add        %r119, %r120 at "flow_nested.zirk":46:53
    %r122 = mul        %r118, %r121 at "flow_nested.zirk":46:38
    %r123 = add        %r113, %r122 at "flow_nested.zirk":46:29
    store      13, %r123 at "flow_nested.zirk":46:29
    jump       23 -> bb23 at "flow_nested.zirk":46:9
  bb23:
    %r124 = load       19 at "flow_nested.zirk":46:9
    %r125 = const_int  1 at "flow_nested.zirk":46:9
    %r126 = add        %r124, %r125 at "flow_nested.zirk":46:9
    store      19, %r126 at "flow_nested.zirk":46:9
    jump       21 -> bb21 at "flow_nested.zirk":46:9
  bb24:
    jump       19 -> bb19 at "flow_nested.zirk":45:5
  bb25:
    %r162 = load       24 at "flow_nested.zirk":51:5
    %r163 = load       23 at "flow_nested.zirk":51:5
    %r164 = cmp_lt     %r162, %r163 at "flow_nested.zirk":51:5
    branch     %r164, bb26, bb28 at "flow_nested.zirk":51:5
  bb26:
    %r165 = load       24 at "flow_nested.zirk":51:37
    %r166 = const_int  7 at "flow_nested.zirk":51:41
    %r167 = mul        %r165, %r166 at "flow_nested.zirk":51:37
    %r168 = cast       %r167 !extra=0x405 at "flow_nested.zirk":51:37
    %r169 = load       22 at "flow_nested.zirk":51:23
    %r170 = const_int  6 at "flow_nested.zirk":51:23
    %r171 = load       24 at "flow_nested.zirk":51:29
    %r172 = const_int  8 at "flow_nested.zirk":51:23
    %r173 = mul        %r171, %r172 at "flow_nested.zirk":51:23
    %r174 = add        %r169, %r173 at "flow_nested.zirk":51:23
    store_ptr  %r174, %r168 !extra=0x4 at "flow_nested.zirk":51:23
    jump       27 -> bb27 at "flow_nested.zirk":51:5
  bb27:
    %r175 = load       24 at "flow_nested.zirk":51:5
    %r176 = const_int  1 at "flow_nested.zirk":51:5
    %r177 = add        %r175, %r176 at "flow_nested.zirk":51:5
    store      24, %r177 at "flow_nested.zirk":51:5
    jump       25 -> bb25 at "flow_nested.zirk":51:5
  bb28:
    %r178 = load       22 at "flow_nested.zirk":52:15
    arg        %r178, 0 at "flow_nested.zirk":52:5
    call       @mark_odd, argc=1 at "flow_nested.zirk":52:5
    %r179 = const_int  0 at "flow_nested.zirk":52:5
    %r180 = load       22 at "flow_nested.zirk":53:18
    store      25, %r180 at "flow_nested.zirk":53:5
    %r181 = const_int  0 at "flow_nested.zirk":53:5
    store      26, %r181 at "flow_nested.zirk":53:5
    jump       29 -> bb29 at "flow_nested.zirk":53:5
  bb29:
    %r182 = load       26 at "flow_nested.zirk":53:5
    %r183 = const_int  6 at "flow_nested.zirk":53:5
    %r184 = cmp_lt     %r182, %r183 at "flow_nested.zirk":53:5
    branch     %r184, bb30, bb32 at "flow_nested.zirk":53:5
  bb30:
    %r185 = load       26 at "flow_nested.zirk":53:5
    %r186 = load       25 at "flow_nested.zirk":53:5
    %r187 = const_int  8 at "flow_nested.zirk":53:5
    %r188 = mul        %r185, %r187 at "flow_nested.zirk":53:5
    %r189 = add        %r186, %r188 at "flow_nested.zirk":53:5
    store      27, %r189 at "flow_nested.zirk":53:5
    %r190 = const_int  46 at "flow_nested.zirk":54:25
    store      28, %r190 at "flow_nested.zirk":54:9
    %r191 = load       27 at "flow_nested.zirk":55:13
    %r192 = const_int  4 at "flow_nested.zirk":55:13
    %r193 = add        %r191, %r192 at "flow_nested.zirk":55:13
    %r194 = load_ptr   %r193 !extra=0x1 at "flow_nested.zirk":55:13
    branch     %r194, bb33, bb34 at "flow_nested.zirk":55:9
  bb31:
    %r203 = load       26 at "flow_nested.zirk":53:5
    %r204 = const_int  1 at "flow_nested.zirk":53:5
    %r205 = add        %r203, %r204 at "flow_nested.zirk":53:5
    store      26, %r205 at "flow_nested.zirk":53:5
    jump       29 -> bb29 at "flow_nested.zirk":53:5
  bb32:
    %r206 = const_str  str[6] at "flow_nested.zirk":58:12
    arg        %r206, 0 at "flow_nested.zirk":58:5
    %r207 = call       @printf, argc=1 at "flow_nested.zirk":58:5
    %r208 = cast       %r207 !extra=0x404 at "flow_nested.zirk":58:5
    %r209 = const_int  0 at "flow_nested.zirk":59:12
    ret        %r209 at "flow_nested.zirk":59:5
  bb33:
    %r195 = const_int  42 at "flow_nested.zirk":55:33
    store      28, %r195 at "flow_nested.zirk":55:26
    jump       34 -> bb34 at "flow_nested.zirk":55:9
  bb34:
    %r196 = const_str  "%d%c " at "flow_nested.zirk":56:16
    %r197 = load       27 at "flow_nested.zirk":56:25
    %r198 = load_ptr   %r197 !extra=0x4 at "flow_nested.zirk":56:25
    %r199 = load       28 at "flow_nested.zirk":56:33
    %r200 = cast       %r199 !extra=0x404 at "flow_nested.zirk":56:33
    arg        %r196, 0 at "flow_nested.zirk":56:9
    arg        %r198, 1 at "flow_nested.zirk":56:9
    arg        %r200, 2 at "flow_nested.zirk":56:9
    %r201 = call       @printf, argc=3 at "flow_nested.zirk":56:9
    %r202 = cast       %r201 !extra=0x404 at "flow_nested.zirk":56:9
    jump       31 -> bb31 at "flow_nested.zirk":53:5

