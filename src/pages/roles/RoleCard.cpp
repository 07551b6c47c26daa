/*
 * Draws one role as a strip and turns mouse and keyboard input into signals; it carries out no
 * action itself. setRole() is the single entry for data: it keeps the record, updates the avatar,
 * name and buttons, and starts loading the background if its reference changed. The picture
 * arrives later and triggers a repaint, and until then the card is plain black. The name is cut
 * again whenever its label changes width.
 */
#include "pages/roles/RoleCard.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "services/roles/RoleRecord.h"
#include "utils/files/PathUtils.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/images/ImageCache.h"

#include <QContextMenuEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>

namespace {
// A white 22 px action of the card's strip.
QToolButton *stripButton(const QString &icon, const QString &tip, QWidget *parent) {
    auto *b = AppIcons::toolButton(parent, QString(), AppIcons::feather(icon, Qt::white, 22), tip);
    b->setIconSize(QSize(22, 22));
    return b;
}
} // namespace

RoleCard::RoleCard(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("roleCard"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(12);
    m_avatar = new AvatarWidget(QString(), 40, false, true, this);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("roleCardName"));
    // A QLabel would otherwise detect markup, and a name such as <b>x</b> would lose its tags.
    m_name->setTextFormat(Qt::PlainText);
    QFont f = m_name->font();
    f.setBold(true);
    f.setPixelSize(18);
    m_name->setFont(f);
    m_name->setStyleSheet(QStringLiteral("color: white;"));
    auto *shadow = new QGraphicsDropShadowEffect(m_name);
    shadow->setBlurRadius(4);
    shadow->setOffset(1, 1);
    shadow->setColor(QColor(0, 0, 0, 140));
    m_name->setGraphicsEffect(shadow);
    // The name takes the room the buttons leave and ends in "…" when it does not fit.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Together with the ignored width hint this lets the label shrink below its text, and a new
    // text set by fitName() does not ask the layout for another width.
    m_name->setMinimumWidth(0);
    // The layout resizes the label, not the card alone, so the label's own resize event is
    // watched.
    m_name->installEventFilter(this);
    m_moments = stripButton(QStringLiteral("aperture"), L("朋友圈", "Moments"), this);
    m_moments->setObjectName(QStringLiteral("roleCardMoments"));
    m_chat = stripButton(QStringLiteral("message-circle"), L("聊天", "Chat"), this);
    m_chat->setObjectName(QStringLiteral("roleCardChat"));
    m_pin = stripButton(QStringLiteral("star"), L("置顶", "Pin"), this);
    m_pin->setObjectName(QStringLiteral("roleCardPin"));
    row->addWidget(m_avatar);
    row->addWidget(m_name, 1);
    row->addWidget(m_moments);
    row->addWidget(m_chat);
    row->addWidget(m_pin);
    connect(m_moments, &QToolButton::clicked, this, &RoleCard::momentsRequested);
    connect(m_chat, &QToolButton::clicked, this, &RoleCard::chatRequested);
    connect(m_pin, &QToolButton::clicked, this, &RoleCard::pinRequested);
}

QString RoleCard::roleId() const { return RoleRecord::text(m_role, "id"); }

QString RoleCard::shownName() const {
    const QString name = RoleRecord::text(m_role, "name");
    return name.isEmpty() ? L("未命名角色", "Unnamed Role") : name;
}

void RoleCard::setRole(const Json &role, bool momentsAvailable) {
    m_role = role;
    m_avatar->setAvatar(RoleRecord::text(role, "avatar"));
    fitName();
    // A role without an id gets no moments button; with an id the button shows but may be
    // disabled.
    m_moments->setVisible(!roleId().isEmpty());
    m_moments->setEnabled(momentsAvailable);
    m_moments->setToolTip(momentsAvailable ? L("朋友圈", "Moments")
                                           : L("朋友圈：暂不可用", "Moments: not available yet"));
    const bool pinned = RoleRecord::isPinned(role);
    m_pin->setIcon(pinned ? AppIcons::material(QStringLiteral("star"), QColor(0xFFC107), 24)
                          : AppIcons::feather(QStringLiteral("star"), Qt::white, 22));
    m_pin->setToolTip(pinned ? L("取消置顶", "Unpin") : L("置顶", "Pin"));
    m_pin->setProperty("pinned", pinned);
    const QString ref = RoleRecord::text(role, "background");
    // Setting the same role again keeps the decoded picture and avoids a flicker through black.
    if (ref != m_backgroundRef) {
        m_backgroundRef = ref;
        m_background = QImage();
        // The number is raised for an empty reference as well, which cancels a load still running.
        // If load 1 for picture A is pending when B starts load 2, A's result finds 1 != 2 and is
        // dropped.
        const quint64 load = ++m_backgroundLoads;
        const QString path = ref.isEmpty() ? QString() : PathUtils::getAbsolutePath(ref);
        // A photograph decoded once, off the event loop (a decoded one comes at once): a
        // list's first frame does not wait for the pictures of its cards.
        if (!path.isEmpty())
            fireAndForget([](QPointer<RoleCard> self, QString path, quint64 load) -> QCoro::Task<> {
                // The card, path and number are parameters, not captures: parameters are kept in
                // the coroutine, while the temporary lambda is gone when the statement ends.
                const QImage image = co_await ImageCache::loadFileLater(path);
                if (!self || self->m_backgroundLoads != load) co_return;
                self->m_background = image;
                self->update();
            }(QPointer<RoleCard>(this), path, load));
    }
    update();
}

void RoleCard::fitName() {
    const QString full = shownName();
    const QString shown = m_name->fontMetrics().elidedText(full, Qt::ElideRight, std::max(0, m_name->width()));
    m_name->setText(shown);
    m_name->setToolTip(shown == full ? QString() : full);
}

bool RoleCard::eventFilter(QObject *watched, QEvent *event) {
    // Only observed: the event still goes on to the label.
    if (watched == m_name && event->type() == QEvent::Resize) fitName();
    return QWidget::eventFilter(watched, event);
}

void RoleCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    p.setClipPath(clip);
    p.fillRect(rect(), Qt::black);
    if (!m_background.isNull()) {
        // Scaled to cover and centred. A 400 x 300 picture on a 600 x 72 card becomes 600 x 450
        // and starts at y = (72 - 450) / 2 = -189.
        const QSize scaled = m_background.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                           scaled.height());
        p.drawImage(target, m_background);
        // About half black over the picture, so the white name and icons stay readable on bright
        // images.
        p.fillRect(rect(), QColor(0, 0, 0, 128));
    }
    if (hasFocus()) {
        // The focus ring is drawn without the clip. Its 2 px pen reaches 1 px to each side of the
        // line, so the inset of 1 keeps it inside the widget.
        p.setClipping(false);
        p.setPen(QPen(QColor(255, 255, 255, 120), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }
}

void RoleCard::mouseReleaseEvent(QMouseEvent *event) {
    // A press that is dragged off the card before the release does not open the chat.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit chatRequested();
}

void RoleCard::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: emit chatRequested(); return;
    case Qt::Key_F2: emit editRequested(); return;
    case Qt::Key_Delete: emit deleteRequested(); return;
    // Other keys go to the base class, which leaves them for the parent.
    default: QWidget::keyPressEvent(event);
    }
}

void RoleCard::contextMenuEvent(QContextMenuEvent *event) { emit menuRequested(event->globalPos()); }
