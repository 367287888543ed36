// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/MenuCardItem.h"
#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaItem.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The media page's rules as plain functions of plain values: what each state
// screen, menu, status line and dialog says. Texts come localized.
namespace Qivo::MediaPages {

enum class SortOrder { DateDesc, DateAsc, SizeDesc, SizeAsc };

// What the page shows in place of its content.
enum class PageContent { Offline, NeedsCable, StateScreen, Working };

struct StatusScreen
{
    QString titleKey;
    bool showsSpinner = false;
    bool offersRetry = false; // "media.retry", which starts the scan again
    bool operator==(const StatusScreen &) const = default;
};

struct ScannerFacts
{
    bool isEmpty = true;
    bool isAccessRestricted = false;
    bool isScanning = false;
    bool hasOpenSession = false; // a camera session is open
    bool isCatalogComplete = false;
    bool listingFailed = false; // the camera's last listing was cut short
};

PageContent pageContent(bool connected, bool wireless, bool catalogueEmpty);
StatusScreen stateScreen(const ScannerFacts &scanner, bool exportRunning);

// The one window-level layer the page publishes, first rule that holds.
enum class OverlayLayer {
    None,
    Viewer,
    PreviewPreparing,
    PreviewFailed,
    Compare,
    ExportFailed,
    DeleteFailed,
    ListingFailed
};

struct OverlayFacts
{
    bool viewerItemExists = false;
    DesignSystem::OperationPhase previewPhase;
    bool hasComparison = false;
    DesignSystem::OperationPhase phase;
    bool hasExportResult = false;
    DesignSystem::OperationPhase deletePhase;
    // A cut listing the working page tells of (a state screen says it itself).
    bool listingFailed = false;
};

OverlayLayer overlayLayer(const OverlayFacts &facts);

// The grid's placeholder over the rows: a title key and a spinner, or none.
std::optional<StatusScreen> gridStatus(
    bool showsUnexported, bool exportedIDsKnown, bool filteredEmpty, const QString &searchText);

// The duplicates header's one button.
enum class DuplicatesButton { None, Cancel, Rescan };
DuplicatesButton duplicatesButton(bool scanRunning, bool hasGroups);

// The aspect ratio an item is laid out with: pixel width over height when
// both are known, else a square.
double aspectRatio(int pixelWidth, int pixelHeight);
// The width the rows are laid out in: 12 points of padding on either side.
double layoutWidth(double offeredWidth);

// The file name's extension without the dot, upper case; empty without one.
QString upperExtension(const QString &name);
QString thumbnailTooltip(const MediaItem &item);
QString selectionTooltip(bool selected);
QString symbolName(MediaItem::MediaType type);
// A video's length as minutes and seconds ("0:04"), hours first from an
// hour on ("1:00:00"): whole seconds, halves away from zero, in plain
// digits; empty for none or a length that is not a number.
QString durationText(std::optional<double> seconds);

// Album and filter menus.
QString albumTitle(const PhotoAlbum &album, const QHash<QString, QString> &appNamesByBundleID);
QString albumButtonTitle(const std::optional<PhotoAlbum> &selected, const QHash<QString, QString> &appNames);
QString albumButtonTooltip(const DesignSystem::OperationPhase &albumsPhase);
QString sortTitle(SortOrder order);
QString typeTitle(MediaItem::MediaType type);
QString filterButtonTitle(std::optional<MediaItem::MediaType> filter, bool showsUnexported, SortOrder order);
// The number of scanned items whose matched library asset is a member.
int albumItemCount(const QSet<qint64> &memberAssets, const QHash<QString, qint64> &assetMatches);

struct AlbumMenuInput
{
    QList<PhotoAlbum> albums;
    DesignSystem::OperationPhase albumsPhase;
    std::optional<QString> selectedAlbumID;
    QHash<QString, qint64> assetMatches;
    QHash<QString, QString> appNames;
};
// `choose` gets the chosen album's id, none for the whole library.
QList<DesignSystem::MenuCardItem> albumMenuItems(
    const AlbumMenuInput &input, const std::function<void(std::optional<QString>)> &choose);

struct FilterMenuActions
{
    std::function<void()> chooseAll; // selectedFilter = none
    std::function<void(MediaItem::MediaType)> chooseType; // setFilter
    std::function<void()> toggleUnexported; // inverts the filter and ends the selection
    std::function<void(SortOrder)> chooseSort; // only when it differs
};
QList<DesignSystem::MenuCardItem> filterMenuItems(std::optional<MediaItem::MediaType> filter, bool showsUnexported,
    SortOrder order, const FilterMenuActions &actions);

// The delete confirmation's message: the count, then the notes each on a
// line of its own (library sync unknown, held back, shared).
QString deleteMessage(int selectedCount, std::optional<bool> syncsWithICloud, int heldCount, int sharedCount);

// The action bar.
struct StatusInput
{
    std::optional<MediaExportResult> result;
    int selectedCount = 0;
    qint64 selectedBytes = 0;
    int filteredCount = 0;
    qint64 filteredBytes = 0;
    bool filtersActive = false; // album, type, unexported or search
    std::optional<int> librarySummary;
};
QString statusText(const StatusInput &input);
qint64 exportedBytes(const MediaExportResult &result);

struct ActionBarInput
{
    bool selectionMode = false;
    bool exportRunning = false;
    bool hasResult = false;
    bool selectionEmpty = true;
    bool selectionVerified = false;
    bool canResume = false;
    bool filteredEmpty = true;
    bool allFilteredSelected = false;
    bool deleteRunning = false;
    bool resultVerifiedAny = false;
    std::optional<bool> syncsWithICloud;
};

struct ActionBarState
{
    bool showsLocalOnlyNote = false;
    bool resultIsLink = false; // a result with verified items opens its folder
    bool showsChangeFolder = false;
    bool showsPresets = false;
    bool allPresetEnabled = false;
    bool nonePresetEnabled = false;
    bool showsSelect = false;
    bool selectEnabled = false;
    bool showsMore = false;
    bool showsDone = false;
    bool showsDelete = false;
    bool deleteEnabled = false;
    bool showsProgress = false;
    bool showsExport = false;
    bool exportEnabled = false;
    QString exportTitleKey; // "media.export.resume" or "media.export"
    bool operator==(const ActionBarState &) const = default;
};
ActionBarState actionBarState(const ActionBarInput &input);

// The viewer's facts line: date, pixel size when known, size.
QString viewerInfoLine(const std::optional<QDateTime> &date, int pixelWidth, int pixelHeight, qint64 size);

} // namespace Qivo::MediaPages
