#!/usr/bin/env python3
"""The purge benchmark: velmora-maint -g -root against the floor (bench/floor.c:
what the kernel must do per entry and nothing more), rm -rf, find -delete
and Python's shutil.rmtree, each on a tree generated fresh before every timed
run, in interleaved rounds. Prints, per tree shape and tool, the median of
the per-round ratios to rm -rf, the system calls per entry (strace -c -f) and
the peak memory (/usr/bin/time). With --wine, also the Windows build under
Wine against Wine's own "cmd /c rd /s /q". With --wine-calls, only the NT
calls per deleted file under Wine (WINEDEBUG=+relay on a small folder), the
program's beside cmd /c rd /s /q's.

Then the wide folder of 400,000 empty files on a tmpfs and on an ext4 image
(a loop device), the program against rm -rf and the floor, with the
program's peak memory. The figures go into bench/RESULTS.md with the date,
the commit and the machine (not with --smoke or --program).

Usage: bench/bench.py [--rounds N] [--scale F] [--shapes NAME,...|none] [--wide-files N] [--wine]
                      [--smoke] [--program EXE]
       bench/bench.py --wine-calls [--wine-program EXE]

Every run, the program's and each peer's alike, is in the tests' sandbox
(tests/sandbox.sh): the script builds what it needs, then runs itself
inside, with its trees in the sandbox's scratch tmpfs (build/bench/scratch;
drive Z: shows it to Wine) and, under Wine, the prefix writable, so the
ratios compare like with like. A build named with --program or
--wine-program must lie outside /tmp, which the sandbox hides.
"""

import argparse
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.path.join(ROOT, "build", "linux", "velmora-maint")
WIN_PROGRAM = os.path.join(ROOT, "build", "windows-x64", "velmora-maint.exe")
FLOOR = os.path.join(ROOT, "build", "bench", "floor")
SANDBOX = os.path.join(ROOT, "tests", "sandbox.sh")
SCRATCH = os.path.join(ROOT, "build", "bench", "scratch")
WINE_PREFIX = os.path.join(ROOT, "build", "windows-x64", "wineprefix")
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
CONTENT = b"v" * 100
DISK = os.path.join(ROOT, "build", "bench", "disk")
SECTION = os.path.join(DISK, "purge-section.md")


