#pragma once
// The object a LivePage's SDK calls over Qt WebChannel (registered as "kovraBridge"). Plain
// Qt Core: the view registers it on its channel.
//
// The SDK calls invoke(callId, handler, argsJson) with the arguments as JSON text (a list);
// the answer comes back as answered(callId, answerJson). Arguments are read as outside JSON
// (bounded size and depth); unreadable ones count as no arguments. An answer for a page that
// livepage_go has since replaced is dropped.

#include <QObject>
#include <QPointer>
#include <QString>

class LivePageSession;

class LivePageBridgeObject : public QObject {
    Q_OBJECT
public:
    // Largest argument text accepted (16 MB).
    static constexpr qint64 kMaxArgumentBytes = 16LL * 1024 * 1024;

    explicit LivePageBridgeObject(LivePageSession *session);

    Q_INVOKABLE void invoke(int callId, const QString &handler, const QString &argsJson);

signals:
    void answered(int callId, const QString &answerJson);

private:
    QPointer<LivePageSession> m_session;
};
