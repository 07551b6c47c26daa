// Cost of writing a large preference value: the in-memory set and the coalesced file write.

#include "BenchKit.h"
#include "platform/Preferences.h"

#include <QCoreApplication>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    BenchKit::privateHome();
    auto &prefs = Preferences::instance();
    const QString big(200 * 1024, QLatin1Char('x'));
    int i = 0;
    BenchKit::measure(QStringLiteral("set 200 KB value (memory)"), 200,
                      [&] { prefs.setString(QStringLiteral("big"), big + QString::number(i++)); });
    BenchKit::measure(QStringLiteral("set 200 KB value and flush to file"), 50, [&] {
        prefs.setString(QStringLiteral("big"), big + QString::number(i++));
        prefs.flush();
    });
    BenchKit::measure(QStringLiteral("read 200 KB value"), 200, [&] {
        volatile auto size = prefs.getString(QStringLiteral("big")).size();
        (void)size;
    });
    return 0;
}
