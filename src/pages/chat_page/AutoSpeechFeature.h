#pragma once
// The `autospeech` command of the chat page (a pinned button and a row of the more menu): it
// switches the chat's auto speech on and off, keeps the switch in the chat record
// (`auto_speech_enabled`) and says so in a toast. Its glyph and tooltip follow the switch.
// One per chat page, a child of the page, attached through ChatFeatureRegistry.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class ChatDetailPage;
class ChatPipeline;

class AutoSpeechFeature : public QObject {
    Q_OBJECT
public:
    // The feature's name in the registry, and the id of its command.
    static const QString kName;

    // Registers the feature with ChatFeatureRegistry (once, in the application's wiring).
    static void registerFeature();
    // The factory: fills the page's `autospeech` command and its switch state.
    static void attach(ChatDetailPage &page, ChatPipeline &pipeline);

    bool isOn() const;
    // Flips the switch, shows it at once, stores the changed record and shows the toast. A
    // failing save escapes (the page's record stays as it was; the switch stays flipped).
    QCoro::Task<> toggle();

private:
    explicit AutoSpeechFeature(ChatDetailPage &page);

    // The parent page: it lives as long as this object.
    ChatDetailPage *m_page = nullptr;
};
