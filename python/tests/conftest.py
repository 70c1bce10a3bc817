"""Shared fixtures of the Python tests: sample files written by the fixture writers."""

from pathlib import Path

import pytest

import _morvane_helpers as helpers
from morvane.core import ProgressInterface

ARCHIVE_ENTRIES = [
    ("readme.txt", b"hello archive"),
    ("textures\\Stone.dds", bytes(range(256)) * 3),
    ("sounds/wind.wav", b""),
]

LEVELS = [
    ("Greywater_Harbour", [(11, 12, 13, 1.5, -2.25), (21, 22, 23, 0.0, 8.0)]),
    ("Empty_Cave", []),
]


class Recorder:
    """A progress callable that keeps every value it receives."""

    def __init__(self):
        self.values = []

    def __call__(self, value):
        self.values.append(value)


@pytest.fixture
def recorder():
    return Recorder()


class Sink(ProgressInterface):
    """A progress sink written in Python: keeps every value set_value receives."""

    def __init__(self):
        super().__init__()
        self.values = []

    def set_value(self, value):
        self.values.append(value)


@pytest.fixture
def sink():
    return Sink()


@pytest.fixture
def archive_path(tmp_path) -> Path:
    """An archive of ARCHIVE_ENTRIES, copied in blocks of 64 bytes."""
    path = tmp_path / "sample.bbb"
    helpers.write_archive(path, ARCHIVE_ENTRIES, block_size=64, progress_steps=3)
    return path


@pytest.fixture
def levels_path(tmp_path) -> Path:
    """A static map archive of LEVELS."""
    path = tmp_path / "levels.stb"
    helpers.write_static_map(path, LEVELS)
    return path
