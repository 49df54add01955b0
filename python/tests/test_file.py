"""zorv.open behaves as gzip.open for the same calls, and its files are the
zorv program's containers."""

import gzip
import io
import subprocess

import pytest

import zorv
from conftest import program, sample

LINES = b"".join(b"line %d: %s\n" % (i, b"x" * (i % 70)) for i in range(30_000))  # several frames


def outcome(f, call, *args):
    try:
        result = getattr(f, call)(*args)
        return list(result) if call == "readlines" else result
    except Exception as e:
        return type(e)


def same(ours, theirs):
    """The same result, or a failure of the same kind (ours may be a subclass:
    io.UnsupportedOperation where gzip raises a plain OSError)."""
    if isinstance(ours, type) and isinstance(theirs, type):
        return issubclass(ours, theirs)
    return ours == theirs


READ_SCRIPTS = {
    "read all": [("read",)],
    "read pieces": [("read", 10), ("read", 0), ("read", 100_000), ("read", -1), ("read", 5)],
    "readline": [("readline",), ("readline", 3), ("readline",), ("readline", 0), ("tell",)],
    "readlines": [("read", 7), ("readlines",)],
    "read1 and peek": [("read1", 50), ("tell",), ("read", 1)],
    "seek forward": [("seek", 1000), ("read", 20), ("seek", 600_000), ("tell",), ("read", 20),
                     ("seek", 5, io.SEEK_CUR), ("read", 10)],
    "seek back": [("read", 500), ("seek", 10), ("read", 30), ("seek", 0), ("readline",)],
    "seek past the end": [("seek", len(LINES) + 100), ("tell",), ("read",), ("read", 5)],
    "seek from the end": [("seek", -10, io.SEEK_END), ("read",)],
    "misuse": [("write", b"x"), ("read", 3), ("seek", -1), ("read", 3), ("seek", 0, 7), ("readable",),
               ("writable",), ("seekable",)],
}


@pytest.fixture(scope="module")
def pair(tmp_path_factory):
    d = tmp_path_factory.mktemp("files")
    with gzip.open(d / "a.gz", "wb") as g, zorv.open(d / "a.zrv", "wb") as z:
        for i in range(0, len(LINES), 9999):
            assert g.write(LINES[i : i + 9999]) == z.write(memoryview(LINES)[i : i + 9999])
    return d / "a.gz", d / "a.zrv"


@pytest.mark.parametrize("script", READ_SCRIPTS)
def test_reading_as_gzip_reads(pair, script):
    with gzip.open(pair[0]) as g, zorv.open(pair[1]) as z:
        for step in READ_SCRIPTS[script]:
            assert same(outcome(z, *step), outcome(g, *step)), step


def test_iteration_and_text_mode_as_gzip(pair):
    with gzip.open(pair[0]) as g, zorv.open(pair[1]) as z:
        assert list(z) == list(g)
    with gzip.open(pair[0], "rt", encoding="ascii") as g, zorv.open(pair[1], "rt", encoding="ascii") as z:
        assert z.readline() == g.readline()
        assert [line for _, line in zip(range(100), z)] == [line for _, line in zip(range(100), g)]
        assert z.read() == g.read()


def test_written_file_is_a_container_the_program_reads(pair):
    assert subprocess.run([program("ZORV_BIN"), "-dc", str(pair[1])], capture_output=True,
                          timeout=60).stdout == LINES
    # one write of everything makes the octets of zorv.compress with the same frame size
    one = io.BytesIO()
    with zorv.open(one, "wb") as z:
        z.write(LINES)
    assert one.getvalue() == pair[1].read_bytes() == zorv.compress(LINES, frame_size=zorv.DEFAULT_FRAME_SIZE)


def test_text_write_append_and_file_objects(tmp_path):
    for mod, name in ((gzip, "t.gz"), (zorv, "t.zrv")):
        with mod.open(tmp_path / name, "wt", encoding="utf-8", newline="\r\n") as f:
            f.write("première\nline\n")
        with mod.open(tmp_path / name, "ab") as f:
            f.write(b"appended\n")
        with open(tmp_path / name, "ab") as raw, mod.open(raw, "wb") as f:  # through a file object
            f.write(b"third\n")
            assert not raw.closed
    for mode in ("rb", "rt"):
        with gzip.open(tmp_path / "t.gz", mode) as g, zorv.open(tmp_path / "t.zrv", mode) as z:
            assert z.read() == g.read()
    assert zorv.decompress((tmp_path / "t.zrv").read_bytes()) == "première\r\nline\r\nappended\nthird\n".encode()


def test_closed_and_misused_files_as_gzip(tmp_path):
    data = sample(10_000)
    for mod, name in ((gzip, "c.gz"), (zorv, "c.zrv")):
        with mod.open(tmp_path / name, "wb") as f:
            f.write(data)
    g, z = gzip.open(tmp_path / "c.gz"), zorv.open(tmp_path / "c.zrv")
    g.close(), z.close()
    z.close()  # twice is fine
    assert z.closed and g.closed
    for step in [("read",), ("readline",), ("seek", 0), ("tell",), ("__iter__",)]:
        assert outcome(z, *step) == outcome(g, *step) == ValueError, step
    with gzip.open(tmp_path / "w.gz", "wb") as g, zorv.open(tmp_path / "w.zrv", "wb") as z:
        for step in [("read",), ("read1",), ("readable",), ("writable",), ("seekable",), ("write", b"ab"),
                     ("seek", 0), ("seek", 100), ("tell",), ("seek", 10, io.SEEK_CUR), ("seek", 3, io.SEEK_END)]:
            assert same(outcome(z, *step), outcome(g, *step)), step
    assert zorv.decompress((tmp_path / "w.zrv").read_bytes()) == gzip.decompress((tmp_path / "w.gz").read_bytes())
    for bad in [dict(mode="rw"), dict(mode="rtb"), dict(mode="rb", encoding="utf-8")]:
        with pytest.raises(ValueError):
            gzip.open(tmp_path / "c.gz", **bad)
        with pytest.raises(ValueError):
            zorv.open(tmp_path / "c.zrv", **bad)
    with pytest.raises(TypeError):
        zorv.open(12.5)


def test_a_damaged_file_raises_and_keeps_raising(tmp_path):
    packed = bytearray(zorv.compress(LINES, frame_size=65536))
    packed[len(packed) // 2] ^= 0x10
    (tmp_path / "bad.zrv").write_bytes(packed)
    with zorv.open(tmp_path / "bad.zrv") as f:
        got = b""
        with pytest.raises(zorv.ContainerError) as first:
            while chunk := f.read(4096):
                got += chunk
        assert LINES.startswith(got) and len(got) < len(LINES)  # only checked frames came out
        with pytest.raises(zorv.ContainerError) as again:
            f.read(1)
        assert str(again.value) == str(first.value)
