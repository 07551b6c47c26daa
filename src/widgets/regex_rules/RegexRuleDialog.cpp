/*
 * Builds a form over the parent window for one regex rule, fills it from an existing rule or from
 * defaults, and turns the fields back into a rule on save. The constructor takes its starting
 * values from RegexRuleEditing::formFor, form() collects the widgets into the same kind of struct,
 * and handleSave passes that to RegexRuleEditing::build, which yields a rule or an error text. A
 * saved rule leaves through onSaved, so the owner has to set that callback before the user can
 * save. The test box works on the current field texts and changes no rule.
 */
#include "widgets/regex_rules/RegexRuleDialog.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Makes a plain text box with a fixed height given in text lines.
QPlainTextEdit *linesField(QWidget *parent, const QString &name, int lines, const QString &hint) {
    auto *field = new QPlainTextEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    // Tab moves to the next field; otherwise it would put a tab character into the pattern or the
    // replacement.
    field->setTabChangesFocus(true);
    const QFontMetrics m(field->font());
    // The 16 extra pixels leave room around the text. With a line spacing of 18, two lines give 18
    // * 2 + 16 = 52 pixels.
    field->setFixedHeight(m.lineSpacing() * lines + 16);
    return field;
}
QLabel *caption(QWidget *parent, const QString &text) {
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().onSurfaceVariant.name()));
    return label;
}
} // namespace

