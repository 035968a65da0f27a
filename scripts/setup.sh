#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root), when missing.
set -euo pipefail

native=(cmake make g++ pkg-config libjsoncpp-dev libyaml-cpp-dev libboost-dev
        libboost-date-time-dev libmodbus-dev libgtest-dev libbenchmark-dev socat
        clang-14 libclang-rt-14-dev)
# The unit's libraries. yaml-cpp's arm headers conflict with the native package, so
# only its arm runtime library is installed; the headers are shared.
arm=(g++-arm-linux-gnueabihf qemu-user libjsoncpp-dev:armhf libyaml-cpp0.7:armhf
     libboost-dev:armhf libboost-date-time-dev:armhf libmodbus-dev:armhf libgtest-dev:armhf)

want=("${native[@]}")
if [ "${GENCTL_NATIVE_ONLY:-0}" != 1 ]; then
  want+=("${arm[@]}")
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "missing packages: ${missing[*]} (run this script as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ "${GENCTL_NATIVE_ONLY:-0}" != 1 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  dpkg --add-architecture armhf
fi
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
