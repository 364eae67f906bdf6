#pragma once
// Every interface text in English and Russian.

namespace dunmere {

// The interface languages, as uiLanguage and every text function take them
// (an int: any other value reads as Russian).
enum UiLanguage : int { RussianUi = 0, EnglishUi = 1 };
extern int uiLanguage;

// Text of an assigned id in the language uiLanguage selects.
const char* uiText(int id);
const char* settingsText(int id);

}  // namespace dunmere
