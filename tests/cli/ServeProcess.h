// `kadex-cli serve` as a child process for the tests: started with its
// standard output on a pipe, its first line (where it serves) read, ended
// with SIGTERM and its exit code returned. Every served controller in the
// tests listens on 127.0.0.1 only.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace kadex::clitest {

// The built kadex-cli serve in the background; its first line names the port.
struct ServeProcess {
  pid_t pid = -1;
  int out = -1;
  std::string firstLine;

  explicit ServeProcess(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), KADEX_CLI_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, KADEX_CLI_EXE, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') firstLine += c;
  }
  std::string port() const { return firstLine.substr(firstLine.rfind(':') + 1); }
  int stop() {
    if (pid <= 0) return -1;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~ServeProcess() {
    stop();
    if (out >= 0) ::close(out);
  }
};

}  // namespace kadex::clitest
