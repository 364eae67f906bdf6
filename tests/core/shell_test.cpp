// The shell actions against fake launchers, a private D-Bus and temporary trash
// folders. Nothing here may touch the real home or its Trash: the process
// moves HOME and the XDG folders into a temporary folder before GIO first
// reads them (GIO keeps the first values it sees for the life of the process).
#include "platform/shell.h"
#include "platform/volumes.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace dunmere;

namespace {

// ---- the temporary home of this process --------------------------------------

struct TestHome {
    fs::path root;
    std::string originalPath;
    TestHome() {
        char tmpl[] = "/tmp/dunmere-shell-XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        root = tmpl;
        for (const char* d : {"home", "data", "config", "runtime", "bin", "log", "work"})
            fs::create_directories(root / d);
        if (const char* p = std::getenv("PATH")) originalPath = p;
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);  // holds no bus
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("TERMINAL");
        ::setenv("GIO_USE_VFS", "local", 1);
        // Only the fake launchers can be found.
        ::setenv("PATH", (root / "bin").c_str(), 1);
    }
    ~TestHome() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
        fs::remove_all(root, ec);
    }
};

TestHome& testHome() {
    static TestHome home;
    return home;
}
// Runs during static initialisation, before any test can reach GIO.
const fs::path& Root = testHome().root;

fs::path binDir() { return Root / "bin"; }
fs::path logDir() { return Root / "log"; }

void writeFile(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    ::chmod(p.c_str(), mode);
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void clearDir(const fs::path& dir) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

// A fake launcher on PATH: records its working directory and arguments,
// NUL-separated, into log/NAME, then runs `tail`.
void fakeLauncher(const std::string& name, const std::string& tail = "exit 0") {
    std::string script = "#!/bin/sh\n{ printf '%s\\0' \"$PWD\" \"$#\"; printf '%s\\0' \"$@\"; } > '" +
                         (logDir() / name).string() + "'\n" + tail + "\n";
    writeFile(binDir() / name, script, 0755);
}

struct Call {
    std::string cwd;
    std::vector<std::string> args;
};

// The recorded call of a launcher, removed so the next call starts afresh.
std::optional<Call> takeCall(const std::string& name) {
    const fs::path log = logDir() / name;
    if (!fs::exists(log)) return std::nullopt;
    std::string raw = readFile(log);
    fs::remove(log);
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t nul = raw.find('\0', pos);
        if (nul == std::string::npos) nul = raw.size();
        fields.push_back(raw.substr(pos, nul - pos));
        pos = nul + 1;
    }
    Call c;
    if (fields.size() < 2) return c;
    c.cwd = fields[0];
    const std::size_t argc = std::stoul(fields[1]);
    for (std::size_t i = 0; i < argc && 2 + i < fields.size(); ++i) c.args.push_back(fields[2 + i]);
    return c;
}

using Args = std::vector<std::string>;

// Children of this thread, zombies included ("" when there are none).
std::optional<std::string> childrenOfThisThread() {
    std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/children");
    if (!in) return std::nullopt;
    std::string s;
    std::getline(in, s);
    return s;
}

class ShellLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        clearDir(binDir());
        clearDir(logDir());
        clearDir(Root / "work");
        ::unsetenv("TERMINAL");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    fs::path work() const { return Root / "work"; }
};

// Names that a shell string would have mangled, or run.
const std::vector<std::string>& awkwardNames() {
    static const std::vector<std::string> names = {
        "with space", "quote'single", "quote\"double", "$(touch pwned)", "`touch pwned`",
        "new\nline", "-leading-dash", "bad\xff\xfe utf8", "semi;colon&amp|pipe", "mailto:someone", "%41percent",
    };
    return names;
}

}  // namespace

