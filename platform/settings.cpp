// Preferences: a small "Name=value" file under the user's configuration folder,
// with a one-time import of the older "settings.ini".
#include "platform/settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace dunmere {
namespace fs = std::filesystem;

namespace {

constexpr std::int32_t clampTo(std::int64_t v, std::int32_t top) {
    return v < 0 ? 0 : (v > top ? top : static_cast<std::int32_t>(v));
}

constexpr std::int32_t clampRange(std::int64_t v, std::int32_t low, std::int32_t top) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, low, top));
}

// X11 positions and sizes travel as 16-bit numbers.
constexpr std::int32_t MinCoordinate = -32768;
constexpr std::int32_t MaxCoordinate = 32767;

// An environment variable that names an absolute folder, or empty.
fs::path absoluteEnvFolder(const char* name) {
    const char* v = std::getenv(name);
    if (!v || v[0] != '/') return {};
    return fs::path(v);
}

// Settings files are small text files; anything else in their place (a FIFO
// that would block open() until a writer comes, a link to /dev/zero that never
// ends, a huge file) is treated as no file, so start-up never waits on it.
constexpr std::size_t MaxSettingsFileBytes = 1 << 20;

bool readSmallRegularFile(const fs::path& file, std::string& out) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<std::uint64_t>(st.st_size) <= MaxSettingsFileBytes;
    std::string text;
    if (ok) {
        // One byte more than allowed tells a file that grew since fstat.
        text.resize(MaxSettingsFileBytes + 1);
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got > MaxSettingsFileBytes) ok = false;
        text.resize(got);
    }
    ::close(fd);
    if (!ok) return false;
    out = std::move(text);
    return true;
}

// Only a regular file or a symbolic link (which a rename replaces, not its
// target) may be overwritten or moved; a FIFO, device or folder that happens to
// carry the name belongs to someone else. A missing name is fine.
bool replaceableOrMissing(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

template <class F>
void forEachLine(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line = std::string_view(text).substr(pos, nl - pos);
        // Files edited on other systems end their lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        pos = nl + 1;
    }
}

// A stored value counts only when it is exactly a decimal integer that fits in
// 32 bits (signed or unsigned, as a DWORD can hold either reading).
bool parseStoredValue(std::string_view s, std::int64_t& out) {
    bool neg = false;
    std::size_t i = 0;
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
    if (v < INT32_MIN || v > 0xFFFFFFFFLL) return false;
    out = v;
    return true;
}

// strtol with base 10, restricted to the 32-bit range; false leaves the field as it is.
bool parseLegacyInt(const std::string& s, std::int32_t& out) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str()) return false;  // no digits
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

bool parseLegacyBool(const std::string& s, bool& out) {
    if (s == "1" || s == "yes" || s == "true") { out = true; return true; }
    if (s == "0" || s == "no" || s == "false") { out = false; return true; }
    return false;
}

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

Settings clampSettings(Settings s) {
    s.languageMode = clampTo(s.languageMode, 2);
    s.themeMode = clampTo(s.themeMode, 2);
    s.defaultDepth = clampTo(s.defaultDepth, 2);
    s.lastDepth = clampTo(s.lastDepth, 2);
    s.mapTransparency = clampTo(s.mapTransparency, 100);
    s.sizeMode = clampTo(s.sizeMode, 1);
    s.colourBy = clampTo(s.colourBy, 2);
    s.historyPerFolder = std::clamp<std::int32_t>(s.historyPerFolder, 1, 1000);
    s.historyTotalMiB = std::clamp<std::int32_t>(s.historyTotalMiB, 16, 1048576);
    s.windowX = clampRange(s.windowX, MinCoordinate, MaxCoordinate);
    s.windowY = clampRange(s.windowY, MinCoordinate, MaxCoordinate);
    s.windowWidth = clampRange(s.windowWidth, MinWindowWidth, MaxCoordinate);
    s.windowHeight = clampRange(s.windowHeight, MinWindowHeight, MaxCoordinate);
    s.interfaceScale = s.interfaceScale == 0 ? 0 : nearestScaleStep(s.interfaceScale);
    for (WindowPlace* place : {&s.analysisPlace, &s.helpPlace, &s.settingsPlace}) {
        place->x = clampRange(place->x, MinCoordinate, MaxCoordinate);
        place->y = clampRange(place->y, MinCoordinate, MaxCoordinate);
    }
    return s;
}

