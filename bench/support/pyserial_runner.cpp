/*
 * Measures the same cases from a Python script run as a child process: line, address, round counts
 * and messages go in as arguments, and the times come back on its standard output. They are added
 * to the cases only after the exit status and the instrument's executed message count have passed.
 * A false result means that the client is unavailable and the caller stops trying it; a failed
 * measurement goes through failure() and still returns true.
 */
#include "support/pyserial_runner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

extern char **environ;

namespace kt5241::bench::wall {
namespace {

// Runs `command` and gives its standard output; false when it could not be
// started.  `status` is its exit status, or -1 when it did not exit.
bool runProgram(const std::vector<std::string> &command, std::string &output, int &status) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char *> argv;
    argv.reserve(command.size() + 1);
    // The pointers refer to the strings in `command`, which must stay unchanged until the spawn.
    for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn does not search PATH, so the first word has to be a path to the program.
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, the read loop below would never see the end of the
    // output.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return false;
    }
    char buffer[4096];
    // The output is read to its end before waiting for the child: one that fills the pipe blocks
    // until somebody reads, and waitpid() would then never return.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    close(pipeFds[0]);
    int wstatus = 0;
    while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
    }
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return true;
}

std::vector<double> parseSamples(const std::string &text) {
    std::vector<double> samples;
    std::stringstream in(text);
    // "0.5,0.25" gives two samples; an item that is not a number counts as 0.
    for (std::string item; std::getline(in, item, ',');) samples.push_back(std::atof(item.c_str()));
    return samples;
}

// The client's lines: "INDEX wall s,s,... cpu s,s,...".
bool readTimes(const std::string &link, const std::string &output, std::vector<Case> &cases) {
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::stringstream words(line);
        std::size_t index = 0;
        std::string wallWord, wall, cpuWord, cpu;
        // With four cases, "2 wall 0.01,0.02 cpu 0.001,0.001" adds two samples of each kind to
        // cases[2]. An index of 4 or a missing word ends the reading, while samples from earlier
        // lines stay.
        if (!(words >> index >> wallWord >> wall >> cpuWord >> cpu) || index >= cases.size()) {
            std::string what = link;
            what.append(": pyserial client output \"").append(line).append("\"");
            failure(what);
            return false;
        }
        for (double seconds : parseSamples(wall)) cases[index].pyserial.wall.push_back(seconds);
        for (double seconds : parseSamples(cpu)) cases[index].pyserial.cpu.push_back(seconds);
    }
    return true;
}

}  // namespace

bool runPyserialClient(const std::string &link, const std::string &device, int baud, std::vector<Case> &cases,
                       const Rounds &rounds, const Options &options, const std::function<void()> &clearLog,
                       const std::function<std::size_t()> &executed) {
    std::vector<std::string> command = {options.python,
                                        options.pyserialScript,
                                        device,
                                        std::to_string(baud),
                                        std::to_string(kGroup),
                                        std::to_string(kUser),
                                        std::to_string(rounds.warmup),
                                        std::to_string(rounds.timed)};
    // The order matters: the client's output names a case by its position in this list.
    for (const Case &c : cases) command.push_back(c.exchange + ":" + c.message);
    clearLog();
    std::string output;
    int status = 0;
    // A child that could not execute the program may exit with 127 instead of making the spawn
    // fail. This and status 3 only print a notice, so the benchmark goes on without this client.
    if (!runProgram(command, output, status) || status == 127 || status == 3) {
        std::fprintf(stderr, "%s: no pyserial client (%s with pyserial needed)\n", link.c_str(),
                     options.python.c_str());
        return false;
    }
    if (status != 0) {
        failure(link + ": the pyserial client failed");
        return true;
    }
    // One message per exchange, warm-up included: 4 cases with 2 warm-up and 5 timed rounds make
    // 28.
    const std::size_t expected = cases.size() * static_cast<std::size_t>(rounds.warmup + rounds.timed);
    if (executed() != expected) {
        failure(link + ": the pyserial client's exchanges executed " + std::to_string(executed()) +
                " messages, not " + std::to_string(expected));
        return true;
    }
    readTimes(link, output, cases);
    return true;
}

}  // namespace kt5241::bench::wall
