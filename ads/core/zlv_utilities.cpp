/*
 * Gathers the SDK's file, text and date helpers. One base64 encoder and one decoder take either
 * the standard alphabet or the kSdk alphabet. zlvEncodeFile and zlvDecodeFile use the kSdk
 * alphabet to turn a file into a sibling with the .zlv suffix and back again. Cache paths are
 * created on demand under the context's caches or temp directory. Dates are parsed by normalising
 * the text and matching it against fixed patterns, and JSON is checked for nesting depth before
 * parsing and repaired for invalid UTF-8 when serialising fails.
 */
#include "ads/core/zlv_utilities.hpp"

#include "platform/backup.hpp"
#include "platform/device.hpp"
#include "platform/files.hpp"
#include "platform/text_codec.hpp"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

namespace velquor {
namespace ads {

namespace fs = std::filesystem;

namespace {

const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kSdk[] = "QRSTabcdUVWXefgh0123YZijklmnABCDop456789qrstEFGHuvwxIJKLyz+/MNOP";

using Table = std::array<unsigned char, 256>;

Table decodingTable(const char* alphabet) {
    Table table;
    // 127 marks a character outside the alphabet; every real index is below 64, so it cannot
    // collide.
    table.fill(127);
    for (unsigned i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    return table;
}

std::string encode(const std::string& data, const char* alphabet) {
    std::string out;
    // Each 3 input bytes become 4 characters, rounding up, so 4 bytes reserve 8.
    out.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        unsigned b0 = static_cast<unsigned char>(data[i]);
        unsigned b1 = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
        unsigned b2 = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        // Short final groups are padded with '=': one byte such as 'M' (0x4D) gives indices 19 and
        // 16, which is "TQ==" with the standard alphabet.
        out += i + 1 < data.size() ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out += i + 2 < data.size() ? alphabet[b2 & 63] : '=';
    }
    return out;
}

std::optional<std::string> decode(const std::string& text, const Table& table) {
    std::string out;
    unsigned group[4];
    size_t n = 0;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) return std::nullopt;
        // Whitespace and '=' are skipped wherever they appear, so padding is optional.
        if (std::isspace(c) || c == '=') continue;
        if (table[c] == 127) return std::nullopt;
        group[n++] = table[c];
        if (n == 4) {
            out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
            out += static_cast<char>(((group[1] << 4) | (group[2] >> 2)) & 255);
            out += static_cast<char>(((group[2] << 6) | group[3]) & 255);
            n = 0;
        }
    }
    // One leftover character carries only 6 bits, too few for a byte, so it is refused; two give
    // one byte ("TQ" gives 'M') and three give two.
    if (n == 1) return std::nullopt;
    if (n >= 2) out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
    if (n == 3) out += static_cast<char>(((group[1] << 4) | (group[2] >> 2)) & 255);
    return out;
}

// Failure is only logged; the path is returned either way, so callers can get a path that does not
// exist.
fs::path makeFolder(const ZLVContext& context, const fs::path& folder, const char* failure) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) context.log(zlv_level::error, failure);
    }
    return folder;
}

// Days from 1970-01-01 to the civil date y-m-d (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Shifts the year to start in March so that the leap day falls at its end; for y=1970, m=1,
    // d=1 the steps give era 4, yoe 369, doy 306 and doe 135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned daysInMonth(std::int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // m must be 1 to 12; parseHtml5 checks the month before calling.
    return m == 2 && leap ? 29 : days[m - 1];
}

// Reads exactly n digits at s[pos].
bool digitsAt(const std::string& s, size_t pos, size_t n, int& value) {
    // Fails when fewer than n characters remain or any of them is not a digit; value may be partly
    // written on failure.
    if (pos + n > s.size()) return false;
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[pos + i]))) return false;
        value = value * 10 + (s[pos + i] - '0');
    }
    return true;
}

// A text that is exactly the pattern, where 'd' is a digit and every other
// character stands for itself.
bool fits(const std::string& s, const char* pattern) {
    size_t n = std::char_traits<char>::length(pattern);
    if (s.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != pattern[i]) return false;
    }
    return true;
}

