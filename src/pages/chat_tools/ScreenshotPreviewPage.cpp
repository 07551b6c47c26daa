/*
 * Shows one page of a chat as it will look when shared, lets the user tick messages, and exports
 * them as a picture or as text. Start-up reads the chat record, then the role, then the message
 * count and page 0; loadPage() replaces m_displayMessages and m_selection together, as the two are
 * matched by index. rebuildContent() draws the rows from them and updateChrome() derives buttons,
 * status and pager from the state flags. A capture builds a second, hidden canvas from the same
 * row builders. The coroutines hold a guarded pointer and test it after waiting, since the page
 * may be closed meanwhile.
 */
#include "pages/chat_tools/ScreenshotPreviewPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/chat_tools/ShareCanvas.h"
#include "pages/chat_tools/ShareTexture.h"
#include "pages/chat_tools/TextShareDialog.h"
#include "pages/chat_tools/ToolsPageBar.h"
#include "pages/chat_tools/ToolsText.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatShareText.h"
#include "services/chat/page/ChatShareWindow.h"
#include "services/storage/StorageService.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/capture/ShareCapture.h"
#include "widgets/chat/BubbleStyle.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/logo/AppLogo.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/progress/Spinner.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

namespace {

// The longest run of capture rows built between two turns of the event loop.
constexpr qint64 kBuildSliceMs = 8;

// Holds the fixed background index in a function-local static, created at first use. Empty means
// that each page draws its own at random.
std::optional<int> &backgroundOverride() {
    static std::optional<int> index;
    return index;
}

using ToolsText::errorText;
using ToolsText::field;

// The ten slots: (flag key, colour key).
const std::pair<const char *, const char *> kSlots[] = {
    {"use_custom_user_bubble_color", "user_bubble_color"},
    {"use_custom_role_bubble_color", "role_bubble_color"},
    {"use_custom_user_text_color", "user_text_color"},
    {"use_custom_role_text_color", "role_text_color"},
    {"use_custom_user_italic_text_color", "user_italic_text_color"},
    {"use_custom_user_bold_text_color", "user_bold_text_color"},
    {"use_custom_role_italic_text_color", "role_italic_text_color"},
    {"use_custom_role_bold_text_color", "role_bold_text_color"},
    {"use_custom_user_blockquote_background_color", "user_blockquote_background_color"},
    {"use_custom_role_blockquote_background_color", "role_blockquote_background_color"},
};

// A slot's colour: only with its switch on and a colour present.
std::optional<QColor> slotColor(const Json &a, const char *flag, const char *color) {
    // The colour is an integer in ARGB form. A missing key, a switch that is not a true boolean or
    // a colour of another type all count as no custom colour, so the callers fall back to their
    // defaults.
    const auto f = a.find(flag);
    const auto c = a.find(color);
    if (f == a.end() || !f->is_boolean() || !f->get<bool>() || c == a.end() || !c->is_number_integer())
        return std::nullopt;
    return BubbleRules::fromArgb(c->get<qint64>());
}

// Writes a colour for a style sheet with its alpha from 0 to 255, as QColor::name() would drop the
// transparency: black at alpha 153 gives "rgba(0,0,0,153)".
QString rgba(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// A round check box, filled with the primary colour when ticked.
const QString kCheckStyle = QStringLiteral(
    "QCheckBox::indicator { width: 20px; height: 20px; border-radius: 10px; border: 2px solid white; }"
    "QCheckBox::indicator:checked { background: %1; border-color: %1; }");

} // namespace

// Has to be called before a page is constructed, because the constructor reads the value once. An
// empty optional brings back the random choice.
void ScreenshotPreviewPage::setBackgroundIndexForTests(std::optional<int> index) { backgroundOverride() = index; }

// Builds the bar, the stack of spinner and list, the status row and the floating pager, then
// starts loading. updateChrome() touches nearly all of these widgets, so it and initServices()
// come after the last of them.
ScreenshotPreviewPage::ScreenshotPreviewPage(ScreenshotPreviewParams params, QWidget *parent)
    : QWidget(parent), m_params(std::move(params)) {
    setObjectName(QStringLiteral("screenshotPreviewPage"));
    // A page size of 0 or less would leave no usable division into pages, so it is raised to 1
    // before anything counts with it.
    m_params.pageSize = std::max(1, m_params.pageSize);
    m_manager = MessageManager::instance(m_params.chatId);
    // Anything but an object is replaced by an empty one, so that the lookups and the colours
    // added by loadChatConfig() have an object to work on.
    m_appearance = m_params.appearance.is_object() ? m_params.appearance : Json::object();
    // The upper bound of bounded() is exclusive, hence the + 1: the index runs from 1 to kCount.
    // The random number is drawn even when an override replaces it.
    m_backgroundIndex = backgroundOverride().value_or(QRandomGenerator::global()->bounded(1, ShareTexture::kCount + 1));

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    PageBar *bar = ToolsPageBar::make(this, L("分享预览", "Share preview"));
    bar->setStyleSheet(QStringLiteral("#toolsPageBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                      "stop:0 rgba(10,10,10,230), stop:1 rgba(10,10,10,0)); }"));
    bar->setAttribute(Qt::WA_StyledBackground);
    m_menuButton = bar->addAction(QStringLiteral("shareMenu"), QStringLiteral("more-vertical"));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_menuButton);
    menu->addAction(L("全选", "Select All"), this, &ScreenshotPreviewPage::selectAllMessages)
        ->setObjectName(QStringLiteral("selectAll"));
    menu->addAction(L("取消全选", "Deselect All"), this, &ScreenshotPreviewPage::deselectAllMessages)
        ->setObjectName(QStringLiteral("deselectAll"));
    menu->addAction(L("文本分享", "Share as text"), this, &ScreenshotPreviewPage::showTextShareDialog)
        ->setObjectName(QStringLiteral("shareAsText"));
    m_menuButton->setMenu(menu);
    m_shareButton = new QToolButton(bar);
    m_shareButton->setObjectName(QStringLiteral("shareButton"));
    m_shareButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_shareButton->setIcon(AppIcons::feather(QStringLiteral("share-2"), Qt::white));
    m_shareButton->setText(L("分享", "Share"));
    // The click handler cannot wait for a coroutine, so the capture runs detached and reports its
    // own errors by toast.
    connect(m_shareButton, &QToolButton::clicked, this, [this] { fireAndForget(takeScreenshot()); });
    bar->addTrailing(m_shareButton);
    v->addWidget(bar);

