/*
 * Formats byte counts, durations and one-line volume descriptions in English or Russian, chosen by
 * a language argument or uiLanguage. formatSize is the shared size formatter that volumeSummary
 * uses for its free/total part. describeNetworkSource takes the host from hostOf and a protocol
 * label from the source text and file system type. volumeSummary joins type, drive name and free
 * space, skipping empty parts.
 */
#include "platform/volume_text.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "platform/drives.h"
#include "text/texts.h"

namespace dunmere {

namespace {

enum TextId {
    TextFreeSpaceUnavailable = 37,
    TextFreeLabel = 64,
    TextTotalFree = 65,
};

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr clamps to the text length, so a prefix longer than the text compares unequal instead
    // of throwing.
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The host named by a remote source, or empty when the source is local.
std::string_view hostOf(std::string_view source) {
    // UNC-style source: the host runs from the third character to the next slash or backslash,
    // e.g. "//nas/share" gives "nas".
    if (startsWith(source, "//") || startsWith(source, "\\\\")) {
        const auto end = source.find_first_of("/\\", 2);
        return source.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    }
    if (const auto scheme = source.find("://"); scheme != std::string_view::npos) {
        const auto begin = scheme + 3;
        const auto end = source.find_first_of("/:\\", begin);
        return source.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    }
    // Host-colon-path form such as "nas:/export", giving "nas"; a source without a slash or under
    // /dev/ counts as local.
    const auto colon = source.find(':');
    if (colon != std::string_view::npos && source.find(':', 1) != std::string_view::npos && contains(source, "/") &&
        !startsWith(source, "/dev/")) {
        return source.substr(0, colon);
    }
    return {};
}

}  // namespace

std::string formatSize(std::uint64_t bytes, int language) {
    static const char* const english[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    static const char* const russian[] = {"Б", "КиБ", "МиБ", "ГиБ", "ТиБ", "ПиБ", "ЭиБ"};
    // Sums are held at the largest 64-bit value rather than wrapping: that
    // value stands for more than can be told.
    if (bytes == std::numeric_limits<std::uint64_t>::max()) return language == EnglishUi ? "more than 16 EiB" : "более 16 ЭиБ";
    double x = static_cast<double>(bytes);
    int unit = 0;
    // Divides by 1024 until below 1024 or at EiB (index 6); e.g. 1536 bytes gives 1.5 at unit 1.
    while (x >= 1024.0 && unit < 6) {
        x *= 1.0 / 1024.0;
        ++unit;
    }
    // Bytes get no decimals, values under 10 two, others one: 1536 prints "1.50 KiB", 200 MiB
    // prints "200.0 MiB".
    const int digits = unit == 0 ? 0 : (x < 10.0 ? 2 : 1);
    // to_chars is locale-independent: the separator is '.' whatever the process
    // locale says.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, digits);
    std::string text(buffer, result.ptr);
    if (language != EnglishUi) std::replace(text.begin(), text.end(), '.', ',');  // Russian writes a decimal comma
    text += ' ';
    text += (language == EnglishUi ? english : russian)[unit];
    return text;
}

std::string secondsText(double seconds, int language) {
    // The negated test also catches NaN, for which every comparison is false.
    if (!(seconds > 0.0)) seconds = 0.0;
    seconds = std::min(seconds, 1e12);  // a damaged scan file's figure still fits the buffer
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    // On a to_chars error the number part is left empty.
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    if (language != EnglishUi) std::replace(text.begin(), text.end(), '.', ',');
    return text + (language == EnglishUi ? " s" : " с");
}

std::string describeNetworkSource(const VolumeInfo& volume) { return describeNetworkSource(volume, uiLanguage); }

std::string describeNetworkSource(const VolumeInfo& volume, int language) {
    const std::string& source = volume.source;
    if (source.empty()) return {};
    const std::string_view host = hostOf(source);
    if (host.empty()) return {};

    // Matching ignores ASCII case only; the host is appended as written.
    const std::string lowSource = asciiLower(source);
    const std::string lowType = asciiLower(volume.fsType);
    const std::string lowHost = asciiLower(host);
    const char* protocol = nullptr;
    // Order matters: WebDAV markers win over the type, and the RDP and WSL hosts win over the SMB
    // label any "//" or "\\\\" source would otherwise get.
    if (contains(lowSource, "davwwwroot") || contains(lowSource, "@ssl") || contains(lowType, "davfs")) {
        protocol = "WebDAV";
    } else if (lowHost == "tsclient") {
        protocol = "RDP";
    } else if (lowHost == "wsl$" || lowHost == "wsl.localhost") {
        protocol = "WSL";
    } else if (lowType == "nfs" || lowType == "nfs4") {
        protocol = "NFS";
    } else if (contains(lowType, "sshfs")) {
        protocol = "SSHFS";
    } else if (lowType == "cifs" || lowType == "smb3" || startsWith(source, "\\\\") || startsWith(source, "//")) {
        protocol = "SMB";
    } else {
        // Only this fallback label depends on the language.
        protocol = language == EnglishUi ? "network" : "сеть";
    }
    std::string text(protocol);
    text += ' ';
    text.append(host);
    return text;
}

std::string volumeSummary(const VolumeInfo& volume) {
    std::string parts[3];
    parts[0] = volume.fsType;

    // The device by the name the drive list gives it ("vda", "NFS nas", the
    // disk's model); a kernel device number such as "254:0" tells a person
    // nothing, and a source that only repeats the type ("tmpfs") says nothing more.
    std::string name = driveName(volume, {}, uiLanguage);
    // Also left out when the name is just the mount point.
    if (name != volume.fsType && name != volume.root) parts[1] = std::move(name);

    if (volume.capacityKnown) {
        const int language = uiLanguage;
        // Prefers the user's free space, falling back to totalFree when it is zero; the total free
        // figure is added in parentheses when the two differ.
        const std::uint64_t shown = volume.freeToUser != 0 ? volume.freeToUser : volume.totalFree;
        parts[2] = std::string(uiText(TextFreeLabel)) + ": " + formatSize(shown, language) + " / " +
                   formatSize(volume.totalBytes, language);
        if (volume.freeToUser != 0 && volume.freeToUser != volume.totalFree) {
            parts[2] += std::string(" (") + uiText(TextTotalFree) + " " + formatSize(volume.totalFree, language) + ")";
        }
    } else {
        parts[2] = uiText(TextFreeSpaceUnavailable);
    }

    std::string text;
    for (const std::string& part : parts) {
        // Skipping empty parts keeps separators from doubling.
        if (part.empty()) continue;
        if (!text.empty()) text += "   ·   ";
        text += part;
    }
    return text;
}

}  // namespace dunmere
