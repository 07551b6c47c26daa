#pragma once
// The crop's answer: a picture the crop wrote into the temporary folder, readable only by the
// user, which goes when its holder lets it go (the end of the crop for whoever asked). It
// reads as its path where a path is wanted, so a caller copies it to where it keeps pictures
// and drops the answer. Move-only: one holder removes the file once.
#include <QString>

class CropFile {
public:
    explicit CropFile(QString path);
    ~CropFile();
    CropFile(CropFile &&other) noexcept;
    CropFile &operator=(CropFile &&other) noexcept;
    CropFile(const CropFile &) = delete;
    CropFile &operator=(const CropFile &) = delete;

    const QString &path() const { return m_path; }
    operator const QString &() const { return m_path; }

private:
    void remove();

    QString m_path;
};
