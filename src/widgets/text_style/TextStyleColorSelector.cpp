#include "widgets/text_style/TextStyleColorSelector.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/text_style/ColorPickerDialog.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString swatchStyle(const QColor &c, int size) {
    return QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: %3px; "
                          "min-width: %4px; max-width: %4px; min-height: %4px; max-height: %4px; }")
        .arg(c.name(QColor::HexArgb), AppTheme::colors().outline.name())
        .arg(size / 2)
        .arg(size);
}

QToolButton *swatch(QWidget *parent, const QColor &c, int size) {
    auto *b = new QToolButton(parent);
    b->setStyleSheet(swatchStyle(c, size));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

TextStyleColorSelector::TextStyleColorSelector(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("TextStyleColorSelector"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_header = new QToolButton(this);
    m_header->setObjectName(QStringLiteral("ColorSelectorHeader"));
    m_header->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setMinimumHeight(40);
    m_header->setCursor(Qt::PointingHandCursor);
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(12, 4, 8, 4);
    m_title = new QLabel(m_header);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(m_title, 1);
    m_swatches = new QHBoxLayout();
    m_swatches->setSpacing(4);
    headerRow->addLayout(m_swatches);
    m_arrow = new QToolButton(m_header);
    m_arrow->setAutoRaise(true);
    m_arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(m_arrow);
    connect(m_header, &QToolButton::clicked, this, [this] { setOpen(!m_open); });
    column->addWidget(m_header);
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("ColorSelectorBody"));
    m_rows = new QVBoxLayout(m_body);
    m_rows->setContentsMargins(12, 0, 8, 8);
    column->addWidget(m_body);
    rebuild();
}

void TextStyleColorSelector::setOptions(Options options) {
    m_options = std::move(options);
    rebuild();
}

void TextStyleColorSelector::setOpen(bool open) {
    m_open = open;
    rebuild();
}

QList<QColor> TextStyleColorSelector::headerSwatches() const { return m_headerColours; }

const TextStyleColorSelector::Colour &TextStyleColorSelector::colour(Row row) const {
    switch (row) {
    case Normal: return m_options.normal;
    case Italic: return m_options.italic;
    case Bold: return m_options.bold;
    case Blockquote: return m_options.blockquote;
    case Nickname: break;
    }
    return m_options.nickname;
}

void TextStyleColorSelector::rebuild() {
    m_title->setText(m_options.title);
    m_arrow->setIcon(AppIcons::feather(m_open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                                       AppTheme::colors().onSurface, 18));
    while (QLayoutItem *item = m_swatches->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    m_headerColours.clear();
    if (!m_open) {
        m_headerColours << m_options.normal.value;
        if (m_options.customItalic) m_headerColours << m_options.italic.value;
        if (m_options.customBold) m_headerColours << m_options.bold.value;
        m_headerColours << m_options.blockquote.value;
        for (const QColor &c : m_headerColours) {
            QToolButton *s = swatch(m_header, c, 16);
            s->setAttribute(Qt::WA_TransparentForMouseEvents);
            s->setObjectName(QStringLiteral("ColorHeaderSwatch"));
            m_swatches->addWidget(s);
        }
    }
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    m_body->setVisible(m_open);
    if (!m_open) return;
    struct RowText {
        Row row;
        QString label;
        const char *style;
        const char *name;
    };
    const RowText rows[] = {
        {Normal, L("普通文字颜色", "Normal text color"), "", "normal"},
        {Italic, L("斜体文字颜色", "Italic text color"), "font-style: italic;", "italic"},
        {Bold, L("加粗文字颜色", "Bold text color"), "font-weight: bold;", "bold"},
        {Blockquote, L("引用块背景色", "Blockquote background color"), "", "blockquote"},
        {Nickname, L("昵称背景色", "Nickname background color"), "", "nickname"},
    };
    for (const RowText &r : rows) {
        auto *line = new QWidget(m_body);
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(0, 2, 0, 2);
        auto *label = new QLabel(r.label, line);
        label->setStyleSheet(QString::fromLatin1(r.style));
        h->addWidget(label, 1);
        QToolButton *s = swatch(line, colour(r.row).value, 28);
        s->setObjectName(QStringLiteral("ColorSwatch_") + QLatin1String(r.name));
        s->setFocusPolicy(Qt::StrongFocus);
        s->setToolTip(r.label);
        s->setCursor(Qt::PointingHandCursor);
        const Row row = r.row;
        connect(s, &QToolButton::clicked, this, [this, row] { pickColour(row); });
        h->addWidget(s);
        m_rows->addWidget(line);
    }
}

void TextStyleColorSelector::pickColour(Row row) {
    static const char *const zh[] = {"选择普通文字颜色", "选择斜体文字颜色", "选择加粗文字颜色", "选择引用块背景色",
                                     "选择昵称背景色"};
    static const char *const en[] = {"Select normal text color", "Select italic text color", "Select bold text color",
                                     "Select blockquote background color", "Select nickname background color"};
    const Colour c = colour(row);
    QPointer<TextStyleColorSelector> self(this);
    fireAndForget([](QPointer<TextStyleColorSelector> owner, Colour target, QString title) -> QCoro::Task<> {
        const ChangeFn change = target.onChanged;
        // Named before the await: a temporary inside a co_await expression is not safe here.
        ColorPickerDialog::ResetFn onReset = [change, owner](const QColor &d) {
            if (change && owner) change(d, false);
        };
        const auto picked = co_await ColorPickerDialog::pick(owner, target.value, target.defaultValue,
                                                             std::move(onReset), title);
        if (picked && change && owner) change(*picked, true);
    }(self, c, L(zh[row], en[row])));
}
