/*
 * Builds and runs the editing window for one API configuration record. The constructor unpacks the
 * record into m_fields plus a few flags and the rule list, and the widgets are then filled from
 * that state. Edits by the user go straight back into m_fields, while changes from an import, a
 * preset or the slider go in first and are then pushed out to the widgets. Saving checks the
 * fields, packs the state through m_session and hands the record to the callback. A snapshot,
 * m_handedOver, tells whether closing would lose anything. Network, import, export and QR work is
 * passed on to ApiConfigDialogActions.
 */
#include "pages/api_config/ApiConfigDialog.h"
#include "core/OutsideJson.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/api_config/ApiConfigDialogActions.h"
#include "pages/api_config/ApiConfigExchange.h"
#include "pages/api_config/ModelTextField.h"
#include "platform/UrlLauncher.h"
#include "services/http/HttpClient.h"
#include "utils/api/ApiProvider.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/FoldToggle.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/query_params/QueryParameterEditor.h"
#include "widgets/regex_rules/RegexRulesWidget.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QStringList kModelKeys{"chatModel",  "embeddingModel", "summaryModel", "speechModel",
                             "imageModel", "visionModel",    "asrModel"};
const QStringList kParamKeys{"chatModelParams", "speechModelParams", "imageModelParams", "asrModelParams"};
const QStringList kSpecKeys{"apiSpec", "summaryApiSpec", "visionApiSpec"};

// The rules sit inside the record as JSON text in a string, so they need a parse of their own.
// Text that does not parse, or parses to something other than an array such as {}, gives an empty
// list, so the caller needs no error path.
QList<RegexScript> decodeRules(const Json &values) {
    QList<RegexScript> rules;
    const auto parsed = parseOutsideJson(str(values, "regexSettings", QStringLiteral("[]")), OutsideJson::kMaxTextBytes);
    if (!parsed || !parsed->is_array()) return rules;
    try {
        for (const Json &element : *parsed) rules.append(RegexScript::fromJson(element));
    } catch (const std::exception &e) {
        // One element that is no rule makes the whole value unreadable.
        qWarning().noquote() << "解析正则设置失败: " + QString::fromUtf8(e.what());
        // Returns a fresh list and not the partly filled one: if the third of three elements
        // throws, the two already decoded are dropped too.
        return {};
    }
    return rules;
}

QLabel *caption(QWidget *parent, const QString &text) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("FieldLabel"));
    return label;
}
} // namespace

// The order of the body matters. The state must be loaded before buildForm, because the builder
// methods read their first text from field(), and the snapshot for unsaved changes comes last.
// m_session is built from m_config, so m_config must stay declared before it in the class: members
// are initialised in declaration order.
ApiConfigDialog::ApiConfigDialog(Json config, RecordFn onSave, RecordFn onDuplicate, QWidget *window)
    : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint), m_config(std::move(config)), m_onSave(std::move(onSave)),
      m_actions(std::make_unique<ApiConfigDialogActions>(*this, *this, std::move(onDuplicate))), m_session(m_config) {
    setObjectName(QStringLiteral("ApiConfigDialog"));
    setWindowTitle(L("API配置", "API Configuration"));
    // Lays the frameless dialog exactly over the window's client area. With that area at (100, 80)
    // and 1200 by 800 in size, the dialog takes the same position and size. Without a window Qt
    // chooses the geometry.
    if (window) setGeometry(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    // A config that is not a JSON object is opened as a null value, so openValues supplies the
    // starting values in that case as well.
    const Json opened = ApiConfigRecord::openValues(m_config.is_object() ? m_config : Json());
    for (const QString &key : ApiConfigExchange::textFieldKeys())
        m_fields[key.toStdString()] = fromQString(str(opened, key.toUtf8().constData()));
    // The flags travel as text and not as JSON booleans. Exactly "true" switches one on; "True" or
    // an empty text leaves it off. editedValues writes the same two spellings back.
    m_enableTemperature = str(opened, "enableTemperature") == QLatin1String("true");
    m_agentMode = str(opened, "agentMode") == QLatin1String("true");
    m_regexEnabled = str(opened, "regexEnabled") == QLatin1String("true");
    m_rules = decodeRules(opened);
    // The protocol selector on screen replaces an empty value with "openai".
    if (field(QStringLiteral("apiSpec")).isEmpty()) m_fields["apiSpec"] = "openai";

    const auto &colors = AppTheme::colors();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("ApiConfigBar"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(4, 4, 8, 4);
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("ApiConfigClose"));
    close->setIcon(AppIcons::material(QStringLiteral("close"), colors.onSurface));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &ApiConfigDialog::requestClose);
    barRow->addWidget(close);
    auto *title = new QLabel(L("API配置", "API Configuration"), bar);
    title->setStyleSheet(QStringLiteral("font-size: 16pt;"));
    barRow->addWidget(title, 1);
    if (isEditing()) {
        m_duplicateButton = new QToolButton(bar);
        m_duplicateButton->setObjectName(QStringLiteral("ApiConfigDuplicate"));
        m_duplicateButton->setIcon(AppIcons::material(QStringLiteral("content_copy"), colors.onSurface));
        m_duplicateButton->setToolTip(L("创建副本", "Create Duplicate"));
        m_duplicateButton->setAutoRaise(true);
        connect(m_duplicateButton, &QToolButton::clicked, this, [this] { fireAndForget(createDuplicate()); });
        barRow->addWidget(m_duplicateButton);
    }
    m_menuButton = new QToolButton(bar);
    m_menuButton->setObjectName(QStringLiteral("ApiConfigMenu"));
    m_menuButton->setIcon(AppIcons::material(QStringLiteral("more_vert"), colors.onSurface));
    m_menuButton->setToolTip(L("更多选项", "More options"));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_menuButton);
    for (const auto &[value, text] : menuEntries()) {
        QAction *action = menu->addAction(text);
        action->setData(value);
        // The init capture gives the slot its own copy of the entry's key. The list returned by
        // menuEntries is a temporary that ends with the loop, while the slot runs when the user
        // picks the entry. The strings compared here must match those in menuEntries.
        connect(action, &QAction::triggered, this, [this, value = value] {
            if (value == QLatin1String("import")) fireAndForget(showImportDialog());
            else if (value == QLatin1String("export_json")) fireAndForget(exportAsJson());
            else if (value == QLatin1String("scan_qr")) fireAndForget(scanQrCode());
            else if (value == QLatin1String("generate_qr")) fireAndForget(generateQrCode());
        });
    }
    m_menuButton->setMenu(menu);
    barRow->addWidget(m_menuButton);
    auto *save = new QPushButton(L("保存", "Save"), bar);
    save->setObjectName(QStringLiteral("ApiConfigSave"));
    save->setFlat(true);
    connect(save, &QPushButton::clicked, this, [this] { handleSubmit(); });
    barRow->addWidget(save);
    column->addWidget(bar);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(m_scroll);
    auto *form = new QVBoxLayout(body);
    // The bottom margin keeps the end of the form clear of the floating button when scrolled down:
    // the button is 56 high and sits 16 above the edge, 72 together, which fits in 80.
    form->setContentsMargins(16, 8, 16, 80);
    form->setSpacing(8);
    buildForm(form);
    m_scroll->setWidget(body);
    column->addWidget(m_scroll, 1);

    // The button is a direct child of the dialog and in no layout, so that it floats over the
    // scroll area. resizeEvent gives it its place.
    m_fab = new QToolButton(this);
    m_fab->setObjectName(QStringLiteral("ApiConfigFab"));
    m_fab->setIcon(AppIcons::material(QStringLiteral("list"), colors.onPrimaryContainer, 28));
    m_fab->setIconSize(QSize(28, 28));
    m_fab->setFixedSize(56, 56);
    m_fab->setToolTip(L("常用服务商", "Providers"));
    m_fab->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border-radius: 16px; }").arg(colors.primaryContainer.name()));
    m_fab->installEventFilter(this);
    // A plain click opens the short list. After a long press the full list has already been opened
    // by the timer, and the click that follows the release is recognised by m_longPressTarget and
    // does nothing but reset it.
    connect(m_fab, &QToolButton::clicked, this, [this] {
        if (m_longPressTarget != m_fab) showProviderList(false);
        m_longPressTarget = nullptr;
    });
    m_fab->raise();

    m_longPress.setSingleShot(true);
    m_longPress.setInterval(500);
    // Fires when a button has been held for 500 ms, since eventFilter starts the timer on press
    // and stops it on release. m_longPressTarget then remembers which button it was, so that the
    // button's click slot can tell a long press from a click.
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        m_longPressTarget = m_pressed;
        showProviderList(true);
    });
    // Brings the model list button, the key link and the model lists in line with the loaded
    // values, which the builder methods leave undone.
    refreshDependent();
    // Taken after the empty protocol was replaced with "openai", so that this replacement does not
    // count as an edit and an untouched dialog closes without a question.
    m_handedOver = editedValues();
}

