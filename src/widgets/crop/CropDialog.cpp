/*
 * Builds the modal crop window and keeps its zoom controls in step with the crop view. The view
 * holds the real zoom: slider and buttons set it there, and its signal moves the slider back.
 * Saving stores the view's cut in the dialog before closing it, so the result is read once the
 * dialog has finished.
 */
#include "widgets/crop/CropDialog.h"

#include "l10n/L.h"
#include "widgets/crop/CropView.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

CropDialog::CropDialog(QImage image, const QString &title, double ratio, bool circle, QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(title);
    setModal(true);
    setObjectName(QStringLiteral("cropDialog"));
    // Covers the window it was opened from; without a parent it takes a fixed size.
    if (parent && parent->window()) resize(parent->window()->size());
    else resize(900, 700);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    const ThemeColors &c = AppTheme::colors();
    auto *bar = new QWidget(this);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 16, 8);
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("cropClose"));
    close->setIcon(AppIcons::feather(QStringLiteral("x"), c.onSurface));
    close->setToolTip(L("关闭", "Close"));
    close->setAutoRaise(true);
    auto *titleLabel = new QLabel(title, bar);
    titleLabel->setObjectName(QStringLiteral("cropTitle"));
    QFont f = titleLabel->font();
    f.setPointSize(AppTheme::metrics().fontSizeTitle - 2);
    titleLabel->setFont(f);
    auto *saveButton = new QPushButton(L("保存", "Save"), bar);
    saveButton->setObjectName(QStringLiteral("cropSave"));
    saveButton->setFlat(true);
    saveButton->setToolTip(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText));
    barLayout->addWidget(close);
    barLayout->addWidget(titleLabel, 1);
    barLayout->addWidget(saveButton);
    root->addWidget(bar);

    // The image is moved into the view, so the parameter is empty from here on.
    m_view = new CropView(std::move(image), ratio, circle, this);
    root->addWidget(m_view, 1);

    auto *zoomRow = new QWidget(this);
    auto *zoomLayout = new QHBoxLayout(zoomRow);
    zoomLayout->setContentsMargins(24, 8, 24, 12);
    auto *minus = new QToolButton(zoomRow);
    minus->setIcon(AppIcons::feather(QStringLiteral("zoom-out"), c.onSurface));
    minus->setToolTip(L("缩小 (-)", "Zoom out (-)"));
    minus->setAutoRaise(true);
    auto *plus = new QToolButton(zoomRow);
    plus->setIcon(AppIcons::feather(QStringLiteral("zoom-in"), c.onSurface));
    plus->setToolTip(L("放大 (+)", "Zoom in (+)"));
    plus->setAutoRaise(true);
    m_zoom = new QSlider(Qt::Horizontal, zoomRow);
    m_zoom->setObjectName(QStringLiteral("cropZoom"));
    // The slider counts whole percent, 100 to 800 for a zoom of 1 to 8.
    m_zoom->setRange(100, int(CropView::kMaxZoom * 100));
    // Without focus the slider cannot take the arrow keys, which pan the picture in the view.
    m_zoom->setFocusPolicy(Qt::NoFocus);
    zoomLayout->addWidget(minus);
    zoomLayout->addWidget(m_zoom, 1);
    zoomLayout->addWidget(plus);
    root->addWidget(zoomRow);

    connect(m_zoom, &QSlider::valueChanged, this, [this](int v) { m_view->setZoom(v / 100.0); });
    connect(m_view, &CropView::zoomChanged, this, [this](double z) {
        // Blocked so that the rounded percentage does not return to the view: a zoom of 1.331
        // shows as 133, which would otherwise be set back as 1.33.
        const QSignalBlocker block(m_zoom);
        m_zoom->setValue(int(std::lround(z * 100)));
    });
    // Steps are factors, so each click changes the picture by the same proportion; setZoom() keeps
    // the result within its limits.
    connect(minus, &QToolButton::clicked, this, [this] { m_view->setZoom(m_view->zoom() / 1.1); });
    connect(plus, &QToolButton::clicked, this, [this] { m_view->setZoom(m_view->zoom() * 1.1); });
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &CropDialog::save);
    auto *saveKey = new QShortcut(QKeySequence::Save, this);
    connect(saveKey, &QShortcut::activated, this, &CropDialog::save);
    // The view handles the zoom and arrow keys, so it gets the focus from the start.
    m_view->setFocus();
}

void CropDialog::save() {
    m_result = m_view->cut();
    // A null cut, as from a null image, closes the dialog as rejected, so acceptance through here
    // means that cut() holds a picture.
    if (m_result.isNull()) reject();
    else accept();
}
