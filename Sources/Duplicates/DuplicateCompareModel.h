// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Duplicates/DuplicateRecords.h"
#include "Media/Library/MediaItem.h"

#include <QAbstractListModel>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace Qivo {

class MediaDuplicateState;

// One compared photo: its item id and the preview file downloaded for it.
struct DuplicateCompareResource
{
    QString id;
    QUrl fileURL;
    bool operator==(const DuplicateCompareResource &) const = default;
};

// The compare view's columns, one per photo left to right: the keep or
// delete line (following the marks while the view is open) and the facts
// line, whose facts that differ from the reference photo (the second for the
// first column, the first for every other) are the bright ones. Main thread.
class DuplicateCompareModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the media page makes the compare model")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString hint READ hint CONSTANT)

public:
    enum Role {
        ResourceIDRole = Qt::UserRole + 1,
        FileURLRole,
        KeepTextRole,
        IsMarkedRole,
        FactsRole,
        BrightFactsRole,
        FallbackRatioRole
    };
    Q_ENUM(Role)
    enum class FactKind { Dimensions, Format, Size, Date };

    struct Fact
    {
        FactKind kind;
        QString text;
        bool operator==(const Fact &) const = default;
    };

    DuplicateCompareModel(MediaDuplicateState &state,
        std::function<std::optional<MediaItem>(const QString &)> itemWithID, QObject *parent = nullptr);

    void setResources(const QList<DuplicateCompareResource> &resources);
    std::function<void()> onClose;

    static QList<Fact> facts(const MediaItem &item);
    // Bit k set: the k-th fact of `own` differs from the same kind in `others`.
    static int brightMask(const QList<Fact> &own, const QList<Fact> &others);
    const DuplicateGroup *matchingGroup() const;
    QString keepLabel(const QString &resourceID) const;

    QString title() const;
    QString hint() const;
    Q_INVOKABLE void close();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    MediaDuplicateState &m_state;
    std::function<std::optional<MediaItem>(const QString &)> m_itemWithID;
    QList<DuplicateCompareResource> m_resources;
};

} // namespace Qivo
