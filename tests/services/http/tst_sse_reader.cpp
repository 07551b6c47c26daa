/*
 * Feeds bytes to the event-stream reader and checks which event name and data pairs reach its
 * handler, and with what status reading ends. Most tests go through readAll(), which passes the
 * pieces in order, finishes the reader and writes the pairs as one string. The reader keeps state
 * between calls: the unfinished line, the pending event name, its line counts and whether the
 * handler has stopped it. A body therefore has to give the same events however it is cut, and
 * finish() is needed for a last line that has no line end.
 */
#include "TestKit.h"
#include "services/http/SseReader.h"

class TestSseReader : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void everySplitGivesTheSameEvents();
    void lineLimit();
    void stopEndsReading();
    void foreignLines_data();
    void foreignLines();
};

namespace {
// "event>data" per data line, joined by "|".
QString readAll(const QList<QByteArray> &pieces, SseReader::Status *status = nullptr, qint64 maxLine = 1 << 20) {
    SseReader reader(maxLine);
    QStringList out;
    const auto handler = [&](QByteArrayView event, QByteArrayView data) {
        // An unnamed event leaves the part before ">" empty, so "data: a" is written as ">a".
        out << QString::fromUtf8(event) + QLatin1Char('>') + QString::fromUtf8(data);
        return true;
    };
    SseReader::Status last = SseReader::Status::Ok;
    for (const QByteArray &piece : pieces) {
        last = reader.feed(piece, handler);
        if (last != SseReader::Status::Ok) break;
    }
    // finish() runs only after every piece was accepted. Calling it after an early end would
    // replace the status that caused the break.
    if (last == SseReader::Status::Ok) last = reader.finish(handler);
    if (status) *status = last;
    return out.join(QLatin1Char('|'));
}
} // namespace

void TestSseReader::lines_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("events");
    QTest::newRow("LF") << QByteArray("data: a\n\ndata: b\n\n") << ">a|>b";
    QTest::newRow("CRLF") << QByteArray("data: a\r\n\r\ndata: b\r\n\r\n") << ">a|>b";
    QTest::newRow("CR") << QByteArray("data: a\r\rdata: b\r\r") << ">a|>b";
    QTest::newRow("no space after colon") << QByteArray("data:a\n") << ">a";
    QTest::newRow("only one space dropped") << QByteArray("data:  a\n") << "> a";
    QTest::newRow("comments ignored") << QByteArray(": keep-alive\ndata: a\n:x\n") << ">a";
    QTest::newRow("event names the next data line") << QByteArray("event: ping\ndata: {}\ndata: x\n") << "ping>{}|>x";
    QTest::newRow("blank line clears the name") << QByteArray("event: e\n\ndata: x\n") << ">x";
    // Each data line is handed over on its own and at once; lines of the same event are not
    // joined.
    QTest::newRow("two data lines, two payloads") << QByteArray("data: a\ndata: b\n\n") << ">a|>b";
    QTest::newRow("other fields ignored") << QByteArray("id: 1\nretry: 10\ndata: a\n") << ">a";
    // A field name alone counts as a field with an empty value, so the handler is still called
    // once.
    QTest::newRow("field without colon") << QByteArray("data\n") << ">";
    QTest::newRow("last line without line end") << QByteArray("data: [DONE]") << ">[DONE]";
    QTest::newRow("not an event stream") << QByteArray(R"({"error":{"message":"x"}})") << "";
    QTest::newRow("UTF-8") << QByteArray("data: 你好\n") << ">你好";
}

void TestSseReader::lines() {
    QFETCH(QByteArray, body);
    QFETCH(QString, events);
    QCOMPARE(readAll({body}), events);
}

// Cutting the body at every byte offset (inside CRLF pairs and inside multi-byte characters
// included), and into single bytes, gives the same events.
void TestSseReader::everySplitGivesTheSameEvents() {
    // Mixes CRLF, a lone CR and LF in one body, together with two- and three-byte characters.
    const QByteArray body = ": c\r\nevent: e\r\ndata: 你好 ok\r\n\r\ndata:{\"x\":\"é\"}\rdata: z\n\n";
    const QString expected = readAll({body});
    QCOMPARE(expected, QStringLiteral("e>你好 ok|>{\"x\":\"é\"}|>z"));
    // The critical cut is inside a CRLF. If the "\n" opening the second piece counted as another
    // line end, the blank line it made after "event: e" would clear the name, and the first event
    // would come out unnamed.
    for (int cut = 1; cut < body.size(); ++cut) QCOMPARE(readAll({body.left(cut), body.mid(cut)}), expected);
    QList<QByteArray> bytes;
    for (char c : body) bytes << QByteArray(1, c);
    QCOMPARE(readAll(bytes), expected);
}

void TestSseReader::lineLimit() {
    SseReader::Status status;
    readAll({"data: " + QByteArray(100, 'x') + "\n"}, &status, 50);
    QCOMPARE(status, SseReader::Status::LineTooLong);
    // Each piece is under 50 bytes, but together they form one line of 66. The limit has to count
    // the part kept from earlier pieces.
    readAll({"data: " + QByteArray(30, 'x'), QByteArray(30, 'x') + "\n"}, &status, 50);
    QCOMPARE(status, SseReader::Status::LineTooLong);
    // The body is longer than 50 bytes, but its longest line has 46, so it passes. The expected
    // length is ">" with 40 letters, then "|>y".
    QCOMPARE(readAll({"data: " + QByteArray(40, 'x') + "\ndata: y\n"}, &status, 50).size(), 1 + 40 + 3);
    QCOMPARE(status, SseReader::Status::Ok);
}

void TestSseReader::stopEndsReading() {
    SseReader reader(1000);
    int calls = 0;
    // Returns true for "a" and false for "b", so "c" in the same piece must not be delivered.
    const auto handler = [&](QByteArrayView, QByteArrayView) { return ++calls < 2; };
    QCOMPARE(reader.feed("data: a\ndata: b\ndata: c\n", handler), SseReader::Status::Stopped);
    QCOMPARE(calls, 2);
    // Stopping is lasting: a later feed() reports Stopped again and does not call the handler.
    QCOMPARE(reader.feed("data: d\n", handler), SseReader::Status::Stopped);
    QCOMPARE(calls, 2);
}

void TestSseReader::foreignLines_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("foreign");
    QTest::addColumn<int>("data");
    QTest::newRow("event stream") << QByteArray(": c\nevent: e\nid: 1\nretry: 5\ndata: x\n\n") << 0 << 1;
    // The third line, "}", has no line end and is counted only because the test calls finish().
    // The second contains a colon, but what precedes it is no known field name.
    QTest::newRow("JSON") << QByteArray("{\n  \"error\": {}\n}") << 3 << 0;
    QTest::newRow("HTML") << QByteArray("<html></html>") << 1 << 0;
}

void TestSseReader::foreignLines() {
    QFETCH(QByteArray, body);
    QFETCH(int, foreign);
    QFETCH(int, data);
    SseReader reader(1000);
    const auto handler = [](QByteArrayView, QByteArrayView) { return true; };
    reader.feed(body, handler);
    reader.finish(handler);
    QCOMPARE(reader.foreignLineCount(), foreign);
    QCOMPARE(reader.dataLineCount(), data);
}

KOVRA_TEST_MAIN(TestSseReader)
#include "tst_sse_reader.moc"
