#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program, with an image to open if one is given.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/petlehod "$@"
