// Replay client of zirk-lsp's editor requests, through vscode-jsonrpc as an
// editor sends them: the outline, definition and type definition,
// references across files, hover, completion (members, import paths, text
// that cannot be repaired) and rename (refused and applied).
//
//   node features.mjs ZIRK_LSP HOME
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
  console.error('usage: node features.mjs ZIRK_LSP HOME');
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

const files = {
  'lib/shapes.zirk': [
    '// Shapes to draw.',
    'pub struct Point {',
    '    x: i32;',
    '    y: i32;',
    '}',
    '',
    '/// The area of a square.',
    'pub fn area(side: i32) -> i32 {',
    '    return side * side;',
    '}',
    '',
  ].join('\n'),
  'a.zirk': [
    'import shapes from "lib/shapes.zirk";', // 0
    '', // 1
    '@zirk const SIDE: i32 = 3 * 4;', // 2
    'var total: i32 = 0;', // 3
    '', // 4
    'enum Mode { Fast, Slow }', // 5
    'component Counter {', // 6
    '    prop start: i32 = 0;', // 7
    '}', // 8
    '', // 9
    'fn add(n: i32) -> i32 {', // 10
    '    let p = shapes.Point { x: n, y: 2 };', // 11
    '    let sum = total + n + p.x;', // 12
    '    return sum * n + shapes.area(SIDE);', // 13
    '}', // 14
    '',
  ].join('\n'),
  'c.zirk': ['import shapes from "lib/shapes.zirk";', 'fn twice() -> i32 {', '    return shapes.area(2) * 2;', '}', ''].join('\n'),
};

function project() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zirk-lsp-features-'));
  fs.mkdirSync(path.join(dir, 'lib'));
  fs.mkdirSync(path.join(dir, 'sub'));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  const uri = (name) => pathToFileURL(path.join(dir, name)).href;
  return { dir, uri };
}

