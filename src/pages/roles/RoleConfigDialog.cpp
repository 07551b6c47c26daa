// The role editor's app bar and operations: opening, saving and auto-saving, pictures, the
// AI avatar, knowledge books, greeting cards and the AI update. The form is RoleConfigForm.
#include "pages/roles/RoleConfigDialog.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/roles/RoleConfigForm.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "services/roles/RolePictures.h"
#include "services/roles/RoleRecord.h"
#include "services/storage/StorageService.h"
#include "widgets/camera/CameraCapture.h"
#include "widgets/crop/CropHelper.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/LongTextEdit.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QButtonGroup>
#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>

namespace {

// Handlers shared by all editors, keyed by menu value. The local static exists from the first
// call, so registration does not depend on initialisation order.
std::map<QString, RoleConfigDialog::MenuAction> &menuActions() {
    static std::map<QString, RoleConfigDialog::MenuAction> actions;
    return actions;
}

// Used both to enable the menu entry and to open the page, so the two cannot disagree.
const char *kAiUpdateRoute = "/role_update_ai";

QString imageFilter() { return L("图片", "Images") + QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.gif *.bmp)"); }

// Receives the result a route page hands back through its routeResult(QString) signal.
class RouteResultReceiver : public QObject {
    Q_OBJECT
public:
    // The result page is known only as a QWidget, so its signal is found by name and connected
    // through QMetaMethod. That form of connect needs a real slot of a QObject, which a lambda is
    // not; this class supplies one and passes the text on.
    RouteResultReceiver(QObject *parent, std::function<void(const QString &)> take)
        : QObject(parent), m_take(std::move(take)) {}
public slots:
    void take(const QString &json) {
        if (m_take) m_take(json);
    }

private:
    std::function<void(const QString &)> m_take;
};

} // namespace

void RoleConfigDialog::registerMenuAction(const QString &value, MenuAction action) {
    // An empty function removes the handler, and the entry is shown disabled the next time the
    // menu opens.
    if (action) menuActions()[value] = std::move(action);
    else menuActions().erase(value);
}

RoleConfigDialog::RoleConfigDialog(std::optional<Json> initialConfig, OnSave onSave, QWidget *parent)
    : QWidget(parent), m_state(std::move(initialConfig)), m_onSave(std::move(onSave)) {
    setObjectName(QStringLiteral("roleConfigDialog"));
    // closeEditor() relies on this: for an editor in its own window, close() also deletes it.
    setAttribute(Qt::WA_DeleteOnClose);
    // The form must exist before the loads below start, since they update it when they finish and
    // a coroutine may finish without ever suspending.
    buildUi();
    QPointer<RoleConfigDialog> self(this);
    fireAndForget(checkImageModelConfig());
    fireAndForget(loadKnowledgeBooks());
    if (!m_state.importedImage.isEmpty()) {
        const QString file = m_state.importedImage;
        // Put off until the event loop runs again, so the crop step starts after the constructor
        // has returned and open() has put the editor on screen.
        QTimer::singleShot(0, this, [self, file] {
            if (self) fireAndForget(self->processImportedImage(file));
        });
    }
}

void RoleConfigDialog::buildUi() {
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildAppBar());

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("roleEditorScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The form calls back for whatever needs a dialog, a file or the save callback. The handlers
    // capture this, which holds as long as the form, a child of the editor, does not outlive it.
    RoleConfigForm::Handlers handlers;
    handlers.pickImage = [this](bool camera) { fireAndForget(pickImage(camera)); };
    handlers.generateAvatar = [this] { fireAndForget(generateAIAvatar()); };
    handlers.pickBackground = [this] { fireAndForget(pickBackground()); };
    handlers.autoSave = [this] { autoSaveConfig(); };
    m_form = new RoleConfigForm(m_state, std::move(handlers), scroll);
    scroll->setWidget(m_form);
    root->addWidget(scroll, 1);
}

