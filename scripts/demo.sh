#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the morvane tool's demo, which
# writes a sample workspace to a temporary folder and walks a typical modding job on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target morvane
exec build/default/tools/morvane demo "$@"
