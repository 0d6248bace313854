# Status records and directory listings of zirkrt100 against what the Linux
# side sees of the same files (stat, ls).
name=files
. "$(dirname "$0")/rt_common.sh"
command -v stat >/dev/null || skip_check files "stat is not installed"
t=$tmp/files_cli.$$
rm -rf "$t"
mkdir -p "$t/sub" "$t/empty"
head -c 12345 /dev/zero > "$t/f.bin"
touch -d '2021-03-04 05:06:07 UTC' "$t/f.bin"
printf 'abc' > "$t/h$(printf '\xc3\xa9').txt"
chmod 444 "$t/h$(printf '\xc3\xa9').txt"
ln -s f.bin "$t/lnk"
for f in "$t/f.bin" "$t/h$(printf '\xc3\xa9').txt"; do
    ro=$(( ( 0$(stat -c %a "$f") & 0200 ) == 0 ))  # read-only: no owner write bit
    check "stat $f" "$(run_probe stat "Z:$f")" "0 $(stat -c '%s %Y' "$f") $ro -1 -1"
done
check "stat dir" "$(run_probe stat "Z:$t/sub" | cut -d' ' -f1,4-)" "1 0 -1 -1"
check "stat missing" "$(run_probe stat "Z:$t/none")" "error -1"
# Wine shows a Unix symbolic link as the file it points to, not as a reparse
# point: lstat reports the target (kind 0) there, where Windows gives kind 2.
check "stat link" "$(run_probe stat "Z:$t/lnk")" "0 $(stat -L -c '%s %Y' "$t/lnk") 0 -1 -1"
lkind=$(run_probe lstat "Z:$t/lnk" | cut -d' ' -f1)
case $lkind in 0|2) ;; *) check "lstat link kind" "$lkind" "0 or 2" ;; esac
# The listing: every name ls shows, with its kind (links followed as above).
want=$(cd "$t" && for e in $(ls -A); do if [ -d "$e" ]; then echo "1 $e"; else echo "0 $e"; fi; done | sort)
got=$(run_probe readdir "Z:$t" | sed "s/^2 lnk$/0 lnk/" | sort)
check "readdir" "$got" "$want"
check "readdir empty" "$(run_probe readdir "Z:$t/empty")" ""
check "readdir file" "$(run_probe readdir "Z:$t/f.bin")" "error -4"
# A drive whose root is an empty folder: Wine lists no "." and ".." there
# (as Windows at a drive root or on FAT), which is an empty listing. The
# drive is a link of the prefix's own, made for this check and removed.
for letter in m n o p q r s t u v w x y; do
    [ -e "$WINEPREFIX/dosdevices/$letter:" ] || [ -L "$WINEPREFIX/dosdevices/$letter:" ] || break
    letter=
done
if [ -n "$letter" ] && [ -d "$WINEPREFIX/dosdevices" ]; then
    ln -s "$(cd "$t/empty" && pwd)" "$WINEPREFIX/dosdevices/$letter:"
    check "readdir empty root" "$(run_probe readdir "$letter:\\")" ""
    rm -f "$WINEPREFIX/dosdevices/$letter:"
fi
rm -rf "$t"
[ $fail = 0 ] && echo "files: ok"
exit $fail
