/*
 * Stores the pacing as three separate settings entries and reads each on its own, so one that is
 * missing or malformed falls back to its default without disturbing the others.
 */
#include "QZEKit/SerialPacing.h"

#include <optional>
#include <string>

namespace qze::kit {

namespace {

constexpr const char* echoKey = "serialPacing.echo";
constexpr const char* charKey = "serialPacing.charDelay";
constexpr const char* lineKey = "serialPacing.lineDelay";

std::optional<uint32_t> delay(const Settings& store, const char* key) {
    std::optional<std::string> text = store.stringValue(key);
    // Five digits at most, and nothing but digits, keep stoul from throwing or overflowing.
    // "10000" passes, "10001" is refused by the range test below, and "-5" fails here.
    if (!text || text->empty() || text->size() > 5 || text->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long ms = std::stoul(*text);
    if (ms > SerialPacing::maxDelay) return std::nullopt;
    return static_cast<uint32_t>(ms);
}

}  // namespace

SerialPacing SerialPacing::load(const Settings& store) {
    SerialPacing pacing;
    pacing.echo = store.boolValue(echoKey).value_or(true);
    pacing.charDelay = delay(store, charKey).value_or(0);
    pacing.lineDelay = delay(store, lineKey).value_or(0);
    return pacing;
}

void SerialPacing::save(Settings& store) const {
    store.setBool(echoKey, echo);
    store.setString(charKey, std::to_string(charDelay));
    store.setString(lineKey, std::to_string(lineDelay));
}

}  // namespace qze::kit
