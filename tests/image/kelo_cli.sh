# kelo files judged from the outside with ImageMagick: over photographs,
# drawings and synthetic pictures (gradients, noise, flat areas, one pixel,
# odd sizes) zirk-dev image encode 3 at qualities 10 to 100 gives files that
# grow and decode closer to the source (compare -metric PSNR); the
# context-mixing mode (type 4) at quality 100 is lossless on opaque pictures
# (AE 0); for a picture with alpha the decoded alpha equals the source's
# (-alpha extract, AE 0), opaque pixels are unchanged and the premultiplied
# colours keep within the quality's tolerance. The bytes written at qualities
# 1, 50, 90 and 100 match the hashes kept in kelo_golden/files.sha256, which
# both builds (the mingw DLL under Wine and the native library) must give.
# bash kelo_cli.sh ZIRK_DEV TESTS_DIR
set -u
zd=$1
. "$2/judge.sh"
convert -version 2> /dev/null | grep -q "^Version: ImageMagick" || skip_check kelo "imagemagick missing"
command -v compare > /dev/null || skip_check kelo "imagemagick missing"
command -v sha256sum > /dev/null || skip_check kelo "sha256sum missing"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail=0
bad() { echo "kelo: FAIL: $*"; fail=1; }
# Paths as the program sees them (Z: under Wine, through the wrapper).
arg() { if probe_is_emulated "$zd"; then echo "Z:$1"; else echo "$1"; fi; }

# The pictures: NAME SIZE IMAGEMAGICK-SOURCE...
pictures="
wizard 120x160 wizard:
rose 70x46 rose:
logo 160x120 logo:
gradient 97x61 gradient:navy-orange
plasma 64x64 -seed 4 plasma:
noise 40x40 xc:gray50 -seed 2 +noise Random
flat 33x17 xc:#3a7d44
pixel 1x1 xc:#c06030
odd 7x3 gradient:white-black
"
echo "$pictures" | while read -r name size src; do
    [ -n "$name" ] || continue
    # shellcheck disable=SC2086
    convert -size "$size" $src -resize "$size!" -alpha opaque -depth 8 "bgra:$t/$name.bgra" 2> /dev/null ||
        { echo "kelo: FAIL: cannot make $name"; exit 1; }
    convert -size "$size" -depth 8 "bgra:$t/$name.bgra" "$t/$name.png"
    echo "$name $size" >> "$t/list"
done
[ -s "$t/list" ] || { echo "kelo: FAIL: no pictures"; exit 1; }

# decoded FILE W H PNG: zirk-dev image decode to a PNG.
decoded() {
    r=$("$zd" image decode "$(arg "$1")" "$(arg "$t/back.bgra")" | tr -d '\r') || return 1
    [ "$r" = "$2 $3" ] || return 1
    convert -size "$2x$3" -depth 8 "bgra:$t/back.bgra" "$4"
}
psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 | tr -d '\r'; }
ae() { compare -metric AE "$1" "$2" null: 2>&1 | tr -d '\r'; }

while read -r name size; do
    w=${size%x*}
    h=${size#*x}
    src=$t/$name.bgra
    # Quality 10..100: sizes grow, PSNR does not fall (and rises overall).
    last_size=0
    last_psnr=0
    first_psnr=
    first_size=0
    for q in 10 20 30 40 50 60 70 80 90 100; do
        "$zd" image encode 3 "$(arg "$src")" "$w" "$h" "$(arg "$t/q.kl4")" --quality $q || { bad "encode $name q$q"; continue; }
        decoded "$t/q.kl4" "$w" "$h" "$t/q.png" || { bad "decode $name q$q"; continue; }
        s=$(stat -c %s "$t/q.kl4")
        p=$(psnr "$t/$name.png" "$t/q.png")
        [ "$p" = inf ] && p=999
        [ -n "$first_psnr" ] || { first_psnr=$p; first_size=$s; }
        # The trend is judged on the pictures with detail; a flat area, one
        # pixel (which has no chroma: grey) and 7 x 3 pixels only have to
        # decode and to give the same bytes on every build.
        case $name in flat | pixel | odd) ;;
        *)
            # A smooth gradient may lose a few bytes between steps (the
            # encoder's choices of block size and mode change with the
            # quantiser): a step may fall by at most 5%.
            [ $((s * 100)) -ge $((last_size * 95)) ] || bad "$name: q$q gives $s bytes, fewer than $last_size"
            awk -v a="$p" -v b="$last_psnr" 'BEGIN { exit !(a + 0.05 >= b) }' || bad "$name: q$q PSNR $p below $last_psnr"
            ;;
        esac
        echo "kelo: $name q$q $s bytes PSNR $p"
        last_size=$s
        last_psnr=$p
    done
    case $name in flat | pixel | odd) ;;
    *)
        awk -v a="$last_psnr" -v b="$first_psnr" 'BEGIN { exit !(a > b + 3) }' || bad "$name: PSNR only $first_psnr to $last_psnr"
        [ "$last_size" -gt "$first_size" ] || bad "$name: $first_size bytes at q10, $last_size at q100"
        ;;
    esac
    # Version 3 decodes to its size.
    "$zd" image encode 2 "$(arg "$src")" "$w" "$h" "$(arg "$t/v3.kl3")" && decoded "$t/v3.kl3" "$w" "$h" "$t/v3.png" ||
        bad "version 3 $name"
    # The context-mixing mode at quality 100 is lossless on opaque pixels.
    "$zd" image encode 4 "$(arg "$src")" "$w" "$h" "$(arg "$t/cm.kl4")" --quality 100 &&
        decoded "$t/cm.kl4" "$w" "$h" "$t/cm.png" || bad "context mixing $name"
    a=$(ae "$t/$name.png" "$t/cm.png")
    [ "$a" = 0 ] || bad "$name: context mixing at 100 differs in $a pixels"
    # The bytes every build gives.
    for type in 2 3 4; do
        for q in 1 50 90 100; do
            "$zd" image encode $type "$(arg "$src")" "$w" "$h" "$(arg "$t/g")" --quality $q || bad "encode $type $name"
            echo "$(sha256sum < "$src" | cut -c1-16) $(sha256sum < "$t/g" | cut -c1-16) $name $type $q" >> "$t/hashes"
            [ $type = 2 ] && break
        done
    done
