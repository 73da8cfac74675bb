/*
 * Starts GStreamer once per process and reads a media file's duration with its discoverer.
 * startGstreamer caches its outcome in the three file-level values, so every later caller on any
 * thread gets the same answer and the same reason. probeMediaDuration calls it first and turns
 * each failure along the way into a duration of 0.
 */
#include "platform/media_probe.hpp"

#include "platform/clip_player.hpp"
#include "platform/gobject_ref.hpp"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velquor {
namespace platform {

namespace {

std::once_flag gstOnce;
bool gstReady = false;
std::string gstFailure;

}  // namespace

bool startGstreamer(std::string* why) {
    // The lambda runs once; later calls only read gstReady and gstFailure, which call_once makes
    // visible to every thread that waited on it.
    std::call_once(gstOnce, [] {
        GErrorOut error;
        if (gst_init_check(nullptr, nullptr, error.out())) {
            gstReady = true;
        } else {
            gstFailure = error.message("GStreamer could not start");
            return;
        }
        // Initialisation alone does not count as a start: without the playbin factory GStreamer is
        // marked as not ready. Only the factory's presence matters here.
        if (!adoptGRef(gst_element_factory_find("playbin"))) {
            gstReady = false;
            gstFailure = "the GStreamer element \"playbin\" is missing";
        }
    });
    if (!gstReady && why) *why = gstFailure;
    return gstReady;
}


std::string mediaFileUri(const std::string& path) {
    GErrorOut error;
    GCharPtr uri(gst_filename_to_uri(path.c_str(), error.out()));
    if (!uri) return "file://" + path;
    return uri.get();
}

double probeMediaDuration(const std::string& path) {
    return probeMediaDuration(path, 5);
}

double probeMediaDuration(const std::string& path, double limitSeconds) {
    if (!startGstreamer()) return 0;
    GErrorOut made;
    // A limit of 5 s becomes 5,000,000,000 ns; a negative limit is clamped to 0 first.
    const auto limit = static_cast<GstClockTime>(std::llround(std::max(0.0, limitSeconds) * GST_SECOND));
    auto discoverer = adoptGRef(gst_discoverer_new(limit, made.out()));
    if (!discoverer) return 0;
    double seconds = 0;
    GErrorOut error;
    auto info = adoptGRef(gst_discoverer_discover_uri(discoverer.get(), mediaFileUri(path).c_str(), error.out()));
    if (info && gst_discoverer_info_get_result(info.get()) == GST_DISCOVERER_OK) {
        const GstClockTime duration = gst_discoverer_info_get_duration(info.get());
        // Nanoseconds to seconds: 90,500,000,000 ns gives 90.5. A stream whose length is unknown
        // (invalid clock time) stays at 0.
        if (GST_CLOCK_TIME_IS_VALID(duration)) seconds = static_cast<double>(duration) * 1e-9;
    }
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

}  // namespace platform
}  // namespace velquor
