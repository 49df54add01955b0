"""Encoder and Decoder: round trips however the input is cut, flushes that
make each message decodable at once, inputs of every buffer kind, and the
error table."""

import array
import mmap
import os
import subprocess
import sys

import pytest

import zorv
from conftest import cuts, sample


@pytest.mark.parametrize("p", [
    dict(),
    dict(dict_size=512, max_string=6),
    dict(dict_size=65535, max_string=250),
    dict(char_bits=7, zorv4=True),
    dict(char_bits=5),
], ids=str)
def test_each_flushed_message_decodes_at_once(p):
    enc, dec = zorv.Encoder(**p), zorv.Decoder(**p)
    mask = (1 << enc.char_bits) - 1
    text = sample(120_000, seed=3)
    for i, message in enumerate(cuts(text, seed=9)):
        wire = enc.push(message) + enc.flush()
        assert dec.push(wire) == bytes(b & mask for b in message), f"message {i}"
    tail = enc.finish()
    assert dec.push(tail) + dec.finish() == b""
    assert enc.octets_in == len(text) == dec.octets_out
    assert enc.octets_out == dec.octets_in


def test_stream_is_the_same_however_the_input_is_cut():
    data = sample(50_000, seed=4)
    enc = zorv.Encoder()
    unflushed = b"".join(enc.push(piece) for piece in cuts(data, seed=5)) + enc.finish()
    assert unflushed == zorv.encode_raw(data)


def test_large_push_round_trip():
    data = sample(3_000_000, seed=6)
    enc = zorv.Encoder(dict_size=4096)
    stream = enc.push(data) + enc.finish()
    dec = zorv.Decoder(dict_size=4096)
    assert dec.push(stream) + dec.finish() == data


def test_every_buffer_kind_is_taken_in_place():
    data = sample(20_000, seed=7)
    expected = zorv.encode_raw(data)
    with mmap.mmap(-1, len(data)) as mapped:
        mapped.write(data)
        kinds = [bytearray(data), memoryview(data), memoryview(bytearray(data))[0:], array.array("B", data),
                 mapped, memoryview(b"xx" + data + b"yy")[2:-2]]
        for kind in kinds:
            assert zorv.encode_raw(kind) == expected, type(kind).__name__
            enc = zorv.Encoder()
            assert enc.push(kind) + enc.finish() == expected, type(kind).__name__
    # a wider item counts as its octets
    words = array.array("H", [0x4142, 0x4344] * 100)
    assert zorv.decode_raw(zorv.encode_raw(words)) == words.tobytes()


PARAM_ERRORS = [
    dict(dict_size=511), dict(dict_size=65536), dict(dict_size=-1),
    dict(max_string=5), dict(max_string=251),
    dict(char_bits=0), dict(char_bits=9),
    dict(dict_size=1 << 70),
]


@pytest.mark.parametrize("p", PARAM_ERRORS, ids=str)
@pytest.mark.parametrize("entry", [zorv.Encoder, zorv.Decoder,
                                   lambda **p: zorv.encode_raw(b"x", **p),
                                   lambda **p: zorv.decode_raw(b"x", **p)],
                         ids=["Encoder", "Decoder", "encode_raw", "decode_raw"])
def test_parameter_out_of_range(entry, p):
    with pytest.raises(zorv.ParamsError, match=f"{next(iter(p))} must be"):
        entry(**p)


@pytest.mark.parametrize("bad,error", [
    ("text", TypeError),
    (12, TypeError),
    (None, TypeError),
    (memoryview(b"abcdef")[::2], BufferError),
])
def test_input_that_is_no_contiguous_buffer(bad, error):
    for call in (zorv.encode_raw, zorv.decode_raw, zorv.Encoder().push, zorv.Decoder().push):
        with pytest.raises(error):
            call(bad)


def test_wrong_parameter_types():
    with pytest.raises(TypeError):
        zorv.Encoder(dict_size="2048")
    with pytest.raises(TypeError):
        zorv.encode_raw(b"x", 2048)  # parameters are keywords


def finished_encoder():
    enc = zorv.Encoder()
    enc.push(b"abc")
    enc.finish()
    return enc


def finished_decoder():
    dec = zorv.Decoder()
    dec.push(zorv.encode_raw(b"abc"))
    dec.finish()
    return dec


def malformed_decoder():
    dec = zorv.Decoder()
    with pytest.raises(zorv.MalformedError):
        dec.push(b"abc\x00\x09")  # escape character, then no command
    return dec


def lone_escape_decoder():
    dec = zorv.Decoder()
    dec.push(b"abc\x00")
    with pytest.raises(zorv.MalformedError):
        dec.finish()
    return dec


@pytest.mark.parametrize("make,error", [
    (finished_encoder, zorv.FinishedError),
    (finished_decoder, zorv.FinishedError),
    (malformed_decoder, zorv.MalformedError),
    (lone_escape_decoder, zorv.MalformedError),
], ids=lambda x: getattr(x, "__name__", ""))
def test_after_the_end_every_call_raises(make, error):
    obj = make()
    assert obj.ended
    counts = (obj.octets_in, obj.octets_out)
    for _ in range(3):
        for call in (lambda: obj.push(b"more"), obj.flush, obj.finish):
            with pytest.raises(error):
                call()
    assert (obj.octets_in, obj.octets_out) == counts


def test_malformed_error_says_what_and_keeps_what_was_decoded():
    dec = zorv.Decoder()
    with pytest.raises(zorv.MalformedError) as err:
        dec.push(b"hello\x00\x09")
    assert err.value.decoded == b"hello"
    assert err.value.value == 9
    assert "malformed" in str(err.value) and "9" in str(err.value)
    assert isinstance(err.value, zorv.Error)

    with pytest.raises(zorv.MalformedError) as again:
        dec.push(b"")
    assert again.value.value == 9 and again.value.decoded == b""

    with pytest.raises(zorv.MalformedError) as lone:
        zorv.decode_raw(b"hi\x00")
    assert (lone.value.value, lone.value.decoded) == (65535, b"hi")


def test_parameters_are_readable():
    enc = zorv.Encoder(1024, 16, 7, True)
    assert (enc.dict_size, enc.max_string, enc.char_bits, enc.zorv4) == (1024, 16, 7, True)
    assert not enc.ended


NO_MEMORY_SCRIPT = """
import resource, sys, zorv
size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + (64 << 20), resource.RLIM_INFINITY))
held = []
try:
    while len(held) < 10_000:
        held.append(zorv.{cls}(dict_size=65535))
except zorv.NoMemoryError as e:
    print(len(held), e)
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's allocator aborts where malloc returns NULL")
@pytest.mark.parametrize("cls", ["Encoder", "Decoder"])
def test_an_object_without_memory_is_no_memory_error(cls):
    done = subprocess.run([sys.executable, "-c", NO_MEMORY_SCRIPT.replace("{cls}", cls)], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    count, _, text = done.stdout.partition(" ")
    assert 10 < int(count) < 10_000 and text.strip() == "out of memory"
