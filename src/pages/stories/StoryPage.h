#pragma once
// The Story tab: the story list, reloaded when the user enters the tab from another one, and
// the receiver of the stories that the card hub hands over through the home page.

#include "widgets/navigation/HomeTabs.h"

#include <QWidget>

class StoryListPage;

class StoryPage : public QWidget, public RefreshableTab, public StoryImportTarget {
    Q_OBJECT
public:
    explicit StoryPage(QWidget *parent = nullptr);

    StoryListPage *listPage() const { return m_list; }
    void refreshTab() override;
    // Imports the stories at the addresses one after another (after the list's first load).
    void importFromUrls(const QStringList &urls) override;

private:
    StoryListPage *m_list = nullptr;
};
