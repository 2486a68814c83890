// The user's saved preferences as the library sees them. The application
// keeps them in QSettings; tests use MemorySettings.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qze::kit {

using StringMap = std::map<std::string, std::string>;

class Settings {
public:
    virtual ~Settings() = default;

    virtual bool contains(const std::string& key) const = 0;
    virtual void remove(const std::string& key) = 0;

    virtual std::optional<bool> boolValue(const std::string& key) const = 0;
    virtual void setBool(const std::string& key, bool value) = 0;

    // Text or opaque data (JSON documents are kept this way).
    virtual std::optional<std::string> stringValue(const std::string& key) const = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;

    virtual std::optional<StringMap> stringMap(const std::string& key) const = 0;
    virtual void setStringMap(const std::string& key, const StringMap& value) = 0;
};

// Settings held in memory only: for tests and for runs that must not touch
// the user's preferences.
class MemorySettings final : public Settings {
public:
    bool contains(const std::string& key) const override {
        return bools_.count(key) || strings_.count(key) || maps_.count(key);
    }
    void remove(const std::string& key) override {
        bools_.erase(key);
        strings_.erase(key);
        maps_.erase(key);
    }

    std::optional<bool> boolValue(const std::string& key) const override { return find(bools_, key); }
    void setBool(const std::string& key, bool value) override {
        remove(key);
        bools_[key] = value;
    }

    std::optional<std::string> stringValue(const std::string& key) const override { return find(strings_, key); }
    void setString(const std::string& key, const std::string& value) override {
        remove(key);
        strings_[key] = value;
    }

    std::optional<StringMap> stringMap(const std::string& key) const override { return find(maps_, key); }
    void setStringMap(const std::string& key, const StringMap& value) override {
        remove(key);
        maps_[key] = value;
    }

private:
    template <typename T>
    static std::optional<T> find(const std::map<std::string, T>& from, const std::string& key) {
        auto it = from.find(key);
        if (it == from.end()) return std::nullopt;
        return it->second;
    }

    std::map<std::string, bool> bools_;
    std::map<std::string, std::string> strings_;
    std::map<std::string, StringMap> maps_;
};

}  // namespace qze::kit
