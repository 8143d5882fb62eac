#!/bin/sh
# Checks the shipped files with the tools their ecosystems judge them by, on
# what scripts/package.sh made (run it first):
# - lintian on the .deb: no error and no warning; the tarball carries the
#   .deb's copyright file, and the changelog's latest entry is this version;
# - the Linux program as shipped (from the .deb): a static PIE without an
#   interpreter or a library to load, and hardening-check's "yes" for PIE,
#   read-only relocations and immediate binding. In a static program
#   hardening-check finds the stack protector and the fortified calls only
#   among a dynamic program's imports, so the stack protector and the IBT
#   and SHSTK marks are read from our own code as linked into the program
#   (the core library and the entry object), where hardening-check sees
#   them. A checked call appears only where the compiler knows the size of
#   the destination and cannot prove the call within it: its line is
#   printed, and every compile command must ask for the checks;
#   hardening-check finds stack-clash probes only in a frame of variable
#   size, which the program has none of, so they are looked for in its large
#   fixed frames, and every compile command must ask for them;
# - the Windows exes: ASLR (with high entropy on 64 bits), DEP, time stamp 0;
# - every shipped program built a second time in another tree, and the zip
#   made again from those exes, compared byte for byte with the first.
# Prints every failure, then one summary line. Usage: scripts/check-shipped-files.sh
set -eu
cd "$(dirname "$0")/.."
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)
out=build/packages
deb=$out/velmora-maint_${version}_amd64.deb
tarball=$out/velmora-maint-$version-linux-x86_64.tar.gz
zip=velmora-maint-$version-windows.zip
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bad=0
fail() {
  echo "FAILED: $1"
  bad=1
}

echo "--- lintian $deb"
if lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1; then :; else
  fail "lintian: $(grep -E '^[EW]: ' "$scratch/lintian" | tr '\n' ' ')"
fi
cat "$scratch/lintian"
dpkg-deb -x "$deb" "$scratch/deb"
mkdir "$scratch/tar"
tar xzf "$tarball" -C "$scratch/tar"
cmp -s "$scratch/deb/usr/share/doc/velmora-maint/copyright" \
  "$scratch/tar/velmora-maint-$version-linux-x86_64/share/doc/velmora-maint/copyright" ||
  fail "$tarball: its copyright file is not the .deb's"
zcat "$scratch/deb/usr/share/doc/velmora-maint/changelog.gz" | head -1 | grep -q "^velmora-maint ($version) " ||
  fail "changelog: the latest entry is not $version: $(zcat "$scratch/deb/usr/share/doc/velmora-maint/changelog.gz" | head -1)"

echo "--- hardening of the Linux program"
program=$scratch/deb/usr/bin/velmora-maint
readelf -lW "$program" | grep -q ' INTERP ' && fail "$program: has an interpreter, it is not static"
readelf -dW "$program" | grep -q '(NEEDED)' && fail "$program: needs libraries: $(readelf -dW "$program" | grep '(NEEDED)' | tr -s ' ')"
hardening-check "$program" >"$scratch/program" 2>&1 || true
cat "$scratch/program"
for line in "Position Independent Executable" "Read-only relocations" "Immediate binding"; do
  grep -qx " $line: yes" "$scratch/program" || fail "hardening-check: $(grep "^ $line:" "$scratch/program" || echo "$line: none")"
done
# The stack-clash probes, as GCC writes them for a fixed frame larger than a
# page: hardening-check looks only for the loop of a frame of variable size.
probes=$(objdump -d --no-show-raw-insn -M intel "$program" |
  awk '/sub +rsp,0x1000$/ { page = 1; next } page && /or +QWORD PTR \[rsp\],0x0$/ { n++ } { page = 0 } END { print n + 0 }')
echo " Stack clash probes: $probes, one per page of each large frame"
[ "$probes" -gt 0 ] || fail "$program: no stack-clash probe in its large frames"
# Our own objects, as they are linked into the program, in one archive.
cp build/linux/libvelmora_core.a "$scratch/own.a"
ar r "$scratch/own.a" build/linux/CMakeFiles/velmora-maint.dir/src/run/entry_posix.cpp.o 2>/dev/null
hardening-check "$scratch/own.a" >"$scratch/own" 2>&1 || true
sed 's/^/  own code: /' "$scratch/own"
grep -qx " Stack protected: yes" "$scratch/own" || fail "own code: $(grep '^ Stack protected:' "$scratch/own")"
objects=$(ar t "$scratch/own.a" | wc -l)
marked=$(readelf -n "$scratch/own.a" | grep -c 'Properties: x86 feature: IBT, SHSTK' || true)
[ "$marked" -eq "$objects" ] || fail "own code: $marked of $objects objects marked for IBT and SHSTK"
python3 - build/linux/compile_commands.json "$(pwd)/src/" <<'PYTHON' || bad=1
import json, sys
wanted = ["-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection", "-D_FORTIFY_SOURCE=3"]
ours = [c for c in json.load(open(sys.argv[1])) if c["file"].startswith(sys.argv[2])]
missing = [(c["file"], f) for c in ours for f in wanted if f not in c["command"].split()]
for file, flag in missing:
    print("FAILED: %s compiled without %s" % (file, flag))
print("  own code: %d compile commands with %s" % (len(ours), " ".join(wanted)))
sys.exit(1 if missing or not ours else 0)
PYTHON

echo "--- Windows exes"
for pair in windows-x86:i686 windows-x64:x86_64; do
  exe=build/${pair%%:*}/velmora-maint.exe
  headers=$("${pair#*:}-w64-mingw32-objdump" -p "$exe")
  echo "$headers" | grep -q '^Time/Date[[:space:]]*Thu Jan  1 00:00:00 1970$' ||
    fail "$exe: time stamp $(echo "$headers" | sed -n 's/^Time\/Date[[:space:]]*//p'), not 0"
  flags="DYNAMIC_BASE NX_COMPAT"
  [ "${pair%%:*}" = windows-x64 ] && flags="HIGH_ENTROPY_VA $flags"
  for flag in $flags; do
    echo "$headers" | grep -qx "[[:space:]]*$flag" || fail "$exe: no $flag"
  done
  echo "$exe: time stamp 0, $flags"
done

echo "--- second builds"
rm -rf build/repro
same=""
for preset in windows-x86 windows-x64 linux; do
  file=velmora-maint
  case $preset in windows-*) file=velmora-maint.exe ;; esac
  cmake --preset "$preset" -B "build/repro/$preset" >/dev/null
  cmake --build "build/repro/$preset" --target velmora-maint >/dev/null
  if cmp "build/$preset/$file" "build/repro/$preset/$file"; then
    same="$same $preset"
  else
    fail "$preset: two builds of $file differ"
  fi
done
scripts/windows-zip.sh build/repro/windows-x86/velmora-maint.exe build/repro/windows-x64/velmora-maint.exe \
  "$version" build/repro
if cmp "$out/$zip" "build/repro/$zip"; then same="$same zip"; else fail "$zip: two builds differ"; fi
echo "identical:$same"

if [ $bad -eq 0 ]; then
  echo "=== shipped files: lintian clean; static PIE with PIE, RELRO, BIND_NOW and stack-clash probes, own code with stack protector and IBT/SHSTK marks, fortify and stack-clash flags; exes time stamp 0, ASLR, DEP; second builds identical:$same"
else
  echo "=== shipped files: FAILED"
fi
exit $bad
