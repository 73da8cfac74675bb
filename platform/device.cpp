/*
 * Fills in the device facts the caller left empty from what Linux offers (os-release, uname, the
 * host name, LANG) and keeps two identifiers as upper-case UUID files in the preferences folder.
 * Each identifier is made lazily under the device's lock: a stored first line that passes the UUID
 * check is reused, otherwise a fresh random one is written atomically and returned even when the
 * write fails. Version comparison splits dotted numbers and pads the shorter list with zeros.
 */
#include "platform/device.hpp"

#include "platform/files.hpp"
#include "platform/log.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace velquor {
namespace platform {

namespace {

std::string osVersion() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 is a prefix test, so only lines that start with the key count.
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        // 11 is the length of "VERSION_ID=": VERSION_ID="22.04" leaves "22.04" in quotes, which
        // the next line strips.
        std::string value = line.substr(11);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // An empty value keeps looking; after the loop the kernel release is the fallback, and "0"
        // the last one.
        if (!value.empty()) return value;
    }
    struct utsname u {};
    if (::uname(&u) == 0) return u.release;
    return "0";
}

// Reads leading dot-separated integers and stops at the first part that is not one:
// "6.5.0-generic" gives {6, 5, 0}, and "abc" gives none.
std::vector<long> versionParts(const std::string& text) {
    std::vector<long> parts;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p) break;
        parts.push_back(v);
        p = end;
        if (*p != '.') break;
        ++p;
    }
    return parts;
}

// Only the upper-case form that makeUuid writes passes, so a stored lower-case UUID is rejected
// and replaced.
bool validUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string makeUuid() {
    std::random_device random;
    unsigned char bytes[16];
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    // The high nibble of byte 6 becomes 4, the version.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become binary 10, the RFC 4122 variant.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // 32 hex digits, four dashes and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

Device::Device(DeviceFacts facts, std::filesystem::path preferencesDir)
    : facts_(std::move(facts)),
      preferences_(std::move(preferencesDir)),
      trackingEnabled_(facts_.advertisingTrackingEnabled) {
    if (facts_.name.empty()) {
        char host[256] = {};
        // host is zero-filled and one byte is held back, so the name stays terminated even when
        // cut short; a failed call or an empty name gives "Linux".
        facts_.name = ::gethostname(host, sizeof host - 1) == 0 && host[0] ? host : "Linux";
    }
    if (facts_.systemName.empty()) facts_.systemName = "Linux";
    if (facts_.systemVersion.empty()) facts_.systemVersion = osVersion();
    if (facts_.model.empty()) {
        struct utsname u {};
        facts_.model = ::uname(&u) == 0 ? u.machine : "unknown";
    }
    if (facts_.locale.empty()) {
        const char* lang = std::getenv("LANG");
        std::string value = lang ? lang : "";
        // Drops the encoding: "de_DE.UTF-8" becomes "de_DE"; "C" and "POSIX" name no language and
        // fall back to en_US.
        value = value.substr(0, value.find('.'));
        facts_.locale = value.empty() || value == "C" || value == "POSIX" ? "en_US" : value;
    }
}

std::string Device::language() const {
    // Without an underscore the whole locale is the language.
    return facts_.locale.substr(0, facts_.locale.find('_'));
}

std::string Device::vendorIdentifier() {
    std::lock_guard<std::mutex> guard(lock_);
    // The lock keeps two threads on one Device from each making and writing a different UUID.
    if (!vendorId_) vendorId_ = keptUuid("vendor-identifier");
    return *vendorId_;
}

std::optional<std::string> Device::advertisingIdentifier() {
    // Answered before taking the lock, as the facts are not changed after construction.
    if (facts_.advertisingAbsent) return std::nullopt;
    std::lock_guard<std::mutex> guard(lock_);
    if (!advertisingId_) advertisingId_ = keptUuid("advertising-identifier");
    return advertisingId_;
}

std::string Device::keptUuid(const char* fileName) {
    auto file = preferences_ / fileName;
    if (auto stored = readFile(file)) {
        // Only the first line counts, so the newline written below is ignored when read back.
        std::string text = stored->substr(0, stored->find('\n'));
        if (validUuid(text)) return text;
    }
    std::string fresh = makeUuid();
    std::error_code ec;
    // Errors are ignored here; a missing folder shows up as a failed write.
    std::filesystem::create_directories(preferences_, ec);
    if (!writeFileAtomically(file, fresh + "\n", ec))
        log("Identifier could not be stored in %s: %s", file.c_str(), ec.message().c_str());
    // After a failed write this UUID is still cached for the rest of the run, but the next run
    // makes another.
    return fresh;
}

bool Device::socialAvailable(SocialService service) const {
    switch (service) {
    case SocialService::twitter: return facts_.twitterAvailable;
    case SocialService::facebook: return facts_.facebookAvailable;
    case SocialService::weibo: return facts_.weiboAvailable;
    }
    // Reached only for a value outside the enumerators.
    return false;
}

std::string Device::localeDisplayName() const {
    icu::Locale locale = icu::Locale::createFromName(facts_.locale.c_str());
    // An empty locale answers empty, whatever ICU makes of the empty name.
    if (locale.isBogus() || facts_.locale.empty()) return "";
    icu::UnicodeString name;
    // The name is given in the locale's own language, not the process default.
    locale.getDisplayName(locale, name);
    std::string out;
    name.toUTF8String(out);
    return out;
}

int Device::compareSystemVersion(const std::string& other) const {
    auto a = versionParts(facts_.systemVersion);
    auto b = versionParts(other);
    // Missing parts count as zero: "22.04" and "22.4.0" compare equal, and "6.5" is below "6.10"
    // as 5 < 10.
    size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        long x = i < a.size() ? a[i] : 0;
        long y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace platform
}  // namespace velquor
