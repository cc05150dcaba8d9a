#!/usr/bin/env python3
"""Builds the directory pairs the bench times tavorin on.

    gen_tree.py tree  ROOT [--files N] [--dirs N] [--differ FRACTION] [--seed S]
    gen_tree.py flat  ROOT --entries N
    gen_tree.py big   ROOT [--mib N]
    gen_tree.py deep  ROOT [--levels N]

Each makes ROOT/A and ROOT/B. Entries that are alike on both sides get the same bytes and
the same modification time (whole, even seconds), so that they compare equal.
"""

import argparse
import os
import random
import shutil

BASE_TIME = 1_600_000_000  # September 2020


def _write(path, data, mtime):
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def tree(root, files=100_000, dirs=5_000, differ=0.01, seed=1):
    """files spread over dirs directories two levels deep; a fraction `differ` of the files
    differs between A and B: a third in size, a third in one byte at equal size and time, a
    third in time only (equal bytes)."""
    rng = random.Random(seed)
    top = max(1, int(round(dirs ** 0.5 / 1.4)))
    per_top = max(1, dirs // top - 1)
    paths = []
    for i in range(top):
        paths.append(f"d{i:03d}")
        for j in range(per_top):
            paths.append(f"d{i:03d}/s{j:03d}")
            if len(paths) >= dirs:
                break
        if len(paths) >= dirs:
            break
    for side in "AB":
        for p in paths:
            os.makedirs(os.path.join(root, side, p), exist_ok=True)

    # A small pool of contents, so that generating stays fast; sizes 0 B to 4 KiB.
    pool = [rng.randbytes(rng.randrange(0, 4097)) for _ in range(512)]
    different = set(rng.sample(range(files), int(files * differ)))
    for n in range(files):
        d = paths[n % len(paths)]
        name = f"file{n:06d}.dat"
        data = pool[rng.randrange(len(pool))]
        mtime = BASE_TIME + 2 * rng.randrange(10_000_000)
        a = os.path.join(root, "A", d, name)
        b = os.path.join(root, "B", d, name)
        _write(a, data, mtime)
        if n not in different:
            _write(b, data, mtime)
        elif n % 3 == 0:
            _write(b, data + b"x", mtime)
        elif n % 3 == 1 and data:
            changed = bytearray(data)
            changed[len(changed) // 2] ^= 0x01
            _write(b, bytes(changed), mtime)
        else:
            _write(b, data, mtime + 2)


def flat(root, entries):
    """One directory of `entries` empty files on each side, alike."""
    for side in "AB":
        d = os.path.join(root, side)
        os.makedirs(d, exist_ok=True)
        for n in range(entries):
            p = os.path.join(d, f"entry{n:07d}")
            with open(p, "wb"):
                pass
            t = BASE_TIME + 2 * (n % 1_000_000)
            os.utime(p, (t, t))


def big(root, mib=1024, seed=1):
    """One file of `mib` MiB of random bytes in A, an identical copy in B, same time."""
    rng = random.Random(seed)
    for side in "AB":
        os.makedirs(os.path.join(root, side), exist_ok=True)
    a = os.path.join(root, "A", "f")
    b = os.path.join(root, "B", "f")
    chunk = rng.randbytes(1 << 20)
    with open(a, "wb") as f:
        for i in range(mib):
            # Vary each MiB a little so that no two blocks are alike.
            f.write(i.to_bytes(8, "little") + chunk[8:])
    shutil.copyfile(a, b)
    for p in (a, b):
        os.utime(p, (BASE_TIME, BASE_TIME))


def deep(root, levels=20_000):
    """A chain of `levels` directories named d on each side, each level opened from the one
    above (the whole path is too long to pass), with a file x at the bottom that differs in
    size."""
    for side, data in (("A", b"one\n"), ("B", b"other\n")):
        path = os.path.join(root, side)
        if os.path.exists(path):
            remove_deep(path)
        os.makedirs(path)
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(levels):
            os.mkdir("d", dir_fd=fd)
            next_fd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = next_fd
        out = os.open("x", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(out, data)
        os.close(out)
        os.close(fd)


def remove_deep(path):
    """Removes a tree made by deep() one level at a time, bottom up."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    depth = 0
    while True:
        try:
            next_fd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        except FileNotFoundError:
            break
        os.close(fd)
        fd = next_fd
        depth += 1
    try:
        os.unlink("x", dir_fd=fd)
    except FileNotFoundError:
        pass
    for _ in range(depth):
        parent = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        os.rmdir("d", dir_fd=parent)
        fd = parent
    os.close(fd)
    os.rmdir(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="kind", required=True)
    t = sub.add_parser("tree")
    t.add_argument("root")
    t.add_argument("--files", type=int, default=100_000)
    t.add_argument("--dirs", type=int, default=5_000)
    t.add_argument("--differ", type=float, default=0.01)
    t.add_argument("--seed", type=int, default=1)
    f = sub.add_parser("flat")
    f.add_argument("root")
    f.add_argument("--entries", type=int, required=True)
    g = sub.add_parser("big")
    g.add_argument("root")
    g.add_argument("--mib", type=int, default=1024)
    d = sub.add_parser("deep")
    d.add_argument("root")
    d.add_argument("--levels", type=int, default=20_000)
    args = ap.parse_args()
    if args.kind == "tree":
        tree(args.root, args.files, args.dirs, args.differ, args.seed)
    elif args.kind == "flat":
        flat(args.root, args.entries)
    elif args.kind == "big":
        big(args.root, args.mib)
    else:
        deep(args.root, args.levels)


if __name__ == "__main__":
    main()
