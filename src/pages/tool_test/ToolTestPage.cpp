/*
 * Builds a page that runs tool tests through a session object and shows what the session reports.
 * Button presses and Ctrl+Enter go down to the session; its signals come back and drive the rest:
 * new lines enter the log model, whose inserted rows make the view scroll to its end, while busy
 * and tool changes redraw the controls from the session's current state. The page keeps no copy of
 * that state, so the refresh methods can be called at any moment. The session is created in the
 * constructor, initialised once on the first show and closed in the destructor.
 */
#include "pages/tool_test/ToolTestPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/tool_test/ToolTestLogModel.h"
#include "services/chat/page/ChatCommands.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/theme/MonospaceFont.h"

#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

const QString kRoute = QStringLiteral("/tool_test");
const QString kCommand = QStringLiteral("tool_test");

// The name serves as object name and as the selector in the style sheet, and the two must match
// for the background to appear. Selecting by name also keeps the style off the frames and labels
// placed inside the box.
QFrame *box(QWidget *parent, const QString &name) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
                             .arg(name, AppTheme::colors().surfaceContainer.name()));
    return frame;
}

} // namespace

ToolTestPage::ToolTestPage(QString chatId, Json apiConfig, ToolTestSession::Catalogue catalogue, QWidget *parent)
    : QWidget(parent), m_chatId(std::move(chatId)) {
    setObjectName(QStringLiteral("ToolTestPage"));
    const auto &colors = AppTheme::colors();
    // The parameter chatId has already been moved into the member, so the member is what must be
    // passed on here. The page is the parent of session and model, which therefore live until its
    // base destructor runs.
    m_session = new ToolTestSession(m_chatId, std::move(apiConfig), std::move(catalogue), this);
    m_model = new ToolTestLogModel(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new PageBar(this);
    bar->setTitle(L("工具测试", "Tool Test"));
    bar->titleLabel()->setObjectName(QStringLiteral("ToolTestTitle"));
    auto *clear = bar->addAction(QStringLiteral("ToolTestClear"), QStringLiteral("trash-2"), L("清空日志", "Clear logs"));
    // The button does not touch the model. The session clears its log first and its logsCleared
    // signal then empties the rows, so the two stay in step.
    connect(clear, &QToolButton::clicked, m_session, &ToolTestSession::clearLogs);
    outer->addWidget(bar);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("ToolTestTabs"));
    // The order of these two calls gives the tabs their indexes, 0 and 1. runTest hands the index
    // to the session and refreshTools compares it with ToolTestSession::Mcp, so the tabs can't be
    // reordered on their own.
    m_tabs->addTab(L("内置工具", "Tools"));
    m_tabs->addTab(L("MCP工具", "MCPs"));
    m_tabs->setExpanding(true);
    // Connected after the tabs are added, because adding the first tab already emits
    // currentChanged. refreshTools would then run while the heading and the list are still null.
    connect(m_tabs, &QTabBar::currentChanged, this, [this] { refreshTools(); });
    outer->addWidget(m_tabs);

    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    auto *tools = box(body, QStringLiteral("ToolTestToolBox"));
    auto *toolsColumn = new QVBoxLayout(tools);
    m_toolsHeading = new QLabel(tools);
    m_toolsHeading->setObjectName(QStringLiteral("ToolTestToolsHeading"));
    m_toolsHeading->setStyleSheet(QStringLiteral("font-weight: bold;"));
    toolsColumn->addWidget(m_toolsHeading);
    m_toolList = new QListWidget(tools);
    m_toolList->setObjectName(QStringLiteral("ToolTestToolList"));
    m_toolList->setMaximumHeight(200);
    m_toolList->setWordWrap(true);
    m_toolList->setFrameShape(QFrame::NoFrame);
    m_toolList->setSelectionMode(QAbstractItemView::NoSelection);
    toolsColumn->addWidget(m_toolList);
    column->addWidget(tools);

    auto *promptBox = box(body, QStringLiteral("ToolTestPromptBox"));
    auto *promptColumn = new QVBoxLayout(promptBox);
    m_prompt = new QPlainTextEdit(promptBox);
    m_prompt->setObjectName(QStringLiteral("ToolTestPrompt"));
    m_prompt->setPlaceholderText(L("⚠️ 请输入测试提示词", "⚠️ Please input test prompt"));
    // Tab moves on to the buttons instead of typing a tab character into the prompt.
    m_prompt->setTabChangesFocus(true);
    // Room for three lines of text plus 16 pixels for frame and margins: with a line spacing of 17
    // the box is 67 pixels high. Longer prompts scroll inside it.
    m_prompt->setFixedHeight(QFontMetrics(m_prompt->font()).lineSpacing() * 3 + 16);
    // Key presses go to the editor that has the focus, not to the page, so Ctrl+Enter has to be
    // caught by a filter before the editor handles it.
    m_prompt->installEventFilter(this);
    promptColumn->addWidget(m_prompt);
    auto *buttons = new QHBoxLayout;
    m_normal = new QPushButton(AppIcons::feather(QStringLiteral("play"), colors.primary), L("普通测试", "Normal test"),
                               promptBox);
    m_normal->setObjectName(QStringLiteral("ToolTestNormal"));
    m_normal->setToolTip(QStringLiteral("Ctrl+Enter"));
    m_stream = new QPushButton(AppIcons::feather(QStringLiteral("activity"), colors.primary),
                               L("流式测试", "Stream test"), promptBox);
    m_stream->setObjectName(QStringLiteral("ToolTestStream"));
    connect(m_normal, &QPushButton::clicked, this, [this] { runTest(false); });
    connect(m_stream, &QPushButton::clicked, this, [this] { runTest(true); });
    buttons->addWidget(m_normal, 1);
    buttons->addWidget(m_stream, 1);
    promptColumn->addLayout(buttons);
    column->addWidget(promptBox);

    auto *logPanel = new QFrame(body);
    logPanel->setObjectName(QStringLiteral("ToolTestLogPanel"));
    logPanel->setStyleSheet(QStringLiteral("QFrame#ToolTestLogPanel { background: #101010; border-radius: 12px; }"));
    auto *logColumn = new QVBoxLayout(logPanel);
    auto *logHead = new QHBoxLayout;
    auto *terminal = new QLabel(logPanel);
    terminal->setPixmap(AppIcons::feather(QStringLiteral("terminal"), QColor(0x66, 0xbb, 0x6a)).pixmap(18, 18));
    auto *logTitle = new QLabel(L("测试日志", "Test log"), logPanel);
    logTitle->setStyleSheet(QStringLiteral("color: #66bb6a; font-weight: bold;"));
    m_spinner = new Spinner(14, 2, QColor(0x66, 0xbb, 0x6a), logPanel);
    m_spinner->setObjectName(QStringLiteral("ToolTestBusy"));
    logHead->addWidget(terminal);
    logHead->addWidget(logTitle);
    logHead->addWidget(m_spinner);
    logHead->addStretch(1);
    logColumn->addLayout(logHead);
    auto *divider = new QFrame(logPanel);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #303030;"));
    logColumn->addWidget(divider);
    m_log = new QListView(logPanel);
    m_log->setObjectName(QStringLiteral("ToolTestLog"));
    // The view reads its rows straight from the model, so append and clear are all it takes to
    // change what is shown.
    m_log->setModel(m_model);
    // One height for every row: the view lays out and paints only what is on screen.
    m_log->setUniformItemSizes(true);
    m_log->setWordWrap(false);
    m_log->setTextElideMode(Qt::ElideNone);
    // A log line keeps its columns: a long one scrolls sideways instead of wrapping (which would
    // also cost the one row height).
    m_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_log->setProperty("scrollsSideways", true);
    m_log->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_log->setFrameShape(QFrame::NoFrame);
    m_log->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_log->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_log->setFont(MonospaceFont::font(12));
    logColumn->addWidget(m_log, 1);
    column->addWidget(logPanel, 1);
    outer->addWidget(body, 1);

    m_scroll = new QVariantAnimation(this);
    m_scroll->setDuration(300);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    // The animation runs between two scroll bar positions and each step moves the bar, which gives
    // a glide to the end instead of a jump. followEnd sets both ends anew before every start.
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_log->verticalScrollBar()->setValue(v.toInt()); });

    connect(m_session, &ToolTestSession::lineAdded, m_model, &ToolTestLogModel::append);
    // Listening to the model rather than to lineAdded means the rows are already in place when
    // followEnd is called, whatever the order of the connections.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { followEnd(); });
    connect(m_session, &ToolTestSession::logsCleared, m_model, &ToolTestLogModel::clear);
    connect(m_session, &ToolTestSession::busyChanged, this, [this] { refreshBusy(); });
    connect(m_session, &ToolTestSession::toolsChanged, this, [this] { refreshTools(); });
    // The prompt is kept while a test runs and emptied when the session reports its end.
    connect(m_session, &ToolTestSession::testFinished, m_prompt, &QPlainTextEdit::clear);
    // No signal has arrived yet, so the first state is drawn by hand. Both calls need the widgets
    // made above.
    refreshTools();
    refreshBusy();
}

