#pragma once

#include "UnitBase254Encoder.h"
#include "unitCodecBase.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

// The UTF-16LE bytes of a text, without a byte-order mark, as the
// pipeline's UTF-16 variant reads them. On a little-endian machine they are
// the text's own storage, borrowed: the text must outlive them.
QByteArray Utf16LEBytes(const QString &text);

// The payload pipeline: compression, encryption with a key, base-254 text
// encoding; decoding runs the same stages backwards. One object serves one
// encode or decode call. Unknown method names are not an error until the
// pipeline is used; then the "Invalid configuration" message names them.
class TIndyEncryptor
{
public:
    TIndyEncryptor(const QString &IndyCompression, const QString &IndyEncryption);
    ~TIndyEncryptor();
    TIndyEncryptor(const TIndyEncryptor &) = delete;
    TIndyEncryptor &operator=(const TIndyEncryptor &) = delete;

    // Byte variant: data, key and result are byte text.
    QByteArray Encrypt(const QByteArray &p_sXMLObj, const QByteArray &password);
    QByteArray DeCrypt(const QByteArray &p_sXMLObj, const QByteArray &password);

    // UTF-16 variant: the data travels as UTF-16LE bytes; the key and the
    // encoded text convert through the ANSI code page (one byte per character).
    QString Encrypt(const QString &p_sXMLObj, const QString &password);
    QString DeCrypt(const QString &p_sXMLObj, const QString &password);

private:
    void CheckCodecs() const;

    std::unique_ptr<TBaseCompression> f_Compressor;
    std::unique_ptr<TBaseEncryption> f_Encryptor;
    TBase254Encoder f_Encoder;
    QString f_RequestedCompression;
    QString f_RequestedEncryption;
};

// Builds the table of communications types (MD5 of "ENCRYPTION,COMPRESSION"
// in upper-case hex) once, after the registries are filled. Later calls do
// nothing; once built, the table is read from any thread without a lock.
void InitTransportEncoder();

// Raises "Transport Encoder is not initialized" before InitTransportEncoder();
// an unregistered pair gives empty text.
QString GetCommunicationsType(const QString &Encryption, const QString &Compression);

// The whole table, pair text to type, in the order it was built (for tools);
// raises like GetCommunicationsType before InitTransportEncoder().
QList<QPair<QString, QString>> CommunicationsTypeTable();
