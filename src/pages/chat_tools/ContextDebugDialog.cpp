/*
 * Shows the messages of a sent context as cards with token estimates, and the reasoning log on a
 * second tab. The constructor counts each message once into m_tokenCache, builds both pages and
 * fills the context list; from then on setTab() drives the display. The context cards are built
 * once because m_messages does not change, while the log cards are rebuilt from ThinkingLog each
 * time its tab is chosen. The strip under the bar and copy() both follow m_tab, so the heading,
 * the number and the copied text belong to the visible page.
 */
#include "pages/chat_tools/ContextDebugDialog.h"

#include "l10n/L.h"
#include "pages/chat_tools/ToolsText.h"
#include "platform/Clipboard.h"
#include "utils/prompts/ThinkingLog.h"
#include "utils/tokens/TokenCounter.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>

namespace {

using ToolsText::field;

// Estimates the tokens of one message from its role and content. A throwing counter is logged and
// answered with 3, so one uncountable message neither stops the dialog from opening nor drops out
// of the sum.
int countMessage(const Json &message) {
    try {
        return TokenCounter::instance().countMessageTokens(field(message, "role"), field(message, "content"));
    } catch (const std::exception &e) {
        qWarning().noquote() << "Context debug - counting tokens failed:" << e.what();
        return 3;
    }
}

// Builds one rounded card: a header row with the bold head on the left and the right text beside
// it, then the body. With both header texts empty the row is left out, which is how the log lines
// get a card with nothing but text.
QWidget *card(const QString &head, const QString &right, const QString &body, QWidget *parent) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("contextCard"));
    frame->setStyleSheet(QStringLiteral("#contextCard { background: rgba(255,255,255,18); border-radius: 8px; }"));
    auto *v = new QVBoxLayout(frame);
    v->setContentsMargins(12, 10, 12, 10);
    if (!head.isEmpty() || !right.isEmpty()) {
        auto *h = new QHBoxLayout;
        auto *role = new QLabel(head, frame);
        // Plain text, here and for the body: a label's default format detects markup, so a message
        // containing tags would be rendered instead of shown as it was sent.
        role->setTextFormat(Qt::PlainText);
        QFont f = role->font();
        f.setBold(true);
        role->setFont(f);
        h->addWidget(role, 1);
        auto *tokens = new QLabel(right, frame);
        tokens->setObjectName(QStringLiteral("contextCardTokens"));
        tokens->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
        h->addWidget(tokens);
        v->addLayout(h);
    }
    auto *content = new QLabel(body, frame);
    content->setObjectName(QStringLiteral("contextCardText"));
    content->setTextFormat(Qt::PlainText);
    content->setWordWrap(true);
    content->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(content);
    return frame;
}

// Makes a frameless scrolling page and hands back its column through the list reference, so the
// caller can fill it later. The column belongs to the inner widget, which is why the rebuild
// methods can reach their host through list->parentWidget().
QScrollArea *scrollPage(QVBoxLayout *&list, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is permanently there keeps the viewport's width constant, so the wrapped texts do
    // not break differently once the cards outgrow the page.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *inner = new QWidget(scroll);
    list = new QVBoxLayout(inner);
    list->setContentsMargins(12, 12, 12, 12);
    list->setSpacing(8);
    scroll->setWidget(inner);
    return scroll;
}

