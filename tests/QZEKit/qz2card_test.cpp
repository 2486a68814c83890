/*
 * Follows a card from its JSON description to an image file in a cards folder. A description is
 * parsed, the gzip it names is fetched through a passed-in download function, checked against two
 * sha256s and unzipped, and the image is kept with a JSON sidecar beside it. Such a folder is then
 * read back, and latest() picks the card to run from the published, kept and shipped ones.
 * Downloads come from lambdas, from a table of files or, in one test, from a loopback HTTPS
 * server. CardFixture supplies an image, gzip and hashes that agree, so a test makes a failure by
 * spoiling one of them.
 */
#include "QZEKit/QZ2Card.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "QZEKit/FileIO.h"
#include "tests/QZEKit/gzip_fixture.h"
#include "tests/QZEKit/https_server.h"
#include "tests/support/temp_folder.h"

namespace qze::kit {
namespace {

namespace fs = std::filesystem;
using emu::test::TempFolder;
using test::bytesOf;
using test::gzipped;

// Well-formed hashes for tests that look at the description alone. They differ from each other so
// that swapping the two fields would show in a comparison.
const std::string SHA_A(64, 'a');
const std::string SHA_B(64, 'b');

Bytes jsonBytes(const std::string& text) { return bytesOf(text); }

// Turns the outcome into text, so that one table can hold accepted and refused input. Just
// CatalogError is caught; another exception fails the test. With kitJson set, the stricter parser
// is used, which also requires a version and a kit.
std::string parseFailure(const std::string& text, bool kitJson = false) {
    try {
        kitJson ? QZ2Card::fromKitJson(jsonBytes(text)) : QZ2Card::fromJson(jsonBytes(text));
    } catch (const CatalogError& e) {
        return e.description();
    }
    return "no failure";
}

// The extra text goes in just before the closing brace, so it has to start with a comma, as in: ,
// "version": "1.2"
std::string description(const std::string& url, const std::string& extra = "") {
    return "{\"url\": \"" + url + "\", \"gzipSha256\": \"" + SHA_A + "\", \"imageSha256\": \"" + SHA_B + "\"" +
           extra + "}";
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(QZ2CardDescription, WhatIsAccepted) {
    const std::string ok = "https://assets.example/qz-2/qzdos-1.2.img.gz";
    const std::string NOT_CARD = "that JSON isn't a card's url and two sha256s";
    const std::string BAD_VERSION = "that JSON's version or kit isn't one";
    struct Case {
        std::string text;
        std::string error;
    };
    // The first error covers the url and hashes, the second the optional version and kit. The
    // ".gz" ending is looked for in the path, in either case: a query ending in ".gz" neither
    // helps nor hurts, and a host alone is no path. The scheme must be lower-case https. A version
    // must be a JSON string, and each of its numbers must fit 64 bits, which 99999999999999999999
    // does not.
    const Case cases[] = {
        {description(ok), "no failure"},
        {description("https://assets.example/QZDOS/qzdos-1.2.img.GZ"), "no failure"},
        {description("https://assets.example/qzdos-1.2.img.gz?x=1.gz"), "no failure"},
        {description("http://assets.example/qzdos-1.2.img.gz"), NOT_CARD},
        {description("HTTPS://assets.example/qzdos-1.2.img.gz"), NOT_CARD},
        {description("https://assets.example/qzdos-1.2.img"), NOT_CARD},
        {description("https://assets.example/qzdos 1.2.img.gz"), NOT_CARD},
        {description("https:///qzdos-1.2.img.gz"), NOT_CARD},
        {description("https://qzdos-1.2.img.gz"), NOT_CARD},  // a host, no path
        {description("https://qzdos-1.2.img.gz?x.gz"), NOT_CARD},
        {"[]", NOT_CARD},
        {"{\"url\": 5}", NOT_CARD},
        {"not json", NOT_CARD},
        {"{\"url\": \"" + ok + "\", \"gzipSha256\": \"" + SHA_A + "\"}", NOT_CARD},
        {"{\"url\": \"" + ok + "\", \"gzipSha256\": \"" + SHA_A + "x\", \"imageSha256\": \"" + SHA_B + "\"}",
         NOT_CARD},
        {description(ok, ", \"version\": \"1.2a\""), BAD_VERSION},
        {description(ok, ", \"version\": \"1..2\""), BAD_VERSION},
        {description(ok, ", \"version\": \"\""), BAD_VERSION},
        {description(ok, ", \"version\": 1.2"), BAD_VERSION},
        {description(ok, ", \"version\": \"1.99999999999999999999\""), BAD_VERSION},
        {description(ok, ", \"kit\": \"\""), BAD_VERSION},
        {description(ok, ", \"kit\": 5"), BAD_VERSION},
        {description(ok, ", \"version\": \"1.2\", \"kit\": \"qz2/0.12\""), "no failure"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseFailure(c.text), c.error) << c.text;

    // A version alone is not enough for the kit's parser; it wants both.
    EXPECT_EQ(parseFailure(description(ok, ", \"version\": \"1.2\""), true),
              "that JSON doesn't name the card's version and kit");
    // Upper-case hash digits are lowered on reading, so the card equals one made with SHA_A, and
    // the unknown key "other" is ignored.
    QZ2Card card = QZ2Card::fromJson(jsonBytes(
        "{\"url\": \"" + ok + "\", \"gzipSha256\": \"" + std::string(64, 'A') + "\", \"imageSha256\": \"" + SHA_B +
        "\", \"version\": \"1.2\", \"kit\": \"qz2/0.12\", \"other\": 1}"));
    EXPECT_EQ(card, QZ2Card(ok, SHA_A, SHA_B, "1.2", "qz2/0.12"));
}

// The name a card's image is kept and shown under is the last component of
// its url's path, without a query or fragment and without ".gz".
TEST(QZ2CardDescription, TheImageNameIsTheLastPathComponent) {
    struct Case {
        const char* url;
        const char* name;
    };
    // The cards are made by the constructor, which accepts urls that fromJson() refuses. The query
    // is cut off before the last slash is looked for; otherwise the second url would give "x". A
    // trailing slash is skipped, and a host without a path gives an empty name.
    const Case cases[] = {
        {"https://a.example/qz-2/qzdos-1.2.img.gz", "qzdos-1.2.img"},
        {"https://a.example/qz-2/qzdos-1.2.img.gz?from=https://b.example/x.gz", "qzdos-1.2.img"},
        {"https://a.example/qz-2/qzdos-1.2.img.gz#/part", "qzdos-1.2.img"},
        {"https://a.example/qz-2/qzdos-1.2.img.gz/", "qzdos-1.2.img"},
        {"https://qzdos-1.2.img.gz", ""},
        {"https://qzdos-1.2.img.gz?x=/y.gz", ""},
        {"qzdos-1.2.img.gz", "qzdos-1.2.img"},
        {"qz-2/qzdos-1.2.img.gz", "qzdos-1.2.img"},
        {"qzdos-1.2.img.gz?x#y", "qzdos-1.2.img"},
    };
    for (const Case& c : cases) {
        QZ2Card card(c.url, SHA_A, SHA_B);
        EXPECT_EQ(card.imageName(), c.name) << c.url;
        // Without a version the title falls back to the image name.
        EXPECT_EQ(card.title(), c.name) << c.url;
    }
}

TEST(QZ2CardDescription, TheImageNameMustBeAPlainCardFileName) {
    const std::string base = "https://assets.example/x/";
    // Names are judged after percent-decoding, so an encoded slash, backslash, NUL or newline is
    // refused like a plain one. %252F decodes once to %2F and is refused as well, as are a broken
    // escape and a byte that is not UTF-8. The name has to begin with lower-case "qzdos" and end
    // in ".img".
    for (const char* name : {"%2E%2E.gz", "..%2Fqzdos.img.gz", "qzdos%2F..%2F..%2Fevil.img.gz", "qzdos%5Cx.img.gz",
                             "qzdos%00.img.gz", "qzdos%0A.img.gz", "qzdos%252F.img.gz", "qzdos%zz.img.gz",
                             "evil.img.gz", "qzdos.bin.gz", "qzdos.img%2F.gz", "QZDOS.img.gz", ".gz", "qzdos%FF.img.gz"})
        EXPECT_EQ(parseFailure(description(base + name)), "that JSON isn't a card's url and two sha256s") << name;
    // An encoded space is fine and appears decoded in the name, while a raw space in the url is
    // refused.
    EXPECT_EQ(QZ2Card::fromJson(jsonBytes(description(base + "qzdos%201.2.img.gz"))).imageName(), "qzdos 1.2.img");

    // A card made in code is checked before anything is written.
    TempFolder folder;
    // The name decodes to "../qzdos.img", which would land outside the folder. The constructor
    // lets it through, so keep() has to check the name itself.
    QZ2Card evil("https://assets.example/..%2Fqzdos.img.gz", SHA_A, SHA_B);
    EXPECT_THROW(evil.keep(bytesOf("x"), folder.path()), CatalogError);
    EXPECT_TRUE(folderNames(folder.path()).empty());
}

TEST(QZ2CardDescription, NamesVersionsAndJson) {
    QZ2Card card("https://assets.example/qz-2/qzdos-1.2.img.gz", SHA_A, SHA_B, "1.2", "qz2/0.12");
    EXPECT_EQ(card.imageName(), "qzdos-1.2.img");
    EXPECT_EQ(card.title(), "QZDOS 1.2");
    EXPECT_EQ(card.imageURL("/c"), fs::path("/c/qzdos-1.2.img"));
    EXPECT_EQ(card.sidecarURL("/c"), fs::path("/c/qzdos-1.2.img.json"));
    // The ".gz" is taken off in mixed case too.
    EXPECT_EQ(QZ2Card("https://a.example/qzdos.img.Gz", SHA_A, SHA_B).title(), "qzdos.img");

    using Numbers = std::vector<std::int64_t>;
    EXPECT_EQ(QZ2Card::versionNumbers("1.2"), (Numbers{1, 2}));
    // This is the largest signed 64-bit value. One more, in the list below, is refused rather than
    // wrapped round.
    EXPECT_EQ(QZ2Card::versionNumbers("9223372036854775807"), (Numbers{9223372036854775807}));
    for (const char* bad : {"1..2", "1.2a", "", ".1", "1.", "9223372036854775808", "-1", "+1", " 1"})
        EXPECT_EQ(QZ2Card::versionNumbers(bad), std::nullopt) << bad;

    // Makes cards that differ in their version alone.
    auto v = [](std::optional<std::string> version) { return QZ2Card("https://a.example/qzdos.img.gz", SHA_A, SHA_B, version); };
    // Versions compare number by number: 10 is above 9, though "1.10" sorts before "1.9" as text.
    // Missing numbers count as 0, so neither of 1.2 and 1.2.0 is older. No version at all counts
    // as 0: older than 0.1, but not older than 0.0.
    EXPECT_TRUE(v("1.9").isOlder(v("1.10")));
    EXPECT_FALSE(v("1.10").isOlder(v("1.9")));
    EXPECT_FALSE(v("1.2").isOlder(v("1.2.0")));
    EXPECT_FALSE(v("1.2.0").isOlder(v("1.2")));
    EXPECT_TRUE(v(std::nullopt).isOlder(v("0.1")));
    EXPECT_FALSE(v(std::nullopt).isOlder(v("0.0")));

    Bytes data = card.jsonData();
    std::string text(data.begin(), data.end());
    // These key pairs must come out in alphabetical order, whatever the order of the card's
    // fields.
    EXPECT_LT(text.find("\"gzipSha256\""), text.find("\"imageSha256\""));
    EXPECT_LT(text.find("\"kit\""), text.find("\"url\""));
    EXPECT_NE(text.find("https://assets.example/qz-2/"), std::string::npos) << "slashes are not escaped";
    EXPECT_EQ(QZ2Card::fromJson(data), card);
}

// An image with its gzip and a card whose hashes are computed from them, so the card verifies
// until a test spoils something. The image must be declared before gz, which is made from it. The
// version changes the card's url and name but not its contents, so cards of different versions
// share one gzip.
struct CardFixture {
    Bytes image = bytesOf(std::string(4096, 'Q') + "QZDOS");
    Bytes gz = gzipped(image);
    QZ2Card card(const std::string& version = "1.2", const std::string& kit = "qz2/0.12",
                 const std::string& host = "https://cards.example") const {
        return QZ2Card(host + "/qz-2/qzdos-" + version + ".img.gz", Catalog::sha256(gz), Catalog::sha256(image),
                       version, kit);
    }
};

// The limit caps the unzipped size; a test lowers it to reach that failure with a small image.
std::string verifyFailure(const QZ2Card& card, const Bytes& bytes, std::uint64_t limit = Catalog::UNZIPPED_BYTES) {
    try {
        card.verify(bytes, limit);
    } catch (const CatalogError& e) {
        return e.description();
    }
    return "no failure";
}

TEST(QZ2CardDownload, VerifyingChecksEachStepInOrder) {
    CardFixture f;
    QZ2Card card = f.card();
    EXPECT_EQ(card.verify(f.gz), f.image);

    // Nine bytes off the end take the 8-byte gzip trailer and some of the data. The card's gzip
    // hash is recomputed for the cut file, because otherwise the hash check would refuse it and
    // unzipping would not be reached.
    Bytes cut(f.gz.begin(), f.gz.end() - 9);
    QZ2Card cutCard = card;
    cutCard.gzipSha256 = Catalog::sha256(cut);
    QZ2Card otherImage = card;
    otherImage.imageSha256 = SHA_B;
    EXPECT_EQ(verifyFailure(card, f.image), "what came isn't a gzip file, so it isn't the card published");
    // One byte is just half of the two-byte gzip signature, so short input must be handled before
    // the second byte is looked at.
    EXPECT_EQ(verifyFailure(card, Bytes{0x1F}), "what came isn't a gzip file, so it isn't the card published");
    EXPECT_EQ(verifyFailure(card, gzipped(bytesOf("other"))),
              "what came isn't the card published: the gzip's sha256 doesn't match");
    EXPECT_EQ(verifyFailure(cutCard, cut), "the card's gzip file couldn't be unzipped");
    // The image is 4096 + 5 = 4101 bytes, well over a cap of 100.
    EXPECT_EQ(verifyFailure(card, f.gz, 100), "the card's gzip file couldn't be unzipped") << "output over the cap";
    EXPECT_EQ(verifyFailure(otherImage, f.gz), "what came isn't the card published: the image's sha256 doesn't match");
}

TEST(QZ2CardDownload, DownloadFailuresNameTheHost) {
    CardFixture f;
    const QZ2Card card = f.card();
    struct Case {
        Catalog::Download download;
        std::string error;
    };
    // The exception type picks the wording: a CatalogError means the host answered but didn't send
    // the card, a TransportError that it didn't answer. Bytes that came but fail the checks are
    // reported without the host.
    const Case cases[] = {
        {[](const std::string&) -> Bytes { throw CatalogError("the server answered 404"); },
         "cards.example didn't send the card: the server answered 404"},
        {[](const std::string&) -> Bytes { throw TransportError("Could not resolve host: cards.example"); },
         "cards.example didn't answer: Could not resolve host: cards.example"},
        {[](const std::string&) { return Bytes{1, 2}; },
         "what came isn't a gzip file, so it isn't the card published"},
    };
    for (const Case& c : cases) {
        try {
            card.fetch(c.download);
            ADD_FAILURE() << c.error;
        } catch (const CatalogError& e) {
            EXPECT_EQ(e.description(), c.error);
        }
    }
    std::string asked;
    EXPECT_EQ(card.fetch([&](const std::string& url) { asked = url; return f.gz; }), f.image);
    EXPECT_EQ(asked, card.url);
}

// The card fetched from a loopback server, as the application fetches it.
TEST(QZ2CardDownload, FromAServerNothingHalfWrittenIsLeft) {
    using test::Reply;
    using Mode = Reply::Mode;
    CardFixture f;
    const test::Certificate certificate = test::makeCertificate();
    test::HttpsServer server(certificate);
    // This server has a certificate of its own. The options trust the first one's alone, so a
    // connection here must fail before any bytes are accepted.
    test::HttpsServer stranger(test::makeCertificate());
    const std::string host = "https://127.0.0.1:" + std::to_string(server.port());
    const std::string strangerHost = "https://127.0.0.1:" + std::to_string(stranger.port());
    const std::string path = "/qz-2/qzdos-1.2.img.gz";
    Catalog::FetchOptions options;
    options.trust = certificate.cert;
    // Short, so that the stalled case ends quickly. The error text below repeats the figure.
    options.timeout = 0.3;
    // The card's own limit is taken whole and its size then lowered, so the rest of it stays as it
    // is for real cards.
    options.limit = QZ2Card::imageLimit();
    options.limit.bytes = 100'000;
    Catalog::Download download = Catalog::downloader(options);

    struct Case {
        const char* what;
        Reply reply;
        std::string base;
        std::string error;
    };
    Bytes wrong = f.gz;
    // One flipped bit past the gzip signature: the file still looks like a gzip, and the hash
    // check has to catch it.
    wrong[20] ^= 1;
    // The host at the start of a message tells where it failed. 100'001 bytes are one over the
    // limit, so the download itself fails and the host is named, whereas the wrong bytes arrive
    // whole and are refused afterwards, without the host.
    const Case cases[] = {
        {"wrong bytes", test::reply(wrong), host,
         "what came isn't the card published: the gzip's sha256 doesn't match"},
        {"cut", test::reply(f.gz, Mode::CUT, 10), host, "127.0.0.1 didn't answer: transfer closed with "},
        {"too large", test::reply(Bytes(100'001, 0x1F)), host,
         "127.0.0.1 didn't send the card: what came isn't the card published: the gzip's sha256 doesn't match"},
        {"stalled", test::reply(f.gz, Mode::STALL, 10), host,
         "127.0.0.1 didn't answer: Timeout was reached: nothing came for 0.3 seconds"},
        {"missing", test::answer(404), host, "127.0.0.1 didn't send the card: the server answered 404"},
        {"untrusted", test::reply(f.gz), strangerHost,
         "127.0.0.1 didn't answer: SSL certificate problem: self-signed certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both servers get the reply, and the case's base decides which of them is asked.
        server.serve(path, c.reply);
        stranger.serve(path, c.reply);
        TempFolder folder;
        // obtain() returns a failure in its result instead of throwing it.
        QZ2Card::Obtained got = f.card("1.2", "qz2/0.12", c.base).obtain(folder.path(), download);
        ASSERT_FALSE(got.file);
        std::string text = Catalog::errorText(got.error);
        // Just the start is compared, because the text for a cut transfer goes on after "transfer
        // closed with ".
        EXPECT_EQ(text.substr(0, c.error.size()), c.error);
        // Not even a partial or temporary file may stay behind.
        EXPECT_TRUE(folderNames(folder.path()).empty());
    }

    server.serve(path, test::reply(f.gz));
    TempFolder folder;
    const QZ2Card card = f.card("1.2", "qz2/0.12", host);
    QZ2Card::Obtained got = card.obtain(folder.path(), download);
    ASSERT_TRUE(got.file) << Catalog::errorText(got.error);
    EXPECT_EQ(*got.file, fs::path(folder.file("qzdos-1.2.img")));
    EXPECT_EQ(folderNames(folder.path()), (std::vector<std::string>{"qzdos-1.2.img", "qzdos-1.2.img.json"}));
    EXPECT_EQ(readWholeFile(*got.file, 1 << 20, "a card"), f.image);
    EXPECT_EQ(QZ2Card::kept(folder.path()), std::vector<QZ2Card>{card});
}

// Each test gets a fresh fixture, and so an empty cards folder of its own.
class KeptCards : public ::testing::Test {
protected:
    // keep() does not compare the image with the card's hashes, so even a card with made-up ones
    // can be kept.
    void keepCard(const QZ2Card& card) { card.keep(fixture.image, folder.path()); }
    void write(const std::string& name, const std::string& text) {
        folder.write(name, text);
    }

    CardFixture fixture;
    TempFolder folder;
};

TEST_F(KeptCards, OnlyMatchingDescriptionsWithTheirImagesCount) {
    const QZ2Card good = fixture.card("1.2");
    keepCard(good);
    // A description that names another image than its own name says.
    const Bytes json = good.jsonData();
    // The image it names, qzdos-1.2.img, does exist. Without the check of the file's own name the
    // good card would be listed twice.
    write("qzdos-1.img.json", std::string(json.begin(), json.end()));
    // A description whose image is gone.
    const QZ2Card lost = fixture.card("1.3");
    keepCard(lost);
    fs::remove(lost.imageURL(folder.path()));
    // No version, no kit, or no JSON at all.
    const QZ2Card unversioned("https://cards.example/qzdos-0.img.gz", SHA_A, SHA_B);
    keepCard(unversioned);
    write("qzdos-9.img.json", "{not json");
    write("qzdos-8.img.JSON", "ignored");
    EXPECT_EQ(QZ2Card::kept(folder.path()), std::vector<QZ2Card>{good});
    // A folder that doesn't exist is an empty list, not an error.
    EXPECT_TRUE(QZ2Card::kept(folder.file("missing")).empty());

    // The card asked about need not be kept itself. Its own files don't count, so a folder holding
    // just the good card has no others for it, but has one for 1.4.
    EXPECT_TRUE(fixture.card("1.5").hasOtherCards(folder.path()));
    TempFolder lone;
    good.keep(fixture.image, lone.path());
    EXPECT_FALSE(good.hasOtherCards(lone.path()));
    EXPECT_TRUE(fixture.card("1.4").hasOtherCards(lone.path()));
}

TEST_F(KeptCards, ObtainingAKeptImageRewritesAMissingDescription) {
    const QZ2Card card = fixture.card();
    keepCard(card);
    fs::remove(card.sidecarURL(folder.path()));
    int downloads = 0;
    // Counts its calls, which shows whether the kept image was used or the card was downloaded
    // again.
    auto counting = [&](const std::string&) { ++downloads; return fixture.gz; };
    QZ2Card::Obtained got = card.obtain(folder.path(), counting);
    ASSERT_TRUE(got.file);
    EXPECT_EQ(downloads, 0);
    // The image was there, so just the sidecar is written anew. Without it kept() would not list
    // the card.
    EXPECT_TRUE(fs::exists(card.sidecarURL(folder.path())));

    // image(): kept unless forced.
    EXPECT_EQ(card.image(folder.path(), false, counting), card.imageURL(folder.path()));
    EXPECT_EQ(downloads, 0);
    // The file is changed first so that the forced call can be seen to replace it: one download,
    // and the fixture's image is back.
    write("qzdos-1.2.img", "changed by the machine");
    EXPECT_EQ(card.image(folder.path(), true, counting), card.imageURL(folder.path()));
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(readWholeFile(card.imageURL(folder.path()), 1 << 20, "a card"), fixture.image);
}

TEST_F(KeptCards, TheShippedImageIsKeptOnlyWhereNoCardOfTheKitIs) {
    TempFolder shipped;
    const fs::path image = shipped.write("qzdos-1.0.img", fixture.image);
    const fs::path other = shipped.write("other.img", bytesOf("not the card"));
    const QZ2Card card = fixture.card("1.0");
    // The folder does not exist yet. The refused calls must not create it, and the first accepted
    // one does.
    const fs::path cards = folder.file("Cards");

    // The file's contents are checked against the card, not its name alone.
    EXPECT_FALSE(card.keepShipped(other, cards)) << "another image than the one described";
    EXPECT_FALSE(card.keepShipped(shipped.file("missing.img"), cards));
    EXPECT_FALSE(fs::exists(cards));
    ASSERT_TRUE(card.keepShipped(image, cards));
    EXPECT_EQ(QZ2Card::kept(cards), std::vector<QZ2Card>{card}) << "a kept card, with its description";
    EXPECT_EQ(readWholeFile(card.imageURL(cards), 1 << 20, "a card"), fixture.image);

    // Kept once: the machine's changes to it stay.
    writeFileAtomically(card.imageURL(cards), bytesOf("changed by the machine"));
    EXPECT_FALSE(card.keepShipped(image, cards));
    // With the sidecar gone kept() no longer lists this card, so it is the image file itself that
    // must block the copy. Otherwise the machine's changes would be lost.
    fs::remove(card.sidecarURL(cards));
    EXPECT_FALSE(card.keepShipped(image, cards)) << "a file under its name is never replaced";
    EXPECT_EQ(readWholeFile(card.imageURL(cards), 1 << 20, "a card"), bytesOf("changed by the machine"));

    // Another card of the kit kept already: that one runs, as it did.
    TempFolder newer;
    fixture.card("1.3").keep(fixture.image, newer.path());
    EXPECT_FALSE(card.keepShipped(image, newer.path()));
    EXPECT_FALSE(fs::exists(card.imageURL(newer.path())));
    TempFolder foreign;
    // The version is the same 1.3 as above and just the kit differs, so it is the kit that
    // decides.
    fixture.card("1.3", "qz2/9.99").keep(fixture.image, foreign.path());
    EXPECT_TRUE(card.keepShipped(image, foreign.path())) << "a card of another kit does not count";
}

// Downloads served from a table: a url gives its bytes, or fails.
struct FakeServer {
    std::map<std::string, Bytes> files;
    std::vector<std::string> asked;
    // The function returned holds a pointer to this object, so the server must outlive it, and
    // files added later are found by downloads made earlier. A url is recorded before the lookup,
    // so failed requests are in the list too.
    Catalog::Download download() {
        return [this](const std::string& url) {
            asked.push_back(url);
            auto it = files.find(url);
            if (it == files.end()) throw CatalogError("the server answered 404");
            return it->second;
        };
    }
    // A card's gzip and its description are put up separately. A test can therefore publish a
    // description whose card can't be fetched.
    void publish(const QZ2Card& card, const Bytes& gz) { files[card.url] = gz; }
    void describe(const std::string& at, const QZ2Card& card) { files[at] = card.jsonData(); }
};

TEST_F(KeptCards, TheStartUpChoice) {
    const std::string KIT = "qz2/0.12";
    const std::string AT = "https://cards.example/qz-2/qzdos/latest.json";
    const QZ2Card shipped = fixture.card("1.0");
    const QZ2Card newer = fixture.card("1.3");
    FakeServer server;
    server.publish(shipped, fixture.gz);
    server.publish(newer, fixture.gz);

    // Nothing published, nothing kept: the shipped card is fetched.
    auto choice = QZ2Card::latest(std::nullopt, KIT, shipped, folder.path(), server.download(), server.download());
    EXPECT_EQ(choice, (QZ2Card::Choice{shipped, shipped.imageURL(folder.path()), std::nullopt}));
    EXPECT_EQ(server.asked, std::vector<std::string>{shipped.url});

    // A newer card published: fetched and announced beside the older one.
    server.describe(AT, newer);
    // Card 1.0 is in the folder from the step before, which is why the note can speak of older
    // cards.
    choice = QZ2Card::latest(AT, KIT, shipped, folder.path(), server.download(), server.download());
    EXPECT_EQ(choice.card, newer);
    EXPECT_EQ(choice.note, "QZDOS 1.3 is new: the cards before it are kept in Cards/, as they were");
    // Kept now: no note the second time.
    choice = QZ2Card::latest(AT, KIT, shipped, folder.path(), server.download(), server.download());
    EXPECT_EQ(choice.note, std::nullopt);

    // The published card is for another kit: the newest kept card of this kit runs.
    const QZ2Card foreign = fixture.card("2.0", "qz3/1.0");
    // Just the description is put up, not the gzip. The note names the kit and no failed fetch, so
    // the kit is judged first. The kept 1.3 then wins over the shipped 1.0.
    server.describe(AT, foreign);
    choice = QZ2Card::latest(AT, KIT, shipped, folder.path(), server.download(), server.download());
    EXPECT_EQ(choice.card, newer);
    EXPECT_EQ(choice.note, "QZDOS 2.0 needs kit qz3/1.0, which this app hasn't got: QZDOS 1.3 runs");

    // Published but not to be had.
    const QZ2Card missing = fixture.card("1.4");
    // Its kit fits but its gzip is not in the table, so the fetch gets a 404, and the note carries
    // that error along with the card that runs instead.
    server.describe(AT, missing);
    choice = QZ2Card::latest(AT, KIT, shipped, folder.path(), server.download(), server.download());
    EXPECT_EQ(choice.card, newer);
    EXPECT_EQ(choice.note, "QZDOS 1.4 couldn't be fetched (cards.example didn't send the card: the server answered "
                           "404): QZDOS 1.3 runs");

    // An unreadable description is not reported.
    server.files[AT] = bytesOf("{}");
    choice = QZ2Card::latest(AT, KIT, shipped, folder.path(), server.download(), server.download());
    EXPECT_EQ(choice.card, newer);
    EXPECT_EQ(choice.note, std::nullopt);
}

TEST_F(KeptCards, NewestKeptOfTheKitWinsAndAFailedShippedFetchIsThrown) {
    const std::string KIT = "qz2/0.12";
    // The newest is neither first nor last here, and text order would pick 1.9. The 7.0 kept next
    // is for another kit and must not win.
    for (const char* version : {"1.9", "1.10", "1.2"}) keepCard(fixture.card(version));
    keepCard(fixture.card("7.0", "qz3/1.0"));
    FakeServer server;
    auto choice = QZ2Card::latest(std::nullopt, KIT, fixture.card("1.0"), folder.path(), server.download(),
                                  server.download());
    EXPECT_EQ(choice.card.version, "1.10");
    // With no address to ask and a kept card newer than the shipped one, nothing is downloaded.
    EXPECT_TRUE(server.asked.empty());

    TempFolder empty;
    try {
        // Neither the description nor the shipped card is on the server and the folder is empty,
        // so there is no card to fall back on. The shipped card's failure is then thrown instead
        // of being put in a note.
        QZ2Card::latest("https://cards.example/latest.json", KIT, fixture.card("1.0"), empty.path(),
                        server.download(), server.download());
        ADD_FAILURE();
    } catch (const CatalogError& e) {
        EXPECT_EQ(e.description(), "cards.example didn't send the card: the server answered 404");
    }
    EXPECT_TRUE(folderNames(empty.path()).empty());
}

}  // namespace
}  // namespace qze::kit
