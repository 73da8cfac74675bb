#pragma once
// The bridge's tables: every command word, get key and set key of the page's
// bridge maps to a handler. The screen fills the tables once, by concern (see
// bridge_entries.hpp); a later concern adds its words and keys as entries.
// Used on the main thread only, like the screen that owns it.
#include "app/bridge_message.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velquor {
namespace app {

class BridgeTable {
public:
    using Command = std::function<void(const BridgeMessage&)>;
    // Answers the text for the page, or nothing when there is no answer to give.
    using Getter = std::function<std::optional<std::string>(const std::vector<std::string>& values)>;
    using Setter = std::function<void(const std::string& key, const std::vector<std::string>& values)>;

    // `fields`: how many fields the command reads, the scheme and the word
    // included; a message with fewer is logged and ignored. Words, keys and
    // capabilities are each added once (a second entry throws std::logic_error).
    void addCommand(const std::string& word, std::size_t fields, Command handler);
    // `values`: how many values the key reads (0 or 1); a get or set with fewer
    // is logged and ignored.
    void addGetKey(const std::string& key, std::size_t values, Getter handler);
    void addSetKey(const std::string& key, std::size_t values, Setter handler);
    // Set keys containing `text` that no set key names exactly, tried in the
    // order they were added.
    void addSetKeyContaining(const std::string& text, std::size_t values, Setter handler);
    // A text that the page's capability test ("has") answers with 1.
    void addCapability(const std::string& text);
    bool hasCapability(const std::string& text) const;

    // Runs the message's command; words outside the table do nothing.
    void dispatch(const BridgeMessage& message) const;
    // Logs "get:KEY,(VALUES)"; a key outside the table answers "".
    std::optional<std::string> get(const std::string& key, const std::vector<std::string>& values) const;
    // Logs "set:KEY,(VALUES)"; a key outside the table does nothing.
    void set(const std::string& key, const std::vector<std::string>& values) const;

private:
    struct CommandEntry {
        std::size_t fields;
        Command handler;
    };
    struct GetEntry {
        std::size_t values;
        Getter handler;
    };
    struct SetEntry {
        std::size_t values;
        Setter handler;
    };
    struct ContainingEntry {
        std::string text;
        SetEntry entry;
    };
    const SetEntry* findSetEntry(const std::string& key) const;

    std::map<std::string, CommandEntry> commands_;
    std::map<std::string, GetEntry> getKeys_;
    std::map<std::string, SetEntry> setKeys_;
    std::vector<ContainingEntry> setKeysContaining_;
    std::set<std::string> capabilities_;
};

}  // namespace app
}  // namespace velquor
