#pragma once
// A small file system of its own (tmpfs) over a folder, to fill up: writes past its size fail
// with ENOSPC as on a full disk, SQLite's included (SQLITE_FULL). Mounting needs the right to
// mount (root outside a restricting container); mount() says whether the machine allows it and
// a test skips when it does not. The mount is detached when the object goes (lazily: files
// still open keep it until they close).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <sys/mount.h>
#include <unistd.h>

namespace TestKit {

class SmallDisk {
public:
    SmallDisk() = default;
    ~SmallDisk() { unmount(); }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    // Mounts a file system of `bytes` over the (empty) folder; false when mounting is not
    // allowed here.
    bool mount(const QString &folder, qint64 bytes) {
        const QByteArray path = QFile::encodeName(QDir(folder).absolutePath());
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("kovra-test", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
            return false;
        m_path = path;
        return true;
    }
    // Takes every free byte (a filler file); true when the disk is then full.
    bool fill() {
        if (m_path.isEmpty()) return false;
        QFile filler(QString::fromLocal8Bit(m_path) + QStringLiteral("/filler-%1").arg(m_fillers++));
        if (!filler.open(QIODevice::WriteOnly)) return true; // no room even for the file
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        // What a block did not take, a byte may.
        while (filler.write("f", 1) == 1 && filler.flush()) {
        }
        filler.close();
        return true;
    }
    // Gives the space of the filler files back.
    void release() {
        for (int i = 0; i < m_fillers; ++i)
            QFile::remove(QString::fromLocal8Bit(m_path) + QStringLiteral("/filler-%1").arg(i));
        m_fillers = 0;
    }
    void unmount() {
        if (m_path.isEmpty()) return;
        release();
        ::umount2(m_path.constData(), MNT_DETACH);
        m_path.clear();
    }

private:
    QByteArray m_path;
    int m_fillers = 0;
};

} // namespace TestKit
