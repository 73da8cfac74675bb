/*
 * Converts between PlistValue and the property-list library's node trees, XML and binary bytes,
 * files and JSON. Writing builds a node tree with toNode, turning every text and key into UTF-8
 * that XML can hold, and serialises it as XML. Reading checks the bytes, lets the library parse
 * them, copies the tree into PlistValue with fromNode and frees it. Dates are stored against the
 * 2001 epoch but held as Unix seconds, and JSON carries dates as numbers and data as base64 text.
 */
#include "platform/property_list.hpp"

#include "platform/c_handle.hpp"
#include "platform/files.hpp"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace velquor {
namespace platform {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
constexpr std::int64_t kPlistEpoch = 978307200;

// Lets a unique_ptr own a library node; freeing the root frees the whole tree.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, PlistFree>;

// Length of the valid UTF-8 sequence at s[i] that XML can hold, or 0.
size_t xmlCharLength(const std::string& s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    // ASCII: control characters other than tab, LF and CR cannot appear in XML.
    if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    // The lead byte decides the length: F0–F4 four bytes, E0 and up three, C2–DF two; continuation
    // bytes and C0/C1 give 0.
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Lead bytes from F5 up pass the three-byte test above and are refused here, as is a sequence
    // cut off by the end of the text.
    if (n == 0 || (c >= 0xF5) || i + n > s.size()) return 0;
    // Keeps the lead byte's payload bits: for C3 A9 that is 0x03, and the loop adds 0x29 to make
    // 0xE9 with a length of 2.
    std::uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong three- and four-byte forms and code points past U+10FFFF are refused; two-byte
    // overlongs never get here because C0 and C1 were rejected.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    // UTF-16 surrogate code points and U+FFFE and U+FFFF are not characters XML allows.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

Node toNode(const PlistValue& value) {
    switch (value.type()) {
    case PlistValue::Type::text:
        // Text is made XML-safe before the node is built, so invalid bytes become U+FFFD.
        return Node(plist_new_string(xmlSafeText(*value.text()).c_str()));
    case PlistValue::Type::integer:
        return Node(plist_new_uint(static_cast<std::uint64_t>(*value.integer())));
    case PlistValue::Type::real:
        return Node(plist_new_real(*value.real()));
    case PlistValue::Type::boolean:
        return Node(plist_new_bool(*value.boolean() ? 1 : 0));
    case PlistValue::Type::date: {
        // Unix seconds to seconds since 2001, clamped to 32 bits: 1,000,000,000 becomes
        // 21,692,800, and anything past the int32 range is pinned to its end.
        std::int64_t s = value.date()->seconds - kPlistEpoch;
        s = std::max<std::int64_t>(std::numeric_limits<std::int32_t>::min(),
                                   std::min<std::int64_t>(std::numeric_limits<std::int32_t>::max(), s));
        return Node(plist_new_date(static_cast<std::int32_t>(s), 0));
    }
    case PlistValue::Type::data:
        return Node(plist_new_data(value.data()->bytes.data(), value.data()->bytes.size()));
    case PlistValue::Type::array: {
        Node node(plist_new_array());
        // release() hands each child to the parent node, which frees it with the rest of the tree.
        for (const auto& item : *value.array()) plist_array_append_item(node.get(), toNode(item).release());
        return node;
    }
    case PlistValue::Type::dictionary: {
        Node node(plist_new_dict());
        for (const auto& [key, item] : *value.dictionary())
            plist_dict_set_item(node.get(), xmlSafeText(key).c_str(), toNode(item).release());
        return node;
    }
    }
    // Reached only for a type value outside the enumeration; it yields an empty dictionary.
    return Node(plist_new_dict());
}

// Copies a malloc'd C string and frees it; null gives an empty string.
std::string takeText(char* text) {
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// Values are made in their optional (make_optional), not as a temporary moved
// into it: GCC 12 at -O3 cannot see which alternative a moved-from temporary
// holds when it is destroyed, and warns that its members may be uninitialized.
std::optional<PlistValue> fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        // Read through the pointer: the library's copying getter aborts the
        // process on a text that holds a zero byte.
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        // A string node without a buffer reads as empty text.
        if (!text) return std::make_optional<PlistValue>(std::string());
        return std::make_optional<PlistValue>(std::string(text, static_cast<std::size_t>(length)));
    }
    case PLIST_UINT: {
        std::uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return std::make_optional<PlistValue>(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return std::make_optional<PlistValue>(v);
    }
    case PLIST_BOOLEAN: {
        std::uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return std::make_optional<PlistValue>(v != 0);
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Microseconds are dropped; seconds since 2001 go back to Unix seconds.
        return std::make_optional<PlistValue>(PlistValue::Date{kPlistEpoch + sec});
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        // The library's copy of the bytes is taken into the string and then freed.
        PlistValue::Data data{bytes ? std::string(bytes, length) : std::string()};
        std::free(bytes);
        return std::make_optional<PlistValue>(std::move(data));
    }
    case PLIST_ARRAY: {
        PlistValue::Array items;
        for (std::uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i)
            if (auto item = fromNode(plist_array_get_item(node, i))) items.push_back(std::move(*item));
        return std::make_optional<PlistValue>(std::move(items));
    }
    case PLIST_DICT: {
        PlistValue::Dictionary members;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            // The iterator gives a null item at the end; the key from that last call is freed as
            // well.
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            std::string name = takeText(key);
            // takeText has already freed the key; members of unhandled types are left out.
            if (auto v = fromNode(item)) members[name] = std::move(*v);
        }
        std::free(it);
        return std::make_optional<PlistValue>(std::move(members));
    }
    default:
        // Any other node type gives no value.
        return std::nullopt;
    }
}

