#!/bin/sh
# Builds the Linux program and runs its main job, an uninstaller's cleanup
# ("-g -save -mod -root"), on a sample installation laid out in a scratch
# folder with a scratch registry hive. Shows the lines the program writes,
# then what is left.
# VELMORA_MAINT names another program to run (an installed one) instead.
set -eu
cd "$(dirname "$0")/.."
program=${VELMORA_MAINT:-}
if [ -z "$program" ]; then
  scripts/install-deps.sh linux
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target velmora-maint >/dev/null
  program=build/linux/velmora-maint
fi

scratch=$(pwd)/build/sample
rm -rf "$scratch"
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
