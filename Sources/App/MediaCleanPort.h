// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clean/CleanMediaPort.h"

#include <QPointer>

#include <functional>

namespace Qivo {

class MediaViewModel;

// The media model as the clean page and the clean run use it: every read
// and operation goes straight to the model (or its scanner), and `changed`
// follows each of the model's signals that a read here depends on. The
// model must outlive the port. Main thread.
class MediaCleanPort final : public CleanMediaPort, private CleanMediaScanner
{
    Q_OBJECT

public:
    // Which of the ids the phone still holds, asked of the phone itself.
    using PhoneLookup
        = std::function<QFuture<QSet<QString>>(const QString &udid, const QHash<QString, QString> &pathsByID)>;

    explicit MediaCleanPort(MediaViewModel &media, QObject *parent = nullptr);
    // With the lookup a test gives in place of the phone's AFC service.
    MediaCleanPort(MediaViewModel &media, PhoneLookup lookup, QObject *parent = nullptr);

    // Every id whose path the phone's media area lists (AFC file info on a
    // worker). A session that cannot be opened or a path it cannot read
    // counts as not on the phone, so the run keeps a group rather than risk
    // its last copy; one warning names the cause.
    static QFuture<QSet<QString>> lookUpOnPhone(const QString &udid, const QHash<QString, QString> &pathsByID);

    CleanMediaScanner &scanner() override { return *this; }
    DesignSystem::OperationPhase phase() const override;
    DesignSystem::OperationPhase deletePhase() const override;
    QSet<QString> selectedItems() const override;
    int lastHeldOriginalCount() const override;
    DesignSystem::OperationPhase albumsPhase() const override;
    std::optional<PhotoLibrary::RecentlyDeleted> recentlyDeleted() const override;
    QList<LibraryAsset> libraryAssets() const override;
    std::optional<bool> librarySyncsWithICloud() const override;
    QList<DuplicateGroup> duplicateGroups() const override;
    QSet<QString> duplicateSelection() const override;
    DesignSystem::OperationPhase duplicatePhase() const override;
    int duplicateScanned() const override;
    int duplicateTotal() const override;
    bool hasScannedDuplicates() const override;

    void activate(const QString &udid) override;
    void startDuplicateScanIfNeeded() override;
    QList<MediaItem> itemsMatchingAssets() const override;
    QList<MediaItem> albumItems(PhotoAlbum::Kind kind) const override;
    QHash<QString, qint64> cleanCandidates() const override;
    QHash<QString, qint64> assetMatches() const override;
    QSet<QString> libraryStatus(const QList<MediaItem> &items) const override;
    void replaceDuplicateSelection(const QSet<QString> &ids) override;
    void setSelection(const QSet<QString> &ids) override;
    void endSelection() override;
    void setMode(Mode mode) override;
    void showInLibrary(PhotoAlbum::Kind kind) override;
    void showLibrary(std::optional<MediaItem::MediaType> type, SortOrder order) override;
    bool isSelectionVerified() const override;
    QFuture<void> startExport(const QString &folder) override;
    QFuture<void> deleteItems() override;
    QFuture<void> deleteExportedItems() override;
    QFuture<QSet<QString>> itemsOnPhone(const QSet<QString> &ids) override;

private:
    // The model's facts are cached under its revisions, so reading them
    // changes nothing observable.
    MediaViewModel &model() const { return *m_media; }
    void follow();

    QList<MediaItem> items() const override;
    bool isCatalogComplete() const override;
    std::optional<MediaItem> itemWithID(const QString &id) const override;
    void requestThumbnail(const QString &id) override;
    void releaseThumbnail(const QString &id) override;

    MediaViewModel *m_media;
    PhoneLookup m_lookup;
};

} // namespace Qivo
