#!/bin/bash
# Runs the host_entries C host with a scratch folder for the modules it writes.
# usage: run_entries.sh RUNNER HOST   (RUNNER: "" natively, "valgrind", or the emulator)
source "$(dirname "$0")/host_runner.sh"
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
host_run "$(host_path "$dir")"
