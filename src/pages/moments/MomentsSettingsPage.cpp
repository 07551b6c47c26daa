/*
 * Runs the settings page of one role's moments, which keeps two sets of values with different
 * lives. The moments settings are copied from the arguments into members, edited there by the
 * widgets and handed to onSave only by handleSubmit(); leaving the page drops the edits. The
 * schedule is loaded into m_schedule, written by the slot widgets, shown again through
 * refreshSchedule() and saved as it changes, at once for switches and after a delay for times.
 * Loads and saves are coroutines that can outlive the page, so they hold a QPointer to it and test
 * that before touching members after a wait.
 */
#include "pages/moments/MomentsSettingsPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/moments/MomentsAutoLogPage.h"
#include "pages/moments/MomentsUi.h"
#include "platform/Preferences.h"
#include "platform/Timers.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/layout/FlowLayout.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using MomentsUi::plain;
using MomentsUi::textOf;
using MomentsUi::tint;

using Service = MomentsSettingsService;

// Error texts pass through the redaction before they reach the log, because an exception may quote
// a key or another secret.
QString what(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// The colour is written into the style sheet as a fixed value when the label is built, so a later
// change of theme does not reach it.
QLabel *help(const QString &text, QWidget *parent) {
    QLabel *label = plain(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().onSurfaceVariant.name()));
    return label;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().outlineVariant.name()));
    return line;
}

QString countText(int count) { return L("最大聊天记录: ", "Max chat records: ") + QString::number(count); }

// Slots are counted from 0 in the code and from 1 on screen: index 0 is titled "Time slot 1".
QString slotTitle(int index) { return L("时间段 ", "Time slot ") + QString::number(index + 1); }

// Saves the schedule with a facade of its own (the page may be gone meanwhile).
QCoro::Task<Service::Saved> saveScheduleNow(QString roleId, QString roleName, Service::Schedule schedule) {
    // The parameters are taken by value and the storage is a local, so all of them live in the
    // coroutine's frame until the save has finished.
    StorageService storage(Preferences::instance());
    co_return co_await Service::saveSchedule(storage, roleId, roleName, schedule);
}

} // namespace

MomentsSettingsPage::MomentsSettingsPage(Arguments arguments, QWidget *parent)
    : FormScreen({.title = L("朋友圈设置", "Moments settings"),
                  .titleName = QStringLiteral("MomentsSettingsTitle"),
                  .saveName = QStringLiteral("MomentsSettingsSave")},
                 parent),
      m_args(std::move(arguments)), m_storage(std::make_shared<StorageService>(Preferences::instance())),
      m_debounce(std::make_unique<OneShotTimer>()) {
    setObjectName(QStringLiteral("MomentsSettingsPage"));
    // These four values get members of their own because the widgets change them. The access key
    // has none: its line edit holds the current text, and settings() reads it from there.
    const Settings &s = m_args.settings;
    m_selectedApiId = s.selectedApiId;
    m_selectedChatId = s.selectedChatId;
    m_maxChatRecords = s.maxChatRecords;
    m_enableImageGeneration = s.enableImageGeneration;

    buildApiSection();
    buildSourceSection();
    buildCountSection();
    buildImageSection();
    buildScheduleSection();
    column()->addWidget(divider(body()));
    auto *clear = new QPushButton(AppIcons::feather(QStringLiteral("trash-2"), AppTheme::colors().error),
                                  L("清空朋友圈", "Clear moments"), body());
    clear->setObjectName(QStringLiteral("MomentsClearButton"));
    clear->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(AppTheme::colors().error.name()));
    connect(clear, &QPushButton::clicked, this, [this] { fireAndForget(askClear()); });
    column()->addWidget(clear);
    column()->addStretch(1);

    connect(this, &FormScreen::saveRequested, this, [this] { fireAndForget(handleSubmit()); });
    connect(this, &FormScreen::leaveRequested, this, &MomentsSettingsPage::leave);

    // The loads start only after all sections are built, as each ends by refreshing widgets
    // created there. They run independently and may finish in any order; until then the page shows
    // the defaults.
    fireAndForget(loadApiConfigs());
    fireAndForget(loadRoleChats());
    fireAndForget(loadAutoGenConfig());
}

