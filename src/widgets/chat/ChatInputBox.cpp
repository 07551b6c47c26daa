/*
 * Shows the input area of a chat and turns clicks, keys and holds into callbacks to its owner. The
 * owner hands over callbacks through setCallbacks and a complete state through setState; both end
 * in refresh, which derives visibility, icons and tooltips from m_state, m_cb and the typed text,
 * then rebuilds the chips and suggestions if their lists changed. Typing takes the same path once
 * fitText has sized the field. In concise mode one quick button stands in for the three left
 * buttons, and its chosen action is shared by the boxes of the process and kept in Preferences.
 */
#include "widgets/chat/ChatInputBox.h"

#include "l10n/L.h"
#include "platform/Preferences.h"
#include "utils/filters/TextChars.h"
#include "widgets/chat/InputRowFrame.h"
#include "widgets/chat/ProcessingBorderOverlay.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/images/ImageCache.h"
#include "widgets/images/ImageLoader.h"
#include "widgets/input/SendKeys.h"
#include "widgets/progress/Spinner.h"
#include "widgets/toast/ToastUtils.h"

#include <QAbstractTextDocumentLayout>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {
// Preference that holds the id of the quick action (such as "image"), not its index: the index
// depends on which actions are on offer at the moment.
const QString kPrefKey = QStringLiteral("concise_left_action_id");

// The action on the quick button. The id decides what a press runs; the index is its place in
// availableQuickIds() when it was last chosen and serves only as the starting point for
// cycleQuick.
struct QuickState {
    int index = 0;
    QString id = QStringLiteral("more");
    // Set as soon as the read of the preference is scheduled, so later refreshes do not schedule
    // another.
    bool loaded = false;
};
// A function-local static, so the boxes of the process share one choice and it is built on first
// use. There is no lock: it is meant for the GUI thread, like the widgets that use it.
QuickState &quick() {
    static QuickState state;
    return state;
}

// The object name is more than a label: button() finds the button by it.
QToolButton *makeButton(const QString &name, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setMinimumSize(40, 40);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 8px; background: transparent; }"));
    return b;
}
// Inactive buttons are not disabled; "active" is a property that the click handlers check for
// themselves, so the button still gets hover events and can show a tooltip with the reason. Active
// and dimmed are separate inputs because they can differ: the quick button is dimmed during a
// request and yet still reacts.
void styleButton(QToolButton *b, const QString &icon, int size, bool shown, bool active, bool dimmed) {
    b->setVisible(shown);
    b->setProperty("active", active);
    b->setProperty("dimmed", dimmed);
    const QColor colour = dimmed ? QColor(255, 255, 255, 128) : QColor(Qt::white);
    const QIcon i = AppIcons::material(icon, colour, size);
    QIcon both;
    both.addPixmap(i.pixmap(size, size), QIcon::Normal);
    // The same pixmap for the disabled mode keeps Qt from deriving its own greyed version, so the
    // colour chosen above is the one that shows.
    both.addPixmap(i.pixmap(size, size), QIcon::Disabled);
    b->setIcon(both);
    b->setIconSize(QSize(size, size));
}

// A picture chip: 80 x 80, rounded, with its remove button.
class PictureChip : public QWidget {
public:
    // The reference is one of three kinds: an inline data URI, decoded here; an http address,
    // taken from the cache or loaded in the background; or otherwise a file path, read at once. A
    // null image at the end of any of these marks the chip as failed.
    PictureChip(const QString &ref, std::function<void()> onRemove, QWidget *parent)
        : QWidget(parent), m_onRemove(std::move(onRemove)) {
        setFixedSize(80, 80);
        if (ref.startsWith(QLatin1String("data:image/"))) {
            // Without a comma indexOf gives -1 and mid(0) passes the whole reference on; its ':'
            // is no Base64 character, so decoding aborts and the chip shows the error icon.
            const qsizetype comma = ref.indexOf(QLatin1Char(','));
            const auto bytes = QByteArray::fromBase64Encoding(ref.mid(comma + 1).toLatin1(),
                                                              QByteArray::AbortOnBase64DecodingErrors);
            if (bytes) {
                const QString key = ImageCache::inlineKey(ref);
                // Chips are built anew whenever the list of pictures changes, so the decoded image
                // is looked up first and a picture that stays in the list need not be decoded
                // again.
                m_image = ImageCache::find(key);
                if (m_image.isNull()) {
                    m_image = ImageCache::decode(*bytes);
                    ImageCache::insert(key, m_image);
                }
            }
            m_failed = m_image.isNull();
        } else if (ref.startsWith(QLatin1String("http"))) {
            m_image = ImageLoader::instance().cached(ref);
            if (m_image.isNull()) {
                m_loading = true;
                // Until the result arrives m_image is null and m_failed is false, so paintEvent
                // draws only the dark ground and the remove button. The update() is needed because
                // nothing else repaints the chip then.
                ImageLoader::instance().load(ref, this, [this](const QImage &img) {
                    m_loading = false;
                    m_image = img;
                    m_failed = img.isNull();
                    update();
                });
            }
        } else {
            m_image = ImageCache::loadFile(ref);
            m_failed = m_image.isNull();
        }
    }
    bool failed() const { return m_failed; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(clip, QColor(0, 0, 0, int(0.3 * 255)));
        if (m_failed) {
            p.fillPath(clip, QColor(158, 158, 158));
            AppIcons::material(QStringLiteral("error"), Qt::white, 24).paint(&p, QRect(28, 28, 24, 24));
        } else if (!m_image.isNull()) {
            p.save();
            p.setClipPath(clip);
            // The image is scaled to cover the square and then centred. A 320 x 160 picture
            // becomes 160 x 80 and is drawn at x = (80 - 160) / 2 = -40, so the clip cuts 40 px
            // from each side.
            const QImage scaled = m_image.scaled(80, 80, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            p.drawImage(QPoint((80 - scaled.width()) / 2, (80 - scaled.height()) / 2), scaled);
            p.restore();
        }
        // Remove button: a red circle 4 px from the top right corner.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::red);
        p.drawEllipse(removeRect());
        AppIcons::material(QStringLiteral("close"), Qt::white, 14).paint(&p, removeRect().adjusted(3, 3, -3, -3));
    }
    // The callback comes last: it may lead to refreshChips replacing this very chip. That uses
    // deleteLater, so the object outlives this handler.
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton && removeRect().contains(e->position().toPoint()) && m_onRemove) m_onRemove();
    }

