// Fixtures for the tests of scripting the bench: cards of the test's own on the manual clock,
// and shared cards in a runtime folder of the test's own, whose file a test may write behind
// the library's back as a stray program could.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board/FifoWord.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/CardState.h"
#include "vorlix/sim.h"

extern "C" char **environ;

namespace scripting_test {

namespace sim = vorlix::sim;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program run with its standard output and error on pipes, in this process's environment
// with `env` ("NAME=VALUE") added (or, for "NAME", taken out).
class Process {
public:
    Process(const std::string &path, const std::vector<std::string> &args,
            const std::vector<std::string> &env = {})
    {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> strings = {path};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : strings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string &change : env) {
                const std::string name = change.substr(0, change.find('='));
                replaced = replaced || entry.rfind(name + "=", 0) == 0;
            }
            if (!replaced)
                environment.push_back(entry);
        }
        for (const std::string &change : env)
            if (change.find('=') != std::string::npos)
                environment.push_back(change);
        std::vector<char *> envp;
        for (std::string &e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Process()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    // The next line of its standard output, waiting for it at most `timeout`; nullopt at the
    // end of its output or when the time ran out.
    std::optional<std::string> line(std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const size_t eol = pending_.find('\n'); eol != std::string::npos) {
                std::string text = pending_.substr(0, eol);
                pending_.erase(0, eol + 1);
                return text;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
    // Waits for the end; its exit status, and everything it wrote that was not read yet.
    int finish()
    {
        out = pending_ + drain(out_);
        err = drain(err_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void signal(int number) { kill(pid_, number); }
    void closeOutput()
    {
        close(out_);
        out_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

    std::string out;
    std::string err;

private:
    static std::string drain(int fd)
    {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;
};

// Private cards on the manual clock, the trace read from where the test began.
class PrivateCards : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::Reset();
        sim::UseManualClock(true);
        sim::TraceCalls(true);
        start_ = sim::TraceEnd();
    }
    void TearDown() override { sim::Reset(); }

    // The calls since the test began; none may be lost.
    std::vector<sim::TracedCall> Calls()
    {
        const sim::TraceRead read = sim::TraceSince(start_, sim::TraceCapacity);
        EXPECT_EQ(read.lost, 0u);
        return read.calls;
    }
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (const sim::TracedCall &c : Calls())
            texts.push_back(c.Text());
        return texts;
    }
    // Boards with this FIFO (capacity, threshold), power-up state.
    static void Boards(uint32_t capacity, uint32_t threshold, size_t count = 2)
    {
        std::vector<sim::BoardSetup> boards(count);
        for (size_t i = 0; i < count; ++i) {
            boards[i].name = "Simulated card " + std::to_string(i);
            boards[i].fifoCapacity = capacity;
            boards[i].irqThreshold = threshold;
        }
        sim::SetBoards(boards);
    }

    uint64_t start_ = 0;
};

// The user's shared cards, in a runtime folder of the test's own; the file mapped a second
// time for writing behind the library's back.
class SharedCards : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string folder = (fs::temp_directory_path() / "scripting-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        folder_ = folder;
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        unsetenv("VORLIX_SIM");
        ASSERT_TRUE(sim::AttachCards(sim::Attach::Create).shared);
        sim::TraceCalls(true);
        const int fd = open((folder_ / "vorlix-sim").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        base_ = mmap(nullptr, vorlix::FileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        ASSERT_NE(base_, MAP_FAILED);
    }
    void TearDown() override
    {
        if (base_ != nullptr && base_ != MAP_FAILED)
            munmap(base_, vorlix::FileBytes);
        sim::UsePrivateCards();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The trace ring as every program maps it.
    vorlix::TraceRing &Ring()
    {
        return *reinterpret_cast<vorlix::TraceRing *>(static_cast<unsigned char *>(base_) +
                                                      vorlix::TraceBase);
    }

    fs::path folder_;
    void *base_ = nullptr;
};

} // namespace scripting_test
