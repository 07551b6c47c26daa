#pragma once
#include <QUrl>
#include <memory>

// Opens web addresses, mailto: links and local folders with the desktop's handler; tests replace it.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual bool canOpen(const QUrl &url) const = 0;
    virtual bool open(const QUrl &url) = 0;

    static UrlLauncher &instance();
    static void replace(std::unique_ptr<UrlLauncher> launcher);
};
