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

inline double realMediaDuration(const std::string& path) {
    return velquor::platform::probeMediaDuration(path, patienceSeconds(5.0));
}

}  // namespace vqtest
