// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Archive/BackupKeybag.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Qivo::StoredContent {

// How far one stored file's content could be checked.
enum class Verdict {
    Matched, // equal to the digest its record holds
    Decrypted, // encrypted, no digest: it decrypts and its padding is sound
    Unchecked, // plain, no digest: nothing to compare the content with
    Differs, // not equal to the recorded digest
    DoesNotDecrypt, // a wrong key or a damaged ending: the padding is not sound
    Unreadable, // a read failed
};

// A digest is 20 bytes of SHA-1 or 32 of SHA-256; a recorded value of any
// other length counts as none.
bool isUsableDigest(const std::optional<QByteArray> &digest);

// A plain stored file against its record's digest.
Verdict checkPlain(const QString &path, const std::optional<QByteArray> &digest);

// An encrypted stored file whose size already fits `plainSize`: decrypted
// in memory (nothing is written), its PKCS#7 padding checked, and the plain
// bytes compared with the digest. A digest of the stored bytes themselves
// matches too: the record does not say which of the two was taken.
Verdict checkEncrypted(
    const QString &path, const SecretBytes &key, qint64 plainSize, const std::optional<QByteArray> &digest);

} // namespace Qivo::StoredContent