// A destructor's body runs before members and child widgets are torn down, so the flag is already
// set during that teardown. launchUrl reads it and shows no error toast once it is set.
ApiConfigDialog::~ApiConfigDialog() { m_closed = true; }

// Installs the factory through which other code opens this editor without including its header.
void ApiConfigDialog::registerOpener() {
    FeatureOpeners::setApiEditor([](QWidget *context, Json config, FeatureOpeners::RecordFn onSave,
                                    FeatureOpeners::RecordFn onDuplicate) -> QDialog * {
        // The dialog deletes itself once closed, so a caller must not keep the returned pointer
        // beyond that. open() returns at once and does not wait for the user; the outcome arrives
        // through the two callbacks.
        auto *dialog = new ApiConfigDialog(std::move(config), std::move(onSave), std::move(onDuplicate),
                                           context ? context->window() : nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
        return dialog;
    });
}

// Gives the menu as pairs of key and label, in display order. Export and QR generation need an
// existing record, so a new configuration gets import and scan_qr, and an edited one gets import,
// export_json, scan_qr and generate_qr.
QList<QPair<QString, QString>> ApiConfigDialog::menuEntries() const {
    QList<QPair<QString, QString>> entries;
    entries.append({QStringLiteral("import"), L("导入API配置", "Import API Config")});
    if (isEditing()) entries.append({QStringLiteral("export_json"), L("导出API配置", "Export API Config")});
    entries.append({QStringLiteral("scan_qr"), L("扫码导入", "Scan QR Import")});
    if (isEditing()) entries.append({QStringLiteral("generate_qr"), L("生成二维码", "Generate QR Code")});
    return entries;
}

// These forwards hand back the task made by m_actions without awaiting it, so no second coroutine
// frame arises here. The dialog owns m_actions, which therefore ends together with it.
QCoro::Task<> ApiConfigDialog::fetchModelList() { return m_actions->fetchModelList(); }
QCoro::Task<> ApiConfigDialog::testApi() { return m_actions->testApi(); }
QDialog *ApiConfigDialog::testReport() const { return m_actions->testReport(); }
void ApiConfigDialog::addVersionAndClose() { m_actions->addVersionAndClose(); }
QCoro::Task<> ApiConfigDialog::showImportDialog() { return m_actions->showImportDialog(); }
QCoro::Task<> ApiConfigDialog::importFromClipboard() { return m_actions->importFromClipboard(); }
QCoro::Task<> ApiConfigDialog::importFromFile() { return m_actions->importFromFile(); }
QCoro::Task<> ApiConfigDialog::exportAsJson() { return m_actions->exportAsJson(); }
QCoro::Task<> ApiConfigDialog::generateQrCode() { return m_actions->generateQrCode(); }
QCoro::Task<> ApiConfigDialog::scanQrCode() { return m_actions->scanQrCode(); }
QCoro::Task<> ApiConfigDialog::createDuplicate() { return m_actions->createDuplicate(); }

// Widgets are refreshed whether or not the import succeeded, so the screen matches whatever
// importInto left in m_fields. Going through refreshWidget per key and refreshDependent once
// avoids repeating the dependent work for each key.
void ApiConfigDialog::processImportData(const QString &text) {
    const bool ok = ApiConfigExchange::importInto(m_fields, text);
    for (const QString &key : ApiConfigExchange::exchangeKeys()) refreshWidget(key);
    refreshDependent();
    if (ok) ToastUtils::showInfo(L("导入成功", "Import Success"));
    else ToastUtils::showError(L("导入失败: JSON格式错误", "Import Failed: JSON format error"));
}

// The list is kept and not just passed on, because refreshModelLists sends it again together with
// the preset's models whenever a dependent refresh runs.
void ApiConfigDialog::setFetchedModels(const QStringList &models) {
    m_fetchedModels = models;
    refreshModelLists();
}

QString ApiConfigDialog::field(const QString &key) const { return str(m_fields, key.toUtf8().constData()); }

// The route for changes made by code: store the value, show it in its widget, then update what
// depends on it. The slots for typed text write to m_fields themselves, as their widget already
// shows the new text.
void ApiConfigDialog::setField(const QString &key, const QString &value) {
    m_fields[key.toStdString()] = fromQString(value);
    refreshWidget(key);
    refreshDependent();
}

// Finds the widget registered under the key and shows the stored value in it. A key without a
// widget is ignored. Text is set only where it differs, since QLineEdit::setText moves the cursor
// to the end and drops the undo history even for equal text.
void ApiConfigDialog::refreshWidget(const QString &key) {
    const QString value = field(key);
    if (auto *edit = m_lineEdits.value(key)) {
        if (edit->text() != value) edit->setText(value);
    } else if (auto *model = m_modelFields.value(key)) {
        if (model->text() != value) model->setText(value);
    } else if (auto *box = m_specBoxes.value(key)) {
        // Keeps the combo box from announcing a change that came from m_fields. A value that is
        // not among its entries gives index -1 and so an empty selection, while the stored value
        // stays as it is.
        const QSignalBlocker block(box);
        const int index = box->findData(value);
        box->setCurrentIndex(index);
    } else if (auto *params = m_paramEditors.value(key)) {
        // The field shows what the editor holds (also after an import).
        if (params->text() != value) params->field()->setText(value);
    } else if (key == QLatin1String("apiSystemPrompt") && m_prompt) {
        if (m_prompt->text() != value) m_prompt->setText(value);
    } else if (key == QLatin1String("temperature")) {
        refreshTemperature();
    }
}

// The hidden check message under a field. A long message wraps under the field instead of
// widening the form.
QLabel *ApiConfigDialog::errorLabel(QWidget *box, const QString &key) {
    auto *error = new QLabel(box);
    error->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt;").arg(AppTheme::colors().error.name()));
    error->setWordWrap(true);
    // The hidden state of the label doubles as the mark for no error: fieldError and
    // recheckShownErrors test isHidden, so showing or hiding a label changes what they report.
    error->hide();
    m_errors.insert(key, error);
    return error;
}

// Builds caption, input row and error label from top to bottom, and registers the input and the
// label under the key. The box has no parent yet; the layout it is added to takes it over.
// buildForm relies on the row being the second item.
QWidget *ApiConfigDialog::textField(const QString &key, const QString &label, const QString &hint, bool secret) {
    auto *box = new QWidget();
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(caption(box, label));
    auto *row = new QHBoxLayout();
    auto *edit = new QLineEdit(field(key), box);
    edit->setObjectName(key);
    edit->setPlaceholderText(hint);
    if (secret) edit->setEchoMode(QLineEdit::Password);
    // textEdited is emitted for typing but not for setText, so refreshWidget can set the text
    // without running this slot again.
    connect(edit, &QLineEdit::textEdited, this, [this, key](const QString &t) {
        m_fields[key.toStdString()] = fromQString(t);
        refreshDependent();
    });
    row->addWidget(edit, 1);
    v->addLayout(row);
    v->addWidget(errorLabel(box, key));
    m_lineEdits.insert(key, edit);
    return box;
}

QWidget *ApiConfigDialog::specSelector(const QString &key, const QString &label) {
    auto *box = new QWidget();
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(caption(box, label));
    auto *combo = new QComboBox(box);
    combo->setObjectName(key);
    combo->addItem(QStringLiteral("OpenAI"), QStringLiteral("openai"));
    combo->addItem(QStringLiteral("Claude"), QStringLiteral("claude"));
    combo->addItem(QStringLiteral("Gemini"), QStringLiteral("gemini"));
    combo->addItem(QStringLiteral("CozeBot"), QStringLiteral("coze"));
    combo->addItem(L("默认", "Default"), QStringLiteral("default"));
    // An empty or unknown value gives -1 from findData, which leaves the box without a selection.
    combo->setCurrentIndex(combo->findData(field(key)));
    // activated comes from a choice by the user and not from setCurrentIndex, so filling the box
    // from code does not write back into m_fields.
    connect(combo, &QComboBox::activated, this, [this, key, combo](int index) {
        m_fields[key.toStdString()] = fromQString(combo->itemData(index).toString());
        refreshDependent();
    });
    v->addWidget(combo);
    v->addWidget(errorLabel(box, key));
    m_specBoxes.insert(key, combo);
    return box;
}

// Creates a model field under the key and registers it in m_modelFields, which is how
// refreshModelLists reaches it to supply suggestions.
ModelTextField *ApiConfigDialog::modelRow(const QString &key, const QString &label) {
    auto *model = new ModelTextField(label);
    model->setObjectName(key);
    model->setText(field(key));
    connect(model, &ModelTextField::textEdited, this, [this, key](const QString &t) {
        m_fields[key.toStdString()] = fromQString(t);
        // The full refreshDependent is not needed here: what it shows or hides depends on key,
        // address, protocol and preset, and not on a model name. An error already on screen can
        // still be cleared by this edit.
        recheckShownErrors();
    });
    m_modelFields.insert(key, model);
    return model;
}

QueryParameterEditor *ApiConfigDialog::paramEditor(const QString &key, const QString &label, const QString &hint,
                                                   const QString &helper) {
    QueryParameterEditor::Options o;
    o.initialText = field(key);
    o.label = label;
    o.hint = hint;
    o.helperText = helper;
    // Storing is enough, as neither checkField nor refreshDependent reads a parameter field.
    o.onChanged = [this, key](const QString &t) { m_fields[key.toStdString()] = fromQString(t); };
    auto *editor = new QueryParameterEditor(o);
    editor->setObjectName(key);
    m_paramEditors.insert(key, editor);
    return editor;
}

void ApiConfigDialog::buildForm(QVBoxLayout *form) {
    const auto &colors = AppTheme::colors();
    form->addWidget(textField(QStringLiteral("name"), L("名称", "Name")));
    form->addWidget(specSelector(QStringLiteral("apiSpec"), L("API规范", "API Specification")));
    QWidget *key = textField(QStringLiteral("apiKey"), L("API密钥", "API Key"),
                             L("选常用服务商后，右侧会显示注册链接",
                               "After selecting a common provider, the registration link will be displayed on the right"),
                             true);
    // Item 0 in the box made by textField is the caption and item 1 the row with the input. The
    // cast holds only while textField keeps that order and a QHBoxLayout there; the eye and link
    // buttons are added to this row.
    auto *keyRow = static_cast<QHBoxLayout *>(key->layout()->itemAt(1)->layout());
    m_eye = new QToolButton(key);
    m_eye->setObjectName(QStringLiteral("ApiKeyEye"));
    m_eye->setAutoRaise(true);
    m_eye->setIcon(AppIcons::material(QStringLiteral("visibility_off"), colors.onSurfaceVariant, 20));
    connect(m_eye, &QToolButton::clicked, this, [this] {
        QLineEdit *edit = m_lineEdits.value(QStringLiteral("apiKey"));
        // Holds the state before the click, so a masked key becomes readable and the icon is
        // picked for the new state.
        const bool hidden = edit->echoMode() == QLineEdit::Password;
        edit->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        m_eye->setIcon(AppIcons::material(hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                                          AppTheme::colors().onSurfaceVariant, 20));
    });
    keyRow->addWidget(m_eye);
    m_keyApply = new QToolButton(key);
    m_keyApply->setObjectName(QStringLiteral("ApiKeyApply"));
    m_keyApply->setAutoRaise(true);
    // Stays hidden until a preset with a link is chosen; refreshKeyApply then sets both visibility
    // and text.
    m_keyApply->hide();
    connect(m_keyApply, &QToolButton::clicked, this, [this] {
        if (m_preset.is_object()) launchUrl(str(m_preset, "keyApplyUrl"));
    });
    keyRow->addWidget(m_keyApply);
    form->addWidget(key);
    form->addWidget(textField(QStringLiteral("apiBaseUrl"), L("API基础URL", "API Base URL")));
    ModelTextField *chat = modelRow(QStringLiteral("chatModel"), L("对话模型", "Chat Model"));
    form->addWidget(chat);
    // The model field brings its own error label, found by object name. Registering it puts it
    // under the same handling as the labels from errorLabel. It must exist, because clearErrors
    // and recheckShownErrors use the stored pointers without a null check.
    auto *chatError = chat->findChild<QLabel *>(QStringLiteral("FieldError"));
    m_errors.insert(QStringLiteral("chatModel"), chatError);

    m_modelListButton = new QPushButton(L("获取模型列表", "Get Model List"));
    m_modelListButton->setObjectName(QStringLiteral("GetModelListButton"));
    connect(m_modelListButton, &QPushButton::clicked, this, [this] { fireAndForget(fetchModelList()); });
    form->addWidget(m_modelListButton);
    auto *pair = new QHBoxLayout();
    auto *providers = new QPushButton(L("常用服务商", "Providers"));
    providers->setObjectName(QStringLiteral("ProvidersButton"));
    // This button has no member pointer, so eventFilter knows it by its object name. Changing the
    // name means changing it there too.
    providers->installEventFilter(this);
    connect(providers, &QPushButton::clicked, this, [this] { showProviderList(true); });
    pair->addWidget(providers, 1);
    m_testButton = new QPushButton(L("测试API", "Test API"));
    m_testButton->setObjectName(QStringLiteral("TestApiButton"));
    m_testButton->installEventFilter(this);
    connect(m_testButton, &QPushButton::clicked, this, [this] {
        // A long press on this button has opened the provider list. The click on release must then
        // not start an API test as well, so the mark is used up here.
        if (m_longPressTarget == m_testButton) {
            m_longPressTarget = nullptr;
            return;
        }
        fireAndForget(testApi());
    });
    pair->addWidget(m_testButton, 1);
    form->addLayout(pair);

    // The advanced part can start open only for an existing record; a new configuration starts
    // folded.
    const bool expanded = isEditing() && ApiConfigExchange::advancedExpanded(m_config);
    m_advancedToggle = new FoldToggle(L("进阶设置", "Advanced Settings"), expanded, nullptr, 13);
    m_advancedToggle->setObjectName(QStringLiteral("AdvancedToggle"));
    form->addWidget(m_advancedToggle);
    m_advancedBody = buildAdvanced();
    form->addWidget(m_advancedBody);
    // Visibility is set after the widget has joined the layout and so has a parent. Showing it
    // without one would open it as a window of its own.
    m_advancedBody->setVisible(expanded);
    connect(m_advancedToggle, &QToolButton::toggled, m_advancedBody, &QWidget::setVisible);

    auto *agentBox = new QFrame();
    agentBox->setObjectName(QStringLiteral("AgentBox"));
    agentBox->setStyleSheet(
        QStringLiteral("#AgentBox { border: 1px solid %1; border-radius: 8px; }").arg(colors.outlineVariant.name()));
    auto *agentColumn = new QVBoxLayout(agentBox);
    auto *agentRow = new QHBoxLayout();
    auto *agentTitle = new QLabel(L("Agent 模式", "Agent Mode"), agentBox);
    agentTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    agentRow->addWidget(agentTitle, 1);
    m_agentSwitch = new QCheckBox(agentBox);
    m_agentSwitch->setObjectName(QStringLiteral("AgentModeSwitch"));
    m_agentSwitch->setChecked(m_agentMode);
    connect(m_agentSwitch, &QCheckBox::toggled, this, [this](bool on) { m_agentMode = on; });
    agentRow->addWidget(m_agentSwitch);
    agentColumn->addLayout(agentRow);
    auto *agentText = new QLabel(L("启用增强型 AI 服务，支持工具调用、多步推理等高级功能。可能增加额外的调用次数",
                                   "Enable enhanced AI services with support for tool calling, multi-step reasoning, "
                                   "and other advanced features. May result in additional API calls"),
                                 agentBox);
    agentText->setWordWrap(true);
    agentText->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt;").arg(colors.onSurfaceVariant.name()));
    agentColumn->addWidget(agentText);
    form->addWidget(agentBox);

    RegexRulesWidget::Options ro;
    ro.scripts = m_rules;
    ro.regexEnabled = m_regexEnabled;
    // The dialog keeps the list that is saved, and hands it back to the widget so that both hold
    // the same rules. The null check covers a call made while the widget is still being
    // constructed, before the pointer is assigned.
    ro.onScriptsChanged = [this](const QList<RegexScript> &list) {
        m_rules = list;
        if (m_rulesWidget) m_rulesWidget->setScripts(list);
    };
    ro.onRegexEnabledChanged = [this](bool on) {
        m_regexEnabled = on;
        if (m_rulesWidget) m_rulesWidget->setRegexEnabled(on);
    };
    // Lets a rule change be saved without closing the dialog. autoSaveConfig declines when the
    // other fields are not yet fit for saving.
    ro.onAutoSave = [this] { autoSaveConfig(); };
    m_rulesWidget = new RegexRulesWidget(ro);
    form->addWidget(m_rulesWidget);
    form->addStretch(1);
}

// Puts a model field with a toggle on top and a collapsible body beneath it. Body and toggle are
// stored under the same name, which the toggle's slot captures in place of pointers. The section
// starts closed.
QWidget *ApiConfigDialog::section(const QString &name, ModelTextField *model, QWidget *body) {
    auto *box = new QWidget();
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout();
    row->addWidget(model, 1);
    auto *toggle = new QToolButton(box);
    toggle->setObjectName(name + QStringLiteral("Toggle"));
    toggle->setAutoRaise(true);
    toggle->setIcon(AppIcons::material(QStringLiteral("add"), AppTheme::colors().onSurface, 20));
    row->addWidget(toggle, 0, Qt::AlignBottom);
    v->addLayout(row);
    body->setParent(box);
    body->hide();
    v->addWidget(body);
    m_sectionBodies.insert(name, body);
    m_sectionToggles.insert(name, toggle);
    connect(toggle, &QToolButton::clicked, this, [this, name] { setSectionOpen(name, !sectionOpen(name)); });
    return box;
}

// isHidden reports the body's own state, whereas isVisible would also turn false when a parent is
// hidden. A section therefore counts as open even while the advanced part around it is folded, and
// checkField tests that part separately.
bool ApiConfigDialog::sectionOpen(const QString &name) const {
    QWidget *body = m_sectionBodies.value(name);
    return body && !body->isHidden();
}

// Unknown names are ignored. The names "vision" and "summary" must match those given in
// buildAdvanced, because they select the protocol field that is filled on opening.
void ApiConfigDialog::setSectionOpen(const QString &name, bool open) {
    QWidget *body = m_sectionBodies.value(name);
    if (!body) return;
    if (open) {
        // A protocol selector coming on screen replaces an empty value with "openai".
        const QString spec = name == QLatin1String("vision")    ? QStringLiteral("visionApiSpec")
                             : name == QLatin1String("summary") ? QStringLiteral("summaryApiSpec")
                                                                : QString();
        if (!spec.isEmpty() && field(spec).isEmpty()) setField(spec, QStringLiteral("openai"));
    }
    body->setVisible(open);
    // Needs no null check of its own: section() registers body and toggle together, so a known
    // body implies a known toggle.
    m_sectionToggles.value(name)->setIcon(
        AppIcons::material(open ? QStringLiteral("remove") : QStringLiteral("add"), AppTheme::colors().onSurface, 20));
}

bool ApiConfigDialog::advancedOpen() const { return m_advancedToggle->isChecked(); }

// Each model kind gets a section whose body holds its own address and key fields, some with a
// protocol selector or a parameter editor. Temperature, chat parameters and the system prompt
// follow outside the sections.
QWidget *ApiConfigDialog::buildAdvanced() {
    auto *advanced = new QWidget();
    advanced->setObjectName(QStringLiteral("AdvancedBody"));
    auto *v = new QVBoxLayout(advanced);
    v->setContentsMargins(0, 0, 0, 0);
    const QString baseKeyHint = L("不填则使用基础API密钥", "If not filled, the base API key will be used");
    const QString paramsHint = L("使用query格式，如: quality=hd&role.name=xiaoxiao",
                                 "Use query format, e.g.: quality=hd&role.name=xiaoxiao");
    // Returns a new body without a parent, together with its layout, ready for fields. section()
    // then makes the body its child, which settles ownership.
    auto body = [] {
        auto *w = new QWidget();
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(12, 0, 0, 8);
        return std::make_pair(w, l);
    };
    {
        auto [w, l] = body();
        l->addWidget(textField(QStringLiteral("embeddingApiUrl"), L("嵌入API URL", "Embedding API URL")));
        l->addWidget(textField(QStringLiteral("embeddingApiKey"), L("嵌入API密钥", "Embedding API Key"), baseKeyHint));
        v->addWidget(section(QStringLiteral("embedding"),
                             modelRow(QStringLiteral("embeddingModel"), L("嵌入模型", "Embedding Model")), w));
    }
    {
        auto [w, l] = body();
        l->addWidget(specSelector(QStringLiteral("summaryApiSpec"), L("总结API规范", "Summary API Specification")));
        l->addWidget(textField(QStringLiteral("summaryApiUrl"), L("总结API URL", "Summary API URL")));
        l->addWidget(textField(QStringLiteral("summaryApiKey"), L("总结API密钥", "Summary API Key"), baseKeyHint));
        v->addWidget(section(QStringLiteral("summary"),
                             modelRow(QStringLiteral("summaryModel"), L("总结模型", "Summary Model")), w));
    }
    {
        auto [w, l] = body();
        l->addWidget(textField(QStringLiteral("speechApiUrl"), L("语音API URL", "Speech API URL")));
        l->addWidget(textField(QStringLiteral("speechApiKey"), L("语音API密钥", "Speech API Key"), baseKeyHint));
        l->addWidget(
            paramEditor(QStringLiteral("speechModelParams"), L("语音模型参数", "Speech Model Parameters"), paramsHint));
        v->addWidget(section(QStringLiteral("speech"),
                             modelRow(QStringLiteral("speechModel"), L("语音模型", "Speech Model")), w));
    }
    {
        auto [w, l] = body();
        l->addWidget(textField(QStringLiteral("imageApiUrl"), L("生图API URL", "Image API URL")));
        l->addWidget(textField(QStringLiteral("imageApiKey"), L("生图API密钥", "Image API Key"), baseKeyHint));
        l->addWidget(
            paramEditor(QStringLiteral("imageModelParams"), L("生图模型参数", "Image Model Parameters"), paramsHint));
        v->addWidget(
            section(QStringLiteral("image"), modelRow(QStringLiteral("imageModel"), L("生图模型", "Image Model")), w));
    }
    {
        auto [w, l] = body();
        l->addWidget(specSelector(QStringLiteral("visionApiSpec"), L("视觉API规范", "Vision API Specification")));
        l->addWidget(textField(QStringLiteral("visionApiUrl"), L("视觉API地址", "Vision API URL")));
        l->addWidget(textField(QStringLiteral("visionApiKey"), L("视觉API密钥", "Vision API key"),
                               L("输入视觉API密钥", "Input Vision API key")));
        v->addWidget(section(QStringLiteral("vision"),
                             modelRow(QStringLiteral("visionModel"), L("视觉模型", "Vision model")), w));
    }
    {
        auto [w, l] = body();
        l->addWidget(textField(QStringLiteral("asrApiUrl"), L("语音识别API URL", "ASR API URL")));
        l->addWidget(textField(QStringLiteral("asrApiKey"), L("语音识别API密钥", "ASR API Key"), baseKeyHint));
        l->addWidget(
            paramEditor(QStringLiteral("asrModelParams"), L("语音识别模型参数", "ASR Model Parameters"), paramsHint));
        v->addWidget(
            section(QStringLiteral("asr"), modelRow(QStringLiteral("asrModel"), L("语音识别模型", "ASR Model")), w));
    }
    // Temperature.
    auto *tempTitle = new QHBoxLayout();
    tempTitle->addWidget(new QLabel(L("温度控制", "Temperature Control")), 1);
    m_temperatureSwitch = new QCheckBox();
    m_temperatureSwitch->setObjectName(QStringLiteral("TemperatureSwitch"));
    m_temperatureSwitch->setChecked(m_enableTemperature);
    tempTitle->addWidget(m_temperatureSwitch);
    v->addLayout(tempTitle);
    m_temperatureRow = new QWidget();
    auto *tempRow = new QHBoxLayout(m_temperatureRow);
    tempRow->setContentsMargins(0, 0, 0, 0);
    // The slider reports a number, which is stored as text with one decimal: 0.73 becomes "0.7".
    // setField leads back to refreshTemperature, so slider and label both show the rounded value.
    m_slider = new EnhancedSlider(
        SliderOptions::temperature(
            0, [this](double value) { setField(QStringLiteral("temperature"), QString::number(value, 'f', 1)); }),
        m_temperatureRow);
    tempRow->addWidget(m_slider, 1);
    m_temperatureText = new QLabel(m_temperatureRow);
    m_temperatureText->setObjectName(QStringLiteral("TemperatureText"));
    tempRow->addWidget(m_temperatureText);
    v->addWidget(m_temperatureRow);
    connect(m_temperatureSwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_enableTemperature = on;
        refreshTemperature();
    });
    // Runs after slider, label and row exist and the row has been added to the layout, since it
    // sets the row's visibility and a row without a parent would appear as a separate window.
    refreshTemperature();
    v->addWidget(paramEditor(
        QStringLiteral("chatModelParams"), L("对话模型参数", "Chat Model Parameters"),
        L("使用query格式，如: max_tokens=4096&top_p=0.9", "Use query format, e.g.: max_tokens=4096&top_p=0.9"),
        L("此参数仅对OpenAI规范接口有效", "This parameter is only valid for OpenAI specification interfaces")));
    TextareaWithFullScreen::Options po;
    po.labelText = L("API提示词", "API System Prompt");
    po.hintText = L("使用本API时会生效的系统提示词，将在全局系统提示词之后添加",
                    "The system prompt that will be added after the global system prompt when using this API");
    po.maxLines = 5;
    po.onChanged = [this](const QString &t) { m_fields["apiSystemPrompt"] = fromQString(t); };
    m_prompt = new TextareaWithFullScreen(po);
    m_prompt->setText(field(QStringLiteral("apiSystemPrompt")));
    v->addWidget(m_prompt);
    auto *templates = new QHBoxLayout();
    for (const ApiPromptTemplate &t : apiPromptTemplatesEN()) {
        auto *button = new QPushButton(t.label);
        button->setObjectName(QStringLiteral("PromptTemplate_") + t.id);
        const QString text = t.text;
        // A template replaces the whole prompt and is not appended to it. The slot holds its own
        // copy of the text, and setField is used so that the editor shows the new prompt.
        connect(button, &QPushButton::clicked, this, [this, text] { setField(QStringLiteral("apiSystemPrompt"), text); });
        templates->addWidget(button);
    }
    templates->addStretch(1);
    v->addLayout(templates);
    return advanced;
}

