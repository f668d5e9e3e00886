#!/usr/bin/env python3
"""Draws the search window's animation and writes it as an uncompressed AVI:
a magnifying glass sweeping along a row of cart boxes."""
import math
import struct
import sys

W, H, FRAMES, USEC = 96, 48, 16, 80000


def frame(n):
    px = [[(192, 192, 192)] * W for _ in range(H)]

    def put(x, y, c):
        if 0 <= x < W and 0 <= y < H:
            px[y][x] = c

    # Cart boxes, the one under the glass lit.
    gx = 12 + (W - 24) * (0.5 - 0.5 * math.cos(2 * math.pi * n / FRAMES))
    for i in range(6):
        x0 = 4 + i * 15
        lit = abs(x0 + 6 - gx) < 8
        for y in range(28, 42):
            for x in range(x0, x0 + 12):
                edge = y in (28, 41) or x in (x0, x0 + 11)
                put(x, y, (0, 0, 0) if edge else ((255, 255, 128) if lit else (255, 255, 255)))
        for y in (32, 35, 38):
            for x in range(x0 + 3, x0 + 9):
                put(x, y, (0, 0, 128))
    # The glass: a ring and a handle.
    gy = 18
    for y in range(H):
        for x in range(W):
            d = math.hypot(x - gx, y - gy)
            if 7 <= d <= 9:
                put(x, y, (64, 64, 64))
            elif d < 7 and y < 26:
                r, g, b = px[y][x]
                px[y][x] = ((r + 200) // 2, (g + 230) // 2, (b + 255) // 2)
    for t in range(10):
        for w in range(3):
            put(int(gx + 6 + t), gy - 6 - t + w, (128, 64, 0))
    return px


def dib(px):
    stride = (W * 3 + 3) // 4 * 4
    out = bytearray()
    for row in reversed(px):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        out += line + bytes(stride - len(line))
    return bytes(out)


def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def lst(tag, body):
    return chunk(b"LIST", tag + body)


def main(path):
    frames = [dib(frame(n)) for n in range(FRAMES)]
    size = len(frames[0])
    avih = struct.pack("<IIIIIIIIII16x", USEC, size * 1000000 // USEC, 0, 0x10, FRAMES, 0, 1, size, W, H)
    strh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"vids", b"DIB ", 0, 0, 0, 0, USEC, 1000000, 0, FRAMES,
                       size, 0xFFFFFFFF, 0, 0, 0, W, H)
    strf = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, size, 0, 0, 0, 0)
    hdrl = lst(b"hdrl", chunk(b"avih", avih) + lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    movi = lst(b"movi", b"".join(chunk(b"00db", f) for f in frames))
    index = chunk(b"idx1", b"".join(
        struct.pack("<4sIII", b"00db", 0x10, 4 + i * (size + 8), size) for i in range(FRAMES)))
    body = b"AVI " + hdrl + movi + index
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


if __name__ == "__main__":
    main(sys.argv[1])
