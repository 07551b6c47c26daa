// The card codec on large cards: extract and embed of about 1, 8 and 20 MB PNG cards (noise
// pictures, which do not compress, carrying a card of the usual size, about 10 KB), and the Roles tab's file flow on
// the 20 MB card: the time from the pick to the open editor and the longest stall of the
// event loop meanwhile (until the editor has taken the picture in). BENCH_GAPS=1 also prints
// every gap over 20 ms and when the editor opened. `--small-mb N`, `--medium-mb N` and
// `--large-mb N` change the three sizes (the large card is the one of the file flow).
#include "BenchKit.h"
#include "core/Json.h"
#include "pages/cards/CardImportFlow.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleListPage.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "utils/cards/PngProcessor.h"
#include "utils/files/PathUtils.h"
#include "widgets/crop/CropHelper.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

QByteArray noisePng(int side) {
    QImage image(side, side, QImage::Format_RGB888);
    quint32 x = 2463534242u;
    for (int y = 0; y < side; ++y) {
        uchar *line = image.scanLine(y);
        for (int i = 0; i < side * 3; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            line[i] = uchar(x);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 10);
    return bytes;
}

// A card of the usual size: a few KB of prose in its fields and three greetings.
Json usualCard() {
    const auto prose = [](int words) {
        std::string out;
        for (int i = 0; i < words; ++i) out += i % 12 == 11 ? "forest.\n" : "forest ";
        return out;
    };
    Json data = Json::object();
    data["name"] = "Bench";
    data["description"] = prose(700);
    data["personality"] = prose(80);
    data["scenario"] = prose(120);
    data["first_mes"] = prose(200);
    data["mes_example"] = prose(300);
    data["alternate_greetings"] = Json::array({prose(60), prose(60), prose(60)});
    return Json{{"spec", "chara_card_v2"}, {"spec_version", "2.0"}, {"data", data}};
}

class OnePick : public FilePicker {
public:
    QString file;
    QStringList openFiles(QWidget *, const QString &, const QString &, bool) override { return {file}; }
    QString saveFile(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString pickFolder(QWidget *, const QString &) override { return {}; }
};

// The longest gap between two ticks of a 2 ms timer.
class StallWatch : public QObject {
public:
    StallWatch() {
        m_timer.setInterval(2);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const double gap = m_clock.nsecsElapsed() / 1e6;
            if (gap > longest) longest = gap;
            if (qEnvironmentVariableIsSet("BENCH_GAPS") && gap > 20)
                std::printf("  gap %.1f ms ending at %.1f ms\n", gap, m_total.nsecsElapsed() / 1e6);
            m_clock.restart();
        });
    }
    void start() {
        longest = 0;
        m_clock.start();
        m_total.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longest = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock, m_total;
};

RoleConfigDialog *openEditor() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *editor = qobject_cast<RoleConfigDialog *>(w); editor && editor->isVisible()) return editor;
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QString home = BenchKit::privateHome();
    PathUtils::init();
    const Json card = usualCard();
    // The cards' sizes in MB; the noise picture's side gives about that many bytes (3 a pixel).
    const int sizesMb[] = {std::max(1, BenchKit::intOption("small-mb", 1)),
                           std::max(1, BenchKit::intOption("medium-mb", 8)),
                           std::max(1, BenchKit::intOption("large-mb", 20))};
    auto sideFor = [](int mb) {
        switch (mb) {
        case 1: return 590;
        case 8: return 1660;
        case 20: return 2620;
        default: return int(std::lround(std::sqrt(mb * 1048576.0 / 3)));
        }
    };

    QByteArray twenty;
    for (const int mb : sizesMb) {
        const int side = sideFor(mb);
        const QString label = QStringLiteral("%1 MB").arg(mb);
        const QByteArray picture = noisePng(side);
        const QByteArray withCard = PngProcessor::embedJsonInPng(picture, card, {});
        std::printf("%s card: %.1f MB (%dx%d)\n", qPrintable(label), withCard.size() / 1e6, side, side);
        BenchKit::measure(QStringLiteral("extract %1").arg(label), 7,
                          [&] { (void)PngProcessor::extractJsonFromPng(withCard); });
        BenchKit::measure(QStringLiteral("embed %1").arg(label), 7,
                          [&] { (void)PngProcessor::embedJsonInPng(withCard, card, {}); });
        twenty = withCard;
    }

    const QString file = home + QStringLiteral("/bench_card.png");
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(twenty) != twenty.size()) return 1;
    out.close();
    auto picker = std::make_unique<OnePick>();
    picker->file = file;
    FilePicker::replace(std::move(picker));
    bool cropped = false;
    CropHelper::setInteractionForTests([&cropped](const CropHelper::Request &) {
        cropped = true;
        return std::optional<QByteArray>();
    });
    Preferences::instance().setString(QStringLiteral("role_configs"), QStringLiteral("[]"));

    QWidget window;
    window.resize(700, 1000);
    auto *page = new RoleListPage(&window);
    page->resize(window.size());
    window.show();
    while (!page->isLoaded()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    std::vector<double> toEditor, stalls;
    StallWatch watch;
    for (int run = 0; run < 5; ++run) {
        cropped = false;
        QElapsedTimer t;
        watch.start();
        t.start();
        CardImportFlow::handleImport(page);
        double opened = -1;
        while (!cropped) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (opened < 0 && openEditor()) {
                opened = t.nsecsElapsed() / 1e6;
                if (qEnvironmentVariableIsSet("BENCH_GAPS")) std::printf("  editor at %.1f ms\n", opened);
            }
        }
        // A little longer, for what the editor does after the crop.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        watch.stop();
        toEditor.push_back(opened);
        stalls.push_back(watch.longest);
        if (RoleConfigDialog *editor = openEditor()) editor->closeEditor();
        while (openEditor()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    BenchKit::report(QStringLiteral("%1 MB file flow: pick to open editor").arg(sizesMb[2]), toEditor);
    BenchKit::report(QStringLiteral("%1 MB file flow: longest event-loop stall").arg(sizesMb[2]), stalls);
    return 0;
}
