#pragma once
// The five tabs of the home page and how their pages join it. A tab page is any widget;
// it takes part in refreshes and imports by implementing the interfaces below. Until a
// tab's own page is registered, a placeholder with the tab's title stands in.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

// Asked to reload when the user enters the tab from another one (after the click returns).
class RefreshableTab {
public:
    virtual ~RefreshableTab() = default;
    virtual void refreshTab() = 0;
};

// The Roles tab: imports a character card from an address.
class RoleImportTarget {
public:
    virtual ~RoleImportTarget() = default;
    virtual void importFromUrl(const QString &url) = 0;
};

// The Story tab: imports stories from addresses.
class StoryImportTarget {
public:
    virtual ~StoryImportTarget() = default;
    virtual void importFromUrls(const QStringList &urls) = 0;
};

namespace HomeTabs {
enum Index { Discovery = 0, Roles = 1, Chat = 2, Story = 3, Settings = 4, Count = 5 };

using Factory = std::function<QWidget *()>;
// Registers the page of a tab; an empty factory restores the placeholder.
void setFactory(int index, Factory factory);
// Builds the page of a tab (the registered one, else the placeholder).
QWidget *create(int index);

// "发现" / "Discovery", "角色" / "Roles", "对话" / "Chat", "故事" / "Story", "设置" / "Settings".
QString label(int index);
// The material icon name of a tab.
QString iconName(int index);
} // namespace HomeTabs

// The stand-in page of a tab: its title, centred; no refresh, no import.
class PlaceholderTabPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderTabPage(int index, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    int m_index;
    class QLabel *m_title;
};
