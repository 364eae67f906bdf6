// Files by age: the walk keeps each file's modification time, scan files
// carry it as ncdu's `mtime`, and hostile times in a file are held, not wrapped.
#include <ctime>
#include <string>
#include <vector>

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
    EXPECT_EQ(nodeModified(tree, nodeAt(tree, "ancient")), before1970 < 0 ? 1u : std::uint32_t(before1970));
    EXPECT_EQ(nodeModified(tree, nodeAt(tree, "a")), 0u);  // folders are aged by their files

    const std::string bytes = scanFileBytes(tree);
    EXPECT_NE(bytes.find("\"mtime\":1551441600"), std::string::npos);
    const ScanFileResult read = readScanBytes(bytes);
    ASSERT_TRUE(read.ok) << read.error;
    for (const char* rel : {"a/old.iso", "a/new.txt", "ancient"})
        EXPECT_EQ(nodeModified(read.tree, nodeAt(read.tree, rel)), nodeModified(tree, nodeAt(tree, rel))) << rel;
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
