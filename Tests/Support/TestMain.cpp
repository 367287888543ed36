#include "Fixtures.h"

#include <QApplication>
#include <QQuickStyle>
#include <QStandardPaths>

#include <gmock/gmock.h>

// Every test runs headless with a widgets application object (QtCharts' QML
// types need it) and with the standard folders redirected to test folders,
// so no test ever touches the user's settings or data.
int main(int argc, char **argv)
{
    QivoTest::prepareHeadlessEnvironment();
    QStandardPaths::setTestModeEnabled(true);
    testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    return RUN_ALL_TESTS();
}
