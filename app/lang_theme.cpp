// Language and theme: how the stored modes become an effective language and
// theme, relabelling the main window, installing new preferences, and the
// title-bar hint for the window manager.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/analysis_window.h"
#include "app/help_window.h"
#include "app/settings_window.h"
#include "text/text_ids.h"
#include "text/texts.h"
#include "map/map.h"
#include "widgets/palette.h"
#include "widgets/ui_scale.h"
#include "widgets/widgets.h"

namespace dunmere {

namespace {

const char* lookup(EnvLookup env, const char* name) {
    return env ? env(name) : std::getenv(name);
}

// True when a locale name ("ru", "ru_RU.UTF-8", "ru_UA", "ru@petr1708") names Russian.
bool localeIsRussian(const char* locale) {
    if (std::strncmp(locale, "ru", 2) != 0) return false;
    const char next = locale[2];
    return next == '\0' || next == '_' || next == '.' || next == '@';
}

bool gtkThemeIsDark(const char* theme) {
    std::string lower(theme);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "Adwaita:dark" and "Yaru-dark" both contain the word.
    return lower.find("dark") != std::string::npos;
}

// The desktop's colour-scheme preference. GSettings aborts the process when
// asked for a schema that is not installed, so the schema and the key are
// looked up first and a missing one simply means "no preference".
bool desktopPrefersDark() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return false;
    bool dark = false;
    if (g_settings_schema_has_key(schema, "color-scheme")) {
        GSettingsSchemaKey* key = g_settings_schema_get_key(schema, "color-scheme");
        const bool isString = g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_STRING);
        g_settings_schema_key_unref(key);
        if (isString) {
            GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
            gchar* value = g_settings_get_string(settings, "color-scheme");
            dark = value && std::strcmp(value, "prefer-dark") == 0;
            g_free(value);
            g_object_unref(settings);
        }
    }
    g_settings_schema_unref(schema);
    return dark;
}

}  // namespace

int resolveLanguage(const Settings& s, EnvLookup env) {
    if (s.languageMode == LanguageRussian) return RussianUi;
    if (s.languageMode == LanguageEnglish) return EnglishUi;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = lookup(env, name);
        if (value && *value) return localeIsRussian(value) ? RussianUi : EnglishUi;
    }
    return 1;
}

double resolveInterfaceScale(const Settings& s, EnvLookup env) {
    if (s.interfaceScale != 0) return nearestScaleStep(s.interfaceScale) / 100.0;
    double xftDpi = 0.0;
    fl_open_display();
    if (fl_display) {
        if (const char* dpi = XGetDefault(fl_display, "Xft", "dpi")) {
            char* end = nullptr;
            const double v = std::strtod(dpi, &end);
            if (end != dpi && std::isfinite(v)) xftDpi = v;
        }
    }
    return automaticScalePercent(env ? env : [](const char* name) -> const char* { return std::getenv(name); }, xftDpi) /
           100.0;
}

bool resolveDarkTheme(const Settings& s, EnvLookup env) {
    if (s.themeMode == 1) return false;
    if (s.themeMode == 2) return true;
    const char* theme = lookup(env, "GTK_THEME");
    if (theme && *theme && gtkThemeIsDark(theme)) return true;
    return desktopPrefersDark();
}

void applyTitleBarTheme(Fl_Window* window) {
    if (!window || !window->shown()) return;
    const Window xid = fl_xid(window);
    if (!xid || !fl_display) return;
    const char* variant = palette.darkTheme ? "dark" : "light";
    const Atom property = XInternAtom(fl_display, "_GTK_THEME_VARIANT", False);
    const Atom utf8 = XInternAtom(fl_display, "UTF8_STRING", False);
    XChangeProperty(fl_display, xid, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(variant), static_cast<int>(std::strlen(variant)));
    XFlush(fl_display);
}

void App::onRussianFlag() {
    settings.languageMode = LanguageRussian;
    saveSettings(settings);
    applyLanguage(RussianUi);
}

void App::onEnglishFlag() {
    settings.languageMode = LanguageEnglish;
    saveSettings(settings);
    applyLanguage(EnglishUi);
}