TEST_F(ShellLaunch, FileManagerAndTerminalGetThePathBytesUnchanged) {
    fakeLauncher("xdg-open");
    fakeLauncher("xterm");
    for (const std::string& name : awkwardNames()) {
        SCOPED_TRACE(name);
        const fs::path folder = work() / ("dir " + name);
        const fs::path file = folder / name;
        fs::create_directories(folder);
        writeFile(file, "x");

        // A file without selection opens with its program.
        EXPECT_TRUE(showInFileManager(file, false).ok);
        auto call = takeCall("xdg-open");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->args, Args{file.string()});

        // A folder opens itself, with or without selection.
        for (bool select : {false, true}) {
            EXPECT_TRUE(showInFileManager(folder, select).ok);
            call = takeCall("xdg-open");
            ASSERT_TRUE(call);
            EXPECT_EQ(call->args, Args{folder.string()});
        }

        // Selection without any session bus: the containing folder opens.
        EXPECT_TRUE(showInFileManager(file, true).ok);
        call = takeCall("xdg-open");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->args, Args{folder.string()});

        // The terminal gets the folder as its working directory and no arguments.
        for (const fs::path& p : {file, folder}) {
            EXPECT_TRUE(openTerminal(p).ok);
            call = takeCall("xterm");
            ASSERT_TRUE(call);
            EXPECT_EQ(call->cwd, folder.string());
            EXPECT_TRUE(call->args.empty());
        }
    }
    EXPECT_FALSE(fs::exists(work() / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(ShellLaunch, RelativeNamesReachLaunchersAsAbsolutePaths) {
    // "-x" would be an option and "mailto:x" a URL to xdg-open.
    fakeLauncher("xdg-open");
    const fs::path cwd = fs::current_path();
    fs::current_path(work());
    for (const char* name : {"-x", "mailto:x", "plain"}) {
        writeFile(work() / name, "x");
        EXPECT_TRUE(showInFileManager(name, false).ok);
        auto call = takeCall("xdg-open");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->args, Args{(work() / name).string()});
    }
    fs::current_path(cwd);
}

TEST_F(ShellLaunch, OutcomesOfALauncher) {
    // Exit status within the grace period.
    fakeLauncher("xdg-open", "exit 3");
    ShellResult r = showInFileManager(work(), false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "File manager failed (xdg-open exit code 3)");

    fakeLauncher("xdg-open", "kill -9 $$");
    r = showInFileManager(work(), false);
    EXPECT_EQ(r.message, "File manager failed (xdg-open killed by signal 9)");

    // Present but not executable, and missing.
    writeFile(binDir() / "xdg-open", "#!/bin/sh\nexit 0\n", 0644);
    r = showInFileManager(work(), false);
    EXPECT_EQ(r.message, std::string("File manager failed (xdg-open: ") + std::strerror(EACCES) + ")");
    fs::remove(binDir() / "xdg-open");
    r = showInFileManager(work(), false);
    EXPECT_EQ(r.message, std::string("File manager failed (xdg-open: ") + std::strerror(ENOENT) + ")");
    EXPECT_EQ(childrenOfThisThread().value_or(""), "");

    // Standard input and output on /dev/null; our other descriptors stay ours.
    int fd = ::open(work().c_str(), O_RDONLY | O_DIRECTORY);  // without O_CLOEXEC
    ASSERT_GE(::dup2(fd, 57), 0);
    ::close(fd);
    fakeLauncher("xdg-open",
                 "in=$(/bin/readlink /proc/$$/fd/0); out=$(/bin/readlink /proc/$$/fd/1); echo \"$in $out\" > '" +
                     (logDir() / "stdio").string() + "'; [ -e /proc/$$/fd/57 ] && echo leaked > '" +
                     (logDir() / "leak").string() + "'; exit 0");
    EXPECT_TRUE(showInFileManager(work(), false).ok);
    ::close(57);
    EXPECT_EQ(readFile(logDir() / "stdio"), "/dev/null /dev/null\n");
    EXPECT_FALSE(fs::exists(logDir() / "leak"));

    // A launcher still running after the grace period has started, and is
    // reaped once it ends, without anyone waiting for it here.
    fakeLauncher("xdg-open", "exec /bin/sleep 3");
    EXPECT_TRUE(showInFileManager(work(), false).ok);
    auto children = childrenOfThisThread();
    if (!children) GTEST_SKIP() << "/proc/self/task/*/children is not available";
    EXPECT_NE(*children, "");
    for (int i = 0; i < 200 && !childrenOfThisThread().value_or("").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(childrenOfThisThread().value_or(""), "") << "a launcher was left as a zombie";
}

TEST_F(ShellLaunch, TerminalCandidates) {
    fs::create_directories(work() / "sub");
    writeFile(work() / "sub/file.txt", "x");

    ShellResult r = openTerminal(work());
    EXPECT_EQ(r.message, "Terminal failed (no terminal emulator found)");

    // The list is tried in order; the first that starts wins.
    for (const char* name : {"konsole", "kitty", "xterm"}) fakeLauncher(name);
    EXPECT_TRUE(openTerminal(work() / "sub/file.txt").ok);
    auto call = takeCall("konsole");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->cwd, (work() / "sub").string());
    EXPECT_FALSE(takeCall("kitty"));

    // $TERMINAL comes first, as one program name (not a command line).
    fakeLauncher("my term");
    ::setenv("TERMINAL", "my term", 1);
    EXPECT_TRUE(openTerminal(work()).ok);
    EXPECT_TRUE(takeCall("my term"));
    EXPECT_FALSE(takeCall("konsole"));

    // One that fails at once is passed over.
    fakeLauncher("my term", "exit 1");
    EXPECT_TRUE(openTerminal(work()).ok);
    EXPECT_TRUE(takeCall("my term"));
    EXPECT_TRUE(takeCall("konsole"));

    // When every candidate fails, the first real failure is reported.
    for (const char* name : {"konsole", "kitty", "xterm"}) fs::remove(binDir() / name);
    r = openTerminal(work());
    EXPECT_EQ(r.message, "Terminal failed (my term exit code 1)");
    ::unsetenv("TERMINAL");

    // A folder that cannot be entered is not reported as a missing terminal.
    fakeLauncher("xterm");
    r = openTerminal(work() / "gone/file.txt");
    EXPECT_EQ(r.message, std::string("Terminal failed (") + std::strerror(ENOENT) + ")");
    EXPECT_FALSE(takeCall("xterm"));

    // A bare relative name is taken as the folder itself.
    const fs::path cwd = fs::current_path();
    fs::current_path(work());
    EXPECT_TRUE(openTerminal("sub").ok);
    call = takeCall("xterm");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->cwd, (work() / "sub").string());
    EXPECT_FALSE(openTerminal("file.txt").ok);  // not a folder here
    fs::current_path(cwd);
}

TEST_F(ShellLaunch, OpenTrash) {
    const fs::path files = homeTrashDirectory() / "files";
    EXPECT_EQ(homeTrashDirectory(), Root / "data/Trash");

    fakeLauncher("gio");
    fakeLauncher("xdg-open");
    EXPECT_TRUE(openTrash().ok);
    auto call = takeCall("gio");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->args, (Args{"open", "trash:///"}));
    EXPECT_FALSE(takeCall("xdg-open"));

    // gio failing, then gio missing: the home trash folder opens.
    fakeLauncher("gio", "exit 2");
    for (int round = 0; round < 2; ++round) {
        fs::remove_all(homeTrashDirectory());
        EXPECT_TRUE(openTrash().ok);
        call = takeCall("xdg-open");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->args, Args{files.string()});
        EXPECT_TRUE(fs::is_directory(files));
        fs::remove(binDir() / "gio");
    }

    fs::remove(binDir() / "xdg-open");
    EXPECT_EQ(openTrash().message, std::string("Trash failed (xdg-open: ") + std::strerror(ENOENT) + ")");
}

// ---- D-Bus ------------------------------------------------------------------

namespace {

// A private message bus (dbus-daemon) in a temporary folder.
class PrivateBus {
public:
    bool start() {
        std::string daemon;
        std::stringstream dirs(testHome().originalPath + ":/usr/bin:/bin");
        for (std::string d; std::getline(dirs, d, ':');)
            if (!d.empty() && ::access((d + "/dbus-daemon").c_str(), X_OK) == 0) {
                daemon = d + "/dbus-daemon";
                break;
            }
        if (daemon.empty()) return false;
        dir_ = Root / "bus";
        fs::create_directories(dir_);
        const fs::path socketPath = dir_ / "socket";
        writeFile(dir_ / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path=" +
                      socketPath.string() +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
        std::string config = "--config-file=" + (dir_ / "bus.conf").string();
        char* argv[] = {daemon.data(), config.data(), const_cast<char*>("--nofork"), nullptr};
        // Its complaints about resource limits are no concern of the tests.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        int rc = ::posix_spawn(&pid_, daemon.c_str(), &quiet, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (rc != 0) return false;
        for (int i = 0; i < 200 && !fs::exists(socketPath); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        address_ = "unix:path=" + socketPath.string();
        return fs::exists(socketPath);
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    fs::path dir_;
    std::string address_;
};

// A file manager on the bus: org.freedesktop.FileManager1 that records what
// ShowItems receives, and answers or (silent) never does.
class FakeFileManager {
public:
    FakeFileManager(const std::string& address, bool answers) : answers_(answers) {
        thread_ = std::thread([this, address] { run(address); });
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return started_; });
    }
    ~FakeFileManager() {
        if (loop_) {
            g_main_context_invoke(ctx_, [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, loop_);
        }
        thread_.join();
    }
    bool registered() const { return registered_; }
    std::vector<std::pair<std::vector<std::string>, std::string>> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer self_) {
        auto* self = static_cast<FakeFileManager*>(self_);
        if (std::strcmp(method, "ShowItems") == 0) {
            GVariantIter* iter = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(params, "(as&s)", &iter, &startup);
            std::vector<std::string> uris;
            const gchar* uri;
            while (g_variant_iter_loop(iter, "&s", &uri)) uris.emplace_back(uri);
            g_variant_iter_free(iter);
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->calls_.emplace_back(uris, startup);
        }
        if (self->answers_) g_dbus_method_invocation_return_value(invocation, nullptr);
        else self->held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
    }

    void run(const std::string& address) {
        ctx_ = g_main_context_new();
        g_main_context_push_thread_default(ctx_);
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        guint object = 0;
        if (conn) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.FileManager1'>"
                "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
                "</interface></node>",
                nullptr);
            static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
            object = g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                registered_ = object != 0 && code == 1;
                g_variant_unref(reply);
            }
            loop_ = g_main_loop_new(ctx_, FALSE);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
        }
        ready_.notify_all();
        if (loop_) {
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
        }
        for (GDBusMethodInvocation* inv : held_)
            g_dbus_method_invocation_return_dbus_error(inv, "org.example.Error", "stopped");
        held_.clear();
        if (conn) {
            if (object) g_dbus_connection_unregister_object(conn, object);
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        while (g_main_context_iteration(ctx_, FALSE)) {
        }
        g_main_context_pop_thread_default(ctx_);
        g_main_context_unref(ctx_);
    }

