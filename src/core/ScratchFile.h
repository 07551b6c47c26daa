#pragma once
// A file the application wrote into its temporary folder for one task (a cropped picture, a
// downloaded card's copy), which goes when its holder lets it go. It reads as its path where a
// path is wanted. Move-only: one holder removes the file once.
#include <QString>

class ScratchFile {
public:
    explicit ScratchFile(QString path);
    ~ScratchFile();
    ScratchFile(ScratchFile &&other) noexcept;
    ScratchFile &operator=(ScratchFile &&other) noexcept;
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    const QString &path() const { return m_path; }
    operator const QString &() const { return m_path; }

private:
    void remove();

    QString m_path;
};