MomentsSettingsPage::~MomentsSettingsPage() {
    // An active timer means that a slot's time was changed and its save has not started yet.
    // Without one there is nothing left to write.
    if (!m_debounce->isActive()) return;
    m_debounce->stop();
    // The last time change is not lost with the page.
    fireAndForget([](QString id, QString name, Service::Schedule schedule) -> QCoro::Task<> {
        // The values come in as parameters, not captures: parameters are copied into the
        // coroutine's frame, while captures would vanish with the temporary lambda at the end of
        // the statement. The error is caught here since no page is left to report it.
        try {
            co_await saveScheduleNow(id, name, schedule);
        } catch (const std::exception &e) {
            qWarning().noquote() << QStringLiteral("MomentsSettings - 保存自动生成配置失败: ") + what(e);
        }
    }(m_args.roleId, m_args.roleName, m_schedule));
}

QCoro::Task<> MomentsSettingsPage::show(QWidget *context, Arguments arguments) {
    co_await ScreenHost::show(context, new MomentsSettingsPage(std::move(arguments)),
                              QStringLiteral("/moments_settings"));
}

void MomentsSettingsPage::leave() {
    // Set before the close, so that a save still running shows no toast when it ends and a late
    // handleSubmit() returns at once.
    m_closing = true;
    ScreenHost::close(this);
}

// Builds the result from the members and the key field, and stores nothing. The key is included,
// trimmed, even when image generation is off, so switching images off does not lose it.
MomentsSettingsPage::Settings MomentsSettingsPage::settings() const {
    Settings s;
    s.maxChatRecords = m_maxChatRecords;
    s.enableImageGeneration = m_enableImageGeneration;
    s.unsplashAccessKey = m_key->text().trimmed();
    s.selectedApiId = m_selectedApiId;
    s.selectedChatId = m_selectedChatId;
    return s;
}

// ---- sections ----

void MomentsSettingsPage::buildApiSection() {
    QWidget *host = body();
    column()->addWidget(FormScreen::caption(L("API设置", "API Settings"), host));
    column()->addWidget(help(L("选择用于生成朋友圈内容的API配置（不选择时使用默认配置）",
                               "Select API for moments, if not selected, use the default API"),
                             host));
    m_chipHost = new QWidget(host);
    // refreshApiChips() casts this widget's layout to FlowLayout without a check, so the layout
    // here must stay of that type.
    new FlowLayout(m_chipHost, 8, 8);
    column()->addWidget(m_chipHost);
    m_noApi = help(L("暂无API配置", "No API configs"), host);
    m_noApi->setObjectName(QStringLiteral("MomentsNoApi"));
    column()->addWidget(m_noApi);
    refreshApiChips();
}

void MomentsSettingsPage::refreshApiChips() {
    auto *flow = static_cast<FlowLayout *>(m_chipHost->layout());
    flow->clear();
    // Anything but a filled array counts as no configuration. The note then takes the place of the
    // chips, which is also the state before loadApiConfigs() has finished.
    const bool none = !m_apiConfigs.is_array() || m_apiConfigs.empty();
    m_noApi->setVisible(none);
    m_chipHost->setVisible(!none);
    if (none) return;
    const auto &colors = AppTheme::colors();
    for (const Json &config : m_apiConfigs) {
        const QString id = textOf(config, "id");
        auto *chip = new QPushButton(textOf(config, "name"), m_chipHost);
        chip->setObjectName(QStringLiteral("MomentsApiChip"));
        chip->setProperty("apiId", id);
        chip->setCheckable(true);
        // With no id selected, or one that is not in the list, no chip is checked.
        chip->setChecked(m_selectedApiId && *m_selectedApiId == id);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 14px; padding: 4px 12px; }"
                                           "QPushButton:checked { background: %2; color: %3; border-color: %2; }")
                                .arg(colors.outline.name(), colors.primary.name(), colors.onPrimary.name()));
        // The id is captured by value, because `config` is a reference that ends with the loop
        // while the handler lives as long as the chip.
        connect(chip, &QPushButton::clicked, this, [this, id] {
            // Choosing the chosen chip keeps it: the choice is not cleared here.
            m_selectedApiId = id;
            // Qt has already flipped the clicked chip when this runs, so a click on the checked
            // one has just unchecked it. Setting every chip from its id repairs that and unchecks
            // the previous choice.
            for (auto *c : m_chipHost->findChildren<QPushButton *>(QStringLiteral("MomentsApiChip")))
                c->setChecked(c->property("apiId").toString() == id);
        });
        flow->addWidget(chip);
    }
}

