// SPDX-License-Identifier: GPL-3.0-or-later
#include "Fixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace QivoTest {

QString fixturePath(const QString &relative)
{
    // The variable wins whenever it is set, so a built binary can read its fixtures from another
    // folder without being compiled again.
    const QString root = qEnvironmentVariableIsSet("QIVO_FIXTURES") ? qEnvironmentVariable("QIVO_FIXTURES")
                                                                    : QStringLiteral(QIVO_FIXTURES_DIR);
    return QDir(root).filePath(relative);
}

QByteArray fixtureBytes(const QString &relative)
{
    QFile file(fixturePath(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        // Not fatal, since a function returning a value cannot use ASSERT_*: the test goes on with
        // empty bytes.
        ADD_FAILURE() << "missing fixture " << relative.toStdString();
        return {};
    }
    return file.readAll();
}

} // namespace QivoTest
