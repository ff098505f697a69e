#pragma once

#include "devices/MediaDevices.h"

namespace ostrevan {

// The platform's media through Qt Multimedia. Qt 6.4 has no permission API and no gain, echo or
// noise controls, so on Linux: the microphone counts as granted when the sound server lists an
// input, the camera when a video input can be opened; the audio settings that Qt lacks are left
// to the sound server.
MediaBackends qtMediaBackends();

} // namespace ostrevan
