#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the host with the plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
GENCTL_NATIVE_ONLY=1 bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target genctl genctl-host >/dev/null
exec build/tools/genctl-host "$@"
