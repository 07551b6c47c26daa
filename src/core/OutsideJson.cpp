#include "core/OutsideJson.h"

#include <cstring>

namespace OutsideJson {

QString tooDeepText() { return QStringLiteral("JSON nested too deeply"); }
QString tooLargeText() { return QStringLiteral("JSON too large"); }

bool isLimitError(const QString &error) { return error == tooDeepText() || error == tooLargeText(); }

int nestingDepth(QByteArrayView text, int stopAbove) {
    int depth = 0;
    int deepest = 0;
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p < end) {
        const char c = *p++;
        switch (c) {
        case '"':
            // Strings (long ones, such as inline pictures, are most of a large text) are skipped
            // a quote at a time: a quote closes the string unless an odd run of backslashes is
            // right before it. An unterminated string runs to the end.
            for (;;) {
                const auto *quote = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
                if (!quote) return deepest;
                const char *run = quote;
                while (run > p && run[-1] == '\\') --run;
                p = quote + 1;
                if ((quote - run) % 2 == 0) break;
            }
            break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stopAbove) return deepest;
            }
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return deepest;
}

} // namespace OutsideJson

std::optional<Json> parseOutsideJson(QByteArrayView text, qint64 maxBytes, QString *error) {
    const auto failWith = [error](const QString &message) {
        if (error) *error = message;
        return std::nullopt;
    };
    if (text.size() > maxBytes) return failWith(OutsideJson::tooLargeText());
    // The parser itself builds values without recursion; the depth is checked first so that no
    // deep value exists afterwards for a recursive walk to fall over.
    if (OutsideJson::nestingDepth(text) > OutsideJson::kMaxDepth) return failWith(OutsideJson::tooDeepText());
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception &e) {
        QString message = QString::fromUtf8(e.what());
        if (message.size() > OutsideJson::kMaxErrorChars)
            message = message.left(OutsideJson::kMaxErrorChars) + QStringLiteral("...");
        return failWith(message);
    }
}

std::optional<Json> parseOutsideJson(const QString &text, qint64 maxBytes, QString *error) {
    return parseOutsideJson(QByteArrayView(text.toUtf8()), maxBytes, error);
}
