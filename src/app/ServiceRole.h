#pragma once

namespace orv {

// The playback service (`orvantis.service`, Type=notify): supervises the audio agent in the
// signed-in user's session until systemd stops it. Started otherwise, it says so and returns 1.
int RunService();

}  // namespace orv
