#!/usr/bin/env python3
"""Lists the C++ functions longer than a limit.

    function_length.py [--limit N] FOLDER...

Scans every .cpp file below the folders and prints one line per function
(free function, member function defined in or out of its class) whose
definition, from the first line of its signature to its closing brace,
spans more than N lines (default 100):

    FILE:LINE: NAME has 120 lines (at most 100)

Exit status 0 when there is none, 1 otherwise, 2 on bad arguments.

Comments, string and character literals (raw strings too) and preprocessor
lines are blanked before the braces are matched, so a brace inside any of
them does not count. Lambdas and local classes are part of the function
that holds them.
"""

import os
import re
import sys

KEYWORD_HEAD = re.compile(r"\b(namespace|class|struct|union|enum)\b")
ACCESS_LABEL = re.compile(r"^\s*(public|private|protected)\s*:(?!:)")
NAME_BEFORE_PARENS = re.compile(r"((?:[A-Za-z_~][\w]*::)*(?:operator\s*\S+?|[A-Za-z_~][\w]*))\s*(?:<[^()]*>)?\s*\($")


def blank(text):
    """Returns text with comments, literals and preprocessor lines replaced
    by spaces; newlines stay, so positions and line numbers do not move."""
    out = list(text)
    n = len(text)
    i = 0
    line_start = True

    def clear(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    def literal_end(i):
        """The index past the literal opened at i, which ends at its closing
        quote or, when that is missing, at the end of the line."""
        j = i + 1
        while j < n and text[j] != text[i] and text[j] != "\n":
            j += 2 if text[j] == "\\" else 1
        return min(j + 1, n)

    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if line_start and c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            # A preprocessor line, with its continuation lines.
            j = i
            while j < n and text[j] != "\n":
                if text[j] == "\\" and j + 1 < n and text[j + 1] == "\n":
                    j += 2
                    continue
                if text.startswith("/*", j):
                    end = text.find("*/", j + 2)
                    j = n if end < 0 else end + 2
                    continue
                j += 1
            clear(i, j)
            i = j
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            clear(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            clear(i, j)
            i = j
        elif c == '"':
            k = i
            while k > 0 and (text[k - 1].isalnum() or text[k - 1] == "_"):
                k -= 1
            if text[k:i] in ("R", "u8R", "uR", "UR", "LR"):
                m = re.match(r'"([^()\\\s]{0,16})\(', text[i:])
                if m:
                    end = text.find(")" + m.group(1) + '"', i + len(m.group(0)))
                    j = n if end < 0 else end + len(m.group(1)) + 2
                    clear(i, j)
                    i = j
                    continue
            j = literal_end(i)
            clear(i, j)
            i = j
        elif c == "'":
            # A digit separator (1'000'000) is not a character literal.
            k = i
            while k > 0 and (text[k - 1].isalnum() or text[k - 1] in "_."):
                k -= 1
            if k < i and text[k].isdigit():
                i += 1
                continue
            j = literal_end(i)
            clear(i, j)
            i = j
        else:
            i += 1
    return "".join(out)


def without_templates(head):
    """head without its `template <...>` parameter lists."""
    out = ""
    i = 0
    while True:
        m = re.compile(r"\btemplate\s*<").search(head, i)
        if not m:
            return out + head[i:]
        out += head[i:m.start()]
        depth = 0
        j = m.end() - 1
        while j < len(head):
            depth += {"<": 1, ">": -1}.get(head[j], 0)
            j += 1
            if depth == 0:
                break
        i = j


def member_initialiser(head):
    """Whether the brace after head is a member initialiser (`Foo() : a{1}`)
    rather than the constructor's body."""
    return bool(re.search(r"\)\s*:[^:]", head)) and bool(re.search(r"[\w>]$", head.strip()))


def function_head(head):
    """The name of the function whose body the brace after `head` opens,
    or None when the brace opens something else (a namespace, a class, an
    initialiser, an extern block)."""
    head = without_templates(ACCESS_LABEL.sub("", head)).strip()
    if not head or KEYWORD_HEAD.search(head.split("(")[0]) or head.startswith("extern"):
        return None
    if ")" not in head:
        return None
    # `= ... {` at this level is an initialiser (a lambda or a braced list),
    # unless the = belongs to a default argument inside the parentheses.
    plain = re.sub(r"\boperator\s*[^\s(]*", "operator", head)
    plain = re.sub(r"[=!<>]=|->", "  ", plain)
    depth = 0
    for ch in plain:
        if ch in "([<":
            depth += 1
        elif ch in ")]>":
            depth = max(0, depth - 1)
        elif ch == "=" and depth == 0:
            return None
    if member_initialiser(head):
        return None
    paren = head.find("(")
    m = NAME_BEFORE_PARENS.search(head[: paren + 1])
    return m.group(1) if m else "?"


def long_functions(path, limit):
    """(line, name, lines) of every function in the file longer than limit."""
    with open(path, encoding="utf-8", errors="replace") as f:
        code = blank(f.read())
    found = []
    # Each open brace: (kind, name, first line). kind is "scope" for a
    # namespace, class or extern block, "function" for a function's body,
    # "initialiser" for a braced member initialiser and "other" for any
    # brace inside a function or an initialiser.
    stack = []
    head_start = 0
    in_function = 0
    for i, c in enumerate(code):
        if c == "{":
            if in_function:
                stack.append(("other", None, 0))
                in_function += 1
            else:
                head = code[head_start:i]
                name = function_head(head)
                if member_initialiser(without_templates(head)):
                    # Its head goes on to the constructor's body.
                    stack.append(("initialiser", None, 0))
                    in_function += 1
                    continue
                if name is not None:
                    offset = len(head) - len(ACCESS_LABEL.sub("", head).lstrip())
                    first = code.count("\n", 0, head_start + offset) + 1
                    stack.append(("function", name, first))
                    in_function += 1
                elif re.search(r"\b(namespace|class|struct|union|enum)\b|^\s*extern\b", head):
                    stack.append(("scope", None, 0))
                else:
                    stack.append(("other", None, 0))
                    in_function += 1
            head_start = i + 1
        elif c == "}":
            if stack:
                kind, name, first = stack.pop()
                if kind != "scope":
                    in_function -= 1
                if kind == "initialiser":
                    continue
                if kind == "function":
                    last = code.count("\n", 0, i) + 1
                    if last - first + 1 > limit:
                        found.append((first, name, last - first + 1))
            head_start = i + 1
        elif c == ";" and not in_function:
            head_start = i + 1
        elif c == ":" and not in_function and ACCESS_LABEL.match(code[head_start:i + 2]):
            head_start = i + 1
    return found


def main(argv):
    limit = 100
    folders = []
    args = argv[1:]
    while args:
        a = args.pop(0)
        if a == "--limit" and args:
            try:
                limit = int(args.pop(0))
            except ValueError:
                folders = []
                break
        else:
            folders.append(a)
    if not folders or not all(os.path.isdir(f) for f in folders):
        print("usage: function_length.py [--limit N] FOLDER...", file=sys.stderr)
        return 2
    status = 0
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(".cpp"):
                    continue
                path = os.path.join(root, name)
                for line, function, lines in long_functions(path, limit):
                    print(f"{path}:{line}: {function} has {lines} lines (at most {limit})")
                    status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
