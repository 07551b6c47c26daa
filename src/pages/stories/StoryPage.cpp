/*
 * Holds a single story list edge to edge and forwards tab refreshes and incoming addresses to it.
 */
#include "pages/stories/StoryPage.h"

#include "core/FireAndForget.h"
#include "pages/stories/StoryImportFlow.h"
#include "pages/stories/StoryListPage.h"

#include <QVBoxLayout>

StoryPage::StoryPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StoryPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_list = new StoryListPage(this);
    column->addWidget(m_list);
}

void StoryPage::refreshTab() { m_list->refresh(); }

void StoryPage::importFromUrls(const QStringList &urls) {
    // The import runs detached, so the caller gets control back without waiting for it to end.
    fireAndForget(StoryImportFlow::processUrlResources(m_list, m_list->library(), urls));
}
