#!/usr/bin/env python3
"""The #bytecode assembler judged by the GNU assembler.

Every row of fixtures/asm/gas_forms.txt holds instructions in the assembler's
own syntax and the same instructions in GNU syntax. All zirk rows go into one
source file per ABI mode, each row a function or code blob of its own, which
`zirk-dev asm` assembles; each GNU row is assembled with `as --64` (in
.code16, .code32 or .code64) and its .text section taken out with objcopy.
The bytes of the two must be equal, and so must the relocations (offset and
function) of the rows that call functions. Rows whose GNU side starts with
`~` compare objdump's disassembly of both byte strings instead.

It also checks that every mnemonic the assembler accepts appears in the table.

usage: asm_gas.py ZIRK_DEV FIXTURE [--keep DIR]
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Every mnemonic and directive of the assembler.
MNEMONICS = """
cli sti hlt pause nop int3 ud2 cpuid rdtsc rdmsr wrmsr swapgs wbinvd monitor mwait
mfence lfence sfence ret iretq retfq cld std syscall sysretq stac clac pushfq popfq
rep_movsb rep_stosb rep_movsq rep_stosq
mov lea push pop add or and sub xor cmp test shl shr sar inc dec not neg rdrand rdseed
ljmp ljmpl jmp call
jo jno jb jc jnae jae jnb jnc je jz jne jnz jbe jna ja jnbe js jns jl jnge jge jnl jle jng jg jnle
in out lgdt lidt invlpg fxsave fxrstor clflush clflushopt xchg lock_cmpxchg lock_xadd ltr
db dw dd dq align bits label
""".split()

ENDERS = ('ret', 'jmp', 'iretq', 'retfq')
OBJDUMP_MACHINE = {16: 'i8086', 32: 'i386', 64: 'i386:x86-64'}


class Row:
    def __init__(self, line, kind, org, zirk, gnu):
        self.line = line
        self.kind = kind      # 'fn', 'fn sysv', 'blob16', 'blob32', 'blob64'
        self.org = org
        self.zirk = zirk
        self.gnu = gnu
        self.name = 'r%d' % line

    @property
    def mode(self):
        return 1 if self.kind == 'fn sysv' else 0

    @property
    def bits(self):
        return {'blob16': 16, 'blob32': 32}.get(self.kind, 64)

    def mnemonics(self):
        return re.findall(r'(\w+)\s*\(', self.zirk)


def read_rows(path):
    rows, kind, org = [], None, 0
    with open(path) as f:
        for n, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith('#'):
                continue
            if line.startswith('=='):
                words = line[2:].split()
                org = 0
                if words and words[-1].startswith('org='):
                    org = int(words.pop()[4:], 0)
                kind = ' '.join(words)
                if kind not in ('fn', 'fn sysv', 'blob16', 'blob32', 'blob64'):
                    sys.exit('%s:%d: unknown section %r' % (path, n, kind))
                continue
            if '|' not in line or kind is None:
                sys.exit('%s:%d: a row is ZIRK | GNU inside a section' % (path, n))
            zirk, gnu = (s.strip() for s in line.split('|', 1))
            rows.append(Row(n, kind, org, zirk, gnu))
    return rows


def zirk_source(rows):
    out = []
    for r in rows:
        body = '; '.join(s.strip() for s in r.zirk.split(';') if s.strip())
        body = body + ';' if body else ''
        if r.kind.startswith('fn'):
            out.append('fn %s(a: i64, b: i64, c: i64, d: i64) -> i64 { %s }' % (r.name, body))
        else:
            start = {'blob16': 16, 'blob32': 32, 'blob64': 32}[r.kind]
            org = ' @org(%d)' % r.org if r.org else ''
            if r.kind == 'blob64':
                body = 'bits(64); ' + body
            out.append('@bits(%d)%s fn %s() { %s }' % (start, org, r.name, body))
    # The functions rows call: f is index 0 of every file's list only when
    # it comes first, so they go first.
    return 'fn f() { ret(); }\nfn g() { ret(); }\n' + '\n'.join(out) + '\n'


def run_zirk(dev, work, rows, mode):
    src = os.path.join(work, 'rows%d.zirk' % mode)
    with open(src, 'w') as f:
        f.write(zirk_source(rows))
    p = subprocess.run([dev, 'asm', src, '--mode', str(mode)], capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit('zirk-dev asm failed (exit %d):\n%s' % (p.returncode, p.stderr))
    result, cur = {}, None
    for line in p.stdout.splitlines():
        if line.startswith('  reloc '):
            _, off, _index, name = line.split()
            result[cur][1].append((int(off), name))
        elif line.startswith('  label '):
            continue
        else:
            cur, code = line.split('\t')
            result[cur] = (bytes.fromhex(code), [])
    return result


def gnu_text(r):
    text = r.gnu[1:] if r.gnu.startswith('~') else r.gnu
    # @name: the label's absolute address, its offset plus the origin.
    text = re.sub(r'@(\w+)', lambda m: '(%s - .Lrow + %d)' % (m.group(1), r.org), text)
    code = {16: '.code16', 32: '.code32', 64: '.code64'}[r.bits]
    tail = ''
    names = r.mnemonics()
    if r.kind.startswith('fn') and (not names or names[-1] not in ENDERS):
        tail = '\nret'
    return '.text\n%s\n.Lrow:\n%s%s\n' % (code, text, tail)


def run_gnu(work, r):
    base = os.path.join(work, r.name)
    with open(base + '.s', 'w') as f:
        f.write(gnu_text(r))
    p = subprocess.run(['as', '--64', '-o', base + '.o', base + '.s'], capture_output=True, text=True)
    if p.returncode != 0:
        return None, None, p.stderr.strip()
    subprocess.run(['objcopy', '-O', 'binary', '-j', '.text', base + '.o', base + '.bin'], check=True)
    with open(base + '.bin', 'rb') as f:
        code = f.read()
    p = subprocess.run(['readelf', '-rW', base + '.o'], capture_output=True, text=True, check=True)
    relocs = []
    for line in p.stdout.splitlines():
        m = re.match(r'\s*([0-9a-f]{8,16})\s+\S+\s+R_X86_64_\w+\s+\S+\s+(\w+)', line)
        if m:
            relocs.append((int(m.group(1), 16), m.group(2)))
    return code, relocs, None


def disassembly(work, name, code, bits):
    path = os.path.join(work, name + '.dis.bin')
    with open(path, 'wb') as f:
        f.write(code)
    p = subprocess.run(['objdump', '-D', '-b', 'binary', '-m', OBJDUMP_MACHINE[bits], path],
                       capture_output=True, text=True, check=True)
    out = []
    for line in p.stdout.splitlines():
        parts = line.split('\t')
        if len(parts) >= 3 and re.match(r'\s*[0-9a-f]+:$', parts[0]):
            text = re.sub(r'\(,%[er]iz,1\)', '', parts[2])  # a SIB byte without index
            out.append(' '.join(text.split()))
    return out


def check_row(work, r, zirk):
    if r.name not in zirk:
        return 'no output from zirk-dev'
    zcode, zrel = zirk[r.name]
    gcode, grel, err = run_gnu(work, r)
    if err:
        return 'GNU as: ' + err
    if r.gnu.startswith('~'):
        zd, gd = disassembly(work, r.name + '.z', zcode, r.bits), disassembly(work, r.name + '.g', gcode, r.bits)
        if zd != gd:
            return 'disassembly differs:\n    zirk %s (%s)\n    GNU  %s (%s)' % (zd, zcode.hex(), gd, gcode.hex())
    elif zcode != gcode:
        return 'bytes differ:\n    zirk %s\n    GNU  %s' % (zcode.hex(), gcode.hex())
    if sorted(zrel) != sorted(grel):
        return 'relocations differ: zirk %s, GNU %s' % (zrel, grel)
    return None


def main():
    args = sys.argv[1:]
    keep = None
    if '--keep' in args:
        i = args.index('--keep')
        keep = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    dev, fixture = args
    for tool in ('as', 'objcopy', 'objdump', 'readelf'):
        if not shutil.which(tool):
            # A visible skip (77), a failure under CI.
            if os.environ.get('CI'):
                print('asm_gas: FAIL: %s is not installed (binutils)' % tool)
                return 1
            print('asm_gas: skipped: %s is not installed (binutils)' % tool)
            return 77
    rows = read_rows(fixture)
    used = set(m for r in rows for m in r.mnemonics())
    missing = [m for m in MNEMONICS if m not in used]
    work = keep or tempfile.mkdtemp(prefix='asm_gas.')
    os.makedirs(work, exist_ok=True)
    try:
        zirk = {}
        for mode in (0, 1):
            zirk.update(run_zirk(dev, work, [r for r in rows if r.mode == mode], mode))
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            results = list(pool.map(lambda r: check_row(work, r, zirk), rows))
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
    failed = 0
    for r, problem in zip(rows, results):
        if problem:
            failed += 1
            print('FAIL %s:%d [%s] %s | %s\n  %s' % (os.path.basename(fixture), r.line, r.kind,
                                                   r.zirk, r.gnu, problem))
    if missing:
        print('FAIL: mnemonics missing from the table: ' + ' '.join(missing))
    print('asm_gas: %d rows: %d passed, %d failed' % (len(rows), len(rows) - failed, failed))
    return 1 if failed or missing else 0


if __name__ == '__main__':
    sys.exit(main())
