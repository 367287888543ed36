// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clean/CleanMediaPort.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QStringList>

#include <functional>
#include <memory>

namespace QivoTest {

// A media model for the clean page and run, scripted by the test: a phone
// holding real bytes, a scanner listing what it believes is there (it may
// lag the phone), and an export that writes real files and verifies each
// copy's SHA-256 against the phone's bytes, with faults on call: a drop after
// N bytes, a full disk, a copy changed before the delete, removals that fail.
// Every export and removal is logged.
class ScriptedMediaPort final : public Qivo::CleanMediaPort, public Qivo::CleanMediaScanner
{
public:
    using Phase = Qivo::DesignSystem::OperationPhase;

    // The phone's files and the scanner's list of them.
    QHash<QString, QByteArray> phone;
    // Kept apart from `phone`, so a test can list an id whose bytes are gone, or hold bytes that
    // nothing lists. add() and remove() change both together.
    QList<Qivo::MediaItem> listed;
    bool catalogComplete = true;
    QHash<Qivo::PhotoAlbum::Kind, QStringList> albumMembers;
    QList<Qivo::DuplicateGroup> groups;
    QSet<QString> duplicates; // the duplicate selection
    QSet<QString> selected;
    // startExport() sets mainPhase and both deletions set removalPhase. The other two change only
    // when the test assigns them.
    Phase mainPhase, removalPhase, libraryPhase, scanPhase;
    bool scanned = true;
    int scanDone = 0, scanTotal = 0;
    std::optional<Qivo::PhotoLibrary::RecentlyDeleted> trash;
    std::optional<bool> icloud;
    // deleteExportedItems() counts these in `held` and skips them; libraryStatus() reports them.
    QSet<QString> heldByLibrary; // originals the deletion of exported items keeps
    QSet<QString> shared;
    // Faults.
    std::optional<qint64> dropAfterBytes; // of the export's bytes in all
    // Checked before the file is opened, so the export stops at its first id without creating a
    // file for it.
    bool diskFull = false;
    // Runs after `held` is reset and before any copy is checked, so a copy changed here is still
    // caught by copyMatches().
    std::function<void()> beforeExportedDelete;
    QSet<QString> failingRemovals;
    // The export waits for the test to finish it.
    bool holdExport = false;
    // The copies are written and the phase is set before this promise is handed out, so the test
    // holds back only the end of the future. The promise is kept here because destroying an
    // unfinished one cancels its future.
    std::shared_ptr<QPromise<void>> heldExport;
    // What happened, in order: "export <id>", "remove <id>".
    QStringList log;
    int held = 0;
    // From id to the path of its copy. Entries stay after the original is removed.
    QHash<QString, QString> copies;
    // Ids whose copy matched when it was written. Nothing here takes an id out again, so readers
    // also call copyMatches() for the file's present state.
    QSet<QString> verified;
    QStringList thumbnailRequests;

    // Emits nothing, so call notify() if a listener must see the item. The same id added twice is
    // listed twice, while `phone` keeps the later bytes.
    void add(const Qivo::MediaItem &item, const QByteArray &bytes)
    {
        listed.append(item);
        phone.insert(item.id, bytes);
    }
    void notify() { Q_EMIT changed(); }
    // The scanner read a catalogue anew: it is complete and says so.
    void completeCatalog()
    {
        // Set before the signals, so that a slot asking isCatalogComplete() already gets true.
        catalogComplete = true;
        notify();
        Q_EMIT catalogCompleted();
    }

    Qivo::CleanMediaScanner &scanner() override { return *this; }
    QList<Qivo::MediaItem> items() const override { return listed; }
    bool isCatalogComplete() const override { return catalogComplete; }
    std::optional<Qivo::MediaItem> itemWithID(const QString &id) const override
    {
        for (const Qivo::MediaItem &item : listed)
            if (item.id == id)
                return item;
        return std::nullopt;
    }
    void requestThumbnail(const QString &id) override { thumbnailRequests << QStringLiteral("+") + id; }
    void releaseThumbnail(const QString &id) override { thumbnailRequests << QStringLiteral("-") + id; }

