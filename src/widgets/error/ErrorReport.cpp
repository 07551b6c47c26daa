/*
 * Assembles the plain-text error report and packs it, with a subject, into a mailto address whose
 * parts are percent-encoded as UTF-8.
 */
#include "widgets/error/ErrorReport.h"

#include "l10n/L.h"

#include <QStringList>

namespace ErrorReport {

QString reportText(const QString &message, const QString &stackTrace) {
    const QString rule(37, QLatin1Char('-'));
    return QStringList{
        L("请在此处描述错误发生时的操作步骤和应用版本信息:",
          "Please describe the steps to reproduce the error and the application version information:"),
        QString(),
        rule,
        L("错误信息:", "Error information:"),
        message,
        QString(),
        L("堆栈跟踪:", "Stack trace:"),
        stackTrace,
        rule,
    }
        .join(QLatin1Char('\n'));
}

QString subject() { return L("Kovra 应用错误报告", "Kovra Application Error Report"); }

// Encoding "&" as %26 and a line break as %0A keeps the report's text from ending the body field
// or breaking the address.
QByteArray encodeUriComponent(const QString &text) {
    // Qt keeps the unreserved set (letters, digits, -._~); the component form also keeps !*'().
    return text.toUtf8().toPercentEncoding(QByteArrayLiteral("!*'()"));
}

// Encoding turns the address's "@" into %40, which is put back; a literal "%40" would have become
// %2540 and is not touched.
QByteArray mailtoUri(const QString &address, const QString &report) {
    return QByteArrayLiteral("mailto:") + encodeUriComponent(address).replace("%40", "@") +
           QByteArrayLiteral("?subject=") + encodeUriComponent(subject()) + QByteArrayLiteral("&body=") +
           encodeUriComponent(report);
}

} // namespace ErrorReport
