#pragma once
// The object a LivePage's SDK calls over Qt WebChannel (registered as "kovraBridge"). Plain
// Qt Core: the view registers it on its channel.
//
// The SDK calls invoke(callId, handler, argsJson) with the arguments as JSON text (a list);
// the answer comes back as answered(callId, answerJson). Arguments are read as outside JSON
// (bounded size and depth); unreadable ones count as no arguments. An answer for a page that
// livepage_go has since replaced is dropped.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

// What the bridge calls: the page's session (LivePageSession).
class LivePageBridgeHandler {
public:
    virtual ~LivePageBridgeHandler() = default;
    // Runs one handler on decoded arguments and answers its JSON value.
    virtual QCoro::Task<Json> call(QString handler, Json arguments) = 0;
    // Tells the pages that livepage_go showed one after the other apart.
    virtual quint64 generation() const = 0;
};

class LivePageBridgeObject : public QObject {
    Q_OBJECT
public:
    // Largest argument text accepted (16 MB).
    static constexpr qint64 kMaxArgumentBytes = 16LL * 1024 * 1024;

    // The handler lives as long as its object `owner`, which owns the bridge.
    LivePageBridgeObject(LivePageBridgeHandler *handler, QObject *owner);

    Q_INVOKABLE void invoke(int callId, const QString &handler, const QString &argsJson);

signals:
    void answered(int callId, const QString &answerJson);

private:
    LivePageBridgeHandler *m_handler;
    QPointer<QObject> m_owner;
};
