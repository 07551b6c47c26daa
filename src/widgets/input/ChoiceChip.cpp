/*
 * Builds a checkable button whose style sheet reserves room at the left for an avatar. The avatar
 * is a child outside any layout, so each resize places it by hand over that room.
 */
#include "widgets/input/ChoiceChip.h"

#include "widgets/avatar/AvatarWidget.h"
#include "widgets/theme/AppTheme.h"

namespace {
constexpr int kBorder = 2, kInset = 6, kAvatar = 30;
} // namespace

ChoiceChip::ChoiceChip(const QString &name, const std::optional<QString> &avatar, QWidget *parent)
    : ElidedText<QPushButton>(name, parent, Qt::ElideRight) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(40);
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    setAccessibleName(name);
    if (avatar) {
        m_avatar = new AvatarWidget(*avatar, kAvatar, false, false, this);
        // Clicks on the picture must reach the button beneath, or that part of the chip would not
        // toggle it.
        m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    const ThemeColors &c = AppTheme::colors();
    // The padding starts inside the border: with an avatar it is 6 + 30 + 6 = 42, without one 6 +
    // 2 = 8.
    const int left = kInset + (m_avatar ? kAvatar + kInset : 2);
    setStyleSheet(QStringLiteral("QPushButton { border: %1px solid transparent; padding: 4px 8px 4px %2px; "
                                 "text-align: left; }"
                                 "QPushButton:checked { background: %3; border: %1px solid %4; }")
                      .arg(kBorder)
                      .arg(left)
                      .arg(c.primaryContainer.name(), c.primary.name()));
}

void ChoiceChip::resizeEvent(QResizeEvent *event) {
    ElidedText<QPushButton>::resizeEvent(event);
    if (m_avatar) m_avatar->move(kBorder + kInset, (height() - m_avatar->height()) / 2);
}
