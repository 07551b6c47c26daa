/*
 * Draws a voice call and passes the user's actions to a session object that holds the call's
 * state. The constructor prepares the background, builds the widgets, opens the session and draws
 * its first state; from then on each change the session signals runs rebuild, which sets texts and
 * buttons afresh. The first show starts the ring's pulse and the ringtone. Esc and the session's
 * own request to close both end in leave, which stops the pulse, closes the session and removes
 * the page.
 */
#include "pages/voice_call/VoiceCallPage.h"

#include "l10n/L.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "platform/Preferences.h"
#include "services/chat/page/ChatCommands.h"
#include "services/voice/VoiceCallSession.h"
#include "utils/files/PathUtils.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/toast/ToastUtils.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// Used both for the avatar widget and for the ring's radius, so the ring stays at the avatar's
// edge if the size is changed.
constexpr int kAvatarSize = 160;
constexpr int kButtonSize = 72;

// Holds the one replaceable maker shared by all pages, created on first use. While it is empty,
// pages use the real services.
std::function<VoiceCallBackends()> &backendMaker() {
    static std::function<VoiceCallBackends()> maker;
    return maker;
}

// Gives an empty object for a missing key, a value of another type or a parent that is no object,
// so lookups can be chained without checks. The tests run from left to right, and the value is
// read only once the key is known to exist.
Json objectAt(const Json &from, const char *key) {
    return from.is_object() && from.contains(key) && from[key].is_object() ? from[key] : Json::object();
}

// A soft blur: the picture shrunk to a fifth and drawn back smoothly, twice.
QImage blurred(const QImage &source) {
    if (source.isNull()) return {};
    // A picture of 1600 x 900 goes to 320 x 180, then to 160 x 90, and is stretched back to 1600 x
    // 900; the lost detail is the blur. The lower limit of 1 matters for tiny pictures: a width of
    // 4 divided by 5 is 0, and scaling to that would give a null image.
    QImage small = source.scaled(std::max(1, source.width() / 5), std::max(1, source.height() / 5),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    small = small.scaled(std::max(1, small.width() / 2), std::max(1, small.height() / 2), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
    // The premultiplied format is one that QPainter draws quickly, which counts because the result
    // is painted over the whole page.
    return small.scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QToolButton *roundButton(QWidget *parent, const QString &name, const QString &icon, const QColor &colour,
                         const QString &tip) {
    QToolButton *b = AppIcons::toolButton(parent, name, AppIcons::material(icon, Qt::white, 36), tip);
    b->setFixedSize(kButtonSize, kButtonSize);
    b->setIconSize(QSize(36, 36));
    // A radius of half the side, 36 of 72 pixels, turns the square button into a circle. The
    // disabled button keeps its hue in a darker shade.
    b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: %2px; }"
                                    "QToolButton:disabled { background: %3; }")
                         .arg(colour.name())
                         .arg(kButtonSize / 2)
                         .arg(colour.darker(180).name()));
    return b;
}

} // namespace

// The avatar with the white ring around it; the ring's opacity and width follow the pulse.
class VoiceCallRing : public QWidget {
public:
    explicit VoiceCallRing(const QString &avatar, QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("VoiceCallAvatar"));
        m_avatar = new AvatarWidget(avatar, kAvatarSize, false, true, this);
        const QSize inner = m_avatar->sizeHint();
        // The larger side plus 24 pixels at each edge: an avatar of 160 x 160 gives a widget of
        // 208. The ring reaches at most 15 pixels beyond the avatar, so it isn't clipped at its
        // widest.
        const int side = std::max(inner.width(), inner.height()) + 2 * kRoom;
        setFixedSize(side, side);
        m_avatar->setGeometry((side - inner.width()) / 2, (side - inner.height()) / 2, inner.width(), inner.height());
    }
    void setPulse(qreal t) {
        // Blends both values linearly for t from 0 to 1: 0 gives opacity 0.2 and width 8, 0.5
        // gives 0.15 and 11.5, and 1 gives 0.1 and 15. The ring fades as it widens.
        m_opacity = 0.2 + (0.1 - 0.2) * t;
        m_width = 8.0 + (15.0 - 8.0) * t;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ring(Qt::white);
        ring.setAlphaF(float(m_opacity));
        p.setPen(QPen(ring, m_width));
        p.setBrush(Qt::NoBrush);
        // A pen paints half its width on either side of the line, so the radius is moved out by
        // that half. At width 8 the radius is 84 and the ring covers 80 to 88; its inner edge
        // stays on the avatar's rim at every width.
        const qreal r = kAvatarSize / 2.0 + m_width / 2.0;
        p.drawEllipse(QRectF(rect()).center(), r, r);
    }

private:
    static constexpr int kRoom = 24;
    AvatarWidget *m_avatar = nullptr;
    qreal m_opacity = 0.2;
    qreal m_width = 8.0;
};

