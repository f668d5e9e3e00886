#!/usr/bin/env python3
"""Feeds the FIFO of an ALSA "file" capture device at the pace of real time.

  python3 scripts/fifo-writer.py FIFO RATE CHANNELS [RAW...]

Writes the raw files (16-bit signed little-endian samples with the feed's
channels and rate) in pieces of 100 ms, then silence, until stopped with
Ctrl-C. It waits for a reader; when the reader closes the device (the
server stops, or looks at a device that failed and closes it again) it
waits for the next one and goes on where it was. A FIFO whose writer has
gone makes the device deliver stale data as fast as it is read, which the
server treats as a failing device, so keep this running for as long as the
server records from the device.
"""
import fcntl
import os
import sys
import time

F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: fifo-writer.py FIFO RATE CHANNELS [RAW...]")
    fifo = sys.argv[1]
    rate, channels = int(sys.argv[2]), int(sys.argv[3])
    if rate <= 0 or channels not in (1, 2):
        sys.exit("fifo-writer.py: RATE must be above 0 and CHANNELS 1 or 2")
    audio = b"".join(open(path, "rb").read() for path in sys.argv[4:])
    # 100 ms in whole frames: what the server reads at a time.
    piece = rate // 10 * channels * 2
    at = 0
    while True:
        fd = os.open(fifo, os.O_WRONLY)  # waits for a reader
        try:
            fcntl.fcntl(fd, F_SETPIPE_SZ, 1 << 20)
        except OSError:
            pass
        try:
            due = time.monotonic()
            while True:
                chunk = audio[at:at + piece]
                chunk += bytes(piece - len(chunk))
                os.write(fd, chunk)
                at += piece
                due += 0.1
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        except BrokenPipeError:
            pass
        finally:
            os.close(fd)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
