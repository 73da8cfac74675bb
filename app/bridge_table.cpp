/*
 * Keeps the bridge's handlers in maps by command word, get key and set key, with a list of set
 * keys matched by substring and a set of capability texts. The screen adds each entry once.
 * dispatch, get and set then find the entry and check that the message carries at least its
 * declared count; if not, they log and ignore it. Only then is the handler called, so handlers may
 * index up to that count.
 */
#include "app/bridge_table.hpp"

#include "platform/log.hpp"

#include <stdexcept>

namespace velquor {
namespace app {

using platform::log;

namespace {

// Example: {"a", "b"} gives "(a, b)". Joining stops once the text passes the log limit, and
// clipForLog cuts the result.
std::string describe(const std::vector<std::string>& values) {
    std::string text = "(";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) text += ", ";
        text += values[i];
        if (text.size() > platform::kLogTextLimit) break;
    }
    return platform::clipForLog(text + ")");
}

template <typename Map, typename Entry>
void addOnce(Map& map, const std::string& name, Entry entry, const char* what) {
    // emplace leaves an existing name untouched and reports false, which makes a repeated name
    // throw instead of replacing a handler.
    if (!map.emplace(name, std::move(entry)).second)
        throw std::logic_error(std::string("the bridge has the ") + what + " \"" + name + "\" twice");
}

}  // namespace

void BridgeTable::addCommand(const std::string& word, std::size_t fields, Command handler) {
    addOnce(commands_, word, CommandEntry{fields, std::move(handler)}, "command");
}

void BridgeTable::addGetKey(const std::string& key, std::size_t values, Getter handler) {
    addOnce(getKeys_, key, GetEntry{values, std::move(handler)}, "get key");
}

void BridgeTable::addSetKey(const std::string& key, std::size_t values, Setter handler) {
    addOnce(setKeys_, key, SetEntry{values, std::move(handler)}, "set key");
}

void BridgeTable::addSetKeyContaining(const std::string& text, std::size_t values, Setter handler) {
    // Substring entries live in a vector, so duplicates are found by scanning it.
    for (const auto& e : setKeysContaining_)
        if (e.text == text) throw std::logic_error("the bridge has set keys containing \"" + text + "\" twice");
    setKeysContaining_.push_back({text, SetEntry{values, std::move(handler)}});
}

void BridgeTable::addCapability(const std::string& text) {
    if (!capabilities_.insert(text).second)
        throw std::logic_error("the bridge has the capability \"" + text + "\" twice");
}

bool BridgeTable::hasCapability(const std::string& text) const {
    return capabilities_.count(text) != 0;
}

void BridgeTable::dispatch(const BridgeMessage& message) const {
    // command() reads field 1 with at(), so the message must hold a command field before it is
    // dispatched.
    const std::string& word = message.command();
    auto it = commands_.find(word);
    if (it == commands_.end()) return;
    // The count includes the scheme and the word: "play" needs three fields, so "objc:*play" alone
    // is ignored.
    if (message.fields.size() < it->second.fields) {
        log("[objc]Ignored %s: %zu fields, %zu needed", platform::clipForLog(word).c_str(), message.fields.size(), it->second.fields);
        return;
    }
    it->second.handler(message);
}

std::optional<std::string> BridgeTable::get(const std::string& key, const std::vector<std::string>& values) const {
    log("get:%s,%s", platform::clipForLog(key).c_str(), describe(values).c_str());
    auto it = getKeys_.find(key);
    // An unknown key answers "", which is something, while too few values answers nothing at all.
    if (it == getKeys_.end()) return std::string();
    if (values.size() < it->second.values) {
        log("[objc]Ignored get %s: no value", platform::clipForLog(key).c_str());
        return std::nullopt;
    }
    return it->second.handler(values);
}

void BridgeTable::set(const std::string& key, const std::vector<std::string>& values) const {
    log("set:%s,%s", platform::clipForLog(key).c_str(), describe(values).c_str());
    const SetEntry* entry = findSetEntry(key);
    // Neither an exact nor a substring match: the set is dropped without a further log line.
    if (!entry) return;
    if (values.size() < entry->values) {
        log("[objc]Ignored set %s: no value", platform::clipForLog(key).c_str());
        return;
    }
    entry->handler(key, values);
}

const BridgeTable::SetEntry* BridgeTable::findSetEntry(const std::string& key) const {
    auto it = setKeys_.find(key);
    if (it != setKeys_.end()) return &it->second;
    // Exact keys win. Substring entries are then tried in the order they were added, and the first
    // whose text occurs in the key serves it.
    for (const auto& e : setKeysContaining_)
        if (key.find(e.text) != std::string::npos) return &e.entry;
    return nullptr;
}

}  // namespace app
}  // namespace velquor
