#pragma once
// The pre-split of cl100k_base: a text is cut into pieces, and each piece is byte-pair encoded
// on its own. The pieces are those of the encoding's pattern
//
//   '(?:[sS]|[tT]|[rR][eE]|[vV][eE]|[mM]|[lL][lL]|[dD])|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}
//   | ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+
//
// with ECMAScript's \s and node's Unicode tables for the letters and numbers. pieceEnd reads
// it by hand over UTF-8 (the regular expression costs most of the encoding otherwise);
// piecesByPattern is the regular expression itself, which tests compare it with.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>

namespace TokenSplit {

// The UTF-8 bytes that are encoded: lone surrogates become U+FFFD, as the tokenizer's own UTF-8
// step writes them.
QByteArray utf8Of(const QString &text);

// The end of the piece that starts at byte `at` (< n) of the valid UTF-8 text [p, p + n).
size_t pieceEnd(const char *p, size_t n, size_t at);

// The pieces of a text by pieceEnd, and by the pattern (lone surrogates as U+FFFD in both).
QStringList pieces(const QString &text);
QStringList piecesByPattern(const QString &text);

} // namespace TokenSplit
