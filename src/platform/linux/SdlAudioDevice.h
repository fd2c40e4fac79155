#pragma once

#include <memory>

#include "platform/AudioDevice.h"

namespace orv::platform {

// The playback device through SDL2, which picks the backend itself (or the one SDL_AUDIODRIVER
// names).
std::unique_ptr<AudioDevice> CreateSdlAudioDevice();

}  // namespace orv::platform
