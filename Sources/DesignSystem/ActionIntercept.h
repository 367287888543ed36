// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/Scheduler.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo::DesignSystem {

enum class ActionInterceptRole { Normal, Destructive };

// The one request behind every confirmation, notice, password prompt and
// text prompt. Texts are localized by the caller. All callbacks run on the
// main thread, possibly after the caller's scope has ended: they capture
// what they need.
struct ActionInterceptRequest
{
    struct Item
    {
        QString title; // identity within one request: titles are distinct
        QString value;
    };

    QUuid id = QUuid::createUuid();
    QString title;
    QString message; // one paragraph per line; empty lines are dropped
    QList<Item> items;
    std::optional<QString> primaryTitle; // none makes a notice
    QString secondaryTitle;
    ActionInterceptRole role = ActionInterceptRole::Normal;
    std::optional<QString> passwordPrompt;
    bool confirmsPassword = false;
    std::function<void(const QString &password)> onPassword;
    std::optional<QString> textPrompt;
    QString initialText;
    std::function<void(const QString &trimmedText)> onText;
    QPointer<QQmlComponent> accessory; // a caller's view under the items
    std::function<bool()> isPrimaryEnabled;
    std::function<void()> onConfirm;
    std::function<void()> onCancel;
    // The answer runs 0.27 s after the dialog closed. Just before it runs,
    // this is asked again: a caller captures its phone and session token and
    // answers false once either moved on; the answer is then dropped and
    // onCancel runs instead. None means always current.
    std::function<bool()> isStillCurrent;
};

// What the user typed into a dialog.
struct DialogInput
{
    QString text;
    QString password;
    QString repeatedPassword;
};

QString trimmedDialogText(const QString &text);
QStringList messageParagraphs(const QString &message);
// The primary button's rule, checked each time the dialog is drawn.
bool isPrimaryEnabled(const ActionInterceptRequest &request, const DialogInput &input);
// The repetition is at least as long as the password, not empty, and differs.
bool showsPasswordMismatch(const QString &password, const QString &repeated);

// The delay between closing a dialog and calling its actions, so the card
// has gone before the answer changes anything behind it.
inline constexpr int dialogAnswerDelayMs = 270;

// One shown dialog: its texts for the view, the user's input, the rule of
// the primary button and the answer. Created per shown request (the
// presenter's dialog, or a page overlay's own notice); nothing typed
// outlives it.
class ActionInterceptForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made for a request by the presenter or a page model")
    Q_PROPERTY(QString requestId READ requestId CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QStringList paragraphs READ paragraphs CONSTANT)
    Q_PROPERTY(QStringList itemTitles READ itemTitles CONSTANT)
    Q_PROPERTY(QStringList itemValues READ itemValues CONSTANT)
    Q_PROPERTY(bool hasPrimary READ hasPrimary CONSTANT)
    Q_PROPERTY(QString primaryTitle READ primaryTitle CONSTANT)
    Q_PROPERTY(QString secondaryTitle READ secondaryTitle CONSTANT)
    Q_PROPERTY(bool destructive READ destructive CONSTANT)
    Q_PROPERTY(bool hasTextField READ hasTextField CONSTANT)
    Q_PROPERTY(QString textPrompt READ textPrompt CONSTANT)
    Q_PROPERTY(bool hasPasswordField READ hasPasswordField CONSTANT)
    Q_PROPERTY(QString passwordPrompt READ passwordPrompt CONSTANT)
    Q_PROPERTY(bool confirmsPassword READ confirmsPassword CONSTANT)
    Q_PROPERTY(QString passwordAgainPrompt READ passwordAgainPrompt CONSTANT)
    Q_PROPERTY(QString mismatchText READ mismatchText CONSTANT)
    Q_PROPERTY(QQmlComponent *accessory READ accessory CONSTANT)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY inputChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY inputChanged)
    Q_PROPERTY(QString repeatedPassword READ repeatedPassword WRITE setRepeatedPassword NOTIFY inputChanged)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY inputChanged)
    Q_PROPERTY(bool showsMismatch READ showsMismatch NOTIFY inputChanged)
    Q_PROPERTY(bool answered READ answered NOTIFY answeredChanged)

public:
    // onClose removes the dialog; it is called before any of the request's
    // actions. The answer is handed to `deliver` together with what runs when
    // it is withdrawn; by default (none given) it runs after
    // dialogAnswerDelayMs on a main-thread timer.
    using Deliver = std::function<void(std::function<void()> answer, std::function<void()> withdrawn)>;
    ActionInterceptForm(std::shared_ptr<const ActionInterceptRequest> request, std::function<void()> onClose,
        Deliver deliver, QObject *parent = nullptr);
    static Deliver delayedDelivery(Scheduler schedule);

    const ActionInterceptRequest &request() const { return *m_request; }
    QString requestId() const { return m_request->id.toString(QUuid::WithoutBraces); }
    QString title() const { return m_request->title; }
    QStringList paragraphs() const { return messageParagraphs(m_request->message); }
    QStringList itemTitles() const;
    QStringList itemValues() const;
    bool hasPrimary() const { return m_request->primaryTitle.has_value(); }
    QString primaryTitle() const { return m_request->primaryTitle.value_or(QString()); }
    QString secondaryTitle() const { return m_request->secondaryTitle; }
    bool destructive() const { return m_request->role == ActionInterceptRole::Destructive; }
    bool hasTextField() const { return m_request->textPrompt.has_value(); }
    QString textPrompt() const { return m_request->textPrompt.value_or(QString()); }
    bool hasPasswordField() const { return m_request->passwordPrompt.has_value(); }
    QString passwordPrompt() const { return m_request->passwordPrompt.value_or(QString()); }
    bool confirmsPassword() const { return hasPasswordField() && m_request->confirmsPassword; }
    QString passwordAgainPrompt() const;
    QString mismatchText() const;
    QQmlComponent *accessory() const { return m_request->accessory; }

    QString text() const { return m_input.text; }
    void setText(const QString &text);
    QString password() const { return m_input.password; }
    void setPassword(const QString &password);
    QString repeatedPassword() const { return m_input.repeatedPassword; }
    void setRepeatedPassword(const QString &repeated);
    bool primaryEnabled() const;
    bool showsMismatch() const { return showsPasswordMismatch(m_input.password, m_input.repeatedPassword); }
    bool answered() const { return m_answered; }

    // Re-asks the request's isPrimaryEnabled (a caller whose condition
    // changed, e.g. a preview that finished loading).
    Q_INVOKABLE void recheck() { Q_EMIT inputChanged(); }
    // The primary button (click or Return); does nothing while disabled.
    Q_INVOKABLE void answerPrimary();
    // The secondary button (click or Escape in a page overlay).
    Q_INVOKABLE void answerSecondary();

Q_SIGNALS:
    void inputChanged();
    void answeredChanged();

private:
    void finish();

    std::shared_ptr<const ActionInterceptRequest> m_request;
    std::function<void()> m_onClose;
    Deliver m_deliver;
    DialogInput m_input;
    bool m_answered = false;
};

// Runs the primary answer of a request (password, trimmed text, confirm),
// or onCancel when the request is no longer current.
void runPrimaryAnswer(const ActionInterceptRequest &request, const QString &password, const QString &trimmedText);
void runCancel(const ActionInterceptRequest &request);

} // namespace Qivo::DesignSystem
