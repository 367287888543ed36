#include "BackupCrypto.h"

// Filled in by the encryption work; until then every backup is plain.
namespace VirtualPhone::BackupCrypto {

Keybag makeKeybag(const QString &, int, int, quint32) { return {}; }
std::optional<Keybag> unlockKeybag(const QByteArray &, const QString &) { return std::nullopt; }
QByteArray wrapFileKey(const Keybag &, quint32, const QByteArray &) { return {}; }
std::optional<QByteArray> unwrapFileKey(const Keybag &, const QByteArray &) { return std::nullopt; }
QByteArray encrypt(const QByteArray &, const QByteArray &plain) { return plain; }
std::optional<QByteArray> decrypt(const QByteArray &, const QByteArray &cipher) { return cipher; }
QByteArray fileKey(quint32, quint32) { return QByteArray(32, '\0'); }
QByteArray aesWrap(const QByteArray &, const QByteArray &key) { return key; }
std::optional<QByteArray> aesUnwrap(const QByteArray &, const QByteArray &wrapped) { return wrapped; }

} // namespace VirtualPhone::BackupCrypto
