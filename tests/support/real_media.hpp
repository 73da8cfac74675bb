#pragma once
// The real clip player and the real media probe for the roads that play real
// files, with the product's real-time limits (5 s to become playable, 5 s for
// the discoverer) grown by the suite's time budget, as a slow build needs.
#include "platform/gst_clip_player.hpp"
#include "platform/media_probe.hpp"
#include "support/time_budget.hpp"

#include <memory>
#include <string>

namespace vqtest {

inline std::shared_ptr<velquor::platform::GstClipPlayer> realClipPlayer(
    std::shared_ptr<velquor::platform::RunLoop> loop) {
    velquor::platform::GstPlayerOptions options;
    options.prerollLimitSeconds = patienceSeconds(options.prerollLimitSeconds);
    return std::make_shared<velquor::platform::GstClipPlayer>(std::move(loop), options);
}

// How long the real clip player waits for a file to become playable, grown by
// the time budget: an ad's video watchdog in a test waits this on top of its
// own span, so a slow build's preroll is not taken for a stalled player.
inline double realPrerollLimitSeconds() {
    return patienceSeconds(velquor::platform::GstPlayerOptions{}.prerollLimitSeconds);
}

inline double realMediaDuration(const std::string& path) {
    return velquor::platform::probeMediaDuration(path, patienceSeconds(5.0));
}

}  // namespace vqtest
