#!/usr/bin/env python3
"""Writes the built-in prompt texts from the design document into en/*.txt and zh/*.txt.

Usage: extract_texts.py <document.md>

The document lists each text as a bullet "- `key`:" followed by one double-quoted literal
in which \\n is a line break and \\" a double quote; nothing else is escaped. The English
texts come from the sections titled "Chat prompt texts" and "Task prompt texts", the
Chinese ones from "Chinese prompt texts". The two LivePage texts are written by hand and
are not touched.
"""
import pathlib
import re
import sys

SECTIONS = {
    "Chat prompt texts": "en",
    "Task prompt texts": "en",
    "Chinese prompt texts": "zh",
}


def unescape(literal: str) -> str:
    out = []
    i = 0
    while i < len(literal):
        c = literal[i]
        if c == "\\" and i + 1 < len(literal) and literal[i + 1] in 'n"':
            out.append("\n" if literal[i + 1] == "n" else '"')
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def main() -> int:
    doc = pathlib.Path(sys.argv[1]).read_text(encoding="utf-8").split("\n")
    here = pathlib.Path(__file__).resolve().parent
    lang = None
    key = None
    written = {"en": [], "zh": []}
    for line in doc:
        if line.startswith("# "):
            title = line.split(":", 1)[-1].strip()
            lang = SECTIONS.get(title)
            key = None
            continue
        if lang is None:
            continue
        m = re.fullmatch(r"- `(\w+)`:", line)
        if m:
            key = m.group(1)
            continue
        if key and line.startswith('"') and line.endswith('"') and len(line) >= 2:
            text = unescape(line[1:-1])
            (here / lang / f"{key}.txt").write_bytes(text.encode("utf-8"))
            written[lang].append(key)
            key = None
    for lang, keys in written.items():
        print(f"{lang}: {len(keys)} texts")
        if len(keys) != len(set(keys)):
            print("duplicate keys", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