    m_stack = new QStackedWidget(this);
    auto *loading = new QWidget(m_stack);
    auto *lv = new QVBoxLayout(loading);
    lv->addWidget(new Spinner(32, 3, AppTheme::colors().primary, loading), 0, Qt::AlignCenter);
    m_stack->addWidget(loading);
    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("shareScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_canvas = new ShareCanvas(m_scroll);
    m_canvas->setTexture(ShareTexture::tile(m_backgroundIndex));
    connect(m_canvas, &ShareCanvas::clicked, this, &ScreenshotPreviewPage::switchToNextBackground);
    m_canvasLayout = new QVBoxLayout(m_canvas);
    m_canvasLayout->setContentsMargins(0, 0, 0, 0);
    m_canvasLayout->setSpacing(0);
    m_scroll->setWidget(m_canvas);
    m_stack->addWidget(m_scroll);
    v->addWidget(m_stack, 1);

    m_statusRow = new QWidget(this);
    auto *sh = new QHBoxLayout(m_statusRow);
    sh->setContentsMargins(12, 6, 12, 6);
    m_status = new QLabel(m_statusRow);
    m_status->setObjectName(QStringLiteral("shareStatus"));
    // Wrapped: on one line its text set the page's least width, and a capture's shorter text
    // beside the cancel button could widen the window, laying every message out again.
    m_status->setWordWrap(true);
    sh->addWidget(m_status, 1);
    m_busyMark = new Spinner(14, 2, Qt::white, m_statusRow);
    m_busyMark->setObjectName(QStringLiteral("shareBusy"));
    sh->addWidget(m_busyMark);
    m_cancelButton = new QToolButton(m_statusRow);
    m_cancelButton->setObjectName(QStringLiteral("shareCancel"));
    m_cancelButton->setText(L("取消", "Cancel"));
    m_cancelButton->setToolTip(L("停止生成截图", "Stop making the screenshot"));
    connect(m_cancelButton, &QToolButton::clicked, this, &ScreenshotPreviewPage::cancelScreenshot);
    // Its room kept while hidden: a capture starting must not resize the list above it.
    QSizePolicy keep = m_cancelButton->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_cancelButton->setSizePolicy(keep);
    sh->addWidget(m_cancelButton);
    v->addWidget(m_statusRow);

    m_pager = new QWidget(this);
    m_pager->setObjectName(QStringLiteral("sharePager"));
    auto *pv = new QVBoxLayout(m_pager);
    pv->setContentsMargins(0, 0, 0, 0);
    m_up = new QToolButton(m_pager);
    m_up->setObjectName(QStringLiteral("pageNewer"));
    m_up->setIcon(AppIcons::feather(QStringLiteral("arrow-up"), Qt::white));
    m_up->setToolTip(L("加载更新的消息", "Load newer messages"));
    connect(m_up, &QToolButton::clicked, this, &ScreenshotPreviewPage::loadPreviousPage);
    m_pageLabel = new QLabel(m_pager);
    m_pageLabel->setObjectName(QStringLiteral("pageLabel"));
    m_pageLabel->setAlignment(Qt::AlignCenter);
    m_down = new QToolButton(m_pager);
    m_down->setObjectName(QStringLiteral("pageOlder"));
    m_down->setIcon(AppIcons::feather(QStringLiteral("arrow-down"), Qt::white));
    m_down->setToolTip(L("加载更早的消息", "Load older messages"));
    connect(m_down, &QToolButton::clicked, this, &ScreenshotPreviewPage::loadNextPage);
    pv->addWidget(m_up, 0, Qt::AlignHCenter);
    pv->addWidget(m_pageLabel);
    pv->addWidget(m_down, 0, Qt::AlignHCenter);
    // The pager becomes a child of the stack without being one of its pages, so it floats above
    // the list and updateChrome() places it by hand. Changing the parent hides it; updateChrome()
    // shows it again.
    m_pager->setParent(m_stack);
    // The page buttons keep left of the scroll bar when it comes and goes.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateChrome(); });

    updateChrome();
    fireAndForget(initServices());
}

ScreenshotPreviewPage::~ScreenshotPreviewPage() = default;

void ScreenshotPreviewPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    updateChrome();
}

