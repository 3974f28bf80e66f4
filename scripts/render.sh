#!/usr/bin/env bash
# The README's first command: installs what is missing, builds the module and
# the renderer, and runs the renderer (with no arguments: the built-in default
# scene, written to kelix-default.png in the current folder).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
if [[ ! -f "$root/build/build.ninja" ]]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$root/build" -j "$(nproc)" --target kelix kelix-render >/dev/null
exec "$root/build/cli/kelix-render" "$@"
