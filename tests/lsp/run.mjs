// Replay client of zirk-lsp: drives the server over its standard input and
// output the way an editor does, through vscode-jsonrpc, and sends the raw
// frames no well-behaved client would (protocol errors, bad bytes, a huge
// document, a disconnect in the middle of a message).
//
//   node run.mjs ZIRK_LSP HOME
//
// Prints "ok - NAME" or "not ok - NAME: WHY" per check and exits 0 when all
// passed, 1 otherwise.
import { spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { pathToFileURL } from 'node:url';
import * as rpc from 'vscode-jsonrpc/node';
import { TextDocument } from 'vscode-languageserver-textdocument';

const [server, home] = process.argv.slice(2);
if (!server || !home) {
  console.error('usage: node run.mjs ZIRK_LSP HOME');
  process.exit(2);
}

let failures = 0;
function check(name, ok, why) {
  if (ok) console.log(`ok - ${name}`);
  else {
    failures++;
    console.log(`not ok - ${name}: ${why}`);
  }
}

const helper = [
  '// helper module',
  'pub fn one() -> i32 {',
  '    return 1;',
  '}',
  '',
  'pub fn two() -> i32 {',
  '    let s: string = 5;',
  '    return 2;',
  '}',
  '',
].join('\n');
const helperFixed = helper.replace('    let s: string = 5;', '    let s: string = "five";');
const mainText = ['// the root', 'import b from "b.zirk";', '', 'pub fn main() -> i32 {', '    return b.one();', '}', ''].join('\n');

function project(name, b) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `zirk-lsp-${name}-`));
  fs.writeFileSync(path.join(dir, 'a.zirk'), mainText);
  fs.writeFileSync(path.join(dir, 'b.zirk'), b);
  return {
    dir,
    a: pathToFileURL(path.join(dir, 'a.zirk')).href,
    b: pathToFileURL(path.join(dir, 'b.zirk')).href,
    bPath: path.join(dir, 'b.zirk'),
  };
}

function start() {
  const child = spawn(server, ['--home', home], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.stdin.on('error', () => {});
  return { child, exited };
}

// A connection with the diagnostics it received, and a wait for one that
// satisfies a test.
function connect(child) {
  const conn = rpc.createMessageConnection(new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  const diags = [];
  const waiters = [];
  conn.onNotification('textDocument/publishDiagnostics', (p) => {
    diags.push(p);
    for (const w of waiters.slice()) {
      if (w.test(p)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(p);
      }
    }
  });
  conn.onNotification('window/logMessage', () => {});
  conn.onRequest('client/registerCapability', () => null);
  conn.listen();
  const waitFor = (test) => {
    const seen = diags.find(test);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve) => waiters.push({ test, resolve }));
  };
  return { conn, diags, waitFor };
}

const relatedCaps = {
  general: { positionEncodings: ['utf-32', 'utf-8'] },
  textDocument: { publishDiagnostics: { relatedInformation: true } },
  workspace: { didChangeWatchedFiles: { dynamicRegistration: true } },
};

