#pragma once
// The texts of the error screen that leave the application: the report that Copy puts on
// the clipboard and Send report mails, and the mail address URI.

#include <QByteArray>
#include <QString>

namespace ErrorReport {
// Nine lines in the current language, without a line break at the end.
QString reportText(const QString &message, const QString &stackTrace);
// "Kovra 应用错误报告" / "Kovra Application Error Report".
QString subject();
// Percent-encoding as a URI component: letters, digits and -_.!~*'() stay.
QByteArray encodeUriComponent(const QString &text);
// "mailto:" + address + "?subject=" + encoded subject + "&body=" + encoded report.
QByteArray mailtoUri(const QString &address, const QString &report);
} // namespace ErrorReport
