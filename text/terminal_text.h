#pragma once
// Names written to a terminal by the command-line tools.
#include <string>
#include <string_view>

namespace dunmere {

// `name` as a terminal may show it: bytes that would move the cursor, change
// the text's direction or are no UTF-8 are written as escapes (\xNN for a
// byte, \uNNNN for a character: C0 and C1 controls, DEL, the bidirectional
// marks, embeddings, overrides and isolates), and a backslash as two, so that
// what is printed is unambiguous and reads back to the same bytes. Files the
// tools write (scan files) keep names exact; this is for lines meant to be read.
std::string terminalText(std::string_view name);

}  // namespace dunmere
