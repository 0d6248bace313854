#!/usr/bin/env bash
# The key store over the test's stand-in key storage provider (Wine refuses
# ECDSA and ECDH), judged by openssl: public points and signatures verify,
# agreed secrets equal openssl's derivation and each other's, a key of the
# wrong kind is refused and left intact, malformed peers are refused, the
# software-only flag and the hardware report hold, keys persist across
# processes and removal deletes them.
# key_cli.sh PROBE TMPDIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../judge.sh"
probe="$(dirname "$1")/ncrypt/$(basename "$1")" tmp=$2
command -v openssl >/dev/null || skip_check key "openssl is missing"
dir="$tmp/keys"
rm -rf "$dir"; mkdir -p "$dir"
export WINEDLLOVERRIDES="ncrypt=n" ZIRK_NCRYPT_DIR="Z:$(printf '%s' "$dir" | tr / '\\')"
fail=0
key() { timeout 60 wine "$probe" key "$@" 2>/dev/null | tr -d '\r'; }
field() { sed -n "2s/^$1 0 //p" <<<"$2"; }
expect() { if [ "$2" != "$3" ]; then echo "key: FAIL: $1: got '$2', want '$3'"; fail=1; else echo "key: $1: ok"; fi; }
pem() { # HEXPOINT FILE: a P-256 public key in PEM from its uncompressed point
  printf '3059301306072a8648ce3d020106082a8648ce3d030107034200%s' "$1" | xxd -r -p >"$2.der"
  openssl pkey -pubin -inform DER -in "$2.der" -out "$2"
}

# Signing.
out=$(key signer 1 0 pub)
expect "open signer" "$(head -1 <<<"$out")" "open 0 hardware 0"
pub=$(field pub "$out")
pem "$pub" "$tmp/signer.pem"
printf 'message to sign' >"$tmp/msg"
hash=$(openssl dgst -sha256 -binary "$tmp/msg" | xxd -p -c 64)
sig=$(field sign "$(key signer 1 0 sign "$hash")")
python3 - "$sig" "$tmp/sig.der" <<'PY'
import sys
raw = bytes.fromhex(sys.argv[1])
def integer(b):
    b = b.lstrip(b"\0") or b"\0"
    if b[0] & 0x80: b = b"\0" + b
    return b"\x02" + bytes([len(b)]) + b
body = integer(raw[:32]) + integer(raw[32:])
open(sys.argv[2], "wb").write(b"\x30" + bytes([len(body)]) + body)
PY
if openssl dgst -sha256 -verify "$tmp/signer.pem" -signature "$tmp/sig.der" "$tmp/msg" >/dev/null; then
  echo "key: signature verifies: ok"
else
  echo "key: FAIL: openssl does not verify the signature"; fail=1
fi
# The same name as an agreement key: refused, and the key still signs.
expect "wrong kind" "$(key signer 2 0 pub | head -1)" "open -7 hardware -1"
expect "still the same point" "$(field pub "$(key signer 1 0 pub)")" "$pub"
expect "kind 3" "$(key other 3 0 pub | head -1)" "open -9 hardware -1"

# Agreement against openssl's own key, and between two of ours.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tmp/peer.pem" 2>/dev/null
peer=$(openssl pkey -in "$tmp/peer.pem" -pubout -outform DER | tail -c 65 | xxd -p -c 65)
a_pub=$(field pub "$(key agreeA 2 0 pub)")
pem "$a_pub" "$tmp/a.pem"
ours=$(field agree "$(key agreeA 2 0 agree "$peer")")
theirs=$(openssl pkeyutl -derive -inkey "$tmp/peer.pem" -peerkey "$tmp/a.pem" | xxd -p -c 32)
expect "agreement equals openssl's" "$ours" "$theirs"
b_pub=$(field pub "$(key agreeB 2 0 pub)")
expect "agreement both ways" "$(field agree "$(key agreeA 2 0 agree "$b_pub")")" "$(field agree "$(key agreeB 2 0 agree "$a_pub")")"
expect "compressed peer" "$(key agreeA 2 0 agree "02${peer:2}" | sed -n 2p)" "agree -8 "
off="04$(printf '%0128d' 1)"
expect "peer off the curve" "$(key agreeA 2 0 agree "$off" | sed -n 2p)" "agree -8 "
expect "sign with an agreement key" "$(key agreeA 2 0 sign "$hash" | sed -n 2p)" "sign -7 "

# Providers: with a platform provider present, keys go there unless the
# software-only flag is set, and a software key is found only there.
expect "platform key" "$(ZIRK_NCRYPT_TPM=1 key tpmkey 1 0 pub | head -1)" "open 0 hardware 1"
expect "software only" "$(ZIRK_NCRYPT_TPM=1 key softkey 1 1 pub | head -1)" "open 0 hardware 0"
expect "platform key not in software" "$(ZIRK_NCRYPT_TPM=1 key tpmkey 1 1 pub | head -1)" "open 0 hardware 0"

# Removal deletes the persisted key: the next open makes a new one.
expect "remove" "$(key agreeB 2 0 remove | sed -n 2p)" "remove 0"
[ "$(field pub "$(key agreeB 2 0 pub)")" != "$b_pub" ] || { echo "key: FAIL: the removed key came back"; fail=1; }
[ $fail -eq 0 ] && echo "key: ok"
exit $fail
