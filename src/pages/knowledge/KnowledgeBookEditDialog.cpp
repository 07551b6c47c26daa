/*
 * Builds all widgets of the form once and then switches between three states by showing one of
 * three widgets that share the same place in the layout. showState() is the one place that changes
 * m_state after construction, and it also decides whether the title and Save are usable. The
 * caller drives it for an existing book: showReading(), then setContent() or showTooLarge(). Save
 * and its shortcut both go through save(), which only checks and accepts, so the caller collects
 * the values when the dialog is accepted. Captions that follow the language are set in
 * retranslate().
 */
#include "pages/knowledge/KnowledgeBookEditDialog.h"

#include "l10n/L.h"
#include "utils/files/SizeText.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

// A new form counts as holding its text from the start. For a book that is still to be read, the
// caller has to call showReading() before the user can act, or an empty text box would pass for
// the book's text.
KnowledgeBookEditDialog::KnowledgeBookEditDialog(Mode mode, QWidget *window, const QString &title, const QString &group,
                                                 const QString &content)
    : QDialog(window), m_mode(mode) {
    setObjectName(QStringLiteral("KnowledgeBookEditDialog"));
    if (window) resize(window->size());
    else resize(720, 800);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new PageBar(this, PageBar::Lead::Close, QStringLiteral("KbEditClose"));
    bar->setOnLead([this] { reject(); });
    m_close = bar->leadButton();
    m_heading = bar->titleLabel();
    m_heading->setObjectName(QStringLiteral("KbEditHeading"));
    m_save = bar->addTextAction(QStringLiteral("KbEditSave"), QString());
    // Push buttons in a QDialog are auto-default, so Enter in the title or group line would
    // otherwise press Save.
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, &KnowledgeBookEditDialog::save);
    column->addWidget(bar);

    auto *body = new QWidget(this);
    auto *form = new QVBoxLayout(body);
    form->setContentsMargins(16, 8, 16, 16);
    form->setSpacing(8);
    m_titleLabel = new QLabel(body);
    m_title = new QLineEdit(title, body);
    m_title->setObjectName(QStringLiteral("KbEditTitle"));
    m_groupLabel = new QLabel(body);
    m_group = new QLineEdit(group, body);
    m_group->setObjectName(QStringLiteral("KbEditGroup"));
    // A long title or group shows its start, as the other text boxes open.
    m_title->setCursorPosition(0);
    m_group->setCursorPosition(0);
    m_contentLabel = new QLabel(body);
    const QString contentLabel = mode == Mode::Create ? L("知识库内容", "Knowledge Book Content") : L("内容", "Content");
    TextareaWithFullScreen::Options options;
    options.labelText = contentLabel;
    options.maxLines = 16;
    options.hideLabel = true;
    m_content = new TextareaWithFullScreen(options, body);
    m_content->setObjectName(QStringLiteral("KbEditContent"));
    // m_loaded is not set here; only setContent() fills it, so loadedContent() stays empty for a
    // form that never gets a text that way.
    m_content->setText(content);
    m_reading = new QWidget(body);
    m_reading->setObjectName(QStringLiteral("KbEditReading"));
    auto *reading = new QVBoxLayout(m_reading);
    reading->setContentsMargins(0, 8, 0, 0);
    m_readingLabel = new QLabel(m_reading);
    m_progress = new QProgressBar(m_reading);
    m_progress->setObjectName(QStringLiteral("KbEditProgress"));
    m_progress->setRange(0, 100);
    reading->addWidget(m_readingLabel);
    reading->addWidget(m_progress);
    reading->addStretch(1);
    m_tooLarge = new QLabel(body);
    m_tooLarge->setObjectName(QStringLiteral("KbEditTooLarge"));
    m_tooLarge->setTextFormat(Qt::PlainText);
    m_tooLarge->setWordWrap(true);
    m_tooLarge->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_notUtf8 = new QLabel(body);
    m_notUtf8->setObjectName(QStringLiteral("KbEditNotUtf8"));
    m_notUtf8->setTextFormat(Qt::PlainText);
    m_notUtf8->setWordWrap(true);
    // Hidden by hand because showState() leaves this note alone in the Holding state; otherwise a
    // new book would open with it.
    m_notUtf8->hide();
    form->addWidget(m_titleLabel);
    form->addWidget(m_title);
    form->addWidget(m_groupLabel);
    form->addWidget(m_group);
    form->addWidget(m_contentLabel);
    form->addWidget(m_notUtf8);
    // This widget and the next two have the same stretch. Hidden widgets take no room in a layout,
    // so the visible one fills the space.
    form->addWidget(m_content, 1);
    form->addWidget(m_reading, 1);
    form->addWidget(m_tooLarge, 1);
    column->addWidget(body, 1);
    // Needs every widget it touches, so it comes after they are all built.
    showState(State::Holding);

    auto *saveKey = new QShortcut(QKeySequence::Save, this);
    connect(saveKey, &QShortcut::activated, this, &KnowledgeBookEditDialog::save);
    // Comes last because it writes to nearly all the labels and fields made above; until then they
    // have no text.
    retranslate();
}

