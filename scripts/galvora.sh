#!/usr/bin/env bash
# Installs the Debian packages that are missing, builds the programs and installs them with
# their data folders into $GALVORA_PREFIX/lib/galvora (GALVORA_PREFIX defaults to ~/.local),
# then starts Galvora from there. Installing again replaces the programs and the shipped
# folders and leaves the settings, logs and sites kept there alone.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${GALVORA_PREFIX:-$HOME/.local}"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DGALVORA_TESTS=OFF
cmake --build build
cmake --install build --prefix "$prefix" >/dev/null
exec "$prefix/lib/galvora/galvora" "$@"
