#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: small valid and nearly valid inputs made here."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def save(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def geometry_seed(slots, lightmap_slots, shares=None):
    n = len(slots)
    files = [
        b"".join(struct.pack("<3f", float(i), float(i % 3), 0.0) for i in range(n)),
        b"".join(struct.pack("<3f", -1.0, 0.0, 0.0) for _ in range(n)),
        b"".join(struct.pack("<4f", 0.2, 0.1, 0.0, 0.5) for _ in range(n)),
        b"".join(struct.pack("<2f", i / 7.0, 1 - i / 7.0) for i in range(n)),
        b"".join(struct.pack("<i", s) for s in slots),
        b"".join(struct.pack("<2f", 1 - i / 7.0, i / 7.0) for i in range(n)),
        b"".join(struct.pack("<i", s) for s in lightmap_slots),
    ]
    body = b"".join(files)
    if shares is None:
        # Shares proportional to each file's length, as the fuzz target splits its input.
        shares = [max(1, round(255 * len(f) / len(body))) for f in files]
    return bytes(shares) + body


def tga(width, height, depth, image_type, pixels, id_length=0):
    header = struct.pack("<BBB5sHHhhBB", id_length, 0, image_type, b"\0" * 5, 0, 0, width, height, depth, 0)
    return header + pixels


def main():
    save("geometry", "one-batch", geometry_seed([0] * 6, [0] * 6))
    save("geometry", "two-batches", geometry_seed([0] * 6 + [1] * 3, [0] * 9))
    save("geometry", "many-runs", geometry_seed([0, 1] * 6, [0, 1, 2] * 4))
    save("geometry", "out-of-range", geometry_seed([300, -5, 0, 0, 7, 7], [9, -1, 0, 0, 0, 0]))
    save("geometry", "missing-files", geometry_seed([0] * 3, [0] * 3, shares=[255, 0, 0, 0, 0, 0, 0]))
    save("tga", "rgb24-4x4", tga(4, 4, 24, 2, bytes(range(48))))
    save("tga", "rgba32-2x2", tga(2, 2, 32, 2, bytes(range(16))))
    save("tga", "grey8-3x3", tga(3, 3, 8, 3, bytes(range(9))))
    save("tga", "grey16-2x2", tga(2, 2, 16, 3, bytes(range(8))))
    save("tga", "rgb16-2x2", tga(2, 2, 16, 2, bytes(range(8))))
    save("tga", "rgb15-2x2", tga(2, 2, 15, 2, bytes(range(8))))
    save("tga", "with-id", tga(2, 2, 24, 2, bytes(range(15)), id_length=3))
    save("tga", "short-pixels", tga(8, 8, 24, 2, bytes(10)))
    save("tga", "rle", tga(2, 2, 24, 10, bytes(12)))
    save("tga", "huge", tga(32767, 32767, 32, 2, b""))
    save("tga", "negative", tga(-4, 4, 24, 2, bytes(48)))
    save("tga", "depth-odd", tga(2, 2, 12, 2, bytes(8)))


if __name__ == "__main__":
    main()
