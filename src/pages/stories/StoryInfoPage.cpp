/*
 * Edits one story's settings on a form and writes them back in a single save. The constructor
 * fills the text fields at once from the request, then starts initialize(), which reads the
 * configuration, the API list, the role library and the cast, and only then allows saving. Edits
 * of the cast and the generation options change m_cast and m_config, the page's working copies,
 * and the widgets are redrawn from those. saveAllSettings() merges fields, cast and configuration
 * into a new document, stores it and tells the caller. Coroutines here watch the page through a
 * QPointer, since it can be closed while they wait.
 */
#include "pages/stories/StoryInfoPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/stories/StoryCastDialogs.h"
#include "services/stories/StoryCast.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/ClampedLabel.h"
#include "widgets/layout/FlowLayout.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using D = StoryDocument;

namespace {

QString errorOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

QString castName(const Json &entry) {
    const QString name = D::textAt(entry, "name");
    return name.isEmpty() ? L("未命名角色", "Unnamed Role") : name;
}

QLabel *muted(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // Plain text keeps Qt from reading angle brackets in the text as markup. The names on the cast
    // cards are set the same way, as they come from the story's data.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().onSurfaceVariant.name()));
    return label;
}

// A picture with a star over its corner (the main role).
class StarredAvatar : public QWidget {
public:
    StarredAvatar(const QString &picture, bool starred, QWidget *parent) : QWidget(parent), m_starred(starred) {
        // The size and the star's place belong together: the star starts at x = 26 and is 18 wide,
        // so it ends at 44, the right edge. Changing one of the numbers means changing the others.
        setFixedSize(44, 44);
        auto *avatar = new AvatarWidget(picture, 40, false, false, this);
        avatar->move(0, 2);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (!m_starred) return;
        QPainter p(this);
        p.drawPixmap(26, 0, AppIcons::material(QStringLiteral("star"), AppTheme::colors().primary).pixmap(18, 18));
    }

private:
    bool m_starred;
};

// A cast card that opens its menu on a right-click.
class CastCard : public QFrame {
public:
    CastCard(std::function<void(const QPoint &)> menu, QWidget *parent) : QFrame(parent), m_menu(std::move(menu)) {}

protected:
    // The position is passed in screen coordinates, which QMenu::popup() expects. m_menu is called
    // without a test, so a card must be given a real function; an empty one would throw.
    void contextMenuEvent(QContextMenuEvent *event) override { m_menu(event->globalPos()); }

private:
    std::function<void(const QPoint &)> m_menu;
};

} // namespace

// Gives null and opens nothing when the context has no navigator or the request has no entry. The
// entry must be tested here, because the constructor dereferences it to read the prompt.
StoryInfoPage *StoryInfoPage::open(QWidget *context, Request request) {
    AppNavigator *nav = AppNavigator::of(context);
    if (!nav || !request.entry) return nullptr;
    auto *page = new StoryInfoPage(std::move(request));
    nav->push(page, QStringLiteral("/story_settings"));
    return page;
}