    bool answers_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    std::atomic<bool> registered_{false};
    GMainContext* ctx_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::vector<GDBusMethodInvocation*> held_;
    std::vector<std::pair<std::vector<std::string>, std::string>> calls_;
};

std::string pathOfUri(const std::string& uri) {
    gchar* p = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    std::string s = p ? p : "<not a file URI>";
    g_free(p);
    return s;
}

}  // namespace

TEST_F(ShellLaunch, FileManagerShowsTheItemOverDbus) {
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
    fakeLauncher("xdg-open");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    // Nobody owns the name yet: the folder opens instead.
    writeFile(work() / "plain", "x");
    EXPECT_TRUE(showInFileManager(work() / "plain", true).ok);
    auto call = takeCall("xdg-open");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->args, Args{work().string()});

    {
        FakeFileManager fm(bus.address(), true);
        ASSERT_TRUE(fm.registered());
        std::vector<fs::path> shown;
        for (const std::string& name : awkwardNames()) {
            const fs::path file = work() / name;
            writeFile(file, "x");
            EXPECT_TRUE(showInFileManager(file, true).ok) << name;
            shown.push_back(file);
        }
        // A path that no longer exists is asked for all the same.
        shown.push_back(work() / "vanished");
        EXPECT_TRUE(showInFileManager(shown.back(), true).ok);
        EXPECT_FALSE(takeCall("xdg-open"));

        auto calls = fm.calls();
        ASSERT_EQ(calls.size(), shown.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE(shown[i].string());
            ASSERT_EQ(calls[i].first.size(), 1u);
            const std::string& uri = calls[i].first[0];
            EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
            EXPECT_EQ(uri.find_first_of(" \n\"\xff"), std::string::npos) << uri;
            EXPECT_EQ(pathOfUri(uri), shown[i].string());  // leads back to the very bytes
            EXPECT_EQ(calls[i].second, "");                // empty startup id
        }
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(ShellLaunch, SilentFileManagerOrBusFallsBackToTheFolder) {
    fakeLauncher("xdg-open");
    writeFile(work() / "item", "x");

    // A listening socket that never says a word: connecting must give up.
    const fs::path socketPath = work() / "mute.socket";
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(s, 4), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath.string()).c_str(), 1);
    EXPECT_TRUE(showInFileManager(work() / "item", true).ok);
    auto call = takeCall("xdg-open");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->args, Args{work().string()});
    ::close(s);

    // A bus address that leads nowhere.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (work() / "none").string()).c_str(), 1);
    EXPECT_TRUE(showInFileManager(work() / "item", true).ok);
    EXPECT_TRUE(takeCall("xdg-open"));

    // A file manager that takes the call and never answers.
    PrivateBus bus;
    if (!bus.start()) {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    {
        FakeFileManager fm(bus.address(), false);
        ASSERT_TRUE(fm.registered());
        EXPECT_TRUE(showInFileManager(work() / "item", true).ok);
        call = takeCall("xdg-open");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->args, Args{work().string()});
        EXPECT_EQ(fm.calls().size(), 1u);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// ---- Trash ------------------------------------------------------------------------

namespace {

class ShellTrash : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(homeTrashDirectory(), ec);
        clearDir(Root / "work");
    }
    fs::path work() const { return Root / "work"; }
    fs::path trashFiles() const { return homeTrashDirectory() / "files"; }
    fs::path trashInfo() const { return homeTrashDirectory() / "info"; }
};

