// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/LightPreviewModel.h"
#include "Previews/LightPreviewRules.h"
#include "Slowness.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo;
namespace Rules = Qivo::LightPreviewRules;

namespace {

// A model whose picture ratio is known at once, in a container of the size.
struct Card
{
    // Reader and container are set before the file, so the ratio and the first layout use the
    // test's values. The constructor returns once the model reports the given ratio; with no ratio
    // given, a model that already reports none needs no wait.
    explicit Card(const char *file, std::optional<double> aspect, QSizeF container = { 1600, 1000 })
    {
        // Ignores the path, so the answer does not depend on a file existing under /cache.
        model.setAspectReader([aspect](const QString &) { return aspect; });
        model.setContainerSize(container);
        QSignalSpy layout(&model, &LightPreviewModel::layoutChanged);
        model.setFileUrl(QUrl::fromLocalFile(QStringLiteral("/cache/") + QString::fromLatin1(file)));
        // The ratio itself is tested before each wait: wait() only notices signals emitted while
        // it runs, and a layout change by itself does not prove that the ratio has arrived.
        while (model.aspectRatio() != aspect) {
            // The wait is bounded so that a lost signal fails the test instead of hanging it.
            // ADD_FAILURE is used because the fatal assertions return from the function, which a
            // constructor does not allow.
            if (!layout.wait(QivoTest::boundMs(5000))) {
                ADD_FAILURE() << "the picture ratio never arrived";
                break;
            }
        }
    }
    LightPreviewModel model;
};

} // namespace

