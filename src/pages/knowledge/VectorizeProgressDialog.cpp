#include "pages/knowledge/VectorizeProgressDialog.h"

#include "l10n/L.h"
#include "widgets/progress/Spinner.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

VectorizeProgressDialog::VectorizeProgressDialog(QWidget *parent, int total, const QString &modeText)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_total(total) {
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
    auto *mode = new QLabel(modeText, this);
    mode->setObjectName(QStringLiteral("VectorizeProgressMode"));
    mode->setAlignment(Qt::AlignCenter);
    mode->setWordWrap(true);
    QFont small = mode->font();
    small.setPixelSize(12);
    mode->setFont(small);
    column->addWidget(mode);
    setProcessed(0);
}

QString VectorizeProgressDialog::progressText() const {
    return L("正在向量化... (%1/%2)", "Vectorizing... (%1/%2)").arg(m_processed).arg(m_total);
}

void VectorizeProgressDialog::setProcessed(int processed) {
    m_processed = processed;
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
    if (m_finishing) QDialog::reject();
}

void VectorizeProgressDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