RegexRuleDialog::RegexRuleDialog(const RegexScript *rule, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("RegexRuleDialog"));
    // The rule is copied, so the caller's pointer has to be valid only during construction. An
    // empty m_edited later tells handleSave that the rule is new.
    if (rule) m_edited = *rule;
    const RegexRuleEditing::Form form = RegexRuleEditing::formFor(rule);
    const auto &colors = AppTheme::colors();
    // The window has no frame and is laid exactly over the parent, whose origin is converted to
    // screen coordinates because a dialog is a top-level window. Without a parent the geometry
    // stays at its default.
    if (parent) setGeometry(QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size()));
    const QString title = rule ? L("编辑正则规则", "Edit Regex Rule") : L("添加正则规则", "Add Regex Rule");
    setWindowTitle(title);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    FormScreen::Options options = FormScreen::Options::named(title, QStringLiteral("RegexRuleTitle"),
                                                             QStringLiteral("RegexRuleSave"))
                                      .back(QStringLiteral("RegexRuleBack"));
    options.margins = {16, 8, 16, 16};
    auto *formScreen = new FormScreen(options, this);
    column->addWidget(formScreen);
    PageBar *bar = formScreen->bar();
    bar->layout()->setContentsMargins(4, 4, 8, 4);
    bar->leadButton()->setIcon(AppIcons::material(QStringLiteral("arrow_back"), colors.onSurface));
    bar->setBackHabits(this);
    // Leaving goes through reject, which never touches onSaved, so the edits are dropped.
    connect(formScreen, &FormScreen::leaveRequested, this, &QDialog::reject);
    connect(formScreen, &FormScreen::saveRequested, this, [this] { handleSave(); });
    m_save = formScreen->saveButton();

    QWidget *body = formScreen->body();
    QVBoxLayout *v = formScreen->column();

    v->addWidget(caption(body, L("规则名称", "Rule Name")));
    m_name = new QLineEdit(form.name, body);
    m_name->setObjectName(QStringLiteral("RegexRuleName"));
    m_name->setPlaceholderText(L("请输入规则名称", "Enter rule name"));
    v->addWidget(m_name);

    v->addWidget(caption(body, L("查找正则表达式", "Find Regex Pattern")));
    m_find = linesField(body, QStringLiteral("RegexRuleFind"), 2, L("例如: \\d+", "e.g.: \\d+"));
    m_find->setPlainText(form.find);
    v->addWidget(m_find);

    v->addWidget(caption(body, L("替换字符串", "Replace String")));
    m_replace = linesField(
        body, QStringLiteral("RegexRuleReplace"), 2,
        L("例如: [数字] 或使用 $1, $2 引用捕获组", "e.g.: [number] or use $1, $2 to reference capture groups"));
    m_replace->setPlainText(form.replace);
    v->addWidget(m_replace);
    auto *note = caption(body, L("使用 $1, $2, $3... 引用正则表达式中的捕获组",
                                 "Use $1, $2, $3... to reference capture groups in regex"));
    note->setWordWrap(true);
    v->addWidget(note);

    m_notebookKey = new QCheckBox(L("将替换字符作为记事本键名", "Use replacement as notebook key"), body);
    m_notebookKey->setObjectName(QStringLiteral("RegexRuleNotebookKey"));
    m_notebookKey->setChecked(form.notebookKey);
    v->addWidget(m_notebookKey);
    m_categoryRow = new QWidget(body);
    auto *categoryColumn = new QVBoxLayout(m_categoryRow);
    categoryColumn->setContentsMargins(0, 0, 0, 0);
    categoryColumn->addWidget(caption(m_categoryRow, L("记事本分类", "Data Category")));
    m_category = new QLineEdit(form.category, m_categoryRow);
    m_category->setObjectName(QStringLiteral("RegexRuleCategory"));
    m_category->setPlaceholderText(L("例如: character, scene, item", "For example: character, scene, item"));
    categoryColumn->addWidget(m_category);
    // The toggled handler is connected only below, so the starting visibility has to be set by
    // hand.
    m_categoryRow->setVisible(form.notebookKey);
    v->addWidget(m_categoryRow);
    // Connected after the box got its starting state, so opening a rule does not fill in a
    // category. When the user ticks the box, a blank category, even one of spaces only, becomes
    // "character", while "scene" stays. Unticking hides the row but keeps its text, which form()
    // still returns.
    connect(m_notebookKey, &QCheckBox::toggled, this, [this](bool on) {
        if (on && m_category->text().trimmed().isEmpty()) m_category->setText(QStringLiteral("character"));
        m_categoryRow->setVisible(on);
    });

    v->addWidget(caption(body, L("分组", "Group")));
    m_group = new QLineEdit(form.group, body);
    m_group->setObjectName(QStringLiteral("RegexRuleGroup"));
    v->addWidget(m_group);

    auto *depths = new QGridLayout();
    depths->addWidget(caption(body, L("最小深度", "Minimum Depth")), 0, 0);
    depths->addWidget(caption(body, L("最大深度", "Maximum Depth")), 0, 1);
    m_minDepth = new QLineEdit(form.minDepth, body);
    m_minDepth->setObjectName(QStringLiteral("RegexRuleMinDepth"));
    m_minDepth->setPlaceholderText(QStringLiteral("0"));
    // The hint steers on-screen keyboards and does not filter what is typed, so form() can return
    // other text than digits.
    m_minDepth->setInputMethodHints(Qt::ImhDigitsOnly);
    m_maxDepth = new QLineEdit(form.maxDepth, body);
    m_maxDepth->setObjectName(QStringLiteral("RegexRuleMaxDepth"));
    m_maxDepth->setPlaceholderText(QStringLiteral("10"));
    m_maxDepth->setInputMethodHints(Qt::ImhDigitsOnly);
    depths->addWidget(m_minDepth, 1, 0);
    depths->addWidget(m_maxDepth, 1, 1);
    v->addLayout(depths);

    auto *placementRow = new QHBoxLayout();
    placementRow->addWidget(caption(body, L("位置", "Position")));
    m_placement = new QComboBox(body);
    m_placement->setObjectName(QStringLiteral("RegexRulePlacement"));
    // The order of the two items matters: index 0 is beforeToApi and index 1 beforeToDatabase, and
    // both the preselection below and form() rely on these positions. A new or moved item needs
    // changes in both places.
    m_placement->addItem(RegexRuleEditing::placementName(RegexPlacement::beforeToApi), int(RegexPlacement::beforeToApi));
    m_placement->addItem(RegexRuleEditing::placementName(RegexPlacement::beforeToDatabase),
                         int(RegexPlacement::beforeToDatabase));
    // A placement other than beforeToDatabase selects the first item.
    m_placement->setCurrentIndex(form.placement == RegexPlacement(RegexPlacement::beforeToDatabase) ? 1 : 0);
    placementRow->addWidget(m_placement, 1);
    placementRow->addSpacing(16);
    m_enabled = new QCheckBox(L("启用规则", "Enable Rule"), body);
    m_enabled->setObjectName(QStringLiteral("RegexRuleEnabled"));
    m_enabled->setChecked(form.enabled);
    placementRow->addWidget(m_enabled);
    v->addLayout(placementRow);

    auto *testBox = new QFrame(body);
    testBox->setObjectName(QStringLiteral("RegexTestBox"));
    // The selector names the box by its object name, so the border is not applied to the labels
    // and text fields inside it.
    testBox->setStyleSheet(
        QStringLiteral("#RegexTestBox { border: 1px solid %1; border-radius: 8px; }").arg(colors.outlineVariant.name()));
    auto *testColumn = new QVBoxLayout(testBox);
    auto *testHeader = new QHBoxLayout();
    auto *flask = new QLabel(testBox);
    flask->setPixmap(AppIcons::material(QStringLiteral("science"), colors.primary, 20).pixmap(20, 20));
    testHeader->addWidget(flask);
    testHeader->addWidget(new QLabel(L("正则测试", "Regex Test"), testBox), 1);
    auto *testButton = new QPushButton(L("正则测试", "Regex Test"), testBox);
    testButton->setObjectName(QStringLiteral("RegexTestButton"));
    connect(testButton, &QPushButton::clicked, this, &RegexRuleDialog::testRegex);
    testHeader->addWidget(testButton);
    testColumn->addLayout(testHeader);
    m_sample = linesField(testBox, QStringLiteral("RegexTestSample"), 3, QString());
    testColumn->addWidget(m_sample);
    m_output = linesField(testBox, QStringLiteral("RegexTestOutput"), 5, QString());
    m_output->setReadOnly(true);
    testColumn->addWidget(m_output);
    v->addWidget(testBox);
    v->addStretch(1);
}

