#!/usr/bin/env python3
"""The Windows calls that make the promises, as Wine's relay trace shows them.

Wine checks a path itself before the program's own flags count (it refuses
to open a Unix link for deletion, whatever the flags), and its files are on
the disk whether flushed or not: the outcome of a run cannot show these
calls, so the trace of them is checked instead.

- Back-up and restore: each temporary is flushed (FlushFileBuffers) before
  the rename that puts it in place (NtSetInformationFile,
  FileRenameInformation), and the rename is flushed after it, before the
  handle is closed; a restore marks a back-up for deletion only after its
  copy's rename was flushed.
- Cleanup: every open for deletion (DELETE access) passes
  FILE_OPEN_REPARSE_POINT, so that on Windows a link at the name goes, never
  what it points to.

Runs in the sandbox with the suite's Wine prefix and a server of its own.
Usage: check_wine_calls.py WINE PROGRAM SCRATCH
"""

import os
import re
import shutil
import subprocess
import sys

RELEASE_FILES = ["Velmora.exe", "Zorvent.exe", "Quibra.txt", "TandorUp.cfg", "Tandor.inf"]
DELETE = 0x00010000
FILE_OPEN_REPARSE_POINT = 0x00200000
FILE_RENAME_INFORMATION = 0x0A
FILE_DISPOSITION_INFORMATION = (0x0D, 0x40)  # and its Ex form

CALL = re.compile(r"^[0-9a-f]+:Call (?:KERNEL32|KERNELBASE|ntdll)\.(\w+)\(([^)]*)\)", re.I)


def calls(trace):
    for line in trace.splitlines():
        match = CALL.match(line)
        if match:
            # Arguments are hex numbers, some with the text they point to.
            args = [a.split()[0] for a in match.group(2).split(",") if a.strip()]
            try:
                yield match.group(1), [int(a, 16) for a in args]
            except ValueError:
                continue


def run(wine, program, arguments, trace):
    env = dict(os.environ, WINEDEBUG="+relay")
    with open(trace, "w") as err:
        subprocess.run([wine, program] + arguments, env=env, stdout=subprocess.DEVNULL,
                       stderr=err, timeout=120, check=True)
    with open(trace, errors="replace") as text:
        return text.read()


def check_copies(trace, restore):
    """The flush before and after each rename; back-up deletions after both."""
    problems = []
    flushed = {}  # handle -> flushed since it was last renamed or closed
    renamed = {}  # handle -> renamed and not yet flushed again
    durable = 0
    deletions = 0
    marked = set()  # handles marked for deletion (Wine takes the second form only)
    for name, args in calls(trace):
        if name in ("FlushFileBuffers", "NtFlushBuffersFile"):
            handle = args[0]
            flushed[handle] = True
            if renamed.pop(handle, False):
                durable += 1
        elif name in ("CloseHandle", "NtClose"):
            handle = args[0]
            if renamed.pop(handle, False):
                problems.append("a rename not flushed before its handle was closed")
            flushed.pop(handle, None)
            marked.discard(handle)
        elif name == "NtSetInformationFile" and args[4] == FILE_RENAME_INFORMATION:
            handle = args[0]
            if not flushed.get(handle):
                problems.append("a temporary renamed before it was flushed")
            flushed[handle] = False
            renamed[handle] = True
        elif name == "NtSetInformationFile" and args[4] in FILE_DISPOSITION_INFORMATION:
            if args[0] in marked:
                continue
            marked.add(args[0])
            if not restore:
                problems.append("a back-up run deleted something")
            elif deletions >= durable:
                problems.append("a back-up marked for deletion before its copy was flushed")
            deletions += 1
    renames = durable + len(renamed)
    if renames != len(RELEASE_FILES):
        problems.append("%d renames, not %d" % (renames, len(RELEASE_FILES)))
    if restore and deletions < len(RELEASE_FILES):
        problems.append("%d back-ups deleted, not %d" % (deletions, len(RELEASE_FILES)))
    return problems


def check_deletion_opens(trace):
    problems = []
    opens = 0
    for name, args in calls(trace):
        if name == "NtCreateFile" and args[1] & DELETE:
            opens += 1
            if not args[8] & FILE_OPEN_REPARSE_POINT:
                problems.append("an open for deletion without FILE_OPEN_REPARSE_POINT "
                                "(options %08x)" % args[8])
    if opens < 4:
        problems.append("only %d opens for deletion" % opens)
    return problems


def main():
    wine, program, scratch = sys.argv[1:4]
    work = os.path.join(scratch, "wine-calls")
    shutil.rmtree(work, ignore_errors=True)
    game = os.path.join(work, "Velmora")
    os.makedirs(os.path.join(game, "data", "players"))
    for name in RELEASE_FILES:
        with open(os.path.join(game, name), "w") as out:
            out.write("release " + name)
    folder = "Z:" + game.replace("/", "\\") + "\\"
    subprocess.run([wine, "reg", "add", "HKLM\\Software\\Morlek\\Velmora", "/v", "installed_to",
                    "/t", "REG_SZ", "/d", folder, "/reg:32", "/f"],
                   env=dict(os.environ, WINEDEBUG="-all"), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120, check=True)
    failed = False
    for arguments, restore in ((["-g", "-rename"], False), (["-g", "-revert"], True)):
        trace = run(wine, program, arguments, os.path.join(work, "trace.txt"))
        problems = check_copies(trace, restore)
        print("%s: %s" % (" ".join(arguments), "; ".join(problems) or
                          "each temporary flushed before its rename and the rename after it"
                          + (", back-ups deleted after both" if restore else "")))
        failed = failed or bool(problems)
    for name in ("Velmora.cfg", "debug.txt", "data/players/save.dat", "data/common.pak"):
        with open(os.path.join(game, name), "w") as out:
            out.write(name)
    trace = run(wine, program, ["-g", "-save"], os.path.join(work, "trace.txt"))
    problems = check_deletion_opens(trace)
    print("-g -save: %s" % ("; ".join(problems) or
                            "every open for deletion passes FILE_OPEN_REPARSE_POINT"))
    failed = failed or bool(problems)
    if os.path.exists(os.path.join(game, "Velmora.cfg")):
        print("-g -save: Velmora.cfg was not deleted")
        failed = True
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
