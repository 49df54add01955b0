"""Below 8 bits per character, octets with higher bits set are changed by
reducing them: every entry point that takes original octets warns, and with
the warning made an error it codes nothing."""

import io
import warnings

import pytest

import zorv


def through_file(data, **p):
    out = io.BytesIO()
    with zorv.open(out, "wb", **p) as f:
        f.write(data)
    return out.getvalue()


def through_encoder(data, **p):
    enc = zorv.Encoder(**p)
    try:
        return enc.push(data)
    finally:
        assert enc.octets_in in (0, len(data))


ENTRIES = {
    "compress": zorv.compress,
    "encode_raw": zorv.encode_raw,
    "Encoder.push": through_encoder,
    "zorv.open wb": through_file,
}


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("data,char_bits,changed", [
    (b"plain text\n", 7, 0),
    (b"a\xff\x80b", 7, 2),
    (b"\x10\x0f", 4, 1),
    (b"\xff" * 10, 8, 0),
])
def test_reducing_that_changes_octets_warns(entry, data, char_bits, changed):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        ENTRIES[entry](data, char_bits=char_bits)
    texts = [str(w.message) for w in seen if issubclass(w.category, zorv.ReducedWarning)]
    assert texts == ([f"char_bits {char_bits} changed {changed} octets (set bits above the {char_bits} low ones "
                      "dropped): decoding will not give them back"] if changed else [])


def test_the_warning_as_an_error_codes_nothing():
    enc = zorv.Encoder(char_bits=7)
    with warnings.catch_warnings():
        warnings.simplefilter("error", zorv.ReducedWarning)
        with pytest.raises(zorv.ReducedWarning):
            enc.push(b"caf\xe9")
        assert enc.octets_in == 0
        out = io.BytesIO()
        f = zorv.open(out, "wb", char_bits=7)
        with pytest.raises(zorv.ReducedWarning):
            f.write(b"caf\xe9")
        f.close()
    assert zorv.decompress(out.getvalue()) == b""
