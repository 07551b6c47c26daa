#pragma once
// Pictures for the model: each attached picture becomes one data URL, GIF files unchanged,
// everything else decoded at most 1024 pixels on its longer side and sent as JPEG.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class ChatImageEncoder {
public:
    // The data URLs of `paths` (rel:// references, data URLs as they are, plain paths); a
    // picture that is missing or cannot be read is left out and logged.
    static QCoro::Task<QStringList> convertImagePathsToBase64(QStringList paths);
    // One picture file as a data URL; decoding runs on a worker thread. Fails when the file
    // cannot be read or decoded.
    static QCoro::Task<QString> processImage(QString path);
};
