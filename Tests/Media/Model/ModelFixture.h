// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A media model over a scanner whose catalogue the test sets, for the rules
// that need no phone: items are made by name, folder, size and date.
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDeletion.h"
#include "Media/Model/MediaDuplicateScan.h"
#include "Media/Model/MediaExports.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaPhotoGroups.h"
#include "Media/Model/MediaPreviews.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Time/ManualClock.h"

#include <QCoreApplication>
#include <QDateTime>

#include <memory>

namespace QivoTest {

inline Qivo::MediaItem mediaItem(const QString &name, qint64 size = 100, std::optional<int> minute = std::nullopt,
    const QString &folder = QStringLiteral("/DCIM/100APPLE"))
{
    Qivo::MediaItem item;
    item.id = folder + u'/' + name;
    item.name = name;
    item.size = size;
    if (minute)
        item.date = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC).addSecs(qint64(*minute) * 60);
    item.type = Qivo::mediaTypeForFileName(name);
    return item;
}

inline QStringList idsOf(const Qivo::MediaItemView &items)
{
    QStringList ids;
    for (const Qivo::MediaItem &item : items)
        ids.append(item.id);
    return ids;
}

inline QStringList namesOf(const Qivo::MediaItemView &items)
{
    QStringList names;
    for (const Qivo::MediaItem &item : items)
        names.append(item.name);
    return names;
}

class ModelRig
{
public:
    // No phone here: the library and the previews are the test's, and none
    // can be read unless `environment` says how.
    explicit ModelRig(Qivo::MediaViewModel::Environment environment = {})
        : model(
            std::make_unique<Qivo::MediaViewModel>(new Qivo::MediaScanner(clock), withoutPhone(std::move(environment))))
    {
        // No test of the process reads thumbnails another one stored.
        model->scanner()->setThumbnailCache({});
    }

    static Qivo::MediaViewModel::Environment withoutPhone(Qivo::MediaViewModel::Environment environment)
    {
        if (!environment.loadPhotoLibrary)
            environment.loadPhotoLibrary = [](const QString &) {
                return QtFuture::makeReadyFuture(Qivo::PhotoLibraryResult(Qivo::PhotoLibraryReadError::ConnectFailed));
            };
        if (!environment.preparePreview)
            environment.preparePreview = [](const Qivo::MediaItem &) {
                return QtFuture::makeReadyFuture(std::optional<Qivo::MediaPreviewResource>());
            };
        return environment;
    }

    Qivo::MediaScanner &scanner() { return *model->scanner(); }

    void setItems(QList<Qivo::MediaItem> items)
    {
        scanner().setItems(std::move(items));
        scanner().catalog().reindex();
    }

    static void drain()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    Qivo::ManualClock clock; // before the model, whose scanner reads it
    std::unique_ptr<Qivo::MediaViewModel> model;
};

} // namespace QivoTest