private:
    // Shared by painting and hit testing so that the two agree. At the fixed width of 80 it starts
    // at x = 56, y = 4; the 3 px inset in paintEvent leaves 14 px for the icon.
    QRect removeRect() const { return QRect(width() - 4 - 20, 4, 20, 20); }
    QImage m_image;
    bool m_loading = false;
    bool m_failed = false;
    std::function<void()> m_onRemove;
};

// One reply suggestion.
class SuggestionView : public QWidget {
public:
    // An empty text makes a placeholder with a spinner. It gets no hand cursor, and the mouse
    // handlers ignore it.
    SuggestionView(const QString &text, QWidget *parent) : QWidget(parent), m_text(text) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        if (text.isEmpty()) {
            row->addWidget(new Spinner(20, 2, Qt::white, this));
            row->addStretch(1);
        } else {
            auto *label = new QLabel(text, this);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            QFont f = label->font();
            f.setPixelSize(16);
            label->setFont(f);
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, Qt::white);
            label->setPalette(pal);
            row->addWidget(label, 1);
            setCursor(Qt::PointingHandCursor);
        }
        // The hold fires while the button is still down. m_held then tells the release that
        // follows that the press is already used up, so one gesture does not count as both a hold
        // and a tap.
        m_hold.setSingleShot(true);
        m_hold.setInterval(ChatInputBox::kLongPressMs);
        QObject::connect(&m_hold, &QTimer::timeout, this, [this] {
            m_held = true;
            if (onLongPress) onLongPress();
        });
    }
    QString text() const { return m_text; }
    // Set by the owner after construction; either may stay empty, and each is checked before it is
    // called.
    std::function<void()> onTap, onLongPress;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0, 0, 0, int(0.6 * 255)));
        p.setPen(QPen(QColor(255, 255, 255, int(0.2 * 255)), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    void mousePressEvent(QMouseEvent *e) override {
        if (m_text.isEmpty()) return;
        if (e->button() == Qt::LeftButton) {
            m_held = false;
            m_hold.start();
        } else if (e->button() == Qt::RightButton && onLongPress) {
            onLongPress(); // the desktop's long press
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (m_text.isEmpty() || e->button() != Qt::LeftButton) return;
        // A tap needs a timer that is still running: it has stopped if the hold has fired, or if
        // no left press started it. Leaving the view before the release also cancels the tap.
        const bool wasHeld = m_held || !m_hold.isActive();
        m_hold.stop();
        if (!wasHeld && rect().contains(e->position().toPoint()) && onTap) onTap();
    }

private:
    QString m_text;
    QTimer m_hold;
    bool m_held = false;
};

} // namespace

// Builds the column from top to bottom: picture chips, input row, suggestions, key hint. The
// signals read m_state and m_cb when they fire, so the box can be built before the owner sets
// either. The closing fitText and refresh give it a valid look for the default state.
ChatInputBox::ChatInputBox(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatInputBox"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(8, 8, 8, 12);
    m_column->setSpacing(0);

    m_chipArea = new QScrollArea(this);
    m_chipArea->setFrameShape(QFrame::NoFrame);
    m_chipArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The chip height of 80 plus the 8 px bottom margin of m_chipLayout, which leaves room between
    // the chips and the row.
    m_chipArea->setFixedHeight(80 + 8);
    m_chipArea->setAutoFillBackground(false);
    m_chipArea->viewport()->setAutoFillBackground(false);
    m_chips = new QWidget(m_chipArea);
    m_chipLayout = new QHBoxLayout(m_chips);
    m_chipLayout->setContentsMargins(0, 0, 0, 8);
    m_chipLayout->setSpacing(8);
    m_chipArea->setWidget(m_chips);
    m_chipArea->setWidgetResizable(true);
    m_chipArea->hide();
    m_column->addWidget(m_chipArea);

    m_row = new InputRowFrame(this);
    m_row->setObjectName(QStringLiteral("inputRow"));
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(8, 0, 8, 0);
    m_rowLayout->setSpacing(0);
    m_newTopic = makeButton(QStringLiteral("newTopic"), m_row);
    m_regenerate = makeButton(QStringLiteral("regenerate"), m_row);
    m_pictures = makeButton(QStringLiteral("pictures"), m_row);
    m_quick = makeButton(QStringLiteral("quick"), m_row);
    m_edit = new QPlainTextEdit(m_row);
    m_edit->setObjectName(QStringLiteral("inputText"));
    InputRowFrame::styleField(m_edit);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->document()->setDocumentMargin(0);
    // Keys reach the owner through SendKeys and not through the send button, so its handler has to
    // ask canSendNow() itself.
    m_keys = new SendKeys(m_edit);
    connect(m_keys, &SendKeys::sendPressed, this, [this] {
        if (canSendNow() && m_cb.onSend) m_cb.onSend();
    });
    // canSendNow() depends on whether an input method is composing, which can change without a
    // textChanged, so the send button is refreshed here as well.
    connect(m_keys, &SendKeys::composingChanged, this, [this] { refresh(); });
    m_send = makeButton(QStringLiteral("send"), m_row);
    m_suggest = makeButton(QStringLiteral("suggest"), m_row);
    // Bottom alignment keeps the buttons beside the last line when the field grows to several
    // lines.
    for (QWidget *w : {static_cast<QWidget *>(m_newTopic), static_cast<QWidget *>(m_regenerate),
                       static_cast<QWidget *>(m_pictures), static_cast<QWidget *>(m_quick)})
        m_rowLayout->addWidget(w, 0, Qt::AlignBottom);
    m_rowLayout->addWidget(m_edit, 1, Qt::AlignVCenter);
    m_rowLayout->addWidget(m_send, 0, Qt::AlignBottom);
    m_rowLayout->addWidget(m_suggest, 0, Qt::AlignBottom);
    m_column->addWidget(m_row);
    // The ring lies over the row and is in no layout, so refresh and resizeEvent have to set its
    // geometry by hand.
    m_ring = new ProcessingBorderOverlay(8, m_row);
    m_ring->hide();

    m_suggestArea = new QWidget(this);
    m_suggestLayout = new QVBoxLayout(m_suggestArea);
    m_suggestLayout->setContentsMargins(0, 8, 0, 0);
    m_suggestLayout->setSpacing(8);
    // Starts closed, with height 0 and opacity 0. The maximum height is also what setState reads
    // back as the position of the animation, so the two must keep the same scale of 120 px.
    m_suggestArea->setMaximumHeight(0);
    auto *fade = new QGraphicsOpacityEffect(m_suggestArea);
    fade->setOpacity(0);
    m_suggestArea->setGraphicsEffect(fade);
    m_column->addWidget(m_suggestArea);
    // The keys of the field, in the space under the box.
    m_hint = new QLabel(SendKeys::hint(), this);
    m_hint->setObjectName(QStringLiteral("sendHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setFixedHeight(24);
    m_hint->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,150); background: transparent; }"));
    QFont hintFont = m_hint->font();
    hintFont.setPixelSize(12);
    m_hint->setFont(hintFont);
    m_column->addWidget(m_hint);
    m_suggestAnim.setDuration(300);
    m_suggestAnim.setEasingCurve(QEasingCurve::InOutCubic);
    // One value from 0 to 1 drives both height and opacity: at 0.5 the area may be 60 px high and
    // is half opaque.
    connect(&m_suggestAnim, &QVariantAnimation::valueChanged, this, [this, fade](const QVariant &v) {
        const qreal t = v.toReal();
        m_suggestArea->setMaximumHeight(int(std::lround(t * 120)));
        fade->setOpacity(t);
    });

    connect(m_newTopic, &QToolButton::clicked, this, [this] {
        // This button starts a topic without a title; only the quick action asks for one first.
        if (m_newTopic->property("active").toBool() && m_cb.onNewTopic) m_cb.onNewTopic(std::nullopt);
    });
    connect(m_regenerate, &QToolButton::clicked, this, [this] {
        if (m_regenerate->property("active").toBool() && m_cb.onRegenerate) m_cb.onRegenerate();
    });
    connect(m_pictures, &QToolButton::clicked, this, [this] {
        if (m_pictures->property("active").toBool() && m_cb.onPickImages) m_cb.onPickImages();
    });
    connect(m_send, &QToolButton::clicked, this, [this] {
        if (!m_send->property("active").toBool()) return;
        // The same button sends or stops. refresh sets "stop" and "active" together, so the click
        // does what the icon showed.
        if (m_send->property("stop").toBool()) {
            if (m_cb.onStop) m_cb.onStop();
        } else if (m_cb.onSend) {
            m_cb.onSend();
        }
    });
    connect(m_suggest, &QToolButton::clicked, this, [this] {
        if (m_suggest->property("active").toBool() && m_cb.onSuggest) m_cb.onSuggest();
    });
    // The owner is told last, after the field has its new height and the buttons match the new
    // text, so a setState from the callback finds the box up to date.
    connect(m_edit, &QPlainTextEdit::textChanged, this, [this] {
        fitText();
        refresh();
        if (m_cb.onTextEdited) m_cb.onTextEdited(text());
    });
    // The lines change without an edit too: the field laid out at another width (the row's
    // buttons change with a request), a block laid out after its text was set. Fitted on the
    // next pass, never from inside the field's own paint.
    connect(m_edit->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ChatInputBox::fitText, Qt::QueuedConnection);
    m_edit->installEventFilter(this);
    // The filter takes over left presses of the quick button to tell a tap from a hold, which is
    // why no clicked handler is connected for it.
    m_quick->installEventFilter(this);
    m_quick->setContextMenuPolicy(Qt::CustomContextMenu);
    // Right click lists the actions on offer. Picking one only puts it on the button; it does not
    // run it.
    connect(m_quick, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        if (m_state.busy) return;
        QMenu menu(this);
        for (const QString &id : availableQuickIds())
            menu.addAction(AppIcons::material(iconForId(id), Qt::white, 18), labelForId(id), this,
                           [this, id] { chooseQuick(id); });
        menu.exec(m_quick->mapToGlobal(at));
    });
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    // m_longPressFired makes the release that ends this hold do nothing, otherwise it would also
    // run the action just switched to.
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        m_longPressFired = true;
        cycleQuick();
    });
    m_edit->setPlaceholderText(L("输入消息...", "Input message..."));
    fitText();
    refresh();
}

