#include "services/livepage/LivePageBridgeObject.h"

#include "core/FireAndForget.h"
#include "core/Json.h"
#include "core/OutsideJson.h"
#include "services/livepage/LivePageSession.h"

namespace {

QCoro::Task<> answer(QPointer<LivePageBridgeObject> object, QPointer<LivePageSession> session, quint64 generation,
                     int callId, QString handler, Json args) {
    if (!session) co_return;
    const Json value = co_await session->call(handler, std::move(args));
    // The page that asked is gone (closed, or replaced by livepage_go): nobody to answer.
    if (!object || !session || session->generation() != generation) co_return;
    emit object->answered(callId, QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

} // namespace

LivePageBridgeObject::LivePageBridgeObject(LivePageSession *session) : QObject(session), m_session(session) {}

void LivePageBridgeObject::invoke(int callId, const QString &handler, const QString &argsJson) {
    if (!m_session) return;
    QString error;
    auto decoded = parseOutsideJson(argsJson, kMaxArgumentBytes, &error);
    Json args = decoded && decoded->is_array() ? std::move(*decoded) : Json::array();
    fireAndForget(answer(QPointer<LivePageBridgeObject>(this), m_session, m_session->generation(), callId, handler,
                         std::move(args)));
}
