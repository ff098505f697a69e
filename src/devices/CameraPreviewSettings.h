#pragma once

#include <string>

namespace ostrevan {

// The camera preview's settings as a node gives them, fixed for one rendering.
struct CameraPreviewSettings
{
    // The height of the box the preview fills: `height` when a number, else 320, within 280 to
    // 720.
    int height = 320;
    // The stream also captures sound: `audio` or `allowMicrophone` is the boolean true.
    bool audio = false;
    // Which camera the next start opens: `facingMode` as text, "user" when absent.
    std::string facingMode = "user";
    // The camera starts as soon as the video surface is ready: `autoplay` is the boolean true.
    bool autoplay = false;

    bool operator==(const CameraPreviewSettings &) const = default;
};

} // namespace ostrevan
