#!/usr/bin/env python3
"""The back-up benchmark: the time of "velmora-maint -g -rename" (the
back-up) and "-g -revert" (the restore) against `cp --reflink=auto`,
`cp --reflink=never` (each followed by `sync -f` of the folder, as the
program flushes its own) and the floor (bench/copy_floor.c: open, copy by
the best means, fsync, rename, folder fsync, nothing more), on tmpfs and on
ext4, XFS and btrfs images mounted through loop devices, for one 1 GiB
file and for five of 200 MiB, in interleaved rounds. Prints the median and
the range of each, the ratio of the back-up to cp+sync and the program's
peak memory, and writes them into bench/RESULTS.md with the date, the
commit and the machine. With --wine, also the Windows build's back-up
under Wine against `cmd /c copy` of the same files on the build tree's
disk.

With --trace, runs the program under strace once for -rename and once for
-revert, on small files, and checks the order of the calls that make a copy
durable: the temporary's fsync after its last data call (a clone, the
kernel's copy or a write) and before its rename, the folder's fsync after
it, and a back-up deleted only after both (a CTest test on Linux); where a
btrfs image can be mounted, once more on it, where the copies are clones.

Every run is in the tests' sandbox (tests/sandbox.sh): the script runs
itself inside it, with a writable folder on the build tree's disk
(build/bench/disk), which holds the images. The build it times must lie
outside /tmp, which the sandbox hides. With --place DIR, --trace lays its
installation in DIR and runs where it is called: DIR is the scratch folder
of a sandbox the caller made (the CTest test's).

Usage: bench/copies.py [--rounds N] [--after PROGRAM] [--only KIND,...|none] [--wine]
       bench/copies.py --trace [--place DIR]
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.path.join(ROOT, "build", "linux", "velmora-maint")
WIN_PROGRAM = os.path.join(ROOT, "build", "windows-x64", "velmora-maint.exe")
SANDBOX = os.path.join(ROOT, "tests", "sandbox.sh")
DISK = os.path.join(ROOT, "build", "bench", "disk")
SCRATCH = os.path.join(ROOT, "build", "bench", "scratch")
FLOOR = os.path.join(ROOT, "build", "bench", "copy_floor")
RESULTS = os.path.join(ROOT, "bench", "RESULTS.md")
SECTION = os.path.join(DISK, "copies-section.md")
WINE_SECTION = os.path.join(DISK, "copies-wine-section.md")
WINE_PREFIX = os.path.join(ROOT, "build", "windows-x64", "wineprefix")
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
RELEASE_NAMES = ["Velmora.exe", "Zorvent.exe", "Quibra.txt", "TandorUp.cfg", "Tandor.inf"]
# A realistic installation, for --trace.
SIZES = [
    ("Velmora.exe", 30 << 20),
    ("Zorvent.exe", 8 << 20),
    ("Quibra.txt", 50 << 10),
    ("TandorUp.cfg", 4 << 10),
    ("Tandor.inf", 2 << 10),
]
# The two sets timed: a game's one large exe, and five large files.
SETS = [
    ("one 1 GiB file", [("Velmora.exe", 1 << 30)]),
    ("five of 200 MiB", [(name, 200 << 20) for name in RELEASE_NAMES]),
]
KINDS = ["tmpfs", "ext4", "xfs", "btrfs"]
IMAGE_MIB = 5 << 10  # the files, their back-ups, the cp targets and a temporary, with room


def write_record(hive, game):
    key = os.path.join(hive, "HKEY_LOCAL_MACHINE", "Software", "Morlek", "Velmora")
    os.makedirs(key, exist_ok=True)
    with open(os.path.join(key, "installed_to"), "wb") as out:
        out.write(b"REG_SZ\n" + game.encode() + b"/\0")


def lay_files(game, sizes, scale=1):
    """The release files, random bytes of the sizes given (divided by `scale`)."""
    chunk = os.urandom(1 << 20)
    for name, size in sizes:
        size = max(1, size // scale)
        with open(os.path.join(game, name), "wb") as out:
            while size > 0:
                out.write(chunk[:min(size, len(chunk))])
                size -= len(chunk)
                chunk = chunk[1:] + chunk[:1]  # no two blocks the same: nothing to deduplicate


def lay_installation(top, scale=1):
    """A game folder with its five release files (their sizes divided by
    `scale`), and a hive recording it."""
    game = os.path.join(top, "game")
    os.makedirs(game)
    hive = os.path.join(top, "hive")
    write_record(hive, game)
    lay_files(game, SIZES, scale)
    return game, hive


def run(program, hive, arguments, prefix=()):
    env = dict(os.environ, VELMORA_REGISTRY=hive)
    return subprocess.run(list(prefix) + [program] + arguments, env=env, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)


def mount_place(kind, folder, image):
    """The file system `kind` mounted at `folder` (an image for all but
    tmpfs); False where it cannot be had here."""
    os.makedirs(folder, exist_ok=True)
    if kind == "tmpfs":
        command = ["mount", "-t", "tmpfs", "-o", "size=%dm" % IMAGE_MIB, "velmora-copies", folder]
    else:
        with open(image, "wb") as out:
            out.truncate(IMAGE_MIB << 20)
        tool = {"ext4": ["mkfs.ext4", "-q", "-F"], "xfs": ["mkfs.xfs", "-q", "-f"],
                "btrfs": ["mkfs.btrfs", "-q", "-f"]}[kind]
        if shutil.which(tool[0]) is None or subprocess.run(
                tool + [image], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            return False
        command = ["mount", "-o", "loop", image, folder]
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def unmount_place(folder, image):
    subprocess.run(["umount", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if image and os.path.exists(image):
        os.remove(image)


def peak_memory(argv, env):
    """The peak resident memory of one run, in MiB (/usr/bin/time)."""
    report = os.path.join(DISK, "time.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, env=env, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with open(report) as f:
            return int(f.read().strip().splitlines()[-1]) / 1024.0
    except (OSError, ValueError, IndexError):
        return float("nan")


def time_set(program, game, hive, names, rounds):
    """Interleaved rounds of each tool on the files `names` in `game`; the
    times of each, and the program's peak memory."""
    env = dict(os.environ, VELMORA_REGISTRY=hive)
    def cp(mode):
        script = " && ".join("cp --reflink=%s %s %s.cp" % (mode, n, n) for n in names)
        return ["sh", "-c", script + " && sync -f .", "cp"]
    tools = {
        "back-up": [program, "-g", "-rename"],
        "restore": [program, "-g", "-revert"],
        "cp --reflink=auto + sync": cp("auto"),
        "cp --reflink=never + sync": cp("never"),
        "floor": [FLOOR, ".", "cp"] + names,  # over the same targets as cp's
    }
    times = {tool: [] for tool in tools}
    run(program, hive, ["-g", "-rename"])  # warm-up: the back-ups exist from here on
    order = list(tools)
    for round_index in range(rounds):
        # The restore follows its back-up, which it deletes; the others turn.
        others = [t for t in order if t not in ("back-up", "restore")]
        shift = round_index % (len(others) + 1)
        sequence = others[:shift] + ["back-up", "restore"] + others[shift:]
        for tool in sequence:
            start = time.perf_counter()
            subprocess.run(tools[tool], cwd=game, env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=600)
            times[tool].append(time.perf_counter() - start)
    memory = peak_memory(tools["back-up"], env)
    for name in names:  # the back-ups and files match: nothing was cut
        with open(os.path.join(game, name), "rb") as a, \
                open(os.path.join(game, name.split(".")[0] + ".old"), "rb") as b:
            while True:
                x, y = a.read(1 << 20), b.read(1 << 20)
                if x != y:
                    sys.exit("=== %s and its back-up differ" % name)
                if not x:
                    break
    return times, memory


