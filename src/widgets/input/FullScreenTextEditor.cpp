/*
 * Lays a frameless dialog exactly over its parent window and edits a copy of the text there. The
 * constructor builds the bar, the field and the token buttons, then fits the dialog to the window;
 * an event filter repeats the fit whenever that window moves or is resized. The back arrow, the
 * Complete button and reject() lead to finish(), which emits finishedWith once with the text and
 * closes the dialog as accepted. There is no path here that discards the edits.
 */
#include "widgets/input/FullScreenTextEditor.h"
#include "widgets/input/LongTextEdit.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/theme/MonospaceFont.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// The list is built on the first call and shared afterwards; the constructor makes one button for
// each entry, in this order.
const QStringList &FullScreenTextEditor::quickInsertTokens() {
    static const QStringList tokens{QStringLiteral("{{user}}"), QStringLiteral("{{char}}"),
                                    QStringLiteral("{{original}}"), QStringLiteral("&ZeroWidthSpace;"),
                                    QStringLiteral("===[Kovra]===")};
    return tokens;
}

FullScreenTextEditor::FullScreenTextEditor(const QString &title, const QString &hint, const QString &text, QWidget *window)
    : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("FullScreenTextEditor"));
    setWindowTitle(title);
    const auto &colors = AppTheme::colors();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new PageBar(this, PageBar::Lead::Back, QStringLiteral("FullScreenEditorBack"));
    bar->setObjectName(QStringLiteral("FullScreenEditorBar"));
    bar->layout()->setContentsMargins(4, 4, 8, 4);
    bar->leadButton()->setIcon(AppIcons::material(QStringLiteral("arrow_back"), colors.onSurface));
    bar->setOnLead([this] { finish(); });
    bar->titleLabel()->setObjectName(QStringLiteral("FullScreenEditorTitle"));
    bar->setTitle(title);
    m_complete = bar->addTextAction(QStringLiteral("FullScreenEditorComplete"), L("完成", "Complete"));
    connect(m_complete, &QPushButton::clicked, this, &FullScreenTextEditor::finish);
    bar->setBackHabits(this);
    column->addWidget(bar);

    m_field = new LongTextEdit(this);
    m_field->setObjectName(QStringLiteral("FullScreenEditorField"));
    m_field->setPlaceholderText(hint);
    m_field->setFrameShape(QFrame::NoFrame);
    // Filled through setLongText() and read back through longText(), in text() and finish() alike;
    // keep the two calls paired.
    m_field->setLongText(text);
    // textCursor() returns a copy, so moving it has no effect on the field until setTextCursor()
    // hands it back. The caret starts behind the existing text, ready to go on writing.
    QTextCursor cursor = m_field->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_field->setTextCursor(cursor);
    column->addWidget(m_field, 1);

    auto *insertBar = new QWidget(this);
    insertBar->setObjectName(QStringLiteral("QuickInsertBar"));
    insertBar->setAttribute(Qt::WA_StyledBackground, true);
    insertBar->setStyleSheet(
        QStringLiteral("#QuickInsertBar { background: %1; }").arg(colors.surfaceContainerHighest.name()));
    auto *insertColumn = new QVBoxLayout(insertBar);
    insertColumn->setContentsMargins(8, 6, 8, 6);
    auto *scroll = new QScrollArea(insertBar);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *row = new QWidget(scroll);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    const QFont mono = MonospaceFont::font(12);
    for (const QString &token : quickInsertTokens()) {
        auto *button = new QPushButton(token, row);
        button->setObjectName(QStringLiteral("QuickInsertButton"));
        button->setFont(mono);
        // Clicking a token must not take the focus from the field, so typing can continue right
        // after the insertion.
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 6px; padding: 4px 10px;"
                                             " background: transparent; }")
                                  .arg(colors.outline.name()));
        connect(button, &QPushButton::clicked, this, [this, token] { insertToken(token); });
        rowLayout->addWidget(button);
        m_buttons << button;
    }
    rowLayout->addStretch(1);
    scroll->setWidget(row);
    // The strip takes only the height of its buttons and leaves the rest to the field. With the
    // vertical bar off, a row too wide for the window scrolls sideways.
    scroll->setFixedHeight(row->sizeHint().height() + 4);
    insertColumn->addWidget(scroll);
    column->addWidget(insertBar);

    // The filter reports only later moves and resizes, so the first fit is made by hand just
    // below.
    if (window) window->installEventFilter(this);
    fitWindow();
    // Runs once control is back in the event loop, after the constructor has returned. With the
    // field as context, the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(); });
}

QString FullScreenTextEditor::text() const { return m_field->longText(); }

QPlainTextEdit *FullScreenTextEditor::field() const { return m_field; }

void FullScreenTextEditor::insertToken(const QString &token) {
    QTextCursor cursor = m_field->textCursor();
    if (cursor.isNull()) {
        // No cursor at all: the token is appended.
        cursor = QTextCursor(m_field->document());
        cursor.movePosition(QTextCursor::End);
    }
    // In place: the token replaces the selection and the cursor follows it.
    cursor.insertText(token);
    // Gives the changed copy back to the field: with the caret between ab and cd, {{user}} yields
    // ab{{user}}cd and the caret stands before cd.
    m_field->setTextCursor(cursor);
}

// QDialog calls this for Escape and also when a visible dialog is closed, so both deliver the
// text. finish() ends through done() and not reject(), which avoids a recursion.
void FullScreenTextEditor::reject() { finish(); }

void FullScreenTextEditor::finish() {
    if (m_finished) return;
    // Set before the signal, so a receiver that closes the dialog in its handler cannot cause a
    // second finishedWith.
    m_finished = true;
    // Emitted before done(), while the dialog is still open and the field still holds the text.
    emit finishedWith(m_field->longText());
    done(QDialog::Accepted);
}

void FullScreenTextEditor::fitWindow() {
    // The dialog is a window of its own and needs screen coordinates, so the parent's top-left
    // corner is mapped to global. It covers the parent's content area, not its title bar; without
    // a parent the geometry is left alone.
    if (QWidget *w = parentWidget()) setGeometry(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
}

bool FullScreenTextEditor::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) fitWindow();
    // The window's events are only observed and passed on, so it still handles its own move and
    // resize.
    return QDialog::eventFilter(watched, event);
}
