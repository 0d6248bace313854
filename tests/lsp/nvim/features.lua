-- Neovim's own client against zirk-lsp's editor requests: the outline,
-- definition on alias.member, type definition of a local, references
-- across three files, hover, completion after a dot and in an import
-- string, and a rename applied by Neovim itself.
--   ZIRK_LSP=... ZIRK_HOME=... ZIRK_DIR=... nvim --headless --clean -u features.lua
local lsp_path = os.getenv('ZIRK_LSP')
local home = os.getenv('ZIRK_HOME')
local dir = os.getenv('ZIRK_DIR')
local failures = 0

local function check(name, ok, why)
  if ok then
    io.stdout:write('ok - ' .. name .. '\n')
  else
    failures = failures + 1
    io.stdout:write('not ok - ' .. name .. ': ' .. tostring(why) .. '\n')
  end
end

vim.fn.mkdir(dir .. '/lib', 'p')
vim.fn.writefile({
  'pub struct Point {',
  '    x: i32;',
  '    y: i32;',
  '}',
  'pub fn area(side: i32) -> i32 {',
  '    return side * side;',
  '}',
}, dir .. '/lib/shapes.zirk')
vim.fn.writefile({
  'import shapes from "lib/shapes.zirk";',
  'fn twice() -> i32 {',
  '    return shapes.area(2) * 2;',
  '}',
}, dir .. '/c.zirk')
local lines = {
  'import shapes from "lib/shapes.zirk";',   -- 0
  '',                                        -- 1
  'enum Mode { Fast, Slow }',                -- 2
  'component Counter {',                     -- 3
  '    prop start: i32 = 0;',                -- 4
  '}',                                       -- 5
  'fn add(n: i32) -> i32 {',                 -- 6
  '    let p = shapes.Point { x: n, y: 2 };', -- 7
  '    return p.x + shapes.area(n);',        -- 8
  '}',                                       -- 9
}
local file = dir .. '/a.zirk'
vim.fn.writefile(lines, file)

local exit_code = nil
local client_id = vim.lsp.start_client({
  cmd = { lsp_path, '--home', home },
  root_dir = dir,
  on_exit = function(code) exit_code = code end,
})
check('client started', client_id ~= nil, 'start_client failed')
if client_id == nil then vim.cmd('cquit!') end
vim.cmd('edit ' .. file)
local buf = vim.api.nvim_get_current_buf()
vim.lsp.buf_attach_client(buf, client_id)
local client = vim.lsp.get_client_by_id(client_id)
local uri = vim.uri_from_fname(file)

-- The first check has run once diagnostics (an empty list) arrived.
local published = false
local orig = vim.lsp.handlers['textDocument/publishDiagnostics']
vim.lsp.handlers['textDocument/publishDiagnostics'] = function(err, result, ctx, config)
  published = true
  return orig(err, result, ctx, config)
end
vim.wait(20000, function() return published end, 20)

local function ask(method, line, character, extra)
  local params = { textDocument = { uri = uri }, position = { line = line, character = character } }
  for k, v in pairs(extra or {}) do params[k] = v end
  local r = client.request_sync(method, params, 20000, buf)
  return r and r.result, r and r.err
end

local outline = client.request_sync('textDocument/documentSymbol', { textDocument = { uri = uri } }, 20000, buf)
local names = {}
for _, s in ipairs((outline and outline.result) or {}) do table.insert(names, s.name .. ':' .. s.kind) end
check('outline', table.concat(names, ' ') == 'Mode:10 Counter:5 add:12', table.concat(names, ' '))

local def = ask('textDocument/definition', 8, 25)
check('definition on shapes.area in the module file',
  def and vim.uri_to_fname(def.uri):match('lib/shapes%.zirk$') and def.range.start.line == 4, vim.inspect(def))
local tdef = ask('textDocument/typeDefinition', 8, 11)
check('type definition of a local lands on its struct',
  tdef and vim.uri_to_fname(tdef.uri):match('lib/shapes%.zirk$') and tdef.range.start.line == 0, vim.inspect(tdef))

local refs = ask('textDocument/references', 8, 25, { context = { includeDeclaration = true } })
local where = {}
for _, r in ipairs(refs or {}) do table.insert(where, vim.fn.fnamemodify(vim.uri_to_fname(r.uri), ':t') .. ':' .. r.range.start.line) end
table.sort(where)
check('references across three files', table.concat(where, ' ') == 'a.zirk:8 c.zirk:2 shapes.zirk:4', table.concat(where, ' '))

local hover = ask('textDocument/hover', 6, 7)
check('hover on a parameter', hover and hover.contents.value:find('(parameter) n', 1, true) ~= nil, vim.inspect(hover))

-- Completion after `p.`: the struct's fields.
vim.api.nvim_buf_set_lines(buf, 8, 9, false, { '    return p.' })
local items = ask('textDocument/completion', 8, 13, { context = { triggerKind = 2, triggerCharacter = '.' } })
local got = {}
for _, i in ipairs(items or {}) do table.insert(got, i.label) end
check('completion after p. lists the fields', table.concat(got, ' ') == 'x y', table.concat(got, ' '))

-- Completion in an import string: modules and folders.
vim.api.nvim_buf_set_lines(buf, 1, 2, false, { 'import x from "' })
items = ask('textDocument/completion', 1, 15, { context = { triggerKind = 2, triggerCharacter = '"' } })
local labels = {}
for _, i in ipairs(items or {}) do labels[i.label] = true end
check('import string: modules and folders', labels['c'] and labels['lib/'] and not labels['a'], vim.inspect(vim.tbl_keys(labels)))

-- A rename applied by Neovim.
vim.api.nvim_buf_set_lines(buf, 0, -1, false, lines)
local edit = ask('textDocument/rename', 6, 7, { newName = 'count' })
check('rename answers a workspace edit', edit and edit.changes, vim.inspect(edit))
if edit then vim.lsp.util.apply_workspace_edit(edit, client.offset_encoding) end
local now = vim.api.nvim_buf_get_lines(buf, 0, -1, false)
check('renamed text', now[7] == 'fn add(count: i32) -> i32 {' and now[8] == '    let p = shapes.Point { x: count, y: 2 };'
  and now[9] == '    return p.x + shapes.area(count);', vim.inspect(now))

local answer = client.request_sync('shutdown', nil, 10000, buf)
check('shutdown answers null', answer and answer.err == nil and answer.result == nil, vim.inspect(answer))
client.notify('exit')
vim.wait(10000, function() return exit_code ~= nil end, 20)
check('exit ends with 0', exit_code == 0, tostring(exit_code))
vim.cmd((failures == 0) and 'qall!' or 'cquit!')
