// Editor request latency of zirk-lsp beside clangd, in one run: completion
// (the first, cold, and then warm), hover and definition on a 10,000-line
// file, and references and rename on a 200-file workspace (for clangd C
// files of the same shape, its background index built first). Run by hand:
//
//   node bench/lsp_requests_bench.mjs build/native/compiler/lsp/zirk-lsp [REPEATS]
import { spawn, spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { pathToFileURL } from 'node:url';

const server = process.argv[2] && path.resolve(process.argv[2]);
const repeats = Number(process.argv[3] || 40);
if (!server) {
  console.error('usage: node bench/lsp_requests_bench.mjs ZIRK_LSP [REPEATS]');
  process.exit(2);
}
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');

// ---- Sources ----

const LINES = 10000, FILES = 200;

// The big file: a struct, then functions; the last one is where requests go.
function bigZirk() {
  const l = ['struct Point {', '    x: i32;', '    y: i32;', '}'];
  for (let i = 0; l.length + 5 < LINES - 5; i++) {
    l.push(`fn h${i}(a: i32, b: i32) -> i32 {`, `    let c: i32 = a * ${i % 97} + b;`, `    let d: i32 = c - ${i % 13};`, '    return d;', '}');
  }
  l.push('fn last(p: Point) -> i32 {', '    let q: i32 = h1(p.x, 2);', '    return p.x + q;', '}');
  while (l.length < LINES) l.push('');
  return l;
}

function bigC() {
  const l = ['struct Point {', '    int x;', '    int y;', '};'];
  for (let i = 0; l.length + 5 < LINES - 5; i++) {
    l.push(`int h${i}(int a, int b) {`, `    int c = a * ${i % 97} + b;`, `    int d = c - ${i % 13};`, '    return d;', '}');
  }
  l.push('int last(struct Point p) {', '    int q = h1(p.x, 2);', '    return p.x + q;', '}');
  while (l.length < LINES) l.push('');
  return l;
}

function workspace(dir) {
  fs.writeFileSync(path.join(dir, 'lib.zirk'), 'pub fn shared(x: i32) -> i32 {\n    return x + 1;\n}\n');
  fs.writeFileSync(path.join(dir, 'lib.h'), '#pragma once\nint shared(int x);\n');
  fs.writeFileSync(path.join(dir, 'lib.c'), '#include "lib.h"\nint shared(int x) {\n    return x + 1;\n}\n');
  for (let i = 0; i < FILES; i++) {
    fs.writeFileSync(path.join(dir, `f${i}.zirk`), `import lib from "lib.zirk";\nfn use${i}(a: i32) -> i32 {\n    return lib.shared(a) + ${i};\n}\n`);
    fs.writeFileSync(path.join(dir, `f${i}.c`), `#include "lib.h"\nint use${i}(int a) {\n    return shared(a) + ${i};\n}\n`);
  }
  // clangd's background index walks the files the compilation database names.
  const db = ['lib.c', ...Array.from({ length: FILES }, (_, i) => `f${i}.c`)].map((file) => ({ directory: dir, file, arguments: ['cc', '-std=c11', '-c', file] }));
  fs.writeFileSync(path.join(dir, 'compile_commands.json'), JSON.stringify(db));
}

// ---- A minimal client ----

function client(cmd, args, cwd) {
  const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'ignore'], cwd });
  let buf = Buffer.alloc(0);
  const pending = new Map();
  const diagWaiters = [];
  const progress = [];
  child.stdout.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    for (;;) {
      const e = buf.indexOf('\r\n\r\n');
      if (e < 0) break;
      const n = Number(/Content-Length: (\d+)/i.exec(buf.subarray(0, e).toString())[1]);
      if (buf.length < e + 4 + n) break;
      const msg = JSON.parse(buf.subarray(e + 4, e + 4 + n).toString());
      buf = buf.subarray(e + 4 + n);
      if (msg.id !== undefined && !msg.method && pending.has(msg.id)) {
        pending.get(msg.id)(msg);
        pending.delete(msg.id);
      } else if (msg.id !== undefined && msg.method) send({ jsonrpc: '2.0', id: msg.id, result: null });
      else if (msg.method === '$/progress') for (const w of progress.slice()) w(msg.params);
      else if (msg.method === 'textDocument/publishDiagnostics')
        for (const w of diagWaiters.slice())
          if (w.uri === msg.params.uri) {
            diagWaiters.splice(diagWaiters.indexOf(w), 1);
            w.resolve(msg);
          }
    }
  });
  let nextId = 1;
  function send(obj) {
    const b = Buffer.from(JSON.stringify(obj));
    child.stdin.write(Buffer.concat([Buffer.from(`Content-Length: ${b.length}\r\n\r\n`), b]));
  }
  return {
    child,
    request(method, params) {
      const id = nextId++;
      return new Promise((resolve) => {
        pending.set(id, resolve);
        send({ jsonrpc: '2.0', id, method, params });
      });
    },
    notify: (method, params) => send({ jsonrpc: '2.0', method, params }),
    diagnostics: (uri) => new Promise((resolve) => diagWaiters.push({ uri, resolve })),
    onProgress: (fn) => progress.push(fn),
  };
}

async function timed(c, method, params) {
  const t = process.hrtime.bigint();
  const r = await c.request(method, params);
  return { ms: Number(process.hrtime.bigint() - t) / 1e6, r };
}

function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function series(c, method, params, n) {
  const times = [];
  for (let i = 0; i < n; i++) times.push((await timed(c, method, params)).ms);
  times.sort((a, b) => a - b);
  return { p50: pct(times, 50), p95: pct(times, 95) };
}

