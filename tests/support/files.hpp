#pragma once
// File-system helpers of the tests: temporary folders, a temporary home, an
// environment variable set for a scope, standard error kept aside, whole-file
// reads and writes. Used on the test's own thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vqtest {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vqtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // The path as text, for joining with "/name".
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Points HOME at a fresh folder for its lifetime.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

// Sets an environment variable for its lifetime and restores the earlier value
// (or its absence) afterwards.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Keeps the process's standard error (descriptor 2) and puts it back when
// destroyed, whatever the code under test pointed it at.
class StderrGuard {
public:
    StderrGuard();
    ~StderrGuard();
    StderrGuard(const StderrGuard&) = delete;
    StderrGuard& operator=(const StderrGuard&) = delete;
    // Points standard error at a file until restored.
    void redirectTo(const std::filesystem::path& file);

private:
    int saved_ = -1;
};

// The whole file; empty when it cannot be read.
std::string readAll(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& data);

// Names of the regular files in a folder, sorted; empty when it does not exist.
std::vector<std::string> listFiles(const std::filesystem::path& folder);

}  // namespace vqtest