// The children, the session among them, are still alive in this body and are deleted later by the
// base destructor, so calling the session here is valid.
ToolTestPage::~ToolTestPage() {
    // Later lines and state changes have no page to land on.
    m_session->disconnect(this);
    m_session->close();
}

void ToolTestPage::registerFeature() {
    AppNavigator::registerRoute(kRoute, [](const Json &arguments) {
        // A missing or mistyped "api" becomes an empty object, so the page can be opened with
        // incomplete arguments.
        const Json api = arguments.is_object() && arguments.contains("api") && arguments["api"].is_object()
                             ? arguments["api"]
                             : Json::object();
        return new ToolTestPage(str(arguments, "chatId"), api);
    });
    ChatFeatureRegistry::registerFeature(kCommand, [](ChatDetailPage &page, ChatPipeline &) {
        // The stored command doesn't keep the chat page alive. The guarded pointer turns null when
        // the page is deleted, and the command then does nothing.
        QPointer<ChatDetailPage> owner(&page);
        page.commands().set(kCommand, [owner] {
            if (!owner) return;
            AppNavigator *nav = AppNavigator::of(owner);
            if (!nav) return;
            // The record is read when the command runs, not when it is registered, so the test
            // page gets the settings the chat has at that moment. The keys written below must
            // match those the route reads.
            const Json &record = owner->chatRecord();
            Json args = Json::object();
            args["chatId"] = fromQString(owner->chatId());
            args["api"] = record.is_object() && record.contains("api") && record["api"].is_object() ? record["api"]
                                                                                                    : Json::object();
            nav->pushNamed(kRoute, args);
        });
    });
}

void ToolTestPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A page gets a show event each time it becomes visible again, for instance after another page
    // covered it. The flag keeps initialisation to the first one.
    if (m_started) return;
    m_started = true;
    fireAndForget(m_session->initialize());
}

bool ToolTestPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_prompt && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            // The button's enabled state stands for "no test is running", as refreshBusy sets it.
            // The key is swallowed either way, so Ctrl+Enter never reaches the editor as input.
            if (m_normal->isEnabled()) runTest(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ToolTestPage::runTest(bool stream) {
    // The tab at the moment of pressing decides the agent.
    const int tab = m_tabs->currentIndex();
    const QString prompt = m_prompt->toPlainText();
    fireAndForget(stream ? m_session->testStreamMode(tab, prompt) : m_session->testTool(tab, prompt));
}

void ToolTestPage::refreshTools() {
    // Called for a tab change as well as for toolsChanged, so the list always follows the selected
    // tab, even if the session changed the tools of the other one.
    const bool mcp = m_tabs->currentIndex() == ToolTestSession::Mcp;
    const QList<ToolDefinition> tools = mcp ? m_session->mcpTools() : m_session->builtInTools();
    m_toolsHeading->setText(QStringLiteral("🔧 ") + L("📋 总工具数量: ", "📋 Total tools: ") + QString::number(tools.size()));
    m_toolList->clear();
    // The hint is an ordinary list row, so an empty list shows one row under a total of 0. The
    // count comes from the tools, not from the rows.
    if (tools.isEmpty()) {
        m_toolList->addItem(mcp ? L("暂无MCP工具，请先在设置中配置并激活MCP服务器",
                                    "No MCP tools, please configure and activate MCP servers in settings")
                                : L("暂无内置工具", "No built-in tools"));
        return;
    }
    for (const ToolDefinition &tool : tools)
        m_toolList->addItem(QStringLiteral("• ") + tool.name + QStringLiteral(": ") + tool.description);
}

// Locks the prompt and both buttons together while a test runs, so neither a click nor Ctrl+Enter
// on this page can start a second one.
void ToolTestPage::refreshBusy() {
    const bool busy = m_session->isBusy();
    m_prompt->setEnabled(!busy);
    m_normal->setEnabled(!busy);
    m_stream->setEnabled(!busy);
    m_spinner->setVisible(busy);
}

// Scrolls the log to its end after new rows. Of 50 entries arriving within 16 milliseconds, the
// first starts the timer and the other 49 return at once, which leaves a single scroll. The delay
// also gives the view time to lay out the new rows; before that the scroll bar's maximum would
// still be the old one.
void ToolTestPage::followEnd() {
    // Once per frame, however many lines arrived in it.
    if (m_followPending) return;
    m_followPending = true;
    QTimer::singleShot(16, this, [this] {
        // Reset before the visibility test: if a hidden log returned with the flag still set, no
        // later line would ever scroll again.
        m_followPending = false;
        if (!m_log->isVisible()) return;
        QScrollBar *bar = m_log->verticalScrollBar();
        // A glide still under way is stopped and a new one starts from where the bar stands now,
        // so a steady flow of lines moves on without jumping back.
        m_scroll->stop();
        m_scroll->setStartValue(bar->value());
        m_scroll->setEndValue(bar->maximum());
        m_scroll->start();
    });
}
