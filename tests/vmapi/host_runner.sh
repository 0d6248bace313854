# Sourced by the run_*.sh scripts of the C hosts: reads RUNNER and HOST
# ($1, $2; RUNNER "" natively, "valgrind", or the emulator), skips (77) when
# valgrind is asked for and missing, and gives
#   host_path DIR       DIR as the host sees it (under Wine: on drive Z:)
#   host_run ARG...     runs the host with ARG... under the runner
runner=$1
host=$2
if [ "$runner" = valgrind ] && ! command -v valgrind >/dev/null; then
  echo "SKIP: valgrind is not installed"
  exit 77
fi

host_path() {
  if [ -n "$runner" ] && [ "$runner" != valgrind ]; then echo "Z:$1"; else echo "$1"; fi
}

host_run() {
  case "$runner" in
    "") "$host" "$@" ;;
    valgrind) valgrind -q --error-exitcode=9 --leak-check=full --suppressions="$(dirname "${BASH_SOURCE[0]}")/valgrind.supp" "$host" "$@" ;;
    *) "$runner" "$host" "$@" ;;
  esac
}