QWidget *RoleConfigDialog::buildAppBar() {
    const ThemeColors &c = AppTheme::colors();
    auto *bar = new PageBar(this, PageBar::Lead::Close, QStringLiteral("roleEditorClose"));
    bar->setObjectName(QStringLiteral("roleEditorBar"));
    bar->layout()->setContentsMargins(8, 8, 12, 8);
    bar->setOnLead([this] { closeEditor(); });
    m_title = bar->titleLabel();
    m_title->setText(titleText());
    m_title->setObjectName(QStringLiteral("roleEditorTitle"));
    m_title->setStyleSheet(QString());
    QFont f = m_title->font();
    f.setPointSize(AppTheme::metrics().fontSizeTitle - 2);
    m_title->setFont(f);
    m_menuButton = new QToolButton(bar);
    m_menuButton->setObjectName(QStringLiteral("roleEditorMenu"));
    m_menuButton->setIcon(AppIcons::feather(QStringLiteral("more-vertical"), c.onSurface));
    m_menuButton->setToolTip(L("更多选项", "More options"));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("roleEditorMenuList"));
    // Filled anew at each opening, so texts follow the language and the enabled state follows what
    // is registered at that moment. clear() also deletes the menu's earlier actions with their
    // connections.
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        m_menu->clear();
        const std::map<QString, QString> texts = {
            {QStringLiteral("translate"), L("翻译角色设置", "Translate role settings")},
            {QStringLiteral("import"), L("导入角色设置", "Import role settings")},
            {QStringLiteral("export_json"), L("导出角色为JSON", "Export Role as JSON")},
            {QStringLiteral("export_png"), L("导出角色为PNG", "Export Role as PNG")},
            {QStringLiteral("export_avatar_png"), L("导出头像", "Export Avatar")},
            {QStringLiteral("ai_update"), L("智能修改", "AI update")}};
        for (const auto &[value, enabled] : menuEntries()) {
            // at() throws for a value without a text, so an entry added to menuEntries() needs its
            // text in the map above.
            QAction *a = m_menu->addAction(texts.at(value));
            a->setData(value);
            a->setEnabled(enabled);
            const QString v = value;
            connect(a, &QAction::triggered, this, [this, v] { triggerMenuEntry(v); });
        }
    });
    m_menuButton->setMenu(m_menu);
    auto *save = new QPushButton(L("保存", "Save"), bar);
    save->setObjectName(QStringLiteral("roleEditorSave"));
    save->setToolTip(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText));
    bar->addTrailing(m_menuButton, PageBar::Shown::Always);
    bar->addTrailing(save, PageBar::Shown::Always);
    connect(save, &QPushButton::clicked, this, [this] { fireAndForget(handleSubmit()); });
    return bar;
}

RoleConfigDialog::~RoleConfigDialog() {
    // Reached with m_closing false when the editor is destroyed by something other than
    // closeEditor(). Between the two places closed() is emitted once per editor.
    if (!m_closing) emit closed();
}

void RoleConfigDialog::registerOpener() {
    // Lets other features open the editor through FeatureOpeners and handle it as a plain QWidget,
    // without knowing this class.
    FeatureOpeners::setRoleEditor(
        [](QWidget *context, std::optional<Json> role, FeatureOpeners::RecordFn onSave) -> QWidget * {
            return open(context, std::move(role), std::move(onSave));
        });
}

// Shows a new editor as a page of the navigator found from the context, or as a window of its own
// when there is none. The returned pointer is not an owning one: the editor deletes itself or goes
// with its page, so a caller that keeps it should watch for closed().
RoleConfigDialog *RoleConfigDialog::open(QWidget *context, std::optional<Json> initialConfig, OnSave onSave) {
    AppNavigator *nav = AppNavigator::of(context);
    auto *editor = new RoleConfigDialog(std::move(initialConfig), std::move(onSave));
    if (nav) {
        nav->push(editor, QStringLiteral("role_config"));
    } else {
        editor->setWindowTitle(editor->titleText());
        // As large as the opener's window, or 900 x 800 when there is no opener to measure.
        if (context && context->window()) editor->resize(context->window()->size());
        else editor->resize(900, 800);
        editor->show();
    }
    return editor;
}

