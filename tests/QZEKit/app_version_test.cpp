/*
 * Builds AppVersion objects from key-value maps, and once from three plain strings, and compares
 * the short, long and window-title texts they give. The label enters a text only if its entry is a
 * string that still holds something after trimming. An entry that is absent or of another type
 * reads as empty, so the texts can be asked for without checking the map first.
 */
#include "QZEKit/AppVersion.h"

#include <gtest/gtest.h>

namespace qze::kit {
namespace {

TEST(AppVersion, TextsWithAndWithoutALabel) {
    struct Case {
        AppVersion::Value label;
        const char* shortText;
        const char* longText;
        const char* title;
        bool prerelease;
    };
    const Case cases[] = {
        {std::monostate{}, "1.2", "Version 1.2 (45)", "Quezal Emulator \u2014 QZ-2", false},
        {std::string(" beta 3\n"), "1.2 beta 3", "Version 1.2 beta 3 (45)", "Quezal Emulator beta 3 \u2014 QZ-2",
         true},
        {std::string(" \r\n\t\u00A0\u2028"), "1.2", "Version 1.2 (45)", "Quezal Emulator \u2014 QZ-2", false},
        {7LL, "1.2", "Version 1.2 (45)", "Quezal Emulator \u2014 QZ-2", false},
    };
    for (const Case& c : cases) {
        AppVersion::Info info{{"CFBundleShortVersionString", std::string("1.2")}, {"CFBundleVersion", std::string("45")}};
        // The monostate row leaves the key out altogether, so it stands for an absent entry, while
        // the 7LL row stands for one of the wrong type.
        if (!std::holds_alternative<std::monostate>(c.label)) info["QZEPrerelease"] = c.label;
        AppVersion v(info);
        EXPECT_EQ(v.shortText(), c.shortText);
        EXPECT_EQ(v.longText(), c.longText);
        EXPECT_EQ(v.windowTitle("QZ-2"), c.title);
        EXPECT_EQ(v.isPrerelease(), c.prerelease);
    }
}

TEST(AppVersion, MissingOrWrongEntriesAreEmpty) {
    AppVersion empty(AppVersion::Info{});
    EXPECT_EQ(empty.version, "");
    EXPECT_EQ(empty.build, "");
    EXPECT_EQ(empty.label, "");
    EXPECT_EQ(empty.longText(), "Version  ()");
    AppVersion number(AppVersion::Info{{"CFBundleShortVersionString", 1.2}, {"CFBundleVersion", std::string(" 45 ")}});
    EXPECT_EQ(number.version, "");
    EXPECT_EQ(number.build, " 45 ") << "only the label is trimmed";
    EXPECT_EQ(AppVersion("1.0", "1", "  rc\u00A01 ").label, "rc\u00A01") << "inner blanks stay";
}

}  // namespace
}  // namespace qze::kit
