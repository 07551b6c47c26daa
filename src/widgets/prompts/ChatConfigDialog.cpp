/*
 * Builds a scrolling-free set of chat settings controls from a Values copy and hands an edited
 * copy to the submit callback. The page size and the temperature live in members that the sliders
 * write and the sync methods push back into the controls, while the counts and the prompt stay in
 * their editors until handleSubmit() reads them. Saving validates the counts, calls the callback
 * and then closes; leaving or Esc closes without the callback. Each of these ways out sets m_done,
 * which stops a later submit.
 */
#include "widgets/prompts/ChatConfigDialog.h"

#include "l10n/L.h"
#include "utils/prompts/ChatSettingsForm.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/theme/AppTheme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cmath>

namespace {
FormScreen::Options formOptions() {
    return FormScreen::Options::named(L("聊天设置", "Chat Settings"), {}, QStringLiteral("ChatConfigSave"))
        .close(QStringLiteral("ChatConfigClose"));
}
} // namespace

ChatConfigDialog::ChatConfigDialog(Values values, OnSubmit onSubmit, QWidget *parent)
    : FormScreen(formOptions(), parent), m_onSubmit(std::move(onSubmit)) {
    setObjectName(QStringLiteral("ChatConfigDialog"));
    // Both members must be set before the sliders are built, since the sliders take their starting
    // values from them.
    m_pageSize = values.pageSize;
    // The temperature is kept as text, and the slider position, the label and the submitted number
    // all derive from it, so they cannot drift apart.
    m_temperatureText = ChatSettingsForm::temperatureText(values.temperature);
    // Leaving drops the edits: m_onSubmit is not called.
    connect(this, &FormScreen::leaveRequested, this, [this] {
        m_done = true;
        ScreenHost::close(this);
    });
    connect(this, &FormScreen::saveRequested, this, &ChatConfigDialog::handleSubmit);
    QWidget *body = this->body();
    QVBoxLayout *column = this->column();

    column->addWidget(heading(L("每页加载消息数量", "Message Page Size"), body));
    auto *pageLine = new QHBoxLayout;
    m_pageSlider = new EnhancedSlider(SliderOptions::count(
                                          double(m_pageSize), 10, 100,
                                          [this](double v) {
                                              // The slider reports a double; truncating keeps a
                                              // whole count, so 37.8 is stored as 37, and
                                              // syncPageSize() then puts that 37 back on the
                                              // slider and the label.
                                              m_pageSize = qint64(std::trunc(v));
                                              syncPageSize();
                                          },
                                          10),
                                      body);
    m_pageSlider->setObjectName(QStringLiteral("ChatConfigPageSize"));
    m_pageText = new QLabel(body);
    m_pageText->setObjectName(QStringLiteral("ChatConfigPageSizeText"));
    m_pageText->setFixedWidth(50);
    m_pageText->setAlignment(Qt::AlignCenter);
    pageLine->addWidget(m_pageSlider, 1);
    pageLine->addWidget(m_pageText);
    column->addLayout(pageLine);
    column->addSpacing(16);

    column->addWidget(heading(L("全局提示词", "Global Prompt"), body));
    m_prompt = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of(L("全局提示词", "Global Prompt"),
                                            L("在整个应用中生效的系统提示词（可选）",
                                              "System prompt that works across the entire application (optional)"),
                                            8)
            .hiddenLabel(),
        body);
    m_prompt->setObjectName(QStringLiteral("ChatConfigPrompt"));
    // An absent prompt leaves the box as it was created. On submit the prompt is always filled
    // from the box, so it comes back as the box's text.
    if (values.systemPrompt) m_prompt->setText(*values.systemPrompt);
    column->addWidget(m_prompt);
    column->addSpacing(16);

    // The history and token limits, once for single and once for group chats.
    struct Count {
        // Points at the dialog member that the loop below fills with the created widgets;
        // handleSubmit() later reads the counts through those members.
        CountField *field;
        QString name, label, hint;
        qint64 value;
    };
    struct Limits {
        QString title;
        Count history, tokens;
    };
    // Table order is screen order. Each row ties a member to its object name, texts and starting
    // value, so a new count also needs its own validate and parse steps in handleSubmit().
    const Limits limits[] = {
        {L("单聊设置", "Single Chat Settings"),
         {&m_history, QStringLiteral("ChatConfigHistory"), L("历史聊天记录数", "History Chat Count"),
          L("请输入历史聊天记录数（默认10）", "Please enter the number of history chat records (default 10)"),
          values.historyCount},
         {&m_maxTokens, QStringLiteral("ChatConfigMaxTokens"), L("最大上行字数", "Max Tokens"),
          L("请输入最大上行字数（默认10000）", "Please enter the maximum number of tokens (default 10000)"),
          values.maxTokens}},
        {L("群聊设置", "Group Chat Settings"),
         {&m_groupHistory, QStringLiteral("ChatConfigGroupHistory"), L("群聊历史消息数", "Group Chat History Count"),
          L("请输入群聊历史消息数（默认20）", "Please enter the number of group chat history records (default 20)"),
          values.groupHistoryCount},
         {&m_groupMaxTokens, QStringLiteral("ChatConfigGroupMaxTokens"), L("群聊最大上行字数", "Group Chat Max Tokens"),
          L("请输入群聊最大上行字数（默认20000）", "Please enter the maximum number of tokens (default 20000)"),
          values.groupMaxTokens}},
    };
    for (const Limits &section : limits) {
        column->addWidget(heading(section.title, body));
        // Iterates over pointers to the two counts, which avoids copying their strings. The
        // section is const, but the member that each field points at is still writable.
        for (const Count *count : {&section.history, &section.tokens})
            *count->field = addCountField(body, column, count->name, count->label, count->hint, count->value);
        column->addSpacing(16);
    }

    auto *temperatureLine = new QHBoxLayout;
    temperatureLine->addWidget(heading(L("温度控制", "Temperature Control"), body), 1);
    m_temperatureSwitch = new QCheckBox(body);
    m_temperatureSwitch->setObjectName(QStringLiteral("ChatConfigTemperatureSwitch"));
    // Set before the connection below: a toggle at this point would run syncTemperature(), which
    // uses the row, slider and label that are created further down.
    m_temperatureSwitch->setChecked(values.enableTemperature);
    connect(m_temperatureSwitch, &QCheckBox::toggled, this, [this] { syncTemperature(); });
    temperatureLine->addWidget(m_temperatureSwitch);
    column->addLayout(temperatureLine);
    // The slider and its label share one widget so that syncTemperature() can hide both together
    // while the switch stays visible.
    m_temperatureRow = new QWidget(body);
    auto *tRow = new QHBoxLayout(m_temperatureRow);
    tRow->setContentsMargins(0, 0, 0, 0);
    m_temperatureSlider = new EnhancedSlider(
        SliderOptions::temperature(ChatSettingsForm::temperatureValue(m_temperatureText),
                                   [this](double v) {
                                       m_temperatureText = ChatSettingsForm::oneDecimal(v);
                                       syncTemperature();
                                   }),
        m_temperatureRow);
    m_temperatureSlider->setObjectName(QStringLiteral("ChatConfigTemperature"));
    m_temperatureLabel = new QLabel(m_temperatureRow);
    m_temperatureLabel->setObjectName(QStringLiteral("ChatConfigTemperatureText"));
    m_temperatureLabel->setFixedWidth(50);
    m_temperatureLabel->setAlignment(Qt::AlignCenter);
    tRow->addWidget(m_temperatureSlider, 1);
    tRow->addWidget(m_temperatureLabel);
    column->addWidget(m_temperatureRow);
    column->addStretch(1);
    // These run last because they touch the controls built above. They fill in the labels and hide
    // the temperature row when the switch starts off.
    syncPageSize();
    syncTemperature();
}

