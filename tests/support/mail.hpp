#pragma once
// Mail files read by an independent MIME parser (tests/support/read_mail.py).
#include <nlohmann/json.hpp>

#include <filesystem>

namespace vqtest {

// A mail file as Python's own MIME parser reads it: "to", "subject", "from",
// "date", "type", "defects", "crlf_only", "longest_line" and "parts" (each with
// "type", "charset", "disposition", "filename", "encoding", "text", "hex").
// Throws std::runtime_error when the parser gives no answer.
nlohmann::json readMailFile(const std::filesystem::path& file);

}  // namespace vqtest