// The original path an info file leads back to (its Path= key, unescaped).
std::string originalPathOf(const fs::path& infoFile) {
    std::string text = readFile(infoFile);
    std::size_t at = text.find("\nPath=");
    if (text.rfind("[Trash Info]\n", 0) != 0 || at == std::string::npos) return "<no Path key>";
    std::size_t end = text.find('\n', at + 1);
    std::string value = text.substr(at + 6, end - at - 6);
    gchar* raw = g_uri_unescape_string(value.c_str(), nullptr);
    std::string path = raw ? raw : "<bad escape>";
    g_free(raw);
    return path;
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(ShellTrash, MovesEveryKindOfItemAndRecordsWhereItCameFrom) {
    fs::create_directories(work() / "a");
    fs::create_directories(work() / "b");
    fs::create_directories(work() / "folder/inner");
    writeFile(work() / "folder/inner/f", "inner");
    fs::create_directories(work() / "target");
    writeFile(work() / "target/kept", "kept");
    fs::create_symlink(work() / "target", work() / "link-to-folder");
    fs::create_symlink(work() / "nowhere", work() / "dangling");

    std::vector<fs::path> items = {work() / "folder", work() / "link-to-folder", work() / "dangling",
                                   work() / "a/same", work() / "b/same"};
    writeFile(work() / "a/same", "a");
    writeFile(work() / "b/same", "b");
    for (const char* name : {"100%", "%2F", "new\nline", "bad\xff", "with space", "-dash"}) {
        writeFile(work() / name, name);
        items.push_back(work() / name);
    }

    for (const fs::path& item : items) {
        SCOPED_TRACE(item.string());
        EXPECT_TRUE(trashAvailable(item));
        ShellResult r = moveToTrash(item);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_TRUE(r.message.empty());
        EXPECT_FALSE(fs::exists(fs::symlink_status(item)));
    }
    // Links went as links: what they pointed to is untouched.
    EXPECT_EQ(readFile(work() / "target/kept"), "kept");

    // Each trashed item has an info file that leads back to where it was, and
    // the two items called "same" did not overwrite each other.
    std::vector<std::string> trashed = namesIn(trashFiles());
    ASSERT_EQ(trashed.size(), items.size());
    std::vector<std::string> origins;
    std::string sameContents;
    for (const std::string& name : trashed) {
        const fs::path info = trashInfo() / (name + ".trashinfo");
        ASSERT_TRUE(fs::exists(info)) << name;
        std::string origin = originalPathOf(info);
        origins.push_back(origin);
        if (fs::path(origin).filename() == "same") sameContents += readFile(trashFiles() / name);
        const fs::path inTrash = trashFiles() / name;
        if (origin == (work() / "link-to-folder").string() || origin == (work() / "dangling").string()) {
            EXPECT_TRUE(fs::is_symlink(inTrash)) << name;
        }
    }
    std::sort(origins.begin(), origins.end());
    std::vector<std::string> expected;
    for (auto& p : items) expected.push_back(p.string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(origins, expected);
    std::sort(sameContents.begin(), sameContents.end());
    EXPECT_EQ(sameContents, "ab");

    // Nothing left to trash.
    EXPECT_FALSE(trashAvailable(work() / "missing"));
    ShellResult r = moveToTrash(work() / "missing");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("Trash operation failed (", 0), 0u) << r.message;
    EXPECT_EQ(r.message.back(), ')');
}

// A folder on the way swapped with a link to another folder, over and over,
// while the item goes to Trash: the item is taken from the folder that was
// checked, or the move is refused; the link's target is never touched.
TEST_F(ShellTrash, AFolderSwappedForALinkNeverSendsAnotherFileToTheTrash) {
    const fs::path root = work() / "scan";
    fs::create_directories(root / "d");
    fs::create_directories(work() / "elsewhere");
    fs::create_symlink(work() / "elsewhere", root / "swap");
    const int scanned = ::open((root / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(scanned, 0);
    writeFile(work() / "elsewhere/victim", "elsewhere");

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load())
            ::renameat2(AT_FDCWD, (root / "d").c_str(), AT_FDCWD, (root / "swap").c_str(), RENAME_EXCHANGE);
    });
    int moved = 0;
    for (int i = 0; i < 300; ++i) {
        // The scanned folder's file, written through the folder itself wherever its name is now.
        const int fd = ::openat(scanned, "victim", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "scanned", 7), 7);
        ::close(fd);
        const ShellResult r = moveToTrashSinceScan(root, root / "d/victim", false);
        if (r.ok) ++moved;
        else EXPECT_EQ(r.refusal, ShellRefusal::ChangedSinceScan) << r.message;
        ASSERT_EQ(readFile(work() / "elsewhere/victim"), "elsewhere") << "attempt " << i;
    }
    stop = true;
    swapper.join();
    ::close(scanned);
    // Everything in the Trash came from the scanned folder.
    int inTrash = 0;
    for (const std::string& name : namesIn(trashFiles())) {
        EXPECT_EQ(readFile(trashFiles() / name), "scanned") << name;
        ++inTrash;
    }
    EXPECT_EQ(inTrash, moved);
}

