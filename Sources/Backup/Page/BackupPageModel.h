// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Page/BackupBreakdownLayout.h"
#include "Backup/Page/BackupPageContext.h"
#include "Backup/Records/BackupRecord.h"
#include "Backup/Service/BackupService.h"

#include "DesignSystem/MenuCard.h"
#include "DesignSystem/MenuCardItem.h"
#include "Device/DeviceInfo.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace Qivo {

class BackupCardModel;

// One tile of the size bar as the view draws it.
struct BackupTile
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString sizeText MEMBER sizeText)
    Q_PROPERTY(QColor tint MEMBER tint)
    Q_PROPERTY(qreal width MEMBER width)
    Q_PROPERTY(bool showsTitle MEMBER showsTitle)
    Q_PROPERTY(bool showsSize MEMBER showsSize)
    Q_PROPERTY(QString toolTip MEMBER toolTip)
    QML_VALUE_TYPE(backupTile)
public:
    QString id;
    QString title;
    QString sizeText;
    QColor tint;
    qreal width = 0;
    bool showsTitle = false;
    bool showsSize = false;
    QString toolTip;
    bool operator==(const BackupTile &) const = default;
};

// The size bar: the tiles of its segments for the width the view offers;
// no tiles (the placeholder shows) without segments.
class BackupBreakdownBar : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the backups page holds the bar")
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY tilesChanged)
    Q_PROPERTY(QList<Qivo::BackupTile> tiles READ tiles NOTIFY tilesChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY tilesChanged)
    Q_PROPERTY(qreal tileHeight READ tileHeight CONSTANT)

public:
    explicit BackupBreakdownBar(QObject *parent = nullptr);

    qreal width() const { return m_width; }
    void setWidth(qreal width);
    void setSegments(const QList<BackupBreakdownLayout::Segment> &segments);
    const QList<BackupBreakdownLayout::Segment> &segments() const { return m_segments; }
    QList<BackupTile> tiles() const { return m_tiles; }
    bool isEmpty() const { return m_segments.isEmpty(); }
    qreal tileHeight() const { return BackupBreakdownLayout::tileHeight; }

    BackupBreakdownLayout::Measure measure = BackupBreakdownLayout::fontMeasure();

Q_SIGNALS:
    void tilesChanged();

private:
    void relayout();
    qreal m_width = 0;
    QList<BackupBreakdownLayout::Segment> m_segments;
    QList<BackupTile> m_tiles;
};

// The rows of the stored backups, newest first.
//
// Roles:
//   RecordIdRole     "recordId"     QString  the folder name
//   TitleRole        "title"        QString  the phone's name
//   EncryptedRole    "isEncrypted"  bool     shows the lock
//   FactsRole        "facts"        QString  ago · model · system · kind
//   SizeRole         "sizeText"     QString
//   RestoreTitleRole "restoreTitle" QString  restore, or move to this phone
//   BusyRole         "isBusy"       bool     browse and restore disabled
//   EngagedRole      "isEngaged"    bool     a menu or dialog of the row shows
//   OpensRole        "opens"        bool     browse and restore are offered at all
//   ClosedTextRole   "closedText"   QString  why they are not (a damaged backup, a link); empty when they are
class BackupRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the backups page holds the rows")

public:
    enum Role {
        RecordIdRole = Qt::UserRole + 1,
        TitleRole,
        EncryptedRole,
        FactsRole,
        SizeRole,
        RestoreTitleRole,
        BusyRole,
        EngagedRole,
        OpensRole,
        ClosedTextRole,
    };
    Q_ENUM(Role)

    struct Row
    {
        QString recordId;
        QString title;
        bool isEncrypted = false;
        QString facts;
        QString sizeText;
        QString restoreTitle;
        bool isBusy = false;
        bool isEngaged = false;
        bool opens = true;
        QString closedText;
        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Changes rows in place when the identities stay, else resets.
    void setRows(const QList<Row> &rows);
    const QList<Row> &rows() const { return m_rows; }

private:
    QList<Row> m_rows;
};

// The backups page: the summary of every stored backup, the card of the
// connected phone with the size of its newest backup or its expected first
// backup, and the rows with their restore, browse, reveal, delete, check and
// preserve flows. Main thread only.
class BackupPageModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application state holds the backups page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(bool showsCard READ showsCard NOTIFY changed)
    Q_PROPERTY(SizeBlock sizeBlock READ sizeBlock NOTIFY changed)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY changed)
    Q_PROPERTY(bool showsUnlockLink READ showsUnlockLink NOTIFY changed)
    Q_PROPERTY(bool hasBackups READ hasBackups NOTIFY changed)
    Q_PROPERTY(bool isMaintaining READ isMaintaining NOTIFY changed)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    // A check of a stored backup under way: the share of its files checked
    // and "n of m files" once the number of files is known.
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY checkProgressChanged)
    Q_PROPERTY(qreal checkFraction READ checkFraction NOTIFY checkProgressChanged)
    Q_PROPERTY(QString checkProgressText READ checkProgressText NOTIFY checkProgressChanged)
    Q_PROPERTY(Qivo::BackupCardModel *card READ card CONSTANT)
    Q_PROPERTY(Qivo::BackupBreakdownBar *bar READ bar CONSTANT)
    Q_PROPERTY(Qivo::BackupRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardPresenter *presenter READ presenter CONSTANT)

