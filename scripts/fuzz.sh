#!/bin/sh
# Fuzzes the para.txt and flag.txt readers, the PNG decoder and the
# patch-set cache entry decoder with libFuzzer for a fixed time each: scripts/fuzz.sh [seconds per reader,
# default 60]. Builds into build-fuzz/ with clang, installed from Debian's
# packages when missing.
# Ends non-zero when a reader crashes or breaks a checked property.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
install() {
    echo "Installing: $*"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

scripts/setup.sh
command -v clang++ >/dev/null 2>&1 || install clang
work=build-fuzz
mkdir -p "$work"
probe="$work/probe.cpp"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe"
if ! clang++ -fsanitize=fuzzer "$probe" -o "$work/probe" 2>/dev/null; then
    install "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
fi

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
CC=clang CXX=clang++ cmake -S . -B "$work" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRILA_FUZZ=ON \
    -DOMBRILA_BUILD_TESTS=OFF -DOMBRILA_BUILD_SELECTOR=OFF >/dev/null
cmake --build "$work" -j "$jobs" --target para_txt_fuzzer flag_txt_fuzzer png_fuzzer \
    cache_entry_fuzzer Ombrila >/dev/null

# Seeds: the sample para.txt, a small flag.txt (its first two bytes pick
# a grid of 2 rows of 3 cells) and a small PNG picture after its flag byte.
mkdir -p "$work/corpus/para_txt" "$work/corpus/flag_txt" "$work/corpus/png" \
    "$work/corpus/cache_entry" "$work/artifacts"
cp para.txt "$work/corpus/para_txt/sample"
printf '\001\002' >"$work/corpus/flag_txt/sample"
printf '1 0 1 \r\n0 1 1 \r\n' >>"$work/corpus/flag_txt/sample"
{ printf '\000'; cat tests/data/astronaut_32.png; } >"$work/corpus/png/sample"
# Cache entries of real runs of 1 and 2 scales (essential outputs), their
# payloads after the byte that picks the scales and output set.
for scales in 1 2; do
    rm -rf "$work/seed_run"
    OMBRILA_CACHE_DIR="$work/seed_run/cache" "$work/bin/Ombrila" -q -s 1 --outputs essential \
        --set scale_nums=$scales --set iter_num=0 -o "$work/seed_run/result" \
        tests/data/astronaut_32.png >/dev/null </dev/null
    { printf "\\20$scales"; tail -c +33 "$work/seed_run/cache/"*.entry; } \
        >"$work/corpus/cache_entry/scales_$scales"
done
rm -rf "$work/seed_run"

ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS UBSAN_OPTIONS
failed=0
for reader in para_txt flag_txt png cache_entry; do
    dict=""
    [ -f "fuzz/$reader.dict" ] && dict="-dict=fuzz/$reader.dict"
    # A cache entry of two scales takes about 60 KB.
    max_len=4096
    [ "$reader" = cache_entry ] && max_len=65536
    log="$work/$reader.log"
    # shellcheck disable=SC2086
    if "$work/bin/${reader}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" \
        -artifact_prefix="$work/artifacts/${reader}_" $dict "$work/corpus/$reader" >"$log" 2>&1; then
        echo "PASS $reader: $(grep -o 'Done [0-9]* runs' "$log" | tail -1) in ${seconds} s"
    else
        echo "FAIL $reader: see $log and $work/artifacts/"
        tail -n 30 "$log"
        failed=1
    fi
done
exit "$failed"
