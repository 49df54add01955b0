"""compress and decompress: the zorv program's containers, octet for octet,
and its words for every fault."""

import concurrent.futures
import io
import subprocess

import pytest

import zorv
from conftest import program, sample


def zorv_program(*args, data=None):
    return subprocess.run([program("ZORV_BIN"), *args], input=data, capture_output=True, timeout=120)


CASES = [
    # size, options (as keywords of compress)
    (0, {}),
    (1, {}),
    (100_000, {}),
    (3_000_000, {}),  # under 8 MiB: frames of 256 KiB
    (9_000_000, {}),  # frames of 512 KiB
    (300_000, dict(dict_size=512, max_string=6)),
    (300_000, dict(dict_size=16384, max_string=250, threads=1)),
    (200_000, dict(char_bits=7)),
    (200_000, dict(char_bits=5, zorv4=True)),
    (100_000, dict(frame_size=1024)),
    (100_000, dict(frame_size=4096, threads=3)),
]


def program_options(options):
    out = []
    for key, flag in (("dict_size", "--dict-size"), ("max_string", "--max-string"), ("char_bits", "--char-bits"),
                      ("frame_size", "--frame-size"), ("threads", "--threads")):
        if key in options:
            out.append(f"{flag}={options[key]}")
    return out + (["--zorv4"] if options.get("zorv4") else [])


@pytest.mark.parametrize("size,options", CASES, ids=str)
def test_container_is_the_programs(tmp_path, size, options):
    data = sample(size, seed=size)
    packed = zorv.compress(data, **options)
    src = tmp_path / "in.bin"
    src.write_bytes(data)
    done = zorv_program("-q", "-k", *program_options(options), str(src))
    mask = (1 << options.get("char_bits", 8)) - 1
    # status 2: the warning that reducing changed octets
    assert done.returncode == (2 if mask != 255 and any(b & ~mask for b in data) else 0), done.stderr
    assert (tmp_path / "in.bin.zrv").read_bytes() == packed

    expected = data if mask == 255 else bytes(b & mask for b in data)
    assert zorv.decompress(packed) == expected
    assert zorv.decompress(packed, threads=1) == expected
    assert zorv_program("-dc", data=packed).stdout == expected


def test_appended_containers_decode_to_both_contents():
    a, b = sample(300_000, seed=1), sample(5000, seed=2)
    packed = zorv.compress(a) + zorv.compress(b"") + zorv.compress(b, dict_size=512, frame_size=1024)
    assert zorv.decompress(packed) == a + b
    assert zorv_program("-dc", data=packed).stdout == a + b


def test_any_thread_count_gives_the_same_octets():
    data = sample(2_000_000, seed=5)
    one = zorv.compress(data, threads=1, frame_size=65536)
    assert all(zorv.compress(data, threads=t, frame_size=65536) == one for t in (0, 2, 7, 64))
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        assert all(out == data for out in pool.map(zorv.decompress, [one] * 8))


def damaged(packed: bytes):
    """Faults of every kind, by name, each as the damaged container."""
    frame1_stream = 20 + 20 + 5
    flipped = bytearray(packed)
    flipped[frame1_stream] ^= 0x40
    check = bytearray(packed)
    check[16] ^= 1
    frame_check = bytearray(packed)
    frame_check[20 + 16] ^= 1
    end_check = bytearray(packed)
    end_check[-1] ^= 1
    version = bytearray(packed)
    version[4] = 9
    return dict([
        ("empty", b""),
        ("other format", b"\x1f\x8b\x08\x00 not this"),
        ("header cut", packed[:11]),
        ("after the header", packed[:20]),
        ("inside frame 1", packed[:60]),
        ("before the end record", packed[:-32]),
        ("inside the end record", packed[:-3]),
        ("stream damaged", bytes(flipped)),
        ("header check", bytes(check)),
        ("frame check", bytes(frame_check)),
        ("end record check", bytes(end_check)),
        ("newer version", bytes(version)),
        ("trailing data", packed + b"\n"),
        ("second container cut", packed + packed[:30]),
    ])


PACKED = zorv.compress(sample(5000, seed=8), frame_size=1024)


@pytest.mark.parametrize("name", damaged(PACKED))
def test_damaged_container_raises_the_programs_words(name):
    bad = damaged(PACKED)[name]
    said = zorv_program("-dc", data=bad)
    assert said.returncode == 1, name
    with pytest.raises(zorv.ContainerError) as err:
        zorv.decompress(bad)
    assert str(err.value) in said.stderr.decode(), name
    with zorv.open(io.BytesIO(bad)) as f, pytest.raises(zorv.ContainerError) as streamed:
        f.read()
    assert str(streamed.value) == str(err.value), name


@pytest.mark.parametrize("options", [
    dict(threads=-1), dict(threads=1025), dict(frame_size=1023), dict(frame_size=(64 << 20) + 1),
    dict(dict_size=100), dict(char_bits=9), dict(max_string=251),
], ids=str)
def test_compress_parameter_out_of_range(options):
    with pytest.raises(zorv.ParamsError, match=f"{next(iter(options))} must be"):
        zorv.compress(b"data", **options)
    if "threads" not in options:
        with pytest.raises(zorv.ParamsError):
            zorv.open(io.BytesIO(), "wb", **options)
