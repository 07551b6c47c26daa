#include "widgets/input/SendKeys.h"

#include "l10n/L.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>

SendKeys::SendKeys(QPlainTextEdit *field) : QObject(field), m_field(field) { field->installEventFilter(this); }

QString SendKeys::hint() { return L("Enter 发送，Shift+Enter 换行", "Enter to send, Shift+Enter for a new line"); }

bool SendKeys::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_field) return false;
    if (event->type() == QEvent::InputMethod) {
        const bool composing = !static_cast<QInputMethodEvent *>(event)->preeditString().isEmpty();
        if (composing != m_composing) {
            m_composing = composing;
            emit composingChanged(composing);
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // The composition is the input method's until it commits it: Enter neither sends nor breaks it.
    if (m_composing) return true;
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods & Qt::ShiftModifier) {
        // A plain line break, the same as a typed one in the stored text.
        m_field->insertPlainText(QStringLiteral("\n"));
        m_field->ensureCursorVisible();
        return true;
    }
    if (mods & Qt::AltModifier) return false;
    emit sendPressed();
    return true;
}
