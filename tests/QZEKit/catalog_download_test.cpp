/*
 * Follows a catalog item from address to usable bytes: the server's address is looked up, the take
 * is checked against its slot, the body is fetched over HTTPS, its digest compared and its gzip
 * unpacked. Each stage has its own size limit and its own message. The fetch tests talk to a local
 * TLS server with a certificate made for the test, while the others work on bytes in memory.
 * Trouble with the connection arrives as TransportError, while a server's refusal, a limit or a
 * cancellation arrives as CatalogError.
 */
#include "QZEKit/CatalogDownload.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "QZEKit/Settings.h"
#include "tests/QZEKit/gzip_fixture.h"
#include "tests/QZEKit/https_server.h"

namespace qze::kit {
namespace {

using namespace std::chrono_literals;
using test::bytesOf;
using test::gzipped;
using test::Reply;
using test::answer;
using test::reply;
using Mode = test::Reply::Mode;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The two conditions are nested because a compiler without __has_feature could not parse the call,
// even behind an && that is false. The macro carries the answer on to the next test, which also
// asks for the macro GCC sets.
#define QZE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QZE_ADDRESS_SANITIZER)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif

// Loopback requests must not go through a proxy the environment names.
const bool noProxy = [] { return setenv("NO_PROXY", "127.0.0.1", 1) == 0 && setenv("no_proxy", "127.0.0.1", 1) == 0; }();

// The size and digest describe the file as the server sends it, still packed, and not what comes
// out of it. Tests that never verify pass an empty digest.
CatalogItem itemOf(const std::string& file, std::size_t size, const std::string& sha, bool gzip = false) {
    CatalogItem item;
    item.file = file;
    item.size = static_cast<std::int64_t>(size);
    item.sha256 = sha;
    item.gzip = gzip;
    return item;
}

// The type argument is part of what is tested: an exception that is not an Error is not caught
// here, so it fails the test instead of passing for the expected one.
template <typename Error = CatalogError>
std::string failure(const std::string& url, const Catalog::FetchOptions& o) {
    try {
        Catalog::fetch(url, o);
    } catch (const Error& e) {
        return e.what();
    }
    return "no failure";
}

class FetchTest : public ::testing::Test {
protected:
    // The server is built from the certificate, so the certificate has to be declared before it;
    // members are initialised in the order of declaration. Trusting that same certificate lets the
    // fetches through.
    FetchTest() : certificate(test::makeCertificate()), server(certificate) { trusted.trust = certificate.cert; }

    // Returns a copy, so a test can set a limit, a stop token or a progress callback without
    // touching the fixture's options. The timeout is in seconds of idleness.
    Catalog::FetchOptions options(double timeout = 5) const {
        Catalog::FetchOptions o = trusted;
        o.timeout = timeout;
        return o;
    }

    template <typename Error = CatalogError>
    std::string failure(const std::string& path, const Catalog::FetchOptions& o) {
        // The qualified name is needed because the member hides the free function. Tests with a
        // server of their own call the free one directly.
        return kit::failure<Error>(server.url(path), o);
    }

