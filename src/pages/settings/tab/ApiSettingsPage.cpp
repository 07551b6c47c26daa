/*
 * Builds one scrolling column of settings and wires each part to the service that does the work.
 * The constructor creates the widgets without texts, retranslate() fills them, and
 * initStorageService() then loads the deck and the window flag as a coroutine, ending in
 * initialized(). The language box, the colour swatches and the entry rows are cleared and built
 * anew whenever their contents may have changed, so code must not hold on to one of those rows or
 * swatches. Coroutines keep a QPointer to the page, because it can be destroyed while they wait.
 */
#include "pages/settings/tab/ApiSettingsPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "l10n/LocaleService.h"
#include "pages/settings/api_list/ApiConfigDeck.h"
#include "pages/settings/tab/ShellSettingsEntries.h"
#include "pages/settings/tab/ThemeColorDialog.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/app/ThemeService.h"
#include "services/storage/StorageService.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/FoldToggle.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"
#include "widgets/window/WindowManagerService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A QPointer turns null by itself when the page is destroyed, so current() cannot return a
// dangling pointer. It is also null until the factory in registerTab() has built a page.
QPointer<ApiSettingsPage> &currentSlot() {
    static QPointer<ApiSettingsPage> page;
    return page;
}

// Here size is half the side of the pixmap: 10 gives a 20x20 pixmap, the same as the 20x20 icon
// size set in rebuildSwatches(). The circle is inset by one pixel so that its antialiased edge is
// not cut off.
QIcon swatchIcon(const QColor &color, int size) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(1, 1, size * 2 - 2, size * 2 - 2));
    return QIcon(pixmap);
}

QIcon rainbowIcon(int size) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QConicalGradient g(size, size, 0);
    // Seven stops, 60 degrees of hue apart. The modulo turns the last one, 360, back into 0: that
    // keeps the hue within the range fromHsv() accepts, and makes the gradient end on the colour
    // it began with, so the wheel shows no seam.
    for (int i = 0; i <= 6; ++i) g.setColorAt(i / 6.0, QColor::fromHsv((i * 60) % 360, 200, 240));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(1, 1, size * 2 - 2, size * 2 - 2));
    return QIcon(pixmap);
}
} // namespace

ApiSettingsPage *ApiSettingsPage::current() { return currentSlot().data(); }

void ApiSettingsPage::refreshTabStatic() {
    if (ApiSettingsPage *page = current()) page->refreshTab();
}

void ApiSettingsPage::refreshTab() { fireAndForget(m_deck->refreshApiConfigs()); }

void ApiSettingsPage::registerTab() {
    SettingsEntries::registerShellEntries();
    HomeTabs::setFactory(HomeTabs::Settings, [] {
        // Only the tab's page is the live one; copies (as in the creator panel) are not.
        auto *page = new ApiSettingsPage();
        currentSlot() = page;
        return page;
    });
    // A copy of the tab for the creator panel; the live tab stays the one of the home page.
    AppNavigator::registerRoute(QStringLiteral("/creator/settings"), [](const Json &) { return new ApiSettingsPage(); });
}

// Creates the label without text and appends it to m_headings. retranslate() assigns titles by
// position, so the order of these calls in the constructor must match the order of its title list.
QLabel *ApiSettingsPage::heading(const QString &name) {
    auto *label = new QLabel(this);
    label->setObjectName(name);
    label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 20pt;"));
    // A heading wraps rather than widen the tab (its copy in the creator panel is narrow).
    label->setWordWrap(true);
    m_headings << label;
    return label;
}

