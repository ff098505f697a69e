#include "devices/widgets/OstrevanCameraPreview.h"
#include "support/FakeMedia.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A picture whose left half is red and right half blue.
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x < width / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image;
}

QColor pixelAt(QWidget *widget, QPoint point)
{
    return widget->grab().toImage().pixelColor(point);
}

// Whether the camera icon (44 across, light grey on black) is drawn in the middle of the area.
bool showsCameraIcon(QWidget *area)
{
    const QImage image = area->grab().toImage();
    const QRect box(area->rect().center() - QPoint(22, 22), QSize(44, 44));
    int light = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            light += image.pixelColor(x, y).lightness() > 120 &&
                             image.pixelColor(x, y).hslSaturation() < 40
                         ? 1
                         : 0;
    return light > 40;
}

} // namespace

class tst_CameraPreviewWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void placeholderUntilStarted();
    void pictureCoversTheAreaMirroredForTheFrontCamera();
    void stopBringsThePlaceholderBack();
    void refusedCameraShowsTheReason();
    void buttonsWrapWhenNarrow();
    void closingReleasesStreamAndSurface();

private:
    OstrevanCameraPreview *makePreview(CameraPreviewSettings settings = {});

    MediaLog log;
    std::shared_ptr<FakeCameraCapture> camera;
    FakeVideoSurface *surface = nullptr;
    std::unique_ptr<OstrevanCameraPreview> preview;
};

void tst_CameraPreviewWidgets::init()
{
    log = std::make_shared<std::vector<std::string>>();
    camera = std::make_shared<FakeCameraCapture>(log);
}

void tst_CameraPreviewWidgets::cleanup()
{
    preview.reset();
}

OstrevanCameraPreview *tst_CameraPreviewWidgets::makePreview(CameraPreviewSettings settings)
{
    auto fake = std::make_unique<FakeVideoSurface>(log);
    surface = fake.get();
    preview = std::make_unique<OstrevanCameraPreview>(settings, camera, std::move(fake));
    preview->resize(400, 320);
    preview->show();
    if (!QTest::qWaitForWindowExposed(preview.get()))
        qWarning("The preview was not exposed");
    return preview.get();
}

void tst_CameraPreviewWidgets::placeholderUntilStarted()
{
    OstrevanCameraPreview *view = makePreview();
    QCOMPARE(view->status(), u"Camera idle"_s);
    QTRY_VERIFY(view->startButton()->isEnabled());
    QVERIFY(view->flipButton()->isEnabled());
    QVERIFY(!view->stopButton()->isEnabled());
    QCOMPARE(view->startButton()->text(), u"Start"_s);
    QVERIFY(camera->requests.empty());

    // The camera icon in the middle of a black area.
    QWidget *area = view->videoArea();
    QVERIFY(showsCameraIcon(area));
    QCOMPARE(pixelAt(area, QPoint(4, area->height() - 4)), QColor(Qt::black));
}

void tst_CameraPreviewWidgets::pictureCoversTheAreaMirroredForTheFrontCamera()
{
    OstrevanCameraPreview *view = makePreview();
    QTRY_VERIFY(view->startButton()->isEnabled());
    camera->hold = true;
    view->startButton()->click();
    QCOMPARE(view->startButton()->text(), u"Starting..."_s);
    QVERIFY(!view->startButton()->isEnabled() && !view->flipButton()->isEnabled());
    QCOMPARE(view->status(), u"Requesting camera access..."_s);
    camera->hold = false;
    QTRY_COMPARE(view->status(), u"Camera running - Fake Camera"_s);
    QVERIFY(view->stopButton()->isEnabled());
    QCOMPARE(view->startButton()->text(), u"Start"_s);

    // A tall picture covers the whole width; the front camera's picture is mirrored.
    surface->pushFrame(halves(40, 400));
    QWidget *area = view->videoArea();
    const QPoint bottomLeft(6, area->height() - 6);
    const QPoint bottomRight(area->width() - 6, area->height() - 6);
    QVERIFY(view->mirrored());
    QCOMPARE(pixelAt(area, bottomLeft), QColor(0, 0, 255));
    QCOMPARE(pixelAt(area, bottomRight), QColor(255, 0, 0));

    view->flipButton()->click();
    QTRY_COMPARE(view->status(), u"Camera running - Fake Camera"_s);
    QCOMPARE(camera->requests.back().facingMode, std::string("environment"));
    surface->pushFrame(halves(40, 400));
    QVERIFY(!view->mirrored());
    QCOMPARE(pixelAt(area, bottomLeft), QColor(255, 0, 0));
    QCOMPARE(pixelAt(area, bottomRight), QColor(0, 0, 255));
}

void tst_CameraPreviewWidgets::stopBringsThePlaceholderBack()
{
    CameraPreviewSettings settings;
    settings.autoplay = true;
    OstrevanCameraPreview *view = makePreview(settings);
    QTRY_VERIFY(view->showsPicture());
    surface->pushFrame(halves(400, 300));
    QWidget *area = view->videoArea();
    QCOMPARE(pixelAt(area, area->rect().center() + QPoint(40, 0)), QColor(255, 0, 0));
    QVERIFY(!showsCameraIcon(area));

    view->stopButton()->click();
    QTRY_COMPARE(view->status(), u"Camera stopped"_s);
    QVERIFY(!view->stopButton()->isEnabled());
    QVERIFY(!view->showsPicture());
    QVERIFY(showsCameraIcon(area));
    QCOMPARE(pixelAt(area, QPoint(4, area->height() - 4)), QColor(Qt::black));

    view->startButton()->click();
    QTRY_VERIFY(view->showsPicture());
    QCOMPARE(camera->requests.size(), std::size_t(2));
}

void tst_CameraPreviewWidgets::refusedCameraShowsTheReason()
{
    camera->failure = "Permission denied";
    OstrevanCameraPreview *view = makePreview();
    QTRY_VERIFY(view->startButton()->isEnabled());
    view->startButton()->click();
    QTRY_COMPARE(view->status(), u"Camera unavailable: Exception: Permission denied"_s);
    QVERIFY(view->startButton()->isEnabled() && view->flipButton()->isEnabled());
    QVERIFY(!view->stopButton()->isEnabled());
}

void tst_CameraPreviewWidgets::buttonsWrapWhenNarrow()
{
    OstrevanCameraPreview *view = makePreview();
    QTRY_VERIFY(view->startButton()->isEnabled());
    QCOMPARE(view->flipButton()->y(), view->startButton()->y());
    QVERIFY(view->stopButton()->x() >= view->startButton()->geometry().right() + 8);
    view->resize(150, 320);
    QTRY_VERIFY(view->flipButton()->y() > view->startButton()->y());
    // The video area gives way to the taller bar.
    QVERIFY(view->videoArea()->geometry().bottom() < view->startButton()->parentWidget()->y() + 1);
}

void tst_CameraPreviewWidgets::closingReleasesStreamAndSurface()
{
    CameraPreviewSettings settings;
    settings.autoplay = true;
    settings.audio = true;
    makePreview(settings);
    QTRY_VERIFY(preview->showsPicture());
    log->clear();
    preview.reset();
    QCOMPARE(*log, (std::vector<std::string>{"show none", "stop audio-1", "stop video-1",
                                             "release s1", "release surface"}));
}

QTEST_MAIN(tst_CameraPreviewWidgets)
#include "tst_camera_preview_widgets.moc"
