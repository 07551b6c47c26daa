#pragma once
// Shared by the LivePage tests: waiting for a task, compact JSON, storing a page.

#include "TaskWait.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/livepage/LivePageManager.h"

#include <QString>

namespace LivePageTest {

using TestKit::wait;

inline QString dump(const Json &value) { return QString::fromStdString(value.dump()); }

// Stores a page and returns it as read back.
inline LivePageConfig store(const QString &slug, const QString &name = QStringLiteral("Page"),
                            const QString &html = QStringLiteral("<html><head></head><body>x</body></html>"),
                            std::optional<QString> dataDemo = std::nullopt) {
    LivePageManager manager(Preferences::instance());
    if (!wait(manager.createLivePage(name, slug, html, std::nullopt, std::nullopt, dataDemo)))
        throw std::runtime_error("page not stored");
    return *wait(manager.getLivePageBySlug(slug));
}

} // namespace LivePageTest
