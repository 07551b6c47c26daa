#pragma once
// The management page of all stored LivePages (route "/creator/livepage"): one card per page,
// newest first, with its icon, name, slug and note. A tap (or Enter) opens the editor, a drag
// to the left too; a drag to the right, the Delete key, the card's hover button or its
// context menu ask for the typed word "delete" first. The "more" menu creates, imports a
// LivePage export file, opens the settings and refreshes (also F5). Editor and settings are
// awaited screens; the list reloads when they saved.

#include "services/livepage/LivePageConfig.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

class PageBar;
class QScrollArea;
class QVBoxLayout;

class LivePageListPage : public QWidget {
    Q_OBJECT
public:
    explicit LivePageListPage(QWidget *parent = nullptr);

    bool isLoaded() const { return !m_loading; }
    const QList<LivePageConfig> &pages() const { return m_pages; }

    QCoro::Task<> loadLivePages();
    // The editor for a page (none: a new one); the list reloads after a save.
    QCoro::Task<> navigateToCreatePage(std::optional<QString> id);
    QCoro::Task<> navigateToApiSettings();
    // True when the page was deleted.
    QCoro::Task<bool> deleteLivePage(QString id);
    QCoro::Task<> importLivePage();
    void showMenu();

signals:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void rebuild();
    QWidget *buildCard(const LivePageConfig &page);
    void showCardMenu(const QString &id, const QPoint &globalPos);

    PageBar *m_bar = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<LivePageConfig> m_pages;
    bool m_loading = true;
};
