"""zorv.open: .zrv containers as file objects, as gzip.open and lzma.open give."""

import builtins
import io
import os
from typing import IO, Optional, Union

StrOrBytesPath = Union[str, bytes, os.PathLike]

from . import _zorv

class _DecodedStream(io.RawIOBase):
    """The content of the containers in a file object, decoded frame by frame,
    each frame handed out only after its checksum passed."""

    def __init__(self, fp):
        self._fp = fp
        self._reader = _zorv.ContainerReader(fp)
        self._pending = memoryview(b"")
        self._pos = 0
        self._eof = False

    def readable(self):
        return True

    def seekable(self):
        return self._fp.seekable()

    def readinto(self, b):
        with memoryview(b) as view:
            while not self._pending and not self._eof:
                self._fill()
            n = min(len(view), len(self._pending))
            view[:n] = self._pending[:n]
            self._pending = self._pending[n:]
            self._pos += n
            return n

    def _fill(self):
        frame = self._reader.read_frame()  # raises when the input is no whole container
        self._eof = not frame
        self._pending = memoryview(frame)

    def tell(self):
        return self._pos

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            while self.read(io.DEFAULT_BUFFER_SIZE * 16):  # the end is known only once read
                pass
            offset += self._pos
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence ({whence})")
        if offset < self._pos:  # backwards (before the start: to it): decode again from the start
            self._fp.seek(0)
            self._reader = _zorv.ContainerReader(self._fp)
            self._pending, self._pos, self._eof = memoryview(b""), 0, False
        while self._pos < offset:
            if not self.read(min(offset - self._pos, io.DEFAULT_BUFFER_SIZE * 16)):
                break
        return self._pos


class ZorvFile(io.BufferedIOBase):
    """A .zrv container as a binary file object: opened with zorv.open or
    ZorvFile(filename or fileobj, mode, ...), mode "rb" (default), "wb",
    "ab" or "xb". Reading decodes every container appended one after another
    and checks every frame's checksum before its octets are handed out;
    seeking forward reads on, and backward starts again from the beginning
    (when the file object can seek). Writing seeks forward only, filling the
    gap with zero octets, and codes a frame of frame_size
    original octets at a time, without the GIL."""

    def __init__(self, filename: Union[StrOrBytesPath, IO[bytes]], mode: str = "rb", *, dict_size: int = 2048,
                 max_string: int = 32, char_bits: int = 8, zorv4: bool = False,
                 frame_size: Optional[int] = None) -> None:
        if mode not in ("r", "rb", "w", "wb", "a", "ab", "x", "xb"):
            raise ValueError(f"invalid mode: {mode!r}")
        self._fp = None
        self._owns_fp = False
        writing = mode[0] != "r"
        if writing:
            # Checked before any file is made, so that bad parameters leave nothing behind.
            writer = _zorv.ContainerWriter(dict_size, max_string, char_bits, zorv4,
                                           _zorv.DEFAULT_FRAME_SIZE if frame_size is None else frame_size)
        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode[0] + "b")
            self._owns_fp = True
            self.name = os.fspath(filename)
        elif hasattr(filename, "read" if not writing else "write"):
            self._fp = filename
            self.name = getattr(filename, "name", "")
        else:
            raise TypeError("filename must be a str, bytes or os.PathLike object, or a file object")
        self.mode = "wb" if writing else "rb"
        if writing:
            self._writer = writer
            self._pos = 0
        else:
            self._buffer = io.BufferedReader(_DecodedStream(self._fp))

    # --- state ---
    @property
    def closed(self):
        return self._fp is None

    def _check_open(self):
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def _check_mode(self, mode, what):
        self._check_open()
        if self.mode != mode:
            raise io.UnsupportedOperation(f"{what}() on a file not opened for {'reading' if mode == 'rb' else 'writing'}")

    def readable(self):
        self._check_open()
        return self.mode == "rb"

    def writable(self):
        self._check_open()
        return self.mode == "wb"

    def seekable(self):
        self._check_open()
        return self.mode == "wb" or self._fp.seekable()

    def fileno(self):
        self._check_open()
        return self._fp.fileno()

    # --- reading ---
    def read(self, size: Optional[int] = -1) -> bytes:
        self._check_mode("rb", "read")
        return self._buffer.read(size)

    def read1(self, size: int = -1) -> bytes:
        self._check_mode("rb", "read1")
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_mode("rb", "readinto")
        return self._buffer.readinto(b)

    def peek(self, n: int = 0) -> bytes:
        self._check_mode("rb", "peek")
        return self._buffer.peek(n)

    def readline(self, size: Optional[int] = -1) -> bytes:
        self._check_mode("rb", "readline")
        return self._buffer.readline(size)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Reading: anywhere (backwards decodes again from the start).
        Writing: forward only, the gap written as zero octets."""
        self._check_open()
        if self.mode == "rb":
            return self._buffer.seek(offset, whence)
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence != io.SEEK_SET:
            raise ValueError("seek from the end is not supported in write mode")
        if offset < self._pos:
            raise OSError("negative seek in write mode")
        for at in range(self._pos, offset, 1 << 20):
            self.write(bytes(min(1 << 20, offset - at)))
        return self._pos

    def tell(self) -> int:
        self._check_open()
        return self._buffer.tell() if self.mode == "rb" else self._pos

    # --- writing ---
    def write(self, data) -> int:
        self._check_mode("wb", "write")
        with memoryview(data) as view:
            n = view.nbytes
            self._fp.write(self._writer.write(view))
        self._pos += n
        return n

    def flush(self):
        self._check_open()
        if self.mode == "wb":
            self._fp.flush()

    def close(self):
        if self._fp is None:
            return
        try:
            if self.mode == "wb":
                self._fp.write(self._writer.close())
            else:
                self._buffer.close()
        finally:
            fp, self._fp = self._fp, None
            if self._owns_fp:
                fp.close()


def open(filename: Union[StrOrBytesPath, IO[bytes]], mode: str = "rb", *, dict_size: int = 2048,
         max_string: int = 32, char_bits: int = 8, zorv4: bool = False, frame_size: Optional[int] = None,
         encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None) -> Union[ZorvFile, io.TextIOWrapper]:
    """Opens a .zrv container, like gzip.open.

    filename is a path (str, bytes, os.PathLike) or a file object to read or
    write through. mode is "rb", "wb", "ab", "xb" (binary, the default "rb")
    or "rt", "wt", "at", "xt" (text, with encoding, errors and newline as for
    the built-in open). Reading decodes containers appended one after
    another; every frame's checksum is checked before its octets are read,
    and a damaged or truncated container raises ContainerError. The
    parameters and frame_size (default 512 KiB) apply to writing; a reader
    takes them from each container's header.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
        binary = ZorvFile(filename, mode.replace("t", "b"), dict_size=dict_size, max_string=max_string,
                          char_bits=char_bits, zorv4=zorv4, frame_size=frame_size)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    if encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline apply to text modes only")
    return ZorvFile(filename, mode, dict_size=dict_size, max_string=max_string, char_bits=char_bits,
                    zorv4=zorv4, frame_size=frame_size)
