#!/usr/bin/env bash
# Runs one Windows program under the build's Wine prefix; used by CTest as the cross-compiling
# emulator. Wine passes on only the low 8 bits of the exit code, which is enough for tests.
set -u
source "$(dirname "$0")/wine-env.sh"
exec wine "$@"
