/*
 * Works out a file name for a download and a free path to save it under. The name comes from the
 * Content-Disposition header or, failing that, from the address and media type. Both sources can
 * yield separators or reserved characters, so their result has to pass through safeSaveName before
 * uniquePath joins it to a folder.
 */
#include "services/browser/DownloadNames.h"

#include "core/SafePath.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cctype>

namespace DownloadNames {

namespace {

// Percent-decoding as decodeURIComponent: fails on a "%" not followed by two hex digits and
// on bytes that are not UTF-8.
std::optional<QString> decodeComponent(const QString &value) {
    // Bytes are gathered first and decoded together, since one character may span several escapes:
    // "%E4%B8%AD" is three bytes but a single character.
    const QByteArray raw = value.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    // The cast matters because isxdigit is undefined for negative values, which bytes above 0x7F
    // would be where char is signed.
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        if (i + 2 >= raw.size() || !hex(raw.at(i + 1)) || !hex(raw.at(i + 2))) return std::nullopt;
        bytes.append(char(raw.mid(i + 1, 2).toInt(nullptr, 16)));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // further call.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = strict.decode(bytes);
    if (strict.hasError()) return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> extractFilename(const QString &contentDisposition) {
    if (contentDisposition.isEmpty()) return std::nullopt;
    // The leftmost form in the header wins, whichever it is. An unquoted plain filename matches
    // neither alternative and gives no name.
    static const QRegularExpression form(QStringLiteral(R"RE(filename\*=UTF-8'[^']*'([^; ]*)|filename="([^"]*)")RE"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(contentDisposition);
    if (!match.hasMatch()) return std::nullopt;
    const QString value = match.capturedLength(1) > 0 ? match.captured(1) : match.captured(2);
    if (value.isEmpty()) return std::nullopt;
    const std::optional<QString> decoded = decodeComponent(value);
    // A value that cannot be decoded is used as written: "50%.png" stays "50%.png", while
    // "a%20b.png" becomes "a b.png".
    return decoded ? *decoded : value;
}

QString suggestFilenameFromUrl(const QUrl &url, const QString &mediaType) {
    // The last path segment; an address that does not parse or has no path has none.
    QString name = QStringLiteral("download");
    // The path is split while still encoded, so a "%2F" inside the last segment is not taken for a
    // separator; decoding then turns it into a slash within the name.
    const QString path = url.isValid() ? url.path(QUrl::FullyEncoded) : QString();
    if (!path.isEmpty()) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        name = QUrl::fromPercentEncoding(path.mid(slash + 1).toUtf8());
    }
    const QString lower = name.toLower();
    // A containment test also accepts parameters, as in "application/json; charset=utf-8". With
    // image/png, "pic" becomes "pic.png" and "pic.PNG" stays as it is.
    if (mediaType.contains(QStringLiteral("application/json"), Qt::CaseInsensitive) &&
        !lower.endsWith(QStringLiteral(".json")))
        return name + QStringLiteral(".json");
    if (mediaType.contains(QStringLiteral("image/png"), Qt::CaseInsensitive) && !lower.endsWith(QStringLiteral(".png")))
        return name + QStringLiteral(".png");
    return name.isEmpty() ? QStringLiteral("download") : name;
}

QString safeSaveName(const QString &fileName) {
    // Both kinds of slash separate folders here, whatever the platform: "x/y\b:c.png" keeps
    // "b:c.png" and then becomes "b_c.png".
    qsizetype cut = -1;
    for (qsizetype i = fileName.size() - 1; i >= 0; --i)
        if (fileName.at(i) == u'/' || fileName.at(i) == u'\\') {
            cut = i;
            break;
        }
    QString name = fileName.mid(cut + 1);
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == u':' || u == u'*' || u == u'?' || u == u'"' ||
            u == u'<' || u == u'>' || u == u'|')
            c = u'_';
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return QStringLiteral("download");
    // The file system takes at most 255 bytes; keep the ending when shortening.
    while (name.toUtf8().size() > 200) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // An ending counts only up to 16 characters with its dot, and a leading dot starts none;
        // otherwise the whole name is shortened as the stem.
        const QString ending = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
        QString stem = name.left(name.size() - ending.size());
        // Drops an eighth of the stem per round, and at least one character so that the loop ends.
        // A stem of 296 letters with ".png" shrinks to 259, 227, 199 and 175, where 179 bytes fit.
        // The 200-byte limit leaves room for the number uniquePath may add.
        stem.chop(qMax<qsizetype>(1, stem.size() / 8));
        if (stem.isEmpty()) return QStringLiteral("download") + ending;
        name = stem + ending;
    }
    return name;
}

QString uniquePath(const QString &folder, const QString &safeName) {
    QString path = safeChildPath(folder, safeName);
    if (!QFileInfo::exists(path)) return path;
    const qsizetype dot = safeName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? safeName.left(dot) : safeName;
    const QString ending = dot > 0 ? safeName.mid(dot) : QString();
    // A taken "a.png" leads to "a (1).png", then "a (2).png"; ".env" has no ending and becomes
    // ".env (1)". After 9999 taken names it throws.
    for (int n = 1; n < 10000; ++n) {
        path = safeChildPath(folder, QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ending));
        if (!QFileInfo::exists(path)) return path;
    }
    throw SafePathError(QStringLiteral("No free file name for ") + safeName);
}

} // namespace DownloadNames
