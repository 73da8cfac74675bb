/*
 * Converts the buffers that reach a video sink's pad into VideoFrames on whichever thread delivers
 * them. attach() installs a buffer probe whose data is a heap-held shared_ptr to the tap, freed by
 * dropTap, and every probed buffer goes through copy(); copyLastSample() feeds the sink's held
 * sample through the same path. copy() rebuilds the converter in prepare() only when the input
 * video info changes, converts into a buffer wrapped around the frame's own pixel vector, and
 * replaces the waiting frame under lock_. take() empties the slot, so ready_ fires again only
 * after the main thread has taken the previous frame.
 */
#include "platform/gst_frame_tap.hpp"

#include "platform/gst_handles.hpp"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>

namespace velquor {
namespace platform {

namespace {

// Pictures above this are scaled down to fit it before they are copied.
constexpr int kLargestWidth = 1920;
// Together with the width this bounds the output: shrink is the smaller of 1, 1920/w and 1080/h,
// so only pictures larger than this box are reduced.
constexpr int kLargestHeight = 1080;

// 0x00RRGGBB as a 32-bit word of this machine, as cairo's RGB24 reads it.
constexpr GstVideoFormat kWordFormat =
    G_BYTE_ORDER == G_LITTLE_ENDIAN ? GST_VIDEO_FORMAT_BGRx : GST_VIDEO_FORMAT_xRGB;

// Runs on the streaming thread for each buffer at the sink pad and always returns OK, so the
// buffer goes on to the sink whether or not a copy was made; a buffer arriving while the pad has
// no current caps is passed without copying.
GstPadProbeReturn onBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto& tap = *static_cast<std::shared_ptr<GstFrameTap>*>(data);
    if (!tap->enabled()) return GST_PAD_PROBE_OK;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    CPtr<GstCaps, gst_caps_unref> caps(gst_pad_get_current_caps(pad));
    if (buffer && caps) tap->copy(buffer, caps.get());
    return GST_PAD_PROBE_OK;
}

// Destroy notify of the probe: deleting the heap shared_ptr gives up the probe's share of the tap
// once the probe is gone.
void dropTap(gpointer data) {
    delete static_cast<std::shared_ptr<GstFrameTap>*>(data);
}

}  // namespace

struct GstFrameTap::Formats {
    GstVideoInfo in;
    GstVideoInfo out;
};

GstFrameTap::GstFrameTap(std::function<void()> ready) : ready_(std::move(ready)) {}

GstFrameTap::~GstFrameTap() = default;

void GstFrameTap::FreeConverter::operator()(GstVideoConverter* converter) const {
    gst_video_converter_free(converter);
}

std::shared_ptr<GstFrameTap> GstFrameTap::attach(GstElement* sink, std::function<void()> ready) {
    if (!sink) return nullptr;
    auto pad = adoptGRef(gst_element_get_static_pad(sink, "sink"));
    if (!pad) return nullptr;
    // The constructor is private, so make_shared cannot reach it and the tap is built with new.
    std::shared_ptr<GstFrameTap> tap(new GstFrameTap(std::move(ready)));
    // The probe holds the tap as long as the pad lives.
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &onBuffer, new std::shared_ptr<GstFrameTap>(tap),
                      &dropTap);
    return tap;
}

void GstFrameTap::copyLastSample(GstElement* sink) {
    // The property is looked up first, so a sink class without last-sample is skipped instead of
    // being queried for a property it lacks.
    if (!enabled() || !sink || !g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "last-sample")) return;
    auto sample = gstProperty<GstSamplePtr>(sink, "last-sample");
    if (!sample) return;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstCaps* caps = gst_sample_get_caps(sample.get());
    if (buffer && caps) copy(buffer, caps);
}

// Moving out leaves waiting_ null, which is what lets the next copy() call ready_ again.
std::shared_ptr<const VideoFrame> GstFrameTap::take() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::move(waiting_);
}

