// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Qivo::DesignSystem {

// The battery gauge for a reading: full → "qivo.battery.100"; charging →
// "qivo.battery.charging"; then bands 88+, 63–87, 38–62, 13–37, 0–12.
QString batterySymbolName(int percent, bool isCharging, bool isFullyCharged);

inline bool isOwnSymbol(const QString &name)
{
    return name.startsWith(QLatin1String("qivo."));
}

// An own symbol of the application, drawn here as vector paths in a 24 × 24
// box: a stroked outline and an optional filled part, both in the symbol's
// foreground colour. Null for an unknown name.
struct OwnSymbol
{
    const char *stroke = nullptr;
    const char *fill = nullptr;
};
OwnSymbol ownSymbol(const QString &name);

// The glyph of the icon font that stands for a platform symbol name, or an
// empty text for a name the table does not know.
QString systemSymbolGlyph(const QString &name);

// Own symbols are drawn in a square 88/65 of the nominal size.
inline double ownSymbolEdge(double size)
{
    return size * 88.0 / 65.0;
}

// What QivoSymbol draws for a name.
class SymbolSource : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool isOwn READ isOwn NOTIFY nameChanged)
    Q_PROPERTY(QString glyph READ glyph NOTIFY nameChanged)
    Q_PROPERTY(QString strokePath READ strokePath NOTIFY nameChanged)
    Q_PROPERTY(QString fillPath READ fillPath NOTIFY nameChanged)

public:
    using QObject::QObject;

    QString name() const { return m_name; }
    void setName(const QString &name);
    bool isOwn() const { return isOwnSymbol(m_name); }
    QString glyph() const { return systemSymbolGlyph(m_name); }
    QString strokePath() const;
    QString fillPath() const;

    Q_INVOKABLE static qreal ownEdge(qreal size) { return ownSymbolEdge(size); }
    Q_INVOKABLE static QString battery(int percent, bool charging, bool full)
    {
        return batterySymbolName(percent, charging, full);
    }

Q_SIGNALS:
    void nameChanged();

private:
    QString m_name;
};

} // namespace Qivo::DesignSystem
