-- Neovim's own client against zirk-lsp: an error after an emoji must land on
-- the emoji line at the byte column Neovim derives from the UTF-16 column
-- the server sent, and shutdown and exit must end the server with 0.
--   ZIRK_LSP=... ZIRK_HOME=... ZIRK_DIR=... nvim --headless --clean -u diag.lua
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

local file = dir .. '/emoji.zirk'
local lines = {
  'pub fn main() -> i32 {',
  '    let t = "\u{1F600}"; let s: string = 5;',
  '    return 0;',
  '}',
}
vim.fn.writefile(lines, file)

local exit_code = nil
local sent = nil  -- the start character of the first diagnostic as the server sent it
local client_id = vim.lsp.start_client({
  cmd = { lsp_path, '--home', home },
  root_dir = dir,
  offset_encoding = 'utf-16',
  on_exit = function(code) exit_code = code end,
  handlers = {
    ['textDocument/publishDiagnostics'] = function(err, result, ctx, config)
      if result and result.diagnostics[1] and sent == nil then
        sent = result.diagnostics[1].range.start.character
      end
      return vim.lsp.diagnostic.on_publish_diagnostics(err, result, ctx, config)
    end,
  },
})
check('client started', client_id ~= nil, 'start_client failed')
if client_id == nil then vim.cmd('cquit!') end

vim.cmd('edit ' .. file)
local buf = vim.api.nvim_get_current_buf()
vim.lsp.buf_attach_client(buf, client_id)

local got = vim.wait(20000, function() return #vim.diagnostic.get(buf) > 0 end, 20)
local diags = vim.diagnostic.get(buf)
check('diagnostics arrive', got, 'none within the wait')
if got then
  local d = diags[1]
  -- The second "let" follows the emoji: its byte column is 20 (0-based), its
  -- UTF-16 column 18.
  local want = string.find(lines[2], 'let s', 1, true) - 1
  check('diagnostic line', d.lnum == 1, d.lnum)
  check('byte column from the UTF-16 column', d.col == want, 'col ' .. d.col .. ', wanted ' .. want)
  local _, utf16 = vim.str_utfindex(lines[2], want)
  check('the server sent the UTF-16 column', sent == utf16, 'sent ' .. tostring(sent) .. ', UTF-16 ' .. utf16)
end

local client = vim.lsp.get_client_by_id(client_id)
local answer = client.request_sync('shutdown', nil, 10000, buf)
check('shutdown answers null', answer and answer.err == nil and answer.result == nil, vim.inspect(answer))
client.notify('exit')
vim.wait(10000, function() return exit_code ~= nil end, 20)
check('exit ends with 0', exit_code == 0, tostring(exit_code))
vim.cmd((failures == 0) and 'qall!' or 'cquit!')
