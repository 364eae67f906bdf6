#include "platform/drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "platform/volume_text.h"
#include "text/texts.h"

namespace dunmere {

namespace fs = std::filesystem;

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool strictlyBelow(std::string_view candidate, std::string_view base) {
    return candidate != base && isSameOrBelow(candidate, base);
}

// Types that hold no storage of their own even though PseudoFileSystems does
// not name them: memory, layers and packaged images built from other storage,
// and the desktop's and container runtimes' helper file systems.
const std::set<std::string, std::less<>>& virtualTypes() {
    static const std::set<std::string, std::less<>> names{
        "tmpfs", "ramfs", "rootfs", "overlay", "aufs", "shiftfs", "squashfs", "erofs", "cramfs",
        "nsfs", "bpf", "efivarfs", "selinuxfs", "smackfs", "apparmorfs", "pipefs", "sockfs",
        "anon_inodefs", "bdev", "binder", "binderfs", "dmabuf", "nfsd", "resctrl", "devfs", "cpuset",
        "fuse.gvfsd-fuse", "fuse.gvfs-fuse-daemon", "fuse.portal", "fuse.xdg-document-portal",
        "fuse.lxcfs", "fuse.snapfuse", "fuse.squashfuse", "fuse.squashfuse_ll", "fuse.fuse-overlayfs",
        "fuse.kio-fuse",
    };
    return names;
}

// Shares served by another machine, or by the host of a virtual machine.
const std::set<std::string, std::less<>>& networkTypes() {
    static const std::set<std::string, std::less<>> names{
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "ceph", "glusterfs", "afs", "lustre",
        "beegfs", "gpfs", "orangefs", "9p", "virtiofs", "vboxsf", "vmhgfs", "prl_fs", "drvfs", "davfs",
        "fuse.sshfs", "sshfs", "fuse.rclone", "fuse.s3fs", "fuse.gcsfuse", "fuse.juicefs",
        "fuse.ceph-fuse", "fuse.glusterfs", "fuse.davfs2", "fuse.vmhgfs-fuse", "fuse.mfs",
    };
    return names;
}

// File systems kept on local disks whose mounts carry an anonymous device
// number (0:N) and a source that need not be a /dev node ("rpool/home").
const std::set<std::string, std::less<>>& localAnonymousTypes() {
    static const std::set<std::string, std::less<>> names{"btrfs", "zfs", "bcachefs", "ecryptfs", "fuseblk"};
    return names;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An AppImage mounts itself as "fuse.<file name>.AppImage" on /tmp/.mount_*.
bool isAppImage(const VolumeInfo& v) {
    const std::string type = asciiLower(v.fsType);
    const std::string source = asciiLower(v.source);
    const std::string_view suffix = ".appimage";
    auto endsWith = [&](const std::string& s) {
        return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return startsWith(type, "fuse.") && (endsWith(type) || endsWith(source));
}

// Places where the system, not the user, mounts things: kernel interfaces,
// runtime state, container and snap internals, the files a container runtime
// binds over /etc/hosts and /etc/resolv.conf. Removable media that udisks
// mounts under /run/media stay.
bool systemPlace(std::string_view root) {
    for (std::string_view dir : {"/proc", "/sys", "/dev", "/etc", "/usr/lib/wsl", "/var/lib/lxcfs"})
        if (isSameOrBelow(root, dir)) return true;
    if (isSameOrBelow(root, "/run") && !strictlyBelow(root, "/run/media")) return true;
    // The folders themselves may be a disk of their own (a partition for
    // /var/lib/docker); only what the runtimes mount inside them is theirs.
    for (std::string_view dir : {"/var/lib/docker", "/var/lib/containers", "/var/lib/kubelet", "/snap"})
        if (strictlyBelow(root, dir)) return true;
    return false;
}

bool parseDevice(std::string_view device, unsigned& major, unsigned& minor) {
    const auto colon = device.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= device.size()) return false;
    unsigned long values[2] = {0, 0};
    const std::string_view parts[2] = {device.substr(0, colon), device.substr(colon + 1)};
    for (int k = 0; k < 2; ++k) {
        for (char c : parts[k]) {
            if (c < '0' || c > '9') return false;
            values[k] = values[k] * 10 + unsigned(c - '0');
            if (values[k] > 0xFFFFFFFFul) return false;
        }
    }
    major = static_cast<unsigned>(values[0]);
    minor = static_cast<unsigned>(values[1]);
    return true;
}

// The block device number behind a mount: its MAJ:MIN, or for file systems
// that report an anonymous number (btrfs) the number of their /dev source node.
bool blockNumber(const VolumeInfo& v, unsigned& major, unsigned& minor) {
    if (parseDevice(v.device, major, minor) && major != 0) return true;
    if (!startsWith(v.source, "/dev/")) return false;
    struct stat st {};
    if (::stat(v.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    major = ::major(st.st_rdev);
    minor = ::minor(st.st_rdev);
    return true;
}

// `path` lies inside `base` (both lexically normal), not at it.
bool inside(const fs::path& path, const fs::path& base) {
    const fs::path relative = path.lexically_relative(base);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

std::string trimSpaces(std::string s) {
    const char* blanks = " \t\n\r";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

std::string readSmallFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? trimSpaces(std::string(buffer, static_cast<std::size_t>(n))) : std::string();
}

// Display text: every byte that starts no valid UTF-8 sequence, and every
// control character (a label or mount point may hold a line feed), becomes
// U+FFFD, so that a title stays one readable line.
std::string displayable(std::string_view text) {
    static constexpr std::string_view Replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F) out += Replacement;
            else out += static_cast<char>(b);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t code = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            code = b & 0x07;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates, values past U+10FFFF and C1 controls.
        if (valid && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                      (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || (code >= 0x80 && code <= 0x9F)))
            valid = false;
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += Replacement;
            ++i;
        }
    }
    return out;
}

}  // namespace

StorageKind storageKind(const VolumeInfo& v) {
    if (v.pseudo || virtualTypes().count(v.fsType) != 0 || isAppImage(v)) return StorageKind::Virtual;
    if (systemPlace(v.root)) return StorageKind::Virtual;
    // Only whether the source names a host counts here, not the words for it.
    if (networkTypes().count(v.fsType) != 0 || !describeNetworkSource(v, EnglishUi).empty()) return StorageKind::Network;
    unsigned major = 0, minor = 0;
    if ((parseDevice(v.device, major, minor) && major != 0) || startsWith(v.source, "/dev/") ||
        localAnonymousTypes().count(v.fsType) != 0)
        return StorageKind::Local;
    // A FUSE file system not named above is most often a view of storage the
    // user set up (mergerfs pools, gocryptfs folders, a phone over MTP).
    if (startsWith(v.fsType, "fuse.")) return StorageKind::Local;
    return StorageKind::Virtual;
}

bool isRealStorage(const VolumeInfo& v) {
    // The root mount is what there is to scan whatever carries it: a container's
    // overlay, a live system's tmpfs, an initramfs rootfs.
    if (v.root == "/") return true;
    if (v.root.empty() || v.root.front() != '/') return false;
    return storageKind(v) != StorageKind::Virtual;
}

std::vector<VolumeInfo> driveList(std::vector<VolumeInfo> table) {
    std::vector<VolumeInfo> real;
    real.reserve(table.size());
    for (VolumeInfo& v : table)
        if (isRealStorage(v)) real.push_back(std::move(v));

    // "/" first, then byte order of the mount point; this is also the order in
    // which the mounts of one device are preferred after the two ranks below.
    auto before = [](const VolumeInfo& a, const VolumeInfo& b) {
        const bool aRoot = a.root == "/", bRoot = b.root == "/";
        if (aRoot != bRoot) return aRoot;
        return a.root < b.root;
    };
    std::stable_sort(real.begin(), real.end(), before);

    // Bind mounts and btrfs subvolumes repeat a file system under more mount
    // points; one entry stands for it. Device numbers are unique per mounted
    // file system, anonymous ones (0:N) included.
    auto rank = [](const VolumeInfo& v) { return v.root == "/" ? 0 : v.fsRoot == "/" ? 1 : 2; };
    std::vector<char> dropped(real.size(), 0);
    for (std::size_t i = 0; i < real.size(); ++i) {
        if (dropped[i] || real[i].device.empty()) continue;
        for (std::size_t j = i + 1; j < real.size(); ++j) {
            if (dropped[j] || real[j].device != real[i].device) continue;
            if (rank(real[j]) < rank(real[i])) {
                dropped[i] = 1;
                break;
            }
            dropped[j] = 1;
        }
    }
    std::vector<VolumeInfo> out;
    out.reserve(real.size());
    for (std::size_t i = 0; i < real.size(); ++i)
        if (!dropped[i]) out.push_back(std::move(real[i]));
    return out;
}

std::string decodeUdevName(std::string_view name) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
            hex(name[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3])));
            i += 4;
        } else {
            out.push_back(name[i++]);
        }
    }
    return out;
}

