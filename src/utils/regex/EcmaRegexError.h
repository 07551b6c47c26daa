#pragma once
// The error of the ECMAScript regex adapter (EcmaRegex), and the limits past which a match
// fails as run away; the parser (EcmaTranslator) and the adapter raise it.

#include <QString>
#include <stdexcept>

class EcmaRegexError : public std::runtime_error {
public:
    enum class Kind {
        Syntax,      // the pattern or the flags are not valid ECMAScript (node refuses them too)
        Unsupported, // valid ECMAScript the adapter does not do (the "v" flag)
        Runaway,     // the match limit was hit: the pattern backtracks without end
    };
    EcmaRegexError(Kind kind, const QString &message);
    Kind kind() const { return m_kind; }
    // The description without a prefix, e.g. "Invalid regular expression: /(/: Unterminated group".
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
};

// The limits given to PCRE2: (*LIMIT_MATCH=...) and, for the interpreter that takes over when
// the JIT stack runs out on deep but ordinary matches, (*LIMIT_HEAP=...) in KiB. EcmaMatcher
// keeps to the same two.
struct EcmaLimits {
    static constexpr int matchLimit = 10000000;
    static constexpr int heapLimitKiB = 131072;
};
