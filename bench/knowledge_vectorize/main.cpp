// Vectorising a knowledge book of an ordinary English book (sentences ending in ".", a line
// break after every few): the cut into chunks at 1, 4, 16 and 64 MB (--split-max-mb), and the
// longest stall of the window thread while the library's vectorise action runs over a book of
// --book-mb MB (64) against a local embeddings server on a thread of its own (vectors of
// --dimensions numbers, 8), from the click to the last toast, the questions answered at once:
// once on a new book and once again on the vectorised one. The resident set and the run's
// duration are printed beside it.
#include "BenchKit.h"
#include "BenchTask.h"
#include "EnglishBook.h"
#include "StallMeter.h"
#include "pages/knowledge/KnowledgeBookVectorizer.h"
#include "services/memory/VectorizationService.h"
#include "services/storage/KnowledgeBookStore.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

using TestKit::englishBook;

// An OpenAI-style embeddings endpoint: every POST gets one vector per input text. It answers
// on its own thread, so that only the application's work counts on the window thread.
class EmbeddingsServer : public QThread {
public:
    // The item's JSON is built once, before the thread starts, and only read afterwards, so
    // reply() can use it on the server thread without a lock. Three dimensions give
    // [0.125,0.25,0.375]. The bracket that closes the vector is added together with the item's
    // closing brace.
    explicit EmbeddingsServer(int dimensions) {
        QByteArray vector = "[";
        for (int i = 0; i < dimensions; ++i) vector += (i ? "," : "") + QByteArray::number(0.125 * (i + 1));
        m_item = "{\"object\":\"embedding\",\"embedding\":" + vector + "]}";
    }
    // quit() ends the exec() in run(), and wait() blocks until run() has returned. Both must
    // happen in this destructor: the members are destroyed right after it, and the server thread
    // still reads them until then.
    ~EmbeddingsServer() override {
        quit();
        wait();
    }
    // Blocks until run() has stored the port, so it may be called only after start(); before that
    // nothing releases the semaphore. The permit is handed back at once, which lets later calls
    // pass too.
    quint16 port() {
        m_ready.acquire();
        m_ready.release();
        return m_port;
    }

protected:
    void run() override {
        // The server is created here and not as a member, so that it and its sockets belong to
        // this thread and exec() below delivers their signals. Port 0 lets the system pick a free
        // port.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        // Released only after m_port is written: the semaphore is what makes the port visible to
        // the thread waiting in port().
        m_ready.release();
        // One signal may stand for several waiting connections, hence the loop until none is left.
        QObject::connect(&server, &QTcpServer::newConnection, [this, &server] {
            while (QTcpSocket *socket = server.nextPendingConnection()) serve(socket);
        });
        exec();
    }

private:
    void serve(QTcpSocket *socket) {
        // Bytes received but not yet answered. The readyRead lambda holds the shared pointer, so
        // the buffer lives exactly as long as the socket's connection to it.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // TCP keeps no message borders: a read may bring half a request or more than one. Each
            // turn answers one complete request and removes it; an incomplete one stays in the
            // buffer until the next readyRead.
            for (;;) {
                const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
                if (headEnd < 0) return;
                qint64 length = 0;
                // The header's name with its colon is 15 characters long, so mid(15) starts at the
                // number, and trimmed() drops the space before it and the carriage return after
                // it. Without this header the length stays 0 and the request counts as having no
                // body.
                for (const QByteArray &line : buffer->left(headEnd).split('\n'))
                    if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
                // The 4 is the blank line's CR LF CR LF. With the head ending at 120 and a body of
                // 300 bytes, the request is complete at 424 bytes.
                if (buffer->size() < headEnd + 4 + length) return;
                const QByteArray body = buffer->mid(headEnd + 4, length);
                buffer->remove(0, headEnd + 4 + length);
                socket->write(reply(body));
            }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    // Only the number of inputs matters, not their text. A body that does not parse or has no
    // "input" leaves the count at 0 and gets a valid answer with an empty data list, as an
    // exception must not leave the slot that called this.
    QByteArray reply(const QByteArray &request) const {
        size_t inputs = 0;
        try {
            inputs = Json::parse(request.begin(), request.end()).at("input").size();
        } catch (const std::exception &) {
        }
        QByteArray body = "{\"object\":\"list\",\"data\":[";
        for (size_t i = 0; i < inputs; ++i) body += (i ? "," : "") + m_item;
        body += "],\"model\":\"embed\"}";
        // The connection stays open after the answer, so the client can tell where the body ends
        // only by Content-Length, which has to be the exact byte count.
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: keep-alive\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    QByteArray m_item;
    QSemaphore m_ready;
    quint16 m_port = 0;
};

// On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB. It is the high-water mark of the
// whole process and never falls: the figures printed after a run also cover the split measurements
// before it.
double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void splitFigures(int maxMb) {
    // Steps by a factor of 4 and stops at the last size within the limit: a limit of 20 measures
    // 1, 4 and 16 MB, a limit of 0 nothing. The size is widened to 64 bits before the shift turns
    // it into bytes.
    for (int mb = 1; mb <= maxMb; mb *= 4) {
        const QString text = QString::fromLatin1(englishBook(qint64(mb) << 20));
        std::vector<double> samples;
        qsizetype chunks = 0;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer t;
            t.start();
            chunks = VectorizationService::splitTextIntoChunks(text).size();
            samples.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        BenchKit::report(QStringLiteral("split %1 MB English book").arg(mb), samples);
        std::printf("  %lld chunks\n", static_cast<long long>(chunks));
    }
}

// One run of the vectorise action from the click to its end; the questions are answered as
// they appear.
void vectorizeRun(const QString &label, QWidget *page, const Json &config, const QString &book) {
    // The dialogs open while BenchKit::run below is still waiting for the action, so no code after
    // that call could answer them. The timer looks for them every 20 ms and clicks the button
    // named after the dialog, such as VectorizeLargeFileYes.
    QTimer answers;
    QObject::connect(&answers, &QTimer::timeout, [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(w);
            if (!dialog || !dialog->isVisible()) continue;
            for (const QString &name : {QStringLiteral("VectorizeLargeFile"), QStringLiteral("VectorizeAgain")})
                if (dialog->objectName() == name)
                    if (auto *yes = dialog->findChild<QPushButton *>(name + QStringLiteral("Yes"))) yes->click();
        }
    });
    answers.start(20);
    // Times on the stall meter's clock in milliseconds; -1 means that no progress has arrived yet.
    qint64 firstCount = -1, lastCount = -1;
    BenchKit::StallMeter stall(2);
    QObject::connect(&VectorizationService::progressStream(), &VectorizationProgress::progress, page, [&](int) {
        if (firstCount < 0) firstCount = stall.now();
        lastCount = stall.now();
    });
    KnowledgeBookVectorizer vectorizer(page, config, []() -> QCoro::Task<> { co_return; });
    QElapsedTimer t;
    t.start();
    BenchKit::run(vectorizer.vectorizeBook(book));
    // The end and the longest stall are read before anything is printed or sorted, so that this
    // work does not count.
    const qint64 end = stall.now();
    const double longest = double(stall.longest());
    // The progress lambda refers to local variables of this function, while page and the stream
    // live on into the next run. Without the disconnect, that run's progress would write to
    // variables that are gone.
    QObject::disconnect(&VectorizationService::progressStream(), nullptr, page, nullptr);
    std::printf("%s: %.1f s, first vectors at %.1f s, last at %.1f s, end at %.1f s\n", qPrintable(label),
                double(t.elapsed()) / 1000, double(firstCount) / 1000, double(lastCount) / 1000, double(end) / 1000);
    auto gaps = stall.gaps();
    // Each gap is a pair of start and end in milliseconds. The longest come first, and at most
    // five are printed.
    std::sort(gaps.begin(), gaps.end(),
              [](const auto &a, const auto &b) { return a.second - a.first > b.second - b.first; });
    for (size_t i = 0; i < std::min<size_t>(5, gaps.size()); ++i)
        std::printf("  stall of %lld ms at %.3f s\n", static_cast<long long>(gaps[i].second - gaps[i].first),
                    double(gaps[i].first) / 1000);
    BenchKit::report(QStringLiteral("longest window stall %1").arg(label), {longest});
    BenchKit::figure(QStringLiteral("%1 duration").arg(label), double(t.elapsed()) / 1000, QStringLiteral("s"));
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    BenchKit::privateHome();
    const int splitMaxMb = BenchKit::intOption("split-max-mb", 64);
    const int bookMb = BenchKit::intOption("book-mb", 64);
    const int dimensions = BenchKit::intOption("dimensions", 8);

    splitFigures(splitMaxMb);
    // --book-mb 0 gives the split figures alone, without server or window.
    if (bookMb <= 0) return 0;

    EmbeddingsServer server(dimensions);
    server.start();
    Json config = Json::object();
    config["apiBaseUrl"] = QStringLiteral("http://127.0.0.1:%1/v1").arg(server.port()).toStdString();
    config["apiKey"] = "k";
    config["embeddingModel"] = "embed";

    const QString folder = KnowledgeBookStore::getVectorBookDirectory();
    QDir().mkpath(folder);
    const QString book = QStringLiteral("book.txt");
    {
        // The block closes the file, and so flushes it, before the vectorise action opens the
        // book.
        QFile file(folder + QLatin1Char('/') + book);
        if (!file.open(QIODevice::WriteOnly) || file.write(englishBook(qint64(bookMb) << 20)) < 0) {
            std::fprintf(stderr, "cannot write the book\n");
            return 1;
        }
    }
    QWidget window;
    window.resize(400, 800);
    auto *page = new QWidget(&window);
    page->resize(400, 800);
    window.show();
    QCoreApplication::processEvents();

    vectorizeRun(QStringLiteral("vectorising %1 MB").arg(bookMb), page, config, book);
    // The side file is the proof that the first run stored its vectors. Without it the second run
    // would start on a new book again and its label would be wrong.
    if (!QFile::exists(folder + QLatin1Char('/') + book + QStringLiteral(".vector.json"))) {
        std::fprintf(stderr, "the run stored no side file\n");
        return 1;
    }
    std::printf("side file: %.1f MB; resident %.0f MiB, peak %.0f MiB\n",
                double(QFileInfo(folder + QLatin1Char('/') + book + QStringLiteral(".vector.json")).size()) / 1e6,
                BenchKit::residentMiB(), peakResidentMiB());
    vectorizeRun(QStringLiteral("re-vectorising %1 MB").arg(bookMb), page, config, book);
    std::printf("resident %.0f MiB, peak %.0f MiB\n", BenchKit::residentMiB(), peakResidentMiB());
    BenchKit::figure(QStringLiteral("peak resident"), peakResidentMiB(), QStringLiteral("MiB"));
    std::fflush(stdout);
    return 0;
}
