// The long sweeps' worker processes: each worker is forked from the process
// that holds the sweep's baseline, does its share, and hands its report back
// as text through a pipe, so the workers need no shared memory and a worker
// that crashes takes no other with it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace reliability {

// Runs work(worker) for every worker 0..jobs-1, each in a process of its own,
// and returns what they handed back, in worker order. A worker that ends
// abnormally ends this program with a line that names program.
std::vector<std::string> RunWorkerProcesses(int jobs, const char* program, const std::function<std::string(int)>& work);

}  // namespace reliability