TEST_F(ShellTrash, EmptyingRemovesOnlyWhatIsInTheTrash) {
    // Outside the trash: a folder with files, reachable through links placed
    // inside the trash.
    fs::create_directories(work() / "outside/deep");
    writeFile(work() / "outside/deep/precious", "keep me");
    writeFile(work() / "outside/file", "keep me too");

    fs::create_directories(work() / "tree/x/y");
    writeFile(work() / "tree/x/y/z", "z");
    fs::create_symlink(work() / "outside", work() / "tree/x/link-in-folder");
    fs::create_symlink(work() / "outside", work() / "top-link");
    writeFile(work() / "plain", "p");
    for (const char* name : {"tree", "top-link", "plain"}) ASSERT_TRUE(moveToTrash(work() / name).ok);

    // A read-only trashed folder (as module caches and extracted archives have).
    fs::create_directories(work() / "ro/sub");
    writeFile(work() / "ro/sub/f", "f", 0444);
    ASSERT_TRUE(moveToTrash(work() / "ro").ok);
    ::chmod((trashFiles() / "ro/sub").c_str(), 0555);
    ::chmod((trashFiles() / "ro").c_str(), 0500);

    writeFile(homeTrashDirectory() / "directorysizes", "1 2 tree\n");
    // An orphan info file and a leftover file without info go too.
    writeFile(trashInfo() / "orphan.trashinfo", "[Trash Info]\nPath=/x\n");
    writeFile(trashFiles() / "no-info", "n");

    ShellResult r = emptyTrashDirectories(homeTrashDirectory(), {});
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(namesIn(trashFiles()), std::vector<std::string>{});
    EXPECT_EQ(namesIn(trashInfo()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(homeTrashDirectory() / "directorysizes"));
    EXPECT_TRUE(fs::is_directory(trashFiles()));
    EXPECT_EQ(readFile(work() / "outside/deep/precious"), "keep me");
    EXPECT_EQ(readFile(work() / "outside/file"), "keep me too");

    // Nothing there, or no trash at all: still fine.
    EXPECT_TRUE(emptyTrashDirectories(homeTrashDirectory(), {}).ok);
    fs::remove_all(homeTrashDirectory());
    EXPECT_TRUE(emptyTrashDirectories(homeTrashDirectory(), {}).ok);
}

TEST_F(ShellTrash, LinksInPlaceOfTrashFoldersAreNotFollowed) {
    fs::create_directories(work() / "victim/sub");
    writeFile(work() / "victim/sub/data", "data");
    writeFile(work() / "victim/data", "data");

    // files/ and info/ of the trash are links to a folder full of files.
    fs::create_directories(homeTrashDirectory());
    fs::create_symlink(work() / "victim", trashFiles());
    fs::create_symlink(work() / "victim", trashInfo());
    ShellResult r = emptyTrashDirectories(homeTrashDirectory(), {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("Could not empty Trash (", 0), 0u) << r.message;
    EXPECT_EQ(namesIn(work() / "victim"), (std::vector<std::string>{"data", "sub"}));
    EXPECT_EQ(namesIn(work() / "victim/sub"), std::vector<std::string>{"data"});

    // When the items cannot be reached, their info files stay as well.
    fs::remove(trashInfo());
    fs::create_directories(trashInfo());
    writeFile(trashInfo() / "x.trashinfo", "[Trash Info]\nPath=/x\n");
    EXPECT_FALSE(emptyTrashDirectories(homeTrashDirectory(), {}).ok);
    EXPECT_TRUE(fs::exists(trashInfo() / "x.trashinfo"));
}

TEST_F(ShellTrash, VolumeTrashDirectories) {
    // A folder standing in for a volume's top: its trash directories are
    // $top/.Trash-$uid, and $top/.Trash/$uid when .Trash is sticky.
    const std::string uid = std::to_string(::geteuid());
    auto fill = [](const fs::path& trash, const std::string& name) {
        fs::create_directories(trash / "files" / name);
        writeFile(trash / "files" / name / "f", "f");
        fs::create_directories(trash / "info");
        writeFile(trash / "info" / (name + ".trashinfo"), "[Trash Info]\nPath=" + name + "\n");
    };
    const fs::path top = work() / "vol";
    const fs::path own = top / (".Trash-" + uid);
    const fs::path shared = top / ".Trash" / uid;
    fill(own, "one");
    fill(shared, "two");
    ::chmod((top / ".Trash").c_str(), 01777);

    // The same trash folders seen through a second "mount" (a link to the top)
    // are emptied once, and nothing breaks.
    fs::create_symlink(top, work() / "bind");
    ShellResult r = emptyTrashDirectories(homeTrashDirectory(), {top.string(), (work() / "bind").string()});
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(namesIn(own / "files"), std::vector<std::string>{});
    EXPECT_EQ(namesIn(own / "info"), std::vector<std::string>{});
    EXPECT_EQ(namesIn(shared / "files"), std::vector<std::string>{});

    // A .Trash that is not sticky is not a trash directory: left alone.
    fill(shared, "two");
    ::chmod((top / ".Trash").c_str(), 0777);
    EXPECT_TRUE(emptyTrashDirectories(homeTrashDirectory(), {top.string()}).ok);
    EXPECT_EQ(namesIn(shared / "files"), std::vector<std::string>{"two"});

    // A trash directory that is a link, or belongs to someone else: left alone.
    fs::remove_all(own);
    fs::create_directories(work() / "elsewhere/files/keep");
    writeFile(work() / "elsewhere/files/keep/f", "f");
    fs::create_symlink(work() / "elsewhere", own);
    EXPECT_TRUE(emptyTrashDirectories(homeTrashDirectory(), {top.string()}).ok);
    EXPECT_EQ(readFile(work() / "elsewhere/files/keep/f"), "f");
    if (::geteuid() == 0) {
        fs::remove(own);
        fill(own, "theirs");
        ASSERT_EQ(::chown(own.c_str(), 4242, 4242), 0);
        EXPECT_TRUE(emptyTrashDirectories(homeTrashDirectory(), {top.string()}).ok);
        EXPECT_EQ(namesIn(own / "files"), std::vector<std::string>{"theirs"});
    }
}

// ---- a second file system ------------------------------------------------------------

namespace {

// The second file system is a ramfs: GIO refuses to trash on tmpfs, which it
// counts among the system's internal mounts.
bool mountScratchFs(const fs::path& at) {
    fs::create_directories(at);
    return ::mount("ramfs", at.c_str(), "ramfs", 0, "mode=0755") == 0;
}

// Whether this process may mount one in a mount namespace of its own (tried
// in a throw-away child).
bool canMountScratchFs() {
    if (::geteuid() != 0) return false;
    const fs::path probe = Root / "probe";
    fs::create_directories(probe);
    pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                  mountScratchFs(probe);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    fs::remove(probe);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#if defined(__SANITIZE_ADDRESS__)
struct LeakCheckPause {
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
};
#else
struct LeakCheckPause {
    LeakCheckPause() {}  // user-provided, so an unused instance draws no warning
};
#endif

std::string failures;
#define CHECK(cond)                                                                                  \
    do {                                                                                             \
        if (!(cond)) failures += std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " #cond "\n"; \
    } while (0)

// Runs in a process of its own, in a mount namespace of its own.
[[noreturn]] void secondFileSystemChecks() {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "cannot make a mount namespace: %s\n", std::strerror(errno));
        std::exit(1);
    }
    const fs::path work = Root / "work";
    const fs::path vol = work / "vol";
    if (!mountScratchFs(vol)) {
        std::fprintf(stderr, "cannot mount ramfs: %s\n", std::strerror(errno));
        std::exit(1);
    }
    const std::string uid = std::to_string(::geteuid());
    const fs::path volTrash = vol / (".Trash-" + uid);

    // An item on the volume goes to the volume's own trash, by rename.
    fs::create_directories(vol / "dir");
    writeFile(vol / "dir/item", "on the volume");
    CHECK(trashAvailable(vol / "dir/item"));
    CHECK(!trashAvailable(vol));  // a mount point cannot be moved anywhere
    ShellResult r = moveToTrash(vol / "dir/item");
    CHECK(r.ok);
    CHECK(readFile(volTrash / "files/item") == "on the volume");
    CHECK(originalPathOf(volTrash / "info/item.trashinfo") == "dir/item");  // relative to the volume top
    CHECK(namesIn(homeTrashDirectory() / "files").empty());

    // Emptying it through the volume list.
    r = emptyTrashDirectories(homeTrashDirectory(), {vol.string()});
    CHECK(r.ok);
    CHECK(namesIn(volTrash / "files").empty());
    CHECK(namesIn(volTrash / "info").empty());

    // Another file system mounted inside the home trash is left alone.
    const fs::path inner = homeTrashDirectory() / "files/mounted";
    fs::create_directories(homeTrashDirectory() / "info");
    CHECK(mountScratchFs(inner));
    writeFile(inner / "other-fs-file", "other");
    writeFile(homeTrashDirectory() / "files/plain", "p");
    writeFile(homeTrashDirectory() / "info/mounted.trashinfo", "[Trash Info]\nPath=/m\n");
    writeFile(homeTrashDirectory() / "info/plain.trashinfo", "[Trash Info]\nPath=/p\n");
    r = emptyTrashDirectories(homeTrashDirectory(), {});
    CHECK(!r.ok);
    CHECK(r.message == "Could not empty Trash (" + inner.string() + " is a mount point and was left in place)");
    CHECK(r.refusal == ShellRefusal::MountPointInTrash && r.subject == inner);
    CHECK(readFile(inner / "other-fs-file") == "other");
    CHECK(!fs::exists(homeTrashDirectory() / "files/plain"));
    // What stays keeps its info file, so it can still be restored.
    CHECK(namesIn(homeTrashDirectory() / "info") == std::vector<std::string>{"mounted.trashinfo"});
    CHECK(::umount(inner.c_str()) == 0);

    // The home trash on another file system than the item: trashing would
    // need a copy, so it is refused and the item stays where it is.
    CHECK(mountScratchFs(Root / "data"));  // $XDG_DATA_HOME
    writeFile(work / "stays", "stays");
    CHECK(!trashAvailable(work / "stays"));
    {
        // GLib 2.74 leaks a string on this error path of g_file_trash (the
        // cross-device rename); it is not ours to free.
        LeakCheckPause pause;
        r = moveToTrash(work / "stays");
    }
    CHECK(!r.ok);
    CHECK(r.message.rfind("Trash operation failed (", 0) == 0);
    CHECK(readFile(work / "stays") == "stays");
    CHECK(namesIn(homeTrashDirectory() / "files").empty());

    ::umount((Root / "data").c_str());
    ::umount(vol.c_str());
    if (!failures.empty()) {
        std::fprintf(stderr, "%s", failures.c_str());
        std::exit(1);
    }
    std::exit(0);
}

// emptyTrash() itself, over the real volume list: every mount of the machine
// is made read-only in this process's own mount namespace first, so nothing
// outside the two scratch file systems can be removed.
[[noreturn]] void emptyTrashChecks() {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "cannot make a mount namespace: %s\n", std::strerror(errno));
        std::exit(1);
    }
    const fs::path work = Root / "work";
    const fs::path vol = work / "vol";
    fs::create_directories(vol);
    const std::vector<VolumeInfo> machine = listVolumes();
    const std::string rootMount = volumeForPath(Root, machine).root;
    for (const VolumeInfo& v : machine) {
        if (::mount(nullptr, v.root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 &&
            !v.pseudo) {
            std::fprintf(stderr, "cannot make %s read-only: %s\n", v.root.c_str(), std::strerror(errno));
            std::exit(1);
        }
    }
    CHECK(mountScratchFs(Root / "data"));  // the home trash
    CHECK(mountScratchFs(vol));
    const std::string uid = std::to_string(::geteuid());
    const fs::path volTrash = vol / (".Trash-" + uid);
    fs::create_directories(vol / "d");
    writeFile(vol / "d/item", "x");
    CHECK(moveToTrash(vol / "d/item").ok);
    CHECK(readFile(volTrash / "files/item") == "x");
    fs::create_directories(homeTrashDirectory() / "files/folder");
    writeFile(homeTrashDirectory() / "files/folder/f", "f");

    ShellResult r = emptyTrash();
    // A trash folder of the machine itself with something in it stays full
    // (read-only here) and is reported; nothing else may fail.
    CHECK(r.ok || r.message == std::string("Could not empty Trash (") + std::strerror(EROFS) + ")");
    CHECK(namesIn(volTrash / "files").empty());
    CHECK(namesIn(volTrash / "info").empty());
    CHECK(namesIn(homeTrashDirectory() / "files").empty());

    ::umount(vol.c_str());
    ::umount((Root / "data").c_str());
    ::mount(nullptr, rootMount.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr);  // so the temp folder can go
    if (!failures.empty()) {
        std::fprintf(stderr, "%s", failures.c_str());
        std::exit(1);
    }
    std::exit(0);
}

}  // namespace

TEST(ShellTrashSecondFileSystem, VolumeTrashAndNoCopyAcrossDevices) {
    if (!canMountScratchFs()) GTEST_SKIP() << "cannot mount a ramfs in a private mount namespace (needs root)";
    // A fresh process (not a fork of this one, which may have threads), so
    // that it can enter a mount namespace of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(secondFileSystemChecks(), ::testing::ExitedWithCode(0), "");
}

TEST(ShellTrashSecondFileSystem, EmptyTrashCoversTheVolumes) {
    if (!canMountScratchFs()) GTEST_SKIP() << "cannot mount a ramfs in a private mount namespace (needs root)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(emptyTrashChecks(), ::testing::ExitedWithCode(0), "");
}

// ---- mount points: a bind mount shows files that live elsewhere -----------------------

namespace {

// 0: bind mounts can be made in a mount namespace of our own; EPERM when that
// is refused (no privilege); another errno when something else went wrong,
// which the checks themselves will then show.
int bindMountProbe() {
    const fs::path probe = Root / "probe";
    fs::create_directories(probe);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(probe.c_str(), probe.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(errno == EPERM ? 1 : 2);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    fs::remove(probe);
    if (pid < 0 || !WIFEXITED(status)) return EINVAL;
    return WEXITSTATUS(status) == 0 ? 0 : WEXITSTATUS(status) == 1 ? EPERM : EINVAL;
}

void enterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "cannot make a mount namespace: %s\n", std::strerror(errno));
        std::exit(1);
    }
}

