// The role editor on hostile and long texts, and a large card's import:
// - opening the editor (construction to the first paint) with a role whose description and
//   first message hold a text of --chars characters (1,000,000), for four kinds: prose (one
//   paragraph), unbroken (no line break opportunity), Chinese (one paragraph) and lines;
// - opening it with kMaxGreetings greetings of 1,000 characters each;
// - the file flow on a JSON card of --entries world book entries (100,000; about 35 MB): the
//   time from the pick to the world book question and the longest stall of the event loop
//   until then (the question answered "no", the editor a recording fake), and the longest
//   stall when the book is imported too.
#include "BenchKit.h"
#include "core/Json.h"
#include "pages/cards/CardImportFlow.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleListPage.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "services/storage/KnowledgeBookStore.h"
#include "utils/cards/CardReader.h"
#include "utils/files/PathUtils.h"
#include "widgets/dialogs/DialogAwait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

namespace {

QString textOf(const QString &kind, int size) {
    QString out;
    out.reserve(size + 64);
    if (kind == QLatin1String("prose")) {
        while (out.size() < size) out += QStringLiteral("the forest keeps its old roads ");
    } else if (kind == QLatin1String("unbroken")) {
        out = QString(size, QLatin1Char('x'));
    } else if (kind == QLatin1String("chinese")) {
        while (out.size() < size) out += QStringLiteral("森林守着它古老的道路");
    } else {
        while (out.size() < size) out += QStringLiteral("the forest keeps its old roads, and the river its stones.\n");
    }
    out.truncate(size);
    return out;
}

// Construction to the first paint of an editor of this role, in ms.
double openEditor(const Json &role) {
    QElapsedTimer t;
    t.start();
    auto *editor = new RoleConfigDialog(
        role, [](const Json &) {}, nullptr);
    editor->resize(800, 1000);
    editor->show();
    QCoreApplication::processEvents();
    editor->repaint();
    QCoreApplication::processEvents();
    const double ms = t.nsecsElapsed() / 1e6;
    delete editor;
    QCoreApplication::processEvents();
    return ms;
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
            m_clock.restart();
        });
    }
    void start() {
        longest = 0;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longest = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QString home = BenchKit::privateHome();
    PathUtils::init();
    const int chars = BenchKit::intOption("chars", 1000000);
    const int entries = BenchKit::intOption("entries", 100000);

    openEditor(Json{{"name", "warm"}, {"desp", "x"}});
    for (const char *kind : {"prose", "unbroken", "chinese", "lines"}) {
        const std::string text = fromQString(textOf(QString::fromLatin1(kind), chars));
        Json role = Json{{"id", "r"}, {"name", "Long"}, {"desp", text}, {"first_message", text}};
        std::vector<double> samples;
        for (int run = 0; run < 5; ++run) samples.push_back(openEditor(role));
        BenchKit::report(QStringLiteral("open editor, two fields of %1 chars, %2").arg(chars).arg(QLatin1String(kind)),
                         samples);
    }
    {
        QStringList greetings;
        for (qsizetype i = 0; i < CardReader::kMaxGreetings; ++i) greetings << textOf(QStringLiteral("prose"), 1000);
        Json role = Json{{"id", "r"}, {"name", "Greeter"}};
        role["alternate_greetings"] = fromQString(greetings.join(QStringLiteral("|||")));
        std::vector<double> samples;
        for (int run = 0; run < 5; ++run) samples.push_back(openEditor(role));
        BenchKit::report(QStringLiteral("open editor, %1 greetings").arg(CardReader::kMaxGreetings), samples);
    }

    // The large card's file flow.
    Json list = Json::array();
    const std::string filler(270, 'w');
    for (int i = 0; i < entries; ++i)
        list.push_back(Json{{"keys", Json::array({"key" + std::to_string(i)})},
                            {"content", "An entry of the book, number " + std::to_string(i) + ": " + filler},
                            {"enabled", true}});
    Json data = Json{{"name", "Many"}};
    data["character_book"] = Json{{"name", "B"}, {"entries", std::move(list)}};
    const QByteArray cardText = QByteArray::fromStdString(Json{{"spec", "chara_card_v2"}, {"data", data}}.dump());
    data = Json();
    const QString file = home + QStringLiteral("/bench_card.json");
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(cardText) != cardText.size()) return 1;
    out.close();
    std::printf("JSON card of %d world book entries: %.1f MB\n", entries, cardText.size() / 1e6);
    auto picker = std::make_unique<OnePick>();
    picker->file = file;
    FilePicker::replace(std::move(picker));
    bool opened = false;
    CardImportFlow::setEditorForTests(
        [&opened](QWidget *, const Json &, std::function<void(const Json &)>) { opened = true; });
    Preferences::instance().setString(QStringLiteral("role_configs"), QStringLiteral("[]"));
    QWidget window;
    window.resize(700, 1000);
    auto *page = new RoleListPage(&window);
    page->resize(window.size());
    window.show();
    while (!page->isLoaded()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    std::vector<double> toQuestion, stalls;
    StallWatch watch;
    for (int run = 0; run < 3; ++run) {
        opened = false;
        DialogAwait::setNextAnswer(QStringLiteral("cardWorldBookDialog"), 0);
        QElapsedTimer t;
        watch.start();
        t.start();
        CardImportFlow::handleImport(page);
        while (!opened) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        watch.stop();
        toQuestion.push_back(t.nsecsElapsed() / 1e6);
        stalls.push_back(watch.longest);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    BenchKit::report(QStringLiteral("%1-entry JSON card: pick to question answered").arg(entries), toQuestion);
    BenchKit::report(QStringLiteral("%1-entry JSON card: longest event-loop stall").arg(entries), stalls);
    // The book taken as a knowledge book (the "done" note answered too): that import's stall.
    {
        opened = false;
        DialogAwait::setNextAnswer(QStringLiteral("cardWorldBookDialog"), 1);
        DialogAwait::setNextAnswer(QStringLiteral("cardWorldBookDone"), 1);
        QElapsedTimer whole;
        whole.start();
        watch.start();
        CardImportFlow::handleImport(page);
        while (!opened) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        watch.stop();
        BenchKit::figure(
            QStringLiteral("%1-entry JSON card with its book imported: longest event-loop stall").arg(entries),
            watch.longest);
        BenchKit::figure(QStringLiteral("%1-entry JSON card with its book imported: pick to editor").arg(entries),
                         whole.nsecsElapsed() / 1e6);
        std::printf("knowledge books: %lld\n",
                    qlonglong(QDir(KnowledgeBookStore::getVectorBookDirectory()).entryList(QDir::Files).size()));
    }
    CardImportFlow::setEditorForTests({});
    return 0;
}
