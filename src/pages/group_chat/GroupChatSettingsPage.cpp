/*
 * Edits one group conversation's settings through its GroupChatSession. The constructor copies the
 * current values into members and starts a load of the stored masks and API configurations, after
 * which the spinner gives way to the fields. From there changes take two routes: a clicked mask or
 * API chip goes straight to the session, while blur, opacity, streaming and the prompt stay in the
 * page until a save hands them over together. The history and reset dialogs run as coroutines that
 * act on the session once confirmed. The coroutines hold a QPointer to the page, because it can be
 * destroyed while they wait.
 */
#include "pages/group_chat/GroupChatSettingsPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/group_chat/GroupHistoryDialog.h"
#include "platform/Preferences.h"
#include "services/group_chat/GroupChatSession.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/ChoiceChip.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/FlowLayout.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/progress/Spinner.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Turns each form of "nothing chosen" into nullopt: a record that is no object, a missing key, a
// value that is no object, or an empty id. With {"mask": {"id": "a"}} and key "mask" it gives "a";
// with {"mask": null} it gives nullopt.
std::optional<QString> idOf(const Json &record, const char *key) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_object()) return std::nullopt;
    const QString id = str(record[key], "id");
    if (id.isEmpty()) return std::nullopt;
    return id;
}
QLabel *sectionHeading(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight:600;font-size:15px;margin-top:12px;"));
    return label;
}
// The text broken at spaces into lines no wider than `width` (a word wider stays whole).
QString brokenIntoLines(const QString &text, const QFontMetrics &metrics, int width) {
    QStringList lines;
    QString line;
    // Breaks fall at spaces alone, so the Chinese label, which has none, stays on one line. Runs
    // of spaces collapse to one.
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // Greedy fill: with a width of 100, if "Group chat" measures 75 and "Group chat history"
        // 125, "Group chat" is closed and "history" starts the next line. The empty-line test lets
        // a word that is too wide have a line to itself instead of pushing out an empty line
        // first.
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    // The loop closes a line when the next word overflows it, so the last line is still open here.
    // Empty text leaves nothing to add and gives an empty string.
    if (!line.isEmpty()) lines << line;
    return lines.join(QLatin1Char('\n'));
}
// A free function, because the options are needed for the base class before any member of the page
// exists.
FormScreen::Options formOptions() {
    FormScreen::Options o = FormScreen::Options::named(L("群聊设置", "Group chat settings"), {},
                                                       QStringLiteral("groupSettingsSave"))
                                .back(QStringLiteral("groupSettingsBack"));
    o.margins = {16, 8, 16, 16};
    o.spacing = -1; // the style's
    return o;
}
} // namespace

GroupChatSettingsPage::GroupChatSettingsPage(std::shared_ptr<GroupChatSession> session, QWidget *parent)
    : FormScreen(formOptions(), parent), m_session(std::move(session)) {
    setObjectName(QStringLiteral("groupChatSettingsPage"));
    const Json &record = m_session->chatRecord();
    m_blur = realValue(record, "background_blur", 0.0);
    // The room's own value: an absent opacity is opaque there, so Save keeps it.
    m_opacity = m_session->backgroundOpacity();
    m_streaming = m_session->isStreaming();
    // Ids are kept rather than whole records, since the chips are matched to the choice by id.
    m_maskId = idOf(record, "mask");
    m_apiId = idOf(record, "api");

    // The room's look: the white arrow, a raised Save.
    bar()->setFixedHeight(56);
    bar()->leadButton()->setIcon(AppIcons::material(QStringLiteral("arrow_back"), Qt::white, 24));
    bar()->titleLabel()->setStyleSheet(QStringLiteral("font-size:18px;"));
    bar()->setBackHabits(this);
    saveButton()->setFlat(false);

    // A spinner in the middle until the lists have loaded.
    m_loading = new QWidget(body());
    auto *loadingRow = new QHBoxLayout(m_loading);
    loadingRow->addStretch();
    loadingRow->addWidget(new Spinner(32, 3, Qt::white, m_loading));
    loadingRow->addStretch();
    column()->addWidget(m_loading, 1);

    connect(this, &FormScreen::leaveRequested, this, &GroupChatSettingsPage::close);
    connect(this, &FormScreen::saveRequested, this, [this] { fireAndForget(save()); });
    // Started last: a QCoro task runs at once up to its first suspension, and buildContent relies
    // on the spinner and the values set above.
    fireAndForget(load());
}