ChatInputBox::~ChatInputBox() = default;

QString ChatInputBox::text() const { return m_edit->toPlainText(); }

// Missing callbacks make buttons inactive and take actions out of the quick list, so a new set
// needs a refresh.
void ChatInputBox::setCallbacks(ChatInputBoxCallbacks callbacks) {
    m_cb = std::move(callbacks);
    refresh();
}

// Replaces the whole state, so the caller must fill in every field and not just what changed. The
// earlier visibility is saved before the assignment because the animation below compares against
// it.
void ChatInputBox::setState(const ChatInputBoxState &state) {
    const bool suggestionsShown = m_state.suggestionsVisible;
    m_state = state;
    // An animation already heading for the right end is left alone; restarting it at each state
    // would stretch the 300 ms. A change of direction, or a resting area at the wrong height, gets
    // through.
    if (state.suggestionsVisible != suggestionsShown || m_suggestAnim.state() != QAbstractAnimation::Running) {
        const qreal target = state.suggestionsVisible ? 1.0 : 0.0;
        // Starts from where the area is now, so a reversal does not jump: closing at 60 px begins
        // at 60 / 120 = 0.5 and runs to 0.
        const qreal current = m_suggestArea->maximumHeight() / 120.0;
        if (std::abs(current - target) > 1e-6) {
            m_suggestAnim.stop();
            m_suggestAnim.setStartValue(current);
            m_suggestAnim.setEndValue(target);
            m_suggestAnim.start();
        }
    }
    refresh();
}

