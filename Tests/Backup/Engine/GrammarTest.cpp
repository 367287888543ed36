// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's entry point: its argument grammar and result codes, the
// output stream, the cancel refusal, the parser reset between runs, and the
// connection set-up as far as the virtual phone serves it.
#include "Backup/Engine/backup_engine.h"

#include "VirtualPhone/Harness.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

using namespace VirtualPhone;

namespace {

// The engine is started as /opt/qivo/libexec/qivo-backup, and the usage is expected to show the
// last component alone.
constexpr char usageLine[] = "Usage: qivo-backup [OPTIONS] CMD [CMDOPTIONS] DIRECTORY\n";

// Keeps what the engine wrote to its own stream apart from what reached the process's stdout and
// stderr, so a test can demand that the second is empty.
struct EngineRun
{
    // The tests expect 0 for success, 2 for arguments that are refused, and -1 for a run that is
    // cancelled or fails later.
    int result = 0;
    std::string output; // what went to the engine's output stream
    std::string leaked; // what went to the process's own stdout and stderr
};

// Runs the engine with argv[0] as a full path (the usage names its last
// component) and the output captured; anything printed past the stream is
// caught, too.
EngineRun runEngine(std::vector<std::string> arguments)
{
    // The program path goes in before any pointer is taken, because inserting into the vector
    // moves its strings and would leave earlier pointers dangling.
    arguments.insert(arguments.begin(), "/opt/qivo/libexec/qivo-backup");
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    // argv ends with a null pointer as main's does, and the count passed below leaves it out: for
    // "-v" the vector has three entries and argc is 2.
    argv.push_back(nullptr);

    char *buffer = nullptr;
    size_t size = 0;
    // The buffer and size are reliable only after the stream is flushed or closed, so the output
    // is copied after fclose. The buffer then belongs to the caller, who frees it.
    FILE *stream = open_memstream(&buffer, &size);
    backup_engine_set_output(stream);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EngineRun run;
    run.result = backup_engine_main(static_cast<int>(argv.size() - 1), argv.data());
    // Pushes out text that stdio still holds, so it counts as leaked in this run.
    fflush(stdout);
    run.leaked = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // The engine lets go of the stream before it is closed, since its output setting outlives the
    // run and would otherwise point to a closed file.
    backup_engine_set_output(nullptr);
    fclose(stream);
    run.output.assign(buffer, size);
    free(buffer);
    return run;
}

// Filled by recordSleep and emptied before each test. It stands outside the fixture because the
// hook is a plain function that receives nothing but the milliseconds.
std::vector<std::string> sleeps;
// Takes the place of the engine's sleep function and returns at once, so a run's pauses cost the
// tests no time.
void recordSleep(unsigned milliseconds)
{
    sleeps.push_back(std::to_string(milliseconds));
}

// Gives each test an empty folder as DIRECTORY and puts the engine's process-wide cancel flag and
// sleep hook into a known state before and after it.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // A cancel left raised would make every run of the test return -1 without output.
        backup_engine_reset_cancel();
        backup_engine_set_sleep_function(recordSleep);
        sleeps.clear();
    }
    void TearDown() override
    {
        backup_engine_set_sleep_function(nullptr);
        backup_engine_reset_cancel();
    }

    std::string directory() const { return folder.path().toStdString(); }
    // Names starting with a dot are not listed, as QDir leaves hidden entries out unless asked for
    // them.
    QStringList entries() const { return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    QTemporaryDir folder;
};

// One command line the engine must refuse, with the error line expected ahead of the usage.
struct GrammarCase
{
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char *name;
    std::vector<std::string> arguments; // "DIR" stands for an existing folder
    const char *firstLine; // nullptr: the usage is the first line
};

// GoogleTest calls this to show the parameter. Without it a failure would print the raw bytes of
// the struct.
void PrintTo(const GrammarCase &grammarCase, std::ostream *stream)
{
    *stream << grammarCase.name;
}

class GrammarErrorTest : public EngineTest, public ::testing::WithParamInterface<GrammarCase>
{
};

