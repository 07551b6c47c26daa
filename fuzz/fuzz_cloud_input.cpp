// The texts the cloud settings take from outside: a scanned or pasted cloud key, a typed
// server address, and the Decrypt tab's input. Any bytes; the results must keep their
// promises (a trimmed key, an allowed host under its domain, the whole input as cipher
// when it is not an envelope).

#include "services/sync/CloudAddress.h"
#include "services/sync/CloudKeyText.h"
#include "services/sync/E2eeTestBench.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    if (const auto key = CloudKeyText::extract(text)) {
        if (key->isEmpty() || key->trimmed() != *key) std::abort();
    } else if (!text.trimmed().isEmpty()) {
        std::abort();
    }

    const QStringList domains{QStringLiteral("sync.example.test"), QStringLiteral("127.0.0.1")};
    const CloudAddress::Check address = CloudAddress::check(text, domains, QStringLiteral("self.example"));
    if ((address.verdict == CloudAddress::Verdict::Empty) != text.trimmed().isEmpty()) std::abort();
    if (address.allowed()) {
        const QString &h = address.host;
        const bool underList = h == QLatin1String("sync.example.test") ||
                               h.endsWith(QLatin1String(".sync.example.test")) || h == QLatin1String("127.0.0.1") ||
                               h.endsWith(QLatin1String(".127.0.0.1"));
        if (!underList && h != QLatin1String("self.example")) std::abort();
        if (!address.url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) &&
            !address.url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
            std::abort();
    }

    const QString trimmed = text.trimmed();
    const E2eeTestBench::DecryptInput in = E2eeTestBench::readDecryptInput(trimmed);
    if (!trimmed.contains(QLatin1Char('{')) && (in.cipher != trimmed || !in.nonce.isEmpty() || in.alg)) std::abort();
    return 0;
}