// "+hhmm" or "-hhmm" at the end of s from pos: the offset in seconds.
bool offsetAt(const std::string& s, size_t pos, int& seconds) {
    int hh = 0, mm = 0;
    // The offset must end the text exactly, and hours above 23 or minutes above 59 are refused;
    // "+0530" gives 19800 seconds and "-0100" gives -3600.
    if (s.size() != pos + 5 || (s[pos] != '+' && s[pos] != '-')) return false;
    if (!digitsAt(s, pos + 1, 2, hh) || !digitsAt(s, pos + 3, 2, mm) || hh > 23 || mm > 59) return false;
    seconds = (hh * 3600 + mm * 60) * (s[pos] == '-' ? -1 : 1);
    return true;
}

// The five forms, tried in order: date-time with seconds and zone; with
// milliseconds and zone; without seconds, with zone; with seconds, no zone; date.
std::optional<std::chrono::milliseconds> parseHtml5(const std::string& s) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, millis = 0, offset = 0;
    bool ok = false;
    if (s.size() >= 10 && fits(s.substr(0, 10), "dddd-dd-dd")) {
        // The return values are ignored because fits has already checked that these positions hold
        // digits.
        digitsAt(s, 0, 4, y);
        digitsAt(s, 5, 2, mo);
        digitsAt(s, 8, 2, d);
        if (s.size() == 10) {
            ok = true;
        } else if (s.size() >= 16 && fits(s.substr(10, 6), "Tdd:dd")) {
            digitsAt(s, 11, 2, h);
            digitsAt(s, 14, 2, mi);
            // An offset directly after the minutes is tried before seconds; offsetAt only accepts
            // it when the text ends exactly five characters later.
            if (offsetAt(s, 16, offset)) {
                ok = true;
            } else if (s.size() >= 19 && fits(s.substr(16, 3), ":dd")) {
                digitsAt(s, 17, 2, sec);
                if (s.size() == 19) ok = true;
                else if (offsetAt(s, 19, offset)) ok = true;
                else if (s.size() >= 23 && fits(s.substr(19, 4), ".ddd") && offsetAt(s, 23, offset)) {
                    digitsAt(s, 20, 3, millis);
                    ok = true;
                }
            }
        }
    }
    // The month range is tested before daysInMonth, whose table needs 1 to 12, and the
    // short-circuit keeps that order.
    if (!ok || mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > daysInMonth(y, static_cast<unsigned>(mo)) ||
        h > 23 || mi > 59 || sec > 59)
        return std::nullopt;
    // The offset is subtracted to reach UTC: 10:00 at +0530 becomes 04:30.
    std::int64_t total = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                         h * 3600 + mi * 60 + sec - offset;
    return std::chrono::seconds(total) + std::chrono::milliseconds(millis);
}

// The instants a wall time holds without overflow, with a margin for the sums
// the calendar makes: 1678-01-01 up to 2262-01-01 (UTC).
constexpr std::int64_t kEarliestWallSecond = -9214560000LL;
constexpr std::int64_t kLatestWallSecond = 9214646400LL;

}  // namespace

fs::path ZLVUtilities::getOrCreateZelvaroFilePath(ZLVContext& context, const std::string& folder,
                                                  const std::string& file) {
    fs::path root = context.caches() / "zlv";
    const char* failure = "Failed to create Zelvaro limits directory.  Zelvaro can not run properly!";
    // The root is created and marked only when the context grants the claim.
    if (context.claimBackupExclusion()) {
        // Made before it is marked, so that the very first run is excluded too.
        makeFolder(context, root, failure);
        addSkipBackupAttributeToPath(root);
    }
    return makeFolder(context, root / folder, failure) / file;
}

fs::path ZLVUtilities::getOrCreateZelvaroTempFilePath(ZLVContext& context, const std::string& folder,
                                                      const std::string& file) {
    return makeFolder(context, context.tmp() / "zlv" / folder,
                      "Failed to create Zelvaro temporary directory. Zelvaro can not run properly!") /
           file;
}

void ZLVUtilities::addSkipBackupAttributeToPath(const fs::path& path) {
    platform::excludeFromBackup(path);
}

