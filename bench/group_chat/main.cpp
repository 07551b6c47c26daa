// What the group chat room costs: the first frame of a room with 10,000 messages, one
// streamed update of the newest reply (store write, room redraw, one bubble) with 100 and
// 10,000 loaded, the context of one role over 10,000 messages at history counts 20 and 2,000,
// and the background blur of a 4000 x 3000 picture at strength 20.

#include "BenchKit.h"
#include "GroupChatFakes.h"
#include "pages/group_chat/ChatRoomPage.h"
#include "platform/Preferences.h"
#include "services/group_chat/GroupChatSession.h"
#include "services/group_chat/GroupContextBuilder.h"
#include "widgets/group_chat/GroupChatMessageList.h"
#include "widgets/images/ImageEffects.h"
#include "widgets/rows/LazyRowList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>

namespace {

Json roomRecord() {
    Json r = Json::object();
    r["id"] = "bench-group";
    r["title"] = "Bench";
    r["is_group_chat"] = true;
    r["roles"] = Json::array(
        {Json::object({{"name", "Alice"}, {"desp", "d1"}}), Json::object({{"name", "Bob"}, {"desp", "d2"}})});
    return r;
}

std::shared_ptr<FakeGroupStore> storeWith(int count) {
    auto store = std::make_shared<FakeGroupStore>();
    for (int i = 0; i < count; ++i) {
        Json row = Json::object();
        row["id"] = store->nextId++;
        row["role"] = i % 2 ? "assistant" : "user";
        row["content"] = "Message number " + std::to_string(i) + " with a few words of **Markdown** text.";
        row["timestamp"] = "2025-03-05T14:00:00." + std::to_string(100000 + i);
        if (i % 2) row["sender"] = i % 4 == 1 ? "Alice" : "Bob";
        row["is_deleted"] = 0;
        store->rows.push_back(row);
    }
    return store;
}

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

void streamedUpdate(int loaded) {
    auto store = storeWith(loaded);
    auto *page = new ChatRoomPage(roomRecord(), false, store);
    page->resize(800, 900);
    page->show();
    QElapsedTimer wait;
    wait.start();
    auto *list = page->findChild<GroupChatMessageList *>();
    // The room opens at its newest message: the streamed bubble is built and drawn.
    while ((page->session()->messages().size() < size_t(loaded) || !list->rows()->rowWidget(loaded - 1)) &&
           wait.elapsed() < 10000)
        settle();
    if (!list->rows()->rowWidget(loaded - 1)) std::printf("warning: the streamed bubble is not built\n");
    const QString id = QString::number(store->rows.back()["id"].get<int>());
    std::vector<double> samples;
    QString text;
    for (int i = 0; i < 100; ++i) {
        text += QStringLiteral("tok ");
        QElapsedTimer t;
        t.start();
        auto task = store->updateMessageContentById(id, text, true, false);
        page->repaint();
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    std::printf("streamed update, %d loaded: median %.3f ms, p95 %.3f ms\n", loaded, samples[samples.size() / 2],
                samples[size_t(double(samples.size()) * 0.95)]);
    delete page;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    BenchKit::privateHome();

    {
        auto store = storeWith(10000);
        QElapsedTimer t;
        t.start();
        auto *page = new ChatRoomPage(roomRecord(), false, store);
        page->resize(800, 900);
        page->show();
        auto *list = page->findChild<GroupChatMessageList *>();
        while (list->rows()->builtRowCount() == 0 && t.elapsed() < 20000) QApplication::processEvents();
        page->repaint();
        std::printf("first frame, 10,000 messages: %.1f ms\n", double(t.nsecsElapsed()) / 1e6);
        delete page;
        settle();
    }
    streamedUpdate(100);
    streamedUpdate(10000);

    {
        std::vector<Json> messages;
        const auto source = storeWith(10000);
        for (const Json &row : source->rows) messages.push_back(row);
        const std::vector<Json> roles = roomRecord()["roles"].get<std::vector<Json>>();
        const Json record = roomRecord();
        for (qint64 count : {qint64(20), qint64(2000)})
            BenchKit::measure(QStringLiteral("context, 10,000 messages, history count %1").arg(count), 50, [&] {
                (void)GroupContextBuilder::build(roles[0], QStringLiteral("ME"),
                                                 {roles, record, messages, count, 1000000});
            });
    }
    {
        QImage picture(4000, 3000, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&picture);
        p.fillRect(picture.rect(), QLinearGradient(0, 0, 4000, 3000));
        p.end();
        BenchKit::measure(QStringLiteral("blur 4000 x 3000 at 20"), 5, [&] { (void)ImageEffects::blurred(picture, 20); });
    }
    return 0;
}
