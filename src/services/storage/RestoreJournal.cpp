#include "services/storage/RestoreJournal.h"

#include "core/Json.h"
#include "core/OutsideJson.h"
#include "platform/DataRoot.h"
#include "services/storage/StorageFiles.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {

// A journal is small; one that is not is no journal of ours.
constexpr qint64 kMaxJournalBytes = 64LL * 1024 * 1024;

Json listOf(const QStringList &texts) {
    Json out = Json::array();
    for (const QString &text : texts) out.push_back(fromQString(text));
    return out;
}

QStringList textsOf(const Json &list) {
    QStringList out;
    if (!list.is_array()) return out;
    for (const Json &item : list)
        if (item.is_string()) out << toQString(item.get<std::string>());
    return out;
}

} // namespace

namespace RestoreJournal {

QString path() { return DataRoot::documentsRoot() + QStringLiteral("/restore_journal.json"); }

void write(const State &state) {
    Json record = Json::object();
    record["archive"] = fromQString(state.archive);
    record["started"] = fromQString(state.started);
    record["step"] = fromQString(state.step);
    record["parts"] = listOf(state.parts);
    record["targets"] = listOf(state.targets);
    StorageFiles::writeAtomically(path(), dumpJson(record).toUtf8());
}

std::optional<State> read() {
    QFile file(path());
    if (!file.exists()) return std::nullopt;
    State state;
    if (file.size() > kMaxJournalBytes || !file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "RestoreJournal - the journal cannot be read";
        return state;
    }
    const std::optional<Json> record = parseOutsideJson(file.readAll(), kMaxJournalBytes);
    if (!record || !record->is_object()) {
        qWarning().noquote() << "RestoreJournal - the journal is not readable JSON";
        return state;
    }
    state.archive = str(*record, "archive");
    state.started = str(*record, "started");
    state.step = str(*record, "step");
    state.parts = textsOf(record->value("parts", Json()));
    state.targets = textsOf(record->value("targets", Json()));
    return state;
}

void remove() {
    if (QFileInfo::exists(path()) && !QFile::remove(path()))
        qWarning().noquote() << "RestoreJournal - cannot remove" << path();
}

namespace {
std::function<void(const QString &)> &stepHook() {
    static std::function<void(const QString &)> hook;
    return hook;
}
} // namespace

void setStepHookForTests(std::function<void(const QString &step)> hook) { stepHook() = std::move(hook); }

void passStep(const QString &step) {
    if (const auto &hook = stepHook()) hook(step);
}

} // namespace RestoreJournal
