/*
 * Builds a modal page of cards and answers the value of the one chosen. A card ends the dialog
 * with its index plus one, which leaves 0 for a closed page, and ask() turns that code back into
 * the choice's value or an empty string. The title bar and body come from frame(), which works on
 * whatever dialog it is given.
 */
#include "widgets/dialogs/ChoicePage.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

namespace {

// A card that acts like a button: a left click or Return, Enter or Space runs the callback given
// to it, which has to stay valid as long as the card does.
class ChoiceCard : public QFrame {
public:
    ChoiceCard(const QString &name, const ChoicePage::Choice &choice, std::function<void()> onChoose, QWidget *parent)
        : QFrame(parent), m_onChoose(std::move(onChoose)) {
        setObjectName(name);
        const ThemeColors &c = AppTheme::colors();
        // A disabled card is skipped by the keyboard and explains itself in a tooltip instead of
        // showing the hand cursor.
        setFocusPolicy(choice.enabled ? Qt::StrongFocus : Qt::NoFocus);
        if (choice.enabled) setCursor(Qt::PointingHandCursor);
        else setToolTip(choice.disabledTip);
        // The selector names this card alone, so its labels do not take on the background or
        // border. The name therefore has to be usable as a style sheet identifier.
        setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: %3px; }"
                                     "QFrame#%1:focus { border: 2px solid %4; }")
                          .arg(name, c.surfaceContainerHigh.name())
                          .arg(AppTheme::metrics().radius)
                          .arg(c.primary.name()));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(16);
        auto *icon = new QLabel(this);
        icon->setPixmap(AppIcons::feather(choice.icon, choice.enabled ? c.primary : c.outline, 28).pixmap(28, 28));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto *title = new QLabel(choice.title, this);
        // Plain text keeps characters such as < in a title from being read as markup.
        title->setTextFormat(Qt::PlainText);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        auto *subtitle = new QLabel(choice.subtitle, this);
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setWordWrap(true);
        subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurfaceVariant.name()));
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        row->addLayout(texts, 1);
        // A disabled widget receives no mouse or key input, so the handlers below cannot run the
        // callback for it.
        setEnabled(choice.enabled);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // Judged on release: pressing on the card and letting go outside it chooses nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onChoose();
    }
    void keyPressEvent(QKeyEvent *event) override {
        const int k = event->key();
        if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space) {
            m_onChoose();
            // Not passed on, so the dialog does not also act on Return.
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_onChoose;
};

} // namespace

// The dialog is returned unshown. It belongs to the parent's window if there is one; otherwise the
// caller has to see to its deletion.
QDialog *ChoicePage::make(QWidget *parent, const Options &options) {
    QWidget *window = parent ? parent->window() : nullptr;
    auto *dialog = new QDialog(window);
    dialog->setObjectName(options.name);
    dialog->setWindowTitle(options.title);
    dialog->setModal(true);
    dialog->resize(window ? window->size() : QSize(600, 700));
    QVBoxLayout *body = frame(dialog, options.name + QStringLiteral("Close"), options.title);
    QWidget *first = nullptr;
    for (int i = 0; i < options.choices.size(); ++i) {
        const Choice &choice = options.choices[i];
        auto *card = new ChoiceCard(
            options.name + QLatin1Char('_') + choice.value, choice, [dialog, i] { dialog->done(i + 1); }, dialog);
        // The first enabled card takes the focus, so the page can be answered from the keyboard at
        // once; with none enabled the focus is left alone.
        if (!first && choice.enabled) first = card;
        body->addWidget(card);
    }
    // Takes up the spare height, so the cards stay at the top.
    body->addStretch();
    if (first) first->setFocus();
    return dialog;
}

// Installs the dialog's top layout, so the dialog must not have one yet. The returned layout
// belongs to the dialog and takes the height left under the bar.
QVBoxLayout *ChoicePage::frame(QDialog *dialog, const QString &closeName, const QString &title) {
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 16, 8);
    auto *close = AppIcons::toolButton(dialog, closeName, QStringLiteral("x"), AppTheme::colors().onSurface,
                                       L("关闭", "Close"));
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    auto *label = new QLabel(title, dialog);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPointSize(AppTheme::metrics().fontSizeTitle - 2);
    label->setFont(f);
    bar->addWidget(close);
    bar->addWidget(label, 1);
    root->addLayout(bar);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(16, 8, 16, 16);
    body->setSpacing(12);
    root->addLayout(body, 1);
    return body;
}

// The options come by value because they are read again after the wait.
QCoro::Task<QString> ChoicePage::ask(QWidget *parent, Options options) {
    const int code = co_await DialogAwait::show(make(parent, options));
    // Code 2 reads choices[1]. Closing gives 0, which fails the range test and ends in the empty
    // answer, as does a code beyond the list.
    if (code >= 1 && code <= options.choices.size() && options.choices[code - 1].enabled)
        co_return options.choices[code - 1].value;
    co_return QString();
}
