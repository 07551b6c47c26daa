#include "platform/Preferences.h"

#include "platform/DataRoot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QSet>

namespace {

constexpr int kWriteDelayMs = 200;
Preferences *g_instance = nullptr;

} // namespace

Preferences &Preferences::instance() {
    if (!g_instance) {
        g_instance = new Preferences(DataRoot::documentsRoot() + QStringLiteral("/preferences.json"));
    }
    return *g_instance;
}

void Preferences::resetInstance() {
    delete g_instance; // flushes
    g_instance = nullptr;
}

Preferences::Preferences(QString path) : m_path(std::move(path)) {
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(kWriteDelayMs);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { flush(); });
    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
    }
    load();
}

Preferences::~Preferences() { flush(); }

void Preferences::load() {
    QFile file(m_path);
    if (!file.exists()) return;
    QString error;
    std::optional<Json> parsed;
    if (file.open(QIODevice::ReadOnly)) {
        parsed = parseJson(file.readAll().toStdString(), &error);
        file.close();
    } else {
        error = file.errorString();
    }
    if (parsed && parsed->is_object()) {
        m_values = std::move(*parsed);
        return;
    }
    // Keep the unreadable file for the user and start empty.
    const QString aside = m_path + QStringLiteral(".unreadable-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const bool moved = QFile::rename(m_path, aside);
    if (moved) m_keptAside = aside;
    else m_unreadableStayed = true;
    qWarning().noquote() << "Preferences.load - unreadable preferences file ("
                         << (error.isEmpty() ? "not an object" : error) << ")"
                         << (moved ? "moved aside to " + aside : QStringLiteral("could not be moved aside"));
}

bool Preferences::writeError(const QString &error) {
    qWarning().noquote() << "Preferences.flush - cannot write" << m_path << ":" << error;
    const bool first = m_lastWriteError.isEmpty();
    m_lastWriteError = error.isEmpty() ? QStringLiteral("unknown error") : error;
    if (first) emit writeFailed(m_path, m_lastWriteError);
    return false;
}

bool Preferences::flush() {
    if (!m_dirty) return true;
    m_writeTimer.stop();
    // An unreadable file that could not be moved aside is kept as it is.
    if (m_unreadableStayed) return writeError(QStringLiteral("the unreadable preferences file is kept unchanged"));
    const QString folder = m_path.section(QLatin1Char('/'), 0, -2);
    DataRoot::ensurePrivateFolder(folder);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return writeError(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::string text = m_values.dump(-1, ' ', false, Json::error_handler_t::replace);
    // A short write (disk full, size limit) must not replace the old file with half a file.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        const QString error = file.errorString();
        file.cancelWriting();
        return writeError(error);
    }
    if (!file.commit()) return writeError(file.errorString());
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_dirty = false;
    m_lastWriteError.clear();
    ++m_fileWrites;
    return true;
}

void Preferences::scheduleWrite() {
    m_dirty = true;
    if (!m_writeTimer.isActive()) m_writeTimer.start();
}

PrefKind Preferences::kind(const QString &key) const {
    const auto it = m_values.find(key.toStdString());
    if (it == m_values.end()) return PrefKind::Absent;
    if (it->is_boolean()) return PrefKind::Bool;
    if (it->is_number_integer()) return PrefKind::Int;
    if (it->is_number_float()) return PrefKind::Real;
    if (it->is_string()) return PrefKind::String;
    if (it->is_array() && std::all_of(it->begin(), it->end(), [](const Json &v) { return v.is_string(); }))
        return PrefKind::StringList;
    return PrefKind::Other;
}

bool Preferences::contains(const QString &key) const { return kind(key) != PrefKind::Absent; }

QStringList Preferences::keys() const {
    QStringList out;
    for (auto it = m_values.begin(); it != m_values.end(); ++it) out << QString::fromStdString(it.key());
    return out;
}

void Preferences::logWrongType(const QString &key) const {
    static QSet<QString> reported;
    if (reported.contains(key)) return;
    reported.insert(key);
    qWarning().noquote() << "Preferences - value of" << key << "has another type than the reader expects";
}

namespace {
template <class T, class Check, class Get>
PrefRead<T> readAs(const Json &values, const QString &key, Check check, Get get) {
    PrefRead<T> r;
    const auto it = values.find(key.toStdString());
    if (it == values.end()) return r;
    if (check(*it)) r.value = get(*it);
    else r.wrongType = true;
    return r;
}
} // namespace

PrefRead<bool> Preferences::readBool(const QString &key) const {
    return readAs<bool>(
        m_values, key, [](const Json &v) { return v.is_boolean(); }, [](const Json &v) { return v.get<bool>(); });
}

PrefRead<qint64> Preferences::readInt(const QString &key) const {
    return readAs<qint64>(
        m_values, key, [](const Json &v) { return v.is_number_integer(); },
        [](const Json &v) { return v.get<qint64>(); });
}

PrefRead<double> Preferences::readReal(const QString &key) const {
    return readAs<double>(
        m_values, key, [](const Json &v) { return v.is_number_float(); }, [](const Json &v) { return v.get<double>(); });
}

PrefRead<QString> Preferences::readString(const QString &key) const {
    return readAs<QString>(
        m_values, key, [](const Json &v) { return v.is_string(); },
        [](const Json &v) { return toQString(v.get_ref<const std::string &>()); });
}

PrefRead<QStringList> Preferences::readStringList(const QString &key) const {
    return readAs<QStringList>(
        m_values, key,
        [](const Json &v) {
            return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json &i) { return i.is_string(); });
        },
        [](const Json &v) {
            QStringList out;
            for (const auto &item : v) out << toQString(item.get_ref<const std::string &>());
            return out;
        });
}

