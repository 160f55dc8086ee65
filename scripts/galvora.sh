#!/usr/bin/env bash
# Installs what is missing, builds the programs into build/bin and starts Galvora.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DGALVORA_TESTS=OFF
cmake --build build
exec build/bin/galvora "$@"
