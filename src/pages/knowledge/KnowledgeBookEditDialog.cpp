#include "pages/knowledge/KnowledgeBookEditDialog.h"

#include "l10n/L.h"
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
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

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
    m_content->setText(content);
    form->addWidget(m_titleLabel);
    form->addWidget(m_title);
    form->addWidget(m_groupLabel);
    form->addWidget(m_group);
    form->addWidget(m_contentLabel);
    form->addWidget(m_content, 1);
    column->addWidget(body, 1);

    auto *saveKey = new QShortcut(QKeySequence::Save, this);
    connect(saveKey, &QShortcut::activated, this, &KnowledgeBookEditDialog::save);
    retranslate();
}

QString KnowledgeBookEditDialog::bookTitle() const { return m_title->text(); }
QString KnowledgeBookEditDialog::group() const { return m_group->text(); }
QString KnowledgeBookEditDialog::content() const { return m_content->text(); }

void KnowledgeBookEditDialog::save() {
    if (m_title->text().isEmpty()) {
        ToastUtils::showWarning(L("标题不能为空", "Title cannot be empty"));
        return;
    }
    if (m_content->text().isEmpty()) {
        ToastUtils::showWarning(L("内容不能为空", "Content cannot be empty"));
        return;
    }
    accept();
}

void KnowledgeBookEditDialog::changeEvent(QEvent *event) {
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
}
