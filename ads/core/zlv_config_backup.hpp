#pragma once
// The backup of the configuration answers ("last_server_config"): the stamp
// "date_saved" (UTC, "yyyy-MM-ddTHH:mm:ssZ"), the merge of a new answer into
// the saved one, the shift of the ads' "expires" by their age when the backup is
// applied, and marking an ad expired in it. Pure functions on JSON; none throws.
#include "platform/clock.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velquor {
namespace ads {

namespace config_backup {

constexpr double kDefaultExpires = 600;  // seconds, for an ad saved without "expires"

std::string formatDate(platform::WallTime time);
std::optional<platform::WallTime> parseDate(const std::string& text);

// An answer or backup is usable when it is an object whose "app" is an object.
bool usable(const nlohmann::json& document);

// The document to write after a good answer. Into a usable saved document: the
// answer's "app" members other than "zones" replace the saved ones (the server's
// latest settings, which a failed request's fallback must not undo); its zone
// objects, each stamped with `now`, replace the saved zones of equal "uuid"; a
// zone the saved document does not have is not added; the other saved zones keep
// their own stamp (the old top-level one when they had none), so that their ads
// go on ageing. Top-level "date_saved" = now. A saved document that is not
// usable is replaced by the answer itself, its zones stamped. Linear in the
// zones of both.
nlohmann::json merge(nlohmann::json saved, nlohmann::json answer, platform::WallTime now);

// Rebases every ad's "expires" of the document's zones on now: a zone's own
// "date_saved", else the top-level one, gives the age; an ad without "expires"
// counts as kDefaultExpires from the save; a stamp in the future counts as now.
// A document without any stamp (a fresh answer) is left alone.
void shiftExpiries(nlohmann::json& document, platform::WallTime now);

// Sets "expires" 0 on the ads of that uuid (in the given zone only, when given);
// answers whether anything changed.
bool disableAd(nlohmann::json& document, const std::string& adUuid, const std::optional<std::string>& zoneId);

}  // namespace config_backup

}  // namespace ads
}  // namespace velquor
