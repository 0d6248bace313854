#!/bin/bash
# A UEFI application boots under qemu-system-x86_64 with OVMF, headless, and
# its line appears on the serial console. qemu is stopped by its process id
# once the line is there (the firmware goes on to its menu afterwards).
# bash uefi_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
fx="$2/writers/fixtures"
command -v qemu-system-x86_64 >/dev/null || skip_check uefi "qemu-system-x86_64 is missing"
code=/usr/share/OVMF/OVMF_CODE_4M.fd
vars=/usr/share/OVMF/OVMF_VARS_4M.fd
[ -f "$code" ] && [ -f "$vars" ] || skip_check uefi "OVMF is missing"
tmp=$(mktemp -d)
qpid=""
cleanup() {
    [ -n "$qpid" ] && kill "$qpid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/disk/EFI/BOOT"
"$dev" build "$fx/efi_hello.tac" --target uefi -o "$tmp/disk/EFI/BOOT/BOOTX64.EFI" || { echo "FAIL: build"; exit 1; }
cp "$vars" "$tmp/vars.fd"
qemu-system-x86_64 -machine q35 -m 256 -nographic -net none -no-reboot \
    -drive if=pflash,format=raw,readonly=on,file="$code" -drive if=pflash,format=raw,file="$tmp/vars.fd" \
    -drive format=raw,file=fat:rw:"$tmp/disk" >"$tmp/serial" 2>&1 </dev/null &
qpid=$!
for _ in $(seq 1 240); do
    grep -aq "zirk uefi: hello from efi_main" "$tmp/serial" && { echo "uefi_cli: ok"; exit 0; }
    kill -0 "$qpid" 2>/dev/null || break
    sleep 0.5
done
echo "FAIL: the application's line did not appear on the serial console"
tail -c 2000 "$tmp/serial" | tr -d '\033'
exit 1
