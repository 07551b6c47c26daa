/*
 * Awaits the shared FileReveal and turns a std::exception into a log line, so the awaiting caller
 * carries on.
 */
#include "utils/files/SystemOpenUtils.h"

#include "platform/FileReveal.h"

#include <QDebug>

QCoro::Task<> SystemOpenUtils::revealFile(const QString &path) {
    try {
        co_await FileReveal::instance().reveal(path);
    } catch (const std::exception &e) {
        qWarning().noquote() << "SystemOpenUtils.revealFile - failed:" << e.what();
    }
}
