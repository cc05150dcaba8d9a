#!/usr/bin/env python3
"""Builds the directory pairs the bench times tavorin on.

    gen_tree.py tree     ROOT [--files N] [--dirs N] [--differ FRACTION] [--seed S]
    gen_tree.py flat     ROOT --entries N
    gen_tree.py big      ROOT [--mib N]
    gen_tree.py deep     ROOT [--levels N]
    gen_tree.py chains   ROOT [--chains N] [--levels N] [--files N]
    gen_tree.py balanced ROOT [--fanout N] [--depth N]
    gen_tree.py files    ROOT [--count N] [--mib N] [--first-byte]
    gen_tree.py empty    ROOT

Each makes ROOT/A and ROOT/B and prints (returns) the shape it made: the entries, directories
and regular files of one side, the pairs of regular files of one size at the same place, and
how many of those differ in their bytes. Entries that are alike on both sides get the same
bytes and the same modification time (whole, even seconds), so that they compare equal.
"""

import argparse
import dataclasses
import os
import random
import shutil
import subprocess
from concurrent.futures import ProcessPoolExecutor

BASE_TIME = 1_600_000_000  # September 2020
BASE_NS = (BASE_TIME * 1_000_000_000,) * 2

# Processes that make (and remove) the big trees side by side.
WORKERS = min(8, os.cpu_count() or 1)


@dataclasses.dataclass
class Shape:
    """What a generator made: entries, dirs and files count one side each; pairs are the
    regular files of one size at the same place on both sides, differ those of them whose bytes
    differ."""
    entries: int = 0
    dirs: int = 0
    files: int = 0
    pairs: int = 0
    differ: int = 0


def _parallel(function, tasks):
    """Runs function on each of tasks in WORKERS processes."""
    with ProcessPoolExecutor(WORKERS) as pool:
        list(pool.map(function, tasks))


def _empty_file(name, dir_fd, size=0):
    """Creates name in the directory dir_fd with `size` bytes and the base time."""
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=dir_fd)
    if size:
        os.write(fd, b"x" * size)
    os.utime(fd, ns=BASE_NS)
    os.close(fd)


def remove(root):
    """Removes ROOT and what is under it, the big directories of each side in parallel."""
    targets = []
    for side in ("A", "B"):
        path = os.path.join(root, side)
        if not os.path.isdir(path):
            continue
        with os.scandir(path) as it:
            names = [e.name for e in it if e.is_dir(follow_symlinks=False)]
        targets += [os.path.join(path, n) for n in names] if 1 < len(names) <= 64 else [path]
    running = []
    for target in targets:
        running.append(subprocess.Popen(["rm", "-rf", "--", target]))
        if len(running) >= WORKERS:
            running.pop(0).wait()
    for p in running:
        p.wait()
    subprocess.call(["rm", "-rf", "--", root])


