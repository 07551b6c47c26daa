// Markdown rendering of hostile bodies: the build of the document alone, and the view as a
// bubble shows it (build of the first part, layout at 500 px, one paint), for nested quotes,
// emphasised words at growing counts (near linear is the goal) and long unbroken lines; and
// "Show more" pressed ten times on a long unbroken line (each press: the next part built, laid
// out at 500 px and the view's last 800 px painted, as a list shows it).
//
//   bench_markdown [--only quotes|words|unbroken|more] [--kb 256,1024] [--runs N]
// --kb sets the unbroken line lengths (and the first of them is the "Show more" body). With two
// lengths or more, the build of the longest over the build of the shortest is measured too, the
// two built one right after the other in each of the runs (at least 5): the ratio of each pair,
// then their median, so that a change of the machine's speed between the runs (a busy host)
// does not move it.

#include "BenchKit.h"
#include "widgets/markdown/MarkdownDocument.h"
#include "widgets/markdown/MarkdownView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {
QString words(int n) {
    QString text;
    for (int i = 0; i < n; ++i) text += QStringLiteral("*w%1* ").arg(i);
    return text;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void both(const QString &label, const QString &text, int runs) {
    const MarkdownStyle style = MarkdownStyle::resolve({});
    // Beside the wall time, the CPU time of the build: on a loaded machine the wall time is
    // mostly waiting for a core.
    std::vector<double> cpu;
    BenchKit::measure(QStringLiteral("markdown build %1").arg(label), runs, [&] {
        const double start = threadCpuMs();
        BuiltMarkdown built = MarkdownDocument::build(text, style);
        built.document->setTextWidth(500);
        (void)built.document->size();
        cpu.push_back(threadCpuMs() - start);
    });
    BenchKit::report(QStringLiteral("markdown build %1 (CPU time)").arg(label), cpu);
    BenchKit::measure(QStringLiteral("markdown view %1").arg(label), runs, [&] {
        MarkdownDocument::clearCache();
        MarkdownView view;
        view.setMarkdown(text, {});
        view.resize(500, view.heightForWidth(500));
        (void)view.grab();
    });
}

// The CPU time of one build as the bench's "markdown build" measures it.
double buildCpuMs(const QString &text, const MarkdownStyle &style) {
    const double start = threadCpuMs();
    BuiltMarkdown built = MarkdownDocument::build(text, style);
    built.document->setTextWidth(500);
    (void)built.document->size();
    return threadCpuMs() - start;
}

// The build of the longest unbroken line over that of the shortest, pair by pair.
void unbrokenRatio(int shortKb, int longKb, int runs) {
    const MarkdownStyle style = MarkdownStyle::resolve({});
    const QString shortText(shortKb * 1024, QLatin1Char('x')), longText(longKb * 1024, QLatin1Char('x'));
    std::vector<double> ratios;
    for (int i = 0; i < runs; ++i) {
        const double shortMs = buildCpuMs(shortText, style);
        const double longMs = buildCpuMs(longText, style);
        ratios.push_back(longMs / shortMs);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::printf("markdown build unbroken line %d KB over %d KB: median ratio %.2f (n=%zu, %.2f to %.2f)\n", longKb,
                shortKb, median, ratios.size(), ratios.front(), ratios.back());
    BenchKit::figure(QStringLiteral("markdown build unbroken line %1 KB over %2 KB").arg(longKb).arg(shortKb), median,
                     QStringLiteral("x"));
}

// Each press as the user meets it: the next part, the new height, the bottom painted.
void showMorePresses(int kb, int presses) {
    const QString text(kb * 1024, QLatin1Char('x'));
    MarkdownView view;
    view.setMarkdown(text, {});
    view.resize(500, view.heightForWidth(500));
    QImage target(500, 800, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> samples, cpu;
    double worst = 0;
    for (int i = 0; i < presses && view.isTruncated(); ++i) {
        QElapsedTimer t;
        t.start();
        const double start = threadCpuMs();
        view.showMore();
        const int h = view.heightForWidth(500);
        view.resize(500, h);
        QPainter p(&target);
        view.render(&p, QPoint(), QRegion(0, std::max(0, h - 800), 500, 800));
        p.end();
        samples.push_back(t.nsecsElapsed() / 1e6);
        cpu.push_back(threadCpuMs() - start);
        worst = std::max(worst, samples.back());
    }
    BenchKit::report(
        QStringLiteral("markdown show more on unbroken line %1 KB (each of %2 presses)").arg(kb).arg(samples.size()),
        samples);
    BenchKit::report(QStringLiteral("markdown show more on unbroken line %1 KB (CPU time)").arg(kb), cpu);
    std::printf("markdown show more on unbroken line %d KB: slowest press %.3f ms, shown %lld characters\n", kb, worst,
                qlonglong(view.renderedMarkdown().size()));
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const QString &name) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };
    const QString only = option(QStringLiteral("--only"));
    auto wanted = [&](const char *group) { return only.isEmpty() || only == QLatin1String(group); };
    std::vector<int> kbs{256, 1024};
    if (const QString list = option(QStringLiteral("--kb")); !list.isEmpty()) {
        kbs.clear();
        for (const QString &kb : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) kbs.push_back(kb.toInt());
    }
    const int runs = option(QStringLiteral("--runs")).isEmpty() ? 3
                                                                : std::max(1, option(QStringLiteral("--runs")).toInt());

    if (wanted("quotes")) {
        both(QStringLiteral("quotes 9000 deep"), QString(9000, QLatin1Char('>')) + QStringLiteral(" x"),
             std::max(runs, 5));
        both(QStringLiteral("quotes 100000 deep"), QString(100000, QLatin1Char('>')) + QStringLiteral(" x"), runs);
    }
    if (wanted("words")) {
        for (int n : {2500, 5000, 10000, 20000}) both(QStringLiteral("emphasised words %1").arg(n), words(n), runs);
    }
    if (wanted("unbroken")) {
        for (int kb : kbs)
            both(QStringLiteral("unbroken line %1 KB").arg(kb), QString(kb * 1024, QLatin1Char('x')), runs);
        const auto [shortest, longest] = std::minmax_element(kbs.begin(), kbs.end());
        if (kbs.size() >= 2 && *shortest > 0 && *longest > *shortest)
            unbrokenRatio(*shortest, *longest, std::max(runs, 5));
    }
    if (wanted("more")) showMorePresses(kbs.back(), 10);
    return 0;
}
