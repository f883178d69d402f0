#!/usr/bin/env bash
# Builds the program for installing (Release, prefix /usr, no tests or benchmarks) into build-package/ and
# makes its Debian package there: build-package/petlehod_<version>_<architecture>.deb, its dependencies
# found by dpkg-shlibdeps. Install it with `sudo apt install ./build-package/petlehod_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DPETLEHOD_BUILD_TESTS=OFF -DPETLEHOD_BUILD_BENCH=OFF
cmake --build build-package
rm -f build-package/petlehod_*.deb
(cd build-package && cpack -G DEB)
ls build-package/petlehod_*.deb
