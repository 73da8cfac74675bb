#pragma once
// The real clip player and the real media probe for the roads that play real
// files, with the product's real-time limits (5 s to become playable, 5 s for
// the discoverer) grown by the suite's time budget, as a slow build needs.
#include "platform/gst_clip_player.hpp"
#include "platform/media_probe.hpp"
#include "support/time_budget.hpp"

#include <cmath>
#include <memory>
#include <string>

namespace vqtest {

// How long the real clip player waits for a file to become playable, grown by
// the time budget: an ad's video watchdog in a test waits this on top of its
// own span, so a slow build's preroll is not taken for a stalled player.
inline double realPrerollLimitSeconds() {
    return patienceSeconds(velquor::platform::GstPlayerOptions{}.prerollLimitSeconds);
}

inline std::shared_ptr<velquor::platform::GstClipPlayer> realClipPlayer(
    std::shared_ptr<velquor::platform::RunLoop> loop) {
    velquor::platform::GstPlayerOptions options;
    options.prerollLimitSeconds = realPrerollLimitSeconds();
    return std::make_shared<velquor::platform::GstClipPlayer>(std::move(loop), options);
}

// A video watchdog's ticks (of tickSeconds) for a real player: the product's
// default span grown by the time budget, and startSeconds more for a road whose
// player must first become playable (realPrerollLimitSeconds()).
inline int realWatchdogTicks(int defaultTicks, double tickSeconds, double startSeconds) {
    const double wait = patienceSeconds(defaultTicks * tickSeconds) + startSeconds;
    return static_cast<int>(std::ceil(wait / tickSeconds));
}

inline double realMediaDuration(const std::string& path) {
    return velquor::platform::probeMediaDuration(path, patienceSeconds(5.0));
}

}  // namespace vqtest
