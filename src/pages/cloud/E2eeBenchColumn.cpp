/*
 * Builds one side of the encryption bench and runs it. run() takes the input and nonce from the
 * fields, reads the key from the secure store, hands all three to E2eeTestBench and shows the
 * outcome as a toast; a successful result also goes to the read-only field that copyResult()
 * reads. Both sides share the same widgets and flow, and m_mode picks the object names, the icon,
 * the texts and the bench function.
 */
#include "pages/cloud/E2eeBenchColumn.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "platform/SecureStore.h"
#include "services/sync/E2eeTestBench.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Text lines the result field has room for; more text scrolls.
constexpr int kResultLines = 5;

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// a tone is added.
void showOutcome(const E2eeTestBench::Outcome &outcome) {
    switch (outcome.tone) {
    case E2eeTestBench::Tone::Info: ToastUtils::showInfo(outcome.message); break;
    case E2eeTestBench::Tone::Warning: ToastUtils::showWarning(outcome.message); break;
    case E2eeTestBench::Tone::Error: ToastUtils::showError(outcome.message); break;
    }
}
} // namespace

// The labels and the button start without text; retranslate() fills them at the end, once the
// widgets it writes to exist.
E2eeBenchColumn::E2eeBenchColumn(Mode mode, QWidget *parent) : QWidget(parent), m_mode(mode) {
    const QString prefix = mode == Mode::Encrypt ? QStringLiteral("E2eeEncrypt") : QStringLiteral("E2eeDecrypt");
    setObjectName(prefix);
    const auto &colors = AppTheme::colors();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const FormScreen::Body body = FormScreen::scrollBody(this);
    outer->addWidget(body.scroll);
    QVBoxLayout *column = body.column;

    m_inputLabel = FormScreen::caption(QString(), body.widget);
    column->addWidget(m_inputLabel);
    TextareaWithFullScreen::Options options;
    options.maxLines = 5;
    options.hideLabel = true;
    m_input = new TextareaWithFullScreen(options, body.widget);
    m_input->setObjectName(prefix + QStringLiteral("Input"));
    column->addWidget(m_input);

    m_nonceLabel = FormScreen::caption(QString(), body.widget);
    column->addWidget(m_nonceLabel);
    m_nonce = new QLineEdit(body.widget);
    m_nonce->setObjectName(prefix + QStringLiteral("Nonce"));
    column->addWidget(m_nonce);

    m_run = new QPushButton(body.widget);
    m_run->setObjectName(prefix + QStringLiteral("Run"));
    m_run->setIcon(
        AppIcons::feather(mode == Mode::Encrypt ? QStringLiteral("lock") : QStringLiteral("unlock"), colors.primary));
    connect(m_run, &QPushButton::clicked, this, [this] { fireAndForget(run()); });
    column->addWidget(m_run);

    auto *resultHead = new QHBoxLayout();
    m_resultLabel = FormScreen::caption(QString(), body.widget);
    resultHead->addWidget(m_resultLabel, 1);
    m_copy = AppIcons::toolButton(body.widget, prefix + QStringLiteral("Copy"), QStringLiteral("copy"),
                                  colors.onSurfaceVariant);
    connect(m_copy, &QToolButton::clicked, this, &E2eeBenchColumn::copyResult);
    resultHead->addWidget(m_copy);
    column->addLayout(resultHead);
    m_result = new QPlainTextEdit(body.widget);
    m_result->setObjectName(prefix + QStringLiteral("Result"));
    m_result->setReadOnly(true);
    const QFontMetrics metrics(m_result->font());
    // Room for the text lines, the document margin above and below, and 4 more pixels. With a line
    // spacing of 16 and a margin of 4 that is 16 * 5 + 2 * 4 + 4 = 92.
    m_result->setFixedHeight(metrics.lineSpacing() * kResultLines + 2 * int(m_result->document()->documentMargin()) + 4);
    column->addWidget(m_result);
    column->addStretch(1);
    retranslate();
}

void E2eeBenchColumn::retranslate() {
    const bool encrypt = m_mode == Mode::Encrypt;
    m_inputLabel->setText(L("输入内容", "Input Content"));
    m_input->field()->setPlaceholderText(L("在此粘贴内容...", "Paste content here..."));
    m_nonceLabel->setText(encrypt ? L("Nonce (Base64, 留空自动生成)", "Nonce (Base64, auto generate if empty)")
                                  : L("nonce (Base64)", "Nonce (Base64)"));
    m_nonce->setPlaceholderText(
        encrypt ? L("留空将自动生成12字节随机nonce", "Leave empty to auto generate 12 bytes random nonce")
                : L("输入nonce (Base64)", "Enter nonce (Base64)"));
    m_run->setText(encrypt ? L("加密", "Encrypt") : L("解密", "Decrypt"));
    m_resultLabel->setText(L("结果", "Result"));
    m_copy->setToolTip(L("复制结果", "Copy Result"));
}

void E2eeBenchColumn::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Input and nonce are copied before the first await, so typing while the store is being read does
// not change this run. The key stays optional and goes to the bench as it came: a store without a
// key is the bench's case to report, a store that throws is handled here.
QCoro::Task<> E2eeBenchColumn::run() {
    QPointer<E2eeBenchColumn> self(this);
    const QString input = m_input->text();
    const QString nonce = m_nonce->text();
    std::optional<QString> key;
    // Kept as a flag so that the check of self below covers the failure path too, before a toast
    // is shown.
    bool readable = true;
    try {
        key = co_await SecureStore::instance().get(QStringLiteral("e2ee_key"));
    } catch (const std::exception &) {
        readable = false;
    }
    if (!self) co_return;
    if (!readable) {
        ToastUtils::showError(L("无法读取安全存储", "Cannot read the secure store"));
        co_return;
    }
    // The bench is called without an await, so the column cannot go away through a suspension
    // between the check of self and the use of m_result.
    const E2eeTestBench::Outcome outcome = m_mode == Mode::Encrypt ? E2eeTestBench::encrypt(input, nonce, key)
                                                                   : E2eeTestBench::decrypt(input, nonce, key);
    // A failed run leaves the earlier result in the field; only the toast tells of the failure.
    if (outcome.ok) m_result->setPlainText(outcome.result);
    showOutcome(outcome);
}

void E2eeBenchColumn::copyResult() {
    const QString text = m_result->toPlainText();
    // With no result yet, the clipboard keeps what it held and no toast appears.
    if (text.isEmpty()) return;
    Clipboard::instance().setText(text);
    ToastUtils::showInfo(L("复制结果", "Copy Result"));
}
