#!/usr/bin/env bash
# Starts the terminal on its simulated board, on a private root under ./run/.
# Argument: the build directory (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
root="$PWD/run/root"
mkdir -p "$root/tmp" "$root/app/data" "$root/dev"
export PLENWICK_ROOT="$root"
echo "run: private root $root"
exec "$build/plenwick"
