/*
 * Collects a feedback type and a free text about one conversation and turns them into a mailto:
 * address for the mail client. open() shows the dialog and returns at once; submit() reads the
 * fields, closes the dialog and passes the finished address to launch(). Because launching happens
 * after the dialog has closed, launch() is static and knows the page just through a guarded
 * pointer. The wording and encoding come from FeedbackMail.
 */
#include "pages/chat_tools/FeedbackDialog.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/chat_tools/FeedbackMail.h"
#include "platform/UrlLauncher.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/toast/ToastUtils.h"

#include <QComboBox>
#include <QDebug>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

FeedbackDialog *FeedbackDialog::open(QWidget *page, const Json &chatRecord) {
    auto *dialog = new FeedbackDialog(page, chatRecord);
    // The dialog deletes itself once closed, so the returned pointer must not be kept beyond that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    return dialog;
}

// The parent is the page's whole window, which the window modality then blocks, while m_page
// remembers the page itself for later toasts. Both names are settled here, so the title, question
// and mail agree.
FeedbackDialog::FeedbackDialog(QWidget *page, const Json &chatRecord)
    : QDialog(page ? page->window() : nullptr), m_page(page) {
    m_roleName = FeedbackMail::roleName(chatRecord);
    m_roleId = FeedbackMail::roleId(chatRecord);
    const DialogFrame::Frame frame = DialogFrame::on(
        this, {.name = QStringLiteral("feedbackDialog"), .title = FeedbackMail::title(m_roleName)});
    frame.heading->setObjectName(QStringLiteral("feedbackTitle"));
    QVBoxLayout *outer = frame.column;

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    auto *question = new QLabel(FeedbackMail::question(m_roleName), content);
    question->setObjectName(QStringLiteral("feedbackQuestion"));
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    v->addWidget(question);
    v->addSpacing(16);
    v->addWidget(new QLabel(L("问题类型", "Feedback type"), content));
    m_type = new QComboBox(content);
    m_type->setObjectName(QStringLiteral("feedbackType"));
    m_type->addItems(FeedbackMail::types());
    v->addWidget(m_type);
    v->addSpacing(16);
    v->addWidget(new QLabel(L("具体反馈", "Feedback content"), content));
    m_content = new QPlainTextEdit(content);
    m_content->setObjectName(QStringLiteral("feedbackContent"));
    m_content->setPlaceholderText(L("请描述您在这段对话中遇到的具体问题",
                                    "Please describe the specific problem you encountered in this conversation"));
    // Room for five lines plus 16 pixels: a line spacing of 17 gives 5 * 17 + 16 = 101.
    m_content->setFixedHeight(QFontMetrics(m_content->font()).lineSpacing() * 5 + 16);
    v->addWidget(m_content);
    v->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    frame.addButton(QStringLiteral("feedbackCancel"), L("取消", "Cancel"), QDialog::Rejected);
    connect(frame.addButton(QStringLiteral("feedbackSubmit"), L("提交反馈", "Submit feedback"), DialogFrame::kChecked),
            &QPushButton::clicked, this, &FeedbackDialog::submit);
    resize(440, 420);
}

void FeedbackDialog::submit() {
    const QString type = m_type->currentText();
    const QString subject = FeedbackMail::subject(m_roleName, type);
    const QString body = FeedbackMail::body(m_roleName, m_roleId, type, m_content->toPlainText(),
                                            FeedbackMail::currentDevice());
    const QByteArray url = FeedbackMail::url(FeedbackMail::supportAddress(), subject, body);
    // Copied to a local first, like the address above: after accept() the closing dialog is on its
    // way to deletion, so nothing below relies on its members.
    const QPointer<QWidget> page = m_page;
    accept();
    launch(page, url);
}

void FeedbackDialog::launch(QPointer<QWidget> page, const QByteArray &url) {
    try {
        // The address is already percent-encoded, so it is parsed as such; encoding it a second
        // time would turn "%20" into "%2520".
        const bool opened = UrlLauncher::instance().open(QUrl::fromEncoded(url));
        if (!opened && page) ToastUtils::showError(L("无法打开邮件客户端", "Failed to open email client"));
    } catch (const std::exception &e) {
        // The error text is redacted once, before it goes to both the log and the toast.
        const QString error = redactSecrets(QString::fromUtf8(e.what()));
        qWarning().noquote() << "Feedback - opening the mail client failed:" << error;
        if (page) ToastUtils::showError(L("打开邮件客户端失败: ", "Failed to open email client: ") + error);
    }
}
