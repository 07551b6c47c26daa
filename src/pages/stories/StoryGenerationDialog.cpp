// The custom continuation and rewrite-subsequent dialogs.
#include "pages/stories/StoryGenerationDialog.h"

#include "l10n/L.h"
#include "services/stories/StoryDocument.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/FlowLayout.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QLabel *boldLabel(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("font-weight: bold;"));
    return l;
}

QString countLine(int count) {
    return L("生成对话数量：" + QString::number(count) + "句", "Generate count: " + QString::number(count));
}

// The slider's own caption; the label above it gets the longer countLine() text. Both are
// rewritten together in sync().
QString sentences(int count) { return QString::number(count) + L("句", " sentences"); }

} // namespace

// Clamps the count before any widget exists, so the slider starts within its range: a remembered
// 35 opens as 20, a 0 as 1. The widgets are then built top to bottom, and the closing sync() fills
// them from m_count and m_selected, the two members that hold the dialog's state.
StoryGenerationDialog::StoryGenerationDialog(Kind kind, int count, QStringList roleIds, const Json &roles, QWidget *parent)
    : QDialog(parent), m_count(std::clamp(count, kMinCount, kMaxCount)), m_selected(std::move(roleIds)) {
    const bool rewrite = kind == Kind::RewriteSubsequent;
    const DialogFrame::Frame frame = DialogFrame::on(
        this,
        {.name = rewrite ? QStringLiteral("StoryRewriteDialog") : QStringLiteral("StoryContinueDialog"),
         .title = rewrite ? L("重写后续对话（设置会被记住）", "Rewrite story subsequent (Settings will be remembered)")
                          : L("自定义故事续写（设置会被记住）", "Custom story continuation (Settings will be remembered)"),
         .headingPt = 15});
    frame.heading->setWordWrap(true);
    setMinimumWidth(460);
    QVBoxLayout *outer = frame.column;

    // The form scrolls between the heading and the buttons, so a story with many role chips cannot
    // push the buttons out of reach.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto *intro = new QLabel(
        rewrite ? L("从选择的对话开始，重新生成后续内容：", "From the selected dialog on, write the rest again:")
                : L("为当前故事生成自定义续写内容：", "Generate a custom continuation of this story:"),
        body);
    intro->setWordWrap(true);
    column->addWidget(intro);
    if (rewrite) {
        auto *warning = new QLabel(QStringLiteral("⚠ ") + L("注意：原有的后续对话内容将被完全替换",
                                                            "Warning: the original subsequent dialog content will be "
                                                            "completely replaced"),
                                   body);
        warning->setObjectName(QStringLiteral("StoryRewriteWarning"));
        warning->setWordWrap(true);
        const ThemeColors &c = AppTheme::colors();
        warning->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 8px; }")
                                   .arg(c.errorContainer.name(), c.onErrorContainer.name()));
        column->addWidget(warning);
    }

    m_countLabel = new QLabel(body);
    m_countLabel->setObjectName(QStringLiteral("StoryCountLabel"));
    column->addWidget(m_countLabel);
    // The slider reports a double; int() cuts the fraction, so 7.9 counts as 7, and the clamp
    // keeps the result within 1 to 20. sync() then brings both texts into line with the new count.
    EnhancedSlider::Options slider = SliderOptions::count(m_count, kMinCount, kMaxCount, [this](double v) {
        m_count = std::clamp(int(v), kMinCount, kMaxCount);
        sync();
    });
    slider.label = sentences(m_count);
    m_slider = new EnhancedSlider(slider, body);
    m_slider->setObjectName(QStringLiteral("StoryCountSlider"));
    column->addWidget(m_slider);

    column->addWidget(boldLabel(L("指定参与角色（可选）：", "Specify participating roles (Optional)"), body));
    auto *hint = new QLabel(L("未指定角色，由AI自动决定", "Not set special role"), body);
    hint->setStyleSheet(QStringLiteral("color: grey; font-size: 9pt;"));
    column->addWidget(hint);
    auto *chips = new QWidget(body);
    auto *flow = new FlowLayout(chips, 6, 6);
    for (const Json &role : roles) {
        const QString id = StoryDocument::textAt(role, "id");
        QString name = StoryDocument::textAt(role, "name");
        if (!StoryDocument::has(role, "name")) name = StoryDocument::unknownRole();
        auto *chip = new QToolButton(chips);
        chip->setObjectName(QStringLiteral("StoryRoleChip"));
        // sync() reads this property back to decide whether the chip is ticked, so it must hold
        // the same id that the toggled handler below stores in m_selected.
        chip->setProperty("roleId", id);
        chip->setText(name);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        // Appending keeps the order of choosing, whatever the order of the chips: ticking B, then
        // A gives [B, A]; unticking B leaves [A], and ticking it again gives [A, B]. The
        // contains() test keeps an id from being listed twice.
        connect(chip, &QToolButton::toggled, this, [this, id](bool on) {
            if (on && !m_selected.contains(id)) m_selected << id;
            if (!on) m_selected.removeAll(id);
        });
        flow->addWidget(chip);
        m_chips << chip;
    }
    column->addWidget(chips);

    column->addWidget(
        boldLabel(L("续写要求（可选）：", "Generate custom story continuation requirement (Optional)"), body));
    m_requirement = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of(L("续写要求", "Generate custom story continuation requirement"),
                                            L("例如：增加新角色，推进剧情，增加冲突，温馨结局...",
                                              "For example: add new roles, advance the plot, add conflict, warm ending..."),
                                            3)
            .hiddenLabel(),
        body);
    m_requirement->setObjectName(QStringLiteral("StoryRequirement"));
    column->addWidget(m_requirement);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    frame.addButton(QStringLiteral("StoryDialogCancel"), L("取消", "Cancel"), QDialog::Rejected);
    connect(frame.addButton(QStringLiteral("StoryDialogReset"), L("重置", "Reset"), DialogFrame::kApart),
            &QPushButton::clicked, this, &StoryGenerationDialog::reset);
    frame.addButton(QStringLiteral("StoryDialogConfirm"),
                    rewrite ? L("重写后续", "Rewrite subsequent") : L("续写", "Continue writing"));
    // Comes last because sync() touches the label, the slider and the chips, which must all exist
    // by now. It is also what ticks the chips of the roles passed in.
    sync();
}