VoiceCallPage::VoiceCallPage(Json chatRecord, Json apiConfig, QWidget *parent)
    : QWidget(parent), m_chatRecord(std::move(chatRecord)) {
    setObjectName(QStringLiteral("VoiceCallPage"));
    setFocusPolicy(Qt::StrongFocus);
    // The maker is asked once for each new page, so replacing it later has no effect on a page
    // that is already open.
    VoiceCallBackends backends = backendMaker() ? backendMaker()() : VoiceCallBackends::real(Preferences::instance());
    m_session = std::make_unique<VoiceCallSession>(m_chatRecord, std::move(apiConfig), std::move(backends),
                                                   Preferences::instance());
    connect(m_session.get(), &VoiceCallSession::changed, this, &VoiceCallPage::rebuild);
    connect(m_session.get(), &VoiceCallSession::errorToast, this, [](const QString &m) { ToastUtils::showError(m); });
    connect(m_session.get(), &VoiceCallSession::infoToast, this, [](const QString &m) { ToastUtils::showInfo(m); });
    connect(m_session.get(), &VoiceCallSession::closeRequested, this, &VoiceCallPage::leave);
    loadBackground();
    // The widgets must exist before the session is opened, since a change signalled during open
    // leads straight to rebuild, which uses them all. The rebuild after it draws the first state
    // even if nothing was signalled.
    build();
    m_session->open();
    rebuild();
}

VoiceCallPage::~VoiceCallPage() {
    if (m_pulse) m_pulse->stop();
    // Covers a page that is destroyed without leave having run. After leave this is a second call,
    // so close has to tolerate being repeated.
    if (m_session) m_session->close();
}

void VoiceCallPage::setBackendsForTests(std::function<VoiceCallBackends()> maker) { backendMaker() = std::move(maker); }

QString VoiceCallPage::roleName() const {
    // A record without a role, or a role without a name, ends in the same empty string and gets
    // the general name.
    const QString name = str(objectAt(m_chatRecord, "role"), "name");
    return name.isEmpty() ? L("助手", "Assistant") : name;
}

void VoiceCallPage::loadBackground() {
    const QString reference = str(objectAt(m_chatRecord, "role"), "background");
    // Without a picture m_background stays null, and paintEvent fills the page with a flat dark
    // colour. A picture that can't be loaded ends the same way.
    if (reference.isEmpty()) return;
    QImage image(PathUtils::getAbsolutePath(reference));
    if (image.isNull()) {
        m_backgroundBroken = true;
        return;
    }
    // Drawn at the page's size at most: a large picture is shrunk before the blur.
    if (image.width() > 1600 || image.height() > 1600)
        image = image.scaled(1600, 1600, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Blurred once here; painting later only scales the result to the page.
    m_background = blurred(image);
}

void VoiceCallPage::build() {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 64, 24, 56);
    column->setSpacing(12);

    m_ring = new VoiceCallRing(str(objectAt(m_chatRecord, "role"), "avatar"), this);
    column->addWidget(m_ring, 0, Qt::AlignHCenter);
    m_pulse = new QVariantAnimation(this);
    // The value runs from 0 to 1 and back within one loop, and since it ends where it began, the
    // endless repeat shows no jump. After 500 of the 2000 milliseconds it stands at 0.5. The
    // animation is only set up here and is started by showEvent.
    m_pulse->setStartValue(0.0);
    m_pulse->setKeyValueAt(0.5, 1.0);
    m_pulse->setEndValue(0.0);
    m_pulse->setDuration(2000); // one second forward, one back
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { m_ring->setPulse(v.toReal()); });

    m_name = new QLabel(roleName(), this);
    m_name->setObjectName(QStringLiteral("VoiceCallName"));
    QFont nameFont = m_name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 2.0);
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setWordWrap(true);
    m_name->setStyleSheet(QStringLiteral("color: white;"));
    column->addWidget(m_name);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("VoiceCallStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 200);"));
    QFont statusFont = m_status->font();
    statusFont.setPointSizeF(statusFont.pointSizeF() * 1.2);
    m_status->setFont(statusFont);
    column->addWidget(m_status);

    m_sentence = new QLabel(this);
    m_sentence->setObjectName(QStringLiteral("VoiceCallSentence"));
    m_sentence->setAlignment(Qt::AlignCenter);
    m_sentence->setWordWrap(true);
    m_sentence->setStyleSheet(QStringLiteral("color: white;"));
    QFont sentenceFont = m_sentence->font();
    sentenceFont.setPointSizeF(sentenceFont.pointSizeF() * 1.3);
    m_sentence->setFont(sentenceFont);
    column->addWidget(m_sentence, 1);

    auto *row = new QHBoxLayout;
    row->setSpacing(48);
    row->addStretch(1);
    m_hangup = roundButton(this, QStringLiteral("HangupButton"), QStringLiteral("call_end"), QColor(0xE5, 0x39, 0x35),
                           L("挂断", "Hang up"));
    m_interrupt = roundButton(this, QStringLiteral("InterruptButton"), QStringLiteral("mic"), QColor(0x1E, 0x88, 0xE5),
                              L("打断", "Interrupt"));
    m_answer = roundButton(this, QStringLiteral("AnswerButton"), QStringLiteral("call"), QColor(0x43, 0xA0, 0x47),
                           L("接听", "Answer"));
    row->addWidget(m_hangup);
    row->addWidget(m_interrupt);
    row->addWidget(m_answer);
    row->addStretch(1);
    column->addLayout(row);

    // The clicks only call the session. What they change on the page comes back through its
    // changed signal and rebuild.
    connect(m_hangup, &QToolButton::clicked, this, [this] { m_session->hangup(); });
    connect(m_interrupt, &QToolButton::clicked, this, [this] { m_session->interrupt(); });
    connect(m_answer, &QToolButton::clicked, this, [this] { m_session->answer(); });
}

