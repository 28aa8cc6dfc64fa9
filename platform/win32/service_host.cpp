// Windows: the program as a service of the service control manager
// (`--service` first on its command line) or in the console.
//
// As a service, the dispatcher's thread runs ServiceMain, which runs the
// program's body: the service is START_PENDING until the body watches for
// stop requests, RUNNING from then on (stop and shutdown accepted), and
// STOPPED with the body's exit code (a service-specific error when it is not
// 0). The standard error goes into a pipe read by a thread of this file: a
// service has no console, and the last lines the program wrote are what the
// event log's entries of its start and its failure tell.
#include "platform/service_host.h"
#include "platform/wide_text.h"
#include "service_messages.h"
#include "stop_signal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
namespace {

// How many of the last lines of the standard error an entry of the event
// log holds.
constexpr size_t kTailLines = 20;

// The standard error of the process, redirected into a pipe whose lines are
// kept: the last ones, and those since the last mark.
class ErrorOutput {
public:
    bool capture() {
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        // Room for what the program writes between two looks of the reader.
        if (!CreatePipe(&readEnd, &writeEnd, nullptr, 64 * 1024)) {
            return false;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_TEXT);
        if (fd < 0) {
            CloseHandle(readEnd);
            CloseHandle(writeEnd);
            return false;
        }
        if (_dup2(fd, 2) != 0) {
            _close(fd);
            CloseHandle(readEnd);
            return false;
        }
        // A process started without a console has a stream stderr without a
        // descriptor (-2), which writes nowhere. It is opened anew and pointed
        // at the pipe; where the C runtime refuses to reopen such a stream
        // (wine's), the stream is given descriptor 2 itself.
        if (_fileno(stderr) != 2) {
            if (std::freopen("NUL", "w", stderr) == nullptr) {
                stderr->_file = 2;
            } else if (_fileno(stderr) != 2) {
                _dup2(fd, _fileno(stderr));
            }
        }
        _close(fd); // the descriptors hold copies of the pipe's end
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
        readEnd_ = readEnd;
        reader_ = std::thread([this] { read(); });
        return true;
    }

    // Closes the pipe's writing end (the standard error writes nowhere from
    // then on) and waits for the reader to take the rest.
    void release() {
        if (!reader_.joinable()) {
            return;
        }
        std::fflush(stderr);
        const int nul = _open("NUL", _O_WRONLY);
        if (nul >= 0) {
            _dup2(nul, _fileno(stderr));
            _dup2(nul, 2);
            _close(nul);
        }
        reader_.join();
        CloseHandle(readEnd_);
    }

    // The lines written since the last mark() (at most the last kTailLines),
    // all that was written so far read first.
    std::string sinceMark() {
        std::lock_guard<std::mutex> lock(mutex_);
        take();
        return join(lines_.size() - std::min(lines_.size(), sinceMark_));
    }
    void mark() {
        std::lock_guard<std::mutex> lock(mutex_);
        sinceMark_ = 0;
    }
    std::string last() {
        std::lock_guard<std::mutex> lock(mutex_);
        take();
        return join(0);
    }

private:
    // The reader looks into the pipe every 20 ms and takes what is there
    // without waiting, under the lock: sinceMark() and last() can take the
    // rest themselves, so that a line written just before is never missed.
    void read() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!take()) {
                    if (!partial_.empty()) {
                        add(std::move(partial_));
                        partial_.clear();
                    }
                    return;
                }
            }
            Sleep(20);
        }
    }
    // Takes what the pipe holds; false once its writing end is closed.
    bool take() {
        char buffer[512];
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(readEnd_, nullptr, 0, nullptr, &available, nullptr)) {
                return false;
            }
            if (available == 0) {
                return true;
            }
            DWORD got = 0;
            if (!ReadFile(readEnd_, buffer, std::min<DWORD>(available, sizeof buffer), &got,
                          nullptr) ||
                got == 0) {
                return false;
            }
            for (DWORD i = 0; i < got; ++i) {
                if (buffer[i] == '\n') {
                    add(std::move(partial_));
                    partial_.clear();
                } else if (buffer[i] != '\r') {
                    partial_ += buffer[i];
                }
            }
        }
    }
    void add(std::string line) {
        lines_.push_back(std::move(line));
        ++sinceMark_;
        if (lines_.size() > kTailLines) {
            lines_.pop_front();
        }
    }
    std::string join(size_t from) const {
        std::string text;
        for (size_t i = from; i < lines_.size(); ++i) {
            text += lines_[i];
            text += "\r\n";
        }
        return text;
    }

    HANDLE readEnd_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    std::deque<std::string> lines_;
    std::string partial_;
    size_t sinceMark_ = 0;
};

struct Service {
    std::wstring name;
    std::string displayName;
    const ProgramBody *body = nullptr;
    int argc = 0;
    char **argv = nullptr;
    int exitCode = 0;

    SERVICE_STATUS_HANDLE handle = nullptr;
    std::mutex statusMutex;
    SERVICE_STATUS status{};
    HANDLE eventSource = nullptr;
    ErrorOutput output;
};

Service *current = nullptr;

void setState(DWORD state, DWORD waitHintMs = 0) {
    Service &s = *current;
    std::lock_guard<std::mutex> lock(s.statusMutex);
    s.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.status.dwCurrentState = state;
    s.status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.status.dwWaitHint = waitHintMs;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    s.status.dwCheckPoint = pending ? s.status.dwCheckPoint + 1 : 0;
    SetServiceStatus(s.handle, &s.status);
}

