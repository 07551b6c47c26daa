#pragma once
// The native side of one open LivePage overlay, without any widget or web engine: the page
// shown now (livepage_go replaces it), its environment and injected HTML, the script errors,
// and the ten handlers that the page's SDK calls (kvdata_get, kvdata_set, kvdata_delete,
// kvdata_list, js_error, aichat, aiimage, aiaudio, kovra_fetch, livepage_go).
//
// The view builds one session per overlay, awaits prepare(), loads injectedHtml() and
// registers channelObject() on its QWebChannel as "kovraBridge". On pageSwitched() it loads
// the new injectedHtml() into the same view (generation() tells the pages apart).
//
// Handlers never fail toward the page: each answers its neutral value (null, false, [],
// true for js_error) or {"error": text}; every answer and diagnostic passes redactSecrets.
// The API configuration stays here; no key reaches the page.

#include "core/Json.h"
#include "services/livepage/LivePageBridgeObject.h"
#include "services/livepage/LivePageErrors.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QRgb>
#include <QString>
#include <optional>

class StorageService;

class LivePageSession : public QObject, public LivePageBridgeHandler {
    Q_OBJECT
public:
    struct Inputs {
        QString slug;
        QString name;
        QString htmlCode;
        Json data = Json::object();
        std::optional<QString> chatId;       // none in the editor's preview
        std::optional<Json> chatEnvironment; // {role, mask}
        std::optional<Json> apiConfig;       // the chat's copy, or the LivePage configuration
        std::optional<QRgb> seedColor;       // the theme's; none leaves primaryColor out
    };

    explicit LivePageSession(Inputs inputs, QObject *parent = nullptr);
    ~LivePageSession() override;

    // Builds the environment and the injected HTML; emits ready(). On a failure of the
    // environment the page gets the chat environment alone. Never throws.
    QCoro::Task<> prepare();
    bool isReady() const { return m_ready; }

    QString currentSlug() const { return m_slug; }
    QString currentName() const { return m_name; }
    QString currentHtml() const { return m_html; }
    Json currentData() const { return m_data; }
    Json environment() const { return m_environment; }
    QString injectedHtml() const { return m_injectedHtml; }
    // 0 for the first page; each livepage_go adds one.
    quint64 generation() const override { return m_generation; }
    // The chat id of the notebook handlers: the input's, "0" when none or empty.
    QString pageChatId() const;

    LivePageErrors &errors() { return *m_errors; }
    // What the web view reports itself: console errors ("console"), load errors ("load").
    void recordError(LivePageError error);

    // The object registered on the web channel; owned by the session.
    LivePageBridgeObject *channelObject() const { return m_channel; }

    // Runs one handler on decoded arguments (a list; anything else counts as no arguments)
    // and answers its JSON value, redacted. Unknown handler: null.
    QCoro::Task<Json> call(QString handler, Json arguments) override;

signals:
    void ready();
    // livepage_go made another page current: slug, name, data and injectedHtml are the new
    // page's; the view shows loading, sets the height to 240 and loads it.
    void pageSwitched();

private:
    // livepage_go: makes the page current and tells the view.
    void switchTo(QString slug, QString name, QString html, Json data);
    friend struct LivePageSessionAccess;

    QString m_slug;
    QString m_name;
    QString m_html;
    Json m_data;
    std::optional<QString> m_chatId;
    std::optional<Json> m_chatEnvironment;
    std::optional<Json> m_apiConfig;
    std::optional<QRgb> m_seedColor;
    Json m_environment = Json::object();
    QString m_injectedHtml;
    quint64 m_generation = 0;
    bool m_ready = false;
    LivePageErrors *m_errors;
    LivePageBridgeObject *m_channel;
};
