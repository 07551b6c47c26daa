#pragma once
// The creator panel's start page: the creator's tools as tiles, the favourites on top (their
// order stored) and the others below, with a hint. A tile opens its tool inside the panel
// (the chat tile opens the global chat settings there); dragging a tile reorders the
// favourites or moves it between the groups.

#include "services/creator/ShortcutBoard.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;
class ShortcutGroup;
class ShortcutTile;
class StorageService;

class ShortcutPage : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutPage(QWidget *parent = nullptr);
    ~ShortcutPage() override;

    bool isLoaded() const { return m_board.has_value(); }
    QStringList favorites() const { return m_board ? m_board->favorites() : QStringList(); }
    QStringList others() const { return m_board ? m_board->others() : QStringList(); }

    // A tile's action.
    void tap(const QString &id);

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> start();
    QCoro::Task<> openChatSettings();
    void openPanelRoute(const QString &route);
    void dropOnTile(const QString &dragged, const QString &target);
    void dropOnGroup(const QString &dragged, ShortcutBoard::Group group);
    void saveFavorites();
    void rebuild();
    ShortcutTile *tileFor(const QString &id);
    void retranslate();

    std::unique_ptr<StorageService> m_storage;
    std::optional<ShortcutBoard> m_board;
    QHash<QString, ShortcutTile *> m_tiles;
    QStackedWidget *m_stack = nullptr;
    ShortcutGroup *m_favorites = nullptr;
    ShortcutGroup *m_others = nullptr;
    QLabel *m_hint = nullptr;
};