    Phase phase() const override { return mainPhase; }
    Phase deletePhase() const override { return removalPhase; }
    QSet<QString> selectedItems() const override { return selected; }
    int lastHeldOriginalCount() const override { return held; }
    Phase albumsPhase() const override { return libraryPhase; }
    std::optional<Qivo::PhotoLibrary::RecentlyDeleted> recentlyDeleted() const override { return trash; }
    QList<Qivo::LibraryAsset> libraryAssets() const override
    {
        QList<Qivo::LibraryAsset> assets;
        for (qsizetype i = 0; i < listed.size(); ++i) {
            Qivo::LibraryAsset asset;
            // The position in `listed` serves as the asset id, and assetMatches() returns the same
            // numbers. Removing an item shifts the ids after it.
            asset.id = i;
            asset.isShared = shared.contains(listed.at(i).id);
            assets.append(asset);
        }
        return assets;
    }
    std::optional<bool> librarySyncsWithICloud() const override { return icloud; }
    QList<Qivo::DuplicateGroup> duplicateGroups() const override { return groups; }
    QSet<QString> duplicateSelection() const override { return duplicates; }
    Phase duplicatePhase() const override { return scanPhase; }
    int duplicateScanned() const override { return scanDone; }
    int duplicateTotal() const override { return scanTotal; }
    bool hasScannedDuplicates() const override { return scanned; }
    void activate(const QString &udid) override { log << QStringLiteral("activate ") + udid; }
    void startDuplicateScanIfNeeded() override { log << QStringLiteral("scan"); }
    QList<Qivo::MediaItem> itemsMatchingAssets() const override { return listed; }
    QList<Qivo::MediaItem> albumItems(Qivo::PhotoAlbum::Kind kind) const override
    {
        QList<Qivo::MediaItem> items;
        // Follows the order of the album's ids and skips those the scanner does not list. A kind
        // without an entry gives an empty list.
        for (const QString &id : albumMembers.value(kind))
            if (const auto item = itemWithID(id))
                items.append(*item);
        return items;
    }
    QHash<QString, qint64> cleanCandidates() const override
    {
        QHash<QString, qint64> bytes;
        // The first entry of a repeated id counts: sizes 5 and 7 under one id give 5, not 12.
        for (const Qivo::MediaItem &item : listed)
            if (!bytes.contains(item.id))
                bytes.insert(item.id, item.size);
        return bytes;
    }
    QHash<QString, qint64> assetMatches() const override
    {
        QHash<QString, qint64> matches;
        // A repeated id ends up with its last position, because insert() replaces the earlier
        // value.
        for (qsizetype i = 0; i < listed.size(); ++i)
            matches.insert(listed.at(i).id, i);
        return matches;
    }
    QSet<QString> libraryStatus(const QList<Qivo::MediaItem> &items) const override
    {
        QSet<QString> ids;
        for (const Qivo::MediaItem &item : items)
            if (heldByLibrary.contains(item.id))
                ids.insert(item.id);
        return ids;
    }
    void replaceDuplicateSelection(const QSet<QString> &ids) override
    {
        // An unchanged set emits nothing, so a listener that writes the same selection back does
        // not start another round.
        if (ids == duplicates)
            return;
        duplicates = ids;
        notify();
    }
    void setSelection(const QSet<QString> &ids) override { selected = ids; }
    void endSelection() override { selected.clear(); }
    void setMode(Mode mode) override { log << QStringLiteral("mode %1").arg(int(mode)); }
    void showInLibrary(Qivo::PhotoAlbum::Kind kind) override { log << QStringLiteral("album %1").arg(int(kind)); }
    void showLibrary(std::optional<Qivo::MediaItem::MediaType> type, SortOrder order) override
    {
        // -1 in the log stands for no type filter.
        log << QStringLiteral("library %1 %2").arg(type ? int(*type) : -1).arg(int(order));
    }

