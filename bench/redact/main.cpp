// Cost of removing secrets from a 100 KB error text with 20 registered secrets. `--kb N` and
// `--secrets N` change the sizes.

#include "BenchKit.h"
#include "core/Redact.h"

#include <QCoreApplication>
#include <algorithm>

// Registers the secrets first, because redactSecrets is given only the text, then times it over
// log-like lines that each carry a URL key and a bearer secret, and over equally long plain filler
// as the baseline.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int kb = std::max(1, BenchKit::intOption("kb", 100));
    const int count = std::max(1, BenchKit::intOption("secrets", 20));
    QStringList secrets;
    for (int i = 0; i < count; ++i) {
        secrets << QStringLiteral("sk-bench-%1-abcdefghijklmnop").arg(i);
        registerSecret(secrets.last());
    }
    QString text;
    while (text.size() < kb * 1024) {
        text += QStringLiteral("request failed: https://host/v1/chat?api_key=zzz&x=1 Authorization: Bearer ");
        // The pick follows the text's length, so no counter is needed: the first prefix is 75
        // characters long, which with 20 secrets selects number 15.
        text += secrets[text.size() % secrets.size()];
        text += QStringLiteral(" lorem ipsum dolor sit amet, consectetur adipiscing elit\n");
    }
    BenchKit::measure(QStringLiteral("redactSecrets %1 KB, %2 secrets").arg(kb).arg(count), 50, [&] {
        // The volatile store keeps the result used, so the optimizer can't drop it.
        volatile auto n = redactSecrets(text).size();
        (void)n;
    });
    const QString clean(kb * 1024, QLatin1Char('a'));
    BenchKit::measure(QStringLiteral("redactSecrets %1 KB, nothing to remove").arg(kb), 50, [&] {
        volatile auto n = redactSecrets(clean).size();
        (void)n;
    });
    return 0;
}
