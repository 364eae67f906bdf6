// Files by age: the walk keeps each file's modification time, scan files
// carry it as ncdu's `mtime`, and hostile times in a file are held, not wrapped.
#include <ctime>
#include <string>
#include <vector>

#include "scan/age.h"
#include "scan/scan_file.h"
#include "scan_test_support.h"

namespace dunmere {
namespace {

using namespace testing_support;

class Age : public TempTree {};

// Unix seconds of a time given to touch -d, read back with stat.
std::int64_t touched(const std::string& path, const char* when) {
    runProgram({"touch", "-h", "-d", when, "--", path});
    struct stat st;
    // Returns -1 if lstat fails. With -h, touch sets the time of a symlink itself rather than its
    // target, which matches lstat reading the link.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

TEST_F(Age, WalkKeepsFileTimesAndScanFilesCarryThem) {
    dir("a");
    file("a/old.iso", 5000);
    file("a/new.txt", 10);
    file("ancient", 1);
    const std::int64_t old = touched(at("a/old.iso"), "2019-03-01 12:00:00 UTC");
    const std::int64_t recent = touched(at("a/new.txt"), "2026-12-01 08:30:00 UTC");
    const std::int64_t before1970 = touched(at("ancient"), "1960-01-01 00:00:00 UTC");
    ASSERT_EQ(old, 1551441600);
    const Tree tree = run(top);
    ASSERT_FALSE(tree.error);
    EXPECT_EQ(nodeModified(tree, nodeAt(tree, "a/old.iso")), std::uint32_t(old));
    EXPECT_EQ(nodeModified(tree, nodeAt(tree, "a/new.txt")), std::uint32_t(recent));
    // A time before 1970 is negative seconds; the stored field is unsigned and holds such a time
    // at 1 instead of wrapping it to a huge value.
    EXPECT_EQ(nodeModified(tree, nodeAt(tree, "ancient")), before1970 < 0 ? 1u : std::uint32_t(before1970));
    EXPECT_EQ(nodeModified(tree, nodeAt(tree, "a")), 0u);  // folders are aged by their files

    const std::string bytes = scanFileBytes(tree);
    EXPECT_NE(bytes.find("\"mtime\":1551441600"), std::string::npos);
    const ScanFileResult read = readScanBytes(bytes);
    ASSERT_TRUE(read.ok) << read.error;
    // Reading the bytes back must give each file the same time as the walked tree, including the
    // held pre-1970 value.
    for (const char* rel : {"a/old.iso", "a/new.txt", "ancient"})
        EXPECT_EQ(nodeModified(read.tree, nodeAt(read.tree, rel)), nodeModified(tree, nodeAt(tree, rel))) << rel;
}

TEST_F(Age, BandsFollowTouchTimesAndFoldersTheirBytes) {
    constexpr std::int64_t now = 1765000000;
    const auto daysAgo = [&](const std::string& rel, off_t size, std::int64_t days) {
        file(rel, size, true);
        const std::string when = "@" + std::to_string(now - days * 86400);
        // An ASSERT inside the lambda returns only from the lambda, so the loop carries on to the
        // next file after a failed touch.
        ASSERT_EQ(touched(at(rel), when.c_str()), now - days * 86400) << rel;
    };
    const struct {
        const char* name;
        std::int64_t days;
        AgeBand band;
    } files[] = {
        {"f/today", 0, AgeBand::Week},          {"f/future", -30, AgeBand::Week},
        {"f/w6", 6, AgeBand::Week},             {"f/w8", 8, AgeBand::Month},
        {"f/m2", 60, AgeBand::Quarter},         {"f/m5", 150, AgeBand::HalfYear},
        {"f/y1", 300, AgeBand::Year},           {"f/y2", 500, AgeBand::TwoYears},
        {"f/y3", 1000, AgeBand::ThreeYears},    {"f/y4", 1400, AgeBand::FiveYears},
        {"f/y9", 3300, AgeBand::Older},
    };
    dir("f");
    // Sizes grow with age, for example 3300 days gives 33000 bytes, while today and the future
    // file get the floor of 100. This gives the old-and-large list a fixed order.
    for (const auto& f : files) daysAgo(f.name, std::max<off_t>(100, f.days * 10), f.days);  // older is larger
    // A folder's age is where most of its bytes are, not most of its files.
    dir("mixed");
    daysAgo("mixed/big.iso", 2'000'000, 1200);
    for (const char* n : {"mixed/a", "mixed/b", "mixed/c", "mixed/d"}) daysAgo(n, 4096, 1);
    dir("mixed/sub");
    daysAgo("mixed/sub/c", 8192, 3);
    dir("empty");
    file("empty/zero", 0);

    const Tree tree = run(top);
    ASSERT_FALSE(tree.error);
    const AgeBands bands(tree, now);
    for (const auto& f : files) EXPECT_EQ(bands.band(tree, nodeAt(tree, f.name)), f.band) << f.name;
    // big.iso alone is 2,000,000 bytes at 1200 days, far more than 4×4096 + 8192 bytes of recent
    // files, so the folder takes the band of that one old file.
    EXPECT_EQ(bands.band(tree, nodeAt(tree, "mixed")), AgeBand::FiveYears);
    EXPECT_EQ(bands.band(tree, nodeAt(tree, "mixed/sub")), AgeBand::Week);
    // A folder whose only file has zero bytes has no weight to take an age from.
    EXPECT_EQ(bands.band(tree, nodeAt(tree, "empty")), AgeBand::Unknown);
    // 1200 days is shown as a whole count of 3 years.
    EXPECT_EQ(ageSpan(static_cast<std::uint32_t>(now - 1200 * 86400), now).count, 3u);
    EXPECT_EQ(ageSpan(static_cast<std::uint32_t>(now - 1200 * 86400), now).unit, 'y');

    // Old and large: older than two years, largest first, at most `limit`.
    const auto before = static_cast<std::uint32_t>(now - 731 * 86400);
    std::vector<std::string> names;
    // With the cutoff 731 days back, only big.iso (1200), y9 (3300), y4 (1400) and y3 (1000) are
    // older. Sorted by size they come out 2,000,000, 33000, 14000 and 10000.
    for (const NodeId id : oldAndLarge(tree, 0, before, 500)) names.emplace_back(nodeName(tree, id));
    EXPECT_EQ(names, (std::vector<std::string>{"big.iso", "y9", "y4", "y3"}));
    EXPECT_EQ(oldAndLarge(tree, 0, before, 1).size(), 1u);
    // Searching from folder f leaves out mixed/big.iso, so only y9, y4 and y3 remain.
    EXPECT_EQ(oldAndLarge(tree, nodeAt(tree, "f"), before, 500).size(), 3u);
}

TEST(AgeInScanFiles, HostileTimesAreHeldNotWrapped) {
    const struct {
        const char* value;
        bool ok;
        std::uint32_t kept;
    } cases[] = {
        {"1700000000", true, 1700000000u},
        {"0", true, 0u},
        {"-5", true, 1u},                      // before 1970
        {"1.5e3", true, 1500u},                // any JSON number
        {"4294967296", true, 0xFFFFFFFFu},     // past 2106
        {"18446744073709551615", true, 0xFFFFFFFFu},
        {"99999999999999999999999", true, 0xFFFFFFFFu},
        {"-1e400", true, 1u},
        {"\"yesterday\"", true, 0u},           // not a number: not a time
        {"null", true, 0u},
        {"12x", false, 0u},
        {"1e", false, 0u},
    };
    for (const auto& c : cases) {
        // A minimal scan array with root "/r" and one file "f", which becomes node 1. Only the
        // mtime text varies between cases.
        const std::string text = std::string("[1,0,{},[{\"name\":\"/r\"},{\"name\":\"f\",\"asize\":1,\"mtime\":") +
                                 c.value + "}]]";
        const ScanFileResult r = readScanBytes(text);
        EXPECT_EQ(r.ok, c.ok) << c.value;
        if (r.ok && c.ok) {
            EXPECT_EQ(nodeModified(r.tree, 1), c.kept) << c.value;
        }
    }
}

}  // namespace
}  // namespace dunmere