bool bindMount(const fs::path& from, const fs::path& to) {
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

[[noreturn]] void finishChecks() {
    if (!failures.empty()) {
        std::fprintf(stderr, "%s", failures.c_str());
        std::exit(1);
    }
    std::exit(0);
}

// Files outside every trash that a bind mount inside one shows.
fs::path makeOutside(const fs::path& work) {
    const fs::path outside = work / "outside";
    fs::create_directories(outside / "deep");
    writeFile(outside / "deep/precious", "keep me");
    writeFile(outside / "file", "keep me too");
    return outside;
}

bool outsideIntact(const fs::path& outside) {
    return readFile(outside / "deep/precious") == "keep me" && readFile(outside / "file") == "keep me too";
}

[[noreturn]] void emptyingBindMountChecks() {
    enterPrivateMountNamespace();
    const fs::path work = Root / "work";
    const fs::path outside = makeOutside(work);
    const fs::path trash = homeTrashDirectory();

    // A folder moved to Trash with a bind mount below it; the bind mount as a
    // trashed item of its own; the trash's files/ folder itself bound.
    struct Case {
        const char* mountAt;  // below Trash/files
        std::vector<std::string> filesLeft, infoLeft, projLeft;
    };
    const std::vector<Case> cases = {
        {"proj/mnt", {"proj"}, {"proj.trashinfo"}, {"mnt"}},
        {"top", {"top"}, {"top.trashinfo"}, {}},
        {"", {"plain", "proj", "top"}, {"plain.trashinfo", "proj.trashinfo", "top.trashinfo"}, {"mnt", "own"}},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        fs::remove_all(trash, ec);
        fs::create_directories(trash / "files/proj/mnt");
        fs::create_directories(trash / "files/top");
        fs::create_directories(trash / "info");
        writeFile(trash / "files/proj/own", "o");
        writeFile(trash / "files/plain", "p");
        for (const char* name : {"proj", "top", "plain"})
            writeFile(trash / "info" / (std::string(name) + ".trashinfo"), "[Trash Info]\nPath=/x\n");
        const fs::path mountPoint = std::string(c.mountAt).empty() ? trash / "files" : trash / "files" / c.mountAt;
        if (!bindMount(outside, mountPoint)) {
            std::fprintf(stderr, "cannot bind-mount: %s\n", std::strerror(errno));
            std::exit(1);
        }

        const ShellResult r = emptyTrashDirectories(trash, {});
        const std::string at = std::string("[") + c.mountAt + "] ";
        if (!outsideIntact(outside)) failures += at + "files outside the Trash were deleted\n";
        if (r.ok || r.refusal != ShellRefusal::MountPointInTrash || r.subject != mountPoint ||
            r.message.find(mountPoint.string()) == std::string::npos)
            failures += at + "result: " + r.message + "\n";
        CHECK(::umount(mountPoint.c_str()) == 0);
        if (namesIn(trash / "files") != c.filesLeft || namesIn(trash / "files/proj") != c.projLeft)
            failures += at + "wrong items left\n";
        // What stays keeps its info file, so it can still be restored.
        if (namesIn(trash / "info") != c.infoLeft) failures += at + "wrong info files left\n";
    }

    // A volume's trash directory that is a bind mount of a folder elsewhere.
    const fs::path volume = work / "volume";
    const fs::path volumeTrash = volume / (".Trash-" + std::to_string(::geteuid()));
    fs::create_directories(volumeTrash);
    fs::create_directories(work / "elsewhere/files/keep");
    writeFile(work / "elsewhere/files/keep/f", "f");
    CHECK(bindMount(work / "elsewhere", volumeTrash));
    emptyTrashDirectories(trash, {volume.string()});
    CHECK(readFile(work / "elsewhere/files/keep/f") == "f");
    ::umount(volumeTrash.c_str());
    finishChecks();
}

[[noreturn]] void trashingMountPointChecks() {
    enterPrivateMountNamespace();
    const fs::path work = Root / "work";
    const fs::path outside = makeOutside(work);
    fs::create_directories(work / "proj/mnt");
    fs::create_directories(work / "proj/sub");
    writeFile(work / "proj/sub/plain", "p");
    fs::create_directories(work / "pro");  // a name that begins like the folder's
    CHECK(bindMount(outside, work / "proj/mnt"));
    fs::create_symlink(work, work / "link-to-work");

    struct Case {
        fs::path item;
        ShellRefusal refusal;
        fs::path subject;
    };
    const std::vector<Case> cases = {
        {work / "proj", ShellRefusal::MountPointInside, work / "proj/mnt"},
        {work / "link-to-work/proj", ShellRefusal::MountPointInside, work / "proj/mnt"},  // as the table names it
        {work / "proj/mnt", ShellRefusal::IsMountPoint, work / "proj/mnt"},
        {work / "pro", ShellRefusal::NoRefusal, {}},
        {work / "proj/sub/plain", ShellRefusal::NoRefusal, {}},
    };
    for (const Case& c : cases) {
        const bool existed = fs::exists(fs::symlink_status(c.item));
        const ShellResult r = moveToTrash(c.item);
        const std::string at = c.item.string() + ": ";
        if (r.refusal != c.refusal || r.subject != c.subject) failures += at + "result: " + r.message + "\n";
        if (c.refusal == ShellRefusal::NoRefusal) {
            if (!r.ok) failures += at + "refused: " + r.message + "\n";
            continue;
        }
        if (r.ok || r.message.rfind("Trash operation failed (", 0) != 0) failures += at + r.message + "\n";
        if (fs::exists(fs::symlink_status(c.item)) != existed) failures += at + "moved\n";
    }
    CHECK(outsideIntact(outside));
    CHECK(namesIn(homeTrashDirectory() / "files") == (std::vector<std::string>{"plain", "pro"}));
    ::umount((work / "proj/mnt").c_str());
    finishChecks();
}

[[noreturn]] void deletingMountPointChecks() {
    enterPrivateMountNamespace();
    const fs::path work = Root / "work";
    const fs::path outside = makeOutside(work);
    fs::create_directories(work / "proj/mnt");
    writeFile(work / "proj/own", "o");
    CHECK(bindMount(outside, work / "proj/mnt"));
    ShellResult r = deletePermanently(work, work / "proj", true);
    CHECK(!r.ok && r.refusal == ShellRefusal::MountPointInside && r.subject == work / "proj/mnt");
    r = deletePermanently(work, work / "proj/mnt", true);
    CHECK(!r.ok && r.refusal == ShellRefusal::IsMountPoint && r.subject == work / "proj/mnt");
    CHECK(outsideIntact(outside));
    CHECK(fs::is_directory(work / "proj/mnt"));
    ::umount((work / "proj/mnt").c_str());
    finishChecks();
}

class ShellMountBoundaries : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
        if (bindMountProbe() == EPERM) GTEST_SKIP() << "bind mounts refused in a private mount namespace";
        std::error_code ec;
        fs::remove_all(homeTrashDirectory(), ec);
        clearDir(Root / "work");
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

}  // namespace

