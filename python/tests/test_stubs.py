"""The type stubs describe the module as it is: every class and member they name exists."""

import ast
import importlib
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