QCoro::Task<> GroupChatSettingsPage::load() {
    QPointer<GroupChatSettingsPage> self(this);
    StorageService storage(Preferences::instance());
    Json masks = co_await storage.lists().getMaskConfigs();
    Json apis = co_await storage.apiConfigs().getApiConfigs();
    // The page may have been closed while storage was read; from here on members are touched, so a
    // dead page must end the coroutine.
    if (!self) co_return;
    // A result that is no array counts as an empty list, so the loops over the chips and the empty
    // test for masks can rely on an array.
    m_masks = masks.is_array() ? masks : Json::array();
    m_apis = apis.is_array() ? apis : Json::array();
    buildContent();
    // Set after the fields are built, so isLoaded() being true means the widgets exist.
    m_loaded = true;
}

void GroupChatSettingsPage::buildContent() {
    // Deleted at once rather than later, so that the spinner has left the column before the fields
    // are added to it.
    delete m_loading;
    m_loading = nullptr;
    QWidget *content = body();
    QVBoxLayout *fields = column();
    m_scroll = scrollArea();
    m_column = fields;
    // The history button's lines follow the width the page has.
    m_scroll->viewport()->installEventFilter(this);

    // Without masks neither heading nor row is made and m_maskChips stays null, which refreshChips
    // checks for. The API row is made even when its list is empty, because a configuration is
    // required.
    if (!m_masks.empty()) {
        auto *h = sectionHeading(L("选择面具（可选）", "Select mask (optional)"), content);
        h->setObjectName(QStringLiteral("groupMaskHeading"));
        fields->addWidget(h);
        m_maskChips = new QWidget(content);
        m_maskChips->setObjectName(QStringLiteral("groupMaskChips"));
        // The chips wrap into lines: the page stays as wide as the window.
        new FlowLayout(m_maskChips);
        fields->addWidget(m_maskChips);
    }
    fields->addWidget(sectionHeading(L("选择API配置（必选）", "Select API configuration (required)"), content));
    m_apiChips = new QWidget(content);
    m_apiChips->setObjectName(QStringLiteral("groupApiChips"));
    new FlowLayout(m_apiChips);
    fields->addWidget(m_apiChips);

    auto *history = new QPushButton(AppIcons::material(QStringLiteral("settings"), Qt::white, 18),
                                    L("群聊历史消息和上行字数设置", "Group chat history and tokens settings"), content);
    history->setObjectName(QStringLiteral("groupHistoryButton"));
    // Keeps the unbroken label. The button's own text gets line breaks, and refitting from that
    // would carry old breaks along, as the split is at spaces only.
    history->setProperty("fullName", history->text());
    m_historyButton = history;
    fields->addWidget(history);
    m_limits = new QLabel(content);
    m_limits->setObjectName(QStringLiteral("groupLimitsLine"));
    m_limits->setWordWrap(true);
    m_limits->setStyleSheet(QStringLiteral("color:gray;font-size:12px;"));
    fields->addWidget(m_limits);

    fields->addWidget(sectionHeading(L("背景设置", "Background settings"), content));
    fields->addWidget(new QLabel(L("背景模糊强度", "Background blur strength"), content));
    // Moving the slider changes just the member; the session hears of it in save().
    auto blur = SliderOptions::real(m_blur, 0, 20, 20, 1, 1, [this](double v) { m_blur = v; });
    blur.label = QString::number(m_blur, 'f', 1);
    auto *blurSlider = new EnhancedSlider(blur, content);
    blurSlider->setObjectName(QStringLiteral("groupBlurSlider"));
    fields->addWidget(blurSlider);
    fields->addWidget(new QLabel(L("背景透明度", "Background opacity"), content));
    auto opacity = SliderOptions::real(m_opacity, 0, 1, 10, 0.1, 1, [this](double v) { m_opacity = v; });
    // The stored fraction is shown as a whole percentage: 0.8 reads "80%".
    opacity.label = QString::number(m_opacity * 100, 'f', 0) + QLatin1Char('%');
    auto *opacitySlider = new EnhancedSlider(opacity, content);
    opacitySlider->setObjectName(QStringLiteral("groupOpacitySlider"));
    fields->addWidget(opacitySlider);

    fields->addWidget(sectionHeading(L("AI回复设置", "AI reply settings"), content));
    auto *streaming = new QCheckBox(L("流式输出", "Streaming output"), content);
    streaming->setObjectName(QStringLiteral("groupStreamingSwitch"));
    streaming->setChecked(m_streaming);
    fields->addWidget(streaming);
    auto *sub = new QLabel(L("开启后AI回复将逐字显示，关闭后等待完整回复",
                             "After enabling, AI reply will be displayed word by word, and after disabling, wait for "
                             "the complete reply"),
                           content);
    sub->setWordWrap(true);
    sub->setStyleSheet(QStringLiteral("color:gray;font-size:12px;"));
    fields->addWidget(sub);

    m_prompt = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of(
            L("对话提示词（可选）", "System prompt (optional)"),
            L("在本对话中生效的系统提示词", "System prompt that takes effect in this conversation")),
        content);
    m_prompt->setObjectName(QStringLiteral("groupSystemPrompt"));
    m_prompt->setText(str(m_session->chatRecord(), "system_prompt"));
    fields->addWidget(m_prompt);

    auto *reset = new QPushButton(L("重新初始化聊天", "Reinitialize chat"), content);
    reset->setObjectName(QStringLiteral("groupResetButton"));
    fields->addWidget(reset);
    fields->addStretch();

    connect(history, &QPushButton::clicked, this, [this] { fireAndForget(openHistoryDialog()); });
    connect(reset, &QPushButton::clicked, this, [this] { fireAndForget(openResetDialog()); });
    connect(streaming, &QCheckBox::toggled, this, [this](bool on) { m_streaming = on; });

    // Needs the chip rows and labels made above, so these three calls fill them in at the end.
    refreshChips();
    fitHistoryButton();
    refreshLimits();
}

