"""zorv: a dictionary compressor for serial links.

Streaming, for links (like zlib.compressobj and zlib.decompressobj):

    enc = zorv.Encoder()                  # dict_size=2048, max_string=32, char_bits=8
    wire = enc.push(b"T=21.5 H=40\\n") + enc.flush()
    dec = zorv.Decoder()
    dec.push(wire)                        # b"T=21.5 H=40\\n": all of it, at once

The bare link stream of a whole input, as the zorv4p program and
zorv --raw write it:

    stream = zorv.encode_raw(data)
    data == zorv.decode_raw(stream)

Both ends must use the same parameters (dict_size, max_string, char_bits,
zorv4): the bare stream does not carry them. Every input may be any object
with the buffer protocol (bytes, bytearray, memoryview, array, mmap); it is
read in place, and large inputs are coded without the GIL, so threads
compress in parallel.

Files and one-shot, in the checked .zrv container the zorv program writes
(its parameters in its header, frames with XXH3-64 checksums):

    packed = zorv.compress(data)          # the octets of `zorv FILE`
    data == zorv.decompress(packed)       # every checksum checked
    with zorv.open("log.zrv", "wt") as f: # like gzip.open: rb, wb, ab, rt, wt, at
        f.write("line\\n")

Errors are zorv.Error: ParamsError, MalformedError (with .value and
.decoded), FinishedError, ContainerError, NoMemoryError. Below 8 bits per
character, input octets with higher bits set raise a ReducedWarning.
"""

from ._errors import ContainerError, Error, FinishedError, MalformedError, NoMemoryError, ParamsError, ReducedWarning
from ._file import ZorvFile, open
from ._zorv import DEFAULT_FRAME_SIZE, Decoder, Encoder, __version__, compress, decode_raw, decompress, encode_raw

__all__ = [
    "Encoder",
    "Decoder",
    "encode_raw",
    "decode_raw",
    "compress",
    "decompress",
    "open",
    "ZorvFile",
    "ContainerError",
    "Error",
    "ParamsError",
    "MalformedError",
    "FinishedError",
    "NoMemoryError",
    "ReducedWarning",
    "DEFAULT_FRAME_SIZE",
    "__version__",
]

for _name in __all__[:-2]:
    globals()[_name].__module__ = __name__
del _name
