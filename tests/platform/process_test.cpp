/*
 * Tests for the process layer: splitting Windows-style command lines, mapping known Windows
 * program names and URLs to POSIX argv, and starting children with working directories and drive
 * letters. They also check that start failures set the platform error codes and that waits,
 * time-outs, exit codes and inherited descriptors behave as the callers expect. Children write
 * files under the fixture's root directory, and the tests read those files back to see what ran
 * and where. The /proc helpers show whether a child is still in the process table, so the tests
 * can prove that children are reaped rather than left as zombies.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/paths.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;
using kvpxtest::ReadFile;
using Args = std::vector<std::string>;

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// 'R', 'S', 'Z', ... for a live pid; 0 when the pid is gone (reaped).
char ProcState(pid_t pid) {
    // The stat line reads "pid (comm) state ...", and comm may itself hold ')' or blanks, so the
    // last ')' is used. The state letter sits two characters after it: in "42 (sh) S 1" close is 6
    // and stat[8] is 'S'.
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    // Text with no ')', or ending too soon after it, gives 0, and callers read 0 as gone.
    if (close == std::string::npos || close + 2 >= stat.size()) return 0;
    return stat[close + 2];
}

// Polls (real time, bounded) until the pid has gone from the process table.
bool GoneWithin(pid_t pid, int ms) {
    // Polls every 10 ms in real time, not on any fake clock: 60000 ms gives 6000 polls plus the
    // final check below.
    for (int i = 0; i < ms / 10; ++i) {
        if (ProcState(pid) == 0) return true;
        Pause(10);
    }
    return ProcState(pid) == 0;
}

// Backslashes stay literal unless they come before a quote, as in a\\b. Before a quote, each pair
// gives one backslash, and an odd one left over makes the quote literal. A "" pair inside quotes
// gives one literal quote. Empty or blank lines give no arguments at all.
TEST(CommandLines, SplitFollowsThePlatformQuotingRules) {
    struct Case {
        const char* line;
        Args args;
    };
    const Case cases[] = {
        {R"(prog "abc" d e)", {"prog", "abc", "d", "e"}},
        {R"(prog a\\b d"e f"g h)", {"prog", R"(a\\b)", "de fg", "h"}},
        {R"(prog a\\\"b c d)", {"prog", R"(a\"b)", "c", "d"}},
        {R"(prog a\\\\"b c" d e)", {"prog", R"(a\\b c)", "d", "e"}},
        {R"(prog a"b"" c d)", {"prog", R"(ab" c d)"}},
        {R"(prog "ab\"c" "\\" d)", {"prog", R"(ab"c)", R"(\)", "d"}},
        {R"(prog "" x)", {"prog", "", "x"}},
        {"  prog\t a   b  ", {"prog", "a", "b"}},
        {R"(prog C:\dir\file.txt)", {"prog", R"(C:\dir\file.txt)"}},
        {R"("C:\Program Files\x.exe" \\server\share)", {R"(C:\Program Files\x.exe)", R"(\\server\share)"}},
        {R"(C:\bin\"odd name"\p.exe a)", {R"(C:\bin\odd name\p.exe)", "a"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << c.line;
}

TEST_F(HostTest, InterpreterTableMapsTheProgramsTheSystemStartsByName) {
    // The VBScript host setting applies to the CScript cases below. VISUAL holds a blank, so it
    // must be split into the editor's own words.
    platform::SetHostSetting("vbscript_host", "/usr/local/bin/vbs-host");
    setenv("VISUAL", "myeditor -w", 1);
    struct Case {
        const char* line;
        Args argv;
    };
    // After CMD /c, the rest becomes one sh -c string with only its outer quotes dropped, so inner
    // quotes survive. Drive letters are stripped and backslashes become slashes. CScript options
    // such as /nologo and //NoLogo are dropped. URL schemes match in any case.
    const Case cases[] = {
        {R"(CMD /c "echo hi")", {"/bin/sh", "-c", "echo hi"}},
        {R"(cmd.exe /C echo "a b" > out)", {"/bin/sh", "-c", R"(echo "a b" > out)"}},
        {R"(Cmd /c "printf '%s' "x"" | tee f)", {"/bin/sh", "-c", R"(printf '%s' "x" | tee f)"}},
        {R"(CMD /c "unterminated)", {"/bin/sh", "-c", "unterminated"}},
        {R"(C:\WINDOWS\system32\cmd.exe /c dir)", {"/bin/sh", "-c", "dir"}},
        {R"(CScript "C:\scripts\run.vbs arg")", {"/usr/local/bin/vbs-host", "/scripts/run.vbs arg"}},
        {R"(CScript /nologo "C:\k\12.vbs" x)", {"/usr/local/bin/vbs-host", "/k/12.vbs", "x"}},
        {R"(cscript.exe //NoLogo a.vbs)", {"/usr/local/bin/vbs-host", "a.vbs"}},
        {R"(Notepad.exe C:\data\AlertLog.txt)", {"myeditor", "-w", "/data/AlertLog.txt"}},
        {"http://localhost:8080", {"xdg-open", "http://localhost:8080"}},
        {"HTTPS://fs2:81/index.htm", {"xdg-open", "HTTPS://fs2:81/index.htm"}},
        {R"(/bin/echo "a b" c)", {"/bin/echo", "a b", "c"}},
    };
    for (const Case& c : cases) {
        Args argv;
        uint32_t error = 99;
        ASSERT_TRUE(platform::ResolveCommandLine(c.line, argv, error)) << c.line;
        EXPECT_EQ(argv, c.argv) << c.line;
    }
    // With VISUAL unset, Notepad falls back to xdg-open on the file.
    unsetenv("VISUAL");
    Args argv;
    uint32_t error = 0;
    ASSERT_TRUE(platform::ResolveCommandLine("notepad x.txt", argv, error));
    EXPECT_EQ(argv, (Args{"xdg-open", "x.txt"}));
}

TEST_F(HostTest, QuotedExecutableNameWithBlanksKeepsItsQuotes) {
    // The blank in the directory name checks that the quotes around the program reach sh, so it
    // stays one word.
    std::string dir = root / "my tools";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string prog = dir + "/run";
    // The script writes next to itself, so the out file proves the quoted path really ran.
    ASSERT_TRUE(kvpxtest::WriteFile(prog, "#!/bin/sh\necho ran > \"$(dirname \"$0\")/out\"\n"));
    ASSERT_EQ(chmod(prog.c_str(), 0700), 0);
    std::string line = "CMD /c \"" + prog + "\"";
    Args argv;
    uint32_t error = 0;
    ASSERT_TRUE(platform::ResolveCommandLine(line, argv, error));
    EXPECT_EQ(argv, (Args{"/bin/sh", "-c", "\"" + prog + "\""}));
    auto p = platform::StartProcess(line);
    ASSERT_TRUE(p);
    p->Wait(platform::kInfinite);
    EXPECT_EQ(ReadFile(dir + "/out"), "ran\n");
}

TEST_F(HostTest, StartFailuresGiveThePlatformsCodes) {
    struct Case {
        const char* line;
        std::string workingDirectory;
        uint32_t error;
    };
    const Case cases[] = {
        {"no-such-program-kvpx arg", "", platform::kErrorFileNotFound},
        {"/no/such/dir/prog", "", platform::kErrorFileNotFound},
        {"CScript /nologo x.vbs", "", platform::kErrorFileNotFound},  // no VBScript host configured
        {"CScript x.vbs", "", platform::kErrorFileNotFound},
        {"CMD /k dir", "", platform::kErrorFileNotFound},  // not in the table: there is no program CMD
        {"/tmp", "", platform::kErrorAccessDenied},        // a directory cannot be run
        {"", "", platform::kErrorInvalidParameter},
        {"CMD /c true", root / "missing", platform::kErrorDirectory},
        {"CMD /c true", "/etc/hostname", platform::kErrorDirectory},
    };
    for (const Case& c : cases) {
        // Clearing the error first keeps a code left by the previous case from passing this one.
        platform::SetLastError(0);
        EXPECT_EQ(platform::StartProcess(c.line, c.workingDirectory), nullptr) << c.line;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.line;
    }
    // A configured host that does not exist still fails as file-not-found.
    platform::SetHostSetting("vbscript_host", root / "missing-host");
    EXPECT_EQ(platform::StartProcess("CScript x.vbs"), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

TEST_F(HostTest, ConfiguredVbscriptHostRunsTheScript) {
    // With /bin/sh as the host, the .vbs runs as a shell script; $1 being "two words" shows the
    // quoted argument stayed one word.
    platform::SetHostSetting("vbscript_host", "/bin/sh");
    ASSERT_TRUE(kvpxtest::WriteFile(root / "s.vbs", "echo \"$1\" > \"$(dirname \"$0\")/ran\"\n"));
    auto p = platform::StartProcess("CScript /nologo \"" + (root / "s.vbs") + "\" \"two words\"");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(ReadFile(root / "ran"), "two words\n");
}

TEST_F(HostTest, NotepadOpensTheFileInVisual) {
    // touch as the editor creates the file, so its existence proves the Windows path was
    // translated and passed on.
    setenv("VISUAL", "/usr/bin/touch", 1);
    auto p = platform::StartProcess("Notepad.exe " + (root / "AlertLog.txt"));
    ASSERT_TRUE(p);
    p->Wait(platform::kInfinite);
    EXPECT_EQ(p->ExitCode(), 0u);
    EXPECT_EQ(access((root / "AlertLog.txt").c_str(), F_OK), 0);
}

TEST_F(HostTest, WindowsFormProgramsAndDirectoriesGoThroughTheDriveMap) {
    ASSERT_TRUE(platform::MapDrive("T:", root.path()));
    ASSERT_TRUE(kvpxtest::WriteFile(root / "tool.sh", "#!/bin/sh\npwd > where\n"));
    ASSERT_EQ(chmod((root / "tool.sh").c_str(), 0755), 0);
    auto p = platform::StartProcess("T:\\tool.sh", "T:\\");
    ASSERT_TRUE(p) << platform::GetLastError();
    p->Wait(platform::kInfinite);
    EXPECT_EQ(ReadFile(root / "where"), root.path() + "\n");
    EXPECT_EQ(platform::StartProcess("Q:\\tool.sh"), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
    EXPECT_EQ(platform::StartProcess("/bin/true", "Q:\\"), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDirectory);
}

TEST_F(HostTest, ExitCodeWorkingDirectoryAndSignals) {
    auto p = platform::StartProcess("CMD /c \"pwd > where; exit 3\"", root.path());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(p->ExitCode(), 3u);
    EXPECT_EQ(ReadFile(root / "where"), root.path() + "\n");

    // $$ is the shell itself, so it dies by SIGTERM, reported shell-style as 128 plus the signal.
    auto killed = platform::StartProcess("CMD /c \"kill -TERM $$\"");
    ASSERT_TRUE(killed);
    killed->Wait(platform::kInfinite);
    EXPECT_EQ(killed->ExitCode(), 128u + SIGTERM);
}

TEST_F(HostTest, CommandThatTimesOutKeepsRunningAndIsReapedLater) {
    // The fake clock makes each 120-second wait return a time-out at once, while the children run
    // in real time.
    platform::ScopedFakeClock clock;  // the 120-second time-out passes at once
    std::string marker = root / "finished";
    std::string release = root / "release";
    // The command runs until the test lets it end, however slow the machine: the time-out comes first.
    std::string line =
        "CMD /c \"until [ -e '" + release + "' ]; do sleep 0.1; done; echo done > '" + marker + "'; exit 5\"";
    auto dropped = platform::StartProcess(line);
    auto kept = platform::StartProcess(line);
    ASSERT_TRUE(dropped && kept);
    pid_t droppedPid = dropped->Pid();
    EXPECT_EQ(dropped->Wait(120000), platform::kWaitTimeout);
    EXPECT_EQ(kept->Wait(120000), platform::kWaitTimeout);
    EXPECT_EQ(kept->ExitCode(), platform::kStillActive);
    char state = ProcState(droppedPid);
    // A time-out must leave the child running: not gone and not a zombie.
    EXPECT_TRUE(state != 0 && state != 'Z') << "the child was not killed by the time-out: " << state;
    // Releasing the last handle without a Wait must still get the child reaped once it exits,
    // which GoneWithin checks below.
    dropped.reset();  // nobody will ever wait on it
    ASSERT_TRUE(kvpxtest::WriteFile(release, ""));
    EXPECT_TRUE(GoneWithin(droppedPid, 60000)) << "a zombie was left: " << ProcState(droppedPid);
    EXPECT_EQ(ReadFile(marker), "done\n");
    // The other caller waits later and still learns the exit code.
    EXPECT_EQ(kept->Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(kept->ExitCode(), 5u);
    EXPECT_TRUE(GoneWithin(kept->Pid(), 60000));
}

TEST_F(HostTest, StopEventEndsTheWaitForACommandAtOnce) {
    platform::ScopedFakeClock clock;
    // With auto-advance off, the 120-second wait cannot end by time-out, so only the stop event
    // can end it.
    clock->SetAutoAdvance(false);
    platform::Event stop(platform::Event::kManualReset);
    // exec: the signal below must reach the sleeping program itself, or it would outlive the test.
    auto p = platform::StartProcess("CMD /c \"exec sleep 30\"");
    ASSERT_TRUE(p);
    std::atomic<uint32_t> result{12345};
    std::thread waiter([&] { result = platform::WaitForAny({&stop, p.get()}, 120000); });
    // After 50 ms of real time the sentinel must remain, proving WaitForAny is still blocked.
    Pause(50);
    EXPECT_EQ(result.load(), 12345u);
    stop.Set();
    waiter.join();
    // 0 is the index of stop in the list passed to WaitForAny.
    EXPECT_EQ(result.load(), 0u);
    EXPECT_FALSE(p->Ended());
    // Thanks to exec, SIGKILL reaches sleep itself, so the child ends and Wait returns with 128
    // plus 9.
    kill(p->Pid(), SIGKILL);
    EXPECT_EQ(p->Wait(platform::kInfinite), platform::kWaitObject0);
    EXPECT_EQ(p->ExitCode(), 128u + SIGKILL);
}

TEST_F(HostTest, ChildInheritsNoDescriptorButTheStandardThree) {
    // Descriptors opened without close-on-exec, as a library might.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Descriptor 77 and both pipe ends stay open without close-on-exec, yet none may show up in
    // the child.
    ASSERT_EQ(dup2(fd, 77), 77);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::string out = root / "fds";
    auto p = platform::StartProcess("CMD /c ls /proc/self/fd > '" + out + "'");
    ASSERT_TRUE(p);
    p->Wait(platform::kInfinite);
    EXPECT_EQ(p->ExitCode(), 0u);
    std::set<std::string> seen;
    std::istringstream lines(ReadFile(out));
    for (std::string l; std::getline(lines, l);) seen.insert(l);
    // 3 is the directory that ls itself opens to list.
    EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2", "3"}));
    // Closing these keeps the descriptors from leaking into later tests in the same process.
    close(fd);
    close(77);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace
