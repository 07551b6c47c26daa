/*
 * Lists the third-party components as cards and opens the full licence text when a card's chip is
 * clicked. The constructor walks the table from entries() once and builds a card for each item,
 * with a chip coloured by licence. A licence file is read only on a click, by readLicense, which
 * throws on failure; showLicenseDialog turns that into a toast or else shows the text in a dialog.
 * On a language change only the title and the thanks line are set again, as the cards' texts are
 * not translated.
 */
#include "pages/settings/about/AcknowledgementsPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Assets.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/layout/AnimatedGradientBackground.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/theme/MonospaceFont.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <stdexcept>

namespace {

// Holds the folder that replaces the asset lookup while it has a value; shared by all pages of the
// process.
std::optional<QString> &licenseFolder() {
    static std::optional<QString> folder;
    return folder;
}

// Reads the whole file as UTF-8 or throws with a message fit for the user. With a folder set, the
// path is folder, slash and relative path: "/tmp/t" and "a.txt" give "/tmp/t/a.txt". That path is
// not empty, so a file missing there is reported by the failed open instead of the check for an
// empty asset path.
QString readLicense(LicenseType license) {
    const QString relative = LicenseTypes::assetPath(license);
    const QString path = licenseFolder() ? *licenseFolder() + QLatin1Char('/') + relative : Assets::path(relative);
    // toStdString produces UTF-8, which showLicenseDialog decodes again with fromUtf8.
    if (path.isEmpty()) throw std::runtime_error(("Asset not found: " + relative).toStdString());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Cannot read " + relative + ": " + file.errorString()).toStdString());
    return QString::fromUtf8(file.readAll());
}

// Four chip colours for the kinds: permissive, weak copyleft, copyleft, fonts and public domain.
QColor chipColour(LicenseType license) {
    // Leaving out a default lets compilers warn when a new licence type has no case. LGPL and GPL
    // share the orange, so lgpl3 for Qt and gpl3 for libmpv look alike and differ by the chip's
    // label.
    switch (license) {
    case LicenseType::apache2:
    case LicenseType::bsl: return QColor(0xFF42A5F5);
    case LicenseType::mit:
    case LicenseType::bsd2Clause:
    case LicenseType::bsd3Clause:
    case LicenseType::zlib: return QColor(0xFF66BB6A);
    case LicenseType::lgpl21:
    case LicenseType::lgpl3:
    case LicenseType::gpl3: return QColor(0xFFFFA726);
    case LicenseType::ofl11:
    case LicenseType::publicDomain: return QColor(0xFFAB47BC);
    }
    // Grey, reached only by a value that no case names.
    return QColor(0xFF9E9E9E);
}

} // namespace

// Takes effect at the next click on a chip, also on a page already open, because the folder is
// looked up at each read. Passing no value returns to the assets.
void AcknowledgementsPage::setLicenseFolderForTests(std::optional<QString> folder) {
    licenseFolder() = std::move(folder);
}

// The cards appear in this order. A new item needs a licence type that chipColour and LicenseTypes
// both know.
std::vector<AcknowledgementsPage::Entry> AcknowledgementsPage::entries() {
    return {
        {QStringLiteral("Qt 6"),
         QStringLiteral("© The Qt Company Ltd. and other contributors. Widgets, network, web engine, multimedia and SVG."),
         LicenseType::lgpl3},
        {QStringLiteral("QCoro"), QStringLiteral("© Daniel Vrátil. C++ coroutines for Qt."), LicenseType::mit},
        {QStringLiteral("JSON for Modern C++"), QStringLiteral("© Niels Lohmann. The JSON records."), LicenseType::mit},
        {QStringLiteral("QtKeychain"),
         QStringLiteral("© Frank Osterfeld and contributors. The secure store of API keys."), LicenseType::bsd2Clause},
        {QStringLiteral("SQLite"), QStringLiteral("D. Richard Hipp and contributors. The database engine."),
         LicenseType::publicDomain},
        {QStringLiteral("OpenSSL"), QStringLiteral("© The OpenSSL Project Authors. Encryption and hashes."),
         LicenseType::apache2},
        {QStringLiteral("zlib"), QStringLiteral("© Jean-loup Gailly and Mark Adler. Compression of archives."),
         LicenseType::zlib},
        {QStringLiteral("libmpv"), QStringLiteral("© the mpv developers. Audio playback."), LicenseType::gpl3},
        {QStringLiteral("libqrencode"), QStringLiteral("© Kentaro Fukuchi. QR codes."), LicenseType::lgpl21},
        {QStringLiteral("cmark-gfm"), QStringLiteral("© John MacFarlane and GitHub, Inc. Markdown rendering."),
         LicenseType::bsd2Clause},
        {QStringLiteral("Gumbo"), QStringLiteral("© Google Inc. HTML parsing."), LicenseType::apache2},
        {QStringLiteral("cppjieba"), QStringLiteral("© Yanyi Wu. Chinese word segmentation."), LicenseType::mit},
        {QStringLiteral("ONNX Runtime"), QStringLiteral("© Microsoft Corporation. Runs the voice-activity model."),
         LicenseType::mit},
        {QStringLiteral("Silero VAD"), QStringLiteral("© Silero Team. The voice-activity model."), LicenseType::mit},
        {QStringLiteral("Feather"), QStringLiteral("© Cole Bemis. Icons."), LicenseType::mit},
        {QStringLiteral("Material Design Icons"), QStringLiteral("© Google LLC. Icons."), LicenseType::apache2},
        {QStringLiteral("Noto CJK"), QStringLiteral("© Google LLC and Adobe. Chinese, Japanese and Korean fonts."),
         LicenseType::ofl11},
    };
}

