// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Pages/MediaPageTypes.h"

#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaItem.h"
#include "Media/Pages/FilteredItemsFeed.h"
#include "Media/Pages/MediaMenus.h"
#include "Media/Pages/MediaPageRules.h"

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace Qivo {

// The bar under the grid: the status line (selection, library summary or the
// last export's result), the selection presets and which buttons show and
// are enabled. The view binds the media model's values in.
class MediaActionBarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool selectionMode MEMBER m_selectionMode NOTIFY changed)
    Q_PROPERTY(bool exportRunning MEMBER m_exportRunning NOTIFY changed)
    Q_PROPERTY(bool deleteRunning MEMBER m_deleteRunning NOTIFY changed)
    Q_PROPERTY(bool selectionVerified MEMBER m_selectionVerified NOTIFY changed)
    Q_PROPERTY(bool canResumeExport MEMBER m_canResume NOTIFY changed)
    Q_PROPERTY(QVariant syncsWithICloud READ syncsWithICloud WRITE setSyncsWithICloud NOTIFY changed)
    // The last export's result, a MediaExportResult; null for none.
    Q_PROPERTY(QVariant exportResult READ exportResult WRITE setExportResult NOTIFY changed)
    Q_PROPERTY(QStringList selectedIDs READ selectedIDs WRITE setSelectedIDs NOTIFY changed)
    Q_PROPERTY(QVariant filteredItems READ filteredItemsValue WRITE setFilteredItemsValue NOTIFY changed)
    // Where the filtered list comes from, read in C++ at each new list.
    Q_PROPERTY(Qivo::MediaFiltersSource *filters READ filters WRITE setFilters NOTIFY changed)
    Q_PROPERTY(double selectedByteCount READ selectedByteCount WRITE setSelectedByteCount NOTIFY changed)
    Q_PROPERTY(double filteredByteCount READ filteredByteCount WRITE setFilteredByteCount NOTIFY changed)
    // Whether the followed filters narrow the library: an album, a type, the
    // unexported-only view or a search.
    Q_PROPERTY(bool filtersActive READ filtersActive NOTIFY changed)
    // The count in iCloud; below 1 for none.
    Q_PROPERTY(int librarySummary READ librarySummary WRITE setLibrarySummary NOTIFY changed)

    Q_PROPERTY(Qivo::MediaMoreMenu *moreMenu READ moreMenu CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString statusTooltip READ statusTooltip NOTIFY changed)
    Q_PROPERTY(QString resultFolder READ resultFolder NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    Q_PROPERTY(bool showsLocalOnlyNote READ showsLocalOnlyNote NOTIFY changed)
    Q_PROPERTY(bool resultIsLink READ resultIsLink NOTIFY changed)
    Q_PROPERTY(bool showsChangeFolder READ showsChangeFolder NOTIFY changed)
    Q_PROPERTY(bool showsPresets READ showsPresets NOTIFY changed)
    Q_PROPERTY(bool allPresetEnabled READ allPresetEnabled NOTIFY changed)
    Q_PROPERTY(bool nonePresetEnabled READ nonePresetEnabled NOTIFY changed)
    Q_PROPERTY(bool showsSelect READ showsSelect NOTIFY changed)
    Q_PROPERTY(bool selectEnabled READ selectEnabled NOTIFY changed)
    Q_PROPERTY(bool showsMore READ showsMore NOTIFY changed)
    Q_PROPERTY(bool showsDone READ showsDone NOTIFY changed)
    Q_PROPERTY(bool showsDelete READ showsDelete NOTIFY changed)
    Q_PROPERTY(bool deleteEnabled READ deleteEnabled NOTIFY changed)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
    Q_PROPERTY(bool showsExport READ showsExport NOTIFY changed)
    Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY changed)
    Q_PROPERTY(QString exportTitle READ exportTitle NOTIFY changed)

