// Reasons of damaged folders of a GUFI index in English and Russian. The
// reader keeps each reason as a value (scan/gufi_reason.h); the sentence is
// chosen here, where the errors list and the status line draw it, so that a
// change of the interface language changes the list too.
#include "app/index_reasons.h"
#include "app/failure_text.h"
#include "text/texts.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace dunmere {

namespace {

// SQLite's result codes a damaged or unreadable database gives.
std::string sqliteText(int code, int language) {
    // SQLite extended result codes keep the primary code in the low byte, so an extended code such
    // as SQLITE_IOERR_READ (266) masks to 10, SQLITE_IOERR, and reads as a read error.
    switch (code & 0xFF) {
    case SQLITE_CANTOPEN:
        return language == EnglishUi ? "SQLite cannot open it" : "SQLite не может его открыть";
    case SQLITE_IOERR:
        return language == EnglishUi ? "read error" : "ошибка чтения";
    case SQLITE_NOMEM:
        return language == EnglishUi ? "not enough memory" : "недостаточно памяти";
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return language == EnglishUi ? "permission denied" : "нет доступа";
    case SQLITE_CORRUPT:
        return language == EnglishUi ? "damaged pages" : "повреждённые страницы";
    case SQLITE_NOTADB:
        return language == EnglishUi ? "not an SQLite file" : "не файл SQLite";
    default:
        break;
    }
    // Codes without wording of their own print the full, unmasked number, so an extended code
    // keeps its detail, as in "SQLite error 266".
    std::string text = language == EnglishUi ? "SQLite error " : "ошибка SQLite ";
    text += std::to_string(code);
    return text;
}

std::string count(std::uint64_t n) { return std::to_string(n); }

}  // namespace

// Each case returns its own sentence, and any language other than EnglishUi gets the Russian one;
// `fault.code` holds a system error number for some reasons and an SQLite result code for others,
// so each case picks its matching formatter.
std::string indexReasonText(const IndexFault& fault, int language) {
    const bool en = language == EnglishUi;
    std::string text;
    switch (fault.reason) {
    case IndexReason::NoReason:
        return en ? "unknown error" : "неизвестная ошибка";
    case IndexReason::FolderUnreadable:
        text = en ? "the index folder cannot be read: " : "папку индекса не удаётся прочитать: ";
        text += systemErrorText(fault.code, language);
        return text;
    case IndexReason::SymbolicLink:
        return en ? "a symbolic link in the index, not followed" : "символическая ссылка в индексе, не пройдена";
    case IndexReason::DatabaseMissing:
        text = en ? "db.db cannot be opened: " : "db.db не открывается: ";
        text += systemErrorText(fault.code, language);
        return text;
    case IndexReason::DatabaseSymlink:
        return en ? "db.db is a symbolic link, not followed" : "db.db — символическая ссылка, не пройдена";
    case IndexReason::DatabaseNotFile:
        return en ? "db.db is not a regular file (a FIFO, a device or a folder)"
                  : "db.db — не обычный файл (канал, устройство или папка)";
    case IndexReason::NotDatabase:
        text = en ? "the database is damaged: " : "база данных повреждена: ";
        text += sqliteText(fault.code, language);
        return text;
    case IndexReason::DatabaseUnreadable:
        text = en ? "the database cannot be read: " : "базу данных не удаётся прочитать: ";
        text += sqliteText(fault.code, language);
        return text;
    case IndexReason::ValueTooLarge:
        return en ? "a row holds a value too large to read" : "в строке значение слишком большого размера";
    case IndexReason::WrongTables:
        return en ? "the tables are not as GUFI makes them" : "таблицы не такие, как их делает GUFI";
    case IndexReason::NotUtf8:
        return en ? "the database's text is not UTF-8" : "текст базы данных не в UTF-8";
    case IndexReason::DamagedRows:
        // `count` holds the entries left out and `count2` the values read as 0. With 3 and 5 the
        // text is "damaged rows: entries left out: 3; values read as 0: 5"; with 0 and 5 the text
        // is "damaged rows: values read as 0: 5"; with both 0 the text is the bare "damaged rows".
        if (fault.count) {
            text = en ? "damaged rows: entries left out: " : "повреждённые строки: пропущено записей: ";
            text += count(fault.count);
        }
        if (fault.count2) {
            if (text.empty())
                text = en ? "damaged rows: " : "повреждённые строки: ";
            else
                text += "; ";
            text += en ? "values read as 0: " : "значений прочитано как 0: ";
            text += count(fault.count2);
        }
        if (text.empty()) text = en ? "damaged rows" : "повреждённые строки";
        return text;
    case IndexReason::NoOwnRow:
        return en ? "no row for the folder itself in its summary table"
                  : "в таблице summary нет строки самой папки";
    case IndexReason::OwnRowDoubled:
        return en ? "more than one row for the folder itself" : "больше одной строки самой папки";
    case IndexReason::Incomplete:
        text = en ? "incomplete in the index: sub-folders not indexed: " : "неполна в индексе: не проиндексировано подпапок: ";
        // The number is printed even when it is zero.
        text += count(fault.count);
        return text;
    case IndexReason::NotIndexFolder:
        return en ? "not a folder of the index" : "это не папка индекса";
    case IndexReason::ChangedWhileRead:
        return en ? "db.db changed while it was read" : "db.db менялся во время чтения";
    case IndexReason::DuplicateNames:
        text = en ? "names that appear twice, rows left out: " : "повторяющиеся имена, пропущено строк: ";
        text += count(fault.count);
        return text;
    }
    // Reached only for a reason value outside the cases above.
    return en ? "unknown error" : "неизвестная ошибка";
}

