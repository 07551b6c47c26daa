/*
 * Turns a JSON object of fields into a flat list of items and paints them as one line of shadowed
 * text on a rounded dark ground. Setting the fields rebuilds the list, hands its address to the
 * row inside the scroll area, fixes the area's height to the row's and shows the bar only when
 * there are items. The row reads the bar's own list, not a copy, so it has to be told after each
 * rebuild to take its new size. The bar paints the ground, the row the text above it.
 */
#include "widgets/chat/ChatStatusBar.h"

#include "utils/filters/TextChars.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace {
constexpr int kFontPx = 12;

QFont barFont(const QFont &base) {
    QFont f = base;
    f.setPixelSize(kFontPx);
    return f;
}

// The items, painted with their shadow.
class StatusRow : public QWidget {
public:
    explicit StatusRow(QWidget *parent) : QWidget(parent) {}
    // The vector is borrowed: the caller keeps it alive and calls this again after changing it.
    // The scroll area does not resize the row, so the row takes its new size itself here.
    void setItems(const std::vector<StatusBarItem> *items) {
        m_items = items;
        updateGeometry();
        resize(sizeHint());
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(barFont(font()));
        int w = 0;
        if (m_items) {
            for (const StatusBarItem &item : *m_items) w += itemWidth(fm, item);
        }
        // The 2 extra pixels leave room for the shadow, drawn 1 px right of and below the text.
        return QSize(w + 2, fm.height() + 2);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (!m_items) return;
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(barFont(font()));
        const QFontMetrics fm(p.font());
        const int baseline = fm.ascent();
        int x = 0;
        auto draw = [&](const QString &text, const QColor &color) {
            p.setPen(QColor(0, 0, 0, 150)); // shadow, 1 px right and down
            p.drawText(x + 1, baseline + 1, text);
            p.setPen(color);
            p.drawText(x, baseline, text);
            x += fm.horizontalAdvance(text);
        };
        const QColor surrounding = palette().color(QPalette::WindowText);
        for (const StatusBarItem &item : *m_items) {
            switch (item.kind) {
            case StatusBarItem::Kind::Separator:
                x += 8;
                draw(item.text, Qt::white);
                x += 8;
                break;
            case StatusBarItem::Kind::Labelled:
                draw(item.label, surrounding);
                x += 4;
                draw(item.text, Qt::white);
                break;
            case StatusBarItem::Kind::Plain: draw(item.text, Qt::white); break;
            }
        }
    }

private:
    // Has to add up to the steps paintEvent takes with x, or the end of the line is cut off: 8 + 8
    // = 16 around a separator, 4 between label and value.
    static int itemWidth(const QFontMetrics &fm, const StatusBarItem &item) {
        switch (item.kind) {
        case StatusBarItem::Kind::Separator: return 16 + fm.horizontalAdvance(item.text);
        case StatusBarItem::Kind::Labelled:
            return fm.horizontalAdvance(item.label) + 4 + fm.horizontalAdvance(item.text);
        case StatusBarItem::Kind::Plain: return fm.horizontalAdvance(item.text);
        }
        return 0;
    }
    const std::vector<StatusBarItem> *m_items = nullptr;
};
} // namespace

std::vector<StatusBarItem> ChatStatusBar::items(const Json &fields) {
    std::vector<StatusBarItem> out;
    if (!fields.is_object()) return out;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QString name = toQString(it.key());
        // A null becomes an empty text, any other non-string its JSON text.
        const QString value = it->is_string() ? toQString(it->get_ref<const std::string &>())
                                              : (it->is_null() ? QString() : dumpJson(*it));
        if (!out.empty()) out.push_back({StatusBarItem::Kind::Separator, QString(), QStringLiteral("·")});
        QString label;
        QString shown = value;
        // Only the first two pieces count: "HP| 80 |x" gives the label "HP" and the value "80".
        // With an empty label, as in "|80", the field falls back to its name and reads "name: 80".
        if (value.contains(QLatin1Char('|'))) {
            const QStringList pieces = value.split(QLatin1Char('|'));
            label = trimText(pieces.value(0));
            shown = trimText(pieces.value(1));
        }
        if (!label.isEmpty()) out.push_back({StatusBarItem::Kind::Labelled, label, shown});
        else out.push_back({StatusBarItem::Kind::Plain, QString(), name + QStringLiteral(": ") + shown});
    }
    return out;
}

ChatStatusBar::ChatStatusBar(QWidget *parent) : QWidget(parent) {
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(16 + 12, 4, 16 + 12, 4);
    m_area = new QScrollArea(this);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setWidgetResizable(false);
    m_area->setAutoFillBackground(false);
    m_area->viewport()->setAutoFillBackground(false);
    m_row = new StatusRow(m_area);
    m_area->setWidget(m_row);
    outer->addWidget(m_area);
    setAttribute(Qt::WA_TranslucentBackground);
    // The whole bar at 80 %.
    auto *fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(0.8);
    setGraphicsEffect(fade);
    hide();
}

void ChatStatusBar::setFields(const Json &fields) {
    m_items = items(fields);
    static_cast<StatusRow *>(m_row)->setItems(&m_items);
    m_area->setFixedHeight(m_row->sizeHint().height());
    setVisible(!m_items.empty());
    updateGeometry();
    update();
}

QSize ChatStatusBar::sizeHint() const {
    if (m_items.empty()) return QSize(0, 0);
    // Repeats the layout's margins: 16 + 12 on each side, and 4 + 4 = 8 in height.
    return QSize(m_row->sizeHint().width() + 2 * (16 + 12), m_row->sizeHint().height() + 8);
}

void ChatStatusBar::paintEvent(QPaintEvent *) {
    if (m_items.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 0, 0, int(0.6 * 255)));
    p.setPen(QPen(QColor(255, 255, 255, int(0.2 * 255)), 0.5));
    // The 0.25 is half the pen's width, so the outline stays inside the widget; the 16 leaves
    // about 12 px between the ground's edge and the text.
    p.drawRoundedRect(QRectF(rect()).adjusted(16.25, 0.25, -16.25, -0.25), 20, 20);
}
