#pragma once
// The feedback mail of a conversation: the dialog's texts, the subject and body in the
// current language and the mailto: address that hands it to the mail client. Nothing is
// sent by the application itself.

#include "core/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class FeedbackMail {
public:
    // What the body reports of the machine and the build.
    struct Device {
        QString os;        // "linux" or "windows"
        QString osVersion; // the system's name and version
        QString version;   // application version
        QString build;     // build number
    };

    FeedbackMail() = delete;

    // "Uncomfortable content", "Offensive content", "Suggestion improvement" (or Chinese).
    static QStringList types();
    // The role's `name`, else "Assistant" / "助手"; its `id`, else "Unknown" / "未知".
    static QString roleName(const Json &chatRecord);
    static QString roleId(const Json &chatRecord);
    static QString title(const QString &roleName);
    static QString question(const QString &roleName);

    static QString subject(const QString &roleName, const QString &type);
    // An empty content is reported as "(Not provided)" / "（未提供）".
    static QString body(const QString &roleName, const QString &roleId, const QString &type, const QString &content,
                        const Device &device);
    // "mailto:" + address + "?subject=" + subject + "&body=" + body, both encoded as one URI
    // component each.
    static QByteArray url(const QString &address, const QString &subject, const QString &body);

    // This machine and build; the support address of the deployment ("" when it has none).
    static Device currentDevice();
    static QString supportAddress();
};
