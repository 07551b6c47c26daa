/*
 * Shows one moment of the feed as a row: avatar, text, pictures, time, like and comment chips, the
 * likes and comments, and a comment input. setMoment() is the entry point for data: it builds the
 * fixed parts on its first call, and later calls compare the new record with what is shown and
 * touch only what differs. The item changes no record itself: clicks go out through the callbacks
 * in m_actions with the current m_id, and results come back through another setMoment(). Parts
 * that many rows never need, such as the input and the hover buttons, are made on first use. The
 * small painted widgets at the top avoid style sheets to keep rows cheap.
 */
#include "pages/moments/MomentItem.h"

#include "core/TimeText.h"
#include "l10n/L.h"
#include "pages/moments/MomentImageGrid.h"
#include "pages/moments/MomentsUi.h"
#include "services/moments/MomentsManager.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using MomentsUi::fillRounded;
using MomentsUi::textOf;

constexpr int kLongPressMs = 500;

// A missing key, a value that is no array and a record that is no object all give an empty array,
// so callers can loop and count without checks. The result is a copy, independent of the record.
Json listOf(const Json &map, const char *key) {
    if (!map.is_object()) return Json::array();
    const auto it = map.find(key);
    return it != map.end() && it->is_array() ? *it : Json::array();
}

// A short text painted by the widget itself (no label, no style sheet of its own, so a row
// of many costs little to build and to measure): an optional icon, a prefix in its own
// colour, the text, wrapped at the width given, on an optional rounded background.
class TextLine : public QWidget {
public:
    struct Look {
        QColor text;
        QColor prefix;
        QColor background; // invalid: none
        QIcon icon;        // 14 px, before the text
        QMargins padding;
        qreal pointSize = 0; // 0: the widget's font
        bool wrap = true;
    };
    TextLine(QString prefix, QString text, Look look, QWidget *parent)
        : QWidget(parent), m_prefix(std::move(prefix)), m_text(std::move(text)), m_look(std::move(look)) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The same answer as hasHeightForWidth(): only a wrapping line changes its height with its
        // width.
        policy.setHeightForWidth(m_look.wrap);
        setSizePolicy(policy);
        setAccessibleName(fullText());
    }
    QString fullText() const { return m_prefix + m_text; }
    void setText(const QString &text) {
        if (text == m_text) return;
        m_text = text;
        // layoutAt() compares only the width, so a layout of the old text would be reused if it
        // were not dropped here.
        m_layout.reset();
        setAccessibleName(fullText());
        updateGeometry();
        update();
    }

    bool hasHeightForWidth() const override { return m_look.wrap; }
    int heightForWidth(int width) const override {
        // The padding and the icon column come off first: with padding 6 on both sides and no
        // icon, a width of 212 leaves 200 for the text. paintEvent() subtracts the same amount, so
        // the lines break where they were measured.
        const int inner = std::max(1, width - horizontalExtra());
        return std::max(iconSide(), layoutAt(inner)) + m_look.padding.top() + m_look.padding.bottom();
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(textFont());
        // One pixel is added to the measured text so that it still fits on one line at its natural
        // width. A wrapping line asks for at most 400 and grows in height instead.
        const int natural = fm.horizontalAdvance(fullText()) + 1 + horizontalExtra();
        const int w = m_look.wrap ? std::min(natural, 400) : natural;
        return QSize(w, m_look.wrap ? heightForWidth(w)
                                    : std::max(iconSide(), fm.height()) + m_look.padding.top() + m_look.padding.bottom());
    }
    QSize minimumSizeHint() const override {
        if (!m_look.wrap) return sizeHint();
        // A wrapping line may be squeezed to 60 px, and its minimum height is then what the text
        // needs at that width.
        return QSize(std::min(sizeHint().width(), 60), heightForWidth(60));
    }

protected:
    void changeEvent(QEvent *event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            // The cached layout holds the font it was shaped with, so it has to go when the font
            // or style changes, even at the same width.
            m_layout.reset();
            updateGeometry();
        }
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        if (m_look.background.isValid()) fillRounded(p, rect(), 4, m_look.background);
        if (hasFocus()) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(AppTheme::colors().primary, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            p.setRenderHint(QPainter::Antialiasing, false);
        }
        const int inner = std::max(1, width() - horizontalExtra());
        // Called for its effect, not its result: it makes sure m_layout exists and is broken for
        // the present width, as a size query may have left it at another. The lines below use
        // m_layout without a null check.
        layoutAt(inner);
        int x = m_look.padding.left();
        if (!m_look.icon.isNull()) {
            // Centred on the first line.
            const int line = m_layout->lineCount() > 0 ? int(m_layout->lineAt(0).height()) : kIcon;
            // The icon is 14 px high, so a first line of 20 px moves it down by (20 - 14) / 2 = 3.
            m_look.icon.paint(&p, QRect(x, m_look.padding.top() + (line - kIcon) / 2, kIcon, kIcon));
            x += kIcon + kIconGap;
        }
        p.setPen(m_look.text);
        p.setFont(textFont());
        m_layout->draw(&p, QPointF(x, m_look.padding.top()));
    }