// Text that is not a number, an empty one included, puts the slider at 0.0 while the label still
// shows the stored text. Switching temperature off only hides the row; the value stays in m_fields
// and comes back when it is switched on.
void ApiConfigDialog::refreshTemperature() {
    if (!m_slider) return;
    bool ok = false;
    const double value = field(QStringLiteral("temperature")).toDouble(&ok);
    m_slider->setValue(ok ? value : 0.0, field(QStringLiteral("temperature")));
    m_temperatureText->setText(field(QStringLiteral("temperature")));
    m_temperatureRow->setVisible(m_enableTemperature);
}

// An empty key is accepted when keyOptional allows it for the current base URL. The verdict
// therefore changes with the address as well as with the key.
bool ApiConfigDialog::keyAccepted() const {
    return !field(QStringLiteral("apiKey")).isEmpty() ||
           ApiConfigExchange::keyOptional(field(QStringLiteral("apiBaseUrl")));
}

// Updates what is derived from several fields at once. The model list can be requested once the
// key is accepted and both address and protocol are filled. Errors are rechecked here because an
// edit in one field can settle the message under another.
void ApiConfigDialog::refreshDependent() {
    if (m_modelListButton)
        m_modelListButton->setVisible(keyAccepted() && !field(QStringLiteral("apiBaseUrl")).isEmpty() &&
                                      !field(QStringLiteral("apiSpec")).isEmpty());
    refreshKeyApply();
    refreshModelLists();
    recheckShownErrors();
}

