// SPDX-License-Identifier: GPL-3.0-or-later
// Fonts and profile files sent to the virtual phone's profile service.
#include "PhoneToolsFixture.h"

#include <gtest/gtest.h>

using namespace Qivo;
using QivoTest::PhoneToolsTest;

namespace {

// The font tests need this file on the machine, as they compare what the phone received with its
// bytes.
const QString dejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// An unreadable file gives an empty array and records no failure of its own; it shows up in the
// comparison that uses the result.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Adds to the phone fixture a way to look into the virtual phone's profile store, a folder for the
// chosen files and the step that answers the file dialog. The tests start a tool, answer its
// chooser, then check both the dialog shown and what the store received.
class ProfileToolsTest : public PhoneToolsTest
{
public:
    VirtualPhone::ProfileStore &store() { return phone().configurationProfiles(); }
    // Returns the path for choose(). The bytes are flushed when the QFile closes at the end of the
    // function, before a caller can read them.
    QString write(const char *name, const QByteArray &bytes)
    {
        const QString path = files.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Chooses the files in the tool's dialog and waits for the outcome.
    void choose(const QStringList &paths)
    {
        ToolFileChooser &chooser = *state->fileChooser();
        // A tool must have opened the chooser first. A failed assertion leaves only this helper,
        // not the test that called it.
        ASSERT_TRUE(chooser.pending());
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        chooser.choose(urls);
        // Both conditions are needed: the work must have ended and its dialog must be up. An
        // outcome that shows no dialog therefore cannot go through this helper.
        settleUntil([this] { return state->deviceActionCount() == 0 && presenter().dialog(); });
    }

    QTemporaryDir files;
};

// Builds the smallest configuration these tests use. With an empty identifier it is still read as
// a configuration here, but the virtual phone refuses it, which gives the refusal cases their
// file.
QByteArray configuration(const char *identifier)
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>PayloadType</key><string>Configuration</string>"
                             "<key>PayloadIdentifier</key><string>")
        + identifier + QByteArrayLiteral("</string><key>PayloadUUID</key><string>U1</string></dict></plist>\n");
}

} // namespace

