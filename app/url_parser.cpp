#include "app/url_parser.hpp"

#include "platform/text_codec.hpp"

namespace velquor {
namespace app {

URLParser::URLParser(const std::string& address) {
    // The scan up to the first "?" skips separators where it begins, so a "?" at
    // the very start does not count as the first one.
    size_t pos = 0;
    while (pos < address.size() && (address[pos] == '&' || address[pos] == '?')) ++pos;
    pos = address.find('?', pos);
    if (pos == std::string::npos) return;
    // Separators are skipped where a part begins ("?" as well as "&").
    variables_ = platform::splitQuery(std::string_view(address).substr(pos), true);
}

std::optional<std::string> URLParser::valueForVariable(const std::string& name) const {
    std::string prefix = name + "=";
    for (const auto& part : variables_) {
        if (part.size() > prefix.size() && part.compare(0, prefix.size(), prefix) == 0)
            return part.substr(prefix.size());
    }
    return std::nullopt;
}

}  // namespace app
}  // namespace velquor
