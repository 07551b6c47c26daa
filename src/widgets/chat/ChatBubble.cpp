/*
 * Shows one chat message in one of three forms chosen by build(): a simple box for system and
 * pending messages, a hand-laid content widget with avatar, name tag, bubble and action row, or
 * that content inside a swipe row for edit and delete. Parameters come through the constructor,
 * setParams() or recycle(); build() keeps the widgets while the form stays the same and otherwise
 * replaces them. Content reads the owner's m_params directly, so apply() must run after a change.
 * Its geometry comes from compute(), and a changed height is announced upwards through
 * updateGeometry().
 */
#include "widgets/chat/ChatBubble.h"

#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "platform/Preferences.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/chat/BubbleGround.h"
#include "widgets/chat/HoverBar.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Pixel sizes of the hand-made layout. kRowHeight is the sum of the action row's parts and has to
// follow them: 8 above, a chip of 28 and 4 below make 40.
constexpr int kSide = 16, kTop = 8, kAvatar = 30, kGap = 8, kPad = 12, kRowHeight = 40, kLabelOverlap = 16;

// A missing key, a null and a record that is no object give an empty text, so callers need one
// test only. Other values come back as JSON text, a number 42 as "42".
QString textOf(const Json &record, const char *key) {
    if (!record.is_object()) return QString();
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return QString();
    return it->is_string() ? toQString(it->get_ref<const std::string &>()) : dumpJson(*it);
}

// The text a bubble shows: a reply left unfinished by an earlier run (it could neither
// complete nor be removed) says so under its text, so it never reads as a whole reply.
QString shownText(const Json &message) {
    const QString text = textOf(message, "content");
    const auto flag = message.is_object() ? message.find("reply_incomplete") : message.end();
    if (flag == message.end() || !flag->is_boolean() || !flag->get<bool>()) return text;
    const QString marker = QStringLiteral("*") + L("回复未完成", "Reply not completed") + QStringLiteral("*");
    // The blank line puts the marker in a Markdown paragraph of its own, and its asterisks set it
    // in italics.
    return text.isEmpty() ? marker : text + QStringLiteral("\n\n") + marker;
}

// Whether synced messages carry the synced badge (read when a bubble is made or reused).
bool cloudSyncEnabled() { return Preferences::instance().getBool(QStringLiteral("cloud_chat_sync_enabled"), false); }

MarkdownBubbleOptions optionsFor(const ChatBubbleParams &p) {
    // System messages take the role's colours and fonts.
    const bool user = p.isUser;
    MarkdownBubbleOptions o;
    o.style.fontSize = p.fontSize;
    o.style.textColor = BubbleRules::textColor(p.appearance, user);
    o.style.italicTextColor = BubbleRules::italicTextColor(p.appearance, user);
    o.style.boldTextColor = BubbleRules::boldTextColor(p.appearance, user);
    o.style.blockquoteBackgroundColor = BubbleRules::blockquoteBackground(p.appearance, user);
    o.style.normalTextFont = BubbleRules::normalTextFont(p.appearance, user);
    o.style.italicTextFont = BubbleRules::italicTextFont(p.appearance, user);
    o.style.boldTextFont = BubbleRules::boldTextFont(p.appearance, user);
    // The user's own text keeps the line breaks as typed.
    o.style.hardBreaks = user;
    o.chatId = p.chatId;
    o.chatEnvironment = p.chatEnvironment;
    if (p.api.is_object()) o.apiConfig = p.api;
    return o;
}

// The box of the simple form (system messages, replies on their way): a filled rounded box
// that takes the presses on it.
class Box : public QWidget {
public:
    explicit Box(QWidget *parent) : QWidget(parent) {}
    QColor color;

protected:
    void paintEvent(QPaintEvent *e) override {
        QPainter p(this);
        BubbleGround::paint(p, rect(), e->rect(), color);
    }
    // A QWidget ignores presses by default and they would go on to the parent; accepting them ends
    // them here.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
};

// The name tag over the bubble's top edge: the name and its badges. Not a widget of its own
// (every bubble of a chat has one): the bubble's content paints it and takes its clicks.
class NameTag {
public:
    static constexpr int kVoice = 12, kSynced = 8, kBadgeGap = 4, kMarginY = 4;

    // Each answers whether anything it shows changed.
    bool set(const QString &name, bool voice, bool synced, bool user, const QColor &bg, const QFont &font) {
        const bool resized = name != m_name || voice != m_voice || synced != m_synced;
        const bool changed = resized || user != m_user || bg != m_bg;
        m_name = name;
        m_voice = voice;
        m_synced = synced;
        m_user = user;
        m_bg = bg;
        if (resized) measure();
        // setFont() stands first so that it runs even when changed is already true; the other way
        // round the short circuit would skip it and leave the old font.
        return setFont(font) || changed;
    }
    bool setFont(const QFont &font) {
        if (font == m_font) return false;
        m_font = font;
        measure();
        return true;
    }
    QString name() const { return m_name; }
    bool voice() const { return m_voice; }
    bool synced() const { return m_synced; }
    QSize size() const { return m_size; }

