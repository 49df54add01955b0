#!/usr/bin/env python3
"""A compressed serial link in both directions with pyserial and zorv.

Each side has an Encoder for what it sends and a Decoder for what it
receives, with the same parameters at both ends. Every message is pushed and
flushed, so the far end decodes all of it from what has crossed the line.

    serial_link.py PORT [--baud 115200]   lines from standard input go out
                                          compressed; what arrives is printed
    serial_link.py --self-test            both ends over a pseudo-terminal pair

In the self-test a "device" on one end of a pseudo-terminal pair (opened
with pyserial, as a real port would be) sends readings; the "host" on the
other end answers each with an acknowledgement, also compressed.
"""

import argparse
import os
import select
import sys
import threading

import serial

import zorv


class Link:
    """One end of a compressed link: write(octets) sends, read_some() returns
    the octets that have arrived (b'' when none came in time)."""

    def __init__(self, write, read_some, **params):
        self.write, self.read_some = write, read_some
        self.encoder = zorv.Encoder(**params)
        self.decoder = zorv.Decoder(**params)
        self.pending = b""

    def send(self, message: bytes) -> int:
        wire = self.encoder.push(message) + self.encoder.flush()
        self.write(wire)
        return len(wire)

    def receive_line(self) -> bytes:
        """The next whole line that arrived, decoded (b'' when the port timed out)."""
        while b"\n" not in self.pending:
            chunk = self.read_some()
            if not chunk:
                return b""
            self.pending += self.decoder.push(chunk)
        line, _, self.pending = self.pending.partition(b"\n")
        return line + b"\n"


def serial_link(port: serial.Serial) -> Link:
    # Whatever has arrived, or at least one octet within the port's timeout.
    return Link(port.write, lambda: port.read(port.in_waiting or 1))


def fd_link(fd: int, timeout: float) -> Link:
    def read_some():
        ready, _, _ = select.select([fd], [], [], timeout)
        return os.read(fd, 4096) if ready else b""

    def write(data):
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]

    return Link(write, read_some)


def self_test() -> int:
    host_fd, device_fd = os.openpty()
    device_port = serial.Serial(os.ttyname(device_fd), baudrate=115200, timeout=5)
    os.close(device_fd)  # pyserial holds its own descriptor for the line
    device, host = serial_link(device_port), fd_link(host_fd, timeout=5)
    readings = [b"reading %d: temperature=%.1f humidity=%d%%\n" % (i, 20 + i % 9 / 10, 40 + i % 13)
                for i in range(200)]
    sent = 0

    def host_side():
        for i in range(len(readings)):
            line = host.receive_line()
            host.send(b"ack %d %s" % (i, line))

    replier = threading.Thread(target=host_side, daemon=True)
    replier.start()
    for i, reading in enumerate(readings):
        sent += device.send(reading)
        answer = device.receive_line()  # arrives only if the reading was whole at the host
        if answer != b"ack %d %s" % (i, reading):
            print(f"self-test: reading {i}: answer {answer!r}", file=sys.stderr)
            return 1
    replier.join(timeout=5)
    original = sum(len(r) for r in readings)
    print(f"self-test: {len(readings)} readings acknowledged; {original} octets sent as {sent} "
          f"({sent / len(readings):.1f} per message, ratio {original / sent:.2f})")
    device_port.close()
    os.close(host_fd)
    return 0


def run(port_name: str, baud: int) -> int:
    link = serial_link(serial.Serial(port_name, baudrate=baud, timeout=0.1))

    def printer():
        while True:
            line = link.receive_line()
            if line:
                sys.stdout.buffer.write(line)
                sys.stdout.flush()

    threading.Thread(target=printer, daemon=True).start()
    for line in sys.stdin.buffer:
        link.send(line)
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", nargs="?", help="serial port, such as /dev/ttyUSB0")
    parser.add_argument("--baud", type=int, default=115200)
    parser.add_argument("--self-test", action="store_true", help="run both ends over a pseudo-terminal pair")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.port:
        parser.error("a port is needed (or --self-test)")
    return run(args.port, args.baud)


if __name__ == "__main__":
    sys.exit(main())