// Each case runs its arguments and checks the result code, the start of the output, a word from
// further down the usage, and that no folder was made.
TEST_P(GrammarErrorTest, ArgumentErrorsPrintTheirLineAndTheUsageAndGiveTwo)
{
    std::vector<std::string> arguments = GetParam().arguments;
    // The folder exists only once the fixture is built, long after the parameter list was written,
    // so its path is filled in here on a copy of the arguments.
    for (std::string &argument : arguments) {
        if (argument == "DIR")
            argument = directory();
    }
    const EngineRun run = runEngine(arguments);
    EXPECT_EQ(run.result, 2);
    // With a null firstLine the output must begin with the usage itself. The option parser's own
    // complaint is then not expected in the output, nor may it leak to stderr.
    const std::string expected = std::string(GetParam().firstLine ? GetParam().firstLine : "") + usageLine;
    // substr cuts at the end of a shorter output, so too little text fails the comparison instead
    // of throwing.
    EXPECT_EQ(run.output.substr(0, expected.size()), expected);
    EXPECT_NE(run.output.find("BACKUP_PASSWORD_NEW"), std::string::npos) << "the whole usage follows";
    EXPECT_EQ(run.leaked, "");
    // Nothing is created below DIRECTORY by a run that fails its arguments.
    EXPECT_TRUE(entries().isEmpty()) << entries().join(QLatin1Char(' ')).toStdString();
}

// Forty hexadecimal digits, a UDID in the accepted form. The cases vary it by one detail, such as
// a "g" in the last place, so that a refusal has one cause.
const std::string hex40(40, 'a');
const std::string longSource(129, 'a');
// The case keeps a bare pointer to this text, so the string has to live as long as the tests do.
// It is built from longSource and must stay below it, because strings in one file are initialised
// in the order they are written.
const std::string longSourceLine = "ERROR: Invalid SOURCE argument '" + longSource + "'.\n";

