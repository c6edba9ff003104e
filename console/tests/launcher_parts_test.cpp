// The launcher's parts that need no child: the "Calling" line, the child's path, and the relays
// over plain pipes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "calling_line.h"
#include "child_process.h"
#include "console_pipes.h"
#include "relay.h"

using namespace zpk;
using namespace zpk::console;

namespace {

// Each row is a command line and the exact text expected for it. The first row has no arguments,
// yet the two blanks after the program stay.
TEST(CallingLine, ShowsArgumentsButNoSecret) {
    const struct {
        std::vector<std::string> args;
        const char* shown;
    } cases[] = {
        {{}, "\"/p/Packager\"  "},
        {{"help"}, "\"/p/Packager\"  help"},
        {{"new", "my pkg.zpk", ""}, "\"/p/Packager\"  new \"my pkg.zpk\" \"\""},
        {{"encrypt", "t.zpk", "Secret"}, "\"/p/Packager\"  encrypt t.zpk ****"},
        {{"Decrypt", "Secret", "T.ZPK"}, "\"/p/Packager\"  Decrypt **** T.ZPK"},
        // A password may look like a package, a switch or a path with options.
        {{"encrypt", "t.zpk", "my.zpk"}, "\"/p/Packager\"  encrypt t.zpk ****"},
        {{"ENCRYPT", "t.zpk", "My.ZPK"}, "\"/p/Packager\"  ENCRYPT t.zpk ****"},
        {{"decrypt", "t.zpk", "-secret"}, "\"/p/Packager\"  decrypt t.zpk ****"},
        {{"decrypt", "t.zpk", "s.zpk?x"}, "\"/p/Packager\"  decrypt t.zpk ****"},
        {{"encrypt", "t.zpk", "a b"}, "\"/p/Packager\"  encrypt t.zpk ****"},
        {{"encrypt", "t.zpk", "x", "y.zpk"}, "\"/p/Packager\"  encrypt t.zpk **** ****"},
        {{"encrypt", "t.zpk?password=x", "s"}, "\"/p/Packager\"  encrypt t.zpk ****"},
        {{"encrypt", "-x", "t.zpk", "s"}, "\"/p/Packager\"  encrypt **** t.zpk ****"},
        {{"encrypt", "secret"}, "\"/p/Packager\"  encrypt ****"},
        {{"clear", "-Password=Secret", "t.zpk"}, "\"/p/Packager\"  clear -Password=**** t.zpk"},
        {{"verify", "t.zpk?password=Secret"}, "\"/p/Packager\"  verify t.zpk"},
        {{"add", "t.zpk", "a\"b"}, "\"/p/Packager\"  add t.zpk \"a\\\"b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatCallingLine("/p/Packager", c.args), c.shown);
    // One letter outside ASCII, two bytes in UTF-8, must come back as the same two bytes.
    EXPECT_EQ(ToAnsiString("\xC3\xA4"), "\xC3\xA4");
}

// Gives an empty list for a folder that cannot be opened too, so the caller first checks for three
// names before it expects none.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Once the child is gone the names go at once, while the ends stay open for the relays.
TEST(ConsolePipes, NamesGoBeforeTheEnds) {
    // An array, not a pointer to a literal: mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/zpk_console_pipes_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    {
        // The inner block ends the structure's life before the folder is removed below.
        ConsolePipes pipes;
        // The number only goes into the names; no process with that id is needed.
        ASSERT_TRUE(CreatePipes(folder, 4242, &pipes));
        EXPECT_EQ(FolderEntries(folder).size(), 3u);
        RemovePipeNames(&pipes);
        EXPECT_TRUE(FolderEntries(folder).empty());
        ASSERT_TRUE(pipes.out_hold.IsValid() && pipes.out_read.IsValid());
        // An unlinked FIFO works on while its ends are open. The write comes first because the
        // reading end is non-blocking and would fail on an empty FIFO.
        ASSERT_EQ(write(pipes.out_hold.Get(), "x", 1), 1);
        char c = 0;
        EXPECT_EQ(read(pipes.out_read.Get(), &c, 1), 1);
        EXPECT_EQ(c, 'x');
        ClosePipes(&pipes);
        EXPECT_FALSE(pipes.out_read.IsValid());
    }
    // rmdir refuses a folder that still has entries, so this also shows that no name was left.
    EXPECT_EQ(rmdir(folder.c_str()), 0);
}

TEST(ChildPath, IsTheLauncherNameWithoutItsConsoleTail) {
    const struct {
        const char* launcher;
        const char* child;  // null: none
    } cases[] = {
        {"/opt/zpk/PackagerConsole", "/opt/zpk/Packager"},
        {"/x/Console/ToolConsole", "/x/Console/Tool"},
        {"/opt/zpk/Console", nullptr},  // nothing would be left of the name
        {"/opt/zpk/Launcher", nullptr},
        {"/opt/Console/Launcher", nullptr},
    };
    // The tail has 7 characters and the last path component must be longer: "ToolConsole" has 11
    // and loses 7, while "Console" has just 7 and is refused. A folder named Console does not
    // count.
    for (const auto& c : cases) {
        std::string child;
        EXPECT_EQ(ChildPathFor(c.launcher, &child), c.child != nullptr) << c.launcher;
        if (c.child != nullptr) {
            EXPECT_EQ(child, c.child);
        }
    }
    std::string self;
    ASSERT_TRUE(GetOwnProgramPath(&self));
    // Ties the test to the name of its own executable; a renamed test program fails here.
    EXPECT_EQ(self.substr(self.rfind('/') + 1), "console_tests");
}

TEST(SuspendedChild, RunsOnlyWhenResumedAndReportsItsEnd) {
    SuspendedChild missing;
    // Refused by the access check before any fork, so there is no child to reap.
    EXPECT_FALSE(missing.Create("/nonexistent/Packager", {}));

    SuspendedChild child;
    ASSERT_TRUE(child.Create("/bin/sh", {"-c", "exit 7"}));
    ASSERT_TRUE(child.Resume());
    EXPECT_EQ(child.Wait(), 7);

    SuspendedChild killed;
    // In the shell "$$" is its own process id, so it ends itself by SIGTERM, signal 15, and Wait
    // gives 143.
    ASSERT_TRUE(killed.Create("/bin/sh", {"-c", "kill -TERM $$"}));
    ASSERT_TRUE(killed.Resume());
    EXPECT_EQ(killed.Wait(), 128 + 15);
}

// The relay between two plain pipes: bytes in, the same bytes out.
TEST(Relay, CopiesEveryByteAndEndsWithItsInput) {
    int in[2], out[2], stop[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(fcntl(in[0], F_SETFL, O_NONBLOCK), 0);
    // A Linux pipe holds 65536 bytes by default, so writer, relay and reader must run at the same
    // time; one after another they would block.
    std::string data(200000, '\0');  // more than a pipe holds, NULs included
    // The values run through all 256 bytes before they repeat, so most lost or shifted pieces show
    // in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::thread relay(StdoutRelayThread, in[0], out[1], stop[0]);
    std::thread writer([&] {
        EXPECT_TRUE(WriteAll(in[1], data.data(), data.size()));
        close(in[1]);
    });
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    writer.join();
    relay.join();  // ends at the end of its input
    // The relay does not own its output descriptor. Until it is closed here the reader would wait
    // for more.
    close(out[1]);
    reader.join();
    EXPECT_EQ(got, data);
    for (int fd : {in[0], out[0], stop[0], stop[1]}) close(fd);
}

TEST(Relay, InputRelayClosesItsEndAtTheEndOfInputAndStopsWhenAsked) {
    int in[2], out[2], stop[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(stop), 0);
    // Three bytes fit in the pipe, so the relay can run on this thread with nobody reading yet.
    ASSERT_EQ(write(in[1], "abc", 3), 3);
    close(in[1]);
    StdinRelayThread(in[0], UniqueFd(out[1]), stop[0]);
    char buf[8];
    EXPECT_EQ(read(out[0], buf, sizeof buf), 3);
    EXPECT_EQ(read(out[0], buf, sizeof buf), 0) << "its end was closed";
    close(in[0]);
    close(out[0]);

    // Waiting for input that never comes, it stops when the stop pipe closes.
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    std::thread relay(StdinRelayThread, in[0], UniqueFd(out[1]), stop[0]);
    // Closing the writing end makes the other end report a hang-up, the way ~RelayThreads stops
    // its relays.
    close(stop[1]);
    relay.join();
    // out[1] is not in the list because the relay's UniqueFd owned it and closed it.
    for (int fd : {in[0], in[1], out[0], stop[0]}) close(fd);
}

}  // namespace
