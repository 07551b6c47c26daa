/*
 * Lists the built-in prompt templates as cards and lets the user replace the text of one or drop
 * all replacements. The working state is one JSON map from template key to replacement text: it is
 * loaded once by a coroutine, changed in memory by the editor and the reset, and written back
 * whole. After each change the cards are rebuilt from the map before the write starts. Each
 * coroutine that resumes into the page holds a QPointer to it, because the page may be destroyed
 * while it waits.
 */
#include "pages/prompts/PromptSettingsPage.h"

#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "pages/prompts/PromptEditDialog.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "utils/prompts/PromptCustomization.h"
#include "utils/prompts/PromptTemplates.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/ClickFrame.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/theme/AppTheme.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {
bool chinese() { return T::current().isChinese(); }
} // namespace

PromptSettingsPage::PromptSettingsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PromptSettingsPage"));
    const auto &colors = AppTheme::colors();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageBar(this);
    auto *resetAll = m_bar->addAction(QStringLiteral("PromptResetAll"),
                                      AppIcons::material(QStringLiteral("restore"), colors.onSurface),
                                      L("重置全部提示词", "Reset All Prompts"));
    connect(resetAll, &QToolButton::clicked, this, [this] { fireAndForget(showResetConfirmDialog()); });
    outer->addWidget(m_bar);

    m_loading = new Spinner(36, 3, colors.primary, this);
    outer->addWidget(m_loading, 1, Qt::AlignCenter);
    m_scroll = RowColumn::make(this, m_list, {8, 8, 8, 8}, -1, RowColumn::Bar::NoHorizontal);
    // The stretch stays the last item of the list and pushes the cards to the top; rebuild()
    // inserts in front of it.
    m_list->addStretch(1);
    outer->addWidget(m_scroll, 1);
    // The first pass runs with m_loaded false, so it sets the title and shows the spinner but
    // makes no cards. loadCustomPrompts() runs the second pass.
    rebuild();
    fireAndForget(loadCustomPrompts());
}

void PromptSettingsPage::registerFeature() {
    AppNavigator::registerRoute(QStringLiteral("/creator/custom_prompts"),
                                [](const Json &) { return new PromptSettingsPage(); });
    SettingsEntries::add({SettingsEntries::PromptCustomization,
                          [] { return L("提示词自定义", "Prompt Customization"); },
                          [](QWidget *tab) {
                              // Without a navigator around the tab the click does nothing.
                              if (AppNavigator *nav = AppNavigator::of(tab))
                                  nav->pushNamed(QStringLiteral("/creator/custom_prompts"));
                          },
                          {},
                          {}});
}

QCoro::Task<> PromptSettingsPage::loadCustomPrompts() {
    QPointer<PromptSettingsPage> self(this);
    Json overrides = Json::object();
    try {
        StorageService storage(Preferences::instance());
        overrides = co_await storage.lists().getCustomPrompts();
    } catch (const std::exception &e) {
        // Shown as no overrides; the stored text is kept aside before the next write.
        qWarning().noquote() << "PromptSettingsPage - overrides not read:" << e.what();
    }
    // The page may have been closed during the read; from here on members are touched.
    if (!self) co_return;
    m_overrides = std::move(overrides);
    // Set after a failed read too, so the spinner always gives way to the cards.
    m_loaded = true;
    rebuild();
    emit loaded();
}

void PromptSettingsPage::changeEvent(QEvent *event) {
    // The texts are fixed when a card is made, so a language switch needs new cards. Before the
    // load ends only the title changes.
    if (event->type() == QEvent::LanguageChange) rebuild();
    QWidget::changeEvent(event);
}

