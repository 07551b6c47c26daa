#pragma once
#include <QCoro/QCoroTask>
#include <QString>

class SystemOpenUtils {
public:
    // Shows the file selected in the system file manager; failures are logged, never thrown.
    static QCoro::Task<> revealFile(const QString &path);
};
