#pragma once
// A backtracking matcher of our own for what PCRE2 cannot express or gets wrong: it runs
// the parsed pattern (EcmaNode) over UTF-16 code units with ECMAScript's semantics as
// written (captures cleared at each iteration, empty iterations rejected, lookbehind
// matched backwards), on code points with the unicode flag and on code units without it.
// It counts its backtracking steps against the same match limit as PCRE2.
//
// Immutable after construction; match() may be called from any thread.

#include "utils/regex/EcmaNode.h"
#include "utils/regex/EcmaTranslator.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class EcmaMatcher {
public:
    EcmaMatcher(std::shared_ptr<const EcmaNode> tree, int groupCount, const EcmaFlags &flags);
    ~EcmaMatcher();
    EcmaMatcher(const EcmaMatcher &) = delete;
    EcmaMatcher &operator=(const EcmaMatcher &) = delete;

    // Capture bounds of groups 0..n as (start, end) pairs, -1 for a group that took no part.
    using Captures = std::vector<qsizetype>;
    enum class Result { Match, NoMatch, LimitHit };
    // Tries every start from `from` on (only `from` when `anchored`); *captures is set on a match.
    Result match(const QString &subject, qsizetype from, bool anchored, Captures *captures) const;

    struct Program; // compiled instructions

private:
    std::unique_ptr<Program> m_program;
};
