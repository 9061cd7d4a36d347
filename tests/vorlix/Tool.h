// Another program on the cards, for the tests of sharing and the kill stress: the card_tool
// program (CardTool.cpp), with its standard input and output on pipes. No test framework here:
// the kill stress uses it too.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vorlix_test {

class Tool {
public:
    // card_tool with these arguments; `prefix` runs it through another program (unshare).
    explicit Tool(std::vector<std::string> args, std::vector<std::string> prefix = {})
    {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        args.insert(args.begin(), CARD_TOOL);
        args.insert(args.begin(), prefix.begin(), prefix.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        out_ = fdopen(out[0], "r");
        in_ = in[1];
    }
    ~Tool()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        fclose(out_);
        if (in_ >= 0)
            close(in_);
    }
    Tool(const Tool &) = delete;
    Tool &operator=(const Tool &) = delete;

    pid_t pid() const { return pid_; }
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
    // A line to its standard input.
    void send(const std::string &text)
    {
        const std::string line = text + "\n";
        if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::abort();
    }
    // Its exit status, or -1 when a signal ended it.
    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Whether it has ended (reaped then: kill9 does nothing more).
    bool exited()
    {
        if (pid_ <= 0)
            return true;
        if (waitpid(pid_, nullptr, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        return true;
    }
    void kill9()
    {
        if (pid_ <= 0)
            return; // gone already: kill(-1) would signal every process of the user
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    FILE *out_ = nullptr;
    int in_ = -1;
};

} // namespace vorlix_test