void RoleConfigDialog::closeEditor() {
    if (m_closing) return;
    // Set before the signal, so a handler of closed() that leads back here returns at once and the
    // destructor does not emit a second time.
    m_closing = true;
    emit closed();
    AppNavigator *nav = AppNavigator::of(this);
    // Three ways out: the current page of a navigator is popped, a window of its own is closed,
    // and an editor embedded elsewhere is deleted once control is back in the event loop.
    if (nav && nav->currentPage() == this) nav->pop();
    else if (parentWidget() == nullptr || isWindow()) close();
    else deleteLater();
}

void RoleConfigDialog::keyPressEvent(QKeyEvent *event) {
    // Handled keys return without the base class, so the surrounding window does not act on them
    // as well. Esc closes without saving.
    if (event->matches(QKeySequence::Save)) {
        fireAndForget(handleSubmit());
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        closeEditor();
        return;
    }
    QWidget::keyPressEvent(event);
}

QWidget *RoleConfigDialog::screenContext() { return window(); }

QString RoleConfigDialog::titleText() const {
    return m_state.hasInitialConfig() ? L("编辑角色", "Edit role") : L("添加角色", "Add role");
}

// Lists the entries in menu order with their enabled state. An editor opened without a role gives
// three (translate, import, ai_update); one opened with a role adds the three exports before
// ai_update.
QList<std::pair<QString, bool>> RoleConfigDialog::menuEntries() const {
    QList<std::pair<QString, bool>> out;
    auto add = [&](const char *value) {
        const QString v = QString::fromLatin1(value);
        // Enabled exactly when a handler is registered under this value.
        out.append({v, menuActions().count(v) > 0});
    };
    add("translate");
    add("import");
    if (m_state.hasInitialConfig()) {
        add("export_json");
        add("export_png");
        add("export_avatar_png");
    }
    // This entry is carried out here and not by a registered handler, so it depends on the route
    // instead.
    out.append({QStringLiteral("ai_update"), AppNavigator::hasRoute(QString::fromLatin1(kAiUpdateRoute))});
    return out;
}

void RoleConfigDialog::triggerMenuEntry(const QString &value) {
    // The handlers work on the editor's state, so text typed but not yet taken over has to reach
    // it first.
    syncFromForm();
    if (value == QLatin1String("ai_update")) {
        navigateToAIUpdate();
        return;
    }
    const auto it = menuActions().find(value);
    // A value without a handler is ignored.
    if (it != menuActions().end()) it->second(*this);
}

// --- saving ---

QString RoleConfigDialog::nameMessage() const { return m_form->nameMessage(); }

QString RoleConfigDialog::maxRecallMessage() const { return m_form->maxRecallMessage(); }