def figure(values):
    return "%.3f (%.3f–%.3f)" % (statistics.median(values), min(values), max(values))


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d CPUs, Linux %s" % (cpu, os.cpu_count(), platform.release())


def commit():
    try:
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode().strip()
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.strip()
        return head + (" with changes" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def measure(program, rounds, kinds):
    lines = []
    def say(text=""):
        print(text)
        sys.stdout.flush()
        lines.append(text)
    say("Seconds, median (least–most) of %d interleaved rounds; each cp is followed by "
        "`sync -f` of the folder." % rounds)
    say()
    say("| file system | files | tool | seconds | × cp --reflink=auto + sync | peak MiB |")
    say("|---|---|---|---|---|---|")
    verdicts = []
    for kind in kinds:
        folder = os.path.join(DISK, "place-" + kind)
        image = None if kind == "tmpfs" else os.path.join(DISK, kind + ".img")
        if not mount_place(kind, folder, image):
            say("| %s | | cannot be mounted here | | | |" % kind)
            continue
        try:
            for label, sizes in SETS:
                game = os.path.join(folder, "game")
                hive = os.path.join(folder, "hive")
                os.makedirs(game)
                write_record(hive, game)
                lay_files(game, sizes)
                names = [name for name, _ in sizes]
                times, memory = time_set(program, game, hive, names, rounds)
                base = statistics.median(times["cp --reflink=auto + sync"])
                for tool, values in times.items():
                    ratio = statistics.median(values) / base
                    say("| %s | %s | %s | %s | %.2f | %s |" % (
                        kind, label, tool, figure(values), ratio,
                        "%.1f" % memory if tool == "back-up" else ""))
                bound = 3.0 if kind in ("xfs", "btrfs") else 1.1
                ratio = statistics.median(times["back-up"]) / base
                verdicts.append("%s, %s: back-up %.2f× cp+sync (at most %.1f×: %s)" % (
                    kind, label, ratio, bound, "met" if ratio <= bound else "NOT MET"))
                shutil.rmtree(game)
                shutil.rmtree(hive)
        finally:
            unmount_place(folder, image)
    say()
    for verdict in verdicts:
        say("- " + verdict)
    return lines


# The orders of the three tools timed under Wine, a round each: every tool
# comes first, second and last twice, and follows each other tool twice.
# A run pays for what the one before it left to the disk, and a back-up,
# which flushes, pays most right after a `sync` (the `copy + sync` run):
# there it took well over the time it took right after a plain `copy`, and
# a plain rotation of the three puts it there in two rounds of three.
BALANCED_ORDERS = [(0, 1, 2), (1, 2, 0), (2, 0, 1), (0, 2, 1), (1, 0, 2), (2, 1, 0)]


def measure_wine(rounds):
    """The Windows build's back-up under Wine against `cmd /c copy` of the
    same files, on the build tree's disk, in whole cycles of the balanced
    orders."""
    rounds = -(-rounds // len(BALANCED_ORDERS)) * len(BALANCED_ORDERS)
    env = dict(os.environ, WINEPREFIX=WINE_PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    os.makedirs(WINE_PREFIX, exist_ok=True)
    subprocess.run([WINE, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    out = ["Under Wine, on the build tree's disk; seconds, median (least–most) of %d interleaved "
           "rounds, in orders where each tool follows each other equally often, each round after "
           "a `sync -f` of the folder. `cmd /c copy` flushes nothing; the program flushes each "
           "copy, so `copy` followed by `sync -f` of the folder is timed too." % rounds, "",
           "| files | tool | seconds | × cmd /c copy | × cmd /c copy + sync |",
           "|---|---|---|---|---|"]
    for label, sizes in SETS:
        game = os.path.join(DISK, "wine-game")
        shutil.rmtree(game, ignore_errors=True)
        os.makedirs(game)
        lay_files(game, sizes)
        windows_game = "Z:" + game.replace("/", "\\")
        subprocess.run([WINE, "reg", "add", "HKLM\\Software\\Morlek\\Velmora", "/v", "installed_to",
                        "/t", "REG_SZ", "/d", windows_game + "\\", "/f", "/reg:32"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        copies = " & ".join("copy /y %s\\%s %s\\%s.cpy" % (windows_game, n, windows_game, n.split(".")[0])
                            for n, _ in sizes)
        tools = {"back-up": [WINE, WIN_PROGRAM, "-g", "-rename"],
                 "cmd /c copy": [WINE, "cmd", "/c", copies],
                 "cmd /c copy + sync": ["sh", "-c", '"$0" cmd /c "$1" && sync -f "$2"', WINE, copies,
                                        game]}
        times = {tool: [] for tool in tools}
        for tool in tools:  # warm-up: Wine's own start, the targets there
            subprocess.run(tools[tool], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for round_index in range(rounds):
            order = [list(tools)[i] for i in BALANCED_ORDERS[round_index % len(BALANCED_ORDERS)]]
            # Untimed: the round starts with nothing of the last one unwritten.
            subprocess.run(["sync", "-f", game], check=False)
            for tool in order:
                start = time.perf_counter()
                subprocess.run(tools[tool], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                times[tool].append(time.perf_counter() - start)
        base = statistics.median(times["cmd /c copy"])
        synced = statistics.median(times["cmd /c copy + sync"])
        for tool, values in times.items():
            out.append("| %s | %s | %s | %.2f | %.2f |" % (
                label, tool, figure(values), statistics.median(values) / base,
                statistics.median(values) / synced))
        for name, _ in sizes:
            with open(os.path.join(game, name), "rb") as a, \
                    open(os.path.join(game, name.split(".")[0] + ".old"), "rb") as b:
                if a.read() != b.read():
                    sys.exit("=== %s and its back-up differ under Wine" % name)
        shutil.rmtree(game)
    subprocess.run([WINESERVER, "-k"], env=env, check=False)
    return "\n".join(out)


def write_results(name, title, lines):
    """Puts one section of this benchmark into bench/RESULTS.md, the others left as they are."""
    section = ["## %s" % title, "",
               "%s, commit %s, %s." % (datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
                                       commit(), machine()), ""] + lines
    replace_section(RESULTS, name, "\n".join(section))


def replace_section(path, name, text):
    begin, end = "<!-- %s: begin -->" % name, "<!-- %s: end -->" % name
    try:
        with open(path) as f:
            content = f.read()
    except OSError:
        content = ("# Benchmark results\n\nWritten by the benchmarks themselves (bench/copies.py, "
                   "bench/bench.py): never by hand.\n")
    block = "%s\n%s\n%s" % (begin, text, end)
    if begin in content and end in content:
        content = content[:content.index(begin)] + block + content[content.index(end) + len(end):]
    else:
        content = content.rstrip("\n") + "\n\n" + block + "\n"
    with open(path, "w") as f:
        f.write(content)


# The calls that write a temporary's data.
DATA_CALL = re.compile(r"(?:ioctl\((\d+), [^,]*FICLONE|copy_file_range\(\d+, [^,]+, (\d+),|write\((\d+),)[^=]*=\s+(\d+)")


def check_trace(program, place, expect_clones=False):
    top = tempfile.mkdtemp(prefix="velmora-trace-", dir=place)
    ok = True
    try:
        _, hive = lay_installation(top, scale=256)  # the order of calls is what counts
        for arguments in (["-g", "-rename"], ["-g", "-revert"]):
            log = os.path.join(top, "trace.txt")
            run(program, hive, arguments,
                ["strace", "-o", log, "-e",
                 "trace=openat,fsync,close,renameat,renameat2,unlinkat,ioctl,copy_file_range,write"])
            with open(log) as trace:
                lines = [line.strip() for line in trace]
            synced = set()        # descriptors fsync'd since their last data call
            temporaries = {}      # descriptor of each open temporary
            pending = None        # the rename whose folder fsync is awaited
            durable = set()       # targets whose rename is durable
            renames = 0
            clones = 0
            renamed_targets = []
            for line in lines:
                opened = re.match(r'openat\(\d+, "([^"]+)", [^)]*O_CREAT[^)]*\)\s+=\s+(\d+)', line)
                if opened:
                    temporaries[opened.group(2)] = opened.group(1)
                    synced.discard(opened.group(2))
                data = DATA_CALL.match(line)
                if data:
                    fd = data.group(1) or data.group(2) or data.group(3)
                    if fd in temporaries:
                        synced.discard(fd)
                        if data.group(1) and data.group(4) == "0":
                            clones += 1
                fsync = re.match(r"fsync\((\d+)\)\s+=\s+0", line)
                if fsync:
                    synced.add(fsync.group(1))
                    if pending is not None and fsync.group(1) not in temporaries:
                        durable.add(pending)
                        pending = None
                closed = re.match(r"close\((\d+)\)", line)
                if closed and closed.group(1) in temporaries:
                    if closed.group(1) not in synced:
                        print("  closed %s unsynced since its last data" % temporaries[closed.group(1)])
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
            if expect_clones and clones != len(SIZES):
                print("  %d clones, not %d" % (clones, len(SIZES)))
                ok = False
            print("%s%s: %d copies renamed into place, %d of them clones; fsync of each temporary "
                  "after its data and before its rename, of the folder after it, back-ups deleted "
                  "after both: %s" % (" ".join(arguments), " on btrfs" if expect_clones else "",
                                      renames, clones, "held" if ok else "BROKEN"))
    finally:
        shutil.rmtree(top)
    return ok


def check_trace_on_clones(program, place):
    """The same order on btrfs, where every copy is a clone; True where no
    image can be mounted here."""
    folder = os.path.join(place, "btrfs")
    image = os.path.join(place, "btrfs.img")
    global IMAGE_MIB
    IMAGE_MIB = 128
    if os.geteuid() != 0 or not mount_place("btrfs", folder, image):
        print("no btrfs image here: the order with clones is not traced")
        return True
    try:
        return check_trace(program, folder, expect_clones=True)
    finally:
        unmount_place(folder, image)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--after", default=PROGRAM, help="the build to time")
    parser.add_argument("--only", help="the file systems to time, of " + ",".join(KINDS) + ", or none")
    parser.add_argument("--wine", action="store_true", help="also the Windows build under Wine")
    parser.add_argument("--trace", action="store_true")
    parser.add_argument("--place", help="where --trace lays its installation (default: build/bench/disk, in a sandbox of its own)")
    args = parser.parse_args()
    if os.environ.get("VELMORA_COPIES_INSIDE") != "1" and not (args.trace and args.place):
        for folder in (DISK, SCRATCH):
            os.makedirs(folder, exist_ok=True)
        if not args.trace:
            subprocess.run(["cc", "-O2", "-o", FLOOR, os.path.join(ROOT, "bench", "copy_floor.c")],
                           check=True)
        argv = ["sh", SANDBOX, "--writable", DISK]
        if args.wine:
            os.makedirs(WINE_PREFIX, exist_ok=True)
            argv += ["--writable", WINE_PREFIX]
        argv += [SCRATCH, sys.executable, os.path.abspath(__file__)]
        sys.stdout.flush()
        status = subprocess.run(argv + sys.argv[1:], env=dict(os.environ, VELMORA_COPIES_INSIDE="1"),
                                check=False).returncode
        for name, title, path in (("copies", "Back-ups and restores (bench/copies.py)", SECTION),
                                  ("copies-wine", "Back-ups under Wine (bench/copies.py --wine)",
                                   WINE_SECTION)):
            if status == 0 and not args.trace and os.path.exists(path):
                with open(path) as f:
                    write_results(name, title, f.read().splitlines())
                os.remove(path)
                print("=== %s written into %s" % (name, os.path.relpath(RESULTS, ROOT)))
        return status
    if args.trace:
        place = args.place or DISK
        held = check_trace(args.after, place)
        held = check_trace_on_clones(args.after, place) and held
        print("=== fsync before each rename and each back-up deletion: %s" % ("held" if held else "BROKEN"))
        return 0 if held else 1
    kinds = [k for k in args.only.split(",") if k != "none"] if args.only else KINDS
    if kinds:
        lines = measure(os.path.abspath(args.after), args.rounds, kinds)
        with open(SECTION, "w") as f:
            f.write("\n".join(lines) + "\n")
    if args.wine:
        text = measure_wine(args.rounds)
        print(text)
        with open(WINE_SECTION, "w") as f:
            f.write(text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