ApiSettingsPage::ApiSettingsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ApiSettingsPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(16, 12, 16, 24);
    m_column->setSpacing(10);

    m_column->addWidget(heading(QStringLiteral("LanguageHeading")));
    m_language = new QComboBox(body);
    m_language->setObjectName(QStringLiteral("LanguageBox"));
    // activated is emitted for a choice by the user, not when code sets the index, so refilling
    // the box does not choose a language.
    connect(m_language, &QComboBox::activated, this,
            [this](int index) { chooseLanguage(m_language->itemData(index).toString()); });
    m_column->addWidget(m_language);

    m_column->addWidget(heading(QStringLiteral("ThemeHeading")));
    auto *swatchHost = new QWidget(body);
    m_swatchRow = new QHBoxLayout(swatchHost);
    m_swatchRow->setContentsMargins(0, 0, 0, 0);
    m_swatchRow->setSpacing(8);
    m_column->addWidget(swatchHost);

    // The deck is added without a heading() label. sectionTitles() has to insert its title by hand
    // for that reason.
    m_deck = new ApiConfigDeck(body);
    m_column->addWidget(m_deck);

    m_column->addWidget(heading(QStringLiteral("WindowHeading")));
    auto *windowCard = new QFrame(body);
    windowCard->setObjectName(QStringLiteral("WindowCard"));
    auto *windowRow = new QHBoxLayout(windowCard);
    m_onTop = new QCheckBox(windowCard);
    m_onTop->setObjectName(QStringLiteral("AlwaysOnTopSwitch"));
    // clicked rather than toggled: setChecked() emits toggled but not clicked, so showing the
    // window's state in the box does not toggle the window again.
    connect(m_onTop, &QCheckBox::clicked, this, [this] { fireAndForget(toggleAlwaysOnTop()); });
    windowRow->addWidget(m_onTop);
    m_column->addWidget(windowCard);

    m_column->addWidget(heading(QStringLiteral("OtherHeading")));
    m_entries = new QWidget(body);
    // Constructing the layout with m_entries as parent installs it there. rebuildEntries() casts
    // it back to QVBoxLayout, so the type must stay the same.
    new QVBoxLayout(m_entries);
    m_entries->layout()->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_entries);
    m_column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll);

    // Touches the headings, the deck, the language box, the swatch row and the entries, so it must
    // come after all of them exist. The deck's retranslate() therefore runs before its
    // initialize().
    retranslate();
    // Connected before start-up begins, so a notice raised while the deck loads is caught.
    connect(&SecureStore::instance(), &SecureStore::fallbackNoticeDue, this, [this] { showKeyringNotice(); });
    fireAndForget(initStorageService());
    // A row shown or hidden elsewhere (the Lab row, switched on from About) rebuilds the rows.
    SettingsEntries::onChanged(this, [this] { QTimer::singleShot(0, this, [this] { rebuildEntries(); }); });
}

// Defined here because the header only forward-declares StorageService, and the unique_ptr needs
// the complete type to delete it.
ApiSettingsPage::~ApiSettingsPage() = default;

// The page owns the storage and the deck gets a plain pointer to it. m_initialized is set before
// the signal goes out, so whoever asks afterwards sees the page as ready.
QCoro::Task<> ApiSettingsPage::initStorageService() {
    QPointer<ApiSettingsPage> self(this);
    m_storage = std::make_unique<StorageService>(Preferences::instance());
    co_await m_deck->initialize(m_storage.get());
    // The page may have been destroyed during the wait. Members may be touched again only after
    // this check, which has to follow each co_await.
    if (!self) co_return;
    const bool onTop = co_await WindowManagerService::isAlwaysOnTop();
    if (!self) co_return;
    self->m_alwaysOnTop = onTop;
    self->m_onTop->setChecked(onTop);
    self->m_initialized = true;
    self->rebuildEntries();
    self->showKeyringNotice();
    emit self->initialized();
}

QCoro::Task<> ApiSettingsPage::waitInitialized() {
    // initialized() is emitted once per page, so waiting for it after start-up would not end. The
    // flag is tested first for that reason.
    if (!m_initialized) co_await qCoro(this, &ApiSettingsPage::initialized);
}

// Reached in two ways: by the store's signal, and at the end of start-up for a notice that was
// already pending before the page connected. The store's pending state decides whether to show it;
// m_noticeShown only records that this page did.
void ApiSettingsPage::showKeyringNotice() {
    SecureStore &store = SecureStore::instance();
    if (!store.fallbackNoticePending()) return;
    store.acknowledgeFallbackNotice();
    m_noticeShown = true;
    // Information, not a failure: the key is stored, only elsewhere than in a keyring.
    ToastUtils::showInfo(L("未找到系统密钥环：API密钥保存在仅您可读的文件中。",
                           "No system keyring found: API keys are kept in a file only you can read."),
                         6000);
}

void ApiSettingsPage::retranslate() {
    const QStringList titles{L("语言设置", "Language Settings"), L("主色设置", "Theme Settings"),
                             L("窗口设置", "Window Settings"), L("其他设置", "Other Settings")};
    // Matches titles to headings by index and stops at the shorter list.
    for (int i = 0; i < m_headings.size() && i < titles.size(); ++i) m_headings[i]->setText(titles[i]);
    m_onTop->setText(L("窗口置顶", "Always on Top"));
    m_deck->retranslate();
    rebuildLanguage();
    rebuildSwatches();
    rebuildEntries();
}

QStringList ApiSettingsPage::sectionTitles() const {
    QStringList titles;
    for (QLabel *h : m_headings) titles << h->text();
    // The four headings are Language, Theme, Window and Other; index 2 puts the API title between
    // Theme and Window, where the deck stands in the column.
    titles.insert(2, L("API设置", "API Settings"));
    return titles;
}