done < "$t/list"

# Alpha: the wizard with an alpha ramp and a transparent corner.
convert -size 96x96 wizard: -resize '96x96!' \( -size 96x96 gradient:white-black -fill black \
    -draw 'rectangle 0,70 30,95' -fill white -draw 'rectangle 60,0 95,30' \) -alpha off \
    -compose copy_opacity -composite PNG32:"$t/alpha.png"
convert "$t/alpha.png" -depth 8 "bgra:$t/alpha.bgra"
for q in 50 90 100; do
    tol=$([ $q = 100 ] && echo 0 || { [ $q -ge 90 ] && echo 1 || echo 4; })
    "$zd" image encode 4 "$(arg "$t/alpha.bgra")" 96 96 "$(arg "$t/a.kl4")" --quality $q &&
        decoded "$t/a.kl4" 96 96 "$t/a.png" || { bad "alpha q$q"; continue; }
    convert "$t/a.png" -depth 8 "bgra:$t/a.bgra"
    convert "$t/alpha.png" -alpha extract "$t/ax1.png"
    convert "$t/a.png" -alpha extract "$t/ax2.png"
    a=$(ae "$t/ax1.png" "$t/ax2.png")
    [ "$a" = 0 ] || bad "alpha q$q: alpha differs in $a pixels"
    # Only the opaque pixels, over black: unchanged.
    for f in alpha a; do
        convert "$t/$f.png" -channel A -threshold 99.999% +channel -background black -alpha remove "$t/$f.opaque.png"
        convert "$t/$f.png" -background black -alpha remove "$t/$f.premul.png"
    done
    a=$(ae "$t/alpha.opaque.png" "$t/a.opaque.png")
    [ "$a" = 0 ] || bad "alpha q$q: $a opaque pixels changed"
    # Premultiplied (over black), within the tolerance and ImageMagick's own rounding.
    pae=$(compare -metric PAE "$t/alpha.premul.png" "$t/a.premul.png" null: 2>&1 | tr -d '\r' | sed 's/.*(\(.*\))/\1/')
    awk -v p="$pae" -v tol=$tol 'BEGIN { exit !(p * 255 <= tol + 1.01) }' || bad "alpha q$q: premultiplied error $pae"
    echo "kelo: alpha q$q alpha AE 0, premultiplied peak error $pae"
done

# Determinism: the hashes of the files, for the sources this ImageMagick makes
# as the kept list's did (another ImageMagick may draw them differently).
kept=$2/image/kelo_golden/files.sha256
if [ -n "${KELO_WRITE_HASHES:-}" ]; then
    cp "$t/hashes" "$KELO_WRITE_HASHES"
elif [ -f "$kept" ]; then
    compared=0
    while read -r sh fh name type q; do
        want=$(awk -v n="$name" -v ty="$type" -v qq="$q" -v s="$sh" '$3 == n && $4 == ty && $5 == qq && $1 == s { print $2 }' "$kept")
        [ -n "$want" ] || continue
        compared=$((compared + 1))
        [ "$want" = "$fh" ] || bad "$name type $type q$q: bytes differ from the kept hash"
    done < "$t/hashes"
    echo "kelo: $compared files compared with the kept hashes"
    [ $compared -gt 0 ] || echo "kelo: note: this ImageMagick draws other sources; no hash compared"
else
    bad "missing $kept"
fi
[ $fail = 0 ] && echo "kelo: ok"
exit $fail
