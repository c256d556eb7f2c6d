// KMXTool top against the real service: plain lines into a file or pipe, and
// on a terminal a view that q or Ctrl-C leaves with the terminal as it was.
#include "tool_e2e_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <regex>
#include <sstream>

namespace {

using namespace tool_e2e;

// Three refreshes while channel 0 plays: twelve lines, channel 0's with the
// player's pid and samples going in and out, and the exit status 0.
TEST_F(ToolE2e, TopPrintsPlainLinesWhenStdoutIsNoTerminal)
{
    StartService(1);
    e2e::ChildProcess &player = ToolInBackground({"playwav", "0", WriteFile("noise.wav", 11025, 1, NoiseSamples(5 * 11025))});
    ASSERT_TRUE(WaitUntilRead(0, 4096));
    ToolRun run = Tool({"top", "3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::regex lineForm(R"(\d+\.\d{3} channel ([0-3]) (Idle|Paused|Playing|Stopping) fill (\d+)/2048 pid (-?\d+) in (\d+)/s out (\d+)/s( ducking 2,3| ducked)?)");
    const std::regex playing(R"(\d+\.\d{3} channel 0 Playing fill \d+/2048 pid )" + std::to_string(player.pid) +
                             R"( in [1-9]\d*/s out [1-9]\d*/s ducking 2,3)");
    std::istringstream lines(run.out);
    int count = 0, playingLines = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(std::regex_match(line, lineForm)) << line;
        if (std::regex_match(line, playing))
            ++playingLines;
    }
    EXPECT_EQ(count, 12) << run.out;
    EXPECT_GE(playingLines, 2) << run.out; // a write may fall between two looks
    e2e::SendSignal(player, SIGTERM);
    Finish(player);
}

// top on a terminal: forked onto a new pseudo-terminal as its controlling
// terminal, as on the console.
struct TerminalRun {
    int status = -1;
    std::string shown;
    termios after{};
};

TerminalRun RunTopOnATerminal(const char *leaveWith)
{
    TerminalRun run;
    int master = -1, terminal = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
        return run;
    termios before{};
    tcgetattr(terminal, &before);
    // A fork of its own: top needs the terminal as its controlling terminal
    // (a new session, TIOCSCTTY), which Spawn does not set up.
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(terminal, TIOCSCTTY, 0);
        dup2(terminal, 0);
        dup2(terminal, 1);
        dup2(terminal, 2);
        execl(KMX_TOOL_PATH, KMX_TOOL_PATH, "top", static_cast<char *>(nullptr));
        _exit(127);
    }
    bool sent = false;
    for (int waitedMs = 0; waitedMs < kTimeoutMs; waitedMs += 50) {
        pollfd shown{master, POLLIN, 0};
        if (poll(&shown, 1, 50) > 0) {
            char chunk[512];
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got > 0)
                run.shown.append(chunk, static_cast<size_t>(got));
        }
        // Two views drawn: the keyboard is taken, the key reaches top.
        if (!sent && run.shown.find("in/s") != std::string::npos &&
            run.shown.find("in/s") != run.shown.rfind("in/s")) {
            sent = write(master, leaveWith, 1) == 1;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.status = status;
            break;
        }
    }
    if (run.status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (pollfd rest{master, POLLIN, 0}; poll(&rest, 1, 0) > 0;) {
        char chunk[512];
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0)
            break;
        run.shown.append(chunk, static_cast<size_t>(got));
    }
    tcgetattr(terminal, &run.after);
    close(terminal);
    close(master);
    EXPECT_EQ(run.after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO)) << "the terminal was not put back";
    EXPECT_EQ(run.after.c_cc[VSUSP], before.c_cc[VSUSP]) << "Ctrl-Z was not put back";
    return run;
}

TEST_F(ToolE2e, TopOnATerminalLeavesOnQOrCtrlCAndPutsTheTerminalBack)
{
    StartService(1);
    for (const char *key : {"q", "\x03"}) {
        SCOPED_TRACE(key[0] == 'q' ? "q" : "Ctrl-C");
        TerminalRun run = RunTopOnATerminal(key);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        EXPECT_NE(run.shown.find("\033[?25l\033[H\033[2J\033[HKMXTool top: audio-manager, 11025 Hz, 1 channel"),
                  std::string::npos) << run.shown;
        EXPECT_NE(run.shown.find(" 3  Idle      ["), std::string::npos) << run.shown;
        EXPECT_TRUE(run.shown.ends_with("\033[?25h")) << run.shown;
    }
}

} // namespace
