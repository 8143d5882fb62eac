#!/bin/sh
# Checks the shipped files with the tools their ecosystems judge them by, on
# what scripts/package.sh made (run it first):
# - lintian --pedantic on the .deb: no error, warning or pedantic finding,
#   and no override shipped; the tarball carries the .deb's copyright file,
#   and the changelog's latest entry is this version;
# - the Linux program as shipped (from the .deb): linked with the C library
#   alone (the C++ and support runtimes are in it), and hardening-check's
#   "yes" for PIE, the stack protector, fortified calls, read-only
#   relocations and immediate binding. hardening-check finds stack-clash
#   probes only in a frame of variable size, which the program has none of,
#   so they are looked for in its large fixed frames, and every compile
#   command must ask for them; the IBT and SHSTK marks are read from our own
#   objects (the linked-in C++ runtime carries none, so the program as a
#   whole has none);
# - the Windows exes in the zip: ASLR (with high entropy on 64 bits), DEP,
#   time stamp 0;
# - reproducible: every file made twice more by scripts/package.sh, each time
#   in fresh trees of their own, the program and both exes, the zip, the
#   tarball and the .deb, the same bytes both times and as the shipped ones
#   (so these were made by a build as current as its toolchain);
# - signing (scripts/sign.sh, with a self-signed key made here): the signed
#   exes verify, SHA256SUMS is theirs, and with the signature taken off each
#   is the unsigned exe byte for byte;
# - the stale toolchain: a tree built before a change of the C library's
#   start file is rebuilt by its next build (tests/stale_toolchain.sh, in
#   the sandbox).
# Prints every failure, then one summary line. Usage: scripts/check-shipped-files.sh
set -eu
cd "$(dirname "$0")/.."
check="shipped files"
. scripts/checks.sh
packages_made
trees=build/package
deb=velmora-maint_${version}_amd64.deb
tarball=velmora-maint-$version-linux-x86_64.tar.gz
zip=velmora-maint-$version-windows.zip
temporary_work

echo "--- lintian --pedantic $out/$deb"
if lintian --pedantic --fail-on error,warning,pedantic "$out/$deb" >"$work/lintian" 2>&1; then :; else
  fail "lintian: $(grep -E '^[EWP]: ' "$work/lintian" | tr '\n' ' ')"
fi
cat "$work/lintian"
dpkg-deb -c "$out/$deb" | grep -q 'usr/share/lintian/overrides' && fail "$deb: ships a lintian override"
dpkg-deb -x "$out/$deb" "$work/deb"
mkdir "$work/tar"
tar xzf "$out/$tarball" -C "$work/tar"
cmp -s "$work/deb/usr/share/doc/velmora-maint/copyright" \
  "$work/tar/velmora-maint-$version-linux-x86_64/share/doc/velmora-maint/copyright" ||
  fail "$tarball: its copyright file is not the .deb's"
zcat "$work/deb/usr/share/doc/velmora-maint/changelog.gz" | head -1 | grep -q "^velmora-maint ($version) " ||
  fail "changelog: the latest entry is not $version: $(zcat "$work/deb/usr/share/doc/velmora-maint/changelog.gz" | head -1)"

echo "--- hardening of the Linux program"
program=$work/deb/usr/bin/velmora-maint
needed=$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | tr '\n' ' ')
echo " Libraries needed: $needed"
for library in $needed; do
  case $library in libc.so.6 | ld-linux-x86-64.so.2) ;; *) fail "$program: needs $library" ;; esac
done
case " $needed" in *" libc.so.6 "*) ;; *) fail "$program: not linked with the C library: $needed" ;; esac
hardening-check "$program" >"$work/program" 2>&1 || true
cat "$work/program"
for line in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
  "Read-only relocations" "Immediate binding"; do
  grep -q "^ $line: yes" "$work/program" || fail "hardening-check: $(grep "^ $line:" "$work/program" || echo "$line: none")"
done
# The stack-clash probes, as GCC writes them for a fixed frame larger than a
# page: hardening-check looks only for the loop of a frame of variable size.
probes=$(objdump -d --no-show-raw-insn -M intel "$program" |
  awk '/sub +rsp,0x1000$/ { page = 1; next } page && /or +QWORD PTR \[rsp\],0x0$/ { n++ } { page = 0 } END { print n + 0 }')
echo " Stack clash probes: $probes, one per page of each large frame"
[ "$probes" -gt 0 ] || fail "$program: no stack-clash probe in its large frames"
# Our own objects, as they are linked into the program, in one archive.
cp "$trees/linux/libvelmora_core.a" "$work/own.a"
ar r "$work/own.a" "$trees/linux/CMakeFiles/velmora-maint.dir/src/run/entry_posix.cpp.o" 2>/dev/null
objects=$(ar t "$work/own.a" | wc -l)
marked=$(readelf -n "$work/own.a" | grep -c 'Properties: x86 feature: IBT, SHSTK' || true)
echo "  own code: $marked of $objects objects marked for IBT and SHSTK"
[ "$marked" -eq "$objects" ] || fail "own code: $marked of $objects objects marked for IBT and SHSTK"
python3 - "$trees/linux/compile_commands.json" "$(pwd)/src/" <<'PYTHON' || fail "own code: compile commands lack a hardening flag, or none"
import json, sys
wanted = ["-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection", "-D_FORTIFY_SOURCE=3"]
ours = [c for c in json.load(open(sys.argv[1])) if c["file"].startswith(sys.argv[2])]
missing = [(c["file"], f) for c in ours for f in wanted if f not in c["command"].split()]
for file, flag in missing:
    print("FAILED: %s compiled without %s" % (file, flag))
