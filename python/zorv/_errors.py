"""The exceptions of zorv: every one is a zorv.Error."""


class Error(Exception):
    """Base class of every error zorv raises; str() is the library's text."""


class ParamsError(Error, ValueError):
    """A parameter out of range (dict_size, max_string, char_bits, threads)."""


class FinishedError(Error):
    """A call on a stream that has already been finished."""


class NoMemoryError(Error, MemoryError):
    """The memory for an encoder, a decoder or a frame could not be had."""


class MalformedError(Error):
    """A stream that no encoder with these parameters writes.

    value is what was wrong: the offending codeword, the octet that followed
    the escape character, a data octet outside the alphabet, or 65535 for a
    stream that ends right after the escape character. decoded holds the
    octets the failing call decoded before the fault.
    """

    def __init__(self, message: str, value: int = 0, decoded: bytes = b"") -> None:
        super().__init__(message)
        self.value = value
        self.decoded = decoded


class ContainerError(Error):
    """A .zrv container that is damaged, truncated or no container at all;
    str() says what and where, as the zorv program does (such as
    "checksum mismatch in frame 12" or "truncated after frame 3")."""


class ReducedWarning(UserWarning):
    """Reducing octets to char_bits bits changed some of them: decoding will
    not give them back. Raised as an error with warnings.simplefilter("error",
    zorv.ReducedWarning) to refuse such input."""
