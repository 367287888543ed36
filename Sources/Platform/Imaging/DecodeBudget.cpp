// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/DecodeBudget.h"

#include <QSemaphore>

#include <algorithm>
#include <utility>

namespace Qivo::Imaging {

namespace {

// Pixels are counted in whole units of a megapixel, taken from a semaphore and carried by a Lease
// that gives the same number back when it ends. Decodes below the large threshold get a lease of
// zero units and never touch the semaphore. A Lease keeps a plain pointer to its budget, so the
// budget must outlive it.
constexpr qint64 unitPixels = 1'000'000;

} // namespace

std::optional<QString> beyondPixelBudget(QSize size)
{
    // Widened before multiplying: 65536 x 65536 would overflow an int.
    if (qint64(size.width()) * size.height() <= pixelBudget)
        return std::nullopt;
    return QStringLiteral("%1x%2 pixels, beyond the %3 megapixels one picture may take")
        .arg(size.width())
        .arg(size.height())
        .arg(pixelBudget / 1'000'000);
}

struct DecodeBudget::Impl
{
    explicit Impl(int units)
        : capacity(units)
        , free(units)
    {
    }
    const int capacity;
    QSemaphore free;
};

DecodeBudget::DecodeBudget(qint64 pixelsInFlight)
    : d(std::make_unique<Impl>(int(std::max<qint64>(1, (pixelsInFlight + unitPixels - 1) / unitPixels))))
{
}

DecodeBudget::~DecodeBudget() = default;

int DecodeBudget::unitsFor(qint64 pixels) const
{
    if (pixels < largeDecodePixels)
        return 0;
    // Rounds up, so 16,000,001 pixels take 17 units. The cap at capacity matters: acquiring more
    // than the semaphore ever holds would wait forever.
    return int(std::min<qint64>(d->capacity, (pixels + unitPixels - 1) / unitPixels));
}

DecodeBudget::Lease DecodeBudget::take(qint64 pixels)
{
    const int units = unitsFor(pixels);
    if (units > 0)
        d->free.acquire(units);
    return Lease(this, units);
}

std::optional<DecodeBudget::Lease> DecodeBudget::tryTake(qint64 pixels)
{
    const int units = unitsFor(pixels);
    if (units > 0 && !d->free.tryAcquire(units))
        return std::nullopt;
    return Lease(this, units);
}

int DecodeBudget::availableMegapixels() const
{
    return d->free.available();
}

DecodeBudget &DecodeBudget::shared()
{
    // Two pictures of 80 megapixels give 160 units.
    static DecodeBudget budget(2 * pixelBudget);
    return budget;
}

DecodeBudget::Lease::Lease(DecodeBudget *budget, int units)
    : m_budget(units > 0 ? budget : nullptr)
    , m_units(units)
{
}

// The source is left with no budget, so its destructor releases nothing and the units go back
// once.
DecodeBudget::Lease::Lease(Lease &&other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr))
    , m_units(std::exchange(other.m_units, 0))
{
}

DecodeBudget::Lease &DecodeBudget::Lease::operator=(Lease &&other) noexcept
{
    if (this != &other) {
        // The units already held go back before the new ones replace them, or they would be lost
        // to the budget.
        if (m_budget)
            m_budget->d->free.release(m_units);
        m_budget = std::exchange(other.m_budget, nullptr);
        m_units = std::exchange(other.m_units, 0);
    }
    return *this;
}

DecodeBudget::Lease::~Lease()
{
    if (m_budget)
        m_budget->d->free.release(m_units);
}

} // namespace Qivo::Imaging
