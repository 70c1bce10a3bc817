"""Every code example of the README runs as written, in a workspace that `morvane sample`
wrote: the C++ programs (built from the README by CMake) and the Python scripts."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

README = Path(os.environ["MORVANE_README"]).read_text()
PROGRAMS = [p for p in os.environ.get("MORVANE_README_PROGRAMS", "").split(",") if p]
SCRIPTS = re.findall(r"```python\n(.*?)```", README, re.S)


@pytest.fixture
def workspace(tmp_path):
    subprocess.run([os.environ["MORVANE"], "sample", tmp_path], check=True,
                   capture_output=True)
    return tmp_path


def test_the_readme_has_examples_of_both_languages():
    assert len(PROGRAMS) == len(re.findall(r"```cpp\n", README)) >= 1
    assert SCRIPTS


@pytest.mark.parametrize("program", PROGRAMS, ids=lambda p: Path(p).name)
def test_a_cpp_example_runs(program, workspace):
    before = {p.name: p.read_bytes() for p in workspace.iterdir()}
    result = subprocess.run([program], cwd=workspace, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    # The examples edit the sample's files and save them: what they saved loads again.
    after = {p.name: p.read_bytes() for p in workspace.iterdir()}
    assert after.keys() == before.keys()
    subprocess.run([os.environ["MORVANE"], "defs", "list", "names.bin", "defs.bin"],
                   cwd=workspace, check=True, capture_output=True)


@pytest.mark.skipif(os.environ.get("MORVANE_README_PYTHON") != "1",
                    reason="the Python module is not built")
@pytest.mark.parametrize("script", SCRIPTS, ids=lambda s: s.splitlines()[0][:40])
def test_a_python_example_runs(script, workspace):
    result = subprocess.run([sys.executable, "-c", script], cwd=workspace, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