// Checks the unzoomed card size first, then how far a zoom may enlarge it before the container
// stops it.
TEST(LightPreviewRules, TheBaseCardFollowsThePictureWithinItsBounds)
{
    // In a 1200 x 800 container the picture is fitted into 500 x 400: 4:3 fills the width (500 x
    // 375), 3:4 fills the height (300 x 400). The minimum sides come afterwards and may break the
    // ratio: 0.1 would be 40 wide and becomes 260, 10 would be 50 high and becomes 220.
    const struct
    {
        const char *name;
        QSizeF container;
        std::optional<double> aspect;
        QSizeF base;
    } cases[] = {
        { "4:3 photo in 1200 x 800", { 1200, 800 }, 4.0 / 3, { 500, 375 } },
        { "no ratio", { 1200, 800 }, std::nullopt, { 460, 320 } },
        { "portrait photo", { 1200, 800 }, 0.75, { 300, 400 } },
        { "a tall strip is never narrower than 260", { 1200, 800 }, 0.1, { 260, 400 } },
        { "a wide strip is never lower than 220", { 1200, 800 }, 10, { 500, 220 } },
        { "a small window keeps the minimum card", { 300, 200 }, std::nullopt, { 320, 280 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QSizeF base = Rules::baseSize(c.container, c.aspect);
        EXPECT_NEAR(base.width(), c.base.width(), 1e-9);
        EXPECT_NEAR(base.height(), c.base.height(), 1e-9);
        // The limit stays at 1 or more even in the last row, where the 320 x 280 card is larger
        // than its 300 x 200 container, so limiting a zoom cannot shrink the base card.
        EXPECT_GE(Rules::fitLimit(c.container, base), 1.0);
    }
    // Here the height is what stops the zoom: 704 / 375 is about 1.877, at which the width is only
    // about 938.7 of 1200. The requested 1.9 is therefore cut to 1.877 on both sides, which keeps
    // the ratio.
    const QSizeF container(1200, 800);
    const QSizeF base = Rules::baseSize(container, 4.0 / 3);
    EXPECT_NEAR(Rules::fitLimit(container, base), 704.0 / 375, 1e-9);
    const QSizeF largest = Rules::cardSize(container, 4.0 / 3, 1.9);
    EXPECT_NEAR(largest.width(), 500 * 704.0 / 375, 1e-9);
    EXPECT_NEAR(largest.height(), 704, 1e-9);
}

TEST(LightPreviewRules, GestureFactors)
{
    // Small gestures give a factor of one plus or minus a share: a pinch of 0.1 gives 1.1, and 42
    // wheel points give 1.1 or 0.9. Larger ones are held at 1.38 and 0.72 for a pinch and at 1.22
    // and 0.78 for the wheel, so one event cannot make the card jump. The last two rows give
    // points, not factors; one notch of 120 becomes 42 points and so zooms by 1.1.
    const struct
    {
        const char *name;
        double factor;
        double expected;
    } cases[] = {
        { "pinch 0.5", Rules::magnifyFactor(0.5), 1.38 },
        { "pinch -0.5", Rules::magnifyFactor(-0.5), 0.72 },
        { "pinch 0.1", Rules::magnifyFactor(0.1), 1.1 },
        { "wheel 42", Rules::scrollZoomFactor(42), 1.1 },
        { "wheel 92.4", Rules::scrollZoomFactor(92.4), 1.22 },
        { "wheel 500", Rules::scrollZoomFactor(500), 1.22 },
        { "wheel -92.4", Rules::scrollZoomFactor(-92.4), 0.78 },
        { "wheel -500", Rules::scrollZoomFactor(-500), 0.78 },
        { "wheel -42", Rules::scrollZoomFactor(-42), 0.9 },
        { "a mouse notch is 42 points", Rules::wheelPoints(0, 120), 42 },
        { "a precise delta wins", Rules::wheelPoints(7, 120), 7 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.factor, c.expected, 1e-9);
    }
}

TEST(LightPreviewModel, ZoomStepsSmartMagnifyAndTheCap)
{
    // The default container is roomy enough that the fixed ceiling of 1.9 ends the zoom here, not
    // the space around the card.
    Card card("IMG_0001.JPG", 4.0 / 3);
    auto &model = card.model;
    ASSERT_TRUE(model.isZoomable());
    // Steps add 0.35 instead of multiplying: 1.0, 1.35, 1.7, then 2.05 is cut to 1.9, and a
    // further step changes nothing.
    const QList<double> in { 1.35, 1.7, 1.9, 1.9 };
    for (double expected : in) {
        model.zoomIn();
        EXPECT_NEAR(model.zoomScale(), expected, 1e-9);
        EXPECT_TRUE(model.zoomAnimated());
    }
    // Stepping down starts from the capped 1.9, so it passes 1.55 and 1.2 rather than the values
    // met on the way up. The next step would give 0.85 and stops at 1.0.
    const QList<double> out { 1.55, 1.2, 1.0, 1.0 };
    for (double expected : out) {
        model.zoomOut();
        EXPECT_NEAR(model.zoomScale(), expected, 1e-9);
    }
    // Smart magnify is a toggle: from the unzoomed card it goes to 1.7, and from there back to
    // 1.0.
    model.smartMagnify();
    EXPECT_NEAR(model.zoomScale(), 1.7, 1e-9);
    model.smartMagnify();
    EXPECT_NEAR(model.zoomScale(), 1.0, 1e-9);

    // A pinch multiplies the current scale, here 1.0 by the capped factor 1.38, and clears the
    // animated flag that the steps had set.
    model.magnify(0.5);
    EXPECT_NEAR(model.zoomScale(), 1.38, 1e-9);
    EXPECT_FALSE(model.zoomAnimated());
    // Factors build on one another: 1.38 times 1.1 gives 1.518.
    model.commandScroll(42);
    EXPECT_NEAR(model.zoomScale(), 1.38 * 1.1, 1e-9);
    model.zoomReset();
    EXPECT_NEAR(model.zoomScale(), 1.0, 1e-9);
}

TEST(LightPreviewModel, TheCardStaysInsideASmallWindow)
{
    Card card("photo.png", 4.0 / 3, { 1200, 800 });
    auto &model = card.model;
    EXPECT_NEAR(model.cardWidth(), 500, 1e-9);
    EXPECT_NEAR(model.cardHeight(), 375, 1e-9);
    // The steps reach 1.35 and 1.7, then the third is stopped at 704 / 375, about 1.877, just
    // below the usual ceiling of 1.9. The fourth shows that the scale rests there.
    for (int i = 0; i < 4; ++i)
        model.zoomIn();
    EXPECT_NEAR(model.zoomScale(), 704.0 / 375, 1e-9);
    EXPECT_NEAR(model.cardHeight(), 704, 1e-9);
    // The expected width is 500 * 704 / 375 written with seven decimals, hence the wider
    // tolerance.
    EXPECT_NEAR(model.cardWidth(), 938.6666666, 1e-6);
}

TEST(LightPreviewModel, AnotherFileStartsUnzoomedAtOnce)
{
    Card card("a.jpg", 1.5);
    auto &model = card.model;
    model.zoomIn();
    // Without a real zoom beforehand the reset checked below would prove nothing.
    ASSERT_GT(model.zoomScale(), 1.0);
    // The checks follow with no wait, so the zoom has to be reset inside setFileUrl and not when
    // the new picture's ratio arrives. The animated flag left by zoomIn must be cleared too, or
    // the reset would count as an animated step.
    model.setFileUrl(QUrl::fromLocalFile(QStringLiteral("/cache/b.heic")));
    EXPECT_EQ(model.zoomScale(), 1.0);
    EXPECT_FALSE(model.zoomAnimated());
}

TEST(LightPreviewModel, KeysByKindOfFile)
{
    using Action = LightPreviewModel::KeyAction;
    const auto ctrl = Qt::ControlModifier;
    const auto keypad = Qt::KeypadModifier;
    // Each row gives the action for a picture and for a movie. Closing is the same for both, while
    // zoom keys are left unhandled on a movie. The same key can depend on its modifiers: W closes
    // only with Ctrl, and Insert resets the zoom only with the keypad modifier, which is how
    // keypad 0 arrives when Num Lock is off.
    const struct
    {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        Action onPicture;
        Action onMovie;
    } cases[] = {
        { "Escape", Qt::Key_Escape, {}, Action::Close, Action::Close },
        { "Shift+Escape", Qt::Key_Escape, Qt::ShiftModifier, Action::Close, Action::Close },
        { "Ctrl+W", Qt::Key_W, ctrl, Action::Close, Action::Close },
        { "Ctrl+Shift+W", Qt::Key_W, ctrl | Qt::ShiftModifier, Action::Close, Action::Close },
        { "plain W", Qt::Key_W, {}, Action::NotHandled, Action::NotHandled },
        { "=", Qt::Key_Equal, {}, Action::ZoomIn, Action::NotHandled },
        { "Shift+= gives +", Qt::Key_Plus, Qt::ShiftModifier, Action::ZoomIn, Action::NotHandled },
        { "Ctrl+=", Qt::Key_Equal, ctrl, Action::ZoomIn, Action::NotHandled },
        { "-", Qt::Key_Minus, {}, Action::ZoomOut, Action::NotHandled },
        { "Ctrl+-", Qt::Key_Minus, ctrl, Action::ZoomOut, Action::NotHandled },
        { "0", Qt::Key_0, {}, Action::ZoomReset, Action::NotHandled },
        { "Ctrl+0", Qt::Key_0, ctrl, Action::ZoomReset, Action::NotHandled },
        { "keypad +", Qt::Key_Plus, keypad, Action::ZoomIn, Action::NotHandled },
        { "keypad -", Qt::Key_Minus, keypad, Action::ZoomOut, Action::NotHandled },
        { "keypad 0", Qt::Key_0, keypad, Action::ZoomReset, Action::NotHandled },
        { "keypad 0 with Num Lock off", Qt::Key_Insert, keypad, Action::ZoomReset, Action::NotHandled },
        { "Insert is no zoom key", Qt::Key_Insert, {}, Action::NotHandled, Action::NotHandled },
        { "an arrow", Qt::Key_Right, {}, Action::NotHandled, Action::NotHandled },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument says whether the file can be zoomed; the mapping needs no model
        // object.
        EXPECT_EQ(LightPreviewModel::keyAction(c.key, c.modifiers, true), c.onPicture);
        EXPECT_EQ(LightPreviewModel::keyAction(c.key, c.modifiers, false), c.onMovie);
    }
}

TEST(LightPreviewModel, AMovieNeitherZoomsNorTakesZoomKeysButCloses)
{
    // With no ratio the card takes the fixed 460 x 320 size checked below.
    Card card("clip.mov", std::nullopt);
    auto &model = card.model;
    QSignalSpy closed(&model, &LightPreviewModel::closeRequested);
    EXPECT_FALSE(model.isZoomable());
    EXPECT_EQ(model.contentVerticalInset(), 44);
    EXPECT_EQ(model.contentHorizontalInset(), 12);
    EXPECT_EQ(model.cardWidth(), 460);
    EXPECT_EQ(model.cardHeight(), 320);
    // Returning false leaves the key to whoever handles it next.
    EXPECT_FALSE(model.handleKey(Qt::Key_Plus, Qt::NoModifier));
    EXPECT_TRUE(model.wheel(Qt::ControlModifier, 0, 240)); // swallowed…
    EXPECT_EQ(model.zoomScale(), 1.0); // …and nothing zooms
    EXPECT_FALSE(model.wheel(Qt::NoModifier, 0, 240)); // scrolls what lies below
    // A direct call is ignored as well, so the zoom is barred in the model itself and not just in
    // its key and wheel handling.
    model.zoomIn();
    EXPECT_EQ(model.zoomScale(), 1.0);
    EXPECT_TRUE(model.handleKey(Qt::Key_Escape, Qt::NoModifier));
    EXPECT_TRUE(model.handleKey(Qt::Key_W, Qt::ControlModifier));
    // One request for each of the two closing keys; the refused zoom key and the wheel turns
    // before them asked for none.
    EXPECT_EQ(closed.count(), 2);
}

TEST(LightPreviewModel, WheelTurnsByKindOfFile)
{
    // A plain wheel turn belongs to the zoom on a photo but to the scrolling content of a PDF,
    // where Ctrl is needed to zoom. A turn that is not consumed must leave the scale at 1.0.
    const struct
    {
        const char *name;
        const char *file;
        Qt::KeyboardModifiers modifiers;
        bool consumed;
        double zoom;
    } cases[] = {
        { "plain wheel zooms a photo", "p.jpg", {}, true, 1.1 },
        { "Ctrl wheel zooms a photo", "p.jpg", Qt::ControlModifier, true, 1.1 },
        { "Shift wheel passes on a photo", "p.jpg", Qt::ShiftModifier, false, 1.0 },
        { "plain wheel scrolls a PDF", "doc.pdf", {}, false, 1.0 },
        { "Ctrl wheel zooms a PDF", "doc.pdf", Qt::ControlModifier, true, 1.1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new card for each row starts again at scale 1.0. No ratio is given, so the photo and
        // the PDF are zoomable because of the kind of file, not because a ratio is known.
        Card card(c.file, std::nullopt);
        // The 42 is a precise delta and is taken as points directly, which gives the factor 1.1.
        EXPECT_EQ(card.model.wheel(int(c.modifiers), 42, 0), c.consumed);
        EXPECT_NEAR(card.model.zoomScale(), c.zoom, 1e-9);
    }
}

TEST(LightPreviewModel, SizeTextAndRevealing)
{
    LightPreviewModel model;
    // Sizes use decimal units: 532000 bytes are 532 KB, where units of 1024 would give about 520.
    // Larger sizes keep one rounded decimal, so 2.35 GB reads as 2.4 GB.
    model.setSize(532000);
    EXPECT_EQ(model.sizeText(), QStringLiteral("532 KB"));
    model.setSize(2350000000);
    EXPECT_EQ(model.sizeText(), QStringLiteral("2.4 GB"));
    QStringList revealed;
    // Stands in for the file manager and records what it is asked to show.
    model.setRevealer([&](const QString &path) { revealed.append(path); });
    model.setAspectReader([](const QString &) { return std::nullopt; });
    // The space in the folder name checks that the revealer receives a plain local path, not a
    // percent-encoded URL.
    model.setFileUrl(QUrl::fromLocalFile(QStringLiteral("/cache/Media Previews/1/IMG_1.HEIC")));
    model.reveal();
    EXPECT_EQ(revealed, QStringList { QStringLiteral("/cache/Media Previews/1/IMG_1.HEIC") });
}
