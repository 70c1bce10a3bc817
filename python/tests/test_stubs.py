"""The type stubs describe the module as it is: every class and member they name exists."""

import ast
import importlib
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import morvane

PACKAGE = Path(morvane.__file__).parent


def declared(node: ast.ClassDef):
    for item in node.body:
        if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)):
            yield item.name
        elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
            yield item.target.id


@pytest.mark.parametrize("name", morvane.__all__)
def test_stub_matches_module(name):
    module = importlib.import_module(f"morvane.{name}")
    tree = ast.parse((PACKAGE / f"{name}.pyi").read_text())
    classes = [node for node in tree.body if isinstance(node, ast.ClassDef)]
    assert {c.name for c in classes if not c.name.startswith("_")} == {
        n for n, v in vars(module).items() if isinstance(v, type)}
    for node in classes:
        if node.name.startswith("_"):
            continue
        cls = getattr(module, node.name)
        missing = [member for member in declared(node) if not hasattr(cls, member)]
        assert not missing, f"{node.name}: {missing}"


def parameters(text):
    """The parameter names of one pybind11 signature's text (between its parentheses), with
    "*" where the keyword-only ones start."""
    depth, current, names = 0, "", []
    for char in text + ",":
        depth += char in "([{"
        depth -= char in ")]}"
        if char == "," and depth == 0:
            names.append(current.split(":")[0].split("=")[0].strip())
            current = ""
        else:
            current += char
    return [name for name in names if name]


def stub_parameters(function: ast.FunctionDef):
    arguments = function.args
    names = [a.arg for a in arguments.posonlyargs + arguments.args]
    if arguments.vararg:
        names.append("*" + arguments.vararg.arg)
    elif arguments.kwonlyargs:
        names.append("*")
    return names + [a.arg for a in arguments.kwonlyargs]


def stub_functions(node):
    """(owner path, name, parameters) of each function or method in the stub that is not a
    property."""
    for item in node.body:
        if isinstance(item, ast.ClassDef) and not item.name.startswith("_"):
            for path, name, names in stub_functions(item):
                yield f"{item.name}.{path}" if path else item.name, name, names
        elif isinstance(item, ast.FunctionDef) and not any(
                "property" in ast.unparse(d) or "setter" in ast.unparse(d)
                for d in item.decorator_list):
            yield "", item.name, stub_parameters(item)


@pytest.mark.parametrize("name", morvane.__all__)
def test_stub_parameters_are_the_module_s(name):
    # stubtest cannot see pybind11's signatures: they are in the docstrings only.
    module = importlib.import_module(f"morvane.{name}")
    tree = ast.parse((PACKAGE / f"{name}.pyi").read_text())
    wrong = []
    for path, function, names in stub_functions(tree):
        owner = module
        for part in filter(None, path.split(".")):
            owner = getattr(owner, part)
        runtime = getattr(owner, function)
        signatures = [parameters(text) for text in re.findall(
            rf"^(?:\d+\. )?{re.escape(function)}\((.*)\) -> ", runtime.__doc__ or "", re.M)]
        if not signatures or any("*args" in s for s in signatures):
            continue  # not a bound function, or one that takes anything
        if names not in signatures:
            wrong.append(f"{path}.{function}{tuple(names)} is none of {signatures}")
    assert not wrong, "\n".join(wrong)


def bound_functions(owner, seen):
    for value in vars(owner).values():
        if isinstance(value, type) and value.__module__.startswith("morvane") and value not in seen:
            seen.add(value)
            yield from bound_functions(value, seen)
        elif callable(value) and type(value).__name__ in ("builtin_function_or_method",
                                                          "instancemethod"):
            yield value
        elif isinstance(value, (staticmethod, classmethod)):
            yield value.__func__


@pytest.mark.parametrize("name", morvane.__all__)
def test_every_progress_parameter_says_what_it_takes(name):
    module = importlib.import_module(f"morvane.{name}")
    untyped = [line for function in bound_functions(module, set())
               for line in (function.__doc__ or "").splitlines()
               if re.search(r"\bprogress: (?!Callable\[\[float\], None\] \| "
                            r"morvane\.core\.ProgressInterface \| None)", line)]
    assert not untyped, "\n".join(untyped)


def test_stub_all_and_version_are_the_module_s():
    tree = ast.parse((PACKAGE / "__init__.pyi").read_text())
    stub_all = next(node.value for node in tree.body
                    if isinstance(node, ast.Assign) and node.targets[0].id == "__all__")
    assert ast.literal_eval(stub_all) == morvane.__all__
    project = (Path(__file__).parents[2] / "CMakeLists.txt").read_text()
    assert f"project(Morvane VERSION {morvane.__version__} " in project


def test_progress_alias_exists_and_signatures_name_what_progress_takes():
    from morvane.bbb import BBBFile
    from morvane.bin import NamesBINFile
    from morvane.core import Progress, ProgressInterface

    assert ProgressInterface in Progress.__args__
    for function in (NamesBINFile.load, BBBFile.load):
        assert ("progress: Callable[[float], None] | morvane.core.ProgressInterface | None"
                in function.__doc__)


def test_stubtest_finds_no_difference_beyond_the_allowlist():
    pytest.importorskip("mypy.stubtest", reason="needs mypy (python3-mypy)")
    allowlist = Path(__file__).parents[1] / "stubtest-allowlist.txt"
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "morvane", "--allowlist", str(allowlist)],
        cwd=PACKAGE.parent, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


TYPED_USE = """
import morvane
from morvane.bbb import BBBFile
from morvane.core import Progress, ProgressInterface
from morvane.stb import LinkDestination, STBFile


def report(value: float) -> None:
    print(value)


class Sink(ProgressInterface):
    def set_value(self, value: float) -> None:
        print(value)


progress: Progress = report
archive = BBBFile("a.bbb", progress)
archive.load("a.bbb", Sink())
archive.load("a.bbb", lambda value: print(f"{value:.0%}"))
levels = STBFile("levels.stb", None)
key: int = int(LinkDestination.Graphics)
version: str = morvane.__version__
"""


@pytest.mark.parametrize("use, errors", [
    (TYPED_USE, []),
    ("from morvane.bbb import BBBFile\nBBBFile().load('a.bbb', 42)\n", ["arg-type"]),
    ("from morvane.bbb import BBBFile\ndef done() -> None: ...\nBBBFile().load('a.bbb', done)\n",
     ["arg-type"]),
    ("from morvane.stb import LinkDestination\nname: int = LinkDestination.Graphics.name\n",
     ["assignment"]),
], ids=["what-runs", "progress-not-callable", "progress-without-argument", "enum-name"])
def test_mypy_takes_what_runs_and_refuses_what_fails(tmp_path, use, errors):
    pytest.importorskip("mypy.api", reason="needs mypy (python3-mypy)")
    (tmp_path / "use.py").write_text(use)
    env = dict(os.environ, MYPYPATH=str(PACKAGE.parent))
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--show-error-codes",
         "--cache-dir", str(tmp_path / "cache"), "use.py"],
        cwd=tmp_path, env=env, capture_output=True, text=True)
    found = sorted(set(re.findall(r"\[([a-z-]+)\]$", result.stdout, re.M)))
    assert found == errors, result.stdout