    void paint(QPainter &p, const QRect &at) const {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_bg);
        const QRectF r(at);
        p.drawRoundedRect(r, 8, 8);
        // The corner toward the bubble's inner side is square.
        const QRectF corner = m_user ? QRectF(r.right() - 8, r.bottom() - 8, 8, 8)
                                     : QRectF(r.left(), r.bottom() - 8, 8, 8);
        p.drawRect(corner);
        // These steps to the right mirror the sums in measure(); margins and gaps have to be
        // changed in both places or the badges leave the tag.
        int x = at.left() + (m_name.isEmpty() ? 4 : 8);
        const int top = at.top() + kMarginY, inner = at.height() - 2 * kMarginY;
        if (!m_name.isEmpty()) {
            p.setPen(Qt::white);
            p.setFont(m_font);
            p.drawText(QRect(x, top, m_nameWidth + 1, inner), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       m_name);
            x += m_nameWidth;
            if (m_voice || m_synced) x += kBadgeGap;
        }
        if (m_voice) {
            AppIcons::material(QStringLiteral("record_voice_over"), Qt::white, kVoice)
                .paint(&p, QRect(x, top + (inner - kVoice) / 2, kVoice, kVoice));
            x += kVoice + (m_synced ? kBadgeGap : 0);
        }
        if (m_synced)
            AppIcons::material(QStringLiteral("cloud_done"), Qt::white, kSynced)
                .paint(&p, QRect(x, top + (inner - kSynced) / 2, kSynced, kSynced));
        p.restore();
    }

private:
    // Works out the size for the present name, badges and font. A name 30 wide with both badges
    // gives 16 + 30 + 4 + 12 + 4 + 8 = 74; a voice badge alone gives 8 + 12 = 20 wide and 12 + 8 =
    // 20 high.
    void measure() {
        const QFontMetrics fm(m_font);
        m_nameWidth = m_name.isEmpty() ? 0 : fm.horizontalAdvance(m_name);
        const int marginX = m_name.isEmpty() ? 4 : 8;
        int w = 2 * marginX + m_nameWidth, h = m_name.isEmpty() ? 0 : fm.height();
        if (!m_name.isEmpty() && (m_voice || m_synced)) w += kBadgeGap;
        if (m_voice) w += kVoice, h = std::max(h, kVoice);
        if (m_voice && m_synced) w += kBadgeGap;
        if (m_synced) w += kSynced, h = std::max(h, kSynced);
        m_size = QSize(w, h + 2 * kMarginY);
    }

    QString m_name;
    bool m_voice = false, m_synced = false;
    bool m_user = false;
    QColor m_bg;
    QFont m_font;
    int m_nameWidth = 0;
    QSize m_size;
};

// One action chip: white icon and caption on a rounded ground.
class Chip : public QPushButton {
public:
    Chip(const QString &icon, const QString &caption, const QColor &ground, QWidget *parent)
        : QPushButton(parent), m_ground(ground) {
        setText(caption);
        setIcon(AppIcons::material(icon, Qt::white, 16));
        setIconSize(QSize(16, 16));
        QFont f = font();
        f.setPixelSize(12);
        f.setBold(true);
        setFont(f);
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
        setFixedHeight(28);
        setStyleSheet(
            QStringLiteral("QPushButton { color: white; border: none; padding: 0 10px; background: transparent; }"));
        // Comes last, because the size hint depends on the caption, icon, font and padding set
        // above. It keeps the row's layout from squeezing the chip below its caption.
        setMinimumWidth(sizeHint().width());
    }

protected:
    void paintEvent(QPaintEvent *e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawRoundedRect(QRectF(rect()).adjusted(0, 1.5, 0, 1.5), 8, 8); // soft shadow
        p.setBrush(m_ground);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        // Ended before the base class paints: two painters may not be active on one widget at a
        // time. The base then draws the icon and caption over the ground, its own background being
        // transparent.
        p.end();
        QPushButton::paintEvent(e);
    }

private:
    QColor m_ground;
};

QColor at80(QColor c) {
    c.setAlpha(int(0.8 * 255));
    return c;
}
} // namespace

