#pragma once
// Keeps a player pipeline's MPEG transport streams on one timeline across a
// jump of their timestamps (stream_timeline.hpp says what a jump is and what
// happens there).
//
// Why here: an HLS demuxer hands each chunk to the transport-stream demuxer as
// a piece of its own timed segment, and the transport-stream demuxer passes the
// chunk's timestamps on as they came. A chunk stamped a minute before the last
// one (an encoder restart, media that repeats) is then a minute late for the
// decoders and the sinks: the decoder clamps its frames to the last time it
// gave out, the sinks drop them as late, the position stands still and the
// picture freezes on the frame before the jump, with no error and no buffering
// report. (A transport stream read as one byte stream, the proxy's TS session,
// goes through the demuxer's own clock-reference tracking, which already joins
// such a jump.) So every audio and video stream that a transport-stream demuxer
// of the pipeline gives out has its buffers' times moved by the timeline's
// offset before they reach a parser or decoder.
//
// Threads: joinTimestampJumps is called once per pipeline, before it starts, on
// any thread; what it connects runs on the pipeline's streaming threads and
// lives as long as the elements it is connected to.
typedef struct _GstElement GstElement;

namespace velquor {
namespace platform {

// `tag` names the player in the log line written at each jump.
void joinTimestampJumps(GstElement* pipeline, const char* tag);

}  // namespace platform
}  // namespace velquor
