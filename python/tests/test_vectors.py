"""The conformance vectors through every way into the codec."""

import pytest

import zorv
from conftest import VECTORS, cuts, read_table


def vector_cases():
    for row in read_table("vectors.tsv"):
        for prog in row["programs"].split():
            yield pytest.param(row, prog == "zorv4", id=f"{row['id']}-{prog}")


def params_of(row, zorv4=False):
    return dict(dict_size=int(row["P1"]), max_string=int(row["P2"]), char_bits=int(row["P3"]), zorv4=zorv4)


@pytest.mark.parametrize("row,zorv4", vector_cases())
def test_vector_encodes_and_decodes(row, zorv4):
    data = (VECTORS / row["input"]).read_bytes()
    stream = (VECTORS / row["stream"]).read_bytes()
    p = params_of(row, zorv4)
    mask = (1 << p["char_bits"]) - 1
    reduced = bytes(b & mask for b in data)

    assert zorv.encode_raw(data, **p) == stream
    assert zorv.decode_raw(stream, **p) == reduced

    enc = zorv.Encoder(**p)
    out = b"".join(enc.push(piece) for piece in cuts(data, seed=len(data))) + enc.finish()
    assert out == stream
    assert (enc.octets_in, enc.octets_out) == (len(data), len(stream))

    dec = zorv.Decoder(**p)
    back = b"".join(dec.push(memoryview(piece)) for piece in cuts(stream, seed=len(stream))) + dec.finish()
    assert back == reduced
    assert (dec.octets_in, dec.octets_out) == (len(stream), len(reduced))


@pytest.mark.parametrize("row", read_table("decode.tsv"), ids=lambda r: r["id"])
def test_decode_vector(row):
    stream = (VECTORS / row["stream"]).read_bytes()
    expected = (VECTORS / row["output"]).read_bytes()
    p = params_of(row)
    if row["error"] == "-":
        assert zorv.decode_raw(stream, **p) == expected
        return
    with pytest.raises(zorv.MalformedError) as whole:
        zorv.decode_raw(stream, **p)
    assert whole.value.value == int(row["error"])
    assert whole.value.decoded == expected

    # Fed an octet at a time, the same octets come out before the same error.
    dec, got = zorv.Decoder(**p), bytearray()
    with pytest.raises(zorv.MalformedError) as piecewise:
        for i in range(len(stream)):
            got += dec.push(stream[i : i + 1])
        got += dec.finish()
    got += piecewise.value.decoded
    assert (bytes(got), piecewise.value.value) == (expected, int(row["error"]))