// The normal form: avatar, label, bubble, action row, laid out by hand. The bubble's ground
// is painted here, under the text (one widget less for every bubble of a chat); a click on it
// opens the action row.
class ChatBubble::Content : public QWidget {
public:
    explicit Content(ChatBubble *owner) : QWidget(owner), m_owner(owner) {
        // Without tracking, move events come only while a button is held, and the hand over the
        // tag would not show.
        setMouseTracking(true);
        m_text = new MarkdownBubbleText(this);
        m_anim.setDuration(300);
        m_anim.setEasingCurve(QEasingCurve::InOutCubic);
        connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            // Each animation step sets the height, hides the row at 0 and lays out again, so the
            // bubble grows and shrinks along with it.
            m_rowHeight = v.toInt();
            row()->setVisible(m_rowHeight > 0);
            relayout();
        });
    }

    // Brings the widgets into line with the owner's parameters, also for a streamed chunk. The
    // layout comes last, because compute() asks the text, the avatars' hidden state and the tag's
    // size.
    void apply() {
        const ChatBubbleParams &p = m_owner->m_params;
        const bool user = p.isUser;
        // Painted again only when it changes: a streamed chunk paints its own lines.
        if (const QColor ground = BubbleRules::bubbleBackground(p.appearance, user); ground != m_ground) {
            m_ground = ground;
            update(m_boxRect);
        }
        m_text->setContent(shownText(p.message), optionsFor(p));
        // Avatars.
        const QString roleAvatar = textOf(p.role, "avatar");
        const bool showRole = !user && p.showRoleAvatar;
        setAvatar(m_roleAvatar, showRole, roleAvatar);
        const QString maskAvatar = textOf(p.mask, "avatar");
        setAvatar(m_maskAvatar, user && p.showMaskAvatar && !maskAvatar.isEmpty(), maskAvatar);
        // Label.
        const bool shownBefore = m_tagShown;
        const bool synced = m_owner->m_cloudSyncEnabled && BubbleRules::isMessageSynced(p.message);
        QString name;
        bool voice = false;
        if (user) {
            m_tagShown = p.showRoleName;
            if (m_tagShown) {
                // The name in the message itself wins over the present mask's, and a fixed word
                // fills in when both are empty.
                name = textOf(p.message, "user_mask");
                if (name.isEmpty()) name = textOf(p.mask, "name");
                if (name.isEmpty()) name = L("我", "ME");
            }
        } else {
            // Voice needs both a speech model in the API record and language parameters in the
            // role. It brings up the tag even with names switched off; the tag then holds badges
            // alone.
            voice = !textOf(p.api, "speechModel").isEmpty() && !textOf(p.role, "language_params").isEmpty();
            m_tagShown = p.showRoleName || voice;
            if (p.showRoleName) {
                name = textOf(p.role, "name");
                if (name.isEmpty()) name = L("助手", "Assistant");
            }
        }
        const bool tagChanged = m_tag.set(name, voice, synced && m_tagShown, user,
                                          BubbleRules::nameLabelBackground(p.appearance, user), tagFont());
        // A new size or place is repainted by the layout below.
        if (tagChanged || m_tagShown != shownBefore) update(m_tagRect);
        rebuildChips();
        labelHoverButtons();
        relayout();
    }

    // Back to the state of a new content (the bubble goes to another message): the action row
    // closed and gone, no hover buttons showing, no press, the text views empty.
    void clear() {
        // Stopped first: a further step would call row() and make the row again right after it is
        // dropped.
        m_anim.stop();
        m_rowHeight = 0;
        if (m_row) {
            m_row->hide();
            m_row->deleteLater();
            m_row = nullptr;
            m_rowLayout = nullptr;
        }
        // With the flag down and the captions empty, the next apply() fills the captions and the
        // next opening builds chips in a new row.
        m_chipsBuilt = false;
        m_captions.clear();
        if (m_bar) m_bar->hide();
        m_boxPressed = m_tagPressed = false;
        unsetCursor();
        m_text->clear();
    }

    // The hover buttons are made when the pointer first enters the bubble.
    void makeHoverButtons() {
        if (m_bar) return;
        m_bar = new HoverBar(this);
        m_bar->hide();
        m_edit = m_bar->addButton(QStringLiteral("bubbleEdit"), QStringLiteral("edit"), L("编辑", "Edit"));
        m_delete = m_bar->addButton(QStringLiteral("bubbleDelete"), QStringLiteral("delete"), L("删除", "Delete"));
        connect(m_edit, &QToolButton::clicked, this, [this] {
            // The callback and the message are read at the click, so the button serves whatever
            // message the bubble shows then.
            if (m_owner->m_params.onEdit) m_owner->m_params.onEdit(m_owner->m_params.message);
        });
        connect(m_delete, &QToolButton::clicked, this, [this] { m_owner->askDelete(); });
    }
    // The captions follow the language (set again only when it changed).
    void labelHoverButtons() {
        if (!m_edit) return;
        HoverBar::setCaption(m_edit, L("编辑", "Edit"));
        HoverBar::setCaption(m_delete, L("删除", "Delete"));
    }

    // The captions follow the parameters; the chips themselves are made when the row first
    // opens (most bubbles of a long chat never open theirs).
    void rebuildChips() {
        const ChatBubbleParams &p = m_owner->m_params;
        // The order is fixed, since buildChips() picks captions by index: 0 copy, 1 undo or
        // backtrack, 2 continue. Continue is offered only along with undo, so it cannot slip to
        // index 1.
        QStringList wanted;
        wanted << L("复制", "Copy");
        const bool undoable = !p.isUser && p.onUndoOrBacktrack;
        if (undoable) wanted << (p.isLastMessage ? L("撤销", "Undo") : L("回溯", "Backtrack"));
        if (undoable && p.onContinue) wanted << L("继续", "Continue");
        // Equal captions leave the chips alone, so an open row is not rebuilt under the pointer by
        // an update that changes nothing in it.
        if (wanted == m_captions) return;
        m_captions = wanted;
        if (m_chipsBuilt) buildChips();
    }

    // The action row is made when first asked for (it opens on a click).
    QWidget *row() {
        if (m_row) return m_row;
        m_row = new QWidget(this);
        m_rowLayout = new QHBoxLayout(m_row);
        m_rowLayout->setContentsMargins(0, 8, 0, 4);
        m_rowLayout->setSpacing(8);
        m_row->hide();
        // relayout() moves the row only once it exists, so a row made between two layouts gets its
        // place here; its height is 0 while closed.
        m_row->setGeometry(compute(width()).row);
        return m_row;
    }

    void buildChips() {
        row();
        const ChatBubbleParams &p = m_owner->m_params;
        const QStringList &wanted = m_captions;
        const bool undoable = !p.isUser && p.onUndoOrBacktrack;
        m_chipsBuilt = true;
        // takeAt() hands the layout item to the caller, hence the delete; spacers have no widget.
        // The chips go by deleteLater(), since the rebuild may come from a click on one of them.
        while (QLayoutItem *item = m_rowLayout->takeAt(0)) {
            if (item->widget()) item->widget()->deleteLater();
            delete item;
        }
        if (p.isUser) m_rowLayout->addStretch(1);
        const QColor other = at80(AppTheme::colors().onPrimary);
        auto *copy = new Chip(QStringLiteral("content_copy"), wanted[0], p.isUser ? at80(Qt::black) : other, m_row);
        connect(copy, &QPushButton::clicked, this, [this] { m_owner->copyMessage(); });
        m_rowLayout->addWidget(copy);
        if (undoable) {
            auto *undo = new Chip(p.isLastMessage ? QStringLiteral("undo") : QStringLiteral("history"), wanted[1],
                                  other, m_row);
            connect(undo, &QPushButton::clicked, this, [this] {
                const QString id = m_owner->messageId();
                if (!id.isEmpty() && m_owner->m_params.onUndoOrBacktrack) m_owner->m_params.onUndoOrBacktrack(id);
            });
            m_rowLayout->addWidget(undo);
        }
        if (undoable && p.onContinue) {
            auto *cont = new Chip(QStringLiteral("play_arrow"), wanted[2], other, m_row);
            connect(cont, &QPushButton::clicked, this, [this] {
                if (m_owner->m_rowOpen) m_owner->toggleActionRow();
                if (m_owner->m_params.onContinue) m_owner->m_params.onContinue();
            });
            m_rowLayout->addWidget(cont);
        }
        if (!p.isUser) m_rowLayout->addStretch(1);
    }

    // slot refers to the content's own member, so the widget made here stays with it. An unwanted
    // avatar is hidden and kept for later; compute() reserves room only for one that is not
    // hidden.
    void setAvatar(AvatarWidget *&slot, bool shown, const QString &avatar) {
        if (!shown) {
            if (slot) slot->hide();
            return;
        }
        if (!slot) {
            slot = new AvatarWidget(avatar, kAvatar, false, true, this);
        } else if (slot->avatar() != avatar) {
            slot->setAvatar(avatar);
        }
        slot->show();
    }

    // Starts from the present height, so a click during the animation turns it round without a
    // jump: closing at 25 runs from 25 to 0. Chips are needed for opening only.
    void openRow(bool open) {
        if (open && !m_chipsBuilt) buildChips();
        m_anim.stop();
        m_anim.setStartValue(m_rowHeight);
        m_anim.setEndValue(open ? kRowHeight : 0);
        m_anim.start();
    }

    // The name's font: the bubble's, bold.
    QFont tagFont() const {
        QFont f = font();
        f.setBold(true);
        return f;
    }

    struct Geometry {
        QRect box, text, tag, row, roleAvatar, maskAvatar;
        int height = 0;
    };

    // Works out the places for a width without moving anything, so heightForWidth() and relayout()
    // share one set of sums. The result depends on the text, the tag's size, the avatars' hidden
    // state and the present row height. At width 400 without avatars the sides leave 368, the 85
    // percent cap gives 340 and the text may take 316; with a role avatar the sides leave 330,
    // which is then the limit.
    Geometry compute(int width) const {
        const ChatBubbleParams &p = m_owner->m_params;
        Geometry g;
        // isHidden() rather than isVisible(): the latter is false while a parent is not shown, and
        // the avatar would get no room.
        const bool roleAvatar = m_roleAvatar && !m_roleAvatar->isHidden();
        const bool maskAvatar = m_maskAvatar && !m_maskAvatar->isHidden();
        const int left = kSide + (roleAvatar ? kAvatar + kGap : 0);
        const int right = width - kSide - (maskAvatar ? kAvatar + kGap : 0);
        const int avail = std::max(40, right - left);
        const int maxBox = std::max(40, std::min(avail, int(width * 0.85)));
        const int textMax = maxBox - 2 * kPad;
        const QSize tagSize = m_tagShown ? m_tag.size() : QSize();
        int textW = m_text->preferredWidth(textMax);
        // The box is at least as wide as the tag needs; the 8 matches the tag's inset on the
        // role's side. A long name cannot push the box past its limit.
        textW = std::max(textW, std::min(textMax, tagSize.width() + 8));
        textW = std::max(textW, 8);
        const int textH = m_text->heightForWidth(textW);
        const int boxW = textW + 2 * kPad;
        const int boxH = std::max(textH, 0) + 2 * kPad;
        const int topMargin = m_tagShown ? kLabelOverlap : 0;
        const int boxX = p.isUser ? right - boxW : left;
        g.box = QRect(boxX, kTop + topMargin, boxW, boxH);
        g.text = QRect(boxX + kPad, g.box.top() + kPad, textW, textH);
        if (m_tagShown) {
            // QRect::right() is the last pixel inside, so the edge is right() + 1. The user's tag
            // ends flush with the box; the role's starts 8 inside.
            const int tagX = p.isUser ? g.box.right() + 1 - tagSize.width() : g.box.left() + 8;
            // The tag's last 4 pixels lie over the box: with a height of 26 it runs from 2 to 28
            // while the box starts at 24.
            g.tag = QRect(tagX, kTop + topMargin - tagSize.height() + 4, tagSize.width(), tagSize.height());
        }
        g.row = QRect(p.isUser ? right - avail : left, g.box.bottom() + 1, avail, m_rowHeight);
        // The avatar's widget is larger than its picture by the shadow margins; shifting it by
        // them puts the picture itself at the side margin and kTop.
        const QMargins sm = AvatarWidget::shadowMargins(true);
        if (roleAvatar)
            g.roleAvatar = QRect(kSide - sm.left(), kTop - sm.top(), kAvatar + sm.left() + sm.right(),
                                 kAvatar + sm.top() + sm.bottom());
        if (maskAvatar)
            g.maskAvatar = QRect(width - kSide - kAvatar - sm.left(), kTop - sm.top(), kAvatar + sm.left() + sm.right(),
                                 kAvatar + sm.top() + sm.bottom());
        // A text 20 high under a tag gives 24 + 44 + 0 + 8 = 76 with the row closed and 116 with
        // it open.
        g.height = g.box.bottom() + 1 + m_rowHeight + kTop;
        return g;
    }

    void relayout() {
        // Nothing is placed before the bubble's owner gives it a size: laying the text out at
        // the default width of a new widget (a few dozen pixels, a word a line) costs more
        // than the real layout.
        if (!m_owner->testAttribute(Qt::WA_Resized)) return;
        const Geometry g = compute(width());
        if (g.box != m_boxRect) {
            update(m_boxRect | g.box); // as a resized box widget would repaint
            m_boxRect = g.box;
        }
        m_text->setGeometry(g.text);
        if (g.tag != m_tagRect) {
            update(m_tagRect | g.tag);
            m_tagRect = g.tag;
        }
        if (m_row) m_row->setGeometry(g.row);
        if (m_roleAvatar && !m_roleAvatar->isHidden()) m_roleAvatar->setGeometry(g.roleAvatar);
        if (m_maskAvatar && !m_maskAvatar->isHidden()) m_maskAvatar->setGeometry(g.maskAvatar);
        // The hover buttons clear of the text and the tag, in the part of the row in sight.
        if (m_bar && !m_bar->isHidden()) m_bar->placeBy({g.box, g.tag, g.text, m_owner->m_params.isUser, 4});
        // Announced only on a change, since an announcement makes the holders lay out again. The
        // content's call reaches its parent, the owner's whatever lays out the bubbles.
        if (g.height != m_lastHeight) {
            m_lastHeight = g.height;
            updateGeometry();
            m_owner->updateGeometry();
        }
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return compute(width).height; }
    QSize sizeHint() const override { return QSize(400, heightForWidth(std::max(1, width()))); }

    // Only the swipeable form has hover buttons. Each button depends on its own callback, and
    // leaving a bubble that has no bar yet does not create one.
    void showHoverButtons(bool show) {
        const bool allowed = m_owner->m_form == Form::Swipeable;
        if (!m_bar && !(show && allowed)) return;
        makeHoverButtons();
        const bool edit = show && allowed && m_owner->m_params.onEdit;
        const bool remove = show && allowed && m_owner->m_params.onDelete;
        m_edit->setVisible(edit);
        m_delete->setVisible(remove);
        m_bar->setVisible(edit || remove);
        // Placed for the buttons it shows now, in the captions' language.
        if (m_bar->isVisible()) {
            // relayout() places a bar only while it is not hidden, so this has to follow
            // setVisible().
            relayout();
            m_bar->raise();
        }
    }

    ChatBubble *m_owner;
    QRect m_boxRect;
    QColor m_ground;
    // Set when the left button goes down on the ground; a release counts only when it comes in the
    // same part.
    bool m_boxPressed = false;
    MarkdownBubbleText *m_text;
    NameTag m_tag;
    bool m_tagShown = false;
    QRect m_tagRect; // empty when no tag shows
    bool m_tagPressed = false;
    QWidget *m_row = nullptr;
    QHBoxLayout *m_rowLayout = nullptr;
    QStringList m_captions;
    bool m_chipsBuilt = false;
    // Runs from 0 to kRowHeight with the animation and is part of the content's height.
    int m_rowHeight = 0;
    // -1 matches no real height, so the first layout is announced.
    int m_lastHeight = -1;
    QVariantAnimation m_anim;
    AvatarWidget *m_roleAvatar = nullptr;
    AvatarWidget *m_maskAvatar = nullptr;
    HoverBar *m_bar = nullptr; // made on the first hover, with its two buttons
    QToolButton *m_edit = nullptr;
    QToolButton *m_delete = nullptr;

