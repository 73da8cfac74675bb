/*
 * Builds the sheet a person fills in from a mail composer, a text composer or a social post sheet,
 * and turns the person's answer back into a finished composer. Each builder copies the composer's
 * fields into a ComposeSheet and captures the composer weakly in the answer. The answer does
 * nothing once the composer is gone or already finished. Recipient lists travel as one
 * comma-joined string and are split again when the answer comes back.
 */
#include "platform/compose_sheet.hpp"

namespace velquor {
namespace platform {
namespace {

// For example, {"a@x", "b@y"} gives "a@x, b@y"; an empty list gives "".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

}  // namespace

// Splits at commas and semicolons alike; for example, " a@x; ,b@y " gives {"a@x", "b@y"}.
std::vector<std::string> splitRecipients(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        const auto first = current.find_first_not_of(" \t\r\n");
        const auto last = current.find_last_not_of(" \t\r\n");
        // A piece of blanks alone has no first non-blank character and is dropped.
        if (first != std::string::npos) out.push_back(current.substr(first, last - first + 1));
        current.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';') flush();
        else current += c;
    }
    // The text after the last separator is flushed here.
    flush();
    return out;
}

ComposeSheet mailSheet(const std::shared_ptr<MailComposer>& composer) {
    ComposeSheet sheet;
    sheet.kind = ComposeSheet::Kind::mail;
    const MailMessage& m = composer->message();
    sheet.to = joined(m.to);
    sheet.subject = m.subject;
    sheet.body = m.body;
    for (const auto& a : m.attachments) sheet.attachments.push_back(a.fileName);
    // The sheet does not keep the composer alive; a second answer finds it finished and is
    // ignored.
    std::weak_ptr<MailComposer> weak = composer;
    // The body goes back in the same format it had when the sheet was made.
    const bool html = m.bodyIsHtml;
    sheet.answer = [weak, html](bool send, const ComposeSheet& filled) {
        auto c = weak.lock();
        if (!c || c->finished()) return;
        // Cancel leaves the composer's fields as they were.
        if (!send) return c->finish(MailResult::cancelled);
        c->setToRecipients(splitRecipients(filled.to));
        c->setSubject(filled.subject);
        c->setMessageBody(filled.body, html);
        c->finish(MailResult::sent);
    };
    return sheet;
}

ComposeSheet textSheet(const std::shared_ptr<TextComposer>& composer) {
    ComposeSheet sheet;
    sheet.kind = ComposeSheet::Kind::text;
    sheet.to = joined(composer->recipients());
    sheet.body = composer->body();
    std::weak_ptr<TextComposer> weak = composer;
    sheet.answer = [weak](bool send, const ComposeSheet& filled) {
        auto c = weak.lock();
        if (!c || c->finished()) return;
        if (!send) return c->finish(TextResult::cancelled);
        c->setRecipients(splitRecipients(filled.to));
        c->setBody(filled.body);
        c->finish(TextResult::sent);
    };
    return sheet;
}

ComposeSheet socialSheet(const std::shared_ptr<SocialSheet>& sheet) {
    ComposeSheet out;
    out.kind = ComposeSheet::Kind::social;
    // A service outside these cases leaves the field empty.
    switch (sheet->service()) {
        case SocialService::twitter: out.to = "twitter"; break;
        case SocialService::facebook: out.to = "facebook"; break;
        case SocialService::weibo: out.to = "sina weibo"; break;
    }
    out.body = sheet->text();
    out.attachments = sheet->urls();
    std::weak_ptr<SocialSheet> weak = sheet;
    // The filled fields are ignored, so the post goes out with the text and addresses it had.
    out.answer = [weak](bool send, const ComposeSheet&) {
        auto s = weak.lock();
        if (!s || s->finished()) return;
        s->finish(send ? SocialResult::done : SocialResult::cancelled);
    };
    return out;
}

}  // namespace platform
}  // namespace velquor
