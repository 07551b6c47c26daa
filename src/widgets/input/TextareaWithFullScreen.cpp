#include "widgets/input/TextareaWithFullScreen.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/FullScreenTextEditor.h"
#include "widgets/input/LongTextEdit.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
TextareaWithFullScreen::PanelControl &panelControl() {
    static TextareaWithFullScreen::PanelControl control;
    return control;
}
bool panelOpen() {
    const auto &c = panelControl();
    return c.isPanelOpen && c.isPanelOpen();
}
void setPanelOpen(bool open) {
    const auto &c = panelControl();
    if (c.setPanelOpen) c.setPanelOpen(open);
}
} // namespace

void TextareaWithFullScreen::setPanelControl(PanelControl control) { panelControl() = std::move(control); }

TextareaWithFullScreen::TextareaWithFullScreen(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("TextareaWithFullScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_label = new QLabel(m_options.labelText, this);
    m_label->setObjectName(QStringLiteral("TextareaLabel"));
    // A long label wraps rather than widening the form it sits in.
    m_label->setWordWrap(true);
    m_label->setVisible(!m_options.hideLabel && !m_options.labelText.isEmpty());
    column->addWidget(m_label);

    m_field = new LongTextEdit(this);
    m_field->setObjectName(QStringLiteral("TextareaField"));
    m_field->setPlaceholderText(m_options.hintText);
    m_field->setReadOnly(m_options.readOnly);
    m_field->setTabChangesFocus(true);
    fitHeight();
    m_field->installEventFilter(this);
    column->addWidget(m_field);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingText && m_options.onChanged) m_options.onChanged(m_field->longText());
    });

    auto *chipRow = new QHBoxLayout();
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->addStretch(1);
    m_chip = new QToolButton(this);
    m_chip->setObjectName(QStringLiteral("FullscreenChip"));
    m_chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_chip->setFocusPolicy(Qt::NoFocus);
    m_chip->setCursor(Qt::PointingHandCursor);
    m_chip->setIconSize(QSize(16, 16));
    m_chip->setAutoRaise(true);
    QSizePolicy keep = m_chip->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_chip->setSizePolicy(keep);
    // Opens on the press itself, not on release.
    connect(m_chip, &QToolButton::pressed, this, &TextareaWithFullScreen::showFullscreenDialog);
    chipRow->addWidget(m_chip);
    column->addLayout(chipRow);

    m_blurTimer.setSingleShot(true);
    m_blurTimer.setInterval(kBlurDelayMs);
    connect(&m_blurTimer, &QTimer::timeout, this, [this] {
        if (!m_field->hasFocus()) {
            m_focused = false;
            updateChip();
        }
    });
    retranslate();
    updateChip();
    if (m_options.autofocus) QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(); });
}

TextareaWithFullScreen::~TextareaWithFullScreen() = default;

QString TextareaWithFullScreen::text() const { return m_field->longText(); }

QPlainTextEdit *TextareaWithFullScreen::field() const { return m_field; }

void TextareaWithFullScreen::setText(const QString &text) {
    m_settingText = true;
    m_field->setLongText(text);
    m_settingText = false;
    // A text put in opens at its start, whatever the field's width turns out to be once laid out.
    QTextCursor cursor = m_field->textCursor();
    cursor.movePosition(QTextCursor::Start);
    m_field->setTextCursor(cursor);
    m_field->verticalScrollBar()->setValue(0);
}

void TextareaWithFullScreen::setReadOnly(bool readOnly) {
    m_options.readOnly = readOnly;
    m_field->setReadOnly(readOnly);
    updateChip();
}

void TextareaWithFullScreen::fitHeight() {
    const int lines = m_options.maxLines > 0 ? m_options.maxLines : 5;
    const QFontMetrics metrics(m_field->font());
    // The frame's own widths, each side apart: a style sheet's padding and underline are part
    // of them (a field's contents margins hold its frame).
    const QMargins frame = m_field->contentsMargins();
    const int height = metrics.lineSpacing() * lines + 2 * int(m_field->document()->documentMargin()) + frame.top() +
                       frame.bottom() + 4;
    if (m_field->minimumHeight() == height && m_field->maximumHeight() == height) return;
    m_field->setFixedHeight(height);
    growDialogToFit();
}