void MomentsSettingsPage::buildSourceSection() {
    QWidget *host = body();
    column()->addWidget(FormScreen::caption(L("来源对话", "Source Chat"), host));
    m_chats = new QComboBox(host);
    m_chats->setObjectName(QStringLiteral("MomentsSourceChat"));
    m_chats->setPlaceholderText(L("未选择（默认第一个对话）", "Not selected (default first dialog)"));
    // activated() is sent for a choice by the user, not for changes made in code, so refilling the
    // list in refreshChats() cannot overwrite the selected id.
    connect(m_chats, &QComboBox::activated, this, [this](int index) {
        const QString id = m_chats->itemData(index).toString();
        if (!id.isEmpty()) m_selectedChatId = id;
    });
    column()->addWidget(m_chats);
    refreshChats();
}

// Rebuilds the list from m_roleChats and finds the row to select on the way: the count before an
// item is added is the row it will get. For example, a match on the third chat sees a count of 2
// and selects row 2. Without a match the index stays -1, which shows the placeholder text.
void MomentsSettingsPage::refreshChats() {
    const QSignalBlocker block(m_chats);
    m_chats->clear();
    int current = -1;
    for (const auto &chat : m_roleChats) {
        if (m_selectedChatId && *m_selectedChatId == chat.id) current = m_chats->count();
        m_chats->addItem(chat.title, chat.id);
    }
    m_chats->setCurrentIndex(current);
}

void MomentsSettingsPage::buildCountSection() {
    QWidget *host = body();
    column()->addWidget(FormScreen::caption(L("聊天记录数量", "Chat records count"), host));
    m_countText = plain(countText(m_maxChatRecords), host, QStringLiteral("MomentsCountText"));
    column()->addWidget(m_countText);
    // The range from 5 to 100 spans 95, which is 19 steps of 5, so the slider offers 5, 10, 15 and
    // so on up to 100.
    EnhancedSlider::Options options = SliderOptions::count(
        m_maxChatRecords, 5, 100,
        [this](double value) {
            m_maxChatRecords = int(value);
            m_countText->setText(countText(m_maxChatRecords));
            // The value goes back to the slider together with its label, since the label is a
            // ready-made text and would otherwise keep showing the old count.
            m_count->setValue(m_maxChatRecords, countText(m_maxChatRecords));
        },
        5, 19);
    options.label = countText(m_maxChatRecords);
    m_count = new EnhancedSlider(options, host);
    m_count->setObjectName(QStringLiteral("MomentsCountSlider"));
    column()->addWidget(m_count);
}

