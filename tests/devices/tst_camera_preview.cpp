#include "devices/OstrevanCameraPreviewState.h"
#include "support/AwaitTask.h"
#include "support/FakeMedia.h"

#include <QCoroTimer>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;

namespace {

using Log = std::vector<std::string>;

// Lets pending fake answers arrive.
void settle()
{
    awaitTask(QCoro::sleepFor(std::chrono::milliseconds(20)));
}

} // namespace

class tst_CameraPreview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void idleUntilStartWithoutAutoplay();
    void autoplayOpensWithSoundWhenReady();
    void startStopAndFlipDriveStatusAndButtons();
    void runningStatusUsesTheTrimmedVideoLabel_data();
    void runningStatusUsesTheTrimmedVideoLabel();
    void refusedCameraLeavesStartEnabled();
    void failedSurfaceRequestsNoCamera();
    void laterFacingModeIsUsedByTheNextStart();
    void streamArrivingAfterTheViewIsGoneIsReleased();
    void goneViewReleasesStreamAndSurface();
    void failingSourceResetStillReleasesTheStream();

private:
    std::unique_ptr<OstrevanCameraPreviewState> makeState(CameraPreviewSettings settings = {});

    MediaLog log;
    std::shared_ptr<FakeCameraCapture> camera;
    FakeVideoSurface *surface = nullptr;
    int changes = 0;
};

void tst_CameraPreview::init()
{
    log = std::make_shared<Log>();
    camera = std::make_shared<FakeCameraCapture>(log);
    changes = 0;
}

std::unique_ptr<OstrevanCameraPreviewState> tst_CameraPreview::makeState(
    CameraPreviewSettings settings)
{
    auto fake = std::make_unique<FakeVideoSurface>(log);
    surface = fake.get();
    auto state = std::make_unique<OstrevanCameraPreviewState>(settings, camera, std::move(fake));
    state->setChangeListener([this] { ++changes; });
    return state;
}

void tst_CameraPreview::idleUntilStartWithoutAutoplay()
{
    auto state = makeState();
    QCOMPARE(state->status(), std::string("Camera idle"));
    QVERIFY(state->initializing());
    QVERIFY(!state->startEnabled());
    QVERIFY(!state->flipEnabled());

    awaitTask(state->initRenderer());
    QVERIFY(!state->initializing());
    QVERIFY(state->rendererReady());
    QVERIFY(state->startEnabled() && state->flipEnabled() && !state->stopEnabled());
    QCOMPARE(state->status(), std::string("Camera idle"));
    QVERIFY(camera->requests.empty());
    QVERIFY(changes > 0);
}

void tst_CameraPreview::autoplayOpensWithSoundWhenReady()
{
    CameraPreviewSettings settings;
    settings.autoplay = true;
    settings.audio = true;
    auto state = makeState(settings);
    awaitTask(state->initRenderer());
    QCOMPARE(*log, (Log{"show none", "open user +audio", "show s1"}));
    QCOMPARE(state->status(), std::string("Camera running - Fake Camera"));
    QVERIFY(state->stopEnabled());
    QCOMPARE(surface->source, std::shared_ptr<CameraStream>(camera->streams.back()));
}

void tst_CameraPreview::startStopAndFlipDriveStatusAndButtons()
{
    auto state = makeState();
    awaitTask(state->initRenderer());

    camera->hold = true;
    auto starting = state->start();
    QCOMPARE(state->status(), std::string("Requesting camera access..."));
    QVERIFY(state->starting());
    QCOMPARE(state->startLabel(), std::string("Starting..."));
    QVERIFY(!state->startEnabled() && !state->flipEnabled() && !state->stopEnabled());
    // A second press while the first runs asks for nothing more.
    awaitTask(state->start());
    camera->hold = false;
    awaitTask(std::move(starting));
    QCOMPARE(camera->requests.size(), std::size_t(1));
    QCOMPARE(state->startLabel(), std::string("Start"));
    QVERIFY(state->startEnabled() && state->stopEnabled());
    QVERIFY(state->mirrored());

    awaitTask(state->stop());
    QCOMPARE(state->status(), std::string("Camera stopped"));
    QVERIFY(!state->stopEnabled() && !state->hasStream());
    QCOMPARE(*log, (Log{"show none", "open user", "show s1", "show none", "stop video-1",
                        "release s1"}));

    // Flip opens the other side; the picture is mirrored for the front camera only.
    log->clear();
    awaitTask(state->flip());
    QCOMPARE(state->facingMode(), std::string("environment"));
    QVERIFY(!state->mirrored());
    QCOMPARE(state->status(), std::string("Camera running - Fake Camera"));
    awaitTask(state->flip());
    QCOMPARE(state->facingMode(), std::string("user"));
    QVERIFY(state->mirrored());
    // The stream shown is released before the next one opens, without "Camera stopped".
    QCOMPARE(*log, (Log{"show none", "open environment", "show s2", "show none", "stop video-2",
                        "release s2", "open user", "show s3"}));

    // A facing mode that is neither side flips to the front camera.
    CameraPreviewSettings odd;
    odd.facingMode = "left";
    auto other = makeState(odd);
    awaitTask(other->initRenderer());
    QVERIFY(!other->mirrored());
    awaitTask(other->flip());
    QCOMPARE(other->facingMode(), std::string("user"));
}

