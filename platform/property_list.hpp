#pragma once
// Property lists: a value type (text, 64-bit integer, real, boolean, date, data,
// array, dictionary) and its files. Files are written as XML, atomically; XML and
// binary files are read. Dates keep whole UTC seconds; characters that XML cannot
// hold (control characters, invalid UTF-8) are written as U+FFFD. A value is
// owned by whoever holds it; the functions are safe from any thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace velquor {
namespace platform {

class PlistValue {
public:
    enum class Type { text, integer, real, boolean, date, data, array, dictionary };
    using Array = std::vector<PlistValue>;
    using Dictionary = std::map<std::string, PlistValue>;
    // Seconds since 1970-01-01 UTC.
    struct Date {
        std::int64_t seconds = 0;
        bool operator==(const Date& o) const { return seconds == o.seconds; }
    };
    struct Data {
        std::string bytes;
        bool operator==(const Data& o) const { return bytes == o.bytes; }
    };

    PlistValue() : value_(Dictionary{}) {}
    PlistValue(std::string text) : value_(std::move(text)) {}
    PlistValue(const char* text) : value_(std::string(text)) {}
    PlistValue(std::int64_t n) : value_(n) {}
    PlistValue(int n) : value_(static_cast<std::int64_t>(n)) {}
    PlistValue(double x) : value_(x) {}
    PlistValue(bool b) : value_(b) {}
    PlistValue(Date d) : value_(d) {}
    PlistValue(Data d) : value_(std::move(d)) {}
    PlistValue(Array a) : value_(std::move(a)) {}
    PlistValue(Dictionary d) : value_(std::move(d)) {}

    Type type() const { return static_cast<Type>(value_.index()); }
    const std::string* text() const { return std::get_if<std::string>(&value_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }
    const double* real() const { return std::get_if<double>(&value_); }
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const Date* date() const { return std::get_if<Date>(&value_); }
    const Data* data() const { return std::get_if<Data>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }
    Array* array() { return std::get_if<Array>(&value_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&value_); }
    // A member of a dictionary, or null.
    const PlistValue* find(const std::string& key) const;
    // An integer, or a real rounded toward zero.
    std::optional<std::int64_t> asInteger() const;
    // A real, or an integer as real.

    bool operator==(const PlistValue& o) const { return value_ == o.value_; }
    bool operator!=(const PlistValue& o) const { return !(*this == o); }

private:
    std::variant<std::string, std::int64_t, double, bool, Date, Data, Array, Dictionary> value_;
};

// The XML form of a value.
std::string plistToXml(const PlistValue& value);
// Reads an XML or binary property list; nothing when the bytes are not one.
std::optional<PlistValue> parsePlist(const std::string& bytes);

std::optional<PlistValue> readPlistFile(const std::filesystem::path& path);
// Writes the XML form atomically.
bool writePlistFile(const std::filesystem::path& path, const PlistValue& value, std::error_code& ec);

// JSON forms: dates as numbers of seconds, data as base64 text. From JSON, null
// members and elements are dropped (a null alone gives nothing); unsigned numbers
// above the 64-bit signed range become reals.
nlohmann::json plistToJson(const PlistValue& value);
std::optional<PlistValue> plistFromJson(const nlohmann::json& json);

// Text with every invalid UTF-8 sequence and every character XML 1.0 cannot hold
// replaced by U+FFFD.
std::string xmlSafeText(const std::string& text);

}  // namespace platform
}  // namespace velquor
