// The sentence cutter of voice replies: a 200 KB reply fed in one-character deltas, without
// end marks and with one every 80 characters; prints microseconds per delta. `--kb N` changes the
// reply's 200 KB.

#include "BenchKit.h"
#include "services/ai_factory/ChatService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

namespace {

QString reply(bool marks, qsizetype size) {
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < size; ++i) {
        if (marks && i % 80 == 79) text += QChar(u'。');
        else text += QChar(u'a' + char16_t(i % 26));
    }
    return text;
}

void run(const char *name, const QString &text) {
    std::vector<double> perDelta;
    for (int round = 0; round < 5; ++round) {
        SentenceCutter cutter;
        qsizetype pieces = 0;
        QElapsedTimer timer;
        timer.start();
        for (qsizetype i = 0; i < text.size(); ++i) pieces += cutter.add(text.mid(i, 1)).size();
        if (cutter.flush()) ++pieces;
        const double us = double(timer.nsecsElapsed()) / 1000.0 / double(text.size());
        perDelta.push_back(us);
        if (round == 0) std::printf("%s: %lld pieces\n", name, static_cast<long long>(pieces));
    }
    std::sort(perDelta.begin(), perDelta.end());
    std::printf("%s: median %.3f us per delta\n", name, perDelta[perDelta.size() / 2]);
    BenchKit::figure(QString::fromUtf8(name), perDelta[perDelta.size() / 2], QStringLiteral("us"));
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qsizetype size = qsizetype(std::max(1, BenchKit::intOption("kb", 200))) * 1024;
    run("no end marks", reply(false, size));
    run("a mark every 80 characters", reply(true, size));
    return 0;
}
