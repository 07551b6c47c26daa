/*
 * Shows a snapshot of the background log and lets the user empty it. The constructor builds the
 * fixed frame, a bar and a body layout, and rebuild fills that body with one replaceable widget,
 * m_content, holding either the empty notice or the count and the scrolling lines from fillLines.
 * Lines logged later appear only at the next rebuild. countText and shownLines read back from the
 * labels themselves, not from the log.
 */
#include "pages/moments/MomentsAutoLogPage.h"

#include "l10n/L.h"
#include "services/moments/MomentsAutoLog.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

const QString MomentsAutoLogPage::kRoute = QStringLiteral("/moments_auto_log");

MomentsAutoLogPage::MomentsAutoLogPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MomentsAutoLogPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new PageBar(this);
    bar->setTitle(L("后台生成朋友圈日志", "Background Moments logs"));
    bar->titleLabel()->setObjectName(QStringLiteral("MomentsAutoLogTitle"));
    m_clear = bar->addAction(QStringLiteral("MomentsAutoLogClear"), QStringLiteral("x"), L("清空", "Clear"));
    connect(m_clear, &QToolButton::clicked, this, &MomentsAutoLogPage::clearLog);
    outer->addWidget(bar);
    auto *body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(body, 1);
    // Needs m_bodyLayout, so it comes after the frame is set up.
    rebuild();
}

void MomentsAutoLogPage::registerRoute() {
    AppNavigator::registerRoute(kRoute, [](const Json &) { return new MomentsAutoLogPage; });
}

QCoro::Task<> MomentsAutoLogPage::show(QWidget *context) {
    co_await ScreenHost::show(context, new MomentsAutoLogPage, kRoute);
}

void MomentsAutoLogPage::rebuild() {
    const QStringList lines = MomentsAutoLog::latest();
    // Null on the first call, from the constructor. Later the old content is deleted directly,
    // which is fine during a click on Clear because that button sits in the bar, outside
    // m_content.
    if (m_content) {
        m_bodyLayout->removeWidget(m_content);
        delete m_content;
    }
    // The count label was a child of the deleted content, so the pointer would dangle. It stays
    // null when the log is empty, which countText relies on.
    m_count = nullptr;
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bodyLayout->addWidget(m_content);
    if (lines.isEmpty()) {
        auto *empty = new QLabel(L("暂无后台日志", "No background logs"), m_content);
        empty->setObjectName(QStringLiteral("MomentsAutoLogEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty, 1);
    } else {
        fillLines(column, lines);
    }
    // At once, not at the layout's later show: the page is already on screen after Clear.
    m_content->show();
}

void MomentsAutoLogPage::fillLines(QVBoxLayout *column, const QStringList &lines) {
    const auto &colors = AppTheme::colors();
    m_count = new QLabel(L("%1条日志", "%1 logs").arg(lines.size()), m_content);
    m_count->setObjectName(QStringLiteral("MomentsAutoLogCount"));
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont small = m_count->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_count->setFont(small);
    QPalette grey = m_count->palette();
    grey.setColor(QPalette::WindowText, colors.onSurfaceVariant);
    m_count->setPalette(grey);
    auto *countRow = new QHBoxLayout;
    countRow->setContentsMargins(16, 8, 16, 8);
    countRow->addWidget(m_count);
    column->addLayout(countRow);

    auto *scroll = new QScrollArea(m_content);
    scroll->setObjectName(QStringLiteral("MomentsAutoLogList"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the rows follow the width of the view, so long lines wrap; the horizontal scroll bar is
    // off and could not reveal them otherwise.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rows = new QWidget(scroll);
    auto *list = new QVBoxLayout(rows);
    list->setContentsMargins(16, 0, 16, 8);
    list->setSpacing(8);
    for (const QString &line : lines) {
        auto *row = new QLabel(line, rows);
        row->setObjectName(QStringLiteral("MomentsAutoLogLine"));
        // Without this, QLabel would guess the format and could render a line containing tags as
        // rich text.
        row->setTextFormat(Qt::PlainText);
        row->setWordWrap(true);
        row->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        list->addWidget(row);
    }
    // Takes up the spare height, so a few short lines stay together at the top instead of
    // spreading out.
    list->addStretch(1);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
}

void MomentsAutoLogPage::clearLog() {
    // Must come before rebuild, which reads the log again.
    MomentsAutoLog::clear();
    rebuild();
    ToastUtils::showInfo(L("后台日志已清空", "Background logs cleared"));
}

QString MomentsAutoLogPage::countText() const { return m_count ? m_count->text() : QString(); }

QStringList MomentsAutoLogPage::shownLines() const {
    QStringList out;
    if (!m_content) return out;
    // Finds the rows by the object name given in fillLines, so the two strings must stay equal.
    // The count and the empty notice have other names and are left out.
    for (const QLabel *row : m_content->findChildren<QLabel *>(QStringLiteral("MomentsAutoLogLine")))
        out << row->text();
    return out;
}
