"""The long operations release the GIL, and a Python thread that uses an object while an
operation of another thread runs on it waits instead of seeing it half-built."""

import os
import threading

import pytest

from morvane.bbb import BBBFile
from morvane.core import ProgressInterface


def run(target):
    outcome = {}

    def body():
        try:
            outcome["result"] = target()
        except BaseException as error:  # handed to the test's thread
            outcome["error"] = error

    thread = threading.Thread(target=body)
    thread.start()
    return thread, outcome


def test_open_runs_without_the_gil_and_others_wait_for_the_archive(tmp_path, archive_path):
    # Opening a named pipe blocks inside the C++ open until a writer comes. Only a thread
    # that runs while the open is blocked can be that writer: this one, so the open must
    # have released the GIL.
    pipe = tmp_path / "pipe.bbb"
    os.mkfifo(pipe)
    archive = BBBFile()
    opening, opened = run(lambda: archive.open(pipe))
    writer = os.open(pipe, os.O_WRONLY)
    # The open holds the archive now; a reader of it waits until the open has finished.
    counting, counted = run(lambda: len(archive))
    try:
        os.write(writer, archive_path.read_bytes()[:40])
    except BrokenPipeError:
        pass  # the open gave up at once: a pipe has no length
    os.close(writer)
    opening.join()
    counting.join()
    assert isinstance(opened.get("error"), (OSError, RuntimeError))  # a pipe cannot seek
    assert counted == {"result": 0}


def test_progress_sink_cannot_use_the_object_it_reports_on(archive_path):
    archive = BBBFile()

    def peek(value):
        len(archive)

    with pytest.raises(RuntimeError, match="reentrant"):
        archive.open(archive_path, peek)
    assert len(archive) == 0  # an open that fails leaves the archive closed


def test_a_sink_serves_one_operation_at_a_time(archive_path):
    class Nested(ProgressInterface):
        def __init__(self):
            super().__init__()
            self.seen, self.error = [], None

        def set_value(self, value):
            self.seen.append(self.current)
            try:
                BBBFile().open(archive_path, self)
            except RuntimeError as error:
                self.error = error

    sink = Nested()
    BBBFile().open(archive_path, sink)
    assert sink.seen == [1.0]
    assert "in use" in str(sink.error)
