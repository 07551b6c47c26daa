#pragma once
// The chat page's app bar: back button, the row of pinned command buttons (a reversed
// horizontal scroll area, so the last ones stay next to the menu) and the more menu, whose
// rows carry an icon, a title and a star that pins the command.

#include "core/Json.h"
#include "services/chat/page/ChatCommands.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QHBoxLayout;
#include <QMenu>
class QScrollArea;
class QToolButton;

class ChatAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    static constexpr int kRowMargin = 96; // the pinned row is the page width minus this
    static constexpr int kMenuOffset = 48;

    struct State {
        // The command ids the chat offers (ChatCommands::menuIds of its record), so the bar
        // keeps no copy of the record.
        QStringList offered;
        QStringList pinned;
        bool showTopIcons = true;
        bool requesting = false;
    };

    explicit ChatAppBar(QWidget *parent = nullptr);

    // The actions of the commands; an id without one is shown disabled. A switch's state picks
    // its glyph and tooltip.
    void setCommandTable(const ChatCommands::Table *table) { m_table = table; }
    void setState(const State &state);
    const State &state() const { return m_state; }

    // The glyph of a command (the management gear for unknown ids).
    static QIcon iconForId(const QString &id, bool autoSpeechOn, const QColor &color, int size = 24);

    // The pinned buttons now shown, in row order (their object names are the ids).
    QList<QToolButton *> pinnedButtons() const;
    QToolButton *moreButton() const { return m_more; }
    QToolButton *backButton() const { return m_back; }
    QScrollArea *pinnedRow() const { return m_row; }
    // The menu while it is open, else null.
    QMenu *openMenu() const { return m_menu; }
    // Builds the menu's items anew and opens it below the button.
    void showMenu();

signals:
    void backRequested();
    void commandTriggered(const QString &id);
    void pinToggled(const QString &id);
    void menuShown(QMenu *menu);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildRow();
    QMenu *buildMenu();
    // What the pinned row shows: ids with their on and available flags.
    QStringList rowSignature() const;

    const ChatCommands::Table *m_table = nullptr;
    State m_state;
    QToolButton *m_back = nullptr;
    QScrollArea *m_row = nullptr;
    QWidget *m_rowContent = nullptr;
    QHBoxLayout *m_rowLayout = nullptr;
    QToolButton *m_more = nullptr;
    QPointer<QMenu> m_menu;
    QStringList m_builtRow;
    bool m_rowBuilt = false;
};