protected:
    void paintEvent(QPaintEvent *e) override {
        QPainter p(this);
        BubbleGround::paint(p, m_boxRect, e->rect(), m_ground);
        if (m_tagShown && e->rect().intersects(m_tagRect)) m_tag.paint(p, m_tagRect);
    }
    // Presses on the ground and the name tag are the bubble's; the rest pass on, as they did
    // around the box. The tag lies over the ground's top edge and comes first.
    bool onTag(const QPoint &pos) const { return m_tagShown && m_tagRect.contains(pos); }
    void mousePressEvent(QMouseEvent *e) override {
        const QPoint pos = e->position().toPoint();
        const bool left = e->button() == Qt::LeftButton;
        m_tagPressed = left && onTag(pos);
        m_boxPressed = left && !m_tagPressed && m_boxRect.contains(pos);
        // Any button counts as taken here, though only the left one arms a click. A press
        // elsewhere goes on to the parent.
        e->setAccepted(onTag(pos) || m_boxRect.contains(pos));
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        const QPoint pos = e->position().toPoint();
        const bool left = e->button() == Qt::LeftButton;
        const bool speak = m_tagPressed && left && onTag(pos);
        const bool click = m_boxPressed && left && !onTag(pos) && m_boxRect.contains(pos);
        // Cleared before the callbacks, which may give the bubble another message. The two flags
        // exclude each other, so one release cannot both speak and toggle the row.
        m_tagPressed = m_boxPressed = false;
        e->setAccepted(onTag(pos) || m_boxRect.contains(pos));
        if (speak && m_owner->m_params.onSpeak) m_owner->m_params.onSpeak(m_owner->m_params.message);
        if (click) m_owner->toggleActionRow();
    }
    // The pointing hand over a tag that speaks.
    void mouseMoveEvent(QMouseEvent *e) override {
        const bool hand = m_owner->m_params.onSpeak && onTag(e->position().toPoint());
        if (hand != (cursor().shape() == Qt::PointingHandCursor)) {
            if (hand) setCursor(Qt::PointingHandCursor);
            else unsetCursor();
        }
        e->ignore();
    }
    void resizeEvent(QResizeEvent *) override { relayout(); }
    bool event(QEvent *e) override {
        switch (e->type()) {
        case QEvent::FontChange:
            // The style sheet's font arrives when the bubble is polished.
            if (m_tag.setFont(tagFont())) relayout();
            break;
        // Sent when a child, such as the text, reports a new size; without a QLayout the content
        // has to react itself.
        case QEvent::LayoutRequest: relayout(); break;
        case QEvent::Enter: showHoverButtons(true); break;
        case QEvent::Leave: showHoverButtons(false); break;
        default: break;
        }
        return QWidget::event(e);
    }
    void contextMenuEvent(QContextMenuEvent *e) override {
        QMenu menu(this);
        // An entry acts only on the message the menu opened on (a list may reuse the bubble).
        const QString shownId = m_owner->messageId();
        for (const QString &entry : m_owner->contextMenuEntries()) {
            menu.addAction(entry, this, [this, entry, shownId] {
                if (m_owner->messageId() == shownId) m_owner->triggerContextEntry(entry);
            });
        }
        // exec() runs an event loop of its own until the menu closes, so the parameters can change
        // under it; that is why the entries compare the id.
        menu.exec(e->globalPos());
    }
};