// Looks up by object name, hidden buttons included; an unknown name gives nullptr.
QToolButton *ChatInputBox::button(const QString &name) const {
    for (QToolButton *b : {m_newTopic, m_regenerate, m_pictures, m_quick, m_send, m_suggest}) {
        if (b->objectName() == name) return b;
    }
    return nullptr;
}

QList<QWidget *> ChatInputBox::suggestionViews() const {
    QList<QWidget *> out;
    for (int i = 0; i < m_suggestLayout->count(); ++i) {
        if (QWidget *w = m_suggestLayout->itemAt(i)->widget()) out << w;
    }
    return out;
}

// The trailing stretch is a layout item without a widget and is skipped. Replaced chips have left
// the layout before their deferred deletion, so they do not appear here either.
QList<QWidget *> ChatInputBox::pictureChips() const {
    QList<QWidget *> out;
    for (int i = 0; i < m_chipLayout->count(); ++i) {
        if (QWidget *w = m_chipLayout->itemAt(i)->widget()) out << w;
    }
    return out;
}

// Text of only whitespace counts as empty, but pictures can go without text: "  " with one picture
// may be sent, "  " alone may not. While an input method composes, Enter belongs to it and the
// text is not final.
bool ChatInputBox::canSendNow() const {
    return !m_state.busy && !m_state.requestRunning && !m_keys->isComposing() &&
           !(trimText(text()).isEmpty() && m_state.imageRefs.isEmpty());
}