// Resumes once the dialog has been destroyed, so the pointer must not be used after the wait. The
// edited values reach the caller through onSubmit, which runs before that.
QCoro::Task<> ChatConfigDialog::open(QWidget *context, Values values, OnSubmit onSubmit) {
    auto *dialog = new ChatConfigDialog(std::move(values), std::move(onSubmit));
    const QString route = QStringLiteral("chat_config");
    co_await ScreenHost::show(context, dialog, route);
}

ChatConfigDialog::CountField ChatConfigDialog::addCountField(QWidget *body, QVBoxLayout *column, const QString &name,
                                                             const QString &label, const QString &hint, qint64 value) {
    // Returned by value: it carries pointers to widgets that body owns, so copying it into a
    // member is cheap and transfers no ownership.
    CountField field;
    field.hint = hint;
    column->addWidget(new QLabel(label, body));
    field.edit = new QLineEdit(QString::number(value), body);
    field.edit->setObjectName(name);
    field.edit->setPlaceholderText(hint);
    // The pattern admits digits only, but also an empty text and any number of digits, so those
    // cases are left to validate() at submit time.
    field.edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field.edit));
    column->addWidget(field.edit);
    field.error = new QLabel(body);
    field.error->setObjectName(name + QStringLiteral("Error"));
    field.error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().error.name()));
    // Starts hidden and takes no room in the column until validate() has a message for it.
    field.error->hide();
    column->addWidget(field.error);
    return field;
}

