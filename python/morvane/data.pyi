"""CRC-32 and the zlib stream format."""

from typing import Union

from .core import _Pybind11Type

_BytesLike = Union[bytes, bytearray, memoryview]

class ZLib(metaclass=_Pybind11Type):
    @staticmethod
    def crc32(seed: int, data: _BytesLike) -> int: ...
    @staticmethod
    def compress(data: _BytesLike, level: int = 1) -> bytes: ...
    @staticmethod
    def uncompress(data: _BytesLike, capacity: int) -> bytes: ...
    @staticmethod
    def compress_bound(length: int) -> int: ...
