/*
 * Runs tests/support/read_mail.py under python3 on one file and parses the single JSON line it
 * prints, waiting up to 20 seconds.
 */
#include "support/mail.hpp"

#include "support/process.hpp"

#include <stdexcept>

namespace vqtest {

nlohmann::json readMailFile(const std::filesystem::path& file) {
    ChildProcess reader({"python3", std::string(VQ_TEST_SUPPORT_DIR) + "/read_mail.py", file.string()}, {}, true);
    auto line = reader.readLine(std::chrono::milliseconds(20000));
    if (!line) throw std::runtime_error("read_mail.py gave no answer for " + file.string());
    return nlohmann::json::parse(*line);
}

}  // namespace vqtest
