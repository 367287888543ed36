// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/PhotoScrollView.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// A 1100 x 900 point viewport on a 2x screen.
struct Viewer
{
    // With reduced motion on, a zoom takes effect at once and the tests can read the result
    // straight after the call. The test of the animation turns it off again.
    Viewer(QSizeF image, QSizeF pixels, double backingScale = 2)
    {
        view.setViewportSize({ 1100, 900 });
        view.setBackingScale(backingScale);
        view.setReduceMotion(true);
        view.setPhoto(QStringLiteral("photo-1"), image, pixels);
    }
    PhotoScrollView view;
};

} // namespace

TEST(PhotoScrollView, FitsWithoutBlowingUpPastTwoDevicePixelsPerPixel)
{
    // A photo is fitted to the viewport but not beyond two device pixels per photo pixel. At 2x,
    // 200 pixels may cover at most 200 points, while 4000 pixels leave the limit far above the
    // fitted 1100. The maximum zoom is 4, or more if that limit lies further out: 12000 pixels at
    // 1x allow 24000 points, or 24000 / 1100, about 21.8. A full size of zero removes the limit on
    // fitting.
    const struct
    {
        const char *name;
        QSizeF image;
        QSizeF pixels;
        double backingScale;
        QSizeF document;
        double maxMagnification;
    } cases[] = {
        { "a large photo decoded smaller", { 1000, 750 }, { 4000, 3000 }, 2, { 1100, 825 }, 4 },
        { "a small photo stays small", { 200, 150 }, { 200, 150 }, 2, { 200, 150 }, 4 },
        { "no window counts as 2x", { 200, 150 }, { 200, 150 }, 0, { 200, 150 }, 4 },
        { "unknown full size fits", { 200, 150 }, { 0, 0 }, 2, { 1100, 825 }, 4 },
        { "a huge photo may zoom further", { 1000, 750 }, { 12000, 9000 }, 1, { 1100, 825 }, 24000.0 / 1100 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Viewer viewer(c.image, c.pixels, c.backingScale);
        EXPECT_EQ(viewer.view.documentSize(), c.document);
        EXPECT_NEAR(viewer.view.maxMagnification(), c.maxMagnification, 1e-9);
        EXPECT_EQ(viewer.view.magnification(), 1.0);
        // Centred in the viewport.
        const QRectF photo = viewer.view.photoRect();
        EXPECT_NEAR(photo.center().x(), 550, 1e-9);
        EXPECT_NEAR(photo.center().y(), 450, 1e-9);
    }
}

TEST(PhotoScrollView, InsetsLeaveRoomAndAnAreaWithNoRoomChangesNothing)
{
    Viewer viewer({ 1000, 750 }, { 4000, 3000 });
    // The 72s narrow the width to 1100 - 144 = 956 and the 64s the height to 900 - 128 = 772. The
    // width decides, and 956 at 4:3 is 717 high.
    viewer.view.setFitInsets(64, 72, 64, 72);
    EXPECT_EQ(viewer.view.documentSize(), QSizeF(956, 717));
    // These insets add up to more than the viewport, 1000 of 900 high and 1200 of 1100 wide, so
    // the previous fit is kept.
    viewer.view.setFitInsets(500, 600, 500, 600);
    EXPECT_EQ(viewer.view.documentSize(), QSizeF(956, 717));
}

TEST(PhotoScrollView, WheelNotchesZoomAtThePointer)
{
    Viewer viewer({ 1000, 750 }, { 4000, 3000 });
    auto &view = viewer.view;
    QSignalSpy magnified(&view, &PhotoScrollView::magnified);
    const QPointF pointer(300, 200);
    // Taken before the zoom, to be compared with the point found there afterwards.
    const QPointF under = view.documentPoint(pointer);
    // One notch adds 8 percent. The photo is then 1188 wide and can scroll across, but at 891 of
    // 900 points high it stays centred.
    view.wheel(pointer, { 0, 120 }, {}, Qt::NoScrollPhase, false);
    EXPECT_NEAR(view.magnification(), 1.08, 1e-9);
    // The document point under the pointer stays under it across (the
    // photo is still lower than the view, so it stays centred down).
    EXPECT_NEAR(view.documentPoint(pointer).x(), under.x(), 1e-6);
    ASSERT_EQ(magnified.count(), 1);
    // The signal carries the fitted size, not the magnified one.
    EXPECT_EQ(magnified.at(0).at(1).toSizeF(), QSizeF(1100, 825));

    // Notches in one event are added up, not compounded: 20 times 0.08 gives the factor 2.6.
    view.wheel(pointer, { 0, 120 * 20 }, {}, Qt::NoScrollPhase, false);
    EXPECT_NEAR(view.magnification(), 1.08 * 2.6, 1e-9);
    // Seven notches down would give 0.44, which is held at 0.5.
    view.wheel(pointer, { 0, -120 * 7 }, {}, Qt::NoScrollPhase, false); // at most halves
    EXPECT_NEAR(view.magnification(), 1.08 * 2.6 * 0.5, 1e-9);
    // The inverted flag reverses the sign, so three notches up give 1 - 0.24 = 0.76.
    view.wheel(pointer, { 0, 120 * 3 }, {}, Qt::NoScrollPhase, true); // inverted: zooms out
    EXPECT_NEAR(view.magnification(), 1.08 * 2.6 * 0.5 * 0.76, 1e-9);
    // The comparison is exact because the zoom is set to the limit itself here.
    view.wheel(pointer, { 0, 120 * 1000 }, {}, Qt::NoScrollPhase, false);
    EXPECT_EQ(view.magnification(), view.maxMagnification());
}

TEST(PhotoScrollView, SettlingSnapsBackToFitJustAboveOne)
{
    Viewer viewer({ 1000, 750 }, { 4000, 3000 });
    auto &view = viewer.view;
    view.pinchStarted();
    // A pinch that ends barely above the fit was hardly meant as a zoom: 1.005 falls back to
    // exactly 1, and the photo is centred again although the pinch was near a corner.
    view.pinchUpdated(1.005, { 900, 100 });
    view.pinchFinished();
    EXPECT_EQ(view.magnification(), 1.0);
    EXPECT_NEAR(view.photoRect().center().x(), 550, 1e-9);
    EXPECT_EQ(view.cursorShape(), int(Qt::ArrowCursor));

    view.pinchStarted();
    // At 1.02 the zoom is kept, and the open hand shows that the photo can now be dragged.
    view.pinchUpdated(1.02, { 900, 100 });
    view.pinchFinished();
    EXPECT_NEAR(view.magnification(), 1.02, 1e-9);
    EXPECT_EQ(view.cursorShape(), int(Qt::OpenHandCursor));
}

TEST(PhotoScrollView, DoubleClickZoomsToTwoAndAHalfAndBack)
{
    Viewer viewer({ 1000, 750 }, { 4000, 3000 });
    auto &view = viewer.view;
    view.doubleClicked({ 550, 450 });
    EXPECT_NEAR(view.magnification(), 2.5, 1e-9);
    // Any zoom above the fit is undone by a double click, wherever it lands.
    view.doubleClicked({ 100, 100 });
    EXPECT_EQ(view.magnification(), 1.0);

    // With motion allowed, the class only announces the target and leaves its own magnification
    // alone.
    view.setReduceMotion(false);
    QSignalSpy animation(&view, &PhotoScrollView::animationRequested);
    view.doubleClicked({ 550, 450 });
    ASSERT_EQ(animation.count(), 1);
    EXPECT_NEAR(animation.at(0).at(0).toDouble(), 2.5, 1e-9);
    EXPECT_EQ(view.magnification(), 1.0); // the view's animation moves it
    // Plays the part of the animation: it feeds in the final value and then settles, as the view
    // has to do when its animation ends.
    view.setLiveMagnification(2.5);
    view.settleMagnification();
    EXPECT_NEAR(view.magnification(), 2.5, 1e-9);
}

TEST(PhotoScrollView, DragsPanOnlyWhenZoomedAndStayInsideThePhoto)
{
    Viewer viewer({ 1000, 750 }, { 4000, 3000 });
    auto &view = viewer.view;
    // At fit there is nothing to pan, so the press does not start a drag.
    view.pressed({ 500, 500 });
    EXPECT_FALSE(view.isDragging());

    view.setMagnification(2, view.documentCentre(), false);
    const QPointF origin = view.clipBounds().topLeft();
    view.pressed({ 500, 500 });
    EXPECT_EQ(view.cursorShape(), int(Qt::ClosedHandCursor));
    // The pointer moves 40 and 20 view points, which at magnification 2 are 20 and 10 document
    // points. The visible area moves the opposite way, so the photo follows the hand.
    view.dragged({ 540, 520 });
    EXPECT_NEAR(view.clipBounds().left(), origin.x() - 20, 1e-9);
    EXPECT_NEAR(view.clipBounds().top(), origin.y() - 10, 1e-9);
    // A drag far past the edge stops at the photo's top left corner.
    view.dragged({ 5000, 5000 });
    EXPECT_EQ(view.clipBounds().topLeft(), QPointF(0, 0));
    view.released();
    EXPECT_EQ(view.cursorShape(), int(Qt::OpenHandCursor));
    view.pressed({ 10, 10 });
    // Leaving the window must end the drag as well, since the release may not be reported.
    view.leftWindow();
    EXPECT_FALSE(view.isDragging());
}

TEST(PhotoScrollView, HorizontalSwipesAtFitStepOncePerGesture)
{
    // Horizontal movement adds up over a gesture and steps once it passes 60 points: 30 + 31 = 61
    // is enough, 30 + 30 is not. The first row goes on for another 90 points without a second
    // step.
    const struct
    {
        const char *name;
        QList<QPointF> deltas; // the first begins the gesture
        bool momentumAfter;
        QList<int> steps;
    } cases[] = {
        { "left swipe of 61 points steps forward once", { { -30, 0 }, { -31, 0 }, { -40, 0 }, { -50, 0 } }, false,
            { +1 } },
        { "right swipe of 61 steps back", { { 30, 5 }, { 31, 2 } }, true, { -1 } },
        { "60 points is not enough", { { -30, 0 }, { -30, 0 } }, true, {} },
        { "a mostly vertical movement never steps", { { -40, 80 }, { -40, 90 } }, false, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Viewer viewer({ 1000, 750 }, { 4000, 3000 });
        QSignalSpy steps(&viewer.view, &PhotoScrollView::stepRequested);
        for (qsizetype i = 0; i < c.deltas.size(); ++i) {
            // The angle delta is given as eight times the pixel delta, and only the first event
            // opens a new gesture.
            viewer.view.wheel(
                { 500, 400 }, c.deltas[i] * 8, c.deltas[i], i == 0 ? Qt::ScrollBegin : Qt::ScrollUpdate, false);
        }
        // The momentum alone is longer than the threshold, so a step here would show that the
        // glide after a swipe is being counted.
        if (c.momentumAfter)
            viewer.view.wheel({ 500, 400 }, { -800, 0 }, { -100, 0 }, Qt::ScrollMomentum, false);
        QList<int> seen;
        for (const auto &step : steps)
            seen.append(step.at(0).toInt());
        EXPECT_EQ(seen, c.steps);
        // Wheel turns without a phase zoom, but these swipes must not.
        EXPECT_EQ(viewer.view.magnification(), 1.0);
        EXPECT_NEAR(viewer.view.photoRect().center().x(), 550, 1e-9); // never scrolls at fit
    }
}

TEST(PhotoScrollView, ANewPhotoStartsFittedTheSamePhotoKeepsItsZoom)
{
    Viewer viewer({ 1000, 750 }, { 4000, 3000 });
    auto &view = viewer.view;
    view.setMagnification(3, { 200, 200 }, false);
    const QPointF centre = view.clipBounds().center();
    // A full decode replaces the smaller one: same photo, twice the pixels.
    view.setPhoto(QStringLiteral("photo-1"), { 2000, 1500 }, { 4000, 3000 });
    EXPECT_NEAR(view.magnification(), 3, 1e-9);
    EXPECT_EQ(view.documentSize(), QSizeF(1100, 825));
    EXPECT_NEAR(view.clipBounds().center().x(), centre.x(), 1e-6);

    // A new identifier resets the zoom. The height decides the fit here: 900 / 800 = 1.125, and
    // 600 * 1.125 = 675.
    view.setPhoto(QStringLiteral("photo-2"), { 600, 800 }, { 3000, 4000 });
    EXPECT_EQ(view.magnification(), 1.0);
    EXPECT_EQ(view.documentSize(), QSizeF(675, 900));
}

TEST(PhotoScrollView, TheControllerForgetsAViewThatIsGone)
{
    ZoomController controller;
    QSignalSpy changed(&controller, &ZoomController::viewChanged);
    auto view = std::make_unique<PhotoScrollView>();
    // The controller gets a plain pointer and does not own the view.
    controller.setView(view.get());
    EXPECT_EQ(controller.view(), view.get());
    view.reset();
    EXPECT_EQ(controller.view(), nullptr);
    // One change for setting the view and one for its destruction.
    EXPECT_EQ(changed.count(), 2);
}
