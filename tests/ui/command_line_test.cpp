// The command line: parsing as a pure function, and the program itself
// answering --help, --version and a wrong option without a display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "build_config.h"

extern char** environ;

using namespace dunmere;
using Action = CommandLine::Action;

namespace {

struct ParseCase {
    std::vector<std::string> args;
    Action action;
    std::string startPath;  // bytes
};

TEST(CommandLineParse, OptionsAndStartPath) {
    const ParseCase cases[] = {
        {{}, Action::Run, ""},
        {{"/srv/data"}, Action::Run, "/srv/data"},
        {{"/srv/data", "/usr"}, Action::Run, "/srv/data"},          // later arguments are ignored
        {{"", "/usr"}, Action::Run, ""},                             // an empty first argument: no scan
        {{"-"}, Action::Run, "-"},                                   // a lone dash is a name
        {{"--", "-x"}, Action::Run, "-x"},                           // "--" ends the options
        {{"--", "--help"}, Action::Run, "--help"},
        {{"/srv", "--", "--bogus"}, Action::Run, "/srv"},
        {{"--", "--", "x"}, Action::Run, "--"},
        {{"bad\xff\xfe name"}, Action::Run, "bad\xff\xfe name"},  // not UTF-8: kept byte for byte
        {{"--help"}, Action::Help, ""},
        {{"-h"}, Action::Help, ""},
        {{"/srv", "--help"}, Action::Help, ""},                      // options also after the folder
        {{"--version"}, Action::Version, ""},
        {{"--version", "--bogus"}, Action::Version, ""},             // the first answer wins
        {{"-x"}, Action::Error, ""},
        {{"--bogus", "--help"}, Action::Error, ""},
        {{"--help=yes"}, Action::Error, ""},
        {{"-hV"}, Action::Error, ""},
        {{"---"}, Action::Error, ""},
    };
    for (const ParseCase& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const CommandLine cl = parseCommandLine(c.args, "/home/me");
        EXPECT_EQ(cl.action, c.action);
        EXPECT_EQ(cl.startPath.native(), c.startPath);
        EXPECT_EQ(cl.error.empty(), c.action != Action::Error);
    }
    EXPECT_EQ(parseCommandLine({"--bogus"}, nullptr).error, "unknown option '--bogus'");
}

TEST(CommandLineParse, TildeStandsForHome) {
    struct Case {
        std::string arg;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"~", "/home/me", "/home/me"},
        {"~/", "/home/me", "/home/me/"},
        {"~/Music/a b", "/home/me", "/home/me/Music/a b"},
        {"~/x", "/home/me/", "/home/me/x"},  // no doubled slash
        {"~/x", "/", "/x"},
        {"~/\xff", "/home/\xfe", "/home/\xfe/\xff"},
        {"~user/x", "/home/me", "~user/x"},  // other users' homes are not looked up
        {"~x", "/home/me", "~x"},
        {"a/~/b", "/home/me", "a/~/b"},
        {"./~", "/home/me", "./~"},
        {"~", nullptr, "~"},  // no HOME: taken literally
        {"~/x", "", "~/x"},
        {"~/x", "me", "~/x"},  // a relative HOME names no folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(expandHome(c.arg, c.home), c.expected);
        EXPECT_EQ(parseCommandLine({c.arg}, c.home).startPath.native(), c.expected);
    }
    // After "--" too: the shell would have expanded it there as well.
    EXPECT_EQ(parseCommandLine({"--", "~"}, "/home/me").startPath.native(), "/home/me");
}

TEST(CommandLineParse, TextsNameTheOptionsAndVersion) {
    EXPECT_EQ(versionText(), "Dunmere " DUNMERE_VERSION "\n");
    const std::string usage = usageText();
    for (const char* option : {"--help", "--version", "--", "FOLDER", "scan file", "GUFI index", "history", "--compare"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_EQ(usage.back(), '\n');
}

// ---- the program itself -------------------------------------------------------

std::filesystem::path programPath() {
#ifdef DUNMERE_PROGRAM_PATH
    return DUNMERE_PROGRAM_PATH;
#else
    // The program is built next to the tests.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "dunmere";
#endif
}

struct Outcome {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out, err;
};

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program with no display in its environment; stdoutFile replaces
// the captured standard output when given.
Outcome runProgram(const std::vector<std::string>& args, const char* stdoutFile = nullptr) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("dunmere_cli_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string outPath = stdoutFile ? stdoutFile : (dir / "out").string();
    const std::string errPath = (dir / "err").string();

    std::vector<std::string> argStore{programPath().string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=")) continue;
        envp.push_back(*e);
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome run;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": error " << rc;
        return run;
    }
    // A program that waited for a display would hang the test run; stop it.
    int status = 0;
    for (int i = 0; i < 600 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end";
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (!stdoutFile) run.out = readFile(outPath);
    run.err = readFile(errPath);
    std::filesystem::remove_all(dir);
    return run;
}

TEST(CommandLineProgram, AnswersWithoutADisplay) {
    const Outcome version = runProgram({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Dunmere " DUNMERE_VERSION "\n");
    EXPECT_EQ(version.err, "");

    for (const char* help : {"--help", "-h"}) {
        const Outcome run = runProgram({"/nonexistent", help});
        EXPECT_EQ(run.status, 0) << help;
        EXPECT_EQ(run.out, usageText()) << help;
        EXPECT_EQ(run.err, "") << help;
    }
}

TEST(CommandLineProgram, UnknownOptionExitsWithUsageError) {
    const Outcome run = runProgram({"--bogus", "--help"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "dunmere: unknown option '--bogus'\n" + usageText());
}

TEST(CommandLineProgram, FailedWriteIsNotSuccess) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(runProgram({"--version"}, "/dev/full").status, 1);
}

}  // namespace
