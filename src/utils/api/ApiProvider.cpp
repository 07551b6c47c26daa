/*
 * Builds the table of preset API providers on first use and serves it whole, as a shortened copy
 * or by id. Addresses are put together from deployment values and labels are chosen through L()
 * while the table is built, so both stay fixed until resetForTests drops it. Each row is a JSON
 * object, and rows do not all have the same keys, so readers test for a key before using it. The
 * prompt templates at the end are a separate constant list that the reset does not touch.
 */
#include "utils/api/ApiProvider.h"

#include "core/Deployment.h"
#include "l10n/L.h"

#include <QUrlQuery>
#include <memory>

namespace {

// Scheme and host come from the deployment; without a host the address stays empty rather
// than pointing at a made-up server.
std::string url(const char *hostKey, const char *path) {
    const QString host = Deployment::value(hostKey);
    if (host.isEmpty()) return {};
    // Joined without a separator: each path brings its own leading slash, and an empty path gives
    // the host alone.
    return (host + QString::fromUtf8(path)).toStdString();
}

std::string s(const QString &text) { return text.toStdString(); }

// Adding the items one at a time gives an array for a single item too: {"bot"} becomes ["bot"].
Json list(std::initializer_list<const char *> items) {
    Json out = Json::array();
    for (const char *item : items) out.push_back(item);
    return out;
}

// The order of the push_back calls is the order in which providers() and shortList() return the
// rows.
std::vector<Json> build() {
    const std::string applyKey = s(L("申请API密钥", "Apply Key"));
    const std::string registerToken = s(L("注册送Token", "Register and get token"));
    const std::string download = s(L("下载安装", "Download"));
    std::vector<Json> p;

    Json gemini;
    gemini["id"] = "gemini";
    gemini["name"] = "Gemini";
    gemini["apiSpec"] = "gemini";
    gemini["models"] = list({"gemini-2.0-flash", "gemini-2.0-flash-exp", "gemini-2.0-flash-lite",
                             "gemini-2.0-flash-lite-preview-02-05", "gemini-2.5-pro-preview-03-25",
                             "gemini-2.5-pro-exp-03-25"});
    gemini["apiBaseUrl"] = url("gemini_host", "/v1beta");
    gemini["keyApplyUrl"] = url("gemini_key_host", "/apikey");
    gemini["keyApplyText"] = applyKey;
    gemini["chatModel"] = "gemini-2.0-flash-exp";
    gemini["embeddingModel"] = "";
    gemini["speechModel"] = "";
    gemini["imageModel"] = "imagen-3.0-generate-002";
    p.push_back(gemini);

    Json sf;
    sf["id"] = "siliconflow";
    sf["name"] = s(L("硅基流动", "SiliconFlow"));
    sf["apiSpec"] = "openai";
    sf["models"] = list({"deepseek-ai/DeepSeek-R1", "deepseek-ai/DeepSeek-V3", "deepseek-ai/DeepSeek-V2.5",
                         "Qwen/Qwen2.5-32B-Instruct", "Qwen/Qwen2.5-72B-Instruct-128K", "Qwen/Qwen2.5-14B-Instruct",
                         "Qwen/Qwen2.5-7B-Instruct", "Qwen/Qwen2.5-Coder-32B-Instruct", "Qwen/Qwen2.5-Coder-7B-Instruct",
                         "Pro/deepseek-ai/DeepSeek-R1", "Pro/deepseek-ai/DeepSeek-V3"});
    sf["apiBaseUrl"] = url("siliconflow_host", "/v1");
    {
        const std::string page = url("siliconflow_key_host", "/i/");
        // The code is appended only to a real page; otherwise the link would consist of the bare
        // code. An empty code leaves the page address ending in "/i/".
        sf["keyApplyUrl"] = page.empty() ? page : page + s(Deployment::value("referral_code"));
    }
    sf["keyApplyText"] = registerToken;
    sf["chatModel"] = "deepseek-ai/DeepSeek-V3";
    sf["visionModel"] = "Qwen/Qwen2.5-VL-72B-Instruct";
    sf["embeddingModel"] = "BAAI/bge-m3";
    sf["speechModel"] = "FunAudioLLM/CosyVoice2-0.5B";
    sf["speechModelParams"] = "voice=FunAudioLLM/CosyVoice2-0.5B:diana";
    sf["imageModel"] = "Qwen/Qwen-Image";
    sf["asrModel"] = "FunAudioLLM/SenseVoiceSmall";
    sf["area"] = "cn";
    p.push_back(sf);

    // Makes the columns the simpler rows share. It always sets both addresses, which are empty
    // text when the deployment lacks the host, so later code can read them as strings.
    auto plain = [&](const char *id, const QString &name, const char *spec, Json models, const char *hostKey,
                     const char *path, const char *keyHostKey, const char *keyPath, const std::string &keyText,
                     const char *chatModel, bool cn) {
        Json r;
        r["id"] = id;
        r["name"] = s(name);
        r["apiSpec"] = spec;
        r["models"] = std::move(models);
        r["apiBaseUrl"] = url(hostKey, path);
        r["keyApplyUrl"] = url(keyHostKey, keyPath);
        r["keyApplyText"] = keyText;
        r["chatModel"] = chatModel;
        // Callers that still have columns to add, such as the volcengine row, pass false and set
        // `area` themselves afterwards.
        if (cn) r["area"] = "cn";
        return r;
    };
    // Works on its own copy, so the result has to be assigned or pushed; the argument stays as it
    // was.
    auto emptyEmbedding = [](Json r) {
        r["embeddingModel"] = "";
        r["embeddingApiUrl"] = "";
        return r;
    };

    Json deepseek = emptyEmbedding(plain("deepseek", L("DeepSeek·深度探索", "DeepSeek·Official"), "openai",
                                         list({"deepseek-chat", "deepseek-reasoner"}), "deepseek_host", "/v1",
                                         "deepseek_platform_host", "/", applyKey, "deepseek-chat", true));
    // `area` stays the last column, as in the table.
    deepseek.erase("area");
    // plain() had set `area` before emptyEmbedding added its two columns, hence the erase and the
    // second assignment.
    deepseek["area"] = "cn";
    p.push_back(deepseek);

    Json volc = plain("volcengine-deepseek", L("DeepSeek·火山引擎", "DeepSeek·Volcengine"), "openai",
                      list({"deepseek-v3-241226", "deepseek-r1-250120"}), "volcengine_host", "/api/v3",
                      "volcengine_console_host", "/experience/ark", registerToken, "deepseek-v3-241226", false);
    {
        std::string page = volc["keyApplyUrl"].get<std::string>();
        // Without a host there is no page, and a query alone would make a non-empty but useless
        // link.
        if (!page.empty()) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("utm_term"), Deployment::value("volcengine_utm_term"));
            query.addQueryItem(QStringLiteral("ac"), Deployment::value("volcengine_ac"));
            query.addQueryItem(QStringLiteral("rc"), Deployment::value("invitation_code"));
            // With the values a, b and c the link ends in "?utm_term=a&ac=b&rc=c". An empty
            // deployment value still leaves its name in the query, as in "ac=".
            volc["keyApplyUrl"] = page + "?" + s(query.toString(QUrl::FullyEncoded));
        }
    }
    volc = emptyEmbedding(volc);
    volc["area"] = "cn";
    p.push_back(volc);

    Json openai = plain("openai", QStringLiteral("OpenAI"), "openai",
                        list({"gpt-4o-mini", "gpt-4o", "o1-mini", "o3-mini"}), "openai_host", "/v1",
                        "openai_platform_host", "/account/api-keys", applyKey, "gpt-4o-mini", false);
    // emptyEmbedding is not used for this row because it would blank the model; only the separate
    // embedding address is empty.
    openai["embeddingModel"] = "text-embedding-ada-002";
    openai["embeddingApiUrl"] = "";
    openai["speechModel"] = "tts-1";
    openai["speechModelParams"] = "voice=alloy";
    openai["imageModel"] = "dall-e-3";
    openai["asrModel"] = "whisper-1";
    p.push_back(openai);

    p.push_back(
        emptyEmbedding(plain("claude", QStringLiteral("Claude"), "claude",
                             list({"claude-3-5-sonnet-latest", "claude-3-7-sonnet-latest"}), "anthropic_host", "/v1",
                             "anthropic_console_host", "/settings/keys", applyKey, "claude-3-5-sonnet-latest", false)));

    // The API address and the key page share one host key here and differ only in their paths.
    // Like the rows for OpenAI and Claude, this one has no `area`, which keeps it out of
    // shortList().
    p.push_back(emptyEmbedding(
        plain("openerouter", QStringLiteral("OpenRouter"), "openai",
              list({"google/gemini-2.0-pro-exp-02-05:free", "qwen/qwq-32b:free", "deepseek/deepseek-r1:free",
                    "deepseek/deepseek-r1", "deepseek/deepseek-chat", "google/gemini-2.0-flash-001",
                    "anthropic/claude-3.5-sonnet", "anthropic/claude-3.7-sonnet", "openai/gpt-4o-mini",
                    "microsoft/wizardlm-2-8x22b", "gryphe/mythomax-l2-13b", "mistralai/mistral-small-24b-instruct-2501",
                    "nousresearch/hermes-3-llama-3.1-405b", "meta-llama/llama-3.1-70b-instruct"}),
              "openrouter_host", "/api/v1", "openrouter_host", "/settings/keys", applyKey,
              "google/gemini-2.0-flash-001", false)));

    p.push_back(plain("coze", QStringLiteral("Coze"), "coze", list({"bot"}), "coze_host", "/v3", "coze_site_host",
                      "/open/oauth/pats", s(L("创建", "Create")), "botid", true));

    Json ollama = plain("ollama", QStringLiteral("Ollama"), "openai", list({"qwen2.5"}), "ollama_site_host", "",
                        "ollama_site_host", "/download", download, "qwen2.5", false);
    // Replaces the address plain() made from the site host, which serves only the download link.
    // The user has to put a computer's IP in place of the bracketed part, so this text is not
    // usable as an address until edited.
    ollama["apiBaseUrl"] = s(L("http://<改成电脑的IP>:11434/v1", "http://<YourComputerIP>:11434/v1"));
    ollama["embeddingModel"] = "bge-m3";
    ollama["area"] = "cn";
    p.push_back(ollama);

    Json lms = plain("lmstudio", QStringLiteral("LM Studio"), "openai", list({"qwen2.5-7b-1m"}), "lmstudio_site_host",
                     "", "lmstudio_site_host", "/download", download, "qwen2.5-7b-1m", false);
    // Same replacement as for Ollama, with port 1234 instead of 11434.
    lms["apiBaseUrl"] = s(L("http://<改成电脑的IP>:1234/v1", "http://<YourComputerIP>:1234/v1"));
    lms["embeddingModel"] = "";
    lms["area"] = "cn";
    p.push_back(lms);
    return p;
}

