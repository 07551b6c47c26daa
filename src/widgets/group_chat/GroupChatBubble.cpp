#include "widgets/group_chat/GroupChatBubble.h"

#include "l10n/L.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QString rgba(const QColor &c, double alpha) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}
} // namespace

GroupChatBubble::GroupChatBubble(const Json &message, const GroupBubbleRules::Look &look, Callbacks callbacks,
                                 QWidget *parent)
    : QWidget(parent), m_callbacks(std::move(callbacks)), m_senderName(look.senderName),
      m_simple(look.isSystem || look.isLoading) {
    setObjectName(QStringLiteral("groupChatBubble"));
    const ThemeColors &colours = AppTheme::colors();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);

    QWidget *avatar = nullptr;
    if (look.avatar) {
        auto *a = new AvatarWidget(*look.avatar, 36, look.defaultAvatar, true, this);
        a->setObjectName(QStringLiteral("groupBubbleAvatar"));
        a->installEventFilter(this);
        avatar = a;
    } else {
        avatar = new QWidget(this);
        avatar->setObjectName(QStringLiteral("groupBubbleSpacer"));
        avatar->setFixedSize(1, 36);
    }
    m_hold.setSingleShot(true);
    m_hold.setInterval(500);
    connect(&m_hold, &QTimer::timeout, this, [this] {
        if (m_callbacks.onMention) m_callbacks.onMention();
    });

    auto *bubble = new QFrame(this);
    bubble->setObjectName(QStringLiteral("groupBubbleBody"));
    QColor background = colours.primaryContainer.isValid() ? colours.primaryContainer : colours.primary;
    if (look.isUser) background = Qt::black;
    if (look.isSystem) background = colours.onSurfaceVariant.isValid() ? colours.onSurfaceVariant : colours.onSurface;
    bubble->setStyleSheet(QStringLiteral("#groupBubbleBody{background:%1;border-radius:8px;}").arg(rgba(background, 0.8)));
    auto *body = new QVBoxLayout(bubble);
    body->setContentsMargins(12, 8, 12, 10);
    body->setSpacing(4);

    if (!m_simple) {
        auto *tag = new QToolButton(bubble);
        tag->setObjectName(QStringLiteral("groupBubbleNameTag"));
        tag->setText(look.senderName);
        tag->setEnabled(look.showVoiceButton);
        tag->setProperty("voice", look.showVoiceButton);
        if (look.showVoiceButton) {
            tag->setIcon(AppIcons::material(QStringLiteral("volume_up"), Qt::white, 12));
            tag->setIconSize(QSize(12, 12));
            tag->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            tag->setLayoutDirection(Qt::RightToLeft);
            tag->setCursor(Qt::PointingHandCursor);
            connect(tag, &QToolButton::clicked, this, [this] {
                if (m_callbacks.onVoice) m_callbacks.onVoice();
            });
        }
        const QColor tagColour = look.isUser ? QColor(0, 0, 0, 204) : colours.onPrimary;
        tag->setStyleSheet(QStringLiteral("QToolButton{color:white;font-size:12px;background:%1;border:none;"
                                          "padding:1px 8px;border-top-left-radius:8px;border-top-right-radius:8px;"
                                          "%2}")
                               .arg(rgba(tagColour, tagColour.alphaF()),
                                    look.isUser ? QStringLiteral("border-bottom-left-radius:8px;")
                                                : QStringLiteral("border-bottom-right-radius:8px;")));
        body->addWidget(tag, 0, look.isUser ? Qt::AlignRight : Qt::AlignLeft);
    }

    if (look.isLoading) {
        auto *spinner = new Spinner(20, 2, Qt::white, bubble);
        spinner->setObjectName(QStringLiteral("groupBubbleSpinner"));
        spinner->setFixedSize(20, 20);
        body->addWidget(spinner);
    } else {
        MarkdownBubbleOptions options;
        options.selectable = false;
        options.style.hardBreaks = look.isUser; // the user's own text keeps its line breaks
        m_text = new MarkdownBubbleText(str(message, "content"), options, bubble);
        m_text->setObjectName(QStringLiteral("groupBubbleText"));
        body->addWidget(m_text);
    }
    const int screenWidth = screen() ? screen()->availableGeometry().width() : 1280;
    bubble->setMaximumWidth(int(screenWidth * 0.7));

    if (!m_simple) {
        m_actions = new QWidget(this);
        auto *actions = new QHBoxLayout(m_actions);
        actions->setContentsMargins(0, 0, 0, 0);
        actions->setSpacing(2);
        auto *edit = new QToolButton(m_actions);
        edit->setObjectName(QStringLiteral("groupBubbleEdit"));
        edit->setToolTip(L("编辑", "Edit"));
        edit->setIcon(AppIcons::material(QStringLiteral("edit"), Qt::white, 16));
        edit->setAutoRaise(true);
        auto *del = new QToolButton(m_actions);
        del->setObjectName(QStringLiteral("groupBubbleDelete"));
        del->setToolTip(L("删除", "Delete"));
        del->setIcon(AppIcons::material(QStringLiteral("delete"), Qt::white, 16));
        del->setAutoRaise(true);
        actions->addWidget(edit);
        actions->addWidget(del);
        connect(edit, &QToolButton::clicked, this, [this] {
            if (m_callbacks.onEdit) m_callbacks.onEdit();
        });
        connect(del, &QToolButton::clicked, this, [this] {
            if (m_callbacks.onDelete) m_callbacks.onDelete();
        });
        // Kept in the layout so the row does not jump on hover.
        QSizePolicy keep = m_actions->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        m_actions->setSizePolicy(keep);
        m_actions->hide();
    }

    if (look.isUser) {
        row->addStretch(1);
        if (m_actions) row->addWidget(m_actions, 0, Qt::AlignVCenter);
        row->addWidget(bubble, 0);
        row->addWidget(avatar, 0, Qt::AlignTop);
    } else {
        row->addWidget(avatar, 0, Qt::AlignTop);
        row->addWidget(bubble, 0);
        if (m_actions) row->addWidget(m_actions, 0, Qt::AlignVCenter);
        row->addStretch(1);
    }
}

void GroupChatBubble::setContent(const QString &content) {
    if (m_text && m_text->content() != content) m_text->setContent(content);
}

bool GroupChatBubble::eventFilter(QObject *watched, QEvent *event) {
    if (watched->objectName() == QLatin1String("groupBubbleAvatar")) {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            m_hold.start();
        else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Leave) m_hold.stop();
    }
    return QWidget::eventFilter(watched, event);
}

void GroupChatBubble::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("groupBubbleMenu"));
    if (!m_simple) {
        menu.addAction(L("编辑", "Edit"), this, [this] {
            if (m_callbacks.onEdit) m_callbacks.onEdit();
        });
        menu.addAction(L("删除", "Delete"), this, [this] {
            if (m_callbacks.onDelete) m_callbacks.onDelete();
        });
    }
    menu.addAction(L("提及 @", "Mention @") + m_senderName, this, [this] {
        if (m_callbacks.onMention) m_callbacks.onMention();
    });
    menu.exec(event->globalPos());
}

void GroupChatBubble::enterEvent(QEnterEvent *event) {
    if (m_actions) m_actions->show();
    QWidget::enterEvent(event);
}

void GroupChatBubble::leaveEvent(QEvent *event) {
    if (m_actions) m_actions->hide();
    QWidget::leaveEvent(event);
}