// The cases run from missing words over malformed UDIDs and sources to options the parser rejects.
// "ON" is refused, so on and off are matched in lower case. PasswordWithoutValue ends the line
// with an option that needs a value, which gives the bare usage. The function at the end names
// each test after its case, so one can be run alone.
INSTANTIATE_TEST_SUITE_P(Grammar, GrammarErrorTest,
    ::testing::Values(GrammarCase { "NoCommand", {}, "ERROR: No command specified.\n" },
        GrammarCase { "OnlyOptions", { "-i", "--full" }, "ERROR: No command specified.\n" },
        GrammarCase { "UnsupportedCommand", { "frobnicate", "DIR" }, "ERROR: Unsupported command 'frobnicate'.\n" },
        GrammarCase { "CloudWithoutArgument", { "cloud" },
            "ERROR: No argument given for cloud command; requires either 'on' or 'off'.\n" },
        GrammarCase { "CloudWithBadArgument", { "cloud", "maybe" },
            "ERROR: Invalid argument 'maybe' for cloud command; must be either 'on' or 'off'.\n" },
        GrammarCase { "EncryptionWithoutArgument", { "encryption" },
            "ERROR: No argument given for encryption command; requires either 'on' or 'off'.\n" },
        GrammarCase { "EncryptionWithBadArgument", { "encryption", "ON" },
            "ERROR: Invalid argument 'ON' for encryption command; must be either 'on' or 'off'.\n" },
        GrammarCase { "ChangePasswordWithOnlyOld", { "changepw", "old" },
            "ERROR: Old and new passwords have to be passed as arguments for the changepw command\n" },
        GrammarCase { "BackupWithoutDirectory", { "backup" }, "ERROR: No target backup directory specified.\n" },
        GrammarCase {
            "RestoreWithoutDirectory", { "--system", "restore" }, "ERROR: No target backup directory specified.\n" },
        GrammarCase { "EmptyUdid", { "-u", "", "backup", "DIR" }, "ERROR: UDID argument must not be empty!\n" },
        GrammarCase { "EmptyLongUdid", { "--udid=", "backup", "DIR" }, "ERROR: UDID argument must not be empty!\n" },
        GrammarCase { "EmptySource", { "-s", "", "backup", "DIR" }, "ERROR: SOURCE argument must not be empty!\n" },
        GrammarCase { "UdidClimbingOut", { "-u", "../../../etc", "backup", "DIR" },
            "ERROR: Invalid UDID argument '../../../etc'.\n" },
        GrammarCase { "UdidWithSlash", { "-u", "00008130-001A2B3C/4D5E6F70", "backup", "DIR" },
            "ERROR: Invalid UDID argument '00008130-001A2B3C/4D5E6F70'.\n" },
        GrammarCase {
            "UdidTooShort", { "-u", "00008130", "backup", "DIR" }, "ERROR: Invalid UDID argument '00008130'.\n" },
        GrammarCase { "UdidTooLong", { "-u", std::string(65, 'f'), "backup", "DIR" },
            "ERROR: Invalid UDID argument 'fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff'.\n" },
        GrammarCase { "SourceDotDot", { "-s", "..", "backup", "DIR" }, "ERROR: Invalid SOURCE argument '..'.\n" },
        GrammarCase { "SourceDot", { "--source", ".", "restore", "DIR" }, "ERROR: Invalid SOURCE argument '.'.\n" },
        GrammarCase { "SourceNotHex", { "-s", hex40.substr(0, 39) + "g", "backup", "DIR" },
            "ERROR: Invalid SOURCE argument 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaag'.\n" },
        GrammarCase { "SourceWithTwoMarkers", { "-s", hex40 + "-auto-auto-20261201", "restore", "DIR" },
            "ERROR: Invalid SOURCE argument 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-auto-auto-20261201'.\n" },
        GrammarCase { "SourceClimbingOut", { "-s", hex40 + "-auto-/../x", "restore", "DIR" },
            "ERROR: Invalid SOURCE argument 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-auto-/../x'.\n" },
        GrammarCase { "SourceTooLong", { "-s", longSource, "restore", "DIR" }, longSourceLine.c_str() },
        GrammarCase { "UnknownOption", { "--bogus", "backup", "DIR" }, nullptr },
        GrammarCase { "UnknownShortOption", { "-x", "backup", "DIR" }, nullptr },
        GrammarCase { "PasswordWithoutValue", { "backup", "DIR", "--password" }, nullptr }),
    [](const ::testing::TestParamInfo<GrammarCase> &info) { return std::string(info.param.name); });

