/*
 * Runs real programs and shell scripts through run_child_process and ChildProcess and checks how
 * they end and what they inherit. Since a child's output goes to /dev/null by default, the scripts
 * report through files in a TempDir, which the test reads once the child has ended. The tests of
 * killing probe the process id afterwards with signal 0, which sends nothing and fails with ESRCH
 * once the process is gone and reaped.
 */
#include "util/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "support/test_app.h"
#include "support/video_fixtures.h"

namespace quill {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_script;

// For children that should end by themselves; long enough that a slow machine does not turn a pass
// into a timeout.
constexpr std::chrono::seconds kGenerous{60};

TEST(ChildProcess, ReportsTheExitCodeOfAProgramThatEnds) {
    ChildResult result = run_child_process("sh", {"sh", "-c", "exit 3"}, kGenerous);
    EXPECT_EQ(result.outcome, ChildOutcome::exited);
    EXPECT_EQ(result.exit_code, 3);
}

TEST(ChildProcess, AProgramThatCannotStartIsReportedWithASentence) {
    // An absolute path, a bare name that needs a search, and an empty name each have to fail with
    // a message.
    for (const std::string program : {"/nonexistent/quillhaven-program", "quillhaven-no-such-program", ""}) {
        ChildResult result = run_child_process(program, {program}, kGenerous);
        EXPECT_EQ(result.outcome, ChildOutcome::not_started) << program;
        EXPECT_FALSE(result.error.empty()) << program;
    }
}

TEST(ChildProcess, PassesArgumentsUnchangedAndWithoutAShell) {
    TempDir folder;
    // The loop also prints the first argument, so the record begins with its own path. The
    // brackets show where each argument starts and ends: a split "two words" would give two lines.
    const auto script = write_script(folder.path() / "echo.sh", "for a; do echo \"[$a]\"; done > \"$1\"");
    const auto record = folder.path() / "args.txt";
    ChildResult result = run_child_process(
        script.string(), {script.string(), record.string(), "two words", "$HOME", "*", ";"}, kGenerous);
    ASSERT_EQ(result.outcome, ChildOutcome::exited);
    EXPECT_EQ(read_file(record), "[" + record.string() + "]\n[two words]\n[$HOME]\n[*]\n[;]\n");
}

TEST(ChildProcess, KillsAndReapsAChildThatRunsPastTheLimit) {
    TempDir folder;
    const auto pid_file = folder.path() / "pid";
    // exec replaces the shell without a new process, so the id written from $$ is also that of the
    // sleep that gets killed.
    const auto script =
        write_script(folder.path() / "forever.sh", "echo $$ > \"" + pid_file.string() + "\"\nexec sleep 300");
    ChildResult result = run_child_process(script.string(), {script.string()}, std::chrono::milliseconds(300));
    EXPECT_EQ(result.outcome, ChildOutcome::timed_out);
    // The script must have written its id within the 300 ms limit; an empty file would make stoi
    // throw.
    const pid_t pid = std::stoi(read_file(pid_file));
    // A child that was killed but not reaped would still answer as a zombie.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, DestroyingARunningChildKillsAndReapsIt) {
    std::string error;
    pid_t pid = -1;
    {
        auto child = ChildProcess::start("sleep", {"sleep", "300"}, &error);
        ASSERT_TRUE(child.has_value()) << error;
        pid = child->pid();
        // An empty result means that the child still runs, so the destructor at the end of this
        // block meets a live process.
        EXPECT_FALSE(child->wait_for(std::chrono::milliseconds(10)).has_value());
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, GetsDevNullForItsStandardStreamsAndNoOtherDescriptor) {
    TempDir folder;
    const int open_descriptor = ::open(folder.path().c_str(), O_RDONLY);  // deliberately inheritable
    // Descriptors 0 to 2 are the standard streams, which the child has in any case, so a number
    // among them would prove nothing.
    ASSERT_GE(open_descriptor, 3);
    const auto record = folder.path() / "streams.txt";
    // Inside $(...) the shell's $$ still names the script itself, so the links read are those of
    // the script and not of the subshell.
    const auto script = write_script(folder.path() / "streams.sh",
                                     "echo $(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) "
                                     "$(readlink /proc/$$/fd/2) > \"$1\"\n"
                                     "if [ -e /proc/$$/fd/" +
                                         std::to_string(open_descriptor) + " ]; then echo inherited >> \"$1\"; fi");
    ChildResult result = run_child_process(script.string(), {script.string(), record.string()}, kGenerous);
    ::close(open_descriptor);
    ASSERT_EQ(result.outcome, ChildOutcome::exited);
    EXPECT_EQ(read_file(record), "/dev/null /dev/null /dev/null\n");
}

}  // namespace
TEST(ChildProcess, CanBeGivenAMemoryBoundAndAnOutput) {
    TempDir folder;
    const std::filesystem::path out = folder.path() / "out.txt";
    // O_CLOEXEC closes this descriptor at exec, so the child can write to the file only through
    // the output set up for it.
    const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(output, 0);
    ChildSetup setup;
    setup.output = output;
    // 256 MiB is 268435456 bytes; ulimit -v counts in units of 1024 bytes and so prints 262144.
    setup.address_space = std::uint64_t{256} << 20;
    const ChildResult result =
        run_child_process("sh", {"sh", "-c", "sleep 0.2; ulimit -v"}, std::chrono::seconds(10), setup);
    ::close(output);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(out), "262144\n");  // kilobytes
}

}  // namespace quill
