// What a LivePage sends to the application: the arguments of a bridge handler (as the web
// channel hands them over, JSON text), the texts the environment turns into numbers, and the
// data injected into a page. The first byte picks which; the rest is the input. Handlers that
// would reach the network (kovra_fetch, the model calls with a configuration) are left out:
// without a configuration the model calls answer at once.

#include "core/OutsideJson.h"
#include "platform/SecureStore.h"
#include "services/livepage/LivePageBridgeObject.h"
#include "services/livepage/LivePagePreparation.h"
#include "services/livepage/LivePageSession.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const char *const kHandlers[] = {"kvdata_get", "kvdata_set", "kvdata_delete", "kvdata_list", "js_error",
                                 "aichat",     "aiimage",    "aiaudio",       "livepage_go"};

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    static int argc = 1;
    static char name[] = "fuzz_livepage_bridge";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir home;
    qputenv("KOVRA_HOME", home.path().toUtf8());
    SecureStore::resetInstance(SecureStore::Mode::Memory);
}

void checkAnswer(const QString &handler, const Json &answer) {
    const bool ok = [&] {
        if (handler == QLatin1String("js_error")) return answer == Json(true);
        if (handler == QLatin1String("kvdata_set") || handler == QLatin1String("kvdata_delete"))
            return answer.is_boolean();
        if (handler == QLatin1String("kvdata_list")) return answer.is_array();
        if (handler == QLatin1String("kvdata_get")) return answer.is_null() || answer.is_string();
        if (handler == QLatin1String("livepage_go")) return answer.is_object() && answer.contains("ok");
        return answer.is_object() && answer.contains("error");
    }();
    if (!ok) std::abort();
}

void runHandler(std::uint8_t pick, const QByteArray &text) {
    setUp();
    const QString handler = QString::fromLatin1(kHandlers[pick % std::size(kHandlers)]);
    auto decoded = parseOutsideJson(text, LivePageBridgeObject::kMaxArgumentBytes);
    Json args = decoded ? std::move(*decoded) : Json::array();
    if (!args.is_array()) args = Json::array({args});
    LivePageSession::Inputs inputs;
    inputs.slug = QStringLiteral("fuzz");
    inputs.chatId = QStringLiteral("fuzz");
    LivePageSession session(inputs);
    checkAnswer(handler, QCoro::waitFor(session.call(handler, args)));
}

void runNumber(const QByteArray &text) {
    const auto number = LivePagePreparation::numberFromText(QString::fromUtf8(text));
    if (number && !number->is_number()) std::abort();
}

void runInjection(const QByteArray &text) {
    const auto data = parseOutsideJson(text, OutsideJson::kMaxTextBytes);
    if (!data) return;
    const QString json = LivePagePreparation::scriptJson(*data);
    for (const QChar c : json)
        if (c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('&') || c.unicode() == 0x2028 ||
            c.unicode() == 0x2029)
            std::abort();
    // What the page reads is the value it was given.
    const auto back = parseOutsideJson(json, OutsideJson::kMaxTextBytes);
    if (!back || back->dump(-1, ' ', false, Json::error_handler_t::replace) !=
                     data->dump(-1, ' ', false, Json::error_handler_t::replace))
        std::abort();
    const QString html = LivePagePreparation::injectHtml(QString::fromUtf8(text), *data, *data);
    if (html.size() < json.size()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArray text(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    switch (data[0] % 3) {
    case 0: runHandler(static_cast<std::uint8_t>(data[0] / 3), text); break;
    case 1: runNumber(text); break;
    default: runInjection(text); break;
    }
    return 0;
}