void MomentsSettingsPage::buildImageSection() {
    QWidget *host = body();
    const auto &colors = AppTheme::colors();
    auto *row = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->addWidget(FormScreen::caption(L("生成配图", "Generate attached image"), host));
    texts->addWidget(help(L("为朋友圈动态自动生成配图", "Generate attached image for moments"), host));
    row->addLayout(texts, 1);
    m_imageSwitch = new QCheckBox(host);
    m_imageSwitch->setObjectName(QStringLiteral("MomentsImageSwitch"));
    // The state is set before toggled() is connected further down, so the handler does not run for
    // it. That is why the visibility of the key section is set separately from the same flag.
    m_imageSwitch->setChecked(m_enableImageGeneration);
    row->addWidget(m_imageSwitch);
    column()->addLayout(row);

    m_keySection = new QWidget(host);
    auto *kv = new QVBoxLayout(m_keySection);
    kv->setContentsMargins(0, 0, 0, 0);
    kv->setSpacing(6);
    kv->addWidget(FormScreen::caption(QStringLiteral("Unsplash Access Key"), m_keySection));
    kv->addWidget(help(L("用于获取高质量配图的API密钥", "API key for high-quality attached images"), m_keySection));
    m_key = new QLineEdit(m_args.settings.unsplashAccessKey, m_keySection);
    m_key->setObjectName(QStringLiteral("MomentsUnsplashKey"));
    m_key->setPlaceholderText(L("请输入Unsplash Access Key", "Please enter Unsplash Access Key"));
    // A secret: hidden unless the user shows it.
    m_key->setEchoMode(QLineEdit::Password);
    QAction *reveal = m_key->addAction(AppIcons::feather(QStringLiteral("eye"), colors.onSurfaceVariant),
                                       QLineEdit::TrailingPosition);
    reveal->setToolTip(L("显示或隐藏", "Show or hide"));
    // Flips between hidden and readable text; only the display changes, not the key. The key field
    // is the context object, so the connection ends together with it.
    connect(reveal, &QAction::triggered, m_key, [this] {
        m_key->setEchoMode(m_key->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
    });
    // Connected after the stored key was put in by the constructor, so it cannot fire before
    // m_keyError is created below. The first edit after a refused Save takes the error away.
    connect(m_key, &QLineEdit::textChanged, this, [this] { m_keyError->hide(); });
    kv->addWidget(m_key);
    m_keyError = plain(L("启用配图时，Unsplash Access Key 不能为空", "Unsplash access key cannot be empty"),
                       m_keySection, QStringLiteral("MomentsUnsplashKeyError"));
    m_keyError->setStyleSheet(QStringLiteral("color: %1;").arg(colors.error.name()));
    m_keyError->hide();
    kv->addWidget(m_keyError);
    QVBoxLayout *hv = nullptr;
    // noteBox() hands back the box's layout through the last argument, and the steps below are
    // added to it.
    QFrame *howTo = MomentsUi::noteBox(QStringLiteral("MomentsHowTo"),
                                       L("如何获取Unsplash Access Key：", "How to get Unsplash Access Key:"),
                                       m_keySection, &hv);
    const QString site = QStringLiteral("https://unsplash.com/developers");
    hv->addWidget(plain(L("1. 访问 ", "1. Visit ") + site, howTo));
    hv->addWidget(plain(L("2. 创建新应用", "2. Create new application"), howTo));
    hv->addWidget(plain(L("3. 复制Access Key", "3. Copy Access Key"), howTo));
    kv->addWidget(howTo);
    column()->addWidget(m_keySection);
    m_keySection->setVisible(m_enableImageGeneration);
    connect(m_imageSwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_enableImageGeneration = on;
        m_keySection->setVisible(on);
        // The error goes with the switch, so that switching images on again does not show a
        // complaint from an earlier Save.
        if (!on) m_keyError->hide();
    });
}