void ZLVUtilities::deleteFile(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool ZLVUtilities::zlvEncodeFile(const fs::path& path) {
    auto plain = platform::readFile(path);
    if (!plain) return false;
    std::error_code ec;
    fs::path coded = path;
    // The coded copy sits next to the source with .zlv appended, so "a.json" becomes "a.json.zlv".
    coded += ".zlv";
    if (!platform::writeFileAtomically(coded, zlv_base64EncodingWeakEncrypted(*plain), ec)) return false;
    // The plain file is removed only after the coded one is written; a failed write leaves it in
    // place.
    deleteFile(path);
    return true;
}

bool ZLVUtilities::zlvDecodeFile(const fs::path& path) {
    fs::path coded = path;
    coded += ".zlv";
    auto text = platform::readFile(coded);
    if (!text) return false;
    auto plain = zlv_dataWithWeaklyEncryptedBase64EncodedString(*text);
    if (!plain) return false;
    std::error_code ec;
    // The .zlv file stays in place after a successful decode.
    return platform::writeFileAtomically(path, *plain, ec);
}

std::string ZLVUtilities::zlv_base64Encoding(const std::string& data) {
    return encode(data, kStandard);
}

std::string ZLVUtilities::zlv_base64EncodingWeakEncrypted(const std::string& data) {
    return encode(data, kSdk);
}

std::optional<std::string> ZLVUtilities::zlv_dataWithBase64EncodedString(const std::string& text) {
    static const Table table = decodingTable(kStandard);
    return decode(text, table);
}

std::optional<std::string> ZLVUtilities::zlv_dataWithWeaklyEncryptedBase64EncodedString(const std::string& text) {
    static const Table table = decodingTable(kSdk);
    return decode(text, table);
}

std::string ZLVUtilities::sha1(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    std::string out;
    char hex[3];
    for (unsigned i = 0; i < length; ++i) {
        // Two lowercase hex digits per digest byte, so SHA-1's 20 bytes give 40 characters; hex
        // holds the two digits and the terminator.
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

std::string ZLVUtilities::getUUID() {
    return platform::makeUuid();
}

std::string ZLVUtilities::urlEncodedString(const std::string& text) {
    std::string out;
    char hex[4];
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Letters, digits and -._~ pass through. Every other byte, including each byte of a
        // multi-byte UTF-8 character, becomes %XX in uppercase, so a space becomes %20.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::optional<platform::Color> ZLVUtilities::colorWithHexString(const std::string& text) {
    std::string digits = text;
    // A 0x or 0X prefix is dropped, and reading stops at the first non-hex character.
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
    size_t n = 0;
    std::uint64_t value = 0;
    while (n < digits.size() && std::isxdigit(static_cast<unsigned char>(digits[n]))) {
        value = (value << 4) | static_cast<std::uint64_t>(std::stoi(digits.substr(n, 1), nullptr, 16));
        ++n;
    }
    if (n == 0) return std::nullopt;
    // Only the low 32 bits are kept.
    auto hex = static_cast<std::uint32_t>(value);
    // More than 7 characters after the prefix selects RGBA: "FF8000" gives red 1, green 128/255,
    // blue 0 and alpha 1, while "FF800080" gives alpha 128/255.
    return digits.size() > 7 ? colorWithRGBAHex(hex) : colorWithRGBHex(hex);
}

platform::Color ZLVUtilities::colorWithRGBHex(std::uint32_t hex) {
    return {((hex >> 16) & 255) / 255.0, ((hex >> 8) & 255) / 255.0, (hex & 255) / 255.0, 1.0};
}

platform::Color ZLVUtilities::colorWithRGBAHex(std::uint32_t hex) {
    return {((hex >> 24) & 255) / 255.0, ((hex >> 16) & 255) / 255.0, ((hex >> 8) & 255) / 255.0,
            (hex & 255) / 255.0};
}

std::optional<platform::WallTime> ZLVUtilities::dateFromHTML5String(const ZLVContext& context,
                                                                    const std::string& text) {
    std::string s;
    for (char ch : text) {
        char up = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // A 'Z' zone becomes the offset "-0000", and the uppercasing also accepts a lowercase 't'
        // separator.
        if (up == 'Z') s += "-0000";
        else s += up;
    }
    // The offset's colon goes: "+hh:mm" reads as "+hhmm". The offset starts
    // after the hours and minutes (index 16), with or without seconds.
    auto sign = s.find_first_of("+-", 16);
    if (s.size() > 16 && sign != std::string::npos) {
        std::string tail;
        for (size_t i = sign; i < s.size(); ++i)
            if (s[i] != ':') tail += s[i];
        s = s.substr(0, sign) + tail;
    }
    if (auto since = parseHtml5(s)) {
        auto seconds = std::chrono::floor<std::chrono::seconds>(*since).count();
        // Floored so that a fraction just before the earliest second counts as below it; the
        // latest bound is exclusive.
        if (seconds >= kEarliestWallSecond && seconds < kLatestWallSecond)
            return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(*since));
        context.log(zlv_level::warning, "Date string \"" + text + "\" is outside the years 1678 to 2261.");
        return std::nullopt;
    }
    context.log(zlv_level::warning,
                "Could not parse RFC3339 or permissive HTML5 date string: \"" + text + "\" Possible invalid format.");
    return std::nullopt;
}

namespace {

// True when arrays and objects nest deeper than `limit` anywhere in the text
// (brackets inside strings do not count).
bool nestsDeeperThan(const std::string& data, std::size_t limit) {
    // Brackets count only outside strings, and a backslash escapes the next character, so \" does
    // not end a string. Unmatched closers never take the depth below 0.
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (char ch : data) {
        if (inString) {
            if (escaped) escaped = false;
            else if (ch == '\\') escaped = true;
            else if (ch == '"') inString = false;
        } else if (ch == '"') {
            inString = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > limit) return true;
        } else if ((ch == ']' || ch == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// Replaces the invalid UTF-8 in the tree's keys and texts; `repaired` receives
// the path of each member that held some, once.
void repairTexts(nlohmann::json& node, const std::string& path, std::vector<std::string>& repaired) {
    if (node.is_string()) {
        auto& text = node.get_ref<std::string&>();
        if (!platform::isValidUtf8(text)) {
            text = platform::repairUtf8(text);
            repaired.push_back(path);
        }
    } else if (node.is_array()) {
        for (std::size_t i = 0; i < node.size(); ++i)
            repairTexts(node[i], path + "[" + std::to_string(i) + "]", repaired);
    } else if (node.is_object()) {
        nlohmann::json copy = nlohmann::json::object();
        // Objects are rebuilt into a copy because a key cannot be renamed in place; if two keys
        // repair to the same name, the one met later replaces the earlier.
        for (auto& [key, value] : node.items()) {
            std::string name = key;
            if (!platform::isValidUtf8(name)) {
                name = platform::repairUtf8(name);
                repaired.push_back((path.empty() ? "" : path + ".") + name);
            }
            repairTexts(value, path.empty() ? name : path + "." + name, repaired);
            copy[name] = std::move(value);
        }
        node = std::move(copy);
    }
}

}  // namespace

std::optional<nlohmann::json> ZLVUtilities::deserializeJSONData(const ZLVContext& context,
                                                               const std::string& data) {
    // Checked on the raw text before parsing, so over-deep input is refused without being parsed.
    if (nestsDeeperThan(data, kJSONDepthLimit)) {
        context.log(zlv_level::warning,
                    zlvFormat("Error while deserializing JSON data: arrays and objects nest deeper than %zu levels.",
                              kJSONDepthLimit));
        return std::nullopt;
    }
    // Exceptions are disabled, so malformed text yields a discarded value instead of throwing; a
    // bare scalar such as 42 is also refused.
    auto parsed = nlohmann::json::parse(data, nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) {
        context.log(zlv_level::warning,
                    "Error while deserializing JSON data: The data couldn't be read because it isn't in the "
                    "correct format.");
        return std::nullopt;
    }
    return parsed;
}

std::optional<std::string> ZLVUtilities::serializeJSONObjectToString(const ZLVContext& context,
                                                                     const nlohmann::json& object) {
    try {
        // With the default strict handler, dump throws type_error on text that is not valid UTF-8,
        // and only that exception is caught.
        return object.dump();
    } catch (const nlohmann::json::type_error&) {
        // Text that is not UTF-8 (from the app or the server): written with the
        // replacement character, so the request keeps every member.
    }
    nlohmann::json repaired = object;
    std::vector<std::string> fields;
    repairTexts(repaired, "", fields);
    for (const auto& field : fields)
        context.log(zlv_level::warning,
                    "Text that is not valid UTF-8 in JSON member \"" + field + "\" was written with U+FFFD");
    // Also dumped with the replace handler, so this dump does not throw on encoding.
    return repaired.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ZLVUtilities::jsonTextForLog(const nlohmann::json& object) {
    // The replace handler keeps this dump from throwing on invalid UTF-8, so logging cannot fail
    // on encoding.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<platform::PlistValue> ZLVUtilities::stripPlist(const nlohmann::json& object) {
    return platform::plistFromJson(object);
}

}  // namespace ads
}  // namespace velquor
