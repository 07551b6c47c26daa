/*
 * Shows one picture and leads it through to a saved role. The constructor builds the widgets,
 * draws the picture and starts two background tasks: the vision model check and the summary of the
 * page text. Both report through member flags, and updateState() turns those flags into what the
 * widgets show, so a flag change has to be followed by that call. The main button runs
 * createCharacter(), which opens an editor whose saves come back through saveRole(). closeIfDone()
 * is asked after each save and when the editor is destroyed, and decides whether the page may go.
 */
#include "pages/image_to_card/ImageToCardPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/roles/RoleListPage.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "platform/Timers.h"
#include "services/storage/StorageService.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/images/ImageLoader.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Holds the one editor override of the process. It is returned by reference, so
// setEditorForTests() and openEditor() work on the same object. It starts as an empty function,
// which tests false and so means no override.
ImageToCardPage::EditorOpener &editorSlot() {
    static ImageToCardPage::EditorOpener opener;
    return opener;
}

// Picks the editor in a fixed order: the override, then the one registered with FeatureOpeners,
// then nullptr. onSave is moved only in the branch that returns, so it is never used after the
// move. Callers must expect nullptr, in which case nothing was opened and onSave was dropped.
QWidget *openEditor(QWidget *context, const Json &initial, std::function<void(const Json &)> onSave) {
    if (editorSlot()) return editorSlot()(context, initial, std::move(onSave));
    if (const auto &editor = FeatureOpeners::roleEditor()) return editor(context, initial, std::move(onSave));
    return nullptr;
}