// A typed request is refused as its command line would be, without the usage:
// nothing is asked of a phone and nothing is made below DIRECTORY.
TEST_F(EngineTest, RequestsAreCheckedAsTheCommandLineIs)
{
    // The requests below store pointers into this string and into udid, so both are declared first
    // and outlive the cases.
    const std::string missing = directory() + "/not-there";
    const std::string udid = hex40;
    struct Case
    {
        const char *name;
        // Filled by position: the command comes first, the directory third, the UDID fourth and
        // the source fifth. A field added in between would shift the values of every case.
        backup_engine_request request;
        // Expected both as the return value and in the result's own status field.
        int status;
        backup_engine_cause cause;
        std::string output;
    };
    // The first three requests have no directory either, yet the UDID or source error is the one
    // reported, so those checks come first. UnknownCommand is one past the last command: the
    // printed 10 means BACKUP_ENGINE_CLOUD_OFF is 9, and a command added after it changes this
    // case.
    const Case cases[] = {
        { "UdidClimbingOut", { BACKUP_ENGINE_BACKUP, 0, nullptr, "../../../etc", nullptr, nullptr, nullptr, 0, 0 }, 2,
            BACKUP_ENGINE_BAD_ARGUMENTS, "ERROR: Invalid UDID argument '../../../etc'.\n" },
        { "UdidTooShort", { BACKUP_ENGINE_INFO, 0, nullptr, "00008130", nullptr, nullptr, nullptr, 0, 0 }, 2,
            BACKUP_ENGINE_BAD_ARGUMENTS, "ERROR: Invalid UDID argument '00008130'.\n" },
        { "SourceDotDot", { BACKUP_ENGINE_RESTORE, 0, nullptr, udid.c_str(), "..", nullptr, nullptr, 0, 0 }, 2,
            BACKUP_ENGINE_BAD_ARGUMENTS, "ERROR: Invalid SOURCE argument '..'.\n" },
        { "UnknownCommand",
            { backup_engine_command(BACKUP_ENGINE_CLOUD_OFF + 1), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                0 },
            2, BACKUP_ENGINE_BAD_ARGUMENTS, "ERROR: Unsupported command 10.\n" },
        { "MissingDirectory",
            { BACKUP_ENGINE_BACKUP, 0, missing.c_str(), udid.c_str(), nullptr, nullptr, nullptr, 0, 0 }, -1,
            BACKUP_ENGINE_FAILED, "ERROR: Backup directory \"" + missing + "\" does not exist!\n" },
        { "NoDirectory", { BACKUP_ENGINE_LIST, 0, nullptr, udid.c_str(), nullptr, nullptr, nullptr, 0, 0 }, -1,
            BACKUP_ENGINE_FAILED, "ERROR: Backup directory \"\" does not exist!\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char *buffer = nullptr;
        size_t size = 0;
        FILE *stream = open_memstream(&buffer, &size);
        backup_engine_set_output(stream);
        backup_engine_result result {};
        EXPECT_EQ(backup_engine_run_request(&c.request, &result), c.status);
        // The stream is detached, then closed, and read only after that, in the order runEngine
        // uses. The buffer is compared as a whole, so a usage text after the error line would fail
        // the case.
        backup_engine_set_output(nullptr);
        fclose(stream);
        EXPECT_EQ(std::string(buffer, size), c.output);
        free(buffer);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.cause, c.cause);
        EXPECT_TRUE(entries().isEmpty()) << entries().join(QLatin1Char(' ')).toStdString();
    }
}

// The line has no directory, which would be an error for backup, but help is answered first. The
// loop checks that each entry is present, not the order they come in.
TEST_F(EngineTest, HelpGoesToTheOutputStreamAndSucceeds)
{
    const EngineRun run = runEngine({ "-h", "backup" });
    EXPECT_EQ(run.result, 0);
    // rfind with position 0 looks at the start of the text alone, so this asks whether the output
    // begins with the usage.
    EXPECT_EQ(run.output.rfind(usageLine, 0), 0u) << run.output;
    for (const char *line : { "  backup", "    --full", "  restore", "    --skip-apps", "    --password PWD",
             "  unback", "  encryption on|off [PWD]", "  changepw [OLD NEW]", "  cloud on|off", "  -u, --udid UDID",
             "  -s, --source UDID", "  -n, --network", "  -i, --interactive", "  -d, --debug", "  -h, --help",
             "  -v, --version", "Homepage:", "Bug Reports:" })
        EXPECT_NE(run.output.find(line), std::string::npos) << line;
    EXPECT_EQ(run.leaked, "");
}

TEST_F(EngineTest, VersionPrintsTheProgramAndSucceeds)
{
    const EngineRun run = runEngine({ "--version" });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, "qivo-backup qivo\n");
    EXPECT_EQ(run.leaked, "");
}

// A directory that doesn't exist is a failure of the run and not of the grammar: the result is -1
// instead of 2, and the output is the one error line.
TEST_F(EngineTest, MissingDirectoryFailsWithoutUsage)
{
    const std::string missing = directory() + "/not-there";
    for (const char *command : { "backup", "restore", "info", "list", "unback" }) {
        const EngineRun run = runEngine({ command, missing });
        EXPECT_EQ(run.result, -1) << command;
        EXPECT_EQ(run.output, "ERROR: Backup directory \"" + missing + "\" does not exist!\n") << command;
    }
    // A plain file is no backup directory either.
    QFile file(folder.filePath(QStringLiteral("file")));
    // The file is created empty, so that the path exists but isn't a folder.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const EngineRun run = runEngine({ "backup", file.fileName().toStdString() });
    EXPECT_EQ(run.result, -1);
}

