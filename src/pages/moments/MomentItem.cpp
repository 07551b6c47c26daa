#include "pages/moments/MomentItem.h"

#include "pages/moments/MomentsUi.h"
#include "core/TimeText.h"
#include "l10n/L.h"
#include "pages/moments/MomentImageGrid.h"
#include "services/moments/MomentsManager.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using MomentsUi::textOf;

constexpr int kLongPressMs = 500;

Json listOf(const Json &map, const char *key) {
    if (!map.is_object()) return Json::array();
    const auto it = map.find(key);
    return it != map.end() && it->is_array() ? *it : Json::array();
}


// One comment: the author in the primary colour, ": " and the text. Its actions open on a
// hold of 500 ms, a right-click or the Menu key.
class CommentLine : public QLabel {
public:
    CommentLine(const QString &user, const QString &content, bool own, std::function<void()> onActions,
                QWidget *parent)
        : QLabel(parent), m_onActions(std::move(onActions)) {
        setObjectName(QStringLiteral("MomentCommentLine"));
        const auto &colors = AppTheme::colors();
        setTextFormat(Qt::RichText);
        setText(QStringLiteral("<span style=\"color:%1\">%2</span>: %3")
                    .arg(colors.primary.name(), user.toHtmlEscaped(), content.toHtmlEscaped().replace('\n', "<br>")));
        setWordWrap(true);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(L("长按或右键：评论操作", "Hold or right-click: comment actions"));
        setStyleSheet(QStringLiteral("QLabel#MomentCommentLine { background: %1; border-radius: 4px; padding: 3px 6px; }"
                                     "QLabel#MomentCommentLine:focus { border: 1px solid %2; }")
                          .arg(MomentsUi::tint(colors.onSurface, own ? 28 : 10), colors.primary.name()));
        m_hold.setSingleShot(true);
        m_hold.setInterval(kLongPressMs);
        QObject::connect(&m_hold, &QTimer::timeout, this, [this] { open(); });
    }
    void open() {
        m_hold.stop();
        if (m_onActions) m_onActions();
    }

protected:
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton) m_hold.start();
        QLabel::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        m_hold.stop();
        QLabel::mouseReleaseEvent(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        // A drag (a swipe of the row) is no hold.
        m_hold.stop();
        QLabel::mouseMoveEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent *event) override {
        event->accept();
        open();
    }

private:
    std::function<void()> m_onActions;
    QTimer m_hold;
};

QPushButton *chip(const QString &name, QWidget *parent) {
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(14, 14));
    return button;
}

QString chipStyle(bool highlighted) {
    const auto &colors = AppTheme::colors();
    return QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 6px; padding: 2px 8px;"
                          " background: %2; font-size: 9pt; }")
        .arg(colors.outlineVariant.name(), highlighted ? MomentsUi::tint(colors.primary, 45) : QStringLiteral("transparent"));
}

} // namespace

