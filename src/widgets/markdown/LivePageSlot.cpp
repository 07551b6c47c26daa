/*
 * Shows one LivePage tag as a loading box, a card, a name box or a not-found box. setInputs()
 * starts lookUp() when an input differs; lookUp() goes straight to show() for a slug already in
 * the caches, and otherwise puts up the loading box and waits for LivePageLookup. m_generation
 * counts the lookups, so a late answer to an earlier one is ignored. Both functions empty the row
 * through clearBox() before filling it, and paintEvent() draws the frame behind it.
 */
#include "widgets/markdown/LivePageSlot.h"

#include "services/livepage/LivePageChanges.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/markdown/LivePageLookup.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {
bool isDark() { return AppTheme::colors().surface.lightness() < 128; }
} // namespace

LivePageSlot::LivePageSlot(QWidget *parent) : QWidget(parent) {
    m_row = new QHBoxLayout(this);
    // Vertically, 8 px lie outside the painted box and 12 px inside it; paintEvent() insets the
    // box to match.
    m_row->setContentsMargins(12, 8 + 12, 12, 8 + 12);
    m_row->setSpacing(12);
    // A stored change of this slot's page (a rename, a new icon, a delete): look it up again
    // once the caches have been cleared.
    connect(&LivePageChanges::instance(), &LivePageChanges::changed, this, [this](const QStringList &slugs) {
        if (m_generation == 0 || !slugs.contains(m_inputs.slug)) return;
        LivePageLookup::clear();
        QPointer<LivePageSlot> self(this);
        // Waits a pass so that other slots handling this signal clear first. A lookup started at
        // once would be forgotten at the next slot's clear(), and slots of one slug would each
        // load it.
        QTimer::singleShot(0, this, [self] {
            if (self) self->lookUp();
        });
    });
}

QString LivePageSlot::text() const { return m_label ? m_label->text() : QString(); }

void LivePageSlot::clearBox() {
    while (QLayoutItem *item = m_row->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    m_label = nullptr;
    m_lead = nullptr;
    m_card = nullptr;
}

void LivePageSlot::setInputs(const Inputs &inputs) {
    // A new slot already holds empty inputs, so without the generation test a first call with
    // empty inputs would count as unchanged and never be looked up.
    const bool sameSlug = inputs.slug == m_inputs.slug && m_generation > 0;
    const bool same = sameSlug && inputs.data == m_inputs.data && inputs.textColor == m_inputs.textColor &&
                      inputs.chatId == m_inputs.chatId && inputs.chatEnvironment == m_inputs.chatEnvironment &&
                      inputs.apiConfig == m_inputs.apiConfig;
    m_inputs = inputs;
    if (same) return;
    lookUp();
}

void LivePageSlot::lookUp() {
    const Inputs &inputs = m_inputs;
    ++m_generation;
    if (LivePageLookup::isKnown(inputs.slug)) {
        show(LivePageLookup::cached(inputs.slug));
        return;
    }
    clearBox();
    m_state = State::Loading;
    m_row->setContentsMargins(12, 8 + 12, 12, 8 + 12);
    m_lead = new Spinner(16, 2, AppTheme::colors().primary, this);
    m_label = new QLabel(QStringLiteral("Loading LivePage..."), this);
    m_label->setTextFormat(Qt::PlainText);
    m_row->addWidget(m_lead);
    m_row->addWidget(m_label, 1);
    update();
    const quint64 generation = m_generation;
    // If the slug goes from a (generation 1) to b (generation 2), the late answer for a carries 1
    // and is dropped. The lambda captures a plain this, so the slot is also passed as context:
    // deliver() skips it once the slot is destroyed.
    LivePageLookup::request(inputs.slug, this, [this, generation](std::optional<Json> config) {
        if (generation == m_generation) show(config);
    });
}

// Hides QWidget::show() by name, so a plain show() inside this class does not compile.
void LivePageSlot::show(const std::optional<Json> &config) {
    clearBox();
    if (!config) {
        m_state = State::NotFound;
        m_row->setContentsMargins(12, 8 + 12, 12, 8 + 12);
        auto *icon = new QLabel(this);
        icon->setPixmap(AppIcons::material(QStringLiteral("error_outline"), Qt::red, 20).pixmap(20, 20));
        m_lead = icon;
        m_label = new QLabel(QStringLiteral("LivePage \"%1\" not found").arg(m_inputs.slug), this);
        m_label->setTextFormat(Qt::PlainText);
        m_label->setWordWrap(true);
        QPalette pal = m_label->palette();
        pal.setColor(QPalette::WindowText, Qt::red);
        m_label->setPalette(pal);
        m_row->addWidget(icon);
        m_row->addWidget(m_label, 1);
        update();
        updateGeometry();
        return;
    }
    LivePageCardArgs args = LivePageLookup::argsFor(*config);
    if (args.slug.isEmpty()) args.slug = m_inputs.slug;
    args.data = m_inputs.data;
    args.darkTheme = isDark();
    args.textColor = m_inputs.textColor;
    args.chatId = m_inputs.chatId;
    args.chatEnvironment = m_inputs.chatEnvironment;
    args.apiConfig = m_inputs.apiConfig;
    // Without a factory, or when it returns null, control falls through to the name box below.
    if (const auto &factory = LivePageLookup::cardFactory()) {
        if (QWidget *card = factory(args, this)) {
            m_state = State::Card;
            m_row->setContentsMargins(0, 0, 0, 0);
            m_card = card;
            m_row->addWidget(card, 1);
            update();
            updateGeometry();
            return;
        }
    }
    m_state = State::Found;
    m_row->setContentsMargins(12, 8 + 12, 12, 8 + 12);
    m_label = new QLabel(args.showIcon && !args.icon.isEmpty() ? args.icon + QStringLiteral(" ") + args.name : args.name,
                         this);
    m_label->setTextFormat(Qt::PlainText);
    m_row->addWidget(m_label, 1);
    update();
    updateGeometry();
}

void LivePageSlot::paintEvent(QPaintEvent *) {
    if (m_state == State::Card) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The extra half pixel puts the 1 px border on whole pixels. A slot of 200 by 60 gets a box
    // from (0.5, 8.5) to (199.5, 51.5).
    const QRectF box = QRectF(rect()).adjusted(0.5, 8.5, -0.5, -8.5);
    if (m_state == State::NotFound) {
        p.setBrush(QColor(255, 0, 0, int(0.1 * 255)));
        p.setPen(QPen(QColor(255, 0, 0, int(0.3 * 255)), 1));
    } else {
        p.setBrush(isDark() ? QColor(255, 255, 255, int(0.1 * 255)) : QColor(0, 0, 0, int(0.05 * 255)));
        p.setPen(Qt::NoPen);
    }
    p.drawRoundedRect(box, 12, 12);
}
