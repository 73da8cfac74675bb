/*
 * Shifts the times of the audio and video buffers that each transport-stream demuxer in a pipeline
 * gives out, by the offset a shared StreamTimeline works out. joinTimestampJumps watches every
 * element added anywhere in the pipeline. Each tsdemux it finds gets its own Programme, and each
 * of its audio or video pads gets a stream number in that Programme's timeline and a probe. The
 * probe runs on the pad's streaming thread: a flush-stop resets that stream in the timeline, and
 * each buffer asks the timeline for its offset under the Programme's lock, since every stream's
 * probe shares that timeline.
 */
#include "platform/gst_stream_timeline.hpp"

#include "platform/gobject_ref.hpp"
#include "platform/log.hpp"
#include "platform/stream_timeline.hpp"

#include <gst/gst.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace velquor {
namespace platform {

namespace {

// The streams of one transport-stream demuxer.
struct Programme {
    // Guards timeline, which every pad probe of the demuxer reads and moves.
    std::mutex lock;
    StreamTimeline timeline;
    std::string tag;
};

// One audio or video stream of a programme.
struct ProgrammeStream {
    // Shared, so the Programme lives as long as the demuxer's pad-added handler or any stream's
    // probe still holds it.
    std::shared_ptr<Programme> programme;
    // The number addStream gave this stream in the programme's timeline.
    int stream = 0;
};

// Adds offset to each of the buffer's set times and clamps a result below zero to 0: a PTS of 2 s
// moved by -5 s becomes 0. An unset time stays unset.
void shift(GstBuffer* buffer, std::int64_t offset) {
    auto moved = [offset](GstClockTime t) {
        const std::int64_t at = static_cast<std::int64_t>(t) + offset;
        return static_cast<GstClockTime>(at < 0 ? 0 : at);
    };
    if (GST_BUFFER_PTS_IS_VALID(buffer)) GST_BUFFER_PTS(buffer) = moved(GST_BUFFER_PTS(buffer));
    if (GST_BUFFER_DTS_IS_VALID(buffer)) GST_BUFFER_DTS(buffer) = moved(GST_BUFFER_DTS(buffer));
}

// The offset for one buffer of the stream (0 for a buffer without a time).
std::int64_t offsetFor(ProgrammeStream& s, GstBuffer* buffer) {
    // The decode time is used when it is set, and the presentation time otherwise; a buffer with
    // neither gets no offset.
    const GstClockTime time = GST_BUFFER_DTS_IS_VALID(buffer) ? GST_BUFFER_DTS(buffer) : GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(time)) return 0;
    Programme& p = *s.programme;
    std::int64_t before = 0, offset = 0, jumps = 0;
    bool jumped = false;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        // The jump count is read before and after offsetFor, so only the call that records a jump
        // logs it, and the log names the count after that jump.
        jumps = p.timeline.jumps();
        before = p.timeline.lastOffset();
        offset = p.timeline.offsetFor(s.stream, static_cast<std::int64_t>(time));
        jumped = p.timeline.jumps() != jumps;
        jumps = p.timeline.jumps();
    }
    if (jumped && StreamTimeline::worthTelling(jumps)) {
        // Example: with an offset of 0 before and 60 s after a chunk stamped a minute early, by is
        // -60.0 s, and at is the buffer's time on the joined timeline.
        const double by = double(before - offset) / StreamTimeline::kSecond;
        const double at = double(static_cast<std::int64_t>(time) + offset) / StreamTimeline::kSecond;
        log("[%s] the stream's timestamps jumped by %+.1f s at %.1f s (jump %lld); it plays on as one timeline",
            p.tag.c_str(), by, at, static_cast<long long>(jumps));
    }
    return offset;
}

GstPadProbeReturn onStreamData(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& s = *static_cast<ProgrammeStream*>(data);
    // Events only feed the timeline and always pass on unchanged.
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        // A flush-stop on this pad is reported to the timeline for this stream alone.
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
            std::lock_guard<std::mutex> hold(s.programme->lock);
            s.programme->timeline.flushed(s.stream);
        }
        return GST_PAD_PROBE_OK;
    }
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const std::int64_t offset = offsetFor(s, buffer);
        // A buffer with no offset, or with no time, passes as it came and is never copied.
        if (offset == 0) return GST_PAD_PROBE_OK;
        // gst_buffer_make_writable may return a copy, so the probe's data is pointed at the buffer
        // that was actually shifted.
        buffer = gst_buffer_make_writable(buffer);
        shift(buffer, offset);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        // The list is made writable and put back in the probe's data first, since it may be a
        // copy; each buffer in it is made writable only when it is shifted.
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        GST_PAD_PROBE_INFO_DATA(info) = list;
        for (guint i = 0, n = gst_buffer_list_length(list); i < n; ++i) {
            GstBuffer* buffer = gst_buffer_list_get(list, i);
            const std::int64_t offset = offsetFor(s, buffer);
            if (offset == 0) continue;
            buffer = gst_buffer_list_get_writable(list, i);
            shift(buffer, offset);
        }
    }
    return GST_PAD_PROBE_OK;
}

// False for a null name.
bool startsWith(const char* text, const char* prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void onDemuxerPad(GstElement*, GstPad* pad, gpointer data) {
    const auto& programme = *static_cast<std::shared_ptr<Programme>*>(data);
    // Its audio and video streams; private data, subtitles and the like keep
    // their own times (they come sparsely, with long gaps of their own).
    GCharPtr name(gst_pad_get_name(pad));
    // Demuxer pads are told apart by the prefix of their name.
    if (!startsWith(name.get(), "video") && !startsWith(name.get(), "audio")) return;
    // Owned by the probe: its destroy notice deletes it when the probe goes.
    auto* s = new ProgrammeStream{programme, 0};
    {
        std::lock_guard<std::mutex> hold(programme->lock);
        s->stream = programme->timeline.addStream();
    }
    gst_pad_add_probe(
        pad,
        // (Flush events reach only a probe that asks for them by name.)
        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                        GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
        &onStreamData, s, [](gpointer p) { delete static_cast<ProgrammeStream*>(p); });
}

void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    // Only elements made by the tsdemux factory are handled; an element made without a factory has
    // none and is skipped.
    if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "tsdemux") != 0) return;
    // Each demuxer gets its own Programme, so two demuxers in one pipeline keep separate
    // timelines.
    auto programme = std::make_shared<Programme>();
    programme->tag = *static_cast<std::string*>(data);
    // The handler's heap copy of the shared pointer is freed by the closure notice when the
    // handler goes.
    g_signal_connect_data(element, "pad-added", G_CALLBACK(&onDemuxerPad),
                          new std::shared_ptr<Programme>(std::move(programme)),
                          [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Programme>*>(p); },
                          GConnectFlags(0));
}

}  // namespace

void joinTimestampJumps(GstElement* pipeline, const char* tag) {
    // Only a bin emits deep-element-added; anything else is left as it is.
    if (!pipeline || !GST_IS_BIN(pipeline)) return;
    // The tag is copied to the heap and freed with the handler, so the caller's string need not
    // outlive this call.
    g_signal_connect_data(pipeline, "deep-element-added", G_CALLBACK(&onElementAdded), new std::string(tag),
                          [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
}

}  // namespace platform
}  // namespace velquor
