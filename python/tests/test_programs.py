"""The module's bare streams are the programs' streams, octet for octet, both ways."""

import subprocess

import pytest

import zorv
from conftest import program, sample

CASES = [
    # dict_size, max_string, char_bits, zorv4, size
    (2048, 32, 8, False, 200_000),
    (512, 6, 8, False, 50_000),
    (4096, 250, 8, False, 300_000),
    (65535, 32, 8, False, 100_000),
    (1024, 16, 7, False, 60_000),
    (1024, 16, 7, True, 60_000),
    (2048, 32, 3, False, 20_000),
    (2048, 32, 1, True, 20_000),
]


@pytest.mark.parametrize("dict_size,max_string,char_bits,zorv4,size", CASES)
def test_stream_matches_fixed_program_and_zorv_raw(tmp_path, dict_size, max_string, char_bits, zorv4, size):
    data = sample(size, seed=dict_size + char_bits)
    p = dict(dict_size=dict_size, max_string=max_string, char_bits=char_bits, zorv4=zorv4)
    stream = zorv.encode_raw(data, **p)
    src = tmp_path / "in.bin"
    src.write_bytes(data)

    fixed = program("ZORV4_BIN" if zorv4 else "ZORV4P_BIN")
    subprocess.run([fixed, f"-P1={dict_size}", f"-P2={max_string}", f"-P3={char_bits}", str(src),
                    str(tmp_path / "fixed.cmp")], check=True, capture_output=True, timeout=60)
    assert (tmp_path / "fixed.cmp").read_bytes() == stream

    options = [f"--dict-size={dict_size}", f"--max-string={max_string}", f"--char-bits={char_bits}"]
    options += ["--zorv4"] if zorv4 else []
    mask = (1 << char_bits) - 1
    done = subprocess.run([program("ZORV_BIN"), "--raw", "-c", *options], input=data, capture_output=True,
                          timeout=60)
    # status 2: the warning that reducing changed octets
    assert done.returncode == (2 if mask != 255 and any(b & ~mask for b in data) else 0), done.stderr
    raw = done.stdout
    assert raw == stream

    # and back: the program decodes the module's stream, the module the program's
    back = subprocess.run([program("ZORV_BIN"), "--raw", "-dc", *options], input=stream, check=True,
                          capture_output=True, timeout=60).stdout
    assert back == bytes(b & mask for b in data)
    assert zorv.decode_raw(raw, **p) == back


def test_flushed_stream_decodes_with_the_program():
    lines = [b"%d ok temp=%d\n" % (i, 20 + i % 7) for i in range(500)]
    enc = zorv.Encoder()
    stream = b"".join(enc.push(line) + enc.flush() for line in lines) + enc.finish()
    back = subprocess.run([program("ZORV_BIN"), "--raw", "-dc"], input=stream, check=True,
                          capture_output=True, timeout=60).stdout
    assert back == b"".join(lines)
