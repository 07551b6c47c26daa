/*
 * Loads the font lists when constructed, then redraws the fold from m_options on each change of
 * options or open state. A click on a row's box runs pickFont, which hands the picker copies of
 * the lists and of the row's value and callback. The result goes to the callback and not into
 * m_options, so the boxes and samples change only when the owner calls setOptions.
 */
#include "widgets/text_style/TextStyleFontSelector.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "services/fonts/FontManagerService.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/text_style/FontPickerDialog.h"
#include "widgets/text_style/FontValue.h"
#include "widgets/theme/AppTheme.h"

#include <QDebug>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A function-local static shared by all selectors. An empty function means that QFontDatabase
// supplies the list.
std::function<QStringList()> &systemListOverride() {
    static std::function<QStringList()> list;
    return list;
}
} // namespace

// Affects selectors constructed afterwards, because the system list is read in the constructor
// alone.
void TextStyleFontSelector::setSystemFontListForTests(std::function<QStringList()> list) {
    systemListOverride() = std::move(list);
}

// Starts with the same three entries that loadSystemFonts puts before the system's names, so the
// picker's first choices do not depend on whether the list could be read.
QStringList TextStyleFontSelector::fallbackFonts() {
    return {QStringLiteral("Default"),         QStringLiteral("LXGWWenKai"), QStringLiteral("I.Ming"),
            QStringLiteral("Roboto"),          QStringLiteral("Arial"),      QStringLiteral("Helvetica"),
            QStringLiteral("Times New Roman"), QStringLiteral("Georgia"),    QStringLiteral("Verdana"),
            QStringLiteral("Courier New"),     QStringLiteral("monospace"),  QStringLiteral("serif"),
            QStringLiteral("sans-serif"),      QStringLiteral("cursive"),    QStringLiteral("fantasy")};
}

TextStyleFontSelector::TextStyleFontSelector(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("TextStyleFontSelector"));
    // Must come before rebuild(), which works on the pointers of the fold.
    m_fold = TextStyleFold::build(this, QStringLiteral("FontSelector"), [this] { setOpen(!m_open); });
    loadSystemFonts();
    loadCustomFonts();
    rebuild();
}

void TextStyleFontSelector::setOptions(Options options) {
    m_options = std::move(options);
    rebuild();
}

void TextStyleFontSelector::setOpen(bool open) {
    m_open = open;
    rebuild();
}

// Puts the default and the two presets before the system families: a list of just "Arial" gives
// Default, LXGWWenKai, I.Ming, Arial. The names are fetched before m_availableFonts is assigned,
// so a list function that throws leads straight to the fallback.
void TextStyleFontSelector::loadSystemFonts() {
    m_isLoadingFonts = true;
    QStringList names;
    try {
        names = systemListOverride() ? systemListOverride()() : QFontDatabase::families();
        m_availableFonts = QStringList{QStringLiteral("Default"), QStringLiteral("LXGWWenKai"), QStringLiteral("I.Ming")};
        m_availableFonts << names;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Fonts - the system font list cannot be read:" << e.what();
        m_availableFonts = fallbackFonts();
    }
    m_isLoadingFonts = false;
}

void TextStyleFontSelector::loadCustomFonts() { m_customFonts = FontManagerService::instance().getCustomFonts(); }

const TextStyleFontSelector::Font &TextStyleFontSelector::font(Row row) const {
    return row == Normal ? m_options.normal : row == Italic ? m_options.italic : m_options.bold;
}

