#!/bin/sh
# Builds the Debian package (scripts/package.sh) and checks it: lintian finds
# no error (its warnings and notes are listed), the changelog names the
# package's version, and the package's files pass tests/install_test.sh.
# Installs lintian when it is missing.
#   check_package.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
if ! command -v lintian > /dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: lintian"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends lintian > /dev/null
fi
deb=$(scripts/package.sh "$build" | tail -n 1)
echo "$deb"

version=$(dpkg-deb -f "$deb" Version)
logged=$(dpkg-parsechangelog -l packaging/changelog -S Version)
[ "$version" = "$logged" ] ||
    { echo "packaging/changelog's latest entry is $logged, the package is $version"; exit 1; }

report=$(mktemp)
trap 'rm -f "$report" "$report.err"' EXIT
# --fail-on none: lintian fails only when it cannot check; errors are counted below.
lintian --display-info --fail-on none "$deb" > "$report" 2> "$report.err" ||
    { cat "$report.err"; echo "lintian could not check $deb"; exit 1; }
grep -v 'running with root privileges' "$report.err" >&2 || true
errors=$(grep -c '^E: ' "$report" || true)
warnings=$(grep -c '^W: ' "$report" || true)
notes=$(grep -c '^I: ' "$report" || true)
cat "$report"
echo "lintian: $errors errors, $warnings warnings, $notes notes"
[ "$errors" -eq 0 ] || exit 1

tests/install_test.sh "$build" "$deb"
echo "the package's files install and run"
