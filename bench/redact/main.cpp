// Cost of removing secrets from a 100 KB error text with 20 registered secrets.

#include "BenchKit.h"
#include "core/Redact.h"

#include <QCoreApplication>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList secrets;
    for (int i = 0; i < 20; ++i) {
        secrets << QStringLiteral("sk-bench-%1-abcdefghijklmnop").arg(i);
        registerSecret(secrets.last());
    }
    QString text;
    while (text.size() < 100 * 1024) {
        text += QStringLiteral("request failed: https://host/v1/chat?api_key=zzz&x=1 Authorization: Bearer ");
        text += secrets[text.size() % secrets.size()];
        text += QStringLiteral(" lorem ipsum dolor sit amet, consectetur adipiscing elit\n");
    }
    BenchKit::measure(QStringLiteral("redactSecrets 100 KB, 20 secrets"), 50, [&] {
        volatile auto n = redactSecrets(text).size();
        (void)n;
    });
    const QString clean(100 * 1024, QLatin1Char('a'));
    BenchKit::measure(QStringLiteral("redactSecrets 100 KB, nothing to remove"), 50, [&] {
        volatile auto n = redactSecrets(clean).size();
        (void)n;
    });
    return 0;
}
