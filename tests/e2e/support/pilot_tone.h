// Following steady pilot tones through a mono capture: each stream of a mix
// carries a tone of its own, and the tone tells where the stream plays, where
// it has a hole and where samples went missing or came twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// A hole or a slip, in windows of the capture.
struct PilotGap {
    size_t window;      // the first window without the tone, or the window of the slip
    size_t windows = 0; // how many windows the hole lasts; 0 for a slip
};

struct PilotTrack {
    bool found = false;
    size_t firstWindow = 0; // the first and last window of a steady run of the tone
    size_t lastWindow = 0;
    int dropouts = 0;       // runs of windows between them without the tone
    int slips = 0;          // phase jumps between two windows that both hold it
    std::string events;     // where, for messages: "hole 70.0 ms at 0.150 s; slip at 0.400 s"
    std::vector<PilotGap> gaps; // the same, in order
};

// The tone of `frequency` Hz through `samples` at `rate`, in windows of
// `window` samples. Its phase is taken against the absolute sample index, so
// it stays put while the tone runs on without a break. A window whose tone is
// below a tenth of the tone's median level holds no tone (a quarter, the
// mixer's ducking, still counts); a phase jump above 0.35 rad that stays
// (the windows after it against those before it) is a slip.
PilotTrack FollowPilot(const std::vector<int16_t> &samples, uint32_t rate, double frequency, size_t window);

} // namespace e2e