TEST_F(ShellMountBoundaries, EmptyingNeverCrossesABindMount) {
    EXPECT_EXIT(emptyingBindMountChecks(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ShellMountBoundaries, MountPointsAndFoldersHoldingThemStayOutOfTrash) {
    EXPECT_EXIT(trashingMountPointChecks(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ShellMountBoundaries, DeletingNeverCrossesABindMount) {
    EXPECT_EXIT(deletingMountPointChecks(), ::testing::ExitedWithCode(0), "");
}

// Where a file system has no Trash, an item can be deleted for good, with the
// safety of Trash: nothing followed, nothing changed since the scan acted on.
TEST(ShellDeletePermanently, DeletesWhatWasShownAndNothingElse) {
    const fs::path base = Root / "delete";
    std::error_code ec;
    fs::remove_all(base, ec);
    auto build = [&] {
        fs::remove_all(base, ec);
        fs::create_directories(base / "scan/d/sub/locked");
        fs::create_directories(base / "elsewhere/doc");
        writeFile(base / "elsewhere/doc/precious", "keep");
        writeFile(base / "scan/d/sub/f", "x");
        writeFile(base / "scan/d/sub/locked/g", "y");
        fs::permissions(base / "scan/d/sub/locked", fs::perms::owner_read | fs::perms::owner_exec);
        fs::create_symlink(base / "elsewhere", base / "scan/d/link");
    };
    struct Case {
        const char* what;
        fs::path item;
        bool folder;
        std::function<void()> change;
        bool ok;
        ShellRefusal refusal;
    };
    const fs::path scan = base / "scan";
    const std::vector<Case> cases = {
        {"a file", scan / "d/sub/f", false, [] {}, true, ShellRefusal::NoRefusal},
        {"a folder with a read-only folder inside", scan / "d", true, [] {}, true, ShellRefusal::NoRefusal},
        {"a link goes as the link", scan / "d/link", false, [] {}, true, ShellRefusal::NoRefusal},
        {"a folder swapped for a link", scan / "d/sub", true,
         [&] {
             fs::rename(scan / "d/sub", scan / "d/sub.moved");
             fs::create_symlink(base / "elsewhere", scan / "d/sub");
         },
         false, ShellRefusal::ChangedSinceScan},
        {"a folder on the way swapped for a link", scan / "d/sub/doc", true,
         [&] {
             fs::rename(scan / "d/sub", scan / "d/sub.moved");
             fs::create_symlink(base / "elsewhere", scan / "d/sub");
         },
         false, ShellRefusal::ChangedSinceScan},
        {"the scanned folder itself", scan, true, [] {}, false, ShellRefusal::NoRefusal},
    };
    for (const Case& c : cases) {
        build();
        c.change();
        const ShellResult r = deletePermanently(scan, c.item, c.folder);
        EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.message;
        EXPECT_EQ(r.refusal, c.refusal) << c.what;
        if (c.ok) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.item))) << c.what;
        }
        EXPECT_EQ(readFile(base / "elsewhere/doc/precious"), "keep") << c.what;
        EXPECT_TRUE(fs::is_directory(scan)) << c.what;
    }
    fs::permissions(base, fs::perms::owner_all, ec);
    fs::remove_all(base, ec);
}

