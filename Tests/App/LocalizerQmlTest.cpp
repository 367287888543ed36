// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/MaintenanceLedger.h"
#include "MessageCatcher.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localizer.h"
#include "ViewHarness.h"

#include <QQmlComponent>

#include <gtest/gtest.h>

// Views reach the lookup and the ledger through objects the application
// state hands them; neither is a singleton, neither can be made in QML.
TEST(LocalizerQml, ViewsLookUpTextsThroughTheObjectTheyAreGiven)
{
    // Made first, so it also catches messages from building the component and the probe.
    QivoTest::MessageCatcher messages;
    QivoTest::ViewHarness harness;
    QQmlComponent component(&harness.engine());
    component.setData(R"(
        import QtQuick
        import Qivo.Platform.Text
        import Qivo.App
        Item {
            required property Localizer strings
            required property MaintenanceLedger ledger
            property string close: strings.localized("common.close")
            property string files: strings.localized("backup.filesCount", [1234])
            property string raw: strings.localized("ledger.freed")
            property string key: strings.textKey("tab.media")
            property bool chinese: strings.prefersChinese
            property string summary: ledger.summaryLine
        }
    )",
        QUrl(QStringLiteral("qrc:/qivo-test/LocalizerProbe.qml")));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();

    Qivo::Localizer strings;
    // A store in memory starts empty and leaves nothing behind, which is why the first summary
    // below is an empty text.
    const auto store = Qivo::Settings::inMemory();
    Qivo::MaintenanceLedger ledger(store.get());
    // Both properties are required, so creation fails without them. The localizer and the ledger
    // are declared before the probe and so outlive it, as its bindings hold plain pointers to
    // them.
    std::unique_ptr<QObject> probe(
        component.createWithInitialProperties({ { QStringLiteral("strings"), QVariant::fromValue(&strings) },
            { QStringLiteral("ledger"), QVariant::fromValue(&ledger) } }));
    ASSERT_NE(probe, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(probe->property("close").toString(), QStringLiteral("Close"));
    // The argument is grouped as it is filled in: 1234 becomes "1,234". Without arguments, as in
    // `raw` below, the placeholder stays in the text as it is.
    EXPECT_EQ(probe->property("files").toString(), QStringLiteral("1,234 files"));
    EXPECT_EQ(probe->property("raw").toString(), QStringLiteral("Freed: %@"));
    EXPECT_EQ(probe->property("key").toString(), QStringLiteral("tab.media"));
    EXPECT_FALSE(probe->property("chinese").toBool());
    EXPECT_EQ(probe->property("summary").toString(), QString());

    ledger.recordBackup(QStringLiteral("phone"));
    // Nobody sets the probe's property: the binding runs again because the ledger reports its
    // change.
    EXPECT_EQ(probe->property("summary").toString(), QStringLiteral("Backups: 1"));
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(LocalizerQml, CannotBeCreatedInQml)
{
    QivoTest::ViewHarness harness;
    QQmlComponent component(&harness.engine());
    component.setData("import Qivo.Platform.Text\nLocalizer {}\n", QUrl(QStringLiteral("qrc:/qivo-test/Made.qml")));
    std::unique_ptr<QObject> made(component.create());
    // The type is known to QML, so the import works, but creating one fails. The error must also
    // give the reason, which tells this refusal from a misspelt import or type.
    EXPECT_EQ(made, nullptr);
    EXPECT_TRUE(component.errorString().contains(QLatin1String("application state")))
        << component.errorString().toStdString();
}