StoryInfoPage::StoryInfoPage(Request request, QWidget *parent)
    : FormScreen({.title = L("故事设置", "Story settings"), .titleName = QStringLiteral("StoryInfoTitle")}, parent),
      m_request(std::move(request)) {
    setObjectName(QStringLiteral("StoryInfoPage"));
    connect(this, &FormScreen::leaveRequested, this, &StoryInfoPage::leave);
    connect(this, &FormScreen::saveRequested, this, [this] { fireAndForget(saveAllSettings()); });
    // Save waits for the cast: a cast not loaded yet is never written.
    setValidator([this] { return m_loaded && !m_saving; });

    // Taken from m_request, since the request parameter was moved from in the initialiser list and
    // no longer holds the data.
    const Json &meta = m_request.meta;
    QWidget *b = body();
    column()->addWidget(heading(L("基本信息", "Basic information"), b));
    // Adds a caption and a one-line field to the column and returns the field, so the order of the
    // calls below is the order on screen. name becomes the object name, while key picks the text
    // out of the story's meta.
    const auto line = [&](const char *name, const QString &label, const QString &hint, const char *key) {
        column()->addWidget(caption(label, b));
        auto *edit = new QLineEdit(StorySettings::metaText(meta, key), b);
        edit->setObjectName(QLatin1String(name));
        edit->setPlaceholderText(hint);
        column()->addWidget(edit);
        return edit;
    };
    m_name = line("StoryNameField", L("名称", "Name"), L("请输入故事名称", "Please enter story name"), "name");
    m_author = line("StoryAuthorField", L("作者", "Author"), L("请输入作者名称", "Please enter author name"), "author");
    column()->addWidget(caption(L("故事描述", "Story description"), b));
    m_detail = new QPlainTextEdit(StorySettings::metaText(meta, "detail"), b);
    m_detail->setObjectName(QStringLiteral("StoryDetailField"));
    m_detail->setPlaceholderText(L("请输入故事详情描述……", "Please enter story description..."));
    m_detail->setTabChangesFocus(true);
    // Room for three lines of the current font plus 16 pixels: with a line spacing of 18 the field
    // is 18 * 3 + 16 = 70 high. Longer text scrolls inside it.
    m_detail->setFixedHeight(m_detail->fontMetrics().lineSpacing() * 3 + 16);
    column()->addWidget(m_detail);
    m_link = line("StoryLinkField", L("链接", "Link"), L("请输入相关链接", "Please enter link"), "link");

    column()->addWidget(caption(L("故事提示词（可选）", "Story prompt (Optional)"), b));
    m_prompt = new TextareaWithFullScreen({.labelText = L("故事提示词", "Story prompt"),
                                           .hintText = L("请输入故事提示词，用于指导AI生成和续写故事内容",
                                                         "Please enter story prompt, used to guide AI to generate "
                                                         "and rewrite story content"),
                                           .maxLines = 4,
                                           .hideLabel = true},
                                          b);
    m_prompt->setObjectName(QStringLiteral("StoryPromptArea"));
    m_prompt->setText(StorySettings::promptOf(*m_request.entry));
    column()->addWidget(m_prompt);

    m_openLink = new QPushButton(AppIcons::feather(QStringLiteral("external-link"), AppTheme::colors().onSurface),
                                 L("打开链接", "Open link"), b);
    m_openLink->setObjectName(QStringLiteral("StoryOpenLink"));
    // Set by hand for the link the page opens with, because textChanged fires only for later
    // edits. The connection below then shows or hides the button as the field is filled or
    // emptied.
    m_openLink->setVisible(!m_link->text().isEmpty());
    connect(m_openLink, &QPushButton::clicked, this, &StoryInfoPage::openLink);
    connect(m_link, &QLineEdit::textChanged, this, [this](const QString &t) { m_openLink->setVisible(!t.isEmpty()); });
    column()->addWidget(m_openLink);

    auto *castHead = new QHBoxLayout;
    castHead->addWidget(heading(L("角色管理", "Role management"), b), 1);
    m_addRole = new QPushButton(AppIcons::feather(QStringLiteral("user-plus"), AppTheme::colors().primary),
                                L("添加角色", "Add role"), b);
    m_addRole->setObjectName(QStringLiteral("StoryAddRole"));
    // Stays disabled until initialize() has read the cast. A role added earlier would be lost when
    // m_cast is assigned there.
    m_addRole->setEnabled(false);
    m_addRole->setToolTip(L("正在读取角色…", "Reading the roles…"));
    connect(m_addRole, &QPushButton::clicked, this, [this] { fireAndForget(addRole()); });
    castHead->addWidget(m_addRole);
    column()->addLayout(castHead);
    m_castBox = new QWidget(b);
    m_castColumn = new QVBoxLayout(m_castBox);
    m_castColumn->setContentsMargins(0, 0, 0, 0);
    m_castColumn->setSpacing(8);
    column()->addWidget(m_castBox);

    // The button exists only when the caller passed a restart function.
    if (m_request.restart) {
        auto *restart = new QPushButton(AppIcons::feather(QStringLiteral("rotate-ccw"), AppTheme::colors().error),
                                        L("重新开始故事", "Restart story"), b);
        restart->setObjectName(QStringLiteral("StoryRestart"));
        connect(restart, &QPushButton::clicked, this, &StoryInfoPage::restartStory);
        column()->addWidget(restart);
    }

    column()->addSpacing(8);
    column()->addWidget(heading(L("AI生成配置", "AI generate config"), b));
    column()->addWidget(muted(L("选择用于故事生成功能的API配置", "Select API config for story generation"), b));
    m_apiBox = new QWidget(b);
    new FlowLayout(m_apiBox, 8, 8);
    column()->addWidget(m_apiBox);
    m_apiEmpty = muted(L("暂无API配置，请在设置中添加", "No API config add first"), b);
    m_apiEmpty->setObjectName(QStringLiteral("StoryApiEmpty"));
    m_apiEmpty->hide();
    column()->addWidget(m_apiEmpty);

    column()->addSpacing(8);
    column()->addWidget(heading(L("对话上下文条数", "Dialogue context count"), b));
    column()->addWidget(
        muted(L("生成时使用的上下文对话数量（最后N条）", "Number of recent dialogues sent as context (last N)"), b));
    auto *sliderRow = new QHBoxLayout;
    m_slider = new EnhancedSlider(SliderOptions::count(
                                      m_config.contextCount, StorySettings::kMinContextCount,
                                      StorySettings::kMaxContextCount,
                                      [this](double v) {
                                          // The slider writes straight into m_config, which is
                                          // what saving reads; updateContext() then renews the two
                                          // texts that show the number.
                                          m_config.contextCount = int(v);
                                          updateContext();
                                      },
                                      StorySettings::kContextStep),
                                  b);
    m_slider->setObjectName(QStringLiteral("StoryContextSlider"));
    m_contextValue = new QLabel(b);
    m_contextValue->setObjectName(QStringLiteral("StoryContextValue"));
    m_contextValue->setMinimumWidth(56);
    sliderRow->addWidget(m_slider, 1);
    sliderRow->addWidget(m_contextValue);
    column()->addLayout(sliderRow);
    column()->addStretch(1);

    updateContext();
    rebuildCast();
    // Has to stay the last step: a QCoro task runs at once up to its first real wait, so parts of
    // initialize() may run inside this constructor and need the widgets built above.
    fireAndForget(initialize());
}

