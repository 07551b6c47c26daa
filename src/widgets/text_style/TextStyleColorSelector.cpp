/*
 * Keeps the panel in step with m_options by tearing down and refilling the fold whenever the
 * options or the open state change. A click on a row's swatch runs pickColour, which waits for the
 * dialog in a coroutine and reports through that row's callback. Nothing here writes the picked
 * colour back into m_options, so the swatches change once the owner answers with setOptions.
 */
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

// Minimum and maximum get the same number, which fixes the button to a square, and half of it as
// radius makes that a circle: size 28 gives radius 14. HexArgb keeps the alpha of a translucent
// colour.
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
    // The fold must exist before rebuild(), which works on its pointers. The lambda reads m_open
    // at the time of the click, so one handler both opens and closes.
    m_fold = TextStyleFold::build(this, QStringLiteral("ColorSelector"), [this] { setOpen(!m_open); });
    m_fold.header->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_fold.previews->setSpacing(4);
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

// Returns a reference into m_options, so its content changes with the next setOptions. Nickname
// leaves the switch by break to reach the final return, which gives the function a result on every
// path.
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

// Refills either the header or the body, never both. The colour list is cleared first, so
// headerSwatches() is empty while the panel is open.
void TextStyleColorSelector::rebuild() {
    m_fold.reset(m_options.title, m_open);
    m_headerColours.clear();
    if (!m_open) {
        m_headerColours << m_options.normal.value;
        // Italic and bold appear only while custom: with customItalic set and customBold unset the
        // header gets normal, italic, blockquote.
        if (m_options.customItalic) m_headerColours << m_options.italic.value;
        if (m_options.customBold) m_headerColours << m_options.bold.value;
        m_headerColours << m_options.blockquote.value;
        for (const QColor &c : m_headerColours) {
            QToolButton *s = swatch(m_fold.header, c, 16);
            // Lets the press fall through to the header button, so a click on a swatch still
            // toggles the fold.
            s->setAttribute(Qt::WA_TransparentForMouseEvents);
            s->setObjectName(QStringLiteral("ColorHeaderSwatch"));
            m_fold.previews->addWidget(s);
        }
    }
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
        auto *line = new QWidget(m_fold.body);
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(0, 2, 0, 2);
        auto *label = new QLabel(r.label, line);
        label->setStyleSheet(QString::fromLatin1(r.style));
        h->addWidget(label, 1);
        QToolButton *s = swatch(line, colour(r.row).value, 28);
        s->setObjectName(QStringLiteral("ColorSwatch_") + QLatin1String(r.name));
        // Undoes the NoFocus that swatch() sets: a row's swatch is a control of its own and must
        // be reachable by keyboard.
        s->setFocusPolicy(Qt::StrongFocus);
        s->setToolTip(r.label);
        s->setCursor(Qt::PointingHandCursor);
        // Copied because r refers to an array that is gone when rebuild() returns, long before the
        // click.
        const Row row = r.row;
        connect(s, &QToolButton::clicked, this, [this, row] { pickColour(row); });
        h->addWidget(s);
        m_fold.rows->addWidget(line);
    }
}

void TextStyleColorSelector::pickColour(Row row) {
    // Both title tables are indexed by Row, so their order must follow the enum: Blockquote is 3
    // and takes the fourth entry.
    static const char *const zh[] = {"选择普通文字颜色", "选择斜体文字颜色", "选择加粗文字颜色", "选择引用块背景色",
                                     "选择昵称背景色"};
    static const char *const en[] = {"Select normal text color", "Select italic text color", "Select bold text color",
                                     "Select blockquote background color", "Select nickname background color"};
    // A copy, since setOptions may replace the row's colours and callback while the dialog is
    // open.
    const Colour c = colour(row);
    QPointer<TextStyleColorSelector> self(this);
    // The lambda captures nothing and takes its data as parameters, because a coroutine keeps its
    // parameters in its own frame, whereas captures would die with the temporary lambda at the
    // first suspension.
    fireAndForget([](QPointer<TextStyleColorSelector> owner, Colour target, QString title) -> QCoro::Task<> {
        const ChangeFn change = target.onChanged;
        // Named before the await: a temporary inside a co_await expression is not safe here.
        ColorPickerDialog::ResetFn onReset = [change, owner](const QColor &d) {
            // The panel can be destroyed while the dialog is open; the QPointer is then null and
            // the callback is not called.
            if (change && owner) change(d, false);
        };
        const auto picked = co_await ColorPickerDialog::pick(owner, target.value, target.defaultValue,
                                                             std::move(onReset), title);
        if (picked && change && owner) change(*picked, true);
    }(self, c, L(zh[row], en[row])));
}