// Brings the whole page in line with m_loaded and m_overrides: every old card is dropped and one
// is made per template. It can be called at any time after the constructor has built the bar,
// spinner and list.
void PromptSettingsPage::rebuild() {
    const auto &colors = AppTheme::colors();
    m_bar->setTitle(L("提示词设置", "Prompt Settings"));
    m_loading->setVisible(!m_loaded);
    m_scroll->setVisible(m_loaded);
    for (QWidget *w : std::as_const(m_cards)) {
        m_list->removeWidget(w);
        w->setParent(nullptr);
        // Deleted later, not at once, since a rebuild may run while an event of that card is still
        // being handled. Clearing the parent already takes it off the screen.
        w->deleteLater();
    }
    m_cards.clear();
    if (!m_loaded) return;
    const bool zh = chinese();
    int at = 0;
    for (const auto &entry : PromptCustomization::entries()) {
        // The click handler outlives the loop, so it captures its own copy of the key.
        const QString key = entry.key;
        auto *card = new ClickFrame([this, key] { fireAndForget(editPrompt(key)); });
        card->setObjectName(QStringLiteral("PromptCard"));
        card->setProperty("promptKey", key);
        card->setFrameShape(QFrame::StyledPanel);
        card->setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(card);
        auto *emoji = new QLabel(entry.emoji, card);
        emoji->setStyleSheet(QStringLiteral("font-size: 18pt;"));
        row->addWidget(emoji);
        auto *texts = new QVBoxLayout;
        auto *name = new QLabel(zh ? entry.nameZh : entry.nameEn, card);
        name->setObjectName(QStringLiteral("PromptCardName"));
        name->setStyleSheet(QStringLiteral("font-weight: bold;"));
        name->setWordWrap(true); // long names break so the card fits a narrow window
        auto *desc = new QLabel(zh ? entry.descriptionZh : entry.descriptionEn, card);
        desc->setWordWrap(true);
        desc->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
        texts->addWidget(name);
        texts->addWidget(desc);
        row->addLayout(texts, 1);
        // The badge depends on the key being in the map, not on the text differing from the
        // built-in one.
        if (m_overrides.contains(fromQString(key))) {
            auto *badge = new QLabel(L("已自定义", "Customized"), card);
            badge->setObjectName(QStringLiteral("PromptCardBadge"));
            badge->setStyleSheet(QStringLiteral("color: %1; border: 1px solid %1; border-radius: 8px; padding: 1px 6px;")
                                     .arg(colors.primary.name()));
            row->addWidget(badge);
        }
        auto *chevron = new QLabel(card);
        chevron->setPixmap(AppIcons::feather(QStringLiteral("chevron-right"), colors.onSurfaceVariant, 18).pixmap(18, 18));
        row->addWidget(chevron);
        // Cards take positions 0, 1, 2 and so on in the order of the entries; with three cards the
        // stretch ends up at 3.
        m_list->insertWidget(at++, card);
        m_cards << card;
    }
}

QCoro::Task<> PromptSettingsPage::saveOverrides() {
    StorageService storage(Preferences::instance());
    co_await storage.lists().saveCustomPrompts(m_overrides);
}

// Opens the editor for one template and applies its answer to the map. The key is taken by value
// so that it lives in the coroutine and survives the rebuild that deletes the clicked card.
QCoro::Task<> PromptSettingsPage::editPrompt(QString key) {
    QPointer<PromptSettingsPage> self(this);
    // A key that matches no entry is shown as it is.
    QString name = key;
    for (const auto &entry : PromptCustomization::entries())
        if (entry.key == key) name = chinese() ? entry.nameZh : entry.nameEn;
    const QString builtIn = PromptTemplates::text(key);
    const std::string k = fromQString(key);
    std::optional<QString> current;
    // A stored value that is not a string counts as no replacement, so get() is not called on a
    // wrong type.
    if (m_overrides.contains(k) && m_overrides[k].is_string()) current = toQString(m_overrides[k].get<std::string>());
    struct Outcome {
        bool saved = false;
        std::optional<QString> value;
    };
    // Shared by the callback and this coroutine, so neither depends on how long the other lives.
    // Two fields are needed because "saved with no value" and "left without saving" mean different
    // things.
    auto outcome = std::make_shared<Outcome>();
    auto *editor = new PromptEditDialog(name, builtIn, current, [outcome](std::optional<QString> value) {
        outcome->saved = true;
        outcome->value = std::move(value);
    });
    const QString route = QStringLiteral("prompt_edit");
    co_await ScreenHost::show(this, editor, route);
    if (!self || !outcome->saved) co_return;
    // No value means back to the built-in text. With {a: "x"} stored, saving "y" gives {a: "y"},
    // saving none gives {}, and leaving the editor never gets here.
    if (outcome->value) m_overrides[k] = fromQString(*outcome->value);
    else m_overrides.erase(k);
    rebuild();
    co_await saveOverrides();
}

QCoro::Task<> PromptSettingsPage::showResetConfirmDialog() {
    QPointer<PromptSettingsPage> self(this);
    // Another word closes the dialog and changes nothing.
    TypedConfirmDialog::Options o;
    o.name = QStringLiteral("PromptResetAllDialog");
    o.title = L("重置全部提示词", "Reset All Prompts");
    o.lines = {L("此操作将清除所有自定义提示词设置。\n请输入\"reset\"以确认操作。",
                 "This operation will clear all custom prompt settings. Please enter 'reset' to confirm.")};
    o.hint = L("请输入\"reset\"", "Please enter 'reset'");
    o.word = QStringLiteral("reset");
    o.wrongWordCloses = true;
    o.yesText = L("确定", "Confirm");
    o.fieldName = QStringLiteral("PromptResetAllWord");
    o.noName = QStringLiteral("PromptResetAllNo");
    o.yesName = QStringLiteral("PromptResetAllYes");
    const bool confirmed = co_await TypedConfirmDialog::ask(this, o);
    if (!self || !confirmed) co_return;
    // An empty object, not null, so later lookups and writes still see a map.
    m_overrides = Json::object();
    rebuild();
    co_await saveOverrides();
}
