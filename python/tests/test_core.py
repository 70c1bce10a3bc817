"""morvane.core: progress sinks written in Python and the byte stream."""

import pytest

from morvane.core import BufferStream, ProgressInterface


def test_python_sink_receives_nested_fractions(sink):
    sink.initialize()
    sink.begin(2)
    sink.update()
    sink.begin(4)
    for _ in range(4):
        sink.update()
    sink.end()
    sink.end()
    assert sink.values == [0.0, 0.5, 0.625, 0.75, 0.875, 1.0, 1.0, 1.0]
    assert sink.current == 1.0


def test_update_without_a_range_is_an_index_error(sink):
    with pytest.raises(IndexError):
        sink.update()
    assert sink.values == []


def test_sink_without_set_value_fails_when_it_reports():
    class Forgetful(ProgressInterface):
        pass

    with pytest.raises(RuntimeError, match="pure virtual"):
        Forgetful().initialize()


def test_stream_over_a_bytearray_writes_in_place_and_pins_it():
    memory = bytearray(9)  # a write that would fill the buffer exactly grows it instead
    stream = BufferStream(memory)
    assert stream.write_uint32(1) == 4
    assert stream.write_float(1.0) == 4
    assert bytes(memory) == b"\x01\x00\x00\x00\x00\x00\x80\x3f\x00"
    # The stream works in the bytearray's memory, which therefore cannot move.
    with pytest.raises(BufferError):
        memory.extend(b"more")
    del stream
    memory.extend(b"more")


def test_stream_over_bytes_reads_a_copy():
    data = b"\x03\x00\x00\x00abcxyz\x00t\xe9\x00tail"
    stream = BufferStream(data)
    assert stream.read_string() == b"abc"
    assert stream.tell() == 7
    assert stream.read_zstring() == b"xyz"
    assert stream.mread_zstring() == "t\u00e9"  # 8-bit text decoded
    stream.seek(len(data) - 2)
    assert stream.read(10) == b"il"
    assert stream.read(10) == b""


def test_stream_grows_and_closes():
    stream = BufferStream()
    assert (stream.get_size(), stream.tell(), stream.is_open()) == (BufferStream.BUFFER_GROW, 0, True)
    stream.write(b"x" * BufferStream.BUFFER_GROW)
    assert stream.get_size() == 2 * BufferStream.BUFFER_GROW
    assert stream.get_data()[:4] == b"xxxx"
    stream.close()
    assert (stream.is_open(), stream.get_size(), stream.tell(), stream.get_data()) == (False, 0, -1, None)


def test_stream_reads_past_its_end_raise_index_error():
    stream = BufferStream(b"ab")
    with pytest.raises(IndexError):
        stream.read_zstring()
    assert stream.tell() == 0


def test_stream_from_file(tmp_path):
    path = tmp_path / "blob.bin"
    path.write_bytes(b"\x2a\x00\x00\x00rest")
    stream = BufferStream.from_file(path)
    assert stream.read_uint32() == 42
    assert stream.get_size() == 8
    with pytest.raises(FileNotFoundError) as error:
        BufferStream.from_file(tmp_path / "missing.bin")
    assert error.value.filename == str(tmp_path / "missing.bin")