QLabel *selectable(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // Paths and URLs come from outside; with Qt's automatic format detection, text that looks like
    // markup would be rendered instead of shown as it is.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

void ImageToCardPage::setEditorForTests(EditorOpener opener) { editorSlot() = std::move(opener); }

void ImageToCardPage::registerFeature() {
    // The page is created without a parent here; the route only turns its JSON arguments into
    // Inputs.
    AppNavigator::registerRoute(QStringLiteral("/image_to_card"), [](const Json &arguments) {
        return new ImageToCardPage(ImageToCard::Inputs::fromArguments(arguments));
    });
    RoleListPage::registerAddAction(QStringLiteral("image_to_card"), [](RoleListPage &page) {
        QStringList picked;
        try {
            picked = FilePicker::instance().openFiles(
                &page, L("选择图片", "Select image"),
                L("图片", "Images") + QStringLiteral(" (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"), false);
        } catch (const std::exception &e) {
            ToastUtils::showError(L("选择图片失败: ", "Failed to select image: ") + QString::fromUtf8(e.what()));
            return;
        }
        // An empty list means that nothing was picked, which is no error, so it ends without a
        // message.
        if (picked.isEmpty()) return;
        Json arguments = Json::object();
        // Only the first path is used. The key has to match the argument name of the route, since
        // the page sees nothing but this JSON object.
        arguments["localPicturePath"] = fromQString(picked.first());
        if (AppNavigator *nav = AppNavigator::of(&page)) nav->pushNamed(QStringLiteral("/image_to_card"), arguments);
    });
}

// The order matters: loadPicture() and updateState() use widgets that buildUi() creates, and
// updateState() must set the first look before the tasks run. QCoro tasks start at once, so the
// part of each task before its first suspension runs inside this constructor.
ImageToCardPage::ImageToCardPage(ImageToCard::Inputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_storage(std::make_unique<StorageService>(Preferences::instance())) {
    setObjectName(QStringLiteral("ImageToCardPage"));
    buildUi();
    loadPicture();
    updateState();
    fireAndForget(checkVisionModel());
    fireAndForget(processImageContext());
}

// Defined here and not in the header because the unique_ptr member needs the complete
// StorageService type to delete it, and the header only declares that class.
ImageToCardPage::~ImageToCardPage() = default;

QString ImageToCardPage::description() const { return m_description->text(); }

void ImageToCardPage::buildUi() {
    const auto &colors = AppTheme::colors();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new PageBar(this);
    bar->setTitle(L("图片预览", "Image preview"));
    outer->addWidget(bar);
    const FormScreen::Body body = FormScreen::scrollBody(this, {16, 16, 16, 16}, 10);
    outer->addWidget(body.scroll, 1);
    QVBoxLayout *column = body.column;

    m_picture = new QLabel(body.widget);
    m_picture->setObjectName(QStringLiteral("ImageToCardPicture"));
    // The fixed height keeps the form below from jumping when a web picture arrives late.
    // loadPicture() scales to 192, which leaves 8 pixels of it free.
    m_picture->setFixedHeight(200);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setStyleSheet(QStringLiteral("border:1px solid %1;border-radius:8px;").arg(colors.outlineVariant.name()));
    column->addWidget(m_picture);

    // The path is shown only when there is no URL. With both given, the URL caption appears here
    // while loadPicture() still draws from the local file.
    if (!m_inputs.localPicturePath.isEmpty() && m_inputs.pictureUrl.isEmpty()) {
        column->addWidget(FormScreen::caption(L("本地图片路径", "Local image path"), body.widget));
        column->addWidget(selectable(m_inputs.localPicturePath, body.widget));
    }
    if (!m_inputs.pictureUrl.isEmpty()) {
        column->addWidget(FormScreen::caption(L("图片URL", "Image URL"), body.widget));
        column->addWidget(selectable(m_inputs.pictureUrl, body.widget));
    }
    if (!m_inputs.sourcePageUrl.isEmpty()) {
        column->addWidget(FormScreen::caption(L("来源网址", "Source URL"), body.widget));
        column->addWidget(selectable(m_inputs.sourcePageUrl, body.widget));
    }

    auto *labelRow = new QHBoxLayout;
    labelRow->addWidget(FormScreen::caption(L("角色说明（可选）", "Role description (optional)"), body.widget));
    m_summarySpinner = new Spinner(14, 2, colors.primary, body.widget);
    labelRow->addWidget(m_summarySpinner);
    m_summaryNote = new QLabel(L("正在生成角色说明...", "Generating role description..."), body.widget);
    m_summaryNote->setObjectName(QStringLiteral("ImageToCardSummaryNote"));
    labelRow->addWidget(m_summaryNote);
    labelRow->addStretch(1);
    column->addLayout(labelRow);

    TextareaWithFullScreen::Options options;
    options.labelText = L("角色说明（可选）", "Role description (optional)");
    options.maxLines = 3;
    // The caption row above already carries this label, together with the spinner and the note, so
    // the box does not show it a second time.
    options.hideLabel = true;
    m_description = new TextareaWithFullScreen(options, body.widget);
    m_description->setObjectName(QStringLiteral("ImageToCardDescription"));
    column->addWidget(m_description);

    // The wrapper widget gives the button row its own top margin of 8 and keeps spinner and button
    // side by side. The button has the stretch, so it takes the width that the spinner leaves.
    auto *button = new QWidget(body.widget);
    auto *buttonRow = new QHBoxLayout(button);
    buttonRow->setContentsMargins(0, 8, 0, 0);
    m_createSpinner = new Spinner(18, 2, colors.primary, button);
    m_createButton = new QPushButton(button);
    m_createButton->setObjectName(QStringLiteral("ImageToCardCreate"));
    m_createButton->setMinimumHeight(40);
    buttonRow->addWidget(m_createSpinner);
    buttonRow->addWidget(m_createButton, 1);
    column->addWidget(button);
    connect(m_createButton, &QPushButton::clicked, this, [this] { fireAndForget(createCharacter()); });

    m_hint = new QLabel(
        L("请前往「设置」→「API设置」配置视觉模型以使用此功能", "Please configure vision model to use this feature"),
        body.widget);
    m_hint->setObjectName(QStringLiteral("ImageToCardHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);
    column->addStretch(1);
}

// Derives the look of the page from the flags alone and may be called at any time after buildUi().
// The placeholder has three cases: summary running, no page text, and page text present, where the
// user is asked only for extra notes.
void ImageToCardPage::updateState() {
    m_summarySpinner->setVisible(m_summarising);
    m_summaryNote->setVisible(m_summarising);
    if (m_summarising) {
        m_description->field()->setPlaceholderText(
            L("正在根据网页信息生成角色说明，请稍候...", "Generating role description from web info, please wait..."));
    } else if (m_inputs.pageContextText.isEmpty()) {
        m_description->field()->setPlaceholderText(
            L("请输入对角色的说明，这将帮助AI更好地理解和生成角色设定...",
              "Please describe the role; this helps the AI understand it and write its settings..."));
    } else {
        m_description->field()->setPlaceholderText(
            L("请输入对角色的额外说明，这将帮助AI更好地理解和生成角色设定...",
              "Please add extra notes on the role; this helps the AI understand it and write its settings..."));
    }
    // Before the vision check answers, m_hasVision is false, so the button starts disabled with
    // the configure text. While a role is being created it is disabled too, and m_creating wins
    // over m_hasVision in choosing the text.
    m_createButton->setEnabled(m_hasVision && !m_creating);
    m_createSpinner->setVisible(m_creating);
    m_createButton->setText(m_creating ? L("正在分析图片，请耐心等待...", "Analyzing image, please wait...")
                            : m_hasVision ? L("创建角色", "Create role")
                                          : L("请先配置视觉模型", "Please configure vision model"));
    // Waits for m_visionChecked so that the hint does not flash up during the check on a setup
    // that does have a vision model.
    m_hint->setVisible(m_visionChecked && !m_hasVision);
}

void ImageToCardPage::loadPicture() {
    // Shared end for the cases without a picture: no source at all, an unreadable local file, or a
    // null image from the loader. The dynamic property leaves the failure readable on the label
    // itself.
    const auto failed = [this] {
        m_picture->setPixmap(
            AppIcons::feather(QStringLiteral("image"), AppTheme::colors().onSurfaceVariant, 40).pixmap(40, 40));
        m_picture->setText(QString());
        m_picture->setToolTip(L("图片加载失败", "Image load failed"));
        m_picture->setProperty("pictureFailed", true);
    };
    // Captures `failed` by value because the image loader can call this after loadPicture() has
    // returned, when a reference to the local would dangle.
    const auto show = [this, failed](const QImage &image) {
        if (image.isNull()) {
            failed();
            return;
        }
        // The label may not be laid out yet, so the width has a floor of 200. A label 100 wide
        // gives 92, hence a box of 200 x 192, and an 800 x 400 picture becomes 200 x 100. At a
        // width of 640 the box is 632 x 192 and the same picture becomes 384 x 192.
        m_picture->setPixmap(QPixmap::fromImage(image.scaled(QSize(qMax(200, m_picture->width() - 8), 192),
                                                             Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    };
    if (!m_inputs.localPicturePath.isEmpty()) {
        QImageReader reader(m_inputs.localPicturePath);
        // Applies the orientation stored in the file; without it, photos taken with a turned
        // camera would appear on their side. A failed read gives a null image, which show()
        // handles.
        reader.setAutoTransform(true);
        show(reader.read());
    } else if (!m_inputs.pictureUrl.isEmpty()) {
        m_picture->setText(L("加载中...", "Loading..."));
        ImageLoader::instance().load(m_inputs.pictureUrl, this, show);
    } else {
        failed();
    }
}

QCoro::Task<> ImageToCardPage::checkVisionModel() {
    QPointer<ImageToCardPage> self(this);
    const bool vision = co_await ImageToCard::hasVisionModel(*m_storage);
    // The page can be destroyed while the check is suspended, so no member may be touched before
    // this test. The same pattern follows the other awaits of the page.
    if (!self) co_return;
    m_hasVision = vision;
    m_visionChecked = true;
    updateState();
}

QCoro::Task<> ImageToCardPage::processImageContext() {
    if (m_inputs.pageContextText.trimmed().isEmpty()) {
        // With nothing to summarise, the task still counts as done; otherwise started() would wait
        // for as long as the page lives.
        m_summaryDone = true;
        co_return;
    }
    QPointer<ImageToCardPage> self(this);
    m_summarising = true;
    updateState();
    QString text;
    try {
        text = co_await ImageToCard::summarise(*m_storage, m_inputs.pageContextText);
    } catch (const std::exception &) {
        // A failed summary is not reported as an error: the box gets a text derived from the page
        // text instead, and the user can edit it before creating the role.
        text = ImageToCard::summaryFallback(m_inputs.pageContextText);
    }
    if (!self) co_return;
    m_description->setText(text);
    m_summarising = false;
    m_summaryDone = true;
    updateState();
}

QCoro::Task<> ImageToCardPage::started() {
    QPointer<ImageToCardPage> self(this);
    while (self && !(m_visionChecked && m_summaryDone)) co_await Timers::sleep(10);
}

QCoro::Task<> ImageToCardPage::createCharacter() {
    // Guards direct calls as well as a second click. The flag is set before the first suspension,
    // so a second call made while the first one waits returns here.
    if (m_creating) co_return;
    QPointer<ImageToCardPage> self(this);
    m_creating = true;
    updateState();
    try {
        const Json role = co_await ImageToCard::createRoleMap(*m_storage, m_inputs, m_description->text());
        if (self) {
            // The callback holds the guarded pointer because the editor may call it after the page
            // is gone. Each call starts its own saveRole(), so several saves can run at the same
            // time; m_savesRunning counts them.
            QWidget *editor = openEditor(this, role, [self](const Json &saved) {
                if (self) fireAndForget(self->saveRole(saved));
            });
            // The page stays under its editor, which may save many times (auto-saves too),
            // and closes once the editor is gone after a save.
            m_editor = editor;
            // Queued, so that closeIfDone() runs from the event loop after the editor's
            // destruction has finished and not in the middle of it.
            if (editor) connect(editor, &QObject::destroyed, this, &ImageToCardPage::closeIfDone, Qt::QueuedConnection);
        }
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(ImageToCard::createFailureText(QString::fromUtf8(e.what())));
    }
    if (!self) co_return;
    // Cleared as soon as the editor is open or the attempt has failed, not when the editor closes,
    // so the button becomes usable again for another try.
    m_creating = false;
    updateState();
}

QCoro::Task<> ImageToCardPage::saveRole(Json role) {
    QPointer<ImageToCardPage> self(this);
    ++m_savesRunning;
    QString failure;
    try {
        co_await ImageToCard::saveRole(*m_storage, std::move(role));
    } catch (const std::exception &e) {
        failure = redactSecrets(QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    // Lowered on failure as well as on success; a count left above zero would keep the page open
    // for good.
    --m_savesRunning;
    if (!failure.isEmpty()) {
        ToastUtils::showError(L("保存角色失败: ", "Save role failed: ") + failure);
    } else {
        m_saved = true;
        ToastUtils::showInfo(L("创建角色成功", "Create role success"));
        RoleListPage::refreshMounted();
    }
    closeIfDone();
}

// Needs three things at once: one successful save, no editor, no save under way. If the editor
// closes with two saves running, the count is 2 and the page stays; the first to finish leaves 1,
// the second leaves 0 and closes it. When every save failed, m_saved is false and the page stays
// open.
void ImageToCardPage::closeIfDone() {
    if (m_saved && !m_editor && m_savesRunning == 0) ScreenHost::close(this);
}
