"""morvane.data: the block format is zlib's, read and written both ways."""

import zlib

import pytest

from morvane.data import ZLib

SAMPLES = [b"", b"a", b"OBJECT_SWORD_IRON", bytes(range(256)) * 40]


@pytest.mark.parametrize("data", SAMPLES)
def test_crc32_is_zlibs(data):
    assert ZLib.crc32(0xFFFFFFFF, data) == zlib.crc32(data, 0xFFFFFFFF)


@pytest.mark.parametrize("data", SAMPLES)
def test_streams_cross_with_zlib(data):
    packed = ZLib.compress(data, 1)
    assert zlib.decompress(packed) == data
    assert ZLib.uncompress(zlib.compress(data, 9), len(data)) == data


@pytest.mark.parametrize("packed, capacity", [
    (b"\x78\x9c garbage", 100),         # not a deflate stream
    (zlib.compress(b"x" * 100), 99),   # expands past the capacity
])
def test_bad_streams_raise_runtime_error(packed, capacity):
    with pytest.raises(RuntimeError):
        ZLib.uncompress(packed, capacity)
