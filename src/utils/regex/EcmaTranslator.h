#pragma once
// Parses an ECMAScript pattern (the syntax node 20's RegExp accepts, Annex B forms
// included without the unicode flag) into an EcmaNode tree, and writes the PCRE2 pattern
// that matches alike where PCRE2 can (see EcmaTranslation::needsMatcher).

#include "utils/regex/EcmaNode.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>

struct EcmaFlags {
    bool global = false;
    bool ignoreCase = false;
    bool multiline = false;
    bool dotAll = false;
    bool unicode = false;
    bool sticky = false;
    bool hasIndices = false;

    // Throws EcmaRegexError (Syntax) for unknown or repeated letters, Unsupported for "v".
    static EcmaFlags parse(const QString &flags, const QString &patternForMessage);
    QString toString() const; // canonical order "dgimsuy"
};

// Capturing group n of the pattern is the PCRE2 group named "g<n>"; the PCRE2 pattern has
// further hidden groups, so its numbers differ.
struct EcmaTranslation {
    // A repeated atom holding capturing groups. Its hidden group spans the last iteration.
    struct Loop {
        QString hiddenName;
        int min = 0;        // least number of iterations
        int firstGroup = 0; // the capturing groups inside the atom
        int lastGroup = 0;
    };

    QString pcre; // without the match-limit prefix
    int groupCount = 0;
    QHash<QString, int> names; // group name -> number
    QList<Loop> loops;
    std::shared_ptr<const EcmaNode> tree;
    // PCRE2 gets the pattern's meaning wrong (captures inside a lookbehind, a repeated atom
    // that can match the empty text, a back-reference into a repeated atom): EcmaMatcher
    // runs it instead.
    bool needsMatcher = false;
    // Some set of the pattern holds a surrogate, or the pattern can match the empty text:
    // without the unicode flag, surrogate pairs of a subject must be split for PCRE2.
    bool seesSurrogates = false;
};

// Throws EcmaRegexError (Syntax) with node's kind of message when the pattern is invalid.
EcmaTranslation translateEcmaPattern(const QString &pattern, const EcmaFlags &flags);
