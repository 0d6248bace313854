#!/bin/bash
# AES-128 written with the round builtins, run in the virtual machine, gives
# the cipher text openssl gives for the same key and block.
# bash bi_aes_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
src="$2/lower/programs/bi_aes.zirk"
. "$2/judge.sh"
probe_is_emulated "$dev" && skip_check bi_aes "the program calls the Linux C library"
command -v openssl >/dev/null || skip_check bi_aes "openssl is not installed"
command -v od >/dev/null || skip_check bi_aes "od is not installed"
want=$(printf '\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff' |
    openssl enc -aes-128-ecb -nopad -K 000102030405060708090a0b0c0d0e0f | od -An -tx1 | tr -d ' \n')
[ ${#want} = 32 ] || { echo "FAIL: openssl gave no cipher text"; exit 1; }
fails=0
for mode in "" --checked --opt; do
    got=$("$dev" run "$src" $mode 2>&1)
    [ "$got" = "$want" ] || { echo "FAIL: bi_aes $mode: got '$got', openssl '$want'"; fails=$((fails + 1)); }
done
[ "$fails" = 0 ] || exit 1
echo "bi_aes: ok"