// The button appears only if the chosen preset has a link. A preset without its own wording gets
// the general label.
void ApiConfigDialog::refreshKeyApply() {
    if (!m_keyApply) return;
    const bool show = m_preset.is_object() && !str(m_preset, "keyApplyUrl").isEmpty();
    m_keyApply->setVisible(show);
    if (show) {
        const QString text = str(m_preset, "keyApplyText");
        m_keyApply->setText(text.isEmpty() ? L("申请", "Apply") : text);
    }
}

// Both lists are sent together to each model field, so a newly chosen preset does not displace the
// fetched models, nor the other way round. Without a preset its list is empty.
void ApiConfigDialog::refreshModelLists() {
    const QStringList presetModels = m_preset.is_object() ? stringList(m_preset, "models") : QStringList();
    for (ModelTextField *model : std::as_const(m_modelFields)) model->setLists(m_fetchedModels, presetModels);
}

void ApiConfigDialog::clearErrors() {
    for (QLabel *label : std::as_const(m_errors)) {
        label->clear();
        label->hide();
    }
}

// Gives the message currently shown under a field, or an empty string if none is shown or the key
// has no label.
QString ApiConfigDialog::fieldError(const QString &key) const {
    QLabel *label = m_errors.value(key);
    return label && !label->isHidden() ? label->text() : QString();
}