private:
    static constexpr int kIcon = 14;
    static constexpr int kIconGap = 6;
    // Two pixels more than the icon itself: a least height of 16 for the content, even if the text
    // is lower.
    int iconSide() const { return m_look.icon.isNull() ? 0 : kIcon + 2; }
    int horizontalExtra() const {
        return m_look.padding.left() + m_look.padding.right() + (m_look.icon.isNull() ? 0 : kIcon + kIconGap);
    }
    QFont textFont() const {
        QFont f = font();
        if (m_look.pointSize > 0) f.setPointSizeF(m_look.pointSize);
        return f;
    }
    // Lays the text out at the inner width (kept until the width or text changes); its height.
    int layoutAt(int width) const {
        // Measuring and painting usually ask for the same width, so one layout serves both. The
        // members are mutable because the const size functions fill this cache too.
        if (m_layout && m_layoutWidth == width) return m_layoutHeight;
        QString text = fullText();
        // QTextLayout does not break a line at '\n' but does at the line separator. One character
        // replaces one character, so the prefix range set below still covers the right part.
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        m_layout = std::make_unique<QTextLayout>(text, textFont());
        // The shaped glyphs are kept: each paint would shape the text again.
        m_layout->setCacheEnabled(true);
        QTextOption option;
        option.setWrapMode(m_look.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        m_layout->setTextOption(option);
        // The range covers just the prefix: "Ann: " colours characters 0 to 4. With no valid
        // prefix colour the whole text is drawn in the painter's pen colour.
        if (!m_prefix.isEmpty() && m_look.prefix.isValid()) {
            QTextLayout::FormatRange range;
            range.start = 0;
            range.length = int(m_prefix.size());
            range.format.setForeground(m_look.prefix);
            m_layout->setFormats({range});
        }
        m_layout->beginLayout();
        qreal y = 0;
        for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
            // Without wrapping, the line gets a width far beyond any real text, so only a line
            // separator can end it.
            line.setLineWidth(m_look.wrap ? width : 1e6);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        m_layout->endLayout();
        m_layoutWidth = width;
        // Rounded up, so that a fractional line height does not cut off the last row of pixels.
        m_layoutHeight = int(std::ceil(y));
        return m_layoutHeight;
    }

    QString m_prefix;
    QString m_text;
    Look m_look;
    mutable std::unique_ptr<QTextLayout> m_layout;
    mutable int m_layoutWidth = -1;
    mutable int m_layoutHeight = 0;
};

// One comment: the author in the primary colour, ": " and the text. Its actions open on a
// hold of 500 ms, a right-click or the Menu key.
class CommentLine : public TextLine {
public:
    CommentLine(const QString &user, const QString &content, bool own, std::function<void()> onActions, QWidget *parent)
        : TextLine(user + QStringLiteral(": "), content, lookFor(own), parent), m_onActions(std::move(onActions)) {
        setObjectName(QStringLiteral("MomentCommentLine"));
        // Focus by Tab lets the keyboard reach a comment, which the Menu key handling below
        // depends on.
        setFocusPolicy(Qt::TabFocus);
        setToolTip(L("长按或右键：评论操作", "Hold or right-click: comment actions"));
        m_hold.setSingleShot(true);
        m_hold.setInterval(kLongPressMs);
        QObject::connect(&m_hold, &QTimer::timeout, this, [this] { open(); });
    }
    void open() {
        // Stops a hold still running, so a right-click during a press does not open the actions a
        // second time when the timer fires.
        m_hold.stop();
        if (m_onActions) m_onActions();
    }

protected:
    void mousePressEvent(QMouseEvent *event) override {
        // Only the left button starts the hold; the timer opens the actions unless a release or a
        // move stops it within the interval.
        if (event->button() == Qt::LeftButton) m_hold.start();
        TextLine::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        m_hold.stop();
        TextLine::mouseReleaseEvent(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        // A drag (a swipe of the row) is no hold.
        m_hold.stop();
        TextLine::mouseMoveEvent(event);
    }
    // The event ends here and does not travel up to MomentItem::contextMenuEvent(), which would
    // offer the menu for the whole moment.
    void contextMenuEvent(QContextMenuEvent *event) override {
        event->accept();
        open();
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Menu) {
            event->accept();
            open();
            return;
        }
        TextLine::keyPressEvent(event);
    }

private:
    static Look lookFor(bool own) {
        const auto &colors = AppTheme::colors();
        Look look;
        look.text = colors.onSurface;
        look.prefix = colors.primary;
        look.background = colors.onSurface;
        // The background is the text colour made nearly transparent: alpha 28 of 255 for the
        // user's own comments and 10 for others, so own ones stand out in light and dark themes
        // alike.
        look.background.setAlpha(own ? 28 : 10);
        look.padding = QMargins(6, 3, 6, 3);
        return look;
    }
    std::function<void()> m_onActions;
    QTimer m_hold;
};

