// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transfer/TransferSourceMenu.h"

#include "Transfer/TransferPageModel.h"

namespace Qivo {

using DesignSystem::MenuCardAction;
using DesignSystem::MenuCardItem;

// The model becomes the Qt parent, so it deletes this menu with its other children.
TransferSourceMenu::TransferSourceMenu(TransferPageModel *model)
    : DesignSystem::MenuCardSource(model)
    , m_model(model)
{
}

// Turns the model's loosely typed rows into typed menu items in the same order. Any kind other
// than "divider" or "note" becomes a clickable action.
QList<MenuCardItem> TransferSourceMenu::menuCardItems()
{
    QList<MenuCardItem> items;
    if (!m_model)
        return items;
    const QPointer<TransferPageModel> model = m_model;
    for (const QVariant &entry : m_model->sourceMenu()) {
        const QVariantMap row = entry.toMap();
        const QString kind = row.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("divider")) {
            items.append(MenuCardItem::makeDivider());
        } else if (kind == QLatin1String("note")) {
            items.append(MenuCardItem::makeNote(row.value(QStringLiteral("title")).toString()));
        } else {
            const QString bundleID = row.value(QStringLiteral("bundleID")).toString();
            MenuCardAction action;
            action.title = row.value(QStringLiteral("title")).toString();
            action.isChecked = row.value(QStringLiteral("checked")).toBool();
            // The handler runs when the entry is picked, after this call has returned, so it
            // captures a guarded pointer and its own copy of the bundle ID instead of `this` or
            // the row. The media row carries an empty ID, which chooseSource takes as the media
            // area.
            action.handler = [model, bundleID] {
                if (model)
                    model->chooseSource(bundleID);
            };
            items.append(MenuCardItem::makeAction(std::move(action)));
        }
    }
    return items;
}

} // namespace Qivo

#include "moc_TransferSourceMenu.cpp"
