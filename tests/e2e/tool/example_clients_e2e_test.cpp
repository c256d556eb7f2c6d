// The example clients, written from kmx.h alone, against the real service:
// examples/tone.c and examples/tone.py (ctypes) play, are stopped by another
// process, and end on SIGINT even while their write waits on a paused
// channel, each time leaving the channel Idle.
#include "tool_e2e_fixture.h"

#include <signal.h>

#include <string>

namespace {

using namespace tool_e2e;

struct Client {
    const char *name;
    std::string command; // run with /bin/sh -c, then the arguments
    std::string says;    // what its lines begin with
};

const Client kClients[] = {
    {"C", std::string("exec '") + KMX_EXAMPLE_TONE_C + "'", "kmx_tone: "},
#if KMX_EXAMPLE_PYTHON
    {"Python", std::string("KMX_LIBRARY='") + KMX_LIBRARY_PATH + "' exec python3 '" + KMX_EXAMPLE_TONE_PY + "'",
     "tone.py: "},
#endif
};

TEST_F(ToolE2e, ExampleClientsPlayStopAndEnd)
{
    StartService(2);
    for (const Client &client : kClients) {
        SCOPED_TRACE(client.name);
        // To the end: 0.5 s at 44.1 kHz is 5512 or 5513 samples of the area's 11025 Hz.
        const uint32_t before = WriteTotal(1);
        ToolRun played = Finish(ShellInBackground(client.command + " 1 0.5 440"));
        EXPECT_EQ(played.status, 0) << played.err;
        EXPECT_EQ(played.out, client.says + "played 0.50 s of 440 Hz into channel 1\n");
        EXPECT_NEAR(static_cast<double>(WriteTotal(1) - before), 5512.5, 1.5);
        EXPECT_EQ(Status(1), Idle);

        // Stopped by another process: the client ends early and well.
        e2e::ChildProcess &stopped = ShellInBackground(client.command + " 2 20 440");
        const uint32_t readBefore = ReadTotal(2);
        ASSERT_TRUE(WaitUntilRead(2, readBefore + 4096));
        EXPECT_EQ(Tool({"stop", "2"}).status, 0);
        ToolRun run = Finish(stopped);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with(client.says + "played ")) << run.out;
        EXPECT_EQ(run.out.find(" 20.00 s"), std::string::npos) << run.out;
        EXPECT_EQ(Status(2), Idle);

        // SIGINT while the write waits on a paused, full channel.
        e2e::ChildProcess &paused = ShellInBackground(client.command + " 3 20 440");
        ASSERT_TRUE(WaitUntilRead(3, ReadTotal(3) + 4096));
        ASSERT_EQ(Tool({"pause", "3"}).status, 0);
        ASSERT_TRUE(e2e::WaitUntil([&] { return LoadSampleCount(Record(3)) >= kChannelCapacity - 1024; }, kTimeoutMs));
        e2e::SendSignal(paused, SIGINT);
        run = Finish(paused, 5000); // a write that nothing released would outlast this
        EXPECT_EQ(run.status, 130) << run.out << run.err;
        EXPECT_TRUE(run.out.starts_with(client.says + "ended by signal 2 after ")) << run.out;
        EXPECT_EQ(Status(3), Idle);
    }
}

} // namespace