// Saves in steps: take over the form, check it, look for another stored role of the same name, ask
// about overwriting, then hand over the record and close. Each early return leaves the editor open
// with its contents. After every wait the editor may be gone, so self is tested before members are
// used.
QCoro::Task<> RoleConfigDialog::handleSubmit() {
    syncFromForm();
    QPointer<RoleConfigDialog> self(this);
    // Runs before the avatar test, so the fields are checked even when the picture is missing. The
    // result is looked at only after the avatar warning.
    const bool checked = m_form->validate();
    if (m_state.avatarFile.isEmpty()) {
        ToastUtils::showWarning(L("请选择头像图片", "Please select avatar image"));
        co_return;
    }
    if (!checked) co_return;
    Json roles;
    try {
        StorageService storage(Preferences::instance());
        roles = co_await storage.lists().getRoleConfigs();
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(L("角色列表读取失败: ", "Role list could not be read: ") + RolePictures::errorText(e));
        // Without the list a clash of names cannot be ruled out, so nothing is saved.
        co_return;
    }
    if (!self) co_return;
    const QString name = m_state.name;
    // The first stored role with this name but another id. The edited role's own record has the
    // same id and is no clash: saving role 7 "Ann" over itself asks nothing, while a stored role 9
    // "Ann" does. It may hold an empty text if that record has no id, which is why the id is
    // tested again before it is adopted.
    std::optional<QString> storedId;
    for (const Json &r : roles)
        if (r.is_object() && r.contains("name") && RoleRecord::text(r, "name") == name &&
            RoleRecord::text(r, "id") != m_state.id() && !storedId)
            storedId = RoleRecord::text(r, "id");
    if (storedId) {
        const DialogFrame::Frame frame = DialogFrame::make(this, {.name = QStringLiteral("roleOverwriteDialog"),
                                                                  .title = L("角色已存在", "Role already exists"),
                                                                  .onOpener = true});
        frame.addText(L("已存在名为 ", "Role ") + name +
                          L(" 的角色，是否覆盖？", " already exists, do you want to overwrite it?"),
                      QStringLiteral("roleOverwriteText"));
        frame.addButton(QStringLiteral("roleOverwriteCancel"), L("取消", "Cancel"), QDialog::Rejected);
        frame.addButton(QStringLiteral("roleOverwriteConfirm"), L("覆盖", "Overwrite"));
        // Rejected as well when the editor and its dialog are destroyed unanswered.
        const int code = co_await DialogAwait::show(frame.dialog);
        // The code is tested first, but both conditions are needed: an accepted dialog is of no
        // use once the editor has gone.
        if (code != QDialog::Accepted || !self) co_return;
        // A new or imported role that overwrites a stored one takes its id, so the chats and
        // moments of that role stay with it (and later saves of this opening replace it too).
        if (m_state.hasFreshId() && !storedId->isEmpty()) m_state.adoptId(*storedId);
    }
    // The form is read again because it may have changed while the list was read or the question
    // was open, and adoptId() may have changed the state.
    syncFromForm();
    const Json record = m_state.buildConfig();
    // The callback belongs to the opener and may destroy the editor, hence the test of self before
    // closing.
    if (m_onSave) m_onSave(Json(record));
    if (self) closeEditor();
}

// Hands the current record over without closing the editor. Unlike handleSubmit() it neither
// validates the form nor looks for a role of the same name; canAutoSave() alone decides, and a
// refusal is silent.
void RoleConfigDialog::autoSaveConfig() {
    syncFromForm();
    if (!m_state.canAutoSave()) return;
    const Json record = m_state.buildConfig();
    // Taken before the callback, which may destroy the editor; the toast is then left out.
    QPointer<RoleConfigDialog> self(this);
    if (m_onSave) m_onSave(Json(record));
    if (self) ToastUtils::showInfo(L("配置保存成功", "Configuration saved successfully"));
}

// --- pictures ---

QCoro::Task<> RoleConfigDialog::pickImage(bool camera) {
    QPointer<RoleConfigDialog> self(this);
    QString file;
    try {
        if (camera) {
            const auto shot = co_await CameraCapture::capture(this);
            // No picture taken leaves file empty, which ends the method below just as a cancelled
            // file dialog does.
            if (shot) file = *shot;
        } else {
            const QStringList picked = FilePicker::instance().openFiles(window(), L("选择图片", "Select image"),
                                                                        imageFilter(), false);
            if (!picked.isEmpty()) file = picked.first();
        }
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("选择图片失败: ", "Pick image failed: ") + RolePictures::errorText(e));
        co_return;
    }
    // The tests stand outside the try block so that both sources, camera and file, pass through
    // them.
    if (!self || file.isEmpty()) co_return;
    co_await processSelectedImage(file);
}

