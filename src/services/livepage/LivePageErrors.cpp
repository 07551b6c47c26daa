/*
 * Collects the script errors of a page and announces changes at a limited rate. record() redacts
 * and stores an entry, then lets a 50 ms timer emit changed(), while clear() emits it at once.
 */
#include "services/livepage/LivePageErrors.h"

#include "core/Redact.h"

QString LivePageError::text() const {
    QString out = QStringLiteral("[%1] %2").arg(kind, message);
    if (source && !source->isEmpty()) out += QStringLiteral(" @ ") + *source;
    if (line && column) out += QStringLiteral(" (%1:%2)").arg(*line).arg(*column);
    else if (line) out += QStringLiteral(" (%1)").arg(*line);
    return out;
}

LivePageErrors::LivePageErrors(QObject *parent) : QObject(parent) {
    m_notify.setSingleShot(true);
    m_notify.setInterval(50);
    connect(&m_notify, &QTimer::timeout, this, &LivePageErrors::changed);
}

void LivePageErrors::record(LivePageError error) {
    // Redacted before it is stored, so the panel and the copied text both show the redacted form.
    error.message = redactSecrets(error.message);
    if (error.source) error.source = redactSecrets(*error.source);
    m_entries.append(std::move(error));
    // A page that throws in a loop must not grow the list without end.
    if (m_entries.size() > kKept) m_entries.remove(0, m_entries.size() - kKept);
    // A running timer is not restarted: restarting it on each error would put the signal off for
    // as long as a page keeps logging.
    if (!m_notify.isActive()) m_notify.start();
}

QStringList LivePageErrors::listedLines() const {
    QStringList lines;
    for (qsizetype i = 0; i < m_entries.size() && i < kListed; ++i) lines.append(m_entries[i].text());
    return lines;
}

QString LivePageErrors::copyText() const {
    QStringList lines;
    lines.reserve(m_entries.size());
    for (const LivePageError &e : m_entries) lines.append(e.text());
    return lines.join(QLatin1Char('\n'));
}

void LivePageErrors::clear() {
    m_entries.clear();
    // Drops a pending notice, since the emit below already reports the emptied list.
    m_notify.stop();
    emit changed();
}
