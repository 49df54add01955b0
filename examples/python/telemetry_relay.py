#!/usr/bin/env python3
"""Relays telemetry lines onto a serial line, compressed, one flush per line.

    collector | telemetry_relay.py PORT [--baud 115200]
    telemetry_relay.py --self-test

Every line read is pushed into the encoder and flushed at once, so the far
end decodes each record as soon as its octets have crossed the line, while
the dictionary keeps learning across records: a flush costs about one octet.
The self-test relays records built from /proc (or made up, where there is no
/proc) over a pseudo-terminal pair, decodes them at the far end and checks
that each arrived whole before the next was sent.
"""

import argparse
import os
import select
import sys
import time

import serial

import zorv


def relay(lines, port, encoder: zorv.Encoder) -> None:
    for line in lines:
        port.write(encoder.push(line) + encoder.flush())
        port.flush()


def records(count: int):
    """Telemetry records: load, memory and uptime, as a collector sends them."""
    for i in range(count):
        try:
            with open("/proc/loadavg", "rb") as f:
                load = f.read().split()[0]
            with open("/proc/uptime", "rb") as f:
                up = f.read().split()[0]
        except OSError:
            load, up = b"0.%02d" % (i % 100), b"%d.00" % i
        yield b"seq=%d ts=%d node=relay-07 load=%s uptime=%s status=ok\n" % (i, time.time_ns() // 1000, load, up)


def self_test(count: int = 300) -> int:
    far_fd, near_fd = os.openpty()
    port = serial.Serial(os.ttyname(near_fd), baudrate=115200, timeout=5)
    os.close(near_fd)
    encoder, decoder = zorv.Encoder(), zorv.Decoder()
    sent_octets = 0
    for i, record in enumerate(records(count)):
        before = encoder.octets_out
        relay([record], port, encoder)
        sent_octets += encoder.octets_out - before
        got = b""
        while len(got) < len(record):  # the whole record, from this record's octets alone
            ready, _, _ = select.select([far_fd], [], [], 5)
            if not ready:
                print(f"self-test: record {i} incomplete after 5 s: {got!r}", file=sys.stderr)
                return 1
            got += decoder.push(os.read(far_fd, 4096))
        if got != record:
            print(f"self-test: record {i}: got {got!r}", file=sys.stderr)
            return 1
    print(f"self-test: {count} records relayed, {encoder.octets_in} octets as {sent_octets} "
          f"({sent_octets / count:.1f} per record, ratio {encoder.octets_in / sent_octets:.2f})")
    port.close()
    os.close(far_fd)
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", nargs="?", help="serial port, such as /dev/ttyS0")
    parser.add_argument("--baud", type=int, default=115200)
    parser.add_argument("--self-test", action="store_true", help="relay records over a pseudo-terminal pair")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.port:
        parser.error("a port is needed (or --self-test)")
    with serial.Serial(args.port, baudrate=args.baud) as port:
        encoder = zorv.Encoder()
        relay(sys.stdin.buffer, port, encoder)
        port.write(encoder.finish())
    return 0


if __name__ == "__main__":
    sys.exit(main())
