#include "pages/livepage/LivePageManualForm.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/theme/AppTheme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QLineEdit *lineField(QVBoxLayout *column, QWidget *parent, const QString &name, const QString &label,
                     const QString &hint) {
    column->addWidget(FormScreen::caption(label, parent));
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    column->addWidget(field);
    return field;
}

TextareaWithFullScreen *area(QVBoxLayout *column, QWidget *parent, const QString &name, const QString &label,
                             const QString &hint, int lines) {
    auto *field = new TextareaWithFullScreen(TextareaWithFullScreen::Options::of(label, hint, lines), parent);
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
    m_name = lineField(c, w, QStringLiteral("LivePageName"), L("名称 *", "Name *"), L("例如：状态面板", "Example: Status Panel"));
    m_slug = lineField(c, w, QStringLiteral("LivePageSlug"), QStringLiteral("Slug *"),
                       L("例如：status-panel", "Example: status-panel"));
    auto *slugHelp = new QLabel(L("仅包含小写字母、数字、下划线、连字符",
                                  "Only lowercase letters, digits, underscores, and hyphens"),
                                w);
    slugHelp->setWordWrap(true);
    slugHelp->setStyleSheet(QStringLiteral("font-size: 9pt; color: %1;").arg(colors.onSurfaceVariant.name()));
    c->addWidget(slugHelp);
    m_icon = lineField(c, w, QStringLiteral("LivePageIcon"), L("图标 (emoji)", "Icon (emoji)"),
                       L("例如：📊", "Example: 📊"));
    m_showIcon = new QCheckBox(L("在卡片上显示图标", "Show icon on card"), w);
    m_showIcon->setObjectName(QStringLiteral("LivePageShowIcon"));
    m_showIcon->setChecked(true);
    c->addWidget(m_showIcon);
    m_html = area(c, w, QStringLiteral("LivePageHtml"), L("HTML 代码 *", "HTML Code *"),
                  L("完整的 HTML 代码...", "Full HTML code..."), 10);
    m_define = area(c, w, QStringLiteral("LivePageDataDefine"), L("数据定义 (JSON Schema)", "Data Define (JSON Schema)"),
                    L("定义需要的数据结构...", "Define the required data structure..."), 5);
    m_demo = area(c, w, QStringLiteral("LivePageDataDemo"), L("样本数据 (JSON)", "Sample Data (JSON)"),
                  L("用于预览的样本 JSON 数据...", "Sample JSON data for preview..."), 5);
    auto *copy = new QPushButton(AppIcons::feather(QStringLiteral("copy"), colors.primary), L("复制", "Copy"), w);
    copy->setObjectName(QStringLiteral("LivePageCopyTag"));
    copy->setFlat(true);
    connect(copy, &QPushButton::clicked, this, &LivePageManualForm::copyTagRequested);
    c->addWidget(copy, 0, Qt::AlignLeft);
    m_note = area(c, w, QStringLiteral("LivePageNote"), L("备注", "Note"),
                  L("关于这个 LivePage 的说明...", "Description about this LivePage..."), 3);
    auto *buttons = new QHBoxLayout;
    m_clear = new QPushButton(L("清空所有", "Clear all"), w);
    m_clear->setObjectName(QStringLiteral("LivePageClearAll"));
    connect(m_clear, &QPushButton::clicked, this, &LivePageManualForm::clearRequested);
    m_save = new QPushButton(AppIcons::feather(QStringLiteral("save"), colors.onPrimary), L("保存", "Save"), w);
    m_save->setObjectName(QStringLiteral("LivePageSave"));
    connect(m_save, &QPushButton::clicked, this, &LivePageManualForm::saveRequested);
    buttons->addWidget(m_clear, 1);
    buttons->addWidget(m_save, 2);
    c->addLayout(buttons);
    c->addStretch(1);
}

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

void LivePageManualForm::setSaving(bool saving) {
    m_clear->setEnabled(!saving);
    m_save->setEnabled(!saving);
    m_save->setText(saving ? L("保存中...", "Saving...") : L("保存", "Save"));
}
