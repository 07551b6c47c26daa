/*
 * Turns a typed change request into a proposed set of role fields and lets the user accept or
 * reject it. The constructor builds the widgets and starts loading the custom prompts;
 * submitModification then awaits the prompts if still missing, the API configurations, the model's
 * answer and the comparison, in that order. m_processing and m_hasResult decide what rebuild
 * shows, and m_closing makes leaving a one-time step. m_baseData stays as received, so a new
 * submission or a discard starts from it again. Code that resumes after a wait checks a QPointer
 * first, because the page may be gone by then.
 */
#include "pages/roles/RoleUpdateAIPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/roles/RoleDiffDocument.h"
#include "platform/Preferences.h"
#include "services/roles/RoleUpdateAI.h"
#include "services/storage/StorageService.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

// Anything but a JSON object is replaced by an empty object, so m_baseData is an object from the
// start. Copying it into m_modifiedData relies on m_baseData being declared first, since members
// are initialised in declaration order. buildUi must run before rebuild, which dereferences the
// widgets it creates.
RoleUpdateAIPage::RoleUpdateAIPage(Json roleData, QWidget *parent)
    : QWidget(parent), m_baseData(roleData.is_object() ? std::move(roleData) : Json::object()),
      m_modifiedData(m_baseData) {
    setObjectName(QStringLiteral("roleUpdateAIPage"));
    buildUi();
    rebuild();
    QPointer<RoleUpdateAIPage> self(this);
    // The page goes in as a parameter, not a capture: parameters are copied into the coroutine
    // frame, whereas captures live in the temporary closure, which is gone once this statement
    // ends.
    fireAndForget([](QPointer<RoleUpdateAIPage> page) -> QCoro::Task<> {
        PromptOverrideMap prompts = co_await RoleUpdateAI::loadCustomPrompts();
        // A submission may have loaded the prompts in the meantime; the value it is using then
        // stays in place.
        if (page && !page->m_customPrompts) page->m_customPrompts = std::move(prompts);
    }(self));
}

RoleUpdateAIPage::~RoleUpdateAIPage() = default;

void RoleUpdateAIPage::registerRoute() {
    AppNavigator::registerRoute(QString::fromLatin1(kRoute), [](const Json &args) {
        return new RoleUpdateAIPage(args.is_object() ? args : Json::object());
    });
}

void RoleUpdateAIPage::buildUi() {
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildAppBar());
    root->addWidget(buildRequestPanel());
    // Only the result area has a stretch factor, so it takes the height left over by the bar and
    // the request panel.
    root->addWidget(buildResultArea(), 1);
}

QWidget *RoleUpdateAIPage::buildAppBar() {
    auto *bar = new PageBar(this, PageBar::Lead::Close, QStringLiteral("roleUpdateClose"));
    bar->setObjectName(QStringLiteral("roleUpdateBar"));
    bar->layout()->setContentsMargins(8, 8, 12, 8);
    bar->setOnLead([this] { closePage(); });
    bar->leadButton()->setToolTip(L("关闭", "Close") + QStringLiteral(" (Esc)"));
    bar->setTitle(L("智能修改角色", "AI update role"));
    QLabel *title = bar->titleLabel();
    title->setObjectName(QStringLiteral("roleUpdateTitle"));
    // A font given by a style sheet would win over setFont, so the label's own sheet is cleared
    // before the size is changed.
    title->setStyleSheet(QString());
    QFont f = title->font();
    f.setPointSize(AppTheme::metrics().fontSizeTitle - 2);
    title->setFont(f);
    return bar;
}

QWidget *RoleUpdateAIPage::buildRequestPanel() {
    const ThemeColors &c = AppTheme::colors();
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("roleUpdateRequestPanel"));
    // The id selector keeps the background and the bottom border on the panel itself; a bare
    // declaration would also apply to its child widgets.
    panel->setStyleSheet(QStringLiteral("#roleUpdateRequestPanel { background: %1; border-bottom: 1px solid %2; }")
                             .arg(c.surface.name(), c.outlineVariant.name()));
    auto *layout = new QVBoxLayout(panel);
    const int m = AppTheme::metrics().spacingLarge;
    layout->setContentsMargins(m, m, m, m);
    layout->setSpacing(AppTheme::metrics().spacing);
    auto *prompt = new QLabel(L("描述你想要的修改：", "Describe the changes you want:"), panel);
    prompt->setObjectName(QStringLiteral("roleUpdatePrompt"));
    QFont bold = prompt->font();
    bold.setBold(true);
    prompt->setFont(bold);
    m_request = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of(
            L("修改描述", "Modify description"),
            L("例如：将角色的性格改为更加开朗活泼，增加一些幽默感...",
              "For example: make the character more cheerful and lively, add some humour..."),
            3)
            .focused(),
        panel);
    m_request->setObjectName(QStringLiteral("roleUpdateRequest"));
    // Key presses go to the inner text field, not to the page, so Ctrl+Enter has to be caught by a
    // filter there. m_request is already assigned, as eventFilter reads it.
    m_request->field()->installEventFilter(this);

    m_submit = new QPushButton(panel);
    m_submit->setObjectName(QStringLiteral("roleUpdateSubmit"));
    m_submit->setMinimumHeight(40);
    m_submit->setProperty("accent", true);
    m_submit->setToolTip(QStringLiteral("Ctrl+Enter"));
    // The button has no text of its own: spinner and label lie in a layout on top of it, between
    // two stretches that keep them centred whether or not the spinner is visible.
    auto *content = new QHBoxLayout(m_submit);
    content->setContentsMargins(12, 0, 12, 0);
    m_spinner = new Spinner(16, 2, c.onPrimary, m_submit);
    m_spinner->setObjectName(QStringLiteral("roleUpdateSpinner"));
    m_spinner->setFixedSize(16, 16);
    auto *label = new QLabel(m_submit);
    // rebuild looks the label up by this name, so both places must use the same string.
    label->setObjectName(QStringLiteral("roleUpdateSubmitText"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(c.onPrimary.name()));
    content->addStretch();
    content->addWidget(m_spinner);
    content->addWidget(label);
    content->addStretch();
    // A slot cannot await the returned task, so it is started detached. The guard against a second
    // run sits in submitModification, because Ctrl+Enter does not go through the button and its
    // disabled state.
    connect(m_submit, &QPushButton::clicked, this, [this] { fireAndForget(submitModification()); });

    layout->addWidget(prompt);
    layout->addWidget(m_request);
    layout->addWidget(m_submit);
    return panel;
}

