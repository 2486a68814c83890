// The QZDOS card the build makes for the QZ-2 kit, as the library reads its
// shipped description: a card of the kit whose digests hold for the staged
// gzip and image.
#include <gtest/gtest.h>

#include <string>

#include "QZEKit/QZ2Card.h"
#include "tests/support/built_card.h"
#include "tests/support/disk_fixtures.h"

namespace {

using qze::kit::Bytes;
using qze::kit::QZ2Card;
using qze::emu::test::read_bytes;

const std::string KIT = std::string(QZE_BUILD_DIR) + "/machines/0.12/";

// Its version is QZDOS's own, 0.1, and the number its QZDOS.SYS was given:
// newer than the card the earlier builds made, which stays at 0.1.
TEST(QzdosCard, TheShippedDescriptionNamesTheStagedCard) {
    QZ2Card card = QZ2Card::fromKitJson(read_bytes(KIT + "qz2-card.json"));
    EXPECT_EQ(card.kit, "qz2/0.12");
    ASSERT_TRUE(card.version);
    const std::string version = *card.version;
    EXPECT_EQ(version.rfind("0.1.", 0), 0u) << version;
    EXPECT_EQ(card.title(), "QZDOS " + version);
    EXPECT_EQ(card.url.rfind("https://", 0), 0u) << card.url;
    EXPECT_TRUE(card.url.ends_with("/qz-2/qzdos/qzdos-" + version + ".img.gz")) << card.url;
    EXPECT_EQ(card.imageName(), "qzdos-" + version + ".img");
    EXPECT_EQ(card.imageName(), qze::emu::test::built_card_name());

    Bytes image = card.verify(read_bytes(KIT + card.imageName() + ".gz"));
    EXPECT_EQ(image.size(), 16u << 20) << "a 16 MiB card";
    EXPECT_TRUE(image == read_bytes(KIT + card.imageName())) << "the staged image is the one described";

    const std::string earlierFolder = std::string(QZE_BUILD_DIR) + "/tests/earlier_card/";
    QZ2Card earlier = QZ2Card::fromKitJson(read_bytes(earlierFolder + "qz2-card.json"));
    EXPECT_EQ(earlier.title(), "QZDOS 0.1");
    EXPECT_EQ(earlier.imageName(), "qzdos-0.1.img");
    EXPECT_TRUE(earlier.isOlder(card));
}

}  // namespace
