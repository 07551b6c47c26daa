/*
 * Shows a list of chat messages as cards and can copy them all to the clipboard. The constructor
 * builds the whole view once from m_context, and copyAll() later reads that same list, so what is
 * copied comes from the messages on screen. Token counts and the copied text come from
 * GroupContextReport, and each call to it sits in a try block so that a message it cannot handle
 * costs only a number or a copy, not the dialog.
 */
#include "pages/group_chat/GroupContextDialog.h"

#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "services/group_chat/GroupContextReport.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/toast/ToastUtils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// The argument is moved into m_context, so the body must read m_context and never context, which
// is left in a moved-from state.
GroupContextDialog::GroupContextDialog(std::vector<Json> context, QWidget *parent)
    : QDialog(parent), m_context(std::move(context)) {
    // The heading shares its row with the token count.
    const DialogFrame::Frame frame = DialogFrame::on(
        this,
        {.name = QStringLiteral("groupContextDialog"), .title = L("最后消息上下文", "Last context"), .heading = false});
    resize(640, 620);
    QVBoxLayout *layout = frame.column;
    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(L("最后消息上下文", "Last context"), this);
    title->setObjectName(QStringLiteral("groupContextTitle"));
    title->setStyleSheet(QStringLiteral("font-size:18px;font-weight:600;"));
    int total = 0;
    // An exception that left the constructor would keep the dialog from opening at all, so a
    // failed count is shown as 0. The total is asked for separately and is not the sum of the
    // counts on the cards.
    try {
        total = GroupContextReport::totalTokens(m_context);
    } catch (const std::exception &) {
        total = 0;
    }
    auto *tokens = new QLabel(QStringLiteral("~ %1 Tokens").arg(total), this);
    tokens->setObjectName(QStringLiteral("groupContextTotal"));
    titleRow->addWidget(title, 1);
    titleRow->addWidget(tokens);
    layout->addLayout(titleRow);

    auto *scroll = new QScrollArea(this);
    // The body follows the width of the viewport, which makes long messages wrap instead of
    // scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(500);
    auto *body = new QWidget(scroll);
    auto *cards = new QVBoxLayout(body);
    if (m_context.empty()) {
        auto *empty = new QLabel(
            L("没有可用的上下文记录，\n请发送消息后再查看", "No context messages, please send message first"), body);
        empty->setObjectName(QStringLiteral("groupContextEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        cards->addWidget(empty, 1);
    } else {
        for (const Json &m : m_context) {
            auto *card = new QFrame(body);
            card->setObjectName(QStringLiteral("groupContextCard"));
            card->setFrameShape(QFrame::StyledPanel);
            auto *c = new QVBoxLayout(card);
            auto *head = new QHBoxLayout;
            auto *role = new QLabel(L("角色：", "Role:") + str(m, "role"), card);
            role->setStyleSheet(QStringLiteral("font-weight:bold;"));
            int count = 0;
            // Caught per message: if the second of three counts throws, that card shows 0 and the
            // other two keep their own numbers.
            try {
                count = GroupContextReport::messageTokens(m);
            } catch (const std::exception &) {
                count = 0;
            }
            auto *t = new QLabel(QStringLiteral("tokens: %1").arg(count), card);
            t->setObjectName(QStringLiteral("groupContextCardTokens"));
            head->addWidget(role, 1);
            head->addWidget(t);
            c->addLayout(head);
            auto *content = new QLabel(L("内容：", "Content:") + str(m, "content"), card);
            // Without PlainText the label would guess the format, and a message containing markup
            // such as <b> would be rendered instead of shown as written.
            content->setTextFormat(Qt::PlainText);
            content->setWordWrap(true);
            content->setTextInteractionFlags(Qt::TextSelectableByMouse);
            c->addWidget(content);
            cards->addWidget(card);
        }
        // Takes up the spare height, so a few short cards stay at the top rather than being spread
        // out.
        cards->addStretch();
    }
    scroll->setWidget(body);
    layout->addWidget(scroll);

    connect(frame.addButton(QStringLiteral("groupContextCopy"), L("复制全部", "Copy all"), DialogFrame::kStays),
            &QPushButton::clicked, this, &GroupContextDialog::copyAll);
    frame.addButton(QStringLiteral("groupContextClose"), L("关闭", "Close"), QDialog::Rejected);
}

void GroupContextDialog::copyAll() {
    QString text;
    // A failure and an empty context both end as empty text. They give the same warning, and the
    // early return leaves the clipboard as it was.
    try {
        text = GroupContextReport::copyAllText(m_context);
    } catch (const std::exception &) {
        text.clear();
    }
    if (text.isEmpty()) {
        ToastUtils::showWarning(L("没有可复制的上下文消息", "No context messages to copy"));
        return;
    }
    Clipboard::instance().setText(text);
    ToastUtils::showInfo(L("已复制全部上下文消息", "All context messages copied"));
}