ChatBubble::ChatBubble(const ChatBubbleParams &params, QWidget *parent) : QWidget(parent), m_params(params) {
    // Read before build(), because apply() decides the synced badge by it.
    m_cloudSyncEnabled = cloudSyncEnabled();
    setFocusPolicy(Qt::ClickFocus);
    build();
}

ChatBubble::~ChatBubble() = default;

void ChatBubble::build() {
    // Simple wins over the callbacks: a pending reply gets no swipe row even when it could be
    // edited. One callback of the two is enough for the swipeable form.
    const Form form = (m_params.isSystem || m_params.isPending)  ? Form::Simple
                      : (!m_params.onEdit && !m_params.onDelete) ? Form::Plain
                                                                 : Form::Swipeable;
    // Same form: the content takes the new parameters in place and an open action row stays open;
    // a simple box goes on to be refilled below.
    if (m_root && form == m_form) {
        if (m_content) m_content->apply();
        if (form == Form::Simple && m_simpleBox) {
            // Refreshed below.
        } else {
            return;
        }
    }
    if (m_root && form != m_form) {
        m_root->hide();
        // Deleted later, as build() may run inside a callback from one of these widgets. The
        // pointers are cleared together, since the accessors tell the form by them, and the new
        // content starts with its row closed.
        m_root->deleteLater();
        m_root = nullptr;
        m_content = nullptr;
        m_swipe = nullptr;
        m_simpleBox = nullptr;
        m_simpleText = nullptr;
        m_simpleSpinner = nullptr;
        m_rowOpen = false;
    }
    m_form = form;
    if (form == Form::Simple) {
        if (!m_root) {
            auto *box = new Box(this);
            auto *layout = new QVBoxLayout(box);
            layout->setContentsMargins(kPad, kPad, kPad, kPad);
            m_simpleBox = box;
            m_root = box;
            box->show();
        }
        auto *box = static_cast<Box *>(m_simpleBox.data());
        box->color = BubbleRules::simpleBackground(m_params.appearance, m_params.isSystem);
        QLayout *layout = box->layout();
        // The old text or spinner goes at once from sight and from the accessors below; it
        // is deleted later (this may run inside one of its own events).
        while (QLayoutItem *item = layout->takeAt(0)) {
            if (item->widget()) {
                item->widget()->hide();
                item->widget()->deleteLater();
            }
            delete item;
        }
        m_simpleText = nullptr;
        m_simpleSpinner = nullptr;
        // A message both system and pending shows its text; the spinner is for replies alone.
        if (m_params.isPending && !m_params.isSystem) {
            m_simpleSpinner = new Spinner(20, 2, Qt::white, box);
            layout->addWidget(m_simpleSpinner);
        } else {
            m_simpleText = new MarkdownBubbleText(box);
            m_simpleText->setOptions(optionsFor(m_params));
            m_simpleText->setContent(shownText(m_params.message));
            layout->addWidget(m_simpleText);
        }
        box->update();
        // Called by hand: the box's width follows its content, and the bubble's own size need not
        // change, so no resize event would come.
        resizeEvent(nullptr);
        updateGeometry();
        return;
    }
    m_content = new Content(this);
    if (form == Form::Swipeable) {
        m_swipe = new SwipeRow(m_content, this);
        // Makes one side's ground behind the swiped bubble: a circle of 44 with an icon of 24 in
        // its middle, (44 - 24) / 2 = 10 from the edge. The stretch holds it to the left or right.
        auto background = [](const QColor &circle, const QString &icon, const QColor &iconColor, bool left) {
            auto *w = new QWidget;
            auto *row = new QHBoxLayout(w);
            row->setContentsMargins(24, 0, 24, 0);
            auto *label = new QLabel(w);
            // Drawn once per look: every bubble of a chat shows the same two.
            static QHash<QString, QPixmap> drawn;
            // Both colours are in the key, so a new theme gets a picture of its own instead of the
            // old one.
            const QString key = circle.name(QColor::HexArgb) + icon + iconColor.name(QColor::HexArgb);
            auto it = drawn.find(key);
            if (it == drawn.end()) {
                QPixmap pm(44, 44);
                // A new QPixmap has undefined content, so it is cleared before drawing.
                pm.fill(Qt::transparent);
                QPainter p(&pm);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(circle);
                p.drawEllipse(0, 0, 44, 44);
                AppIcons::material(icon, iconColor, 24).paint(&p, QRect(10, 10, 24, 24));
                p.end();
                it = drawn.insert(key, pm);
            }
            label->setPixmap(*it);
            if (!left) row->addStretch(1);
            row->addWidget(label);
            if (left) row->addStretch(1);
            return w;
        };
        // Handed over as a function, not as widgets: the theme's colour is read when it is called.
        // The helper is captured by value, as the local one ends with build().
        m_swipe->setBackgrounds([background] {
            return std::pair(background(QColor(0x8B, 0, 0), QStringLiteral("delete"), Qt::white, true),
                             background(Qt::black, QStringLiteral("edit"), AppTheme::colors().primary, false));
        });
        // The guard makes these callbacks do nothing once the bubble is gone.
        QPointer<ChatBubble> guard(this);
        m_swipe->setConfirm([guard](SwipeRow::Direction d, std::function<void(bool)> answer) {
            if (!guard) return;
            // EndToStart edits at once; the other direction asks first and passes the dialog's
            // answer back to the swipe row.
            if (d == SwipeRow::Direction::EndToStart) {
                if (guard->m_params.onEdit) guard->m_params.onEdit(guard->m_params.message);
                answer(false); // editing never removes the bubble
                return;
            }
            confirmDelete(guard, std::move(answer));
        });
        m_swipe->setOnDismissed([guard](SwipeRow::Direction d) {
            if (guard && d == SwipeRow::Direction::StartToEnd && guard->m_params.onDelete) {
                guard->hide();
                guard->m_params.onDelete(guard->m_params.message);
            }
        });
        m_root = m_swipe;
    } else {
        m_root = m_content;
    }
    m_content->apply();
    // Sized before it shows: Qt sizes a child shown without a size to its size hint, which
    // would lay the text out at the bubble's default width.
    m_root->setGeometry(rect());
    m_root->show();
    resizeEvent(nullptr);
    updateGeometry();
}

