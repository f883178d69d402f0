#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking and packaging Petlehod need.
# Idempotent: when every package is already there it only runs dpkg-query and exits.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # Qt 6 widgets, SVG glyphs, the xcb/offscreen platforms, Qt's own translations
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev
  # XKB's detectable auto-repeat on X11: band keys act on release without waiting out repeats
  libxcb-xkb-dev
  # the English translation: lrelease at build time, lupdate for the translation test
  qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
  # image decoders and the state file's compression
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev liblcms2-dev libdeflate-dev
  # charts recognised by their bytes
  libxxhash-dev
  libtiff-dev libgif-dev libraw-dev libdcmtk-dev libwmf-dev libemf2svg-dev librsvg2-dev libjxr-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # PDF pages through MuPDF: Debian ships it as static libraries, with the libraries it was built against
  libmupdf-dev libmujs-dev libgumbo-dev libjbig2dec0-dev libfreetype-dev libharfbuzz-dev
  # the fonts libwmf draws a metafile's text with (it draws nothing without them)
  fonts-urw-base35
  # tests: encoders for the formats whose libraries only read (HD Photo, video), and files as other
  # programs write them (netpbm's TIFF and fax encoders)
  libjxr-tools ffmpeg netpbm
  # tests: JPEG 2000 written by OpenJPEG's own encoder, colour profiles to embed in them
  libopenjp2-tools colord-data
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # tests: PDF written by cairo, turned into a scan by img2pdf and encrypted by qpdf; GIF frames arranged by
  # gifsicle; TIFF pages joined by tiffcp
  libcairo2-dev img2pdf qpdf gifsicle libtiff-tools
  # bench/pdf_bench.cpp: the two PDF libraries MuPDF was chosen over, drawn beside it
  libpoppler-qt6-dev qt6-pdf-dev
  # end-to-end tests: a virtual X server, key and mouse input, screenshots, fonts
  xvfb xdotool imagemagick x11-utils fonts-dejavu-core
  # fault injection in the end-to-end tests: file-size limits, failing system calls
  util-linux strace
  # installing and packaging: the icon's PNGs rendered from its SVG, the MIME types' names (the desktop
  # entry's list is checked against them), the desktop entry's and the metainfo's validators, and
  # dpkg-shlibdeps for the Debian package's dependencies
  librsvg2-bin shared-mime-info desktop-file-utils appstream dpkg-dev
)

# With --fuzz: also clang and its sanitizer and libFuzzer runtimes, for the targets in fuzz/.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
