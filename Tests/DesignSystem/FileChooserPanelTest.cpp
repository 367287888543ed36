// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageCatcher.h"
#include "Platform/FileChooser/FallbackFileChooser.h"
#include "Platform/FileChooser/FolderBrowserModel.h"
#include "Platform/Text/Localized.h"
#include "ViewHarness.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "Eventually.h"

using namespace Qivo;
using QivoTest::MessageCatcher;
using QivoTest::ViewHarness;

namespace {

using Kind = FileChoiceRequest::Kind;

// Our own chooser over a folder tree made for the test, in a window the size
// of the application's, driven by synthesised pointer and key events.
class FileChooserPanel : public ::testing::Test
{
protected:
    // Builds the folder tree first, then the panel on the chooser, then shows its window. Later
    // steps depend on earlier ones: the window comes from the rendered panel, and the browser
    // model from the panel's children. Each step is asserted, since the tests use these pointers
    // without checking them again.
    void SetUp() override
    {
        ASSERT_TRUE(tree.isValid());
        QDir root(tree.path());
        for (const char *folder : { "Empty", "Photos", "Photos/Trip" })
            ASSERT_TRUE(root.mkpath(QString::fromLatin1(folder)));
        for (const char *file :
            { "Photos/a.jpg", "Photos/b.jpg", "Photos/c.jpg", "Photos/notes.txt", "Photos/.hidden.jpg" }) {
            // The files are empty; only their names matter. The text file is there for the filter
            // to drop, the dotted one to stay hidden. Each is closed as f leaves its scope.
            QFile f(root.filePath(QString::fromLatin1(file)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        panel = qobject_cast<QQuickItem *>(harness.create(QStringLiteral("Qivo.DesignSystem"),
            QStringLiteral("FileChooserPanel"), { { QStringLiteral("chooser"), QVariant::fromValue(&chooser) } }));
        ASSERT_NE(panel, nullptr) << harness.warnings().join(u'\n').toStdString();
        harness.render(panel, QSize(1000, 700));
        // An item has no window until it is placed in one, so this is read after rendering.
        window = panel->window();
        window->show();
        // Key events reach the focused item only in an active window.
        window->requestActivate();
        ViewHarness::settle();
        browser = panel->findChild<FolderBrowserModel *>();
        ASSERT_NE(browser, nullptr);
        // Stays attached for the whole test and watches the model's signals and indexes through
        // each listing that follows.
        tester = std::make_unique<QAbstractItemModelTester>(browser);
    }

    QString path(const char *relative) const { return QDir(tree.path()).filePath(QString::fromLatin1(relative)); }

    // Opens a request and returns once its folder is listed. The last outcome is cleared first, so
    // answered and chosen speak only of this request. A test that needs the outcome of the request
    // being replaced must call the chooser directly.
    void ask(Kind kind, const QString &start, QStringList filters = {}, QString name = {})
    {
        answered = false;
        chosen.reset();
        chooser.ask({ kind, QStringLiteral("Pick something"), {}, start, filters, name }, &receiver,
            [this](const std::optional<QStringList> &paths) {
                answered = true;
                chosen = paths;
            });
        // No events are processed between asking and this check: the panel has to be visible as
        // soon as ask returns.
        ASSERT_TRUE(panel->isVisible());
        waitForListing();
    }
    // Listing finishes some time after the folder changes. Tests call this after each step that
    // opens another folder, because rows and selection mean nothing before then; settling
    // afterwards lets the view catch up with the model.
    void waitForListing()
    {
        ASSERT_TRUE(QivoTest::eventually([this] { return !browser->loading(); }, 10000));
        ViewHarness::settle();
    }
    // Delegates are the list's visual children only: the walk goes through
    // the item tree, not the object tree.
    static QQuickItem *find(QQuickItem *under, const QString &name)
    {
        // Depth first, the starting item included; the first match wins and null means there is
        // none.
        if (under->objectName() == name)
            return under;
        for (QQuickItem *child : under->childItems()) {
            if (QQuickItem *found = find(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem *item(const QString &name) const { return find(panel, name); }
    // Pointer events take window coordinates, so the middle of the item is mapped out of its own
    // system.
    QPoint centre(QQuickItem *target) const
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }
    void click(const QString &name, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Looked up anew for each click, since the list may have replaced its row items after the
        // last change.
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseClick(window, Qt::LeftButton, modifiers, centre(target));
        ViewHarness::settle();
    }
    void doubleClick(const QString &name)
    {
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, centre(target));
        ViewHarness::settle();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window, k, modifiers);
        ViewHarness::settle();
    }
    // Reads names from the model and not from drawn rows, so rows scrolled out of view would count
    // too.
    QStringList rows() const
    {
        QStringList names;
        for (int row = 0; row < browser->rowCount(); ++row)
            names << browser->data(browser->index(row), FolderBrowserModel::NameRole).toString();
        return names;
    }

    QTemporaryDir tree;
    ViewHarness harness;
    FallbackFileChooser chooser;
    QObject receiver;
    // These three point to objects reached through the harness; the fixture does not delete them.
    QQuickItem *panel = nullptr;
    QQuickWindow *window = nullptr;
    FolderBrowserModel *browser = nullptr;
    // Declared after the harness, so it is destroyed while the model it watches still exists.
    std::unique_ptr<QAbstractItemModelTester> tester;
    // Kept apart from chosen because a cancelled request and one still open both leave chosen
    // empty.
    bool answered = false;
    std::optional<QStringList> chosen;
};

} // namespace

TEST_F(FileChooserPanel, AFolderChooserChoosesTheEmptyFolderItOpened)
{
    MessageCatcher messages;
    EXPECT_FALSE(panel->isVisible());
    ask(Kind::Folder, tree.path());
    // Folders only, in name order.
    EXPECT_EQ(rows(), (QStringList { QStringLiteral("Empty"), QStringLiteral("Photos") }));
    // No row is selected yet: in a folder chooser the open folder itself is the choice.
    EXPECT_TRUE(item(QStringLiteral("fileChooserAccept"))->isEnabled());

    doubleClick(QStringLiteral("fileChooserRow_Empty"));
    waitForListing();
    // The double click opened the row instead of choosing it; the request is still open.
    EXPECT_EQ(browser->folder(), path("Empty"));
    EXPECT_TRUE(item(QStringLiteral("fileChooserEmpty"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("fileChooserAccept"))->isEnabled()) << "an empty folder can be chosen";
    const QImage picture = window->grabWindow();
    picture.save(QDir(QStringLiteral(QT_TESTCASE_BUILDDIR)).filePath(QStringLiteral("file-chooser-empty-folder.png")));
    click(QStringLiteral("fileChooserAccept"));
    EXPECT_TRUE(answered);
    // Comparing an optional with a list is true only when it holds a value and that value is
    // equal, so a cancelled request fails here too.
    EXPECT_EQ(chosen, QStringList { path("Empty") });
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(u'\n').toStdString();
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

// A folder of files alone, where a folder is chosen, shows no rows: the
// panel says that it holds no folders, not that it is empty; a folder that
// is empty still says so, and one that cannot be read says that.
TEST_F(FileChooserPanel, AFolderOfFilesSaysItHoldsNoFolders)
{
    // Made in this test and not in SetUp, because other tests expect just Empty and Photos at the
    // top of the tree.
    ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("Scans")));
    QFile scan(path("Scans/page1.pdf"));
    ASSERT_TRUE(scan.open(QIODevice::WriteOnly));
    scan.close();
    ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("Locked")));
    // Leaves the owner write permission alone, so listing the folder is refused to an ordinary
    // user.
    ASSERT_TRUE(QFile::setPermissions(path("Locked"), QFileDevice::WriteOwner));
    const bool lockedIsUnreadable = !QDir(path("Locked")).isReadable(); // root reads it anyway
    const struct
    {
        const char *folder;
        Kind kind;
        QString shown;
    } cases[] = {
        { "Scans", Kind::Folder, QStringLiteral("This folder holds no folders.") },
        { "Empty", Kind::Folder, QStringLiteral("This folder is empty.") },
        { "Empty", Kind::File, QStringLiteral("This folder is empty.") },
        { "Locked", Kind::Folder,
            lockedIsUnreadable ? QStringLiteral("This folder cannot be read.")
                               : QStringLiteral("This folder is empty.") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        ask(c.kind, path(c.folder));
        EXPECT_EQ(browser->folder(), path(c.folder));
        QQuickItem *empty = item(QStringLiteral("fileChooserEmpty"));
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->isVisible());
        EXPECT_EQ(empty->property("text").toString(), c.shown);
        if (QByteArray(c.folder) == "Scans")
            window->grabWindow().save(
                QDir(QStringLiteral(QT_TESTCASE_BUILDDIR)).filePath(QStringLiteral("file-chooser-no-folders.png")));
        // Closes the request, so that the next case opens the panel from its hidden state.
        key(Qt::Key_Escape);
    }
    // Given back before the temporary tree is removed, as deleting a folder tree has to list each
    // folder in it.
    QFile::setPermissions(path("Locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

TEST_F(FileChooserPanel, TheKeyboardMovesOpensGoesUpAndChoosesAFolder)
{
    ask(Kind::Folder, path("Photos"));
    EXPECT_EQ(rows(), QStringList { QStringLiteral("Trip") });
    // Backspace goes up; Down highlights the first folder, Down again the next.
    key(Qt::Key_Backspace);
    waitForListing();
    EXPECT_EQ(browser->folder(), QDir::cleanPath(tree.path()));
    key(Qt::Key_Down);
    // Empty is highlighted first, Photos second, so the Right key that follows must open Photos.
    key(Qt::Key_Down);
    // Right opens the highlighted folder, Left comes back.
    key(Qt::Key_Right);
    waitForListing();
    EXPECT_EQ(browser->folder(), path("Photos"));
    key(Qt::Key_Left);
    waitForListing();
    // One Down lands on Empty, so coming back starts without a highlight. Had Photos stayed
    // highlighted from before, Enter could not give Empty below.
    key(Qt::Key_Down);
    // Enter chooses the highlighted subfolder.
    key(Qt::Key_Return);
    EXPECT_TRUE(answered);
    EXPECT_EQ(chosen, QStringList { path("Empty") });
}

TEST_F(FileChooserPanel, SeveralFilesAreChosenWithTheModifiersAndTheFilterHidesTheRest)
{
    ask(Kind::Files, path("Photos"), { QStringLiteral("Pictures (*.jpg *.png)") });
    // The folder stays to open; the text file and the hidden file are left out.
    EXPECT_EQ(rows(),
        (QStringList {
            QStringLiteral("Trip"), QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg") }));
    // Unlike a folder chooser, a file chooser has nothing to accept until a file is selected.
    EXPECT_FALSE(item(QStringLiteral("fileChooserAccept"))->isEnabled());
    click(QStringLiteral("fileChooserRow_a.jpg"));
    // Control adds to the selection: a.jpg and c.jpg, without b.jpg between them.
    click(QStringLiteral("fileChooserRow_c.jpg"), Qt::ControlModifier);
    EXPECT_EQ(browser->selectionCount(), 2);
    // A click on a folder's row among files selects nothing to choose.
    click(QStringLiteral("fileChooserRow_Trip"), Qt::ControlModifier);
    EXPECT_EQ(browser->selectionCount(), 2);
    // Control on a selected row takes it out, leaving c.jpg. The two Shift clicks then end with
    // the run from a.jpg to c.jpg, which brings in b.jpg although it was never clicked: three
    // files.
    click(QStringLiteral("fileChooserRow_a.jpg"), Qt::ControlModifier);
    click(QStringLiteral("fileChooserRow_a.jpg"), Qt::ShiftModifier);
    click(QStringLiteral("fileChooserRow_c.jpg"), Qt::ShiftModifier);
    EXPECT_EQ(browser->selectionCount(), 3);
    click(QStringLiteral("fileChooserAccept"));
    // Paths come back in the order of the rows.
    EXPECT_EQ(chosen, (QStringList { path("Photos/a.jpg"), path("Photos/b.jpg"), path("Photos/c.jpg") }));
}

TEST_F(FileChooserPanel, FilesAndFoldersAreChosenTogether)
{
    ask(Kind::FilesAndFolders, path("Photos"));
    // With no filter the text file is listed, but the hidden file is still left out.
    EXPECT_EQ(rows(),
        (QStringList { QStringLiteral("Trip"), QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
            QStringLiteral("c.jpg"), QStringLiteral("notes.txt") }));
    // Down highlights the folder, Shift+Down runs on to the first file; a
    // plain Down selects the next alone, Space takes it out and back in.
    key(Qt::Key_Down);
    // The selection is now Trip and a.jpg.
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(browser->selectionCount(), 2);
    // The next two presses move to b.jpg and then c.jpg, each dropping what was selected before,
    // so one row is left. Space then toggles that row, 1 to 0 to 1.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(browser->selectionCount(), 1);
    key(Qt::Key_Space);
    EXPECT_EQ(browser->selectionCount(), 0);
    key(Qt::Key_Space);
    EXPECT_EQ(browser->selectionCount(), 1);
    click(QStringLiteral("fileChooserRow_Trip"), Qt::ControlModifier);
    click(QStringLiteral("fileChooserRow_notes.txt"), Qt::ControlModifier);
    click(QStringLiteral("fileChooserAccept"));
    // c.jpg was selected first and Trip after it, yet Trip leads: the result follows the rows, not
    // the order of selecting.
    EXPECT_EQ(chosen, (QStringList { path("Photos/Trip"), path("Photos/c.jpg"), path("Photos/notes.txt") }));
}

TEST_F(FileChooserPanel, EscapeAndCancelChooseNothingAndANewRequestReplacesTheOpenOne)
{
    ask(Kind::Folder, tree.path());
    key(Qt::Key_Escape);
    EXPECT_TRUE(answered);
    // An answer without a value is how the callback learns of a cancel.
    EXPECT_FALSE(chosen.has_value());
    EXPECT_FALSE(panel->isVisible());

    ask(Kind::Files, path("Photos"));
    click(QStringLiteral("fileChooserRow_a.jpg"));
    // A file is selected at this point; Cancel must drop it and not hand it over.
    click(QStringLiteral("fileChooserCancel"));
    EXPECT_TRUE(answered);
    EXPECT_FALSE(chosen.has_value());

    // A second request cancels the open one and starts afresh where it asks.
    ask(Kind::Files, path("Photos"));
    bool firstCancelled = false;
    // Goes to the chooser directly because the ask helper would clear answered and chosen, the
    // very values that show what became of the first request. The second callback does nothing, so
    // they can only have been set by the first.
    chooser.ask({ Kind::Folder, {}, {}, path("Empty"), {}, {} }, &receiver, [](const std::optional<QStringList> &) {});
    // Read before any events are processed: the first request must have been answered by the time
    // ask returns.
    firstCancelled = answered && !chosen;
    EXPECT_TRUE(firstCancelled);
    waitForListing();
    EXPECT_EQ(browser->folder(), path("Empty"));
    EXPECT_EQ(browser->selectionCount(), 0);
    // Ends the second request, so none is open when the fixture is taken down.
    chooser.cancel();
}

TEST_F(FileChooserPanel, SavingTakesTheTypedNameWithTheFilterExtension)
{
    ask(Kind::SaveFile, path("Empty"), { QStringLiteral("PNG (*.png)") }, QStringLiteral("Office.png"));
    EXPECT_TRUE(item(QStringLiteral("fileChooserName"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("fileChooserAccept"))->isEnabled());
    // The name field has the focus: Backspace edits it, it does not go up.
    for (int i = 0; i < 10; ++i)
        key(Qt::Key_Backspace);
    // "Office.png" has ten characters, so ten presses empty the field. Had the list taken the
    // keys, the folder would have moved up from Empty.
    EXPECT_EQ(browser->folder(), path("Empty"));
    // Without a name there is nothing to save to.
    EXPECT_FALSE(item(QStringLiteral("fileChooserAccept"))->isEnabled());
    for (const char c : QByteArrayLiteral("Details"))
        QTest::keyClick(window, c);
    key(Qt::Key_Return);
    // "Details" was typed without an extension; ".png" comes from the filter.
    EXPECT_EQ(chosen, QStringList { path("Empty/Details.png") });
}

TEST_F(FileChooserPanel, AFolderChooserMakesANewFolderAndChoosesIt)
{
    // Catches the warning that the refused name logs, so that it can be counted.
    MessageCatcher messages;
    ask(Kind::Folder, path("Photos"));
    click(QStringLiteral("fileChooserNewFolder"));
    QQuickItem *name = item(QStringLiteral("fileChooserNewFolderName"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->isVisible());
    // The proposed name is selected: typing replaces it. A name taken
    // already is refused, and said so.
    for (const char c : QByteArrayLiteral("Trip"))
        QTest::keyClick(window, c);
    key(Qt::Key_Return);
    // Trip exists already in Photos, so the request stays open with the notice showing and one
    // warning in the log.
    EXPECT_TRUE(item(QStringLiteral("fileChooserFolderFailed"))->isVisible());
    EXPECT_EQ(messages.warnings().size(), 1);
    // The refused name stays in the field for correcting; four presses remove the four letters of
    // "Trip".
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    for (const char c : QByteArrayLiteral("Exports"))
        QTest::keyClick(window, c);
    key(Qt::Key_Return);
    waitForListing();
    EXPECT_TRUE(QDir(path("Photos/Exports")).exists());
    // The notice goes once a folder has been made.
    EXPECT_FALSE(item(QStringLiteral("fileChooserFolderFailed"))->isVisible());
    EXPECT_EQ(rows(), (QStringList { QStringLiteral("Exports"), QStringLiteral("Trip") }));
    // The new folder is selected without a click. That is why Accept returns Exports and not
    // Photos, the folder being shown.
    EXPECT_EQ(browser->selectionCount(), 1);
    click(QStringLiteral("fileChooserAccept"));
    EXPECT_EQ(chosen, QStringList { path("Photos/Exports") });
}

TEST_F(FileChooserPanel, SavingOverAFileThatIsThereAsksASecondPressFirst)
{
    ask(Kind::SaveFile, path("Photos"), { QStringLiteral("Pictures (*.jpg)") }, QStringLiteral("a.jpg"));
    // The first press on an existing name only raises the question; the request stays open.
    key(Qt::Key_Return);
    EXPECT_FALSE(answered);
    QQuickItem *notice = item(QStringLiteral("fileChooserReplacing"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->property("text").toString(), localized(u"chooser.replaceExisting", QStringLiteral("a.jpg")));
    // Another name clears the question.
    QTest::keyClick(window, 'b');
    EXPECT_FALSE(notice->isVisible());
    // Takes the b out again, so the name is a.jpg once more. The earlier press no longer counts
    // after the edit: Return has to ask anew, and the request is still unanswered.
    key(Qt::Key_Backspace);
    key(Qt::Key_Return);
    EXPECT_FALSE(answered);
    // The confirming press need not be the same control: Return asked, and the button completes
    // it.
    click(QStringLiteral("fileChooserAccept"));
    EXPECT_TRUE(answered);
    EXPECT_EQ(chosen, QStringList { path("Photos/a.jpg") });
}
