// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/MenuCard.h"
#include "DesignSystem/OperationPhase.h"
#include "Duplicates/DuplicateImages.h"
#include "Duplicates/DuplicateRows.h"
#include "Media/Library/MediaItem.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Qivo {

class MediaDuplicateState;

// The duplicates page: which screen it shows, the scanning texts, the
// footer with its counts and delete button, the rows and tiles, the delete
// confirmation. Reads the duplicate state and the media model's facts through
// the injected functions below; every mark goes through the state. Counts,
// bytes and the dialog's numbers come from the deletion ids (a fully marked
// group deletes nothing, so it counts nothing). Main thread.
class DuplicatesPageModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the media page makes the duplicates page model")
    Q_PROPERTY(Screen screen READ screen NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool showsStrip READ showsStrip NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(QString noneTitle READ noneTitle CONSTANT)
    Q_PROPERTY(QString noneDetail READ noneDetail CONSTANT)
    Q_PROPERTY(QString missedTitle READ missedTitle NOTIFY changed)
    Q_PROPERTY(QString rescanTitle READ rescanTitle CONSTANT)
    Q_PROPERTY(bool showsFooter READ showsFooter NOTIFY changed)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY changed)
    Q_PROPERTY(QString footerText READ footerText NOTIFY changed)
    Q_PROPERTY(bool showsRescanLink READ showsRescanLink NOTIFY changed)
    Q_PROPERTY(QString rescanLinkText READ rescanLinkText NOTIFY changed)
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY changed)
    Q_PROPERTY(double deleteProgress READ deleteProgress NOTIFY changed)
    Q_PROPERTY(bool showsDeleteButton READ showsDeleteButton NOTIFY changed)
    Q_PROPERTY(QString deleteButtonTitle READ deleteButtonTitle NOTIFY changed)
    Q_PROPERTY(bool deleteEnabled READ deleteEnabled NOTIFY changed)
    Q_PROPERTY(bool compareEnabled READ compareEnabled NOTIFY changed)
    Q_PROPERTY(Qivo::DuplicateGroupsModel *groups READ groups CONSTANT)
    Q_PROPERTY(Qivo::DuplicateStripModel *strip READ strip CONSTANT)
    Q_PROPERTY(QString compareTitle READ compareTitle CONSTANT)

