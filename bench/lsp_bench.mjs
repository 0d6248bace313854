// Language server latency beside clangd: the time from a didChange to the
// publishDiagnostics of that version, on a 10,000-line file with ten
// imports (for clangd a C file of the same size with ten included headers),
// and each server's peak memory (VmHWM). Run by hand:
//
//   node bench/lsp_bench.mjs build/native/compiler/lsp/zirk-lsp [EDITS]
//
// Each edit alternates between a text with one type error and one without,
// so every check has work to publish.
import { spawn, spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { pathToFileURL } from 'node:url';

const server = process.argv[2] && path.resolve(process.argv[2]);
const edits = Number(process.argv[3] || 60);
if (!server) {
  console.error('usage: node bench/lsp_bench.mjs ZIRK_LSP [EDITS]');
  process.exit(2);
}
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zirk-lsp-bench-'));

// ---- Sources ----

const MODULES = 10, LINES = 10000, FN_LINES = 5;
const fnCount = LINES / FN_LINES - 4;

function zirkSources(broken) {
  const lines = [];
  for (let m = 0; m < MODULES; m++) lines.push(`import m${m} from "m${m}.zirk";`);
  for (let i = 0; lines.length + FN_LINES <= LINES - 1; i++) {
    const m = i % MODULES;
    const bad = broken && i === fnCount - 1;
    lines.push(`fn h${i}(a: i32, b: i32) -> i32 {`);
    lines.push(`    let c: i32 = a * ${i % 97} + b;`);
    lines.push(bad ? '    let d: string = c;' : `    let d: i32 = c - ${i % 13};`);
    lines.push(`    return d + m${m}.g${i % 50}(a);`);
    lines.push('}');
  }
  while (lines.length < LINES) lines.push('');
  return lines.join('\n') + '\n';
}

function cSources(broken) {
  const lines = [];
  for (let m = 0; m < MODULES; m++) lines.push(`#include "m${m}.h"`);
  for (let i = 0; lines.length + FN_LINES <= LINES - 1; i++) {
    const m = i % MODULES;
    const bad = broken && i === fnCount - 1;
    lines.push(`int h${i}(int a, int b) {`);
    lines.push(`    int c = a * ${i % 97} + b;`);
    lines.push(bad ? '    const char *d = c;' : `    int d = c - ${i % 13};`);
    lines.push(`    return d + m${m}_g${i % 50}(a);`);
    lines.push('}');
  }
  while (lines.length < LINES) lines.push('');
  return lines.join('\n') + '\n';
}

for (let m = 0; m < MODULES; m++) {
  let z = '', h = `#pragma once\n`;
  for (let g = 0; g < 50; g++) {
    z += `pub fn g${g}(x: i32) -> i32 {\n    return x + ${g};\n}\n`;
    h += `static inline int m${m}_g${g}(int x) { return x + ${g}; }\n`;
  }
  fs.writeFileSync(path.join(dir, `m${m}.zirk`), z);
  fs.writeFileSync(path.join(dir, `m${m}.h`), h);
}
const zirkFile = path.join(dir, 'main.zirk');
const cFile = path.join(dir, 'main.c');
fs.writeFileSync(zirkFile, zirkSources(false));
fs.writeFileSync(cFile, cSources(false));
fs.writeFileSync(path.join(dir, 'compile_flags.txt'), '-std=c11\n-Wall\n');

// ---- A minimal client ----

function client(cmd, args) {
  const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'ignore'], cwd: dir });
  let buf = Buffer.alloc(0);
  const pending = new Map();
  const diagWaiters = [];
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
      } else if (msg.id !== undefined && msg.method) {
        send({ jsonrpc: '2.0', id: msg.id, result: null });
      } else if (msg.method === 'textDocument/publishDiagnostics') {
        const t = process.hrtime.bigint();
        for (const w of diagWaiters.slice())
          if (w.version === msg.params.version) {
            diagWaiters.splice(diagWaiters.indexOf(w), 1);
            w.resolve({ t, msg });
          }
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
    notify(method, params) {
      send({ jsonrpc: '2.0', method, params });
    },
    diagnostics(version) {
      return new Promise((resolve) => diagWaiters.push({ version, resolve }));
    },
  };
}

function peakKiB(pid) {
  try {
    const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : NaN;
  } catch {
    return NaN;
  }
}

function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function measure(name, cmd, args, file, languageId, sources) {
  const c = client(cmd, args);
  await c.request('initialize', {
    processId: process.pid,
    rootUri: pathToFileURL(dir).href,
    capabilities: { general: { positionEncodings: ['utf-16'] }, textDocument: { publishDiagnostics: { versionSupport: true } } },
  });
  c.notify('initialized', {});
  const uri = pathToFileURL(file).href;
  const first = c.diagnostics(1);
  const t0 = process.hrtime.bigint();
  c.notify('textDocument/didOpen', { textDocument: { uri, languageId, version: 1, text: sources(false) } });
  const opened = await first;
  const openMs = Number(opened.t - t0) / 1e6;
  const times = [];
  for (let v = 2; v < edits + 2; v++) {
    const wait = c.diagnostics(v);
    const t = process.hrtime.bigint();
    c.notify('textDocument/didChange', { textDocument: { uri, version: v }, contentChanges: [{ text: sources(v % 2 === 0) }] });
    const got = await wait;
    times.push(Number(got.t - t) / 1e6);
  }
  const peak = peakKiB(c.child.pid);
  await c.request('shutdown', null);
  c.notify('exit');
  await new Promise((r) => c.child.on('exit', r));
  times.sort((a, b) => a - b);
  return { name, openMs, p50: pct(times, 50), p95: pct(times, 95), peakMiB: peak / 1024 };
}

const results = [];
results.push(await measure('zirk-lsp', server, ['--home', repo], zirkFile, 'zirk', zirkSources));
if (spawnSync('clangd', ['--version']).status === 0)
  results.push(await measure('clangd', 'clangd', ['--log=error', '--background-index=false'], cFile, 'c', cSources));
else console.log('clangd: not installed');
console.log(`${LINES}-line file, ${MODULES} imports, ${edits} edits (didChange to publishDiagnostics)`);
console.log('server      open ms   p50 ms   p95 ms   peak MiB');
for (const r of results)
  console.log(
    `${r.name.padEnd(10)} ${r.openMs.toFixed(1).padStart(8)} ${r.p50.toFixed(1).padStart(8)} ${r.p95.toFixed(1).padStart(8)} ${r.peakMiB.toFixed(1).padStart(10)}`,
  );
fs.rmSync(dir, { recursive: true, force: true });
