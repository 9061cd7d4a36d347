// main() for GoogleTest binaries without widgets that use the simulated card: the tests get
// cards of their own, so that parallel runs and the user's programs never meet.
#include <gtest/gtest.h>

#include "vorlix/sim.h"

int main(int argc, char **argv)
{
    vorlix::sim::UsePrivateCards();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