std::int32_t nearestScaleStep(double percent) {
    if (!std::isfinite(percent) || percent <= 0) return 100;
    std::int32_t best = ScaleStepsPercent[0];
    for (const std::int32_t step : ScaleStepsPercent)
        if (std::abs(step - percent) < std::abs(best - percent)) best = step;
    return best;
}

namespace {

// A positive finite factor from a variable's text ("2", "1.5"), or 0.
double factorOf(const char* text) {
    if (!text || !*text) return 0.0;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v <= 0.0 || v > 100.0) return 0.0;
    return v;
}

// DUNMERE_SCALE as the settings write a scale ("150", "150%") or as a factor
// ("1.5"): read as a factor, "100" would ask for 10,000 %, and nobody means a
// factor of ten or more when the largest step is three.
double scaleVariableFactor(const char* text) {
    if (!text || !*text) return 0.0;
    std::string figure(text);
    const bool percentSign = figure.back() == '%';
    if (percentSign) figure.pop_back();
    if (figure.empty()) return 0.0;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(figure.c_str(), &end);
    if (errno != 0 || end != figure.c_str() + figure.size() || !std::isfinite(v) || v <= 0.0 || v > 1e6) return 0.0;
    return percentSign || v >= 10.0 ? v / 100.0 : v;
}

}  // namespace

std::int32_t automaticScalePercent(const char* (*env)(const char* name), double xftDpi) {
    const auto read = [env](const char* name) { return env ? factorOf(env(name)) : 0.0; };
    double factor = env ? scaleVariableFactor(env("DUNMERE_SCALE")) : 0.0;
    if (factor == 0.0) {
        if (const double gdk = read("GDK_SCALE"); gdk > 0.0) {
            const double dpi = read("GDK_DPI_SCALE");
            factor = gdk * (dpi > 0.0 ? dpi : 1.0);
        }
    }
    if (factor == 0.0) factor = read("QT_SCALE_FACTOR");
    if (factor == 0.0 && std::isfinite(xftDpi) && xftDpi > 0.0 && xftDpi < 10000.0) factor = xftDpi / 96.0;
    return std::max<std::int32_t>(100, nearestScaleStep(factor > 0.0 ? factor * 100.0 : 100.0));
}

std::string scaleVariableOutOfRange(const char* (*env)(const char* name)) {
    const char* text = env ? env("DUNMERE_SCALE") : nullptr;
    const double factor = scaleVariableFactor(text);
    if (factor == 0.0) return {};
    const double percent = factor * 100.0;
    const double least = ScaleStepsPercent[0], most = ScaleStepsPercent[std::size(ScaleStepsPercent) - 1];
    // Within half a percent of a step is that step, as the rounding takes it.
    if (percent >= least - 0.5 && percent <= most + 0.5) return {};
    return text;
}

WindowRect fitWindowToWorkArea(WindowRect remembered, WindowRect work, int minW, int minH) {
    // 64-bit sums: a hostile work area or rectangle must not wrap.
    const auto fit = [](std::int64_t pos, std::int64_t size, std::int64_t start, std::int64_t room,
                        std::int64_t least, int& outPos, int& outSize) {
        room = std::max<std::int64_t>(room, 0);
        size = std::max(std::min(size, room), least);
        // Too big for the work area (only when the minimum is): its start.
        pos = size >= room ? start : std::clamp(pos, start, start + room - size);
        outPos = static_cast<int>(std::clamp<std::int64_t>(pos, INT_MIN, INT_MAX));
        outSize = static_cast<int>(std::clamp<std::int64_t>(size, 0, INT_MAX));
    };
    WindowRect r;
    fit(remembered.x, remembered.w, work.x, work.w, std::max(minW, 0), r.x, r.w);
    fit(remembered.y, remembered.h, work.y, work.h, std::max(minH, 0), r.y, r.h);
    return r;
}

