fn f0 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f1 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f2 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f3 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f4 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f5 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f6 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f7 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f8 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f9 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f10 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f11 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f12 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f13 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f14 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f15 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f16 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f17 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f18 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
fn f19 (params=0, locals=16777216, regs=16777216):
  kinds: r16777215=i64 l16777215=i64
