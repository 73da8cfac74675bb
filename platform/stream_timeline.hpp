#pragma once
// One timeline for the streams of one demuxed programme (its picture and its
// sound) across a jump of the programme's own timestamps: an operator's encoder
// that restarts, or a service that plays the same media again, stamps the next
// piece back (or far forward) on its clock while the pictures run on. Players
// downstream of the demuxer hold each stream's time to its segment: a stream
// stamped a minute back is late for all of that minute, its frames are dropped
// and the picture stands still, and a stream stamped far forward waits. Like the
// phone's player and ffmpeg, this plays on: from the jump on, every stream of
// the programme is moved by one offset, so that its first buffer after the jump
// follows the last one before it, and the sound keeps with the picture.
//
// A jump is a step of a stream's decode time (its presentation time when it has
// none) from one buffer to the next of more than kBackLimit back or more than
// kForwardLimit forward. The first stream to meet a jump sets the offset that
// follows it; each other stream takes that offset at its own jump, so the
// streams stay together whichever reaches the jump first. A flush (a seek)
// starts the timeline over: the positions after a seek are the programme's own.
//
// A stream whose times keep jumping (a broken or hostile source) costs no more:
// the offsets of the last kKeptJumps jumps are kept, and a stream that lags
// further behind takes the oldest kept one at its next jump.
//
// Pure arithmetic, no media library. Not thread-safe: the demuxer's streaming
// thread and a seeking thread both call in, so the owner serialises the calls
// (gst_stream_timeline.cpp holds a lock around each).
#include <cstdint>
#include <deque>
#include <vector>

namespace velquor {
namespace platform {

class StreamTimeline {
public:
    // Nanoseconds, as the media library counts.
    static constexpr std::int64_t kSecond = 1000000000;
    static constexpr std::int64_t kBackLimit = kSecond;
    static constexpr std::int64_t kForwardLimit = 5 * kSecond;
    static constexpr int kKeptJumps = 16;

    // A new stream of the programme; its number for the calls below.
    int addStream();
    // The offset to add to the timestamps of `stream`'s next buffer, whose
    // decode time is `time`.
    std::int64_t offsetFor(int stream, std::int64_t time);
    // `stream` was flushed: a seek, after which every stream starts over.
    void flushed(int stream);

    // The jumps met so far (each counted once, at the first stream that met it),
    // and the offset of the last.
    std::int64_t jumps() const { return firstEpoch_ + static_cast<std::int64_t>(offsets_.size()) - 1; }
    std::int64_t lastOffset() const { return offsets_.back(); }
    // Whether the jump numbered `jumps` (from 1) is one to tell in the log: the
    // first eight, then the 16th, 32nd, 64th ... so a source that keeps jumping
    // fills no log.
    static bool worthTelling(std::int64_t jumps) { return jumps <= 8 || (jumps & (jumps - 1)) == 0; }

private:
    struct Stream {
        std::int64_t epoch = 0;        // the jumps before this stream's times
        std::uint64_t flushes = 0;     // the timeline's flushes this stream has seen
        bool started = false;
        std::int64_t lastTime = 0;     // its own last time, before the offset
        std::int64_t lastStep = 0;     // its last step forward, at most a second
    };
    std::vector<Stream> streams_;
    std::int64_t offsetOf(std::int64_t epoch) const;

    std::deque<std::int64_t> offsets_{0};  // one per epoch from firstEpoch_ on: the last ones
    std::int64_t firstEpoch_ = 0;
    std::uint64_t flushes_ = 0;
};

}  // namespace platform
}  // namespace velquor
