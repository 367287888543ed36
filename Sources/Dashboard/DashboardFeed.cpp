// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/DashboardFeed.h"

#include "Dashboard/DashboardModel.h"
#include "Device/DeviceCoordinator.h"

namespace Qivo {

// Each lambda copies one group of values from the coordinator as it stands at that moment, not
// from signal arguments. The same lambdas can therefore serve the signals and the first fill at
// the end.
void followCoordinator(DashboardModel &model, DeviceCoordinator &coordinator)
{
    DashboardModel *target = &model;
    DeviceCoordinator *source = &coordinator;
    auto state = [target, source] { target->setDeviceState(source->state()); };
    // Four signals share this one; the model's setters drop values that have not changed, so
    // copying all of them each time announces nothing extra.
    auto phones = [target, source] {
        target->setPhones(source->phones());
        target->setSwitchingTo(source->switchingTo());
        target->setConnectingPhone(source->connectingPhone());
        const auto &unopened = source->unopenedPhone();
        target->setUnopenedPhone(
            unopened ? std::optional(unopened->phone) : std::nullopt, unopened ? unopened->error : DeviceError {});
    };
    // A phone being opened takes precedence over the last one seen. With neither, the model gets
    // no info and a null picture.
    auto remembered = [target, source] {
        const auto &phone = source->openingPhone() ? source->openingPhone() : source->lastPhone();
        target->setRememberedPhone(
            phone ? std::optional(phone->info) : std::nullopt, phone ? phone->picture : QImage());
    };
    // A missing picture is passed on as a null image.
    auto pictures = [target, source] {
        target->setScreenImages(
            source->lastScreenshot().value_or(QImage()), source->screenPicture().value_or(QImage()));
    };
    auto home = [target, source] { target->setHomeScreen(source->homeScreen()); };
    auto cable = [target, source] { target->setCableLink(source->cableLink()); };
    auto photos = [target, source] { target->setPhotoUsageGaveUp(source->photoUsageGaveUp()); };
    // Only Answering counts as running; any other state of the service reads as not running.
    auto service = [target, source] {
        target->setPhoneServiceRunning(source->phoneService() == DeviceCoordinator::PhoneService::Answering);
    };

    // The model is the context object of each connection, so the raw pointers captured by the
    // lambdas are not used after it is destroyed. State is connected before phones, so on
    // stateChanged the model has the new state when the phones arrive.
    QObject::connect(source, &DeviceCoordinator::stateChanged, target, state);
    QObject::connect(source, &DeviceCoordinator::stateChanged, target, phones);
    for (auto signal : { &DeviceCoordinator::phonesChanged, &DeviceCoordinator::switchingToChanged,
             &DeviceCoordinator::connectingPhoneChanged, &DeviceCoordinator::unopenedPhoneChanged })
        QObject::connect(source, signal, target, phones);
    QObject::connect(source, &DeviceCoordinator::lastPhoneChanged, target, remembered);
    QObject::connect(source, &DeviceCoordinator::openingPhoneChanged, target, remembered);
    QObject::connect(source, &DeviceCoordinator::lastScreenshotChanged, target, pictures);
    QObject::connect(source, &DeviceCoordinator::screenPictureChanged, target, pictures);
    QObject::connect(source, &DeviceCoordinator::homeScreenChanged, target, home);
    QObject::connect(source, &DeviceCoordinator::cableLinkChanged, target, cable);
    QObject::connect(source, &DeviceCoordinator::photoUsageGaveUpChanged, target, photos);
    QObject::connect(source, &DeviceCoordinator::phoneServiceChanged, target, service);
    // Signals tell only of later changes, so each group is applied once now. State goes first here
    // as well.
    for (const auto &apply : { std::function<void()>(state), std::function<void()>(phones),
             std::function<void()>(remembered), std::function<void()>(pictures), std::function<void()>(home),
             std::function<void()>(cable), std::function<void()>(photos), std::function<void()>(service) })
        apply();
}

} // namespace Qivo
