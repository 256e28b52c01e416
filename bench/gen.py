#!/usr/bin/env python3
"""Deterministic test data for bench/run (the same bytes on every machine).

usage: gen.py text  FILE BYTES      realistic text lines: about 60 bytes on
                                    average, some tabs, half the lines CRLF,
                                    a few blank ones
       gen.py long  FILE BYTES      lines of 10,000 bytes (and LF)
       gen.py many  DIR COUNT BYTES COUNT files of BYTES bytes of text lines
"""
import os
import random
import sys

SEED = 20240611


def vocabulary(rng):
    """A few thousand made-up words with an English-like spread of lengths."""
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [12, 9, 8, 8, 7, 7, 6, 6, 6, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1]
    words = []
    for _ in range(4000):
        n = min(rng.choice((1, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 12)), 12)
        words.append("".join(rng.choices(letters, weights, k=n)))
    words += ["=", "{", "}", "//", "#", "-", "0", "1", "42", "TODO:", "return", "if", "(x)"]
    return [w.encode() for w in words]


def textlines(rng, size):
    """Yields chunks of text lines until size bytes have been produced.
    The last line always ends with a line feed."""
    words = vocabulary(rng)
    out = bytearray()
    total = 0
    rand = rng.random
    choices = rng.choices
    randint = rng.randint
    while total < size:
        r = rand()
        if r < 0.03:
            line = b""                                   # blank
        else:
            indent = b"\t" * randint(1, 3) if r < 0.33 else b""
            k = randint(4, 16)                           # about 10 words of 6 bytes
            ws = choices(words, k=k)
            if rand() < 0.10:                            # a tab inside the line
                ws[randint(0, k - 1)] += b"\t"
            line = indent + b" ".join(ws)
        line += b"\r\n" if rand() < 0.5 else b"\n"
        out += line
        if len(out) >= 1 << 20:
            total += len(out)
            yield bytes(out)
            out.clear()
    if out:
        yield bytes(out)


def write_text(path, size, seed=SEED):
    rng = random.Random(seed)
    with open(path, "wb") as f:
        for chunk in textlines(rng, size):
            f.write(chunk)


def write_long(path, size):
    """Lines of exactly 10,000 bytes before the LF: words, spaces, some tabs."""
    rng = random.Random(SEED + 1)
    words = vocabulary(rng)
    with open(path, "wb") as f:
        total = 0
        while total < size:
            parts = []
            n = 0
            while n < 10000:
                w = rng.choice(words)
                sep = b"\t" if rng.random() < 0.05 else b" "
                parts.append(w + sep)
                n += len(w) + 1
            line = b"".join(parts)[:10000] + b"\n"
            f.write(line)
            total += len(line)


def write_many(folder, count, size):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        path = os.path.join(folder, f"f{i:04d}.txt")
        rng = random.Random(SEED + 100 + i)
        data = b"".join(textlines(rng, size))
        # Exactly size bytes, still ending in a line feed.
        data = data[:size - 1] + b"\n"
        with open(path, "wb") as f:
            f.write(data)


def main(argv):
    if len(argv) >= 3 and argv[0] == "text":
        write_text(argv[1], int(argv[2]))
    elif len(argv) >= 3 and argv[0] == "long":
        write_long(argv[1], int(argv[2]))
    elif len(argv) >= 4 and argv[0] == "many":
        write_many(argv[1], int(argv[2]), int(argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