// The like and comment chips: painted (a rounded outline, filled when highlighted), so that
// a row's update changes a flag, not a style sheet.
class Chip : public QPushButton {
public:
    Chip(const QString &name, QWidget *parent) : QPushButton(parent) {
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
        setIconSize(QSize(14, 14));
    }
    void setLook(const QIcon &icon, const QString &text, bool highlighted) {
        const bool resized = text != this->text();
        if (resized) setText(text);
        // Comparing cache keys works because cachedIcon() returns the same icon for the same name
        // and colour. An icon made afresh for each call would have a new key and be set every
        // time.
        if (icon.cacheKey() != this->icon().cacheKey()) setIcon(icon);
        if (highlighted != m_highlighted) {
            m_highlighted = highlighted;
            update();
        }
        if (resized) updateGeometry();
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(chipFont());
        // The widths mirror paintEvent(): 8 px space, a 14 px icon, a gap of 4, the text, 8 px
        // space and 2 for the outline. A text of 6 px gives 42. A change to one side needs the
        // same change to the other.
        return QSize(8 + 14 + 4 + fm.horizontalAdvance(text()) + 8 + 2, std::max(14, fm.height()) + 6);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto &colors = AppTheme::colors();
        QColor fill = colors.primary;
        fill.setAlpha(45);
        p.setPen(QPen(hasFocus() ? colors.primary : colors.outlineVariant, 1));
        // The highlight wins over the hover colour, so a liked chip looks the same with the
        // pointer on it.
        p.setBrush(m_highlighted ? QBrush(fill) : (underMouse() ? QBrush(colors.surfaceContainerHighest) : Qt::NoBrush));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        icon().paint(&p, QRect(9, (height() - 14) / 2, 14, 14));
        p.setFont(chipFont());
        p.setPen(colors.onSurface);
        // The text starts at 9 + 14 + 4 = 27, right after the icon and its gap, and the rest of
        // the chip's width is left to it.
        p.drawText(QRect(9 + 14 + 4, 0, width() - 9 - 14 - 4, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QFont chipFont() const {
        QFont f = font();
        f.setPointSizeF(9);
        return f;
    }
    bool m_highlighted = false;
};

// A rounded box in one colour, painted (no style sheet per item).
class Box : public QFrame {
public:
    Box(const QString &name, QColor colour, QWidget *parent) : QFrame(parent), m_colour(std::move(colour)) {
        setObjectName(name);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        fillRounded(p, rect(), 8, m_colour);
    }

private:
    QColor m_colour;
};

// Icons of every item, made once per colour.
QIcon cachedIcon(AppIcons::Set set, const char *name, const QColor &colour) {
    // Shared by all items and kept until the program ends. The colour is part of the key, so a
    // change of theme adds new icons instead of returning old ones. The size is not, since each
    // icon here is made at 14 px; another size would need to join the key. There is no lock, so
    // calls belong on the GUI thread.
    static QHash<QString, QIcon> icons;
    const QString key = QString::fromLatin1(name) + QLatin1Char('/') + QString::number(int(set)) + QLatin1Char('/') +
                        QString::number(colour.rgba());
    if (const auto it = icons.constFind(key); it != icons.constEnd()) return *it;
    const QIcon icon = AppIcons::icon(set, QString::fromLatin1(name), colour, 14);
    icons.insert(key, icon);
    return icon;
}

QIcon heartIcon() { return cachedIcon(AppIcons::Set::Material, "favorite", QColor(0xF4, 0x43, 0x36)); }

} // namespace

// Gives month, day, hour and minute in the user's local time, without the year: a time of 23:30
// UTC shows as 07:30 on the following day at UTC+8.
QString MomentItem::formatMomentTime(const QString &timestamp) {
    const auto time = TimeText::toDateTime(timestamp);
    if (!time) {
        // Forms the stored-time parser does not take (a zone name, seconds left out).
        const QDateTime iso = QDateTime::fromString(timestamp, Qt::ISODateWithMs);
        // A text that neither parser understands is shown as it was stored, and an empty one stays
        // empty.
        if (!iso.isValid()) return timestamp;
        return iso.toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
    }
    return time->toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

QStringList MomentItem::imagesOf(const Json &moment) {
    QStringList out;
    // Entries that are not strings are skipped, so positions count within this list and not within
    // the stored array: in ["a", 5, "b"] the picture "b" has index 1. The grid reports clicks by
    // this index, so whoever handles openImage has to count the same way.
    for (const Json &image : listOf(moment, "images"))
        if (image.is_string()) out << toQString(image.get<std::string>());
    return out;
}

MomentItem::MomentItem(Actions actions, QWidget *parent) : QWidget(parent), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("MomentItem"));
    setAttribute(Qt::WA_Hover);
}

// Creates the parts each moment has and leaves them without a record's data, apart from the
// avatar; setMoment() fills them right afterwards. The column's order is text, pictures, then the
// time and chips; the interaction box and the input are added below these later.
void MomentItem::build(const State &state) {
    // Made on the first record, once the item sits in its row: its parts are styled once, in
    // their final place (an item moved into a row later would be styled again, part by part).
    const auto &colors = AppTheme::colors();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    m_avatar = new AvatarWidget(state.avatar, 40, false, false, this);
    row->addWidget(m_avatar, 0, Qt::AlignTop);
    m_column = new QVBoxLayout;
    m_column->setSpacing(8);
    row->addLayout(m_column, 1);

    MarkdownBubbleOptions options;
    options.selectable = true;
    options.style.fontSize = 15;
    options.style.textColor = colors.onSurface;
    m_text = new MarkdownBubbleText(this);
    m_text->setObjectName(QStringLiteral("MomentContent"));
    m_text->setOptions(options);
    m_column->addWidget(m_text);

    m_grid = new MomentImageGrid(this);
    // Like the other callbacks here, this reads m_id at the time of the click, so it names the
    // record now shown even if the item has been given a different one since it was built.
    m_grid->setOnOpen([this](int index) {
        if (m_actions.openImage) m_actions.openImage(m_id, index);
    });
    m_column->addWidget(m_grid);

    auto *meta = new QHBoxLayout;
    meta->setSpacing(8);
    TextLine::Look timeLook;
    timeLook.text = colors.onSurfaceVariant;
    timeLook.pointSize = 9;
    timeLook.wrap = false;
    m_time = new TextLine(QString(), QString(), timeLook, this);
    m_time->setObjectName(QStringLiteral("MomentTime"));
    meta->addWidget(m_time, 0, Qt::AlignVCenter);
    meta->addStretch(1);
    m_like = new Chip(QStringLiteral("MomentLikeChip"), this);
    connect(m_like, &QPushButton::clicked, this, [this] {
        if (m_actions.like) m_actions.like(m_id);
    });
    meta->addWidget(m_like);
    m_comment = new Chip(QStringLiteral("MomentCommentChip"), this);
    connect(m_comment, &QPushButton::clicked, this, [this] {
        if (m_actions.toggleComment) m_actions.toggleComment(m_id);
    });
    meta->addWidget(m_comment);
    m_column->addLayout(meta);
}

void MomentItem::buildInput() {
    const auto &colors = AppTheme::colors();
    m_input = new Box(QStringLiteral("MomentCommentInput"), colors.surfaceContainerHighest, this);
    // Starts hidden because setMoment() treats the step from hidden to open as the time to focus
    // the field.
    m_input->hide();
    // Goes to the end of the column; rebuildInteraction() looks up its position to insert the
    // likes and comments above it.
    m_column->addWidget(m_input);
    auto *iv = new QVBoxLayout(m_input);
    iv->setContentsMargins(10, 8, 10, 8);
    TextareaWithFullScreen::Options options;
    options.hintText = L("写评论...", "Write comment...");
    options.maxLines = 3;
    options.hideLabel = true;
    m_field = new TextareaWithFullScreen(options, m_input);
    m_field->setObjectName(QStringLiteral("MomentCommentField"));
    m_field->field()->setFrameShape(QFrame::NoFrame);
    // Whoever handles this has to keep the text and pass it back as state.inputText, because the
    // next setMoment() writes that value into the field whenever the two differ.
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
    publish->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px;"
                                          " padding: 4px 14px; }")
                               .arg(colors.primary.name()));
    connect(publish, &QPushButton::clicked, this, [this] {
        if (m_actions.publish) m_actions.publish(m_id);
    });
    buttons->addWidget(publish);
    iv->addLayout(buttons);
}