// Shared by the button, the quick list and, through that list, the entry of the "more" menu, so
// the three agree on when a rewrite is possible.
bool ChatInputBox::regenerateActive() const {
    return m_state.messageTotal >= 2 && bool(m_cb.onRegenerate) && !m_state.busy && !m_state.requestRunning;
}

// The order is the one cycleQuick steps through and the context menu shows. "more" comes first
// without a condition, so the list is never empty and index 0 is valid. With only pictures
// possible the result is {"more", "image"}.
QStringList ChatInputBox::availableQuickIds() const {
    const ChatInputBoxState &s = m_state;
    QStringList ids{QStringLiteral("more")};
    if (s.visionAvailable && !s.busy && m_cb.onPickImages) ids << QStringLiteral("image");
    if (s.newTopicSwitch && !s.busy && !s.noMessages && s.messageTotal > 0 && m_cb.onNewTopic)
        ids << QStringLiteral("new_topic");
    if (regenerateActive()) ids << QStringLiteral("regenerate");
    // Unlike canSendNow(), this does not trim: a single typed space already takes the suggestions
    // off the list.
    if (!s.busy && !s.suggestionsGenerating && s.rolePlaySwitch && text().isEmpty() && s.imageRefs.isEmpty() &&
        !s.noMessages && m_cb.onSuggest)
        ids << QStringLiteral("suggestions");
    return ids;
}

// Any id not named here, "more" among them, gets the last label; iconForId falls back the same
// way. A new id needs an entry in both, in runQuick and in availableQuickIds.
QString ChatInputBox::labelForId(const QString &id) {
    if (id == QLatin1String("image")) return L("选择图片", "Select image");
    if (id == QLatin1String("new_topic")) return L("新话题", "New topic");
    if (id == QLatin1String("regenerate")) return L("重写", "Regenerate");
    if (id == QLatin1String("suggestions")) return L("获取建议回复", "Get Reply Suggestions");
    return L("更多选项", "More options");
}

QString ChatInputBox::iconForId(const QString &id) {
    if (id == QLatin1String("image")) return QStringLiteral("image");
    if (id == QLatin1String("new_topic")) return QStringLiteral("add_comment");
    if (id == QLatin1String("regenerate")) return QStringLiteral("refresh");
    if (id == QLatin1String("suggestions")) return QStringLiteral("auto_awesome");
    return QStringLiteral("more_vert");
}

QString ChatInputBox::quickActionId() { return quick().id; }
int ChatInputBox::quickActionIndex() { return quick().index; }
// Clears loaded too, so the next refresh in concise mode reads the preference again.
void ChatInputBox::resetQuickActionForTests() { quick() = QuickState(); }

// Recomputes everything visible from m_state, m_cb and the text, so it can be called after any
// change and as often as needed. The chip and suggestion lists compare with what they last showed
// and are rebuilt only when different.
void ChatInputBox::refresh() {
    const ChatInputBoxState &s = m_state;
    const bool concise = s.conciseMode;
    styleButton(m_newTopic, QStringLiteral("add_comment"), 20, !concise && s.newTopicSwitch,
                !s.busy && !s.noMessages && bool(m_cb.onNewTopic), s.busy || s.noMessages || !m_cb.onNewTopic);
    styleButton(m_regenerate, QStringLiteral("refresh"), 24, !concise && (s.messageTotal > 0 || !s.newTopicSwitch),
                regenerateActive(), s.messageTotal < 2 || s.busy || s.requestRunning);
    styleButton(m_pictures, QStringLiteral("image"), 24, !concise && s.visionAvailable,
                !s.busy && bool(m_cb.onPickImages), s.busy || !m_cb.onPickImages);
    // In concise mode the three buttons above are hidden by their !concise condition, and this one
    // offers their actions instead.
    m_quick->setVisible(concise);
    if (concise) refreshQuick();
    // While a request runs the send button stops it, the same as Esc and the menu's entry.
    const bool stop = s.requestRunning;
    // Send and suggest share one place: suggest shows exactly when send does not. In a role play
    // that has messages, an empty field shows suggest, and typing "a" brings send back. Concise
    // mode keeps send, since suggestions are reached through the quick button there.
    const bool sendShown = stop || concise || !s.rolePlaySwitch || !text().isEmpty() || !s.imageRefs.isEmpty() ||
                           s.noMessages;
    m_send->setProperty("stop", stop);
    if (stop) {
        const bool canStop = bool(m_cb.onStop);
        styleButton(m_send, QStringLiteral("stop_circle"), 24, true, canStop, !canStop);
        m_send->setToolTip(canStop ? L("停止 (Esc)", "Stop (Esc)") : L("按 Esc 停止", "Press Esc to stop"));
    } else {
        styleButton(m_send, QStringLiteral("send"), 20, sendShown, canSendNow(), !canSendNow());
        m_send->setToolTip(L("发送 (Enter)", "Send (Enter)"));
    }
    m_hint->setText(SendKeys::hint());
    const bool suggestActive = !s.busy && !s.suggestionsGenerating && bool(m_cb.onSuggest);
    styleButton(m_suggest, QStringLiteral("auto_awesome"), 24, !sendShown, suggestActive, !suggestActive);
    // An inactive button says why it does nothing now.
    const QString wait = L("请等待当前请求完成", "wait for the current request");
    const QString unavailable = L("暂时不可用", "not available now");
    // Puts the reason in brackets after the label, as in "Regenerate (needs a reply first)". The
    // callers below test the causes in order and give only the first that applies.
    auto tip = [](const QString &label, const QString &reason) {
        return reason.isEmpty() ? label : label + L("（", " (") + reason + L("）", ")");
    };
    m_newTopic->setToolTip(tip(labelForId(QStringLiteral("new_topic")), !m_cb.onNewTopic ? unavailable
                                                                        : s.busy         ? wait
                                                                        : s.noMessages
                                                                            ? L("需要先有消息", "needs a message first")
                                                                            : QString()));
    m_regenerate->setToolTip(tip(labelForId(QStringLiteral("regenerate")),
                                 !m_cb.onRegenerate           ? unavailable
                                 : s.busy || s.requestRunning ? wait
                                 : s.messageTotal < 2         ? L("需要先有一条回复", "needs a reply first")
                                                              : QString()));
    m_pictures->setToolTip(tip(labelForId(QStringLiteral("image")), !m_cb.onPickImages ? unavailable
                                                                    : s.busy           ? wait
                                                                                       : QString()));
    m_suggest->setToolTip(tip(labelForId(QStringLiteral("suggestions")), !m_cb.onSuggest ? unavailable
                                                                         : s.suggestionsGenerating
                                                                             ? L("正在获取", "being fetched")
                                                                         : s.busy ? wait
                                                                                  : QString()));
    static_cast<InputRowFrame *>(m_row)->setRunning(s.requestRunning);
    m_ring->setVisible(s.requestRunning && isVisible());
    if (s.requestRunning) {
        // The row may have grown with the text since the last resize, so the geometry is set
        // again, and the ring is raised above the buttons and field that share its parent.
        m_ring->setGeometry(m_row->rect());
        m_ring->raise();
    }
    m_row->update();
    refreshChips();
    refreshSuggestions();
}