// Sets everything from the session's current state, so it can be called at any time and as often
// as needed. Waiting shows hang up and answer, Answering shows hang up and interrupt, and other
// states leave hang up alone. While the session is processing, the buttons stay in place but are
// disabled.
void VoiceCallPage::rebuild() {
    const CallState state = m_session->state();
    const bool idle = !m_session->isProcessing();
    m_status->setText(m_session->statusText());
    const QString sentence = m_session->currentSentence();
    m_sentence->setText(sentence);
    // Hidden when empty, so that the label takes no room in the layout.
    m_sentence->setVisible(!sentence.isEmpty());
    m_hangup->setEnabled(idle);
    m_interrupt->setVisible(state == CallState::Answering);
    m_interrupt->setEnabled(idle);
    m_answer->setVisible(state == CallState::Waiting);
    m_answer->setEnabled(idle);
}

void VoiceCallPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Done on every show, not just the first, because Esc reaches keyPressEvent only while the
    // page has the focus.
    setFocus();
    if (m_started) return;
    m_started = true;
    m_pulse->start();
    // After the first frame has been drawn: the ringtone.
    QTimer::singleShot(0, this, [this] { m_session->startRinging(); });
}

void VoiceCallPage::keyPressEvent(QKeyEvent *event) {
    // Leaves directly, without asking for the call's state, so it also works while the buttons are
    // disabled.
    if (event->key() == Qt::Key_Escape) {
        leave();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VoiceCallPage::leave() {
    if (m_left) return;
    // Set before the session is closed: should closing make it ask for the page to close, the
    // nested call returns at once and the page isn't popped twice.
    m_left = true;
    m_pulse->stop();
    m_session->close();
    AppNavigator *nav = AppNavigator::of(this);
    // Only the page on top is popped. If another page covers this one, pop would remove that page
    // instead.
    if (nav && nav->currentPage() == this) nav->pop();
}

void VoiceCallPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Drops the scaled copy; the next paint makes a new one at the new size.
    m_scaled = {};
}

void VoiceCallPage::paintEvent(QPaintEvent *) {
    QPainter p(this);
    if (!m_background.isNull()) {
        // A null image has the size 0 x 0, so this also covers the first paint and the one after a
        // resize; other paints reuse the copy. For a page of 800 x 1200, a picture of 1600 x 900
        // is enlarged to about 2133 x 1200 and its first 800 columns are kept, which fills the
        // page without distortion.
        if (m_scaled.size() != size())
            m_scaled = m_background.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                           .copy(QRect(QPoint(0, 0), size()));
        p.drawImage(0, 0, m_scaled);
        p.fillRect(rect(), QColor(0, 0, 0, 60)); // the light dark tint over the blur
    } else {
        p.fillRect(rect(), QColor(0x20, 0x20, 0x24));
    }
    // Lies over picture and flat colour alike, from a light shade at the top to almost black at
    // the bottom, behind the buttons.
    QLinearGradient shade(0, 0, 0, height());
    shade.setColorAt(0, QColor(0, 0, 0, 60));
    shade.setColorAt(1, QColor(0, 0, 0, 235));
    p.fillRect(rect(), shade);
}

void VoiceCallPage::registerFeature() {
    AppNavigator::registerRoute(kRoute, [](const Json &arguments) {
        return new VoiceCallPage(objectAt(arguments, "chatRecord"), objectAt(arguments, "api"));
    });
    ChatFeatureRegistry::registerFeature(kCommand, [](ChatDetailPage &page, ChatPipeline &) {
        // The command may be called after the chat page is gone; the guarded pointer is null by
        // then and nothing happens.
        QPointer<ChatDetailPage> owner(&page);
        page.commands().set(kCommand, [owner] {
            if (!owner) return;
            AppNavigator *nav = AppNavigator::of(owner);
            if (!nav) return;
            const Json &record = owner->chatRecord();
            Json args = Json::object();
            // The record is copied into the arguments, so later changes to the chat don't reach a
            // call that is already open.
            args["chatRecord"] = record.is_object() ? record : Json::object();
            args["api"] = objectAt(record, "api");
            nav->pushNamed(kRoute, args);
        });
    });
}