QCoro::Task<> RoleConfigDialog::processSelectedImage(QString file) {
    QPointer<RoleConfigDialog> self(this);
    try {
        const auto cropped = co_await CropHelper::cropAvatar(this, file);
        // Leaving the crop step keeps the present avatar.
        if (!self || !cropped) co_return;
        // The state refers to the copy in the documents, so the avatar does not depend on the
        // picked file staying where it was.
        m_state.avatarFile = RolePictures::copyToDocuments(*cropped, QStringLiteral("avatar_"));
        m_form->refreshAvatar();
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(L("处理导入图片失败: ", "Process imported image failed: ") + RolePictures::errorText(e));
    }
}

// Makes two pictures out of one file: the cropped part becomes the avatar and the whole file the
// background. It serves imported roles and generated avatars alike, and cancelling the crop
// changes neither picture.
QCoro::Task<> RoleConfigDialog::processImportedImage(QString file) {
    QPointer<RoleConfigDialog> self(this);
    try {
        const auto cropped = co_await CropHelper::cropAvatar(this, file);
        if (!self || !cropped) co_return;
        // Both copies are made before either field is set. If the second copy throws, the role
        // keeps its old avatar and its old background instead of a mixed pair.
        const QString avatar = RolePictures::copyToDocuments(*cropped, QStringLiteral("avatar_"));
        const QString background = RolePictures::copyToDocuments(file, QStringLiteral("background_"));
        m_state.avatarFile = avatar;
        m_state.backgroundFile = background;
        m_form->refreshAvatar();
        m_form->refreshBackground();
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(L("处理导入图片失败: ", "Process imported image failed: ") + RolePictures::errorText(e));
    }
}

QCoro::Task<> RoleConfigDialog::pickBackground() {
    QPointer<RoleConfigDialog> self(this);
    try {
        const QStringList picked = FilePicker::instance().openFiles(
            window(), L("选择背景图片", "Select background image"), imageFilter(), false);
        // A cancelled file dialog is no error and ends without a message.
        if (picked.isEmpty() || picked.first().isEmpty()) co_return;
        // The crop is given the size of the editor's window, the area a background would have to
        // fill.
        const QSize screen = window() ? window()->size() : size();
        const auto cropped = co_await CropHelper::cropBackground(this, picked.first(), screen);
        if (!self || !cropped) co_return;
        m_state.backgroundFile = RolePictures::copyToDocuments(*cropped, QStringLiteral("background_"));
        m_form->refreshBackground();
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(L("选择背景图片失败: ", "Select background image failed: ") +
                                  RolePictures::errorText(e));
    }
}

// Finds out whether the active configuration has an image model and updates the generate button. A
// failure is logged, not shown, and leaves the flag as it was; the message passes through
// redactSecrets() because it concerns API configurations.
QCoro::Task<> RoleConfigDialog::checkImageModelConfig() {
    QPointer<RoleConfigDialog> self(this);
    try {
        StorageService storage(Preferences::instance());
        const Json configs = co_await storage.apiConfigs().getApiConfigs();
        if (!self) co_return;
        m_hasImageModel = RolePictures::hasImageModel(RolePictures::activeConfig(configs));
        refreshGenerateButton();
    } catch (const std::exception &e) {
        qWarning().noquote() << "RoleConfigDialog - image model check failed:"
                             << redactSecrets(QString::fromUtf8(e.what()));
    }
}

