// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"
#include "Media/Library/Cancellation.h"
#include "Media/Library/MediaItem.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace Qivo {

// Why a media file operation failed: the file formats' own refusals, a
// cancellation, or the file system's error (its errno and words).
struct MediaFileError
{
    enum class Kind {
        WriteInvalidFileName, // a journal that is a link, a copy outside the folder, a refused name
        WriteUnknown, // the journal could not be created
        ReadInvalidFileName, // not a regular file, or a link
        Cancelled,
        System,
    };
    Kind kind = Kind::System;
    int code = 0; // errno for System
    QString detail;
    bool operator==(const MediaFileError &) const = default;
};

template <typename T> using MediaFileResult = std::variant<T, MediaFileError>;

// (The content digest of an exported file is fileContentDigest, in
// Media/PhotoLibrary/CatalogHelpers.h.)
QString stringSHA256Hex(const QString &text);

struct MediaExportManifest
{
    struct ManifestEntry
    {
        QString id;
        QString name;
        qint64 originalSize = 0;
        qint64 exportedSize = 0;
        bool verified = false;
        std::optional<QString> exportedRelativePath;
        std::optional<QString> sourceFingerprint;
        std::optional<QString> contentDigest;
        bool operator==(const ManifestEntry &) const = default;
    };

    QDateTime createdAt; // whole seconds, UTC
    QString destination;
    QList<ManifestEntry> items;
    std::optional<int> schemaVersion;
    std::optional<QString> deviceID;
    bool operator==(const MediaExportManifest &) const = default;

    static constexpr int currentSchema = 2;

    // "BackupManifest.json": pretty-printed, keys sorted, ISO 8601 dates.
    QByteArray encoded() const;
    static std::optional<MediaExportManifest> decoded(const QByteArray &json);
    static QByteArray encodedEntry(const ManifestEntry &entry); // one compact line, no line feed
    static std::optional<ManifestEntry> decodedEntry(const QByteArray &json);
};

// Why an export ended short of its files, as the run found it: the words
// are the media model's export part's to choose.
struct MediaExportFailure
{
    enum class Reason {
        CopyFailed, // files, or the export folder, could not be copied or opened
        Vanished, // files were gone from the phone before their copy, and nothing else failed
        PhoneLocked, // the phone locked: every later file would be refused the same
        DiskFull, // this computer's disk filled
    };
    Reason reason = Reason::CopyFailed;
    // The phone's answer that stopped the run (PhoneLocked).
    std::optional<DeviceError> error;
    // DiskFull: the volume by its label, else where it is mounted, and what is left on it.
    QString volume;
    qint64 bytesFree = 0;
    int vanishedCount = 0; // Vanished
    bool operator==(const MediaExportFailure &) const = default;
};

// The outcome of one export run.
struct MediaExportResult
{
    QString destination; // the export folder, or the chosen parent when none was opened
    MediaExportManifest manifest; // this run's entries only
    QSet<QString> verifiedIDs;
    bool cancelled = false;
    bool phoneLost = false; // cancelled because the phone went away, not by the user
    // None when every file was copied, or the run was cancelled.
    std::optional<MediaExportFailure> failure;
    qint64 copiedBytes = 0;
    std::optional<int> requestedFileCount;

    int verifiedCount() const;
    bool operator==(const MediaExportResult &) const = default;
};

// How copies are named: the camera's folders and names, or the capture date.
enum class MediaExportNaming { Original, CaptureDate };
// "mediaExportNaming" in the settings: captureDate only for exactly "captureDate".
MediaExportNaming currentMediaExportNaming();
MediaExportNaming mediaExportNamingFromRaw(const QVariant &stored);

// Capture-date names unique within one run, without regard to case.
struct MediaExportNamer
{
    MediaExportNaming naming = MediaExportNaming::Original;
    QSet<QString> usedNames;
    // "2024-05-01 14.03.27.HEIC" (the computer's time zone); none for the
    // original naming or an item without date.
    std::optional<QString> captureDateName(const MediaItem &item);
};

// One phone's export folder ("Qivo Media", "Qivo Media 2", …) while one
// export run writes into it: its manifest, the append-only journal of the
// copies recorded since, and the relative paths already given out. Owned
// by one run; not thread-safe.
class MediaExportStore
{
public:
    static inline const QString folderName = QStringLiteral("Qivo Media");
    static inline const QString manifestName = QStringLiteral("BackupManifest.json");
    static inline const QString journalName = QStringLiteral("BackupManifest.journal");

    // Reuses the phone's folder under `parent` or creates the next free
    // one (the parent itself is never created). Errors: the file system's
    // when the folder or its first manifest cannot be written.
    static MediaFileResult<MediaExportStore> open(
        const QString &parent, const QString &deviceID, const QDateTime &now = QDateTime::currentDateTimeUtc());
    // The first reusable folder of this phone; the search ends at a gap in
    // the numbering. Never fails.
    static std::optional<std::pair<QString, MediaExportManifest>> findExisting(
        const QString &parent, const QString &deviceID);
    // The manifest with its journal replayed; none when missing, a link or unreadable.
    static std::optional<MediaExportManifest> loadExportManifest(const QString &folder);
    // The path inside `folder`, or none when it could leave it (".", "..",
    // empty pieces, a link on the way, a folder reached through a link).
    static std::optional<QString> safeFileURL(const QString &relativePath, const QString &folder);
    // Quick check by sizes; deep check adds the content digest.
    static bool isExported(
        const MediaExportManifest::ManifestEntry &entry, const MediaItem &item, const QString &folder);
    static bool verifyEntry(const MediaExportManifest::ManifestEntry &entry, const MediaItem &item,
        const QString &folder, const std::shared_ptr<Cancellation> &cancellation = {});
    static QSet<QString> verifiedIDs(const MediaExportManifest &manifest, const QString &deviceID,
        const QList<MediaItem> &items, const QString &folder);

    // Writes the manifest atomically and removes the journal.
    std::optional<MediaFileError> saveExportManifest();
    std::optional<MediaFileError> appendExportJournal(const MediaExportManifest::ManifestEntry &entry);
    // Records a finished copy at `filePath` (inside the folder) in memory,
    // then in the journal.
    std::optional<MediaFileError> record(const MediaItem &item, const QString &filePath, const QString &digest);
    std::optional<MediaExportManifest::ManifestEntry> entryForID(const QString &id) const;
    // A free path for a new copy, its folders created; never a reserved path.
    MediaFileResult<QString> reserveDestination(const QString &relativeName);

    const QString &directory() const { return m_directory; }
    const MediaExportManifest &manifest() const { return m_manifest; }
    const QSet<QString> &reserved() const { return m_reserved; }
    bool journalPending() const { return m_journalPending; }

private:
    MediaExportStore(QString directory, MediaExportManifest manifest);
    QString relativeTo(const QString &path) const;

    QString m_directory;
    MediaExportManifest m_manifest;
    QHash<QString, int> m_positions;
    QSet<QString> m_reserved;
    bool m_journalPending = false;
};

} // namespace Qivo