bool parseSettingsText(std::string_view text, Settings& s) {
    static constexpr int Count = 24;
    static constexpr std::string_view names[Count] = {
        "LanguageMode", "ThemeMode",        "DefaultDepth",    "RememberDepth", "LastDepth",   "LivePreview",
        "MapTransparency", "SizeMode",      "ColourBy",        "KeepHistory",   "HistoryPerFolder",
        "HistoryTotalMiB", "WindowX",       "WindowY",         "WindowWidth",   "WindowHeight",
        "WindowMaximized", "InterfaceScale", "AnalysisX",     "AnalysisY",     "HelpX",       "HelpY",
        "SettingsX",    "SettingsY"};
    std::int64_t values[Count] = {};
    bool got[Count] = {};
    bool any = false;
    forEachLine(text, [&](std::string_view line) {
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view name = line.substr(0, eq);
        std::int64_t v = 0;
        if (!parseStoredValue(line.substr(eq + 1), v)) return;
        for (int i = 0; i < Count; ++i) {
            if (name == names[i]) {
                values[i] = v;
                got[i] = true;
                any = true;
            }
        }
    });
    if (!any) return false;
    // Values that did not count keep their defaults.
    const Settings d;
    s.languageMode = got[0] ? clampTo(values[0], 2) : d.languageMode;
    s.themeMode = got[1] ? clampTo(values[1], 2) : d.themeMode;
    s.defaultDepth = got[2] ? clampTo(values[2], 2) : d.defaultDepth;
    s.rememberDepth = got[3] ? values[3] != 0 : d.rememberDepth;
    s.lastDepth = got[4] ? clampTo(values[4], 2) : d.lastDepth;
    s.livePreview = got[5] ? values[5] != 0 : d.livePreview;
    s.mapTransparency = got[6] ? clampTo(values[6], 100) : d.mapTransparency;
    s.sizeMode = got[7] ? clampTo(values[7], 1) : d.sizeMode;
    s.colourBy = got[8] ? clampTo(values[8], 2) : d.colourBy;
    s.keepHistory = got[9] ? values[9] != 0 : d.keepHistory;
    s.historyPerFolder =
        got[10] ? static_cast<std::int32_t>(std::clamp<std::int64_t>(values[10], 1, 1000)) : d.historyPerFolder;
    s.historyTotalMiB =
        got[11] ? static_cast<std::int32_t>(std::clamp<std::int64_t>(values[11], 16, 1048576)) : d.historyTotalMiB;
    // A place is a pair: one coordinate alone does not say where the window was.
    s.windowPlaced = got[12] && got[13];
    s.windowX = s.windowPlaced ? clampRange(values[12], MinCoordinate, MaxCoordinate) : d.windowX;
    s.windowY = s.windowPlaced ? clampRange(values[13], MinCoordinate, MaxCoordinate) : d.windowY;
    s.windowWidth = got[14] ? clampRange(values[14], MinWindowWidth, MaxCoordinate) : d.windowWidth;
    s.windowHeight = got[15] ? clampRange(values[15], MinWindowHeight, MaxCoordinate) : d.windowHeight;
    s.windowMaximized = got[16] ? values[16] != 0 : d.windowMaximized;
    s.interfaceScale = got[17] && values[17] != 0
                           ? nearestScaleStep(static_cast<double>(std::clamp<std::int64_t>(values[17], 1, 1000)))
                           : d.interfaceScale;
    WindowPlace* places[] = {&s.analysisPlace, &s.helpPlace, &s.settingsPlace};
    for (int i = 0; i < 3; ++i) {
        const int at = 18 + 2 * i;
        WindowPlace& place = *places[i];
        place = WindowPlace{};
        if (!got[at] || !got[at + 1]) continue;
        place.placed = true;
        place.x = clampRange(values[at], MinCoordinate, MaxCoordinate);
        place.y = clampRange(values[at + 1], MinCoordinate, MaxCoordinate);
    }
    return true;
}

