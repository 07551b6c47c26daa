/*
 * Turns a solely owned model service into a shared one with a disposing deleter.
 */
#include "services/chat/pipeline/ChatServices.h"

#include "core/Redact.h"

#include <QDebug>

namespace ChatServices {

std::shared_ptr<AIService> share(std::unique_ptr<AIService> service) {
    if (!service) return {};
    return std::shared_ptr<AIService>(service.release(), [](AIService *s) {
        // A std::exception from dispose() is caught here so that the delete still runs.
        try {
            s->dispose();
        } catch (const std::exception &e) {
            qDebug().noquote() << "Disposing a model service failed:" << redactSecrets(QString::fromUtf8(e.what()));
        }
        delete s;
    });
}

} // namespace ChatServices