// Holding the lock: a converter from the caps' format to the frames' one.
bool GstFrameTap::prepare(GstCaps* caps) {
    GstCapsFeatures* features = gst_caps_get_features(caps, 0);
    // Only plain system memory is accepted; caps carrying any other memory feature produce no
    // frame.
    if (features && !gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY)) return false;
    GstVideoInfo in;
    if (!gst_video_info_from_caps(&in, caps) || GST_VIDEO_INFO_WIDTH(&in) <= 0 || GST_VIDEO_INFO_HEIGHT(&in) <= 0)
        return false;
    // The converter is reused while the input info is equal; any change of format, size, rate or
    // interlacing rebuilds it together with the output info.
    if (converter_ && gst_video_info_is_equal(&in, &formats_->in)) return true;
    converter_.reset();
    if (!formats_) formats_ = std::make_unique<Formats>();
    formats_->in = in;
    const int w = GST_VIDEO_INFO_WIDTH(&in), h = GST_VIDEO_INFO_HEIGHT(&in);
    // For 3840x2160: min(1, 0.5, 0.5) = 0.5, giving 1920x1080; for 1000x2000: min(1, 1.92, 0.54) =
    // 0.54, giving 540x1080; a picture that already fits keeps 1.
    const double shrink = std::min({1.0, double(kLargestWidth) / w, double(kLargestHeight) / h});
    // The floor of 1 keeps a very thin picture at least one pixel wide and tall after rounding.
    const int ow = std::max(1, int(std::lround(w * shrink))), oh = std::max(1, int(std::lround(h * shrink)));
    // The converter keeps the rate and the interlacing; fields sent one by one
    // are not pictures of their own.
    const GstVideoInterlaceMode interlace = GST_VIDEO_INFO_INTERLACE_MODE(&in);
    if (interlace == GST_VIDEO_INTERLACE_MODE_ALTERNATE) return false;
    gst_video_info_set_interlaced_format(&formats_->out, kWordFormat, interlace, guint(ow), guint(oh));
    GST_VIDEO_INFO_FPS_N(&formats_->out) = GST_VIDEO_INFO_FPS_N(&in);
    GST_VIDEO_INFO_FPS_D(&formats_->out) = GST_VIDEO_INFO_FPS_D(&in);
    // The pixel aspect ratio is carried to the output so copy() can set the frame's pixelAspect
    // from it.
    GST_VIDEO_INFO_PAR_N(&formats_->out) = GST_VIDEO_INFO_PAR_N(&in);
    GST_VIDEO_INFO_PAR_D(&formats_->out) = GST_VIDEO_INFO_PAR_D(&in);
    // A failed build leaves converter_ empty, so the next buffer tries again even with the same
    // caps.
    converter_.reset(gst_video_converter_new(&formats_->in, &formats_->out, nullptr));
    return converter_ != nullptr;
}

void GstFrameTap::copy(GstBuffer* buffer, GstCaps* caps) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The whole conversion runs under lock_, so the probe and copyLastSample on another thread
        // never use the converter at the same time.
        if (!prepare(caps)) return;
        const GstVideoInfo& out = formats_->out;
        auto frame = std::make_shared<VideoFrame>();
        frame->width = GST_VIDEO_INFO_WIDTH(&out);
        frame->height = GST_VIDEO_INFO_HEIGHT(&out);
        if (GST_VIDEO_INFO_PAR_N(&out) > 0 && GST_VIDEO_INFO_PAR_D(&out) > 0)
            frame->pixelAspect = double(GST_VIDEO_INFO_PAR_N(&out)) / GST_VIDEO_INFO_PAR_D(&out);
        frame->pixels.resize(std::size_t(frame->width) * std::size_t(frame->height));
        const gsize bytes = frame->pixels.size() * sizeof(std::uint32_t);
        // The pixel vector must match the output size exactly, one 32-bit word per pixel with no
        // row padding; otherwise nothing is copied.
        if (GST_VIDEO_INFO_SIZE(&out) != bytes) return;
        GstVideoFrame source, target;
        if (!gst_video_frame_map(&source, &formats_->in, buffer, GST_MAP_READ)) return;
        // The wrapped buffer writes straight into frame->pixels; with no free function the vector
        // stays the owner, and the wrapper is dropped before the frame is published.
        CPtr<GstBuffer, gst_buffer_unref> wrapped(
            gst_buffer_new_wrapped_full(GstMemoryFlags(0), frame->pixels.data(), bytes, 0, bytes, nullptr, nullptr));
        bool copied = false;
        if (gst_video_frame_map(&target, &formats_->out, wrapped.get(), GST_MAP_WRITE)) {
            gst_video_converter_frame(converter_.get(), &source, &target);
            gst_video_frame_unmap(&target);
            copied = true;
        }
        gst_video_frame_unmap(&source);
        wrapped.reset();
        if (!copied) return;
        // Frames are numbered from 1 in the order made, so a frame that replaced an untaken one
        // leaves a gap in the sequence.
        frame->sequence = ++made_;
        // A wake-up is owed only when the slot was empty; a newer frame replacing an untaken one
        // rides on the hand-over already requested.
        wake = !waiting_;
        waiting_ = std::move(frame);
    }
    // ready_ is called after the lock is released, so the callback may call take() without
    // blocking on lock_.
    if (wake && ready_) ready_();
}

}  // namespace platform
}  // namespace velquor
