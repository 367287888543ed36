// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

namespace Qivo {

// The phone's home screen as the phone mock-up and the layout previews draw
// it: the first page, the dock and how many pages there are.
struct HomeScreen
{
    struct App
    {
        std::optional<QByteArray> icon; // PNG
        bool operator==(const App &) const = default;
    };
    struct Folder
    {
        QList<QByteArray> icons; // PNG, at most nine
        bool operator==(const Folder &) const = default;
    };
    struct Item
    {
        QString id;
        QString name;
        std::variant<App, Folder> kind;
        bool operator==(const Item &) const = default;
    };

    int columns = 4;
    int rows = 6;
    QList<Item> page;
    QList<Item> dock;
    int pageCount = 1;

    bool operator==(const HomeScreen &) const = default;
};

struct HomeScreenPreview
{
    HomeScreen before;
    std::optional<HomeScreen> after;
    bool operator==(const HomeScreenPreview &) const = default;
};

// How entries of the springboard's icon state are told apart.
namespace HomeScreenLayout {
// A dictionary with a non-empty "bundleIdentifier", no non-empty
// "iconLists", and none of the keys widgets and stacks carry.
bool isAppIcon(const QVariant &entry);
// A dictionary whose "listType" or "iconType" is "folder" and that is not a widget.
bool isFolder(const QVariant &entry);
} // namespace HomeScreenLayout

} // namespace Qivo
