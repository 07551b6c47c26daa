#pragma once
// The one failure type of the ZIP codec. Its code tells the cases a caller acts on apart:
// a missing or wrong password (the verifier), a failed authentication code, a broken or
// foreign file, a method the codec does not read.
#include <QString>
#include <stdexcept>

class ZipError : public std::runtime_error {
public:
    enum class Code {
        Io,                   // the file cannot be opened, read or written
        NotZip,               // no end-of-central-directory record
        Truncated,            // a record or an entry's data runs past the end of the file
        Corrupt,              // inconsistent records, a bad deflate stream, a size that does not match
        Unsupported,          // ZipCrypto, strong encryption, a method other than stored and deflate
        PasswordRequired,     // an encrypted entry and no password
        WrongPassword,        // the password verifier does not match
        AuthenticationFailed, // the verifier matched, the authentication code did not
        CrcMismatch,          // the data's CRC-32 differs from the stored one
        TooLarge,             // unpacking would pass the extractor's caps or the disk's free space
    };

    ZipError(Code code, const QString &message);
    Code code() const { return m_code; }

private:
    Code m_code;
};
