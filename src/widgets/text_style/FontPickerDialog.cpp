/*
 * Lets the user settle on one font name and returns it as a string, with "Default" standing for no
 * particular font. The three pages share m_previewFont as the candidate: choosing, typing or
 * resetting changes it, and confirm copies it to m_result. rebuild brings the mode buttons, the
 * current page and the preview in line with that state, while manual edits refresh the preview
 * alone. Adding and deleting custom fonts run as coroutines that may outlast the dialog, so they
 * check that it still exists before touching it.
 */
#include "widgets/text_style/FontPickerDialog.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "services/fonts/FontManagerService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/text_style/FontValue.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const char *const kSample = "The quick brown fox jumps over the lazy dog. 快速的棕色狐狸跳过懒惰的狗。1234567890";
} // namespace

// The preview font and the custom list are read from m_options, not from the moved-from parameter.
// This relies on m_options being declared before them in the class, since members are initialised
// in declaration order.
FontPickerDialog::FontPickerDialog(Options options, QWidget *parent)
    : QDialog(parent), m_options(std::move(options)), m_previewFont(m_options.currentFont),
      m_localCustomFonts(m_options.customFonts) {
    setObjectName(QStringLiteral("FontPickerDialog"));
    setWindowTitle(m_options.title);
    // buildPresetList calls displayName without checking it, so an empty one must be filled in
    // before the first rebuild.
    if (!m_options.displayName)
        m_options.displayName = [](const QString &v, const QString &d) { return FontValue::displayName(v, d); };
    auto *column = new QVBoxLayout(this);

    auto *bar = new QHBoxLayout();
    QToolButton *close = AppIcons::toolButton(this, QStringLiteral("FontPickerClose"), QStringLiteral("x"),
                                              AppTheme::colors().onSurface, L("关闭", "Close"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    bar->addWidget(close);
    auto *title = new QLabel(m_options.title, this);
    title->setStyleSheet(QStringLiteral("font-size: 16pt;"));
    bar->addWidget(title, 1);
    QToolButton *refresh = AppIcons::toolButton(this, QStringLiteral("FontPickerRefresh"), QStringLiteral("refresh-cw"),
                                                AppTheme::colors().onSurface, L("重置为默认", "Reset to default"));
    connect(refresh, &QToolButton::clicked, this, [this] { resetNow(); });
    bar->addWidget(refresh);
    column->addLayout(bar);

    auto *modes = new QHBoxLayout();
    // The order of the names must match the Mode values and the order in which pages are added to
    // m_content, because the index i serves as mode, button position and page index.
    const QString modeNames[] = {L("预设", "Preset"), L("输入", "Manual"), L("自定义", "Custom")};
    const char *objectNames[] = {"FontModePreset", "FontModeManual", "FontModeCustom"};
    for (int i = 0; i < 3; ++i) {
        auto *b = new QPushButton(modeNames[i], this);
        b->setObjectName(QString::fromLatin1(objectNames[i]));
        b->setCheckable(true);
        // Push buttons in a QDialog are auto-default, so Enter in the manual field could otherwise
        // click one of them.
        b->setAutoDefault(false);
        b->setStyleSheet(QStringLiteral("QPushButton:checked { background: %1; color: %2; }")
                             .arg(AppTheme::colors().primary.name(), AppTheme::colors().onPrimary.name()));
        connect(b, &QPushButton::clicked, this, [this, i] { setInputMode(i); });
        modes->addWidget(b);
        m_modeButtons << b;
    }
    column->addLayout(modes);

    m_content = new QStackedWidget(this);
    // Preset.
    auto *presetPage = new QWidget(m_content);
    auto *presetColumn = new QVBoxLayout(presetPage);
    presetColumn->setContentsMargins(0, 0, 0, 0);
    // While fonts are loading no list is created and m_presetList stays null, which
    // buildPresetList checks for. The choice is made once, at construction.
    if (m_options.isLoadingFonts) {
        auto *loading = new QLabel(L("正在加载字体…", "Loading fonts…"), presetPage);
        loading->setObjectName(QStringLiteral("FontListLoading"));
        loading->setAlignment(Qt::AlignCenter);
        presetColumn->addWidget(loading);
    } else {
        m_presetList = new QListWidget(presetPage);
        m_presetList->setObjectName(QStringLiteral("PresetFontList"));
        // Both signals are connected so that a click and keyboard activation each choose the font.
        // toString yields a separate string before choose runs, which matters because the rebuild
        // deletes the item.
        connect(m_presetList, &QListWidget::itemClicked, this,
                [this](QListWidgetItem *item) { choose(item->data(Qt::UserRole).toString()); });
        connect(m_presetList, &QListWidget::itemActivated, this,
                [this](QListWidgetItem *item) { choose(item->data(Qt::UserRole).toString()); });
        presetColumn->addWidget(m_presetList);
    }
    m_content->addWidget(presetPage);
    // Manual.
    auto *manualPage = new QWidget(m_content);
    auto *manualColumn = new QVBoxLayout(manualPage);
    auto *fieldLabel = new QLabel(L("字体名称", "Font Name"), manualPage);
    manualColumn->addWidget(fieldLabel);
    auto *fieldRow = new QHBoxLayout();
    m_manualField = new QLineEdit(manualPage);
    m_manualField->setObjectName(QStringLiteral("ManualFontField"));
    m_manualField->setPlaceholderText(
        L("输入字体名称，如: Arial, 微软雅黑, etc.", "Enter font name, e.g.: Arial, Microsoft YaHei, etc."));
    fieldLabel->setBuddy(m_manualField);
    connect(m_manualField, &QLineEdit::textEdited, this, [this](const QString &t) { setManualText(t); });
    fieldRow->addWidget(m_manualField, 1);
    QToolButton *clear = AppIcons::toolButton(manualPage, QStringLiteral("ManualFontClear"), QStringLiteral("x-circle"),
                                              AppTheme::colors().onSurface, L("清除", "Clear"));
    // Clearing the field in code does not emit textEdited, so setManualText is not called and the
    // preview font has to be set here.
    connect(clear, &QToolButton::clicked, this, [this] {
        m_manualField->clear();
        m_previewFont = QStringLiteral("Default");
        refreshPreview();
    });
    fieldRow->addWidget(clear);
    manualColumn->addLayout(fieldRow);
    auto *note = new QLabel(L("提示：输入准确的字体名称，如果字体不存在将显示为默认字体",
                              "Hint: Enter the exact font name. If the font doesn't exist, it will display as the "
                              "default font"),
                            manualPage);
    note->setWordWrap(true);
    manualColumn->addWidget(note);
    auto *chips = new QHBoxLayout();
    for (const char *name :
         {"微软雅黑", "PingFang SC", "Helvetica Neue", "Arial", "Times New Roman", "Georgia", "Courier New"}) {
        auto *chip = new QPushButton(QString::fromUtf8(name), manualPage);
        chip->setObjectName(QStringLiteral("ManualFontChip"));
        chip->setAutoDefault(false);
        // Captured by value, since the handler runs long after the loop variable is gone.
        const QString font = QString::fromUtf8(name);
        connect(chip, &QPushButton::clicked, this, [this, font] {
            m_manualField->setText(font);
            m_previewFont = font;
            refreshPreview();
        });
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    manualColumn->addLayout(chips);
    manualColumn->addStretch(1);
    m_content->addWidget(manualPage);
    // Custom.
    auto *customScroll = new QScrollArea(m_content);
    customScroll->setWidgetResizable(true);
    m_customPage = new QWidget(customScroll);
    auto *customColumn = new QVBoxLayout(m_customPage);
    auto *add = new QPushButton(AppIcons::feather(QStringLiteral("plus"), AppTheme::colors().onPrimary),
                                L("添加字体", "Add Font"), m_customPage);
    add->setObjectName(QStringLiteral("AddFontButton"));
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, [this] { fireAndForget(addCustomFont()); });
    customColumn->addWidget(add);
    // The rows get a layout of their own so that buildCustomList can empty it without removing the
    // Add button or the stretch below.
    m_customRows = new QVBoxLayout();
    customColumn->addLayout(m_customRows);
    customColumn->addStretch(1);
    customScroll->setWidget(m_customPage);
    m_content->addWidget(customScroll);
    column->addWidget(m_content, 2);

    column->addWidget(new QLabel(L("字体预览", "Font Preview"), this));
    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("FontPreview"));
    m_preview->setWordWrap(true);
    m_preview->setTextFormat(Qt::PlainText);
    m_preview->setText(QString::fromUtf8(kSample));
    m_preview->setMinimumHeight(60);
    m_preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_preview->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 8px; padding: 8px; }")
                                 .arg(AppTheme::colors().outlineVariant.name()));
    column->addWidget(m_preview, 1);

    auto *bottom = new QHBoxLayout();
    auto *resetButton = new QPushButton(L("重置默认", "Reset to default"), this);
    resetButton->setObjectName(QStringLiteral("FontResetDefault"));
    auto *cancel = new QPushButton(L("取消", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("FontCancel"));
    auto *ok = new QPushButton(L("确定", "Confirm"), this);
    ok->setObjectName(QStringLiteral("FontConfirm"));
    for (QPushButton *b : {resetButton, cancel, ok}) b->setAutoDefault(false);
    connect(resetButton, &QPushButton::clicked, this, [this] { resetAndClose(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, [this] { confirm(); });
    bottom->addWidget(resetButton);
    bottom->addStretch(1);
    bottom->addWidget(cancel);
    bottom->addWidget(ok);
    column->addLayout(bottom);

    if (parent) resize(parent->window()->size());
    // Must come last: it selects the starting page, fills the list and sets the preview's font, so
    // those widgets have to exist by now.
    rebuild();
}

QCoro::Task<std::optional<QString>> FontPickerDialog::pick(QWidget *context, Options options) {
    QPointer<FontPickerDialog> dialog = new FontPickerDialog(std::move(options), context ? context->window() : nullptr);
    co_await DialogAwait::show(dialog.data());
    // If the dialog was destroyed while it was open, the pointer is null and the caller gets no
    // value, the same as after Cancel.
    if (!dialog) co_return std::nullopt;
    co_return dialog->result();
}

// Entering Manual carries the candidate over into the field, whereas entering Preset or Custom
// drops it for the font the dialog was opened with. For example, with currentFont "Georgia",
// choosing "Arial" and switching to Manual shows "Arial" in the field; going on to Custom puts the
// candidate back to "Georgia".
void FontPickerDialog::setInputMode(int mode) {
    m_inputMode = mode;
    if (mode == Manual) {
        // "Default" is a marker and not a name to edit, so it appears as an empty field.
        m_manualField->setText(m_previewFont == QLatin1String("Default") ? QString() : m_previewFont);
    } else {
        m_previewFont = m_options.currentFont;
    }
    rebuild();
}

void FontPickerDialog::choose(const QString &font) {
    m_previewFont = font;
    // A full rebuild is needed, not just a new preview, because the bold entry in the list has to
    // move to the chosen font.
    rebuild();
}

void FontPickerDialog::setManualText(const QString &text) {
    const QString trimmed = text.trimmed();
    // Blank input means the default font. The trimmed text goes to the preview only; the field
    // keeps what was typed.
    m_previewFont = trimmed.isEmpty() ? QStringLiteral("Default") : trimmed;
    refreshPreview();
}

// m_result stays empty here, so cancelling afterwards still returns no value even though the reset
// callback has already run.
void FontPickerDialog::resetNow() {
    if (m_options.onReset) m_options.onReset(QStringLiteral("Default"));
    m_previewFont = QStringLiteral("Default");
    rebuild();
}

void FontPickerDialog::resetAndClose() {
    if (m_options.onReset) m_options.onReset(QStringLiteral("Default"));
    // Unlike Cancel, this closes with a value, so the caller gets "Default" in addition to the
    // callback.
    m_result = QStringLiteral("Default");
    accept();
}

void FontPickerDialog::confirm() {
    // The candidate is empty when the dialog was opened with an empty currentFont and nothing was
    // picked; the caller then receives "Default".
    m_result = m_previewFont.isEmpty() ? QStringLiteral("Default") : m_previewFont;
    accept();
}

// Compares the raw font values, not the display names.
bool FontPickerDialog::isSelected(const QString &font) const {
    return font == (m_previewFont.isEmpty() ? m_options.currentFont : m_previewFont);
}

void FontPickerDialog::rebuild() {
    for (int i = 0; i < m_modeButtons.size(); ++i) m_modeButtons[i]->setChecked(i == m_inputMode);
    m_content->setCurrentIndex(m_inputMode);
    // Only the visible page is refilled. The others catch up when setInputMode switches to them
    // and rebuilds.
    if (m_inputMode == Preset) buildPresetList();
    if (m_inputMode == Custom) buildCustomList();
    refreshPreview();
}

void FontPickerDialog::buildPresetList() {
    if (!m_presetList) return;
    // clear below empties the list and loses the scroll position, so it is saved first and put
    // back at the end. Otherwise choosing a font far down would jump the list to the top.
    const int scroll = m_presetList->verticalScrollBar() ? m_presetList->verticalScrollBar()->value() : 0;
    m_presetList->clear();
    for (const QString &font : m_options.availableFonts) {
        auto *item = new QListWidgetItem(m_options.displayName(font, QStringLiteral("Default")), m_presetList);
        // The item shows the display name, while the raw value kept here is what the click
        // handlers pass to choose.
        item->setData(Qt::UserRole, font);
        QFont f = FontValue::fontFor(font, m_presetList->font());
        f.setBold(isSelected(font));
        item->setFont(f);
    }
    if (m_presetList->verticalScrollBar()) m_presetList->verticalScrollBar()->setValue(scroll);
}

void FontPickerDialog::buildCustomList() {
    // takeAt hands over ownership of the layout item and returns null once the layout is empty,
    // which ends the loop. The widget is removed with deleteLater because the rebuild may come
    // from a click on that very row, whose signal is still being delivered.
    while (QLayoutItem *item = m_customRows->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (m_localCustomFonts.isEmpty()) {
        auto *empty = new QWidget(m_customPage);
        empty->setObjectName(QStringLiteral("NoCustomFonts"));
        auto *v = new QVBoxLayout(empty);
        auto *icon = new QLabel(empty);
        icon->setPixmap(AppIcons::feather(QStringLiteral("type"), AppTheme::colors().onSurfaceVariant, 48).pixmap(48));
        icon->setAlignment(Qt::AlignCenter);
        v->addWidget(icon);
        for (const QString &t : {L("暂无自定义字体", "No custom fonts"),
                                 L("点击上方按钮添加字体文件", "Click the button above to add font files")}) {
            auto *l = new QLabel(t, empty);
            l->setAlignment(Qt::AlignCenter);
            v->addWidget(l);
        }
        m_customRows->addWidget(empty);
        // The placeholder stands in for the rows, so nothing more is built.
        return;
    }
    FontManagerService &fonts = FontManagerService::instance();
    for (const QString &family : m_localCustomFonts) {
        auto *row = new QPushButton(m_customPage);
        row->setObjectName(QStringLiteral("CustomFontRow"));
        row->setProperty("family", family);
        row->setAutoDefault(false);
        row->setMinimumHeight(56);
        auto *h = new QHBoxLayout(row);
        auto *texts = new QVBoxLayout();
        auto *name = new QLabel(fonts.getFontDisplayName(family), row);
        QFont f = FontValue::fontFor(family, name->font());
        f.setBold(isSelected(family));
        name->setFont(f);
        // The labels lie on top of the row button and would take the mouse events; letting them
        // through makes a click on the text count as a click on the row.
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(name);
        auto *sub = new QLabel(family, row);
        sub->setStyleSheet(QStringLiteral("font-size: 10pt;"));
        sub->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(sub);
        h->addLayout(texts, 1);
        QToolButton *remove = AppIcons::toolButton(row, QStringLiteral("DeleteFont"), QStringLiteral("x"),
                                                   AppTheme::colors().onSurface, L("删除字体", "Delete Font"));
        remove->setProperty("family", family);
        // The handler holds its own copy of the name, as m_localCustomFonts may be replaced while
        // the button exists. The button receives its own clicks, so deleting a font does not also
        // choose it.
        connect(remove, &QToolButton::clicked, this, [this, family] { fireAndForget(deleteCustomFont(family)); });
        h->addWidget(remove);
        connect(row, &QPushButton::clicked, this, [this, family] { choose(family); });
        m_customRows->addWidget(row);
    }
}

void FontPickerDialog::refreshPreview() {
    // Starts from the dialog's own font and fixes the size, so fonts are compared at the same 14
    // points.
    QFont f = FontValue::fontFor(m_previewFont, font());
    f.setPointSize(14);
    m_preview->setFont(f);
}

QCoro::Task<> FontPickerDialog::addCustomFont() {
    // The coroutine is started without anyone waiting for it, and the dialog may be closed and
    // destroyed while the file is being picked. The pointer is checked after the wait, before any
    // member is used.
    QPointer<FontPickerDialog> self(this);
    try {
        const bool added = co_await FontManagerService::instance().pickAndAddFont(this);
        if (!self) co_return;
        if (added) {
            if (m_options.reloadCustomFonts) m_options.reloadCustomFonts();
            // The list is read again from the service, since m_options.customFonts still holds
            // what the dialog was opened with.
            m_localCustomFonts = FontManagerService::instance().getCustomFonts();
            rebuild();
            ToastUtils::showInfo(L("字体添加成功", "Font added successfully"));
        } else {
            ToastUtils::showWarning(L("选择字体被取消", "Font selection cancelled"));
        }
    } catch (const std::exception &) {
        // Uses no member, so it is valid even if the dialog was gone when the exception arrived.
        // The exception ends here and the lists stay as they were.
        ToastUtils::showError(L("添加字体时出错", "Error adding font"));
    }
}

// The name is taken by value so that the coroutine keeps it across its waits, even if the row it
// came from is rebuilt meanwhile.
QCoro::Task<> FontPickerDialog::deleteCustomFont(QString family) {
    QPointer<FontPickerDialog> self(this);
    const QString quoted = QStringLiteral("\"") + family + QStringLiteral("\"");
    QDialog *question = DialogAwait::makeQuestion(
        this, QStringLiteral("DeleteFontDialog"), L("确认删除字体", "Confirm Delete Font"),
        L(QStringLiteral("确定要删除字体 ") + quoted + QStringLiteral(" 吗？此操作不可撤销。"),
          QStringLiteral("Are you sure you want to delete the font ") + quoted +
              QStringLiteral("? This cannot be undone.")),
        L("取消", "Cancel"), L("删除", "Delete"));
    if (auto *yes = question->findChild<QPushButton *>(QStringLiteral("DeleteFontDialogYes")))
        yes->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().error.name()));
    const int answer = co_await DialogAwait::show(question);
    // Goes on only if the page still exists and the question was accepted; closing the question by
    // other means leaves the font in place.
    if (!self || answer != QDialog::Accepted) co_return;
    try {
        const bool deleted = co_await FontManagerService::instance().deleteCustomFont(family);
        if (!self) co_return;
        if (deleted) {
            if (m_options.reloadCustomFonts) m_options.reloadCustomFonts();
            m_localCustomFonts = FontManagerService::instance().getCustomFonts();
            // A deleted font must not remain the candidate, or Confirm would return a family that
            // no longer exists. If another font is under preview, it is kept.
            if (m_previewFont == family) m_previewFont = QStringLiteral("Default");
            rebuild();
            ToastUtils::showInfo(L("字体删除成功", "Font deleted successfully"));
        } else {
            ToastUtils::showError(L("字体删除失败", "Font delete failed"));
        }
    } catch (const std::exception &) {
        ToastUtils::showError(L("删除字体时出错", "Error deleting font"));
    }
}
