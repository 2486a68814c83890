// The support folder, the instance lock, the settings file and the saved
// breakpoint lists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "QZE6502/QtSettings.h"
#include "QZE6502/SavedBreakpoints.h"
#include "QZE6502/SupportFolder.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// QZE_SUPPORT_DIR wins and is used as it stands, without the application's name added; a relative
// value is taken from the current folder. Set but empty, it counts as unset. XDG_DATA_HOME counts
// only when absolute, otherwise the folder falls back to .local/share under HOME.
TEST(SupportFolder, FromTheEnvironmentOrTheUsersDataFolder) {
    std::string cwd = fs::current_path().string();
    struct Case {
        Environment::Values env;
        std::string folder;
    };
    const Case cases[] = {
        {{{"QZE_SUPPORT_DIR", "/srv/qze"}, {"HOME", "/home/u"}}, "/srv/qze"},
        {{{"QZE_SUPPORT_DIR", "kept"}, {"HOME", "/home/u"}}, cwd + "/kept"},
        {{{"QZE_SUPPORT_DIR", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/Quezal Emulator"},
        {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/Quezal Emulator"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/Quezal Emulator"},
    };
    for (const Case& c : cases) EXPECT_EQ(supportFolder(Environment(c.env)), fs::path(c.folder)) << c.folder;
}

TEST(SupportFolder, OneInstanceAtATime) {
    TempFolder dir;
    // Two levels are missing, so take() has to make the parents as well as the folder itself.
    fs::path folder = fs::path(dir.path()) / "not yet" / "made";
    SupportLock first(folder);
    ASSERT_TRUE(first.take()) << first.error();
    EXPECT_TRUE(fs::is_directory(folder));
    // The first lock must still be alive here. Both belong to one process, so the lock has to
    // refuse a second holder even within the same process.
    SupportLock second(folder);
    EXPECT_FALSE(second.take());
    EXPECT_NE(second.error().find("already running"), std::string::npos) << second.error();
    EXPECT_NE(second.error().find("QZE_SUPPORT_DIR"), std::string::npos);

    // A folder that cannot be made is said plainly.
    dir.write("file", "x");
    // The parent is an ordinary file, so no folder can be made below it. That failure needs its
    // own message, not the one about a running instance.
    SupportLock blocked(fs::path(dir.path()) / "file" / "below");
    EXPECT_FALSE(blocked.take());
    EXPECT_NE(blocked.error().find("can't be made"), std::string::npos) << blocked.error();
}

TEST(QtSettings, AnOwnSupportFolderKeepsTheSettingsOfItsRun) {
    TempFolder one, two;
    // Each call builds new settings from the environment alone, as a fresh start would, so a value
    // can pass from one call to the next only through the folder.
    auto run = [](const TempFolder& folder) {
        return QtSettings::forRun(Environment({{"QZE_SUPPORT_DIR", folder.path()}}));
    };
    {
        auto first = run(one);
        first->setString("commandKeys", "mine");
        // Written out before the file is looked for and before the next run reads it.
        first->sync();
    }
    EXPECT_TRUE(fs::exists(fs::path(one.path()) / "settings.ini"));
    EXPECT_EQ(run(one)->stringValue("commandKeys"), "mine") << "the next run of that folder finds them";
    EXPECT_FALSE(run(two)->stringValue("commandKeys")) << "another folder's run keeps its own";
}

TEST(QtSettings, KeepsEachKindOfValueInItsFile) {
    TempFolder dir;
    std::string file = dir.file("prefs.ini");
    {
        QtSettings s(file);
        s.setBool("crtLook", true);
        // Quotes, backslashes, commas and braces all have to come back unchanged from the settings
        // file.
        s.setString("breakpoints", R"([{"id":1,"text":"x = \"y\""}])");
        s.setStringMap("commandKeys", {{"c", "!c"}, {"shift-z", "y"}});
        s.setBool("gone", true);
        s.remove("gone");
        s.sync();
    }
    // A second object on the same file, made after the first has gone, so the values are read back
    // from what was saved.
    QtSettings s(file);
    EXPECT_EQ(s.boolValue("crtLook"), true);
    EXPECT_EQ(s.stringValue("breakpoints"), R"([{"id":1,"text":"x = \"y\""}])");
    EXPECT_EQ(s.stringMap("commandKeys"), (kit::StringMap{{"c", "!c"}, {"shift-z", "y"}}));
    EXPECT_FALSE(s.contains("gone"));
    // The getters return optionals: this checks that there is no value, which differs from a
    // stored false.
    EXPECT_FALSE(s.boolValue("missing"));
    EXPECT_FALSE(s.stringMap("crtLook")) << "a Boolean is no map";
    s.setString("word", "maybe");
    EXPECT_FALSE(s.boolValue("word")) << "a text that is no Boolean";
}