void TextStyleFontSelector::rebuild() {
    m_fold.reset(m_options.title, m_open);
    m_headerSamples.clear();
    if (!m_open) {
        // Adds one "Aa" label and records its value, which keeps headerSamples() in the order of
        // the labels. The list is cleared at each rebuild and stays empty while the panel is open.
        const auto sample = [this](const QString &value, bool italic, bool bold) {
            auto *l = new QLabel(QStringLiteral("Aa"), m_fold.header);
            l->setObjectName(QStringLiteral("FontHeaderSample"));
            // Starting from the label's own font changes the family and keeps the size.
            QFont f = FontValue::fontFor(value, l->font());
            f.setItalic(italic);
            if (bold) f.setWeight(QFont::Bold);
            l->setFont(f);
            // The label must not take the click that is meant to toggle the header.
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            l->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 6px; padding: 0 4px; }")
                                 .arg(AppTheme::colors().outlineVariant.name()));
            m_fold.previews->addWidget(l);
            m_headerSamples << value;
        };
        sample(m_options.normal.value, false, false);
        // With only customBold set, the header shows two samples: normal and bold.
        if (m_options.customItalic) sample(m_options.italic.value, true, false);
        if (m_options.customBold) sample(m_options.bold.value, false, true);
    }
    if (!m_open) return;
    const struct {
        Row row;
        QString label;
        const char *name;
    } rows[] = {{Normal, L("普通文字字体", "Normal text font"), "normal"},
                {Italic, L("斜体文字字体", "Italic text font"), "italic"},
                {Bold, L("加粗文字字体", "Bold text font"), "bold"}};
    for (const auto &r : rows) {
        auto *line = new QWidget(m_fold.body);
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(0, 2, 0, 2);
        auto *label = new QLabel(r.label, line);
        QFont lf = label->font();
        lf.setItalic(r.row == Italic);
        lf.setBold(r.row == Bold);
        label->setFont(lf);
        h->addWidget(label, 1);
        auto *box = new QPushButton(FontValue::displayName(font(r.row).value, QStringLiteral("Default")), line);
        box->setObjectName(QStringLiteral("FontBox_") + QLatin1String(r.name));
        // Inside a dialog a push button is auto-default, and Enter could then open a font picker
        // by accident.
        box->setAutoDefault(false);
        // The box previews its own value: the chosen family with the slant or weight of its row.
        QFont bf = FontValue::fontFor(font(r.row).value, box->font());
        bf.setItalic(r.row == Italic);
        bf.setBold(r.row == Bold);
        box->setFont(bf);
        // Copied for the lambda, since r is gone by the time of the click.
        const Row row = r.row;
        connect(box, &QPushButton::clicked, this, [this, row] { pickFont(row); });
        h->addWidget(box);
        m_fold.rows->addWidget(line);
    }
}

void TextStyleFontSelector::pickFont(Row row) {
    // Indexed by Row, so both tables must keep the enum's order: Italic is 1 and takes the second
    // title.
    static const char *const zh[] = {"选择普通文字字体", "选择斜体文字字体", "选择加粗文字字体"};
    static const char *const en[] = {"Select normal text font", "Select italic text font", "Select bold text font"};
    QPointer<TextStyleFontSelector> self(this);
    // Copied so that a setOptions during the dialog cannot replace the callback in use.
    const ChangeFn change = font(row).onChanged;
    FontPickerDialog::Options o;
    o.title = L(zh[row], en[row]);
    o.currentFont = font(row).value;
    o.availableFonts = m_availableFonts;
    o.customFonts = m_customFonts;
    o.isLoadingFonts = m_isLoadingFonts;
    // A reset reports false for custom whatever value the picker passes.
    o.onReset = [self, change](const QString &value) {
        if (self && change) change(value, false);
    };
    o.displayName = &FontValue::displayName;
    // Refreshes the panel's list, from which the next pickFont takes its copy; the copy already in
    // o is separate.
    o.reloadCustomFonts = [self] {
        if (self) self->loadCustomFonts();
    };
    // Everything travels as parameters, which live in the coroutine frame; captures would be lost
    // with the temporary lambda once the coroutine suspends.
    fireAndForget([](QPointer<TextStyleFontSelector> owner, FontPickerDialog::Options options,
                     ChangeFn onChange) -> QCoro::Task<> {
        const auto picked = co_await FontPickerDialog::pick(owner, std::move(options));
        // The owner is checked after the await because the panel may be gone by then. An empty
        // result leaves the font as it was.
        if (picked && owner && onChange) onChange(*picked, *picked != QLatin1String("Default"));
    }(self, std::move(o), change));
}
