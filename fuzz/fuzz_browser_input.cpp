// The browser's readers of outside input: a Content-Disposition header and an address give one
// safe file name, and the page's "downloadData" payload decodes or is refused. The first byte
// picks the reader; the rest is the input.

#include "core/Json.h"
#include "core/OutsideJson.h"
#include "services/browser/AdBlockerService.h"
#include "services/browser/BrowserAddress.h"
#include "services/browser/BrowserDownload.h"
#include "services/browser/DownloadNames.h"
#include "services/browser/DownloadedData.h"

#include <QUrl>
#include <cstdint>
#include <cstdlib>

namespace {
// A saved name is one plain file name: never empty, ".", ".." or holding a separator.
void checkSafe(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(0)) || name.toUtf8().size() > 200)
        std::abort();
    for (const QChar c : name)
        if (c.unicode() < 0x20) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));
    const QString text = QString::fromUtf8(bytes);
    switch (data[0] % 4) {
    case 0: { // a Content-Disposition header
        const std::optional<QString> name = DownloadNames::extractFilename(text);
        if (name && name->isEmpty()) std::abort();
        checkSafe(DownloadNames::safeSaveName(name.value_or(QString())));
        break;
    }
    case 1: { // an address and a media type
        const QUrl url(text);
        const QString suggested = DownloadNames::suggestFilenameFromUrl(url, QStringLiteral("application/json"));
        checkSafe(DownloadNames::safeSaveName(suggested));
        (void)BrowserAddress::isDownloadNavigation(url);
        (void)BrowserAddress::isAllowedNavigation(url);
        (void)AdBlockerService::instance().getCssRulesForUrl(text);
        break;
    }
    case 2: { // a "downloadData" argument
        std::optional<Json> argument = parseOutsideJson(bytes, 1 << 20);
        if (!argument) break;
        try {
            const DownloadedData::Payload payload = DownloadedData::payloadOf(*argument);
            checkSafe(DownloadNames::safeSaveName(payload.fileName));
            (void)DownloadedData::kindOf(payload.fileName, payload.mediaType);
        } catch (const DownloadError &) {
        }
        break;
    }
    default: { // a downloaded JSON body
        const std::optional<Json> card = DownloadedData::cardObjectOf(bytes);
        if (card) {
            (void)DownloadedData::isCharacterCardJson(*card);
            try {
                DownloadedData::checkVersionedData(*card);
            } catch (const DownloadError &) {
            }
        }
        break;
    }
    }
    return 0;
}
