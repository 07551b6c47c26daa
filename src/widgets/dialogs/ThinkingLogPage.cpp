/*
 * Shows the collected thinking log as a dark page of cards, with actions to copy or clear it. The
 * entries live in ThinkingLog and the page keeps no list of its own: rebuild() reads them afresh
 * when the page is made and after a clear. Entries added in between do not appear until the next
 * rebuild. Copying and clearing are also offered without a page, through copyLogs() and
 * clearLogs().
 */
#include "widgets/dialogs/ThinkingLogPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "utils/prompts/ThinkingLog.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Plain text keeps markup inside an entry from being rendered. The object name ties the card to
// its style rule below and lets shownLines() find it.
QLabel *lineCard(const QString &line, QWidget *parent) {
    auto *label = new QLabel(line, parent);
    label->setObjectName(QStringLiteral("ThinkingLogLine"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setStyleSheet(QStringLiteral("QLabel#ThinkingLogLine { color: white; background: rgba(255,255,255,20);"
                                        " border-radius: 8px; padding: 10px 12px; }"));
    return label;
}

} // namespace

ThinkingLogPage::ThinkingLogPage(Texts texts, QWidget *parent) : QWidget(parent), m_texts(std::move(texts)) {
    setObjectName(QStringLiteral("ThinkingLogPage"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#ThinkingLogPage { background: #0b0b0b; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new PageBar(this, PageBar::Lead::Close);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("PageBar { background: black; }"));
    bar->setInk(Qt::white);
    bar->setLeadShortcut(QKeySequence(Qt::Key_Escape));
    auto *pill = new QLabel(m_texts.title, bar);
    pill->setObjectName(QStringLiteral("ThinkingLogTitle"));
    pill->setAlignment(Qt::AlignCenter);
    pill->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(255,255,255,30);"
                                       " border-radius: 14px; padding: 4px 14px; font-weight: bold; }"));
    bar->setTitleWidget(pill);
    auto *copy = bar->addAction(QStringLiteral("ThinkingLogCopy"), QStringLiteral("copy"), L("复制", "Copy"));
    connect(copy, &QToolButton::clicked, this, &ThinkingLogPage::copyAll);
    auto *clear = bar->addAction(QStringLiteral("ThinkingLogClear"), QStringLiteral("trash-2"), L("清空", "Clear"));
    // A signal cannot await a coroutine, so the task is started and left to finish on its own.
    connect(clear, &QToolButton::clicked, this, [this] { fireAndForget(askClear()); });
    outer->addWidget(bar);

    auto *strip = new QWidget(this);
    auto *stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(16, 8, 16, 8);
    auto *heading = new QLabel(m_texts.heading, strip);
    heading->setObjectName(QStringLiteral("ThinkingLogHeading"));
    heading->setStyleSheet(QStringLiteral("color: rgba(255,255,255,200);"));
    stripRow->addWidget(heading, 1);
    // Left empty here, since rebuild() fills in the text.
    m_count = new QLabel(strip);
    m_count->setObjectName(QStringLiteral("ThinkingLogCount"));
    m_count->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
    stripRow->addWidget(m_count);
    outer->addWidget(strip);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ThinkingLogList"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The inner widget follows the width of the view, so long entries wrap instead of running out
    // of sight; the horizontal bar is not needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *inner = new QWidget(scroll);
    m_list = new QVBoxLayout(inner);
    // Room under the last card.
    m_list->setContentsMargins(12, 4, 12, 100);
    m_list->setSpacing(8);
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);
    // Must come last, because it writes to both m_count and m_list.
    rebuild();
}

QCoro::Task<> ThinkingLogPage::show(QWidget *context, Texts texts) {
    co_await ScreenHost::show(context, new ThinkingLogPage(std::move(texts)), QStringLiteral("/thinking_log"));
}

// Throws away everything in the list and builds it again from the current log, so it can be called
// at any time after the constructor has made the list.
void ThinkingLogPage::rebuild() {
    while (QLayoutItem *item = m_list->takeAt(0)) {
        // A layout item does not own its widget, so both are deleted. For a stretch widget() is
        // null, and deleting null does nothing.
        delete item->widget();
        delete item;
    }
    QWidget *host = m_list->parentWidget();
    const QStringList lines = ThinkingLog::logs();
    m_count->setText(QString::number(lines.size()) + L("条日志", " logs"));
    if (lines.isEmpty()) {
        auto *empty = new QLabel(
            L("没有推理日志记录，\n请发送消息后再查看", "No thinking log, please send message first"), host);
        empty->setObjectName(QStringLiteral("ThinkingLogEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
        // Equal stretches above and below hold the note in the middle of the view.
        m_list->addStretch(1);
        m_list->addWidget(empty);
        m_list->addStretch(1);
        return;
    }
    for (const QString &line : lines) m_list->addWidget(lineCard(line, host));
    // The stretch takes up the spare height, so a few cards stay at the top and are not spread
    // over the page.
    m_list->addStretch(1);
}

void ThinkingLogPage::copyAll() { copyLogs(); }

void ThinkingLogPage::copyLogs() {
    const QString text = ThinkingLog::getLogsAsString();
    // An empty text stops here with a warning, which leaves the clipboard's present content alone.
    if (text.isEmpty()) {
        ToastUtils::showWarning(L("没有可复制的推理日志", "No thinking logs to copy"));
        return;
    }
    Clipboard::instance().setText(text);
    ToastUtils::showInfo(L("已复制全部推理日志", "All thinking logs copied"));
}

QCoro::Task<> ThinkingLogPage::askClear() {
    // The page can be destroyed while the question is open, so the guard is checked before
    // rebuild() touches any member.
    QPointer<ThinkingLogPage> self(this);
    const bool cleared = co_await clearLogs(this, QStringLiteral("ThinkingLogClearDialog"),
                                            L("确定要清空所有推理日志吗？", "Confirm clear thinking log"),
                                            L("清空", "Clear"));
    if (cleared && self) rebuild();
}

// Returns true only when the log has really been cleared, which tells the caller to refresh what
// it shows. The strings are taken by value, so the coroutine holds its own copies across the wait.
QCoro::Task<bool> ThinkingLogPage::clearLogs(QWidget *parent, QString name, QString question, QString yesText) {
    QPointer<QWidget> self(parent);
    QDialog *dialog = DialogAwait::makeQuestion(parent, name, L("清空推理日志", "Clear thinking log"), question,
                                                L("取消", "Cancel"), yesText);
    // makeQuestion() names the button with this suffix. It returns only the dialog, so the button
    // is looked up by name to give it the error colour.
    if (auto *yes = dialog->findChild<QPushButton *>(name + QStringLiteral("Yes")))
        yes->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().error.name()));
    const int answer = co_await DialogAwait::show(dialog);
    // The log is kept unless the answer is yes and the asking widget still exists.
    if (answer != QDialog::Accepted || !self) co_return false;
    ThinkingLog::clear();
    ToastUtils::showInfo(L("推理日志已清空", "Thinking log cleared"));
    co_return true;
}

// Reads the texts back from the cards, so it reports what is on screen and not what ThinkingLog
// holds by now. Cards are children of the list's widget in the order they were made, which is the
// order of the log. The empty note has another object name, so an empty log gives an empty list.
QStringList ThinkingLogPage::shownLines() const {
    QStringList out;
    for (const QLabel *line : findChildren<QLabel *>(QStringLiteral("ThinkingLogLine"))) out << line->text();
    return out;
}

// The whole label as shown, number and words together, such as "3 logs" in English.
QString ThinkingLogPage::countText() const { return m_count->text(); }
