/*
 * Offers two radio buttons and turns the user's answer into an optional bool that a coroutine can
 * await: ask() creates the dialog, waits for it and maps any result but Accepted to no value.
 */
#include "pages/chat_tools/TextShareDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TextShareDialog::TextShareDialog(QWidget *parent) : QDialog(parent) {
    const DialogFrame::Frame frame = DialogFrame::on(
        this, {.name = QStringLiteral("textShareDialog"), .title = L("文本分享", "Share as text")});
    QVBoxLayout *v = frame.column;
    v->addWidget(new QLabel(L("请选择要分享的内容范围：", "Please select the content range to share:"), this));
    m_selected = new QRadioButton(L("分享选中内容", "Share selected content"), this);
    m_selected->setObjectName(QStringLiteral("shareSelected"));
    m_selected->setChecked(true);
    m_all = new QRadioButton(L("分享对话全部内容", "Share all content"), this);
    m_all->setObjectName(QStringLiteral("shareAll"));
    v->addWidget(m_selected);
    v->addWidget(m_all);
    frame.addButton(QStringLiteral("textShareCancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("textShareConfirm"), L("确定", "Confirm"));
}

// Radio buttons with the same parent exclude each other, so reading one of the two is enough.
bool TextShareDialog::selectedOnly() const { return m_selected->isChecked(); }

QCoro::Task<std::optional<bool>> TextShareDialog::ask(QWidget *parent) {
    QPointer<TextShareDialog> dialog(new TextShareDialog(parent));
    bool selected = true;
    // The choice is copied out when the dialog is accepted, so nothing is read from the dialog
    // after the wait. The captured reference stays valid because the variable lives in the
    // coroutine frame across the suspension.
    QObject::connect(dialog.data(), &QDialog::accepted, dialog.data(),
                     [&selected, d = dialog.data()] { selected = d->selectedOnly(); });
    const int result = co_await DialogAwait::show(dialog.data());
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return selected;
}
