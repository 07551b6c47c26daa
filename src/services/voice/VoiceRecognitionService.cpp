/*
 * Turns samples into text by uploading them as a form, one call at a time because the calls share
 * a work file. recognizeSpeech waits for its Turn, lets transcribe write the WAV, build the form
 * and send it, then deletes the file before the turn passes on. The queue of turns is one static
 * object shared by the service instances of the process; it has no lock, so calls belong on one
 * thread. Failures in transcribe come back to recognizeSpeech, which logs them redacted and throws
 * them again under one prefix.
 */
#include "services/voice/VoiceRecognitionService.h"

#include "core/Redact.h"
#include "core/Wakeup.h"
#include "l10n/L.h"
#include "platform/DataRoot.h"
#include "services/http/HttpClient.h"
#include "services/storage/StorageFiles.h"
#include "services/voice/SpeechAnswers.h"
#include "services/voice/SpeechRequest.h"
#include "services/voice/VoiceError.h"
#include "utils/audio/AudioUtils.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QUrl>
#include <deque>
#include <memory>

namespace {

constexpr int kTimeoutMs = 30000;
int g_timeoutMs = kTimeoutMs;

// The turn of the one work file: the first caller holds it, later ones queue behind it.
struct TurnWaiter {
    Wakeup granted;
    // Set by a dropped Turn; the entry stays queued until passTurn pops and skips it.
    bool abandoned = false;
};
struct TurnQueue {
    // Stays true while the turn goes from one holder to the next, so a caller arriving between the
    // grant and the waiter's resumption queues up instead of taking the file.
    bool held = false;
    std::deque<std::shared_ptr<TurnWaiter>> waiting;
};
TurnQueue &turns() {
    static TurnQueue q;
    return q;
}

// Grants the turn to the first waiter still alive, or frees it if none is left. With B and C
// queued and B abandoned, B is popped and skipped, C is opened and held stays true.
void passTurn() {
    auto &q = turns();
    while (!q.waiting.empty()) {
        std::shared_ptr<TurnWaiter> next = q.waiting.front();
        q.waiting.pop_front();
        if (next->abandoned) continue;
        next->granted.open();
        return;
    }
    q.held = false;
}

// Holds the turn from take() to its destruction; a waiter whose task is dropped gives up its place.
class Turn {
public:
    ~Turn() {
        // A waiter granted the turn but dropped before it resumed hands it on all the same.
        if (m_held || (m_waiter && m_waiter->granted.isOpen())) passTurn();
        else if (m_waiter) m_waiter->abandoned = true;
    }
    QCoro::Task<> take() {
        auto &q = turns();
        if (!q.held) {
            q.held = true;
            m_held = true;
            co_return;
        }
        // Shared with the queue, whose entry must outlive this Turn if the waiting task is
        // dropped.
        m_waiter = std::make_shared<TurnWaiter>();
        q.waiting.push_back(m_waiter);
        const Wakeup granted = m_waiter->granted;
        co_await granted.wait();
        m_held = true;
    }

private:
    std::shared_ptr<TurnWaiter> m_waiter;
    bool m_held = false;
};

struct FormField {
    QByteArray name;
    QByteArray value;
    bool isFile = false;
};

// Keeps one field per name: a repeated name replaces the earlier field in its old position, so
// "model=x" in the parameters overrides the model set before.
void setField(std::vector<FormField> &fields, FormField field) {
    for (FormField &f : fields) {
        if (f.name == field.name) {
            f = std::move(field);
            return;
        }
    }
    fields.push_back(std::move(field));
}

// A field name as the form writes it: quotes and line breaks escaped, as browsers do.
QByteArray quotedName(const QByteArray &name) {
    QByteArray out = name;
    out.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return out;
}

// Draws random boundaries until none occurs in a field value, since a match inside the audio could
// end that part early.
QByteArray makeBoundary(const std::vector<FormField> &fields) {
    for (;;) {
        const QByteArray boundary = "kovra-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
                                    QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        const bool clash = std::any_of(fields.begin(), fields.end(),
                                       [&](const FormField &f) { return f.value.contains(boundary); });
        if (!clash) return boundary;
    }
}

QByteArray multipartBody(const std::vector<FormField> &fields, const QByteArray &boundary) {
    QByteArray body;
    for (const FormField &f : fields) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + quotedName(f.name) + "\"";
        if (f.isFile) body += "; filename=\"temp_audio.wav\"\r\nContent-Type: audio/wav";
        body += "\r\n\r\n" + f.value + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

// The cut counts bytes, so a character split at the limit decodes to a replacement character.
QString bodyText(const QByteArray &body) { return QString::fromUtf8(body.left(SpeechAnswers::kMaxQuoteBytes)); }

QString workFilePath() { return DataRoot::temporaryRoot() + QStringLiteral("/temp_audio.wav"); }

QCoro::Task<QString> transcribe(std::vector<float> samples, Json apiConfig) {
    const QByteArray wav = AudioUtils::float32ToWav(AudioUtils::analyzeSamples(samples));
    const QString path = workFilePath();
    StorageFiles::writePrivately(path, wav);
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0)
        throw VoiceError(L("WAV文件创建失败或为空", "WAV file creation failed or empty"));

    const QString base = SpeechRequest::filled(apiConfig, "asrApiUrl", "apiBaseUrl");
    const QString key = SpeechRequest::filled(apiConfig, "asrApiKey", "apiKey");
    QString model = str(apiConfig, "asrModel");
    if (model.isEmpty()) model = QStringLiteral("whisper-1");

    std::vector<FormField> fields;
    fields.push_back({"file", StorageFiles::readAll(path), true});
    fields.push_back({"model", model.toUtf8(), false});
    // name=value pairs as written: no decoding, no nesting, no types; text after a second "=" is dropped.
    for (const QString &piece : str(apiConfig, "asrModelParams").split(QLatin1Char('&'))) {
        // Also passes over the single empty piece that an empty parameter string yields, and
        // guarantees that parts[1] exists below.
        if (!piece.contains(QLatin1Char('='))) continue;
        const QStringList parts = piece.split(QLatin1Char('='));
        setField(fields, {parts[0].toUtf8(), parts[1].toUtf8(), false});
    }
    const QByteArray boundary = makeBoundary(fields);

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(base + QStringLiteral("/audio/transcriptions"));
    request.headers = {{"Authorization", "Bearer " + key.toUtf8()},
                       {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    request.body = multipartBody(fields, boundary);
    request.timeoutMs = g_timeoutMs;
    const HttpResponse response = co_await SpeechRequest::sendForAnyStatus(std::move(request));
    // Any status other than 200, even 201, is a failure, and the start of the answer's body is
    // quoted in the message.
    if (response.status != 200)
        throw VoiceError(L("语音识别失败: ", "Speech recognition failed: ") + QString::number(response.status) +
                         QStringLiteral(" - ") + bodyText(response.body));
    const std::optional<QString> text = SpeechAnswers::transcriptionText(response.body);
    if (!text) throw VoiceError(L("转写结果中没有文本", "The transcription answer holds no text"));
    co_return *text;
}

} // namespace

VoiceRecognitionService::VoiceRecognitionService(QObject *parent) : QObject(parent) {}
VoiceRecognitionService::~VoiceRecognitionService() = default;

void VoiceRecognitionService::setTimeoutForTests(int ms) { g_timeoutMs = ms > 0 ? ms : kTimeoutMs; }

void VoiceRecognitionService::dispose() { m_disposed = true; }

QCoro::Task<QString> VoiceRecognitionService::recognizeSpeech(std::vector<float> samples, Json apiConfig) {
    // The service may be destroyed while this coroutine is suspended, so after the awaits its
    // members are reached through this pointer alone.
    QPointer<VoiceRecognitionService> self(this);
    if (samples.empty()) throw VoiceError(L("语音数据为空", "Voice data empty"));
    // Lives until the coroutine ends, so the file is removed below while the turn is still held;
    // released earlier, the removal could hit the next call's file.
    Turn turn;
    co_await turn.take();
    // Keeps the failure aside so that the file is removed on both paths before anything is thrown.
    std::exception_ptr failure;
    QString text;
    try {
        text = co_await transcribe(std::move(samples), std::move(apiConfig));
    } catch (...) {
        failure = std::current_exception();
    }
    QFile::remove(workFilePath());
    if (failure) {
        const QString message = L("语音识别出错: ", "Speech recognition error: ") + VoiceError::wrappedText(failure);
        qWarning().noquote() << "VoiceRecognitionService.recognizeSpeech -" << redactSecrets(message);
        throw VoiceError(message);
    }
    // A disposed or destroyed service emits nothing, yet the caller still receives the text.
    if (self && !self->m_disposed) emit self->recognized(text);
    co_return text;
}