// Builds the complete state in one comparable form. hasUnsavedChanges compares two such values, so
// whatever a user can edit has to be included here, or a change to it would be lost on closing
// without a question.
Json ApiConfigDialog::editedValues() const {
    Json values = m_fields;
    values["enableTemperature"] = m_enableTemperature ? "true" : "false";
    values["agentMode"] = m_agentMode ? "true" : "false";
    values["regexEnabled"] = m_regexEnabled ? "true" : "false";
    Json rules = Json::array();
    for (const RegexScript &r : m_rules) rules.push_back(r.toJson());
    values["rules"] = std::move(rules);
    return values;
}

// Compares contents and not a record of edits: a name changed from "a" to "ab" and back to "a"
// counts as unchanged.
bool ApiConfigDialog::hasUnsavedChanges() const { return editedValues() != m_handedOver; }

// The way out for the close button and the Escape key. Without changes it closes at once;
// otherwise the closing is left to the answer in confirmClose.
void ApiConfigDialog::requestClose() {
    if (!hasUnsavedChanges()) {
        reject();
        return;
    }
    fireAndForget(confirmClose());
}

// The dialog may be destroyed while the question is open, and the coroutine would then resume with
// a dangling this. The QPointer turns null in that case, and it is tested before reject is called.
QCoro::Task<> ApiConfigDialog::confirmClose() {
    QPointer<ApiConfigDialog> self(this);
    const bool discard = co_await DialogAwait::ask(
        this, QStringLiteral("ApiConfigDiscard"), L("放弃更改？", "Discard changes?"),
        L("此配置的更改尚未保存，关闭后将丢失。", "The changes to this configuration are not saved; closing loses them."),
        L("继续编辑", "Keep editing"), L("放弃", "Discard"));
    if (!discard || !self) co_return;
    self->reject();
}

