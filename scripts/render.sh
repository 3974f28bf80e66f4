#!/usr/bin/env bash
# The README's first command: installs what is missing, builds, and runs the
# renderer on the built-in default scene.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" >/dev/null
exec "$root/build/cli/kelix-render" "$@"