async function start(cmd, args, dir, caps) {
  const c = client(cmd, args, dir);
  await c.request('initialize', { processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities: caps || {} });
  c.notify('initialized', {});
  return c;
}

async function stop(c) {
  await c.request('shutdown', null);
  c.notify('exit');
  await new Promise((r) => c.child.on('exit', r));
}

// Requests on the big file: completion after `p.` cold and warm, hover and
// definition on a call of h1.
async function bigFile(name, cmd, args, ext, lines, languageId) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `lsp-req-${name}-`));
  const file = path.join(dir, `big.${ext}`);
  fs.writeFileSync(file, lines.join('\n'));
  fs.writeFileSync(path.join(dir, 'compile_flags.txt'), '-std=c11\n');
  const c = await start(cmd, args, dir);
  const uri = pathToFileURL(file).href;
  const opened = c.diagnostics(uri);
  c.notify('textDocument/didOpen', { textDocument: { uri, languageId, version: 1, text: lines.join('\n') } });
  await opened;
  const useLine = lines.findIndex((l) => l.includes('h1(p.x'));
  const col = lines[useLine].indexOf('p.x') + 2;
  const at = (line, character) => ({ textDocument: { uri }, position: { line, character } });
  const cold = await timed(c, 'textDocument/completion', { ...at(useLine, col), context: { triggerKind: 2, triggerCharacter: '.' } });
  const warm = await series(c, 'textDocument/completion', { ...at(useLine, col), context: { triggerKind: 2, triggerCharacter: '.' } }, repeats);
  const callCol = lines[useLine].indexOf('h1(') + 1;
  const hover = await series(c, 'textDocument/hover', at(useLine, callCol), repeats);
  const def = await series(c, 'textDocument/definition', at(useLine, callCol), repeats);
  const items = cold.r.result ? (Array.isArray(cold.r.result) ? cold.r.result : cold.r.result.items) : [];
  await stop(c);
  fs.rmSync(dir, { recursive: true, force: true });
  return { cold: cold.ms, warm, hover, def, items: items.length };
}

// References and rename of the shared function from one of 200 files.
async function wideWorkspace(name, cmd, args, ext, languageId, waitIndex) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `lsp-ws-${name}-`));
  workspace(dir);
  const c = await start(cmd, args, dir, { window: { workDoneProgress: true } });
  let indexed = null;
  if (waitIndex)
    indexed = new Promise((resolve) => {
      c.onProgress((p) => {
        if (String(p.token).includes('backgroundIndexProgress') && p.value && p.value.kind === 'end') resolve();
      });
      setTimeout(resolve, 120000);
    });
  const file = path.join(dir, `f0.${ext}`);
  const uri = pathToFileURL(file).href;
  const text = fs.readFileSync(file, 'utf8');
  const opened = c.diagnostics(uri);
  c.notify('textDocument/didOpen', { textDocument: { uri, languageId, version: 1, text } });
  await opened;
  if (indexed) await indexed;
  const col = text.split('\n')[2].indexOf('shared') + 1;
  const at = { textDocument: { uri }, position: { line: 2, character: col } };
  const refs = await timed(c, 'textDocument/references', { ...at, context: { includeDeclaration: true } });
  const refs2 = await series(c, 'textDocument/references', { ...at, context: { includeDeclaration: true } }, 5);
  const ren = await timed(c, 'textDocument/rename', { ...at, newName: 'common' });
  const res = ren.r.result || {};
  const changes = res.changes ? Object.keys(res.changes).length : res.documentChanges ? res.documentChanges.length : 0;
  const found = Array.isArray(refs.r.result) ? refs.r.result.length : 0;
  await stop(c);
  fs.rmSync(dir, { recursive: true, force: true });
  return { refs: refs.ms, refs2, rename: ren.ms, found, changes };
}

const rows = [];
const z = await bigFile('zirk', server, ['--home', repo], 'zirk', bigZirk(), 'zirk');
const zw = await wideWorkspace('zirk', server, ['--home', repo], 'zirk', 'zirk', false);
rows.push(['zirk-lsp', z, zw]);
if (spawnSync('clangd', ['--version']).status === 0) {
  const cb = await bigFile('c', 'clangd', ['--log=error', '--background-index=false'], 'c', bigC(), 'c');
  const cw = await wideWorkspace('c', 'clangd', ['--log=error', '--background-index=true'], 'c', 'c', true);
  rows.push(['clangd', cb, cw]);
} else console.log('clangd: not installed');
const f = (x) => x.toFixed(1).padStart(7);
console.log(`${LINES}-line file (${repeats} requests each; completion after "p.", hover and definition on a call)`);
console.log('server     compl cold  warm p50  warm p95  hover p50  hover p95  def p50  def p95  items');
for (const [n, b] of rows)
  console.log(`${n.padEnd(10)} ${f(b.cold)}   ${f(b.warm.p50)}   ${f(b.warm.p95)}   ${f(b.hover.p50)}    ${f(b.hover.p95)}  ${f(b.def.p50)}  ${f(b.def.p95)}  ${String(b.items).padStart(5)}`);
console.log(`${FILES}-file workspace (references with the declaration, then a rename)`);
console.log('server     refs first  refs p50  rename ms  locations  files edited');
for (const [n, , w] of rows)
  console.log(`${n.padEnd(10)} ${f(w.refs)}   ${f(w.refs2.p50)}   ${f(w.rename)}   ${String(w.found).padStart(9)}  ${String(w.changes).padStart(12)}`);