// QDialog by itself rejects on Escape, which would skip the question about unsaved changes. Plain
// Escape is therefore taken here, and other keys go on to QDialog.
void ApiConfigDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        requestClose();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Saves without checking anything; handleSubmit and autoSaveConfig do their checks beforehand. The
// rules are taken out of the values because the session expects them as a separate argument.
Json ApiConfigDialog::saveConfig(bool closeDialog, bool showToast) {
    Json values = editedValues();
    Json rules = values["rules"];
    // Kept with the rules still inside, as hasUnsavedChanges compares against that form. Since the
    // copy is made before the callback runs, an edit made during the callback still counts as
    // unsaved.
    const Json handed = values;
    values.erase("rules");
    const Json record = m_session.save(values, rules);
    // The callback may delete this dialog. If it did, no member may be touched any more, and only
    // the local record is returned.
    QPointer<ApiConfigDialog> self(this);
    if (m_onSave) m_onSave(record);
    if (!self) return record;
    m_handedOver = handed;
    if (showToast) ToastUtils::showInfo(L("配置保存成功", "Configuration saved successfully"));
    if (closeDialog) accept();
    return record;
}

// Returns the message for a field, or an empty string if it is in order or has no check. It
// changes nothing, so it serves both the submit and the recheck while typing.
QString ApiConfigDialog::checkField(const QString &key) const {
    // Checks test the text as typed, before trimming.
    if (key == QLatin1String("name") && field(key).isEmpty()) return L("请输入名称", "Please enter name");
    if (key == QLatin1String("apiSpec") && field(key).isEmpty()) return L("请选择API规范", "Please select API spec");
    if (key == QLatin1String("apiKey") && !keyAccepted()) return L("请输入API密钥", "Please enter API key");
    if (key == QLatin1String("apiBaseUrl")) {
        if (field(key).isEmpty()) return L("请输入API基础URL", "Please enter API base URL");
        if (!baseUrlAccepted())
            return L("请输入以 http:// 或 https:// 开头的有效地址",
                     "Please enter a valid address starting with http:// or https://");
    }
    if (key == QLatin1String("chatModel") && field(key).isEmpty())
        return L("请输入对话模型", "Please enter chat model");
    for (const QString &spec : {QStringLiteral("summaryApiSpec"), QStringLiteral("visionApiSpec")}) {
        if (key != spec) continue;
        const QString section = spec == QLatin1String("summaryApiSpec") ? QStringLiteral("summary")
                                                                        : QStringLiteral("vision");
        // A protocol selector is required only while it can be seen: the advanced part must be
        // unfolded and the section open. Otherwise an empty value does not block saving.
        if (advancedOpen() && sectionOpen(section) && field(spec).isEmpty())
            return L("请选择API规范", "Please select API spec");
    }
    return {};
}

