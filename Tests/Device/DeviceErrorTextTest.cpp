// SPDX-License-Identifier: GPL-3.0-or-later
// The one table of failure causes under the pages' own texts, read in the
// test's interface language (German): every kind has a sentence of its own
// from the table, and a page's text keeps the cause only where the kind
// tells more than that something failed.
#include "Device/DeviceErrorText.h"
#include "DeviceServices/PropertyListBridge.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qivo;
using Kind = DeviceError::Kind;

namespace {

// Every kind there is; Failed is the enumeration's last case.
QList<Kind> everyKind()
{
    QList<Kind> kinds;
    for (int kind = int(Kind::NoDevice); kind <= int(Kind::Failed); ++kind)
        kinds << Kind(kind);
    return kinds;
}

} // namespace

TEST(DeviceErrorText, EveryKindHasItsSentenceUnderThePagesText)
{
    const QString page = QStringLiteral("Der Bericht konnte nicht gelesen werden.");
    QSet<QString> sentences;
    for (const Kind kind : everyKind()) {
        SCOPED_TRACE(describe(kind).toStdString());
        const QString sentence = userText(kind);
        EXPECT_FALSE(sentence.startsWith(QStringLiteral("device.error."))) << "a text of the table, not its key";
        sentences << sentence;
        const QString shown = failureText(page, deviceError(kind, QStringLiteral("step"), QStringLiteral("detail")));
        if (kind == Kind::Failed || kind == Kind::InvalidArgument) {
            EXPECT_EQ(shown, page) << "nothing more to say than the page's own text";
        } else {
            EXPECT_EQ(shown, page + u' ' + sentence);
            EXPECT_FALSE(shown.contains(QStringLiteral("detail"))) << "the service's words stay in the log";
        }
    }
    // Our own malformed call reads as any other failure.
    EXPECT_EQ(sentences.size(), everyKind().size() - 1);
}

// A reply the property-list gate refused says what about it could not be
// read, under the page's text; a malformed one, and any other kind with a
// fault, keeps its kind's sentence.
TEST(DeviceErrorText, ARefusedReplyNamesWhatCouldNotBeRead)
{
    const QString page = QStringLiteral("Der Bericht konnte nicht gelesen werden.");
    const QString plain = userText(Kind::InvalidReply);
    QSet<QString> sentences { plain };
    for (const PlistFault fault :
        { PlistFault::TooDeep, PlistFault::TooLarge, PlistFault::NotUtf8, PlistFault::HoldsNul }) {
        SCOPED_TRACE(int(fault));
        DeviceError error = deviceError(Kind::InvalidReply, QStringLiteral("GetValue"));
        error.fault = fault;
        const QString sentence = userText(error);
        EXPECT_FALSE(sentence.startsWith(QStringLiteral("device.error."))) << "a text of the table, not its key";
        sentences << sentence;
        EXPECT_EQ(failureText(page, error), page + u' ' + sentence);
        EXPECT_TRUE(describe(error).endsWith(describe(fault))) << "the log line names it too";
    }
    EXPECT_EQ(sentences.size(), 5) << "a sentence of its own for each cause";
    DeviceError malformed = deviceError(Kind::InvalidReply, QStringLiteral("GetValue"));
    malformed.fault = PlistFault::Malformed;
    EXPECT_EQ(userText(malformed), plain);
    DeviceError lost = deviceError(Kind::ConnectionLost, QStringLiteral("GetValue"));
    lost.fault = PlistFault::TooDeep;
    EXPECT_EQ(userText(lost), userText(Kind::ConnectionLost));
}
