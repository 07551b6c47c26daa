#include "core/Deployment.h"

#include "core/Json.h"

#include <QFile>

namespace Deployment {

namespace {
const Json &settings() {
    static const Json values = [] {
        QFile file(QStringLiteral(":/kovra/deployment.json"));
        if (!file.open(QIODevice::ReadOnly)) return Json::object();
        auto parsed = parseJson(file.readAll().toStdString());
        return parsed && parsed->is_object() ? *parsed : Json::object();
    }();
    return values;
}
} // namespace

QString value(const char *key) { return str(settings(), key); }

} // namespace Deployment