void ApiConfigDialog::recheckShownErrors() {
    for (auto it = m_errors.cbegin(); it != m_errors.cend(); ++it) {
        if (it.value()->isHidden()) continue;
        const QString message = checkField(it.key());
        if (!message.isEmpty()) {
            it.value()->setText(message);
            continue;
        }
        it.value()->clear();
        it.value()->hide();
    }
}

// Goes through the whole list without stopping at the first problem, so that the messages appear
// together. A failed check blocks saving even if no label is registered for its key.
bool ApiConfigDialog::handleSubmit() {
    clearErrors();
    bool ok = true;
    for (const QString &key :
         {QStringLiteral("name"), QStringLiteral("apiSpec"), QStringLiteral("apiKey"), QStringLiteral("apiBaseUrl"),
          QStringLiteral("chatModel"), QStringLiteral("summaryApiSpec"), QStringLiteral("visionApiSpec")}) {
        const QString message = checkField(key);
        if (message.isEmpty()) continue;
        if (QLabel *label = m_errors.value(key)) {
            label->setText(message);
            label->show();
        }
        ok = false;
    }
    if (!ok) return false;
    // Closes on success and shows no toast. The dialog may be gone after this call, so nothing of
    // it is used afterwards.
    saveConfig(true, false);
    return true;
}