// Can be called as often as the record or its state changes. Each part is compared with its last
// value first, so an update that changes only the like count leaves the text and the pictures
// alone.
void MomentItem::setMoment(const Json &moment, const State &state) {
    const bool first = !m_built;
    if (first) build(state);
    m_id = textOf(moment, "id");
    if (m_avatar->avatar() != state.avatar) m_avatar->setAvatar(state.avatar);
    const QString content = textOf(moment, "content");
    if (content != m_content || first) {
        m_content = content;
        m_text->setContent(content);
    }
    m_grid->setImages(imagesOf(moment));
    // The cast holds because build() creates m_time as a TextLine; the same goes for the two Chip
    // casts in setChips().
    static_cast<TextLine *>(m_time)->setText(formatMomentTime(textOf(moment, "timestamp")));

    const Json likes = listOf(moment, "likes");
    const Json comments = listOf(moment, "comments");
    const auto liked = moment.is_object() ? moment.find("isLiked") : moment.end();
    // The type is tested before get<bool>(), which throws on any other type. A missing isLiked, or
    // one stored as a number, counts as not liked.
    setChips(liked != moment.end() && liked->is_boolean() && liked->get<bool>(), int(likes.size()),
             int(comments.size()), state.inputOpen);
    const QString typingName = state.roleName.isEmpty() ? QStringLiteral("AI") : state.roleName;
    // The box is remade as a whole, so this happens only if something it shows has changed.
    // Opening the input or typing in it leaves the comment lines, and a hold in progress on one of
    // them, untouched.
    if (first || likes != m_likes || comments != m_comments || state.replying != m_replying || typingName != m_typingName)
        rebuildInteraction(likes, comments, state.replying, typingName);

    // The comment input is made the first time it opens.
    if (state.inputOpen && !m_input) buildInput();
    // Writing only a differing text keeps the cursor in place while the user types, since the
    // typed text normally comes back here unchanged.
    if (m_field && m_field->text() != state.inputText) m_field->setText(state.inputText);
    if (m_input) {
        // Worked out before setVisible(), after which the step could no longer be seen.
        // isVisibleTo(this) looks at the input's own state, so the answer is right even while the
        // whole item is off screen.
        const bool opening = state.inputOpen && !m_input->isVisibleTo(this);
        m_input->setVisible(state.inputOpen);
        // Focus moves only on opening; doing it on each update would pull the cursor back from
        // wherever the user has gone meanwhile.
        if (opening && m_field) m_field->field()->setFocus();
    }
    m_built = true;
}