TEST_F(ProfileToolsTest, FontsGoToThePhoneAsOneProfileThatWaitsForItsOwner)
{
    tools().installFonts();
    const ToolFileChooser &chooser = *state->fileChooser();
    ASSERT_TRUE(chooser.pending());
    EXPECT_TRUE(chooser.allowsMultiple());
    EXPECT_TRUE(chooser.nameFilters().first().contains(QStringLiteral("*.ttf *.otf *.ttc *.otc")));
    // One real font and one file that only has a font's name: the junk is dropped without a word,
    // and the dialog still reports success.
    choose({ dejaVu, write("junk.ttf", "no font") });
    EXPECT_EQ(dialogTitle(), localized(u"fonts.sentTitle"));
    EXPECT_EQ(dialogMessage(), localized(u"fonts.sent"));
    ASSERT_EQ(store().receivedPayloads().size(), 1);
    EXPECT_EQ(store().pending().size(), 1) << "waiting on the phone";
    EXPECT_TRUE(store().installed().isEmpty());
    // Sending does not install. The profile stays pending until the phone's owner confirms it, and
    // only then does it move to the installed list.
    ASSERT_TRUE(store().confirmProfile(store().pending().first()));
    EXPECT_EQ(store().installed().size(), 1);
    EXPECT_EQ(store().installed().first().displayName, QStringLiteral("DejaVu Sans"));
    // The payload is parsed back from the bytes the phone received, so the check covers what was
    // sent and not what the application meant to send.
    const QVariantMap sent = VirtualPhone::Plist::parse(store().receivedPayloads().first()).toVariant().toMap();
    const QVariantList fonts = sent.value(QStringLiteral("PayloadContent")).toList();
    ASSERT_EQ(fonts.size(), 1) << "the file without a font is left out";
    EXPECT_EQ(fonts.first().toMap().value(QStringLiteral("Font")).toByteArray(), readAll(dejaVu))
        << "the font travels whole";
    closeDialog();

    tools().installFonts();
    choose({ write("other.ttf", "still no font") });
    EXPECT_EQ(dialogMessage(), localized(u"fonts.noFonts"));
    // Still 1, the profile from the first round: with no usable font left, no empty profile is
    // sent.
    EXPECT_EQ(store().receivedPayloads().size(), 1) << "nothing sent";
    closeDialog();

    const QString big = files.filePath(QStringLiteral("big.otf"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing gives a file one byte over the limit without writing its contents. It holds no
        // font either, yet the answer is that it is too large, so the size outranks the missing
        // font.
        ASSERT_TRUE(file.resize(FontProfile::maximumFontBytes + 1));
    }
    tools().installFonts();
    choose({ big });
    EXPECT_EQ(dialogMessage(), localized(u"fonts.tooLarge"));
    closeDialog();

    // Sent, and the phone never answered: it may still offer them.
    phone().stall(QLatin1String(VirtualPhone::Services::profiles));
    state->toolServices().installProfile = [](const QString &udid, const QByteArray &profile) {
        return ProfileManager::installProfile(udid, profile, 200);
    };
    tools().installFonts();
    choose({ dejaVu });
    // A missing answer has its own title, apart from the failure one, because the profile may have
    // arrived all the same.
    EXPECT_EQ(dialogTitle(), localized(u"profiles.noAnswerTitle"));
    EXPECT_EQ(dialogMessage(), localized(u"fonts.noAnswer"));
    phone().unstall(QLatin1String(VirtualPhone::Services::profiles));
}

// Each case runs the whole path: set the fault, start the tool, choose the file, compare the
// dialog and the store, then clear the fault. The phone and its store are shared by the cases.
TEST_F(ProfileToolsTest, AProfileFileGoesUnchangedAndEveryOutcomeHasItsDialog)
{
    const QByteArray good = configuration("com.example.wifi");
    const QByteArray nameless = configuration("");
    const struct
    {
        const char *name;
        QByteArray file;
        // Sets up the fault before the tool starts; left empty where the phone behaves normally.
        std::function<void(ProfileToolsTest &)> steer;
        QString title;
        QString message;
        // Whether the store records the bytes, not whether the phone accepts them: a refused
        // profile still counts as sent.
        bool sent;
    } cases[] = {
        { "accepted", good, {}, localized(u"profiles.sentTitle"), localized(u"profiles.sent"), true },
        { "refused with a reason", nameless, {}, localized(u"profiles.failedTitle"),
            localized(u"profiles.refused", QStringLiteral("The profile is not a valid configuration profile.")), true },
        { "refused without one", nameless,
            [](ProfileToolsTest &t) { t.store().setRefusal(VirtualPhone::ProfileStore::Refusal::undescribed); },
            localized(u"profiles.failedTitle"), localized(u"profiles.refusedPlain"), true },
        { "not a profile", QByteArray("0123456789"), {}, localized(u"profiles.failedTitle"),
            localized(u"profiles.notProfile"), false },
        { "the service refused", good,
            [](ProfileToolsTest &t) { t.phone().refuseService(QLatin1String(VirtualPhone::Services::profiles)); },
            localized(u"profiles.failedTitle"), localized(u"device.error.serviceUnavailable"), false },
        { "locked", good, [](ProfileToolsTest &t) { t.phone().failPairing(QStringLiteral("PasswordProtected")); },
            localized(u"profiles.failedTitle"), localized(u"device.error.locked"), false },
        { "no reply", good,
            [](ProfileToolsTest &t) {
                // This case stands last for a reason: the cleanup at the end of the loop does not
                // put the replaced installProfile back, so a case added after it would run with
                // the replacement.
                t.phone().stall(QLatin1String(VirtualPhone::Services::profiles));
                t.state->toolServices().installProfile = [](const QString &udid, const QByteArray &profile) {
                    return ProfileManager::installProfile(udid, profile, 200);
                };
            },
            localized(u"profiles.noAnswerTitle"), localized(u"profiles.noAnswer"), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The store keeps its payloads from case to case, so each case counts from its own start:
        // the first three go from 0 to 1, 2 and 3, and "not a profile" leaves it at 3.
        const qsizetype before = store().receivedPayloads().size();
        if (c.steer)
            c.steer(*this);
        tools().addProfile();
        EXPECT_FALSE(state->fileChooser()->allowsMultiple());
        choose({ write("chosen.mobileconfig", c.file) });
        EXPECT_EQ(dialogTitle(), c.title);
        EXPECT_EQ(dialogMessage(), c.message);
        const QList<QByteArray> payloads = store().receivedPayloads();
        EXPECT_EQ(payloads.size(), before + (c.sent ? 1 : 0));
        // The size is checked again because the expectation above does not stop the test, and
        // last() on an empty list is not allowed.
        if (c.sent && payloads.size() > before) {
            EXPECT_EQ(payloads.last(), c.file) << "byte for byte";
        }
        closeDialog();
        // All faults are cleared after each case, whichever one was set, so none leaks into the
        // next.
        phone().unstall(QLatin1String(VirtualPhone::Services::profiles));
        phone().clearFaults();
        phone().failPairing(QString());
        store().setRefusal(VirtualPhone::ProfileStore::Refusal::described);
    }
    EXPECT_EQ(state->deviceActionCount(), 0);
}

TEST_F(ProfileToolsTest, ABusyOrChangedPhoneWhileTheDialogIsOpen)
{
    const QString file = write("chosen.mobileconfig", configuration("com.example.vpn"));
    tools().addProfile();
    // The phone becomes busy after the chooser has opened, so the tool has to check again once a
    // file is chosen.
    state->backup()->setMaintainingBackup(true);
    choose({ file });
    EXPECT_EQ(dialogTitle(), localized(u"profiles.failedTitle"));
    EXPECT_EQ(dialogMessage(), localized(u"profiles.addBusy"));
    EXPECT_TRUE(store().receivedPayloads().isEmpty());
    closeDialog();
    state->backup()->setMaintainingBackup(false);

    tools().installFonts();
    phone().detach();
    poll();
    // Answers the chooser directly, since choose() would wait for a dialog that must not appear
    // here.
    state->fileChooser()->choose({ QUrl::fromLocalFile(dejaVu) });
    settle();
    EXPECT_EQ(presenter().dialog(), nullptr) << "the phone went away meanwhile";
    EXPECT_EQ(state->deviceActionCount(), 0);
    EXPECT_TRUE(store().receivedPayloads().isEmpty());

    phone().attach(VirtualPhone::Transport::Usb);
    poll();
    tools().addProfile();
    // Cancelling is no failure: with the phone attached again and ready, it still brings up no
    // dialog.
    state->fileChooser()->cancel();
    settle();
    EXPECT_EQ(presenter().dialog(), nullptr);
}

// Calls loadProfileData directly, with no phone involved, so the cases cover only what is taken
// from disk.
TEST(ProfileFileStep, OnlyAReadableConfigurationWithinTheLimitIsTaken)
{
    QTemporaryDir folder;
    const auto write = [&](const char *name, const QByteArray &bytes) {
        const QString path = folder.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    const QByteArray good = configuration("com.example.mail");
    // Starts as a valid configuration and is then grown to one byte over the limit, so its size
    // alone is the reason to refuse it.
    const QString huge = write("huge.mobileconfig", good);
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(ProfileManager::maximumProfileBytes + 1));
    }
    const struct
    {
        const char *name;
        QString path;
        // The exact bytes when the file is taken, or nothing when it is refused. Comparing the
        // optionals checks both at once, so a file that was accepted but altered fails as well.
        std::optional<QByteArray> expected;
    } cases[] = {
        { "a configuration, unchanged", write("good.mobileconfig", good), good },
        { "another payload type", write("other.mobileconfig", QByteArray(good).replace("Configuration", "Font")),
            std::nullopt },
        { "empty", write("empty.mobileconfig", {}), std::nullopt },
        { "65 bytes of junk after a DER tag", write("junk.mobileconfig", QByteArray(1, '\x30') + QByteArray(64, 'x')),
            std::nullopt },
        { "missing", folder.filePath(QStringLiteral("gone.mobileconfig")), std::nullopt },
        { "over the limit, even when it begins as a profile", huge, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PhoneTools::loadProfileData(c.path), c.expected);
    }
}
