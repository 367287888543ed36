// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Readable GoogleTest failure messages for Qt texts and lists of texts. In
// Qt's namespace, where argument-dependent lookup finds them.
#include <QString>
#include <QStringList>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
QT_END_NAMESPACE
