/*
 * Reduces timed samples to a median, prints it for a reader and for a script, and prepares the
 * process a benchmark runs in. measure() collects the durations and hands them to report(), which
 * prints its machine line through figure(), figureLine() and figureName(). The option, home and
 * asset helpers read the arguments, set environment variables or end the process with code 2, so
 * call them before the timed work.
 */
#include "BenchKit.h"

#include "platform/Assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace BenchKit {

// Sorts its own copy, so the caller's order stays. The median is the element at half the count,
// the upper of the two middle ones when even: with 10 samples it is index 5, the sixth smallest.
void report(const QString &name, std::vector<double> samples, bool withP99) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    QString line = QStringLiteral("%1: median %2 ms (n=%3)").arg(name).arg(median, 0, 'f', 3).arg(samples.size());
    if (withP99) {
        // The index is cut to a whole number: 200 samples give 198, the second largest, while 100
        // or fewer give the maximum.
        const double p99 = samples[std::min(samples.size() - 1, static_cast<size_t>(samples.size() * 0.99))];
        line += QStringLiteral(", p99 %1 ms").arg(p99, 0, 'f', 3);
    }
    std::printf("%s\n", line.toUtf8().constData());
    figure(name, median);
}

// n must be at least 1: report() passes over an empty list, but the return value indexes the
// samples.
double measure(const QString &name, int n, const std::function<void()> &body, bool withP99) {
    std::vector<double> samples;
    samples.reserve(n);
    for (int i = 0; i < n; ++i) {
        QElapsedTimer t;
        t.start();
        body();
        samples.push_back(t.nsecsElapsed() / 1e6);
    }
    std::vector<double> copy = samples;
    report(name, samples, withP99);
    std::sort(copy.begin(), copy.end());
    return copy[copy.size() / 2];
}

QString figureName(const QString &label) {
    static const QRegularExpression thousands(QStringLiteral("(\\d),(?=\\d{3})"));
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9.\\-]+"));
    QString word = label;
    // Must run first, or the next replacement would turn the comma into '_'. The lookahead does
    // not consume the three digits, so "1,000,000" loses both commas.
    word.replace(thousands, QStringLiteral("\\1"));
    word.replace(other, QStringLiteral("_"));
    while (word.startsWith(QLatin1Char('_'))) word.remove(0, 1);
    while (word.endsWith(QLatin1Char('_'))) word.chop(1);
    return word.isEmpty() ? QStringLiteral("figure") : word;
}

QString figureLine(const QString &name, double value, const QString &unit) {
    // A value that is no number reads "nan", which scripts/bench.sh reports as a broken line.
    const QString shown = std::isfinite(value) ? QString::number(value, 'f', 3) : QStringLiteral("nan");
    return QStringLiteral("BENCH %1 %2 %3").arg(figureName(name), shown, figureName(unit));
}

void figure(const QString &name, double value, const QString &unit) {
    std::printf("%s\n", figureLine(name, value, unit).toUtf8().constData());
    // Output to a pipe is buffered in blocks; flushing keeps this figure even if a later step
    // crashes.
    std::fflush(stdout);
}

QString privateHome() {
    // Lives until the process exits, when QTemporaryDir deletes the folder and its contents. Later
    // calls return the same path.
    static std::unique_ptr<QTemporaryDir> dir;
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kovra-bench-XXXXXX"));
        qputenv("KOVRA_HOME", dir->path().toUtf8());
    }
    return dir->path();
}

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("VmRSS:")) continue;
        // The kernel writes the value in kB: "VmRSS: 204800 kB" gives 204800 / 1024 = 200.
        return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

std::optional<int> intOptionOf(const QStringList &args, const char *name, int fallback) {
    const QString flag = QStringLiteral("--") + QString::fromLatin1(name);
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString value;
        // The first match wins. A flag at the very end has no value and is passed over, so the
        // fallback applies, while "--files=" yields an empty value and so nullopt.
        if (args[i] == flag && i + 1 < args.size()) value = args[i + 1];
        else if (args[i].startsWith(flag + QLatin1Char('='))) value = args[i].mid(flag.size() + 1);
        else continue;
        bool ok = false;
        const int number = value.toInt(&ok);
        if (!ok) return std::nullopt;
        return number;
    }
    return fallback;
}

QString countText(qint64 count) { return QLocale(QLocale::English).toString(count); }

int intOption(const char *name, int fallback) {
    const std::optional<int> value = intOptionOf(QCoreApplication::arguments(), name, fallback);
    if (!value) {
        std::fprintf(stderr, "%s: --%s needs a whole number\n",
                     QCoreApplication::applicationName().toUtf8().constData(), name);
        std::exit(2);
    }
    return *value;
}

void requireAsset(const QString &relative) {
#ifdef KOVRA_BENCH_ASSETS
    // Only fills in an unset or empty variable, so a folder chosen by the user wins.
    if (qEnvironmentVariableIsEmpty("KOVRA_ASSETS")) qputenv("KOVRA_ASSETS", KOVRA_BENCH_ASSETS);
#endif
    if (!Assets::path(relative).isEmpty()) return;
    std::fprintf(stderr,
                 "%s: the data file \"%s\" is missing. Build the kovra_data_assets target of this tree, or set "
                 "KOVRA_ASSETS to an assets folder that has it (now \"%s\").\n",
                 QCoreApplication::applicationName().toUtf8().constData(), relative.toUtf8().constData(),
                 qgetenv("KOVRA_ASSETS").constData());
    std::exit(2);
}

} // namespace BenchKit
