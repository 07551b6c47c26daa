/*
 * Shows the lines of ThinkingLog in a modal dialog, with buttons to copy or clear them all. The
 * constructor builds the fixed parts, which are the bar, the counter and an empty scrolling
 * column, and then lets redraw() fill the column. The log itself is kept outside the dialog, so
 * redraw() reads it afresh each time and runs again after a confirmed clearing. Lines that are
 * logged while the dialog is open do not appear by themselves.
 */
#include "pages/stories/StoryThinkingLogDialog.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "utils/prompts/ThinkingLog.h"
#include "widgets/dialogs/ThinkingLogPage.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

// Returns at once, as open() does not wait for the dialog. The dialog deletes itself on closing,
// so the returned pointer must not be used after that. Without a context it has no parent and
// takes the default size.
StoryThinkingLogDialog *StoryThinkingLogDialog::openFor(QWidget *context) {
    auto *dialog = new StoryThinkingLogDialog(context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

StoryThinkingLogDialog::StoryThinkingLogDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("StoryThinkingLogDialog"));
    setWindowTitle(L("故事推理日志", "Story thinking log"));
    setModal(true);
    resize(parent ? parent->size() : QSize(720, 900));
    const ThemeColors &c = AppTheme::colors();
    // The selector names this dialog, so the background is not passed down to its child widgets.
    setStyleSheet(QStringLiteral("QDialog#StoryThinkingLogDialog { background: %1; }").arg(c.surfaceContainerLow.name()));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    auto *close = AppIcons::toolButton(this, QStringLiteral("StoryThinkingLogClose"), QStringLiteral("x"), c.onSurface,
                                       L("关闭", "Close"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    auto *title = new QLabel(L("故事推理日志", "Story thinking log"), this);
    title->setObjectName(QStringLiteral("StoryThinkingLogTitle"));
    title->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 10px; padding: 4px 14px; "
                                        "font-weight: bold;")
                             .arg(c.primaryContainer.name(), c.onPrimaryContainer.name()));
    auto *copy = AppIcons::toolButton(this, QStringLiteral("StoryThinkingLogCopy"), QStringLiteral("copy"), c.onSurface,
                                      L("复制全部", "Copy all"));
    auto *clear = AppIcons::toolButton(this, QStringLiteral("StoryThinkingLogClear"), QStringLiteral("trash-2"),
                                       c.error, L("清空推理日志", "Clear thinking log"));
    connect(copy, &QToolButton::clicked, this, &StoryThinkingLogDialog::copyAll);
    // The clearing asks for confirmation first, so it is a coroutine and the click handler does
    // not wait for it.
    connect(clear, &QToolButton::clicked, this, [this] { fireAndForget(clearAll()); });
    bar->addWidget(close);
    bar->addStretch(1);
    bar->addWidget(title);
    bar->addStretch(1);
    bar->addWidget(copy);
    bar->addWidget(clear);
    root->addLayout(bar);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 4, 16, 8);
    auto *caption = new QLabel(L("故事生成和重写推理过程", "Story generation and rewrite thinking process"), this);
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurfaceVariant.name()));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("StoryThinkingLogCount"));
    header->addWidget(caption, 1);
    header->addWidget(m_count);
    root->addLayout(header);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_lines = new QWidget(scroll);
    m_linesColumn = new QVBoxLayout(m_lines);
    m_linesColumn->setContentsMargins(16, 0, 16, 100);
    m_linesColumn->setSpacing(8);
    scroll->setWidget(m_lines);
    root->addWidget(scroll, 1);
    // Must come last, since it uses m_count, m_lines and m_linesColumn.
    redraw();
}

// Empties the column and builds it again from the current log, either as one centred message or as
// a card per line, and updates the counter in both cases.
void StoryThinkingLogDialog::redraw() {
    // takeAt(0) returns null once the column is empty. The layout item does not own its widget, so
    // both are deleted; for a stretch, widget() is null and that delete does nothing.
    while (QLayoutItem *item = m_linesColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const ThemeColors &c = AppTheme::colors();
    const QStringList lines = ThinkingLog::logs();
    m_count->setText(L(QStringLiteral("%1 条日志").arg(lines.size()), QStringLiteral("%1 logs").arg(lines.size())));
    if (lines.isEmpty()) {
        auto *empty = new QLabel(L("没有推理日志记录，\n请生成故事内容或重写故事后再查看",
                                   "No thinking log record, please generate story content or rewrite story first"),
                                 m_lines);
        empty->setObjectName(QStringLiteral("StoryThinkingLogEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(c.outline.name()));
        // Equal stretches above and below keep the message in the middle of the column.
        m_linesColumn->addStretch(1);
        m_linesColumn->addWidget(empty);
        m_linesColumn->addStretch(1);
        return;
    }
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(14);
    for (const QString &line : lines) {
        auto *card = new QLabel(line, m_lines);
        card->setObjectName(QStringLiteral("StoryThinkingLogLine"));
        // Log text can contain tags or other markup, which must be readable as it is.
        card->setTextFormat(Qt::PlainText);
        card->setWordWrap(true);
        card->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        card->setFont(mono);
        card->setStyleSheet(QStringLiteral("QLabel#StoryThinkingLogLine { background: %1; border-radius: 8px; "
                                           "padding: 10px; }")
                                .arg(c.surfaceContainerHigh.name()));
        m_linesColumn->addWidget(card);
    }
    // Takes up the spare height, so a few cards stay at the top and are not spread out.
    m_linesColumn->addStretch(1);
}

void StoryThinkingLogDialog::copyAll() { ThinkingLogPage::copyLogs(); }

QCoro::Task<> StoryThinkingLogDialog::clearAll() {
    // The dialog can be closed, and thereby deleted, while the confirmation is awaited; the
    // pointer then turns null and redraw() is skipped.
    QPointer<StoryThinkingLogDialog> self(this);
    const bool cleared = co_await ThinkingLogPage::clearLogs(
        this, QStringLiteral("StoryThinkingLogClearDialog"),
        L("确定要清空所有推理日志吗？", "Are you sure you want to clear all thinking logs?"),
        L("清空推理日志", "Clear thinking log"));
    if (cleared && self) redraw();
}