bool parseLegacySettingsText(std::string_view text, Settings& s) {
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
    s = clampSettings(s);
    return applied;
}

fs::path settingsFolder() {
    fs::path base = absoluteEnvFolder("XDG_CONFIG_HOME");
    if (base.empty()) {
        fs::path home = absoluteEnvFolder("HOME");
        if (home.empty()) {
            // Started without HOME (a service, `env -i`): the account's own
            // home, never the working folder, which may be anyone's.
            const struct passwd* account = ::getpwuid(::geteuid());
            if (!account || !account->pw_dir || account->pw_dir[0] != '/') return {};
            home = fs::path(account->pw_dir);
        }
        base = home / ".config";
    }
    return base / "Dunmere";
}

fs::path settingsFile() {
    fs::path dir = settingsFolder();
    return dir.empty() ? fs::path() : dir / "settings.conf";
}

fs::path legacySettingsFile() {
    fs::path dir = settingsFolder();
    return dir.empty() ? fs::path() : dir / "settings.ini";
}

bool saveSettingsTo(const fs::path& file, const Settings& in) {
    if (file.empty()) return false;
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
    text += "SizeMode=" + std::to_string(s.sizeMode) + "\n";
    text += "ColourBy=" + std::to_string(s.colourBy) + "\n";
    text += std::string("KeepHistory=") + (s.keepHistory ? "1" : "0") + "\n";
    text += "HistoryPerFolder=" + std::to_string(s.historyPerFolder) + "\n";
    text += "HistoryTotalMiB=" + std::to_string(s.historyTotalMiB) + "\n";
    if (s.windowPlaced) {
        text += "WindowX=" + std::to_string(s.windowX) + "\n";
        text += "WindowY=" + std::to_string(s.windowY) + "\n";
    }
    text += "WindowWidth=" + std::to_string(s.windowWidth) + "\n";
    text += "WindowHeight=" + std::to_string(s.windowHeight) + "\n";
    text += std::string("WindowMaximized=") + (s.windowMaximized ? "1" : "0") + "\n";
    text += "InterfaceScale=" + std::to_string(s.interfaceScale) + "\n";
    const std::pair<const char*, const WindowPlace*> places[] = {
        {"Analysis", &s.analysisPlace}, {"Help", &s.helpPlace}, {"Settings", &s.settingsPlace}};
    for (const auto& [name, place] : places) {
        if (!place->placed) continue;
        text += std::string(name) + "X=" + std::to_string(place->x) + "\n";
        text += std::string(name) + "Y=" + std::to_string(place->y) + "\n";
    }

    fs::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    fs::create_directories(dir, ec);  // an existing folder is no error; a failure shows below

    // The new content goes to a temporary file beside the old one and replaces
    // it by rename, so a reader (or a crash) never sees half a file.
    std::string tmpl = (dir / (file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    // The check and the rename are not one step, but this only guards against
    // a mistake (a FIFO or device put at this name), not against an attacker
    // who owns the folder anyway.
    if (ok && !replaceableOrMissing(file)) ok = false;
    if (ok && ::rename(tmpl.c_str(), file.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

Settings loadSettingsFrom(const fs::path& file, const fs::path& legacyFile) {
    Settings s;
    std::string text;
    if (!file.empty() && readSmallRegularFile(file, text) && parseSettingsText(text, s)) {
        return s;  // stored values win as a whole
    }

    text.clear();
    if (legacyFile.empty() || !readSmallRegularFile(legacyFile, text)) return s;
    const bool applied = parseLegacySettingsText(text, s);
    if (applied && saveSettingsTo(file, s)) {
        fs::path migrated = legacyFile;
        migrated += ".migrated";
        // A failed rename only means another import later.
        if (replaceableOrMissing(legacyFile) && replaceableOrMissing(migrated)) {
            std::error_code ec;
            fs::rename(legacyFile, migrated, ec);
        }
    }
    return s;
}

Settings loadSettings() { return loadSettingsFrom(settingsFile(), legacySettingsFile()); }

bool saveSettings(const Settings& settings) { return saveSettingsTo(settingsFile(), settings); }

}  // namespace dunmere
