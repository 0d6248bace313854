# Local offsets of __zirkrt_local_offset against `date +%z` under several TZ
# values, at instants in winter and summer of several years.
name=tz
. "$(dirname "$0")/rt_common.sh"
command -v date >/dev/null || skip_check tz "date is not installed"
# Wine converts with the rules of the current year alone (a gap to Windows,
# which applies each year's rules), so the instants lie in years whose rules
# are today's for every zone listed.
instants="1700000000 1690000000 1719792000 1735689600 $(date +%s)"
for zone in UTC America/New_York Asia/Kolkata Europe/Berlin Australia/Adelaide Pacific/Chatham Asia/Kathmandu; do
    [ -e /usr/share/zoneinfo/$zone ] || skip_check tz "no zone data for $zone (tzdata)"
    got=$(TZ=$zone run_probe offset $instants | tr '\n' ' ')
    want=""
    for s in $instants; do
        z=$(TZ=$zone date -d @$s +%z)
        sign=${z:0:1}; hh=${z:1:2}; mm=${z:3:2}
        secs=$(( 10#$hh * 3600 + 10#$mm * 60 ))
        [ "$sign" = "-" ] && secs=$(( -secs ))
        want="$want$secs "
    done
    check "TZ=$zone" "$got" "$want"
done
# The ends of the range under a zone with one fixed offset and no history:
# the first and last instants are computed (as date gives them), the ones
# just outside give 0.
zone=Etc/GMT-3
[ -e /usr/share/zoneinfo/$zone ] || skip_check tz "no zone data for $zone (tzdata)"
got=$(TZ=$zone run_probe offset -11644473601 -11644473600 900000000000 900000000001 | tr '\n' ' ')
want="0 "
for s in -11644473600 900000000000; do
    z=$(TZ=$zone date -d @$s +%z)
    secs=$(( 10#${z:1:2} * 3600 + 10#${z:3:2} * 60 ))
    [ "${z:0:1}" = "-" ] && secs=$(( -secs ))
    want="$want$secs "
done
check "TZ=$zone at the ends of the range" "$got" "${want}0 "
[ $fail = 0 ] && echo "tz: ok"
exit $fail