    test::Certificate certificate;
    test::HttpsServer server;
    Catalog::FetchOptions trusted;
};

TEST_F(FetchTest, GivesTheBodyWithProgressAndTheCatalogsUserAgent) {
    // The variables are set while globals are initialised, before the first request; here it is
    // checked that both calls succeeded.
    ASSERT_TRUE(noProxy);
    Bytes body(300'000);
    // Because 7 is odd, the byte values repeat only after 256 steps, so a piece lost or put in the
    // wrong place would normally show.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    server.serve("/qz-1/catalogs/disks/a.dsk", reply(body));
    std::vector<std::pair<std::int64_t, std::int64_t>> told;
    Catalog::FetchOptions o = options();
    o.progress = [&](std::int64_t got, std::int64_t expected) { told.emplace_back(got, expected); };
    EXPECT_EQ(Catalog::fetch(server.url("/qz-1/catalogs/disks/a.dsk"), o), body);
    // An assertion that ends the test, because back() on an empty vector is undefined. Only the
    // last report is compared, since the number of reports depends on how the data arrives.
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().first, 300'000);
    EXPECT_EQ(told.back().second, 300'000);
    ASSERT_EQ(server.requests().size(), 1u);
    // The line ends on both sides make this match the whole header line, not a longer value that
    // contains it.
    EXPECT_NE(server.requests()[0].find("\r\nUser-Agent: QZE-Mac-Catalog/1\r\n"), std::string::npos);
}

TEST_F(FetchTest, StatusAndLengthCases) {
    server.serve("/empty", reply({}));
    server.serve("/gone", answer(404, bytesOf("not here")));
    server.serve("/unsized", reply(bytesOf("no length"), Mode::NO_LENGTH));
    server.serve("/moved", answer(302, {}, server.url("/unsized")));
    // An empty body with a good status is a result, not an error.
    EXPECT_EQ(Catalog::fetch(server.url("/empty"), options()), Bytes{});
    EXPECT_EQ(failure("/gone", options()), "the server answered 404");
    EXPECT_EQ(failure("/nowhere", options()), "the server answered 404");

    // Starts at -1, so the 0 expected below must have come from a progress call.
    std::int64_t expected = -1;
    Catalog::FetchOptions o = options();
    o.progress = [&](std::int64_t, std::int64_t e) { expected = e; };
    EXPECT_EQ(Catalog::fetch(server.url("/unsized"), o), bytesOf("no length"));
    EXPECT_EQ(expected, 0) << "no announced length";
    EXPECT_EQ(Catalog::fetch(server.url("/moved"), options()), bytesOf("no length"));
}

TEST_F(FetchTest, BodiesBeyondTheLimitStopWithTheLimitsError) {
    const Bytes body(5000, 0x55);
    server.serve("/sized", reply(body));
    server.serve("/unsized", reply(body, Mode::NO_LENGTH));
    Catalog::FetchOptions o = options();
    // The limit is one byte short of the body. With a length announced the excess is known from
    // the header; without one it shows only as the bytes are counted, and both must give the same
    // text. A limit equal to the size lets the body through.
    o.limit = {4999, "too much"};
    EXPECT_EQ(failure("/sized", o), "too much");
    EXPECT_EQ(failure("/unsized", o), "too much");
    o.limit.bytes = 5000;
    EXPECT_EQ(Catalog::fetch(server.url("/unsized"), o), body);

    CatalogItem item = itemOf("a.dsk", 100, "");
    // The listed size is itself the limit, and passing it gives the checksum message, since a body
    // longer than listed cannot have the listed digest.
    EXPECT_EQ(Catalog::itemLimit(item).bytes, 100u);
    EXPECT_EQ(Catalog::itemLimit(item).error, "the download is broken: its bytes don't match the catalog's checksum");
    EXPECT_EQ(Catalog::indexLimit().bytes, 1u << 20);
}

// An item taken as the catalog sheet takes it: fetched within its size, checked, unpacked.
TEST_F(FetchTest, CatalogItemsGiveTheirMessages) {
    const Bytes disk(143'360, 0xA5);
    const Bytes packed = gzipped(disk);
    // One byte more than the 16 MB a disk can hold.
    const Bytes bomb = gzipped(Bytes((16 << 20) + 1, 0));
    Bytes wrong = packed;
    // Flipping a bit keeps the size, so the body passes the limit and only the digest can tell.
    wrong[30] ^= 1;
    struct Case {
        const char* what;
        Reply served;
        Bytes listed;  // what the index says the item is
        std::string result;
    };
    const std::string CHECKSUM = "the download is broken: its bytes don't match the catalog's checksum";
    // What is served and what the index lists are given apart, and their difference makes the
    // case. With one byte fewer listed, the transfer passes its limit by one. In the last row size
    // and digest agree, so the fetch succeeds and the refusal comes from the unpacking limit.
    const Case cases[] = {
        {"good", reply(packed), packed, "ok"},
        {"wrong digest", reply(wrong), packed, CHECKSUM},
        {"larger than listed", reply(packed), Bytes(packed.begin(), packed.end() - 1), CHECKSUM},
        {"larger than listed, no length", reply(packed, Mode::NO_LENGTH), Bytes(packed.begin(), packed.end() - 1),
         CHECKSUM},
        {"cut", reply(packed, Mode::CUT, 100), packed, "transfer closed with "},
        {"more than a disk holds", reply(bomb), bomb, "larger than a disk can hold: 16 MB at most"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.serve("/item", c.served);
        const CatalogItem item = itemOf("item.dsk.gz", c.listed.size(), Catalog::sha256(c.listed), true);
        Catalog::FetchOptions o = options();
        o.limit = Catalog::itemLimit(item);
        std::string result;
        try {
            const Bytes kept = Catalog::verify(Catalog::fetch(server.url("/item"), o), item,
                                               Catalog::unpackLimit(CatalogSlot::disk));
            result = kept == disk ? "ok" : "other";
        } catch (const std::exception& e) {
            result = e.what();
        }
        // Only as much as the expected text is compared, because the transfer library's message
        // goes on with a byte count.
        EXPECT_EQ(result.substr(0, c.result.size()), c.result);
    }
}

// An error page that goes on (here it stalls after 1 MB) is not read to its end.
TEST_F(FetchTest, AnErrorPageIsCutShort) {
    Reply page = reply(Bytes(4 << 20, 'x'), Mode::STALL, 1 << 20);
    page.status = 404;
    server.serve("/gone", page);
    // If the page were read on, the stall would end in the idle timeout, a TransportError, which
    // this helper does not catch.
    EXPECT_EQ(failure("/gone", options(5)), "the server answered 404");
    // Waits up to 5 seconds, 500 times 10 ms, since the server may notice the closed connection
    // only after the fetch has returned.
    for (int i = 0; i < 500 && server.open() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.open(), 0) << "the connection was left open";
}

// Every way a transfer ends gives back what it opened: its multi handle's
// wake-up pair and its connection.
TEST_F(FetchTest, EveryTransferLeavesNothingOpen) {
    // Counts the entries of Linux's list of open descriptors. The iterator's own descriptor is in
    // each count, so it drops out when two counts are compared.
    const auto descriptors = [] {
        namespace fs = std::filesystem;
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto closed = [&] {
        for (int i = 0; i < 500 && server.open() > 0; ++i) std::this_thread::sleep_for(10ms);
        return server.open() == 0;
    };
    server.serve("/ok", reply(bytesOf("ok")));
    server.serve("/big", reply(Bytes(5000, 1)));
    server.serve("/cut", reply(Bytes(4000, 1), Mode::CUT, 1000));
    server.serve("/stall", reply(Bytes(4000, 1), Mode::STALL, 10));
    // The first transfer opens things the library keeps for good. Done before the count, they are
    // not taken for a leak.
    Catalog::fetch(server.url("/ok"), options());  // the library's own lasting set-up
    ASSERT_TRUE(closed());
    const auto before = descriptors();

    std::stop_source stop;
    // The first progress report asks for the stop. With 30 seconds of patience, the stalled
    // transfer ends by that request and not by its timeout.
    Catalog::FetchOptions cancelling = options(30);
    cancelling.stop = stop.get_token();
    cancelling.progress = [&](std::int64_t, std::int64_t) { stop.request_stop(); };
    Catalog::FetchOptions small = options();
    small.limit = {100, "too much"};
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Catalog::fetch(server.url("/ok"), options()), bytesOf("ok"));
        EXPECT_EQ(failure("/missing", options()), "the server answered 404");
        EXPECT_EQ(failure("/big", small), "too much");
        EXPECT_EQ(failure("/stall", cancelling), "the download was cancelled");
        // Only the kind of error matters here; the texts are checked in the test of broken
        // transfers.
        EXPECT_NE(failure<TransportError>("/cut", options()), "no failure");
        EXPECT_NE(failure<TransportError>("/stall", options(0.1)), "no failure");
        // A stop that was requested cannot be taken back, so the second round needs a new source
        // and its token. The callback holds the variable by reference and so reaches the new one.
        stop = std::stop_source();
        cancelling.stop = stop.get_token();
    }
    ASSERT_TRUE(closed());
    EXPECT_EQ(descriptors(), before);
}

TEST_F(FetchTest, CutStalledAndSilentTransfersAreTransportErrors) {
    const Bytes body(4000, 1);
    server.serve("/cut", reply(body, Mode::CUT, 1000));
    server.serve("/stall", reply(body, Mode::STALL, 1000));
    server.serve("/silent", reply({}, Mode::SILENT));
    // 4000 bytes are announced and 1000 sent, which leaves the 3000 of the message.
    EXPECT_EQ(failure<TransportError>("/cut", options()), "transfer closed with 3000 bytes remaining to read");
    // One path goes quiet in the middle of the body, the other before any answer; the idle limit
    // must cover both.
    for (const char* path : {"/stall", "/silent"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failure<TransportError>(path, options(0.2)),
                  "Timeout was reached: nothing came for 0.2 seconds");
    }
}

TEST_F(FetchTest, TheTimeoutIsForIdlenessNotTheWholeTransfer) {
    Bytes body(64);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i);
    // 16 pieces 30 ms apart: twice the idle time in all, never idle for long.
    server.serve("/slow", reply(body, Mode::SLOW, 4, 30ms));
    // A limit of 0.25 seconds on the whole transfer would end it about halfway, as the 16 pieces
    // need some 480 ms. Each gap is only 30 ms, so the idle clock never runs out.
    EXPECT_EQ(Catalog::fetch(server.url("/slow"), options(0.25)), body);
}

TEST_F(FetchTest, CancellingStopsTheTransferAndClosesIt) {
    server.serve("/stall", reply(Bytes(100), Mode::STALL, 10));
    std::stop_source stop;
    Catalog::FetchOptions o = options(60);
    o.stop = stop.get_token();
    o.progress = [&](std::int64_t, std::int64_t) { stop.request_stop(); };
    EXPECT_EQ(failure("/stall", o), "the download was cancelled");
    for (int i = 0; i < 500 && server.open() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.open(), 0) << "the connection was left open";

    // Cancelled before it began: never started.
    std::size_t asked = server.requests().size();
    // The options still hold the token that was stopped, and the unchanged number of requests
    // shows that nothing was sent.
    EXPECT_EQ(failure("/stall", o), "the download was cancelled");
    EXPECT_EQ(server.requests().size(), asked);
}

TEST_F(FetchTest, OnlyHttpsToATrustedServerOfTheRightName) {
    server.serve("/x", reply(bytesOf("x")));
    server.serve("/to-http", answer(302, {}, "http://127.0.0.1:" + std::to_string(server.port()) + "/x"));
    const std::string port = std::to_string(server.port());
    // Three addresses have a scheme that is refused at once. The fourth starts with HTTPS and is
    // redirected to plain HTTP, so the rule has to hold for the target of a redirect too.
    for (const std::string& url : {"http://127.0.0.1:" + port + "/x", std::string("file:///etc/hostname"),
                                   "ftp://127.0.0.1:" + port + "/x", server.url("/to-http")}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(Catalog::fetch(url, options()), TransportError);
    }
    EXPECT_EQ(server.requests().size(), 1u) << "only the redirect was asked for";

    // The system's store does not know the test certificate.
    Catalog::FetchOptions system;
    system.timeout = 5;
    EXPECT_THROW(Catalog::fetch(server.url("/x"), system), TransportError);

    test::HttpsServer stranger(test::makeCertificate());
    stranger.serve("/x", reply(bytesOf("x")));
    EXPECT_EQ(kit::failure<TransportError>(stranger.url("/x"), options()), "SSL certificate problem: self-signed certificate");

    // Trusted, but made out to another name.
    test::Certificate other = test::makeCertificate("DNS:elsewhere.example");
    test::HttpsServer misnamed(other);
    misnamed.serve("/x", reply(bytesOf("x")));
    Catalog::FetchOptions o = options();
    o.trust = other.cert;
    EXPECT_NE(kit::failure<TransportError>(misnamed.url("/x"), o).find("subject name"), std::string::npos);
    // The certificate is judged during the TLS handshake, before a request is written, so a server
    // that fails there never learns which path was wanted.
    EXPECT_TRUE(stranger.requests().empty());
    EXPECT_TRUE(misnamed.requests().empty());
}

TEST(CatalogSha256, GivesLowerCaseHex) {
    // No bytes still have a digest; the result is not an empty text.
    EXPECT_EQ(Catalog::sha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Catalog::sha256(bytesOf("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Catches std::exception, so it also shows texts that do not come as a CatalogError. They tell
// more than the single message verify gives for a body it cannot unzip.
std::string gunzipFailure(const Bytes& bytes, std::uint64_t limit = Catalog::UNZIPPED_BYTES) {
    try {
        Catalog::gunzip(bytes, limit);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

TEST(CatalogGunzip, HeadersTrailersAndCuts) {
    const Bytes content = bytesOf("The quick brown fox jumps over the lazy dog. The quick brown fox.");
    const Bytes plain = gzipped(content);
    EXPECT_EQ(Catalog::gunzip(plain), content);
    // 0x1F sets all five header flags, so the decoder must step over the extra field, the name,
    // the comment and the header's checksum before it reaches the data.
    EXPECT_EQ(Catalog::gunzip(gzipped(content, {.flags = 0x1F, .extra = {1, 2, 3}, .name = "n", .comment = "c"})),
              content);
    // None of these starts with the bytes 1F 8B, so they are not gzip and come back as they were.
    // The last has the two bytes in the wrong order.
    for (const Bytes& unchanged : {Bytes{}, Bytes{0x1F}, bytesOf("plain text"), Bytes{0x8B, 0x1F, 8}}) {
        EXPECT_EQ(Catalog::gunzip(unchanged), unchanged);
    }

    // A gzip header takes 10 bytes and the trailer 8, so 17 bytes cannot hold a file even when the
    // magic and the method are right.
    Bytes short17(17, 0);
    short17[0] = 0x1F, short17[1] = 0x8B, short17[2] = 8;
    Bytes method9 = plain;
    method9[2] = 9;
    Bytes unnamed = gzipped(content);
    unnamed[3] = 0x08;  // FNAME, and no zero byte anywhere after the header
    std::fill(unnamed.begin() + 10, unnamed.end(), 0x41);
    Bytes hugeExtra = gzipped(content);
    // Flag 0x04 announces an extra field, whose length stands in bytes 10 and 11, low byte first:
    // 0xFFFF is 65535, far past the end.
    hugeExtra[3] = 0x04, hugeExtra[10] = 0xFF, hugeExtra[11] = 0xFF;
    Bytes badLength = plain;
    // The last four bytes are the unpacked length, low byte first, so this bit changes it by 2^24.
    badLength[badLength.size() - 1] ^= 1;
    Bytes badCrc = plain;
    // The CRC stands just before the length, which puts its first byte 8 from the end.
    badCrc[badCrc.size() - 8] ^= 0xFF;
    Bytes liarLength = plain;  // a length to make a reader reserve 4 GB
    std::fill(liarLength.end() - 4, liarLength.end(), 0xFF);
    Bytes noEnd = gzipped(content);
    // Takes the four bytes in front of the trailer. The trailer stays whole, so the length cannot
    // be what gives the cut away.
    noEnd.erase(noEnd.end() - 12, noEnd.end() - 8);  // the deflate data loses its end
    Bytes damaged = plain;
    // Deflate reads the lowest bits first: a 1 for the last block, then 11, the block type that
    // has no meaning.
    damaged[10] = 0xFF;  // a reserved block type
    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;
    };
    const Case cases[] = {
        {"17 bytes", short17, "not a deflated gzip file"},
        {"method 9", method9, "not a deflated gzip file"},
        {"a name without its end", unnamed, "a cut gzip file"},
        {"an extra field past the end", hugeExtra, "a cut gzip file"},
        {"a wrong length", badLength, "a gzip file of the wrong length"},
        {"a lying length", liarLength, "a gzip file of the wrong length"},
        {"no end marker", noEnd, "the deflate data ends before its end marker"},
        {"a bad block", damaged, "invalid block type"},
    };
    for (const Case& c : cases) EXPECT_EQ(gunzipFailure(c.bytes), c.error) << c.what;
    EXPECT_EQ(Catalog::gunzip(badCrc), content) << "the CRC is not compared";

    // Two members: the decoder stops after the first, the length is the last one's.
    Bytes two = gzipped(bytesOf("first"));
    Bytes second = gzipped(bytesOf("other"));
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_EQ(Catalog::gunzip(two), bytesOf("first"));
}

TEST(CatalogGunzip, ABombStopsAtTheLimit) {
    const Bytes zeros(8 << 20, 0);
    const Bytes bomb = gzipped(zeros);
    // Makes sure the input really is small: 8 MB of zeros in under 20'000 bytes, so its own size
    // gives no warning of what it unpacks to.
    ASSERT_LT(bomb.size(), 20'000u);
    EXPECT_EQ(gunzipFailure(bomb, 1 << 20), "the data unpacks to more than 1 MB");
    // A limit equal to the unpacked size is enough; only a byte beyond it is refused.
    EXPECT_EQ(Catalog::gunzip(bomb, 8 << 20).size(), zeros.size());

    CatalogItem item = itemOf("bomb.img.gz", bomb.size(), Catalog::sha256(bomb), true);
    try {
        // The digest and size are right, so the refusal comes from unpacking, and it carries the
        // text given with the limit instead of gunzip's own.
        Catalog::verify(bomb, item, {1 << 20, "more than fits"});
        ADD_FAILURE() << "a bomb went through";
    } catch (const CatalogError& e) {
        EXPECT_EQ(e.description(), "more than fits");
    }
}

// Under a memory limit, a 2 MB body whose stored length claims 4 GB must fail
// on its length, not on a reservation that length asked for.
TEST(CatalogGunzip, TheStoredLengthSizesNothing) {
    if (underAddressSanitizer) GTEST_SKIP() << "the address sanitizer's shadow memory needs more address space";
    // The fixed seed gives the same bytes in each run. Noise hardly compresses, so the packed body
    // stays at about 2 MB.
    std::mt19937 random(7);
    Bytes noise(2 << 20);
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(random());
    Bytes liar = gzipped(noise);
    std::fill(liar.end() - 4, liar.end(), 0xFF);
    // Runs in the child process of the exit test, so the memory limit ends with that process and
    // does not reach the other tests.
    const auto unzipUnderALimit = [&] {
        // Room for this test's own work, far from the 2 GB the length asks for.
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        // The first number in statm is the whole address space in pages. The limit is set from it,
        // 512 MB above what the process already uses.
        statm >> pages;
        const rlim_t room = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
        const rlimit limit{room, room};
        setrlimit(RLIMIT_AS, &limit);
        // A reservation past the limit would throw and print another text here. The parent looks
        // for the length message in the child's error output, so it would notice.
        std::fprintf(stderr, "%s\n", gunzipFailure(liar).c_str());
        std::exit(0);
    };
    EXPECT_EXIT(unzipUnderALimit(), ::testing::ExitedWithCode(0), "a gzip file of the wrong length");
}

TEST(CatalogVerify, ChecksTheDigestThenUnpacksWhatLooksLikeGzip) {
    const Bytes content = bytesOf("disk bytes");
    const Bytes packed = gzipped(content);
    CatalogItem item = itemOf("a.dsk", packed.size(), Catalog::sha256(packed));
    const Catalog::BodyLimit disk = Catalog::unpackLimit(CatalogSlot::disk);
    // The bytes decide, not the index: whatever starts like gzip is unpacked, and the item's flag
    // is false here.
    EXPECT_EQ(Catalog::verify(packed, item, disk), content) << "unpacked although gzip is not set";
    EXPECT_EQ(Catalog::verify(content, itemOf("a", 10, Catalog::sha256(content)), disk), content);

    Bytes wrong = packed;
    wrong[12] ^= 1;
    struct Case {
        Bytes bytes;
        std::string sha;
        std::string error;
    };
    // The digest is made from the 15 bytes themselves, so the first check passes and the unpacking
    // is what fails.
    Bytes cut(packed.begin(), packed.begin() + 15);
    const Case cases[] = {
        {wrong, item.sha256, "the download is broken: its bytes don't match the catalog's checksum"},
        {cut, Catalog::sha256(cut), "a gzip file that couldn't be unzipped"},
    };
    for (const Case& c : cases) {
        item.sha256 = c.sha;
        try {
            Catalog::verify(c.bytes, item, disk);
            ADD_FAILURE() << c.error;
        } catch (const CatalogError& e) {
            EXPECT_EQ(e.description(), c.error);
        }
    }
}

// What a slot takes at most, unpacked from gzip or as it came; nothing larger
// reaches the caller, who would write it. (A disk's 16 MB: FetchTest.)
TEST(CatalogVerify, EachSlotTakesAtMostWhatItCanHold) {
    struct Case {
        CatalogSlot slot;
        std::size_t room;
        std::string error;
    };
    const Case cases[] = {
        {CatalogSlot::bios, 2 << 20, "larger than the BIOS flash can hold: 2 MB at most"},
        {CatalogSlot::iieRom, 16384, "larger than the Apple IIe ROM can hold: 16 KB at most"},
        {CatalogSlot::iieChars, 8192, "larger than the IIe character ROM can hold: 8 KB at most"},
        {CatalogSlot::disk2Boot, 256, "larger than the Disk II boot PROM can hold: 256 bytes at most"},
        {CatalogSlot::disk2Seq, 256, "larger than the Disk II sequencer PROM can hold: 256 bytes at most"},
        {CatalogSlot::sid, 65662, "larger than a .sid tune can hold: 64 KB at most"},
    };
    // Gives either the size that was kept or the refusal's text, so one comparison serves both
    // outcomes.
    const auto kept = [](const Bytes& bytes, CatalogSlot slot) {
        try {
            return std::to_string(
                Catalog::verify(bytes, itemOf("x", bytes.size(), Catalog::sha256(bytes)), Catalog::unpackLimit(slot))
                    .size());
        } catch (const CatalogError& e) {
            return e.description();
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The largest content that fits and one byte more, each tried packed and plain, because a
        // plain body is never unpacked and still has to meet the limit.
        const Bytes fits(c.room, 0x5A), over(c.room + 1, 0x5A);
        EXPECT_EQ(kept(gzipped(fits), c.slot), std::to_string(c.room));
        EXPECT_EQ(kept(fits, c.slot), std::to_string(c.room));
        EXPECT_EQ(kept(gzipped(over), c.slot), c.error);
        EXPECT_EQ(kept(over, c.slot), c.error);
    }
    // Widened before the shift, since 2 << 30 is 2^31 and does not fit a 32-bit int. Only the
    // limit is read; filling a whole card would take 2 GB of memory.
    EXPECT_EQ(Catalog::unpackLimit(CatalogSlot::sd).bytes, std::uint64_t{2} << 30);
    EXPECT_EQ(Catalog::unpackLimit(CatalogSlot::sd).error, "larger than an SD card can hold: 2048 MB at most");
}

TEST(CatalogVerify, ATakeTheSlotCannotKeepIsRefusedBeforeItsTransfer) {
    std::string longName;
    // 126 times 2 bytes is 252. The rule counts bytes and not characters, so four more reach 256,
    // one over the allowed 255.
    for (int i = 0; i < 126; ++i) longName += "\u00E9";  // 2 bytes each
    struct Case {
        const char* what;
        CatalogSlot slot;
        std::string file;
        bool gzip;
        std::int64_t size;
        std::string error;  // empty: taken
    };
    // The name is measured as it would be stored: 252 bytes and .dsk.gz make 259, and 256 once .gz
    // is dropped, still one too many. The IIe ROM goes into a set under a fixed name, so its
    // length does not matter. A packed size a little over the slot's room is taken, because gzip
    // adds some bytes to data it cannot shrink; one far beyond that is refused.
    const Case cases[] = {
        {"a name of 252 bytes", CatalogSlot::disk, longName, false, 100, ""},
        {"a name of 256 bytes", CatalogSlot::sd, longName + ".img", false, 100,
         "its file name is 256 bytes long, more than the 255 a file's name may have"},
        {"the same name unpacked to 256 bytes", CatalogSlot::disk, longName + ".dsk.gz", true, 100,
         "its file name is 256 bytes long, more than the 255 a file's name may have"},
        {"a long name of a part not kept as a file", CatalogSlot::iieRom, longName + ".rom", false, 16384, ""},
        {"a disk stored without packing", CatalogSlot::disk, "a.dsk.gz", true, (16 << 20) + 4096, ""},
        {"more than any gzip of a disk", CatalogSlot::disk, "a.dsk.gz", true, 64 << 20,
         "larger than a disk can hold: 16 MB at most"},
        {"more than any gzip of a PROM", CatalogSlot::disk2Boot, "p.rom", false, 1 << 20,
         "larger than the Disk II boot PROM can hold: 256 bytes at most"},
    };
    for (const Case& c : cases) {
        // Stays empty when checkTake accepts the item, which is what the rows without a message
        // expect.
        std::string error;
        try {
            Catalog::checkTake(itemOf(c.file, static_cast<std::size_t>(c.size), "", c.gzip), c.slot);
        } catch (const CatalogError& e) {
            error = e.description();
        }
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(CatalogAssetServer, TheDefaultMeansNoServer) {
    // The variable may be set where the tests run, and it would win over the settings below.
    unsetenv(Catalog::ASSET_SERVER_ENV);
    MemorySettings settings;
    EXPECT_EQ(Catalog::assetRoot(settings), std::nullopt);
    try {
        Catalog::indexURL(settings, CatalogFolder::sd);
        ADD_FAILURE();
    } catch (const CatalogError& e) {
        EXPECT_EQ(e.description(), "no asset server is set");
    }

    // The placeholder root is refused by fetch as well, so an address already built from it gives
    // the same message as having none.
    EXPECT_EQ(failure(std::string(Catalog::NO_ASSET_SERVER) + "/qz-2/qzdos-1.img.gz", Catalog::FetchOptions()),
              "no asset server is set");

    settings.setString(Catalog::ASSET_SERVER_KEY, "https://assets.example/");
    // The setting ends in a slash and the result has only one there, so both ways of writing the
    // root work.
    EXPECT_EQ(Catalog::base(settings), "https://assets.example/qz-1/catalogs/");
    EXPECT_EQ(Catalog::indexURL(settings, CatalogFolder::disks), "https://assets.example/qz-1/catalogs/disks/index.json");
    // Blank, # and ? must be escaped in the path. Left as they are, # would begin a fragment and ?
    // a query, and the name sent would end too early.
    CatalogItem item = itemOf("My Game #1?.dsk", 1, "");
    EXPECT_EQ(Catalog::itemURL(settings, item, CatalogFolder::disks),
              "https://assets.example/qz-1/catalogs/disks/My%20Game%20%231%3F.dsk");
    EXPECT_EQ(Catalog::hostOf(Catalog::base(settings)), "assets.example");

    // The environment comes before the stored setting, which still holds the other server.
    setenv(Catalog::ASSET_SERVER_ENV, "https://127.0.0.1:4430", 1);
    EXPECT_EQ(Catalog::assetRoot(settings), "https://127.0.0.1:4430");
    setenv(Catalog::ASSET_SERVER_ENV, "", 1);
    EXPECT_EQ(Catalog::assetRoot(settings), std::nullopt) << "an empty override turns the server off";
    // The environment belongs to the whole process, so it is cleared again for the tests that run
    // after this one.
    unsetenv(Catalog::ASSET_SERVER_ENV);
}

}  // namespace
}  // namespace qze::kit
