/*
 * Edits two whole numbers in text fields and hands them back as a pair. numberField() restricts
 * what can be typed, and parsed() turns the text into a number when values() is called. Nothing is
 * stored here: the caller passes the current numbers in and reads values() while the dialog still
 * exists.
 */
#include "pages/group_chat/GroupHistoryDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogFrame.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {
// The field starts with the current value, so the hint shows only after the user clears it. The
// pattern also matches empty text and sets no limit on length, which is why parsed() needs a
// fallback. The field owns its validator.
QLineEdit *numberField(QWidget *parent, const QString &name, qint64 value, const QString &hint) {
    auto *field = new QLineEdit(QString::number(value), parent);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    return field;
}
// "12" gives 12 and "0" gives 0, as there is no lower bound. Empty text and 9223372036854775808,
// one more than a qint64 holds, fail to convert and give the fallback.
qint64 parsed(const QString &text, qint64 fallback) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : fallback;
}
} // namespace

GroupHistoryDialog::GroupHistoryDialog(qint64 historyCount, qint64 maxTokens, QWidget *parent) : QDialog(parent) {
    const DialogFrame::Frame frame = DialogFrame::on(this, {.name = QStringLiteral("groupHistoryDialog"),
                                                            .title = L("群聊设置", "Group chat settings"),
                                                            .heading = false});
    QVBoxLayout *layout = frame.column;
    auto add = [&](const QString &label, const QString &help, QLineEdit *field) {
        layout->addWidget(new QLabel(label, this));
        layout->addWidget(field);
        auto *h = new QLabel(help, this);
        h->setWordWrap(true);
        h->setStyleSheet(QStringLiteral("color:gray;font-size:12px;"));
        layout->addWidget(h);
    };
    m_count = numberField(
        this, QStringLiteral("groupHistoryCount"), historyCount,
        L("请输入群聊历史消息数（默认20）", "Please enter the number of group chat history records (default 20)"));
    m_budget = numberField(
        this, QStringLiteral("groupMaxTokens"), maxTokens,
        L("请输入群聊最大上行字数（默认20000）", "Please enter the maximum number of tokens (default 20000)"));
    add(L("每个角色的历史消息数量", "History messages per role"),
        L("每个角色能看到的最近消息数量，建议设置较小值",
          "Each role can see the recent message count, it is recommended to set a smaller value"),
        m_count);
    add(L("每个角色的最大上行字数", "Maximum upstream words per role"),
        L("发送给每个角色的最大上下文长度，建议设置较小值",
          "Send the maximum context length to each role, it is recommended to set a smaller value"),
        m_budget);
    frame.addButton(QStringLiteral("groupHistoryCancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("groupHistorySave"), L("保存", "Save"));
}

// Each field falls back on its own: an empty count beside "8000" gives {5, 8000}.
std::pair<qint64, qint64> GroupHistoryDialog::values() const {
    return {parsed(m_count->text(), 5), parsed(m_budget->text(), 5000)};
}
