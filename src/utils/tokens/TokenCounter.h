#pragma once
// Estimates model tokens with the cl100k_base byte-pair encoding (the table the build
// writes into the assets), loaded once per process at first use.

#include "core/Json.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <memory>
#include <stdexcept>

// The text holds the text of a special token ("<|endoftext|>" …), which counting refuses.
class DisallowedSpecialTokenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TokenCounter {
public:
    // The shared counter; throws std::runtime_error when the table cannot be loaded.
    static TokenCounter &instance();

    // Tokens of the role plus tokens of the content plus 3.
    int countMessageTokens(const QString &role, const QString &content) const;
    // The sum over messages (objects with text `role` and `content`) plus 3. Throws
    // std::invalid_argument when a role or content is missing or not a text.
    int countContextTokens(const Json &messages) const;

    // The token ids of a text (no special token allowed; throws DisallowedSpecialTokenError).
    QList<int> encode(const QString &text) const;
    int countTokens(const QString &text) const;

    // How many ranks the table holds.
    int tableSize() const;
    // The rank of the bytes as one token, -1 when the table has none.
    int rankOf(QByteArrayView bytes) const;

    ~TokenCounter();
    TokenCounter(const TokenCounter &) = delete;
    TokenCounter &operator=(const TokenCounter &) = delete;

private:
    TokenCounter();
    struct Table;
    std::unique_ptr<Table> d;
};
