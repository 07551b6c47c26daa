/*
 * Shows one character's picture, intro and importable entries, and forwards what the user does to
 * a CharacterDetailImports object. That object holds the character data and the selections; the
 * page reads from it to build its widgets, writes each toggle back to it, and starts its tasks
 * from the buttons. It answers through three channels: notices shown as toasts, busyChanged, which
 * updates the buttons, and a close callback that delivers the result and ends the page.
 */
#include "pages/discovery/CharacterDetailPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "services/card_hub/CharacterDetailImports.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/images/ImageLoader.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Kind = CharacterDetailImports::Kind;
constexpr int kPictureSide = 360;

// A missing key and a value that is not a string both give an empty text. The type is checked
// first because get_ref requires an actual string.
QString textOf(const Json &map, const char *key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? toQString(it->get_ref<const std::string &>()) : QString();
}

} // namespace

// The character is moved into m_imports, so all later reads must go through
// m_imports->character(); the parameter is no longer usable. As a child of the page, m_imports is
// deleted with it.
CharacterDetailPage::CharacterDetailPage(Json character, std::function<void(const Json &)> onResult, QWidget *parent)
    : QWidget(parent), m_imports(new CharacterDetailImports(std::move(character), this)),
      m_onResult(std::move(onResult)) {
    setObjectName(QStringLiteral("CharacterDetailPage"));
    // This callback captures nothing, so it does not depend on the page still existing.
    m_imports->setNotify([](CharacterDetailImports::Notice kind, const QString &text) {
        switch (kind) {
        case CharacterDetailImports::Notice::Info: ToastUtils::showInfo(text); break;
        case CharacterDetailImports::Notice::Warning: ToastUtils::showWarning(text); break;
        case CharacterDetailImports::Notice::Error: ToastUtils::showError(text); break;
        }
    });
    // The close callback may be called when an import task ends, and the page may be gone by then.
    // The guarded pointer turns that case into a no-op.
    QPointer<CharacterDetailPage> self(this);
    m_imports->setClose([self](const Json &result) {
        if (!self) return;
        // The result is handed over before the page closes. The caller may have passed no
        // callback, hence the test.
        if (self->m_onResult) self->m_onResult(result);
        ScreenHost::close(self);
    });
    connect(m_imports, &CharacterDetailImports::busyChanged, this, &CharacterDetailPage::updateBusy);
    // The order matters: buildUi reads the data held by m_imports and creates m_picture, which
    // loadPicture then fills.
    buildUi();
    loadPicture();
}

CharacterDetailPage::~CharacterDetailPage() = default;

// Finds a section by the object name that buildUi gave it, built from the kind's list key. The
// result is null for a kind without entries, as no section is made for it.
QWidget *CharacterDetailPage::section(const char *key) const {
    return findChild<QWidget *>(QStringLiteral("CharacterDetailSection_") + QLatin1String(key));
}

