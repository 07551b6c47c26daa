// The card hub on a large catalogue: a local hub serves 5,000 cards (about 4.6 MB). Prints
// reading and merging one hub's document, a hub re-serving the same ids, the whole load
// through the catalogue with the longest stall of the event loop meanwhile, a search
// keystroke on the Discovery grid (filter and repaint), and the first grid frame at
// 1200 x 800 after the last byte. `--cards N` changes the catalogue's size.
#include "BenchKit.h"
#include "StallMeter.h"
#include "pages/discovery/CardGridView.h"
#include "pages/discovery/DiscoveryPage.h"
#include "platform/Preferences.h"
#include "services/card_hub/CardGridModel.h"
#include "services/card_hub/CardHubCatalogue.h"
#include "utils/card_hub/CardHubDocument.h"
#include "utils/card_hub/CardList.h"
#include "widgets/navigation/AppNavigator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace {

// Every field follows from the index, so the same count gives the same bytes each time, and the
// ids are distinct. Main relies on that when it waits for exactly count cards.
QByteArray catalogue(int count) {
    Json doc = Json::object();
    doc["version"] = "1.0";
    doc["build"] = 1;
    Json cards = Json::array();
    const std::string prose(260, 'x');
    for (int i = 0; i < count; ++i) {
        Json c = Json::object();
        c["id"] = "card-" + std::to_string(i);
        // Every seventh card is an Alice, 715 of 5,000, so the "alice" typed later narrows the
        // grid by name without emptying it.
        c["name"] = (i % 7 == 0 ? "Alice " : "Bruno ") + std::to_string(i);
        c["fileName"] = "c" + std::to_string(i) + ".png";
        c["filePath"] = "cards/c" + std::to_string(i) + ".png";
        // Cards with an even index have an empty cover path, so both cases are read.
        c["coverPath"] = i % 2 ? "covers/c" + std::to_string(i) + ".png" : "";
        c["fileType"] = "image/png";
        c["uploadTime"] = "2024-03-05T09:07:00Z";
        c["gender"] = i % 3 == 0 ? "Male" : i % 3 == 1 ? "Female" : "Other";
        c["intro"] = "A traveller from the north " + prose.substr(0, 120);
        c["description"] = prose;
        c["personality"] = prose.substr(0, 200);
        // Only every fifth card has this list; the others lack the key altogether.
        if (i % 5 == 0) c["stories"] = Json::array({Json{{"name", "s"}, {"path", "s.json"}}});
        cards.push_back(std::move(c));
    }
    doc["cards"] = std::move(cards);
    return QByteArray::fromStdString(doc.dump());
}

// Answers every request with the catalogue (pictures get 404, so the grid paints without them).
class Hub : public QTcpServer {
public:
    explicit Hub(QByteArray body) : m_body(std::move(body)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Takes all waiting connections, as several may have queued up by the time the signal
            // is handled.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    // The path is searched for anywhere in the request, so a prefix put before it
                    // by the client does not matter.
                    const bool cards = request.contains("/cards.json");
                    const QByteArray body = cards ? m_body : QByteArray();
                    QByteArray head = cards ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
                    // The length is sent for the empty 404 body too, as 0, so the client knows at
                    // once that nothing follows.
                    head += "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n";
                    socket->write(head + body);
                    // Closes only after the bytes still queued have been written, so a body of
                    // several MB is not cut off.
                    socket->disconnectFromHost();
                });
                // The socket is the context of its own handlers, and deleteLater waits until the
                // running one has returned.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray m_body;
};