// Reads the sources in the order in which they are needed. The chips are built only after both the
// configuration, which names the chosen API, and the list of APIs have been tried. After each wait
// self is tested before a member is touched, since the page may have been destroyed meanwhile.
QCoro::Task<> StoryInfoPage::initialize() {
    QPointer<StoryInfoPage> self(this);
    // One after another, each with its own failure: what fails keeps its default.
    try {
        const std::optional<QString> defaultId = co_await StorySettings::defaultApiId();
        if (!self) co_return;
        StorySettings::readConfig(*m_request.entry, defaultId, m_config);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Story settings: reading the configuration failed: " + errorOf(e);
    }
    try {
        Json configs = co_await StorySettings::apiConfigs();
        if (!self) co_return;
        // Anything but an array is replaced by an empty one, so the loops over the list can rely
        // on its shape and the page shows its hint for no configuration.
        m_apiConfigs = configs.is_array() ? std::move(configs) : Json::array();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Story settings: reading the API configurations failed: " + errorOf(e);
    }
    if (!self) co_return;
    rebuildApiChips();
    updateContext();
    try {
        Json library = co_await StorySettings::roleLibrary();
        if (!self) co_return;
        m_library = library.is_array() ? std::move(library) : Json::array();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Story settings: reading the role library failed: " + errorOf(e);
    }
    if (!self) co_return;
    // The cast comes from the story's own entry, so a role library that could not be read does not
    // keep it from loading or from being saved. m_loaded is set after the assignment, and
    // revalidate() at the end lets the form ask the validator again.
    m_cast = StorySettings::castOf(*m_request.entry);
    m_loaded = true;
    m_addRole->setEnabled(true);
    m_addRole->setToolTip(QString());
    rebuildCast();
    revalidate();
}