// Empties a column for a rebuild. A layout item does not own its widget, so both must go: the
// widget through the event loop, the item at once. Stretches have no widget and lose just their
// item.
void clearList(QVBoxLayout *list) {
    while (QLayoutItem *item = list->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
}

QLabel *hint(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("contextHint"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
    return label;
}

} // namespace

// The token cache must be filled before buildUi(), because building the context list reads
// countOf() for each card. setTab() comes last, as it styles buttons and switches pages that
// buildUi() creates.
ContextDebugDialog::ContextDebugDialog(std::vector<Json> messages, QWidget *parent)
    : QDialog(parent), m_messages(std::move(messages)) {
    setObjectName(QStringLiteral("contextDebugDialog"));
    setWindowTitle(L("最后消息上下文", "Last context"));
    m_tokenCache.reserve(m_messages.size());
    for (const Json &m : m_messages) m_tokenCache.push_back(countMessage(m));
    buildUi();
    setTab(0);
}

QCoro::Task<> ContextDebugDialog::show(QWidget *context, std::vector<Json> messages) {
    QWidget *window = context ? context->window() : nullptr;
    auto *dialog = new ContextDebugDialog(std::move(messages), window);
    // With a context the dialog covers exactly the window that holds it; without one it has no
    // parent and opens at 900 by 700.
    if (window) dialog->setGeometry(window->geometry());
    else dialog->resize(900, 700);
    co_await DialogAwait::show(dialog);
}

// Stacks the black bar (close, the two tabs, copy), the strip with heading and count, and the
// pages. Page 0 is the context and page 1 the log, in the order of the tab buttons, since setTab()
// uses one index for both.
void ContextDebugDialog::buildUi() {
    setStyleSheet(QStringLiteral("ContextDebugDialog { background: #0d0d0d; } QLabel { color: white; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setStyleSheet(QStringLiteral("background: black;"));
    auto *h = new QHBoxLayout(bar);
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("contextDebugClose"));
    close->setIcon(AppIcons::feather(QStringLiteral("x"), Qt::white));
    close->setToolTip(L("关闭", "Close"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    h->addWidget(close);
    h->addStretch(1);
    auto *frame = new QFrame(bar);
    frame->setStyleSheet(QStringLiteral("QFrame { border: 1px solid rgba(255,255,255,60); border-radius: 14px; }"));
    auto *fh = new QHBoxLayout(frame);
    fh->setContentsMargins(3, 3, 3, 3);
    const QString names[2] = {L("上下文消息", "Context messages"), L("推理日志", "Thinking log")};
    for (int i = 0; i < 2; ++i) {
        m_tabButtons[i] = new QPushButton(names[i], frame);
        m_tabButtons[i]->setObjectName(QStringLiteral("contextTab%1").arg(i));
        m_tabButtons[i]->setFlat(true);
        // The index is captured by value; a reference to the loop variable would dangle by the
        // time of a click.
        connect(m_tabButtons[i], &QPushButton::clicked, this, [this, i] { setTab(i); });
        fh->addWidget(m_tabButtons[i]);
    }
    h->addWidget(frame);
    h->addStretch(1);
    auto *copyButton = new QToolButton(bar);
    copyButton->setObjectName(QStringLiteral("contextCopy"));
    copyButton->setIcon(AppIcons::feather(QStringLiteral("copy"), Qt::white));
    copyButton->setToolTip(L("复制", "Copy"));
    connect(copyButton, &QToolButton::clicked, this, &ContextDebugDialog::copy);
    h->addWidget(copyButton);
    outer->addWidget(bar);

    auto *strip = new QWidget(this);
    strip->setStyleSheet(QStringLiteral("background: black;"));
    auto *sh = new QHBoxLayout(strip);
    sh->setContentsMargins(16, 4, 16, 8);
    m_heading = new QLabel(strip);
    m_heading->setObjectName(QStringLiteral("contextHeading"));
    sh->addWidget(m_heading, 1);
    m_count = new QLabel(strip);
    m_count->setObjectName(QStringLiteral("contextTotal"));
    sh->addWidget(m_count);
    outer->addWidget(strip);

    m_pages = new QStackedWidget(this);
    m_pages->addWidget(scrollPage(m_contextList, m_pages));
    m_pages->addWidget(scrollPage(m_logList, m_pages));
    outer->addWidget(m_pages, 1);
    // Only the context is filled here. The log page stays empty until setTab(1) asks for it.
    rebuildContext();
}

// Reads the cached count, and counts afresh if the cache has no entry at that index. The index
// itself must be below m_messages.size().
int ContextDebugDialog::countOf(size_t index) const {
    return index < m_tokenCache.size() ? m_tokenCache[index] : countMessage(m_messages[index]);
}

// The sum starts at 3, not at 0: messages of 5 and 9 tokens give 3 + 5 + 9 = 17, and an empty
// context still gives 3.
int ContextDebugDialog::total() const {
    int sum = 3;
    for (size_t i = 0; i < m_messages.size(); ++i) sum += countOf(i);
    return sum;
}

void ContextDebugDialog::setTab(int tab) {
    // Values other than 1 fall back to the context tab, so m_tab is a valid index for both the
    // buttons and the pages.
    m_tab = tab == 1 ? 1 : 0;
    for (int i = 0; i < 2; ++i) {
        const bool on = i == m_tab;
        m_tabButtons[i]->setStyleSheet(on ? QStringLiteral("QPushButton { color: white; font-weight: bold; border: none;"
                                                           " background: rgba(255,255,255,40); border-radius: 11px;"
                                                           " padding: 4px 12px; }")
                                          : QStringLiteral("QPushButton { color: rgba(255,255,255,150); border: none;"
                                                           " padding: 4px 12px; }"));
    }
    // Rebuilt before the page is shown, so log lines added since the last visit appear. Clicking
    // the tab that is already open refreshes it too.
    if (m_tab == 1) rebuildLog();
    m_pages->setCurrentIndex(m_tab);
    updateStrip();
}

QString ContextDebugDialog::totalLine(int total) {
    return L(QStringLiteral("总tokens约为: %1 (按cl100k_base计算)").arg(total),
             QStringLiteral("Total tokens: %1 (cl100k_base)").arg(total));
}

// Writes the heading and the number for the current tab. The log count is read from ThinkingLog
// again rather than from the cards; setTab() calls this right after rebuildLog(), so both describe
// the same moment.
void ContextDebugDialog::updateStrip() {
    if (m_tab == 0) {
        m_heading->setText(L("最后消息上下文", "Last context"));
        m_count->setText(QStringLiteral("~ ") + totalLine(total()));
    } else {
        m_heading->setText(L("推理过程日志", "Thinking log proceed"));
        m_count->setText(QString::number(ThinkingLog::logs().size()) + L("条日志", " logs"));
    }
}

// Fills the page with a card per message, in the order given. Without messages a centred hint
// takes the whole height through its stretch of 1, and the early return keeps the trailing stretch
// from taking half of it.
void ContextDebugDialog::rebuildContext() {
    clearList(m_contextList);
    QWidget *host = m_contextList->parentWidget();
    if (m_messages.empty()) {
        m_contextList->addWidget(
            hint(L("没有可用的上下文记录，\n请发送消息后再查看", "No context messages, please send message first"), host),
            1);
        return;
    }
    for (size_t i = 0; i < m_messages.size(); ++i) {
        const Json &m = m_messages[i];
        m_contextList->addWidget(card(L("角色：", "Role:") + QLatin1Char(' ') + field(m, "role"),
                                      QStringLiteral("tokens: %1").arg(countOf(i)),
                                      L("内容：", "Content:") + QLatin1Char(' ') + field(m, "content"), host));
    }
    // The stretch takes up the spare height, so a few cards stay at the top at their own height
    // instead of being spread over the page.
    m_contextList->addStretch(1);
}

void ContextDebugDialog::rebuildLog() {
    clearList(m_logList);
    QWidget *host = m_logList->parentWidget();
    const QStringList lines = ThinkingLog::logs();
    if (lines.isEmpty()) {
        m_logList->addWidget(
            hint(L("没有推理日志记录，\n请发送消息后再查看", "No thinking log, please send message first"), host), 1);
        return;
    }
    for (const QString &line : lines) m_logList->addWidget(card({}, {}, line, host));
    m_logList->addStretch(1);
}

// Joins one block per message with blank lines and ends with the total. A message without a
// matching entry in counts is counted here. The total is taken as given, not summed: with one user
// message "Hi" of 5 tokens and a total of 8, the English text is "Role: user", "Content: Hi",
// "tokens: 5", a blank line and "Total tokens: 8 (cl100k_base)".
QString ContextDebugDialog::contextText(const std::vector<Json> &messages, const std::vector<int> &counts, int total) {
    QStringList entries;
    for (size_t i = 0; i < messages.size(); ++i) {
        const int n = i < counts.size() ? counts[i] : countMessage(messages[i]);
        entries << L(QStringLiteral("角色: "), QStringLiteral("Role: ")) + field(messages[i], "role") +
                       L(QStringLiteral("\n内容: "), QStringLiteral("\nContent: ")) + field(messages[i], "content") +
                       QStringLiteral("\ntokens: ") + QString::number(n);
    }
    const QString joined = entries.join(QStringLiteral("\n\n"));
    // A message adds its labels even when its fields are empty, so this is reached with an empty
    // text just for an empty list, and no lone total is returned.
    if (joined.isEmpty()) return {};
    return joined + QStringLiteral("\n\n") + totalLine(total);
}

// Copies the text of the visible tab. An empty text gives a warning and leaves the clipboard as it
// was.
void ContextDebugDialog::copy() {
    if (m_tab == 1) {
        const QString text = ThinkingLog::getLogsAsString();
        if (text.isEmpty()) {
            ToastUtils::showWarning(L("没有可复制的推理日志", "No thinking logs to copy"));
            return;
        }
        Clipboard::instance().setText(text);
        ToastUtils::showInfo(L("已复制全部推理日志", "All thinking logs copied"));
        return;
    }
    const QString text = contextText(m_messages, m_tokenCache, total());
    if (text.isEmpty()) {
        ToastUtils::showWarning(L("没有可复制的上下文消息", "No context messages to copy"));
        return;
    }
    Clipboard::instance().setText(text);
    ToastUtils::showInfo(L("已复制全部上下文消息", "All context messages copied"));
}