void MomentsSettingsPage::buildScheduleSection() {
    QWidget *host = body();
    const auto &colors = AppTheme::colors();
    column()->addWidget(divider(host));
    column()->addWidget(FormScreen::heading(L("自动生成朋友圈", "Auto-generate moments"), host));
    auto *row = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->addWidget(FormScreen::caption(L("启用自动生成", "Enable auto-generation"), host));
    texts->addWidget(
        help(L("开启后可设置定时自动生成朋友圈动态", "When on, moments are posted automatically at set times"), host));
    row->addLayout(texts, 1);
    m_autoSwitch = new QCheckBox(host);
    m_autoSwitch->setObjectName(QStringLiteral("MomentsAutoSwitch"));
    row->addWidget(m_autoSwitch);
    column()->addLayout(row);
    connect(m_autoSwitch, &QCheckBox::toggled, this, [this](bool on) {
        // Only a real change goes on to a save; a state equal to the schedule's has nothing to
        // write.
        if (on == m_schedule.enabled) return;
        m_schedule.enabled = on;
        refreshSchedule();
        // saveAutoGenConfig() writes the whole schedule, so this save also carries a time change
        // that is still waiting for its delay.
        fireAndForget(saveAutoGenConfig(true));
    });

    m_autoSection = new QWidget(host);
    auto *av = new QVBoxLayout(m_autoSection);
    av->setContentsMargins(0, 0, 0, 0);
    av->setSpacing(8);
    // The count must match the size of m_slots, as refreshSchedule() goes through that whole array
    // and uses the widgets of every entry.
    for (int i = 0; i < 3; ++i) av->addWidget(buildSlot(i));

    auto *notes = new QFrame(m_autoSection);
    notes->setObjectName(QStringLiteral("MomentsNotes"));
    // The selector names this one frame because QLabel is itself a QFrame: a plain QFrame rule
    // would give the labels inside the same background and corners.
    notes->setStyleSheet(
        QStringLiteral("QFrame#MomentsNotes { background: %1; border-radius: 8px; }").arg(tint(colors.primary, 24)));
    auto *nv = new QVBoxLayout(notes);
    nv->setContentsMargins(12, 10, 12, 10);
    auto *noteHead = new QHBoxLayout;
    auto *info = new QLabel(notes);
    info->setPixmap(AppIcons::feather(QStringLiteral("info"), colors.primary, 16).pixmap(16, 16));
    noteHead->addWidget(info);
    QLabel *noteTitle = plain(L("说明", "Notes"), notes);
    QFont bold = noteTitle->font();
    bold.setBold(true);
    noteTitle->setFont(bold);
    noteHead->addWidget(noteTitle, 1);
    nv->addLayout(noteHead);
    nv->addWidget(plain(L("• 后台会定期检查，在设定时间的前后1小时内触发",
                          "• Background will check periodically, trigger within 1 hour before/after the set time"),
                        notes));
    nv->addWidget(plain(L("• 每天每个时间段只会生成一次", "• Each time period will only generate once per day"), notes));
    nv->addWidget(plain(L("• iOS在应用终止后可能无法触发，Android支持后台运行",
                          "• iOS may not trigger if app is terminated, Android supports background running"),
                        notes));
    nv->addWidget(plain(L("• 生成时将使用当前的朋友圈配置（API、对话来源等）",
                          "• Will use current Moments configuration (API, conversation source, etc.) when generating"),
                        notes));
    nv->addWidget(plain(L("• 桌面版仅在应用运行时定时生成",
                          "• On the desktop, scheduled moments are posted only while the app is open"),
                        notes));
    av->addWidget(notes);
    auto *log = new QPushButton(AppIcons::feather(QStringLiteral("file-text"), colors.primary),
                                L("后台执行日志", "Background logs"), m_autoSection);
    log->setObjectName(QStringLiteral("MomentsLogButton"));
    connect(log, &QPushButton::clicked, this, [this] { fireAndForget(MomentsAutoLogPage::show(this)); });
    av->addWidget(log);
    column()->addWidget(m_autoSection);
    // Must come last, since it touches the switch, the section and all three slot cards. It first
    // shows the default schedule; loadAutoGenConfig() calls it again with the stored one.
    refreshSchedule();
}

