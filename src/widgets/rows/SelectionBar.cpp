/*
 * Lays out a count label followed by action buttons and keeps their texts current. Each button is
 * stored with the function that makes its text, so retranslate() can ask for it again when the
 * language changes, and the label is made anew from m_count. The bar has no link to the selection
 * itself: setCount() has to be called when that changes. tick() and toggle() are static helpers
 * for the rows and touch no state of the bar.
 */
#include "widgets/rows/SelectionBar.h"

#include "l10n/L.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

SelectionBar::SelectionBar(const QString &prefix, QWidget *parent) : QWidget(parent), m_prefix(prefix) {
    setObjectName(prefix + QStringLiteral("SelectionBar"));
    m_row = new QHBoxLayout(this);
    m_label = new QLabel(this);
    m_label->setObjectName(prefix + QStringLiteral("SelectedCount"));
    // The stretch gives the label the spare width, which pushes the controls added later to the
    // far end.
    m_row->addWidget(m_label, 1);
    retranslate();
}

void SelectionBar::setCount(int count) {
    m_count = count;
    retranslate();
}

void SelectionBar::setCountText(std::function<QString(int)> text) {
    m_countText = std::move(text);
    retranslate();
}

QPushButton *SelectionBar::addSelectAll(std::function<void()> action) {
    return addButton(
        QStringLiteral("SelectAll"), [] { return L("全选", "Select All"); }, std::move(action));
}

QPushButton *SelectionBar::addDeselectAll(std::function<void()> action) {
    return addButton(
        QStringLiteral("DeselectAll"), [] { return L("取消全选", "Deselect All"); }, std::move(action));
}

QPushButton *SelectionBar::addExport(std::function<void()> action) {
    return addButton(
        QStringLiteral("Export"), [] { return L("导出", "Export"); }, std::move(action));
}

QPushButton *SelectionBar::addDelete(std::function<void()> action) {
    return addButton(
        QStringLiteral("DeleteSelected"), [] { return L("删除", "Delete"); }, std::move(action));
}

QPushButton *SelectionBar::addButton(const QString &name, Text text, std::function<void()> action) {
    auto *button = new QPushButton(text(), this);
    button->setObjectName(m_prefix + name);
    button->setFlat(m_flat);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    m_row->addWidget(button);
    // The text function is moved only here, after its first call above. The list keeps plain
    // pointers that retranslate() uses, so a button has to live as long as the bar.
    m_texts.append({button, std::move(text)});
    return button;
}

void SelectionBar::addWidget(QWidget *widget) {
    widget->setParent(this);
    m_row->addWidget(widget);
}

void SelectionBar::retranslate() {
    m_label->setText(m_countText ? m_countText(m_count)
                                 : L("已选择 ", "Selected ") + QString::number(m_count) + L(" 项", " items"));
    for (const auto &[button, text] : std::as_const(m_texts)) button->setText(text());
}

void SelectionBar::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

QCheckBox *SelectionBar::tick(QWidget *row, const QString &name, bool checked, QObject *context,
                              std::function<void()> toggle) {
    auto *box = new QCheckBox(row);
    box->setObjectName(name);
    box->setChecked(checked);
    // clicked comes from the user's action and not from setChecked(), so setting the tick in code
    // does not call toggle. The queued call is dropped if `context` is destroyed first.
    QObject::connect(box, &QCheckBox::clicked, context, [context, toggle = std::move(toggle)] {
        QMetaObject::invokeMethod(context, toggle, Qt::QueuedConnection);
    });
    return box;
}

void SelectionBar::toggle(QStringList &selection, const QString &id) {
    // removeAll also clears an id that was listed twice; a new id goes to the end, which keeps the
    // order of picking.
    if (selection.contains(id)) selection.removeAll(id);
    else selection << id;
}
