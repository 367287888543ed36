// SPDX-License-Identifier: GPL-3.0-or-later
// The README's instruction for turning the software catalogue lookup off,
// followed as a user would: the setting written where the README says, in
// the form it says, and the lookup gone.
#include "App/AppState.h"
#include "DeviceServices/SoftwareUpdateCatalog.h"
#include "Eventually.h"
#include "MessageCatcher.h"
#include "Platform/Settings/Settings.h"
#include "ProcessState.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace Qivo;

namespace {

struct Instruction
{
    QString key;
    QString group;
    QString file; // as written, "~/" and all
};

// "Set `key=` (empty) under `[Group]` in `file`", wherever the README's
// lines break it.
std::optional<Instruction> readmeInstruction()
{
    QFile readme(qEnvironmentVariable("QIVO_SOURCES") + QStringLiteral("/../README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(readme.readAll()).simplified();
    static const QRegularExpression sentence(
        QStringLiteral("Set `(\\w+)=` \\(empty\\) under `\\[(\\w+)\\]` in `([^`]+)` to turn this lookup off"));
    const QRegularExpressionMatch match = sentence.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return Instruction { match.captured(1), match.captured(2), match.captured(3) };
}

// Removes the file it names when the test ends, however it ends.
struct RemovedAtEnd
{
    QString path;
    ~RemovedAtEnd() { QFile::remove(path); }
};

} // namespace

TEST(ReadmeSettings, TheCatalogueLookupTurnsOffAsTheReadmeSays)
{
    // The configuration folder the README means: the default one.
    const QivoTest::ScopedVariable configHome("XDG_CONFIG_HOME", std::nullopt);
    const std::optional<Instruction> instruction = readmeInstruction();
    ASSERT_TRUE(instruction) << "the README no longer says how to turn the lookup off";
    EXPECT_EQ(instruction->key, SettingsKey::softwareCatalogHost);
    ASSERT_TRUE(instruction->file.startsWith(QStringLiteral("~/"))) << instruction->file.toStdString();
    const QString file = QDir::homePath() + instruction->file.mid(1);
    EXPECT_EQ(file, Settings::userFilePath()) << "the README names the file the application reads";
    ASSERT_FALSE(QFileInfo::exists(file)) << "the test's own home holds no settings yet";
    const RemovedAtEnd removed { file };

    // Before: the vendor's host, which the test does not reach for.
    EXPECT_EQ(softwareCatalogHost(*Settings::openFile(file)), SoftwareUpdateCatalog::defaultHost())
        << "the lookup is on by default";

    // The file as a user writes it by hand from the README.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Text));
    written.write(QStringLiteral("[%1]\n%2=\n").arg(instruction->group, instruction->key).toUtf8());
    written.close();

    // After: the application's own lookup over that file asks no host and
    // warns of nothing.
    const std::unique_ptr<Settings> settings = Settings::openFile(file);
    EXPECT_EQ(softwareCatalogHost(*settings), QString());
    QivoTest::MessageCatcher messages;
    SoftwareUpdateCatalog catalog([&settings] { return softwareCatalogHost(*settings); });
    QFuture<void> refresh = catalog.refreshIfStale(QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(QivoTest::eventually([&] { return refresh.isFinished(); }, 5000));
    EXPECT_EQ(catalog.fetchedAt(), std::nullopt);
    EXPECT_FALSE(catalog.isFetching());
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(u'\n').toStdString();
}
