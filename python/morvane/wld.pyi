"""The world definition script: regions, maps; read and write."""

import os
from collections.abc import Iterator
from typing import Protocol, Union, overload

_Path = Union[str, os.PathLike[str]]

class _TextWriter(Protocol):
    def write(self, text: str, /) -> object: ...

class Map:
    def __init__(self) -> None: ...
    id: int
    uid: int
    x: int
    y: int
    level_name: str | None
    level_script_name: str | None
    is_sea: bool
    loaded_on_proximity: bool
    def save(self, writer: _TextWriter) -> None: ...

class Region:
    def __init__(self) -> None: ...
    id: int
    appear_on_world_map: bool
    region_name: str | None
    new_display_name: str | None
    region_def: str | None
    mini_map: str | None
    mini_map_scale: float
    mini_map_offset_x: float
    mini_map_offset_y: float
    world_map_offset_x: float
    world_map_offset_y: float
    name_graphic_offset_x: float
    name_graphic_offset_y: float
    @property
    def contains_maps(self) -> tuple[Map | None, ...]: ...
    @property
    def sees_maps(self) -> tuple[Map | None, ...]: ...
    def save(self, writer: _TextWriter) -> None: ...

class WLDFile:
    def __init__(self) -> None: ...
    def load(self, file_name: _Path) -> None: ...
    def save(self, file_name: _Path) -> None: ...
    @property
    def region_count(self) -> int: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int) -> Region: ...
    @overload
    def __getitem__(self, name: str) -> Region: ...
    def region(self, name: str | None) -> Region | None: ...
    def __iter__(self) -> Iterator[Region]: ...