std::string indexErrorText(const IndexFolderError& error, int language) {
    std::string text;
    // A link (or a folder below an unloaded one) is named after the folder it marks.
    if (error.path != error.folder) {
        // With folder "a/b" and path "a/b/link", the line begins "link: ". A path not below the
        // folder, or any path when the folder is "" (the index folder), is printed whole.
        std::string_view rest(error.path);
        // Requiring '/' right after the folder keeps folder "a/b" from cutting "a/bc" into "c".
        if (!error.folder.empty() && rest.size() > error.folder.size() && rest.starts_with(error.folder) &&
            rest[error.folder.size()] == '/')
            rest.remove_prefix(error.folder.size() + 1);
        text.append(rest);
        text += ": ";
    }
    text += indexReasonText(error.fault, language);
    return text;
}

namespace {

// Folder is the first key, which lets indexErrorsOf find one folder's errors by binary search on
// the folder alone.
bool folderBefore(const IndexFolderError& a, const IndexFolderError& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    if (a.path != b.path) return a.path < b.path;
    return a.fault.reason < b.fault.reason;
}

// `path` is `folder` or lies below it.
bool within(std::string_view path, std::string_view folder) {
    // The empty folder stands for the index folder and covers every path. Otherwise "a/b/c" and
    // "a/b" lie within "a/b", but "a/bc" does not.
    if (folder.empty()) return true;
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

void sortIndexErrors(std::vector<IndexFolderError>& errors) {
    std::sort(errors.begin(), errors.end(), folderBefore);
}

void replaceIndexErrors(std::vector<IndexFolderError>& kept, std::string_view loaded,
                        std::vector<IndexFolderError> fresh) {
    // The old errors of the loaded folder and everything below it go first, so a reload does not
    // list any of them twice. Erasing keeps the relative order, so `kept` stays sorted.
    std::erase_if(kept, [loaded](const IndexFolderError& e) { return within(e.folder, loaded); });
    sortIndexErrors(fresh);
    std::vector<IndexFolderError> merged;
    merged.reserve(kept.size() + fresh.size());
    // The merge needs both inputs sorted by the same comparator; where two errors compare equal,
    // the kept one comes first.
    std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
               std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()),
               std::back_inserter(merged), folderBefore);
    kept = std::move(merged);
}

std::pair<std::size_t, std::size_t> indexErrorsOf(const std::vector<IndexFolderError>& sorted,
                                                  std::string_view folder) {
    // The search compares folders only; this matches folderBefore because folder is its first key.
    const auto first = std::lower_bound(sorted.begin(), sorted.end(), folder,
                                        [](const IndexFolderError& e, std::string_view f) { return e.folder < f; });
    auto last = first;
    while (last != sorted.end() && last->folder == folder) ++last;
    return {static_cast<std::size_t>(first - sorted.begin()), static_cast<std::size_t>(last - sorted.begin())};
}

}  // namespace dunmere