void CharacterDetailPage::buildUi() {
    const auto &colors = AppTheme::colors();
    const Json &character = m_imports->character();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new PageBar(this);
    bar->setTitle(textOf(character, "name"));
    bar->setLeadShortcut(QKeySequence(Qt::Key_Escape));
    QToolButton *importAction = bar->addAction(QStringLiteral("CharacterDetailImportAction"),
                                               QStringLiteral("download-cloud"), L("导入", "Import"),
                                               PageBar::Shown::Always);
    // Runs the same task as the Import button further down, but the bar lies outside the scroll
    // area and so stays in reach. A click handler cannot await the task, so it is started and left
    // to run.
    connect(importAction, &QToolButton::clicked, this, [this] { fireAndForget(m_imports->handleSave()); });
    outer->addWidget(bar);

    const FormScreen::Body body = FormScreen::scrollBody(this, {16, 16, 16, 16}, 12);
    outer->addWidget(body.scroll, 1);
    QVBoxLayout *column = body.column;

    m_picture = new QLabel(body.widget);
    m_picture->setObjectName(QStringLiteral("CharacterDetailPicture"));
    // The fixed size also serves loadPicture, which scales to the label's size and may run before
    // any layout has taken place.
    m_picture->setFixedSize(kPictureSide, kPictureSide);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setStyleSheet(QStringLiteral("background:%1;border-radius:12px;").arg(colors.surfaceContainerHigh.name()));
    column->addWidget(m_picture, 0, Qt::AlignHCenter);

    auto *intro = new QLabel(textOf(character, "intro"), body.widget);
    intro->setObjectName(QStringLiteral("CharacterDetailIntro"));
    // The intro is character data, so markup in it is shown literally rather than interpreted. The
    // entry names below are treated the same way.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    intro->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(intro);

    auto *buttons = new QHBoxLayout;
    auto *download = new QPushButton(L("下载", "Download"), body.widget);
    download->setObjectName(QStringLiteral("CharacterDetailDownload"));
    m_importRole = new QPushButton(L("导入", "Import"), body.widget);
    m_importRole->setObjectName(QStringLiteral("CharacterDetailImport"));
    m_importRole->setDefault(true);
    buttons->addWidget(download, 1);
    buttons->addWidget(m_importRole, 1);
    column->addLayout(buttons);
    connect(download, &QPushButton::clicked, this, [this] { fireAndForget(m_imports->handleDownload()); });
    connect(m_importRole, &QPushButton::clicked, this, [this] { fireAndForget(m_imports->handleSave()); });

    // The loop index doubles as the Kind value and as the index into m_kindButtons, so the kinds
    // must be numbered from 0 without gaps. updateBusy relies on the same numbering.
    for (int k = 0; k < CharacterDetailImports::kKinds; ++k) {
        const Kind kind = Kind(k);
        const QStringList names = m_imports->names(kind);
        // A kind without entries gets neither heading nor button, and its place in m_kindButtons
        // stays unset.
        if (names.isEmpty()) continue;
        const QString key = QLatin1String(CharacterDetailImports::listKey(kind));
        auto *section = new QWidget(body.widget);
        section->setObjectName(QStringLiteral("CharacterDetailSection_") + key);
        auto *layout = new QVBoxLayout(section);
        layout->setContentsMargins(0, 8, 0, 0);
        layout->addWidget(FormScreen::heading(CharacterDetailImports::label(kind), section));
        for (int i = 0; i < names.size(); ++i) {
            const QString name = names[i];
            auto *row = new QHBoxLayout;
            auto *label = new QLabel(name, section);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            auto *toggle = new QCheckBox(section);
            // The number is the row within the kind, counted from 0, so the name stays unique even
            // where two entries are called the same.
            toggle->setObjectName(QStringLiteral("CharacterDetailSwitch_%1_%2").arg(key).arg(i));
            // The state is set before the signal is connected, so building the page does not write
            // selections back to m_imports.
            toggle->setChecked(m_imports->isSelected(kind, name));
            toggle->setAccessibleName(name);
            connect(toggle, &QCheckBox::toggled, this,
                    [this, kind, name](bool on) { m_imports->setSelected(kind, name, on); });
            row->addWidget(label, 1);
            row->addWidget(toggle);
            layout->addLayout(row);
        }
        auto *button = new QPushButton(L("导入选中的", "Import selected ") + CharacterDetailImports::label(kind),
                                       section);
        button->setObjectName(QStringLiteral("CharacterDetailImport_") + key);
        // No names are passed along: the toggles have already recorded each choice in m_imports,
        // which is where the import finds them.
        connect(button, &QPushButton::clicked, this, [this, kind] { fireAndForget(m_imports->importSelected(kind)); });
        m_kindButtons[k] = button;
        layout->addWidget(button);
        column->addWidget(section);
    }
    // Takes up the spare height, so a short page keeps its content at the top instead of spreading
    // it out.
    column->addStretch(1);
}

// The signal does not need to say what changed, because every state is read afresh. Saving the
// whole character blocks only the main button, while each kind's button follows its own busy
// state.
void CharacterDetailPage::updateBusy() {
    m_importRole->setEnabled(!m_imports->isSaving());
    for (int k = 0; k < CharacterDetailImports::kKinds; ++k)
        if (m_kindButtons[k]) m_kindButtons[k]->setEnabled(!m_imports->isBusy(Kind(k)));
}

void CharacterDetailPage::loadPicture() {
    const Json &character = m_imports->character();
    // The cover is preferred; the plain image is used when the cover is missing, empty or not a
    // string.
    QString url = textOf(character, "coverUrl");
    if (url.isEmpty()) url = textOf(character, "imageUrl");
    m_picture->setProperty("pictureUrl", url);
    // Shared by both paths below, the cached image and the loaded one, so they look the same. A
    // null image means failure.
    const auto show = [this](const QImage &image) {
        if (image.isNull()) {
            m_picture->setPixmap(AppIcons::feather(QStringLiteral("image"), AppTheme::colors().error, 48).pixmap(48, 48));
            // Marks the failure on the label itself, next to the url stored above, so the outcome
            // can be read without comparing pixmaps.
            m_picture->setProperty("pictureFailed", true);
            return;
        }
        // Scales the image until it covers the square, then cuts out the middle: 720 by 1080
        // becomes 360 by 540, and (540 - 360) / 2 = 90 px are dropped at the top and at the
        // bottom.
        const QImage filled = image.scaled(m_picture->size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        m_picture->setPixmap(QPixmap::fromImage(filled.copy((filled.width() - m_picture->width()) / 2,
                                                            (filled.height() - m_picture->height()) / 2,
                                                            m_picture->width(), m_picture->height())));
    };
    // An image already in the cache is shown at once, with no load request and no moment with an
    // empty frame.
    if (const QImage cached = ImageLoader::instance().cached(url); !cached.isNull()) {
        show(cached);
        return;
    }
    ImageLoader::instance().load(url, this, show);
}
