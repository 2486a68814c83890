// The QZDOS card the build makes for the QZ-2 kit, as the library reads its
// shipped description: a card of the kit whose digests hold for the staged
// gzip and image.
#include <gtest/gtest.h>

#include <string>

#include "QZEKit/QZ2Card.h"
#include "tests/support/disk_fixtures.h"

namespace {

using qze::kit::Bytes;
using qze::kit::QZ2Card;
using qze::emu::test::read_bytes;

const std::string KIT = std::string(QZE_BUILD_DIR) + "/machines/0.12/";

TEST(QzdosCard, TheShippedDescriptionNamesTheStagedCard) {
    QZ2Card card = QZ2Card::fromKitJson(read_bytes(KIT + "qz2-card.json"));
    EXPECT_EQ(card.kit, "qz2/0.12");
    EXPECT_EQ(card.version, "0.1");
    EXPECT_EQ(card.title(), "QZDOS 0.1");
    EXPECT_EQ(card.url.rfind("https://", 0), 0u) << card.url;
    EXPECT_TRUE(card.url.ends_with("/qz-2/qzdos/qzdos-0.1.img.gz")) << card.url;
    EXPECT_EQ(card.imageName(), "qzdos-0.1.img");

    Bytes image = card.verify(read_bytes(KIT + "qzdos-0.1.img.gz"));
    EXPECT_EQ(image.size(), 16u << 20) << "a 16 MiB card";
    EXPECT_TRUE(image == read_bytes(KIT + card.imageName())) << "the staged image is the one described";
}

}  // namespace
