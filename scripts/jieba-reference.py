#!/usr/bin/python3
"""Writes the reference segmentation of the segmenter tests.

Reads tests/services/memory/data/segmentation_sentences.txt (one sentence per line, already
in the form the index filter leaves) and writes, next to it, expected_cut.txt (plain mode,
HMM on) and expected_search.txt (index mode, HMM on): one line per sentence, tokens
lower-cased and joined with " | ". Needs Debian's python3-jieba; the tests only read the
files this writes.
"""
import os
import sys

import jieba

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "services", "memory", "data")
jieba.setLogLevel(60)


def tokens(words):
    return " | ".join(w.lower() for w in words)


def main():
    with open(os.path.join(here, "segmentation_sentences.txt"), encoding="utf-8") as f:
        sentences = [line.rstrip("\n") for line in f if line.rstrip("\n")]
    with open(os.path.join(here, "expected_cut.txt"), "w", encoding="utf-8") as cut, \
            open(os.path.join(here, "expected_search.txt"), "w", encoding="utf-8") as search:
        for s in sentences:
            cut.write(tokens(jieba.cut(s, HMM=True)) + "\n")
            search.write(tokens(jieba.cut_for_search(s, HMM=True)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
