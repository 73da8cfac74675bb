#pragma once
// Texts that go into the page's scripts, and the readings of the page's texts.
#include <string>

namespace velquor {
namespace app {

// text as a JavaScript string literal between `quote` characters: the quote,
// backslashes, controls (line ends included) and U+2028 / U+2029 escaped, bytes
// that are not UTF-8 replaced by U+FFFD. A text without such characters comes
// out unchanged between the quotes.
std::string jsString(const std::string& text, char quote = '"');

// A name the page gave for one of its functions: identifiers joined by dots
// ("onPlayerEvent", "app.events.on").
bool isScriptFunctionName(const std::string& text);
// A JavaScript number literal: optional "-", digits, optional fraction, optional exponent.
bool isScriptNumber(const std::string& text);

// The page's texts read as numbers and booleans: leading blanks skipped, the
// longest valid prefix read, 0 / false when there is none.
int textInt(const std::string& text);
double textDouble(const std::string& text);
// True for a first character (after blanks, a sign and zeros) of Y, y, T, t or 1-9.
bool textBool(const std::string& text);

}  // namespace app
}  // namespace velquor
