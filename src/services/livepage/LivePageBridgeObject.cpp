/*
 * Carries one call from a page to its session and brings the answer back as a signal. invoke()
 * decodes the arguments and starts a detached coroutine, which awaits the handler and emits
 * answered() under the same call id.
 */
#include "services/livepage/LivePageBridgeObject.h"

#include "core/FireAndForget.h"
#include "core/OutsideJson.h"

namespace {

// `session` is valid while `owner` is.
QCoro::Task<> answer(QPointer<LivePageBridgeObject> object, LivePageBridgeHandler *session, QPointer<QObject> owner,
                     quint64 generation, int callId, QString handler, Json args) {
    if (!owner) co_return;
    const Json value = co_await session->call(handler, std::move(args));
    // The page that asked is gone (closed, or replaced by livepage_go): nobody to answer.
    if (!object || !owner || session->generation() != generation) co_return;
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default would
    // throw here and leave the call without an answer.
    emit object->answered(callId, QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

} // namespace

LivePageBridgeObject::LivePageBridgeObject(LivePageBridgeHandler *handler, QObject *owner)
    : QObject(owner), m_handler(handler), m_owner(owner) {}

void LivePageBridgeObject::invoke(int callId, const QString &handler, const QString &argsJson) {
    if (!m_owner) return;
    QString error;
    auto decoded = parseOutsideJson(argsJson, kMaxArgumentBytes, &error);
    Json args = decoded && decoded->is_array() ? std::move(*decoded) : Json::array();
    // The generation is read before the handler runs, so a page change made during the call itself
    // shows as a difference afterwards.
    fireAndForget(answer(QPointer<LivePageBridgeObject>(this), m_handler, m_owner, m_handler->generation(), callId,
                         handler, std::move(args)));
}
