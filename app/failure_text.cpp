// Failures in English and Russian.
#include "app/failure_text.h"

#include <cerrno>
#include <cstring>

#include "app/index_reasons.h"
#include "scan/elevated_scan.h"
#include "text/texts.h"

namespace dunmere {

namespace {

// One message in both interface languages, so that each case below keeps its English and Russian
// words side by side.
struct Pair {
    const char* english;
    const char* russian;
};

// Only EnglishUi selects the English text; every other language value gets the Russian one.
const char* pick(const Pair& pair, int language) { return language == EnglishUi ? pair.english : pair.russian; }

// Russian for the errors a walk, a reader or a writer of files meets; the
// rest keep the C library's English words.
const char* russianSystemError(int code) {
    // Only the codes listed here have Russian words. Any other code returns nullptr, and
    // systemErrorText then falls back to the English description, so a missing entry never leaves
    // the text empty.
    switch (code) {
    case EPERM: return "операция не позволена";
    case ENOENT: return "нет такого файла или папки";
    case EIO: return "ошибка ввода-вывода";
    case ENXIO: return "нет такого устройства или адреса";
    case EBADF: return "неверный дескриптор файла";
    case ENOMEM: return "недостаточно памяти";
    case EACCES: return "нет доступа";
    case EBUSY: return "устройство или ресурс заняты";
    case EEXIST: return "файл уже существует";
    case EXDEV: return "ссылка между устройствами";
    case ENODEV: return "нет такого устройства";
    case ENOTDIR: return "это не папка";
    case EISDIR: return "это папка";
    case EINVAL: return "недопустимый аргумент";
    case ENFILE: return "слишком много открытых файлов в системе";
    case EMFILE: return "слишком много открытых файлов";
    case EFBIG: return "файл слишком велик";
    case ENOSPC: return "на устройстве не осталось места";
    case ESPIPE: return "недопустимое позиционирование";
    case EROFS: return "файловая система только для чтения";
    case ENAMETOOLONG: return "слишком длинное имя файла";
    case ELOOP: return "слишком много уровней символьных ссылок";
    case ENOTEMPTY: return "папка не пуста";
    case EDQUOT: return "превышена дисковая квота";
    case ESTALE: return "устаревший дескриптор файла";
    case ETIMEDOUT: return "время ожидания истекло";
    case EAGAIN: return "ресурс временно недоступен";
    case EINTR: return "прерванный системный вызов";
    case EOVERFLOW: return "значение слишком велико для типа данных";
    case ENOTSUP: return "операция не поддерживается";
    default: return nullptr;
    }
}

std::string englishSystemError(int code) {
    // Untranslated whatever the locale: the Russian ones are ours.
    if (const char* text = ::strerrordesc_np(code)) return text;
    // strerrordesc_np returns null for a code it does not know; the bare number is shown then, so
    // code 9999 becomes "error 9999".
    std::string text = "error ";
    text += std::to_string(code);
    return text;
}

// The piece of a scan file a problem names.
Pair partText(FilePart part) {
    // Every FilePart has a case here. The return after the switch serves only a value outside the
    // enum, and it reads the same as NoPart.
    switch (part) {
    case FilePart::NoPart: return {"a value", "значение"};
    case FilePart::Key: return {"a key", "ключ"};
    case FilePart::Colon: return {"':'", "«:»"};
    case FilePart::Comma: return {"','", "«,»"};
    case FilePart::CommaOrBrace: return {"',' or '}'", "«,» или «}»"};
    case FilePart::CommaOrBracket: return {"',' or ']'", "«,» или «]»"};
    case FilePart::BracketOrBrace: return {"'[' or '{'", "«[» или «{»"};
    case FilePart::Metadata: return {"the metadata object", "объект метаданных"};
    case FilePart::RootArray: return {"the root folder (an array)", "корневая папка (массив)"};
    case FilePart::RootInfo: return {"the root folder's information object", "объект сведений о корневой папке"};
    case FilePart::FolderInfo: return {"a folder's information object", "объект сведений о папке"};
    case FilePart::Value: return {"a value", "значение"};
    case FilePart::Number: return {"a number", "число"};
    case FilePart::TrueOrFalse: return {"true or false", "true или false"};
    case FilePart::NameString: return {"the name as a string", "имя в виде строки"};
    case FilePart::ProgramName: return {"the program name", "имя программы"};
    case FilePart::ProgramVersion: return {"the program version", "версия программы"};
    case FilePart::Name: return {"a name", "имя"};
    case FilePart::Exclusion: return {"an exclusion", "исключение"};
    case FilePart::String: return {"a string", "строка"};
    }
    return {"a value", "значение"};
}

std::string number(std::uint64_t value) { return std::to_string(value); }

// "1024 MiB" for whole mebibytes, else "N bytes".
std::string bytesText(std::uint64_t bytes, int language) {
    // The unit is 2^20 = 1048576 bytes. For example, 1073741824 divides evenly and gives "1024
    // MiB", 1048577 gives "1048577 bytes", and 0 gives "0 bytes" because it is below one MiB.
    constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
    if (bytes >= MiB && bytes % MiB == 0) return number(bytes / MiB) + (language == EnglishUi ? " MiB" : " МиБ");
    return number(bytes) + (language == EnglishUi ? " bytes" : " байт");
}

// The words in `language`, then the failure's system error after a colon when it has one.
std::string withSystemError(const Failure& f, int language, const char* english, const char* russian) {
    std::string text = language == EnglishUi ? english : russian;
    // The colon and the error words are added only for a nonzero systemError. For example,
    // ReadFailed with EIO in English gives "read failed: " followed by the system's wording for
    // EIO.
    if (f.systemError != 0) {
        text += ": ";
        text += systemErrorText(f.systemError, language);
    }
    return text;
}

// What is wrong with a scan file, without the file's name and the place.
std::string problemText(const Failure& f, int language) {
    const bool en = language == EnglishUi;
    // The part is worked out once for all cases, although only Expected, TooLong and NulByte use
    // it. For instance, Expected with FilePart::Colon gives "expected ':'".
    const std::string part = pick(partText(f.part), language);
    auto withSystem = [&](const char* english, const char* russian) {
        return withSystemError(f, language, english, russian);
    };
    switch (f.problem) {
    case FileProblem::NoProblem:
        // A problem that is not named falls back to the system error first, then the detail, and
        // "?" when neither is set.
        if (f.systemError != 0) return systemErrorText(f.systemError, language);
        return f.detail.empty() ? std::string("?") : f.detail;
    case FileProblem::Empty: return en ? "the file is empty" : "файл пуст";
    case FileProblem::NotRegular: return en ? "not a regular file" : "это не обычный файл";
    case FileProblem::ReadFailed: return withSystem("read failed", "ошибка чтения");
    case FileProblem::EndsEarly: return en ? "the file ends early" : "файл обрывается";
    case FileProblem::ZstdTruncated:
        return en ? "the compressed data ends early (truncated zstd frame)"
                  : "сжатые данные обрываются (неполный кадр zstd)";
    case FileProblem::ZstdCorrupt:
        return (en ? "corrupt zstd data: " : "повреждённые данные zstd: ") + f.detail;
    case FileProblem::ZstdBomb:
        // The numbers are used as the words put them: figure is the ratio, allowance the extra
        // bytes, and offset the bytes expanded so far. With figure 100, allowance 1048576 and
        // offset 5000000, the text reads "more than 100 times its size plus 1 MiB (5000000 bytes
        // so far)".
        return en ? "the zstd data expands to more than " + number(f.figure) + " times its size plus " +
                        bytesText(f.allowance, language) + " (" + number(f.offset) +
                        " bytes so far): refused as a likely decompression bomb"
                  : "данные zstd распаковываются больше чем в " + number(f.figure) + " раз от размера плюс " +
                        bytesText(f.allowance, language) + " (уже " + number(f.offset) +
                        " байт): отвергнуто как вероятная бомба-архив";
    case FileProblem::Expected: return (en ? "expected " : "ожидалось: ") + part;
    case FileProblem::TooLong:
        // Here figure is the byte limit that the part went past.
        return en ? part + " longer than " + number(f.figure) + " bytes"
                  : part + " длиннее " + number(f.figure) + " байт";
    case FileProblem::NulByte: return (en ? "a NUL byte in " : "нулевой байт: ") + part;
    case FileProblem::BadHexEscape:
        return en ? "invalid \\u escape: not a hexadecimal digit" : "неверная escape-последовательность \\u: не шестнадцатеричная цифра";
    case FileProblem::LowSurrogate:
        return en ? "invalid \\u escape: unpaired low surrogate" : "неверная escape-последовательность \\u: непарный младший суррогат";
    case FileProblem::HighSurrogate:
        return en ? "invalid \\u escape: unpaired high surrogate" : "неверная escape-последовательность \\u: непарный старший суррогат";
    case FileProblem::BadEscape:
        return en ? "invalid escape in a string" : "неверная escape-последовательность в строке";
    case FileProblem::Negative: return en ? "a negative number" : "отрицательное число";
    case FileProblem::NotWhole: return en ? "not a whole number" : "не целое число";
    case FileProblem::Beyond64Bits: return en ? "a number beyond 64 bits" : "число больше 64 бит";
    // Here figure is the nesting limit; a value one level deeper than figure triggers this text.
    case FileProblem::TooDeep:
        return en ? "a value nested deeper than " + number(f.figure) + " levels"
                  : "значение вложено глубже " + number(f.figure) + " уровней";
    case FileProblem::Unbalanced: return en ? "unbalanced brackets" : "непарные скобки";
    case FileProblem::NoName: return en ? "an entry without a name" : "запись без имени";
    case FileProblem::EmptyName: return en ? "an empty name" : "пустое имя";
    case FileProblem::InvalidName:
        return en ? "an invalid name (\"/\", \".\" or \"..\")" : "недопустимое имя («/», «.» или «..»)";
    case FileProblem::InExcluded: return en ? "contents in an excluded folder" : "содержимое в исключённой папке";
    case FileProblem::TooManyLinkPaths:
        return en ? "too many hard-linked names in deep folders" : "слишком много имён жёстких ссылок в глубоких папках";
    case FileProblem::TooManyMountPaths:
        return en ? "too many excluded mount points in deep folders"
                  : "слишком много исключённых точек монтирования в глубоких папках";
    case FileProblem::NameTwice: return en ? "a name appears twice in one folder" : "имя дважды в одной папке";
    case FileProblem::TooManyEntries:
        return en ? "too many entries: more than 4,294,967,295" : "слишком много объектов: больше 4 294 967 295";
    case FileProblem::NotScanFile:
        return en ? "not a scan file (expected '[')" : "это не файл сканирования (ожидалось «[»)";
    case FileProblem::Version:
        // Here figure is the version number found in the file, and it is shown as it was read.
        return en ? "unsupported format version " + number(f.figure) + " (only major version 1 is known)"
                  : "неподдерживаемая версия формата " + number(f.figure) + " (известна только основная версия 1)";
    case FileProblem::NoAbsoluteRoot:
        return en ? "the scan names no absolute folder" : "в сканировании нет абсолютного пути папки";
    case FileProblem::NotAFileName: return en ? "not a file name" : "это не имя файла";
    case FileProblem::CreateBeside:
        return withSystem("cannot create a file beside it", "не удалось создать файл рядом с ним");
    case FileProblem::Permissions:
        return withSystem("cannot set the file's permissions", "не удалось задать права файла");
    case FileProblem::WriteFailed: return withSystem("write failed", "ошибка записи");
    case FileProblem::CompressFailed: return (en ? "compression failed: " : "ошибка сжатия: ") + f.detail;
    case FileProblem::Replace: return withSystem("cannot replace it", "не удалось заменить его");
    case FileProblem::NothingToWrite:
        return en ? "nothing to write: the scan holds no folder" : "нечего записать: в сканировании нет папки";
    case FileProblem::TargetNotRegular:
        return en ? "not a regular file; it was left as it is" : "это не обычный файл; он оставлен как есть";
    case FileProblem::TargetOtherUser:
        return en ? "the file belongs to another user; it was left as it is"
                  : "файл принадлежит другому пользователю; он оставлен как есть";
    }
    // Reached only for a FileProblem value outside the enum.
    return "?";
}

// "path: text", or the text alone without a path.
std::string named(const std::string& path, std::string text) {
    // An empty path gives the text unchanged. For example, named("/data", "stopped") gives "/data:
    // stopped".
    if (path.empty()) return text;
    std::string out = path;
    out += ": ";
    out += text;
    return out;
}

// What is wrong with the history of kept scans, without the path. The
// folder's and a kept scan's problems are said after the path; the index's
// and a refused scan's stand alone.
std::string historyText(const Failure& f, int language) {
    // A problem named in f.history decides the words. Only HistoryProblem::NoProblem breaks out to
    // the switch on the failure's kind below.
    const bool en = language == EnglishUi;
    auto withSystem = [&](const char* english, const char* russian) {
        return withSystemError(f, language, english, russian);
    };
    // The index: which line is to blame, and that it is made again.
    auto index = [&](const char* english, const char* russian) {
        std::string text;
        if (f.figure != 0) text = en ? "index line " + number(f.figure) + ": " : "строка " + number(f.figure) + " индекса: ";
        text += withSystem(english, russian);
        text += en ? "; it is made again from the kept scans" : "; он создаётся заново из сохранённых сканирований";
        return text;
    };
    switch (f.history) {
    case HistoryProblem::NoProblem: break;
    case HistoryProblem::NotAFolderName: return en ? "not a folder name" : "это не имя папки";
    case HistoryProblem::FolderUnopenable: return withSystem("cannot open the folder", "не удалось открыть папку");
    case HistoryProblem::FolderNotMade: return withSystem("cannot make the folder", "не удалось создать папку");
    case HistoryProblem::LinkInPlace:
        return en ? "a link or a file stands where the folder should be; it was left alone"
                  : "на месте папки — ссылка или файл; всё оставлено как есть";
    case HistoryProblem::NotAFolder: return en ? "not a folder" : "это не папка";
    case HistoryProblem::OtherUsersFolder:
        return en ? "the folder belongs to another user; it was left alone"
                  : "папка принадлежит другому пользователю; она оставлена как есть";
    case HistoryProblem::NotAKeptScan: return en ? "not a name of a kept scan" : "это не имя сохранённого сканирования";
    case HistoryProblem::Unfinished: return en ? "only a finished scan is kept" : "сохраняется только завершённое сканирование";
    case HistoryProblem::NoAbsoluteRoot:
        return en ? "the scan names no absolute folder" : "в сканировании нет абсолютного пути папки";
    case HistoryProblem::Busy: return en ? "the history folder is busy" : "папка истории занята";
    case HistoryProblem::NoFreeName: return en ? "no free name for the scan" : "нет свободного имени для файла сканирования";
    case HistoryProblem::WriteFailed: return withSystem("write failed", "ошибка записи");
    case HistoryProblem::TooLarge:
        return en ? "the scan is larger than the history's size limit" : "файл сканирования больше предельного размера истории";
    case HistoryProblem::NotNamed:
        return withSystem("cannot name the scan", "не удалось переименовать файл сканирования");
    case HistoryProblem::IndexMissing: return index("the index is missing", "индекса нет");
    case HistoryProblem::IndexUnopenable: return index("the index cannot be opened", "индекс не открывается");
    case HistoryProblem::IndexNotRegular: return index("the index is not a regular file", "индекс — не обычный файл");
    case HistoryProblem::IndexTooLarge: return index("the index is too large", "индекс слишком велик");
    case HistoryProblem::IndexUnreadable: return index("the index cannot be read", "индекс не читается");
    case HistoryProblem::IndexUnendedLine:
        return index("the index ends in the middle of a line", "индекс обрывается посреди строки");
    case HistoryProblem::IndexTextAfterEnd: return index("text after the end", "текст после конца");
    case HistoryProblem::IndexUnknownHeader: return index("the index has an unknown header", "у индекса неизвестный заголовок");
    case HistoryProblem::IndexCountMismatch:
        return index("the count does not match the entries", "итоговое число не совпадает с числом записей");
    case HistoryProblem::IndexBadEntry: return index("not a valid entry", "недопустимая запись");
    case HistoryProblem::IndexFileTwice: return index("a file listed twice", "файл указан дважды");
    case HistoryProblem::IndexEmpty: return index("the index is empty", "индекс пуст");
    case HistoryProblem::IndexCutShort: return index("the index is cut short", "индекс обрезан");
    // Writing or replacing the index skips the index lambda, so these texts carry neither a line
    // number nor the note that it is made again.
    case HistoryProblem::IndexUnwritable: return withSystem("cannot write the index", "не удалось записать индекс");
    case HistoryProblem::IndexNotReplaced: return withSystem("cannot replace the index", "не удалось заменить индекс");
    case HistoryProblem::ScanGone: return en ? "the kept scan is gone" : "сохранённого сканирования больше нет";
    case HistoryProblem::ScanDamaged:
        // The offset comes before the scan file's own problem. For example, offset 120 with
        // Expected and FilePart::Colon gives "skipped, byte 120: expected ':'".
        return (en ? "skipped, byte " : "пропущено, байт ") + number(f.offset) + ": " + problemText(f, language);
    case HistoryProblem::ScanUnreadable: {
        std::string text = en ? "skipped, " : "пропущено, ";
        // "unreadable" is used only when the failure carries no file problem, no system error and
        // no detail. Otherwise problemText supplies the reason, which for NoProblem is the system
        // error or the detail.
        if (f.problem == FileProblem::NoProblem && f.systemError == 0 && f.detail.empty())
            text += en ? "unreadable" : "не читается";
        else
            text += problemText(f, language);
        return text;
    }
    }
    // No problem named: what the kind says by itself.
    switch (f.kind) {
    // Reached only when f.history is NoProblem. Each of the three kinds that lead here says
    // something by itself, and any other kind gets the general words.
    case FailureKind::HistoryNotKept: return en ? "the scan was not kept" : "сканирование не сохранено";
    case FailureKind::HistoryRepaired: return en ? "the history was repaired" : "история восстановлена";
    default: return en ? "the history cannot be used" : "историей нельзя воспользоваться";
    }
}

// The reason of an index failure: the index's own kind of reason, else the words that came.
std::string indexText(const Failure& f, int language) {
    // The order of precedence is: a typed index reason, then free-text detail, then the system
    // error, then "?".
    if (f.index.reason != IndexReason::NoReason) return indexReasonText(f.index, language);
    if (!f.detail.empty()) return f.detail;
    if (f.systemError != 0) return systemErrorText(f.systemError, language);
    return "?";
}

}  // namespace

// Russian is used only when the language is not English and the code is one of those listed. Every
// other case gets the untranslated C library description.
std::string systemErrorText(int code, int language) {
    if (language != EnglishUi)
        if (const char* text = russianSystemError(code)) return text;
    return englishSystemError(code);
}

// Why a folder was not read with administrator rights, and that nothing
// changed; where the user can still do it, the command for a terminal.
std::string elevationText(const Failure& f, int language) {
    const bool en = language == EnglishUi;
    std::string text;
    // figure carries an ElevatedOutcome as a number. For Read and ToolFailed, systemError holds
    // the tool's exit status rather than an errno, so it is printed raw and not passed through
    // systemErrorText.
    switch (static_cast<ElevatedOutcome>(f.figure)) {
    case ElevatedOutcome::Unavailable:
        text = en ? "pkexec is not installed" : "pkexec не установлен";
        break;
    case ElevatedOutcome::Dismissed:
        text = en ? "the authentication was cancelled" : "аутентификация отменена";
        break;
    case ElevatedOutcome::NotAuthorized:
        text = en ? "not authorized, or no authentication agent is running"
                  : "нет разрешения, или не запущен агент аутентификации";
        break;
    case ElevatedOutcome::BadStream:
        text = en ? "the scanning tool wrote no well-formed scan file" : "инструмент сканирования выдал повреждённый файл";
        break;
    case ElevatedOutcome::WrongRoot:
        text = en ? "the scanning tool wrote the scan of another folder"
                  : "инструмент сканирования выдал сканирование другой папки";
        break;
    case ElevatedOutcome::Stopped:
        text = en ? "stopped" : "остановлено";
        break;
    case ElevatedOutcome::Read:
    case ElevatedOutcome::ToolFailed:
        text = (en ? "the scanning tool failed (status " : "инструмент сканирования завершился с ошибкой (код ") +
               std::to_string(f.systemError) + ")";
        break;
    }
    // This clause is always appended, even when figure matched no outcome and the text above is
    // still empty. A nonempty detail is shown as the terminal command the user can run.
    text += en ? "; nothing was changed" : "; ничего не изменилось";
    if (!f.detail.empty())
        text += (en ? ". To read it, run this in a terminal, then open the file with Ctrl+O: "
                    : ". Чтобы прочитать её, выполните в терминале эту команду и откройте файл через Ctrl+O: ") +
                f.detail;
    return text;
}

std::string failureText(const Failure& f, int language) {
    const bool en = language == EnglishUi;
    // Kinds that name a folder put the path after their words. Scan-file, index, history and
    // elevation kinds go through named, so the path comes first, followed by a colon.
    switch (f.kind) {
    case FailureKind::Ok: return {};
    case FailureKind::OpenFolder: return (en ? "Could not open folder: " : "Не удалось открыть папку: ") + f.path;
    case FailureKind::AccessDenied: return (en ? "Cannot access folder: " : "Нет доступа к папке: ") + f.path;
    case FailureKind::FolderChanged:
        return (en ? "The folder changed since the scan: " : "Папка изменилась после сканирования: ") + f.path;
    case FailureKind::FolderNotFound: return (en ? "Folder not found: " : "Папка не найдена: ") + f.path;
    case FailureKind::NotAFolder: return (en ? "Not a folder: " : "Это не папка: ") + f.path;
    case FailureKind::DeviceUnknown:
        return en ? "Could not determine the folder device." : "Не удалось определить устройство папки.";
    case FailureKind::MountTableUnreadable:
        return en ? "Could not read /proc/self/mountinfo; file-system boundaries are unknown."
                  : "Не удалось прочитать /proc/self/mountinfo; границы файловых систем неизвестны.";
    case FailureKind::TooManyEntries: {
        std::string text = en ? "Too many entries: more than 4,294,967,295."
                              : "Слишком много объектов: больше 4\u202f294\u202f967\u202f295.";
        return named(f.path, std::move(text));
    }
    case FailureKind::OutOfMemory:
        // Without a path, the text is a full "Scan error" sentence. With a path, it becomes "path:
        // not enough memory".
        if (f.path.empty()) return en ? "Scan error: not enough memory" : "Ошибка сканирования: недостаточно памяти";
        return named(f.path, en ? "not enough memory" : "недостаточно памяти");
    case FailureKind::Stopped: return named(f.path, en ? "stopped" : "остановлено");
    case FailureKind::JobFailed: return en ? "Scan failed" : "Сканирование не удалось";
    case FailureKind::ScanError:
        // ScanError follows the same split. With a path but no detail, the text is "path: ?".
        if (f.path.empty()) return (en ? "Scan error: " : "Ошибка сканирования: ") + f.detail;
        return named(f.path, f.detail.empty() ? std::string("?") : f.detail);
    case FailureKind::ScanFileUnreadable:
    // Unreadable and unwritable files share the problem wording. A damaged file adds the byte
    // offset in front of it.
    case FailureKind::ScanFileUnwritable: return named(f.path, problemText(f, language));
    case FailureKind::ScanFileDamaged:
        return named(f.path, (en ? "byte " : "байт ") + number(f.offset) + ": " + problemText(f, language));
    case FailureKind::NotAnIndex:
        return named(f.path, (en ? "not a GUFI index: " : "это не индекс GUFI: ") + indexText(f, language));
    case FailureKind::IndexUnreadable: return named(f.path, indexText(f, language));
    case FailureKind::HistoryUnusable:
    case FailureKind::HistoryNotKept:
    case FailureKind::HistoryRepaired: return named(f.path, historyText(f, language));
    case FailureKind::NotReadAsAdministrator: return named(f.path, elevationText(f, language));
    case FailureKind::ReadAsAdministrator: return (en ? "Read as administrator: " : "Прочитано с правами администратора: ") + f.path;
    case FailureKind::Internal:
        return (en ? "Internal error: " : "Внутренняя ошибка: ") + (f.detail.empty() ? std::string("?") : f.detail);
    }
    // Reached only for a kind outside the enum, and it yields the same empty text as Ok.
    return {};
}

// Uses the global uiLanguage, so the text follows the interface language at the time of the call.
std::string failureText(const Failure& failure) { return failureText(failure, uiLanguage); }

}  // namespace dunmere
