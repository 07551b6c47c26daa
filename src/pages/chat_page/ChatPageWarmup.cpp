#include "pages/chat_page/ChatPageWarmup.h"

#include "core/TimeText.h"
#include "pages/chat_page/ChatAppBar.h"
#include "pages/chat_page/ChatInputArea.h"
#include "pages/chat_page/ChatMessageArea.h"
#include "pages/chat_page/ChatScrollButton.h"
#include "services/app/StartupSequence.h"
#include "services/chat/page/ChatCommands.h"
#include "utils/filters/StatusBarExtractor.h"
#include "widgets/chat/ChatInputBox.h"
#include "widgets/chat/ChatMessageList.h"

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>

namespace {

// What a chat shows at its end: plain and emphasised text, CJK, inline code, a fence, a list,
// a table, a think block and a status bar.
std::vector<Json> sampleMessages() {
    const char *const texts[] = {
        "Hello there, I would like to hear a story. 你好，给我讲个故事吧。",
        "<think>The traveller asks for a story.</think>The lantern by the river burned **quietly** while the "
        "*silver* forest kept watch. 河边的灯笼静静燃烧。\n\n1. first `step`\n2. second step\n\n"
        "```cpp\nint step = compute(1);\n```\n\n| item | count |\n|---|---:|\n| ember | 3 |\n\n"
        "<statusBar><Mood>calm</Mood><Place>Inn</Place></statusBar>",
    };
    std::vector<Json> messages;
    for (int i = 0; i < 2; ++i) {
        messages.push_back({{"role", i % 2 ? "assistant" : "user"},
                            {"content", texts[i]},
                            {"timestamp", TimeText::fromEpochMicros((1700000000LL + i) * 1000000LL).toStdString()},
                            {"uuid", "warmup-" + std::to_string(i)}});
    }
    return messages;
}

// The hidden page of one warm-up, shared by its steps.
struct Sample {
    QPointer<QWidget> holder;
    ChatMessageArea *area = nullptr;
};

// The page's frame: app bar with the default pinned buttons, message area, input area.
void buildParts(Sample &sample) {
    // A hidden window, laid out and polished as on screen, never mapped.
    auto *holder = new QWidget;
    sample.holder = holder;
    // Should the application end between two steps, the window goes with it.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, holder, [holder] { delete holder; });
    holder->setAttribute(Qt::WA_DontShowOnScreen);
    holder->resize(800, 600);
    auto *bar = new ChatAppBar(holder);
    ChatAppBar::State state;
    state.offered = ChatCommands::menuIds(Json::object());
    state.pinned = ChatCommands::defaultPinned();
    bar->setState(state);
    auto *column = new QWidget(holder);
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    sample.area = new ChatMessageArea(column);
    auto *input = new ChatInputArea(column);
    v->addWidget(sample.area, 1);
    v->addWidget(input);
    new ChatScrollButton(holder);
    column->setGeometry(holder->rect());
    bar->setGeometry(0, 0, holder->width(), ChatAppBar::kHeight);
    bar->raise();
    // Not concise: a concise box would take the process' one read of the stored quick-button
    // choice, and with no actions on offer reset it.
    ChatInputBoxState inputState;
    inputState.noMessages = false;
    inputState.messageTotal = 2;
    input->inputBox()->setState(inputState);
}

// The bubbles of the sample messages, with the status bar.
void fillRows(Sample &sample) {
    if (!sample.holder) return;
    const std::vector<Json> messages = sampleMessages();
    Json tail = Json::array();
    tail.push_back(messages.back());
    sample.area->setStatusBarFields(StatusBarExtractor::extractFromMessages(tail));
    ChatMessageListData rows;
    rows.messages = messages;
    rows.chatRecord = Json{{"id", "warmup"}, {"title", "Warm-up"}};
    sample.area->setRows(std::move(rows));
}

// One frame of the whole page, drawn off screen; then the page goes.
void renderAndDrop(Sample &sample) {
    if (!sample.holder) return;
    QWidget *holder = sample.holder;
    holder->show();
    // The layouts asked for (only those: nothing else of the application runs in here).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage frame(holder->size(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    holder->render(&frame);
    delete holder;
}

std::vector<std::function<void()>> steps() {
    auto sample = std::make_shared<Sample>();
    return {[sample] { buildParts(*sample); }, [sample] { fillRows(*sample); }, [sample] { renderAndDrop(*sample); }};
}

} // namespace

namespace ChatPageWarmup {

void run() {
    for (const auto &step : steps()) step();
}

void registerFeature() {
    // Three turns of some 30 ms each rather than one long one.
    for (auto &step : steps()) StartupHooks::idleWarmups().push_back(std::move(step));
}

} // namespace ChatPageWarmup