// Takes a snapshot of the fields with their texts as typed: nothing is trimmed or converted here,
// and the depths stay strings. Both handleSave and outside callers can use it without changing the
// dialog.
RegexRuleEditing::Form RegexRuleDialog::form() const {
    RegexRuleEditing::Form f;
    f.name = m_name->text();
    f.find = m_find->toPlainText();
    f.replace = m_replace->toPlainText();
    f.notebookKey = m_notebookKey->isChecked();
    f.category = m_category->text();
    f.group = m_group->text();
    f.minDepth = m_minDepth->text();
    f.maxDepth = m_maxDepth->text();
    f.placement = m_placement->currentIndex() == 1 ? RegexPlacement::beforeToDatabase : RegexPlacement::beforeToApi;
    f.enabled = m_enabled->isChecked();
    return f;
}

std::optional<RegexScript> RegexRuleDialog::handleSave() {
    // A null second argument stands for a new rule; otherwise build receives the rule as it was
    // when the dialog opened.
    const auto built = RegexRuleEditing::build(form(), m_edited ? &*m_edited : nullptr);
    if (!built.rule) {
        ToastUtils::showError(built.error);
        return std::nullopt;
    }
    // The rule and the callback are copied to locals before accept(), because closing can lead to
    // the dialog's deletion when WA_DeleteOnClose is set. After accept() only these copies are
    // used, and the owner hears of the rule when the dialog has already closed.
    const RegexScript rule = *built.rule;
    auto saved = onSaved;
    accept();
    if (saved) saved(rule);
    return rule;
}

// Runs the pattern on the sample text with the three fields as they stand, so a rule can be tried
// before its name or depths are filled in.
void RegexRuleDialog::testRegex() {
    const auto result = RegexRuleEditing::test(m_find->toPlainText(), m_sample->toPlainText(), m_replace->toPlainText());
    if (result.isError) {
        // A failed regex clears the output, so an earlier result is not taken for that of the
        // present pattern. Other errors leave the old output in place.
        if (result.regexFailed) m_output->clear();
        ToastUtils::showError(result.message);
        return;
    }
    m_output->setPlainText(result.output);
    ToastUtils::showInfo(result.message);
}
