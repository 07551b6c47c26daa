/*
 * Builds a white title bar whose back button and Esc share one handler that closes the given page.
 */
#include "pages/chat_tools/ToolsPageBar.h"

#include "widgets/navigation/ScreenHost.h"

#include <QKeySequence>
#include <QLabel>
#include <QPointer>

namespace ToolsPageBar {

PageBar *make(QWidget *page, const QString &title) {
    auto *bar = new PageBar(page, PageBar::Lead::Back, QStringLiteral("pageBack"));
    bar->setObjectName(QStringLiteral("toolsPageBar"));
    bar->setInk(Qt::white);
    bar->setLeadShortcut(QKeySequence(Qt::Key_Escape));
    bar->titleLabel()->setObjectName(QStringLiteral("pageTitle"));
    bar->setTitle(title);
    // The QPointer turns null when the page is destroyed, so the handler holds no dangling
    // pointer.
    QPointer<QWidget> guard(page);
    bar->setOnLead([guard] { ScreenHost::close(guard); });
    return bar;
}

} // namespace ToolsPageBar
