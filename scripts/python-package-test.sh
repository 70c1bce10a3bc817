#!/usr/bin/env bash
# The Python package as its users install it, offline: in a fresh virtual environment
# `pip wheel .` and `pip install .`, the import, the README's Python examples in a sample
# workspace, `pip uninstall`; then mypy's stubtest on the installed package.
# Needs the tool of the default build (for the sample workspace): run scripts/test.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
tool=$source/build/default/tools/morvane
[ -x "$tool" ] || { echo "$tool is missing: run scripts/test.sh first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -m venv "$work/venv"
python=$work/venv/bin/python
site=$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')

echo "== pip wheel ."
"$python" -m pip wheel --no-index --no-deps -w "$work/wheels" .
wheel=$(ls "$work"/wheels/morvane-*.whl)
"$python" -m zipfile -l "$wheel" | awk '{print "  " $1}'
"$python" -m zipfile -l "$wheel" | grep -q 'morvane/lib/libMorvane.BIN.so' ||
    { echo "the wheel holds no libraries" >&2; exit 1; }

echo "== pip install ."
"$python" -m pip install --no-index .
"$python" -m pip show morvane
mkdir "$work/sample"
"$tool" sample "$work/sample" >/dev/null
cd "$work/sample"
# The package and the libraries it loads come from the environment, none from the build.
"$python" - "$site" <<'PY'
import sys
import morvane, morvane.bbb, morvane.bin, morvane.core, morvane.data, morvane.stb, morvane.wld
site = sys.argv[1]
assert morvane.__file__.startswith(site), morvane.__file__
loaded = {line.split()[-1] for line in open("/proc/self/maps") if "libMorvane." in line}
assert loaded and all(path.startswith(site) for path in loaded), loaded
print("import morvane", morvane.__version__, "from", morvane.__file__)
print(f"with {len(loaded)} libraries from", sorted(loaded)[0].rsplit("/", 1)[0])
PY
# Each ```python block of the README, as a reader would run it.
"$python" - "$source/README.md" <<'PY'
import re, subprocess, sys
scripts = re.findall(r"```python\n(.*?)```", open(sys.argv[1]).read(), re.S)
assert scripts, "the README has no Python example"
for script in scripts:
    subprocess.run([sys.executable, "-c", script], check=True)
print(f"ran the README's {len(scripts)} Python example(s)")
PY
cd "$source"

echo "== stubtest"
PYTHONPATH=$site /usr/bin/python3 -m mypy.stubtest morvane \
    --allowlist python/stubtest-allowlist.txt

echo "== pip uninstall"
"$python" -m pip uninstall -y morvane
if "$python" -c 'import morvane' 2>/dev/null; then
    echo "morvane still imports after pip uninstall" >&2
    exit 1
fi
left=$(find "$site" -maxdepth 1 -iname 'morvane*')
[ -z "$left" ] || { echo "left behind: $left" >&2; exit 1; }
echo "uninstalled: nothing of morvane is left in the environment"
