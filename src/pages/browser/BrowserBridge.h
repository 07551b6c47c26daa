#pragma once
// The object the page scripts of the application's world call through the web channel:
// callHandler(name, args) with the handlers "imageToCard", "downloadData" and "scrollEvent".
// A call without arguments does nothing; every handler reads the first argument only.
#include "core/Json.h"

#include <QObject>
#include <QString>
#include <QVariantList>

class BrowserBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE void callHandler(const QString &name, const QVariantList &args);

signals:
    void imageToCard(const QString &address);
    // The first argument as JSON (an object when the page sent one).
    void downloadData(const Json &argument);
    void scrollEvent(const QString &direction);
};
