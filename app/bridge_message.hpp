#pragma once
// A message of the page's bridge: an "objc" address whose percent escapes are
// decoded once (UTF-8) and which is then split at every ":*". Field 0 is the
// scheme text, field 1 the command word, field 2 the argument (the key of "set"
// and "get"), fields 3 and later the values.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace app {

extern const char* const kBridgeScheme;     // "objc"
extern const char* const kBridgeSeparator;  // ":*"
// The longest message address the bridge reads (as the page sent it, escapes
// and all); a longer one is refused unread, with a log line.
constexpr std::size_t kBridgeMessageLimit = 1024 * 1024;

struct BridgeMessage {
    std::vector<std::string> fields;

    bool hasCommand() const { return fields.size() >= 2; }
    const std::string& command() const { return fields.at(1); }
    bool hasArgument() const { return fields.size() >= 3; }
    const std::string& argument() const { return fields.at(2); }
    std::vector<std::string> values() const;
};

// Nothing when an escape is malformed, or the decoded text is not UTF-8 or
// holds a zero byte.
std::optional<BridgeMessage> parseBridgeMessage(const std::string& address);

}  // namespace app
}  // namespace velquor
