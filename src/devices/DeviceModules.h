#pragma once

#include "devices/BleCentral.h"
#include "devices/MediaDevices.h"

#include <cstdint>
#include <memory>
#include <string>

// Bluetooth and the microphone and camera reach the platform through Qt Bluetooth and Qt
// Multimedia, each linked only by a module of its own (devices/bluetooth/, devices/multimedia/)
// that the program loads with the first use of the device: a start that uses neither maps
// neither. The modules link Qt alone; what they need of the program comes through the host.

namespace ostrevan {

struct DeviceModuleHost
{
    std::int64_t (*epochMillis)() = nullptr;
    std::string (*newId)() = nullptr;
};

// The modules' entries.
using MakeBleCentral = BleCentral *(*)(const DeviceModuleHost &host);
using MakeMediaBackends = void (*)(const DeviceModuleHost &host, MediaBackends &backends);

// The Bluetooth LE central on Qt Bluetooth. Where its module cannot be loaded, a central that
// answers every operation with why Bluetooth is unavailable.
std::unique_ptr<BleCentral> makeBleCentral();

// The microphone, camera and video surface on Qt Multimedia. Where their module cannot be
// loaded, none: the media service then answers that there is no recorder, camera or surface.
MediaBackends makeMediaBackends();

} // namespace ostrevan
