// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Transfer/TransferTypes.h"

#include <QAbstractListModel>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Qivo {

// The transfer queue, oldest first, as a list the queue panel draws. Jobs are
// found by id through a map of rows, each change is one row's dataChanged, and
// the worker's next queued job is found from a cursor that only moves back
// when a job becomes queued again, so running n jobs costs O(n) scans.
class TransferJobList : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transfer model owns its job list.")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY stateChanged)
    Q_PROPERTY(QString stateLine READ stateLine NOTIFY stateChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY countChanged)
    Q_PROPERTY(qreal listHeight READ listHeight NOTIFY countChanged)

public:
    // The one button of a job's row.
    enum Action { None, Cancel, Retry, Reveal };
    Q_ENUM(Action)

    enum Role {
        IdRole = Qt::UserRole + 1,
        FileNameRole, // the name at the destination, on one line: control characters shown as symbols
        DirectionTextRole,
        DetailTextRole, // the direction, or a failed job's cause
        IsUploadRole,
        StatusRole,
        StatusTextRole,
        StatusColorRole, // the status word's colour
        ProgressRole,
        ActionRole, // an Action
        ActionSymbolRole,
        ActionTintRole,
        ActionTextKeyRole, // the tooltip and accessible name's key
        ActionEnabledRole, // false for a retry the model refuses now
        CanRetryRole,
        SymbolRole,
        ThumbnailRole, // an image URL of the job's local file, or ""
        ThumbnailIsVideoRole,
    };

    // What the list asks of the page it is drawn on, given when it is made;
    // left empty: no retry, no thumbnails.
    struct Hooks
    {
        // Whether a failed or cancelled job may be retried now.
        std::function<bool(const TransferJob &)> canRetry;
        // The thumbnailer of local files and its check by name.
        std::function<QFuture<std::optional<FileContentPreview>>(const QString &path, const QString &id)> makeThumbnail;
        std::function<bool(const QString &fileName)> canMakeThumbnail;
    };

    explicit TransferJobList(Hooks hooks = {}, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<TransferJob> &jobs() const { return m_jobs; }
    std::optional<int> rowOf(const QUuid &id) const;
    const TransferJob &at(int row) const { return m_jobs.at(row); }
    void append(const TransferJob &job);
    // Replaces the job at a row (its id may change, as a retry's does).
    void replace(int row, const TransferJob &job);
    // The first queued job in list order.
    std::optional<int> firstQueued();
    int activeCount() const { return m_activeCount; }
    // The retry check's answers (and so the rows' retry buttons) may have
    // changed for every row.
    void refreshRetry();

    QString stateLine() const;
    QString totalText() const;
    // Three rows of 44 show; more scroll.
    qreal listHeight() const;

    // The progress bar of a job: done over total, capped to 0..1; a job
    // without a total is full only once it succeeded. A folder's is its
    // files copied (and the part of the one in hand) over those found.
    static double progressOf(const TransferJob &job);
    // A folder's count for its row: "n of m files" and its time left while
    // it runs, the files and bytes copied once done, what had been copied
    // (and that none of it is kept) once cancelled; empty otherwise.
    static QString folderTallyText(const TransferJob &job);
    static QString timeLeftText(qint64 seconds);
    // The row's name: the one the copy has at its destination once known.
    static QString displayNameOf(const TransferJob &job);
    static Action actionOf(const TransferJob &job);
    // The row's detail line: a failed job's cause, else its direction.
    static QString detailOf(const TransferJob &job);
    // The key of a job's thumbnail task: its paths and the message key of its
    // status. A new key starts a new task; the old one's result is dropped.
    static QString thumbnailKey(const TransferJob &job);
    // The local file a thumbnail is made of: none for a download that has
    // not arrived yet.
    static std::optional<QString> thumbnailFile(const TransferJob &job);

    // The queue panel's row of a job came on screen or went away. A shown
    // row makes its thumbnail, again whenever the job's status changes; a
    // row that goes away forgets it.
    Q_INVOKABLE void rowShown(int row, bool shown);
    std::optional<FileContentPreview> thumbnailAt(int row) const;

Q_SIGNALS:
    void countChanged();
    void stateChanged(); // a job came or changed its status

private:
    struct Thumbnail
    {
        QString key; // the task last started; a result of another key is dropped
        std::optional<FileContentPreview> preview;
    };
    void startThumbnail(int row);
    bool canRetry(const TransferJob &job) const { return m_hooks.canRetry && m_hooks.canRetry(job); }

    Hooks m_hooks;
    QList<TransferJob> m_jobs;
    QHash<int, Thumbnail> m_thumbnails; // rows on screen
    QHash<QUuid, int> m_rows;
    int m_nextQueued = 0; // no queued job lies before this row
    int m_activeCount = 0;
};

} // namespace Qivo
