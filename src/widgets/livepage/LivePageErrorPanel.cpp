/*
 * Shows the errors held by a LivePageErrors object and offers to copy or clear them. The panel
 * keeps no errors itself: it rebuilds its list from that object when the object signals a change.
 * Clearing empties the shared object and then asks the owner to hide the panel, which does not
 * close itself.
 */
#include "widgets/livepage/LivePageErrorPanel.h"

#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "services/livepage/LivePageErrors.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/toast/ToastUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

// `errors` is kept as a reference and not owned, so it has to outlive the use of this panel.
LivePageErrorPanel::LivePageErrorPanel(LivePageErrors &errors, QWidget *parent) : QFrame(parent), m_errors(errors) {
    setObjectName(QStringLiteral("livePageErrorPanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#livePageErrorPanel { background: rgba(20,20,20,242); border: 1px solid "
                                 "rgba(255,255,255,40); border-radius: 12px; }"
                                 "#livePageErrorList { background: transparent; border: none; color: #FF5252; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 6, 8);
    column->setSpacing(4);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(L("JS 错误", "JS Errors"), this);
    title->setObjectName(QStringLiteral("livePageErrorTitle"));
    title->setStyleSheet(QStringLiteral("color: white; font-weight: 600; background: transparent;"));
    bar->addWidget(title, 1);
    QToolButton *copy = AppIcons::toolButton(this, QStringLiteral("livePageCopyErrors"),
                                             AppIcons::material(QStringLiteral("content_copy"), Qt::white, 18),
                                             L("复制", "Copy"));
    QToolButton *clear = AppIcons::toolButton(this, QStringLiteral("livePageClearErrors"),
                                              AppIcons::material(QStringLiteral("delete"), Qt::white, 18),
                                              L("清除", "Clear"));
    bar->addWidget(copy);
    bar->addWidget(clear);
    column->addLayout(bar);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("livePageErrorList"));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setWordWrap(false);
    column->addWidget(m_list, 1);
    connect(copy, &QToolButton::clicked, this, &LivePageErrorPanel::copyAll);
    connect(clear, &QToolButton::clicked, this, [this] {
        // The errors are emptied before the signal goes out, so a receiver that looks at them
        // finds none left.
        m_errors.clear();
        emit closeRequested();
    });
    connect(&m_errors, &LivePageErrors::changed, this, &LivePageErrorPanel::refresh);
    // Errors recorded before the panel existed sent no signal to it, so the list is filled once
    // here.
    refresh();
}

// The list is rebuilt from scratch: clear() deletes the old items, and a new item adds itself to
// the list given as its parent, which then owns it. The tooltip carries the full line because the
// list elides long ones.
void LivePageErrorPanel::refresh() {
    m_list->clear();
    for (const QString &line : m_errors.listedLines()) {
        auto *item = new QListWidgetItem(line, m_list);
        item->setForeground(QColor(0xFF, 0x52, 0x52));
        item->setToolTip(line);
    }
}

// The text comes from the error object, not from the list rows, so it is not bound to what the
// list shows. With no errors the clipboard keeps its content.
void LivePageErrorPanel::copyAll() {
    if (m_errors.isEmpty()) {
        ToastUtils::showInfo(L("没有错误", "No errors"));
        return;
    }
    Clipboard::instance().setText(m_errors.copyText());
    ToastUtils::showInfo(L("已复制", "Copied"));
}
