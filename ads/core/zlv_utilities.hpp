#pragma once
// The SDK's shared services: where its files live, the file coder, base64 in the
// standard and the SDK's own alphabet, SHA-1 hex, UUIDs, URL escaping, colours
// from hex text, HTML5 / RFC 3339 dates, JSON in and out and the reduction of a
// tree to property-list values. Stateless apart from the context's flags; every
// function is safe from any thread and none throws.
#include "ads/core/zlv_context.hpp"
#include "platform/clock.hpp"
#include "platform/geometry.hpp"
#include "platform/property_list.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velquor {
namespace ads {

class ZLVUtilities {
public:
    // Caches/zlv/folder/file; the folder exists afterwards. The first call per
    // context marks Caches/zlv as excluded from backups (after making it).
    static std::filesystem::path getOrCreateZelvaroFilePath(ZLVContext& context, const std::string& folder,
                                                            const std::string& file);
    // tmp/zlv/folder/file, not excluded.
    static std::filesystem::path getOrCreateZelvaroTempFilePath(ZLVContext& context, const std::string& folder,
                                                                const std::string& file);
    static void addSkipBackupAttributeToPath(const std::filesystem::path& path);
    static void deleteFile(const std::filesystem::path& path);

    // Writes path + ".zlv" (the coded form) atomically, then removes the plain
    // file. A missing plain file writes nothing; a failed write keeps the plain one.
    static bool zlvEncodeFile(const std::filesystem::path& path);
    // Writes the plain file back from path + ".zlv", which stays. A missing or
    // undecodable coded file writes nothing.
    static bool zlvDecodeFile(const std::filesystem::path& path);

    static std::string zlv_base64Encoding(const std::string& data);
    static std::string zlv_base64EncodingWeakEncrypted(const std::string& data);
    // Nothing on a character outside the alphabet, a non-ASCII character or a
    // group of a single character; white space and "=" are skipped.
    static std::optional<std::string> zlv_dataWithBase64EncodedString(const std::string& text);
    static std::optional<std::string> zlv_dataWithWeaklyEncryptedBase64EncodedString(const std::string& text);

    // 40 lower-case hex digits of the SHA-1 of the text's bytes.
    static std::string sha1(const std::string& text);
    // An upper-case 8-4-4-4-12 UUID.
    static std::string getUUID();
    // Percent-escapes (UTF-8 bytes) everything but letters, digits and "-._~".
    static std::string urlEncodedString(const std::string& text);

    // One hex number from the start (an optional "0x"); more than seven
    // characters after the prefix read as RRGGBBAA, else RRGGBB.
    static std::optional<platform::Color> colorWithHexString(const std::string& text);
    static platform::Color colorWithRGBHex(std::uint32_t hex);
    static platform::Color colorWithRGBAHex(std::uint32_t hex);

    // The five HTML5 / RFC 3339 forms, in UTC unless an offset is given; a
    // warning and nothing for any other text.
    static std::optional<platform::WallTime> dateFromHTML5String(const ZLVContext& context,
                                                                 const std::string& text);

    // How deep arrays and objects may nest in a JSON text the SDK reads.
    static constexpr std::size_t kJSONDepthLimit = 64;
    // JSON texts whose top level is an object or an array, nesting at most
    // kJSONDepthLimit deep; a warning and nothing else. The one place the SDK
    // reads JSON.
    static std::optional<nlohmann::json> deserializeJSONData(const ZLVContext& context, const std::string& data);
    // Compact JSON. Text that is not valid UTF-8 is written with U+FFFD in place
    // of each bad byte, with one warning per member that held some.
    static std::optional<std::string> serializeJSONObjectToString(const ZLVContext& context,
                                                                  const nlohmann::json& object);
    // Compact JSON for a log line: bad UTF-8 as U+FFFD, without a warning.
    static std::string jsonTextForLog(const nlohmann::json& object);
    // The tree as property-list values: nulls are left out.
    static std::optional<platform::PlistValue> stripPlist(const nlohmann::json& object);
};

}  // namespace ads
}  // namespace velquor
