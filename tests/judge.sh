# Sourced by the command-line checks: a check whose outside judge is missing
# is skipped visibly (exit 77, which CTest reports as skipped), and under CI
# (CI set) it fails instead, since the test command installs every judge.
# skip_check NAME REASON
skip_check() {
    if [ -n "${CI:-}" ]; then
        echo "$1: FAIL: $2 (the test command installs every judge)"
        exit 1
    fi
    echo "$1: skipped: $2"
    exit 77
}

# probe_is_emulated DEV: DEV is the Windows build's zirk-dev.exe run under the
# emulator (through the wrapper the test build generates), where the program
# is a Windows one and its output passes through the wrapper's files.
probe_is_emulated() {
    case "$1" in *zirk-dev-emulated) return 0 ;; esac
    return 1
}