// Loads everything the first view needs, in a fixed order: the role's configuration comes after
// the chat record so that its name wins, and the names come before the messages, which are
// prepared with them. An error ends in a toast, but the spinner still goes away and pageShown() is
// emitted.
QCoro::Task<> ScreenshotPreviewPage::initServices() {
    QPointer<ScreenshotPreviewPage> self(this);
    m_loading = true;
    updateChrome();
    try {
        co_await loadChatConfig();
        if (!self) co_return;
        if (m_params.roleId && !m_params.roleId->isEmpty()) co_await loadRoleConfig();
        if (!self) co_return;
        // A local share of the manager keeps it alive during the wait, even if the page and its
        // member are destroyed meanwhile.
        std::shared_ptr<MessageManager> manager = m_manager;
        const qint64 total = co_await manager->getMessagesCount();
        if (!self) co_return;
        m_totalCount = total;
        m_pageCount = ChatShareWindow::pageCount(total, m_params.pageSize);
        co_await loadPage(0);
        if (!self) co_return;
        // Neither source gave a usable name, so one is taken from the messages. loadPage() had
        // prepared and drawn them with the old name, which is why both steps are repeated here.
        if (m_roleName.isEmpty() || m_roleName == QLatin1String("AI")) {
            m_roleName = ChatShareText::extractRoleName(m_displayMessages);
            m_displayMessages = ChatShareText::prepare(m_displayMessages, m_roleName);
            rebuildContent();
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "Share page - start-up failed:" << errorText(e);
        if (self) ToastUtils::showError(L("加载消息失败", "Load message failed"));
    }
    if (!self) co_return;
    m_loading = false;
    updateChrome();
    emit pageShown();
}

// Takes the names and bubble colours from the stored chat record. Failures are logged and
// swallowed, so the page still opens with what it has.
QCoro::Task<> ScreenshotPreviewPage::loadChatConfig() {
    QPointer<ScreenshotPreviewPage> self(this);
    try {
        StorageService storage(Preferences::instance());
        const Json record = co_await storage.chats().getLatestChatRecordById(m_params.chatId);
        if (!self || !record.is_object()) co_return;
        const Json role = record.value("role", Json());
        const QString name = role.is_object() ? field(role, "name") : QString();
        m_roleName = name.isEmpty() ? L("助手", "Assistant") : name;
        const Json mask = record.value("mask", Json());
        // The user's name is replaced just when the mask carries one that is not null; otherwise
        // the present m_userName stays.
        if (mask.is_object() && mask.contains("name") && !mask["name"].is_null()) m_userName = field(mask, "name");
        for (const auto &[flag, color] : kSlots) {
            // A colour handed over by the caller takes precedence over the stored one, and its
            // switch is left alone with it.
            if (m_appearance.contains(color)) continue;
            const auto c = record.find(color);
            if (c == record.end() || c->is_null()) continue;
            // A colour of the wrong type ends the loop: the slots before it keep their stored
            // values, and it and the later ones get none. The catch below turns this into a log
            // line.
            if (!c->is_number_integer()) throw std::runtime_error(std::string("a colour is not a number: ") + color);
            m_appearance[color] = *c;
            const auto f = record.find(flag);
            // The switch is written along with the colour, as false when it is missing or no
            // boolean. slotColor() then ignores the colour.
            m_appearance[flag] = f != record.end() && f->is_boolean() && f->get<bool>();
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "Share page - reading the chat record failed:" << errorText(e);
    }
}

// Overrides name and avatar with those of the role's own configuration. The caller has checked
// that roleId is set and not empty, so it can be dereferenced here. An empty or missing
// configuration changes nothing.
QCoro::Task<> ScreenshotPreviewPage::loadRoleConfig() {
    QPointer<ScreenshotPreviewPage> self(this);
    try {
        StorageService storage(Preferences::instance());
        const Json role = co_await storage.lists().getRoleConfig(*m_params.roleId);
        if (!self || !role.is_object() || role.empty()) co_return;
        QString avatar = field(role, "avatar");
        static const QStringList schemes = {QStringLiteral("http://"), QStringLiteral("https://"),
                                            QStringLiteral("file://"), QStringLiteral("rel://"), QStringLiteral("data:")};
        const bool known = std::any_of(schemes.begin(), schemes.end(),
                                       [&](const QString &s) { return avatar.startsWith(s); });
        if (!avatar.isEmpty() && !known) avatar = QStringLiteral("rel://") + avatar;
        const QString name = field(role, "name");
        // A missing name becomes "AI" and a present but empty one stays empty. Both make
        // initServices() look for a name in the messages.
        m_roleName = role.contains("name") ? name : QStringLiteral("AI");
        m_roleAvatar = avatar;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Share page - reading the role failed:" << errorText(e);
    }
}

// Shows one page of the chat; page 0 holds the newest messages and higher numbers go back in time.
// The range check allows page 0 even for a chat with no pages, so that header, footer and pager
// still appear.
QCoro::Task<> ScreenshotPreviewPage::loadPage(int page) {
    QPointer<ScreenshotPreviewPage> self(this);
    if (page < 0 || page >= std::max(1, m_pageCount)) {
        qDebug().noquote() << "Share page - no page" << page;
        co_return;
    }
    m_loading = true;
    updateChrome();
    try {
        std::vector<Json> rows = co_await ChatShareWindow::loadPage(m_params.chatId, m_totalCount, m_params.pageSize,
                                                                    page);
        if (!self) co_return;
        // Messages, selection and page number are replaced without a wait in between, so the
        // indexes always match. If loading throws, none of them has changed and the former page is
        // drawn again.
        m_displayMessages = ChatShareText::prepare(rows, m_roleName);
        m_selection = ChatShareWindow::initialSelection(m_displayMessages.size());
        m_currentPage = page;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Share page - loading a page failed:" << errorText(e);
        if (!self) co_return;
    }
    m_loading = false;
    rebuildContent();
    updateChrome();
    // Scrolling is put off to the next turn of the event loop, after the new rows have been added
    // to the layout.
    QTimer::singleShot(0, this, [self] {
        if (self) self->scrollToLatestMessage();
    });
    // Emitted after a failed load as well. During start-up it comes once from here and again at
    // the end of initServices().
    emit pageShown();
}

void ScreenshotPreviewPage::loadNextPage() {
    if (m_currentPage < m_pageCount - 1) fireAndForget(loadPage(m_currentPage + 1));
}

void ScreenshotPreviewPage::loadPreviousPage() {
    if (m_currentPage > 0) fireAndForget(loadPage(m_currentPage - 1));
}

// Waits 300 ms before reading the bar's maximum, as the new rows must be laid out before the range
// is right; read earlier, the animation would stop short of the end. The animation belongs to the
// bar and deletes itself when done.
void ScreenshotPreviewPage::scrollToLatestMessage() {
    QPointer<ScreenshotPreviewPage> self(this);
    QTimer::singleShot(300, this, [self] {
        if (!self) return;
        QScrollBar *bar = self->m_scroll->verticalScrollBar();
        auto *anim = new QPropertyAnimation(bar, "value", bar);
        anim->setDuration(300);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->setEndValue(bar->maximum());
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Called by a row's check box. Indexes outside the selection are ignored. The limit applies to
// newly ticked messages alone, so unticking works at the limit too.
void ScreenshotPreviewPage::setSelected(int index, bool selected) {
    if (index < 0 || index >= int(m_selection.size())) return;
    if (selected && !m_selection[size_t(index)] &&
        ChatShareWindow::selectedCount(m_selection) >= ChatShareWindow::kMaxSelected) {
        ToastUtils::showWarning(L("最多只能选择100条消息", "You can only select up to 100 messages"));
        // The box has already ticked itself, so the rows are rebuilt from the unchanged selection
        // to clear it. The old rows go through deleteLater(), which lets the box whose signal is
        // still running outlive this call.
        rebuildContent();
        return;
    }
    m_selection[size_t(index)] = selected;
    updateChrome();
}

// Replaces the whole selection without passing through setSelected(). The boxes read m_selection
// just when they are built, so the rows must be rebuilt to show it.
void ScreenshotPreviewPage::selectAllMessages() {
    m_selection = ChatShareWindow::selectAll(m_displayMessages.size());
    rebuildContent();
    updateChrome();
}

void ScreenshotPreviewPage::deselectAllMessages() {
    m_selection.assign(m_displayMessages.size(), false);
    rebuildContent();
    updateChrome();
}

void ScreenshotPreviewPage::switchToNextBackground() {
    // Clicks on the canvas are ignored during a capture, so the preview keeps the background that
    // the picture is made with.
    if (m_capturing) return;
    m_backgroundIndex = ShareTexture::next(m_backgroundIndex);
    m_canvas->setTexture(ShareTexture::tile(m_backgroundIndex));
}

// Brings all controls in line with m_loading, m_capturing, m_busy, m_cancelRequested, the
// selection and the page number. It never rebuilds rows, so it is cheap enough for progress
// updates; whoever changes one of these values calls it afterwards.
void ScreenshotPreviewPage::updateChrome() {
    m_stack->setCurrentIndex(m_loading ? 0 : 1);
    m_menuButton->setVisible(!m_capturing);
    m_shareButton->setVisible(!m_capturing);
    m_pager->setVisible(!m_capturing && !m_loading);
    // The spinner follows m_busy, which a text export sets as well, while hiding the buttons and
    // offering Cancel follow m_capturing, which belongs to the picture alone.
    m_busyMark->setVisible(m_busy);
    m_cancelButton->setVisible(m_capturing);
    m_cancelButton->setEnabled(!m_cancelRequested);
    const int n = int(m_displayMessages.size());
    if (m_capturing)
        m_status->setText(L(QStringLiteral("正在生成截图… %1%"), QStringLiteral("Making the screenshot… %1%"))
                              .arg(int(m_captureProgress * 100)));
    else
        m_status->setText(L(QStringLiteral("已选择 %1/%2 条消息，点右上角图标导出"),
                            QStringLiteral("Selected %1/%2 messages, click the top right icon to export"))
                              .arg(ChatShareWindow::selectedCount(m_selection))
                              .arg(n));
    // An empty chat has a page count of 0 but is shown as "1/1", with both arrows disabled.
    const int pages = std::max(1, m_pageCount);
    m_pageLabel->setText(QStringLiteral("%1/%2").arg(m_currentPage + 1).arg(pages));
    m_up->setEnabled(m_currentPage > 0);
    m_down->setEnabled(m_currentPage < pages - 1);
    m_pager->adjustSize();
    // The page buttons float over the list's corner, left of its scroll bar; the list ends with
    // room for them, so its last rows scroll clear of them (none in the picture taken).
    // Kept while a capture runs (its picture has its own canvas): the list is not laid out again.
    const bool pagerShown = !m_loading;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // A scroll bar without a range counts as absent. With a stack 800 wide, a bar of 14 and a
    // pager of 40, the pager's left edge is 800 - 14 - 40 - 16 = 730.
    const int barWidth = bar->maximum() > 0 ? bar->sizeHint().width() : 0;
    m_pager->move(m_stack->width() - barWidth - m_pager->width() - 16, m_stack->height() - m_pager->height() - 16);
    m_pager->raise();
    // The room is the pager's height plus 16 pixels above and below it: a pager of 90 gives a
    // margin of 122.
    m_canvasLayout->setContentsMargins(0, 0, 0, pagerShown ? m_pager->height() + 32 : 0);
}

// Builds the top of the conversation: avatar or initial, then the title. The parent decides
// whether it belongs to the preview or to the capture, so both get the same look from one place.
QWidget *ScreenshotPreviewPage::headerWidget(QWidget *parent) {
    auto *head = new QWidget(parent);
    head->setObjectName(QStringLiteral("shareHeader"));
    head->setAttribute(Qt::WA_StyledBackground);
    head->setStyleSheet(QStringLiteral("#shareHeader { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                       "stop:0 rgba(10,10,10,230), stop:1 rgba(10,10,10,0)); }"));
    auto *v = new QVBoxLayout(head);
    v->setContentsMargins(16, 24, 16, 16);
    if (!m_roleAvatar.isEmpty()) {
        v->addWidget(new AvatarWidget(m_roleAvatar, 120, false, false, head), 0, Qt::AlignHCenter);
    } else {
        // Without an avatar the first letter of the role's name stands in a disc, whose radius of
        // 60 is half its size of 120. An empty name gives "A".
        auto *letter = new QLabel(m_roleName.isEmpty() ? QStringLiteral("A") : m_roleName.left(1).toUpper(), head);
        letter->setObjectName(QStringLiteral("shareLetter"));
        letter->setFixedSize(120, 120);
        letter->setAlignment(Qt::AlignCenter);
        letter->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 60px; font-size: 36px; "
                                             "font-weight: bold;")
                                  .arg(AppTheme::colors().primaryContainer.name()));
        v->addWidget(letter, 0, Qt::AlignHCenter);
    }
    auto *title = new QLabel(ChatShareText::title(m_roleName), head);
    title->setObjectName(QStringLiteral("shareTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 16px;"));
    v->addWidget(title);
    return head;
}

// Builds the closing part with the logo and the note on generated content. Its gradient runs
// opposite to the header's, from clear to dark, and like the header it serves both preview and
// capture.
QWidget *ScreenshotPreviewPage::footerWidget(QWidget *parent) {
    auto *foot = new QWidget(parent);
    foot->setObjectName(QStringLiteral("shareFooter"));
    foot->setAttribute(Qt::WA_StyledBackground);
    foot->setStyleSheet(QStringLiteral("#shareFooter { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                       "stop:0 rgba(10,10,10,0), stop:1 rgba(10,10,10,230)); }"));
    auto *v = new QVBoxLayout(foot);
    v->setContentsMargins(16, 16, 16, 16);
    auto *logo = new QLabel(foot);
    logo->setPixmap(QPixmap(AppLogo::kPath).scaled(120, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setFixedSize(120, 120);
    logo->setAlignment(Qt::AlignCenter);
    v->addWidget(logo, 0, Qt::AlignHCenter);
    auto *note = new QLabel(L("对话内容由AI生成", "Dialog content generated by AI"), foot);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("color: rgba(255,255,255,77); font-size: 10px;"));
    v->addWidget(note);
    return foot;
}

// Builds one message with its check box, name tag and bubble. The index must be valid for both
// m_displayMessages and m_selection. Rows are finished snapshots: a later change of names, colours
// or selection shows after a rebuild.
QWidget *ScreenshotPreviewPage::messageRow(int index, QWidget *parent) {
    const Json &m = m_displayMessages[size_t(index)];
    const QString role = field(m, "role");
    const bool isUser = role == QLatin1String("user");
    const bool isSystem = role == QLatin1String("system");
    const ThemeColors &theme = AppTheme::colors();

    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("shareRow"));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(12, 6, 12, 6);
    auto *check = new QCheckBox(row);
    check->setObjectName(QStringLiteral("shareCheck"));
    check->setStyleSheet(kCheckStyle.arg(theme.primary.name()));
    // Set before the signal is connected below, so restoring a tick does not call setSelected()
    // and count against the limit.
    check->setChecked(m_selection[size_t(index)]);
    check->setVisible(parent == m_canvas); // none in the picture
    QPointer<ScreenshotPreviewPage> self(this);
    connect(check, &QCheckBox::toggled, this, [self, index](bool on) {
        if (self) self->setSelected(index, on);
    });
    h->addWidget(check, 0, Qt::AlignTop);

    // The bubble: custom colours at 80 %, else the defaults of each side.
    QColor bubble;
    // System messages keep the theme's surface colour whatever custom bubble colours are set. The
    // two sides look up slot 0 for the user and slot 1 for everyone else.
    if (isSystem) {
        bubble = theme.surfaceContainerHighest;
    } else if (const auto c = slotColor(m_appearance, kSlots[isUser ? 0 : 1].first, kSlots[isUser ? 0 : 1].second)) {
        bubble = *c;
        bubble.setAlphaF(0.8f);
    } else {
        bubble = isUser ? QColor(0, 0, 0, 153) : theme.primaryContainer;
    }
    // Offset within the slot pairs ordered user, role: text colours sit at 2 and 3, quote
    // backgrounds at 8 and 9. The italic and bold slots are grouped by side instead, 4 and 5 for
    // the user, 6 and 7 for the role, so they are picked directly. A system message uses the
    // role's slots here.
    const int side = isUser ? 0 : 1;
    MarkdownBubbleOptions options;
    options.style.fontSize = m_params.fontSize;
    options.style.textColor =
        slotColor(m_appearance, kSlots[2 + side].first, kSlots[2 + side].second).value_or(QColor(Qt::white));
    options.style.italicTextColor = slotColor(m_appearance, kSlots[isUser ? 4 : 6].first, kSlots[isUser ? 4 : 6].second);
    options.style.boldTextColor = slotColor(m_appearance, kSlots[isUser ? 5 : 7].first, kSlots[isUser ? 5 : 7].second);
    options.style.blockquoteBackgroundColor = slotColor(m_appearance, kSlots[8 + side].first, kSlots[8 + side].second);

    auto *column = new QWidget(row);
    auto *cv = new QVBoxLayout(column);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);
    auto *tag = new QLabel(ChatShareText::nameOf(m, m_roleName, m_userName), column);
    tag->setObjectName(QStringLiteral("shareName"));
    tag->setTextFormat(Qt::PlainText);
    tag->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 12px; padding: 2px 8px; "
                                      "border-radius: 6px; background: %1;")
                           .arg(isUser ? QStringLiteral("black") : theme.onPrimary.name()));
    cv->addWidget(tag, 0, isUser ? Qt::AlignRight : Qt::AlignLeft);
    auto *box = new QFrame(column);
    box->setObjectName(QStringLiteral("shareBubble"));
    box->setStyleSheet(QStringLiteral("#shareBubble { background: %1; border-radius: 12px; }").arg(rgba(bubble)));
    auto *bv = new QVBoxLayout(box);
    bv->setContentsMargins(12, 10, 12, 10);
    auto *text = new MarkdownBubbleText(field(m, "content"), options, box);
    // Mouse events pass through the text to the widgets below it, so a click on a message is not
    // held back from the canvas.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    bv->addWidget(text);
    cv->addWidget(box);
    // The stretch goes on the side away from the speaker, placing user messages right and others
    // left. At 1 to 4 it leaves the column about four fifths of the free width: some 400 of 500
    // pixels.
    if (isUser) h->addStretch(1);
    h->addWidget(column, 4);
    if (!isUser) h->addStretch(1);
    return row;
}

