/*
 * Builds a scrolling tab of three cards and fills two of them with switch rows taken from a tool
 * catalogue. The constructor lays out the fixed parts and draws once from a newly made catalogue;
 * load() later reads another one, swaps it in, passes its maps to the page's model and redraws. A
 * flipped switch changes the catalogue first, then hands the resulting map to the page through the
 * model, and ends in a toast. Rows are made in refresh() alone, so it has to run after the
 * catalogue is swapped.
 */
#include "pages/chat_settings/ChatToolsTab.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/chat_settings/ChatSettingsHost.h"
#include "pages/chat_settings/ChatSwitchRow.h"
#include "services/chat_settings/ChatToolCatalogue.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString kNotebookRoute = QStringLiteral("/creator/notebook");

// A card: an icon and a bold title over its rows; answers the rows' layout.
QVBoxLayout *card(QVBoxLayout *column, const QString &name, const QString &icon, const QString &title) {
    const auto &colors = AppTheme::colors();
    auto *frame = new QFrame(column->parentWidget());
    frame->setObjectName(name);
    // The #name selector limits the style to this frame. A bare QFrame rule would also reach the
    // labels inside, because QLabel is a QFrame.
    frame->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }").arg(name, colors.surfaceContainer.name()));
    auto *inner = new QVBoxLayout(frame);
    inner->setContentsMargins(16, 12, 16, 12);
    auto *head = new QHBoxLayout();
    auto *iconLabel = new QLabel(frame);
    iconLabel->setPixmap(AppIcons::feather(icon, colors.primary).pixmap(20, 20));
    head->addWidget(iconLabel);
    auto *titleLabel = new QLabel(title, frame);
    titleLabel->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13pt;"));
    head->addWidget(titleLabel, 1);
    inner->addLayout(head);
    // The rows get a layout of their own so that refresh() can empty it without removing the
    // heading.
    auto *rows = new QVBoxLayout();
    inner->addLayout(rows);
    column->addWidget(frame);
    return rows;
}

// Takes the first item until takeAt() answers null, which also covers an empty layout. Only
// widgets placed directly in the layout are removed; widgets inside a nested layout would stay
// behind.
void clearLayout(QVBoxLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so the widget is handled separately.
        // deleteLater() keeps it alive until control is back in the event loop, in case one of its
        // own handlers is still running.
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
}

QLabel *emptyText(QWidget *parent, const QString &text) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(QStringLiteral("EmptyText"));
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().onSurfaceVariant.name()));
    return l;
}

} // namespace

// m_catalogue is set here and later replaced only by another made object, so refresh() and the
// switch handlers use it without a null check.
ChatToolsTab::ChatToolsTab(ChatSettingsHost *page, QWidget *parent)
    : QWidget(parent), m_page(page), m_catalogue(std::make_shared<ChatToolCatalogue>()) {
    setObjectName(QStringLiteral("ToolsTab"));
    const FormScreen::Body scrolled = FormScreen::scrollPage(this, 12, QStringLiteral("ToolsTabScroll"));
    QWidget *body = scrolled.widget;
    QVBoxLayout *column = scrolled.column;

    auto *title = new QLabel(L("工具设置", "Tools Settings"), body);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15pt;"));
    column->addWidget(title);
    auto *note = new QLabel(L("选择在对话中启用的工具，Agent 模式下可用。",
                              "Select the tools to enable in the conversation. Available in Agent mode."),
                            body);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().onSurfaceVariant.name()));
    column->addWidget(note);

    m_toolRows = card(column, QStringLiteral("BuiltinToolsCard"), QStringLiteral("tool"), L("内置工具", "Builtin Tools"));
    m_serverRows = card(column, QStringLiteral("McpServersCard"), QStringLiteral("server"),
                        L("MCP 服务器", "MCP server"));
    QVBoxLayout *notebook = card(column, QStringLiteral("NotebookCard"), QStringLiteral("edit-3"),
                                 L("记事本管理", "Notebook Management"));
    auto *notebookText = new QLabel(L("管理记事本数据，包括角色信息、场景状态和重要物品",
                                      "Manage notebook data including character info, scene states, and important items"),
                                    body);
    notebookText->setWordWrap(true);
    notebook->addWidget(notebookText);
    m_notebook = new QPushButton(L("管理记事本数据", "Manage Notebook Data"), body);
    m_notebook->setObjectName(QStringLiteral("ManageNotebookButton"));
    m_notebook->setCursor(Qt::PointingHandCursor);
    connect(m_notebook, &QPushButton::clicked, this, [this] { openNotebook(); });
    notebook->addWidget(m_notebook);
    column->addStretch(1);
    // Must come last: refresh() uses both row layouts and the notebook button without checking
    // them.
    refresh();
}

ChatToolsTab::~ChatToolsTab() = default;

QCoro::Task<> ChatToolsTab::load() {
    // The tab can be destroyed while the load is suspended. The pointer turns null then, and no
    // member may be touched before it is checked.
    QPointer<ChatToolsTab> self(this);
    // The load runs on its own copy; it outlives the tab when the screen closes first.
    auto catalogue = std::make_shared<ChatToolCatalogue>();
    // Both inputs are fetched into locals before the wait, so the load does not go back to the tab
    // or the page for them while suspended.
    const auto storage = m_page->storage();
    const Json received = m_page->model().received();
    co_await catalogue->load(storage, received);
    if (!self) co_return;
    // Swapped in only after the load has finished, so until then the tab keeps showing the
    // previous catalogue and not a half-filled one.
    m_catalogue = catalogue;
    // Without ready maps the model keeps what it had; the refresh below still runs and shows the
    // empty texts.
    if (catalogue->mapsReady()) m_page->model().setToolMaps(catalogue->enabledTools(), catalogue->enabledServers());
    refresh();
}

void ChatToolsTab::refresh() {
    clearLayout(m_toolRows);
    clearLayout(m_serverRows);
    // A nested layout answers its outer layout's widget, so this is the frame of the tools card.
    // The server rows start with it as parent too, and addWidget() moves them to their own card.
    QWidget *body = m_toolRows->parentWidget();
    const bool ready = m_catalogue->mapsReady();
    // Maps that are not ready count like an empty list: no switch is offered that could hand back
    // an incomplete map.
    if (m_catalogue->tools().empty() || !ready) {
        m_toolRows->addWidget(emptyText(body, L("没有可用的内置工具", "No available builtin tools")));
    } else {
        for (const auto &tool : m_catalogue->tools()) {
            // Copied because the handler outlives this loop, and the catalogue that owns the tool
            // may be replaced while the row exists.
            const QString name = tool.name;
            auto *row = new ChatSwitchRow(
                QStringLiteral("ToolSwitch_") + name, [this, name](bool on) { setTool(name, on); }, body);
            row->setTexts(name, tool.description);
            row->setChecked(m_catalogue->toolOn(name));
            m_toolRows->addWidget(row);
        }
    }
    if (m_catalogue->servers().empty() || !ready) {
        m_serverRows->addWidget(emptyText(body, L("没有可用的 MCP 服务器，请先在设置中配置 MCP 服务器",
                                                  "No available MCP servers, please configure MCP servers in settings")));
    } else {
        for (const auto &server : m_catalogue->servers()) {
            // The id is the key for the switch and the map; the name is only for display and the
            // toasts.
            const QString id = server.id;
            const QString name = server.name;
            auto *row = new ChatSwitchRow(
                QStringLiteral("McpSwitch_") + id, [this, id, name](bool on) { setServer(id, name, on); }, body);
            const QString status = server.active ? QStringLiteral("✓ ") + L("服务器已激活", "MCP server active")
                                                 : QStringLiteral("✕ ") + L("服务器未激活", "MCP server inactive");
            row->setTexts(name, server.url + QLatin1Char('\n') + status);
            row->setChecked(m_catalogue->serverOn(id));
            // The switch shows the state from serverOn() for an inactive server as well; being
            // inactive only locks it.
            row->setSwitchEnabled(server.active);
            m_serverRows->addWidget(row);
        }
    }
    // Evaluated on each refresh, so a route registered later enables the button at the next one.
    const bool route = AppNavigator::hasRoute(kNotebookRoute);
    m_notebook->setEnabled(route);
    m_notebook->setToolTip(route ? QString() : L("记事本页面尚不可用", "The notebook page is not available yet"));
}

void ChatToolsTab::setTool(const QString &name, bool on) {
    // Has to precede the hand-back, which reads the whole map from the catalogue and would
    // otherwise send the old state.
    m_catalogue->setTool(name, on);
    try {
        m_page->handBack(m_page->model().handBackMap("enabled_tools", m_catalogue->enabledTools()));
    } catch (const std::exception &e) {
        ToastUtils::showError(L("保存工具设置失败：", "Failed to save tool settings: ") +
                              redactSecrets(QString::fromUtf8(e.what())));
        // Leaves before the success toast, so a failed hand-back shows the error alone.
        return;
    }
    ToastUtils::showInfo(on ? L(QStringLiteral("工具 ") + name + QStringLiteral(" 已启用"),
                                QStringLiteral("Tool ") + name + QStringLiteral(" enabled"))
                            : L(QStringLiteral("工具 ") + name + QStringLiteral(" 已禁用"),
                                QStringLiteral("Tool ") + name + QStringLiteral(" disabled")));
}

// Takes the same path as setTool(), with the id as key and the name used only in the toast.
void ChatToolsTab::setServer(const QString &id, const QString &name, bool on) {
    m_catalogue->setServer(id, on);
    try {
        m_page->handBack(m_page->model().handBackMap("enabled_mcp_servers", m_catalogue->enabledServers()));
    } catch (const std::exception &e) {
        ToastUtils::showError(L("保存MCP服务器设置失败：", "Failed to save MCP server settings: ") +
                              redactSecrets(QString::fromUtf8(e.what())));
        return;
    }
    ToastUtils::showInfo(on ? L(QStringLiteral("MCP服务器 ") + name + QStringLiteral(" 已启用"),
                                QStringLiteral("MCP server ") + name + QStringLiteral(" enabled"))
                            : L(QStringLiteral("MCP服务器 ") + name + QStringLiteral(" 已禁用"),
                                QStringLiteral("MCP server ") + name + QStringLiteral(" disabled")));
}

void ChatToolsTab::openNotebook() {
    AppNavigator *nav = AppNavigator::of(this);
    // Checked again because the button only reflects the route as it was at the last refresh.
    if (!nav || !AppNavigator::hasRoute(kNotebookRoute)) return;
    Json args = Json::object();
    const QString id = m_page->model().chatId();
    // An empty chat id is sent as "0"; an id such as "42" is passed on as it is.
    args["chatId"] = fromQString(id.isEmpty() ? QStringLiteral("0") : id);
    nav->pushNamed(kNotebookRoute, args);
}
