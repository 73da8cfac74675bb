/*
 * Keeps a process-wide, in-memory list of the file names in each cache folder, so existence checks
 * do not touch the disk each time. A folder is read from the disk on its first lookup. After that,
 * added and removed keep its names current as files are written and deleted. One mutex guards
 * every folder.
 */
#include "proxy/cache_index.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace velquor {
namespace proxy {
namespace cache_index {

namespace {

namespace fs = std::filesystem;

struct folder_index {
    bool listed = false;
    std::set<std::string> names;
};

std::mutex& index_mutex() {
    // Allocated once and never deleted, so the index stays usable while static objects are
    // destroyed.
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

std::map<std::string, folder_index>& folders() {
    static auto* index = new std::map<std::string, folder_index>();
    return *index;
}

// A path without a slash has an empty folder and is the name as a whole.
void split(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Under the lock: the folder's index, listed from the disk the first time.
// Temporary files of writes in progress are not stored files.
folder_index& listed(const std::string& folder) {
    folder_index& index = folders()[folder];
    if (index.listed) return index;
    index.listed = true;
    std::error_code ec;
    // An error ends the listing. A folder that cannot be read stays marked as listed with the
    // names found so far, and is not read again.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".tmp-") == std::string::npos) index.names.insert(name);
    }
    return index;
}

}  // namespace

void added(const std::string& path) {
    std::string folder, name;
    split(path, folder, name);
    std::lock_guard<std::mutex> guard(index_mutex());
    // For a folder not yet listed, this makes an entry still marked unlisted. The first lookup
    // then adds the disk's names to it.
    folders()[folder].names.insert(name);
}

void removed(const std::string& path) {
    std::string folder, name;
    split(path, folder, name);
    std::lock_guard<std::mutex> guard(index_mutex());
    auto found = folders().find(folder);
    if (found != folders().end()) found->second.names.erase(name);
}

bool exists(const std::string& path) {
    std::string folder, name;
    split(path, folder, name);
    std::lock_guard<std::mutex> guard(index_mutex());
    return listed(folder).names.count(name) > 0;
}

// Lists each of the count subfolders if needed. True as soon as one holds any name.
bool any_below(const std::string& cache_path, const char* const* names, int count) {
    std::lock_guard<std::mutex> guard(index_mutex());
    for (int i = 0; i < count; ++i)
        if (!listed(cache_path + "/" + names[i]).names.empty()) return true;
    return false;
}

}  // namespace cache_index
}  // namespace proxy
}  // namespace velquor
