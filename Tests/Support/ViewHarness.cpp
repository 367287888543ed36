// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewHarness.h"

#include "Eventually.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>

#include <algorithm>

namespace QivoTest {

ViewHarness::ViewHarness()
{
    // The modules are compiled in under qrc:/qt/qml, as in the application.
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_engine.setOutputWarningsToStandardError(false);
    QObject::connect(&m_engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors)
            m_warnings.append(error.toString());
    });
}

namespace {

// Walks the items as drawn, not the objects' parents: a list's delegates
// have no parent object.
bool loadingUnder(const QQuickItem *item)
{
    if (!item)
        return false;
    if (item->inherits("QQuickImageBase") && item->property("status").toInt() == 2 /* Image.Loading */)
        return true;
    // A picture drawn through a copy of its own (a rounded one) says so itself.
    if (item->property("loading").toBool())
        return true;
    const QList<QQuickItem *> children = item->childItems();
    return std::any_of(children.begin(), children.end(), [](const QQuickItem *child) { return loadingUnder(child); });
}

} // namespace

ViewHarness::~ViewHarness()
{
    // A picture still being read when its view goes may be read from a
    // document the view destroys: a PDF page's reader thread then reads the
    // deleted document (seen as a crash at the end of a loaded run). Bounded,
    // so a picture that never arrives does not hang the test.
    eventually([this] { return !picturesLoading(); }, 30000);
    // The object goes before the window that hosts it, and so do the items
    // it handed to deleteLater (a list's delegates), while their engine is
    // still there.
    m_root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_host.reset();
}

ViewHarness::SceneGraphSweep::~SceneGraphSweep()
{
    // Qt Quick's scene graph frees the texture of a picture that goes (an
    // image item destroyed, or the picture cache purged by a window's
    // destructor) only in its next frame, which a test that has closed its
    // last window never draws: the sanitizer build's leak check found one
    // texture, pixmap and image per such picture at exit. Once the harness's
    // engine, windows and their deferred deletions are gone, one frame of a
    // window of its own lets them go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QQuickWindow window;
    window.resize(1, 1);
    window.show();
    window.grabWindow();
}

QObject *ViewHarness::create(const QUrl &url, const QVariantMap &properties)
{
    QQmlComponent component(&m_engine, url);
    return finish(component, properties);
}

QObject *ViewHarness::create(const QString &module, const QString &type, const QVariantMap &properties)
{
    QQmlComponent component(&m_engine);
    const QString source = QStringLiteral("import %1\n%2 {}\n").arg(module, type);
    component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/qivo-test/%1.qml").arg(type)));
    return finish(component, properties);
}

QObject *ViewHarness::finish(QQmlComponent &component, const QVariantMap &properties)
{
    if (component.isError()) {
        for (const QQmlError &error : component.errors())
            m_warnings.append(error.toString());
        return nullptr;
    }
    m_root.reset(component.createWithInitialProperties(properties));
    if (!m_root) {
        for (const QQmlError &error : component.errors())
            m_warnings.append(error.toString());
        return nullptr;
    }
    settle();
    return m_root.get();
}

QImage ViewHarness::render(QObject *object, QSize size)
{
    QQuickWindow *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        auto *item = qobject_cast<QQuickItem *>(object);
        if (!item)
            return {};
        if (!m_host) {
            m_host = std::make_unique<QQuickWindow>();
            m_host->setColor(Qt::transparent);
        }
        item->setParentItem(m_host->contentItem());
        item->setSize(size);
        window = m_host.get();
    }
    window->resize(size);
    window->show();
    settle();
    QImage image = window->grabWindow();
    window->hide();
    return image;
}

void ViewHarness::waitForPictures()
{
    while (picturesLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

bool ViewHarness::picturesLoading() const
{
    if (m_host && loadingUnder(m_host->contentItem()))
        return true;
    if (auto *window = qobject_cast<QQuickWindow *>(m_root.get()))
        return loadingUnder(window->contentItem());
    return loadingUnder(qobject_cast<QQuickItem *>(m_root.get()));
}

namespace {

// A shown window places the items that changed (a column's rows, a loaded
// card's parts) only in its next frame, which the platform asks for on a
// timer of its own: a click at an item placed since the last frame landed
// where that item would be drawn or where it still lay, as the timer fell
// (a menu's rows, all still at its top, sent a click on one to the last).
// The frame is drawn here, as it is before a user sees the item to click it.
void drawPendingFrames()
{
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->isExposed() && QQuickTest::qIsPolishScheduled(quick)) {
            QEvent request(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(quick, &request);
        }
    }
}

} // namespace

void ViewHarness::settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        drawPendingFrames();
    }
}

} // namespace QivoTest
