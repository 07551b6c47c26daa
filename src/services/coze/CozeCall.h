#pragma once
// Internal to the Coze service: one HTTP exchange with the service's own connect and
// receive time-outs, which settles exactly once (reply, failure, time-out or abort).

#include "services/http/HttpClient.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

class CozeCall : public QObject {
    Q_OBJECT
public:
    // Receives each piece of a 2xx body; return false to stop the exchange (it then settles
    // without error). Without a handler the body is buffered.
    using Chunk = std::function<bool(QByteArrayView bytes)>;

    CozeCall(HttpRequest request, int connectTimeoutMs, int receiveTimeoutMs, QObject *parent = nullptr);
    ~CozeCall() override;

    void setChunkHandler(Chunk handler) { m_onChunk = std::move(handler); }
    void start();
    // Stops the transfer and settles with this error (none: a quiet stop).
    void stop(std::optional<QString> error = std::nullopt);

    bool isSettled() const { return m_settled; }
    std::optional<QString> error() const { return m_error; }
    int status() const;
    QByteArray body() const { return m_body; }

signals:
    void settled();

private:
    void onBytes(QByteArrayView bytes);
    void onFinished();
    void settle(std::optional<QString> error);

    HttpCallPtr m_call;
    QTimer m_timer;
    Chunk m_onChunk;
    QByteArray m_body;
    std::optional<QString> m_error;
    int m_receiveMs;
    bool m_settled = false;
};