// The option parser keeps its position between calls in one process. Each pair of runs leaves it
// somewhere else and then checks that the next run reads its own first argument.
TEST_F(EngineTest, SecondRunParsesItsOwnArgumentsFromTheStart)
{
    // The first run stops inside an option cluster and after the options.
    EXPECT_EQ(runEngine({ "-hi" }).result, 0);
    // If the parser were still inside "-hi", it would go on with the old cluster and miss this
    // option.
    EngineRun run = runEngine({ "-v" });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, "qivo-backup qivo\n");

    // No directory follows, hence the 2. The parser has by then moved past both options, and a run
    // continuing from there would skip the empty "-u" value of the next line.
    EXPECT_EQ(runEngine({ "-i", "-n", "backup" }).result, 2);
    run = runEngine({ "-u", "", "backup", directory() });
    EXPECT_EQ(run.result, 2);
    EXPECT_EQ(run.output.rfind("ERROR: UDID argument must not be empty!\n", 0), 0u) << run.output;

    run = runEngine({ "cloud", "maybe" });
    EXPECT_EQ(run.output.rfind("ERROR: Invalid argument 'maybe' for cloud", 0), 0u) << run.output;
}

// The three command lines would otherwise end differently: "-v" succeeds and an empty line gives 2
// with the usage. With the cancel raised each returns -1 and prints nothing, so the flag is looked
// at before the arguments.
TEST_F(EngineTest, RaisedCancelRefusesEveryRunSilentlyUntilReset)
{
    backup_engine_request_cancel();
    for (const std::vector<std::string> &arguments : { std::vector<std::string> { "-v" }, std::vector<std::string> {},
             std::vector<std::string> { "backup", directory() } }) {
        const EngineRun run = runEngine(arguments);
        EXPECT_EQ(run.result, -1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.leaked, "");
    }
    // Raised twice, still one reset clears it.
    backup_engine_request_cancel();
    // The flag is a state and not a count: two requests need one reset.
    backup_engine_reset_cancel();
    const EngineRun run = runEngine({ "-v" });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, "qivo-backup qivo\n");
}

// ---- Against the virtual phone ----

class EnginePhoneTest : public EngineTest
{
protected:
    // The default argument lets GoogleTest build the fixture without parameters, while a derived
    // fixture can pass a different phone. The harness starts in the constructor, so the phone
    // exists before SetUp asks if it is ready.
    explicit EnginePhoneTest(Profile profile = defaultProfile())
        : harness(std::move(profile))
    {
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(harness.isReady());
    }

    std::string udid() { return harness.phone().udid().toStdString(); }
    // Collects the distinct labels in order of first use. A request without a label adds an empty
    // string, so it shows up in a comparison and isn't passed over.
    QStringList lockdownLabels()
    {
        QStringList labels;
        for (const Received &request : harness.phone().received(QLatin1String(Services::lockdown)))
            labels.append(request.message.toMap().value(QStringLiteral("Label")).toString());
        labels.removeDuplicates();
        return labels;
    }

    Harness harness;
};

// The message depends on whether a UDID was asked for. In both cases the run ends before it makes
// a folder in DIRECTORY.
TEST_F(EnginePhoneTest, NoPhoneOnTheCableIsNoDevice)
{
    harness.phone().detach();
    EngineRun run = runEngine({ "backup", directory() });
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output, "No device found.\n");

    run = runEngine({ "-u", udid(), "backup", directory() });
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output, "No device found with udid " + udid() + ".\n");
    EXPECT_EQ(run.leaked, "");
    EXPECT_TRUE(entries().isEmpty());
}