public:
    enum class SizeBlock { None, Breakdown, Estimate };
    Q_ENUM(SizeBlock)

    // Makes the context over `environment` and holds it for its life.
    explicit BackupPageModel(BackupPageEnvironment environment, QObject *parent = nullptr);
    ~BackupPageModel() override;

    BackupPageContext &context() const { return *m_context; }
    QString title() const;
    QString summary() const { return m_summary; }
    bool showsCard() const { return m_showsCard; }
    SizeBlock sizeBlock() const { return m_sizeBlock; }
    QString placeholderText() const { return m_placeholder; }
    bool showsUnlockLink() const { return m_unlockLink; }
    bool hasBackups() const { return m_hasBackups; }
    bool isMaintaining() const { return m_maintaining; }
    bool isRunning() const { return m_running; }
    bool isChecking() const { return m_checkProgress.has_value(); }
    qreal checkFraction() const;
    QString checkProgressText() const;
    BackupCardModel *card() const { return m_card; }
    BackupBreakdownBar *bar() const { return m_bar; }
    BackupRowsModel *rows() const { return m_rows; }
    DesignSystem::MenuCardPresenter *presenter() const;
    // The record whose breakdown the bar shows.
    const std::optional<BackupRecord> &sizedRecord() const { return m_sizedRecord; }

    // The page appeared: one scan of the backup folder; the size work runs
    // while the page shows.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

    // Row actions, by the record's folder name.
    Q_INVOKABLE void browse(const QString &recordId);
    Q_INVOKABLE void restore(const QString &recordId);
    Q_INVOKABLE void reveal(const QString &recordId);
    Q_INVOKABLE void confirmDelete(const QString &recordId);
    Q_INVOKABLE void check(const QString &recordId);
    Q_INVOKABLE void preserve(const QString &recordId);
    // The unlock link of an encrypted newest backup.
    Q_INVOKABLE void unlockSizedRecord();
    // The row's more button (its frame in the host) and its secondary click.
    Q_INVOKABLE void showRowMenu(const QString &recordId, QRectF frame);
    Q_INVOKABLE void showRowContextMenu(const QString &recordId, QPointF point);
    // The pointer left the row.
    Q_INVOKABLE void rowHoverEnded(const QString &recordId);

    // The flows behind the actions, for a record.
    void requestRestore(const BackupRecord &record);
    void browse(const BackupRecord &record);
    // The record, unless it is one that is never browsed or restored (a
    // damaged backup, a link).
    std::optional<BackupRecord> openable(const QString &recordId) const;
    void reveal(const BackupRecord &record);
    void confirmDelete(const BackupRecord &record);
    void check(const BackupRecord &record);
    void preserve(const BackupRecord &record);

    QList<DesignSystem::MenuCardItem> rowMenuItems(const QString &recordId) const;
    QList<DesignSystem::MenuCardItem> rowContextMenuItems(const QString &recordId) const;

Q_SIGNALS:
    void changed();
    void checkProgressChanged();

private:
    struct RestoreTarget
    {
        QUuid connection;
        DeviceInfo phone;
        BackupRecord record;
    };
    void refresh();
    void runKeyedWork();
    bool rowsBusy() const;
    void setEngaged(const std::optional<QString> &recordId);
    bool isSamePhoneConnection(const RestoreTarget &target) const;
    void presentRestoreConfirmation(const RestoreTarget &target, bool wrongPassword);
    void runRestore(const RestoreTarget &target, std::shared_ptr<PasswordEntry> entry);
    void runCheck(const BackupRecord &record, std::optional<QString> password);
    void setCheckProgress(std::optional<std::pair<int, int>> progress);

    std::unique_ptr<BackupPageContext> m_context;
    BackupCardModel *m_card;
    BackupBreakdownBar *m_bar;
    BackupRowsModel *m_rows;

    QString m_summary;
    bool m_showsCard = false;
    SizeBlock m_sizeBlock = SizeBlock::None;
    QString m_placeholder;
    bool m_unlockLink = false;
    bool m_hasBackups = false;
    bool m_maintaining = false;
    bool m_running = false;
    // Files checked and files there are; none while no check runs.
    std::optional<std::pair<int, int>> m_checkProgress;
    quint64 m_checkRun = 0;
    std::optional<BackupRecord> m_sizedRecord;
    std::optional<QString> m_engaged;
    bool m_wasPresenting = false;

    bool m_shown = false;
    std::optional<QString> m_breakdownKeyLoaded;
    std::optional<QString> m_appsUDIDLoaded;
};

} // namespace Qivo

Q_DECLARE_METATYPE(Qivo::BackupTile)
