/*
 * Puts the auto speech switch of one chat page behind a command. The flag itself lives in the
 * page's settings; toggle() flips it there, redraws the page, then writes the value into a copy of
 * the chat record and awaits the save.
 */
#include "pages/chat_page/AutoSpeechFeature.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "widgets/toast/ToastUtils.h"

#include <QPointer>

const QString AutoSpeechFeature::kName = QStringLiteral("autospeech");

void AutoSpeechFeature::registerFeature() { ChatFeatureRegistry::registerFeature(kName, &AutoSpeechFeature::attach); }

void AutoSpeechFeature::attach(ChatDetailPage &page, ChatPipeline &) {
    QPointer<AutoSpeechFeature> feature(new AutoSpeechFeature(page));
    page.commands().set(kName, [feature] {
        // The lambda may outlive the feature; the QPointer then turns the call into a no-op.
        if (feature) fireAndForget(feature->toggle());
    });
    page.commands().setSwitch(kName, [feature] { return feature && feature->isOn(); });
}

AutoSpeechFeature::AutoSpeechFeature(ChatDetailPage &page) : QObject(&page), m_page(&page) {
    setObjectName(QStringLiteral("autoSpeechFeature"));
}

bool AutoSpeechFeature::isOn() const { return m_page->settings().autoSpeechEnabled; }

QCoro::Task<> AutoSpeechFeature::toggle() {
    QPointer<AutoSpeechFeature> self(this);
    ChatPageSettings settings = m_page->settings();
    settings.autoSpeechEnabled = !settings.autoSpeechEnabled;
    const bool on = settings.autoSpeechEnabled;
    m_page->updateSettings(std::move(settings));
    m_page->rebuild();
    Json copy = m_page->chatRecord();
    copy["auto_speech_enabled"] = on;
    co_await m_page->storeRecord(std::move(copy));
    // The page, and this child with it, may be destroyed during the save, so m_page must not be
    // used from here on.
    if (self)
        ToastUtils::showInfo(on ? L("已开启自动语音播放", "Auto Speech is On")
                                : L("已关闭自动语音播放", "Auto Speech is Off"));
}
