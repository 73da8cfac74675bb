/*
 * Builds the clip test media by running ffmpeg on its lavfi test sources, encoding H.264 with AAC
 * audio and waiting up to 60 seconds for each run. From the finished clips it derives byte-cut
 * copies, and it pads the short clip to an exact size with a trailing MP4 free box. a.mp4 must be
 * written before its cuts are read, and a-slow.mp4 before d.mp4.
 */
#include "support/clip_media.hpp"

#include "support/process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace vqtest {

namespace {

void encode(const std::string& out, const std::string& size, int secs, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                                  "-i", "testsrc2=size=" + size + ":rate=25", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000", "-t", std::to_string(secs), "-c:v",
                                  "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    // Extra options go after the codec choices and before the output name, which ffmpeg takes as
    // its last argument.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out);
    ChildProcess ffmpeg(argv);
    ffmpeg.waitExit(std::chrono::seconds(60));
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A trailing "free" box bringing the file to `total` bytes.
void padWithFreeBox(const std::string& path, std::size_t total) {
    std::string bytes = readAll(path);
    // The box needs its own 8-byte header, so the clip must leave at least 8 bytes of room.
    // ASSERT_LE returns from this void function when that fails.
    ASSERT_LE(bytes.size() + 8, total) << "the short clip came out too large";
    // For a 15,000-byte clip and a total of 20,000, the box is 5,000 bytes: a big-endian size, the
    // type "free", then 4,992 zero bytes.
    std::uint32_t size = static_cast<std::uint32_t>(total - bytes.size());
    std::string box{char(size >> 24), char(size >> 16), char(size >> 8), char(size), 'f', 'r', 'e', 'e'};
    box.resize(size, '\0');
    writeAll(path, bytes + box);
}

}  // namespace

void makeClipMedia(const std::filesystem::path& dir) {
    auto file = [&](const char* name) { return (dir / name).string(); };
    std::string a = file("a.mp4"), slow = file("a-slow.mp4"), c = file("c.mp4");
    encode(a, "640x360", 6, {"-movflags", "+faststart"});
    encode(slow, "640x360", 6, {});
    encode(c, "320x180", 1, {"-crf", "35", "-b:a", "32k", "-movflags", "+faststart"});
    std::string whole = readAll(a);
    // These cuts keep a.mp4's index because faststart put the moov in front. d.mp4 below has no
    // such index.
    writeAll(file("b.mp4"), whole.substr(0, 19999));
    writeAll(file("head.mp4"), whole.substr(0, 12000));
    writeAll(file("e.mp4"), whole.substr(0, whole.size() / 2));
    std::string slowBytes = readAll(slow);
    writeAll(file("d.mp4"), slowBytes.substr(0, slowBytes.size() / 2));
    padWithFreeBox(c, 20000);
}

void makeColourClip(const std::filesystem::path& file) {
    const std::string source =
        "color=c=0xC02040:s=320x180:r=25:d=2,"
        "drawbox=x=160:y=0:w=160:h=180:color=0x2060C0:t=fill,"
        "drawbox=x=0:y=0:w=320:h=180:color=0x30B050:t=fill:enable='gte(t,1)'";
    ChildProcess ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", source,
                         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", file.string()});
    ffmpeg.waitExit(std::chrono::seconds(60));
}

}  // namespace vqtest
