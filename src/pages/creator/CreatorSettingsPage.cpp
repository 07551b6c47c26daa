/*
 * Shows the floating ball's switch and reset button, and carries changes to the stored settings
 * first and then to FloatingBallController, which tells the ball. The constructor builds the
 * widgets and launches start(), which fetches the stored value later. A null m_storage marks the
 * time before that, and toggle() and resetBallPosition() return early on it.
 */
#include "pages/creator/CreatorSettingsPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/creator/CreatorPrefsStep.h"
#include "pages/creator/FloatingBallController.h"
#include "pages/creator/FloatingBallWidget.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/theme/AppTheme.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

CreatorSettingsPage::CreatorSettingsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CreatorSettingsPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_bar = new PageBar(this);
    m_bar->titleLabel()->setObjectName(QStringLiteral("PageTitle"));
    column->addWidget(m_bar);

    m_row = new QWidget(this);
    m_row->setObjectName(QStringLiteral("FloatingBallRow"));
    m_row->setCursor(Qt::PointingHandCursor);
    m_row->installEventFilter(this);
    auto *line = new QHBoxLayout(m_row);
    line->setContentsMargins(16, 10, 16, 10);
    m_rowTitle = new QLabel(m_row);
    // Clicks on the title fall through to the row, whose event filter handles them.
    m_rowTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_reset = AppIcons::toolButton(m_row, QStringLiteral("FloatingBallReset"), QStringLiteral("rotate-ccw"),
                                   AppTheme::colors().onSurface);
    m_reset->setEnabled(false);
    connect(m_reset, &QToolButton::clicked, this, [this] { fireAndForget(resetBallPosition()); });
    m_switch = new QCheckBox(m_row);
    m_switch->setObjectName(QStringLiteral("FloatingBallSwitch"));
    // clicked comes from user action only, so the setChecked() calls here and in toggle() do not
    // start another write. With m_enabled false, a click passes true, the box goes back to
    // unchecked, and toggle(true) checks it once the write is done.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool checked) {
        // The switch shows the stored value until the write has been made.
        m_switch->setChecked(m_enabled);
        fireAndForget(toggle(checked));
    });
    line->addWidget(m_rowTitle, 1);
    line->addWidget(m_reset);
    line->addWidget(m_switch);
    column->addWidget(m_row);
    column->addStretch(1);
    retranslate();
    fireAndForget(start());
}

CreatorSettingsPage::~CreatorSettingsPage() = default;

QCoro::Task<> CreatorSettingsPage::start() {
    // The page may be deleted while the coroutine is suspended, so the guard is tested after each
    // wait before a member is touched.
    QPointer<CreatorSettingsPage> self(this);
    co_await CreatorPrefsStep::opened();
    if (!self) co_return;
    auto storage = std::make_unique<StorageService>(Preferences::instance());
    const bool enabled = co_await storage->settings().isFloatingBallEnabled();
    if (!self) co_return;
    // The storage is published only after the value has been read; until then a toggle does
    // nothing, so this older value cannot overwrite a newer one.
    m_storage = std::move(storage);
    m_enabled = enabled;
    m_switch->setChecked(enabled);
    m_reset->setEnabled(true);
}

QCoro::Task<> CreatorSettingsPage::toggle(bool value) {
    if (!m_storage) co_return;
    QPointer<CreatorSettingsPage> self(this);
    co_await m_storage->settings().setFloatingBallEnabled(value);
    // The controller is updated before the guard is tested: the value is already stored, so the
    // ball must follow even if the page has gone.
    FloatingBallController::instance().setEnabled(value);
    if (!self) co_return;
    m_enabled = value;
    m_switch->setChecked(value);
}

QCoro::Task<> CreatorSettingsPage::resetBallPosition() {
    if (!m_storage) co_return;
    const QPointF home = FloatingBallWidget::homePosition();
    // The home position is stored before the ball is told to move. No member is used after the
    // wait, so no guard is needed.
    co_await m_storage->settings().saveFloatingBallPosition(home.x(), home.y());
    FloatingBallController::instance().resetPosition();
}

void CreatorSettingsPage::retranslate() {
    m_bar->setTitle(L("创作者模式", "Creator Mode"));
    m_rowTitle->setText(L("启用悬浮球", "Enable Floating Ball"));
    m_reset->setToolTip(L("重置悬浮球位置", "Reset ball position"));
}

void CreatorSettingsPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

bool CreatorSettingsPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_row && event->type() == QEvent::MouseButtonRelease) {
        auto *e = static_cast<QMouseEvent *>(event);
        // A release outside the row cancels the click, as with a button.
        if (e->button() == Qt::LeftButton && m_row->rect().contains(e->position().toPoint())) {
            fireAndForget(toggle(!m_enabled));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
