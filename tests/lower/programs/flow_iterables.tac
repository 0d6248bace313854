strings:
  [0] "one"
  [1] "three"
  [2] "trap: slice range out of bounds at flow_iterables.zirk:15:38\n"
  [3] "nm"
  [4] "%lld %lld\n"
  [5] "%lld "
  [6] "%lld:%lld "
  [7] "\n"
  [8] "glob"
global [0] gl kind=ptr size=4 align=8
global [1] gs kind=ptr size=24 align=8

fn printf (params=1, locals=0, regs=2):
  result i32
  kinds: r0=ptr
  link lib="libc.so.6"
  csig i32 (ptr, ...)

fn sum_arr (params=1, locals=5, regs=21):
  result i64
  kinds: r0=ptr r2=i64 r3=ptr r4=i64 r5=i64 r6=i64 r7=bool r8=i64 r9=ptr r10=i64 r11=i64 r12=ptr r13=i64 r14=i64 r15=i64 r16=i64 r17=i64 r18=i64 r19=i64 r20=i64 l0=ptr l1=i64 l2=ptr l3=i64 l4=i64
  bb0:
    store      0, %r0 at "flow_iterables.zirk":11:1
    %r2 = const_int  0 at "flow_iterables.zirk":11:45
    store      1, %r2 at "flow_iterables.zirk":11:32
    %r3 = load       0 at "flow_iterables.zirk":11:58
    store      2, %r3 at "flow_iterables.zirk":11:48
    %r4 = const_int  0 at "flow_iterables.zirk":11:48
    store      3, %r4 at "flow_iterables.zirk":11:48
    jump       1 -> bb1 at "flow_iterables.zirk":11:48
  bb1:
    %r5 = load       3 at "flow_iterables.zirk":11:48
    %r6 = const_int  3 at "flow_iterables.zirk":11:48
    %r7 = cmp_lt     %r5, %r6 at "flow_iterables.zirk":11:48
    branch     %r7, bb2, bb4 at "flow_iterables.zirk":11:48
  bb2:
    %r8 = load       3 at "flow_iterables.zirk":11:48
    %r9 = load       2 at "flow_iterables.zirk":11:48
    %r10 = const_int  8 at "flow_iterables.zirk":11:48
    %r11 = mul        %r8, %r10 at "flow_iterables.zirk":11:48
    %r12 = add        %r9, %r11 at "flow_iterables.zirk":11:48
    %r13 = load_ptr   %r12 !extra=0x8 at "flow_iterables.zirk":11:48
    store      4, %r13 at "flow_iterables.zirk":11:48
    %r14 = load       1 at "flow_iterables.zirk":11:63
    %r15 = load       4 at "flow_iterables.zirk":11:68
    %r16 = add        %r14, %r15 at "flow_iterables.zirk":11:63
    store      1, %r16 at "flow_iterables.zirk":11:63
    jump       3 -> bb3 at "flow_iterables.zirk":11:48
  bb3:
    %r17 = load       3 at "flow_iterables.zirk":11:48
    %r18 = const_int  1 at "flow_iterables.zirk":11:48
    %r19 = add        %r17, %r18 at "flow_iterables.zirk":11:48
    store      3, %r19 at "flow_iterables.zirk":11:48
    jump       1 -> bb1 at "flow_iterables.zirk":11:48
  bb4:
    %r20 = load       1 at "flow_iterables.zirk":11:80
    ret        %r20 at "flow_iterables.zirk":11:73

fn names (params=0, locals=0, regs=23):
  result array
  kinds: r0=array r1=ptr r2=string r3=i64 r4=i64 r5=i64 r6=i64 r7=string r8=i64 r9=i64 r10=i64 r11=ptr r12=string r13=i64 r14=i64 r15=ptr r16=i64 r17=i64 r18=i64 r19=string r20=i64 r21=i64 r22=i64
  bb0:
    %r0 = alloca     48 at "flow_iterables.zirk":12:34
    %r1 = const_str  "one" at "flow_iterables.zirk":12:35
    %r2 = alloca     24 at "flow_iterables.zirk":12:35
    store_field %r2, %r1, off=0 !extra=0x80000000 at "flow_iterables.zirk":12:35
    %r3 = const_int  3 at "flow_iterables.zirk":12:35
    store_field %r2, %r3, off=8 !extra=0x80000008 at "flow_iterables.zirk":12:35
    %r4 = load_field %r2, off=0 !extra=0x8 at "flow_iterables.zirk":12:35
    store_field %r0, %r4, off=0 !extra=0x80000000 at "flow_iterables.zirk":12:35
    %r5 = load_field %r2, off=8 !extra=0x8 at "flow_iterables.zirk":12:35
    store_field %r0, %r5, off=8 !extra=0x80000008 at "flow_iterables.zirk":12:35
    %r6 = load_field %r2, off=16 !extra=0x8 at "flow_iterables.zirk":12:35
    store_field %r0, %r6, off=16 !extra=0x80000010 at "flow_iterables.zirk":12:35
    %r7 = string_copy %r0 at "flow_iterables.zirk":12:35
    %r8 = load_field %r7, off=0 !extra=0x8 at "flow_iterables.zirk":12:35
    store_field %r0, %r8, off=0 !extra=0x80000000 at "flow_iterables.zirk":12:35
    %r9 = load_field %r7, off=8 !extra=0x8 at "flow_iterables.zirk":12:35
    store_field %r0, %r9, off=8 !extra=0x80000008 at "flow_iterables.zirk":12:35
    %r10 = load_field %r7, off=16 !extra=0x8 at "flow_iterables.zirk":12:35
    store_field %r0, %r10, off=16 !extra=0x80000010 at "flow_iterables.zirk":12:35
    %r11 = const_str  "three" at "flow_iterables.zirk":12:42
    %r12 = alloca     24 at "flow_iterables.zirk":12:42
    store_field %r12, %r11, off=0 !extra=0x80000000 at "flow_iterables.zirk":12:42
    %r13 = const_int  5 at "flow_iterables.zirk":12:42
    store_field %r12, %r13, off=8 !extra=0x80000008 at "flow_iterables.zirk":12:42
    %r14 = const_int  24 at "flow_iterables.zirk":12:42
    %r15 = add        %r0, %r14 at "flow_iterables.zirk":12:42
    %r16 = load_field %r12, off=0 !extra=0x8 at "flow_iterables.zirk":12:42
    store_field %r15, %r16, off=0 !extra=0x80000000 at "flow_iterables.zirk":12:42
    %r17 = load_field %r12, off=8 !extra=0x8 at "flow_iterables.zirk":12:42
    store_field %r15, %r17, off=8 !extra=0x80000008 at "flow_iterables.zirk":12:42
    %r18 = load_field %r12, off=16 !extra=0x8 at "flow_iterables.zirk":12:42
    store_field %r15, %r18, off=16 !extra=0x80000010 at "flow_iterables.zirk":12:42
    %r19 = string_copy %r15 at "flow_iterables.zirk":12:42
    %r20 = load_field %r19, off=0 !extra=0x8 at "flow_iterables.zirk":12:42
    store_field %r15, %r20, off=0 !extra=0x80000000 at "flow_iterables.zirk":12:42
    %r21 = load_field %r19, off=8 !extra=0x8 at "flow_iterables.zirk":12:42
    store_field %r15, %r21, off=8 !extra=0x80000008 at "flow_iterables.zirk":12:42
    %r22 = load_field %r19, off=16 !extra=0x8 at "flow_iterables.zirk":12:42
    store_field %r15, %r22, off=16 !extra=0x80000010 at "flow_iterables.zirk":12:42
    ret        %r0 at "flow_iterables.zirk":12:27

