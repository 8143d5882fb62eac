#!/usr/bin/env python3
"""The back-up benchmark: the time of "velmora-maint -g -rename" on the five
release files of a realistic installation (38 MiB in all), for two builds
side by side in interleaved rounds, on the build tree's disk and on
a tmpfs. Prints the median per build and place, and the ratio.

With --trace, runs the program under strace once for -rename and once for
-revert, on small files, and checks the order of the calls that make a copy
durable: the temporary's fsync before its rename, the folder's fsync after
it, and a back-up deleted only after both (a CTest test on Linux).

Every run is in the tests' sandbox (tests/sandbox.sh): the script runs
itself inside it, with a writable folder on the build tree's disk
(build/bench/disk) and the sandbox's scratch tmpfs as the two places. The
builds it compares must lie outside /tmp, which the sandbox hides. With
--place DIR, --trace lays its installation in DIR and runs where it is
called: DIR is the scratch folder of a sandbox the caller made (the CTest
test's).

Usage: bench/copies.py [--rounds N] [--before PROGRAM] [--after PROGRAM] [--trace [--place DIR]]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.path.join(ROOT, "build", "linux", "velmora-maint")
SANDBOX = os.path.join(ROOT, "tests", "sandbox.sh")
DISK = os.path.join(ROOT, "build", "bench", "disk")
SCRATCH = os.path.join(ROOT, "build", "bench", "scratch")
SIZES = [
    ("Velmora.exe", 30 << 20),
    ("Zorvent.exe", 8 << 20),
    ("Quibra.txt", 50 << 10),
    ("TandorUp.cfg", 4 << 10),
    ("Tandor.inf", 2 << 10),
]


def lay_installation(top, scale=1):
    """A game folder with its five release files (their sizes divided by
    `scale`), and a hive recording it."""
    game = os.path.join(top, "game")
    key = os.path.join(top, "hive", "HKEY_LOCAL_MACHINE", "Software", "Morlek", "Velmora")
    os.makedirs(game)
    os.makedirs(key)
    with open(os.path.join(key, "installed_to"), "wb") as out:
        out.write(b"REG_SZ\n" + game.encode() + b"/\0")
    for name, size in SIZES:
        with open(os.path.join(game, name), "wb") as out:
            out.write(os.urandom(max(1, size // scale)))
    return game, os.path.join(top, "hive")


def run(program, hive, arguments, prefix=()):
    env = dict(os.environ, VELMORA_REGISTRY=hive)
    return subprocess.run(list(prefix) + [program] + arguments, env=env, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)


def time_backups(programs, place, rounds):
    top = tempfile.mkdtemp(prefix="velmora-copies-", dir=place)
    try:
        _, hive = lay_installation(top)
        times = {label: [] for label in programs}
        for label, program in programs.items():  # warm-up: the back-ups exist from here on
            run(program, hive, ["-g", "-rename"])
        for _ in range(rounds):
            for label, program in programs.items():
                start = time.perf_counter()
                run(program, hive, ["-g", "-rename"])
                times[label].append(time.perf_counter() - start)
        return {label: statistics.median(values) for label, values in times.items()}
    finally:
        shutil.rmtree(top)


def check_trace(program, place):
    top = tempfile.mkdtemp(prefix="velmora-trace-", dir=place)
    ok = True
    try:
        _, hive = lay_installation(top, scale=256)  # the order of calls is what counts
        for arguments in (["-g", "-rename"], ["-g", "-revert"]):
            log = os.path.join(top, "trace.txt")
            run(program, hive, arguments,
                ["strace", "-o", log, "-e", "trace=openat,fsync,close,renameat,renameat2,unlinkat"])
            with open(log) as trace:
                lines = [line.strip() for line in trace]
            synced = set()        # descriptors fsync'd since they were opened
            temporaries = {}      # descriptor of each open temporary
            pending = None        # the rename whose folder fsync is awaited
            durable = set()       # targets whose rename is durable
            renames = 0
            renamed_targets = []
            for line in lines:
                opened = re.match(r'openat\(\d+, "([^"]+)", [^)]*O_CREAT[^)]*\)\s+=\s+(\d+)', line)
                if opened:
                    temporaries[opened.group(2)] = opened.group(1)
                    synced.discard(opened.group(2))
                fsync = re.match(r"fsync\((\d+)\)\s+=\s+0", line)
                if fsync:
                    synced.add(fsync.group(1))
                    if pending is not None and fsync.group(1) not in temporaries:
                        durable.add(pending)
                        pending = None
                closed = re.match(r"close\((\d+)\)", line)
                if closed and closed.group(1) in temporaries:
                    if closed.group(1) not in synced:
                        print("  closed %s unsynced" % temporaries[closed.group(1)])
                        ok = False
                    del temporaries[closed.group(1)]
                renamed = re.match(r'renameat2?\(\d+, "([^"]+)", \d+, "([^"]+)"', line)
                if renamed:
                    renames += 1
                    pending = renamed.group(2)
                    renamed_targets.append(pending)
                deleted = re.match(r'unlinkat\([^,]+, "(?:[^"]*/)?([^"/]+\.old)", 0\)\s+=\s+0', line)
                if deleted:
                    release = [n for n, _ in SIZES if n.split(".")[0] == deleted.group(1)[:-4]][0]
                    if release not in durable:
                        print("  %s deleted before %s was durable" % (deleted.group(1), release))
                        ok = False
            if renames != len(SIZES):
                print("  %d renames, not %d" % (renames, len(SIZES)))
                ok = False
            for target in renamed_targets:
                if target not in durable:
                    print("  the folder was not synced after the rename to %s" % target)
                    ok = False
            print("%s: %d copies renamed into place; fsync of each temporary before its rename, "
                  "of the folder after it, back-ups deleted after both: %s"
                  % (" ".join(arguments), renames, "held" if ok else "BROKEN"))
    finally:
        shutil.rmtree(top)
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--before", help="the build to compare with")
    parser.add_argument("--after", default=PROGRAM)
    parser.add_argument("--trace", action="store_true")
    parser.add_argument("--place", help="where --trace lays its installation (default: build/bench/disk, in a sandbox of its own)")
    args = parser.parse_args()
    if os.environ.get("VELMORA_COPIES_INSIDE") != "1" and not (args.trace and args.place):
        for folder in (DISK, SCRATCH):
            os.makedirs(folder, exist_ok=True)
        argv = ["sh", SANDBOX, "--writable", DISK, SCRATCH, sys.executable, os.path.abspath(__file__)]
        sys.stdout.flush()
        return subprocess.run(argv + sys.argv[1:], env=dict(os.environ, VELMORA_COPIES_INSIDE="1"),
                              check=False).returncode
    if args.trace:
        held = check_trace(args.after, args.place or DISK)
        print("=== fsync before each rename and each back-up deletion: %s" % ("held" if held else "BROKEN"))
        return 0 if held else 1
    programs = {"after": args.after}
    if args.before:
        programs = {"before": args.before, "after": args.after}
    print("five release files, %.1f MiB in all; median of %d rounds of -g -rename"
          % (sum(size for _, size in SIZES) / (1 << 20), args.rounds))
    for place in (DISK, SCRATCH):
        medians = time_backups(programs, place, args.rounds)
        figures = "  ".join("%s %.3f s" % item for item in medians.items())
        ratio = ""
        if "before" in medians:
            ratio = "  after/before %.2f" % (medians["after"] / medians["before"])
        print("%-40s %s%s" % (place, figures, ratio))
    return 0


if __name__ == "__main__":
    sys.exit(main())
