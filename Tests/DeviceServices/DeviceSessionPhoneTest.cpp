// The lockdown sessions every operation starts, through libimobiledevice
// against the virtual phone: the TLS version they settle on, the library
// handle they share, and a phone that stops answering mid-handshake.
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/FileConduit.h"
#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/SpringboardReader.h"

#include "PhoneTest.h"
#include "PrintTo.h"
#include "Slowness.h"

#include <openssl/ssl.h>

#include <future>

using namespace Qivo;
namespace Services = VirtualPhone::Services;

namespace {

class DeviceSessionPhoneTest : public QivoTest::PhoneTest
{
protected:
    // A lockdown session and AFC on it, through one handle.
    std::optional<DeviceError> openAfc()
    {
        auto device = DeviceHandle::open(udid());
        if (!device)
            return device.error();
        auto lockdown = LockdownSession::start(*device, Phone::Label::files);
        if (!lockdown)
            return lockdown.error();
        auto afc = startService<afc_client_t>(*device, *lockdown, Phone::Service::afc);
        if (!afc)
            return afc.error();
        return std::nullopt;
    }

    // Every handshake of the service settled on TLS 1.2 or later.
    void expectModernTls(const char *service, qsizetype atLeast)
    {
        EXPECT_TRUE(phone().waitForTlsHandshakes(QLatin1String(service), int(atLeast)));
        const QList<VirtualPhone::TlsHandshake> handshakes = phone().tlsHandshakes(QLatin1String(service));
        for (const VirtualPhone::TlsHandshake &handshake : handshakes) {
            EXPECT_GE(handshake.negotiated, TLS1_2_VERSION)
                << service << ": offered 0x" << std::hex << handshake.offered << ", settled on 0x"
                << handshake.negotiated;
        }
    }

    struct StartBound
    {
        explicit StartBound(std::chrono::milliseconds bound)
            : previous(LockdownSession::setSessionStartBound(bound))
        {
        }
        ~StartBound() { LockdownSession::setSessionStartBound(previous); }
        std::chrono::milliseconds previous;
    };
};

} // namespace

// The phone refuses anything older, so a session that fell back would fail;
// the record shows what each one settled on.
TEST_F(DeviceSessionPhoneTest, EverySessionSettlesOnTls12OrLater)
{
    phone().serveOverTls(QLatin1String(Services::afc));
    // The first session teaches the handle the phone's version; the later
    // ones start on that handle without the question.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::optional<DeviceError> failed = openAfc();
        ASSERT_FALSE(failed) << describe(*failed).toStdString();
    }
    EXPECT_EQ(phone().commands(QLatin1String(Services::lockdown)).count(QStringLiteral("StartSession")), 3);
    // The operations' own sessions, one after the other.
    const auto listing
        = FileConduit::listDirectory(udid(), TransferSource::media(), QStringLiteral("/DCIM/100APPLE")).result();
    EXPECT_FALSE(listing.error.has_value());
    EXPECT_EQ(listing.items.size(), 4);
    EXPECT_TRUE(SpringboardReader::readHomeScreen(udid(), 4).has_value());
    expectModernTls(Services::lockdown, 5);
    expectModernTls(Services::afc, 4);
}

TEST_F(DeviceSessionPhoneTest, AHandleIsSharedOnlyWithinOneAttachment)
{
    ASSERT_FALSE(openAfc());
    auto first = DeviceHandle::open(udid());
    auto second = DeviceHandle::open(udid());
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->get(), second->get());

    // Plugged in again, the phone has another device id: a handle of its
    // own, whose first session asks the version again.
    phone().detach();
    ASSERT_TRUE(phone().attach());
    auto replugged = DeviceHandle::open(udid());
    ASSERT_TRUE(replugged);
    EXPECT_NE(replugged->get(), first->get());
    phone().clearReceived();
    ASSERT_FALSE(openAfc());
    ASSERT_FALSE(openAfc());
    const QStringList sent = phone().commands(QLatin1String(Services::lockdown));
    EXPECT_EQ(sent.count(QStringLiteral("StartSession")), 2);
    EXPECT_EQ(sent.count(QStringLiteral("GetValue")), 1) << sent.join(u' ').toStdString();
    expectModernTls(Services::lockdown, 2);

    // A restarted daemon lists it again too.
    ASSERT_TRUE(harness.daemon().restart());
    phone().clearReceived();
    ASSERT_FALSE(openAfc());
    EXPECT_EQ(phone().commands(QLatin1String(Services::lockdown)).count(QStringLiteral("GetValue")), 1);
}