// With the phone detached, a command line that parses correctly ends at the device lookup. The "No
// device found" line with the right UDID therefore proves that the password was taken as a plain
// word.
TEST_F(EnginePhoneTest, PasswordsThatLookLikeOptionsStayPasswords)
{
    harness.phone().detach();
    // Leaves the command line as the source of the passwords, whatever environment the tests are
    // started from.
    unsetenv("BACKUP_PASSWORD");
    unsetenv("BACKUP_PASSWORD_NEW");
    // Taken for options, these would print usage and succeed, switch on the
    // library's debug log, or echo part of the password as a bad UDID.
    for (const char *password : { "-h", "-v", "-d", "-uhunter2", "-s..", "--password=x", "--" }) {
        // The three forms put the password after encryption on, after encryption off, and in both
        // places of changepw.
        for (const std::vector<std::string> &arguments :
            { std::vector<std::string> { "-u", udid(), "encryption", "on", password },
                std::vector<std::string> { "-u", udid(), "encryption", "off", password },
                std::vector<std::string> { "-u", udid(), "changepw", password, password } }) {
            const EngineRun run = runEngine(arguments);
            EXPECT_EQ(run.result, -1) << password;
            EXPECT_EQ(run.output, "No device found with udid " + udid() + ".\n") << password;
            EXPECT_EQ(run.leaked, "") << password;
        }
    }
}

// The commands that take a directory still read options behind their word, unlike the password
// commands in the test above.
TEST_F(EnginePhoneTest, DirectoryCommandsTakeOptionsAfterTheirWord)
{
    harness.phone().detach();
    // The UDID in the message shows that "-u" was read although it follows the directory.
    EngineRun run = runEngine({ "backup", directory(), "--full", "-u", udid() });
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output, "No device found with udid " + udid() + ".\n");
    // Here "-v" is the value of --password. Read as an option it would print the version and
    // return 0, and the directory after it would not be reached.
    run = runEngine({ "restore", "--system", "--password", "-v", directory() });
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output, "No device found.\n");
}

// With hex40 the two names have 65 and 70 characters, more than a UDID may have, so a source is
// held to a longer limit. Reaching the device lookup shows that the name was accepted.
TEST_F(EnginePhoneTest, ASourceMayNameAKeptCopyOfABackup)
{
    harness.phone().detach();
    // A long UDID's copies pass 64 characters; automatic copies carry their marker.
    for (const std::string &source : { hex40 + "-20261201-101500-1A2B3C4D", hex40 + "-auto-20261201-101500-1A2B3C4D",
             udid() + "-auto-20261201-101500-1A2B3C4D" }) {
        const EngineRun run = runEngine({ "-u", udid(), "-s", source, "restore", directory() });
        EXPECT_EQ(run.result, -1) << source;
        EXPECT_EQ(run.output, "No device found with udid " + udid() + ".\n") << source;
    }
}

// The phone stays attached here. It is not found because "-n" restricts the lookup to phones on
// the network.
TEST_F(EnginePhoneTest, NetworkLookupDoesNotSeeACablePhone)
{
    const EngineRun run = runEngine({ "-n", "-u", udid(), "backup", directory() });
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output, "No device found with udid " + udid() + ".\n");
}

TEST_F(EnginePhoneTest, SetUpStartsItsServicesUnderItsLabelAndStopsAtARefusedBackupService)
{
    // Refusing this one service lets the set-up run as far as possible and then ends it at a known
    // point.
    harness.phone().refuseService(QLatin1String(Services::backup), QStringLiteral("ServiceProhibited"));
    const EngineRun run = runEngine({ "backup", directory() });
    EXPECT_EQ(run.result, -1);
    // The expected text stops before the reason of the refusal, which this test leaves open.
    const std::string expected = "Backup directory is \"" + directory()
        + "\"\n"
          "ERROR: Could not start service com.apple.mobilebackup2: ";
    EXPECT_EQ(run.output.substr(0, expected.size()), expected) << run.output;
    // Two line ends mean the directory line and the error line, with nothing printed in between or
    // after.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << run.output;
    EXPECT_EQ(run.leaked, "");
    EXPECT_EQ(lockdownLabels(), QStringList { QStringLiteral("qivo-backup") });

    // The engine sends its observations without an answer and is gone: the
    // phone may still be reading them when the run returns.
    EXPECT_TRUE(harness.phone().waitForRequest(
        QLatin1String(Services::notification), QStringLiteral("ObserveNotification"), 6));
    QStringList observed;
    for (const Received &request : harness.phone().received(QLatin1String(Services::notification))) {
        if (request.command == QLatin1String("ObserveNotification"))
            observed.append(request.message.toMap().value(QStringLiteral("Name")).toString());
    }
    // The names are compared in the order they were sent. The count of 6 awaited above has to
    // change together with this list.
    EXPECT_EQ(observed,
        (QStringList { QStringLiteral("com.apple.itunes-client.syncCancelRequest"),
            QStringLiteral("com.apple.itunes-client.syncSuspendRequest"),
            QStringLiteral("com.apple.itunes-client.syncResumeRequest"),
            QStringLiteral("com.apple.mobile.backup.domain_changed"),
            QStringLiteral("com.apple.LocalAuthentication.ui.presented"),
            QStringLiteral("com.apple.LocalAuthentication.ui.dismissed") }));
    // The backup never got as far as writing anything.
    EXPECT_TRUE(entries().isEmpty()) << entries().join(QLatin1Char(' ')).toStdString();
}

