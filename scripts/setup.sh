#!/usr/bin/env bash
# Installs every Debian package the build and the tests need; quick when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  qt6-base-dev libgl-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev
  libgtest-dev libgmock-dev googletest
  xvfb xauth openbox libx11-dev libxtst-dev fonts-liberation fonts-dejavu-core adwaita-icon-theme
  netpbm libtiff-tools libjpeg-turbo-progs giflib-tools libgif-dev pngcheck gifsicle
  libwmf-dev libemf2svg-dev libuemf-dev librsvg2-dev gsfonts libwmf-bin emf2svg librsvg2-bin
  python3 python3-pil python3-html5lib python3-aiosmtpd xdg-utils
  apache2-data docbook-xsl imagemagick graphicsmagick libvips-tools util-linux poppler-utils acl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
