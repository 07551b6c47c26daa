/*
 * Asks for an optional topic title and, if the chat has persistent memory, whether to clear its
 * index. ask() creates the dialog, awaits its close and returns the values that result() read at
 * the moment of acceptance. The constructor builds the widgets from its arguments, and result()
 * copes with the checkbox being absent.
 */
#include "pages/chat_page/TopicDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

TopicDialog::TopicDialog(bool persistentMemory, const QString &description, const QString &switchSubtitle, QWidget *parent)
    : QDialog(parent) {
    const DialogFrame::Frame frame = DialogFrame::on(
        this, {.name = QStringLiteral("topicDialog"), .title = L("新话题标题", "New topic title"), .headingPt = 16});
    setMinimumWidth(380);
    QVBoxLayout *column = frame.column;
    if (!description.isEmpty()) {
        auto *text = new QLabel(description, this);
        text->setObjectName(QStringLiteral("topicDescription"));
        text->setWordWrap(true);
        column->addWidget(text);
        column->addSpacing(8);
    }
    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("topicTitle"));
    m_title->setPlaceholderText(L("请输入标题（可留空）", "Please enter topic title( can be empty )"));
    column->addWidget(m_title);
    // Without persistent memory the checkbox is never created and m_clearIndex stays null, so code
    // that reads it has to test the pointer first.
    if (persistentMemory) {
        column->addSpacing(16);
        auto *section = new QLabel(L("永久记忆设置", "Persistent memory setting"), this);
        section->setStyleSheet(QStringLiteral("font-weight: bold;"));
        column->addWidget(section);
        column->addSpacing(8);
        m_clearIndex = new QCheckBox(L("同时清空永久记忆索引", "Clear persistent memory index"), this);
        m_clearIndex->setObjectName(QStringLiteral("topicClearIndex"));
        column->addWidget(m_clearIndex);
        // An empty switchSubtitle selects the standard explanation; other text replaces it whole.
        auto *subtitle = new QLabel(switchSubtitle.isEmpty()
                                        ? L("清空后，归档的内容将不参与永久记忆全文检索",
                                            "After clearing, the archived content will not participate in full-text "
                                            "search of permanent memory")
                                        : switchSubtitle,
                                    this);
        subtitle->setWordWrap(true);
        subtitle->setStyleSheet(QStringLiteral("color: palette(mid);"));
        column->addWidget(subtitle);
    }
    frame.addButton(QStringLiteral("topicCancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("topicContinue"), L("继续", "Continue"));
    m_title->setFocus();
}

// Hides QDialog::result(), which returns the int code, so a call on a TopicDialog yields the
// entered values. The title is trimmed: "  Trip " becomes "Trip", while a field of blanks leaves
// title unset. A missing checkbox reads as false.
TopicDialog::Result TopicDialog::result() const {
    Result r;
    const QString title = m_title->text().trimmed();
    if (!title.isEmpty()) r.title = title;
    r.clearIndex = m_clearIndex && m_clearIndex->isChecked();
    return r;
}

QCoro::Task<std::optional<TopicDialog::Result>> TopicDialog::ask(QWidget *parent, bool persistentMemory,
                                                                 QString description, QString switchSubtitle) {
    auto *dialog = new TopicDialog(persistentMemory, description, switchSubtitle, parent ? parent->window() : nullptr);
    std::optional<Result> picked;
    // The fields are read while the accepted signal is being delivered and the dialog still
    // exists, so nothing after the await has to touch it. The captured reference to picked stays
    // valid because the coroutine frame holds it during the wait.
    QObject::connect(dialog, &QDialog::accepted, dialog, [&picked, dialog] { picked = dialog->result(); });
    const int code = co_await DialogAwait::show(dialog);
    if (code != QDialog::Accepted) co_return std::nullopt;
    co_return picked;
}
