#include "BackupContent.h"

// The backup content model; filled in by the backup content work.
namespace VirtualPhone {

struct BackupContent::Private
{
};

BackupContent::BackupContent(const Profile &)
    : d(std::make_shared<Private>())
{
}
QList<BackupEntry> BackupContent::entries() const { return {}; }
QByteArray BackupContent::data(const BackupEntry &) const { return {}; }
void BackupContent::setFile(const QString &, const QString &, const QByteArray &) { }
void BackupContent::removeFile(const QString &, const QString &) { }
void BackupContent::touchGenerated(double, quint32) { }
BackupContent::Plan BackupContent::plan(const std::optional<QByteArray> &) const { return {}; }
QByteArray BackupContent::storedBytes(BackupEntry &entry, const BackupEncryption *, quint32) const
{
    return data(entry);
}
QByteArray BackupContent::manifestDb(const QList<BackupEntry> &, const BackupEncryption *) const { return {}; }
QByteArray BackupContent::manifestPlist(const QVariantMap &, const QDateTime &, const BackupEncryption *) { return {}; }
QByteArray BackupContent::statusPlist(const QString &, const QDateTime &, bool) { return {}; }
std::optional<QList<BackupEntry>> BackupContent::readManifestDb(const QByteArray &) { return std::nullopt; }
QString BackupContent::fileId(const QString &, const QString &) { return {}; }

BackupEncryption makeBackupEncryption(const QString &, int, int, quint32) { return {}; }

} // namespace VirtualPhone