bool ChatConfigDialog::validate(CountField &field) {
    // An empty message means the count is valid; setting it also clears an error left by an
    // earlier attempt.
    const QString error = ChatSettingsForm::countError(field.edit->text(), field.hint);
    field.error->setText(error);
    field.error->setVisible(!error.isEmpty());
    return error.isEmpty();
}

void ChatConfigDialog::syncPageSize() {
    m_pageSlider->setValue(double(m_pageSize), QString::number(m_pageSize));
    m_pageText->setText(QString::number(m_pageSize));
}

void ChatConfigDialog::syncTemperature() {
    // Switching off just hides the row. The chosen temperature is kept, shows again when switched
    // back on, and is submitted either way along with the switch's state.
    m_temperatureRow->setVisible(m_temperatureSwitch->isChecked());
    m_temperatureSlider->setValue(ChatSettingsForm::temperatureValue(m_temperatureText), m_temperatureText);
    m_temperatureLabel->setText(m_temperatureText);
}

void ChatConfigDialog::handleSubmit() {
    // Closing may delete the dialog later, so a save that arrives in between must not call
    // m_onSubmit again.
    if (m_done) return;
    bool ok = validate(m_history);
    // validate() stands left of && so that it runs even after an earlier failure. With a bad first
    // and last count, both show their errors in one pass; the other order would stop at the first.
    ok = validate(m_maxTokens) && ok;
    ok = validate(m_groupHistory) && ok;
    ok = validate(m_groupMaxTokens) && ok;
    if (!ok) return;
    Values edited;
    edited.systemPrompt = m_prompt->text();
    // Dereferencing relies on the checks above: a text that countError() accepts must also be one
    // that parseCount() can read. Keep the two in step.
    edited.historyCount = *ChatSettingsForm::parseCount(m_history.edit->text());
    edited.maxTokens = *ChatSettingsForm::parseCount(m_maxTokens.edit->text());
    edited.enableTemperature = m_temperatureSwitch->isChecked();
    edited.temperature = ChatSettingsForm::temperatureValue(m_temperatureText);
    edited.groupHistoryCount = *ChatSettingsForm::parseCount(m_groupHistory.edit->text());
    edited.groupMaxTokens = *ChatSettingsForm::parseCount(m_groupMaxTokens.edit->text());
    edited.pageSize = m_pageSize;
    // Set before the callback, so a submit triggered from inside it returns at the top. The
    // callback runs before the close, so the result is delivered before open() resumes.
    m_done = true;
    if (m_onSubmit) m_onSubmit(edited);
    ScreenHost::close(this);
}

void ChatConfigDialog::keyPressEvent(QKeyEvent *event) {
    // Esc acts like leaving: the edits are dropped, and m_done blocks a save that comes before the
    // deletion.
    if (event->key() == Qt::Key_Escape) {
        m_done = true;
        ScreenHost::close(this);
        return;
    }
    QWidget::keyPressEvent(event);
}
