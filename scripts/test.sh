#!/usr/bin/env bash
# Builds and runs every test: natively, then cross-built for the unit under qemu-arm.
# GENCTL_NATIVE_ONLY=1 skips the arm run; GENCTL_SANITIZE=0 skips the sanitizer runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

build() {  # build-dir [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== native"
build build
(cd build && ctest --output-on-failure -j "$jobs")

# Undefined behaviour and memory faults stop the run here, not on the unit.
if [ "${GENCTL_SANITIZE:-1}" != 0 ]; then
  echo "== native, address and undefined-behaviour sanitizers"
  san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  build build-sanitize -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" \
    -DCMAKE_SHARED_LINKER_FLAGS="$san"
  (cd build-sanitize && ctest --output-on-failure -j "$jobs")

  # Races on the report and lock-order faults; tests/tsan.supp names the races the design
  # leaves to the host.
  echo "== native, thread sanitizer"
  tsan="-fsanitize=thread"
  build build-tsan -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_EXE_LINKER_FLAGS="$tsan" \
    -DCMAKE_SHARED_LINKER_FLAGS="$tsan"
  (cd build-tsan && TSAN_OPTIONS="suppressions=$PWD/../tests/tsan.supp halt_on_error=1" \
    ctest --output-on-failure -j "$jobs")
fi

if [ "${GENCTL_NATIVE_ONLY:-0}" != 1 ]; then
  echo "== armhf (qemu-arm)"
  build build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
  (cd build-armhf && ctest --output-on-failure -j "$jobs")
fi
