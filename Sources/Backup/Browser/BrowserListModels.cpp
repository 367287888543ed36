// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Browser/BrowserListModels.h"

#include "Backup/Browser/BrowserItemList.h"
#include "Backup/Browser/BrowserKindExports.h"
#include "Backup/Browser/BrowserRules.h"
#include "Backup/Browser/BrowserSession.h"
#include "Platform/Text/DateText.h"
#include "Platform/Time/Clock.h"

namespace Qivo {

using namespace BackupContents;

namespace {

// Feeds the browser's lists to the views as flat, single-level models. The kinds model keeps no
// rows: it reads the session's counts and the exports' state each time a cell is asked for, and
// announces changes when either signals. The item, field and message models hold their own list,
// which a setter replaces as a whole inside a model reset. In each model data() first checks the
// index, then picks the value by role, and gives an empty value for a role it does not know.
template <typename Model> bool validRow(const Model &model, const QModelIndex &index)
{
    // Besides these two options, checkIndex() tests that the index belongs to this model and lies
    // within its rows, so data() may use the row to index its list directly.
    return model.checkIndex(index,
        QAbstractItemModel::CheckIndexOption::IndexIsValid | QAbstractItemModel::CheckIndexOption::ParentIsInvalid);
}

} // namespace

// ---- Overview -----------------------------------------------------------------

BrowserKindsModel::BrowserKindsModel(const BrowserSession &session, const BrowserKindExports &exports, QObject *parent)
    : QAbstractListModel(parent)
    , m_session(session)
    , m_exports(exports)
{
    connect(&session, &BrowserSession::countsChanged, this, &BrowserKindsModel::refresh);
    for (auto changed : { &BrowserKindExports::exportingChanged, &BrowserKindExports::exportProgressChanged })
        connect(&exports, changed, this, &BrowserKindsModel::refresh);
}

int BrowserKindsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list must report no children for a valid parent, or a view could take its rows for a
    // tree.
    return parent.isValid() ? 0 : int(allKinds.size());
}

QVariant BrowserKindsModel::data(const QModelIndex &index, int role) const
{
    if (!validRow(*this, index))
        return {};
    const BackupContentKind kind = allKinds[size_t(index.row())];
    BrowserRules::KindRowInput row;
    // The count stays unset for a kind the session has not counted, which is different from a
    // count of 0.
    if (m_session.counts().contains(kind))
        row.count = m_session.counts().value(kind);
    // With no export running the optional is empty and equals no kind, so this is false for every
    // row.
    row.exporting = m_exports.exporting() == kind;
    row.opens = browsableKinds().contains(kind);
    switch (Role(role)) {
    case KindIndexRole:
        return index.row();
    case TitleRole:
        return BackupContents::title(kind);
    case SymbolRole:
        return BrowserRules::kindSymbol(kind);
    case CountTextRole:
        return BrowserRules::countText(row);
    case IsEmptyRole:
        // An unset count does not equal 0, so a kind not yet counted is not shown as empty.
        return row.count == 0;
    case AccessoryRole:
        return int(BrowserRules::accessory(row));
    case ProgressTextRole:
        return row.exporting ? BrowserRules::progressText(m_exports.exportDone(), m_exports.exportTotal()) : QString();
    case BlockedRole:
        // While messages are exported, the contacts row is blocked and the messages row is not;
        // with no export running no row is.
        return m_exports.exporting() && !row.exporting;
    case OpensRole:
        // An unset count is taken as 0 here, so a browsable kind opens only once at least one item
        // was counted.
        return row.opens && row.count.value_or(0) >= 1;
    }
    return {};
}

QHash<int, QByteArray> BrowserKindsModel::roleNames() const
{
    // QML delegates reach the values by these names, so a renamed or missing entry breaks their
    // bindings.
    return { { KindIndexRole, "kindIndex" }, { TitleRole, "title" }, { SymbolRole, "symbol" },
        { CountTextRole, "countText" }, { IsEmptyRole, "isEmpty" }, { AccessoryRole, "accessory" },
        { ProgressTextRole, "progressText" }, { BlockedRole, "blocked" }, { OpensRole, "opens" } };
}

