// Cost of writing a large preference value: the in-memory set and the coalesced file write.
// `--kb N` changes the value's 200 KB.

#include "BenchKit.h"
#include "platform/Preferences.h"

#include <QCoreApplication>
#include <algorithm>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    BenchKit::privateHome();
    auto &prefs = Preferences::instance();
    const int kb = std::max(1, BenchKit::intOption("kb", 200));
    const QString big(kb * 1024, QLatin1Char('x'));
    int i = 0;
    BenchKit::measure(QStringLiteral("set %1 KB value (memory)").arg(kb), 200,
                      [&] { prefs.setString(QStringLiteral("big"), big + QString::number(i++)); });
    BenchKit::measure(QStringLiteral("set %1 KB value and flush to file").arg(kb), 50, [&] {
        prefs.setString(QStringLiteral("big"), big + QString::number(i++));
        prefs.flush();
    });
    BenchKit::measure(QStringLiteral("read %1 KB value").arg(kb), 200, [&] {
        volatile auto size = prefs.getString(QStringLiteral("big")).size();
        (void)size;
    });
    return 0;
}