AcknowledgementsPage::AcknowledgementsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AcknowledgementsPage"));
    // Also sets m_bar, which retranslate needs at the end of the constructor.
    QVBoxLayout *column = AnimatedGradientBackground::fillPage(this, &m_bar);
    QWidget *content = column->parentWidget();

    m_thanks = new QLabel(content);
    m_thanks->setObjectName(QStringLiteral("AcknowledgementsThanks"));
    m_thanks->setAlignment(Qt::AlignCenter);
    m_thanks->setWordWrap(true);
    m_thanks->setContentsMargins(16, 12, 16, 8);
    column->addWidget(m_thanks);

    auto *scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Clears the background of the scroll area and of the list inside its viewport, so the
    // gradient shows between the cards.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it and
    // the cards.
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(16, 0, 16, 16);
    rows->setSpacing(8);
    const auto &colors = AppTheme::colors();
    for (const Entry &entry : entries()) {
        auto *card = new QFrame(list);
        card->setObjectName(QStringLiteral("AcknowledgementCard"));
        // HexArgb keeps the colour's alpha, which the default form of name() drops.
        card->setStyleSheet(QStringLiteral("#AcknowledgementCard { background: %1; border-radius: 10px; }")
                                .arg(colors.surfaceContainer.name(QColor::HexArgb)));
        auto *line = new QHBoxLayout(card);
        line->setContentsMargins(12, 8, 12, 8);
        auto *texts = new QVBoxLayout;
        auto *name = new QLabel(entry.name, card);
        name->setObjectName(QStringLiteral("AcknowledgementName"));
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("font-weight: bold;"));
        auto *description = new QLabel(entry.description, card);
        description->setObjectName(QStringLiteral("AcknowledgementDescription"));
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        description->setStyleSheet(QStringLiteral("font-size: 9pt;"));
        texts->addWidget(name);
        texts->addWidget(description);
        // The texts take all the spare width, which keeps the chips lined up at the right edge.
        line->addLayout(texts, 1);
        auto *chip = new QPushButton(LicenseTypes::label(entry.license), card);
        // Built from the licence, not the component, so cards with the same licence, such as QCoro
        // and Feather, have chips of the same name.
        chip->setObjectName(QStringLiteral("LicenseChip_") + LicenseTypes::name(entry.license));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 10px; "
                                           "padding: 3px 10px; font-size: 9pt; }")
                                .arg(chipColour(entry.license).name()));
        // The entry is captured by copy, because the vector it comes from is destroyed when the
        // loop ends.
        connect(chip, &QPushButton::clicked, this,
                [this, entry] { fireAndForget(showLicenseDialog(entry.name, entry.license)); });
        line->addWidget(chip, 0, Qt::AlignVCenter);
        rows->addWidget(card);
    }
    // Takes up the spare height, so the cards keep their own size when the list is shorter than
    // the view.
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    retranslate();
}

void AcknowledgementsPage::retranslate() {
    m_bar->setTitle(L("致谢", "Acknowledgements"));
    m_thanks->setText(L("感谢以下开源项目", "Thanks to the following open source projects"));
}

void AcknowledgementsPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// The name is taken by value, so it lives in the coroutine frame and does not depend on the chip's
// lambda.
QCoro::Task<> AcknowledgementsPage::showLicenseDialog(QString name, LicenseType license) {
    QPointer<AcknowledgementsPage> self(this);
    QString text;
    try {
        text = readLicense(license);
    } catch (const std::exception &e) {
        // A failed read ends here, before any dialog has been made.
        ToastUtils::showError(L("错误", "Error") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // The page becomes the dialog's parent next, so it must still exist.
    if (!self) co_return;
    const DialogFrame::Frame frame = DialogFrame::make(this, QStringLiteral("LicenseDialog"),
                                                       name + L(" 许可证", " License"));
    frame.dialog->resize(560, 640);
    frame.heading->setObjectName(QStringLiteral("LicenseDialogTitle"));
    auto *body = new QPlainTextEdit(frame.dialog);
    body->setObjectName(QStringLiteral("LicenseText"));
    body->setReadOnly(true);
    // Has to follow setReadOnly, which sets interaction flags of its own. The keyboard flag lets
    // the text be selected and copied without a mouse.
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setFont(MonospaceFont::font(9));
    body->setPlainText(text);
    frame.column->addWidget(body, 1);
    frame.addButton(QStringLiteral("LicenseDialogClose"), L("关闭", "Close"));
    // Nothing is used after this wait, so neither the page nor the frame has to be checked again.
    co_await DialogAwait::show(frame.dialog);
}