// Throws away all rows and builds them anew from the current state. The widgets are deleted
// through the event loop because this can run inside a signal of one of them. Calling it with
// m_selection shorter than m_displayMessages would read past its end.
void ScreenshotPreviewPage::rebuildContent() {
    while (QLayoutItem *item = m_canvasLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    m_canvasLayout->addWidget(headerWidget(m_canvas));
    for (int i = 0; i < int(m_displayMessages.size()); ++i) m_canvasLayout->addWidget(messageRow(i, m_canvas));
    m_canvasLayout->addStretch(1);
    m_canvasLayout->addWidget(footerWidget(m_canvas));
}

// Builds the picture's content away from the preview, in slices that leave the window responsive.
// The selection comes by value, so it stays fixed for the whole run. The result is null when the
// capture was cancelled or the page or canvas has gone; otherwise the caller deletes the canvas.
QCoro::Task<QPointer<ShareCanvas>> ScreenshotPreviewPage::buildCaptureCanvas(std::vector<bool> selection, int width) {
    QPointer<ScreenshotPreviewPage> self(this);
    // A window of its own, never shown: drawing a hidden widget lays out the whole window it
    // belongs to and asks its parent for a new layout (here the scroll area, which would lay
    // the list out again at every band). Style sheets still come down from the page; palette
    // and font are taken from the list, which windows do not inherit.
    QPointer<ShareCanvas> canvas = new ShareCanvas(this);
    canvas->setWindowFlag(Qt::Window);
    canvas->setAttribute(Qt::WA_DontShowOnScreen);
    canvas->setObjectName(QStringLiteral("shareCaptureCanvas"));
    canvas->setPalette(m_canvas->palette());
    canvas->setFont(m_canvas->font());
    canvas->hide();
    canvas->setTexture(ShareTexture::tile(m_backgroundIndex));
    canvas->resize(width, 1);
    auto *column = new QVBoxLayout(canvas);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Off until every part is in: a pass at each turn over the rows so far would lay them all
    // out again each time.
    column->setEnabled(false);
    // Each part laid out at the final width as it comes, so the last pass finds its texts
    // already wrapped.
    auto add = [&](QWidget *part) {
        // Styled now (a hidden widget is styled at its first drawing, which would lay the
        // whole canvas out again there).
        part->ensurePolished();
        column->addWidget(part);
        // Wrapped text needs its height for this very width; parts without that dependency give
        // their plain hint. At least one pixel is kept.
        const int h = part->hasHeightForWidth() ? part->heightForWidth(width) : part->sizeHint().height();
        part->resize(width, std::max(1, h));
        // Every layout inside laid out now, top down (a hidden widget gets no resize events,
        // so its inner layouts would wait for the drawing of its band).
        if (QLayout *inner = part->layout()) inner->activate();
        const QList<QWidget *> inside = part->findChildren<QWidget *>();
        for (QWidget *child : inside)
            if (QLayout *inner = child->layout()) inner->activate();
        // The column asks its rows for their hints when it is laid out: measured now, a row at
        // a time, rather than all of them in the last pass.
        part->sizeHint();
        part->minimumSizeHint();
        // The texts' own deferred placing, done now rather than all of it in one later turn
        // (the part's only: the window's pending layouts keep their own turn).
        QCoreApplication::sendPostedEvents(part, QEvent::LayoutRequest);
        for (QWidget *child : inside) QCoreApplication::sendPostedEvents(child, QEvent::LayoutRequest);
        // The texts laid out again at their own widths (the hints' widths were the last), so
        // the first band drawing them finds their lines ready.
        for (auto *text : part->findChildren<MarkdownBubbleText *>()) text->preferredWidth(text->width());
    };
    add(headerWidget(canvas));
    QElapsedTimer slice;
    slice.start();
    for (int i = 0; i < int(m_displayMessages.size()); ++i) {
        // Unticked messages are left out entirely, and an index beyond the copied selection counts
        // as unticked.
        if (size_t(i) >= selection.size() || !selection[size_t(i)]) continue;
        add(messageRow(i, canvas));
        // Building fills the first half of the progress, measured by position in the list: after
        // the fifth of ten messages it is 0.5 * 5 / 10 = 0.25, however many were skipped.
        m_captureProgress = 0.5 * double(i + 1) / double(m_displayMessages.size());
        // Once the slice is used up, a sleep of zero lets pending events run, among them the click
        // on Cancel. Page, canvas and the cancel flag are therefore tested right after it, and the
        // slice timer starts again.
        if (slice.elapsed() >= kBuildSliceMs) {
            updateChrome();
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self || !canvas) co_return QPointer<ShareCanvas>();
            if (m_cancelRequested) {
                delete canvas;
                co_return QPointer<ShareCanvas>();
            }
            slice.restart();
        }
    }
    column->addStretch(1);
    add(footerWidget(canvas));
    // With all parts in, the layout is switched on again, asked for its height at the given width,
    // and run once at the final size. It must be enabled before activate(), which does nothing on
    // a disabled layout.
    column->setEnabled(true);
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(width)
                                                   : column->totalSizeHint().height();
    canvas->resize(width, std::max(1, height));
    column->activate();
    co_return canvas;
}

