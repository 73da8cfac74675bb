#include "platform/stream_timeline.hpp"

#include <algorithm>

namespace velquor {
namespace platform {

int StreamTimeline::addStream() {
    streams_.push_back(Stream{0, flushes_, false, 0, 0});
    return static_cast<int>(streams_.size()) - 1;
}

std::int64_t StreamTimeline::offsetFor(int stream, std::int64_t time) {
    if (stream < 0 || stream >= static_cast<int>(streams_.size())) return 0;
    Stream& s = streams_[stream];
    if (s.flushes != flushes_) s = Stream{0, flushes_, false, 0, 0};
    if (!s.started) {
        // A stream that starts after a jump (or after a seek) starts in the
        // timeline's current epoch.
        s.started = true;
        s.epoch = jumps();
        s.lastTime = time;
        return offsets_.back();
    }
    const std::int64_t step = time - s.lastTime;
    if (step < -kBackLimit || step > kForwardLimit) {
        const std::int64_t next = s.epoch + 1;
        if (next > jumps()) {
            // The first stream at this jump: its next buffer follows its last.
            const std::int64_t expected = s.lastTime + offsetOf(s.epoch) + s.lastStep;
            offsets_.push_back(expected - time);
            if (offsets_.size() > kKeptJumps) {
                offsets_.pop_front();
                ++firstEpoch_;
            }
        }
        s.epoch = next;
        s.lastStep = 0;
    } else if (step > 0) {
        s.lastStep = std::min(step, kSecond);
    }
    s.lastTime = time;
    return offsetOf(s.epoch);
}

std::int64_t StreamTimeline::offsetOf(std::int64_t epoch) const {
    return offsets_[static_cast<std::size_t>(std::max<std::int64_t>(epoch - firstEpoch_, 0))];
}

void StreamTimeline::flushed(int stream) {
    if (stream < 0 || stream >= static_cast<int>(streams_.size())) return;
    // The first stream flushed starts the timeline over; the others, flushed by
    // the same seek, only start over themselves (at their next buffer).
    if (streams_[stream].flushes == flushes_) {
        ++flushes_;
        offsets_.assign(1, 0);
        firstEpoch_ = 0;
    }
    streams_[stream] = Stream{0, flushes_, false, 0, 0};
}

}  // namespace platform
}  // namespace velquor
