#pragma once
// Parses an ECMAScript pattern (the syntax node 20's RegExp accepts, Annex B forms
// included without the unicode flag) and writes an equivalent PCRE2 pattern.

#include <QHash>
#include <QString>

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

struct EcmaTranslation {
    QString pcre;                  // without the match-limit prefix
    int groupCount = 0;
    QHash<QString, int> names;     // group name -> number
};

// Throws EcmaRegexError (Syntax) with node's kind of message when the pattern is invalid.
EcmaTranslation translateEcmaPattern(const QString &pattern, const EcmaFlags &flags);