// Just raises a flag, which the running capture looks at between its steps. The state is cleaned
// up in takeScreenshot(), not here, so a capture has one way out. Repeated clicks have no effect.
void ScreenshotPreviewPage::cancelScreenshot() {
    if (!m_capturing || m_cancelRequested) return;
    m_cancelRequested = true;
    updateChrome();
}

// Runs a whole capture: build the canvas, render it, write the PNG, share the file. m_busy is
// shared with shareAsText(), so just one export runs at a time. A call while busy or without a
// selection returns early and does not emit screenshotDone().
QCoro::Task<> ScreenshotPreviewPage::takeScreenshot() {
    QPointer<ScreenshotPreviewPage> self(this);
    if (m_busy) co_return;
    if (ChatShareWindow::selectedCount(m_selection) == 0) {
        ToastUtils::showWarning(L("请至少选择一条消息", "Please select at least one message"));
        co_return;
    }
    m_busy = true;
    m_capturing = true;
    m_cancelRequested = false;
    m_captureProgress = 0;
    updateChrome();
    ToastUtils::showInfo(L("正在生成截图，请稍候...", "Generating screenshot, please wait..."));
    QPointer<ShareCanvas> canvas;
    try {
        // The region at the height of its content, whatever the window shows of it.
        canvas = co_await buildCaptureCanvas(m_selection, m_canvas->width());
        if (!self) co_return;
        QImage image;
        if (canvas && !m_cancelRequested) {
            ShareCapture::Served served;
            // Rendering fills the second half of the progress: a report of 0.5 becomes 0.5 + 0.25
            // = 0.75, shown as 75%.
            served.progress = [self](double done) {
                if (!self) return;
                self->m_captureProgress = 0.5 + done / 2;
                self->updateChrome();
            };
            // A closed page counts as cancelled, so rendering has no reason to go on for it.
            served.cancelled = [self] { return !self || self->m_cancelRequested; };
            image = co_await ShareCapture::renderServed(QPointer<QWidget>(canvas.data()), served);
            if (!self) co_return;
        }
        // The canvas with all its rows is not needed once the image exists, so it is freed before
        // the slower writing and sharing. The guarded pointer becomes null, which makes the second
        // delete at the end do nothing.
        delete canvas;
        // Cancelling is tested before the null image, because a cancelled capture has no image
        // either and would otherwise be reported as a failure.
        if (m_cancelRequested) {
            ToastUtils::showInfo(L("已取消截图", "Screenshot cancelled"));
        } else if (image.isNull()) {
            ToastUtils::showError(L("截图失败", "Screenshot failed"));
        } else {
            const QString path = ShareCapture::screenshotPath();
            co_await ShareCapture::writePng(image, path);
            if (!self) co_return;
            // Cancel may have been clicked while the file was being written. The finished file is
            // then removed, and m_lastPath keeps its former value.
            if (m_cancelRequested) {
                QFile::remove(path);
                ToastUtils::showInfo(L("已取消截图", "Screenshot cancelled"));
            } else {
                m_lastPath = path;
                co_await QCoro::sleepFor(std::chrono::milliseconds(100));
                // Built first: GCC 12 cannot keep a braced list's array across a co_await.
                const QList<ShareFile> files{ShareFile::fromFile(path)};
                co_await ShareUtils::shareFiles(files, L("Kovra 对话截图", "Kovra screenshot"),
                                                L("来自 Kovra 的对话截图", "Screenshot from Kovra"));
                if (self) ToastUtils::showInfo(L("截图已保存并分享", "Screenshot saved and shared"));
            }
        }
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("截图失败: ", "Screenshot failed: ") + errorText(e));
    }
    if (!self) co_return;
    // Frees the canvas when an exception skipped the delete above. The flags are reset here for
    // success, cancelling and failure alike, and screenshotDone() follows in each of these cases.
    delete canvas;
    m_busy = false;
    m_capturing = false;
    m_cancelRequested = false;
    updateChrome();
    emit screenshotDone();
}