// Shows m_config.contextCount in the slider and the label. The slider's position is clamped to its
// range, while both texts give the stored number: a count above kMaxContextCount puts the handle
// at the end and still reads as it was stored.
void StoryInfoPage::updateContext() {
    const int n = m_config.contextCount;
    const QString text = QStringLiteral("%1条").arg(n);
    m_slider->setValue(std::clamp(n, StorySettings::kMinContextCount, StorySettings::kMaxContextCount), text);
    m_contextValue->setText(text);
}

void StoryInfoPage::rebuildApiChips() {
    auto *flow = static_cast<FlowLayout *>(m_apiBox->layout());
    // takeAt() hands over the layout item but does not delete its widget, so both are deleted
    // here. Deleting at once works because initialize() calls this, not a chip's own click
    // handler.
    while (QLayoutItem *item = flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_apiChips.clear();
    m_apiEmpty->setVisible(m_apiConfigs.empty());
    m_apiBox->setVisible(!m_apiConfigs.empty());
    for (const Json &config : m_apiConfigs) {
        QString name = D::textAt(config, "name");
        if (name.isEmpty()) name = L("未命名配置", "Unnamed Config");
        auto *chip = new QPushButton(name, m_apiBox);
        chip->setObjectName(QStringLiteral("StoryApiChip"));
        chip->setCheckable(true);
        const QString id = D::textAt(config, "id");
        // A choice is marked only if one is set, equals this id and the configuration really has
        // an id, so an entry without one is not shown as chosen when the chips are built.
        chip->setChecked(m_config.selectedApiId && *m_config.selectedApiId == id && D::has(config, "id"));
        connect(chip, &QPushButton::clicked, this, [this, id] {
            // Choosing the chosen chip again changes nothing; the choice cannot be cleared.
            m_config.selectedApiId = id;
            // A click has already flipped the checkable button, so clicking the chosen chip would
            // leave it unticked; setting every chip again restores it. The loop pairs chips and
            // configurations by position: chip 2 belongs to m_apiConfigs[2], so the two lists must
            // be rebuilt together.
            for (int i = 0; i < m_apiChips.size(); ++i)
                m_apiChips[i]->setChecked(D::textAt(m_apiConfigs[size_t(i)], "id") == id);
        });
        m_apiChips << chip;
        flow->addWidget(chip);
    }
}

// Throws all the cards away and builds them anew from m_cast. It must follow every change of the
// cast, because cards remember only their index: after a removal the old cards would point at the
// wrong entries.
void StoryInfoPage::rebuildCast() {
    while (QLayoutItem *item = m_castColumn->takeAt(0)) {
        // Deletion waits for the event loop, so a card or menu button whose event is still being
        // handled is not destroyed under its own handler.
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    const ThemeColors &c = AppTheme::colors();
    if (m_cast.empty()) {
        QLabel *empty = muted(L("暂无角色，请先创建角色", "No roles yet, please create a role first"), m_castBox);
        empty->setObjectName(QStringLiteral("StoryCastEmpty"));
        m_castColumn->addWidget(empty);
        return;
    }
    QPointer<StoryInfoPage> self(this);
    for (int i = 0; i < int(m_cast.size()); ++i) {
        const Json &entry = m_cast[size_t(i)];
        const bool main = StoryCast::isMain(entry);
        // The card's menu is a plain function, not a Qt connection that ends with its receiver, so
        // it tests the page itself. The index is captured by value; i is gone once the loop ends.
        auto *card = new CastCard(
            [self, i](const QPoint &at) {
                if (self) self->showCastMenu(i, at);
            },
            m_castBox);
        card->setObjectName(QStringLiteral("StoryCastCard"));
        card->setProperty("castIndex", i);
        card->setProperty("main", main);
        // The selector names the card because QLabel is a QFrame too: a rule for QFrame alone
        // would also draw a border round the labels inside. The arguments fill %1 to %4 in turn,
        // which gives the main role a 2px border in the primary colour and the others a 1px
        // outline.
        card->setStyleSheet(QStringLiteral("QFrame#StoryCastCard { background: %1; border: %2px solid %3; "
                                           "border-radius: %4px; }")
                                .arg(c.surfaceContainerHigh.name())
                                .arg(main ? 2 : 1)
                                .arg(main ? c.primary.name() : c.outlineVariant.name())
                                .arg(AppTheme::metrics().radius));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 8, 8, 8);
        row->addWidget(new StarredAvatar(D::textAt(entry, "base64"), main, card), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        auto *nameRow = new QHBoxLayout;
        auto *name = new QLabel(castName(entry), card);
        name->setObjectName(QStringLiteral("StoryCastName"));
        name->setTextFormat(Qt::PlainText);
        if (main) {
            QFont f = name->font();
            f.setBold(true);
            name->setFont(f);
        }
        nameRow->addWidget(name);
        if (main) {
            auto *badge = new QLabel(L("主角", "Main role"), card);
            badge->setObjectName(QStringLiteral("StoryCastMainBadge"));
            badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 1px 6px;")
                                     .arg(c.primary.name(), c.onPrimary.name()));
            nameRow->addWidget(badge);
        }
        nameRow->addStretch(1);
        texts->addLayout(nameRow);
        const QString desp = D::textAt(entry, "desp");
        if (!desp.isEmpty()) texts->addWidget(new ClampedLabel(desp, 2, card));
        row->addLayout(texts, 1);
        auto *menu = AppIcons::toolButton(card, QStringLiteral("StoryCastMenu"), QStringLiteral("more-vertical"),
                                          c.onSurface, L("更多", "More"));
        connect(menu, &QToolButton::clicked, this, [self, i, menu] {
            if (self) self->showCastMenu(i, menu->mapToGlobal(QPoint(0, menu->height())));
        });
        row->addWidget(menu, 0, Qt::AlignVCenter);
        m_castColumn->addWidget(card);
    }
}

// Serves both the right-click and the menu button. popup() returns at once, so the menu lives on
// the heap and deletes itself on closing. Its actions carry the index onward, and the methods they
// call check the range again, as the cast may be shorter by then.
void StoryInfoPage::showCastMenu(int index, const QPoint &globalPos) {
    if (index < 0 || index >= int(m_cast.size())) return;
    const ThemeColors &c = AppTheme::colors();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<StoryInfoPage> self(this);
    QAction *edit = menu->addAction(AppIcons::feather(QStringLiteral("edit-2"), c.onSurface), L("编辑", "Edit"));
    edit->setObjectName(QStringLiteral("StoryCastEdit"));
    connect(edit, &QAction::triggered, this, [self, index] {
        if (self) fireAndForget(self->editRole(index));
    });
    // The main role gets no such action, as choosing it would change nothing.
    if (!StoryCast::isMain(m_cast[size_t(index)])) {
        QAction *main = menu->addAction(AppIcons::feather(QStringLiteral("star"), c.onSurface),
                                        L("设为主角", "Set as main role"));
        main->setObjectName(QStringLiteral("StoryCastSetMain"));
        connect(main, &QAction::triggered, this, [self, index] {
            if (self) self->setMainRole(index);
        });
    }
    QAction *remove = menu->addAction(AppIcons::feather(QStringLiteral("trash-2"), c.error), L("移除", "Remove"));
    remove->setObjectName(QStringLiteral("StoryCastRemove"));
    connect(remove, &QAction::triggered, this, [self, index] {
        if (self) fireAndForget(self->removeRole(index));
    });
    menu->popup(globalPos);
}

// The chooser gets the library and the present cast. Nothing is redrawn or announced when it is
// dismissed or when StoryCast::add() reports that it added nothing.
QCoro::Task<> StoryInfoPage::addRole() {
    if (!m_loaded) co_return;
    QPointer<StoryInfoPage> self(this);
    const std::optional<Json> role = co_await StoryCastDialogs::chooseRole(this, m_library, m_cast);
    if (!self || !role) co_return;
    if (StoryCast::add(m_cast, *role)) {
        rebuildCast();
        ToastUtils::showInfo(L("角色已添加", "Role added"));
    }
}

QCoro::Task<> StoryInfoPage::removeRole(int index) {
    if (index < 0 || index >= int(m_cast.size())) co_return;
    QPointer<StoryInfoPage> self(this);
    // A copy, not a reference: a change to m_cast during the question could move or free the
    // entry. It is also what the search below compares with. If A is removed from [A, B, C] while
    // the question about C is open, C is found at 1 instead of 2. If C itself was edited
    // meanwhile, nothing matches and the cast stays as it is.
    const Json entry = m_cast[size_t(index)];
    const bool yes = co_await StoryCastDialogs::confirmRemove(this, castName(entry));
    if (!self || !yes) co_return;
    // The cast may have changed while the question was open: the entry is found again.
    for (int i = 0; i < int(m_cast.size()); ++i) {
        if (m_cast[size_t(i)] != entry) continue;
        StoryCast::remove(m_cast, i);
        rebuildCast();
        ToastUtils::showInfo(L("角色已移除", "Role removed"));
        co_return;
    }
}

QCoro::Task<> StoryInfoPage::editRole(int index) {
    if (index < 0 || index >= int(m_cast.size())) co_return;
    QPointer<StoryInfoPage> self(this);
    // Copied and searched for again after the wait, just as in removeRole(), so the new texts go
    // to the entry the user opened and not to whatever stands at its old index. The loop returns
    // after the first match, so one entry is changed.
    const Json entry = m_cast[size_t(index)];
    const auto texts = co_await StoryCastDialogs::editRole(this, entry);
    if (!self || !texts) co_return;
    for (int i = 0; i < int(m_cast.size()); ++i) {
        if (m_cast[size_t(i)] != entry) continue;
        StoryCast::setInfo(m_cast, i, texts->first, texts->second);
        rebuildCast();
        ToastUtils::showInfo(L("角色信息已更新", "Role info updated"));
        co_return;
    }
}

void StoryInfoPage::setMainRole(int index) {
    if (index < 0 || index >= int(m_cast.size())) return;
    StoryCast::setMain(m_cast, index);
    rebuildCast();
    ToastUtils::showInfo(L("设为主角", "Set as main role"));
}

void StoryInfoPage::openLink() {
    if (!StorySettings::openLink(m_link->text())) ToastUtils::showError(L("无法打开链接", "Cannot open link"));
}

void StoryInfoPage::restartStory() {
    // Runs before leave(), while the page and the function it holds are certain to exist.
    if (m_request.restart) m_request.restart();
    leave();
}

// Allows one save at a time: m_saving turns a second call away, and the validator refuses while it
// is set. After a failure the flag is cleared so that the user can try again with the form as it
// stands; after success it stays set while the page leaves.
QCoro::Task<> StoryInfoPage::saveAllSettings() {
    if (!m_loaded || m_saving) co_return;
    QPointer<StoryInfoPage> self(this);
    m_saving = true;
    revalidate();
    // The fields are read before the wait, so the document holds what stood there when saving
    // began, and no widget is needed once the page may be gone.
    const StorySettings::Fields fields{m_name->text(), m_author->text(), m_detail->toPlainText(), m_link->text(),
                                       m_prompt->text()};
    // Held here: the caller hears of the save even when the page was closed meanwhile.
    const StoryEntry entry = m_request.entry;
    const std::function<void(const Json &)> saved = m_request.saved;
    try {
        // The merged document is a new one; the entry itself is only read here. The same copy is
        // stored and then passed to the caller, so what the caller shows is what was written.
        Json copy = StorySettings::savedEntry(*entry, fields, m_cast, m_config);
        co_await StorySettings::save(entry, copy);
        // Outside the test of self on purpose: the story has been stored, so the reader and the
        // list must learn of it even if the page is gone. Only the message and leaving depend on
        // the page.
        if (saved) saved(copy);
        if (self) {
            ToastUtils::showInfo(L("故事设置已保存", "Story settings saved"));
            leave();
        }
        co_return;
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("保存故事设置失败: ", "Story settings save failed: ") + errorOf(e));
    }
    if (!self) co_return;
    m_saving = false;
    revalidate();
}

// Pops only while this page is on top. A save can finish when another page lies over this one or
// when this one has been left already, and an unconditional pop would then close the wrong page.
void StoryInfoPage::leave() {
    AppNavigator *nav = AppNavigator::of(this);
    if (nav && nav->currentPage() == this) nav->pop();
}
