// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// The string-table lookup for views. The application state holds one and
// hands it to the views, which write strings.localized("settings.title");
// it is never a singleton of its own.
class Localizer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application state holds the one localizer.")
    Q_PROPERTY(bool prefersChinese READ prefersChinese CONSTANT)

public:
    using QObject::QObject;

    bool prefersChinese() const;

    // The text for the key, formatted when arguments are given (see localized()).
    Q_INVOKABLE QString localized(const QString &key, const QVariantList &arguments = {}) const;
    // Marks a key literal that is looked up later; returns it unchanged.
    Q_INVOKABLE QString textKey(const QString &key) const { return key; }
};

} // namespace Qivo