std::string numberedName(int i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'f');
    return name;
}

// What the question before emptying the Trash says: the items of files/
// (never info/), their size on disk, links not followed.
TEST(ShellTrashSummary, CountsTheItemsAndTheirSizeAndStopsAtTheDeadline) {
    const fs::path trash = Root / "summary-trash";
    std::error_code ec;
    fs::remove_all(trash, ec);
    fs::create_directories(trash / "files/folder/inner");
    fs::create_directories(trash / "info");
    writeFile(trash / "files/a", std::string(8192, 'a'));
    writeFile(trash / "files/folder/b", std::string(8192, 'b'));
    writeFile(trash / "files/folder/inner/c", std::string(8192, 'c'));
    writeFile(trash / "info/a.trashinfo", std::string(100000, 'i'));
    fs::create_directory_symlink("/usr", trash / "files/link");
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    const TrashSummary all = summarizeTrashDirectories(trash, {}, later);
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(all.items, 3u);
    EXPECT_GE(all.bytes, 3u * 8192u);
    EXPECT_LT(all.bytes, 100000u);  // neither info/ nor what the link leads to
    // The largest items by name, a folder with everything below it: folder (16 KiB) before a (8 KiB).
    ASSERT_EQ(all.largest.size(), 3u);
    EXPECT_EQ(all.largest[0].name, "folder");
    EXPECT_GE(all.largest[0].bytes, 2u * 8192u);
    EXPECT_EQ(all.largest[1].name, "a");
    EXPECT_EQ(all.largest[2].name, "link");
    // Nothing to count: no trash at all.
    const TrashSummary none = summarizeTrashDirectories(trash / "missing", {}, later);
    EXPECT_EQ(none.items, 0u);
    EXPECT_TRUE(none.complete);
    // A deadline already past stops the count early and says so.
    for (int i = 0; i < 200; ++i) writeFile(trash / "files" / numberedName(i), "x");
    const TrashSummary cut = summarizeTrashDirectories(trash, {}, std::chrono::steady_clock::now());
    EXPECT_FALSE(cut.complete);
    EXPECT_LT(cut.items, 203u);
    EXPECT_LE(cut.largest.size(), LargestTrashItems);
    fs::remove_all(trash, ec);
}

// ---- the path of a scanned item, right before acting on it ---------------------------

TEST(ShellPathSinceScan, EveryFolderOnTheWayMustStillBeAFolder) {
    const fs::path base = Root / "since-scan";
    std::error_code ec;
    fs::remove_all(base, ec);
    const fs::path scanned = base / "scanned";
    const std::string odd = "bad\xff name";
    // The scanned root is reached through a link, as a user may type it.
    fs::create_directories(scanned / "sub" / odd);
    writeFile(scanned / "sub" / odd / "doc", "shown");
    fs::create_directories(base / "elsewhere" / odd);
    writeFile(base / "elsewhere" / odd / "doc", "elsewhere");
    fs::create_symlink(scanned, base / "root-link");
    const fs::path root = base / "root-link";
    const fs::path doc = root / "sub" / odd / "doc";
    const fs::path folder = root / "sub" / odd;

    EXPECT_TRUE(checkPathSinceScan(root, doc).ok);
    EXPECT_TRUE(checkPathSinceScan(root, folder, true).ok);
    EXPECT_TRUE(checkPathSinceScan(root, root, true).ok);
    EXPECT_TRUE(checkPathSinceScan(root.string() + "/", doc).ok);
    EXPECT_TRUE(checkPathSinceScan("/", scanned / "sub").ok);

    // Each way a folder on the path can stop being the scanned one, undone after.
    struct Case {
        const char* what;
        std::function<void()> change, undo;
        fs::path path;
        bool isFolder;
        fs::path changedFolder;  // empty: the check passes
    };
    auto swapForLink = [&](const fs::path& p, const fs::path& target) {
        return std::pair{std::function<void()>([p, target] {
                             fs::rename(p, p.string() + ".moved");
                             fs::create_symlink(target, p);
                         }),
                         std::function<void()>([p] {
                             fs::remove(p);
                             fs::rename(p.string() + ".moved", p);
                         })};
    };
    const auto [subToLink, subBack] = swapForLink(scanned / "sub", base / "elsewhere");
    const auto [oddToLink, oddBack] = swapForLink(scanned / "sub" / odd, base / "elsewhere" / odd);
    const std::vector<Case> cases = {
        {"folder swapped for a link", subToLink, subBack, doc, false, root / "sub"},
        {"item's folder swapped for a link", oddToLink, oddBack, doc, false, folder},
        {"a folder item swapped for a link", oddToLink, oddBack, folder, true, folder},
        {"a file item may be anything", oddToLink, oddBack, folder, false, {}},
        {"folder moved away", [&] { fs::rename(scanned / "sub", base / "sub.moved"); },
         [&] { fs::rename(base / "sub.moved", scanned / "sub"); }, doc, false, root / "sub"},
        {"folder replaced by a file",
         [&] {
             fs::rename(scanned / "sub", base / "sub.moved");
             writeFile(scanned / "sub", "f");
         },
         [&] {
             fs::remove(scanned / "sub");
             fs::rename(base / "sub.moved", scanned / "sub");
         },
         doc, false, root / "sub"},
        {"scanned root gone", [&] { fs::rename(scanned, base / "gone"); }, [&] { fs::rename(base / "gone", scanned); },
         doc, false, root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const ShellResult r = checkPathSinceScan(root, c.path, c.isFolder);
        c.undo();
        if (c.changedFolder.empty()) {
            EXPECT_TRUE(r.ok) << r.message;
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.refusal, ShellRefusal::ChangedSinceScan);
        EXPECT_EQ(r.subject.native(), c.changedFolder.native());
        EXPECT_NE(r.message.find(c.changedFolder.native()), std::string::npos) << r.message;
    }
    EXPECT_EQ(readFile(base / "elsewhere" / odd / "doc"), "elsewhere");
    EXPECT_TRUE(checkPathSinceScan(root, doc).ok);  // everything put back

    // A path that is not below the scanned root is refused, but not as a change.
    for (const fs::path& p : {base / "elsewhere", root / "sub/../../elsewhere", fs::path(root.string() + "x")}) {
        const ShellResult r = checkPathSinceScan(root, p);
        EXPECT_FALSE(r.ok) << p;
        EXPECT_EQ(r.refusal, ShellRefusal::NoRefusal) << p;
    }
    fs::remove_all(base, ec);
}
