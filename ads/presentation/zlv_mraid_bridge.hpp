#pragma once
// The text side of the HTML5 end card's bridge: a command navigation
// ("mraid://name?key=value&...") read into a name and its parameters; a
// creative's markup with its "mraid.js" script tag replaced by the script
// itself; and texts made safe to stand inside a quoted script literal.
// Plain functions of their arguments: any thread may call them.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velquor {
namespace ads {

struct ZLVMRAIDCommand {
    // Lower case when a query followed it; as written otherwise.
    std::string name;
    std::map<std::string, std::string> parameters;

    std::optional<std::string> parameter(const std::string& key) const;
};

// The command of a navigation address: the text after "mraid:" and an optional
// "//". Nothing when the address is not an "mraid:" one (any case of the scheme).
std::optional<ZLVMRAIDCommand> commandFromAddress(std::string_view address);
// The command text (after the scheme): before the first "?" the name (then
// lower-cased), after it the query.
ZLVMRAIDCommand commandFromText(std::string_view text);
// Pieces split at "&" (empty ones skipped), each at "=": the key as written, the
// value percent-decoded (a piece without "=" has an empty value; text after a
// second "=" is dropped). A value that is not UTF-8 once decoded leaves its key
// out; a later piece with the same key replaces an earlier one.
std::map<std::string, std::string> parametersFromQuery(std::string_view query);

enum class ZLVMarkupKind {
    html5,     // no mention of "mraid.js": unchanged
    mraid,     // the script tag was replaced by the script
    untagged,  // mentions "mraid.js" but holds no tag that loads it
};

struct ZLVConvertedMarkup {
    std::string text;
    ZLVMarkupKind kind = ZLVMarkupKind::html5;
};

// The first tag `<script ... src="mraid.js" ...>` (any case, standing on one
// line, no "<" or ">" inside the tag) followed by blanks and `</script>` is replaced by
// `<script type="text/javascript">` + script + `</script>`, the script's text
// spliced as it is. A markup that mentions "mraid.js" (case-sensitive) gets one
// blank in front of it. Linear in the markup's length.
ZLVConvertedMarkup convertHTML5ToMRAID(const std::string& markup, const std::string& script);

// The text as the inside of a single- or double-quoted script literal: quotes,
// backslash, line ends, U+2028, U+2029 and control characters escaped; "<" too,
// so that "</script>" cannot end an inline script.
std::string escapeScriptLiteral(std::string_view text);
// The text for a log line: control characters as "\xNN", "\n" and "\r" as such.
std::string escapeForLog(std::string_view text);

}  // namespace ads
}  // namespace velquor
