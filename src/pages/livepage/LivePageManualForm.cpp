/*
 * Builds the form's widgets in one scrolling column and moves their contents in and out as one
 * LivePageFields value. The constructor creates the widgets without visible text, and
 * retranslate() fills the text in, at the end of construction and again on a language change.
 * Button clicks leave as signals and change nothing here; whoever listens reads fields(), calls
 * setFields() and reports a running save through setSaving(). The saving state is kept in the form
 * because the Save text depends on it as well as on the language.
 */
#include "pages/livepage/LivePageManualForm.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/theme/AppTheme.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Adds an empty caption with a line edit below it. The caption goes back through the reference
// parameter, so the caller's member points at it and retranslate() can set its text later.
QLineEdit *lineField(QVBoxLayout *column, QWidget *parent, const QString &name, QLabel *&caption) {
    caption = FormScreen::caption(QString(), parent);
    column->addWidget(caption);
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    column->addWidget(field);
    return field;
}

// Needs no separate caption: label and hint start empty, and retranslate() sets both through
// setLabelAndHint().
TextareaWithFullScreen *area(QVBoxLayout *column, QWidget *parent, const QString &name, int lines) {
    auto *field = new TextareaWithFullScreen(TextareaWithFullScreen::Options::of(QString(), QString(), lines), parent);
    field->setObjectName(name);
    column->addWidget(field);
    return field;
}

} // namespace

LivePageManualForm::LivePageManualForm(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LivePageManualTab"));
    const auto &colors = AppTheme::colors();
    FormScreen::Body body = FormScreen::scrollPage(this, 8, QStringLiteral("LivePageManualScroll"));
    QVBoxLayout *c = body.column;
    QWidget *w = body.widget;
    m_name = lineField(c, w, QStringLiteral("LivePageName"), m_nameCaption);
    m_slug = lineField(c, w, QStringLiteral("LivePageSlug"), m_slugCaption);
    m_slugHelp = new QLabel(w);
    m_slugHelp->setWordWrap(true);
    m_slugHelp->setStyleSheet(QStringLiteral("font-size: 9pt; color: %1;").arg(colors.onSurfaceVariant.name()));
    c->addWidget(m_slugHelp);
    m_icon = lineField(c, w, QStringLiteral("LivePageIcon"), m_iconCaption);
    m_showIcon = new QCheckBox(w);
    m_showIcon->setObjectName(QStringLiteral("LivePageShowIcon"));
    // A form that has not been filled yet reports showIcon as true.
    m_showIcon->setChecked(true);
    c->addWidget(m_showIcon);
    m_html = area(c, w, QStringLiteral("LivePageHtml"), 10);
    m_define = area(c, w, QStringLiteral("LivePageDataDefine"), 5);
    m_demo = area(c, w, QStringLiteral("LivePageDataDemo"), 5);
    auto *copy = m_copy = new QPushButton(AppIcons::feather(QStringLiteral("copy"), colors.primary), QString(), w);
    copy->setObjectName(QStringLiteral("LivePageCopyTag"));
    copy->setFlat(true);
    connect(copy, &QPushButton::clicked, this, &LivePageManualForm::copyTagRequested);
    c->addWidget(copy, 0, Qt::AlignLeft);
    m_note = area(c, w, QStringLiteral("LivePageNote"), 3);
    auto *buttons = new QHBoxLayout;
    m_clear = new QPushButton(w);
    m_clear->setObjectName(QStringLiteral("LivePageClearAll"));
    connect(m_clear, &QPushButton::clicked, this, &LivePageManualForm::clearRequested);
    m_save = new QPushButton(AppIcons::feather(QStringLiteral("save"), colors.onPrimary), QString(), w);
    m_save->setObjectName(QStringLiteral("LivePageSave"));
    connect(m_save, &QPushButton::clicked, this, &LivePageManualForm::saveRequested);
    buttons->addWidget(m_clear, 1);
    // The stretch factors share the row 1 to 2: with 300 pixels to divide, Clear all gets about
    // 100 and Save about 200.
    buttons->addWidget(m_save, 2);
    c->addLayout(buttons);
    c->addStretch(1);
    // Must stay after the last widget is created, since it dereferences the widget members without
    // null checks.
    retranslate();
}

void LivePageManualForm::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void LivePageManualForm::retranslate() {
    m_nameCaption->setText(L("名称 *", "Name *"));
    m_name->setPlaceholderText(L("例如：状态面板", "Example: Status Panel"));
    m_slugCaption->setText(QStringLiteral("Slug *"));
    m_slug->setPlaceholderText(L("例如：status-panel", "Example: status-panel"));
    m_slugHelp->setText(
        L("仅包含小写字母、数字、下划线、连字符", "Only lowercase letters, digits, underscores, and hyphens"));
    m_iconCaption->setText(L("图标 (emoji)", "Icon (emoji)"));
    m_icon->setPlaceholderText(L("例如：📊", "Example: 📊"));
    m_showIcon->setText(L("在卡片上显示图标", "Show icon on card"));
    m_html->setLabelAndHint(L("HTML 代码 *", "HTML Code *"), L("完整的 HTML 代码...", "Full HTML code..."));
    m_define->setLabelAndHint(L("数据定义 (JSON Schema)", "Data Define (JSON Schema)"),
                              L("定义需要的数据结构...", "Define the required data structure..."));
    m_demo->setLabelAndHint(L("样本数据 (JSON)", "Sample Data (JSON)"),
                            L("用于预览的样本 JSON 数据...", "Sample JSON data for preview..."));
    m_copy->setText(L("复制", "Copy"));
    m_note->setLabelAndHint(L("备注", "Note"), L("关于这个 LivePage 的说明...", "Description about this LivePage..."));
    m_clear->setText(L("清空所有", "Clear all"));
    // Reapplies the current state, so a language change during a save keeps the saving text
    // instead of falling back to the idle one.
    setSaving(m_saving);
}

// Returns the contents as the widgets hold them, without trimming or checking, so required fields
// may be empty here. A value added to the form belongs both here and in setFields(), or it is lost
// on the round trip.
LivePageFields LivePageManualForm::fields() const {
    LivePageFields f;
    f.name = m_name->text();
    f.slug = m_slug->text();
    f.icon = m_icon->text();
    f.showIcon = m_showIcon->isChecked();
    f.htmlCode = m_html->text();
    f.dataDefine = m_define->text();
    f.dataDemo = m_demo->text();
    f.note = m_note->text();
    return f;
}

void LivePageManualForm::setFields(const LivePageFields &f) {
    m_name->setText(f.name);
    m_slug->setText(f.slug);
    m_icon->setText(f.icon);
    m_showIcon->setChecked(f.showIcon);
    m_html->setText(f.htmlCode);
    m_define->setText(f.dataDefine);
    m_demo->setText(f.dataDemo);
    m_note->setText(f.note);
}

// Remembers the state for retranslate(). Only the two buttons are locked; the fields stay editable
// during a save.
void LivePageManualForm::setSaving(bool saving) {
    m_saving = saving;
    m_clear->setEnabled(!saving);
    m_save->setEnabled(!saving);
    m_save->setText(saving ? L("保存中...", "Saving...") : L("保存", "Save"));
}
