#pragma once
// Regular expressions with ECMAScript (node 20 RegExp) semantics over QRegularExpression.
//
// Every pattern is parsed by our own ECMAScript parser and written out as an equivalent
// PCRE2 pattern; nothing reaches PCRE2 unparsed. What PCRE2 cannot express or gets wrong
// (variable-length lookbehind, captures inside lookbehind, repeated atoms that can match
// the empty text) runs on EcmaMatcher, our own backtracking matcher, instead. Property
// escapes and case folding use the Unicode tables of node's version (EcmaUnicodeData).
// Matching runs under a match limit, so a run-away pattern is an error, never "no match".
// Without the unicode flag matching reads UTF-16 code units, as node does; subjects may
// hold lone surrogates; every text handed back (groups, kept text of replacements) is cut
// from the original.
//
// Compiled patterns are shared, immutable and cached by (pattern, flags); an EcmaRegex may
// be used from any thread.
//
// Flags are the ECMAScript letters: g global, i ignore case, m multi-line, s dot-all,
// u unicode, y sticky, d indices (accepted, no effect). "v" is refused.

#include "utils/regex/EcmaRegexError.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// One match: group 0 is the whole match. Offsets are UTF-16 code units of the subject.
struct EcmaMatch {
    qsizetype index = -1;      // start of the whole match
    qsizetype length = 0;      // length of the whole match
    QStringList groups;        // text of group 0..n; "" for a group that took no part
    QList<qsizetype> starts;   // start of group 0..n; -1 for a group that took no part
    QList<bool> matched;       // whether group 0..n took part
    QHash<QString, int> names; // named group -> number

    qsizetype end() const { return index + length; }
    int groupCount() const { return int(groups.size()) - 1; } // without group 0
    // The text of group n ("" when it took no part or does not exist).
    QString captured(int n = 0) const;
    QString captured(const QString &name) const;
    bool hasCaptured(int n) const; // the group exists and took part
    qsizetype capturedStart(int n) const;
};

class EcmaRegex {
public:
    // Compiles (or takes from the cache) the pattern. Throws EcmaRegexError.
    static EcmaRegex compile(const QString &pattern, const QString &flags = {});
    // Same, without throwing: the error description goes to *error when given.
    static std::optional<EcmaRegex> tryCompile(const QString &pattern, const QString &flags = {},
                                               QString *error = nullptr);

    QString source() const;
    QString flags() const; // canonical order "dgimsuy"
    bool global() const;
    bool ignoreCase() const;
    bool multiline() const;
    bool dotAll() const;
    bool unicode() const;
    bool sticky() const;
    int groupCount() const;
    QHash<QString, int> groupNames() const;
    // The PCRE2 pattern written for QRegularExpression (for diagnostics and tests).
    QString pcrePattern() const;

    // The first match starting at or after `from` (only at `from` when sticky).
    // Throws EcmaRegexError (Runaway) when the match limit is hit.
    std::optional<EcmaMatch> exec(const QString &subject, qsizetype from = 0) const;
    // Every match from left to right without overlap, as String.prototype.matchAll with
    // the global flag: after an empty match the search goes on one code unit further (one
    // code point with the unicode flag). With sticky, the iteration stops at the first gap.
    QList<EcmaMatch> matchAll(const QString &subject) const;
    // Whether there is a match anywhere (at 0 when sticky).
    bool test(const QString &subject) const;

    // String.prototype.replace: all matches when global, else the first.
    QString replace(const QString &subject, const std::function<QString(const EcmaMatch &)> &replacer) const;
    // Same with an ECMAScript replacement pattern ($$, $&, $`, $', $1..$99, $<name>).
    QString replace(const QString &subject, const QString &replacement) const;
    // String.prototype.replaceAll semantics regardless of the global flag.
    QString replaceAll(const QString &subject, const std::function<QString(const EcmaMatch &)> &replacer) const;
    QString replaceAll(const QString &subject, const QString &replacement) const;
    // String.prototype.split without a limit: the pieces between matches, each followed by
    // the match's groups (nothing for a group that took no part). The sticky and global
    // flags make no difference, as in node.
    QList<std::optional<QString>> split(const QString &subject) const;
    // ECMAScript GetSubstitution of `replacement` for one match of `subject`.
    static QString substitute(const QString &replacement, const EcmaMatch &match, const QString &subject);

    // Drops every cached compiled pattern (tests and benchmarks).
    static void clearCache();
    // The limits of a match (see EcmaLimits).
    static constexpr int matchLimit = EcmaLimits::matchLimit;
    static constexpr int heapLimitKiB = EcmaLimits::heapLimitKiB;

    struct Compiled; // shared compiled state

private:
    explicit EcmaRegex(std::shared_ptr<const Compiled> compiled);
    std::shared_ptr<const Compiled> d;
};
