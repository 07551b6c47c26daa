/*
 * Builds the tab's controls and keeps the list of picture paths behind the thumbnail strip. Clicks
 * on the three lower buttons only leave as signals; the owner does the work and reports back
 * through setGenerating, setVisionAvailable and the picture methods. A change to the picture list
 * runs rebuildThumbnails, which makes new labels and starts one decode per picture on the thread
 * pool. Each result returns to the label that asked for it, or is dropped when that label is gone.
 * Whatever changes the width, the button texts or which buttons show ends in arrangeButtons.
 */
#include "pages/livepage/LivePageAiTab.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/theme/AppTheme.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The picture decoded at the size it is drawn (cropped to a square); null when it cannot be.
// Pure work, run on the thread pool: a large PNG takes longer than a frame to decode.
QImage thumbImage(const QString &path, int side) {
    // The buffer only points at bytes, so bytes has to be filled before the open, and both are
    // declared ahead of the reader so that they outlive it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QImageReader reader;
    if (path.startsWith(QLatin1String("data:image/"))) {
        // Only the part after the comma is Base64. Without a comma, indexOf gives -1 and the whole
        // string is taken, which is left to the reader to accept or refuse.
        const qsizetype comma = path.indexOf(QLatin1Char(','));
        bytes = QByteArray::fromBase64(path.mid(comma + 1).toLatin1());
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    } else {
        reader.setFileName(path);
    }
    // The content decides the format, so a JPEG saved under a .png name still opens.
    reader.setDecideFormatFromContent(true);
    // Applies the orientation stored in the picture, so a photo taken sideways is drawn upright.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        // Expanding makes the result cover the square: 4000x3000 with side 80 becomes 106x80, not
        // 80x60.
        const QSize scaled = size.scaled(side, side, Qt::KeepAspectRatioByExpanding);
        // A format that can scale while decoding avoids building the full-size image; the others
        // are decoded whole and shrunk below.
        if (reader.supportsOption(QImageIOHandler::ScaledSize)) reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Brings pictures that were not scaled by the reader to the covering size; an image already at
    // that size is unchanged.
    image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Cuts the middle out: at 106x80 the square starts at x = 13, y = 0.
    const QRect square((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    return image.copy(square);
}

void showBroken(QLabel *box) {
    box->setStyleSheet(QStringLiteral("background: grey; border-radius: 6px;"));
    box->setPixmap(AppIcons::feather(QStringLiteral("alert-circle"), Qt::white, 28).pixmap(28, 28));
}

// The parameters are values because the coroutine outlives the call that started it. Only the
// decode runs on the pool; the QPixmap is made after the wait, back on the GUI thread, where
// pixmaps belong.
QCoro::Task<> loadThumbnail(QPointer<QLabel> box, QString path, int side) {
    const QImage image = co_await QtConcurrent::run([path, side] { return thumbImage(path, side); });
    // The strip may have been rebuilt during the decode, which deletes the label.
    if (!box) co_return;
    if (image.isNull()) {
        showBroken(box);
        co_return;
    }
    box->setStyleSheet(QString());
    box->setPixmap(QPixmap::fromImage(image));
}

} // namespace

LivePageAiTab::LivePageAiTab(bool editMode, QWidget *parent) : QWidget(parent), m_editMode(editMode) {
    setObjectName(QStringLiteral("LivePageAiTab"));
    const auto &colors = AppTheme::colors();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    m_description = new TextareaWithFullScreen(TextareaWithFullScreen::Options::of(QString(), QString(), 5), this);
    m_description->setObjectName(QStringLiteral("LivePageDescription"));
    column->addWidget(m_description);
    column->addStretch(1);

    m_strip = new QScrollArea(this);
    m_strip->setObjectName(QStringLiteral("LivePageThumbnails"));
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setWidgetResizable(true);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setFixedHeight(kThumbSide + 8);
    auto *host = new QWidget(m_strip);
    m_thumbs = new QHBoxLayout(host);
    m_thumbs->setContentsMargins(0, 0, 0, 0);
    m_thumbs->setSpacing(8);
    m_strip->setWidget(host);
    m_strip->hide();
    column->addWidget(m_strip);

    // Two nested layouts, so that arrangeButtons can turn the direction of each one separately.
    m_pair = new QBoxLayout(QBoxLayout::LeftToRight);
    m_buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    m_select = new QPushButton(AppIcons::feather(QStringLiteral("image"), colors.primary), QString(), this);
    m_select->setObjectName(QStringLiteral("LivePageSelectImage"));
    // Hidden until setVisionAvailable(true). The explicit hide also makes isHidden() true, which
    // arrangeButtons relies on.
    m_select->hide();
    connect(m_select, &QPushButton::clicked, this, &LivePageAiTab::selectImagesRequested);
    m_copy = new QPushButton(AppIcons::feather(QStringLiteral("copy"), colors.primary), QString(), this);
    m_copy->setObjectName(QStringLiteral("LivePageCopyPrompt"));
    connect(m_copy, &QPushButton::clicked, this, &LivePageAiTab::copyPromptRequested);
    m_generate = new QPushButton(AppIcons::material(QStringLiteral("auto_awesome"), colors.onPrimary), QString(), this);
    m_generate->setObjectName(QStringLiteral("LivePageAiGenerate"));
    connect(m_generate, &QPushButton::clicked, this, &LivePageAiTab::generateRequested);
    m_pair->addWidget(m_select);
    m_pair->addWidget(m_copy);
    m_pair->addStretch(1);
    m_buttons->addLayout(m_pair, 1);
    m_buttons->addWidget(m_generate);
    column->addLayout(m_buttons);
    // Has to come last: it sets texts on the controls made above and then measures the buttons.
    retranslate();
}

void LivePageAiTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrangeButtons();
}

