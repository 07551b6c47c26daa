#include "services/coze/CozeCall.h"

CozeCall::CozeCall(HttpRequest request, int connectTimeoutMs, int receiveTimeoutMs, QObject *parent)
    : QObject(parent), m_call(new HttpCall(std::move(request))), m_receiveMs(receiveTimeoutMs) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(connectTimeoutMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { stop(HttpText::timedOut(m_timer.interval())); });
    m_call->setDataHandler([this](QByteArrayView bytes) { onBytes(bytes); });
    connect(m_call.get(), &HttpCall::finished, this, [this] { onFinished(); });
}

CozeCall::~CozeCall() {
    if (m_call && !m_call->isFinished()) m_call->abort();
}

void CozeCall::start() {
    m_timer.start();
    m_call->start();
}

int CozeCall::status() const { return m_call->status(); }

void CozeCall::stop(std::optional<QString> error) {
    if (m_settled) return;
    m_call->abort();
    settle(std::move(error));
}

void CozeCall::onBytes(QByteArrayView bytes) {
    if (m_settled) return;
    m_timer.start(m_receiveMs);
    if (m_onChunk) {
        if (!m_onChunk(bytes)) stop();
        return;
    }
    if (m_body.size() + bytes.size() > HttpSettings::maxBodyBytes()) {
        stop(HttpText::tooLarge(HttpSettings::maxBodyBytes()));
        return;
    }
    m_body.append(bytes);
}

void CozeCall::onFinished() {
    if (m_settled) return;
    settle(m_call->error());
}

void CozeCall::settle(std::optional<QString> error) {
    m_settled = true;
    m_timer.stop();
    m_error = std::move(error);
    emit settled();
}