void ScreenshotPreviewPage::showTextShareDialog() {
    QPointer<ScreenshotPreviewPage> self(this);
    // The page is passed as a parameter and not captured: a coroutine copies its parameters into
    // its own frame, while captures live in the lambda object, which is gone after this statement
    // although the dialog is still open.
    fireAndForget([](QPointer<ScreenshotPreviewPage> page) -> QCoro::Task<> {
        const std::optional<bool> choice = co_await TextShareDialog::ask(page ? page->window() : nullptr);
        // No choice means that the dialog was dismissed, and nothing is shared. The page is tested
        // again because it may have closed behind the dialog.
        if (page && choice) co_await page->shareAsText(*choice);
    }(self));
}

// Shares either the ticked messages of the shown page or the whole chat as plain text. It sets
// m_busy without m_capturing, so the buttons stay visible and the spinner alone shows the work.
QCoro::Task<> ScreenshotPreviewPage::shareAsText(bool selectedOnly) {
    QPointer<ScreenshotPreviewPage> self(this);
    if (m_busy) co_return;
    m_busy = true;
    updateChrome();
    try {
        std::vector<Json> messages;
        // Having nothing to share is noted in a flag instead of returning, so that the code at the
        // end still clears m_busy and emits textShareDone().
        bool stop = false;
        if (selectedOnly) {
            for (size_t i = 0; i < m_displayMessages.size(); ++i)
                if (i < m_selection.size() && m_selection[i]) messages.push_back(m_displayMessages[i]);
            if (messages.empty()) {
                ToastUtils::showWarning(L("请至少选择一条消息", "Please select at least one message"));
                stop = true;
            }
        } else {
            ToastUtils::showInfo(L("正在获取所有对话内容...", "Getting all messages..."));
            std::shared_ptr<MessageManager> manager = m_manager;
            const std::vector<Json> all = co_await manager->getAllMessages();
            if (!self) co_return;
            // The whole chat arrives as stored and has to be prepared first; the messages of the
            // shown page went through this in loadPage().
            messages = ChatShareText::prepare(all, m_roleName);
            if (messages.empty()) {
                ToastUtils::showWarning(L("没有找到可分享的消息", "No shareable messages"));
                stop = true;
            }
        }
        if (!stop) {
            const QString text = ChatShareText::build(messages, m_roleName, m_userName);
            co_await ShareUtils::shareText(text, ChatShareText::subject());
            if (self) ToastUtils::showInfo(L("对话内容已分享", "Conversation content shared"));
        }
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("分享失败: ", "Share failed: ") + errorText(e));
    }
    // If the page has gone there is no state left to reset. Otherwise the lock is released after
    // success and failure alike, or no later export could start.
    if (!self) co_return;
    m_busy = false;
    updateChrome();
    emit textShareDone();
}
