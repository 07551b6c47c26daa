/*
 * Turns a page script's generic call into typed signals: the handler name picks the signal, and
 * the first argument is converted to the text or JSON it carries; an unknown name emits nothing.
 */
#include "pages/browser/BrowserBridge.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {
// A string passes unchanged, without JSON quotes; an object or array becomes compact JSON text.
QString textOf(const QVariant &value) {
    if (value.typeId() == QMetaType::QString) return value.toString();
    const QJsonValue json = QJsonValue::fromVariant(value);
    if (json.isObject() || json.isArray())
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    return value.toString();
}
} // namespace

void BrowserBridge::callHandler(const QString &name, const QVariantList &args) {
    if (args.isEmpty()) return;
    const QVariant &first = args.first();
    if (name == QLatin1String("imageToCard")) {
        emit imageToCard(textOf(first));
    } else if (name == QLatin1String("downloadData")) {
        const QJsonValue json = QJsonValue::fromVariant(first);
        Json argument;
        if (json.isObject()) {
            const QByteArray text = QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
            // Text that does not parse, like an argument neither object nor string, still emits
            // the signal, with a default Json.
            argument = parseJson(text.toStdString()).value_or(Json());
        } else if (json.isString()) {
            argument = Json(fromQString(json.toString()));
        }
        emit downloadData(argument);
    } else if (name == QLatin1String("scrollEvent")) {
        emit scrollEvent(textOf(first));
    }
}
