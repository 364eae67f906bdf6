#include "scan/failure.h"

#include <ostream>

namespace dunmere {

const char* failureKindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::Ok: return "Ok";
    case FailureKind::OpenFolder: return "OpenFolder";
    case FailureKind::AccessDenied: return "AccessDenied";
    case FailureKind::FolderChanged: return "FolderChanged";
    case FailureKind::FolderNotFound: return "FolderNotFound";
    case FailureKind::NotAFolder: return "NotAFolder";
    case FailureKind::DeviceUnknown: return "DeviceUnknown";
    case FailureKind::MountTableUnreadable: return "MountTableUnreadable";
    case FailureKind::TooManyEntries: return "TooManyEntries";
    case FailureKind::OutOfMemory: return "OutOfMemory";
    case FailureKind::Stopped: return "Stopped";
    case FailureKind::JobFailed: return "JobFailed";
    case FailureKind::ScanError: return "ScanError";
    case FailureKind::ScanFileUnreadable: return "ScanFileUnreadable";
    case FailureKind::ScanFileDamaged: return "ScanFileDamaged";
    case FailureKind::ScanFileUnwritable: return "ScanFileUnwritable";
    case FailureKind::NotAnIndex: return "NotAnIndex";
    case FailureKind::IndexUnreadable: return "IndexUnreadable";
    case FailureKind::HistoryUnusable: return "HistoryUnusable";
    case FailureKind::HistoryNotKept: return "HistoryNotKept";
    case FailureKind::HistoryRepaired: return "HistoryRepaired";
    case FailureKind::NotReadAsAdministrator: return "NotReadAsAdministrator";
    case FailureKind::ReadAsAdministrator: return "ReadAsAdministrator";
    case FailureKind::Internal: return "Internal";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    if (!failure) return out;  // no failure: nothing to say
    out << failureKindName(failure.kind);
    if (!failure.path.empty()) out << " path=" << failure.path;
    if (failure.systemError != 0) out << " errno=" << failure.systemError;
    if (failure.kind == FailureKind::ScanFileDamaged || failure.history == HistoryProblem::ScanDamaged)
        out << " offset=" << failure.offset;
    if (failure.problem != FileProblem::NoProblem) out << " problem=" << static_cast<int>(failure.problem);
    if (failure.part != FilePart::NoPart) out << " part=" << static_cast<int>(failure.part);
    if (failure.figure != 0) out << " figure=" << failure.figure;
    if (!failure.detail.empty()) out << " detail=" << failure.detail;
    if (failure.index.reason != IndexReason::NoReason)
        out << " index=" << static_cast<int>(failure.index.reason) << "/" << failure.index.code;
    if (failure.history != HistoryProblem::NoProblem) out << " history=" << static_cast<int>(failure.history);
    return out;
}

}  // namespace dunmere
