#pragma once
// Copies the pictures that reach a GStreamer video sink into VideoFrames, for a
// view that draws them itself. While it is switched on, each buffer arriving at
// the sink is converted (any raw format in system memory) to 32-bit RGB at the
// picture's size (large pictures scaled down to fit 1920x1080) and kept as the
// waiting frame; the `ready` function hears when a frame starts waiting, so one
// hand-over to the main thread at a time carries the newest frame and a slow
// main thread never piles frames up. Switched off, it costs a flag test a
// buffer and copies nothing. The sink keeps counting and rendering as before.
//
// Threads: made, switched and taken from on the main thread; its probe runs on
// the pipeline's streaming thread and `ready` is called there (or on the thread
// that called copyLastSample). Everything it shares is behind its own lock.
#include "platform/video_frame.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

typedef struct _GstElement GstElement;
typedef struct _GstBuffer GstBuffer;
typedef struct _GstCaps GstCaps;
typedef struct _GstVideoConverter GstVideoConverter;

namespace velquor {
namespace platform {

class GstFrameTap {
public:
    // Watches the sink pad of `sink`; null when the sink has none.
    static std::shared_ptr<GstFrameTap> attach(GstElement* sink, std::function<void()> ready);
    ~GstFrameTap();
    GstFrameTap(const GstFrameTap&) = delete;
    GstFrameTap& operator=(const GstFrameTap&) = delete;

    // Any thread.
    void setEnabled(bool enabled) { enabled_.store(enabled); }
    bool enabled() const { return enabled_.load(); }
    // Copies the picture the sink holds now (a paused sink's), when switched on.
    void copyLastSample(GstElement* sink);
    // The waiting frame, or null; it waits no more.
    std::shared_ptr<const VideoFrame> take();

    // The probe's work: copies one buffer of the given caps. Any thread.
    void copy(GstBuffer* buffer, GstCaps* caps);

private:
    explicit GstFrameTap(std::function<void()> ready);
    bool prepare(GstCaps* caps);

    std::function<void()> ready_;
    std::atomic<bool> enabled_{false};
    std::mutex lock_;
    struct FreeConverter {
        void operator()(GstVideoConverter* converter) const;
    };
    std::unique_ptr<GstVideoConverter, FreeConverter> converter_;
    struct Formats;
    std::unique_ptr<Formats> formats_;
    std::uint64_t made_ = 0;
    std::shared_ptr<const VideoFrame> waiting_;
};

}  // namespace platform
}  // namespace velquor
