// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Archive/BackupContents.h"
#include "Backup/Browser/BrowserListModels.h"
#include "Backup/Browser/BrowserLoading.h"
#include "Backup/Browser/BrowserServices.h"
#include "Backup/Browser/BrowserTask.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Qivo {

class BrowserKindExports;
class BrowserRecordPage;
class BrowserSession;
class Clock;

// The item list of one browsable kind (contacts, messages, notes) read from
// the session's archive, its search (the rows' own text at once after a
// pause, then the messages' bodies batch by batch) and the export of the
// whole kind from its footer. Opening a row opens the record page; leaving
// the list closes it. Owned by the browser model; main thread only.
class BrowserItemList : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the backup browser holds its item list")
    Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

    Q_PROPERTY(Qivo::BrowserItemsModel *items READ itemsModel CONSTANT)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(Body body READ body NOTIFY bodyChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(bool showsAvatars READ showsAvatars NOTIFY showsAvatarsChanged)
    Q_PROPERTY(QString failedExportText READ failedExportText NOTIFY failedExportTextChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressTextChanged)
    Q_PROPERTY(bool canExport READ canExport NOTIFY canExportChanged)

public:
    // The same cases as the rules' enumeration, for the views.
    enum class Body { LoadingRows, ReadFailed, Rows, NoMatches, SearchFailed };
    Q_ENUM(Body)

    struct Parts
    {
        BrowserSession &session;
        const BackupBrowserServices &services;
        // The search pause and the row dates.
        Clock &clock;
        BrowserRecordPage &recordPage;
        BrowserKindExports &exports;
    };
    // Every part must outlive the list.
    explicit BrowserItemList(Parts parts, QObject *parent = nullptr);

    // Lists a browsable kind the session counted items of.
    void browse(BackupContentKind kind);
    Q_INVOKABLE void browseKind(int kindIndex);
    // Leaves the list (and the record page).
    Q_INVOKABLE void end();
    Q_INVOKABLE void openItem(qint64 id);
    Q_INVOKABLE void chooseExportFolder();

    std::optional<BackupContentKind> browsing() const { return m_browsing; }
    const QList<BackupContents::Item> &items() const { return m_items; }
    BrowserLoading::Phase itemsPhase() const { return m_itemsPhase; }
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    const std::optional<QSet<qint64>> &matches() const { return m_matches; }
    bool isSearching() const { return m_isSearching; }
    bool searchFailed() const { return m_searchFailed; }
    QList<BackupContents::Item> visibleItems() const;

    BrowserItemsModel *itemsModel() const { return m_itemsModel; }
    Body body() const;
    QString statusText() const;
    bool showsAvatars() const { return m_browsing != BackupContentKind::Notes; }
    QString failedExportText() const;
    bool exporting() const;
    QString progressText() const;
    bool canExport() const;

Q_SIGNALS:
    void browsingChanged();
    void itemsChanged();
    void itemsPhaseChanged();
    void queryChanged();
    void matchesChanged();
    void isSearchingChanged();
    void searchFailedChanged();
    // The shown values, each when it changed.
    void bodyChanged();
    void statusTextChanged();
    void showsAvatarsChanged();
    void failedExportTextChanged();
    void exportingChanged();
    void progressTextChanged();
    void canExportChanged();

private:
    void restartSearch();
    void searchMessages(
        const BrowserTaskPtr &task, QUuid session, QString query, std::shared_ptr<BackupArchive> archive, qint64 after);
    void setBrowsing(std::optional<BackupContentKind> kind);
    void setItems(QList<BackupContents::Item> items);
    void setItemsPhase(BrowserLoading::Phase phase);
    void setMatches(std::optional<QSet<qint64>> matches);
    void setIsSearching(bool searching);
    void setSearchFailed(bool failed);
    void refreshShown();

    Parts m_parts;
    std::optional<BackupContentKind> m_browsing;
    QList<BackupContents::Item> m_items;
    BrowserLoading::Phase m_itemsPhase = BrowserLoading::Phase::Ready;
    QString m_query;
    std::optional<QSet<qint64>> m_matches;
    bool m_isSearching = false;
    bool m_searchFailed = false;
    BrowserTaskPtr m_browseTask;
    BrowserTaskPtr m_searchTask;

    struct Shown
    {
        Body body = Body::Rows;
        QString statusText;
        bool showsAvatars = false;
        QString failedExportText;
        bool exporting = false;
        QString progressText;
        bool canExport = false;
    };
    Shown shownNow() const;
    Shown m_shown;

    BrowserItemsModel *m_itemsModel;
};

} // namespace Qivo
