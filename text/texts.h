#pragma once
// Every interface text in English and Russian.

namespace dunmere {

// 1 = English, anything else Russian.
extern int uiLanguage;

// Text of an assigned id in the language uiLanguage selects.
const char* uiText(int id);
const char* settingsText(int id);

}  // namespace dunmere
