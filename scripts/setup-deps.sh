#!/usr/bin/env bash
# Installs the Debian packages that building and testing Morvane need, when any is missing.
# With "windows", those of the Windows cross build and its tests under Wine instead; with
# "bench", the peers and timers that bench/vs_tar.sh runs beside the tool.
# Runs apt-get as root (directly, or through sudo when not root).
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config git
    libdeflate-dev            # compression behind Morvane.Data
    zlib1g-dev                # the reference zlib, for the tests only
    libgtest-dev libgmock-dev # unit tests
    libbenchmark-dev          # bench/
    libcli11-dev nlohmann-json3-dev # the command-line tool
    libcpp-httplib-dev        # the tool's workbench in the browser (morvane serve)
    nodejs                    # the workbench's browser tests (Playwright)
    pybind11-dev python3-dev python3-pytest # the Python module and its tests
    python3-venv python3-pip  # pip install . in a fresh virtual environment (CI)
    python3-mypy              # stubtest checks the stubs against the module
    python3-jsonschema        # the tool's tests check its JSON outputs against their schemas
    clang libclang-rt-14-dev  # libFuzzer targets
    clang-format              # CI checks the layout of every C++ file
    libc++-14-dev libc++abi-14-dev # the libc++ build (cmake --preset libcxx)
    googletest                # GoogleTest's sources, built against libc++ for that build
    libfast-float-dev         # float parsing where the standard library lacks std::from_chars for floats
    valgrind                  # memory checks
    chromium                  # renders the tool's SVG pictures in the tests (headless)
)

if [ "${1:-}" = windows ]; then
    packages=(
        cmake ninja-build git
        g++-mingw-w64-x86-64-posix # the cross compiler, POSIX threads (std::thread, std::mutex)
        libz-mingw-w64-dev         # zlib for it: Morvane.Data's engine there, and the tests'
        googletest                 # GoogleTest's sources, built by the cross compiler
        libcli11-dev nlohmann-json3-dev # the command-line tool (header-only)
        wine64                     # runs the tests (/usr/lib/wine/wine64)
    )
fi

if [ "${1:-}" = bench ]; then
    packages=(
        hyperfine        # times each command: warm-up, repeated runs, medians
        strace           # counts the system calls per extracted file
        tar              # GNU tar
        libarchive-tools # bsdtar
        zip unzip
        python3          # builds the fixtures of small files
    )
fi

# npm comes with some builds of Node.js; Debian's is a package of its own.
if [ -z "${1:-}" ] && ! command -v npm >/dev/null 2>&1; then
    packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' npm packages (Playwright's driver alone: it runs the system's Chromium
# and downloads no browser), as package-lock.json fixes them.
if [ -z "${1:-}" ]; then
    browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tools/tests/browser"
    if [ ! -f "$browser_tests/node_modules/.package-lock.json" ] ||
        [ "$browser_tests/package-lock.json" -nt "$browser_tests/node_modules/.package-lock.json" ]; then
        (cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
    fi
fi
