// main() for GoogleTest binaries with real widgets. The offscreen platform is chosen here when
// the environment names none, because gtest_discover_tests runs the binary at build time
// without the test's environment.
#include <QApplication>
#include <gtest/gtest.h>

#include "vorlix/sim.h"

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt wants a private runtime folder and complains on every start without one (CI has none).
    // One folder per user, used only when it is really ours and private.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        const std::string folder = "/tmp/vorlix-tests-" + std::to_string(getuid());
        mkdir(folder.c_str(), 0700);
        struct stat info {};
        if (lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
            (info.st_mode & 0777) == 0700)
            setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    // Cards of the tests' own: parallel runs and the user's programs never meet.
    vorlix::sim::UsePrivateCards();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
