// SPDX-License-Identifier: GPL-3.0-or-later
// The native chooser against the desktop's real GTK dialog (Debian's Qt GTK
// theme) on a private X server: the probe asks for a folder and answers
// GTK's dialog as a user would; this test checks what our chooser handed
// back. The folder chosen is an empty one, which a folder chooser must take.
#include "PrivateDisplay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using QivoTest::PrivateDisplay;

TEST(NativeGtkChooser, TheGtkDialogChoosesTheFolderShownAndCancels)
{
    const QString theme = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platformthemes/libqgtk3.so");
    if (!PrivateDisplay::available() || !QFileInfo::exists(theme))
        GTEST_SKIP() << "needs Xvfb and qt6-gtk-platformtheme (scripts/install-deps installs both)";
    PrivateDisplay x;
    ASSERT_TRUE(x.start());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Empty folder")));
    const QString chosen = QDir(home.path()).filePath(QStringLiteral("Empty folder"));

    // GTK writes its recent files and settings under the home folder and asks
    // the session bus and the accessibility bus; none of that reaches the
    // user's own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("gtk3"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    const QString runtime = home.filePath(QStringLiteral(".runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("GIO_USE_VFS"), QStringLiteral("local"));
    // In the sanitizer build: GTK and GLib keep their type tables and caches
    // for the life of the process, which the leak check would count against
    // the probe at its exit.
    env.insert(
        QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));

    const struct
    {
        const char *name;
        QStringList arguments;
        QByteArray printed;
    } cases[] = {
        { "accept", { chosen }, "chose " + QFile::encodeName(chosen) + '\n' },
        { "cancel", { chosen, QStringLiteral("cancel") }, "cancelled\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(QIVO_GTK_CHOOSER_PROBE), c.arguments);
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        EXPECT_EQ(probe.readAllStandardOutput(), c.printed);
    }
}