// The hub and its client share this thread, so neither moves on unless events are processed here.
// After 60 seconds it returns even if the condition does not hold, so a failed load cannot hang
// the bench.
void waitUntil(const std::function<bool()> &done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    BenchKit::privateHome();
    const int count = std::max(1, BenchKit::intOption("cards", 5000));
    const QByteArray body = catalogue(count);
    std::printf("catalogue: %d cards, %.2f MB\n", count, body.size() / 1e6);

    std::vector<CardPtr> cards;
    BenchKit::measure(QStringLiteral("read + merge one hub (%1 cards)").arg(BenchKit::countText(count)), 7, [&] {
        const CardHubDocument::Result read = CardHubDocument::read(body, true, true, QStringLiteral("http://h/oc"));
        CardList list;
        list.merge(read.cards);
        // Keeps the cards of the last pass for the merge measured next.
        cards = read.cards;
    });
    // Filled once outside the timing, so every timed merge meets only ids the list already holds.
    CardList filled;
    filled.merge(cards);
    BenchKit::measure(QStringLiteral("merge of a hub re-serving the ids"), 15, [&] { filled.merge(cards); });

    Hub hub(body);
    // No port is given, so the system picks a free one. The address below can be built only after
    // this call, because serverPort() is 0 until the server listens.
    hub.listen(QHostAddress::LocalHost);
    Json list = Json::array({Json{
        {"id", "1"}, {"url", ("http://127.0.0.1:" + QString::number(hub.serverPort())).toStdString()}, {"order", 0}}});
    // The catalogues are not handed the address directly, so this must be stored before the first
    // of them loads.
    Preferences::instance().setString(QStringLiteral("home_api_urls"), dumpJson(list));

    std::vector<double> loads, stalls;
    for (int run = 0; run < 5; ++run) {
        // A new catalogue for each run, so no load starts with the cards of the one before.
        CardHubCatalogue catalogueObject;
        BenchKit::StallMeter stall(2);
        QElapsedTimer t;
        t.start();
        bool done = false;
        // A named lambda: the coroutine reads its captures through it while it runs.
        auto load = [&]() -> QCoro::Task<> {
            co_await catalogueObject.fetchCharactersFromAllApis();
            done = true;
        };
        // The task runs up to its first wait and then returns here; the rest happens while
        // waitUntil processes events. load, done and the catalogue must all outlive it.
        auto task = load();
        waitUntil([&] { return done; });
        loads.push_back(double(t.nsecsElapsed()) / 1e6);
        stalls.push_back(double(stall.longest()));
    }
    BenchKit::report(QStringLiteral("full load through the catalogue (local hub)"), loads);
    BenchKit::report(QStringLiteral("longest event-loop stall during the load"), stalls);

    // The Discovery tab at 1200 x 800: the first grid frame after the load, then keystrokes.
    std::vector<double> firstFrames;
    std::vector<double> keystrokes;
    for (int run = 0; run < 3; ++run) {
        QWidget window;
        window.resize(1200, 800);
        auto *column = new QVBoxLayout(&window);
        // Without margins the navigator gets the full 1200 x 800, which decides how many cards the
        // first frame shows.
        column->setContentsMargins(0, 0, 0, 0);
        auto *nav = new AppNavigator(&window);
        column->addWidget(nav);
        auto *page = new DiscoveryPage;
        nav->push(page, QStringLiteral("/discovery"));
        window.show();
        QElapsedTimer sinceLoaded;
        bool loaded = false;
        bool painted = false;
        // Looks at paint events without using them up: returning false lets the viewport paint as
        // usual. Until onPaint is set, nothing is called.
        struct PaintWatch : QObject {
            std::function<void()> onPaint;
            bool eventFilter(QObject *, QEvent *e) override {
                if (e->type() == QEvent::Paint && onPaint) onPaint();
                return false;
            }
        } watch;
        // Stays at -1 if the grid has not painted with the cards loaded before the wait runs out.
        double firstFrame = -1;
        watch.onPaint = [&] {
            // Paints of the still empty or loading grid are passed over, and only the first one
            // after the load counts. The repaints forced by the keystrokes later find painted
            // already set.
            if (loaded && !painted) {
                painted = true;
                firstFrame = double(sinceLoaded.nsecsElapsed()) / 1e6;
            }
        };
        // A scroll area paints its content on the viewport, so a filter on the grid itself would
        // not see those events.
        page->grid(0)->viewport()->installEventFilter(&watch);
        QObject::connect(page->catalogue(), &CardHubCatalogue::stateChanged, [&] {
            // The state can change several times during a load. The clock starts at the first
            // change where loading has ended and all cards are present, and later changes do not
            // restart it.
            if (!loaded && !page->catalogue()->isLoading() && page->catalogue()->characters().size() == count) {
                loaded = true;
                sinceLoaded.start();
            }
        });
        waitUntil([&] { return painted; });
        firstFrames.push_back(firstFrame);
        // Types "alice" letter by letter, deletes back to "ali" and then clears the field, so
        // narrowing, widening and the return to the full list are all timed. Three runs of 8
        // queries give 24 samples.
        const QStringList typed = {
            QStringLiteral("a"),     QStringLiteral("al"),   QStringLiteral("ali"), QStringLiteral("alic"),
            QStringLiteral("alice"), QStringLiteral("alic"), QStringLiteral("ali"), QString()};
        for (const QString &q : typed) {
            QElapsedTimer k;
            k.start();
            page->setSearchQuery(q);
            // repaint() paints before it returns, so the drawing falls inside the measured time;
            // update() would only queue it.
            page->grid(0)->viewport()->repaint();
            keystrokes.push_back(double(k.nsecsElapsed()) / 1e6);
        }
    }
    BenchKit::report(QStringLiteral("first grid frame after the load (1200 x 800)"), firstFrames);
    BenchKit::report(QStringLiteral("search keystroke (shown tab filtered + repaint)"), keystrokes, true);
    return 0;
}
