/*
 * Composes the feedback mail as text: names are read from the chat record, worked into titles,
 * subject and body, and finally encoded into a mailto: address. All functions are static and keep
 * no state, so the caller carries the role name, id and type from one to the next. Missing names
 * and contents are replaced by readable words in the current language.
 */
#include "pages/chat_tools/FeedbackMail.h"

#include "core/Deployment.h"
#include "l10n/L.h"
#include "widgets/error/ErrorReport.h"

#include <QCoreApplication>
#include <QSysInfo>

#ifndef KOVRA_BUILD_NUMBER
// Used when the build defines no number. It must be a string literal, as currentDevice() puts it
// into QStringLiteral.
#define KOVRA_BUILD_NUMBER "1"
#endif

namespace {

// Reads a string from the record's "role" object. A record or role that is no object, a missing
// key and a value of another type all give an empty text, which the callers replace with their
// default.
QString roleText(const Json &chatRecord, const char *key) {
    if (!chatRecord.is_object()) return {};
    const auto role = chatRecord.find("role");
    if (role == chatRecord.end() || !role->is_object()) return {};
    const auto it = role->find(key);
    if (it == role->end() || !it->is_string()) return {};
    return toQString(it->get<std::string>());
}

QString quoted(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

} // namespace

QStringList FeedbackMail::types() {
    return {L("不适内容", "Uncomfortable content"), L("冒犯内容", "Offensive content"),
            L("建议改进", "Suggestion improvement")};
}

QString FeedbackMail::roleName(const Json &chatRecord) {
    const QString name = roleText(chatRecord, "name");
    return name.isEmpty() ? L("助手", "Assistant") : name;
}

QString FeedbackMail::roleId(const Json &chatRecord) {
    const QString id = roleText(chatRecord, "id");
    return id.isEmpty() ? L("未知", "Unknown") : id;
}

QString FeedbackMail::title(const QString &roleName) {
    return L(QStringLiteral("反馈关于角色") + quoted(roleName) + QStringLiteral("的问题"),
             QStringLiteral("Feedback about role ") + quoted(roleName));
}

QString FeedbackMail::question(const QString &roleName) {
    return L(QStringLiteral("您觉得与") + quoted(roleName) + QStringLiteral("的这段对话中存在什么问题？"),
             QStringLiteral("You think there is a problem with the conversation with ") + quoted(roleName) +
                 QLatin1Char('?'));
}

QString FeedbackMail::subject(const QString &roleName, const QString &type) {
    return L(QStringLiteral("Kovra反馈：关于角色[") + roleName + QStringLiteral("]的") + type,
             QStringLiteral("Kovra feedback: about role [") + roleName + QStringLiteral("] ") + type);
}

// Puts the user's answers first and the technical details below a rule of 21 dashes. The dialog's
// title and question serve as labels, so the mail repeats what the user saw. A line of 16 spaces
// stands above the rule and another ends the body.
QString FeedbackMail::body(const QString &roleName, const QString &roleId, const QString &type, const QString &content,
                           const Device &device) {
    const QString blanks(16, QLatin1Char(' '));
    QString out;
    out += L("问题类型", "Feedback type") + QStringLiteral(": ") + type + QLatin1Char('\n');
    out += title(roleName) + QStringLiteral(": ") + roleName + QLatin1Char('\n');
    out += question(roleName) + QStringLiteral(": ") + (content.isEmpty() ? L("（未提供）", "(Not provided)") : content);
    out += QLatin1Char('\n') + blanks + QLatin1Char('\n') + QString(21, QLatin1Char('-')) + QLatin1Char('\n');
    out += L("角色ID", "Role ID") + QStringLiteral(": ") + roleId + QLatin1Char('\n');
    out += L("设备信息", "Device info") + QStringLiteral(": ") + device.os + QLatin1Char(' ') + device.osVersion +
           QLatin1Char('\n');
    out += L("应用版本", "App version") + QStringLiteral(": Kovra App ") + device.version + QLatin1Char(' ') +
           device.build + QLatin1Char('\n') + blanks;
    return out;
}

// Encoding each part keeps its characters from acting as separators: a subject "a b&c" becomes
// "a%20b%26c", so its "&" cannot begin a new field. The "@" of the address is turned back from
// "%40" to keep the usual form of a mail address.
QByteArray FeedbackMail::url(const QString &address, const QString &subject, const QString &body) {
    return QByteArrayLiteral("mailto:") + ErrorReport::encodeUriComponent(address).replace("%40", "@") +
           QByteArrayLiteral("?subject=") + ErrorReport::encodeUriComponent(subject) + QByteArrayLiteral("&body=") +
           ErrorReport::encodeUriComponent(body);
}

// The system family is fixed at compile time, and builds for anything but Windows report "linux".
// The name and version of the system are asked for at run time.
FeedbackMail::Device FeedbackMail::currentDevice() {
    Device d;
#ifdef Q_OS_WIN
    d.os = QStringLiteral("windows");
#else
    d.os = QStringLiteral("linux");
#endif
    d.osVersion = QSysInfo::prettyProductName();
    d.version = QCoreApplication::applicationVersion();
    d.build = QStringLiteral(KOVRA_BUILD_NUMBER);
    return d;
}

QString FeedbackMail::supportAddress() { return Deployment::value("support_email"); }
