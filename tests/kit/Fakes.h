/*
 * The fakes hold their state in memory: a test sets the time or queues answers, runs the code,
 * then reads what was recorded. installFakes() must run before the accessors below, which
 * dereference pointers it sets. Each further call makes new fakes, so fetch the references again
 * after it.
 */
#pragma once
// Fakes of the platform layer that tests inspect and steer.

#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/FilePicker.h"
#include "platform/FileReveal.h"
#include "platform/UrlLauncher.h"

#include <QList>
#include <QStringList>
#include <QUrl>

class FakeClock : public Clock {
public:
    qint64 epochMicros() const override { return m_micros; }
    void setLocal(const QDateTime &local, int extraMicros = 0) {
        // extraMicros adds what milliseconds cannot hold: 5 ms with 250 extra gives 5250.
        m_micros = local.toMSecsSinceEpoch() * 1000 + extraMicros;
    }
    void setMicros(qint64 micros) { m_micros = micros; }
    void advanceMs(qint64 ms) { m_micros += ms * 1000; }

private:
    qint64 m_micros = 1700000000000000LL;
};

class FakeClipboard : public Clipboard {
public:
    void setText(const QString &text) override { m_text = text; }
    QString text() const override { return m_text; }

private:
    QString m_text;
};

class FakeUrlLauncher : public UrlLauncher {
public:
    // An invalid URL is refused even while canOpenResult is true; open() does not check validity.
    bool canOpen(const QUrl &url) const override { return canOpenResult && url.isValid(); }
    bool open(const QUrl &url) override {
        // Recorded even when the result is false, so refused attempts show up too.
        opened << url;
        return canOpenResult;
    }
    bool canOpenResult = true;
    QList<QUrl> opened;
};

class FakeFilePicker : public FilePicker {
public:
    QStringList openFiles(QWidget *, const QString &, const QString &, bool) override {
        // Answers are used up in order, one per call; once none are left, the result is empty.
        return openAnswers.isEmpty() ? QStringList() : openAnswers.takeFirst();
    }
    QString saveFile(QWidget *, const QString &, const QString &suggestedName, const QString &) override {
        lastSuggestedName = suggestedName;
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }
    QString pickFolder(QWidget *, const QString &) override {
        return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
    }
    QList<QStringList> openAnswers;
    QStringList saveAnswers;
    QStringList folderAnswers;
    QString lastSuggestedName;
};

class FakeFileReveal : public FileReveal {
public:
    QCoro::Task<> reveal(const QString &path) override {
        // Recorded before the call returns, as a QCoro task starts running at once.
        revealed << path;
        co_return;
    }
    QStringList revealed;
};

namespace TestKit {
// The fakes installed by installFakes() (owned by the platform slots).
FakeClock &clock();
FakeClipboard &clipboard();
FakeUrlLauncher &urlLauncher();
FakeFilePicker &filePicker();
FakeFileReveal &fileReveal();
} // namespace TestKit
