// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// The home-screen icon of one app as a square with the phone's rounded
// corners, at the item's width; the first letter of the name on a faint
// square when the icon is missing or does not decode.
class AppIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray iconData READ iconData WRITE setIconData NOTIFY iconChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY iconChanged)

public:
    explicit AppIcon(QQuickItem *parent = nullptr);

    QByteArray iconData() const { return m_data; }
    void setIconData(const QByteArray &data);
    QString name() const { return m_name; }
    void setName(const QString &name);
    bool showsPlaceholder() const { return m_image.isNull(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void iconChanged();
    void nameChanged();

private:
    QByteArray m_data;
    QImage m_image; // decoded once per change of the bytes
    QString m_name;
};

} // namespace Qivo
