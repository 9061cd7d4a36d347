// Port A: direction, output latch, input lines and the register's other bits.
#include "SimFixture.h"

namespace vorlix_test {
namespace {

using board::DioControlRegister;
using board::DioPortAOutput;
using board::PortARegister;

// read is the value expected from Board0 once dioControl and latch are written with inputs
// applied, so each row states the whole 32-bit result, not a masked part.
struct PortCase {
    uint32_t dioControl;
    uint32_t latch;  // written to PortARegister
    uint32_t inputs; // the lines outside the card
    uint32_t read;   // PortARegister as read
};

void PrintTo(const PortCase &c, std::ostream *os)
{
    *os << "control " << c.dioControl << " latch " << c.latch << " inputs " << c.inputs;
}

// Serves the TEST_F tests below too; those run without a parameter, so they must not call
// GetParam().
class PortA : public SimTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortA, ReadsTheLatchOnlyWhileDriving)
{
    const PortCase c = GetParam();
    sim::SetPortAInputs(Board0, c.inputs);
    ASSERT_EQ(PIO_Out32(Board0, DioControlRegister, c.dioControl), VORLIX_OK);
    ASSERT_EQ(PIO_Out32(Board0, PortARegister, c.latch), VORLIX_OK);
    EXPECT_EQ(PIO_In32(Board0, PortARegister), c.read);
    EXPECT_EQ(sim::PortALatch(Board0), c.latch); // all 32 bits kept
    // Board1 gets neither inputs nor writes, so a nonzero value here would mean that Board0's
    // state had leaked into it.
    EXPECT_EQ(PIO_In32(Board1, PortARegister), 0u);
}

// Driving replaces the low eight lines alone: latch 0xAB over inputs 0x12345678 reads 0x123456AB,
// with bits 8-31 still coming from outside.
INSTANTIATE_TEST_SUITE_P(
    Table, PortA,
    ::testing::Values(PortCase{0, 0xAB, 0x12345678, 0x12345678},              // inputs
                      PortCase{DioPortAOutput, 0xAB, 0x12345678, 0x123456AB}, // drives 0-7
                      PortCase{DioPortAOutput, 0xFFFFFF5A, 0, 0x5A},          // latch 8-31 unseen
                      PortCase{DioPortAOutput | 0x100, 0x01, 0xFF, 0x01},     // only bit 0 matters
                      PortCase{0x100, 0x01, 0xFE, 0xFE}));

// Inputs 0x0F and latch 0xF0 share no bits, so each read shows which of the two it came from.
TEST_F(PortA, DirectionSwitchKeepsTheLatch)
{
    sim::SetPortAInputs(Board0, 0x0F);
    ASSERT_EQ(PIO_Out32(Board0, PortARegister, 0xF0), VORLIX_OK); // latched while an input
    EXPECT_EQ(PIO_In32(Board0, PortARegister), 0x0Fu);
    ASSERT_EQ(PIO_Out32(Board0, DioControlRegister, DioPortAOutput), VORLIX_OK);
    EXPECT_EQ(PIO_In32(Board0, PortARegister), 0xF0u);
    ASSERT_EQ(PIO_Out32(Board0, DioControlRegister, 0), VORLIX_OK);
    EXPECT_EQ(PIO_In32(Board0, PortARegister), 0x0Fu);
}

TEST_F(PortA, CountsReads)
{
    for (int i = 0; i < 5; ++i)
        PIO_In32(Board0, PortARegister);
    // A read of another register must leave the port A count at 5.
    PIO_In32(Board0, board::StatusRegister);
    EXPECT_EQ(sim::PortAReads(Board0), 5u);
    EXPECT_EQ(sim::PortAReads(Board1), 0u);
}

} // namespace
} // namespace vorlix_test
