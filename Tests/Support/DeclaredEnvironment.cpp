// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeclaredEnvironment.h"

#include <QByteArray>
#include <QList>

namespace QivoTest {

namespace {

// Filled during static initialisation, in whichever order the binary's
// statics are made: a function's static is made on first use.
QList<QByteArray> &entries()
{
    static QList<QByteArray> list;
    return list;
}

} // namespace

DeclaredEnvironment::DeclaredEnvironment(std::initializer_list<const char *> declared)
{
    for (const char *entry : declared)
        entries().append(QByteArray(entry));
}

void DeclaredEnvironment::apply()
{
    for (const QByteArray &entry : entries()) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            qputenv(entry.left(equals).constData(), entry.mid(equals + 1));
    }
}

} // namespace QivoTest