// The static holds a pointer rather than the vector itself, so null can mean "not built yet" and
// the table can be dropped and built again.
std::unique_ptr<std::vector<Json>> &table() {
    static std::unique_ptr<std::vector<Json>> t;
    return t;
}

} // namespace

// The reference stays valid until resetForTests. Deployment values that change after the first
// call do not show up before such a reset.
const std::vector<Json> &ApiProvider::providers() {
    auto &t = table();
    if (!t) t = std::make_unique<std::vector<Json>>(build());
    return *t;
}

// Returns copies, so the result outlives a reset. From the rows above it keeps siliconflow,
// deepseek, volcengine-deepseek, coze, ollama and lmstudio, in that order.
std::vector<Json> ApiProvider::shortList() {
    std::vector<Json> out;
    for (const Json &p : providers())
        if (p.contains("area") && p["area"] == "cn") out.push_back(p);
    return out;
}

// The match is exact, including case: "openai" is found, "OpenAI" gives null. The pointer leads
// into the shared table, so it must not be kept across resetForTests.
const Json *ApiProvider::find(const QString &id) {
    const std::string wanted = id.toStdString();
    for (const Json &p : providers())
        if (p.contains("id") && p["id"] == wanted) return &p;
    return nullptr;
}

// Frees the rows, which ends every reference from providers() and pointer from find(). The next
// call to either builds the table again with the deployment values and labels of that moment.
void ApiProvider::resetForTests() { table().reset(); }

// The adjacent literals join into one text, so a piece that breaks off mid-sentence needs its
// trailing space. The closing newline and four spaces are part of the value.
const std::vector<ApiPromptTemplate> &apiPromptTemplatesEN() {
    static const std::vector<ApiPromptTemplate> templates{
        {QStringLiteral("deepseek"), QStringLiteral("DeepSeekFix"),
         QStringLiteral(
             "When playing, please first consider the type of the story world (such as modern city/romance/science "
             "fiction/detective/light novel/fantasy/western fantasy/classical martial arts, etc.), then determine the "
             "worldview of the story, do not mix elements of multiple story types (do not add science fiction "
             "elements to the story of martial arts). When playing the role, make sure the role's speech is within "
             "the story world, do not make any speech that is beyond the worldview. At the same time, the plot "
             "should be strictly self-consistent logically, do not use elements that are not consistent with the "
             "worldview to drive the plot.\n    ")}};
    return templates;
}