async function editorSession() {
  const p = project('replay', helper);
  const { child, exited } = start();
  const { conn, diags, waitFor } = connect(child);
  const init = await conn.sendRequest('initialize', { processId: process.pid, rootUri: pathToFileURL(p.dir).href, capabilities: relatedCaps });
  check('positionEncodings utf-32, utf-8 gives utf-32', init.capabilities.positionEncoding === 'utf-32', JSON.stringify(init.capabilities));
  await conn.sendNotification('initialized', {});

  // An error in the imported file shows on the import line.
  let doc = TextDocument.create(p.a, 'zirk', 1, mainText);
  await conn.sendNotification('textDocument/didOpen', { textDocument: { uri: p.a, languageId: 'zirk', version: 1, text: mainText } });
  const first = await waitFor((d) => d.uri === p.a && d.version === 1);
  const d0 = first.diagnostics[0];
  check('imported error on the import line', d0 && d0.range.start.line === 1 && d0.message.startsWith('in b.zirk:7: '), JSON.stringify(first));
  const rel = d0 && d0.relatedInformation && d0.relatedInformation[0];
  check('related information at the real place', rel && rel.location.uri === p.b && rel.location.range.start.line === 6, JSON.stringify(d0));

  // Fifty edits sent together make one check, of the last text. They go in
  // one write, so that a client slowed down on a loaded machine still sends
  // them within the server's quiet time.
  const frames = [];
  for (let v = 2; v <= 51; v++) {
    doc = TextDocument.update(doc, [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } }, text: ' ' }], v);
    const body = Buffer.from(JSON.stringify({ jsonrpc: '2.0', method: 'textDocument/didChange',
      params: { textDocument: { uri: p.a, version: v }, contentChanges: [{ text: doc.getText() }] } }));
    frames.push(Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body);
  }
  child.stdin.write(Buffer.concat(frames));
  await waitFor((d) => d.uri === p.a && d.version === 51);
  const burst = diags.filter((d) => d.uri === p.a && d.version >= 2);
  check('50 edits make one check', burst.length === 1, `${burst.length} publications: ${burst.map((d) => d.version)}`);

  // The imported file is mended on disk and saved: its importer is checked again.
  fs.writeFileSync(p.bPath, helperFixed);
  await conn.sendNotification('textDocument/didSave', { textDocument: { uri: p.b } });
  const after = await waitFor((d) => d.uri === p.a && d.version === 51 && d.diagnostics.length === 0);
  check('importer re-checked after a save', after.diagnostics.length === 0, JSON.stringify(after));

  // A watched file changing on disk also reaches the importer.
  fs.writeFileSync(p.bPath, helper);
  const before = diags.length;
  await conn.sendNotification('workspace/didChangeWatchedFiles', { changes: [{ uri: p.b, type: 2 }] });
  const again = await waitFor((d) => diags.indexOf(d) >= before && d.uri === p.a);
  check('watched file change re-checks the importer', again.diagnostics.length === 1, JSON.stringify(again));

  const answer = await conn.sendRequest('shutdown');
  check('shutdown answers null', answer === null, JSON.stringify(answer));
  await conn.sendNotification('exit');
  const end = await exited;
  check('exit ends with 0', end.code === 0, JSON.stringify(end));
  conn.dispose();
}

// ---- Raw frames ----

function rawFrame(body) {
  const b = Buffer.isBuffer(body) ? body : Buffer.from(body);
  return Buffer.concat([Buffer.from(`Content-Length: ${b.length}\r\n\r\n`), b]);
}

// Reads the frames the server writes; next() resolves with the next body
// that is no log message.
function frames(child) {
  let buf = Buffer.alloc(0);
  const queue = [];
  const waiting = [];
  child.stdout.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    for (;;) {
      const e = buf.indexOf('\r\n\r\n');
      if (e < 0) break;
      const m = /Content-Length: (\d+)/.exec(buf.subarray(0, e).toString());
      const n = Number(m[1]);
      if (buf.length < e + 4 + n) break;
      const body = JSON.parse(buf.subarray(e + 4, e + 4 + n).toString());
      buf = buf.subarray(e + 4 + n);
      if (body.method === 'window/logMessage') continue;
      if (waiting.length) waiting.shift()(body);
      else queue.push(body);
    }
  });
  return { next: () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiting.push(r))) };
}

function write(child, bytes) {
  return new Promise((resolve) => {
    if (child.stdin.write(bytes)) resolve();
    else child.stdin.once('drain', resolve);
  });
}

