#pragma once
// The cloud page in a test window: opening it (waiting for its loading step), its fields and
// buttons by name, the toasts shown one after another, the questions answered, a share
// backend that keeps what it was given, and the local cloud server.

#include "CloudTestUtil.h"
#include "Fakes.h"
#include "WidgetTestHost.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/cloud/CloudServiceSettingsPage.h"
#include "services/sync/CloudSyncService.h"
#include "widgets/share/ShareUtils.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

// How long a save with a password may take to show its dialog: the derivation's 200000 rounds
// run on a worker, slow in a sanitizer build on a busy machine.
constexpr int kDerivationWaitMs = 60000;

// Every toast shown while it lives, in order.
class ToastLog : public QObject {
public:
    ToastLog() { qApp->installEventFilter(this); }
    ~ToastLog() override { qApp->removeEventFilter(this); }
    QStringList messages;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show)
            if (auto *toast = qobject_cast<ToastWidget *>(watched)) messages << toast->message();
        return false;
    }
};

// The share facility: keeps the file's bytes, mode and the texts it was handed.
class KeptShare : public ShareBackend {
public:
    struct Call {
        QString path;
        QByteArray bytes;
        QFile::Permissions permissions;
        QString subject;
        QString text;
    };
    QList<Call> calls;
    QCoro::Task<ShareResult> shareFiles(QList<Item> items, QString subject, QString text) override {
        Call c{items.value(0).path, {}, {}, subject, text};
        QFile f(c.path);
        if (f.open(QIODevice::ReadOnly)) c.bytes = f.readAll();
        c.permissions = f.permissions();
        calls << c;
        co_return ShareResult{ShareResultStatus::success};
    }
    QCoro::Task<ShareResult> shareText(QString, QString) override { co_return ShareResult{ShareResultStatus::success}; }
};

struct CloudPageHarness {
    std::unique_ptr<WidgetTestHost> host;
    std::unique_ptr<TestKit::FakeHttpServer> server;
    std::unique_ptr<ToastLog> toasts;
    QPointer<CloudServiceSettingsPage> page;
    KeptShare *share = nullptr;

    void setUp(const char *language = "en") {
        QVERIFY(WidgetTestHost::language(language));
        host = std::make_unique<WidgetTestHost>(QSize(720, 960));
        server = std::make_unique<TestKit::FakeHttpServer>();
        QVERIFY(server->start());
        auto kept = std::make_unique<KeptShare>();
        share = kept.get();
        ShareUtils::replaceBackend(std::move(kept));
    }
    void tearDown() {
        toasts.reset();
        CloudSyncService::setRequestTimeoutMs(30000);
        ShareUtils::replaceBackend(nullptr);
        host.reset();
        server.reset();
    }

    QString base() const { return server->baseUrl().toString(); }

    CloudServiceSettingsPage *open() {
        auto *p = new CloudServiceSettingsPage();
        host->nav->push(p, QStringLiteral("/creator/cloud"));
        page = p;
        if (!TestKit::waitFor([p] { return !p->isLoading(); })) return nullptr;
        toasts = std::make_unique<ToastLog>();
        return p;
    }

    template <class W = QWidget>
    W *find(const QString &name) const {
        return page ? page->findChild<W *>(name) : nullptr;
    }
    QLineEdit *field(const QString &name) const { return find<QLineEdit>(name); }
    bool click(const QString &name) const { return WidgetTestHost::click(page, name); }
    void type(const QString &fieldName, const QString &text) const {
        if (QLineEdit *f = field(fieldName)) f->setText(text);
    }
    bool shown(const QString &name) const {
        QWidget *w = find(name);
        return w && w->isVisibleTo(page);
    }

    // Answers the named question with its yes or no button.
    static bool answer(const QString &dialogName, bool yes) {
        QDialog *d = WidgetTestHost::dialog(dialogName);
        return d && WidgetTestHost::click(d, dialogName + (yes ? QStringLiteral("Yes") : QStringLiteral("No")));
    }

    QString lastToast() const { return toasts && !toasts->messages.isEmpty() ? toasts->messages.last() : QString(); }
    // Waits until a toast with that message was shown.
    bool waitToast(const QString &message, int timeoutMs = 10000) const {
        return TestKit::waitFor([&] { return toasts && toasts->messages.contains(message); }, timeoutMs);
    }

    // Logs in with the address and key given (the server answers {"id":42}).
    bool login(const QString &key) {
        server->on("GET", QStringLiteral("/api/me"), TestKit::Response::json(R"({"id":42})"));
        type(QStringLiteral("CloudBaseUrlField"), base());
        type(QStringLiteral("CloudKeyField"), key);
        return click(QStringLiteral("CloudLoginButton")) && waitToast(QStringLiteral("Logged in to cloud server"));
    }

    static std::optional<QString> secret(const char *name) {
        return TestKit::wait(SecureStore::instance().get(QString::fromLatin1(name)));
    }
};