    static QByteArray sha256(const QByteArray &bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    }
    // Reads the file anew on each call, so a copy altered or deleted after the export no longer
    // matches. An id without a copy gives an empty file name, which cannot be opened, and so
    // false.
    bool copyMatches(const QString &id) const
    {
        QFile file(copies.value(id));
        return phone.contains(id) && file.open(QIODevice::ReadOnly) && sha256(file.readAll()) == sha256(phone[id]);
    }
    bool isSelectionVerified() const override
    {
        // Without this an empty selection would pass the loop and count as verified.
        if (selected.isEmpty())
            return false;
        for (const QString &id : selected)
            if (!verified.contains(id) || !copyMatches(id))
                return false;
        return true;
    }
    // Does all its writing before it returns. With dropAfterBytes at 10 and files of 6 and 8
    // bytes, the first is written whole, 4 bytes remain, the second is cut to 4 and the export
    // fails there.
    QFuture<void> startExport(const QString &folder) override
    {
        // -1 means no limit; the checks below act only on a budget of 0 or more.
        qint64 budget = dropAfterBytes.value_or(-1);
        bool failed = false;
        QStringList ids(selected.begin(), selected.end());
        // A QSet has no fixed order. Sorting makes the log repeatable and decides which file a
        // drop hits.
        ids.sort();
        for (const QString &id : ids) {
            log << QStringLiteral("export ") + id;
            QByteArray bytes = phone.value(id);
            if (budget >= 0 && bytes.size() > budget) {
                bytes.truncate(budget);
                failed = true;
            }
            if (budget >= 0)
                budget = std::max<qint64>(0, budget - bytes.size());
            // Only the last part of the id names the copy, so ids exported together need different
            // file names.
            const QString path = QDir(folder).filePath(QFileInfo(id).fileName());
            QFile file(path);
            if (diskFull || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                failed = true;
                break;
            }
            // Closing flushes the buffered bytes; copyMatches() opens the same path again and must
            // find them all.
            file.close();
            copies.insert(id, path);
            if (copyMatches(id))
                verified.insert(id);
            // Comes after the copy is recorded, so a file cut short stays on disk and in `copies`
            // but does not become verified.
            if (failed)
                break;
        }
        mainPhase = failed ? Phase::failed(QStringLiteral("export failed")) : Phase::succeeded({});
        if (holdExport) {
            heldExport = std::make_shared<QPromise<void>>();
            heldExport->start();
            return heldExport->future();
        }
        return QtFuture::makeReadyFuture();
    }
    // Drops each list entry with this id and emits nothing. The copy and its verified mark stay.
    void remove(const QString &id)
    {
        log << QStringLiteral("remove ") + id;
        phone.remove(id);
        listed.removeIf([&id](const Qivo::MediaItem &item) { return item.id == id; });
    }
    QFuture<void> deleteItems() override
    {
        bool failed = false;
        // A failure does not end the loop: the other ids are still removed, and the failed one
        // stays in the duplicate selection.
        for (const QString &id : duplicateDeletionIDs(duplicates, groups)) {
            if (failingRemovals.contains(id) || !phone.contains(id)) {
                failed = true;
                continue;
            }
            remove(id);
            duplicates.remove(id);
        }
        removalPhase = failed ? Phase::failed(QStringLiteral("delete failed")) : Phase::succeeded({});
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> deleteExportedItems() override
    {
        held = 0;
        if (beforeExportedDelete)
            beforeExportedDelete();
        bool failed = false;
        // Walks a copy of the set, because the loop takes removed ids out of `selected`.
        for (const QString &id : QSet<QString>(selected)) {
            // Tested first, so a held original is no failure even when its copy does not match,
            // and it stays selected.
            if (heldByLibrary.contains(id)) {
                ++held;
                continue;
            }
            // Only a copy that still matches the phone's bytes lets its
            // original go.
            if (!verified.contains(id) || !copyMatches(id) || failingRemovals.contains(id)) {
                failed = true;
                continue;
            }
            remove(id);
            selected.remove(id);
        }
        removalPhase = failed ? Phase::failed(QStringLiteral("delete failed")) : Phase::succeeded({});
        return QtFuture::makeReadyFuture();
    }
    // Answers from the phone's bytes, not from `listed`, which may lag behind.
    QFuture<QSet<QString>> itemsOnPhone(const QSet<QString> &ids) override
    {
        QSet<QString> present;
        for (const QString &id : ids)
            if (phone.contains(id))
                present.insert(id);
        return QtFuture::makeReadyFuture(present);
    }
};

// Runs events until the future has finished; bounded, never timed.
template <typename T> bool finish(const QFuture<T> &future)
{
    // processEvents() does not wait for new events, so the limit counts rounds, not time. A future
    // that stays unfinished makes the function return false.
    for (int i = 0; i < 10000 && !future.isFinished(); ++i)
        QCoreApplication::processEvents();
    // A few more rounds let slots and events queued by the finished future run before the test
    // looks at the result.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    return future.isFinished();
}

// Only builds the item; add() puts it on the phone. `size` is independent of the bytes given
// there.
inline Qivo::MediaItem item(const QString &id, qint64 size,
    Qivo::MediaItem::MediaType type = Qivo::MediaItem::MediaType::Photo, std::optional<QDateTime> date = std::nullopt)
{
    Qivo::MediaItem made;
    made.id = id;
    made.name = QFileInfo(id).fileName();
    made.size = size;
    made.type = type;
    made.date = date;
    return made;
}

} // namespace QivoTest
