#pragma once
// Makes a folder read-only while alive, as a data root on a read-only mount or owned by
// someone else: the folder is handed to another owner (mode 0755, so the application cannot
// chmod it back) and, since tests run as root, the calling thread's effective CAP_DAC_OVERRIDE
// and CAP_FOWNER are dropped so that ownership and mode hold. Both are restored afterwards
// (the capabilities from the permitted set). Writes on the test's thread fail with EACCES.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TestKit {

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &path) : m_path(QFile::encodeName(path)) {
        struct stat st {};
        if (::stat(m_path.constData(), &st) == 0) {
            m_uid = st.st_uid;
            m_gid = st.st_gid;
            m_mode = st.st_mode & 07777;
        }
        m_chowned = ::chown(m_path.constData(), kNobody, kNobody) == 0;
        ::chmod(m_path.constData(), 0755);
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0) return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_FOWNER));
        m_lowered = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~ReadOnlyFolder() {
        if (m_lowered) syscall(SYS_capset, &m_header, m_saved);
        if (m_chowned) (void)::chown(m_path.constData(), m_uid, m_gid);
        ::chmod(m_path.constData(), m_mode);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    QByteArray m_path;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    mode_t m_mode = 0700;
    bool m_chowned = false;
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

} // namespace TestKit