void ApiSettingsPage::rebuildLanguage() {
    const QSignalBlocker block(m_language);
    m_language->clear();
    m_language->addItem(L("跟随系统", "Follow System"), QStringLiteral("system"));
    m_language->addItem(QStringLiteral("English"), QStringLiteral("en"));
    m_language->addItem(QStringLiteral("简体中文"), QStringLiteral("zh"));
    const QString stored = Preferences::instance().getString(QStringLiteral("selected_locale"), QStringLiteral("system"));
    const int index = m_language->findData(stored);
    // findData() returns -1 for a stored code that is not in the list; the box then shows the
    // first item, Follow System.
    m_language->setCurrentIndex(index < 0 ? 0 : index);
}

void ApiSettingsPage::chooseLanguage(const QString &code) {
    if (code.isEmpty()) return;
    // Stores `selected_locale` and publishes the locale; the window re-reads its texts.
    LocaleService::instance().setLocale(code);
    // Moves the box to the stored choice also when the call came from code and not from the box.
    rebuildLanguage();
}

// Taking an item from the layout and deleting it does not delete its widget, so the buttons are
// deleted through m_swatches and the items separately. The second loop also removes the trailing
// stretch, which would otherwise pile up with each rebuild.
void ApiSettingsPage::rebuildSwatches() {
    for (QWidget *w : std::as_const(m_swatches)) w->deleteLater();
    m_swatches.clear();
    while (QLayoutItem *item = m_swatchRow->takeAt(0)) delete item;
    QList<QColor> colors;
    // fromRgba() keeps the alpha byte, which the QColor constructor taking a QRgb ignores.
    for (quint32 argb : ThemeService::presetColors()) colors << QColor::fromRgba(argb);
    colors << ThemeService(Preferences::instance()).getHistoryColors();
    auto *host = m_swatchRow->parentWidget();
    for (const QColor &color : colors) {
        auto *swatch = new QToolButton(host);
        swatch->setObjectName(QStringLiteral("ThemeSwatch"));
        swatch->setIcon(swatchIcon(color, 10));
        swatch->setIconSize(QSize(20, 20));
        swatch->setAutoRaise(true);
        swatch->setProperty("argb", QVariant::fromValue<quint32>(color.rgba()));
        swatch->setCursor(Qt::PointingHandCursor);
        connect(swatch, &QToolButton::clicked, this, [this, color] { chooseSwatch(color); });
        m_swatchRow->addWidget(swatch);
        m_swatches << swatch;
    }
    auto *palette = new QToolButton(host);
    palette->setObjectName(QStringLiteral("ThemePaletteButton"));
    palette->setIcon(rainbowIcon(12));
    palette->setIconSize(QSize(24, 24));
    palette->setAutoRaise(true);
    palette->setToolTip(L("选择颜色", "Select Color"));
    connect(palette, &QToolButton::clicked, this, &ApiSettingsPage::openColorDialog);
    m_swatchRow->addWidget(palette);
    // The palette button joins the list so that the next rebuild deletes it too. The list is thus
    // one longer than the colours, and its last button has no "argb" property.
    m_swatches << palette;
    m_swatchRow->addStretch(1);
}

// The colour comes from the row already, so unlike the dialog's path this neither adds to the
// history nor rebuilds the swatches.
void ApiSettingsPage::chooseSwatch(const QColor &color) {
    ThemeService theme(Preferences::instance());
    theme.saveThemeColor(color);
    theme.notifyThemeColorChanged(color);
}