void App::applyLanguage(int lang) {
    // Only two languages exist; every value but 1 reads as Russian in the text tables.
    lang = lang == EnglishUi ? EnglishUi : RussianUi;
    uiLanguage = lang;

    if (russianFlagButton) {
        russianFlagButton->selected = lang == 0;
        russianFlagButton->tooltip(settingsText(5));
        russianFlagButton->redraw();
    }
    if (englishFlagButton) {
        englishFlagButton->selected = lang == EnglishUi;
        englishFlagButton->tooltip(settingsText(6));
        englishFlagButton->redraw();
    }
    if (settingsButton) settingsButton->tooltip(settingsText(1));
    if (emptyTrashButton) emptyTrashButton->tooltip(settingsText(18));
    if (openTrashButton) openTrashButton->tooltip(settingsText(19));

    // The texts live in static tables, so FLTK may keep the pointers.
    if (openFolderButton) openFolderButton->label(uiText(0));
    if (scanButton) scanButton->label(uiText(3));
    if (cancelButton) cancelButton->label(uiText(4));
    if (analysisButton) {
        analysisButton->label(uiText(9));
        analysisButton->tooltip(uiText(11));
    }
    if (helpButton) {
        helpButton->label(uiText(10));
        helpButton->tooltip(uiText(12));
    }
    if (backButton) backButton->tooltip(uiText(1));
    if (upButton) upButton->tooltip(uiText(2));
    if (fileSystemsChoice) fileSystemsChoice->tooltip(uiText(14));

    if (detailChoice) {
        detailChoice->tooltip(uiText(13));
        const int selected = std::clamp(detailChoice->value(), 0, 2);
        detailChoice->clear();
        const std::string items = std::string(uiText(6)) + "|" + uiText(7) + "|" + uiText(8);
        detailChoice->add(items.c_str());
        detailChoice->value(selected);
        detailChoice->redraw();
    }

    if (colourChoice) {
        colourChoice->tooltip(uiText(138));
        colourChoice->clear();
        // Two items of plain text: nothing in them is menu syntax.
        const std::string items = std::string(uiText(136)) + "|" + uiText(137) + "|" + uiText(ColourByChangeText);
        colourChoice->add(items.c_str());
        colourChoice->value(std::clamp(settings.colourBy, 0, 2));
        colourChoice->redraw();
    }

    if (compareChoice) compareChoice->tooltip(uiText(CompareTooltipText));
    rebuildCompareList();
    rebuildFileSystemsList();

    // The help page is written in one language: it is rebuilt, not relabelled.
    const bool helpWasShown = closeHelpWindow();
    if (analysisWindow) analysisWindow->relabel();
    if (settingsWindow) settingsWindow->relabel();

    updateStatus();

    if (map) {
        map->resetView();
        map->redraw();
    }
    if (statusBar) statusBar->redraw();
    redraw();
    if (helpWasShown) showHelp();
}

bool App::closeHelpWindow() {
    if (!helpWindow) return false;
    const bool wasShown = helpWindow->shown() != 0;
    noteSidePlaces();  // the new one opens where this one was
    helpWindow->hide();
    std::erase(placedSideWindows_, helpWindow.get());
    helpWindow.reset();
    return wasShown;
}

void App::applyInterfaceScale(double scale) {
    const double factor = scale / uiScale();
    setUiScale(scale);
    rescaleWidgets(this, factor);
    size_range(scaled(MinWindowWidth), scaled(MinWindowHeight));
    layoutControls(w(), h());
    if (analysisWindow) analysisWindow->rescale(factor);
    if (settingsWindow) settingsWindow->rescale(factor);
    // The help page is made again at the new size.
    if (closeHelpWindow()) showHelp();
    if (map) map->resetView();
    redraw();
}

void App::applySettings(Settings s) {
    s = clampSettings(s);
    s.lastDepth = s.defaultDepth;

    settings = s;
    if (detailChoice) detailChoice->value(settings.defaultDepth);
    saveSettings(settings);

    progress().livePreview.exchange(settings.livePreview);
    if (!settings.livePreview) {
        preview = ScanSnapshot{};
        if (map) map->resetView();
    }

    applyTheme(resolveDarkTheme(settings));

    if (openFolderButton) styleControls();
    if (analysisWindow) {
        analysisWindow->restyle();
        if (analysisWindow->shown()) applyTitleBarTheme(analysisWindow.get());
    }
    if (settingsWindow) settingsWindow->restyle();
    // The page carries the theme's colours.
    const bool helpWasShown = closeHelpWindow();

    if (map) {
        map->resetView();
        map->redraw();
    }
    if (statusBar) statusBar->redraw();
    redraw();
    if (shown()) applyTitleBarTheme(this);
    if (helpWasShown) showHelp();

    if (const double scale = resolveInterfaceScale(settings); scale != uiScale()) applyInterfaceScale(scale);

    // After the theme: the analysis lists it refreshes are drawn in the new colours.
    applySizeMode();
    applyLanguage(resolveLanguage(settings));

    if (map) {
        map->resetView();
        map->redraw();
    }
}

}  // namespace dunmere
