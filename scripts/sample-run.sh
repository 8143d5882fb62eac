#!/bin/sh
# Builds the Linux program and runs its main job, an uninstaller's cleanup
# ("-g -save -mod -root"), on a sample installation laid out in a scratch
# folder with a scratch registry hive. Shows the lines the program writes,
# then what is left. The sample and the run live in the tests' sandbox
# (tests/sandbox.sh), the scratch folder being build/sample: nothing else can
# be written, and what is left vanishes once it is shown.
# VELMORA_MAINT names another program to run (an installed one) instead.
set -eu
cd "$(dirname "$0")/.."
scratch=$(pwd)/build/sample
if [ "${VELMORA_SAMPLE_INSIDE:-}" != 1 ]; then
  program=${VELMORA_MAINT:-}
  if [ -z "$program" ]; then
    scripts/install-deps.sh linux
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target velmora-maint >/dev/null
    program=build/linux/velmora-maint
  fi
  VELMORA_SAMPLE_INSIDE=1 VELMORA_MAINT=$program exec sh tests/sandbox.sh "$scratch" sh "$0"
fi
program=$VELMORA_MAINT
unset VELMORA_SAMPLE_INSIDE VELMORA_MAINT

install="$scratch/Velmora"
mkdir -p "$install/data/proto" "$install/data/players" "$install/modules/velmora" \
  "$install/modules/other" "$install/data/players/maps/Velmora/saved"
echo proto > "$install/data/proto/units.dat"
echo player > "$install/data/players/hero.sav"
echo kept > "$install/data/players/maps/Velmora/saved/map1.sav"
echo module > "$install/modules/velmora/core.mod"
echo other > "$install/modules/other/extra.mod"
echo config > "$install/Velmora.cfg"
echo debug > "$install/debug.txt"
echo release > "$install/Velmora.exe"
echo locked > "$install/data/readonly.txt"
chmod a-w "$install/data/readonly.txt"

# The installer's record, written as an installer on Linux writes it.
export VELMORA_REGISTRY="$scratch/registry"
mkdir -p "$VELMORA_REGISTRY/HKEY_LOCAL_MACHINE/Software/Morlek/Velmora"
printf 'REG_SZ\n%s\0' "$install/" \
  > "$VELMORA_REGISTRY/HKEY_LOCAL_MACHINE/Software/Morlek/Velmora/installed_to"

echo "--- velmora-maint -g -save -mod -root"
"$program" -g -save -mod -root
echo "--- exit status: $?"
echo "--- left in $scratch:"
(cd "$scratch" && find Velmora | sort)
