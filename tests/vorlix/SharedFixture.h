// The shared cards in tests: a runtime folder of the test's own, other processes (the
// card_tool program), and a way to write into the shared file behind the library's back, as a
// stray program could.
#pragma once

#include "SimFixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorlix/CardState.h"

extern char **environ;

namespace vorlix_test {

namespace fs = std::filesystem;

// A card_tool process, its standard output on a pipe.
class Tool {
public:
    explicit Tool(std::vector<std::string> args)
    {
        int out[2];
        if (pipe(out) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), CARD_TOOL);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, CARD_TOOL, &actions, nullptr, argv.data(), environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = fdopen(out[0], "r");
    }
    ~Tool()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        fclose(out_);
    }
    // The next line it prints ("" at its end).
    std::string line()
    {
        char buffer[256] = {};
        if (std::fgets(buffer, sizeof buffer, out_) == nullptr)
            return {};
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    // Its exit status.
    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill9()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    FILE *out_ = nullptr;
};

// A runtime folder of the test's own, with the environment pointing at it.
class SharedCards : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/vorlix-shared-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/vorlix-sim";
        setenv("XDG_RUNTIME_DIR", folder, 1);
        unsetenv("VORLIX_SIM");
    }
    void TearDown() override
    {
        sim::UsePrivateCards();
        fs::remove_all(folder_);
    }

    // The shared cards, made by this process.
    void Create()
    {
        const sim::Attachment a = sim::AttachCards(sim::Attach::Create);
        ASSERT_TRUE(a.shared) << a.problem;
        ASSERT_EQ(a.path, path_);
        ASSERT_EQ(a.problem, "");
    }

    std::string folder_;
    std::string path_;
};

// A second mapping of the shared file, as another program of the user has it: whatever it
// writes there, the library must survive.
class Stray {
public:
    explicit Stray(const std::string &path) : path_(path)
    {
        const int fd = open(path.c_str(), O_RDWR);
        if (fd < 0)
            std::abort();
        base_ = mmap(nullptr, vorlix::FileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (base_ == MAP_FAILED)
            std::abort();
    }
    ~Stray() { munmap(base_, vorlix::FileBytes); }
    Stray(const Stray &) = delete;
    Stray &operator=(const Stray &) = delete;

    const std::string &path() const { return path_; }
    vorlix::FileHeader &header() { return *static_cast<vorlix::FileHeader *>(base_); }
    vorlix::SharedCard &card(uint64_t board)
    {
        return *reinterpret_cast<vorlix::SharedCard *>(
            static_cast<unsigned char *>(base_) + vorlix::HeaderBytes + board * vorlix::CardBytes);
    }
    // Changes both copies of a board's state and moves their publication numbers, as a change
    // published by another program would.
    template <class F> void state(uint64_t board, F &&f)
    {
        for (vorlix::CardState &s : card(board).state) {
            f(s);
            s.seq += 1000;
        }
    }

private:
    std::string path_;
    void *base_ = nullptr;
};

} // namespace vorlix_test