// Asks for the picture's description and shape. The result is none when the dialog is left without
// Generate and may be an empty text when the field was empty; the caller stops in both cases.
QCoro::Task<std::optional<QString>> RoleConfigDialog::buildPromptDialog() {
    QPointer<RoleConfigDialog> self(this);
    // The prompt starts from the role's description, so what was just typed there must be in the
    // state first.
    syncFromForm();
    const DialogFrame::Frame frame = DialogFrame::make(
        this, {.name = QStringLiteral("rolePromptDialog"),
               .title = L("输入图像生成提示词", "Input image generation prompt"),
               .onOpener = true});
    QDialog *dialog = frame.dialog;
    dialog->resize(520, 0);
    auto *field = new LongTextEdit(dialog);
    field->setObjectName(QStringLiteral("rolePromptField"));
    field->setPlaceholderText(L("请描述你想要生成的头像", "Please describe the image you want to generate"));
    field->setLongText(m_state.desp);
    // Room for five lines plus 16 for the frame: with a line spacing of 20 that is 116.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 5 + 16);
    auto *square = new QRadioButton(L("方版", "Square"), dialog);
    square->setObjectName(QStringLiteral("rolePromptSquare"));
    auto *portrait = new QRadioButton(L("竖版", "4:7"), dialog);
    portrait->setObjectName(QStringLiteral("rolePromptPortrait"));
    auto *group = new QButtonGroup(dialog);
    group->addButton(square);
    group->addButton(portrait);
    (m_state.imageSize == QLatin1String("1024x1792") ? portrait : square)->setChecked(true);
    auto *sizes = new QHBoxLayout;
    sizes->addWidget(square);
    sizes->addWidget(portrait);
    sizes->addStretch();
    frame.column->addWidget(field);
    frame.column->addWidget(new QLabel(L("选择图像尺寸", "Select image size"), dialog));
    frame.column->addLayout(sizes);
    frame.addButton(QStringLiteral("rolePromptCancel"), L("取消", "Cancel"), QDialog::Rejected);
    QPushButton *generate = frame.addButton(QStringLiteral("rolePromptGenerate"), L("生成", "Generate"),
                                            DialogFrame::kChecked);
    // Held by both the click handler and this coroutine. It stays none unless Generate is clicked.
    auto text = std::make_shared<std::optional<QString>>();
    connect(generate, &QPushButton::clicked, dialog, [this, dialog, field, portrait, text] {
        // Kept in the state, so the next opening starts with the same shape; any size other than
        // 1024x1792 selects Square. The tall size is 4:7, since 1024 = 4 x 256 and 1792 = 7 x 256.
        m_state.imageSize = portrait->isChecked() ? QStringLiteral("1024x1792") : QStringLiteral("1024x1024");
        *text = field->longText();
        dialog->accept();
    });
    m_promptDialog = dialog;
    field->setFocus();
    co_await DialogAwait::show(dialog);
    // Read only after the dialog has ended, when the click handler can no longer change it.
    std::optional<QString> result = *text;
    co_return result;
}

QCoro::Task<> RoleConfigDialog::generateAIAvatar() {
    // One picture at a time: a click during a running generation is ignored.
    if (m_generating) co_return;
    QPointer<RoleConfigDialog> self(this);
    const auto prompt = co_await buildPromptDialog();
    if (!self || !prompt || prompt->isEmpty()) co_return;
    // Set only once there is a prompt, so a cancelled dialog leaves no flag to reset.
    m_generating = true;
    refreshGenerateButton();
    try {
        StorageService storage(Preferences::instance());
        // Read afresh instead of relying on the check at opening, so a configuration changed since
        // then is used.
        const Json configs = co_await storage.apiConfigs().getApiConfigs();
        const QString size = m_state.imageSize;
        const QString path = co_await RolePictures::generateAvatar(RolePictures::activeConfig(configs), *prompt, size);
        // Awaited, so the button stays in its busy state through the crop step too. The picture
        // becomes avatar and background, as for an import.
        if (self) co_await processImportedImage(path);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(RolePictures::generateFailureToast(RolePictures::errorText(e)));
    }
    if (!self) co_return;
    // Reached after success, a cancelled crop and a failure alike, since the exception is caught
    // above; otherwise the button would stay busy for good.
    m_generating = false;
    refreshGenerateButton();
}

// --- knowledge books ---