// The info run starts with its error and doesn't announce the directory. The backup run after it
// must announce it again, so the quiet setting may not survive in the engine's state.
TEST_F(EnginePhoneTest, QuietModeOfOneRunDoesNotCarryOver)
{
    harness.phone().refuseService(QLatin1String(Services::backup), QStringLiteral("ServiceProhibited"));
    EngineRun run = runEngine({ "info", directory() });
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output.rfind("ERROR: Could not start service com.apple.mobilebackup2: ", 0), 0u) << run.output;

    run = runEngine({ "backup", directory() });
    EXPECT_EQ(run.output.rfind("Backup directory is \"", 0), 0u) << run.output;
}

TEST_F(EnginePhoneTest, RestoreNeedsAStoredBackupBeforeItTalksToThePhone)
{
    EngineRun run = runEngine({ "restore", directory() });
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output,
        "ERROR: Backup directory \"" + directory() + "\" is invalid. No Info.plist found for UDID " + udid() + ".\n");

    // A backup is looked for in a folder named after the phone's UDID, directly below DIRECTORY.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QString::fromStdString(udid())));
    QFile info(folder.filePath(QString::fromStdString(udid()) + QStringLiteral("/Info.plist")));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    info.close();
    run = runEngine({ "restore", directory() });
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output,
        "ERROR: Backup directory \"" + directory() + "\" is invalid. No Manifest.plist found for UDID " + udid()
            + ".\n");
    // The phone was attached during both runs, so an empty list shows that the local files are
    // checked before a session is opened.
    EXPECT_TRUE(harness.phone().received(QLatin1String(Services::lockdown)).isEmpty())
        << "no lockdown request before the stored backup is checked";
}

// Neither "-i" nor a password is given, so the engine has no way to get one and must fail instead
// of waiting for input.
TEST_F(EnginePhoneTest, PasswordChangeWithoutPasswordsFailsInNonInteractiveMode)
{
    unsetenv("BACKUP_PASSWORD");
    unsetenv("BACKUP_PASSWORD_NEW");
    const EngineRun run = runEngine({ "encryption", "on" });
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output,
        "ERROR: Can't get password input in non-interactive mode. Either pass password(s) on the command line, or "
        "enable interactive mode with -i or --interactive.\n");
}

// A phone that reports a name which isn't a UDID. It has 26 characters, well between the 8 and 65
// that the grammar cases refuse as too short and too long, so its letters are what is wrong with
// it.
class EngineOddPhoneTest : public EnginePhoneTest
{
protected:
    EngineOddPhoneTest()
        : EnginePhoneTest(defaultProfile(QStringLiteral("NOT-A-UDID-BUT-LONG-ENOUGH")))
    {
    }
};

// Without "-u" the UDID comes from the phone and not from the checked command line. It would name
// the backup's folder, so it has to be checked before anything is created.
TEST_F(EngineOddPhoneTest, APhoneUdidThatIsNoFolderNameEndsTheRun)
{
    const EngineRun run = runEngine({ "backup", directory() });
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output, "ERROR: The device reported an invalid UDID.\n");
    EXPECT_TRUE(entries().isEmpty());
}

} // namespace