// One entry of the event log, the text as the message's one insertion
// (service_messages.mc).
void report(WORD type, const std::string &text) {
    if (current->eventSource == nullptr) {
        return;
    }
    const std::wstring wideText = win::wide(text);
    const wchar_t *strings[1] = {wideText.c_str()};
    ReportEventW(current->eventSource, type, 0, KL_MSG_SERVICE_TEXT, nullptr, 1, 0, strings,
                 nullptr);
}

// The service manager restarts the service after a failure, a crash as well
// as a stop with an exit code other than 0: after 5 s, 30 s, then each
// minute, counted anew after a day without a failure. Set at each start
// unless the service already has recovery actions (an administrator's own
// are kept).
void configureRecovery() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        return;
    }
    SC_HANDLE service = OpenServiceW(manager, current->name.c_str(),
                                     SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_START);
    if (service != nullptr) {
        DWORD needed = 0;
        QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
        std::string buffer(std::max<DWORD>(needed, sizeof(SERVICE_FAILURE_ACTIONSW)), '\0');
        auto *configured = reinterpret_cast<SERVICE_FAILURE_ACTIONSW *>(buffer.data());
        const bool known = QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS,
                                                reinterpret_cast<BYTE *>(buffer.data()),
                                                static_cast<DWORD>(buffer.size()), &needed);
        if (!known || configured->cActions == 0) {
            SC_ACTION actions[3] = {
                {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}, {SC_ACTION_RESTART, 60000}};
            SERVICE_FAILURE_ACTIONSW recovery{};
            recovery.dwResetPeriod = 24 * 60 * 60;
            recovery.cActions = 3;
            recovery.lpsaActions = actions;
            SERVICE_FAILURE_ACTIONS_FLAG onExitCode{TRUE};
            const char *refused = nullptr;
            if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &recovery)) {
                refused = "the recovery actions";
            } else if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG,
                                              &onExitCode)) {
                refused = "recovery on an exit code other than 0";
            }
            if (refused != nullptr) {
                report(EVENTLOG_WARNING_TYPE,
                       current->displayName + ": the service control manager refused " + refused +
                           " (error " + std::to_string(GetLastError()) + ")");
            }
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

DWORD WINAPI control(DWORD code, DWORD, void *, void *) {
    switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        setState(SERVICE_STOP_PENDING, 30000);
        stop_signal::request();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

int runBody() {
    try {
        return (*current->body)(current->argc, current->argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", current->displayName.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: an unknown exception\n", current->displayName.c_str());
    }
    return 1;
}

void WINAPI serviceMain(DWORD, LPWSTR *) {
    Service &s = *current;
    s.handle = RegisterServiceCtrlHandlerExW(s.name.c_str(), control, nullptr);
    if (s.handle == nullptr) {
        s.exitCode = 1;
        return;
    }
    setState(SERVICE_START_PENDING, 30000);
    s.eventSource = RegisterEventSourceW(nullptr, s.name.c_str());
    const bool captured = s.output.capture();
    configureRecovery();
    stop_signal::onWatch([&s](bool watching) {
        if (watching) {
            setState(SERVICE_RUNNING);
            report(EVENTLOG_INFORMATION_TYPE,
                   s.displayName + " started.\r\n" + s.output.sinceMark());
            s.output.mark();
        }
    });

    s.exitCode = runBody();

    stop_signal::onWatch({});
    if (captured) {
        s.output.release();
    }
    if (s.exitCode == 0) {
        report(EVENTLOG_INFORMATION_TYPE, s.displayName + " stopped.");
    } else {
        report(EVENTLOG_ERROR_TYPE, s.displayName + " stopped with exit code " +
                                        std::to_string(s.exitCode) + ":\r\n" + s.output.last());
    }
    if (s.eventSource != nullptr) {
        DeregisterEventSource(s.eventSource);
    }
    {
        std::lock_guard<std::mutex> lock(s.statusMutex);
        s.status.dwWin32ExitCode = s.exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
        s.status.dwServiceSpecificExitCode = static_cast<DWORD>(s.exitCode);
    }
    // The dispatcher returns once the manager knows: nothing may follow.
    setState(SERVICE_STOPPED);
}

} // namespace

int runServiceOrConsole(int argc, char **argv, const char *name, const ProgramBody &body) {
    if (argc < 2 || std::strcmp(argv[1], "--service") != 0) {
        return body(argc, argv);
    }
    // The body sees the command line without "--service".
    for (int i = 1; i + 1 < argc; ++i) {
        argv[i] = argv[i + 1];
    }
    --argc;
    argv[argc] = nullptr;

    Service service;
    service.name = win::wide(std::string(name));
    service.displayName = name;
    service.body = &body;
    service.argc = argc;
    service.argv = argv;
    current = &service;
    SERVICE_TABLE_ENTRYW table[] = {{service.name.data(), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD error = GetLastError();
        current = nullptr;
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            std::fprintf(stderr,
                         "%s: --service is for the service control manager; "
                         "without it the program runs in this console\n",
                         name);
        } else {
            std::fprintf(stderr,
                         "%s: the service control manager refused the service (error %lu)\n", name,
                         static_cast<unsigned long>(error));
        }
        return 2;
    }
    current = nullptr;
    return service.exitCode;
}

} // namespace platform
