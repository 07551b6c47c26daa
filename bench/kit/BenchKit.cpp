#include "BenchKit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace BenchKit {

void report(const QString &name, std::vector<double> samples, bool withP99) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    QString line = QStringLiteral("%1: median %2 ms (n=%3)").arg(name).arg(median, 0, 'f', 3).arg(samples.size());
    if (withP99) {
        const double p99 = samples[std::min(samples.size() - 1, static_cast<size_t>(samples.size() * 0.99))];
        line += QStringLiteral(", p99 %1 ms").arg(p99, 0, 'f', 3);
    }
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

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

QString privateHome() {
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
        return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

} // namespace BenchKit
