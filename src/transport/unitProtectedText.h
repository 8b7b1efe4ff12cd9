#pragma once

#include <QByteArray>
#include <QString>

// Two small codecs on top of the base-254 encoding and the RIJNDAEL cipher,
// each with a fixed passphrase: the stored transport key, and the protected
// texts exchanged with servers below protocol version 201.

inline const QByteArray StoredKeyPassphrase = QByteArrayLiteral("{3F1B7A2E-5C94-4D08-9E61-A7C2D54B0F38}");
inline const QByteArray ProtectedTextPassphrase = QByteArrayLiteral("{B27E4C19-8A53-4F6D-A1C0-5E9D37F28B64}");

// Stored: base-254 text of the RIJNDAEL ciphertext. Empty gives empty.
QString DecryptStoredKey(const QByteArray &Stored, const QByteArray &Passphrase);
// The inverse, for the program that writes the protected Key value. A key
// character outside the ANSI code page raises rather than turning into '?'.
QByteArray EncryptStoredKey(const QString &Key, const QByteArray &Passphrase);

// Raises when the cipher text happens to spell an entity text, which the
// peer would read back as another byte ('!' itself has no entity).
QByteArray ProtectText(const QByteArray &Text);
QString UnprotectText(const QByteArray &Text);

QByteArray EscapeEntities(const QByteArray &Text);
QByteArray UnescapeEntities(const QByteArray &Text);
