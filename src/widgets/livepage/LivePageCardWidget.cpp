/*
 * Draws a clickable card for one page and turns a click or key press into opening that page. The
 * constructor copies the arguments, builds the labels and fits the title; resizing fits the title
 * again, while the data line is worked out once and stays. Mouse and keyboard both end in
 * activate(), a coroutine that first stores the data and then opens the overlay. Because that wait
 * can outlast the card, the coroutine works on its own copy of the arguments and checks that the
 * card still exists.
 */
#include "widgets/livepage/LivePageCardWidget.h"

#include "core/FireAndForget.h"
#include "services/livepage/LivePageDataFile.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/livepage/LivePageOverlayDialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
constexpr int kCut = 15;

// The size is in pixels, so the text keeps its proportion to the card's fixed pixel margins
// whatever point size the base font has.
QFont pixelFont(const QFont &base, int px, int weight) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

QString colorCss(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}
} // namespace

// A null returns early, since dump() would turn it into the word "null". The order matters: first
// line, then trim, then cut, so blanks around the text do not use up the 15 units. For example "
// ready\nnow" becomes "ready", and a text that starts with a line break becomes empty.
QString LivePageCardWidget::inlineForm(const Json &value) {
    QString text;
    if (value.is_null()) return {};
    if (value.is_string()) text = toQString(value.get_ref<const std::string &>());
    else text = QString::fromStdString(value.dump());
    // This shortens plain texts only: dump() without an indent writes one line and escapes line
    // breaks inside strings.
    const qsizetype br = text.indexOf(QLatin1Char('\n'));
    if (br >= 0) text = text.left(br);
    if (text.endsWith(QLatin1Char('\r'))) text.chop(1);
    text = text.trimmed();
    if (text.size() > kCut) {
        qsizetype keep = kCut;
        // When unit 15 is the first half of a surrogate pair, the cut moves back to 14, so the
        // result is 14 units and the ellipsis rather than a broken character.
        if (text.at(keep - 1).isHighSurrogate()) --keep;
        text = text.left(keep) + QStringLiteral("…");
    }
    return text;
}

// The keys are not shown. {"a":1,"b":null,"c":"x"} gives "1 • x", and data that is not an object
// gives an empty line.
QString LivePageCardWidget::dataLine(const Json &data) {
    QStringList parts;
    if (data.is_object()) {
        for (const auto &[key, value] : data.items()) {
            (void)key;
            const QString form = inlineForm(value);
            if (!form.isEmpty()) parts << form;
        }
    }
    return parts.join(QStringLiteral(" • "));
}

LivePageCardWidget::LivePageCardWidget(LivePageCardArgs args, QWidget *parent)
    : QWidget(parent), m_args(std::move(args)) {
    setObjectName(QStringLiteral("livePageCard"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(m_args.name);
    const QColor text = textColor();

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    if (m_args.showIcon && !m_args.icon.isEmpty()) {
        auto *icon = new QLabel(m_args.icon, this);
        icon->setObjectName(QStringLiteral("livePageCardIcon"));
        // Plain text keeps Qt from reading markup in the page's own strings; the other labels do
        // the same.
        icon->setTextFormat(Qt::PlainText);
        icon->setFont(pixelFont(font(), 24, 400));
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    // The texts sit in a widget of their own because updateTitle() needs the width left beside the
    // icon and the trailing symbol, not the card's width.
    m_column = new QWidget(this);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *title = new QHBoxLayout;
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(0);
    m_name = new QLabel(m_column);
    m_name->setObjectName(QStringLiteral("livePageCardName"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(pixelFont(font(), 16, 600));
    m_name->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCss(text)));
    m_slug = new QLabel(m_column);
    m_slug->setObjectName(QStringLiteral("livePageCardSlug"));
    m_slug->setTextFormat(Qt::PlainText);
    m_slug->setFont(pixelFont(font(), 12, 400));
    m_slug->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCss(withAlpha(text, 0.3))));
    title->addWidget(m_name);
    title->addWidget(m_slug);
    title->addStretch(1);
    column->addLayout(title);

    m_data = new QLabel(dataLine(m_args.data));
    m_data->setObjectName(QStringLiteral("livePageCardData"));
    m_data->setTextFormat(Qt::PlainText);
    m_data->setWordWrap(false);
    m_data->setFont(pixelFont(font(), 12, 400));
    m_data->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCss(withAlpha(text, 0.6))));
    // The scroll area keeps a long data line from widening the card. With its bars off and the
    // label not resized to fit, the label keeps its full text width and the area clips it.
    m_dataScroll = new QScrollArea(m_column);
    m_dataScroll->setObjectName(QStringLiteral("livePageCardDataScroll"));
    m_dataScroll->setFrameShape(QFrame::NoFrame);
    m_dataScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_dataScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_dataScroll->setWidgetResizable(false);
    m_dataScroll->setFocusPolicy(Qt::NoFocus);
    m_dataScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_dataScroll->viewport()->setAutoFillBackground(false);
    m_dataScroll->setWidget(m_data);
    m_data->adjustSize();
    m_dataScroll->setFixedHeight(m_data->sizeHint().height());
    column->addWidget(m_dataScroll);
    // Without data both are hidden, so the layout gives the line no height and the title stands
    // alone.
    m_data->setVisible(!m_data->text().isEmpty());
    m_dataScroll->setVisible(!m_data->text().isEmpty());
    row->addWidget(m_column, 1);

    auto *trail = new QLabel(this);
    trail->setObjectName(QStringLiteral("livePageCardOpen"));
    trail->setPixmap(AppIcons::material(QStringLiteral("open_in_new"), withAlpha(text, 0.6), 18).pixmap(18, 18));
    row->addWidget(trail, 0, Qt::AlignVCenter);
    updateTitle();
}

