// The AI role update's comparison over role JSON texts of about 2 KB, 20 KB and 200 KB with
// 1 % and 30 % of the characters changed: the time of one comparison as the page runs it
// (on a worker thread above the threshold) and the longest stall of the event loop meanwhile,
// measured by a 5 ms timer. `--small-kb N`, `--medium-kb N` and `--large-kb N` change the sizes.
#include "BenchKit.h"
#include "BenchTask.h"
#include "core/Json.h"
#include "services/roles/RoleUpdateAI.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

quint32 g_seed = 12345;
quint32 next() {
    g_seed ^= g_seed << 13;
    g_seed ^= g_seed >> 17;
    g_seed ^= g_seed << 5;
    return g_seed;
}

// Mixed prose: Latin words, Chinese characters and an emoji now and then.
QString prose(qsizetype units) {
    static const QStringList words = {"the",  "library", "rain", "quiet",  "poem", "cat",  "图书",  "雨天",
                                      "安静", "诗歌",    "🌸",    "window", "tea",  "书架", "night", "lamp"};
    QString out;
    while (out.size() < units) {
        out += words[int(next() % quint32(words.size()))];
        out += next() % 9 == 0 ? QStringLiteral(". ") : QStringLiteral(" ");
    }
    return out;
}

// Ten fields sharing the size; greetings as a list.
Json roleOfSize(qsizetype units) {
    const qsizetype part = units / 10;
    Json r = Json::object();
    for (const char *key : {"name", "description", "personality", "scenario", "first_mes", "mes_example",
                            "creator_notes", "system_prompt", "post_history_instructions"})
        r[key] = fromQString(prose(part));
    r["alternate_greetings"] = Json::array({fromQString(prose(part / 2)), fromQString(prose(part / 2))});
    return r;
}

QString mutate(const QString &text, double fraction) {
    QString out = text;
    const qsizetype changes = qsizetype(double(out.size()) * fraction);
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz猫书雨");
    for (qsizetype i = 0; i < changes; ++i) {
        const qsizetype at = qsizetype(next() % quint32(out.size()));
        if (out[at].isSurrogate()) continue;
        out[at] = letters[int(next() % quint32(letters.size()))];
    }
    return out;
}

Json mutateRole(const Json &role, double fraction) {
    Json out = role;
    for (auto &item : out.items()) {
        if (item.value().is_string())
            item.value() = fromQString(mutate(toQString(item.value().get<std::string>()), fraction));
        else if (item.value().is_array())
            for (Json &g : item.value()) g = fromQString(mutate(toQString(g.get<std::string>()), fraction));
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qsizetype sizes[] = {qsizetype(std::max(1, BenchKit::intOption("small-kb", 2))) * 1024,
                               qsizetype(std::max(1, BenchKit::intOption("medium-kb", 20))) * 1024,
                               qsizetype(std::max(1, BenchKit::intOption("large-kb", 200))) * 1024};
    for (qsizetype size : sizes) {
        const Json base = roleOfSize(size);
        for (double fraction : {0.01, 0.30}) {
            const Json modified = mutateRole(base, fraction);
            const qsizetype units = RoleUpdateAI::comparisonText(base).size();
            QElapsedTimer tick;
            qint64 longest = 0;
            QTimer timer;
            timer.setInterval(5);
            QObject::connect(&timer, &QTimer::timeout, [&] {
                longest = std::max(longest, tick.elapsed());
                tick.restart();
            });
            tick.start();
            timer.start();
            QElapsedTimer total;
            total.start();
            const std::vector<DiffSegment> segments = BenchKit::run(RoleUpdateAI::compare(base, modified));
            const double ms = double(total.nsecsElapsed()) / 1e6;
            longest = std::max(longest, tick.elapsed());
            timer.stop();
            std::printf("%7lld units, %2d %% changed: comparison %9.1f ms, %6zu segments, longest stall %5lld ms\n",
                        static_cast<long long>(units), int(fraction * 100), ms, segments.size(),
                        static_cast<long long>(longest));
            BenchKit::figure(
                QStringLiteral("comparison %1 units %2 percent changed").arg(units).arg(int(fraction * 100)), ms);
            BenchKit::figure(
                QStringLiteral("comparison %1 units %2 percent changed, longest stall").arg(units).arg(int(fraction * 100)),
                double(longest));
            std::fflush(stdout);
        }
    }
    return 0;
}
