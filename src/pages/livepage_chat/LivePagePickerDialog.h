#pragma once
// The LivePage picker of a chat: every stored page with its icon ("🧩" without one), name and
// "slug: " + slug, filtered by name or slug (case-insensitive, trimmed); a click opens the
// page, the star pins or unpins it. "Manage" opens the LivePage list ("/creator/livepage"),
// disabled until that page is registered; "Close" closes.

#include "services/livepage/LivePageConfig.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <functional>

class QLineEdit;
class QListWidget;
class QLabel;

class LivePagePickerDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString kManageRoute = QStringLiteral("/creator/livepage");

    struct Hooks {
        std::function<bool(const QString &slug)> isPinned;
        std::function<QCoro::Task<>(LivePageConfig)> togglePin;
        std::function<void(const LivePageConfig &)> open;
        std::function<void()> manage;
    };

    LivePagePickerDialog(QList<LivePageConfig> pages, Hooks hooks, QWidget *parent = nullptr);

    // Whether the configuration matches the filter text (already trimmed).
    static bool matches(const LivePageConfig &page, const QString &filter);
    // The slugs of the rows shown, in order.
    QStringList shownSlugs() const;
    void refresh();

private:
    QCoro::Task<> toggle(LivePageConfig page);

    QList<LivePageConfig> m_pages;
    Hooks m_hooks;
    QString m_filter;
    QLineEdit *m_filterField = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_empty = nullptr;
};
