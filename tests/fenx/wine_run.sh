# Runs a Windows test program under Wine with the server and desktop already
# up (wine_start.sh): wine_run.sh PROGRAM ARGS...
. "$(dirname "$0")/wine_start.sh"
exec wine "$@"
