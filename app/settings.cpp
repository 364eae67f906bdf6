// Preferences: a small "Name=value" file under the user's configuration folder,
// with a one-time import of the older "settings.ini".
#include "app/settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace dunmere {
namespace fs = std::filesystem;

namespace {

// Pulls a wide value into 0..top: clampTo(-3, 2) gives 0, clampTo(7, 2) gives 2 and clampTo(1, 2)
// stays 1. Callers pass 2 for the three-way modes and 100 for the transparency percentage.
constexpr std::int32_t clampTo(std::int64_t v, std::int32_t top) {
    return v < 0 ? 0 : (v > top ? top : static_cast<std::int32_t>(v));
}

// An environment variable that names an absolute folder, or empty.
fs::path absoluteEnvFolder(const char* name) {
    const char* v = std::getenv(name);
    // A variable that is unset, empty or relative yields an empty path, so a relative
    // XDG_CONFIG_HOME is skipped instead of being resolved against the working directory.
    if (!v || v[0] != '/') return {};
    return fs::path(v);
}

// Reads in binary mode, and out is assigned only on success, so a failed read leaves the caller's
// string as it was; an empty file counts as read and gives an empty string.
bool readWholeFile(const fs::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    out = ss.str();
    return true;
}

// Calls f once per line, without the newline. Because the loop runs while pos <= size, text ending
// in a newline gives one final empty line, and empty text gives one empty call. The views point
// into text, so f must not keep them after text is gone.
template <class F>
void forEachLine(const std::string& text, F&& f) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        f(std::string_view(text).substr(pos, nl - pos));
        pos = nl + 1;
    }
}

// A stored value counts only when it is exactly a decimal integer that fits in
// 32 bits (signed or unsigned, as a DWORD can hold either reading).
bool parseStoredValue(std::string_view s, std::int64_t& out) {
    bool neg = false;
    std::size_t i = 0;
    // One leading sign is allowed; "+" or "-" on its own fails at the next check because no digit
    // follows.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        neg = s[i] == '-';
        ++i;
    }
    if (i == s.size()) return false;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        if (v > 0xFFFFFFFFLL + 1) return false;  // no overflow, and already too big
    }
    if (neg) v = -v;
    // "4294967295" passes as the unsigned reading, "4294967296" fails here, "-2147483648" passes
    // and "-2147483649" fails.
    if (v < INT32_MIN || v > 0xFFFFFFFFLL) return false;
    out = v;
    return true;
}

// strtol with base 10, restricted to the 32-bit range; false leaves the field as it is.
bool parseLegacyInt(const std::string& s, std::int32_t& out) {
    // errno is cleared first because strtoll sets it only on failure, so a stale ERANGE from an
    // earlier call would otherwise reject a good value.
    errno = 0;
    char* end = nullptr;
    // strtoll skips leading whitespace and stops at the first non-digit, so " 12abc" yields 12;
    // only text with no leading digits is refused.
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str()) return false;  // no digits
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

// Only these exact lower-case spellings count; "Yes" or "on" returns false and leaves the field
// unchanged.
bool parseLegacyBool(const std::string& s, bool& out) {
    if (s == "1" || s == "yes" || s == "true") { out = true; return true; }
    if (s == "0" || s == "no" || s == "false") { out = false; return true; }
    return false;
}

// Reads the stored values; true when at least one of them counted.
bool readStore(const fs::path& file, Settings& s) {
    std::string text;
    // A missing path or an unreadable file means there is no store.
    if (file.empty() || !readWholeFile(file, text)) return false;
    bool any = false;
    std::int64_t lang = 0, theme = 0, def = 0, remember = 1, last = 0, live = 1, transp = 35;
    bool got[7] = {};
    // Names match exactly, with no trimming or case folding. A line such as "SettingsVersion=1",
    // or an unknown name, is skipped, and when a name repeats, the last counted value wins.
    forEachLine(text, [&](std::string_view line) {
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view name = line.substr(0, eq);
        std::int64_t v = 0;
        if (!parseStoredValue(line.substr(eq + 1), v)) return;
        static constexpr std::string_view names[7] = {"LanguageMode", "ThemeMode",   "DefaultDepth",
                                                       "RememberDepth", "LastDepth", "LivePreview",
                                                       "MapTransparency"};
        std::int64_t* slots[7] = {&lang, &theme, &def, &remember, &last, &live, &transp};
        for (int i = 0; i < 7; ++i) {
            if (name == names[i]) {
                *slots[i] = v;
                got[i] = true;
                any = true;
            }
        }
    });
    // When nothing counted, the caller treats the store as absent and tries the legacy import
    // instead.
    if (!any) return false;
    // Values that did not count keep their defaults.
    Settings d;
    // Counted values are clamped, so LanguageMode=9 becomes 2 and -1 becomes 0, and the two flags
    // take any nonzero value as true. Fields other than these seven keep whatever s held.
    s.languageMode = got[0] ? clampTo(lang, 2) : d.languageMode;
    s.themeMode = got[1] ? clampTo(theme, 2) : d.themeMode;
    s.defaultDepth = got[2] ? clampTo(def, 2) : d.defaultDepth;
    s.rememberDepth = got[3] ? remember != 0 : d.rememberDepth;
    s.lastDepth = got[4] ? clampTo(last, 2) : d.lastDepth;
    s.livePreview = got[5] ? live != 0 : d.livePreview;
    s.mapTransparency = got[6] ? clampTo(transp, 100) : d.mapTransparency;
    return true;
}

