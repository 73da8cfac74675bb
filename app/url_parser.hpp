#pragma once
// The query parts of an address, each as written ("name=value", not decoded).
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace app {

class URLParser {
public:
    // Parts start after the first "?" and are separated by "&"; runs of "&" make
    // no empty parts; a "?" or "#" inside a part stays in it.
    explicit URLParser(const std::string& address);

    const std::vector<std::string>& variables() const { return variables_; }
    // The value of the first part "name=value" with a non-empty value
    // (case-sensitive), or nothing.
    std::optional<std::string> valueForVariable(const std::string& name) const;

private:
    std::vector<std::string> variables_;
};

}  // namespace app
}  // namespace velquor