public:
    explicit MediaActionBarModel(QObject *parent = nullptr);

    // An invalid QVariant while unknown, which QML sees as undefined; otherwise true or false.
    QVariant syncsWithICloud() const;
    void setSyncsWithICloud(const QVariant &value);
    QVariant exportResult() const;
    void setExportResult(const QVariant &value);
    QStringList selectedIDs() const { return m_selected; }
    // Lists compare in order, so the same ids in another order count as a change.
    void setSelectedIDs(const QStringList &ids);
    // Refers to the held list, which the next setFilteredItems replaces; a caller that needs it
    // longer takes a copy.
    const MediaItemView &filteredItems() const { return m_items; }
    // Called for the filteredItems property and by the followed filters alike; whichever comes
    // last is what the bar shows.
    void setFilteredItems(const MediaItemView &items);
    // Turns null by itself when the filters object is destroyed, since the feed holds it in a
    // QPointer.
    MediaFiltersSource *filters() const { return m_feed.filters(); }
    // The filters stay owned by the caller. Setting the ones already followed does nothing and
    // emits nothing.
    void setFilters(MediaFiltersSource *filters);
    bool filtersActive() const;
    // Wraps the list anew at each read, so C++ code is better served by filteredItems().
    QVariant filteredItemsValue() const { return QVariant::fromValue(MediaItemList { m_items }); }
    void setFilteredItemsValue(const QVariant &items) { setFilteredItems(itemsFromVariant(items)); }
    // Byte counts travel through QML as doubles, exact up to 2^53.
    double selectedByteCount() const { return double(m_selectedBytes); }
    // The fraction is cut off before the comparison: 1536.7 is kept as 1536, and a following
    // 1536.2 is no change.
    void setSelectedByteCount(double bytes);
    double filteredByteCount() const { return double(m_filteredBytes); }
    void setFilteredByteCount(double bytes);
    int librarySummary() const { return m_status.librarySummary.value_or(0); }
    void setLibrarySummary(int count);

    QString statusText() const;
    // A child of this model, made in the constructor and never replaced, which is what lets the
    // property be CONSTANT.
    MediaMoreMenu *moreMenu() const { return m_moreMenu; }
    QString statusTooltip() const;
    // Empty without a result, and then openResultFolder() does nothing.
    QString resultFolder() const;
    // Opens the last export's folder; a desktop where nothing opens it is
    // told in a dialog that names it.
    Q_INVOKABLE void openResultFolder() const;
    // Default: FileManager::openFolder.
    std::function<void(const QString &folder)> openFolder;
    // Reads the result directly, so it costs nothing like the flags below, which go through
    // state().
    bool hasResult() const { return m_status.result.has_value(); }
    // This flag and those after it work out the whole state at each read, including a set of the
    // selected ids and a walk over the filtered items up to the first unselected one. A cached
    // state would have to be renewed at each change of an input.
    bool showsLocalOnlyNote() const { return state().showsLocalOnlyNote; }
    bool resultIsLink() const { return state().resultIsLink; }
    bool showsChangeFolder() const { return state().showsChangeFolder; }
    bool showsPresets() const { return state().showsPresets; }
    bool allPresetEnabled() const { return state().allPresetEnabled; }
    bool nonePresetEnabled() const { return state().nonePresetEnabled; }
    bool showsSelect() const { return state().showsSelect; }
    bool selectEnabled() const { return state().selectEnabled; }
    bool showsMore() const { return state().showsMore; }
    bool showsDone() const { return state().showsDone; }
    bool showsDelete() const { return state().showsDelete; }
    bool deleteEnabled() const { return state().deleteEnabled; }
    bool showsProgress() const { return state().showsProgress; }
    bool showsExport() const { return state().showsExport; }
    bool exportEnabled() const { return state().exportEnabled; }
    QString exportTitle() const;

    // The state of this moment, by value; it does not follow later changes. Code that needs
    // several flags calls this once and reads them from the result.
    MediaPages::ActionBarState state() const;

Q_SIGNALS:
    // The one notify signal of every property that can change. It carries no value, so a change of
    // one input makes QML read all bound properties again; a setter that changes nothing should
    // not emit it.
    void changed();

private:
    // A snapshot of what the button rules need. A new input has to be copied in here, or the rules
    // never see it.
    MediaPages::ActionBarInput input() const;

    // These five flags are written straight by the property system, which emits changed when the
    // value differs. An assignment in C++ would bypass that and has to emit the signal itself.
    bool m_selectionMode = false;
    bool m_exportRunning = false;
    bool m_deleteRunning = false;
    bool m_selectionVerified = false;
    bool m_canResume = false;
    // Whole bytes, given by the view and not summed from the items here, so they are only as
    // current as its bindings.
    qint64 m_selectedBytes = 0;
    qint64 m_filteredBytes = 0;
    // Four connections while filters are followed, otherwise empty. They are kept so that
    // setFilters can cut exactly these when the source changes.
    QList<QMetaObject::Connection> m_filterInputs;
    // Three states: empty for unknown, true and false.
    std::optional<bool> m_syncs;
    // The counts, byte totals and filter flag in it are left unset here; statusText() fills them
    // in on a copy.
    MediaPages::StatusInput m_status; // the result and the library summary
    // Kept as a list in the order given; input() makes a set of it for lookups.
    QStringList m_selected;
    MediaItemView m_items;
    // Its connection has this model as context, so it ends with the model even when the filters
    // live on.
    FilteredItemsFeed m_feed;
    // Owned through the QObject parent, so it is not deleted by hand.
    MediaMoreMenu *m_moreMenu;
};

} // namespace Qivo
