#pragma once
// Text codings the app and the platform share: Base64, percent escapes of
// addresses, the query parts of an address, and numbers written as "%f" writes
// them. Plain functions of their arguments: any thread may call them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {
namespace platform {

// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding). With a line length,
// a CRLF follows every `lineLength` characters and the last, shorter line (the
// form of MIME bodies); without one there are no line breaks.
std::string base64Encode(std::string_view bytes, std::size_t lineLength = 0);

// Percent-encoding of a query value: the bytes up to the first zero byte;
// A-Z a-z 0-9 - . _ ~ unchanged, a space as "+", any other byte as "%XX"
// (upper-case hex).
std::string percentEncodeQueryValue(std::string_view text);

// Decodes every "%XX" escape. Nothing when an escape is malformed, or, with
// requireUtf8, when the result is not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text, bool requireUtf8 = true);
bool isValidUtf8(std::string_view text);
// The text with every byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD; valid text comes back unchanged.
std::string repairUtf8(std::string_view text);
// The number of UTF-16 code units the text is as characters (a character beyond
// U+FFFF counts two, as a person's "characters" are counted on the phone); an
// invalid byte counts one.
std::size_t utf16Length(std::string_view text);

// The parts of a query text, each as written (not decoded): separated by "&",
// empty parts left out. With questionMarksLead, "?" characters at the start of
// a part are separators too ("a=1&?b=2" gives "a=1" and "b=2").
std::vector<std::string> splitQuery(std::string_view query, bool questionMarksLead = false);
// The parts joined with "&".
std::string joinQuery(const std::vector<std::string>& parts);

// The text with A-Z made lower case (other bytes unchanged): for names that
// compare without case, such as schemes, hosts and header names.
std::string asciiLower(std::string_view text);

// A number as "%f" writes it (six decimals); a value that is not finite is
// written as 0 ("0.000000").
std::string fixedText(double value);

}  // namespace platform
}  // namespace velquor
