// The outside text of moments generation: a model's reply turned into posts, and an image
// search body read for the selector's page or one picked picture. The first byte picks which;
// the rest is the text.

#include "services/moments/MomentsGenerationService.h"
#include "services/moments/UnsplashClient.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] % 3;
    const QByteArray text(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    try {
        if (mode == 0) {
            for (const Json &post : MomentsGenerationService::parseReply(QString::fromUtf8(text)))
                if (!post["content"].is_string() || !post["search_keywords"].is_string()) std::abort();
        } else if (mode == 1) {
            const UnsplashClient::SearchPage page = UnsplashClient::parseSearchPage(text);
            for (const Json &hit : page.hits)
                if (!hit.is_object() || !hit.contains("regular")) std::abort();
        } else {
            const double fraction = double(data[0]) / 256.0;
            (void)UnsplashClient::pickRegularUrl(text, fraction);
        }
    } catch (const std::exception &) {
        // Refused text is the expected outcome for most inputs.
    }
    return 0;
}