// Leaves the sync preference as it was read and, while the form stays, an open row open; a bubble
// that goes to another message needs recycle().
void ChatBubble::setParams(const ChatBubbleParams &params) {
    m_params = params;
    build();
}

bool ChatBubble::recycle(const ChatBubbleParams &params) {
    // A bubble whose swipe row has not settled is refused and stays unchanged, so the caller must
    // test the answer.
    if (m_swipe && !m_swipe->isSettled()) return false;
    m_cloudSyncEnabled = cloudSyncEnabled();
    m_rowOpen = false;
    // Cleared before setParams(), because apply() keeps the row and the captions it finds.
    if (m_content) m_content->clear();
    setParams(params);
    return true;
}

MarkdownBubbleText *ChatBubble::text() const {
    if (m_content) return m_content->m_text;
    return m_simpleBox ? m_simpleText.data() : nullptr;
}
QWidget *ChatBubble::bubbleSurface() const {
    return m_content ? static_cast<QWidget *>(m_content) : m_simpleBox.data();
}
QRect ChatBubble::bubbleRect() const {
    if (m_content) return m_content->m_boxRect;
    return m_simpleBox ? m_simpleBox->rect() : QRect();
}
bool ChatBubble::showsSpinner() const { return m_simpleBox && m_simpleSpinner; }
bool ChatBubble::hasNameLabel() const { return m_content && m_content->m_tagShown; }
QString ChatBubble::nameLabelText() const { return hasNameLabel() ? m_content->m_tag.name() : QString(); }
bool ChatBubble::hasSyncedBadge() const { return hasNameLabel() && m_content->m_tag.synced(); }
bool ChatBubble::hasVoiceBadge() const { return hasNameLabel() && m_content->m_tag.voice(); }
QRect ChatBubble::nameLabelRect() const { return hasNameLabel() ? m_content->m_tagRect : QRect(); }
QFont ChatBubble::nameLabelFont() const { return m_content ? m_content->tagFont() : QFont(); }
// Makes the row when there is none yet, hidden and without chips.
QWidget *ChatBubble::actionRow() const { return m_content ? m_content->row() : nullptr; }
QStringList ChatBubble::actionCaptions() const { return m_content ? m_content->m_captions : QStringList(); }