QCoro::Task<> RoleConfigDialog::loadKnowledgeBooks() {
    QPointer<RoleConfigDialog> self(this);
    try {
        StorageService storage(Preferences::instance());
        const std::vector<Json> library = co_await storage.knowledgeBooks().getKnowledgeBooksWithMeta();
        const QStringList enabled = co_await storage.knowledgeBooks().getSelectedKnowledgeBooks();
        // Collected beforehand because the test passed to offerKnowledgeBooks() is a plain
        // function that cannot wait for the storage.
        QSet<QString> vectorized;
        for (const Json &book : library) {
            const QString name = RoleRecord::text(book, "fileName");
            // Only selected books are looked up. With A, B and C in the library and A and C
            // selected, B costs no query and counts as not vectorized.
            if (enabled.contains(name) && co_await storage.knowledgeBooks().isVectorized(name)) vectorized.insert(name);
        }
        if (!self) co_return;
        // The lambda refers to the local set, so it is valid only during this call and must not be
        // stored.
        m_state.offerKnowledgeBooks(library, enabled, [&vectorized](const QString &f) { return vectorized.contains(f); });
        m_form->rebuildKnowledgeContent();
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(L("加载知识库失败: ", "Load knowledge books failed: ") + RolePictures::errorText(e));
    }
}

// --- greetings ---

void RoleConfigDialog::addAlternateGreeting(const QString &text) { m_form->addAlternateGreeting(text); }

void RoleConfigDialog::removeAlternateGreeting(int index) { m_form->removeAlternateGreeting(index); }

void RoleConfigDialog::setAlternateGreetingsFromList(const QStringList &list) {
    m_form->setAlternateGreetingsFromList(list);
}

void RoleConfigDialog::setAlternateGreetingsFromString(const QString &text) {
    m_form->setAlternateGreetingsFromString(text);
}

// --- the form ---

void RoleConfigDialog::syncFromForm() { m_form->syncFromForm(); }

void RoleConfigDialog::refreshForm() { m_form->refreshForm(); }

// Both flags live in the dialog and the form only shows them, so this has to be called after each
// change to either.
void RoleConfigDialog::refreshGenerateButton() { m_form->refreshGenerateButton(m_hasImageModel, m_generating); }

void RoleConfigDialog::setAdvancedOpen(bool open) { m_form->setAdvancedOpen(open); }

void RoleConfigDialog::setKnowledgeOpen(bool open) { m_form->setKnowledgeOpen(open); }

void RoleConfigDialog::setRegexOpen(bool open) { m_form->setRegexOpen(open); }

bool RoleConfigDialog::isAdvancedOpen() const { return m_form->isAdvancedOpen(); }

bool RoleConfigDialog::isKnowledgeOpen() const { return m_form->isKnowledgeOpen(); }

bool RoleConfigDialog::isRegexOpen() const { return m_form->isRegexOpen(); }

// --- AI update ---

void RoleConfigDialog::navigateToAIUpdate() {
    AppNavigator *nav = AppNavigator::of(this);
    const QString route = QString::fromLatin1(kAiUpdateRoute);
    // Tested again here, not just in the menu, because the route decides whether pushNamed() has a
    // page to open.
    if (!nav || !AppNavigator::hasRoute(route)) return;
    // The page gets its arguments from the state, which must hold the latest input.
    syncFromForm();
    QWidget *page = nav->pushNamed(route, m_state.aiUpdateArguments());
    if (!page) return;
    // A page without this signal still opens; it just has no way to hand a result back.
    const int signal = page->metaObject()->indexOfSignal("routeResult(QString)");
    if (signal < 0) return;
    QPointer<RoleConfigDialog> self(this);
    // Owned by the page, so it goes away with it and takes the connection along. The editor may go
    // earlier, which the QPointer catches.
    auto *receiver = new RouteResultReceiver(page, [self](const QString &json) {
        if (!self) return;
        const auto parsed = parseJson(json);
        // Text that is not JSON, or not an object, is dropped and the role stays as it was.
        if (!parsed || !parsed->is_object()) return;
        self->m_state.applyAiUpdateResult(*parsed);
        // The result went into the state, so the fields have to be filled from it; otherwise the
        // next syncFromForm() would put the old input back.
        self->refreshForm();
    });
    QObject::connect(page, page->metaObject()->method(signal), receiver,
                     receiver->metaObject()->method(receiver->metaObject()->indexOfSlot("take(QString)")));
}

#include "RoleConfigDialog.moc"