// Draws at once with the action known so far ("more" at first) and again when the stored one has
// been read. The second pass finds loaded set and so only draws.
void ChatInputBox::refreshQuick() {
    QuickState &q = quick();
    if (!q.loaded) {
        q.loaded = true;
        // Read once per process, after this build.
        QPointer<ChatInputBox> guard(this);
        // By the time this runs the owner may have set the state, on which the list of available
        // actions depends.
        QTimer::singleShot(0, this, [guard] {
            QuickState &state = quick();
            const auto stored = Preferences::instance().readString(kPrefKey);
            if (stored.present() && guard) {
                // A stored id counts only if it is on offer now. Otherwise the button returns to
                // "more" at index 0, and that is saved in its place.
                const QStringList ids = guard->availableQuickIds();
                const qsizetype at = ids.indexOf(*stored.value);
                if (at >= 0) {
                    state.id = *stored.value;
                    state.index = int(at);
                } else {
                    state.id = QStringLiteral("more");
                    state.index = 0;
                    Preferences::instance().setString(kPrefKey, state.id);
                }
            }
            if (guard) guard->refreshQuick();
        });
    }
    // During a request that does not make the box busy the button is dimmed but active, since some
    // of its actions remain possible.
    const bool dim = m_state.busy || m_state.requestRunning;
    styleButton(m_quick, iconForId(q.id), 24, true, !m_state.busy, dim);
    m_quick->setToolTip(labelForId(q.id));
}

// Runs an action by id. The callbacks are checked again here because the id may come from an
// earlier choice whose action is not on offer now; an unknown id does nothing.
void ChatInputBox::runQuick(const QString &id) {
    if (id == QLatin1String("more")) {
        showMoreMenu();
    } else if (id == QLatin1String("image")) {
        if (m_cb.onPickImages) m_cb.onPickImages();
    } else if (id == QLatin1String("new_topic")) {
        if (!m_cb.onNewTopic) return;
        // The title arrives only when the dialog closes. The box may be gone by then, hence the
        // guard, and its callbacks may have been replaced, hence the second check.
        QPointer<ChatInputBox> guard(this);
        askNewTopicTitle(this, [guard](std::optional<QString> title) {
            if (!guard || (title && *title == QLatin1String("__CANCEL__"))) return;
            if (guard->m_cb.onNewTopic) guard->m_cb.onNewTopic(title);
        });
    } else if (id == QLatin1String("regenerate")) {
        if (m_cb.onRegenerate) m_cb.onRegenerate();
    } else if (id == QLatin1String("suggestions")) {
        if (m_cb.onSuggest) m_cb.onSuggest();
    }
}