// Builds one card, records its widgets in m_slots[index] for refreshSchedule() and returns the
// card for the caller to place. The handlers write into the entry of m_schedule.timeSlots with the
// same index, so widgets and data stay paired by position.
QFrame *MomentsSettingsPage::buildSlot(int index) {
    const auto &colors = AppTheme::colors();
    SlotWidgets &w = m_slots[size_t(index)];
    w.card = new QFrame(m_autoSection);
    w.card->setObjectName(QStringLiteral("MomentsSlot%1").arg(index));
    auto *cv = new QVBoxLayout(w.card);
    cv->setContentsMargins(12, 10, 12, 10);
    auto *head = new QHBoxLayout;
    w.title = plain(slotTitle(index), w.card);
    QFont bold = w.title->font();
    bold.setBold(true);
    w.title->setFont(bold);
    head->addWidget(w.title, 1);
    w.state = plain(QString(), w.card, QStringLiteral("MomentsSlotState%1").arg(index));
    w.state->setWordWrap(false);
    head->addWidget(w.state);
    w.toggle = new QCheckBox(w.card);
    w.toggle->setObjectName(QStringLiteral("MomentsSlotSwitch%1").arg(index));
    head->addWidget(w.toggle);
    cv->addLayout(head);
    connect(w.toggle, &QCheckBox::toggled, this, [this, index](bool on) {
        // The slot is looked up by index at each toggle, so the handler works on the current
        // schedule after loadAutoGenConfig() has replaced it.
        auto &slot = m_schedule.timeSlots[size_t(index)];
        if (slot.enabled == on) return;
        slot.enabled = on;
        refreshSchedule();
        fireAndForget(saveAutoGenConfig(true));
    });

    w.details = new QWidget(w.card);
    auto *dv = new QVBoxLayout(w.details);
    dv->setContentsMargins(0, 4, 0, 0);
    auto *timeRow = new QHBoxLayout;
    auto *clock = new QLabel(w.details);
    clock->setPixmap(AppIcons::feather(QStringLiteral("clock"), colors.primary, 28).pixmap(28, 28));
    timeRow->addWidget(clock);
    w.time = new QLabel(w.details);
    w.time->setObjectName(QStringLiteral("MomentsSlotTime%1").arg(index));
    w.time->setStyleSheet(QStringLiteral("font-size: 22pt; font-weight: bold; color: %1;").arg(colors.primary.name()));
    timeRow->addWidget(w.time);
    timeRow->addStretch(1);
    dv->addLayout(timeRow);
    dv->addWidget(help(L("生成时间", "Post time"), w.details));
    const double hour = m_schedule.timeSlots[size_t(index)].hour;
    // The day from 0 to 24 is split into 48 steps of half an hour, so half past nine is the value
    // 9.5.
    EnhancedSlider::Options options = SliderOptions::real(hour, 0, 24, 48, 0.5, 1,
                                                          [this, index](double value) { setSlotHour(index, value); });
    options.label = Service::timeText(hour);
    w.slider = new EnhancedSlider(options, w.details);
    w.slider->setObjectName(QStringLiteral("MomentsSlotSlider%1").arg(index));
    dv->addWidget(w.slider);
    auto *notifyRow = new QHBoxLayout;
    notifyRow->addWidget(plain(L("发送本地通知", "Send local notification"), w.details), 1);
    w.notify = new QCheckBox(w.details);
    w.notify->setObjectName(QStringLiteral("MomentsSlotNotify%1").arg(index));
    notifyRow->addWidget(w.notify);
    dv->addLayout(notifyRow);
    connect(w.notify, &QCheckBox::toggled, this, [this, index](bool on) {
        auto &slot = m_schedule.timeSlots[size_t(index)];
        // No refreshSchedule() is needed after this change: nothing but this check box shows the
        // notify flag.
        if (slot.notify == on) return;
        slot.notify = on;
        fireAndForget(saveAutoGenConfig(true));
    });
    cv->addWidget(w.details);
    return w.card;
}

// The new time appears on the card at once, while the save is left to the delay, because dragging
// a slider can report many values in a row.
void MomentsSettingsPage::setSlotHour(int index, double hour) {
    auto &slot = m_schedule.timeSlots[size_t(index)];
    slot.hour = hour;
    refreshSchedule();
    debouncedAutoSave();
}

