// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/ActionIntercept.h"

#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"

#include <QCoreApplication>
#include <QTimer>

namespace Qivo::DesignSystem {

QString trimmedDialogText(const QString &text)
{
    return text.trimmed();
}

// Blank lines vanish: "a\n\nb" gives two paragraphs, an empty message none.
QStringList messageParagraphs(const QString &message)
{
    return message.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Each check applies only when the request asks for that input, so a plain confirmation is enabled
// unless its own predicate refuses. A missing predicate counts as consent.
bool isPrimaryEnabled(const ActionInterceptRequest &request, const DialogInput &input)
{
    if (request.isPrimaryEnabled && !request.isPrimaryEnabled())
        return false;
    if (request.textPrompt) {
        const QString trimmed = trimmedDialogText(input.text);
        // Unchanged text is no answer: with "Phone" as the initial text, typing " Phone " still
        // leaves the button disabled.
        if (trimmed.isEmpty() || trimmed == request.initialText)
            return false;
    }
    if (request.passwordPrompt) {
        if (input.password.isEmpty())
            return false;
        if (request.confirmsPassword && input.repeatedPassword != input.password)
            return false;
    }
    return true;
}

// Holds the warning back until the repeat is as long as the password: for "abcd", "ab" gives no
// warning yet, "abce" does.
bool showsPasswordMismatch(const QString &password, const QString &repeated)
{
    // Characters, not UTF-16 units: an emoji counts once.
    return !repeated.isEmpty() && repeated.toUcs4().size() >= password.toUcs4().size() && repeated != password;
}

// The callbacks are not exclusive; those that apply run in the order password, text, confirm.
void runPrimaryAnswer(const ActionInterceptRequest &request, const QString &password, const QString &trimmedText)
{
    // Delivery may come some time after the click, so the request is checked again here and a
    // stale one is cancelled instead.
    if (request.isStillCurrent && !request.isStillCurrent()) {
        runCancel(request);
        return;
    }
    if (request.passwordPrompt && request.onPassword)
        request.onPassword(password);
    if (request.textPrompt && request.onText)
        request.onText(trimmedText);
    if (request.onConfirm)
        request.onConfirm();
}

void runCancel(const ActionInterceptRequest &request)
{
    if (request.onCancel)
        request.onCancel();
}

// The request must not be null, as the body reads it at once. An empty deliver selects the delayed
// one with its default timer.
ActionInterceptForm::ActionInterceptForm(std::shared_ptr<const ActionInterceptRequest> request,
    std::function<void()> onClose, Deliver deliver, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_onClose(std::move(onClose))
    , m_deliver(deliver ? std::move(deliver) : delayedDelivery({}))
{
    m_input.text = m_request->initialText;
}

ActionInterceptForm::Deliver ActionInterceptForm::delayedDelivery(Scheduler schedule)
{
    if (!schedule) {
        schedule = [](int ms, std::function<void()> step) {
            // The timer is tied to the application object rather than the form, so the answer
            // still runs after the form is deleted.
            QTimer::singleShot(ms, QCoreApplication::instance(), std::move(step));
        };
    }
    return [schedule](std::function<void()> answer, std::function<void()>) {
        schedule(dialogAnswerDelayMs, std::move(answer));
    };
}

QStringList ActionInterceptForm::itemTitles() const
{
    QStringList titles;
    for (const auto &item : m_request->items)
        titles.append(item.title);
    return titles;
}

QStringList ActionInterceptForm::itemValues() const
{
    QStringList values;
    for (const auto &item : m_request->items)
        values.append(item.value);
    return values;
}

QString ActionInterceptForm::passwordAgainPrompt() const
{
    return Qivo::localized(u"common.passwordAgain");
}

QString ActionInterceptForm::mismatchText() const
{
    return Qivo::localized(u"common.passwordMismatch");
}

void ActionInterceptForm::setText(const QString &text)
{
    setIfChanged(this, m_input.text, text, &ActionInterceptForm::inputChanged);
}

void ActionInterceptForm::setPassword(const QString &password)
{
    setIfChanged(this, m_input.password, password, &ActionInterceptForm::inputChanged);
}

void ActionInterceptForm::setRepeatedPassword(const QString &repeated)
{
    setIfChanged(this, m_input.repeatedPassword, repeated, &ActionInterceptForm::inputChanged);
}

// Turns false after the first answer, which makes a second click do nothing.
bool ActionInterceptForm::primaryEnabled() const
{
    return hasPrimary() && !m_answered && isPrimaryEnabled(*m_request, m_input);
}

void ActionInterceptForm::answerPrimary()
{
    if (!primaryEnabled())
        return;
    // Everything the answer needs is copied before finish(), which may delete this form. No member
    // may be touched after that call, and the shared pointer keeps the request alive until
    // delivery.
    auto request = m_request;
    const QString password = m_input.password;
    const QString text = trimmedDialogText(m_input.text);
    const Deliver deliver = m_deliver;
    finish();
    if (deliver) {
        deliver([request, password, text] { runPrimaryAnswer(*request, password, text); },
            [request] { runCancel(*request); });
    }
}

// Needs no valid input, only that no answer was given yet. Both functions handed over cancel, so
// the outcome is the same whichever one the deliverer runs.
void ActionInterceptForm::answerSecondary()
{
    if (m_answered)
        return;
    auto request = m_request;
    const Deliver deliver = m_deliver;
    finish();
    if (deliver)
        deliver([request] { runCancel(*request); }, [request] { runCancel(*request); });
}

// The flag is set before the signals, so a listener that reads primaryEnabled sees it false. The
// close function is copied to a local so that it outlives the form it may delete.
void ActionInterceptForm::finish()
{
    m_answered = true;
    Q_EMIT answeredChanged();
    Q_EMIT inputChanged();
    // The host may delete this form while closing it: call last.
    if (auto close = m_onClose)
        close();
}

} // namespace Qivo::DesignSystem

#include "moc_ActionIntercept.cpp"
