/**
 * @file
 * @brief How a long-running program is run: as the system's service or in a
 * console.
 *
 * POSIX: the program runs as it was started; a service manager such as
 * systemd runs it the same way, and its stop requests are signals
 * (stop_requests.h).
 *
 * Windows: with `--service` as the first argument the program is run for
 * the service control manager (which starts it so, from the service's
 * command line): the manager's stop and shutdown controls are stop requests,
 * the service counts as running from the moment the program watches for stop
 * requests (watchStopRequests()), the manager restarts it when it fails
 * (unless other recovery actions are configured), and its start, its stop
 * and its failures, with the last lines it wrote to the standard error,
 * go to the event log under the program's name. Without `--service` it runs
 * in the console, where Ctrl+C, Ctrl+Break and closing the window are stop
 * requests.
 */
#pragma once

#include <functional>

namespace platform {

/// @brief The program itself: parses its command line (the mode argument
/// taken away), runs until it stops and returns its exit code.
using ProgramBody = std::function<int(int argc, char **argv)>;

/// @brief Runs @p body as the system's service or in the console (above).
/// @param name the program's name: the service's and the event source's name.
/// @return the exit code of @p body; 2 when `--service` is given but the
///     program was not started by the service control manager.
int runServiceOrConsole(int argc, char **argv, const char *name, const ProgramBody &body);

} // namespace platform