void MomentItem::setChips(bool liked, int likes, int comments, bool inputOpen) {
    const auto &colors = AppTheme::colors();
    static_cast<Chip *>(m_like)->setLook(
        liked ? heartIcon() : cachedIcon(AppIcons::Set::Material, "favorite_border", colors.onSurfaceVariant),
        QString::number(likes), liked);
    // The chip paints from the flag given to setLook(); this property, like "open" below, merely
    // mirrors that state on the widget.
    m_like->setProperty("liked", liked);
    static_cast<Chip *>(m_comment)->setLook(cachedIcon(AppIcons::Set::Feather, "message-circle", colors.onSurfaceVariant),
                                            QString::number(comments), inputOpen);
    m_comment->setProperty("open", inputOpen);
}

void MomentItem::rebuildInteraction(const Json &likes, const Json &comments, bool replying, const QString &roleName) {
    // These four values are what setMoment() compares against next time, so they are stored even
    // when there is nothing to show and no box is made.
    m_likes = likes;
    m_comments = comments;
    m_replying = replying;
    m_typingName = roleName;
    const bool any = !likes.empty() || !comments.empty() || replying;
    if (m_interaction) {
        // The old lines go with their box: one deletion, not one per line.
        m_interaction->hide();
        // Deleted later and not at once, because a rebuild may be reached from the callback of a
        // comment line inside this very box, whose handler would still be running.
        m_interaction->deleteLater();
        // Cleared before the early return below, so a moment that has lost its last like and
        // comment does not keep a pointer to the dying box.
        m_interaction = nullptr;
    }
    if (!any) return;
    const auto &colors = AppTheme::colors();
    m_interaction = new Box(QStringLiteral("MomentInteraction"), colors.surfaceContainerHigh, this);
    auto *layout = new QVBoxLayout(m_interaction);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);
    if (!likes.empty()) {
        QStringList names;
        for (const Json &name : likes)
            if (name.is_string()) names << toQString(name.get<std::string>());
        TextLine::Look look;
        look.text = colors.primary;
        look.icon = heartIcon();
        auto *who = new TextLine(QString(), names.join(QStringLiteral("、")), look, m_interaction);
        who->setObjectName(QStringLiteral("MomentLikes"));
        layout->addWidget(who);
    }
    // Own comments are recognised by name alone, so a comment by anyone with the same name gets
    // the stronger background too.
    const QString me = MomentsManager::currentUserName();
    for (size_t i = 0; i < comments.size(); ++i) {
        const Json &comment = comments[i];
        const QString user = textOf(comment, "user");
        // The index is the position in the stored array and goes to commentMenu along with a copy
        // of the comment. It stays valid because any change to the comments brings a rebuild with
        // new indices.
        const int index = int(i);
        auto *line = new CommentLine(
            user, textOf(comment, "content"), user == me,
            [this, index, comment] {
                if (m_actions.commentMenu) m_actions.commentMenu(m_id, index, comment);
            },
            m_interaction);
        layout->addWidget(line);
    }
    if (replying) {
        auto *line = new QHBoxLayout;
        line->setSpacing(6);
        auto *typing = new QLabel(roleName + L("正在输入", " is typing"), m_interaction);
        typing->setObjectName(QStringLiteral("MomentTyping"));
        // Plain text keeps a role name that contains markup characters from being read as rich
        // text.
        typing->setTextFormat(Qt::PlainText);
        typing->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(colors.onSurfaceVariant.name()));
        line->addWidget(typing);
        line->addWidget(new Spinner(12, 1.5, colors.onSurfaceVariant, m_interaction));
        line->addStretch(1);
        layout->addLayout(line);
    }
    // After the time and chips, before the input (indexOf(nullptr) would find the chips' row).
    m_column->insertWidget(m_input ? m_column->indexOf(m_input) : m_column->count(), m_interaction);
    // A child made under a parent already on screen starts out hidden, so it is shown here. An
    // item not yet shown brings the box up together with itself.
    if (isVisible()) m_interaction->show();
}