// The one place where a user's choice is stored, reached from the context menu and from
// cycleQuick. It updates the shared state first, so refreshQuick draws the new icon.
void ChatInputBox::chooseQuick(const QString &id) {
    QuickState &q = quick();
    const QStringList ids = availableQuickIds();
    q.id = id;
    // indexOf gives -1 if the action went off the list while the menu was open; 0 keeps the index
    // valid.
    q.index = std::max<int>(0, int(ids.indexOf(id)));
    Preferences::instance().setString(kPrefKey, id);
    ToastUtils::showInfo(L("        快捷按钮已切换为 ", "        Quick button switched to ") + labelForId(id));
    refreshQuick();
}

// Steps to the next action on offer and wraps round: with three actions, index 2 goes to (2 + 1) %
// 3 = 0. The modulus also brings an index from an earlier, longer list back into range.
void ChatInputBox::cycleQuick() {
    const QStringList ids = availableQuickIds();
    QuickState &q = quick();
    q.index = (q.index + 1) % int(ids.size());
    chooseQuick(ids[q.index]);
}

// Actions that cannot run now mostly stay visible but disabled. Which are enabled is settled when
// the menu opens, so each handler checks its callback again.
void ChatInputBox::showMoreMenu() {
    const ChatInputBoxState &s = m_state;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("moreMenu"));
    menu.setStyleSheet(QStringLiteral("QMenu { background: rgba(0,0,0,204); color: white; border-radius: 12px; }"));
    if (s.visionAvailable) {
        QAction *a = menu.addAction(AppIcons::material(QStringLiteral("image"), Qt::white, 18),
                                    labelForId(QStringLiteral("image")));
        a->setEnabled(!s.busy && m_cb.onPickImages);
        connect(a, &QAction::triggered, this, [this] {
            if (m_cb.onPickImages) m_cb.onPickImages();
        });
    }
    const QStringList ids = availableQuickIds();
    if (s.newTopicSwitch && s.messageTotal > 0) {
        QAction *a = menu.addAction(AppIcons::material(QStringLiteral("add_comment"), Qt::white, 18),
                                    labelForId(QStringLiteral("new_topic")));
        a->setEnabled(ids.contains(QStringLiteral("new_topic")));
        connect(a, &QAction::triggered, this, [this] {
            if (m_cb.onNewTopic) m_cb.onNewTopic(std::nullopt);
        });
    }
    QAction *regen = menu.addAction(AppIcons::material(QStringLiteral("refresh"), Qt::white, 18),
                                    labelForId(QStringLiteral("regenerate")));
    regen->setEnabled(ids.contains(QStringLiteral("regenerate")));
    connect(regen, &QAction::triggered, this, [this] {
        if (m_cb.onRegenerate) m_cb.onRegenerate();
    });
    QAction *suggest = menu.addAction(AppIcons::material(QStringLiteral("auto_awesome"), Qt::white, 18),
                                      labelForId(QStringLiteral("suggestions")));
    suggest->setEnabled(ids.contains(QStringLiteral("suggestions")));
    connect(suggest, &QAction::triggered, this, [this] {
        if (m_cb.onSuggest) m_cb.onSuggest();
    });
    // Opens upwards: a menu 120 px high starts 120 px above the top edge of the button, so its
    // lower edge meets the button.
    menu.exec(m_quick->mapToGlobal(QPoint(0, -menu.sizeHint().height())));
}

// Rebuilds the chips only for a changed list, since refresh runs on every keystroke.
void ChatInputBox::refreshChips() {
    if (m_state.imageRefs == m_shownChips) return;
    m_shownChips = m_state.imageRefs;
    while (QLayoutItem *item = m_chipLayout->takeAt(0)) {
        // deleteLater, not delete: the change may come from the remove button of one of these
        // chips, whose mouse handler is still on the stack. The layout item has no such tie and
        // goes at once.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (int i = 0; i < m_state.imageRefs.size(); ++i) {
        m_chipLayout->addWidget(new PictureChip(
            m_state.imageRefs[i],
            [this, i] {
                if (m_cb.onRemoveImage) m_cb.onRemoveImage(i);
            },
            m_chips));
    }
    m_chipLayout->addStretch(1);
    m_chipArea->setVisible(!m_state.imageRefs.isEmpty());
}

// Skips an unchanged list that is already on show. Empty entries are kept and become spinner
// placeholders.
void ChatInputBox::refreshSuggestions() {
    if (m_state.suggestions == m_shownSuggestions && m_suggestLayout->count() > 0) return;
    m_shownSuggestions = m_state.suggestions;
    while (QLayoutItem *item = m_suggestLayout->takeAt(0)) {
        // Deferred for the same reason as the chips: a tap or hold on one of these views can be
        // what replaces them.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (const QString &s : m_state.suggestions) {
        auto *view = new SuggestionView(s, m_suggestArea);
        // A tap reports the pick and then asks to send, in that order, so the owner knows the text
        // before it is to go out. A hold reports the pick with true and sends nothing. The text is
        // captured by value and outlives the list it came from.
        view->onTap = [this, s] {
            if (m_cb.onPickSuggestion) m_cb.onPickSuggestion(s, false);
            if (m_cb.onSend) m_cb.onSend();
        };
        view->onLongPress = [this, s] {
            if (m_cb.onPickSuggestion) m_cb.onPickSuggestion(s, true);
        };
        m_suggestLayout->addWidget(view);
    }
}

