#!/usr/bin/env bash
# Builds Morvane (installing the Debian packages that are missing) and installs the tool,
# the libraries with their headers and CMake package, and the Python module into PREFIX.
# Usage: scripts/install.sh PREFIX      (for example: scripts/install.sh ~/.local)
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: scripts/install.sh PREFIX" >&2
    exit 2
fi
prefix=$(realpath -m "$1")
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
cmake --install build/default --prefix "$prefix" >/dev/null
python=$(find "$prefix/lib" -maxdepth 3 -type d -name dist-packages 2>/dev/null | head -n 1)
echo "Installed into $prefix:"
echo "  the tool:           $prefix/bin/morvane"
echo "  the Python module:  ${python:-$prefix/lib/python3/dist-packages} (put it on PYTHONPATH)"
echo "  the CMake package:  find_package(Morvane CONFIG REQUIRED) with CMAKE_PREFIX_PATH=$prefix"
case ":$PATH:" in
*":$prefix/bin:"*) ;;
*) echo "Add the tool to your path: export PATH=\"$prefix/bin:\$PATH\"" ;;
esac
