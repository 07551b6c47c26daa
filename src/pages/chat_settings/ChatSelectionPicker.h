#pragma once
// One picker of the Basic tab: a header with the label, an add button and, while something
// is selected, an edit button; under it the items as chips in lines inside a scrolling area
// no taller than a fifth of the window. Selecting a chip out of view scrolls the area until
// it is centred (200 ms, ease-in-out), clamped at the ends. It holds no selection of its
// own: the owner passes the items and the selected id in and hears of taps.

#include "core/Json.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class FlowLayout;
class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QToolButton;

class ChatSelectionPicker : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString name; // object names: <name>Add, <name>Edit, <name>Chip, <name>Area
        QString label;
        QString addTip, editTip;
        bool withAvatar = false;
        // Empty: the button is disabled with this reason as its tooltip.
        std::function<void()> onAdd, onEdit;
        QString unavailableTip;
        std::function<void(const QString &id)> onTap;
    };

    explicit ChatSelectionPicker(Options options, QWidget *parent = nullptr);

    // New items and selection: the chips are rebuilt.
    void setItems(const Json &items, const std::optional<QString> &selectedId);
    // Scrolls the selected chip into the middle of the area (nothing without one).
    void scrollSelectedIntoView();

    QScrollArea *area() const { return m_area; }
    QList<QToolButton *> chips() const { return m_chips; }
    // The area's height limit: a fifth of the window's height, 500 without a window.
    int maxAreaHeight() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateAreaHeight();

    Options m_options;
    QToolButton *m_add = nullptr;
    QToolButton *m_edit = nullptr;
    QScrollArea *m_area = nullptr;
    QWidget *m_content = nullptr;
    FlowLayout *m_flow = nullptr;
    QList<QToolButton *> m_chips;
    std::optional<QString> m_selected;
    QPointer<QPropertyAnimation> m_animation;
};
