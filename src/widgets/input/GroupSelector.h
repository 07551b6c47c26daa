#pragma once
// The bar of group chips above a list: "All" first, then the groups in code-unit order,
// and at its end an optional menu for the whole shown group (or the caller's own menu
// control). It holds no state: the owner sets the groups and the selection and rebuilds.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QToolButton;

class GroupSelector : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QStringList groups; // a set: the "All" label with the group names
        QString selectedGroup;
        std::function<void(const QString &)> onGroupSelected;
        QMargins insets{16, 8, 16, 8};
        std::function<void()> onEnableAll;
        std::function<void()> onDisableAll;
        std::function<void()> onExport;
        std::function<void()> onImport;
        QWidget *menuButton = nullptr; // taken over; replaces the built-in menu
        QString allLabel;              // the chip listed first; empty: allLabel()
    };

    explicit GroupSelector(Options options, QWidget *parent = nullptr);
    // Rebuilds the bar with new options.
    void setOptions(Options options);

    // "全部" / "All" in the current language.
    static QString allLabel();
    // The chip order: the "All" label (the current one unless given) first, the rest in
    // code-unit order.
    static QStringList orderedGroups(const QStringList &groups, const QString &all = {});

    // The chips shown (empty when the bar shows nothing).
    QList<QToolButton *> chips() const { return m_chips; }
    // The built-in "more" button, or nullptr.
    QToolButton *menuButton() const { return m_more; }
    // The built-in menu's entries as (value, text): "enable", "disable", "export", "import".
    QList<QPair<QString, QString>> menuEntries() const;
    // Runs the entry with that value, as choosing it in the menu does.
    void triggerMenuEntry(const QString &value);
    // Whether anything is shown.
    bool isShowingBar() const { return m_showing; }

private:
    void rebuild();

    Options m_options;
    QHBoxLayout *m_row = nullptr;
    QWidget *m_content = nullptr;
    QList<QToolButton *> m_chips;
    QToolButton *m_more = nullptr;
    bool m_showing = false;
};
