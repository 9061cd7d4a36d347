// The shared cards in tests: a runtime folder of the test's own, other processes (the
// card_tool program), and a way to write into the shared file behind the library's back, as a
// stray program could.
#pragma once

#include "SimFixture.h"
#include "Tool.h"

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