std::string filesystemLabel(const fs::path& devRoot, const VolumeInfo& v) {
    std::error_code ec;
    const fs::path dev = fs::canonical(devRoot, ec);
    if (ec) return {};

    // The volume's own node inside the dev folder ("/dev/mapper/root" leads on
    // to dm-0), and its device number for sources that are no node ("/dev/root").
    fs::path node;
    if (startsWith(v.source, "/dev/")) {
        const fs::path relative = fs::path(v.source.substr(5)).lexically_normal();
        if (!relative.empty() && relative.is_relative() && *relative.begin() != "..") {
            fs::path real = fs::canonical(dev / relative, ec);
            if (!ec && inside(real, dev)) node = std::move(real);
        }
    }
    unsigned major = 0, minor = 0;
    const bool numbered = parseDevice(v.device, major, minor) && major != 0;
    if (node.empty() && !numbered) return {};

    const fs::path folder = dev / "disk" / "by-label";
    std::vector<std::string> names;
    std::size_t seen = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && seen < 4096; it.increment(ec), ++seen) {
        std::error_code linkError;
        if (!it->is_symlink(linkError)) continue;
        const fs::path target = fs::read_symlink(it->path(), linkError);
        if (linkError) continue;
        // A link that leads out of the dev folder names no device of ours, and
        // looking at its target could wake an automounter or wait on a dead
        // network mount; it is not followed.
        const fs::path lexical = (target.is_absolute() ? target : folder / target).lexically_normal();
        if (!inside(lexical, dev)) continue;
        const fs::path real = fs::canonical(lexical, linkError);  // dangling links and loops fail here
        if (linkError || !inside(real, dev)) continue;
        bool match = !node.empty() && real == node;
        if (!match && numbered) {
            struct stat st {};
            match = ::stat(real.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && ::major(st.st_rdev) == major &&
                    ::minor(st.st_rdev) == minor;
        }
        if (match) names.push_back(it->path().filename().string());
    }
    if (names.empty()) return {};
    // One file system has one label; should two links lead to it, the choice
    // does not depend on directory order.
    std::sort(names.begin(), names.end());
    return trimSpaces(decodeUdevName(names.front()));
}