// A phone that answers StartSession and then never its side of the TLS
// handshake, without closing: the start fails as a timeout once its bound
// runs out, on a handle's first session and on a later one, and the phone
// is reached again once it answers.
TEST_F(DeviceSessionPhoneTest, APhoneThatStallsMidHandshakeFailsTheStartAsTimeout)
{
    for (const bool later : { false, true }) {
        SCOPED_TRACE(later ? "a later session" : "a handle's first session");
        if (later) {
            ASSERT_FALSE(openAfc());
        }
        phone().clearReceived();
        phone().stallTlsHandshake(QLatin1String(Services::lockdown));
        // Short for the stalled start only: a healthy one on a busy machine
        // keeps the whole bound.
        std::optional<StartBound> bound(std::in_place, std::chrono::milliseconds(200));
        auto started = std::async(std::launch::async, [&]() -> std::optional<DeviceError> {
            auto device = DeviceHandle::open(udid());
            if (!device)
                return device.error();
            auto lockdown = LockdownSession::start(*device, Phone::Label::app);
            if (!lockdown)
                return lockdown.error();
            return std::nullopt;
        });
        if (started.wait_for(std::chrono::milliseconds(QivoTest::boundMs(60000))) != std::future_status::ready) {
            // Free the waiting start before failing.
            phone().detach();
            started.wait();
            FAIL() << "the session start waited past every bound";
        }
        const std::optional<DeviceError> error = started.get();
        bound.reset();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, DeviceError::Kind::Timeout) << describe(*error).toStdString();
        for (const VirtualPhone::TlsHandshake &handshake : phone().tlsHandshakes(QLatin1String(Services::lockdown)))
            EXPECT_EQ(handshake.negotiated, 0) << "no stalled handshake may complete";

        phone().unstallTlsHandshake(QLatin1String(Services::lockdown));
        EXPECT_FALSE(openAfc());
    }
}

// A service whose start asks for TLS runs the handshake inside its client's
// creation: a phone that stalls there fails the start as a timeout once the
// bound runs out, and the service is reached again once it answers, over
// TLS 1.2 or later.
TEST_F(DeviceSessionPhoneTest, AServiceThatStallsMidHandshakeFailsTheStartAsTimeout)
{
    phone().serveOverTls(QLatin1String(Services::springboard));
    auto device = DeviceHandle::open(udid());
    ASSERT_TRUE(device);
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    ASSERT_TRUE(lockdown) << describe(lockdown.error()).toStdString();
    phone().clearReceived();
    phone().stallTlsHandshake(QLatin1String(Services::springboard));
    std::optional<StartBound> bound(std::in_place, std::chrono::milliseconds(200));
    auto started = std::async(std::launch::async, [&]() -> std::optional<DeviceError> {
        auto client = startService<sbservices_client_t>(*device, *lockdown, Phone::Service::springboard);
        if (!client)
            return client.error();
        return std::nullopt;
    });
    if (started.wait_for(std::chrono::milliseconds(QivoTest::boundMs(60000))) != std::future_status::ready) {
        phone().detach();
        started.wait();
        FAIL() << "the service start waited past every bound";
    }
    const std::optional<DeviceError> error = started.get();
    bound.reset();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, DeviceError::Kind::Timeout) << describe(*error).toStdString();

    // The phone's side of the stalled handshake ends once it answers again,
    // on a connection already shut.
    phone().unstallTlsHandshake(QLatin1String(Services::springboard));
    EXPECT_TRUE(phone().waitForTlsHandshakes(QLatin1String(Services::springboard), 1));
    for (const VirtualPhone::TlsHandshake &handshake : phone().tlsHandshakes(QLatin1String(Services::springboard)))
        EXPECT_EQ(handshake.negotiated, 0) << "no stalled handshake may complete";
    phone().clearReceived();
    auto again = startService<sbservices_client_t>(*device, *lockdown, Phone::Service::springboard);
    ASSERT_TRUE(again) << describe(again.error()).toStdString();
    EXPECT_TRUE(SpringboardReader::readHomeScreen(udid(), 4).has_value());
    expectModernTls(Services::springboard, 2);
}
