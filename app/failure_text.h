#pragma once
// A failure (scan/failure.h) as a sentence of the interface language. The
// layers below keep failures as values; the sentence is chosen here, where
// the status line, the dialogs and the command-line tool put it out, so a
// change of language changes it too.
#include <string>

#include "scan/failure.h"

namespace dunmere {

// The sentence in `language` (as uiLanguage: 1 English, anything else
// Russian). A failure tied to a file or folder names it first, as
// "path: what is wrong"; the walk's own failures put it last, as
// "Could not open folder: path". Names are bytes as they came; the caller
// makes them drawable. Empty for FailureKind::None.
std::string failureText(const Failure& failure, int language);
// The same in the interface language of the moment.
std::string failureText(const Failure& failure);

// A system error (errno) in `language`: the C library's own words in
// English, ours for the common ones in Russian.
std::string systemErrorText(int code, int language);

}  // namespace dunmere