void MomentItem::enterEvent(QEnterEvent *event) {
    // The hover buttons are made the first time the pointer comes over the item.
    if (!m_editButton) {
        const auto &colors = AppTheme::colors();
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
    }
    // The buttons belong to no layout, and on the first visit no resize has placed them yet, so
    // their position is set before they appear.
    placeHoverButtons();
    m_editButton->show();
    m_deleteButton->show();
    // Raised above the siblings, since the buttons overlap the text column and the interaction box
    // may have been made after them.
    m_editButton->raise();
    m_deleteButton->raise();
    QWidget::enterEvent(event);
}

void MomentItem::leaveEvent(QEvent *event) {
    // Both buttons are made together, so one check covers both. Moving onto a child of the item
    // sends the item no leave event, so the buttons stay while the pointer goes to them.
    if (m_editButton) {
        m_editButton->hide();
        m_deleteButton->hide();
    }
    QWidget::leaveEvent(event);
}

void MomentItem::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeHoverButtons();
}

void MomentItem::placeHoverButtons() {
    // A resize can come before the first hover, when there are no buttons to place.
    if (!m_deleteButton) return;
    const int size = m_deleteButton->sizeHint().width();
    // One width serves both buttons: in an item 400 wide with buttons of 24, delete sits at 400 -
    // 8 - 24 = 368 and edit at 368 - 4 - 24 = 340.
    m_deleteButton->move(width() - 8 - size, 4);
    m_editButton->move(m_deleteButton->x() - 4 - size, 4);
}

// Reached by right-clicks that no child has taken. It offers the same two actions as the hover
// buttons, and exec() returns only once the menu has closed.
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
    // Inset by 16 px like the row's side margins and drawn on the last pixel row: in an item 400
    // wide it runs from 16 to 384. The bottom margin of 12 keeps the content clear of it.
    p.drawLine(16, height() - 1, width() - 16, height() - 1);
}