void LivePageAiTab::arrangeButtons() {
    // The buttons need their texts' room: in a narrow panel the main one takes a row of its
    // own, and narrower still each one does.
    const int spacing = m_buttons->spacing();
    // Example with spacing 6, Copy 80, Select 110 and Generate 130 wide: the pair needs 196 and
    // one row 332. A room of 340 gives one row, 250 puts Generate below the pair, and 150 stacks
    // all three.
    int pair = m_copy->sizeHint().width();
    // isHidden() rather than isVisible(): before the tab is first shown, isVisible() is false even
    // for buttons that will appear.
    if (!m_select->isHidden()) pair += m_select->sizeHint().width() + spacing;
    const QMargins margins = layout()->contentsMargins();
    const int room = width() - margins.left() - margins.right();
    const bool oneRow = room >= pair + spacing + m_generate->sizeHint().width();
    m_buttons->setDirection(oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_pair->setDirection(oneRow || room >= pair ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void LivePageAiTab::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void LivePageAiTab::retranslate() {
    if (m_editMode)
        m_description->setLabelAndHint(L("描述您想要修改的地方", "Describe what you want to modify"),
                                       L("例如：边框改为深红色", "Example: Change the border to dark red"));
    else
        m_description->setLabelAndHint(L("描述您想要的 LivePage", "Describe the LivePage you want"),
                                       L("例如：创建一个角色状态面板，显示HP、MP、等级等信息...",
                                         "Example: Create a character status panel displaying HP, MP, level..."));
    m_select->setText(L("选择图片", "Select image"));
    m_copy->setText(L("复制", "Copy"));
    m_generate->setText(m_generating ? L("生成中...", "Generating...") : L("AI 生成", "AI Generate"));
    // The existing remove buttons are relabelled in place, so a language change does not decode
    // the pictures again.
    for (auto *remove : findChildren<QToolButton *>(QStringLiteral("LivePageThumbnailRemove")))
        remove->setToolTip(L("删除", "Delete"));
    arrangeButtons();
}

QString LivePageAiTab::description() const { return m_description->text(); }

void LivePageAiTab::addPictures(const QStringList &paths) {
    // Duplicates are kept, since entries are addressed by position and not by path.
    m_pictures << paths;
    rebuildThumbnails();
}

void LivePageAiTab::removePicture(int index) {
    if (index < 0 || index >= m_pictures.size()) return;
    m_pictures.removeAt(index);
    rebuildThumbnails();
}

void LivePageAiTab::clearPictures() {
    m_pictures.clear();
    rebuildThumbnails();
}

void LivePageAiTab::setVisionAvailable(bool available) {
    m_select->setVisible(available);
    arrangeButtons();
}

void LivePageAiTab::setGenerating(bool generating) {
    // Remembered so that a language change in the middle of a run keeps the "Generating..." text.
    m_generating = generating;
    m_description->setReadOnly(generating);
    m_select->setEnabled(!generating);
    m_copy->setEnabled(!generating);
    m_generate->setEnabled(!generating);
    m_generate->setText(generating ? L("生成中...", "Generating...") : L("AI 生成", "AI Generate"));
    m_generate->setIcon(generating ? AppIcons::feather(QStringLiteral("loader"), AppTheme::colors().onPrimary)
                                   : AppIcons::material(QStringLiteral("auto_awesome"), AppTheme::colors().onPrimary));
    arrangeButtons();
}

void LivePageAiTab::rebuildThumbnails() {
    while (QLayoutItem *item = m_thumbs->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // The call may come from the click of a remove button inside this very label, so
            // deletion waits for the event loop; hiding takes the label off the screen at once.
            w->hide();
            w->deleteLater();
        }
        // takeAt gives up ownership of the item. The trailing stretch has no widget and is just
        // deleted here.
        delete item;
    }
    for (int i = 0; i < m_pictures.size(); ++i) m_thumbs->addWidget(thumbnail(m_pictures[i], i));
    m_thumbs->addStretch(1);
    m_strip->setVisible(!m_pictures.isEmpty());
}

QWidget *LivePageAiTab::thumbnail(const QString &path, int index) {
    const auto &colors = AppTheme::colors();
    auto *box = new QLabel;
    box->setObjectName(QStringLiteral("LivePageThumbnail"));
    box->setFixedSize(kThumbSide, kThumbSide);
    box->setAlignment(Qt::AlignCenter);
    box->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(colors.surfaceVariant.name()));
    // The plain coloured box stays until the decode ends, then shows the picture or the alert
    // icon.
    fireAndForget(loadThumbnail(box, path, kThumbSide));
    auto *remove = new QToolButton(box);
    remove->setObjectName(QStringLiteral("LivePageThumbnailRemove"));
    remove->setIcon(AppIcons::feather(QStringLiteral("x"), Qt::white, 12));
    remove->setFixedSize(20, 20);
    remove->setToolTip(L("删除", "Delete"));
    remove->setCursor(Qt::PointingHandCursor);
    remove->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border-radius: 10px; border: none; }").arg(colors.error.name()));
    remove->move(kThumbSide - 22, 2);
    // The index holds only until the list changes, which is why each change rebuilds the whole
    // strip.
    connect(remove, &QToolButton::clicked, this, [this, index] { removePicture(index); });
    return box;
}
