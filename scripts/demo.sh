#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the plug-in in genctl-host
# against a simulated controller (`genctl-host demo`). Arguments, when given, go to
# genctl-host instead, e.g. `scripts/demo.sh poll --tcp 127.0.0.1:1502`.
set -euo pipefail
cd "$(dirname "$0")/.."
GENCTL_NATIVE_ONLY=1 bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target genctl genctl-host genctl-sim >/dev/null
[ $# -eq 0 ] && set -- demo
exec build/tools/genctl-host "$@"
