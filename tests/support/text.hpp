#pragma once
// Text checks and query escaping for tests.
#include <string>

namespace vqtest {

// Matches text against a shape: '#' a decimal digit, '%' an upper-case hex
// digit, '*' any run of characters (also none), any other character itself.
bool matchesShape(const std::string& text, const std::string& shape);
// An upper-case UUID text.
bool isUpperUuid(const std::string& text);

// Percent-encodes every byte but unreserved ones (for query values of tests).
std::string escapeQuery(const std::string& text);

}  // namespace vqtest