QWidget *ChatBubble::actionChip(const QString &caption) const {
    if (!m_content) return nullptr;
    // Builds the chips without opening the row, so a chip can be found in a closed bubble.
    if (!m_content->m_chipsBuilt) m_content->buildChips();
    for (auto *b : m_content->row()->findChildren<QPushButton *>()) {
        if (b->text() == caption) return b;
    }
    return nullptr;
}

QList<QWidget *> ChatBubble::hoverButtons() const {
    if (!m_content || !m_content->m_bar || m_content->m_bar->isHidden()) return {};
    QList<QWidget *> out;
    if (!m_content->m_edit->isHidden()) out << m_content->m_edit;
    if (!m_content->m_delete->isHidden()) out << m_content->m_delete;
    return out;
}

// A numeric id comes back as text, 42 as "42"; a missing or null one gives an empty text, on which
// undo does nothing.
QString ChatBubble::messageId() const {
    const auto it = m_params.message.find("id");
    if (it == m_params.message.end() || it->is_null()) return QString();
    return it->is_string() ? toQString(it->get_ref<const std::string &>()) : dumpJson(*it);
}

void ChatBubble::toggleActionRow() {
    if (m_form == Form::Simple || !m_content) return;
    // The state flips at once while the height follows over 300 ms, so m_rowOpen says where the
    // row is heading.
    m_rowOpen = !m_rowOpen;
    m_content->openRow(m_rowOpen);
    if (!m_rowOpen) return;
    // Once the row has grown, make sure it can be seen.
    QPointer<ChatBubble> guard(this);
    auto reveal = [guard] {
        if (!guard || !guard->m_rowOpen || guard->isActionRowFullyVisible()) return;
        if (LazyRowList *list = LazyRowList::enclosing(guard)) list->ensureVisible(guard->actionRow(), 0.9, 250);
    };
    // 320 ms is a little more than the animation's 300, so the row normally has its full height by
    // then.
    QTimer::singleShot(320, this, [guard, reveal] {
        if (!guard || !guard->m_rowOpen || !guard->m_content) return;
        // A busy event loop can run this before the row's last growth step; a row still
        // growing counts as visible, so the check waits for its full height.
        if (guard->m_content->m_anim.state() == QAbstractAnimation::Running) {
            // One reveal for this opening: the connection goes after its first signal, or later
            // animations would scroll as well.
            QObject::connect(&guard->m_content->m_anim, &QAbstractAnimation::finished, guard, reveal,
                             Qt::SingleShotConnection);
            return;
        }
        reveal();
    });
}

