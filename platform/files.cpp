/*
 * Resolves the app's folders under a home folder and offers two file helpers: a whole-file read,
 * and a write that goes through a temporary file, fsync and rename so the target is replaced in
 * one step.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace velquor {
namespace platform {

namespace fs = std::filesystem;

Folders::Folders(fs::path home) : home_(home.empty() ? homeFromEnvironment() : std::move(home)) {}

fs::path Folders::homeFromEnvironment() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the root folder.
    return fs::path(home && *home ? home : "/");
}

bool Folders::ensure() const {
    bool ok = true;
    // The outbox is not among these; it is made when the first message is written.
    for (const auto& dir : {documents(), caches(), tmp(), preferences()}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        // Success is judged by the folder existing afterwards, so one that was already there
        // counts.
        if (!fs::is_directory(dir, ec)) ok = false;
    }
    return ok;
}

bool writeFileAtomically(const fs::path& path, const std::string& data, std::error_code& ec) {
    ec.clear();
    std::random_device random;
    fs::path temp = path;
    // The process id and a random number make it unlikely that two writers pick the same temporary
    // name.
    temp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(random());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            ec.assign(errno, std::generic_category());
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    // The data reaches the disk before the rename, so the renamed file is never seen without it.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ec.assign(errno, std::generic_category());
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ec.assign(errno, std::generic_category());
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    // An empty file gives an empty string, not nothing.
    if (in.bad()) return std::nullopt;
    return out.str();
}

}  // namespace platform
}  // namespace velquor