QString MomentItem::formatMomentTime(const QString &timestamp) {
    const auto time = TimeText::toDateTime(timestamp);
    if (!time) {
        // Forms the stored-time parser does not take (a zone name, seconds left out).
        const QDateTime iso = QDateTime::fromString(timestamp, Qt::ISODateWithMs);
        if (!iso.isValid()) return timestamp;
        return iso.toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
    }
    return time->toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

QStringList MomentItem::imagesOf(const Json &moment) {
    QStringList out;
    for (const Json &image : listOf(moment, "images"))
        if (image.is_string()) out << toQString(image.get<std::string>());
    return out;
}

MomentItem::MomentItem(Actions actions, QWidget *parent) : QWidget(parent), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("MomentItem"));
    setAttribute(Qt::WA_Hover);
    const auto &colors = AppTheme::colors();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    m_avatar = new AvatarWidget(QString(), 40, false, false, this);
    row->addWidget(m_avatar, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(8);
    row->addLayout(column, 1);

    MarkdownBubbleOptions options;
    options.selectable = true;
    options.style.fontSize = 15;
    options.style.textColor = colors.onSurface;
    m_text = new MarkdownBubbleText(QString(), options, this);
    m_text->setObjectName(QStringLiteral("MomentContent"));
    column->addWidget(m_text);

    m_grid = new MomentImageGrid(this);
    m_grid->setOnOpen([this](int index) {
        if (m_actions.openImage) m_actions.openImage(m_id, index);
    });
    column->addWidget(m_grid);

    auto *meta = new QHBoxLayout;
    meta->setSpacing(8);
    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("MomentTime"));
    m_time->setTextFormat(Qt::PlainText);
    m_time->setStyleSheet(QStringLiteral("color: %1; font-size: 9pt;").arg(colors.onSurfaceVariant.name()));
    meta->addWidget(m_time);
    meta->addStretch(1);
    m_like = chip(QStringLiteral("MomentLikeChip"), this);
    connect(m_like, &QPushButton::clicked, this, [this] {
        if (m_actions.like) m_actions.like(m_id);
    });
    meta->addWidget(m_like);
    m_comment = chip(QStringLiteral("MomentCommentChip"), this);
    connect(m_comment, &QPushButton::clicked, this, [this] {
        if (m_actions.toggleComment) m_actions.toggleComment(m_id);
    });
    meta->addWidget(m_comment);
    column->addLayout(meta);

    m_interaction = new QFrame(this);
    m_interaction->setObjectName(QStringLiteral("MomentInteraction"));
    m_interaction->setStyleSheet(QStringLiteral("QFrame#MomentInteraction { background: %1; border-radius: 8px; }")
                                     .arg(colors.surfaceContainerHigh.name()));
    m_interactionLayout = new QVBoxLayout(m_interaction);
    m_interactionLayout->setContentsMargins(10, 8, 10, 8);
    m_interactionLayout->setSpacing(4);
    m_interaction->hide();
    column->addWidget(m_interaction);

    m_input = new QFrame(this);
    m_input->setObjectName(QStringLiteral("MomentCommentInput"));
    m_input->setStyleSheet(QStringLiteral("QFrame#MomentCommentInput { background: %1; border-radius: 8px; }")
                               .arg(colors.surfaceContainerHighest.name()));
    m_input->hide();
    column->addWidget(m_input);

    m_editButton = AppIcons::toolButton(this, QStringLiteral("MomentEditButton"), QStringLiteral("edit-2"),
                                        colors.onSurfaceVariant, L("编辑", "Edit"));
    connect(m_editButton, &QToolButton::clicked, this, [this] {
        if (m_actions.edit) m_actions.edit(m_id);
    });
    m_deleteButton = AppIcons::toolButton(this, QStringLiteral("MomentDeleteButton"), QStringLiteral("trash-2"),
                                          colors.error, L("删除", "Delete"));
    connect(m_deleteButton, &QToolButton::clicked, this, [this] {
        if (m_actions.remove) m_actions.remove(m_id);
    });
    m_editButton->hide();
    m_deleteButton->hide();
}

void MomentItem::setMoment(const Json &moment, const State &state) {
    m_id = textOf(moment, "id");
    if (m_avatar->avatar() != state.avatar || !m_built) m_avatar->setAvatar(state.avatar);
    const QString content = textOf(moment, "content");
    if (content != m_content || !m_built) {
        m_content = content;
        m_text->setContent(content);
    }
    m_grid->setImages(imagesOf(moment));
    m_time->setText(formatMomentTime(textOf(moment, "timestamp")));

    const Json likes = listOf(moment, "likes");
    const Json comments = listOf(moment, "comments");
    const auto liked = moment.is_object() ? moment.find("isLiked") : moment.end();
    setChips(liked != moment.end() && liked->is_boolean() && liked->get<bool>(), int(likes.size()),
             int(comments.size()), state.inputOpen);
    const QString typingName = state.roleName.isEmpty() ? QStringLiteral("AI") : state.roleName;
    if (!m_built || likes != m_likes || comments != m_comments || state.replying != m_replying ||
        typingName != m_typingName)
        rebuildInteraction(likes, comments, state.replying, typingName);

    if (state.inputOpen && !m_field) {
        auto *iv = new QVBoxLayout(m_input);
        iv->setContentsMargins(10, 8, 10, 8);
        TextareaWithFullScreen::Options options;
        options.hintText = L("写评论...", "Write comment...");
        options.maxLines = 3;
        options.hideLabel = true;
        m_field = new TextareaWithFullScreen(options, m_input);
        m_field->setObjectName(QStringLiteral("MomentCommentField"));
        m_field->field()->setFrameShape(QFrame::NoFrame);
        m_field->setOnChanged([this](const QString &text) {
            if (m_actions.commentTextChanged) m_actions.commentTextChanged(m_id, text);
        });
        iv->addWidget(m_field);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto *cancel = new QPushButton(L("取消", "Cancel"), m_input);
        cancel->setObjectName(QStringLiteral("MomentCommentCancel"));
        cancel->setFlat(true);
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (m_actions.cancelComment) m_actions.cancelComment(m_id);
        });
        buttons->addWidget(cancel);
        auto *publish = new QPushButton(L("发表", "Publish"), m_input);
        publish->setObjectName(QStringLiteral("MomentCommentPublish"));
        const auto &colors = AppTheme::colors();
        publish->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px;"
                                              " padding: 4px 14px; }")
                                   .arg(colors.primary.name()));
        connect(publish, &QPushButton::clicked, this, [this] {
            if (m_actions.publish) m_actions.publish(m_id);
        });
        buttons->addWidget(publish);
        iv->addLayout(buttons);
    }
    if (m_field && m_field->text() != state.inputText) m_field->setText(state.inputText);
    const bool opening = state.inputOpen && !m_input->isVisibleTo(this);
    m_input->setVisible(state.inputOpen);
    if (opening && m_field) m_field->field()->setFocus();
    m_built = true;
}