fn main (params=0, locals=29, regs=297):
  result i32
  kinds: r0=ptr r1=array r2=i64 r3=i64 r4=i64 r5=ptr r6=i64 r7=i64 r8=ptr r9=i64 r10=i64 r11=i64 r12=ptr r13=struct r14=array r15=i16 r16=i16 r17=i64 r18=ptr r19=i16 r20=i64 r21=ptr r22=i64 r23=i64 r24=ptr r25=u64 r26=i64 r27=u64 r28=u64 r29=bool r30=bool r31=bool r32=i64 r33=i64 r34=i64 r35=ptr r36=slice r37=i64 r38=ptr r39=i64 r40=i64 r41=ptr r42=string r43=i64 r44=i64 r45=ptr r46=i64 r47=i64 r48=i64 r49=string r50=i64 r51=i64 r52=i64 r53=i64 r54=i64 r55=i64 r56=i64 r57=i64 r58=i64 r59=i64 r60=ptr r61=i64 r62=i64 r63=i64 r64=bool r65=i64 r66=ptr r67=i64 r68=i64 r69=ptr r70=i16 r71=i64 r72=i16 r73=i16 r74=i64 r75=i64 r76=i64 r77=i64 r78=i64 r79=ptr r80=i64 r81=ptr r82=ptr r83=i64 r84=i64 r85=i64 r86=i64 r87=ptr r88=i64 r89=bool r90=i64 r91=ptr r92=ptr r93=i64 r94=i64 r95=ptr r96=i64 r97=i64 r98=i64 r99=i64 r100=i64 r101=i64 r102=i64 r103=i64 r104=i64 r105=ptr r106=i64 r107=ptr r108=i64 r109=bool r110=i64 r111=ptr r112=ptr r113=i64 r114=i64 r115=ptr r116=u8 r117=i64 r118=u8 r119=u8 r120=i64 r121=i64 r122=i64 r123=i64 r124=i64 r125=ptr r126=i64 r127=i64 r128=i64 r129=bool r130=i64 r131=ptr r132=i64 r133=i64 r134=ptr r135=u8 r136=i64 r137=u8 r138=u8 r139=i64 r140=i64 r141=i64 r142=i64 r143=i64 r144=i64 r145=i64 r146=i64 r147=i64 r148=string r149=i64 r150=bool r151=i64 r152=ptr r153=ptr r154=i64 r155=i64 r156=ptr r157=u8 r158=i64 r159=u8 r160=u8 r161=i64 r162=i64 r163=i64 r164=i64 r165=i64 r166=ptr r167=array r168=i64 r169=i64 r170=i64 r171=ptr r172=i64 r173=i64 r174=ptr r175=i64 r176=i64 r177=i64 r178=ptr r179=i64 r180=ptr r181=i64 r182=i32 r183=i32 r184=ptr r185=array r186=array r187=i64 r188=i64 r189=i64 r190=i64 r191=i64 r192=i64 r193=i64 r194=i64 r195=i64 r196=i64 r197=i64 r198=i64 r199=ptr r200=i64 r201=i64 r202=i64 r203=bool r204=i64 r205=ptr r206=i64 r207=i64 r208=ptr r209=ptr r210=string r211=i64 r212=i32 r213=i32 r214=i64 r215=i64 r216=i64 r217=ptr r218=i64 r219=ptr r220=ptr r221=array r222=ptr r223=i64 r224=i64 r225=i64 r226=i64 r227=i64 r228=i64 r229=i64 r230=ptr r231=string r232=i64 r233=i64 r234=i64 r235=ptr r236=i64 r237=ptr r238=i64 r239=i64 r240=i64 r241=i64 r242=i64 r243=i64 r244=i64 r245=ptr r246=string r247=i64 r248=i64 r249=i64 r250=i64 r251=i64 r252=i64 r253=i64 r254=i64 r255=i64 r256=i64 r257=i64 r258=i64 r259=i64 r260=i64 r261=i64 r262=ptr r263=i64 r264=i64 r265=i64 r266=bool r267=i64 r268=ptr r269=i64 r270=i64 r271=ptr r272=ptr r273=i64 r274=ptr r275=i64 r276=ptr r277=i64 r278=i32 r279=i32 r280=i64 r281=i64 r282=i64 r283=ptr r284=i32 r285=i32 r286=i32 r287=ptr r288=i64 r289=ptr r290=i64 r291=ptr r292=i64 r293=ptr r294=ptr r295=i64 r296=ptr l0=ptr l1=ptr l2=i64 l3=ptr l4=i64 l5=i16 l6=ptr l7=i64 l8=i64 l9=ptr l10=i64 l11=u8 l12=ptr l13=i64 l14=u8 l15=i64 l16=ptr l17=i64 l18=u8 l19=ptr l20=ptr l21=ptr l22=i64 l23=ptr l24=ptr l25=ptr l26=i64 l27=ptr l28=i64
  flags: pub
  bb0:
    %r0 = alloca     24 at "flow_iterables.zirk":14:5
    store      0, %r0 at "flow_iterables.zirk":14:5
    %r1 = alloca     24 at "flow_iterables.zirk":14:27
    %r2 = const_int  5 at "flow_iterables.zirk":14:28
    store_ptr  %r1, %r2 !extra=0x8 at "flow_iterables.zirk":14:28
    %r3 = const_int  6 at "flow_iterables.zirk":14:31
    %r4 = const_int  8 at "flow_iterables.zirk":14:31
    %r5 = add        %r1, %r4 at "flow_iterables.zirk":14:31
    store_ptr  %r5, %r3 !extra=0x8 at "flow_iterables.zirk":14:31
    %r6 = const_int  7 at "flow_iterables.zirk":14:34
    %r7 = const_int  16 at "flow_iterables.zirk":14:34
    %r8 = add        %r1, %r7 at "flow_iterables.zirk":14:34
    store_ptr  %r8, %r6 !extra=0x8 at "flow_iterables.zirk":14:34
    %r9 = load_field %r1, off=0 !extra=0x8 at "flow_iterables.zirk":14:5
    store_field %r0, %r9, off=0 !extra=0x80000000 at "flow_iterables.zirk":14:5
    %r10 = load_field %r1, off=8 !extra=0x8 at "flow_iterables.zirk":14:5
    store_field %r0, %r10, off=8 !extra=0x80000008 at "flow_iterables.zirk":14:5
    %r11 = load_field %r1, off=16 !extra=0x8 at "flow_iterables.zirk":14:5
    store_field %r0, %r11, off=16 !extra=0x80000010 at "flow_iterables.zirk":14:5
    %r12 = alloca     48 at "flow_iterables.zirk":15:5
    store      1, %r12 at "flow_iterables.zirk":15:5
    %r13 = alloca     48 at "flow_iterables.zirk":15:13
    %r14 = alloca     6 at "flow_iterables.zirk":15:23
    %r15 = const_int  7 at "flow_iterables.zirk":15:24
    store_ptr  %r14, %r15 !extra=0x2 at "flow_iterables.zirk":15:24
    %r16 = const_int  8 at "flow_iterables.zirk":15:27
    %r17 = const_int  2 at "flow_iterables.zirk":15:27
    %r18 = add        %r14, %r17 at "flow_iterables.zirk":15:27
    store_ptr  %r18, %r16 !extra=0x2 at "flow_iterables.zirk":15:27
    %r19 = const_int  9 at "flow_iterables.zirk":15:30
    %r20 = const_int  4 at "flow_iterables.zirk":15:30
    %r21 = add        %r14, %r20 at "flow_iterables.zirk":15:30
    store_ptr  %r21, %r19 !extra=0x2 at "flow_iterables.zirk":15:30
    %r22 = load_field %r14, off=0 !extra=0x4 at "flow_iterables.zirk":15:13
    store_field %r13, %r22, off=0 !extra=0x40000000 at "flow_iterables.zirk":15:13
    %r23 = load_field %r14, off=4 !extra=0x2 at "flow_iterables.zirk":15:13
    store_field %r13, %r23, off=4 !extra=0x20000004 at "flow_iterables.zirk":15:13
    %r24 = load       0 at "flow_iterables.zirk":15:38
    %r25 = const_int  3 at "flow_iterables.zirk":15:38
    %r26 = const_int  1 at "flow_iterables.zirk":15:46
    %r27 = cast       %r26 !extra=0x905 at "flow_iterables.zirk":15:38
    %r28 = cast       %r25 !extra=0x905 at "flow_iterables.zirk":15:38
    %r29 = cmp_le     %r27, %r28 at "flow_iterables.zirk":15:38
    %r30 = cmp_le     %r28, %r25 at "flow_iterables.zirk":15:38
    %r31 = and        %r29, %r30 at "flow_iterables.zirk":15:38
    branch     %r31, bb1, bb2 at "flow_iterables.zirk":15:38
  bb1:
    %r32 = sub        %r28, %r27 at "flow_iterables.zirk":15:38
    %r33 = const_int  8 at "flow_iterables.zirk":15:38
    %r34 = mul        %r26, %r33 at "flow_iterables.zirk":15:38
    %r35 = add        %r24, %r34 at "flow_iterables.zirk":15:38
    %r36 = alloca     16 at "flow_iterables.zirk":15:38
    store_field %r36, %r35, off=0 !extra=0x80000000 at "flow_iterables.zirk":15:38
    store_field %r36, %r32, off=8 !extra=0x80000008 at "flow_iterables.zirk":15:38
    %r37 = const_int  8 at "flow_iterables.zirk":15:13
    %r38 = add        %r13, %r37 at "flow_iterables.zirk":15:13
    %r39 = load_field %r36, off=0 !extra=0x8 at "flow_iterables.zirk":15:13
    store_field %r38, %r39, off=0 !extra=0x80000000 at "flow_iterables.zirk":15:13
    %r40 = load_field %r36, off=8 !extra=0x8 at "flow_iterables.zirk":15:13
    store_field %r38, %r40, off=8 !extra=0x80000008 at "flow_iterables.zirk":15:13
    %r41 = const_str  "nm" at "flow_iterables.zirk":15:58
    %r42 = alloca     24 at "flow_iterables.zirk":15:58
    store_field %r42, %r41, off=0 !extra=0x80000000 at "flow_iterables.zirk":15:58
    %r43 = const_int  2 at "flow_iterables.zirk":15:58
    store_field %r42, %r43, off=8 !extra=0x80000008 at "flow_iterables.zirk":15:58
    %r44 = const_int  24 at "flow_iterables.zirk":15:13
    %r45 = add        %r13, %r44 at "flow_iterables.zirk":15:13
    %r46 = load_field %r42, off=0 !extra=0x8 at "flow_iterables.zirk":15:13
    store_field %r45, %r46, off=0 !extra=0x80000000 at "flow_iterables.zirk":15:13
    %r47 = load_field %r42, off=8 !extra=0x8 at "flow_iterables.zirk":15:13
    store_field %r45, %r47, off=8 !extra=0x80000008 at "flow_iterables.zirk":15:13
    %r48 = load_field %r42, off=16 !extra=0x8 at "flow_iterables.zirk":15:13
    store_field %r45, %r48, off=16 !extra=0x80000010 at "flow_iterables.zirk":15:13
    %r49 = string_copy %r45 at "flow_iterables.zirk":15:13
    %r50 = load_field %r49, off=0 !extra=0x8 at "flow_iterables.zirk":15:13
    store_field %r45, %r50, off=0 !extra=0x80000000 at "flow_iterables.zirk":15:13
    %r51 = load_field %r49, off=8 !extra=0x8 at "flow_iterables.zirk":15:13
    store_field %r45, %r51, off=8 !extra=0x80000008 at "flow_iterables.zirk":15:13
    %r52 = load_field %r49, off=16 !extra=0x8 at "flow_iterables.zirk":15:13
    store_field %r45, %r52, off=16 !extra=0x80000010 at "flow_iterables.zirk":15:13
    %r53 = load_field %r13, off=0 !extra=0x8 at "flow_iterables.zirk":15:5
    store_field %r12, %r53, off=0 !extra=0x80000000 at "flow_iterables.zirk":15:5
    %r54 = load_field %r13, off=8 !extra=0x8 at "flow_iterables.zirk":15:5
    store_field %r12, %r54, off=8 !extra=0x80000008 at "flow_iterables.zirk":15:5
    %r55 = load_field %r13, off=16 !extra=0x8 at "flow_iterables.zirk":15:5
    store_field %r12, %r55, off=16 !extra=0x80000010 at "flow_iterables.zirk":15:5
    %r56 = load_field %r13, off=24 !extra=0x8 at "flow_iterables.zirk":15:5
    store_field %r12, %r56, off=24 !extra=0x80000018 at "flow_iterables.zirk":15:5
    %r57 = load_field %r13, off=32 !extra=0x8 at "flow_iterables.zirk":15:5
    store_field %r12, %r57, off=32 !extra=0x80000020 at "flow_iterables.zirk":15:5
    %r58 = load_field %r13, off=40 !extra=0x8 at "flow_iterables.zirk":15:5
    store_field %r12, %r58, off=40 !extra=0x80000028 at "flow_iterables.zirk":15:5
    %r59 = const_int  0 at "flow_iterables.zirk":16:18
    store      2, %r59 at "flow_iterables.zirk":16:5
    %r60 = load       1 at "flow_iterables.zirk":17:15
    store      3, %r60 at "flow_iterables.zirk":17:5
    %r61 = const_int  0 at "flow_iterables.zirk":17:5
    store      4, %r61 at "flow_iterables.zirk":17:5
    jump       3 -> bb3 at "flow_iterables.zirk":17:5
  bb2:
    trap       "trap: slice range out of bounds at flow_iterables.zirk:15:38\n" at "flow_iterables.zirk":15:38
    ret        at "flow_iterables.zirk":15:38
  bb3:
    %r62 = load       4 at "flow_iterables.zirk":17:5
    %r63 = const_int  3 at "flow_iterables.zirk":17:5
    %r64 = cmp_lt     %r62, %r63 at "flow_iterables.zirk":17:5
    branch     %r64, bb4, bb6 at "flow_iterables.zirk":17:5
  bb4:
    %r65 = load       4 at "flow_iterables.zirk":17:5
    %r66 = load       3 at "flow_iterables.zirk":17:5
    %r67 = const_int  2 at "flow_iterables.zirk":17:5
    %r68 = mul        %r65, %r67 at "flow_iterables.zirk":17:5
    %r69 = add        %r66, %r68 at "flow_iterables.zirk":17:5
    %r70 = load_ptr   %r69 !extra=0x2 at "flow_iterables.zirk":17:5
    store      5, %r70 at "flow_iterables.zirk":17:5
    %r71 = load       2 at "flow_iterables.zirk":17:25
    %r72 = load       5 at "flow_iterables.zirk":17:30
    %r73 = cast       %r72 !extra=0x303 at "flow_iterables.zirk":17:30
    %r74 = cast       %r73 !extra=0x503 at "flow_iterables.zirk":17:30
    %r75 = add        %r71, %r74 at "flow_iterables.zirk":17:25
    store      2, %r75 at "flow_iterables.zirk":17:25
    jump       5 -> bb5 at "flow_iterables.zirk":17:5
  bb5:
    %r76 = load       4 at "flow_iterables.zirk":17:5
    %r77 = const_int  1 at "flow_iterables.zirk":17:5
    %r78 = add        %r76, %r77 at "flow_iterables.zirk":17:5
    store      4, %r78 at "flow_iterables.zirk":17:5
    jump       3 -> bb3 at "flow_iterables.zirk":17:5
  bb6:
    %r79 = load       1 at "flow_iterables.zirk":18:15
    %r80 = const_int  8 at "flow_iterables.zirk":18:15
    %r81 = add        %r79, %r80 at "flow_iterables.zirk":18:15
    %r82 = alloca     16 at "flow_iterables.zirk":18:5
    %r83 = load_field %r81, off=0 !extra=0x8 at "flow_iterables.zirk":18:5
    store_field %r82, %r83, off=0 !extra=0x80000000 at "flow_iterables.zirk":18:5
    %r84 = load_field %r81, off=8 !extra=0x8 at "flow_iterables.zirk":18:5
    store_field %r82, %r84, off=8 !extra=0x80000008 at "flow_iterables.zirk":18:5
    store      6, %r82 at "flow_iterables.zirk":18:5
    %r85 = const_int  0 at "flow_iterables.zirk":18:5
    store      7, %r85 at "flow_iterables.zirk":18:5
    jump       7 -> bb7 at "flow_iterables.zirk":18:5
  bb7:
    %r86 = load       7 at "flow_iterables.zirk":18:5
    %r87 = load       6 at "flow_iterables.zirk":18:5
    %r88 = load_field %r87, off=8 !extra=0x8 at "flow_iterables.zirk":18:5
    %r89 = cmp_lt     %r86, %r88 at "flow_iterables.zirk":18:5
    branch     %r89, bb8, bb10 at "flow_iterables.zirk":18:5
  bb8:
    %r90 = load       7 at "flow_iterables.zirk":18:5
    %r91 = load       6 at "flow_iterables.zirk":18:5
    %r92 = load_field %r91, off=0 !extra=0x8 at "flow_iterables.zirk":18:5
    %r93 = const_int  8 at "flow_iterables.zirk":18:5
    %r94 = mul        %r90, %r93 at "flow_iterables.zirk":18:5
    %r95 = add        %r92, %r94 at "flow_iterables.zirk":18:5
    %r96 = load_ptr   %r95 !extra=0x8 at "flow_iterables.zirk":18:5
    store      8, %r96 at "flow_iterables.zirk":18:5
    %r97 = load       2 at "flow_iterables.zirk":18:23
    %r98 = load       8 at "flow_iterables.zirk":18:28
    %r99 = add        %r97, %r98 at "flow_iterables.zirk":18:23
    store      2, %r99 at "flow_iterables.zirk":18:23
    jump       9 -> bb9 at "flow_iterables.zirk":18:5
  bb9:
    %r100 = load       7 at "flow_iterables.zirk":18:5
    %r101 = const_int  1 at "flow_iterables.zirk":18:5
    %r102 = add        %r100, %r101 at "flow_iterables.zirk":18:5
    store      7, %r102 at "flow_iterables.zirk":18:5
    jump       7 -> bb7 at "flow_iterables.zirk":18:5
  bb10:
    %r103 = const_int  0 at "flow_iterables.zirk":19:5
    store      10, %r103 at "flow_iterables.zirk":19:5
    jump       11 -> bb11 at "flow_iterables.zirk":19:5
  bb11:
    %r104 = load       10 at "flow_iterables.zirk":19:5
    %r105 = load       1 at "flow_iterables.zirk":19:15
    %r106 = const_int  24 at "flow_iterables.zirk":19:15
    %r107 = add        %r105, %r106 at "flow_iterables.zirk":19:15
    store      9, %r107 at "flow_iterables.zirk":19:5
    %r108 = load_field %r107, off=8 !extra=0x8 at "flow_iterables.zirk":19:5
    %r109 = cmp_lt     %r104, %r108 at "flow_iterables.zirk":19:5
    branch     %r109, bb12, bb14 at "flow_iterables.zirk":19:5
  bb12:
    %r110 = load       10 at "flow_iterables.zirk":19:5
    %r111 = load       9 at "flow_iterables.zirk":19:5
    %r112 = load_field %r111, off=0 !extra=0x8 at "flow_iterables.zirk":19:5
    %r113 = const_int  1 at "flow_iterables.zirk":19:5
    %r114 = mul        %r110, %r113 at "flow_iterables.zirk":19:5
    %r115 = add        %r112, %r114 at "flow_iterables.zirk":19:5
    %r116 = load_ptr   %r115 !extra=0x1 at "flow_iterables.zirk":19:5
    store      11, %r116 at "flow_iterables.zirk":19:5
    %r117 = load       2 at "flow_iterables.zirk":19:25
    %r118 = load       11 at "flow_iterables.zirk":19:30
    %r119 = cast       %r118 !extra=0x606 at "flow_iterables.zirk":19:30
    %r120 = cast       %r119 !extra=0x506 at "flow_iterables.zirk":19:30
    %r121 = add        %r117, %r120 at "flow_iterables.zirk":19:25
    store      2, %r121 at "flow_iterables.zirk":19:25
    jump       13 -> bb13 at "flow_iterables.zirk":19:5
  bb13:
    %r122 = load       10 at "flow_iterables.zirk":19:5
    %r123 = const_int  1 at "flow_iterables.zirk":19:5
    %r124 = add        %r122, %r123 at "flow_iterables.zirk":19:5
    store      10, %r124 at "flow_iterables.zirk":19:5
    jump       11 -> bb11 at "flow_iterables.zirk":19:5
  bb14:
    %r125 = global_addr 0 at "flow_iterables.zirk":20:18
    store      12, %r125 at "flow_iterables.zirk":20:5
    %r126 = const_int  0 at "flow_iterables.zirk":20:5
    store      13, %r126 at "flow_iterables.zirk":20:5
    jump       15 -> bb15 at "flow_iterables.zirk":20:5
  bb15:
    %r127 = load       13 at "flow_iterables.zirk":20:5
    %r128 = const_int  4 at "flow_iterables.zirk":20:5
    %r129 = cmp_lt     %r127, %r128 at "flow_iterables.zirk":20:5
    branch     %r129, bb16, bb18 at "flow_iterables.zirk":20:5
  bb16:
    %r130 = load       13 at "flow_iterables.zirk":20:5
    %r131 = load       12 at "flow_iterables.zirk":20:5
    %r132 = const_int  1 at "flow_iterables.zirk":20:5
    %r133 = mul        %r130, %r132 at "flow_iterables.zirk":20:5
    %r134 = add        %r131, %r133 at "flow_iterables.zirk":20:5
    %r135 = load_ptr   %r134 !extra=0x1 at "flow_iterables.zirk":20:5
    store      14, %r135 at "flow_iterables.zirk":20:5
    store      15, %r130 at "flow_iterables.zirk":20:5
    %r136 = load       2 at "flow_iterables.zirk":20:24
    %r137 = load       14 at "flow_iterables.zirk":20:30
    %r138 = cast       %r137 !extra=0x606 at "flow_iterables.zirk":20:30
    %r139 = cast       %r138 !extra=0x506 at "flow_iterables.zirk":20:30
    %r140 = load       15 at "flow_iterables.zirk":20:42
    %r141 = mul        %r139, %r140 at "flow_iterables.zirk":20:30
    %r142 = add        %r136, %r141 at "flow_iterables.zirk":20:24
    store      2, %r142 at "flow_iterables.zirk":20:24
    jump       17 -> bb17 at "flow_iterables.zirk":20:5
  bb17:
    %r143 = load       13 at "flow_iterables.zirk":20:5
    %r144 = const_int  1 at "flow_iterables.zirk":20:5
    %r145 = add        %r143, %r144 at "flow_iterables.zirk":20:5
    store      13, %r145 at "flow_iterables.zirk":20:5
    jump       15 -> bb15 at "flow_iterables.zirk":20:5
  bb18:
    %r146 = const_int  0 at "flow_iterables.zirk":21:5
    store      17, %r146 at "flow_iterables.zirk":21:5
    jump       19 -> bb19 at "flow_iterables.zirk":21:5
  bb19:
    %r147 = load       17 at "flow_iterables.zirk":21:5
    %r148 = global_addr 1 at "flow_iterables.zirk":21:15
    store      16, %r148 at "flow_iterables.zirk":21:5
    %r149 = load_field %r148, off=8 !extra=0x8 at "flow_iterables.zirk":21:5
    %r150 = cmp_lt     %r147, %r149 at "flow_iterables.zirk":21:5
    branch     %r150, bb20, bb22 at "flow_iterables.zirk":21:5
  bb20:
    %r151 = load       17 at "flow_iterables.zirk":21:5
    %r152 = load       16 at "flow_iterables.zirk":21:5
    %r153 = load_field %r152, off=0 !extra=0x8 at "flow_iterables.zirk":21:5
    %r154 = const_int  1 at "flow_iterables.zirk":21:5
    %r155 = mul        %r151, %r154 at "flow_iterables.zirk":21:5
    %r156 = add        %r153, %r155 at "flow_iterables.zirk":21:5
    %r157 = load_ptr   %r156 !extra=0x1 at "flow_iterables.zirk":21:5
    store      18, %r157 at "flow_iterables.zirk":21:5
    %r158 = load       2 at "flow_iterables.zirk":21:21
    %r159 = load       18 at "flow_iterables.zirk":21:26
    %r160 = cast       %r159 !extra=0x606 at "flow_iterables.zirk":21:26
    %r161 = cast       %r160 !extra=0x506 at "flow_iterables.zirk":21:26
    %r162 = add        %r158, %r161 at "flow_iterables.zirk":21:21
    store      2, %r162 at "flow_iterables.zirk":21:21
    jump       21 -> bb21 at "flow_iterables.zirk":21:5
  bb21:
    %r163 = load       17 at "flow_iterables.zirk":21:5
    %r164 = const_int  1 at "flow_iterables.zirk":21:5
    %r165 = add        %r163, %r164 at "flow_iterables.zirk":21:5
    store      17, %r165 at "flow_iterables.zirk":21:5
    jump       19 -> bb19 at "flow_iterables.zirk":21:5
  bb22:
    %r166 = alloca     24 at "flow_iterables.zirk":22:5
    store      19, %r166 at "flow_iterables.zirk":22:5
    %r167 = alloca     24 at "flow_iterables.zirk":22:23
    %r168 = const_int  100 at "flow_iterables.zirk":22:24
    store_ptr  %r167, %r168 !extra=0x8 at "flow_iterables.zirk":22:24
    %r169 = const_int  200 at "flow_iterables.zirk":22:29
    %r170 = const_int  8 at "flow_iterables.zirk":22:29
    %r171 = add        %r167, %r170 at "flow_iterables.zirk":22:29
    store_ptr  %r171, %r169 !extra=0x8 at "flow_iterables.zirk":22:29
    %r172 = const_int  300 at "flow_iterables.zirk":22:34
    %r173 = const_int  16 at "flow_iterables.zirk":22:34
    %r174 = add        %r167, %r173 at "flow_iterables.zirk":22:34
    store_ptr  %r174, %r172 !extra=0x8 at "flow_iterables.zirk":22:34
    %r175 = load_field %r167, off=0 !extra=0x8 at "flow_iterables.zirk":22:5
    store_field %r166, %r175, off=0 !extra=0x80000000 at "flow_iterables.zirk":22:5
    %r176 = load_field %r167, off=8 !extra=0x8 at "flow_iterables.zirk":22:5
    store_field %r166, %r176, off=8 !extra=0x80000008 at "flow_iterables.zirk":22:5
    %r177 = load_field %r167, off=16 !extra=0x8 at "flow_iterables.zirk":22:5
    store_field %r166, %r177, off=16 !extra=0x80000010 at "flow_iterables.zirk":22:5
    %r178 = const_str  "%lld %lld\n" at "flow_iterables.zirk":23:12
    %r179 = load       2 at "flow_iterables.zirk":23:27
    %r180 = load       19 at "flow_iterables.zirk":23:38
    arg        %r180, 0 at "flow_iterables.zirk":23:30
    %r181 = call       @sum_arr, argc=1 at "flow_iterables.zirk":23:30
    arg        %r178, 0 at "flow_iterables.zirk":23:5
    arg        %r179, 1 at "flow_iterables.zirk":23:5
    arg        %r181, 2 at "flow_iterables.zirk":23:5
    %r182 = call       @printf, argc=3 at "flow_iterables.zirk":23:5
    %r183 = cast       %r182 !extra=0x404 at "flow_iterables.zirk":23:5
    %r184 = alloca     48 at "flow_iterables.zirk":24:5
    store      21, %r184 at "flow_iterables.zirk":24:5
    %r185 = call       @names, argc=0 at "flow_iterables.zirk":24:15
    %r186 = alloca     48 at "flow_iterables.zirk":24:15
    %r187 = load_field %r185, off=0 !extra=0x8 at "flow_iterables.zirk":24:15
    store_field %r186, %r187, off=0 !extra=0x80000000 at "flow_iterables.zirk":24:15
    %r188 = load_field %r185, off=8 !extra=0x8 at "flow_iterables.zirk":24:15
    store_field %r186, %r188, off=8 !extra=0x80000008 at "flow_iterables.zirk":24:15
    %r189 = load_field %r185, off=16 !extra=0x8 at "flow_iterables.zirk":24:15
    store_field %r186, %r189, off=16 !extra=0x80000010 at "flow_iterables.zirk":24:15
    %r190 = load_field %r185, off=24 !extra=0x8 at "flow_iterables.zirk":24:15
    store_field %r186, %r190, off=24 !extra=0x80000018 at "flow_iterables.zirk":24:15
    %r191 = load_field %r185, off=32 !extra=0x8 at "flow_iterables.zirk":24:15
    store_field %r186, %r191, off=32 !extra=0x80000020 at "flow_iterables.zirk":24:15
    %r192 = load_field %r185, off=40 !extra=0x8 at "flow_iterables.zirk":24:15
    store_field %r186, %r192, off=40 !extra=0x80000028 at "flow_iterables.zirk":24:15
    %r193 = load_field %r186, off=0 !extra=0x8 at "flow_iterables.zirk":24:5
    store_field %r184, %r193, off=0 !extra=0x80000000 at "flow_iterables.zirk":24:5
    %r194 = load_field %r186, off=8 !extra=0x8 at "flow_iterables.zirk":24:5
    store_field %r184, %r194, off=8 !extra=0x80000008 at "flow_iterables.zirk":24:5
    %r195 = load_field %r186, off=16 !extra=0x8 at "flow_iterables.zirk":24:5
    store_field %r184, %r195, off=16 !extra=0x80000010 at "flow_iterables.zirk":24:5
    %r196 = load_field %r186, off=24 !extra=0x8 at "flow_iterables.zirk":24:5
    store_field %r184, %r196, off=24 !extra=0x80000018 at "flow_iterables.zirk":24:5
    %r197 = load_field %r186, off=32 !extra=0x8 at "flow_iterables.zirk":24:5
    store_field %r184, %r197, off=32 !extra=0x80000020 at "flow_iterables.zirk":24:5
    %r198 = load_field %r186, off=40 !extra=0x8 at "flow_iterables.zirk":24:5
    store_field %r184, %r198, off=40 !extra=0x80000028 at "flow_iterables.zirk":24:5
    %r199 = load       21 at "flow_iterables.zirk":24:15
    store      20, %r199 at "flow_iterables.zirk":24:5
    %r200 = const_int  0 at "flow_iterables.zirk":24:5
    store      22, %r200 at "flow_iterables.zirk":24:5
    jump       23 -> bb23 at "flow_iterables.zirk":24:5
  bb23:
    %r201 = load       22 at "flow_iterables.zirk":24:5
    %r202 = const_int  2 at "flow_iterables.zirk":24:5
    %r203 = cmp_lt     %r201, %r202 at "flow_iterables.zirk":24:5
    branch     %r203, bb24, bb26 at "flow_iterables.zirk":24:5
  bb24:
    %r204 = load       22 at "flow_iterables.zirk":24:5
    %r205 = load       20 at "flow_iterables.zirk":24:5
    %r206 = const_int  24 at "flow_iterables.zirk":24:5
    %r207 = mul        %r204, %r206 at "flow_iterables.zirk":24:5
    %r208 = add        %r205, %r207 at "flow_iterables.zirk":24:5
    store      23, %r208 at "flow_iterables.zirk":24:5
    %r209 = const_str  "%lld " at "flow_iterables.zirk":24:33
    %r210 = load       23 at "flow_iterables.zirk":24:42
    %r211 = load_field %r210, off=8 !extra=0x8 at "flow_iterables.zirk":24:42
    arg        %r209, 0 at "flow_iterables.zirk":24:26
    arg        %r211, 1 at "flow_iterables.zirk":24:26
    %r212 = call       @printf, argc=2 at "flow_iterables.zirk":24:26
    %r213 = cast       %r212 !extra=0x404 at "flow_iterables.zirk":24:26
    jump       25 -> bb25 at "flow_iterables.zirk":24:5
  bb25:
    %r214 = load       22 at "flow_iterables.zirk":24:5
    %r215 = const_int  1 at "flow_iterables.zirk":24:5
    %r216 = add        %r214, %r215 at "flow_iterables.zirk":24:5
    store      22, %r216 at "flow_iterables.zirk":24:5
    jump       23 -> bb23 at "flow_iterables.zirk":24:5
  bb26:
    %r217 = load       21 at "flow_iterables.zirk":24:5
    string_drop %r217 at "flow_iterables.zirk":24:5
    %r218 = const_int  24 at "flow_iterables.zirk":24:5
    %r219 = add        %r217, %r218 at "flow_iterables.zirk":24:5
    string_drop %r219 at "flow_iterables.zirk":24:5
    %r220 = alloca     96 at "flow_iterables.zirk":25:5
    store      24, %r220 at "flow_iterables.zirk":25:5
    %r221 = alloca     96 at "flow_iterables.zirk":25:20
    %r222 = load       1 at "flow_iterables.zirk":25:21
    %r223 = load_field %r222, off=0 !extra=0x8 at "flow_iterables.zirk":25:21
    store_field %r221, %r223, off=0 !extra=0x80000000 at "flow_iterables.zirk":25:21
    %r224 = load_field %r222, off=8 !extra=0x8 at "flow_iterables.zirk":25:21
    store_field %r221, %r224, off=8 !extra=0x80000008 at "flow_iterables.zirk":25:21
    %r225 = load_field %r222, off=16 !extra=0x8 at "flow_iterables.zirk":25:21
    store_field %r221, %r225, off=16 !extra=0x80000010 at "flow_iterables.zirk":25:21
    %r226 = load_field %r222, off=24 !extra=0x8 at "flow_iterables.zirk":25:21
    store_field %r221, %r226, off=24 !extra=0x80000018 at "flow_iterables.zirk":25:21
    %r227 = load_field %r222, off=32 !extra=0x8 at "flow_iterables.zirk":25:21
    store_field %r221, %r227, off=32 !extra=0x80000020 at "flow_iterables.zirk":25:21
    %r228 = load_field %r222, off=40 !extra=0x8 at "flow_iterables.zirk":25:21
    store_field %r221, %r228, off=40 !extra=0x80000028 at "flow_iterables.zirk":25:21
    %r229 = const_int  24 at "flow_iterables.zirk":25:21
    %r230 = add        %r221, %r229 at "flow_iterables.zirk":25:21
    %r231 = string_copy %r230 at "flow_iterables.zirk":25:21
    %r232 = load_field %r231, off=0 !extra=0x8 at "flow_iterables.zirk":25:21
    store_field %r230, %r232, off=0 !extra=0x80000000 at "flow_iterables.zirk":25:21
    %r233 = load_field %r231, off=8 !extra=0x8 at "flow_iterables.zirk":25:21
    store_field %r230, %r233, off=8 !extra=0x80000008 at "flow_iterables.zirk":25:21
    %r234 = load_field %r231, off=16 !extra=0x8 at "flow_iterables.zirk":25:21
    store_field %r230, %r234, off=16 !extra=0x80000010 at "flow_iterables.zirk":25:21
    %r235 = load       1 at "flow_iterables.zirk":25:24
    %r236 = const_int  48 at "flow_iterables.zirk":25:24
    %r237 = add        %r221, %r236 at "flow_iterables.zirk":25:24
    %r238 = load_field %r235, off=0 !extra=0x8 at "flow_iterables.zirk":25:24
    store_field %r237, %r238, off=0 !extra=0x80000000 at "flow_iterables.zirk":25:24
    %r239 = load_field %r235, off=8 !extra=0x8 at "flow_iterables.zirk":25:24
    store_field %r237, %r239, off=8 !extra=0x80000008 at "flow_iterables.zirk":25:24
    %r240 = load_field %r235, off=16 !extra=0x8 at "flow_iterables.zirk":25:24
    store_field %r237, %r240, off=16 !extra=0x80000010 at "flow_iterables.zirk":25:24
    %r241 = load_field %r235, off=24 !extra=0x8 at "flow_iterables.zirk":25:24
    store_field %r237, %r241, off=24 !extra=0x80000018 at "flow_iterables.zirk":25:24
    %r242 = load_field %r235, off=32 !extra=0x8 at "flow_iterables.zirk":25:24
    store_field %r237, %r242, off=32 !extra=0x80000020 at "flow_iterables.zirk":25:24
    %r243 = load_field %r235, off=40 !extra=0x8 at "flow_iterables.zirk":25:24
    store_field %r237, %r243, off=40 !extra=0x80000028 at "flow_iterables.zirk":25:24
    %r244 = const_int  24 at "flow_iterables.zirk":25:24
    %r245 = add        %r237, %r244 at "flow_iterables.zirk":25:24
    %r246 = string_copy %r245 at "flow_iterables.zirk":25:24
    %r247 = load_field %r246, off=0 !extra=0x8 at "flow_iterables.zirk":25:24
    store_field %r245, %r247, off=0 !extra=0x80000000 at "flow_iterables.zirk":25:24
    %r248 = load_field %r246, off=8 !extra=0x8 at "flow_iterables.zirk":25:24
    store_field %r245, %r248, off=8 !extra=0x80000008 at "flow_iterables.zirk":25:24
    %r249 = load_field %r246, off=16 !extra=0x8 at "flow_iterables.zirk":25:24
    store_field %r245, %r249, off=16 !extra=0x80000010 at "flow_iterables.zirk":25:24
    %r250 = load_field %r221, off=0 !extra=0x8 at "flow_iterables.zirk":25:5
    store_field %r220, %r250, off=0 !extra=0x80000000 at "flow_iterables.zirk":25:5
    %r251 = load_field %r221, off=8 !extra=0x8 at "flow_iterables.zirk":25:5
    store_field %r220, %r251, off=8 !extra=0x80000008 at "flow_iterables.zirk":25:5
    %r252 = load_field %r221, off=16 !extra=0x8 at "flow_iterables.zirk":25:5
    store_field %r220, %r252, off=16 !extra=0x80000010 at "flow_iterables.zirk":25:5
    %r253 = load_field %r221, off=24 !extra=0x8 at "flow_iterables.zirk":25:5
    store_field %r220, %r253, off=24 !extra=0x80000018 at "flow_iterables.zirk":25:5
    %r254 = load_field %r221, off=32 !extra=0x8 at "flow_iterables.zirk":25:5
    store_field %r220, %r254, off=32 !extra=0x80000020 at "flow_iterables.zirk":25:5
    %r255 = load_field %r221, off=40 !extra=0x8 at "flow_iterables.zirk":25:5
    store_field %r220, %r255, off=40 !extra=0x80000028 at "flow_iterables.zirk":25:5
    %r256 = load_field %r221, off=48 !extra=0x8 at "flow_iterables.zirk":25:5
    store_field %r220, %r256, off=48 !extra=0x80000030 at "flow_iterables.zirk":25:5
    %r257 = load_field %r221, off=56 !extra=0x8 at "flow_iterables.zirk":25:5
    store_field %r220, %r257, off=56 !extra=0x80000038 at "flow_iterables.zirk":25:5
    %r258 = load_field %r221, off=64 !extra=0x8 at "flow_iterables.zirk":25:5
    store_field %r220, %r258, off=64 !extra=0x80000040 at "flow_iterables.zirk":25:5
    %r259 = load_field %r221, off=72 !extra=0x8 at "flow_iterables.zirk":25:5
    store_field %r220, %r259, off=72 !extra=0x80000048 at "flow_iterables.zirk":25:5
    %r260 = load_field %r221, off=80 !extra=0x8 at "flow_iterables.zirk":25:5
    store_field %r220, %r260, off=80 !extra=0x80000050 at "flow_iterables.zirk":25:5
    %r261 = load_field %r221, off=88 !extra=0x8 at "flow_iterables.zirk":25:5
    store_field %r220, %r261, off=88 !extra=0x80000058 at "flow_iterables.zirk":25:5
    %r262 = load       24 at "flow_iterables.zirk":26:18
    store      25, %r262 at "flow_iterables.zirk":26:5
    %r263 = const_int  0 at "flow_iterables.zirk":26:5
    store      26, %r263 at "flow_iterables.zirk":26:5
    jump       27 -> bb27 at "flow_iterables.zirk":26:5
  bb27:
    %r264 = load       26 at "flow_iterables.zirk":26:5
    %r265 = const_int  2 at "flow_iterables.zirk":26:5
    %r266 = cmp_lt     %r264, %r265 at "flow_iterables.zirk":26:5
    branch     %r266, bb28, bb30 at "flow_iterables.zirk":26:5
  bb28:
    %r267 = load       26 at "flow_iterables.zirk":26:5
    %r268 = load       25 at "flow_iterables.zirk":26:5
    %r269 = const_int  48 at "flow_iterables.zirk":26:5
    %r270 = mul        %r267, %r269 at "flow_iterables.zirk":26:5
    %r271 = add        %r268, %r270 at "flow_iterables.zirk":26:5
    store      27, %r271 at "flow_iterables.zirk":26:5
    store      28, %r267 at "flow_iterables.zirk":26:5
    %r272 = const_str  "%lld:%lld " at "flow_iterables.zirk":26:31
    %r273 = load       28 at "flow_iterables.zirk":26:45
    %r274 = load       27 at "flow_iterables.zirk":26:48
    %r275 = const_int  24 at "flow_iterables.zirk":26:48
    %r276 = add        %r274, %r275 at "flow_iterables.zirk":26:48
    %r277 = load_field %r276, off=8 !extra=0x8 at "flow_iterables.zirk":26:48
    arg        %r272, 0 at "flow_iterables.zirk":26:24
    arg        %r273, 1 at "flow_iterables.zirk":26:24
    arg        %r277, 2 at "flow_iterables.zirk":26:24
    %r278 = call       @printf, argc=3 at "flow_iterables.zirk":26:24
    %r279 = cast       %r278 !extra=0x404 at "flow_iterables.zirk":26:24
    jump       29 -> bb29 at "flow_iterables.zirk":26:5
  bb29:
    %r280 = load       26 at "flow_iterables.zirk":26:5
    %r281 = const_int  1 at "flow_iterables.zirk":26:5
    %r282 = add        %r280, %r281 at "flow_iterables.zirk":26:5
    store      26, %r282 at "flow_iterables.zirk":26:5
    jump       27 -> bb27 at "flow_iterables.zirk":26:5
  bb30:
    %r283 = const_str  "\n" at "flow_iterables.zirk":27:12
    arg        %r283, 0 at "flow_iterables.zirk":27:5
    %r284 = call       @printf, argc=1 at "flow_iterables.zirk":27:5
    %r285 = cast       %r284 !extra=0x404 at "flow_iterables.zirk":27:5
    %r286 = const_int  0 at "flow_iterables.zirk":28:12
    %r287 = load       24 at "flow_iterables.zirk":28:5
    %r288 = const_int  24 at "flow_iterables.zirk":28:5
    %r289 = add        %r287, %r288 at "flow_iterables.zirk":28:5
    string_drop %r289 at "flow_iterables.zirk":28:5
    %r290 = const_int  48 at "flow_iterables.zirk":28:5
    %r291 = add        %r287, %r290 at "flow_iterables.zirk":28:5
    %r292 = const_int  24 at "flow_iterables.zirk":28:5
    %r293 = add        %r291, %r292 at "flow_iterables.zirk":28:5
    string_drop %r293 at "flow_iterables.zirk":28:5
    %r294 = load       1 at "flow_iterables.zirk":28:5
    %r295 = const_int  24 at "flow_iterables.zirk":28:5
    %r296 = add        %r294, %r295 at "flow_iterables.zirk":28:5
    string_drop %r296 at "flow_iterables.zirk":28:5
    ret        %r286 at "flow_iterables.zirk":28:5