bool ChatBubble::isActionRowFullyVisible() const {
    QWidget *row = actionRow();
    if (!row) return true;
    LazyRowList *list = LazyRowList::enclosing(this);
    // Outside a list the answer is false; reveal() then finds no list either and does nothing.
    if (!list) return false;
    return list->isFullyVisible(row);
}

QStringList ChatBubble::contextMenuEntries() const {
    QStringList entries;
    // A pending reply offers nothing and a system message only its text. The other forms offer the
    // chips' actions plus edit and delete.
    if (m_form == Form::Simple) {
        if (m_params.isSystem) entries << L("复制", "Copy");
        return entries;
    }
    entries << L("复制", "Copy");
    if (m_params.onEdit) entries << L("编辑", "Edit");
    if (m_params.onDelete) entries << L("删除", "Delete");
    if (!m_params.isUser && m_params.onUndoOrBacktrack) {
        entries << (m_params.isLastMessage ? L("撤销", "Undo") : L("回溯", "Backtrack"));
        if (m_params.onContinue) entries << L("继续", "Continue");
    }
    return entries;
}

void ChatBubble::triggerContextEntry(const QString &entry) {
    // Entries are told apart by their caption in the present language, so the text passed in has
    // to come from contextMenuEntries() in that language. Callbacks are tested again, as they can
    // change while a menu is open.
    if (entry == L("复制", "Copy")) copyMessage();
    else if (entry == L("编辑", "Edit") && m_params.onEdit) m_params.onEdit(m_params.message);
    else if (entry == L("删除", "Delete") && m_params.onDelete) askDelete();
    else if ((entry == L("撤销", "Undo") || entry == L("回溯", "Backtrack")) && m_params.onUndoOrBacktrack) {
        const QString id = messageId();
        if (!id.isEmpty()) m_params.onUndoOrBacktrack(id);
    } else if (entry == L("继续", "Continue") && m_params.onContinue) {
        if (m_rowOpen) toggleActionRow();
        m_params.onContinue();
    }
}

void ChatBubble::copyMessage() {
    // Takes the stored text, without the unfinished marker that shownText() adds.
    Clipboard::instance().setText(textOf(m_params.message, "content"));
    ToastUtils::showInfo(L("已复制到剪贴板", "Copy to clipboard success"));
}

void ChatBubble::askDelete() {
    QPointer<ChatBubble> guard(this);
    // The message asked about: by the answer the bubble may show another one (a list reuses it).
    const Json message = m_params.message;
    confirmDelete(this, [guard, message](bool yes) {
        if (guard && yes && guard->m_params.onDelete) guard->m_params.onDelete(message);
    });
}

void ChatBubble::confirmDelete(QWidget *parent, std::function<void(bool)> answer) {
    QDialog *dialog = DialogAwait::makeQuestion(
        parent ? parent->window() : nullptr, QStringLiteral("confirmDeleteDialog"), L("确认删除", "Confirm Delete"),
        L("确定要删除这条消息吗？", "Are you sure you want to delete this message?"), L("取消", "Cancel"),
        L("确定", "Confirm"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(answer));
    QObject::connect(dialog, &QDialog::finished, dialog, [shared](int result) {
        // Taken out before it is called, so it is answered at most once. The shared pointer lets
        // the lambda, whose captures are constant, empty it. Closing the dialog in another way
        // than by confirming answers false.
        if (*shared) std::exchange(*shared, nullptr)(result == QDialog::Accepted);
    });
    dialog->open();
}

int ChatBubble::heightForWidth(int width) const {
    if (m_form == Form::Simple && m_simpleBox) {
        // 85 percent or the side margins, whichever is narrower: 340 at width 400, but 168 and not
        // 170 at width 200.
        const int boxW = std::min(int(width * 0.85), width - 2 * kSide);
        return kTop + m_simpleBox->heightForWidth(boxW) + kTop;
    }
    if (m_swipe) return m_swipe->heightForWidth(width);
    return m_content ? m_content->heightForWidth(width) : 0;
}

QSize ChatBubble::sizeHint() const { return QSize(400, heightForWidth(std::max(1, width()))); }

// Also called with nullptr from build() and event(), so the event must not be read.
void ChatBubble::resizeEvent(QResizeEvent *) {
    if (!m_root || !testAttribute(Qt::WA_Resized)) return; // not sized by its owner yet
    if (m_form == Form::Simple && m_simpleBox) {
        const int maxW = std::min(int(width() * 0.85), width() - 2 * kSide);
        int w = maxW;
        // The box hugs its text up to maxW; 44, the spinner's 20 and two paddings, is the least.
        if (MarkdownBubbleText *t = m_simpleText) w = std::min(maxW, t->preferredWidth(maxW - 2 * kPad) + 2 * kPad);
        else w = 20 + 2 * kPad;
        w = std::max(w, 20 + 2 * kPad);
        m_simpleBox->setGeometry(kSide, kTop, w, m_simpleBox->heightForWidth(w));
        return;
    }
    m_root->setGeometry(rect());
}

bool ChatBubble::event(QEvent *e) {
    // The bubble has no QLayout: a child's new size arrives as this event, and the bubble places
    // its root again and tells its own parent.
    if (e->type() == QEvent::LayoutRequest) {
        resizeEvent(nullptr);
        updateGeometry();
    }
    return QWidget::event(e);
}