// Builds one saved entry without "physical", which a valid entry needs. The extra text is pasted
// in before the closing brace, so it must be empty or begin with a comma.
std::string breakpointJson(int id, const std::string& extra) {
    std::string json = R"({"id":)";
    json += std::to_string(id);
    json += R"(,"text":"x","fetch":true,"read":false,"write":false,"nmi":false)";
    json += extra;
    json += "}";
    return json;
}

std::string array(const std::vector<std::string>& entries) {
    std::string json = "[";
    // The text starts as "[" with size 1, so a larger size means an entry is already there and a
    // comma is due. No entries give "[]".
    for (const std::string& entry : entries) json += (json.size() > 1 ? "," : "") + entry;
    return json + "]";
}

TEST(SavedBreakpoints, ABadEntryIsLeftOutAndTheRestKept) {
    kit::MemorySettings store;
    Environment env;
    // The middle entry lacks "physical": only it is dropped, and a save keeps the other two.
    store.setString(narrowBreakpointsKey, array({breakpointJson(1, R"(,"physical":4096)"), breakpointJson(2, ""),
                                                 breakpointJson(3, R"(,"physical":8192,"cpu":8192)")}));
    // The last argument picks the list: false goes with the narrow key, true with the wide one.
    std::vector<kit::Breakpoint> list = loadSavedBreakpoints(store, env, false);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, 1);
    // Entry 3 has moved up to index 1, with its own fields intact.
    EXPECT_EQ(list[1].cpu, 8192);
    saveBreakpoints(store, env, list, false);
    EXPECT_EQ(loadSavedBreakpoints(store, env, false), list);

    // Text that is no JSON, an object where an array is expected, and an array cut short: each
    // gives an empty list.
    for (const char* junk : {"not json", R"({"id":1})", "[1, 2"}) {
        store.setString(wideBreakpointsKey, junk);
        EXPECT_TRUE(loadSavedBreakpoints(store, env, true).empty()) << junk;
    }
}

// 65536 is $10000, one past the highest 16-bit address, so entry 2 has no place in a narrow list,
// although it is complete in itself.
TEST(SavedBreakpoints, AWideEntryUnderTheNarrowKeyGoesAtTheNextSave) {
    kit::MemorySettings store;
    Environment env;
    store.setString(narrowBreakpointsKey, array({breakpointJson(1, R"(,"physical":4096)"),
                                                 breakpointJson(2, R"(,"physical":65536,"cpuLong":65536)")}));
    kit::Breakpoints narrow(loadSavedBreakpoints(store, env, false), false);
    ASSERT_EQ(narrow.list().size(), 1u);
    saveBreakpoints(store, env, narrow.list(), false);
    EXPECT_EQ(loadSavedBreakpoints(store, env, false).size(), 1u);
}

TEST(SavedBreakpoints, AnOwnSupportFolderNeitherReadsNorWrites) {
    kit::MemorySettings store;
    std::string saved = array({breakpointJson(1, R"(,"physical":4096)")});
    store.setString(narrowBreakpointsKey, saved);
    Environment own(Environment::Values{{"QZE_SUPPORT_DIR", "/tmp/x"}});
    EXPECT_TRUE(loadSavedBreakpoints(store, own, false).empty());
    // Saving an empty list would replace the stored text with "[]", so finding the old text
    // afterwards proves that nothing was written.
    saveBreakpoints(store, own, {}, false);
    EXPECT_EQ(store.stringValue(narrowBreakpointsKey), saved);
    EXPECT_FALSE(store.contains(wideBreakpointsKey));

    Environment empty(Environment::Values{{"QZE_SUPPORT_DIR", ""}});
    EXPECT_EQ(loadSavedBreakpoints(store, empty, false).size(), 1u) << "an empty value is no folder";
    // The counterpart of the check above: with an empty value the save does go through, and the
    // wide key, absent until now, appears.
    saveBreakpoints(store, empty, {}, true);
    EXPECT_EQ(store.stringValue(wideBreakpointsKey), "[]");
}

}  // namespace
}  // namespace qze::app
