// SPDX-License-Identifier: GPL-3.0-or-later
// Every page of the window, once it has come in and its phone's answers are
// in, draws nothing: a frame is drawn only for what changes. An animation
// that still runs (on a hidden item, say) or an item that marks itself
// changed at every frame has the window draw at the screen's rate for as
// long as the page is shown. Time is the test's own animation clock; each
// of its frames is offered to the window, which draws it only when
// something asked for one.
#include "MediaWindowPhoneTest.h"
#include "SteppedAnimations.h"

#include "App/AppState.h"
#include "Apps/Model/AppsViewModel.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"
#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/PhotoLibrary.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace Qivo;
using QivoTest::SteppedAnimations;

namespace {

const VirtualPhone::CameraRoll &rollOf(int moments)
{
    static const VirtualPhone::CameraRoll empty = [] {
        VirtualPhone::CameraRollOptions options;
        options.moments = 0;
        return VirtualPhone::makeCameraRoll(options);
    }();
    static const VirtualPhone::CameraRoll full = [] {
        VirtualPhone::CameraRollOptions options;
        options.seed = 7;
        options.moments = 60;
        options.perFolder = 40;
        return VirtualPhone::makeCameraRoll(options);
    }();
    return moments == 0 ? empty : full;
}

// What animates under `root` now: each running animation, by where it lies.
QStringList runningAnimations(QObject *root)
{
    QStringList found;
    for (QObject *object : root->findChildren<QObject *>()) {
        if (!object->inherits("QQuickAbstractAnimation") || !object->property("running").toBool())
            continue;
        QStringList chain;
        for (QObject *at = object; at && chain.size() < 5; at = at->parent())
            chain << QString::fromLatin1(at->metaObject()->className()).section(u'_', 0, 0) + u'"' + at->objectName()
                    + u'"';
        found << chain.join(QStringLiteral(" < "));
    }
    return found;
}

// A spinner a person sees turning: the one thing that may draw at rest,
// and only while what it stands for is loading.
bool showsSpinner(QQuickItem *item)
{
    if (!item->isVisible() || item->opacity() <= 0)
        return false;
    const QByteArray type = item->metaObject()->className();
    if ((type.contains("BusyIndicator") && item->property("running").toBool())
        || (type.startsWith("ShimmerText") && item->property("animated").toBool()))
        return true;
    const QList<QQuickItem *> children = item->childItems();
    return std::any_of(children.begin(), children.end(), showsSpinner);
}

class PageRest : public QivoTest::MediaWindowPhoneTest
{
public:
    explicit PageRest(int moments)
        : MediaWindowPhoneTest(VirtualPhone::cameraRollAndLibraryProfile(rollOf(moments)), rollOf(moments))
    {
    }

    void SetUp() override
    {
        MediaWindowPhoneTest::SetUp();
        ASSERT_NE(view, nullptr);
        // As a user has it: every fade and slide runs.
        QQmlExpression(qmlContext(view), view, QStringLiteral("DesignTokens.reduceMotion = false")).evaluate();
        window.resize(1280, 820);
        view->setParentItem(window.contentItem());
        view->setSize(QSizeF(1280, 820));
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window, [this] { ++frames; }, Qt::DirectConnection);
        window.show();
    }
    void TearDown() override
    {
        view->setParentItem(nullptr);
        window.hide();
        MediaWindowPhoneTest::TearDown();
    }

    // The window is offered a frame: it draws one only if something asked.
    void offerFrame()
    {
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window, &request);
    }

    // Something a page shows is still on its way: the only time a spinner
    // may turn. A scan that still says it runs once its catalogue is in is
    // no such thing.
    bool loading()
    {
        MediaScanner &scanner = *media().scanner();
        return (scanner.isScanning() && !scanner.isCatalogComplete()) || media().duplicates()->phase().isRunning()
            || made.state->apps()->phase().isRunning() || made.state->apps()->isReadingSizes();
    }

    // The phone's answers the pages wait on are in.
    void waitForAnswers()
    {
        waitFor([&] {
            return media().scanner()->isCatalogComplete() && !media().phase().isRunning()
                && !media().library().albumsPhase().isRunning() && !media().scanner()->hasThumbnailWork();
        });
    }

    // Shows every page in turn and checks that, once it has come in, it
    // draws nothing over two seconds more.
    void expectEveryPageAtRest(const char *phone)
    {
        // The media tab first, which reads the phone's catalogue and library.
        plugInPhone(AppState::Tab::Media);
        waitForAnswers();
        SteppedAnimations animations;
        const auto offer = [this] { offerFrame(); };
        for (const AppState::Tab tab : { AppState::Tab::Dashboard, AppState::Tab::Clean, AppState::Tab::Media,
                 AppState::Tab::Apps, AppState::Tab::Transfer, AppState::Tab::Media, AppState::Tab::Dashboard }) {
            SCOPED_TRACE(std::string(phone) + ", tab " + std::to_string(int(tab)));
            made.state->setSelectedTab(tab);
            frames = 0;
            animations.run(1000, offer);
            EXPECT_GT(frames, 0) << "the page came in over frames of its own";
            waitForAnswers();
            animations.run(1000, offer);
            frames = 0;
            animations.run(2000, offer);
            if (showsSpinner(view)) {
                EXPECT_TRUE(loading()) << "a spinner turns with nothing on its way";
                continue;
            }
            const QStringList running = runningAnimations(view);
            EXPECT_EQ(frames, 0) << "frames at rest; animating: " << running.join(u'\n').toStdString();
            EXPECT_TRUE(running.isEmpty()) << running.join(u'\n').toStdString();
        }
        EXPECT_TRUE(warnings().isEmpty()) << warnings().toStdString();
    }

    QQuickWindow window;
    int frames = 0;
};

class PageRestEmptyPhone : public PageRest
{
public:
    PageRestEmptyPhone()
        : PageRest(0)
    {
    }
};

class PageRestFullPhone : public PageRest
{
public:
    PageRestFullPhone()
        : PageRest(60)
    {
    }
};

} // namespace

TEST_F(PageRestEmptyPhone, EveryPageDrawsNothingOnceItHasComeIn)
{
    expectEveryPageAtRest("no photos");
    ASSERT_TRUE(media().scanner()->items().isEmpty());
}

TEST_F(PageRestFullPhone, EveryPageDrawsNothingOnceItHasComeIn)
{
    expectEveryPageAtRest("a camera roll");
    ASSERT_FALSE(media().scanner()->items().isEmpty());
}