def _write(path, data, mtime):
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def tree(root, files=100_000, dirs=5_000, differ=0.01, seed=1):
    """files spread over dirs directories two levels deep; a fraction `differ` of the files
    differs between A and B: a third in size, a third in one byte at equal size and time, a
    third in time only (equal bytes)."""
    rng = random.Random(seed)
    shape = Shape()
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
        shape.pairs += 1
        if n not in different:
            _write(b, data, mtime)
        elif n % 3 == 0:
            _write(b, data + b"x", mtime)
            shape.pairs -= 1
        elif n % 3 == 1 and data:
            changed = bytearray(data)
            changed[len(changed) // 2] ^= 0x01
            _write(b, bytes(changed), mtime)
            shape.differ += 1
        else:
            _write(b, data, mtime + 2)
    shape.dirs = len(set(paths))
    shape.files = files
    shape.entries = shape.dirs + files
    return shape


def _flat_side(task):
    d, entries = task
    os.makedirs(d, exist_ok=True)
    fd = os.open(d, os.O_RDONLY | os.O_DIRECTORY)
    for n in range(entries):
        f = os.open(f"entry{n:07d}", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd)
        t = BASE_TIME + 2 * (n % 1_000_000)
        os.utime(f, (t, t))
        os.close(f)
    os.close(fd)


def flat(root, entries):
    """One directory of `entries` empty files on each side, alike; the sides are made side by
    side (the entries of one directory are made one at a time, whatever the processes)."""
    _parallel(_flat_side, [(os.path.join(root, side), entries) for side in "AB"])
    return Shape(entries=entries, files=entries, pairs=entries)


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
    return Shape(entries=1, files=1, pairs=1)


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
    return Shape(entries=levels + 1, dirs=levels, files=1)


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


def _chain(task):
    """One chain of chains(): `levels` directories from ROOT/SIDE/NAME down, `files` files in
    each; the last file of the bottom level has one byte on side B."""
    path, side, levels, files = task
    os.makedirs(path)
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(levels):
        bottom = level == levels - 1
        for f in range(files):
            _empty_file(f"f{f}", fd, 1 if side == "B" and bottom and f == files - 1 else 0)
        if not bottom:
            os.mkdir("d", dir_fd=fd)
            next_fd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = next_fd
    os.close(fd)


def chains(root, chains=20, levels=500, files=9):
    """`chains` chains of `levels` nested directories on each side (c00/d/d/...), each directory
    holding `files` empty files, alike but for the last file at the bottom of each chain, which
    differs in size: 100,000 entries a side by default, a walk that can go only one level of a
    chain at a time."""
    _parallel(_chain, [(os.path.join(root, side, f"c{c:02d}"), side, levels, files)
                       for side in "AB" for c in range(chains)])
    dirs = chains * levels
    return Shape(entries=dirs * (1 + files), dirs=dirs, files=dirs * files,
                 pairs=dirs * files - chains)


def _balanced_subtree(task):
    """The directories under one top-level directory of balanced(): fanout sub-directories in
    each down to depth, fanout empty files in each of the lowest; on side B every 1,000th file
    (counted in the whole side) has one byte."""
    path, side, first, fanout, depth = task
    os.makedirs(path)

    def fill(fd, level, number):
        # number: the index of this directory among those of its level, for the file count.
        if level == depth - 1:
            for f in range(fanout):
                n = number * fanout + f
                _empty_file(f"f{f}", fd, 1 if side == "B" and n % 1000 == 999 else 0)
            return
        for d in range(fanout):
            os.mkdir(f"d{d}", dir_fd=fd)
            sub = os.open(f"d{d}", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            fill(sub, level + 1, number * fanout + d)
            os.close(sub)

    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    fill(fd, 1, first)
    os.close(fd)


def balanced(root, fanout=10, depth=6):
    """A tree of `fanout` entries in every directory on each side: directories down to depth - 1,
    empty files at depth (10 ** 6 files and 111,110 directories a side by default); alike but
    for every 1,000th file, which has one byte on side B."""
    _parallel(_balanced_subtree, [(os.path.join(root, side, f"d{d}"), side, d, fanout, depth)
                                  for side in "AB" for d in range(fanout)])
    files = fanout ** depth
    dirs = sum(fanout ** k for k in range(1, depth))
    differ = files // 1000
    return Shape(entries=dirs + files, dirs=dirs, files=files, pairs=files - differ)


def _mib_file(task):
    a, b, i, mib, chunk = task
    data = i.to_bytes(8, "little") + chunk[8:mib << 20]
    for p in (a, b):
        with open(p, "wb") as f:
            f.write(data)
        os.utime(p, (BASE_TIME, BASE_TIME))


def files(root, count=1000, mib=1, seed=1):
    """`count` files of `mib` MiB of random bytes in one directory on each side, alike (each
    file's first 8 bytes hold its number, so that no two are the same)."""
    rng = random.Random(seed)
    chunk = rng.randbytes(mib << 20)
    for side in "AB":
        os.makedirs(os.path.join(root, side), exist_ok=True)
    for i in range(count):
        name = f"file{i:04d}"
        _mib_file((os.path.join(root, "A", name), os.path.join(root, "B", name), i, mib, chunk))
    return Shape(entries=count, files=count, pairs=count)


def flip_first_bytes(root):
    """Changes the first byte of every file in ROOT/B, keeping its time: after files(), every
    pair differs in its first byte only."""
    d = os.path.join(root, "B")
    names = sorted(os.listdir(d))
    for name in names:
        p = os.path.join(d, name)
        st = os.stat(p)
        fd = os.open(p, os.O_RDWR)
        first = os.pread(fd, 1, 0)
        os.pwrite(fd, bytes([first[0] ^ 0xFF]), 0)
        os.close(fd)
        os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))
    return Shape(entries=len(names), files=len(names), pairs=len(names), differ=len(names))


def empty(root):
    """Two empty directories."""
    for side in "AB":
        os.makedirs(os.path.join(root, side), exist_ok=True)
    return Shape()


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
    c = sub.add_parser("chains")
    c.add_argument("root")
    c.add_argument("--chains", type=int, default=20)
    c.add_argument("--levels", type=int, default=500)
    c.add_argument("--files", type=int, default=9)
    b = sub.add_parser("balanced")
    b.add_argument("root")
    b.add_argument("--fanout", type=int, default=10)
    b.add_argument("--depth", type=int, default=6)
    m = sub.add_parser("files")
    m.add_argument("root")
    m.add_argument("--count", type=int, default=1000)
    m.add_argument("--mib", type=int, default=1)
    m.add_argument("--first-byte", action="store_true",
                   help="then change the first byte of each file on side B")
    e = sub.add_parser("empty")
    e.add_argument("root")
    args = ap.parse_args()
    if args.kind == "tree":
        shape = tree(args.root, args.files, args.dirs, args.differ, args.seed)
    elif args.kind == "flat":
        shape = flat(args.root, args.entries)
    elif args.kind == "big":
        shape = big(args.root, args.mib)
    elif args.kind == "deep":
        shape = deep(args.root, args.levels)
    elif args.kind == "chains":
        shape = chains(args.root, args.chains, args.levels, args.files)
    elif args.kind == "balanced":
        shape = balanced(args.root, args.fanout, args.depth)
    elif args.kind == "files":
        shape = files(args.root, args.count, args.mib)
        if args.first_byte:
            shape = flip_first_bytes(args.root)
    else:
        shape = empty(args.root)
    print(shape)


if __name__ == "__main__":
    main()
