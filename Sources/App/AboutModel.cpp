// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/AboutModel.h"

#include "App/AppState.h"
#include "Platform/Text/Localized.h"

#include <array>

namespace Qivo {

namespace {

// Lists the application's pages for the about panel from one fixed table, built at the first call
// and shared by every model. The row count comes from that table, and each read picks an entry by
// row number and looks its text up at that moment. The rows must stay in the order of
// AppState::allTabs(), because data() reads that list with the same row number.
struct Room
{
    QStringView title;
    QStringView description;
    const char *icon;
};

const std::array<Room, 5> &rooms()
{
    static const std::array<Room, 5> table { {
        { textKey(u"tab.dashboard"), textKey(u"about.room.dashboard"), "qivo.gauge" },
        { textKey(u"tab.clean"), textKey(u"about.room.clean"), "qivo.clean" },
        { textKey(u"tab.media"), textKey(u"about.room.media"), "qivo.media" },
        { textKey(u"tab.apps"), textKey(u"about.room.apps"), "qivo.apps" },
        { textKey(u"tab.transfer"), textKey(u"about.room.transfer"), "qivo.transfer" },
    } };
    return table;
}

} // namespace

AboutModel::AboutModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

QString AboutModel::versionText(const QVariantMap &info)
{
    const QVariant version = info.value(QStringLiteral("CFBundleShortVersionString"));
    // A missing key gives an invalid QVariant, whose type is no QString, so it ends at the fixed
    // text just as a number would.
    if (version.typeId() == QMetaType::QString)
        return QStringLiteral("v") + version.toString();
    return QStringLiteral("v1.0.0");
}

QString AboutModel::versionText() const
{
    return versionText({ { QStringLiteral("CFBundleShortVersionString"), QStringLiteral(QIVO_VERSION) } });
}

int AboutModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rooms().size());
}

QVariant AboutModel::data(const QModelIndex &index, int role) const
{
    // Also refuses a row at or past rowCount(), which keeps both at() calls below in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Room &room = rooms().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return localized(room.title);
    case DescriptionRole:
        return localized(room.description);
    case IconRole:
        return QString::fromLatin1(room.icon);
    case UsesHighlightRole:
        // Transfer is last in both lists, so with five rows only row 4 answers true.
        return AppState::allTabs().at(index.row()) == AppState::Tab::Transfer;
    default:
        return {};
    }
}

QHash<int, QByteArray> AboutModel::roleNames() const
{
    return { { TitleRole, "title" }, { DescriptionRole, "description" }, { IconRole, "icon" },
        { UsesHighlightRole, "usesHighlight" } };
}

} // namespace Qivo

#include "moc_AboutModel.cpp"
