#!/usr/bin/env bash
# Builds and runs every test: natively (also under the sanitizers, and built by clang with
# the fuzz targets, which then fuzz for GENCTL_FUZZ_SECONDS each, all at once, while the
# next build runs), then cross-built for the unit under qemu-arm. Every build treats a
# warning as an error.
# GENCTL_NATIVE_ONLY=1 skips the arm run; GENCTL_SANITIZE=0 skips the sanitizer runs and
# GENCTL_FUZZ=0 the clang build and the fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

build() {  # build-dir [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== native"
build build
(cd build && ctest --output-on-failure -j "$jobs")

# Undefined behaviour and memory faults stop the run here, not on the unit.
if [ "${GENCTL_SANITIZE:-1}" != 0 ]; then
  # At -O2 the report tables take twice as long to build under the sanitizers.
  optimise=-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG"
  echo "== native, address and undefined-behaviour sanitizers"
  san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  build build-sanitize "$optimise" -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" \
    -DCMAKE_SHARED_LINKER_FLAGS="$san"
  (cd build-sanitize && ctest --output-on-failure -j "$jobs")

  # Races on the report and lock-order faults; tests/tsan.supp names the races the design
  # leaves to the host.
  echo "== native, thread sanitizer"
  tsan="-fsanitize=thread"
  build build-tsan "$optimise" -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_EXE_LINKER_FLAGS="$tsan" \
    -DCMAKE_SHARED_LINKER_FLAGS="$tsan"
  (cd build-tsan && TSAN_OPTIONS="suppressions=$PWD/../tests/tsan.supp halt_on_error=1" \
    ctest --output-on-failure -j "$jobs")
fi

fuzzing=
if [ "${GENCTL_FUZZ:-1}" != 0 ]; then
  echo "== clang: tests and fuzz seeds, address and undefined-behaviour sanitizers"
  build build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DGENCTL_FUZZ=ON
  (cd build-fuzz && ctest --output-on-failure -j "$jobs")
  # The fuzzing runs for its fixed time alongside the arm build.
  GENCTL_FUZZ_BUILD=build-fuzz bash scripts/fuzz.sh "${GENCTL_FUZZ_SECONDS:-60}" \
    >build-fuzz/fuzz.out 2>&1 &
  fuzzing=$!
fi

if [ "${GENCTL_NATIVE_ONLY:-0}" != 1 ]; then
  echo "== armhf (qemu-arm)"
  build build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
  (cd build-armhf && ctest --output-on-failure -j "$jobs")
fi

if [ -n "$fuzzing" ]; then
  status=0
  wait "$fuzzing" || status=$?
  echo "== fuzzing, ${GENCTL_FUZZ_SECONDS:-60} s a target"
  cat build-fuzz/fuzz.out
  exit "$status"
fi
