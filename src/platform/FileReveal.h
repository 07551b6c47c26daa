#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

// Shows a file selected in the desktop's file manager. The desktop form asks the file
// manager over D-Bus (org.freedesktop.FileManager1.ShowItems) and else opens the parent
// folder through the URL launcher; on Windows it runs "explorer /select,". Never a shell.
// When neither answers the reveal is logged once and nothing else happens: the caller's
// operation (the file written) has succeeded all the same.
class FileReveal {
public:
    virtual ~FileReveal() = default;
    virtual QCoro::Task<> reveal(const QString &path) = 0;

    static FileReveal &instance();
    static void replace(std::unique_ptr<FileReveal> reveal);
};
