#pragma once
// Media files for the clip player's and the ad video's tests, made by ffmpeg
// into a folder:
//   a.mp4  6 s 640x360 25 fps H.264 + AAC, moov in front (150 pictures)
//   a-slow.mp4  the same with the moov at the end
//   b.mp4  a.mp4's first 19,999 bytes (its index and two whole pictures)
//   head.mp4  a.mp4's first 12,000 bytes (its index and part of the first picture)
//   c.mp4  a 1 s clip padded by a trailing "free" box to exactly 20,000 bytes
//   d.mp4  a-slow.mp4 cut in half (no moov left)
//   e.mp4  a.mp4 cut in half
#include <filesystem>

namespace vqtest {

void makeClipMedia(const std::filesystem::path& dir);

}  // namespace vqtest