void BrowserKindsModel::refresh()
{
    // The rows are fixed, so no reset is needed. All of them are announced, without a list of
    // roles, because one export starting or ending changes the blocked state of the other rows
    // too.
    Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

// ---- Item list ------------------------------------------------------------------

BrowserItemsModel::BrowserItemsModel(BrowserItemList &list, Clock &clock)
    : QAbstractListModel(&list)
    , m_list(list)
    , m_clock(clock)
{
}

int BrowserItemsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant BrowserItemsModel::data(const QModelIndex &index, int role) const
{
    if (!validRow(*this, index))
        return {};
    const Item &item = m_rows.at(index.row());
    switch (Role(role)) {
    case ItemIdRole:
        return item.id;
    case TitleRole:
        return BrowserRules::rowTitle(item.title);
    case DetailRole:
        return item.detail;
    case DateTextRole:
        // Told against the time of drawing, so "today" moves on.
        return item.date ? rowDateText(*item.date, m_clock.now()) : QString();
    case PhotoRole:
        // An item without a photo gives an empty byte array rather than an invalid value, so the
        // role keeps one type.
        return item.photo.value_or(QByteArray());
    case InitialRole:
        return BrowserRules::avatarInitial(item.title).value_or(QString());
    case SymbolRole:
        // Taken from the kind being listed, not from the item, so all rows share one symbol.
        return BrowserRules::kindSymbol(m_list.browsing());
    }
    return {};
}

QHash<int, QByteArray> BrowserItemsModel::roleNames() const
{
    return { { ItemIdRole, "itemId" }, { TitleRole, "title" }, { DetailRole, "detail" }, { DateTextRole, "dateText" },
        { PhotoRole, "photo" }, { InitialRole, "initial" }, { SymbolRole, "symbol" } };
}

void BrowserItemsModel::setRows(QList<Item> rows)
{
    // A reset makes views rebuild their rows and can lose the scroll position, so an equal list is
    // left alone.
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// ---- Record fields -------------------------------------------------------------

int BrowserFieldsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

QVariant BrowserFieldsModel::data(const QModelIndex &index, int role) const
{
    if (!validRow(*this, index))
        return {};
    const Record::Field &field = m_fields.at(index.row());
    switch (Role(role)) {
    case LabelRole:
        return field.label;
    case ValueRole:
        return field.value;
    }
    return {};
}

QHash<int, QByteArray> BrowserFieldsModel::roleNames() const
{
    return { { LabelRole, "label" }, { ValueRole, "value" } };
}

void BrowserFieldsModel::setFields(QList<Record::Field> fields)
{
    // Compared as a whole, order included: the same fields in another order do cause a reset.
    if (fields == m_fields)
        return;
    beginResetModel();
    m_fields = std::move(fields);
    endResetModel();
}

// ---- Conversation -----------------------------------------------------------------

int BrowserMessagesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant BrowserMessagesModel::data(const QModelIndex &index, int role) const
{
    if (!validRow(*this, index))
        return {};
    const int row = index.row();
    const Message &message = m_messages.at(row);
    // The first row has no predecessor, so the rules below must accept a null pointer. The pointer
    // leads into m_messages and is used within this call only.
    const Message *previous = row > 0 ? &m_messages.at(row - 1) : nullptr;
    switch (Role(role)) {
    case TextRole:
        return message.text;
    case FromMeRole:
        return message.fromMe;
    case HeaderTextRole:
        // The date is dereferenced without a test of its own, so showsTimeHeader() must return
        // true only for a message that has one.
        return BrowserRules::showsTimeHeader(message, previous) ? mediumDateTimeText(*message.date) : QString();
    case SenderLabelRole:
        // m_labels is decided for the whole conversation, while the rule looks at this message and
        // the one before it.
        return BrowserRules::showsSenderLabel(m_labels, message, previous) ? message.sender : QString();
    case IsFirstRole:
        return row == 0;
    }
    return {};
}

QHash<int, QByteArray> BrowserMessagesModel::roleNames() const
{
    return { { TextRole, "text" }, { FromMeRole, "fromMe" }, { HeaderTextRole, "headerText" },
        { SenderLabelRole, "senderLabel" }, { IsFirstRole, "isFirst" } };
}

void BrowserMessagesModel::setMessages(QList<Message> messages)
{
    if (messages == m_messages)
        return;
    beginResetModel();
    m_messages = std::move(messages);
    // Computed from the member, since the argument has been moved from, and before the reset ends,
    // so views that read the new rows find the matching label setting.
    m_labels = BrowserRules::senderLabelsEnabled(m_messages);
    endResetModel();
}

} // namespace Qivo

#include "moc_BrowserListModels.cpp"