function start() {
  const child = spawn(server, ['--home', home], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.stdin.on('error', () => {});
  return { child, exited };
}

const at = (uri, line, character) => ({ textDocument: { uri }, position: { line, character } });
const labels = (items) => (items || []).map((i) => i.label);

async function run() {
  const p = project();
  const { child, exited } = start();
  const conn = rpc.createMessageConnection(new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  const diags = [];
  const waiters = [];
  conn.onNotification('textDocument/publishDiagnostics', (d) => {
    diags.push(d);
    for (const w of waiters.slice())
      if (w.test(d)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(d);
      }
  });
  conn.onNotification('window/logMessage', () => {});
  conn.onRequest('client/registerCapability', () => null);
  conn.listen();
  const waitFor = (test) => {
    const seen = diags.find(test);
    return seen ? Promise.resolve(seen) : new Promise((resolve) => waiters.push({ test, resolve }));
  };
  await conn.sendRequest('initialize', {
    processId: process.pid,
    rootUri: pathToFileURL(p.dir).href,
    capabilities: { textDocument: { completion: { completionItem: { documentationFormat: ['markdown'] } } } },
  });
  await conn.sendNotification('initialized', {});
  const a = p.uri('a.zirk');
  const text = files['a.zirk'];
  await conn.sendNotification('textDocument/didOpen', { textDocument: { uri: a, languageId: 'zirk', version: 1, text } });
  const first = await waitFor((d) => d.uri === a);
  check('the document checks', first.diagnostics.length === 0, JSON.stringify(first));

  // The outline.
  const outline = await conn.sendRequest('textDocument/documentSymbol', { textDocument: { uri: a } });
  const top = outline.map((s) => `${s.name}:${s.kind}`).join(' ');
  check('outline: constants, enums, components and functions', top === 'SIDE:14 total:13 Mode:10 Counter:5 add:12', top);
  const mode = outline.find((s) => s.name === 'Mode');
  check('outline: enum variants nest', mode && mode.children.map((c) => c.name).join(' ') === 'Fast Slow', JSON.stringify(mode));
  const counter = outline.find((s) => s.name === 'Counter');
  check('outline: component members nest', counter && counter.children[0] && counter.children[0].name === 'start', JSON.stringify(counter));
  const shapesOutline = await (async () => {
    await conn.sendNotification('textDocument/didOpen', {
      textDocument: { uri: p.uri('lib/shapes.zirk'), languageId: 'zirk', version: 1, text: files['lib/shapes.zirk'] },
    });
    return conn.sendRequest('textDocument/documentSymbol', { textDocument: { uri: p.uri('lib/shapes.zirk') } });
  })();
  const point = shapesOutline.find((s) => s.name === 'Point');
  check('outline: struct fields with their types', point && point.children.map((c) => `${c.name}${c.detail}`).join(' ') === 'x: i32 y: i32', JSON.stringify(point));
  await conn.sendNotification('textDocument/didClose', { textDocument: { uri: p.uri('lib/shapes.zirk') } });

  // Definition on alias.member lands in the module file.
  const def = await conn.sendRequest('textDocument/definition', at(a, 13, 30));
  check('definition of shapes.area in the module file', def && def.uri === p.uri('lib/shapes.zirk') && def.range.start.line === 7, JSON.stringify(def));
  const tdef = await conn.sendRequest('textDocument/typeDefinition', at(a, 12, 26));
  check('type definition of a local lands on its struct', tdef && tdef.uri === p.uri('lib/shapes.zirk') && tdef.range.start.line === 1, JSON.stringify(tdef));

  // References across three files.
  const refs = await conn.sendRequest('textDocument/references', { ...at(a, 13, 30), context: { includeDeclaration: true } });
  const where = (refs || []).map((r) => `${path.basename(new URL(r.uri).pathname)}:${r.range.start.line}`).sort().join(' ');
  check('references across three files', where === 'a.zirk:13 c.zirk:2 shapes.zirk:7', where);

  // Hover.
  const hp = await conn.sendRequest('textDocument/hover', at(a, 12, 22));
  check('hover on a parameter starts (parameter)', hp && hp.contents.value.startsWith('```zirk\n(parameter) n'), JSON.stringify(hp));
  const hc = await conn.sendRequest('textDocument/hover', at(a, 13, 34));
  check('hover on a @zirk const shows its value', hc && hc.contents.value.includes('`12`'), JSON.stringify(hc));

  // Completion after p. lists the struct's fields.
  let doc = TextDocument.create(a, 'zirk', 1, text);
  const edit = async (version, line, from, to, newText) => {
    doc = TextDocument.update(doc, [{ range: { start: { line, character: from }, end: { line, character: to } }, text: newText }], version);
    await conn.sendNotification('textDocument/didChange', { textDocument: { uri: a, version }, contentChanges: [{ text: doc.getText() }] });
  };
  await edit(2, 12, 26, 29, 'p.');
  const members = await conn.sendRequest('textDocument/completion', { ...at(a, 12, 28), context: { triggerKind: 2, triggerCharacter: '.' } });
  check('completion after p. lists the fields', labels(members).join(' ') === 'x y', JSON.stringify(labels(members)));

  // Completion inside an import string.
  await edit(3, 1, 0, 0, 'import x from "');
  const paths = await conn.sendRequest('textDocument/completion', { ...at(a, 1, 15), context: { triggerKind: 2, triggerCharacter: '"' } });
  const pl = labels(paths);
  check('import string: modules and folders', pl.includes('c') && pl.includes('lib/') && pl.includes('sub/') && pl.includes('conv') && !pl.includes('a'), JSON.stringify(pl));

  // Text that cannot be repaired: the document's declarations, then the keywords.
  await edit(4, 1, 0, 15, 'fn broken() {\n    for sid');
  const fb = await conn.sendRequest('textDocument/completion', at(a, 2, 11));
  const fl = labels(fb);
  check('unrepairable text: declarations then the fallback keywords', fl[0] === 'broken' && fl.includes('SIDE') && fl.includes('while') && fl.indexOf('while') > fl.indexOf('add'), JSON.stringify(fl.slice(0, 12)));

  // Back to the text on disk for the renames.
  await conn.sendNotification('textDocument/didChange', { textDocument: { uri: a, version: 5 }, contentChanges: [{ text }] });
  doc = TextDocument.create(a, 'zirk', 5, text);
  await waitFor((d) => d.uri === a && d.version === 5);
  let refused = null;
  try {
    await conn.sendRequest('textDocument/rename', { ...at(a, 10, 7), newName: 'total' });
  } catch (e) {
    refused = e;
  }
  check('rename n to total is refused with -32803', refused && refused.code === -32803, String(refused && refused.message));
  check('the refusal names the capture in a.zirk', refused && refused.message === "renaming 'n' to 'total' would make the 'total' at a.zirk:13 mean the renamed declaration", String(refused && refused.message));
  const we = await conn.sendRequest('textDocument/rename', { ...at(a, 10, 7), newName: 'count' });
  const edits = (we && we.changes && we.changes[a]) || [];
  const renamed = TextDocument.applyEdits(doc, edits);
  const want = text.replace('fn add(n: i32)', 'fn add(count: i32)').replace('{ x: n,', '{ x: count,').replace('total + n + p.x', 'total + count + p.x').replace('sum * n', 'sum * count');
  check('rename n to count edits every use', renamed === want, JSON.stringify(edits));
  await conn.sendNotification('textDocument/didChange', { textDocument: { uri: a, version: 6 }, contentChanges: [{ text: renamed }] });
  const after = await waitFor((d) => d.uri === a && d.version === 6);
  check('the renamed text publishes no diagnostics', after.diagnostics.length === 0, JSON.stringify(after));

  // A global renamed to a parameter's name: its use in that function would
  // mean the parameter.
  const shadowed = ['var n: i32 = 0;', 'fn add(total: i32) -> i32 {', '    let sum = total + 1;', '    return sum * n;', '}', ''].join('\n');
  await conn.sendNotification('textDocument/didChange', { textDocument: { uri: a, version: 7 }, contentChanges: [{ text: shadowed }] });
  await waitFor((d) => d.uri === a && d.version === 7);
  let captured = null;
  try {
    await conn.sendRequest('textDocument/rename', { ...at(a, 0, 4), newName: 'total' });
  } catch (e) {
    captured = e;
  }
  check('rename of a global to a parameter\'s name is refused with -32803', captured && captured.code === -32803, String(captured && captured.message));
  check('the refusal names the use that would change meaning', captured && captured.message === "renaming 'n' to 'total' would make its use at a.zirk:4 mean another 'total' (one in scope there)", String(captured && captured.message));

  await conn.sendRequest('shutdown');
  await conn.sendNotification('exit');
  const end = await exited;
  check('exit ends with 0', end.code === 0, JSON.stringify(end));
  conn.dispose();
}

try {
  await run();
} catch (e) {
  check('client ran to its end', false, String(e && e.stack ? e.stack : e));
}
process.exit(failures ? 1 : 0);
