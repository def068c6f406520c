#!/bin/sh
# No function in tiler/ spans more than 100 lines, from the first line of
# its signature to its closing brace. A small tree made here first shows
# that the scan measures what it should: braces in comments, strings,
# character literals, raw strings and preprocessor lines do not mislead it,
# nor do digit separators, lambdas and classes; functions of 100 lines pass
# and functions of 101 lines (a template and a constructor with a braced
# member initialiser among them) are reported.
#   function_length_test.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
scan="python3 $root/tools/function_length.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# body LINES: the body of a function of LINES lines (its signature on one
# line), full of braces that are not code.
body() {
    printf '{\n'
    printf '    const char* open = "{{"; // }\n'
    printf '    const char close = '"'"'}'"'"';\n'
    printf '    const char* raw = R"x(}\n}\n)x";\n'
    i=9
    while [ $i -lt "$1" ]; do
        printf '    x += 1; /* } */\n'
        i=$((i + 1))
    done
    printf '    return x + open[0] + close + raw[0];\n}\n'
}

# tree LINES: stage/cells.cpp with a function, a function template and a
# constructor of LINES lines each.
tree() {
    mkdir -p "$work/tree/stage"
    {
        printf '#include <vector>\n#define BRACE {\n'
        printf 'namespace {\n'
        printf 'int counted[] = {1'"'"'000};\n'
        printf 'const auto twice = [](int x) { return 2 * x; };\n'
        printf 'int plain(int x)\n'
        body "$1"
        printf 'template <class T> T same(T x)\n'
        body "$1"
        printf 'struct Cells {\n    explicit Cells(int x);\n'
        printf '    int first() const { return values[0]; }\n    std::vector<int> values;\n};\n'
        printf 'Cells::Cells(int x) : values{x}\n'
        body "$1" | sed 's/^    return .*/    values[0] = x + open[0] + close + raw[0];/'
        printf '} // namespace\n'
    } > "$work/tree/stage/cells.cpp"
}

tree 100
found=$($scan "$work/tree") || { echo "$found"; echo "100-line functions were reported"; exit 1; }
[ -z "$found" ] || { echo "$found"; echo "nothing was to be reported"; exit 1; }

tree 101
status=0
found=$($scan "$work/tree") || status=$?
file=$work/tree/stage/cells.cpp
line() { grep -n "$1" "$file" | cut -d: -f1; }
expected="$file:$(line '^int plain'): plain has 101 lines (at most 100)
$file:$(line '^template'): same has 101 lines (at most 100)
$file:$(line '^Cells::Cells'): Cells::Cells has 101 lines (at most 100)"
[ "$status" -eq 1 ] && [ "$found" = "$expected" ] ||
    { echo "$found"; echo "status $status; expected status 1 and:"; echo "$expected"; exit 1; }

$scan "$root/tiler"
