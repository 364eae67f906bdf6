#pragma once
// The reasons a folder of a GUFI index is marked, in words of the interface
// language, for the "Folders with errors" list and the status line, and the
// record of those reasons kept for the index on display.
#include <string>
#include <string_view>
#include <vector>

#include "scan/gufi_index.h"

namespace dunmere {

// The reason alone: "cannot be opened: permission denied". `language` as
// uiLanguage (1: English, anything else Russian).
std::string indexReasonText(const IndexFault& fault, int language);

// The reason of one error as a list line gives it after the folder: the
// reason, and for a link inside the folder the link's name first. Names are
// bytes as stored; the caller makes them drawable.
std::string indexErrorText(const IndexFolderError& error, int language);

// Sorts `errors` by the folder they mark (then where, then the reason), the
// order indexErrorsOf looks them up in.
void sortIndexErrors(std::vector<IndexFolderError>& errors);

// Puts the errors of a fresh load of the folder `loaded` (a path below the
// index, "" for the index folder) in place of the old ones of that folder and
// everything below it. Both lists sorted by sortIndexErrors; so is the result.
void replaceIndexErrors(std::vector<IndexFolderError>& kept, std::string_view loaded,
                        std::vector<IndexFolderError> fresh);

// The errors that mark the folder `folder` (a path below the index): a range
// of the sorted list.
std::pair<std::size_t, std::size_t> indexErrorsOf(const std::vector<IndexFolderError>& sorted,
                                                  std::string_view folder);

}  // namespace dunmere
