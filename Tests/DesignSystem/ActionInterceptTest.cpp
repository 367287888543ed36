// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/ActionIntercept.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo::DesignSystem;

namespace {

// Checks the rules of a prompt dialog without drawing one: when the primary button is enabled,
// when the mismatch line shows, how a message splits, and in what order an answer is delivered.
// The first tests feed tables of requests and inputs, built by the two helpers here, to plain
// functions. The later ones drive the form itself, with callbacks that log to a list and a
// scheduler that only stores the delayed step. The test runs that step by hand, so no timer or
// event loop is involved and the moment between closing and answering can be examined.
ActionInterceptRequest prompt(bool password, bool confirms, bool text, QString initial = {})
{
    ActionInterceptRequest request;
    request.title = QStringLiteral("Title");
    request.primaryTitle = QStringLiteral("OK");
    request.secondaryTitle = QStringLiteral("Cancel");
    // A prompt that is not wanted keeps its default value; the table rows rely on that to mean
    // that the field is not asked for.
    if (password)
        request.passwordPrompt = QStringLiteral("Password");
    request.confirmsPassword = confirms;
    if (text)
        request.textPrompt = QStringLiteral("Name");
    request.initialText = initial;
    return request;
}

// Password and repetition default to empty, so a table row spells out only the fields its case is
// about.
DialogInput in(const char *text, const char *password = "", const char *repeated = "")
{
    return { QString::fromUtf8(text), QString::fromUtf8(password), QString::fromUtf8(repeated) };
}

} // namespace

TEST(ActionIntercept, PrimaryButtonRule)
{
    struct Case
    {
        const char *name;
        ActionInterceptRequest request;
        DialogInput input;
        bool enabled;
    };
    // Nothing in this request needs input, so only the caller's own callback can hold the button
    // back.
    auto refusing = prompt(false, false, false);
    refusing.isPrimaryEnabled = [] { return false; };
    // Text is compared trimmed: "Anna  " still equals the initial "Anna" and leaves the button
    // off, and "  \n" counts as empty. A repetition must match the password exactly, case
    // included. With several fields asked for, each has to be satisfied.
    const Case cases[] = {
        { "plain confirmation", prompt(false, false, false), in(""), true },
        { "caller refuses", refusing, in(""), false },
        { "text prefilled, unchanged", prompt(false, false, true, QStringLiteral("Anna")), in("Anna"), false },
        { "text with one more character", prompt(false, false, true, QStringLiteral("Anna")), in("Annas"), true },
        { "only spaces after the name", prompt(false, false, true, QStringLiteral("Anna")), in("Anna  "), false },
        { "text empty", prompt(false, false, true), in("  \n"), false },
        { "password typed", prompt(true, false, false), in("", " a "), true },
        { "password empty", prompt(true, false, false), in(""), false },
        { "repetition shorter", prompt(true, true, false), in("", "secret", "sec"), false },
        { "repetition differs", prompt(true, true, false), in("", "secret", "secreT"), false },
        { "repetition equal", prompt(true, true, false), in("", "secret", "secret"), true },
        { "text and password both needed", prompt(true, false, true), in("x"), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isPrimaryEnabled(c.request, c.input), c.enabled);
    }
}

