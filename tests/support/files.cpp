/*
 * Implements the test file-system helpers with POSIX calls: mkdtemp makes fresh folders, setenv
 * and unsetenv make scoped environment changes, and dup and dup2 save and restore descriptor 2.
 * The scoped classes restore state in their destructors, so nested ones unwind correctly when
 * destroyed in reverse order, as locals are.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vqtest {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
}

// dir_ is built before HOME changes, so HOME always points at an existing folder.
TempHome::TempHome() : dir_("vqhome") {
    if (const char* home = std::getenv("HOME")) previous_ = home;
    ::setenv("HOME", dir_.path().c_str(), 1);
}

TempHome::~TempHome() {
    if (previous_) {
        ::setenv("HOME", previous_->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) previous_ = old;
    ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

StderrGuard::StderrGuard() {
    // Flushing first sends anything buffered in stdio to the descriptor it was written for, before
    // descriptor 2 is saved or replaced.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
}

StderrGuard::~StderrGuard() {
    std::fflush(stderr);
    if (saved_ >= 0) {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
}

void StderrGuard::redirectTo(const fs::path& file) {
    std::fflush(stderr);
    // O_APPEND keeps earlier contents of the file and adds to its end.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& file, const std::string& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
}

std::vector<std::string> listFiles(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code forms, a missing folder or a read error ends the loop and leaves
    // whatever names were gathered.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vqtest
