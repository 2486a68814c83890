// The library's settings kept in QSettings: the user's preferences file
// (~/.config/Quezal/Quezal Emulator.ini), "settings.ini" in the folder
// QZE_SUPPORT_DIR names, or a given file in tests. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "QZE6502/Environment.h"
#include "QZEKit/Settings.h"

class QSettings;

namespace qze::app {

class QtSettings final : public kit::Settings {
public:
    // The user's own preferences.
    QtSettings();
    // An INI file of the caller's.
    explicit QtSettings(const std::string& file);
    // The settings of a run: in the support folder when QZE_SUPPORT_DIR names
    // one, so instances with different folders keep theirs apart; else the
    // user's own preferences.
    static std::unique_ptr<QtSettings> forRun(const Environment& environment);
    ~QtSettings() override;

    bool contains(const std::string& key) const override;
    void remove(const std::string& key) override;
    std::optional<bool> boolValue(const std::string& key) const override;
    void setBool(const std::string& key, bool value) override;
    std::optional<std::string> stringValue(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
    std::optional<kit::StringMap> stringMap(const std::string& key) const override;
    void setStringMap(const std::string& key, const kit::StringMap& value) override;

    // Writes what is pending to the file.
    void sync();

private:
    std::unique_ptr<QSettings> store_;
};

}  // namespace qze::app