// "&#0;", "&#x0;" and their zero-padded forms.
bool hasZeroCharacterReference(const std::string& text) {
    // Worked cases: "&#0;" and "&#x000;" are found; "&#01;" is not, since its run of zeros stops
    // at '1' rather than ';', and "&#;" is not, since it has no zero.
    for (auto at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 2)) {
        std::size_t i = at + 2;
        bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        std::size_t digits = i;
        while (i < text.size() && text[i] == '0') ++i;
        if (i > digits && i < text.size() && text[i] == ';') return true;
    }
    return false;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& bytes) {
    std::string out;
    // Three bytes make four characters, and a last group of one or two bytes is padded with '=':
    // "M" gives "TQ==".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
    }
    return out;
}

}  // namespace

const PlistValue* PlistValue::find(const std::string& key) const {
    const Dictionary* d = dictionary();
    // Null for a value that is not a dictionary, as for a missing key.
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

std::optional<std::int64_t> PlistValue::asInteger() const {
    if (const auto* i = integer()) return *i;
    if (const auto* r = real()) {
        // A finite real below about 9.2e18 in size, inside int64's range, is truncated toward
        // zero: 3.9 gives 3, -2.5 gives -2.
        if (std::isfinite(*r) && std::fabs(*r) < 9.2e18) return static_cast<std::int64_t>(*r);
    }
    // Text, dates, data, containers, NaN, infinities and larger reals give no value.
    return std::nullopt;
}

std::string xmlSafeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n = xmlCharLength(text, i);
        // A byte that starts no valid character becomes U+FFFD and the scan moves on by one byte:
        // "a\x01b" becomes "a", U+FFFD, "b".
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string plistToXml(const PlistValue& value) {
    Node node = toNode(value);
    char* xml = nullptr;
    std::uint32_t length = 0;
    // The library allocates the XML; owned frees it with the library's own function when this
    // returns, and a null result reads as empty text.
    plist_to_xml(node.get(), &xml, &length);
    CPtr<char, plist_to_xml_free> owned(xml);
    return xml ? std::string(xml, length) : std::string();
}

std::optional<PlistValue> parsePlist(const std::string& bytes) {
    // The library takes a 32-bit length, so empty input and input of 4 GiB or more are refused.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    auto length = static_cast<std::uint32_t>(bytes.size());
    // The binary and XML forms are told apart by the bytes themselves.
    if (plist_is_binary(bytes.data(), length)) {
        plist_from_bin(bytes.data(), length, &root);
    } else {
        // A zero byte never belongs in the XML form; its keys would reach the
        // library's key getter, which aborts on one.
        if (bytes.find('\0') != std::string::npos || hasZeroCharacterReference(bytes)) return std::nullopt;
        plist_from_xml(bytes.data(), length, &root);
    }
    // A null root means the library could not parse the bytes.
    if (!root) return std::nullopt;
    // owner frees the library tree after fromNode has copied it out; the result is empty if the
    // root's type is one fromNode does not handle.
    Node owner(root);
    return fromNode(root);
}

std::optional<PlistValue> readPlistFile(const std::filesystem::path& path) {
    auto bytes = readFile(path);
    // A file that yields no bytes gives no value, as do bytes that do not parse.
    if (!bytes) return std::nullopt;
    return parsePlist(*bytes);
}

bool writePlistFile(const std::filesystem::path& path, const PlistValue& value, std::error_code& ec) {
    // Always written as XML, never binary; writeFileAtomically reports failure through ec.
    return writeFileAtomically(path, plistToXml(value), ec);
}

nlohmann::json plistToJson(const PlistValue& value) {
    switch (value.type()) {
    case PlistValue::Type::text: return *value.text();
    case PlistValue::Type::integer: return *value.integer();
    case PlistValue::Type::real: return *value.real();
    case PlistValue::Type::boolean: return *value.boolean();
    // Dates become Unix seconds and data base64 text, so plistFromJson reads them back as an
    // integer and a text, not as a date and data.
    case PlistValue::Type::date: return value.date()->seconds;
    case PlistValue::Type::data: return base64(value.data()->bytes);
    case PlistValue::Type::array: {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : *value.array()) out.push_back(plistToJson(item));
        return out;
    }
    case PlistValue::Type::dictionary: {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, item] : *value.dictionary()) out[key] = plistToJson(item);
        return out;
    }
    }
    return nullptr;
}

std::optional<PlistValue> plistFromJson(const nlohmann::json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::string: return std::make_optional<PlistValue>(json.get<std::string>());
    case nlohmann::json::value_t::boolean: return std::make_optional<PlistValue>(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return std::make_optional<PlistValue>(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        auto u = json.get<std::uint64_t>();
        // Above int64's range the value is kept as a real, losing precision: 2^64 − 1 becomes
        // about 1.8e19.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::make_optional<PlistValue>(static_cast<double>(u));
        return std::make_optional<PlistValue>(static_cast<std::int64_t>(u));
    }
    case nlohmann::json::value_t::number_float: return std::make_optional<PlistValue>(json.get<double>());
    case nlohmann::json::value_t::array: {
        PlistValue::Array items;
        for (const auto& item : json)
            if (auto v = plistFromJson(item)) items.push_back(std::move(*v));
        return std::make_optional<PlistValue>(std::move(items));
    }
    case nlohmann::json::value_t::object: {
        PlistValue::Dictionary members;
        for (const auto& [key, item] : json.items())
            if (auto v = plistFromJson(item)) members[key] = std::move(*v);
        return std::make_optional<PlistValue>(std::move(members));
    }
    // JSON null and other values give no value and are dropped from enclosing arrays and objects.
    default: return std::nullopt;
    }
}

}  // namespace platform
}  // namespace velquor