def standard_tree(top, scale, protected=False):
    """100,000 files of 100 bytes in 1,877 folders, depth 6 (at scale 1)."""
    fanout = [4, 4, 4, 4, 2, 2]
    folders = [top]
    level = [top]
    names = ["VelMora", "velmora", "VELMORA"]
    for depth, count in enumerate(fanout):
        nxt = []
        for parent_index, parent in enumerate(level):
            for i in range(count):
                name = "d%d" % i
                if protected and i == 0 and depth in (1, 3, 5) and parent_index % 7 == 0:
                    name = names[depth // 2]
                path = os.path.join(parent, name)
                nxt.append(path)
        level = nxt
        folders.extend(nxt)
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    files = int(100000 * scale)
    for n in range(files):
        folder = folders[n % len(folders)]
        with open(os.path.join(folder, "f%06d.dat" % n), "wb") as out:
            out.write(CONTENT)
    return files, len(folders)


def wide_tree(top, scale):
    os.makedirs(top)
    files = int(100000 * scale)
    for n in range(files):
        with open(os.path.join(top, "f%06d.dat" % n), "wb") as out:
            out.write(CONTENT)
    return files, 1


def chain_tree(top, scale):
    files_per_level = max(1, int(200 * scale))
    folder = top
    files = 0
    for depth in range(100):
        os.makedirs(folder)
        for n in range(files_per_level):
            with open(os.path.join(folder, "f%03d.dat" % n), "wb") as out:
                out.write(CONTENT)
            files += 1
        folder = os.path.join(folder, "level%03d" % depth)
    return files, 100


SHAPES = [
    ("standard", lambda top, scale: standard_tree(top, scale)),
    ("wide", wide_tree),
    ("chain-100", chain_tree),
    ("protected", lambda top, scale: standard_tree(top, scale, protected=True)),
]


def empty_files(top, files):
    """A folder of `files` empty files: the wide folder of the ext4 and tmpfs runs."""
    os.makedirs(top)
    for n in range(files):
        os.close(os.open(os.path.join(top, "f%07d.dat" % n), os.O_WRONLY | os.O_CREAT, 0o644))


def mount_wide_place(kind, folder, image, files):
    """A file system of `kind` ("tmpfs", "ext4") at `folder` with inodes for
    `files` files; False where it cannot be mounted here."""
    os.makedirs(folder, exist_ok=True)
    if kind == "tmpfs":
        command = ["mount", "-t", "tmpfs", "-o", "size=1g,nr_inodes=%d" % (files + 1000),
                   "velmora-wide", folder]
    else:
        with open(image, "wb") as out:
            out.truncate(max(256, files // 200) << 20)
        if subprocess.run(["mkfs.ext4", "-q", "-F", "-N", str(files + 1000), image],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            return False
        command = ["mount", "-o", "loop", image, folder]
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def measure_wide(kind, files, rounds, base):
    """The program, the floor and rm -rf on a wide folder of `files` files on
    `kind`, in interleaved rounds; the times, the paired median ratios and
    the program's peak memory. None where the place cannot be mounted."""
    folder = os.path.join(DISK if kind == "ext4" else base, "wide-" + kind)
    image = os.path.join(DISK, "wide-ext4.img") if kind == "ext4" else None
    if not mount_wide_place(kind, folder, image, files):
        return None
    try:
        tools = ["velmora-maint", "floor", "rm -rf"]
        times = {tool: [] for tool in tools}
        hive = os.path.join(base, "hive")
        log = os.path.join(base, "output.txt")
        top = os.path.join(folder, "tree")
        memory = float("nan")
        for round_index in range(rounds + 1):  # and one for the memory
            order = tools[round_index % len(tools):] + tools[:round_index % len(tools)]
            if round_index == rounds:
                order = ["velmora-maint"]
            for tool in order:
                shutil.rmtree(top, ignore_errors=True)
                empty_files(top, files)
                write_record(hive, top)
                subprocess.run(["sync", "-f", folder], check=False)
                argv, env, out = commands(top, hive, log)[tool]
                if round_index == rounds:
                    report = os.path.join(base, "time.txt")
                    run(argv, env, out, ["/usr/bin/time", "-f", "%M", "-o", report])
                    with open(report) as f:
                        memory = int(f.read().strip().splitlines()[-1]) / 1024.0
                else:
                    times[tool].append(run(argv, env, out))
                if os.path.exists(top):
                    sys.exit("=== %s left the wide folder on %s" % (tool, kind))
        ratios = {tool: statistics.median(t / r for t, r in zip(times[tool], times["rm -rf"]))
                  for tool in tools}
        floor_ratios = {tool: statistics.median(t / r for t, r in zip(times[tool], times["floor"]))
                        for tool in tools}
        return times, ratios, floor_ratios, memory
    finally:
        subprocess.run(["umount", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if image and os.path.exists(image):
            os.remove(image)


def write_record(hive, folder):
    key = os.path.join(hive, "HKEY_LOCAL_MACHINE", "Software", "Morlek", "Velmora")
    os.makedirs(key, exist_ok=True)
    with open(os.path.join(key, "installed_to"), "wb") as out:
        out.write(b"REG_SZ\n" + folder.encode() + b"/\0")


def commands(top, hive, log):
    return {
        "velmora-maint": ([PROGRAM, "-g", "-root"], {"VELMORA_REGISTRY": hive}, log),
        "floor": ([FLOOR, top], {}, log),
        "rm -rf": (["rm", "-rf", top], {}, None),
        "find -delete": (["find", top, "-delete"], {}, None),
        "shutil.rmtree": ([sys.executable, "-c", "import shutil,sys; shutil.rmtree(sys.argv[1])", top], {}, None),
    }


def run(argv, extra_env, log, prefix=()):
    env = dict(os.environ)
    env.update(extra_env)
    with open(log or os.devnull, "wb") as out:
        start = time.perf_counter()
        subprocess.run(list(prefix) + argv, stdout=out, stderr=subprocess.DEVNULL, env=env, check=False)
        return time.perf_counter() - start


def count_files(top):
    return sum(len(filenames) for _, _, filenames in os.walk(top))


def count_protected(top):
    """Files below a folder named velmora in any case: what must survive."""
    kept = 0
    for dirpath, dirnames, filenames in os.walk(top):
        parts = os.path.relpath(dirpath, top).split(os.sep)
        if any(part.lower() == "velmora" for part in parts):
            kept += len(filenames)
    return kept


def measure_shape(name, make, scale, rounds, base):
    tools = ["velmora-maint", "floor", "rm -rf", "find -delete", "shutil.rmtree"]
    times = {tool: [] for tool in tools}
    hive = os.path.join(base, "hive")
    log = os.path.join(base, "output.txt")
    entries = 0
    survivors = None
    expected_survivors = None
    for round_index in range(rounds):
        order = tools[round_index % len(tools):] + tools[:round_index % len(tools)]
        for tool in order:
            top = os.path.join(base, "tree")
            shutil.rmtree(top, ignore_errors=True)
            files, folders = make(top, scale)
            entries = files + folders
            write_record(hive, top)
            argv, env, out = commands(top, hive, log)[tool]
            if tool == "velmora-maint" and name == "protected":
                expected_survivors = count_protected(top)
            times[tool].append(run(argv, env, out))
            if tool == "velmora-maint" and name == "protected":
                survivors = count_files(top) if os.path.isdir(top) else 0
    # Calls and memory, once per tool, on a fresh tree each.
    calls = {}
    memory = {}
    for tool in tools:
        for what in ("strace", "time"):
            top = os.path.join(base, "tree")
            shutil.rmtree(top, ignore_errors=True)
            make(top, scale)
            write_record(hive, top)
            argv, env, out = commands(top, hive, log)[tool]
            report = os.path.join(base, what + ".txt")
            if what == "strace":
                run(argv, env, out, ["strace", "-c", "-f", "-o", report])
                calls[tool] = parse_strace(report) / entries
            else:
                run(argv, env, out, ["/usr/bin/time", "-f", "%M", "-o", report])
                try:
                    with open(report) as f:
                        memory[tool] = int(f.read().strip().splitlines()[-1]) / 1024.0
                except (OSError, ValueError, IndexError):
                    memory[tool] = float("nan")
    shutil.rmtree(os.path.join(base, "tree"), ignore_errors=True)
    ratios = {}
    floor_ratios = {}
    for tool in tools:
        ratios[tool] = statistics.median(t / r for t, r in zip(times[tool], times["rm -rf"]))
        floor_ratios[tool] = statistics.median(t / r for t, r in zip(times[tool], times["floor"]))
    return entries, times, (ratios, floor_ratios), calls, memory, (survivors, expected_survivors)


def parse_strace(path):
    """The total of calls, or NaN where strace could not trace (no ptrace)."""
    if not os.path.exists(path):
        return float("nan")
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[-1] == "total":
                # "100.00  0.1  1  107412  12  total": the calls column.
                numbers = [p for p in parts[:-1]]
                return int(numbers[3]) if len(numbers) >= 4 else int(numbers[2])
    return float("nan")


def wine_env(prefix):
    env = dict(os.environ)
    env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
    return env


def prepare_wine(base):
    """A started Wine prefix whose install record names base/tree: its
    environment, the tree's path and the tree's path on drive Z:."""
    prefix = WINE_PREFIX
    env = wine_env(prefix)
    os.makedirs(prefix, exist_ok=True)
    subprocess.run([WINESERVER, "-p"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    subprocess.run([WINE, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    top = os.path.join(base, "tree")
    windows_top = "Z:" + top.replace("/", "\\")
    subprocess.run([WINE, "reg", "add", "HKLM\\Software\\Morlek\\Velmora", "/v", "installed_to",
                    "/t", "REG_SZ", "/d", windows_top + "\\", "/f", "/reg:32"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return env, top, windows_top


def measure_wine(scale, rounds, base):
    env, top, windows_top = prepare_wine(base)
    times = {"velmora-maint.exe": [], "cmd /c rd /s /q": []}
    entries = 0
    left = 0  # files a run of the program left: a timing of nothing is no timing
    for round_index in range(rounds):
        order = list(times) if round_index % 2 == 0 else list(reversed(list(times)))
        for tool in order:
            shutil.rmtree(top, ignore_errors=True)
            files, folders = standard_tree(top, scale)
            entries = files + folders
            argv = [WINE, WIN_PROGRAM, "-g", "-root"] if tool == "velmora-maint.exe" else \
                [WINE, "cmd", "/c", "rd", "/s", "/q", windows_top]
            with open(os.path.join(base, "wine-output.txt"), "wb") as out:
                start = time.perf_counter()
                subprocess.run(argv, env=env, stdout=out, stderr=subprocess.DEVNULL, check=False)
                times[tool].append(time.perf_counter() - start)
            if tool == "velmora-maint.exe" and os.path.isdir(top):
                left = max(left, count_files(top))
    shutil.rmtree(top, ignore_errors=True)
    subprocess.run([WINESERVER, "-k"], env=env, check=False)
    if left:
        sys.exit("=== velmora-maint.exe left %d files of a tree it should have emptied" % left)
    ratio = statistics.median(a / b for a, b in zip(times["velmora-maint.exe"], times["cmd /c rd /s /q"]))
    return entries, times, ratio


# FILE_INFORMATION_CLASS values that the purge's calls name.
INFORMATION_CLASSES = {6: "Internal", 9: "Name", 13: "Disposition", 35: "AttributeTag", 59: "Id",
                       64: "DispositionEx"}


def count_nt_calls(argv, env, log):
    """The ntdll Nt* calls a run makes, by name, from Wine's relay trace."""
    traced = dict(env)
    traced["WINEDEBUG"] = "+relay"
    # Standard output to a file, as a caller that keeps the lines would have it.
    with open(log, "wb") as err, open(log + ".out", "wb") as out:
        subprocess.run(argv, env=traced, stdout=out, stderr=err, check=False)
    counts = {}
    with open(log, "rb") as trace:
        for line in trace:
            at = line.find(b":Call ntdll.Nt")
            if at < 0:
                continue
            call = line[at + len(b":Call ntdll."):]
            name = call.split(b"(", 1)[0].decode()
            if name in ("NtQueryInformationFile", "NtSetInformationFile"):
                # The information class, the fifth argument, tells what is asked.
                arguments = call.split(b"(", 1)[1].split(b")", 1)[0].split(b",")
                if len(arguments) >= 5:
                    code = int(arguments[4], 16) & 0xFFFFFFFF
                    name += "/" + INFORMATION_CLASSES.get(code, str(code))
            counts[name] = counts.get(name, 0) + 1
    return counts


def measure_wine_calls(program, files, base):
    """NT calls per file: a folder of `files` files against an empty one, so
    that the start-up's calls cancel out."""
    env, top, windows_top = prepare_wine(base)
    tools = {"velmora-maint.exe": [WINE, program, "-g", "-root"],
             "cmd /c rd /s /q": [WINE, "cmd", "/c", "rd", "/s", "/q", windows_top]}
    result = {}
    for tool, argv in tools.items():
        runs = []
        for count in (0, files):
            shutil.rmtree(top, ignore_errors=True)
            os.makedirs(top)
            for n in range(count):
                with open(os.path.join(top, "f%04d.dat" % n), "wb") as out:
                    out.write(CONTENT)
            runs.append(count_nt_calls(argv, env, os.path.join(base, "relay.txt")))
            if os.path.isdir(top) and count_files(top):
                sys.exit("%s left files of a folder it should have emptied" % tool)
        empty, full = runs
        per_file = {name: (full.get(name, 0) - empty.get(name, 0)) / files
                    for name in set(empty) | set(full)}
        result[tool] = {name: n for name, n in per_file.items() if n >= 0.005}
    shutil.rmtree(top, ignore_errors=True)
    subprocess.run([WINESERVER, "-k"], env=env, check=False)
    return result


def print_wine_calls(program, files):
    base = tempfile.mkdtemp(prefix="velmora-bench-", dir=SCRATCH)
    try:
        result = measure_wine_calls(program, files, base)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("NT calls per file under Wine (WINEDEBUG=+relay), a folder of %d files less an empty one" % files)
    print("program: %s" % program)
    for tool, calls in result.items():
        detail = ", ".join("%s %.2f" % (name, n) for name, n in sorted(calls.items(), key=lambda c: -c[1]))
        print("%-18s %6.2f  (%s)" % (tool, sum(calls.values()), detail))


def build(wine):
    subprocess.run(["cmake", "--preset", "linux"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "linux", "--target", "velmora-maint"], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)
    os.makedirs(os.path.dirname(FLOOR), exist_ok=True)
    subprocess.run(["cc", "-O2", "-o", FLOOR, os.path.join(ROOT, "bench", "floor.c")], check=True)
    if wine:
        subprocess.run(["cmake", "--preset", "windows-x64"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "windows-x64", "--target", "velmora-maint"],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def run_inside_sandbox(args):
    """Runs this script again in the sandbox; returns only inside it."""
    if os.environ.get("VELMORA_BENCH_INSIDE") == "1":
        return
    os.makedirs(SCRATCH, exist_ok=True)
    # A file of 100 bytes takes a page of the tmpfs: 100,000 of them 400 MiB.
    size = max(1024, int(1024 * args.scale) + 512)
    os.makedirs(DISK, exist_ok=True)
    argv = ["sh", SANDBOX, "--scratch-size", str(size), "--writable", DISK]
    if args.wine or args.wine_calls:
        os.makedirs(WINE_PREFIX, exist_ok=True)
        argv += ["--writable", WINE_PREFIX]
    argv += [SCRATCH, sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
    env = dict(os.environ, VELMORA_BENCH_INSIDE="1")
    sys.stdout.flush()
    status = subprocess.run(argv, env=env, check=False).returncode
    if status == 0 and os.path.exists(SECTION):
        from copies import commit, machine, replace_section, RESULTS
        with open(SECTION) as f:
            text = f.read().rstrip("\n")
        os.remove(SECTION)
        stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        replace_section(RESULTS, "purge", "## The purge (bench/bench.py)\n\n%s, commit %s, %s.\n\n%s" % (
            stamp, commit(), machine(), text))
        print("=== written into bench/RESULTS.md")
    sys.exit(status)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--scale", type=float, default=1.0, help="tree size relative to the standard")
    parser.add_argument("--wine", action="store_true", help="also the Windows build under Wine")
    parser.add_argument("--wine-scale", type=float, default=0.1)
    parser.add_argument("--smoke", action="store_true", help="one small round of everything, for CI")
    parser.add_argument("--wine-calls", action="store_true",
                        help="only the NT calls per file under Wine, beside cmd /c rd /s /q")
    parser.add_argument("--wine-program", default=WIN_PROGRAM,
                        help="the Windows build whose calls --wine-calls counts")
    parser.add_argument("--wine-files", type=int, default=200)
    parser.add_argument("--program", help="a Linux build to time instead of building this tree's")
    parser.add_argument("--shapes", default=",".join(name for name, _ in SHAPES),
                        help="the tree shapes timed on tmpfs, or none")
    parser.add_argument("--wide-files", type=int, default=400000,
                        help="the files of the wide folder on tmpfs and ext4 (0: none)")
    args = parser.parse_args()
    if args.wine_calls:
        if args.wine_program == WIN_PROGRAM and os.environ.get("VELMORA_BENCH_INSIDE") != "1":
            build(True)
        run_inside_sandbox(args)
        print_wine_calls(os.path.abspath(args.wine_program), args.wine_files)
        return
    if args.smoke:
        args.rounds, args.scale, args.wine, args.wine_scale = 1, 0.01, True, 0.01
        args.wide_files = 10000  # more than one window, so that its order is used

    global PROGRAM
    if args.program:
        PROGRAM = os.path.abspath(args.program)
    if os.environ.get("VELMORA_BENCH_INSIDE") != "1":
        if args.program:
            os.makedirs(os.path.dirname(FLOOR), exist_ok=True)
            subprocess.run(["cc", "-O2", "-o", FLOOR, os.path.join(ROOT, "bench", "floor.c")],
                           check=True)
        else:
            build(args.wine)
    run_inside_sandbox(args)
    lines = []
    def say(text=""):
        print(text)
        sys.stdout.flush()
        lines.append(text)
    base = tempfile.mkdtemp(prefix="velmora-bench-", dir=SCRATCH)
    print("velmora-maint purge benchmark: %d rounds, scale %g, trees in %s" % (args.rounds, args.scale, base))
    say("Tree shapes at scale %g, on tmpfs; medians of %d interleaved rounds of per-round ratios" % (
        args.scale, args.rounds))
    say()
    say("| shape | entries | tool | median s | × rm -rf | × floor | calls/entry | peak MiB |")
    say("|---|---|---|---|---|---|---|---|")
    failures = []
    try:
        for name, make in [shape for shape in SHAPES if shape[0] in args.shapes.split(",")]:
            entries, times, (ratios, floor_ratios), calls, memory, survivors = measure_shape(
                name, make, args.scale, args.rounds, base)
            for tool in times:
                say("| %s | %d | %s | %.3f | %.2f | %.2f | %.3f | %.1f |" % (
                    name, entries, tool, statistics.median(times[tool]), ratios[tool],
                    floor_ratios[tool], calls[tool], memory[tool]))
            left, expected = survivors
            if left is not None:
                verdict = "all of them" if left == expected else "EXPECTED %d" % expected
                print("%-10s %8s  velmora-maint left %d files, in protected folders: %s" % (
                    name, "", left, verdict))
                if left != expected:
                    failures.append(name)
        if args.wine:
            wine_base = tempfile.mkdtemp(prefix="velmora-bench-wine-", dir=SCRATCH)
            try:
                entries, times, ratio = measure_wine(args.wine_scale, args.rounds, wine_base)
            finally:
                shutil.rmtree(wine_base, ignore_errors=True)
            say()
            say("wine, standard tree at scale %g (%d entries): velmora-maint.exe %.3f s, "
                  "cmd /c rd /s /q %.3f s, paired median ratio %.2f" % (
                      args.wine_scale, entries, statistics.median(times["velmora-maint.exe"]),
                      statistics.median(times["cmd /c rd /s /q"]), ratio))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if failures:
        sys.exit("=== protected folders lost files: %s" % ", ".join(failures))
    wide_base = tempfile.mkdtemp(prefix="velmora-bench-wide-", dir=SCRATCH)
    try:
        say()
        say("Wide folder of %d empty files, seconds, median (least–most) of %d interleaved rounds" % (
            args.wide_files, args.rounds))
        say()
        say("| file system | tool | seconds | × rm -rf | × floor | peak MiB |")
        say("|---|---|---|---|---|---|")
        for kind in ("ext4", "tmpfs") if args.wide_files > 0 else ():
            measured = measure_wide(kind, args.wide_files, args.rounds, wide_base)
            if measured is None:
                say("| %s | cannot be mounted here | | | | |" % kind)
                continue
            times, ratios, floor_ratios, memory = measured
            for tool, values in times.items():
                say("| %s | %s | %.3f (%.3f–%.3f) | %.2f | %.2f | %s |" % (
                    kind, tool, statistics.median(values), min(values), max(values), ratios[tool],
                    floor_ratios[tool], "%.1f" % memory if tool == "velmora-maint" else ""))
    finally:
        shutil.rmtree(wide_base, ignore_errors=True)
    if not args.smoke and not args.program:
        with open(SECTION, "w") as f:
            f.write("\n".join(lines) + "\n")
    print("=== %d tree shapes timed%s; the protected folders kept all their files" % (
        len(SHAPES), " and the Windows build under Wine" if args.wine else ""))


if __name__ == "__main__":
    main()