print("  own code: %d compile commands with %s" % (len(ours), " ".join(wanted)))
sys.exit(1 if missing or not ours else 0)
PYTHON

echo "--- Windows exes in $zip"
(cd "$work" && python3 -m zipfile -e "$OLDPWD/$out/$zip" zip)
top=$work/zip/velmora-maint-$version-windows
for pair in velmora-maint.exe:i686 x64/velmora-maint.exe:x86_64; do
  exe=$top/${pair%%:*}
  headers=$("${pair#*:}-w64-mingw32-objdump" -p "$exe")
  echo "$headers" | grep -q '^Time/Date[[:space:]]*Thu Jan  1 00:00:00 1970$' ||
    fail "${pair%%:*}: time stamp $(echo "$headers" | sed -n 's/^Time\/Date[[:space:]]*//p'), not 0"
  flags="DYNAMIC_BASE NX_COMPAT"
  [ "${pair#*:}" = x86_64 ] && flags="HIGH_ENTROPY_VA $flags"
  for flag in $flags; do
    echo "$headers" | grep -qx "[[:space:]]*$flag" || fail "${pair%%:*}: no $flag"
  done
  echo "${pair%%:*}: time stamp 0, $flags"
done

echo "--- signing, with a throwaway self-signed key"
if command -v osslsigncode >/dev/null 2>&1; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=velmora-maint test signer" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  mkdir "$work/signed"
  VELMORA_SIGN_KEY=$work/key.pem VELMORA_SIGN_CERT=$work/cert.pem scripts/windows-zip.sh \
    "$trees/windows-x86/velmora-maint.exe" "$trees/windows-x64/velmora-maint.exe" "$version" "$work/signed"
  (cd "$work/signed" && python3 -m zipfile -e "$zip" .)
  signed=$work/signed/velmora-maint-$version-windows
  (cd "$signed" && sha256sum --quiet -c SHA256SUMS) || fail "signed zip: SHA256SUMS is not that of its exes"
  for pair in velmora-maint.exe:windows-x86 x64/velmora-maint.exe:windows-x64; do
    exe=$signed/${pair%%:*}
    osslsigncode verify -CAfile "$work/cert.pem" -in "$exe" >"$work/verify" 2>&1 ||
      fail "signed ${pair%%:*}: osslsigncode does not verify it: $(tail -1 "$work/verify")"
    scripts/sign.sh --check "$exe" "$trees/${pair#*:}/velmora-maint.exe" ||
      fail "signed ${pair%%:*}: without its signature it is not the reproducible exe"
  done
  # The check tells another exe apart.
  scripts/sign.sh --check "$signed/velmora-maint.exe" "$trees/windows-x64/velmora-maint.exe" >/dev/null &&
    fail "sign.sh --check: the signed 32-bit exe passed as the 64-bit one"
else
  fail "no osslsigncode: install osslsigncode"
fi

echo "--- two more builds, each in fresh trees"
rm -rf build/repro
for run in a b; do
  scripts/package.sh "build/repro/$run" "build/repro/$run/packages" >/dev/null ||
    { fail "scripts/package.sh did not make the packages in build/repro/$run"; continue; }
done
same=""
for file in linux/velmora-maint windows-x86/velmora-maint.exe windows-x64/velmora-maint.exe \
  "packages/$zip" "packages/$tarball" "packages/$deb"; do
  shipped=$trees/$file
  case $file in packages/*) shipped=$out/${file#packages/} ;; esac
  if ! cmp "build/repro/a/$file" "build/repro/b/$file"; then
    fail "$file: two builds in fresh trees differ"
  elif ! cmp "$shipped" "build/repro/a/$file"; then
    fail "$shipped: not what a build in fresh trees makes (made at another commit, or by a tree older than its toolchain?)"
  else
    same="$same ${file#packages/}"
  fi
done
echo "identical:$same"

echo "--- stale toolchain"
mkdir -p build/stale
status=0
timeout 600 sh tests/sandbox.sh --scratch-size 1024 build/stale \
  sh tests/stale_toolchain.sh "$(pwd)/build/stale" >"$work/stale" 2>&1 || status=$?
cat "$work/stale"
[ $status -eq 0 ] || fail "stale toolchain: $(grep '^=== ' "$work/stale" | tail -1 | sed 's/^=== //') (status $status)"

finish "lintian --pedantic clean, no override; PIE, stack protector, fortify, RELRO, BIND_NOW, stack-clash probes, own code with IBT/SHSTK marks; exes time stamp 0, ASLR, DEP; signed exes verify and are the reproducible ones unsigned; two fresh builds and the shipped files identical:$same; a tree older than its toolchain rebuilt"