void ChatInputBox::fitText() {
    // One to five whole lines as laid out (a line of Chinese may stand taller than the font's
    // own line), at most 150 px, and the field's padding and border (its style's) around them.
    // A block not laid out yet is laid out now, at the field's width.
    if (m_fitting) return;
    m_fitting = true;
    constexpr int kMostLines = 5;
    QAbstractTextDocumentLayout *layout = m_edit->document()->documentLayout();
    qreal height = 0;
    int lines = 0;
    // Adds up line heights in pixels because the layout of a QPlainTextEdit gives the document's
    // height as a number of lines. The loops stop after five lines, so a long text costs no more
    // than a short one.
    for (QTextBlock b = m_edit->document()->begin(); b.isValid() && lines < kMostLines; b = b.next()) {
        QTextLayout *text = b.layout();
        if (!text) continue;
        if (text->lineCount() == 0) layout->blockBoundingRect(b);
        for (int i = 0; i < text->lineCount() && lines < kMostLines; ++i, ++lines) height += text->lineAt(i).height();
    }
    // Reached when no block has a laid-out line yet; one line of the font stands in.
    if (lines == 0) height = QFontMetrics(m_edit->font()).lineSpacing();
    // The field counts a line in sight when a pixel more than its height shows.
    const QMargins around = m_edit->contentsMargins();
    // The limit of 150 includes the margins. Three lines of 20 px with 8 px above and below give
    // 60 + 1 + 16 = 77; five lines of 30 px give 167 and are cut to 150, and the field scrolls.
    const int h = std::min(150, int(std::ceil(height)) + 1 + around.top() + around.bottom());
    // At least 40 px, the minimum height of the buttons, so a single line does not make the field
    // lower than they are.
    m_edit->setFixedHeight(std::max(h, 40));
    m_fitting = false;
}

// Watches the field for style changes and the quick button for presses. The filter sees an event
// before the widget handles it, so the field's new margins are not there yet and fitText is put
// off to the next pass of the event loop.
bool ChatInputBox::eventFilter(QObject *watched, QEvent *event) {
    // The field's padding and font arrive with its style (and change with it).
    if (watched == m_edit &&
        (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange || event->type() == QEvent::Polish))
        QTimer::singleShot(0, this, &ChatInputBox::fitText);
    if (watched == m_quick) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(event);
            // Other buttons pass through, so a right click still reaches the custom context menu.
            if (me->button() != Qt::LeftButton) break;
            if (m_state.busy) return true;
            m_longPressFired = false;
            m_longPress.start();
            // Consumed, so the tool button does not track the press itself or emit clicked.
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() != Qt::LeftButton) break;
            if (m_state.busy) return true;
            // The same test as in SuggestionView: without a running timer the press was a hold, or
            // no press was taken here.
            const bool fired = m_longPressFired || !m_longPress.isActive();
            m_longPress.stop();
            if (!fired) runQuick(quick().id);
            return true;
        }
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A new width wraps the text differently, so the number of lines and with it the height may
// change.
void ChatInputBox::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    m_ring->setGeometry(m_row->rect());
    fitText();
}

void ChatInputBox::paintEvent(QPaintEvent *) {
    QPainter p(this);
    InputRowFrame::paintBoxGround(p, rect());
}

// The dialog answers through its finished signal. An accepted title is trimmed first; one that is
// empty after that is passed as nullopt, which stands for a topic without a title.
void ChatInputBox::askNewTopicTitle(QWidget *parent, std::function<void(std::optional<QString>)> answer) {
    // Cancel answers "__CANCEL__"; Esc and a closed window answer nothing.
    constexpr int kCancelled = 2;
    const DialogFrame::Frame frame = DialogFrame::make(parent, QStringLiteral("newTopicDialog"),
                                                       L("新话题标题", "New topic title"));
    auto *field = new QLineEdit(frame.dialog);
    field->setObjectName(QStringLiteral("title"));
    field->setPlaceholderText(L("请输入标题（可留空）", "Please enter topic title( can be empty )"));
    frame.column->addWidget(field);
    frame.addButton(QStringLiteral("cancel"), L("取消", "Cancel"), kCancelled);
    frame.addButton(QStringLiteral("continue"), L("继续", "Continue"));
    // The dialog is the context and the parent of the field, so the field still exists when this
    // reads it. The answer is moved into the handler because this function may return before the
    // dialog closes.
    QObject::connect(frame.dialog, &QDialog::finished, frame.dialog, [field, answer = std::move(answer)](int result) {
        if (!answer) return;
        const QString t = trimText(field->text());
        if (result == kCancelled) answer(QStringLiteral("__CANCEL__"));
        else if (result == QDialog::Accepted && !t.isEmpty()) answer(t);
        else answer(std::nullopt);
    });
    DialogAwait::open(frame.dialog);
    field->setFocus();
}