async function protocolErrors() {
  const { child, exited } = start();
  const f = frames(child);
  const hover = (id) => rawFrame(JSON.stringify({ jsonrpc: '2.0', id, method: 'textDocument/hover', params: {} }));
  const ping = (id) => rawFrame(JSON.stringify({ jsonrpc: '2.0', id, method: 'zirk/ping' }));

  await write(child, hover(1));
  let m = await f.next();
  check('request before initialize: -32002', m.id === 1 && m.error.code === -32002 && m.error.message === 'Server not initialized', JSON.stringify(m));
  await write(child, rawFrame(JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'initialize', params: { capabilities: {} } })));
  m = await f.next();
  check('initialize answered after the refusal', m.id === 2 && m.result.capabilities.positionEncoding === 'utf-16', JSON.stringify(m));

  const cases = [
    ['batch', rawFrame('[{"jsonrpc":"2.0","id":3,"method":"shutdown"}]'), -32600, 'Invalid Request: batches are not supported'],
    ['unknown method', ping(4), -32601, 'Method not found'],
    ['length 0', Buffer.from('Content-Length: 0\r\n\r\n'), -32700, 'Parse error: empty or oversized message'],
    ['not JSON', rawFrame('{"jsonrpc":'), -32700, 'Parse error'],
  ];
  let id = 100;
  for (const [name, bytes, code, message] of cases) {
    await write(child, Buffer.concat([bytes, hover(++id)]));
    m = await f.next();
    check(`${name}: ${code}`, m.error && m.error.code === code && m.error.message === message, JSON.stringify(m));
    m = await f.next();
    check(`${name}: the next frame is answered`, m.id === id && m.result === null, JSON.stringify(m));
  }

  // A header line over 1,023 bytes is read as several lines; the frame is served.
  await write(child, Buffer.concat([Buffer.from(`X-Padding: ${'p'.repeat(3000)}\r\n`), hover(++id)]));
  m = await f.next();
  check('header line over 1,023 bytes: the frame is answered', m.id === id && m.result === null, JSON.stringify(m));

  // A length over 512 MiB: the announced bytes are dropped, then refused.
  const big = 536870913;
  await write(child, Buffer.from(`Content-Length: ${big}\r\n\r\n`));
  const chunk = Buffer.alloc(1 << 20, 0x20);
  let left = big;
  while (left > 0) {
    const n = Math.min(left, chunk.length);
    await write(child, n === chunk.length ? chunk : chunk.subarray(0, n));
    left -= n;
  }
  await write(child, hover(++id));
  m = await f.next();
  check('length over 512 MiB: -32700', m.error && m.error.code === -32700 && m.error.message === 'Parse error: empty or oversized message', JSON.stringify(m));
  m = await f.next();
  check('length over 512 MiB: the next frame is answered', m.id === id && m.result === null, JSON.stringify(m));

  await write(child, rawFrame('{"jsonrpc":"2.0","id":9,"method":"shutdown"}'));
  m = await f.next();
  check('shutdown after protocol errors answers null', m.id === 9 && m.result === null, JSON.stringify(m));
  await write(child, rawFrame('{"jsonrpc":"2.0","method":"exit"}'));
  const end = await exited;
  check('exit after shutdown ends with 0', end.code === 0, JSON.stringify(end));
}

// Invalid UTF-8, a 20 MB document and a client that goes away in the middle
// of a message: the server answers what it can and ends without a crash.
async function hostileClient() {
  const p = project('hostile', helper);
  const { child, exited } = start();
  const f = frames(child);
  await write(child, rawFrame(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { capabilities: {} } })));
  await f.next();
  const bad = Buffer.concat([
    Buffer.from(`{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"${p.a}","version":1,"text":"pub fn main() -> i32 { let s = \\"`),
    Buffer.from([0xff, 0xc0, 0x80, 0xed, 0xa0, 0x80]),
    Buffer.from('\\"; return 0 }"}}}'),
  ]);
  await write(child, rawFrame(bad));
  let m = await f.next();
  check('invalid UTF-8 document is checked', m.method === 'textDocument/publishDiagnostics' && m.params.uri === p.a, JSON.stringify(m));
  const huge = 'pub fn main() -> i32 {\n    return 0;\n}\n' + `// ${'x'.repeat(77)}\n`.repeat(250000);
  await write(child, rawFrame(JSON.stringify({ jsonrpc: '2.0', method: 'textDocument/didOpen', params: { textDocument: { uri: p.b, version: 1, text: huge } } })));
  await write(child, rawFrame('{"jsonrpc":"2.0","id":5,"method":"zirk/ping"}'));
  for (;;) {
    m = await f.next();
    if (m.id === 5) break;
  }
  check('20 MB document: the server still answers', m.error && m.error.code === -32601, JSON.stringify(m));
  await write(child, Buffer.from('Content-Length: 500\r\n\r\n{"jsonrpc":"2.0","method":"textDo'));
  child.stdin.end();
  const end = await exited;
  check('disconnect mid-message ends the server cleanly', end.code === 1 && end.signal === null, JSON.stringify(end));
}

try {
  await editorSession();
  await protocolErrors();
  await hostileClient();
} catch (e) {
  check('client ran to its end', false, String(e && e.stack ? e.stack : e));
}
process.exit(failures ? 1 : 0);
