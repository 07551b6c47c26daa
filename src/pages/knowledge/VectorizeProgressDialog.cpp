/*
 * Shows one run in two phases: an indeterminate ring with the reading text from construction on,
 * then a counted ring once start() has given the total. setProcessed() moves the ring, the text
 * and the signal together. m_counting separates the phases, and m_finishing decides whether a
 * reject() gets through.
 */
#include "pages/knowledge/VectorizeProgressDialog.h"

#include "l10n/L.h"
#include "widgets/progress/Spinner.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

VectorizeProgressDialog::VectorizeProgressDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("VectorizeProgressDialog"));
    setModal(true);
    setMinimumWidth(320);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    m_ring = new Spinner(48, 4, palette().color(QPalette::Highlight), this);
    m_ring->setObjectName(QStringLiteral("VectorizeProgressRing"));
    column->addWidget(m_ring, 0, Qt::AlignHCenter);
    m_line = new QLabel(this);
    m_line->setObjectName(QStringLiteral("VectorizeProgressText"));
    m_line->setAlignment(Qt::AlignCenter);
    column->addWidget(m_line);
    m_mode = new QLabel(this);
    m_mode->setObjectName(QStringLiteral("VectorizeProgressMode"));
    m_mode->setAlignment(Qt::AlignCenter);
    m_mode->setWordWrap(true);
    QFont small = m_mode->font();
    small.setPixelSize(12);
    m_mode->setFont(small);
    m_mode->hide();
    column->addWidget(m_mode);
    m_ring->setValue(std::nullopt);
    m_line->setText(progressText());
}

QString VectorizeProgressDialog::progressText() const {
    if (!m_counting) return L("正在读取并分段...", "Reading and segmenting the book...");
    return L("正在向量化... (%1/%2)", "Vectorizing... (%1/%2)").arg(m_processed).arg(m_total);
}

void VectorizeProgressDialog::start(int total, const QString &modeText) {
    m_total = total;
    m_counting = true;
    m_mode->setText(modeText);
    m_mode->show();
    // Needs m_counting already true, otherwise the call is ignored and the reading text stays.
    setProcessed(0);
}

void VectorizeProgressDialog::setProcessed(int processed) {
    if (!m_counting) return;
    m_processed = processed;
    // Capped at a full ring: 3 of 4 gives 0.75, 5 of 4 gives 1.0. A total of 0 shows an empty ring
    // instead of dividing by zero.
    m_ring->setValue(m_total > 0 ? std::min(1.0, qreal(processed) / m_total) : 0.0);
    m_line->setText(progressText());
    emit processedChanged(processed);
}

void VectorizeProgressDialog::finish() {
    m_finishing = true;
    QDialog::reject();
    deleteLater();
}

void VectorizeProgressDialog::reject() {
    // QDialog's close event also ends in reject(), so closing the window is refused here too until
    // finish() sets the flag.
    if (m_finishing) QDialog::reject();
}

void VectorizeProgressDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