// Copies m_schedule into the widgets, never the other way round. Handlers change the schedule
// first and then call this, so cards, colours and texts follow from one state. It can be repeated
// at any time after buildScheduleSection() has created the widgets.
void MomentsSettingsPage::refreshSchedule() {
    const auto &colors = AppTheme::colors();
    {
        // Signals are blocked so that showing a state is not taken for a toggle by the user. The
        // inner scope ends the block right after the call.
        const QSignalBlocker block(m_autoSwitch);
        m_autoSwitch->setChecked(m_schedule.enabled);
    }
    m_autoSection->setVisible(m_schedule.enabled);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        SlotWidgets &w = m_slots[i];
        const Service::Slot &slot = m_schedule.timeSlots[i];
        // The rule is bound to the card's object name, such as QFrame#MomentsSlot0, to keep the
        // border off the labels inside, which are QFrames too.
        w.card->setStyleSheet(
            QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 10px; }")
                .arg(w.card->objectName(), (slot.enabled ? colors.primary : colors.outlineVariant).name()));
        w.title->setStyleSheet(slot.enabled ? QStringLiteral("color: %1;").arg(colors.primary.name()) : QString());
        w.state->setText(slot.enabled ? L("已启用", "On") : L("未启用", "Off"));
        {
            const QSignalBlocker a(w.toggle);
            w.toggle->setChecked(slot.enabled);
            const QSignalBlocker b(w.notify);
            w.notify->setChecked(slot.notify);
        }
        w.details->setVisible(slot.enabled);
        const QString time = Service::timeText(slot.hour);
        w.time->setText(time);
        w.slider->setValue(slot.hour, time);
    }
}

// ---- loads ----

QCoro::Task<> MomentsSettingsPage::loadApiConfigs() {
    QPointer<MomentsSettingsPage> self(this);
    // This copy of the shared pointer keeps the storage alive for the running load when the page
    // is deleted during the wait.
    const std::shared_ptr<StorageService> storage = m_storage;
    try {
        Service::ApiChoices choices = co_await Service::loadApiChoices(*storage, m_selectedApiId);
        if (!self) co_return;
        m_apiConfigs = std::move(choices.configs);
        // The selection is taken from the result and not kept from before, so the service decides
        // which id is marked once the list is known.
        m_selectedApiId = choices.selectedId;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("MomentsSettings - 加载API配置失败: ") + what(e);
        if (!self) co_return;
    }
    // Also reached after a failed load: the page then shows what it had before, and the load still
    // counts, so that loadsDone() can become true.
    refreshApiChips();
    ++m_loads;
}

QCoro::Task<> MomentsSettingsPage::loadRoleChats() {
    QPointer<MomentsSettingsPage> self(this);
    try {
        QList<Service::Chat> chats = co_await Service::loadRoleChats(m_args.roleId, m_args.roleName);
        if (!self) co_return;
        m_roleChats = std::move(chats);
        bool listed = false;
        // A selected chat that is not in the loaded list is dropped: with "b" selected and only
        // "a" and "c" found, the selection becomes empty and the placeholder is shown. After an
        // exception this step is skipped and the selection stays, as a failed load says nothing
        // about which chats exist.
        for (const auto &chat : m_roleChats) listed = listed || (m_selectedChatId && chat.id == *m_selectedChatId);
        if (!listed) m_selectedChatId.reset();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("MomentsSettings - 加载角色对话失败: ") + what(e);
        if (!self) co_return;
    }
    refreshChats();
    ++m_loads;
}

QCoro::Task<> MomentsSettingsPage::loadAutoGenConfig() {
    QPointer<MomentsSettingsPage> self(this);
    const std::shared_ptr<StorageService> storage = m_storage;
    try {
        Service::Schedule schedule = co_await Service::loadSchedule(*storage, m_args.roleId, m_args.roleName);
        if (!self) co_return;
        m_schedule = schedule;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("MomentsSettings - 加载自动生成配置失败: ") + what(e);
        if (!self) co_return;
    }
    refreshSchedule();
    ++m_loads;
}

// ---- schedule saves ----

void MomentsSettingsPage::debouncedAutoSave() {
    QPointer<MomentsSettingsPage> self(this);
    // The callback holds a QPointer instead of the bare page, so it does nothing if the page has
    // gone by the time it fires.
    m_debounce->start(kDebounceMs, [self] {
        if (self) fireAndForget(self->saveAutoGenConfig(true));
    });
}

