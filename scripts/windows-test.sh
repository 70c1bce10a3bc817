#!/usr/bin/env bash
# The Windows build and its tests: installs what is missing (the MinGW-w64 cross compiler,
# zlib for it, GoogleTest's sources, Wine), builds with the windows preset and runs the test
# suite under Wine. The tool's end-to-end tests and the README's examples run Linux programs
# around the tool and stay with the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh windows
export WINEDEBUG=-all
cmake --workflow --preset windows
# The Wine server of the build's own prefix goes with the run.
WINEPREFIX="$PWD/build/windows/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true
