// The mail composer's message files, read back by Python's own MIME parser, and
// the headless composer's outbox.
#include "platform/mail_composer.hpp"
#include "support/files.hpp"
#include "support/mail.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace velquor::platform;

namespace {

// Turns each byte into two lowercase hex digits, high nibble first, so 0x1F becomes "1f".
// Iterating as unsigned char keeps bytes above 0x7F from becoming negative indexes. The result is
// compared with the parser's hex of each decoded attachment.
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(MailFile, MessagesComeBackIntactThroughARealMimeParser) {
    std::string binary;
    // Every byte value from 0 to 255 appears once, so the base64 attachment must carry zero,
    // control and high bytes unchanged.
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    struct Case {
        const char* what;
        MailMessage message;
        std::string subject;  // as the parser decodes it
    } cases[] = {
        {"plain ASCII", {{"support@example.com"}, "[Linux,12]Pad vqplayer", "Hello\nsecond line", false,
                         {{"log line 1\nlog line 2\n", "text/plain", "console.log"}}},
         "[Linux,12]Pad vqplayer"},
        {"UTF-8 everywhere, two recipients, line breaks in the subject",
         {{"a@example.com", "b.c+d@example.org"}, "St\xC3\xB6rung \xE2\x80\x93 Wohnzimmer\r\nBcc: x@y.z",
          "Gr\xC3\xBC\xC3\x9F" "e\r\n" + std::string(1200, 'x'), false,
          {{binary, "application/octet-stream", "we\"ird\\name\n.bin"}, {"", "not a type", "empty.txt"}}},
         "St\xC3\xB6rung \xE2\x80\x93 Wohnzimmer  Bcc: x@y.z"},
        {"HTML body, no attachment", {{"x@example.com"}, "", "<p>hi</p>", true, {}}, ""},
    };
    vqtest::TempDir dir("vqmail");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fixed sender, time, message id and boundary make the Date header and the whole message
        // the same for every case.
        MailEnvelope envelope{"vqplayer@localhost", std::chrono::system_clock::from_time_t(1700000000),
                              "id-1@localhost", "=_vq_boundary"};
        auto file = dir.path() / "m.eml";
        vqtest::writeFile(file, composeMimeMessage(c.message, envelope));
        auto parsed = vqtest::readMailFile(file);
        EXPECT_EQ(parsed["defects"], nlohmann::json::array());
        EXPECT_TRUE(parsed["crlf_only"].get<bool>());
        // 998 characters is the mail format's line limit. The second case's 1200-character run
        // must therefore reach the parser encoded or wrapped, yet still decode to the original
        // body.
        EXPECT_LE(parsed["longest_line"].get<int>(), 998);
        EXPECT_EQ(parsed["type"], "multipart/mixed");
        EXPECT_EQ(parsed["from"], "vqplayer@localhost");
        EXPECT_EQ(parsed["date"], "Tue, 14 Nov 2023 22:13:20 +0000");
        std::string to;
        // Recipients are expected joined by a comma and a space, in their given order.
        for (const auto& r : c.message.to) to += (to.empty() ? "" : ", ") + r;
        EXPECT_EQ(parsed["to"], to);
        // The CRLF inside the second case's subject must not start a Bcc header; the parser hands
        // it back as two spaces within the subject text.
        EXPECT_EQ(parsed["subject"], c.subject);
        const auto& parts = parsed["parts"];
        // There is one body part plus one part per attachment, and that includes the empty
        // attachment whose type is invalid.
        ASSERT_EQ(parts.size(), 1 + c.message.attachments.size());
        EXPECT_EQ(parts[0]["type"], c.message.bodyIsHtml ? "text/html" : "text/plain");
        EXPECT_EQ(parts[0]["charset"], "utf-8");
        EXPECT_EQ(parts[0]["disposition"], nullptr);
        // Line ends of the body become CRLF; nothing else changes.
        std::string body = c.message.body;
        // Builds the expected body. An existing CRLF stays whole because its CR is skipped, and
        // each bare LF becomes CRLF, so "Hello\nsecond line" becomes "Hello\r\nsecond line". An
        // extra trailing CRLF or an untouched body is also accepted.
        std::string crlf;
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
            crlf += body[i] == '\n' ? std::string("\r\n") : std::string(1, body[i]);
        }
        std::string text = parts[0]["text"];
        EXPECT_TRUE(text == crlf || text == crlf + "\r\n" || text == body) << text.substr(0, 80);
        for (size_t i = 0; i < c.message.attachments.size(); ++i) {
            const auto& a = c.message.attachments[i];
            const auto& p = parts[i + 1];
            EXPECT_EQ(p["disposition"], "attachment");
            EXPECT_EQ(p["encoding"], "base64");
            EXPECT_EQ(p["hex"], hexOf(a.data));
        }
    }
}

// A valid type is kept and an invalid one falls back to application/octet-stream. A quote, a
// backslash or a newline in a file name each become an underscore, and an empty name becomes
// "attachment".
TEST(MailFile, AttachmentNamesAndTypesAreMadeSafe) {
    MailMessage message{{"x@example.com"}, "s", "b", false,
                        {{"1", "text/plain", "console.log"},
                         {"2", "not a type", "we\"ird\\name\n.bin"},
                         {"3", "application/json", ""}}};
    vqtest::TempDir dir("vqmail");
    auto file = dir.path() / "m.eml";
    vqtest::writeFile(file, composeMimeMessage(message, {"a@b", {}, "i@b", "=_b"}));
    auto parts = vqtest::readMailFile(file)["parts"];
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1]["type"], "text/plain");
    EXPECT_EQ(parts[1]["filename"], "console.log");
    EXPECT_EQ(parts[2]["type"], "application/octet-stream");
    EXPECT_EQ(parts[2]["filename"], "we_ird_name_.bin");
    EXPECT_EQ(parts[3]["type"], "application/json");
    EXPECT_EQ(parts[3]["filename"], "attachment");
}

// Each of these must be refused both by the check and by composing, which throws
// std::invalid_argument instead of writing the header. The list covers an embedded CRLF, a comma
// list, angle brackets, quotes, a space, a second at sign and an empty side.
TEST(MailFile, RecipientsThatAreNoPlainAddressesAreRefused) {
    for (const char* bad : {"", "no-at-sign", "a@b\r\nBcc: evil@example.com", "a b@c", "\"q\"@c", "a@b@c",
                            "a@b,c@d", "<a@b>", "@b", "a@"}) {
        EXPECT_FALSE(isPlainMailAddress(bad)) << bad;
        MailMessage message{{bad}, "s", "b", false, {}};
        EXPECT_THROW(composeMimeMessage(message, {"a@b", {}, "i@b", "=_b"}), std::invalid_argument) << bad;
    }
    for (const char* good : {"support@example.com", "first.last+tag@sub.example.org", "x@localhost"})
        EXPECT_TRUE(isPlainMailAddress(good)) << good;
}

// canSend creates a missing outbox folder and reports true. It reports false for a path that is a
// regular file or lies beneath one.
TEST(MailOutbox, CanSendOnlyWhereTheOutboxCanBeWritten) {
    vqtest::TempDir dir("vqoutbox");
    EXPECT_TRUE(HeadlessMailComposer::canSend(dir.path() / "Outbox"));  // made when missing
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Outbox"));
    vqtest::writeFile(dir.path() / "file", "x");
    EXPECT_FALSE(HeadlessMailComposer::canSend(dir.path() / "file"));
    EXPECT_FALSE(HeadlessMailComposer::canSend(dir.path() / "file" / "Outbox"));
}

}  // namespace