void GroupChatSettingsPage::refreshChips() {
    // takeAt gives up the layout item, so it is deleted here; the item does not own its widget,
    // which has to go separately. The widget goes by deleteLater because a refresh can run inside
    // the clicked signal of one of these very chips.
    auto clear = [](QWidget *row) {
        QLayout *l = row->layout();
        while (QLayoutItem *item = l->takeAt(0)) {
            if (QWidget *w = item->widget()) w->deleteLater();
            delete item;
        }
    };
    if (m_maskChips) {
        clear(m_maskChips);
        for (const Json &mask : m_masks) {
            auto *b = new ChoiceChip(str(mask, "name"), str(mask, "avatar"), m_maskChips);
            b->setObjectName(QStringLiteral("groupMaskChip"));
            b->setChecked(m_maskId && *m_maskId == str(mask, "id"));
            // The record is captured by value, so the handler does not depend on the loop's
            // reference or on m_masks staying unchanged.
            connect(b, &QPushButton::clicked, this, [this, mask] { chooseMask(mask); });
            m_maskChips->layout()->addWidget(b);
        }
    }
    clear(m_apiChips);
    for (const Json &api : m_apis) {
        auto *b = new ChoiceChip(str(api, "name"), std::nullopt, m_apiChips);
        b->setObjectName(QStringLiteral("groupApiChip"));
        b->setChecked(m_apiId && *m_apiId == str(api, "id"));
        connect(b, &QPushButton::clicked, this, [this, api] { chooseApi(api); });
        m_apiChips->layout()->addWidget(b);
    }
}

// The history button's text follows the page's width: it breaks into lines. (A chip's name
// longer than the page ends in "…" by itself.)
void GroupChatSettingsPage::fitHistoryButton() {
    // Both are null until buildContent has run.
    if (!m_scroll || !m_column) return;
    // The width inside the column's margins: a viewport of 400 with 16 on each side leaves 368.
    // The floor of 40 keeps a very narrow page from giving a zero or negative room.
    const int room = std::max(40, m_scroll->viewport()->width() - m_column->contentsMargins().left() -
                                      m_column->contentsMargins().right());
    if (m_historyButton) {
        const QString text = m_historyButton->property("fullName").toString();
        const QFontMetrics metrics = m_historyButton->fontMetrics();
        // What the button adds around its text. The measured size takes line breaks into account,
        // so the result holds for text that is already broken: a hint of 260 around a widest line
        // of 200 gives 60, and a room of 368 then leaves 308 for the words.
        const int padding = m_historyButton->sizeHint().width() - metrics.size(0, m_historyButton->text()).width();
        const QString shown = brokenIntoLines(text, metrics, room - padding);
        if (m_historyButton->text() != shown) m_historyButton->setText(shown);
    }
}

bool GroupChatSettingsPage::eventFilter(QObject *watched, QEvent *event) {
    // The event is only observed here and still goes on to the base class.
    if (m_scroll && watched == m_scroll->viewport() && event->type() == QEvent::Resize) fitHistoryButton();
    return FormScreen::eventFilter(watched, event);
}

void GroupChatSettingsPage::refreshLimits() {
    if (!m_limits) return;
    const QString count = QString::number(m_session->historyCount());
    const QString budget = QString::number(m_session->maxTokens());
    m_limits->setText(
        L("当前设置：每个角色历史消息数 " + count + "，最大上行字数 " + budget,
          "Current settings: each role history message count " + count + ", maximum upstream word count " + budget));
}

