#!/bin/bash
# The replay client of the editor requests (features.mjs on vscode-jsonrpc
# from npm) against zirk-lsp: outline, definition, references, hover,
# completion and rename. The client's packages are installed from the lock
# file into the build tree; without node, npm or the registry the check is
# skipped visibly.
# usage: lsp_features_cli.sh ZIRK_DEV TESTS_DIR
. "$2/judge.sh"
name=lsp_features
lsp="$(cd "$(dirname "$1")/../compiler/lsp" 2>/dev/null && pwd)/zirk-lsp"
[ -x "$lsp" ] || { echo "$name: FAIL: no zirk-lsp beside $1"; exit 1; }
home="$(cd "$2/.." && pwd)"
command -v node >/dev/null || skip_check $name "node is not installed"
command -v npm >/dev/null || skip_check $name "npm is not installed"
work="$(dirname "$lsp")/../../lsp-features"
mkdir -p "$work" || exit 1
cp "$2/lsp/package.json" "$2/lsp/features.mjs" "$work/" || exit 1
if ! cmp -s "$2/lsp/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/vscode-jsonrpc" ]; then
    cp "$2/lsp/package-lock.json" "$work/" || exit 1
    (cd "$work" && npm ci --no-audit --no-fund --loglevel=error >npm.log 2>&1) ||
        skip_check $name "npm ci could not install the client's packages (see $work/npm.log)"
fi
out=$(cd "$work" && timeout 300 node features.mjs "$lsp" "$home" 2>&1)
rc=$?
echo "$out"
[ $rc -eq 0 ] || { echo "$name: FAIL (exit $rc)"; exit 1; }
echo "$name: ok"