QColor LivePageCardWidget::textColor() const {
    if (m_args.textColor) return *m_args.textColor;
    return m_args.darkTheme ? QColor(Qt::white) : QColor(Qt::black);
}

// Name and slug are shown together only if both fit in full. Otherwise the slug goes first and the
// name gets the whole width, elided if it is still too long. The full name stays readable in the
// tooltip.
void LivePageCardWidget::updateTitle() {
    const int width = m_column->width() > 0 ? m_column->width() : m_column->sizeHint().width();
    const QFontMetrics nameMetrics(m_name->font());
    const QFontMetrics slugMetrics(m_slug->font());
    const QString slugText = QStringLiteral("  ") + m_args.slug;
    const int together = nameMetrics.horizontalAdvance(m_args.name) + slugMetrics.horizontalAdvance(slugText);
    if (together <= width) {
        m_name->setText(m_args.name);
        m_slug->setText(slugText);
        m_slug->show();
    } else {
        m_name->setText(nameMetrics.elidedText(m_args.name, Qt::ElideRight, qMax(0, width)));
        m_slug->hide();
    }
}

void LivePageCardWidget::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    updateTitle();
}

void LivePageCardWidget::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps it sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(m_args.darkTheme ? QColor(255, 255, 255, int(0.1 * 255)) : QColor(0, 0, 0, int(0.05 * 255)));
    QColor border = textColor();
    border.setAlphaF(0.5f);
    p.setPen(QPen(hasFocus() ? textColor() : border, 1));
    p.drawRoundedRect(box, 12, 12);
}

void LivePageCardWidget::mouseReleaseEvent(QMouseEvent *event) {
    // The card still gets the release after the pointer has been dragged off it, so the position
    // check lets the user cancel a click that way.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) fireAndForget(activate());
    QWidget::mouseReleaseEvent(event);
}

void LivePageCardWidget::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        fireAndForget(activate());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<> LivePageCardWidget::activate() {
    QPointer<LivePageCardWidget> self(this);
    // The copy lives in the coroutine. After the wait `this` may be gone, so from there on only
    // `args` and `self` may be used.
    const LivePageCardArgs args = m_args;
    if (args.chatId && !args.chatId->isEmpty())
        co_await LivePageDataFile::saveToTempFile(*args.chatId, args.slug, args.data);
    if (!self) co_return;
    LivePageOverlayInputs inputs;
    inputs.slug = args.slug;
    inputs.name = args.name;
    inputs.htmlCode = args.htmlCode;
    // The overlay is handed an object in every case; other data becomes an empty one.
    inputs.data = args.data.is_object() ? args.data : Json::object();
    inputs.chatId = args.chatId;
    inputs.chatEnvironment = args.chatEnvironment;
    inputs.apiConfig = args.apiConfig;
    LivePageOverlayDialog::open(self, std::move(inputs));
}

void LivePageCardWidget::registerFactory() {
    LivePageLookup::setCardFactory([](const LivePageCardArgs &args, QWidget *parent) -> QWidget * {
        return new LivePageCardWidget(args, parent);
    });
}