// Pushes the state into the widgets, never the other way. Whatever changes m_count or replaces
// m_selected has to call it afterwards, as the slider's callback and reset() do.
void StoryGenerationDialog::sync() {
    m_countLabel->setText(countLine(m_count));
    m_slider->setValue(m_count, sentences(m_count));
    for (QToolButton *chip : std::as_const(m_chips)) {
        // setChecked() would emit toggled, whose handler edits m_selected while this loop is
        // reading it. With the signal blocked the chip still changes its look, but the list stays
        // as it is.
        const QSignalBlocker block(chip);
        chip->setChecked(m_selected.contains(chip->property("roleId").toString()));
    }
}

// Touches the count and the roles only; a requirement already typed stays in its field. The dialog
// remains open, so the defaults count only once it is confirmed.
void StoryGenerationDialog::reset() {
    m_count = 6;
    m_selected.clear();
    sync();
    ToastUtils::showInfo(L("已重置为默认设置", "Reset to default settings"));
}

// Reads the state as it is now and changes nothing. A requirement of blanks alone comes out empty,
// the same as one never typed.
StoryGenerationDialog::Choice StoryGenerationDialog::choice() const {
    Choice c;
    c.count = m_count;
    c.roleIds = m_selected;
    c.requirement = m_requirement->text().trimmed();
    return c;
}

QCoro::Task<std::optional<StoryGenerationDialog::Choice>>
StoryGenerationDialog::ask(QWidget *parent, Kind kind, int count, QStringList roleIds, Json roles) {
    auto *dialog = new StoryGenerationDialog(kind, count, std::move(roleIds), roles, parent ? parent->window() : nullptr);
    // The choice is read before the dialog deletes itself.
    std::optional<Choice> picked;
    // The lambda writes into a local of this coroutine by reference. That works because the
    // coroutine's frame stays alive while it waits below, and the connection has to be made before
    // the dialog is shown.
    QObject::connect(dialog, &QDialog::accepted, dialog, [&picked, dialog] { picked = dialog->choice(); });
    const int result = co_await DialogAwait::show(dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return picked;
}