public:
    enum class Screen { Scanning, NoneFound, Missed, Groups };
    Q_ENUM(Screen)

    // What the page reads and calls of the media model and the phone.
    struct Inputs
    {
        std::function<std::optional<MediaItem>(const QString &id)> itemWithID;
        std::function<QList<MediaItem>()> catalogItems; // in catalogue order
        std::function<QSet<QString>(const QList<MediaItem> &)> sharedItemIDs;
        std::function<std::optional<bool>()> librarySyncsWithICloud;
        std::function<void()> startDuplicateScanIfNeeded;
        std::function<void()> startDuplicateScan;
        // Deletes exactly these ids on the phone (reports through the delete phase).
        std::function<void(const QSet<QString> &ids)> deleteItems;
        std::function<void(const QList<MediaItem> &items)> compareItems;
        std::function<void(const QString &id)> requestThumbnail;
        std::function<void(const QString &id)> releaseThumbnail;
        // The connected phone's UDID and connection id; none when no phone is connected.
        std::function<std::optional<std::pair<QString, QUuid>>()> connectedPhone;
    };

    DuplicatesPageModel(MediaDuplicateState &state, Inputs inputs, QObject *parent = nullptr);

    // Set by the media model as its own values change.
    void setCatalogComplete(bool complete);
    void setAccessRestricted(bool restricted);
    void setDeletePhase(const DesignSystem::OperationPhase &phase, double progress);
    void setPreviewRunning(bool running);
    // The scanner's items changed (a thumbnail arrived, an item went).
    void catalogDidChange() { refresh(); }
    // The page's phone changed (see Inputs::connectedPhone): the list's
    // kept place goes with another phone.
    void phoneChanged();
    // Where the confirmation goes; none skips it.
    void setPresenter(DesignSystem::MenuCardPresenter *presenter) { m_presenter = presenter; }

    Screen screen() const;
    QString statusText() const;
    bool showsStrip() const { return !m_accessRestricted; }
    double progress() const;
    QString countText() const;
    QString noneTitle() const;
    QString noneDetail() const;
    QString missedTitle() const;
    QString rescanTitle() const;
    bool showsFooter() const;
    bool isScanning() const;
    QString footerText() const;
    bool showsRescanLink() const;
    QString rescanLinkText() const;
    bool isDeleting() const { return m_deletePhase.isRunning(); }
    double deleteProgress() const { return m_deleteProgress; }
    bool showsDeleteButton() const { return markedCount() > 0 || isDeleting(); }
    QString deleteButtonTitle() const;
    bool deleteEnabled() const { return !isScanning() && !isDeleting(); }
    bool compareEnabled() const { return !m_previewRunning && !isDeleting(); }
    QString compareTitle() const;
    DuplicateGroupsModel *groups() { return &m_groups; }
    DuplicateStripModel *strip() { return &m_strip; }

    // The ids a delete would remove now, their number and bytes.
    QSet<QString> deletionIDs() const;
    int markedCount() const { return int(deletionIDs().size()); }
    qint64 markedBytes() const;

    // ---- the page's actions ----
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void rescan();
    Q_INVOKABLE void toggle(const QString &itemID, const QString &groupID);
    Q_INVOKABLE void keepOnly(const QString &itemID, const QString &groupID);
    Q_INVOKABLE void preview(const QString &itemID, const QString &groupID);
    Q_INVOKABLE void compareGroup(const QString &groupID);
    Q_INVOKABLE void openTileMenu(const QString &itemID, const QString &groupID, double x, double y);
    Q_INVOKABLE void tileShown(const QString &itemID);
    Q_INVOKABLE void tileHidden(const QString &itemID);
    Q_INVOKABLE void confirmDelete();
    // The view's answer to placeWanted: the row at the list's top and how
    // far the list's top lies below that row's top; no row (-1) when the
    // list shows none.
    Q_INVOKABLE void keepPlace(int row, double offset);
    // The person moved the list: a place kept for rows on their way back
    // is not taken any more.
    Q_INVOKABLE void placeMoved();

Q_SIGNALS:
    void changed();
    // The footer came in while a just-ticked tile may lie under it.
    void revealRequested(const QString &itemID);
    // The rows are about to be replaced: the view says where its list stands
    // through keepPlace, at once.
    void placeWanted();
    // The rows came back for the phone they were shown for (its daemon
    // restarted, a scan published other groups): the list goes back to
    // `offset` into `row`, the row holding the members the top row held.
    void placeRestored(int row, double offset);

private:
    void refresh();
    const DuplicateGroup *groupWithID(const QString &groupID) const;
    QList<MediaItem> membersOf(const DuplicateGroup &group) const;
    QString deleteMessage(const QSet<QString> &ids) const;
    std::optional<QString> phoneUDID() const;
    void restorePlace();

    MediaDuplicateState &m_state;
    Inputs m_in;
    QPointer<DesignSystem::MenuCardPresenter> m_presenter;
    bool m_catalogComplete = false;
    bool m_accessRestricted = false;
    DesignSystem::OperationPhase m_deletePhase;
    double m_deleteProgress = 0;
    bool m_previewRunning = false;
    bool m_showedFooter = false;
    std::optional<QString> m_lastTicked;
    DuplicateGroupsModel m_groups;
    // The phone the rows were last shown for.
    QString m_rowsPhone;
    // Where the list stood when its rows were replaced, kept until the rows
    // that come back are final (no scan running) or the person moves the
    // list: the members of the row at its top and how far into that row.
    struct Place
    {
        QString udid;
        QStringList members;
        double offset = 0;
    };
    std::optional<Place> m_place;
    // The tiles' pictures in the shared store, while they are shown.
    DuplicateImageSet m_images;
    DuplicateStripModel m_strip;
};

} // namespace Qivo
