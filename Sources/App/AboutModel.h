// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// The about panel: the version text and one row per page of the
// application, in the tab bar's order.
class AboutModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString versionText READ versionText CONSTANT)

public:
    enum Role { TitleRole = Qt::UserRole + 1, DescriptionRole, IconRole, UsesHighlightRole };
    Q_ENUM(Role)

    explicit AboutModel(QObject *parent = nullptr);

    // "v" and the short version of the application's information; "v1.0.0"
    // when it has none or it is no text.
    static QString versionText(const QVariantMap &info);
    QString versionText() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace Qivo
