/*
 * Forks one process per worker, each with a pipe of its own, and gathers their texts in worker
 * order. All workers are started before the first pipe is read, so they run side by side.
 */
#include "sweep_workers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace reliability {

namespace {

// Loops because a write to a pipe may take part of the text. Leaves by _exit, so the child neither
// runs the parent's exit handlers nor flushes its copied stdio buffers.
[[noreturn]] void HandBack(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) _exit(3);
    done += static_cast<std::size_t>(n);
  }
  _exit(0);
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

}  // namespace

std::vector<std::string> RunWorkerProcesses(int jobs, const char* program, const std::function<std::string(int)>& work) {
  std::vector<std::pair<pid_t, int>> workers;
  for (int w = 0; w < jobs; ++w) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      close(pipeEnds[0]);
      HandBack(pipeEnds[1], work(w));
    }
    // Must happen before the next fork: a write end left open here or inherited by a later worker
    // would keep ReadAll from seeing the end.
    close(pipeEnds[1]);
    workers.emplace_back(pid, pipeEnds[0]);
  }
  std::vector<std::string> texts;
  for (auto [pid, fd] : workers) {
    // Read to the end before waiting: a worker blocks on a full pipe.
    texts.push_back(ReadAll(fd));
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s: a worker ended abnormally (status %d)\n", program, status);
      std::exit(1);
    }
  }
  return texts;
}

}  // namespace reliability
