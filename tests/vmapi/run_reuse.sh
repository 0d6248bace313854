#!/bin/bash
# Runs the host_reuse C host: natively, under valgrind, or under the emulator.
# usage: run_reuse.sh RUNNER HOST   (RUNNER: "" natively, "valgrind", or the emulator)
source "$(dirname "$0")/host_runner.sh"
host_run
