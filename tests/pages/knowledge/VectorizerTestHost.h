/*
 * Sets up what a vectorising run needs in a test and lets the test see what the run did. A Host
 * owns the window, the page and the server; config() points the component at that server, and
 * vectorizer() gives it the page and a callback that counts reloads. Books go into the storage
 * with writeBook() before a run. Because a run may stop at a question, answer() has to be called
 * before the run is awaited; a timer then finds the dialog and clicks it.
 */
#pragma once
// The test host of the vectorising component: a window with the toast host, a page widget
// inside it, books written through the storage facade, a local embeddings server and a
// helper that answers the run's questions.

#include "Fakes.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/knowledge/KnowledgeBookVectorizer.h"
#include "pages/knowledge/VectorizeProgressDialog.h"
#include "platform/Preferences.h"
#include "services/memory/VectorizationService.h"
#include "services/storage/StorageService.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <memory>

namespace VectorizerTest {

using TestKit::wait;

// One vector [i, 0.5] per input text of a request.
inline TestKit::Response embeddingsFor(const TestKit::RecordedRequest &request) {
    const Json body = *parseJson(request.body.toStdString());
    Json data = Json::array();
    for (size_t i = 0; i < body["input"].size(); ++i) {
        Json item = Json::object();
        // The index starts again at 0 with every request: three texts give [0,0.5], [1,0.5] and
        // [2,0.5]. A test can therefore tell a segment's place within its request.
        item["embedding"] = Json::array({double(i), 0.5});
        data.push_back(item);
    }
    Json reply = Json::object();
    reply["data"] = data;
    return TestKit::Response::json(QByteArray::fromStdString(reply.dump()));
}

// Built without a navigator. Counters, answers and recorded requests belong to the object, so a
// new Host starts with none.
class Host : public WidgetTestHost {
public:
    Host() : WidgetTestHost(QSize(900, 700), Navigator::Without) {
        page = new QWidget(window.get());
        page->resize(900, 700);
        page->show();
        (void)QTest::qWaitForWindowExposed(window.get());
        server.start();
        // This is the default reply; a test can set its own for the same route.
        server.on("POST", "/v1/embeddings", [](const TestKit::RecordedRequest &r) { return embeddingsFor(r); });
    }
    ~Host() {
        // The timer's callback searches the window for dialogs, so it has to stop before the
        // window goes.
        answerTimer.stop();
        // The window goes before the server and the answers it may still use.
        unmountToasts();
        window.reset();
    }

    Json config(bool withModel = true) const {
        Json c = Json::object();
        c["id"] = "cfg";
        // Together with the "/embeddings" that the client adds, this gives the path the server
        // answers.
        c["apiBaseUrl"] = fromQString(server.baseUrl().toString() + QStringLiteral("/v1"));
        c["apiKey"] = "k";
        c["embeddingModel"] = withModel ? "embed" : "";
        return c;
    }
    KnowledgeBookVectorizer vectorizer(bool withModel = true) {
        return KnowledgeBookVectorizer(page, config(withModel), [this]() -> QCoro::Task<> {
            // The callback holds this Host, so the Host must outlive the run.
            ++reloads;
            co_return;
        });
    }

    void writeBook(const QString &name, const QString &text) {
        StorageService s(Preferences::instance());
        wait(s.knowledgeBooks().createEmptyKnowledgeBook(name));
        wait(s.knowledgeBooks().updateKnowledgeBookContent(name, text));
    }

    QDialog *dialog(const QString &name) const {
        // Looks among the top-level windows first and then inside the test window, and accepts a
        // dialog only while it is visible.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == name && d->isVisible()) return d;
        auto *d = window ? window->findChild<QDialog *>(name) : nullptr;
        return d && d->isVisible() ? d : nullptr;
    }

    // Clicks "<name>Yes" or "<name>No" of each question as it appears; records its text.
    void answer(const QString &name, bool yes) {
        answers[name] = yes;
        // One timer serves all questions; a further call only adds an answer or changes one.
        if (answerTimer.isActive()) return;
        QObject::connect(&answerTimer, &QTimer::timeout, [this] {
            for (auto it = answers.begin(); it != answers.end(); ++it) {
                QDialog *d = dialog(it.key());
                if (!d) continue;
                // The text is noted before the click, because the click may close the dialog.
                if (auto *label = d->findChild<QLabel *>(it.key() + QStringLiteral("Text"))) asked << label->text();
                d->findChild<QPushButton *>(it.key() + (it.value() ? QStringLiteral("Yes") : QStringLiteral("No")))->click();
            }
        });
        answerTimer.start(20);
    }

    QPointer<QWidget> page;
    TestKit::FakeHttpServer server;
    QTimer answerTimer;
    QMap<QString, bool> answers;
    QStringList asked;
    int reloads = 0;
};

inline void useLocale(const char *code) {
    LocaleService::instance().setLocale(QString::fromLatin1(code));
    (void)TestKit::waitFor([code] { return T::current().isChinese() == (QByteArray(code) == "zh"); });
}

} // namespace VectorizerTest
