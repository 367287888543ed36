// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Archive/BackupContents.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

class BrowserItemList;
class BrowserKindExports;
class BrowserSession;
class Clock;

// The overview of the browser: one row per kind of content, in the kinds'
// order, with what its row shows.
//
// Roles:
//   KindIndexRole     "kindIndex"     int      position in the kinds' order
//   TitleRole         "title"         QString  the kind's name
//   SymbolRole        "symbol"        QString  the kind's symbol
//   CountTextRole     "countText"     QString  the count, "none", or empty
//   IsEmptyRole       "isEmpty"       bool     counted with no item
//   AccessoryRole     "accessory"     int      Accessory
//   ProgressTextRole  "progressText"  QString  "done/total" of its export, or empty
//   BlockedRole       "blocked"       bool     another kind exports
//   OpensRole         "opens"         bool     a tap opens its item list
class BrowserKindsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the backup browser holds its overview")

public:
    enum class Accessory { Progress, Spinner, Chevron, Nothing, ExportButton };
    Q_ENUM(Accessory)
    enum Role {
        KindIndexRole = Qt::UserRole + 1,
        TitleRole,
        SymbolRole,
        CountTextRole,
        IsEmptyRole,
        AccessoryRole,
        ProgressTextRole,
        BlockedRole,
        OpensRole,
    };
    Q_ENUM(Role)

    // `session` and `exports` must outlive the model.
    BrowserKindsModel(const BrowserSession &session, const BrowserKindExports &exports, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void refresh();

private:
    const BrowserSession &m_session;
    const BrowserKindExports &m_exports;
};

// The rows the item list shows (its visible items).
//
// Roles:
//   ItemIdRole    "itemId"    qint64      the item's id, handed back to open it
//   TitleRole     "title"     QString     the title, or "untitled"
//   DetailRole    "detail"    QString     may be empty
//   DateTextRole  "dateText"  QString     the row's short date, or empty
//   PhotoRole     "photo"     QByteArray  encoded avatar picture, or empty
//   InitialRole   "initial"   QString     the avatar's letter, or empty
//   SymbolRole    "symbol"    QString     the avatar's fallback symbol
class BrowserItemsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the backup browser holds its item list")

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        TitleRole,
        DetailRole,
        DateTextRole,
        PhotoRole,
        InitialRole,
        SymbolRole
    };
    Q_ENUM(Role)

    BrowserItemsModel(BrowserItemList &list, Clock &clock);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(QList<BackupContents::Item> rows);
    const QList<BackupContents::Item> &rows() const { return m_rows; }

private:
    const BrowserItemList &m_list;
    Clock &m_clock;
    QList<BackupContents::Item> m_rows;
};

// The labelled lines of a contact's record.
//
// Roles:
//   LabelRole  "label"  QString
//   ValueRole  "value"  QString
class BrowserFieldsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the backup browser holds its record")

public:
    enum Role { LabelRole = Qt::UserRole + 1, ValueRole };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setFields(QList<BackupContents::Record::Field> fields);

private:
    QList<BackupContents::Record::Field> m_fields;
};

// The messages of a conversation's record as bubbles.
//
// Roles:
//   TextRole         "text"         QString  the bubble's text
//   FromMeRole       "fromMe"       bool     sent from the phone (right side)
//   HeaderTextRole   "headerText"   QString  the time header above, or empty
//   SenderLabelRole  "senderLabel"  QString  the sender above, or empty
//   IsFirstRole      "isFirst"      bool     the first entry (no space above its header)
class BrowserMessagesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the backup browser holds its record")

public:
    enum Role { TextRole = Qt::UserRole + 1, FromMeRole, HeaderTextRole, SenderLabelRole, IsFirstRole };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setMessages(QList<BackupContents::Message> messages);

private:
    QList<BackupContents::Message> m_messages;
    bool m_labels = false;
};

} // namespace Qivo