void tst_CameraPreview::runningStatusUsesTheTrimmedVideoLabel_data()
{
    QTest::addColumn<bool>("withVideo");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("status");
    QTest::newRow("label") << true << "  Front Camera \t" << "Camera running - Front Camera";
    QTest::newRow("blank label") << true << "   " << "Camera running";
    QTest::newRow("no video track") << false << "Ignored" << "Camera running";
}

void tst_CameraPreview::runningStatusUsesTheTrimmedVideoLabel()
{
    QFETCH(bool, withVideo);
    QFETCH(QString, label);
    QFETCH(QString, status);
    camera->withVideo = withVideo;
    camera->videoLabel = label.toStdString();
    auto state = makeState();
    awaitTask(state->initRenderer());
    awaitTask(state->start());
    QCOMPARE(QString::fromStdString(state->status()), status);
}

void tst_CameraPreview::refusedCameraLeavesStartEnabled()
{
    camera->failure = "Permission denied";
    auto state = makeState();
    awaitTask(state->initRenderer());
    awaitTask(state->start());
    QCOMPARE(state->status(), std::string("Camera unavailable: Exception: Permission denied"));
    QVERIFY(state->startEnabled() && state->flipEnabled() && !state->stopEnabled());

    camera->failure.clear();
    awaitTask(state->start());
    QCOMPARE(state->status(), std::string("Camera running - Fake Camera"));
}

void tst_CameraPreview::failedSurfaceRequestsNoCamera()
{
    CameraPreviewSettings settings;
    settings.autoplay = true;
    auto fake = std::make_unique<FakeVideoSurface>(log);
    fake->initFailure = "No video output";
    auto state = std::make_unique<OstrevanCameraPreviewState>(settings, camera, std::move(fake));
    awaitTask(state->initRenderer());
    QCOMPARE(state->status(), std::string("Camera unavailable: Exception: No video output"));
    QVERIFY(!state->initializing() && !state->rendererReady());

    awaitTask(state->start());
    awaitTask(state->flip());
    QVERIFY(camera->requests.empty());
    QVERIFY(!state->starting());
    QCOMPARE(state->status(), std::string("Camera unavailable: Exception: No video output"));
    state.reset();
    // A surface that was never prepared is not released.
    QVERIFY(std::find(log->begin(), log->end(), "release surface") == log->end());
}

void tst_CameraPreview::laterFacingModeIsUsedByTheNextStart()
{
    auto state = makeState();
    awaitTask(state->initRenderer());
    awaitTask(state->start());

    CameraPreviewSettings rebuilt;
    rebuilt.facingMode = "environment";
    rebuilt.audio = true;
    state->updateSettings(rebuilt);
    QCOMPARE(camera->requests.size(), std::size_t(1));
    QVERIFY(state->hasStream());
    awaitTask(state->start());
    QCOMPARE(camera->requests.back().facingMode, std::string("environment"));
    QVERIFY(camera->requests.back().audio);

    // The same node again keeps the side the user flipped to.
    awaitTask(state->flip());
    state->updateSettings(rebuilt);
    QCOMPARE(state->facingMode(), std::string("user"));
}

void tst_CameraPreview::streamArrivingAfterTheViewIsGoneIsReleased()
{
    auto state = makeState();
    awaitTask(state->initRenderer());
    camera->hold = true;
    auto starting = state->start();
    state.reset();
    camera->hold = false;
    awaitTask(std::move(starting));
    settle();
    QCOMPARE(camera->streams.size(), std::size_t(1));
    QVERIFY(camera->streams[0]->released);
    QCOMPARE(log->back(), std::string("release s1"));
    QVERIFY(std::find(log->begin(), log->end(), "show s1") == log->end());
}

void tst_CameraPreview::goneViewReleasesStreamAndSurface()
{
    CameraPreviewSettings settings;
    settings.audio = true;
    auto state = makeState(settings);
    awaitTask(state->initRenderer());
    awaitTask(state->start());
    log->clear();
    const int before = changes;
    state.reset();
    QCOMPARE(*log, (Log{"show none", "stop audio-1", "stop video-1", "release s1",
                        "release surface"}));
    QCOMPARE(changes, before);
}

void tst_CameraPreview::failingSourceResetStillReleasesTheStream()
{
    auto state = makeState();
    awaitTask(state->initRenderer());
    awaitTask(state->start());
    surface->sourceFailure = "Surface busy";
    awaitTask(state->stop());
    QCOMPARE(state->status(), std::string("Camera stopped"));
    QVERIFY(camera->streams[0]->released);
    QVERIFY(!state->stopEnabled());
}

QTEST_GUILESS_MAIN(tst_CameraPreview)
#include "tst_camera_preview.moc"
