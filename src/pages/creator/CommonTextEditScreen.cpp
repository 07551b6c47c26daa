/*
 * Edits the name and content of one text in a form and passes the result to a callback. open()
 * shows the form and waits until it is gone; the values do not come back through that wait but
 * through m_onSave, which save() calls before closing. Leaving by the close button or Esc never
 * calls it.
 */
#include "pages/creator/CommonTextEditScreen.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

CommonTextEditScreen::CommonTextEditScreen(const QString &name, const QString &text, OnSave onSave, QWidget *parent)
    : QWidget(parent), m_onSave(std::move(onSave)) {
    setObjectName(QStringLiteral("CommonTextEditScreen"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The close button keeps the name the back button of creator pages has.
    auto *bar = new PageBar(this, PageBar::Lead::Close, QStringLiteral("BackButton"));
    bar->titleLabel()->setObjectName(QStringLiteral("PageTitle"));
    bar->setTitle(L("常用文字", "Common Texts"));
    bar->setOnLead([this] { ScreenHost::close(this); });
    auto *saveButton = bar->addTextAction(QStringLiteral("CommonTextSave"), L("保存", "Save"));
    connect(saveButton, &QPushButton::clicked, this, &CommonTextEditScreen::save);
    column->addWidget(bar);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(16, 8, 16, 16);
    body->setSpacing(8);
    body->addWidget(new QLabel(L("名称（可选）", "Name (Optional)"), this));
    m_name = new QLineEdit(name, this);
    m_name->setObjectName(QStringLiteral("CommonTextName"));
    body->addWidget(m_name);
    m_text = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of(L("文字内容", "Text Content"),
                                            L("请输入文字内容", "Please enter text content"), 12),
        this);
    m_text->setObjectName(QStringLiteral("CommonTextText"));
    m_text->setText(text);
    body->addWidget(m_text, 1);
    column->addLayout(body, 1);
}

// The strings are taken by value so that the coroutine owns its copies while it is suspended.
QCoro::Task<> CommonTextEditScreen::open(QWidget *context, QString name, QString text, OnSave onSave) {
    auto *screen = new CommonTextEditScreen(name, text, std::move(onSave));
    co_await ScreenHost::show(context, screen, QStringLiteral("/creator/common_texts/edit"));
}

void CommonTextEditScreen::save() {
    const QString name = m_name->text().trimmed();
    // Trimmed before the check, so a text of blanks alone counts as empty. The name may be empty.
    const QString text = m_text->text().trimmed();
    if (text.isEmpty()) {
        ToastUtils::showWarning(L("请输入文字内容", "Please enter text content"));
        return;
    }
    if (m_onSave) m_onSave(name, text);
    // Cleared so that a second save, such as a double click while the form is closing, cannot hand
    // the values over twice and create two entries.
    m_onSave = nullptr;
    ScreenHost::close(this);
}

// The two handled keys return early and so stop here; other keys go to QWidget, which lets them
// travel on to the parent.
void CommonTextEditScreen::keyPressEvent(QKeyEvent *event) {
    if (event->matches(QKeySequence::Save)) {
        save();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        ScreenHost::close(this);
        return;
    }
    QWidget::keyPressEvent(event);
}