bool driveRemovable(const fs::path& sysfsRoot, const VolumeInfo& v) {
    unsigned major = 0, minor = 0;
    if (!blockNumber(v, major, minor)) return false;
    std::error_code ec;
    const fs::path sys = fs::canonical(sysfsRoot, ec);
    if (ec) return false;
    fs::path at = sys / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    // Partitions climb to their disk, device-mapper and md devices (an
    // encrypted stick) follow their first member; the bound guards against a
    // malformed tree.
    for (int depth = 0; depth < 16; ++depth) {
        fs::path real = fs::canonical(at, ec);
        if (ec) return false;
        if (fs::exists(real / "partition", ec)) real = real.parent_path();
        std::vector<std::string> slaves;
        for (fs::directory_iterator it(real / "slaves", ec), end; !ec && it != end; it.increment(ec))
            slaves.push_back(it->path().filename().string());
        if (!slaves.empty()) {
            std::sort(slaves.begin(), slaves.end());
            at = real / "slaves" / slaves.front();
            continue;
        }
        if (readSmallFile(real / "removable") == "1") return true;
        // USB hard disks and card readers call themselves fixed, yet they are
        // unplugged like any stick.
        const std::string where = real.lexically_relative(sys).generic_string();
        return where.find("/usb") != std::string::npos;
    }
    return false;
}

std::string driveName(const VolumeInfo& v, std::string_view label, int language) {
    std::string name = trimSpaces(std::string(label));
    if (!name.empty()) return name;
    if (v.model && !v.model->empty()) return *v.model;
    name = describeNetworkSource(v, language);
    if (!name.empty()) return name;
    if (startsWith(v.source, "/dev/")) {
        const auto slash = v.source.find_last_of('/');
        if (slash + 1 < v.source.size()) return v.source.substr(slash + 1);
    }
    if (!v.source.empty() && v.source != "none" && v.source != v.fsType && v.source != v.root) return v.source;
    return v.fsType;
}

std::string driveTitle(const VolumeInfo& v, std::string_view label, int language) {
    std::string parts[3] = {driveName(v, label, language), v.capacityKnown ? formatSize(v.totalBytes, language) : "", v.root};
    std::string text;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text += " · ";
        text += part;
    }
    return displayable(text);
}

std::vector<Drive> describeDrives(std::vector<VolumeInfo> inventory, const fs::path& devRoot,
                                  const fs::path& sysfsRoot) {
    std::vector<Drive> drives;
    for (VolumeInfo& v : driveList(std::move(inventory))) {
        Drive d;
        d.kind = storageKind(v);
        if (d.kind != StorageKind::Network) {
            d.label = filesystemLabel(devRoot, v);
            d.removable = driveRemovable(sysfsRoot, v);
        }
        d.volume = std::move(v);
        drives.push_back(std::move(d));
    }
    return drives;
}

}  // namespace dunmere
