/*
 * Tests the text helpers that turn volume data into interface strings: byte sizes in binary units,
 * the kind and host of a network mount source, a one-line volume summary, and a duration in
 * seconds. Each is checked in English (language 1) and Russian (language 0). `formatSize` and
 * `secondsText` take the language as an argument. `describeNetworkSource` and `volumeSummary` read
 * the global `uiLanguage`, which the fixture saves and restores so that a test switching it cannot
 * leak into the next one. Cases are tables, and `SCOPED_TRACE` names the failing row.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>

#include "text/texts.h"
#include "platform/volume_text.h"

namespace dunmere {
namespace {

// 2^30 bytes, used to write sizes such as 120 GiB (128849018880 bytes) readably.
constexpr std::uint64_t GiB = 1ull << 30;

// Restores the interface language after each test.
class VolumeText : public ::testing::Test {
protected:
    // Copies the global before the test body changes it, so the initial value of `saved` is always
    // overwritten.
    void SetUp() override { saved = uiLanguage; }
    void TearDown() override { uiLanguage = saved; }
    int saved = 1;
};

TEST_F(VolumeText, FormatSize) {
    struct Case {
        std::uint64_t bytes;
        int language;
        const char* text;
    } cases[] = {
        {0, 1, "0 B"},
        {1023, 1, "1023 B"},
        {1024, 1, "1.00 KiB"},
        {1536, 1, "1.50 KiB"},
        {10240, 1, "10.0 KiB"},
        {1048575, 1, "1024.0 KiB"},  // the unit is chosen before rounding
        {5368709120ull, 1, "5.00 GiB"},
        {120 * GiB, 1, "120.0 GiB"},
        {1ull << 40, 1, "1.00 TiB"},
        {1ull << 50, 1, "1.00 PiB"},
        {1ull << 60, 1, "1.00 EiB"},
        {UINT64_MAX - 1, 1, "16.0 EiB"},
        {UINT64_MAX, 1, "more than 16 EiB"},  // a saturated sum
        {0, 0, "0 Б"},
        {1536, 0, "1,50 КиБ"},
        {1536, 7, "1,50 КиБ"},  // anything but 1 is Russian
        {3 * (1ull << 20), 0, "3,00 МиБ"},
        {5368709120ull, 0, "5,00 ГиБ"},
        {1ull << 40, 0, "1,00 ТиБ"},
        {1ull << 50, 0, "1,00 ПиБ"},
        {UINT64_MAX - 1, 0, "16,0 ЭиБ"},
        {UINT64_MAX, 0, "более 16 ЭиБ"},
    };
    for (const auto& c : cases) {
        // The expected text labels a failure, since the byte count alone would not show which
        // language failed.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatSize(c.bytes, c.language), c.text);
    }
}

// With a decimal-comma locale active for LC_NUMERIC, the English result must still use a dot, so
// the formatting must not go through the C library's locale-dependent decimal point.
TEST_F(VolumeText, FormatSizeIgnoresTheProcessLocale) {
    const char* names[] = {"ru_RU.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"};
    const char* chosen = nullptr;
    for (const char* name : names) {
        // `setlocale` returns null for a locale that is not installed, so the first installed
        // candidate is kept.
        if (std::setlocale(LC_NUMERIC, name)) {
            chosen = name;
            break;
        }
    }
    // A machine without such a locale skips the test rather than failing it.
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
    const std::string text = formatSize(1536, 1);
    // Restores "C" before the check, so later tests run in the default locale whatever the
    // outcome.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text, "1.50 KiB");
}

// Only source and type are filled in, because `describeNetworkSource` is expected to decide from
// these two alone.
VolumeInfo remote(const char* source, const char* type) {
    VolumeInfo v;
    v.source = source;
    v.fsType = type;
    return v;
}

// The rows cover UNC shares, WebDAV through @SSL, RDP and WSL hosts, NFS and SSHFS from host:/path
// plus type, and cifs //host shares. A host with an unrelated type gets the generic "network"
// label. Device paths, drive letters, an empty source and a missing host all give "".
TEST_F(VolumeText, DescribeNetworkSource) {
    struct Case {
        const char* source;
        const char* type;
        const char* english;
        const char* russian;
    } cases[] = {
        {"\\\\nas\\media", "NTFS", "SMB nas", "SMB nas"},
        {"\\\\NAS@SSL\\DavWWWRoot\\docs", "NTFS", "WebDAV NAS@SSL", "WebDAV NAS@SSL"},
        {"\\\\tsclient\\C", "", "RDP tsclient", "RDP tsclient"},
        {"\\\\wsl.localhost\\Ubuntu", "", "WSL wsl.localhost", "WSL wsl.localhost"},
        {"\\\\wsl$\\Debian", "", "WSL wsl$", "WSL wsl$"},
        {"\\\\Server\\x", "", "SMB Server", "SMB Server"},
        {"nas:/export", "nfs4", "NFS nas", "NFS nas"},
        {"nas:/export", "NFS", "NFS nas", "NFS nas"},
        {"box:/home", "fuse.sshfs", "SSHFS box", "SSHFS box"},
        {"user@box:/home", "fuse.sshfs", "SSHFS user@box", "SSHFS user@box"},
        {"//srv/share", "cifs", "SMB srv", "SMB srv"},
        {"//srv", "", "SMB srv", "SMB srv"},
        {"srv:/x", "ext4", "network srv", "сеть srv"},
        {"smb://nas/share", "", "network nas", "сеть nas"},
        {"dav://box:8443/x", "", "network box", "сеть box"},
        {"https://cloud/remote.php/webdav", "davfs", "WebDAV cloud", "WebDAV cloud"},
        {"/dev/sda1", "ext4", "", ""},
        {"/dev/mapper/vg:lv", "ext4", "", ""},
        {":/x", "nfs", "", ""},
        {"C:\\", "NTFS", "", ""},
        {"", "nfs4", "", ""},       // an empty source is never remote
        {"//", "cifs", "", ""},     // no host
        {"tmpfs", "tmpfs", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Only the generic label differs between the languages; protocol names read the same in
        // both.
        uiLanguage = 1;
        EXPECT_EQ(describeNetworkSource(remote(c.source, c.type)), c.english);
        uiLanguage = 0;
        EXPECT_EQ(describeNetworkSource(remote(c.source, c.type)), c.russian);
    }
}

// Capacity stays unset here, so cases built without `withCapacity` expect "Free space
// unavailable".
VolumeInfo volume(const char* root, const char* source, const char* type, const char* device,
                  std::optional<std::string> model) {
    VolumeInfo v;
    v.root = root;
    v.source = source;
    v.fsType = type;
    v.device = device;
    v.model = model;
    return v;
}

// Takes the record by value and returns the changed copy, so it wraps a `volume(...)` call inline.
VolumeInfo withCapacity(VolumeInfo v, std::uint64_t total, std::uint64_t free, std::uint64_t user) {
    v.totalBytes = total;
    v.totalFree = free;
    v.freeToUser = user;
    v.capacityKnown = true;
    return v;
}

// Parts are joined by "   ·   ". The expected texts show type, then model or short device name,
// then free-to-user over total. Case 2 adds "(total free 50.0 GiB)" because only 10 of 50 free GiB
// reach the user. Case 3, with 0 free to the user, shows total free without that note.
TEST_F(VolumeText, VolumeSummary) {
    struct Case {
        VolumeInfo volume;
        const char* english;
        const char* russian;
    } cases[] = {
        {withCapacity(volume("C:\\", "C:\\", "NTFS", "PhysicalDrive0", "Samsung SSD 980 1TB"), 476 * GiB, 120 * GiB, 120 * GiB),
         "NTFS   ·   Samsung SSD 980 1TB   ·   free: 120.0 GiB / 476.0 GiB",
         "NTFS   ·   Samsung SSD 980 1TB   ·   свободно: 120,0 ГиБ / 476,0 ГиБ"},
        {withCapacity(volume("/home", "/dev/sda2", "ext4", "8:2", ""), 100 * GiB, 50 * GiB, 10 * GiB),
         "ext4   ·   sda2   ·   free: 10.0 GiB / 100.0 GiB (total free 50.0 GiB)",
         "ext4   ·   sda2   ·   свободно: 10,0 ГиБ / 100,0 ГиБ (всего свободно 50,0 ГиБ)"},
        {withCapacity(volume("/", "/dev/vda", "ext4", "254:0", std::nullopt), 8 * GiB, 5 * GiB, 0),
         "ext4   ·   vda   ·   free: 5.00 GiB / 8.00 GiB",
         "ext4   ·   vda   ·   свободно: 5,00 ГиБ / 8,00 ГиБ"},
        // Memory and container layers: the device number and a source that
        // repeats the type name nothing.
        {withCapacity(volume("/tmp", "tmpfs", "tmpfs", "0:27", ""), 4 * GiB, 4 * GiB, 4 * GiB),
         "tmpfs   ·   free: 4.00 GiB / 4.00 GiB", "tmpfs   ·   свободно: 4,00 ГиБ / 4,00 ГиБ"},
        {volume("/media/usb", "/dev/mapper/vault", "ext4", "254:3", std::nullopt),
         "ext4   ·   vault   ·   Free space unavailable", "ext4   ·   vault   ·   Свободное место неизвестно"},
        {volume("/mnt/nas", "nas:/export", "nfs4", "0:50", ""),
         "nfs4   ·   NFS nas   ·   Free space unavailable",
         "nfs4   ·   NFS nas   ·   Свободное место неизвестно"},
        {volume("/mnt/x", "overlay", "overlay", "", ""),
         "overlay   ·   Free space unavailable", "overlay   ·   Свободное место неизвестно"},
        {volume("/srv", "pool/data", "zfs", "0:61", ""), "zfs   ·   pool/data   ·   Free space unavailable",
         "zfs   ·   pool/data   ·   Свободное место неизвестно"},
        {volume("D:\\", "D:\\", "", "", ""), "Free space unavailable", "Свободное место неизвестно"},
        {VolumeInfo{}, "Free space unavailable", "Свободное место неизвестно"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        uiLanguage = 1;
        EXPECT_EQ(volumeSummary(c.volume), c.english);
        uiLanguage = 0;
        EXPECT_EQ(volumeSummary(c.volume), c.russian);
    }
}

// The expected values show negative and NaN seconds printed as 0.0, and 1e300 capped at
// 1000000000000.0, always with one decimal.
TEST_F(VolumeText, SecondsTakeTheLanguagesDecimalMark) {
    const struct {
        double seconds;
        const char* english;
        const char* russian;
    } cases[] = {
        {0.1, "0.1 s", "0,1 с"},
        {12.345, "12.3 s", "12,3 с"},
        {-3.0, "0.0 s", "0,0 с"},
        {std::numeric_limits<double>::quiet_NaN(), "0.0 s", "0,0 с"},
        {1e300, "1000000000000.0 s", "1000000000000,0 с"},
    };
    for (const auto& c : cases) {
        // The language argument alone decides between a dot and a comma.
        EXPECT_EQ(secondsText(c.seconds, 1), c.english);
        EXPECT_EQ(secondsText(c.seconds, 0), c.russian);
    }
}

}  // namespace
}  // namespace dunmere
