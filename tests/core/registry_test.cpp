/*
 * Checks two helpers used around machine descriptions: joining names into a list that ends in
 * "or", and turning a file name into a path.
 */
#include <gtest/gtest.h>

#include "core/machine.h"
#include "core/registry.h"
#include "tests/support/temp_folder.h"

namespace qze::emu {
namespace {

TEST(DeviceRegistry, JoinNames) {
    EXPECT_EQ(join_names({}), "");
    EXPECT_EQ(join_names({"a"}), "a");
    EXPECT_EQ(join_names({"a", "b"}), "a or b");
    EXPECT_EQ(join_names({"a", "b", "c"}), "a, b or c");
}

// Only x.rom exists in the folder, so it alone gains the folder's path; y.rom comes back as
// written, and once the folder is cleared so does x.rom.
TEST(BuildContext, ResolveLooksInTheFolderFirst) {
    test::TempFolder folder;
    folder.write("x.rom", "x");
    Machine machine;
    BuildOptions options;
    BuildContext ctx{machine, machine, options, "m.machine", folder.path(), {}};
    EXPECT_EQ(ctx.resolve("x.rom"), folder.file("x.rom"));
    EXPECT_EQ(ctx.resolve("y.rom"), "y.rom");
    EXPECT_EQ(ctx.resolve("/abs/x.rom"), "/abs/x.rom");
    EXPECT_EQ(ctx.resolve("-"), "-");
    EXPECT_EQ(ctx.resolve(""), "");
    ctx.folder.clear();
    EXPECT_EQ(ctx.resolve("x.rom"), "x.rom");
}

}  // namespace
}  // namespace qze::emu