QCoro::Task<> MomentsSettingsPage::saveAutoGenConfig(bool toast) {
    QPointer<MomentsSettingsPage> self(this);
    QString message;
    bool failed = false;
    try {
        // The schedule is copied into the call, so edits made during the wait do not mix into this
        // save; they start a save of their own. After the wait the page is not touched until
        // `self` has been tested.
        const Service::Saved saved = co_await saveScheduleNow(m_args.roleId, m_args.roleName, m_schedule);
        message = saved.keptAside.isEmpty() ? L("设置已保存", "Settings saved")
                                            : L("设置已保存（无法读取的旧配置已另存）",
                                                "Settings saved (the unreadable earlier schedule was kept aside)");
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("MomentsSettings - 保存自动生成配置失败: ") + what(e);
        // The failure is only noted here, so that success and failure go through the same test of
        // whether the page may still show a toast.
        failed = true;
    }
    // A page already left (popped, its deletion pending) reports nothing.
    if (!toast || !self || self->m_closing || !self->isVisible()) co_return;
    if (failed) ToastUtils::showError(L("操作失败，请重试", "Operation failed, please try again"));
    else ToastUtils::showInfo(message);
}

// ---- save and clear ----

QCoro::Task<> MomentsSettingsPage::handleSubmit() {
    // A page that is already closing has either been submitted or left, so a second press of Save
    // does nothing.
    if (m_closing) co_return;
    // The key is required only while images are on. It is trimmed as in settings(), so a key of
    // blanks counts as empty. The page stays open with the cursor in the field.
    if (m_enableImageGeneration && m_key->text().trimmed().isEmpty()) {
        m_keyError->show();
        m_key->setFocus();
        co_return;
    }
    // Set before the first wait, so that neither another Save nor the toast of an earlier schedule
    // save can come in between.
    m_closing = true;
    QPointer<MomentsSettingsPage> self(this);
    // A waiting time change is already in m_schedule and goes out with the save below. With the
    // timer stopped, the destructor does not write it a second time.
    m_debounce->stop();
    // The values and the callback are copied into locals now, because they are used after the page
    // has been closed and its members may be gone.
    const Settings values = settings();
    const auto onSave = m_args.onSave;
    // Runs without a toast. A failure is logged inside and does not come back as an exception, so
    // the page closes and the settings are handed over in either case.
    co_await saveAutoGenConfig(false);
    if (self) ScreenHost::close(self);
    // The page is gone from here on.
    bool stored = true;
    // A false result suppresses the success message. Without a callback `stored` stays true and
    // the message is shown.
    if (onSave) stored = co_await onSave(values);
    if (stored) ToastUtils::showInfo(L("配置保存成功", "Configuration saved successfully"));
}

QCoro::Task<> MomentsSettingsPage::askClear() {
    QPointer<MomentsSettingsPage> self(this);
    // The same sentence is used in the dialog's text and as the hint of its input. The word to
    // type is "clear" in both languages.
    const QString instruction = L("请输入\"clear\"以确认清空朋友圈", "Please enter \"clear\" to confirm clear moments");
    const bool yes = co_await TypedConfirmDialog::ask(
        this,
        {.name = QStringLiteral("MomentsClearDialog"),
         .title = L("确认清空朋友圈", "Confirm clear moments"),
         .lines = {L("确定要清空 ", "Confirm clear moments for ") + m_args.roleName + L(" 的所有朋友圈动态吗？", ""),
                   instruction},
         .hint = instruction,
         .word = QStringLiteral("clear"),
         .wrongWord = L("确认词不正确", "Incorrect confirm word"),
         .noText = L("取消", "Cancel"),
         .yesText = L("清空", "Clear"),
         .destructiveYes = true});
    // The page may have been deleted while the dialog was open, so a yes alone is not enough to go
    // on.
    if (!yes || !self) co_return;
    // The callback is copied before leave(), since closing the page may end the life of m_args. It
    // runs after the close has been asked for and may be empty.
    const auto onClear = m_args.onClearMoments;
    leave();
    if (onClear) onClear();
}