// Loops because write may take fewer bytes than asked. An interrupted call (EINTR) is retried, and
// any other error ends with false.
bool writeAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Pulls the integer fields into the ranges readStore accepts, so the values that are saved read
// back unchanged; the two flags need no clamp.
Settings clampSettings(Settings s) {
    s.languageMode = clampTo(s.languageMode, 2);
    s.themeMode = clampTo(s.themeMode, 2);
    s.defaultDepth = clampTo(s.defaultDepth, 2);
    s.lastDepth = clampTo(s.lastDepth, 2);
    s.mapTransparency = clampTo(s.mapTransparency, 100);
    return s;
}

// Uses XDG_CONFIG_HOME when it holds an absolute path, or else HOME/.config, and appends
// "Dunmere". The result is empty when neither variable gives an absolute path.
fs::path settingsFolder() {
    fs::path base = absoluteEnvFolder("XDG_CONFIG_HOME");
    if (base.empty()) {
        fs::path home = absoluteEnvFolder("HOME");
        if (home.empty()) return {};
        base = home / ".config";
    }
    return base / "Dunmere";
}

// Empty when there is no settings folder, which makes both reading and saving the store fail.
fs::path settingsFile() {
    fs::path dir = settingsFolder();
    return dir.empty() ? fs::path() : dir / "settings.conf";
}

// Without a settings folder, the legacy name stays relative, so it is looked up in the working
// directory.
fs::path legacySettingsFile() {
    fs::path dir = settingsFolder();
    return dir.empty() ? fs::path("settings.ini") : dir / "settings.ini";
}

bool saveSettingsTo(const fs::path& file, const Settings& in) {
    if (file.empty()) return false;
    // Only these seven fields are written, each clamped first, plus a version line that readStore
    // skips.
    const Settings s = clampSettings(in);
    std::string text;
    text += "SettingsVersion=1\n";
    text += "LanguageMode=" + std::to_string(s.languageMode) + "\n";
    text += "ThemeMode=" + std::to_string(s.themeMode) + "\n";
    text += "DefaultDepth=" + std::to_string(s.defaultDepth) + "\n";
    text += std::string("RememberDepth=") + (s.rememberDepth ? "1" : "0") + "\n";
    text += "LastDepth=" + std::to_string(s.lastDepth) + "\n";
    text += std::string("LivePreview=") + (s.livePreview ? "1" : "0") + "\n";
    text += "MapTransparency=" + std::to_string(s.mapTransparency) + "\n";

    fs::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    fs::create_directories(dir, ec);  // an existing folder is no error; a failure shows below

    // The new content goes to a temporary file beside the old one and replaces
    // it by rename, so a reader (or a crash) never sees half a file.
    std::string tmpl = (dir / (file.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the six X characters in tmpl in place and creates the file exclusively, so
    // afterwards tmpl names the actual temporary file.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The data is synced before the rename, so it is on disk before the file takes the real name.
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmpl.c_str(), file.c_str()) != 0) ok = false;
    // Any failure removes the temporary file and leaves the old settings file untouched.
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open or sync the folder does not change the result, since the new file is already
    // in place.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Starts from defaults, then takes the store's values if any counted, or else the legacy file's
// values.
Settings loadSettingsFrom(const fs::path& file, const fs::path& legacyFile) {
    Settings s;
    if (readStore(file, s)) return s;  // stored values win as a whole

    std::string text;
    if (legacyFile.empty() || !readWholeFile(legacyFile, text)) return s;
    // applied turns true for any known key, even when its value fails to parse, so such a file is
    // still saved and renamed.
    bool applied = false;
    forEachLine(text, [&](std::string_view line) {
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view key = line.substr(0, eq);
        std::string value(line.substr(eq + 1));
        if (key == "language") { parseLegacyInt(value, s.languageMode); applied = true; }
        else if (key == "theme") { parseLegacyInt(value, s.themeMode); applied = true; }
        else if (key == "default_depth") { parseLegacyInt(value, s.defaultDepth); applied = true; }
        else if (key == "remember_depth") { parseLegacyBool(value, s.rememberDepth); applied = true; }
        else if (key == "last_depth") { parseLegacyInt(value, s.lastDepth); applied = true; }
        else if (key == "live_preview") { parseLegacyBool(value, s.livePreview); applied = true; }
        else if (key == "map_transparency") { parseLegacyInt(value, s.mapTransparency); applied = true; }
    });
    // Legacy values may be out of range; map_transparency=250, for example, becomes 100 here
    // before saving.
    s = clampSettings(s);
    // The legacy file is renamed only after the new store is saved, so when saving fails (with no
    // settings folder, for instance) the same import runs on every load.
    if (applied && saveSettingsTo(file, s)) {
        fs::path migrated = legacyFile;
        migrated += ".migrated";
        std::error_code ec;
        fs::rename(legacyFile, migrated, ec);  // a failed rename only means another import later
    }
    return s;
}

Settings loadSettings() { return loadSettingsFrom(settingsFile(), legacySettingsFile()); }

bool saveSettings(const Settings& settings) { return saveSettingsTo(settingsFile(), settings); }

}  // namespace dunmere
