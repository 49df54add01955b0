"""Where the conformance vectors and the programs of this build are: ctest
passes them in the environment; run by hand, the tests that need them skip."""

import os
import pathlib
import random

import pytest

HERE = pathlib.Path(__file__).resolve().parent
VECTORS = pathlib.Path(os.environ.get("ZORV_VECTORS", HERE.parents[1] / "tests" / "vectors"))


def program(name: str) -> str:
    path = os.environ.get(name)
    if not path or not os.access(path, os.X_OK):
        pytest.skip(f"{name} is not set to a program of this build")
    return path


def read_table(name: str) -> list[dict[str, str]]:
    lines = (VECTORS / name).read_text().splitlines()
    head = lines[0].split("\t")
    return [dict(zip(head, line.split("\t"))) for line in lines[1:] if line]


def sample(size: int, seed: int = 1) -> bytes:
    """Text-like octets with repeats, so that both modes of the stream occur."""
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b"abcdefghij klmnop\n") for _ in range(rnd.randint(1, 12))) for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(words) if rnd.random() < 0.9 else rnd.randbytes(rnd.randint(1, 40))
    return bytes(out[:size])


def cuts(data: bytes, seed: int) -> list[bytes]:
    """data cut into uneven pieces, empty ones among them."""
    rnd = random.Random(seed)
    pieces, at = [], 0
    while at < len(data):
        n = rnd.choice([0, 1, 2, 7, 64, 1000, 40000])
        pieces.append(data[at : at + n])
        at += n
    return pieces


def pytest_configure(config):
    # Tests of reduced characters feed octets above the alphabet on purpose;
    # test_reduced.py checks the warning itself.
    config.addinivalue_line("filterwarnings", "ignore::zorv.ReducedWarning")
