/*
 * Offers the ways to add a role as a modal dialog of cards. RoleAddMenu::entries() builds the
 * list, asking the caller's predicate which ways are available, and the constructor turns each
 * entry into an EntryCard. A click or a key press on an actionable card ends in choose(), which
 * stores the entry's value and accepts the dialog.
 */
#include "pages/roles/RoleListDialogs.h"

#include "l10n/L.h"
#include "widgets/dialogs/ChoicePage.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

// The predicate is asked about import, scan_qr and image_to_card, and it must hold a callable
// because an empty std::function throws when called. "create" is always on; "notice" is always
// off, being text to read.
QList<RoleAddMenu::Entry> RoleAddMenu::entries(const std::function<bool(const QString &)> &enabled) {
    QList<Entry> out;
    out.append({QStringLiteral("create"), QStringLiteral("plus"), L("创建", "Create"),
                L("手动创建一个新的角色", "Create a new role manually"), true});
    out.append({QStringLiteral("import"), QStringLiteral("upload"), L("导入", "Import"),
                L("从文件导入角色配置，支持角色卡V1/V2、PNG/JSON格式",
                  "Import role configuration from file, support role card V1/V2, PNG/JSON format"),
                enabled(QStringLiteral("import"))});
    out.append({QStringLiteral("scan_qr"), QStringLiteral("maximize"), L("扫码", "Scan QR"),
                L("扫描二维码导入角色卡(链接)", "Scan QR code to import role card (link)"),
                enabled(QStringLiteral("scan_qr"))});
    out.append({QStringLiteral("image_to_card"), QStringLiteral("image"),
                L("一键图片转角色卡", "One click image to role card"),
                L("用AI识别人物和场景，自动生成角色卡",
                  "Use AI to recognize people and scenes, automatically generate role cards"),
                enabled(QStringLiteral("image_to_card"))});
    out.append({QStringLiteral("notice"), QStringLiteral("info"), L("使用须知", "Usage notice"),
                L("请在遵守当地法律和角色卡作者意愿的前提下使用本软件",
                  "Please use this software in accordance with local laws and the wishes of the role card author"),
                false});
    return out;
}

namespace {
// A card reacts to input only when actionable; otherwise it takes no focus and keeps the normal
// cursor.
class EntryCard : public QFrame {
public:
    EntryCard(const RoleAddMenu::Entry &entry, bool actionable, std::function<void()> onClick, QWidget *parent)
        : QFrame(parent), m_onClick(std::move(onClick)), m_actionable(actionable) {
        setObjectName(QStringLiteral("roleAddEntry_") + entry.value);
        setFocusPolicy(actionable ? Qt::StrongFocus : Qt::NoFocus);
        if (actionable) setCursor(Qt::PointingHandCursor);
        const ThemeColors &c = AppTheme::colors();
        // The rule is tied to this object's name because QLabel is itself a QFrame: a bare QFrame
        // selector would also paint the labels inside the card.
        setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
                          .arg(objectName(), c.surfaceContainerHigh.name()));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        auto *icon = new QLabel(this);
        icon->setPixmap(AppIcons::feather(
                            entry.icon, actionable || entry.value == QLatin1String("notice") ? c.primary : c.outline, 28)
                            .pixmap(28, 28));
        auto *texts = new QVBoxLayout;
        auto *title = new QLabel(entry.title, this);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        auto *line = new QLabel(entry.explanation, this);
        line->setWordWrap(true);
        line->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurfaceVariant.name()));
        texts->addWidget(title);
        texts->addWidget(line);
        row->addWidget(icon);
        row->addLayout(texts, 1);
        // The notice stays enabled though it can't be chosen, so its text isn't drawn greyed out
        // like that of an unavailable entry.
        setEnabled(actionable || entry.value == QLatin1String("notice"));
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (m_actionable && event->button() == Qt::LeftButton && m_onClick) m_onClick();
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (m_actionable &&
            (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
            if (m_onClick) m_onClick();
            // Returning here keeps the key event accepted, so Enter doesn't travel on to the
            // dialog. Other keys go to the base class, which lets Escape reach the dialog and
            // close it.
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_onClick;
    bool m_actionable;
};
} // namespace

RoleAddMenu::RoleAddMenu(QList<Entry> entries, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("roleAddMenu"));
    setWindowTitle(L("添加角色", "Add role"));
    setModal(true);
    if (parent && parent->window()) resize(parent->window()->size());
    else resize(600, 700);
    QVBoxLayout *body = ChoicePage::frame(this, QStringLiteral("roleAddClose"), L("添加角色", "Add role"));
    for (const Entry &e : entries) {
        // For example, "import" with enabled false gives a disabled card with an outline-coloured
        // icon, while "notice" is never actionable, whatever its flag says.
        const bool actionable = e.value != QLatin1String("notice") && e.enabled;
        // The lambda needs its own copy of the value, since the entry list is gone once the
        // constructor returns.
        const QString value = e.value;
        body->addWidget(new EntryCard(
            e, actionable, [this, value] { choose(value); }, this));
    }
    body->addStretch();
}

void RoleAddMenu::choose(const QString &value) {
    // Stored before accept(), so that whoever reacts to the dialog closing already finds the
    // choice.
    m_chosen = value;
    accept();
}
