#!/bin/bash
# Neovim's built-in client (headless, no user configuration) against
# zirk-lsp's editor requests: outline, definition, references, hover,
# completion and a rename Neovim applies.
# usage: lsp_nvim_features_cli.sh ZIRK_DEV TESTS_DIR
. "$2/judge.sh"
name=lsp_nvim_features
lsp="$(cd "$(dirname "$1")/../compiler/lsp" 2>/dev/null && pwd)/zirk-lsp"
[ -x "$lsp" ] || { echo "$name: FAIL: no zirk-lsp beside $1"; exit 1; }
home="$(cd "$2/.." && pwd)"
command -v nvim >/dev/null || skip_check $name "nvim is not installed"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
out=$(cd "$dir" && ZIRK_LSP="$lsp" ZIRK_HOME="$home" ZIRK_DIR="$dir" timeout 120 \
      nvim --headless --clean -u "$home/tests/lsp/nvim/features.lua" 2>&1 </dev/null)
rc=$?
echo "$out"
[ $rc -eq 0 ] || { echo "$name: FAIL (exit $rc)"; exit 1; }
echo "$name: ok"
