// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QQuickWindow;

namespace QivoTest {

// Loads QML components of the application headless, the way the application
// loads them, and draws them to images. Every QML warning and error that
// loading or rendering produced is kept for the test to assert on.
class ViewHarness
{
public:
    ViewHarness();
    ~ViewHarness();
    ViewHarness(const ViewHarness &) = delete;
    ViewHarness &operator=(const ViewHarness &) = delete;

    QQmlEngine &engine() { return m_engine; }

    // Creates the component with its initial (and required) properties.
    // Returns null on failure, with the reasons in warnings(). The harness
    // owns the object.
    QObject *create(const QUrl &url, const QVariantMap &properties = {});
    // The same for a type of a module, e.g. ("Qivo.App", "ContentView").
    QObject *create(const QString &module, const QString &type, const QVariantMap &properties = {});

    // Draws an item (hosted in a window of the given size) or a window (resized
    // to it) and returns the frame. Empty on failure.
    QImage render(QObject *object, QSize size);

    // Runs queued events so bindings and deferred calls settle, and has every
    // shown window draw the frame that places what changed.
    static void settle();

    // Runs the event loop until no picture of the view or its window is
    // still being read on Qt Quick's own thread.
    void waitForPictures();

    QStringList warnings() const { return m_warnings; }

private:
    bool picturesLoading() const;
    QObject *finish(class QQmlComponent &component, const QVariantMap &properties);

    // Draws one frame once everything below is gone (declared first, so
    // destroyed last); see its destructor.
    struct SceneGraphSweep
    {
        SceneGraphSweep() = default;
        SceneGraphSweep(const SceneGraphSweep &) = delete;
        SceneGraphSweep &operator=(const SceneGraphSweep &) = delete;
        ~SceneGraphSweep();
    };
    SceneGraphSweep m_sweep;
    QQmlEngine m_engine;
    QStringList m_warnings;
    std::unique_ptr<QObject> m_root;
    std::unique_ptr<QQuickWindow> m_host;
};

} // namespace QivoTest