void ApiSettingsPage::openColorDialog() {
    auto *dialog = new ThemeColorDialog(AppTheme::colors().primary, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ApiSettingsPage> self(this);
    // WA_DeleteOnClose deletes through deleteLater(), so the dialog can still be read while
    // accepted is handled.
    connect(dialog, &QDialog::accepted, this, [self, dialog] {
        if (!self) return;
        const QColor color = dialog->pendingColor();
        ThemeService theme(Preferences::instance());
        theme.saveThemeColor(color);
        theme.addHistoryColor(color);
        theme.notifyThemeColorChanged(color);
        // Must follow addHistoryColor(), since the rebuild reads the history to show the new
        // colour.
        self->rebuildSwatches();
    });
    dialog->open();
}

QCoro::Task<> ApiSettingsPage::toggleAlwaysOnTop() {
    QPointer<ApiSettingsPage> self(this);
    // By the time clicked arrives the box has already flipped, so this is the new state. It is
    // read before the wait because the box may change during it.
    const bool wanted = m_onTop->isChecked();
    co_await WindowManagerService::toggleAlwaysOnTop();
    if (!self) co_return;
    self->m_alwaysOnTop = wanted;
    self->m_onTop->setChecked(wanted);
}

QStringList ApiSettingsPage::entryTexts() const {
    QStringList texts;
    // The search is recursive, so it also finds rows inside the Advanced Settings card. The
    // visibility test is relative to m_entries: it works while the page itself is not shown, and
    // drops old rows that rebuildEntries() has hidden but that are not deleted yet.
    for (auto *label : m_entries->findChildren<QLabel *>(QStringLiteral("EntryText")))
        if (label->isVisibleTo(m_entries)) texts << label->text();
    return texts;
}

// Works in two passes: ordinary rows go straight into the layout while advanced ones are set
// aside, then a folding card for the latter is inserted among the rows.
void ApiSettingsPage::rebuildEntries() {
    auto *layout = static_cast<QVBoxLayout *>(m_entries->layout());
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const auto &colors = AppTheme::colors();
    auto makeRow = [this, &colors](const SettingsEntries::Entry &entry, QWidget *parent) {
        auto *card = new QToolButton(parent);
        card->setObjectName(QStringLiteral("SettingsEntry"));
        // Read back below to find the position of the Advanced Settings card.
        card->setProperty("slot", int(entry.slot));
        card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        card->setMinimumHeight(48);
        card->setAutoRaise(true);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 4, 8, 4);
        auto *text = new QLabel(entry.label(), card);
        text->setObjectName(QStringLiteral("EntryText"));
        row->addWidget(text, 1);
        // The factory is given the page, not the row, and may return null for no extra widget.
        // Adding the result to the row's layout makes the card its parent.
        if (entry.trailing)
            if (QWidget *extra = entry.trailing(this)) row->addWidget(extra);
        auto *chevron = new QLabel(card);
        chevron->setPixmap(
            AppIcons::material(QStringLiteral("chevron_right"), colors.onSurfaceVariant, 20).pixmap(20, 20));
        row->addWidget(chevron);
        // Copied, so the click handler does not depend on the entry reference, which is valid only
        // during the rebuild.
        auto open = entry.open;
        connect(card, &QToolButton::clicked, this, [this, open] {
            if (open) open(this);
        });
        // An empty reason means the row can be used; otherwise the row is disabled and the reason
        // becomes its tooltip.
        const QString unavailable = SettingsEntries::unavailableReason(entry.slot);
        card->setEnabled(unavailable.isEmpty());
        card->setToolTip(unavailable);
        return card;
    };
    QList<SettingsEntries::Entry> advanced;
    bool advancedPlaced = false;
    for (const SettingsEntries::Entry &entry : SettingsEntries::entries()) {
        // An entry without a visible callback is shown.
        if (entry.visible && !entry.visible()) continue;
        if (SettingsEntries::isAdvanced(entry.slot)) {
            advanced << entry;
            continue;
        }
        if (!advancedPlaced && entry.slot > SettingsEntries::RecycleBin && !advanced.isEmpty()) advancedPlaced = true;
        layout->addWidget(makeRow(entry, m_entries));
    }
    if (!advanced.isEmpty()) {
        // The Advanced Settings card sits where its rows belong: after Cache Settings.
        auto *card = new QFrame(m_entries);
        card->setObjectName(QStringLiteral("AdvancedSettingsCard"));
        auto *v = new QVBoxLayout(card);
        v->setContentsMargins(0, 0, 0, 0);
        // In the creator panel's narrow copy of the tab its large text may end in "…".
        auto *toggle = new FoldToggle(L("进阶设置", "Advanced Settings"), m_advancedOpen, card, 18);
        toggle->setObjectName(QStringLiteral("AdvancedSettingsToggle"));
        // The rebuild replaces this very toggle, so it waits until the signal has been handled.
        // m_advancedOpen carries the state over to the new toggle, and connecting after
        // construction keeps that initial state from starting another rebuild.
        connect(toggle, &QToolButton::toggled, this, [this](bool open) {
            m_advancedOpen = open;
            QTimer::singleShot(0, this, [this] { rebuildEntries(); });
        });
        v->addWidget(toggle);
        // While folded, the advanced rows are not created at all, so entryTexts() does not list
        // them.
        if (m_advancedOpen)
            for (const auto &entry : advanced) v->addWidget(makeRow(entry, card));
        // Finds the place after the last row whose slot is not beyond CacheSettings. With two such
        // rows followed by a later one, at becomes 1, then 2, and stays there, so the card goes in
        // third. With no such row it stays 0 and the card comes first.
        int at = 0;
        for (int i = 0; i < layout->count(); ++i) {
            QWidget *w = layout->itemAt(i)->widget();
            if (w && w->property("slot").toInt() <= SettingsEntries::CacheSettings) at = i + 1;
        }
        layout->insertWidget(at, card);
    }
}

void ApiSettingsPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}
