#!/usr/bin/env python3
"""Writes the binary work-file fixtures of tests/decks from the readable table
tests/data/workfiles/fixtures.txt: each file either holds a given text, or is a
work file that tarvek writes for a deck of tests/data/workfiles, damaged as the
table says (cut short, an integer of a record or a few bytes changed).

    make_workfiles.py TARVEK            write the fixtures into tests/decks
    make_workfiles.py TARVEK --check    compare them with the committed ones
                                        (status 1 on a difference)
"""
import argparse
import os
import shlex
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "data", "workfiles")
DECKS = os.path.join(ROOT, "tests", "decks")


def parse(path):
    """The blocks of the table: [(target, [(step, args), ...]), ...]."""
    blocks = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if not line[0].isspace():
                blocks.append((line.strip(), []))
                continue
            if not blocks:
                sys.exit("%s:%d: a step before the first file" % (path, number))
            words = shlex.split(line)
            blocks[-1][1].append((words[0], words[1:], number))
    return blocks


def run_deck(tarvek, deck, cache):
    """The directory where tarvek ran DECK (one run per deck)."""
    if deck not in cache:
        work = tempfile.mkdtemp(prefix="tarvek-workfiles-")
        env = dict(os.environ, logfile=os.path.join(work, "logfile"))
        with open(os.path.join(DATA, deck), "rb") as stdin, \
                open(os.path.join(work, "report"), "wb") as stdout:
            status = subprocess.call([tarvek], stdin=stdin, stdout=stdout, cwd=work, env=env)
        if status != 0:
            sys.exit("tarvek ended with status %d on %s (report in %s)" % (status, deck, work))
        cache[deck] = work
    return cache[deck]


def payload_offset(data, record):
    """The file offset of the payload of record RECORD (from 1)."""
    pos = 0
    for _ in range(record - 1):
        (count,) = struct.unpack_from("<i", data, pos)
        pos += 4 + count + 4
    struct.unpack_from("<i", data, pos)  # the record must exist
    return pos + 4


def make(steps, tarvek, cache, where):
    data = b""
    for step, args, number in steps:
        here = "%s (table line %d)" % (where, number)
        if step == "text" and len(args) == 1:
            data = (args[0] + "\n").encode()
        elif step == "run" and len(args) == 2:
            with open(os.path.join(run_deck(tarvek, args[0], cache), args[1]), "rb") as f:
                data = f.read()
        elif step == "truncate" and len(args) == 1:
            data = data[: int(args[0])]
        elif step == "int" and len(args) == 3:
            at = payload_offset(data, int(args[0])) + int(args[1])
            data = data[:at] + struct.pack("<i", int(args[2])) + data[at + 4:]
        elif step == "bytes" and len(args) >= 2:
            at = int(args[0])
            patch = bytes(int(h, 16) for h in args[1:])
            data = data[:at] + patch + data[at + len(patch):]
        else:
            sys.exit("%s: cannot read the step %s %s" % (here, step, " ".join(args)))
    return data


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("tarvek", help="the tarvek executable")
    ap.add_argument("--check", action="store_true",
                    help="compare with the committed files instead of writing them")
    a = ap.parse_args(argv)
    tarvek = os.path.abspath(a.tarvek)
    cache = {}
    differ = 0
    try:
        for target, steps in parse(os.path.join(DATA, "fixtures.txt")):
            data = make(steps, tarvek, cache, target)
            path = os.path.join(DECKS, target)
            if a.check:
                old = open(path, "rb").read() if os.path.exists(path) else None
                if old != data:
                    differ += 1
                    print("differs: tests/decks/%s (%s bytes made, %s committed)"
                          % (target, len(data), "no file" if old is None else len(old)))
            else:
                with open(path, "wb") as f:
                    f.write(data)
                print("wrote tests/decks/%s (%d bytes)" % (target, len(data)))
    finally:
        for work in cache.values():
            subprocess.call(["rm", "-rf", work])
    if a.check:
        print("%s work-file fixtures differ from the table" % differ if differ
              else "every work-file fixture is as the table makes it")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
