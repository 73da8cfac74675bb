#pragma once
// How much of the programme a transport-stream chunk holds, read from its own
// timestamps: the presentation times of its first video stream (of the first
// stream that carries any when it has no video), from the earliest to the
// latest plus one frame. A plain function of the bytes; any thread.
#include <chrono>
#include <cstddef>
#include <optional>

namespace velquor {
namespace proxy {

// None when the bytes hold fewer than two timestamps of that stream, or a span
// outside 100 ms .. 10 minutes (a wrapped clock, a stray packet).
std::optional<std::chrono::milliseconds> ts_duration(const unsigned char* bytes, std::size_t size);

}  // namespace proxy
}  // namespace velquor
