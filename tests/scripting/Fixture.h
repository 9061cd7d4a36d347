// Fixtures for the tests of scripting the bench: cards of the test's own on the manual clock,
// and shared cards in a runtime folder of the test's own, whose file a test may write behind
// the library's back as a stray program could.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "board/FifoWord.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/CardState.h"
#include "vorlix/sim.h"

namespace scripting_test {

namespace sim = vorlix::sim;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
