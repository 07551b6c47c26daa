/*
 * Lets the user fill in one notebook entry and hands back the checked values. The constructor
 * builds the widgets, fills them from the given entry, sets the texts through retranslate and last
 * starts loadAvailableCategories, which runs on while the form is already usable. The picker reads
 * m_categories each time it opens, so it needs no signal when that read ends. save stores the
 * checked form in m_result before it accepts, so a listener on accepted can already call result().
 */
#include "pages/notebook/NotebookDataEditScreen.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "services/database/DbService.h"
#include "services/notebook/NotebookEntries.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

NotebookDataEditScreen::NotebookDataEditScreen(QString title, std::optional<Json> entry, QString chatId, QWidget *window)
    : QDialog(window), m_titleText(std::move(title)), m_chatId(std::move(chatId)) {
    setObjectName(QStringLiteral("NotebookDataEditScreen"));
    if (window) resize(window->size());
    else resize(720, 800);
    const auto &colors = AppTheme::colors();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new PageBar(this, PageBar::Lead::Back, QStringLiteral("NbEditClose"));
    bar->setOnLead([this] { reject(); });
    m_heading = bar->titleLabel();
    m_save = bar->addTextAction(QStringLiteral("NbEditSave"), QString());
    // A QPushButton inside a QDialog is an auto-default button, so without this Enter in the key
    // or category field could press Save.
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, &NotebookDataEditScreen::save);
    column->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *form = new QVBoxLayout(body);
    form->setContentsMargins(16, 8, 16, 16);
    m_keyLabel = new QLabel(body);
    m_key = new QLineEdit(body);
    m_key->setObjectName(QStringLiteral("NbEditKey"));
    form->addWidget(m_keyLabel);
    form->addWidget(m_key);
    m_categoryLabel = new QLabel(body);
    form->addWidget(m_categoryLabel);
    auto *categoryRow = new QHBoxLayout;
    m_category = new QLineEdit(body);
    m_category->setObjectName(QStringLiteral("NbEditCategory"));
    m_categoryPicker = new QToolButton(body);
    m_categoryPicker->setObjectName(QStringLiteral("NbEditCategoryPicker"));
    m_categoryPicker->setIcon(AppIcons::feather(QStringLiteral("chevron-down"), colors.onSurface));
    m_categoryPicker->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_categoryPicker);
    menu->setObjectName(QStringLiteral("NbEditCategoryMenu"));
    m_categoryPicker->setMenu(menu);
    // The menu is filled as it opens, because the categories arrive after the constructor has run.
    // Each action keeps its own copy of the text, so it doesn't depend on m_categories staying as
    // it was.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        for (const QString &c : m_categories)
            menu->addAction(c, this, [this, c] {
                m_category->setText(c);
                m_category->setCursorPosition(int(c.size()));
            });
    });
    categoryRow->addWidget(m_category, 1);
    categoryRow->addWidget(m_categoryPicker);
    form->addLayout(categoryRow);
    m_valueLabel = new QLabel(body);
    m_valueLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
    form->addWidget(m_valueLabel);
    TextareaWithFullScreen::Options options;
    options.labelText = L("数据值", "Data Value");
    options.maxLines = 8;
    options.hideLabel = true;
    m_value = new TextareaWithFullScreen(options, body);
    m_value->field()->setObjectName(QStringLiteral("NbEditValue"));
    form->addWidget(m_value);
    form->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    if (entry) {
        m_key->setText(str(*entry, "key"));
        m_category->setText(str(*entry, "category"));
        m_value->setText(str(*entry, "value"));
    } else {
        // A new entry starts in the character category; an edited one keeps its own, even an empty
        // one.
        m_category->setText(QStringLiteral("character"));
    }
    auto *saveKey = new QShortcut(QKeySequence::Save, this);
    connect(saveKey, &QShortcut::activated, this, &NotebookDataEditScreen::save);
    // retranslate goes through the label, field and button pointers, so it has to wait until all
    // of them are set.
    retranslate();
    fireAndForget(loadAvailableCategories());
}

QCoro::Task<> NotebookDataEditScreen::loadAvailableCategories() {
    // The dialog may be closed and deleted while the read is running. The pointer is checked after
    // the wait, before a member is touched.
    QPointer<NotebookDataEditScreen> self(this);
    std::optional<QStringList> read;
    try {
        // The service lives in the coroutine's own frame, so it outlasts the wait even if the
        // dialog does not.
        DbService db;
        read = co_await db.notebook().getKvDataCategories(m_chatId);
    } catch (const std::exception &) {
        // A failed read is passed on as "no answer", which offeredCategories can tell from an
        // empty list. The loaded flag and the signal follow in both cases, so a listener isn't
        // left waiting after a failure.
        read.reset();
    }
    if (!self) co_return;
    m_categories = NotebookEntries::offeredCategories(read);
    m_categoriesLoaded = true;
    emit categoriesReady();
}

void NotebookDataEditScreen::save() {
    QString error;
    // An empty result means the form was refused and error holds the text to show. The dialog then
    // stays open with the typed text untouched, and m_result is empty again even if it held
    // something before.
    m_result = NotebookEntries::formResult(m_key->text(), m_category->text(), m_value->text(), &error);
    if (!m_result) {
        ToastUtils::showError(error);
        return;
    }
    accept();
}

void NotebookDataEditScreen::changeEvent(QEvent *event) {
    // Only labels, placeholders and the Save text change with the language; what the user has
    // typed is left alone.
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}

void NotebookDataEditScreen::retranslate() {
    setWindowTitle(m_titleText);
    m_heading->setText(m_titleText);
    m_save->setText(L("保存", "Save"));
    m_keyLabel->setText(L("数据键", "Data Key"));
    m_key->setPlaceholderText(L("例如: player_name, current_location", "For example: player_name, current_location"));
    m_categoryLabel->setText(L("记事本分类", "Data Category"));
    m_category->setPlaceholderText(L("例如: character, scene, item", "For example: character, scene, item"));
    m_valueLabel->setText(L("数据值", "Data Value"));
    m_value->field()->setPlaceholderText(L("输入数据值", "Input notebook value"));
}