fn __zirk_init (params=0, locals=0, regs=24):
  kinds: r0=array r1=u8 r2=u8 r3=i64 r4=ptr r5=u8 r6=i64 r7=ptr r8=u8 r9=i64 r10=ptr r11=ptr r12=i64 r13=ptr r14=string r15=i64 r16=ptr r17=i64 r18=i64 r19=i64 r20=string r21=i64 r22=i64 r23=i64
  module -1
  bb0:
    %r0 = alloca     4 at "flow_iterables.zirk":9:17
    %r1 = const_int  1 at "flow_iterables.zirk":9:18
    store_ptr  %r0, %r1 !extra=0x1 at "flow_iterables.zirk":9:18
    %r2 = const_int  2 at "flow_iterables.zirk":9:21
    %r3 = const_int  1 at "flow_iterables.zirk":9:21
    %r4 = add        %r0, %r3 at "flow_iterables.zirk":9:21
    store_ptr  %r4, %r2 !extra=0x1 at "flow_iterables.zirk":9:21
    %r5 = const_int  3 at "flow_iterables.zirk":9:24
    %r6 = const_int  2 at "flow_iterables.zirk":9:24
    %r7 = add        %r0, %r6 at "flow_iterables.zirk":9:24
    store_ptr  %r7, %r5 !extra=0x1 at "flow_iterables.zirk":9:24
    %r8 = const_int  250 at "flow_iterables.zirk":9:27
    %r9 = const_int  3 at "flow_iterables.zirk":9:27
    %r10 = add        %r0, %r9 at "flow_iterables.zirk":9:27
    store_ptr  %r10, %r8 !extra=0x1 at "flow_iterables.zirk":9:27
    %r11 = global_addr 0 at "flow_iterables.zirk":9:17
    %r12 = load_field %r0, off=0 !extra=0x4 at "flow_iterables.zirk":9:17
    store_field %r11, %r12, off=0 !extra=0x40000000 at "flow_iterables.zirk":9:17
    %r13 = const_str  "glob" at "flow_iterables.zirk":10:10
    %r14 = alloca     24 at "flow_iterables.zirk":10:10
    store_field %r14, %r13, off=0 !extra=0x80000000 at "flow_iterables.zirk":10:10
    %r15 = const_int  4 at "flow_iterables.zirk":10:10
    store_field %r14, %r15, off=8 !extra=0x80000008 at "flow_iterables.zirk":10:10
    %r16 = global_addr 1 at "flow_iterables.zirk":10:10
    %r17 = load_field %r14, off=0 !extra=0x8 at "flow_iterables.zirk":10:10
    store_field %r16, %r17, off=0 !extra=0x80000000 at "flow_iterables.zirk":10:10
    %r18 = load_field %r14, off=8 !extra=0x8 at "flow_iterables.zirk":10:10
    store_field %r16, %r18, off=8 !extra=0x80000008 at "flow_iterables.zirk":10:10
    %r19 = load_field %r14, off=16 !extra=0x8 at "flow_iterables.zirk":10:10
    store_field %r16, %r19, off=16 !extra=0x80000010 at "flow_iterables.zirk":10:10
    %r20 = string_copy %r16 at "flow_iterables.zirk":10:10
    %r21 = load_field %r20, off=0 !extra=0x8 at "flow_iterables.zirk":10:10
    store_field %r16, %r21, off=0 !extra=0x80000000 at "flow_iterables.zirk":10:10
    %r22 = load_field %r20, off=8 !extra=0x8 at "flow_iterables.zirk":10:10
    store_field %r16, %r22, off=8 !extra=0x80000008 at "flow_iterables.zirk":10:10
    %r23 = load_field %r20, off=16 !extra=0x8 at "flow_iterables.zirk":10:10
    store_field %r16, %r23, off=16 !extra=0x80000010 at "flow_iterables.zirk":10:10
    ret

