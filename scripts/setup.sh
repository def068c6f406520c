#!/bin/sh
# Installs from Debian's packages what building, running and testing need.
# Quiet and quick when everything is already there.
set -eu

packages="g++ make cmake pkg-config time libopencv-dev qtbase5-dev qtbase5-dev-tools qt5-image-formats-plugins libgtest-dev zlib1g-dev libpng-dev libssl-dev libisal-dev libtbb-dev libcli11-dev librsvg2-bin poppler-utils qpdf dpkg-dev nlohmann-json3-dev parallel libjs-leaflet chromium python3-jsonschema"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
