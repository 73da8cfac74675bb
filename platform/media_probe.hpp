#pragma once
// GStreamer's start and its reading of a media file's duration: what the
// headless layer needs of GStreamer (its base libraries only; the players are
// in gst_*).
//
// Threads: any thread.
#include <string>

namespace velquor {
namespace platform {

// Starts GStreamer once per process; whether it runs with its "playbin"
// element. `why` gets the reason when it does not.
bool startGstreamer(std::string* why = nullptr);

// probeMediaDuration (clip_player.hpp) with the discoverer's limit in seconds
// in place of its 5 s.
double probeMediaDuration(const std::string& path, double limitSeconds);

// A local file's URI for GStreamer ("file://" and the path when it cannot be made).
std::string mediaFileUri(const std::string& path);

}  // namespace platform
}  // namespace velquor
