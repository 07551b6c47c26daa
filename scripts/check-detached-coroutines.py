#!/usr/bin/env python3
"""Flags a coroutine started fire-and-forget that does not catch at its boundary.

What it flags, precisely: a coroutine lambda (a lambda whose declared return type is
`QCoro::Task<...>`) whose task is dropped where it is made, when the lambda's body holds no
`try` block with a handler `catch (...)` or `catch (const std::exception &...)`. A task is
dropped where it is made when the lambda is
  - an argument of a call to `connect`, `singleShot`, `invokeMethod` or `callOnTimeout`
    (Qt calls it and drops the task it returns), or
  - called where it is written, as a whole statement (`[...](...) -> QCoro::Task<> {...}(...);`).
QCoro keeps the exception of a dropped task and never shows it; an exception that leaves a
handler Qt calls ends the application. A lambda handed to `fireAndForget(...)` is guarded there
(its exception reaches the error hook) and is not flagged, nor is one that is stored, returned
or awaited.

Usage: check-detached-coroutines.py [--self-test] [FOLDER...] (default: src tests bench).
Comments and string literals are read as blanks."""
import os
import re
import sys
import tempfile

HANDED_TO = {"connect", "singleShot", "invokeMethod", "callOnTimeout"}
TASK = re.compile(r"->\s*QCoro::Task\s*<")
CATCH = re.compile(r"\bcatch\s*\(\s*(?:\.\.\.|const\s+std::exception\s*&)")


def blank(text):
    """The text with comments and literals blanked out (lines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:i + 20]) if text[i] == "R" and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")) else None
        if m:
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
            continue
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j]) + c)
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def match_back(t, close, open_ch, close_ch):
    """The index of the bracket that opens the one at `close`, or -1."""
    depth = 0
    for k in range(close, -1, -1):
        if t[k] == close_ch:
            depth += 1
        elif t[k] == open_ch:
            depth -= 1
            if depth == 0:
                return k
    return -1


def match_forward(t, open_at, open_ch, close_ch):
    depth = 0
    for k in range(open_at, len(t)):
        if t[k] == open_ch:
            depth += 1
        elif t[k] == close_ch:
            depth -= 1
            if depth == 0:
                return k
    return -1


def skip_back_space(t, k):
    while k >= 0 and t[k].isspace():
        k -= 1
    return k


def skip_space(t, k):
    while k < len(t) and t[k].isspace():
        k += 1
    return k


def word_before(t, k):
    """The identifier ending at index k (inclusive), and where it starts."""
    end = k + 1
    while k >= 0 and (t[k].isalnum() or t[k] == "_"):
        k -= 1
    return t[k + 1:end], k + 1


def findings(text):
    t = blank(text)
    found = []
    for m in TASK.finditer(t):
        arrow = m.start()
        # The parameter list before the arrow (specifiers such as mutable between).
        k = skip_back_space(t, arrow - 1)
        while k >= 0 and t[k].isalpha():
            w, start = word_before(t, k)
            if w not in ("mutable", "noexcept", "constexpr"):
                break
            k = skip_back_space(t, start - 1)
        if k < 0 or t[k] != ")":
            continue  # a function's trailing return type, not a lambda
        params = match_back(t, k, "(", ")")
        if params < 0:
            continue
        k = skip_back_space(t, params - 1)
        if k < 0 or t[k] != "]":
            continue
        capture = match_back(t, k, "[", "]")
        if capture < 0:
            continue
        # The body: the brace after the return type.
        body_open = t.find("{", m.end())
        if body_open < 0:
            continue
        body_close = match_forward(t, body_open, "{", "}")
        if body_close < 0:
            continue
        body = t[body_open:body_close + 1]
        guarded = re.search(r"\btry\s*\{", body) is not None and CATCH.search(body) is not None
        # Where the task goes: the call the lambda is an argument of, or a call right after it.
        dropped_by = None
        depth = 0
        j = capture - 1
        while j >= 0:
            ch = t[j]
            if ch in ")]}":
                depth += 1
            elif ch in "([{":
                if depth == 0:
                    break
                depth -= 1
            elif ch == ";" and depth == 0:
                break
            j -= 1
        if j >= 0 and t[j] == "(":
            name, _ = word_before(t, skip_back_space(t, j - 1))
            if name in HANDED_TO:
                dropped_by = name + "(...)"
        after = skip_space(t, body_close + 1)
        if dropped_by is None and after < len(t) and t[after] == "(":
            call_close = match_forward(t, after, "(", ")")
            end = skip_space(t, call_close + 1) if call_close >= 0 else len(t)
            before = skip_back_space(t, capture - 1)
            if end < len(t) and t[end] == ";" and (before < 0 or t[before] in ";{}"):
                dropped_by = "a call where it is written"
        if dropped_by and not guarded:
            line = t.count("\n", 0, capture) + 1
            found.append((line, dropped_by))
    return found


def scan(root, folders):
    hits = []
    for folder in folders:
        base = os.path.join(root, folder)
        for dirpath, _, files in os.walk(base):
            for f in sorted(files):
                if not f.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, f)
                with open(path, encoding="utf-8", errors="replace") as handle:
                    for line, how in findings(handle.read()):
                        hits.append(f"{os.path.relpath(path, root)}:{line}: coroutine lambda dropped by {how} without a catch")
    return hits


SELF_TEST = r'''
void planted(QObject *o) {
    QObject::connect(o, &QObject::destroyed, o, []() -> QCoro::Task<> { co_await work(); });        // flagged
    QTimer::singleShot(0, o, [o]() -> QCoro::Task<> {                                             // flagged
        co_await work(); // try { } catch (...) in a comment does not count
    });
    [](int x) mutable -> QCoro::Task<> { co_await work(x); }(1);                                   // flagged
    QObject::connect(o, &QObject::destroyed, o, []() -> QCoro::Task<> {                           // guarded
        try { co_await work(); } catch (const std::exception &e) { log(e); }
    });
    fireAndForget([]() -> QCoro::Task<> { co_await work(); }());                                  // guarded by fireAndForget
    auto kept = [](int x) -> QCoro::Task<> { co_await work(x); }(2);                               // held
    const char *text = "connect(o, s, o, []() -> QCoro::Task<> { co_await x; })";                  // a literal
}
QCoro::Task<> Outer::run() -> QCoro::Task<>;
'''


def self_test():
    got = [line for line, _ in findings(SELF_TEST)]
    want = [3, 4, 7]
    if got != want:
        print(f"check-detached-coroutines self-test failed: flagged lines {got}, expected {want}", file=sys.stderr)
        return 1
    # The same through the file scan.
    with tempfile.TemporaryDirectory() as d:
        os.makedirs(os.path.join(d, "src"))
        with open(os.path.join(d, "src", "planted.cpp"), "w") as handle:
            handle.write(SELF_TEST)
        if len(scan(d, ["src"])) != 3:
            print("check-detached-coroutines self-test failed: the file scan missed a planted lambda", file=sys.stderr)
            return 1
    return 0


def main(argv):
    if "--self-test" in argv:
        return self_test()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folders = [a for a in argv if not a.startswith("-")] or ["src", "tests", "bench"]
    hits = scan(root, folders)
    if hits:
        print("Coroutines started fire-and-forget must catch at their boundary (or go through fireAndForget):",
              file=sys.stderr)
        for h in hits:
            print(h, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
