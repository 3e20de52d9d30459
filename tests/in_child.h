// Runs a check in a child process, for checks that change what a process cannot undo (its
// environment, its standard output once a write has failed).
#ifndef ENVLIST_TESTS_IN_CHILD_H
#define ENVLIST_TESTS_IN_CHILD_H

#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_child {

// Runs `check` in a child; returns what it reports (empty when all held), with a note when the
// child did not end normally.
template <class Check>
std::string in_child(Check check)
{
    int report[2];
    if (pipe(report) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const std::string failure = check();
        const bool sent = write(report[1], failure.data(), failure.size()) == static_cast<ssize_t>(failure.size());
        _exit(sent ? 0 : 1);
    }
    close(report[1]);
    std::string failure;
    char chunk[256];
    for (ssize_t got; (got = read(report[0], chunk, sizeof chunk)) > 0;) {
        failure.append(chunk, static_cast<std::size_t>(got));
    }
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failure += " (child ended abnormally)";
    }
    return failure;
}

}  // namespace testing_child

#endif