// The line stays away while the repetition is shorter than the password, as the user may still be
// typing. For "secret", "sec" has 3 of 6 characters and is silent; "secreT" reaches 6 and differs,
// so it shows. Two empty strings have equal length but also equal content, so nothing shows.
TEST(ActionIntercept, MismatchLineShowsOnlyOnceTheRepetitionIsLongEnough)
{
    struct Case
    {
        const char *name;
        const char *password;
        const char *repeated;
        bool shows;
    };
    const Case cases[] = {
        { "shorter", "secret", "sec", false },
        { "same length, one differs", "secret", "secreT", true },
        { "identical", "secret", "secret", false },
        { "one longer", "secret", "secrets", true },
        { "empty repetition", "secret", "", false },
        { "empty both", "", "", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(showsPasswordMismatch(QString::fromUtf8(c.password), QString::fromUtf8(c.repeated)), c.shows);
    }
}

TEST(ActionIntercept, MessageSplitsIntoParagraphsAndDropsEmptyLines)
{
    // The text splits into "One", an empty piece and "Two", and the middle one is dropped. A null
    // string gives no paragraphs at all, not one empty paragraph.
    EXPECT_EQ(messageParagraphs(QStringLiteral("One\n\nTwo")),
        (QStringList { QStringLiteral("One"), QStringLiteral("Two") }));
    EXPECT_TRUE(messageParagraphs(QString()).isEmpty());
}

TEST(ActionIntercept, FormClosesFirstAndAnswersAfterTheDelay)
{
    // All callbacks, closing included, write to this one list, so it records their order relative
    // to each other.
    QStringList calls;
    auto request = std::make_shared<ActionInterceptRequest>(prompt(true, false, true, QStringLiteral("Old")));
    request->onPassword = [&](const QString &p) { calls << QStringLiteral("password:") + p; };
    request->onText = [&](const QString &t) { calls << QStringLiteral("text:") + t; };
    request->onConfirm = [&] { calls << QStringLiteral("confirm"); };
    request->onCancel = [&] { calls << QStringLiteral("cancel"); };

    // Holds each delay with its step instead of running it.
    QList<std::pair<int, std::function<void()>>> scheduled;
    ActionInterceptForm form(
        request, [&] { calls << QStringLiteral("close"); },
        ActionInterceptForm::delayedDelivery([&](int ms, std::function<void()> step) {
            scheduled.append({ ms, step });
        }));
    // The form starts from the request's initial text. The button is off for two reasons: the text
    // is unchanged and the password is empty.
    EXPECT_EQ(form.text(), QStringLiteral("Old"));
    EXPECT_FALSE(form.primaryEnabled());

    form.answerPrimary(); // disabled: nothing
    EXPECT_TRUE(calls.isEmpty());

    QSignalSpy inputSpy(&form, &ActionInterceptForm::inputChanged);
    form.setText(QStringLiteral("  New  "));
    form.setPassword(QStringLiteral(" pw "));
    EXPECT_EQ(inputSpy.count(), 2);
    EXPECT_TRUE(form.primaryEnabled());

    form.answerPrimary();
    // Closing happens inside answerPrimary itself; the callbacks wait in the scheduled step.
    EXPECT_EQ(calls, QStringList { QStringLiteral("close") });
    ASSERT_EQ(scheduled.size(), 1);
    EXPECT_EQ(scheduled[0].first, 270);
    form.answerSecondary(); // already answered: nothing more
    EXPECT_EQ(scheduled.size(), 1);

    // Text is handed over trimmed, "  New  " becoming "New", while the password keeps its spaces,
    // which may be part of it. The values arrive before confirm, so the confirm handler can use
    // them.
    scheduled[0].second();
    EXPECT_EQ(calls,
        (QStringList { QStringLiteral("close"), QStringLiteral("password: pw "), QStringLiteral("text:New"),
            QStringLiteral("confirm") }));
}

TEST(ActionIntercept, AnswerForAStaleSessionIsDroppedAndCancelled)
{
    bool current = true;
    QStringList calls;
    auto request = std::make_shared<ActionInterceptRequest>(prompt(false, false, false));
    request->onConfirm = [&] { calls << QStringLiteral("confirm"); };
    request->onCancel = [&] { calls << QStringLiteral("cancel"); };
    // Asked when the delayed step runs, not when the button is pressed: the value is still true at
    // the press and false by the time of delivery.
    request->isStillCurrent = [&] { return current; };

    std::function<void()> pending;
    ActionInterceptForm form(
        request, [] {}, ActionInterceptForm::delayedDelivery([&](int, std::function<void()> s) { pending = s; }));
    form.answerPrimary();
    current = false; // the phone changed during the delay
    pending();
    // The cancel callback runs in place of confirm, so the caller still gets an answer.
    EXPECT_EQ(calls, QStringList { QStringLiteral("cancel") });
}