namespace {
template <class T>
T orDefault(const PrefRead<T> &read, const T &fallback, const std::function<void()> &onWrongType) {
    if (read.wrongType) onWrongType();
    return read.valueOr(fallback);
}
} // namespace

bool Preferences::getBool(const QString &key, bool fallback) const {
    return orDefault(readBool(key), fallback, [&] { logWrongType(key); });
}
qint64 Preferences::getInt(const QString &key, qint64 fallback) const {
    return orDefault(readInt(key), fallback, [&] { logWrongType(key); });
}
double Preferences::getReal(const QString &key, double fallback) const {
    return orDefault(readReal(key), fallback, [&] { logWrongType(key); });
}
QString Preferences::getString(const QString &key, const QString &fallback) const {
    return orDefault(readString(key), fallback, [&] { logWrongType(key); });
}
QStringList Preferences::getStringList(const QString &key, const QStringList &fallback) const {
    return orDefault(readStringList(key), fallback, [&] { logWrongType(key); });
}

void Preferences::set(const QString &key, Json value) {
    const std::string k = key.toStdString();
    auto it = m_values.find(k);
    if (it != m_values.end() && *it == value && it->type() == value.type()) return;
    m_values[k] = std::move(value);
    scheduleWrite();
}

void Preferences::setBool(const QString &key, bool value) { set(key, Json(value)); }
void Preferences::setInt(const QString &key, qint64 value) { set(key, Json(static_cast<std::int64_t>(value))); }
void Preferences::setReal(const QString &key, double value) { set(key, Json(value)); }
void Preferences::setString(const QString &key, const QString &value) { set(key, Json(value.toStdString())); }
void Preferences::setStringList(const QString &key, const QStringList &value) {
    Json list = Json::array();
    for (const QString &s : value) list.push_back(s.toStdString());
    set(key, std::move(list));
}

void Preferences::remove(const QString &key) {
    if (m_values.erase(key.toStdString()) > 0) scheduleWrite();
}

void Preferences::clear() {
    if (m_values.empty()) return;
    m_values = Json::object();
    scheduleWrite();
}