QWidget *RoleUpdateAIPage::buildResultArea() {
    const ThemeColors &c = AppTheme::colors();
    const int m = AppTheme::metrics().spacingLarge;
    auto *area = new QWidget(this);
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(m, m, m, m);

    m_actions = new QWidget(area);
    m_actions->setObjectName(QStringLiteral("roleUpdateActions"));
    auto *row = new QHBoxLayout(m_actions);
    row->setContentsMargins(0, 0, 0, 0);
    auto *discard = new QPushButton(AppIcons::feather(QStringLiteral("x"), c.onSurface, 18),
                                    L("放弃修改", "Discard modification"), m_actions);
    discard->setObjectName(QStringLiteral("roleUpdateDiscard"));
    discard->setFlat(true);
    discard->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 6px; padding: 6px 12px; }")
                               .arg(c.outline.name()));
    auto *accept = new QPushButton(AppIcons::feather(QStringLiteral("check"), c.onPrimary, 18),
                                   L("接受修改", "Accept modification"), m_actions);
    accept->setObjectName(QStringLiteral("roleUpdateAccept"));
    accept->setProperty("accent", true);
    row->addWidget(discard, 1);
    row->addWidget(accept, 1);
    connect(discard, &QPushButton::clicked, this, &RoleUpdateAIPage::discardChanges);
    connect(accept, &QPushButton::clicked, this, &RoleUpdateAIPage::acceptChanges);

    m_comparisonArea = new QWidget(area);
    auto *compareLayout = new QVBoxLayout(m_comparisonArea);
    compareLayout->setContentsMargins(0, 0, 0, 0);
    auto *heading = new QLabel(L("修改对比：", "Comparison of changes:"), m_comparisonArea);
    heading->setObjectName(QStringLiteral("roleUpdateCompareTitle"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    m_comparison = new QTextEdit(m_comparisonArea);
    m_comparison->setObjectName(QStringLiteral("roleUpdateComparison"));
    // Read-only stops the user's typing; submitModification still fills the document from code.
    m_comparison->setReadOnly(true);
    m_comparison->setAcceptRichText(false);
    m_comparison->setStyleSheet(
        QStringLiteral("#roleUpdateComparison { border: 1px solid %1; border-radius: %2px; padding: 8px; }")
            .arg(c.outline.name())
            .arg(AppTheme::metrics().radiusSmall));
    compareLayout->addWidget(heading);
    compareLayout->addWidget(m_comparison, 1);

    m_placeholder = new QWidget(area);
    m_placeholder->setObjectName(QStringLiteral("roleUpdatePlaceholder"));
    auto *center = new QVBoxLayout(m_placeholder);
    auto *wand = new QLabel(m_placeholder);
    wand->setObjectName(QStringLiteral("roleUpdateWand"));
    wand->setPixmap(AppIcons::material(QStringLiteral("auto_fix_high"), c.onSurfaceVariant, 48).pixmap(48, 48));
    wand->setAlignment(Qt::AlignCenter);
    auto *hint = new QLabel(L("输入修改描述并提交，", "Enter a description of the changes and submit,") +
                                QLatin1Char('\n') +
                                L("AI将帮你智能修改角色设定", "AI will update the role settings for you"),
                            m_placeholder);
    hint->setObjectName(QStringLiteral("roleUpdateHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurfaceVariant.name()));
    center->addStretch();
    center->addWidget(wand);
    center->addWidget(hint);
    center->addStretch();

    // rebuild shows either the actions with the comparison or the placeholder. Both large areas
    // have stretch 1, and since a hidden widget takes no room in a layout, the visible one gets
    // all the remaining height.
    layout->addWidget(m_actions);
    layout->addWidget(m_comparisonArea, 1);
    layout->addWidget(m_placeholder, 1);
    return area;
}

// Brings the widgets in line with m_processing and m_hasResult, so a change to either flag must be
// followed by a call. The flags are independent: during a second request the first comparison
// stays visible while the button is disabled and reads "Processing...".
void RoleUpdateAIPage::rebuild() {
    m_submit->setEnabled(!m_processing);
    m_spinner->setVisible(m_processing);
    const QString text = m_processing ? L("处理中...", "Processing...") : L("提交修改", "Submit modification");
    if (auto *label = m_submit->findChild<QLabel *>(QStringLiteral("roleUpdateSubmitText"))) label->setText(text);
    // The visible text belongs to a child label, so assistive tools need the name set on the
    // button as well.
    m_submit->setAccessibleName(text);
    m_actions->setVisible(m_hasResult);
    m_comparisonArea->setVisible(m_hasResult);
    m_placeholder->setVisible(!m_hasResult);
}

// The result members change only after all the waits have succeeded, so a failure in any of them
// leaves an earlier comparison and its fields untouched. The model is given m_baseData, not the
// previous answer: asking for "more humour" and then for "a shorter greeting" gives a second
// proposal that does not build on the first.
QCoro::Task<> RoleUpdateAIPage::submitModification() {
    if (m_processing) co_return;
    // Taken before the first wait, so typing while the request runs does not alter what is sent.
    const QString request = m_request->text();
    if (request.trimmed().isEmpty()) {
        ToastUtils::showWarning(L("请输入修改描述", "Please input modify description"));
        co_return;
    }
    QPointer<RoleUpdateAIPage> self(this);
    // Raised before the first co_await, so a second click or Ctrl+Enter during the request finds
    // it set and returns at the top.
    m_processing = true;
    rebuild();
    try {
        // Empty if the constructor's load has not delivered yet. Loading here puts a failure in
        // reach of the catch below.
        if (!m_customPrompts) {
            PromptOverrideMap prompts = co_await RoleUpdateAI::loadCustomPrompts();
            if (!self) co_return;
            m_customPrompts = std::move(prompts);
        }
        StorageService storage(Preferences::instance());
        Json configs = co_await storage.apiConfigs().getApiConfigs();
        // The page can be destroyed during a wait, so no member may be touched after one until
        // this check has passed.
        if (!self) co_return;
        Json answer = co_await RoleUpdateAI::requestUpdate(std::move(configs), m_baseData, request, *m_customPrompts);
        if (!self) co_return;
        std::vector<DiffSegment> segments = co_await RoleUpdateAI::compare(m_baseData, answer);
        if (!self) co_return;
        // Moved only now, because the comparison above still had to read the answer.
        m_modifiedData = std::move(answer);
        m_segments = std::move(segments);
        m_hasResult = true;
        RoleDiffDocument::fill(*m_comparison->document(), m_segments, AppTheme::colors().onSurface);
    } catch (const std::exception &e) {
        // The exception may arrive after the page is gone, hence the check. With the page alive,
        // control goes on to the reset below, so the button becomes usable again after a failure.
        if (self) ToastUtils::showError(L("修改失败: ", "AI modification failed: ") + RoleUpdateAI::errorText(e));
    }
    if (!self) co_return;
    m_processing = false;
    rebuild();
}

// Does nothing without a result or once closing has begun, so a second click cannot send the
// fields twice.
void RoleUpdateAIPage::acceptChanges() {
    if (!m_hasResult || m_closing) return;
    // A receiver of routeResult may delete the page while the signal is being emitted; closePage
    // is called only if it survived.
    QPointer<RoleUpdateAIPage> self(this);
    emit routeResult(dumpJson(m_modifiedData));
    if (self) closePage();
}

// The request text is left in the field, so it can be reworded and submitted again.
void RoleUpdateAIPage::discardChanges() {
    m_modifiedData = m_baseData;
    m_hasResult = false;
    m_segments.clear();
    m_comparison->clear();
    rebuild();
}

// Leaves in the way that fits how the page is hosted: popped when it is the navigator's current
// page, closed when it is a window of its own, otherwise deleted once control is back in the event
// loop. m_closing turns repeated calls, such as Esc after a click on the close button, into
// no-ops.
void RoleUpdateAIPage::closePage() {
    if (m_closing) return;
    m_closing = true;
    AppNavigator *nav = AppNavigator::of(this);
    if (nav && nav->currentPage() == this) nav->pop();
    else if (isWindow()) close();
    else deleteLater();
}

void RoleUpdateAIPage::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        closePage();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Qt::Key_Return is the main key and Qt::Key_Enter the one on the keypad. The modifier test looks
// at the Ctrl bit alone, so Ctrl+Shift+Enter submits too. Returning true keeps the key from the
// text field, even when the submission ends at once because the text is blank.
bool RoleUpdateAIPage::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && watched == m_request->field()) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            fireAndForget(submitModification());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