QString KnowledgeBookEditDialog::bookTitle() const { return m_title->text(); }
QString KnowledgeBookEditDialog::group() const { return m_group->text(); }
// Outside the Holding state the box may be empty or out of date, so its text is not given out as
// the book's.
QString KnowledgeBookEditDialog::content() const { return holdsContent() ? m_content->text() : QString(); }

QString KnowledgeBookEditDialog::sizeNote(qint64 bytes) {
    // The unit stays on the number's line.
    const QChar space(0x00a0);
    // Both sizes go into one arg() call, which fills %1 and %2 in a single pass. The limit is 4 <<
    // 20, that is 4 x 1,048,576 = 4,194,304 bytes.
    return L("该知识库有 %1，超过编辑器能打开的上限 %2。", "This book is %1, more than the editor can open (%2).")
        .arg(SizeText::megabytesUp(bytes, space), SizeText::megabytesUp(kMaxContentBytes, space));
}

void KnowledgeBookEditDialog::showReading(int percent) {
    // Progress calls come repeatedly; only the first one switches the widgets, the later ones just
    // move the bar.
    if (m_state != State::Reading) showState(State::Reading);
    m_progress->setValue(percent);
}

void KnowledgeBookEditDialog::setContent(const QString &text, bool editable) {
    m_content->setText(text);
    // Compared at Save with what the box holds then, in the box's own reading of the text.
    m_loaded = m_content->text();
    m_content->setReadOnly(!editable);
    // Set before showState(), which hides the note for the other states but keeps this choice when
    // the state is Holding.
    m_notUtf8->setVisible(!editable);
    showState(State::Holding);
}

void KnowledgeBookEditDialog::showTooLarge(qint64 bytes) {
    // Stored first because retranslate() builds the note from it, now and again after a language
    // change.
    m_bookBytes = bytes;
    showState(State::TooLarge);
    retranslate();
}

// The group field is left out on purpose of the rules here: it stays editable in every state. Save
// is blocked only while reading, so a book that is too large can still have its group saved.
void KnowledgeBookEditDialog::showState(State state) {
    m_state = state;
    m_content->setVisible(state == State::Holding);
    m_reading->setVisible(state == State::Reading);
    m_tooLarge->setVisible(state == State::TooLarge);
    if (state != State::Holding) m_notUtf8->hide();
    // The title names the file: it changes only together with a text the form holds whole.
    m_title->setReadOnly(state != State::Holding);
    m_save->setEnabled(state != State::Reading);
}

void KnowledgeBookEditDialog::save() {
    // The shortcut calls this directly and is not stopped by the disabled button, so the state is
    // checked here too.
    if (m_state == State::Reading) return;
    // Only a truly empty title is refused; one made of spaces passes, since nothing is trimmed
    // here.
    if (m_title->text().isEmpty()) {
        ToastUtils::showWarning(L("标题不能为空", "Title cannot be empty"));
        return;
    }
    // The text is checked only when the form holds it. For a book that is too large, content() is
    // empty by design, and checking it would make saving a new group impossible.
    if (holdsContent() && m_content->text().isEmpty()) {
        ToastUtils::showWarning(L("内容不能为空", "Content cannot be empty"));
        return;
    }
    accept();
}

void KnowledgeBookEditDialog::changeEvent(QEvent *event) {
    // Qt sends this event when the application's translators change, so an open form switches its
    // captions without losing what was typed.
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}

void KnowledgeBookEditDialog::retranslate() {
    const bool create = m_mode == Mode::Create;
    const QString heading = create ? L("创建新知识库", "Create New Book") : L("编辑知识库", "Edit Knowledge Book");
    setWindowTitle(heading);
    m_heading->setText(heading);
    m_save->setText(L("保存", "Save"));
    m_titleLabel->setText(create ? L("知识库标题:", "Book Title:") : L("标题（文件名）", "Title (File Name)"));
    m_title->setPlaceholderText(create ? L("请输入标题示例", "Please enter title example")
                                       : L("例如：我的知识库.txt", "For example: My Knowledge Book.txt"));
    m_groupLabel->setText(L("分组", "Group"));
    m_group->setPlaceholderText(L("请输入分组名称", "Please enter group name"));
    m_content->field()->setPlaceholderText(L("请输入知识库内容", "Please enter knowledge book content"));
    m_contentLabel->setText(create ? L("知识库内容", "Knowledge Book Content") : L("内容", "Content"));
    m_readingLabel->setText(L("正在读取知识库内容...", "Reading the book's content..."));
    // Until showTooLarge() is called this is built with a size of 0, which does not show because
    // the label is hidden then.
    m_tooLarge->setText(sizeNote(m_bookBytes) + L("内容没有读入，不能在这里修改；分组仍可修改并保存。",
                                                  " Its text is not loaded and cannot be changed here; its "
                                                  "group can still be changed and saved."));
    m_notUtf8->setText(L("该知识库文件不是有效的 UTF-8 文本，在这里编辑内容会改变它，因此内容只读；"
                         "标题和分组仍可修改并保存。",
                         "This book's file is not valid UTF-8 text: its text cannot be edited here without "
                         "changing it, so it is read-only. Its title and group can still be changed and saved."));
}
