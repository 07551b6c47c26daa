/*
 * Shows greetings as clickable cards in a scroll area and animates the panel between zero height
 * and the height ChatGreetings::panelHeight gives. setGreetings rebuilds the cards, setShown
 * starts the height and opacity animations towards targetHeight, and eventFilter turns a left
 * release on a card into greetingPicked. Each card carries its greeting as a dynamic property, so
 * a click needs no index into the list.
 */
#include "pages/chat_page/ChatGreetingPanel.h"

#include "services/chat/page/ChatGreetings.h"
#include "widgets/markdown/MarkdownBubbleText.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

ChatGreetingPanel::ChatGreetingPanel(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("greetingPanel"));
    // The panel starts collapsed to match m_shown being false; the first animation grows from this
    // zero.
    setMaximumHeight(0);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setAttribute(Qt::WA_TranslucentBackground);
    m_cards = new QVBoxLayout(m_content);
    m_cards->setContentsMargins(0, 0, 0, 8);
    m_cards->setSpacing(0);
    scroll->setWidget(m_content);
    outer->addWidget(scroll);

    m_opacity = new QGraphicsOpacityEffect(this);
    m_opacity->setOpacity(0);
    setGraphicsEffect(m_opacity);
    m_heightAnim = new QPropertyAnimation(this, "maximumHeight", this);
    m_heightAnim->setDuration(kHeightMs);
    m_heightAnim->setEasingCurve(QEasingCurve::OutQuart);
    // The panel takes the animated height, not the smaller height its scroll area asks for.
    connect(m_heightAnim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setMinimumHeight(v.toInt()); });
    m_opacityAnim = new QPropertyAnimation(m_opacity, "opacity", this);
    m_opacityAnim->setDuration(kOpacityMs);
    m_opacityAnim->setEasingCurve(QEasingCurve::InOutQuad);
}

void ChatGreetingPanel::setGreetings(const QStringList &greetings) {
    m_greetings = greetings;
    // takeAt hands over the layout item but not its widget, so both are deleted. Deleting the
    // margin widget takes the card and text inside it along. The stretch from the previous call
    // has no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_cards->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    MarkdownBubbleOptions options;
    options.style.fontSize = 16;
    options.style.textColor = QColor(Qt::white);
    for (const QString &g : greetings) {
        auto *card = new QFrame(m_content);
        card->setObjectName(QStringLiteral("greetingCard"));
        card->setCursor(Qt::PointingHandCursor);
        card->setStyleSheet(QStringLiteral("QFrame#greetingCard{background:rgba(0,0,0,153);"
                                           "border:1px solid rgba(255,255,255,51);border-radius:8px;}"));
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(16, 12, 16, 12);
        auto *text = new MarkdownBubbleText(g, options, card);
        // The text lets the mouse through, so the release reaches the card, which is where the
        // event filter sits.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(text);
        card->setProperty("greeting", g);
        card->installEventFilter(this);
        // The wrapper holds the gaps around the card outside the card's own rectangle, so a click
        // in a gap picks nothing.
        auto *margin = new QWidget(m_content);
        auto *m = new QVBoxLayout(margin);
        m->setContentsMargins(16, 0, 16, 8);
        m->addWidget(card);
        m_cards->addWidget(margin);
    }
    m_cards->addStretch(1);
    // The target height depends on the greetings, so a panel already shown has to animate to its
    // new height.
    if (m_shown) setShown(true);
}

// An empty list also gives 0: the panel then takes no space although isShown() stays true.
int ChatGreetingPanel::targetHeight() const {
    return m_shown && !m_greetings.isEmpty() ? ChatGreetings::panelHeight(m_greetings) : 0;
}

void ChatGreetingPanel::setShown(bool shown) {
    m_shown = shown;
    const int h = targetHeight();
    m_heightAnim->stop();
    // Starting from the current height lets a reversal continue without a jump: hiding at 120
    // pixels on the way up runs from 120 to 0.
    m_heightAnim->setStartValue(maximumHeight());
    m_heightAnim->setEndValue(h);
    m_heightAnim->start();
    m_opacityAnim->stop();
    m_opacityAnim->setStartValue(m_opacity->opacity());
    m_opacityAnim->setEndValue(h > 0 ? 1.0 : 0.0);
    m_opacityAnim->start();
    // This applies at once, not when the animation ends, so cards that are fading out no longer
    // take clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents, h == 0);
}

QList<QWidget *> ChatGreetingPanel::cards() const {
    QList<QWidget *> out;
    for (QFrame *f : m_content->findChildren<QFrame *>(QStringLiteral("greetingCard"))) out << f;
    return out;
}

bool ChatGreetingPanel::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *e = static_cast<QMouseEvent *>(event);
        auto *w = qobject_cast<QWidget *>(watched);
        // The pressed card keeps receiving the mouse until release, so dragging off it and letting
        // go outside its rectangle cancels the pick.
        if (w && e->button() == Qt::LeftButton && w->rect().contains(e->position().toPoint())) {
            emit greetingPicked(w->property("greeting").toString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