bool ApiConfigDialog::baseUrlAccepted() const {
    // Requests go only to http and https addresses with a host.
    return Http::isAllowedUrl(QUrl(field(QStringLiteral("apiBaseUrl")).trimmed(), QUrl::StrictMode));
}

// Returns false silently when the state is not fit for saving, as it runs without a press on Save.
// Its conditions differ from handleSubmit: a name or key of spaces counts as missing here, while
// the chat model is not asked for and an empty base URL is not refused by itself.
bool ApiConfigDialog::autoSaveConfig() {
    if (field(QStringLiteral("name")).trimmed().isEmpty()) return false;
    if (!field(QStringLiteral("apiBaseUrl")).trimmed().isEmpty() && !baseUrlAccepted()) return false;
    if (field(QStringLiteral("apiKey")).trimmed().isEmpty() &&
        !ApiConfigExchange::keyOptional(field(QStringLiteral("apiBaseUrl"))))
        return false;
    saveConfig(false, true);
    return true;
}

// Opens one picker at a time; a further request while m_providerDialog is set does nothing. This
// also covers a click that follows a long press on the provider button.
void ApiConfigDialog::showProviderList(bool showAll) {
    if (m_providerDialog) return;
    const DialogFrame::Frame frame = DialogFrame::make(this, {.name = QStringLiteral("ProviderPicker"),
                                                              .title = L("选择服务商", "Select Provider"),
                                                              .headingPt = 16,
                                                              .headingWeight = 400,
                                                              .onOpener = true});
    QDialog *dialog = frame.dialog;
    QVBoxLayout *column = frame.column;
    auto *list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("ProviderList"));
    const std::vector<Json> presets = showAll ? ApiProvider::providers() : ApiProvider::shortList();
    for (const Json &preset : presets) {
        auto *item = new QListWidgetItem(
            str(preset, "name") + QLatin1Char('\n') + str(preset, "apiSpec") + L("API规范", "API Specification"), list);
        // The item carries just the preset's id, which is looked up again on click. If the lookup
        // finds nothing, the picker closes and the form stays unchanged.
        item->setData(Qt::UserRole, str(preset, "id"));
    }
    connect(list, &QListWidget::itemClicked, this, [this, dialog](QListWidgetItem *item) {
        if (const Json *preset = ApiProvider::find(item->data(Qt::UserRole).toString())) choosePreset(*preset);
        dialog->accept();
    });
    column->addWidget(list);
    dialog->resize(360, 480);
    m_providerDialog = dialog;
    DialogAwait::open(frame.dialog);
}

// The preset is kept after its values are applied, because the key link and the suggested models
// are read from it later. As with an import, the widgets are refreshed key by key and the
// dependent parts once at the end.
void ApiConfigDialog::choosePreset(const Json &preset) {
    m_preset = preset;
    ApiConfigExchange::applyPreset(m_fields, preset);
    for (const QString &key : ApiConfigExchange::presetKeys()) refreshWidget(key);
    refreshDependent();
}

void ApiConfigDialog::launchUrl(const QString &url) {
    if (!UrlLauncher::instance().open(QUrl(url)) && !m_closed)
        ToastUtils::showError(L("无法打开链接", "Failed to open link"));
}

void ApiConfigDialog::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    // A resize can arrive before the button has been created. Otherwise it is placed 16 from the
    // right and bottom edges: in a dialog of 800 by 600 the button, 56 wide and high, goes to
    // (728, 528).
    if (m_fab) {
        m_fab->move(width() - m_fab->width() - 16, height() - m_fab->height() - 16);
        m_fab->raise();
    }
}

// Adds the long press and the right click to the three buttons that install this filter. Left
// presses and releases are only observed and then passed on, so the normal clicked signal still
// follows.
bool ApiConfigDialog::eventFilter(QObject *watched, QEvent *event) {
    const bool target = watched == m_fab || watched == m_testButton ||
                        watched->objectName() == QLatin1String("ProvidersButton");
    if (target) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::RightButton) {
                // The desktop's long press: every preset.
                showProviderList(true);
                // Returning true consumes the right press, so the button does not see it and no
                // timer is started.
                return true;
            }
            // Clears the mark from an earlier long press whose click never arrived, as it would
            // otherwise swallow the next ordinary click on that button.
            m_longPressTarget = nullptr;
            m_pressed = watched;
            m_longPress.start();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // Released before the 500 ms are over, so the timer does not fire and the press
            // remains an ordinary click.
            m_longPress.stop();
        }
    }
    return QDialog::eventFilter(watched, event);
}