// The field is measured again once the theme's font is in place, which may be after its dialog
// took its size. Qt grows a window only to its layout's minimum, which leaves out wrapped text's
// height for the window's width (and a window with a minimum size of its own is not grown at
// all): the layout would then squeeze its rows over each other. The dialog grows to fit.
void TextareaWithFullScreen::growDialogToFit() {
    auto *dialog = qobject_cast<QDialog *>(window());
    if (!dialog || !dialog->layout() || !(dialog->isVisible() || dialog->testAttribute(Qt::WA_Resized))) return;
    // The new height reaches the dialog's layout one posted layout request per level: activate
    // each level from here up, so the dialog's layout measures it now.
    for (QWidget *level = this; level != dialog; level = level->parentWidget())
        if (level->layout()) level->layout()->activate();
    QLayout *layout = dialog->layout();
    layout->activate();
    int needed = layout->totalMinimumSize().height();
    if (layout->hasHeightForWidth()) needed = std::max(needed, layout->totalMinimumHeightForWidth(dialog->width()));
    needed = std::min(needed, dialog->maximumHeight());
    if (dialog->height() < needed) dialog->resize(dialog->width(), needed);
}

bool TextareaWithFullScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn) onFocusChange(true);
        else if (event->type() == QEvent::FocusOut) onFocusChange(false);
        // The font the field is finally drawn with (the theme's style sheet, a larger system
        // font) sets its height, so the lines it offers stay whole. Measured once the field has
        // taken the event: a filter sees it before the style sheet's font is in place.
        else if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
                 event->type() == QEvent::Polish)
            QMetaObject::invokeMethod(this, &TextareaWithFullScreen::fitHeight, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void TextareaWithFullScreen::onFocusChange(bool hasFocus) {
    if (hasFocus) {
        m_blurTimer.stop();
        m_focused = true;
        updateChip();
    } else {
        // The chip stays a moment, so a press on it still opens the editor.
        m_blurTimer.start();
    }
}

void TextareaWithFullScreen::updateChip() { m_chip->setVisible(chipShown()); }

void TextareaWithFullScreen::showFullscreenDialog() {
    if (m_options.readOnly || m_editor) return;
    const bool panelWasOpen = panelOpen();
    if (panelWasOpen) setPanelOpen(false);
    const QString opening = m_field->longText();
    const QString title = m_options.labelText.isEmpty() ? L("全屏输入", "Fullscreen") : m_options.labelText;
    auto *editor = new FullScreenTextEditor(title, m_options.hintText, opening, window());
    m_editor = editor;
    QPointer<TextareaWithFullScreen> self(this);
    connect(editor, &FullScreenTextEditor::finishedWith, this, [self, opening, panelWasOpen](const QString &result) {
        if (!self) {
            if (panelWasOpen) setPanelOpen(true);
            return;
        }
        self->m_settingText = true;
        self->m_field->setLongText(result);
        self->m_settingText = false;
        QTextCursor cursor = self->m_field->textCursor();
        cursor.movePosition(QTextCursor::End);
        self->m_field->setTextCursor(cursor);
        if (self->m_options.onChanged && result != opening) self->m_options.onChanged(result);
        if (panelWasOpen) setPanelOpen(true);
    });
    AppNavigator *root = AppNavigator::root();
    if (root && root->window() == window()) {
        root->openPopup(editor);
    } else {
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->setWindowModality(Qt::ApplicationModal);
        editor->open();
    }
}

void TextareaWithFullScreen::setLabelAndHint(const QString &label, const QString &hint) {
    m_options.labelText = label;
    m_options.hintText = hint;
    m_label->setText(label);
    m_label->setVisible(!m_options.hideLabel && !label.isEmpty());
    m_field->setPlaceholderText(hint);
}

void TextareaWithFullScreen::retranslate() {
    m_chip->setText(L("全屏输入", "Fullscreen"));
    const QColor primary = AppTheme::colors().primary;
    m_chip->setIcon(AppIcons::material(QStringLiteral("fullscreen"), primary, 16));
    m_chip->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; font-size: 12pt; border: none; padding: 0; }").arg(primary.name()));
}

void TextareaWithFullScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) retranslate();
    QWidget::changeEvent(event);
}
