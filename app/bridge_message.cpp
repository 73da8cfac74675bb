/*
 * Turns a bridge address into fields. The address is percent-decoded, refused when decoding fails
 * or a zero byte appears, and cut at each ":*"; BridgeMessage reads the fields by position.
 */
#include "app/bridge_message.hpp"

#include "platform/url.hpp"

namespace velquor {
namespace app {

const char* const kBridgeScheme = "objc";
const char* const kBridgeSeparator = ":*";

std::vector<std::string> BridgeMessage::values() const {
    // Fields 0 to 2 are the scheme, command and argument, so three or fewer fields carry no
    // values.
    if (fields.size() <= 3) return {};
    return std::vector<std::string>(fields.begin() + 3, fields.end());
}

std::optional<BridgeMessage> parseBridgeMessage(const std::string& address) {
    auto decoded = platform::percentDecode(address, true);
    // A zero byte would cut the texts that go on as C strings.
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    BridgeMessage message;
    const std::string separator = kBridgeSeparator;
    size_t pos = 0;
    // Example: "objc:*set:*play:*a" gives "objc", "set", "play", "a". A trailing ":*" leaves an
    // empty last field, and text without any separator gives one field.
    for (;;) {
        size_t at = decoded->find(separator, pos);
        if (at == std::string::npos) {
            message.fields.push_back(decoded->substr(pos));
            break;
        }
        message.fields.push_back(decoded->substr(pos, at - pos));
        pos = at + separator.size();
    }
    return message;
}

}  // namespace app
}  // namespace velquor