void MomentItem::setChips(bool liked, int likes, int comments, bool inputOpen) {
    const auto &colors = AppTheme::colors();
    m_like->setIcon(liked ? AppIcons::material(QStringLiteral("favorite"), QColor(0xF4, 0x43, 0x36), 14)
                          : AppIcons::material(QStringLiteral("favorite_border"), colors.onSurfaceVariant, 14));
    m_like->setText(QString::number(likes));
    m_like->setProperty("liked", liked);
    m_like->setStyleSheet(chipStyle(liked));
    m_comment->setIcon(AppIcons::feather(QStringLiteral("message-circle"), colors.onSurfaceVariant, 14));
    m_comment->setText(QString::number(comments));
    m_comment->setProperty("open", inputOpen);
    m_comment->setStyleSheet(chipStyle(inputOpen));
}

void MomentItem::rebuildInteraction(const Json &likes, const Json &comments, bool replying, const QString &roleName) {
    m_likes = likes;
    m_comments = comments;
    m_replying = replying;
    m_typingName = roleName;
    while (QLayoutItem *item = m_interactionLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout *l = item->layout()) {
            while (QLayoutItem *inner = l->takeAt(0)) {
                if (QWidget *w = inner->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete inner;
            }
        }
        delete item;
    }
    const bool any = !likes.empty() || !comments.empty() || replying;
    m_interaction->setVisible(any);
    if (!any) return;
    const auto &colors = AppTheme::colors();
    if (!likes.empty()) {
        QStringList names;
        for (const Json &name : likes)
            if (name.is_string()) names << toQString(name.get<std::string>());
        auto *line = new QHBoxLayout;
        line->setSpacing(6);
        auto *heart = new QLabel(m_interaction);
        heart->setPixmap(AppIcons::material(QStringLiteral("favorite"), QColor(0xF4, 0x43, 0x36), 14).pixmap(14, 14));
        line->addWidget(heart, 0, Qt::AlignTop);
        auto *who = new QLabel(names.join(QStringLiteral("、")), m_interaction);
        who->setObjectName(QStringLiteral("MomentLikes"));
        who->setTextFormat(Qt::PlainText);
        who->setWordWrap(true);
        who->setStyleSheet(QStringLiteral("color: %1;").arg(colors.primary.name()));
        line->addWidget(who, 1);
        m_interactionLayout->addLayout(line);
    }
    const QString me = MomentsManager::currentUserName();
    for (size_t i = 0; i < comments.size(); ++i) {
        const Json &comment = comments[i];
        const QString user = textOf(comment, "user");
        const int index = int(i);
        auto *line = new CommentLine(user, textOf(comment, "content"), user == me,
                                     [this, index, comment] {
                                         if (m_actions.commentMenu) m_actions.commentMenu(m_id, index, comment);
                                     },
                                     m_interaction);
        m_interactionLayout->addWidget(line);
    }
    if (replying) {
        auto *line = new QHBoxLayout;
        line->setSpacing(6);
        auto *typing = new QLabel(roleName + L("正在输入", " is typing"), m_interaction);
        typing->setObjectName(QStringLiteral("MomentTyping"));
        typing->setTextFormat(Qt::PlainText);
        typing->setStyleSheet(
            QStringLiteral("color: %1; font-style: italic;").arg(colors.onSurfaceVariant.name()));
        line->addWidget(typing);
        line->addWidget(new Spinner(12, 1.5, colors.onSurfaceVariant, m_interaction));
        line->addStretch(1);
        m_interactionLayout->addLayout(line);
    }
}

void MomentItem::enterEvent(QEnterEvent *event) {
    placeHoverButtons();
    m_editButton->show();
    m_deleteButton->show();
    m_editButton->raise();
    m_deleteButton->raise();
    QWidget::enterEvent(event);
}

void MomentItem::leaveEvent(QEvent *event) {
    m_editButton->hide();
    m_deleteButton->hide();
    QWidget::leaveEvent(event);
}

void MomentItem::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeHoverButtons();
}

void MomentItem::placeHoverButtons() {
    const int size = m_deleteButton->sizeHint().width();
    m_deleteButton->move(width() - 8 - size, 4);
    m_editButton->move(m_deleteButton->x() - 4 - size, 4);
}

void MomentItem::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    menu.addAction(L("编辑", "Edit"), this, [this] {
        if (m_actions.edit) m_actions.edit(m_id);
    });
    menu.addAction(L("删除", "Delete"), this, [this] {
        if (m_actions.remove) m_actions.remove(m_id);
    });
    menu.exec(event->globalPos());
}

void MomentItem::paintEvent(QPaintEvent *) {
    // The thin line under each item.
    QPainter p(this);
    p.setPen(AppTheme::colors().outlineVariant);
    p.drawLine(16, height() - 1, width() - 16, height() - 1);
}