// Works as a toggle: choosing the current mask again clears it, since a mask is optional. The
// chips are rebuilt afterwards so that their checks follow m_maskId.
void GroupChatSettingsPage::chooseMask(const Json &mask) {
    const QString id = str(mask, "id");
    if (m_maskId && *m_maskId == id) {
        m_maskId.reset();
        m_session->setMask(std::nullopt);
    } else {
        m_maskId = id;
        m_session->setMask(mask);
    }
    refreshChips();
}

// Unlike a mask, the current configuration cannot be switched off by choosing it again; the
// session is told only when the id differs.
void GroupChatSettingsPage::chooseApi(const Json &config) {
    const QString id = str(config, "id");
    if (m_apiId && *m_apiId == id) {
        refreshChips(); // the chosen configuration stays chosen
        return;
    }
    m_apiId = id;
    m_session->selectApi(config);
    refreshChips();
}

QCoro::Task<> GroupChatSettingsPage::openHistoryDialog() {
    QPointer<GroupChatSettingsPage> self(this);
    auto *dialog = new GroupHistoryDialog(m_session->historyCount(), m_session->maxTokens(), this);
    std::optional<std::pair<qint64, qint64>> values;
    // Runs on acceptance alone, so a cancelled dialog leaves values empty and nothing is saved.
    // The numbers are copied here so that nothing after the wait has to touch the dialog. The
    // captured reference points into the coroutine's frame, which lives through the wait.
    connect(dialog, &QDialog::accepted, this, [dialog, &values] { values = dialog->values(); });
    co_await DialogAwait::show(dialog);
    if (!self || !values) co_return;
    co_await m_session->saveHistorySettings(values->first, values->second);
    if (!self) co_return;
    // Reads the numbers back from the session, so it has to follow the awaited save.
    refreshLimits();
    ToastUtils::showInfo(L("群聊设置已保存", "Group chat settings saved"));
}

QCoro::Task<> GroupChatSettingsPage::openResetDialog() {
    QPointer<GroupChatSettingsPage> self(this);
    // "Confirm Reset": only "reset" typed exactly resets; another text warns and stays.
    const QString prompt = L("请输入\"reset\"以确认重置对话：",
                             "Please enter \"reset\" to confirm reset the conversation:");
    TypedConfirmDialog::Options o;
    o.name = QStringLiteral("groupResetDialog");
    o.title = L("确认重置", "Confirm Reset");
    o.lines = {prompt};
    o.hint = prompt;
    o.word = QStringLiteral("reset");
    o.wrongWord = L("聊天记录重置失败", "Chat record reset failed");
    o.yesText = L("重置", "Reset");
    o.textName = QStringLiteral("groupResetPrompt");
    o.fieldName = QStringLiteral("groupResetWord");
    o.noName = QStringLiteral("groupResetCancel");
    o.yesName = QStringLiteral("groupResetConfirm");
    const bool confirmed = co_await TypedConfirmDialog::ask(this, o);
    if (!self || !confirmed) co_return;
    bool ok = true;
    try {
        co_await m_session->resetConversation();
    } catch (const std::exception &) {
        ok = false;
    }
    // Reported before the check for the page, so a failure is shown even if the page has gone
    // meanwhile. The page, if still there, stays open.
    if (!ok) {
        ToastUtils::showError(L("聊天记录重置失败", "Chat record reset failed"));
        co_return;
    }
    if (!self) co_return;
    close();
    ToastUtils::showInfo(L("聊天记录已重置", "Chat record reset success"));
}

QCoro::Task<> GroupChatSettingsPage::save() {
    QPointer<GroupChatSettingsPage> self(this);
    // Before the lists have loaded there is no prompt field; the stored prompt is then passed
    // back, so an early save does not wipe it.
    const QString prompt = m_prompt ? m_prompt->text() : str(m_session->chatRecord(), "system_prompt");
    // Mask and API configuration are not passed, as their chips have already applied them.
    co_await m_session->saveSettings(m_blur, m_opacity, m_streaming, prompt);
    if (!self) co_return;
    // Sent after the awaited save, so listeners find the new values in the session, and before
    // close(), which may end the page.
    emit backgroundChanged();
    close();
}

// Pops only when this page is the navigator's current one, so another page on top is not removed
// by mistake. Otherwise, or without a navigator, the page deletes itself once control is back in
// the event loop.
void GroupChatSettingsPage::close() {
    AppNavigator *nav = AppNavigator::of(this);
    if (nav && nav->currentPage() == this) nav->pop();
    else deleteLater();
}
