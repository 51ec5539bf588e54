// SPDX-License-Identifier: MIT
// The stop-signal handler, its self-pipe and the tables of what an immediate stop
// kills and removes.
#include "interruption.h"

#include "syserror.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace interruption {

namespace {

// Ordinary code and the signal handler share the process-wide state below: the first signal's
// number, a pipe, two slot tables and two notice texts. Constructors claim slots and destructors
// free them, while the handler reads the tables without a lock on its way to _exit. Single values
// cross over in atomics; the notices are too large for that and are changed with the signals
// blocked. installStopSignals makes the pipe before it installs the handler, and later calls keep
// that pipe.
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads atomics");
static_assert(std::atomic<pid_t>::is_always_lock_free, "the handler reads atomics");

// One past the last index, so claimSlot cannot return it; it marks an object whose slot was moved
// away.
constexpr std::size_t kNoSlot = kRegistrationSlots;

// Set once, by the handler, and not cleared again: a stop request lasts as long as the process.
volatile std::sig_atomic_t firstSignal = 0;
volatile std::sig_atomic_t exitAtFirst = 0;
std::atomic<int> pipeRead{-1};
std::atomic<int> pipeWrite{-1};

std::array<std::atomic<pid_t>, kRegistrationSlots> groups{};

// A file slot is free (0), being written (1) or ready for the handler (2).
enum : int { kFree = 0, kFilling = 1, kReady = 2 };
// The path bytes are not atomic, so state guards them: they are written under kFilling and read
// under kReady. A handler that interrupts the filling skips the slot.
struct FileSlot {
    std::atomic<int> state{kFree};
    std::array<char, PATH_MAX> path{};
};
std::array<FileSlot, kRegistrationSlots> files{};

// A notice the handler writes; changed only with the stop signals held.
struct Notice {
    std::array<char, kStopNoticeBytes> text{};
    std::size_t size = 0;
};
Notice firstNotice;
Notice immediateNotice;

// Only async-signal-safe calls from here to the end of the handler.
void writeNotice(const Notice &notice)
{
    // write may take only part of the text, so each turn goes on from the bytes already written.
    std::size_t written = 0;
    while (written < notice.size) {
        const ssize_t n = write(STDERR_FILENO, notice.text.data() + written, notice.size - written);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return; // standard error is gone: the stop goes on without the notice
        }
        written += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void stopNow(int signal)
{
    writeNotice(immediateNotice);
    for (std::atomic<pid_t> &group : groups) {
        const pid_t pgid = group.load();
        // 0 marks a free slot, and kill with 0 would hit this program's own group.
        if (pgid > 0) {
            kill(-pgid, SIGKILL);
        }
    }
    // Two passes, because slot order says nothing about nesting: a folder in slot 0 may hold the
    // file in slot 1, and rmdir refuses a folder that is not empty.
    for (FileSlot &slot : files) {
        if (slot.state.load() == kReady) {
            unlink(slot.path.data());
        }
    }
    // Then the folders, emptied of their files above.
    for (FileSlot &slot : files) {
        if (slot.state.load() == kReady) {
            rmdir(slot.path.data());
        }
    }
    // _exit runs no atexit handlers and flushes no stdio buffers, neither of which is allowed in a
    // signal handler. SIGINT (2) gives status 130.
    _exit(exitStatusFor(signal));
}

void onStopSignal(int signal)
{
    // The interrupted code may be about to read errno after a failed call of its own.
    const int saved = errno;
    if (firstSignal != 0) {
        // The first signal decides the status: SIGTERM followed by SIGINT exits with 143, not 130.
        stopNow(firstSignal);
    }
    // Recorded before the pipe is written, so code woken through stopFd() finds stopSignal()
    // already set.
    firstSignal = signal;
    if (exitAtFirst != 0) {
        stopNow(signal);
    }
    writeNotice(firstNotice);
    const int fd = pipeWrite.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a byte: readable, which is all that is needed.
        const ssize_t written = write(fd, &byte, 1);
        (void)written;
    }
    errno = saved;
}

void makePipe()
{
    if (pipeRead.load() >= 0) {
        return;
    }
    std::array<int, 2> fds{};
    // O_NONBLOCK keeps the handler's write from hanging on a full pipe; O_CLOEXEC keeps both ends
    // out of programs started by exec.
    if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throwSystemError("pipe2", "stop signals", errno);
    }
    pipeRead.store(fds[0]);
    pipeWrite.store(fds[1]);
}

// Returns the lowest slot that take manages to claim. take must test and claim in one atomic step,
// or two threads could get the same slot.
template <typename Take> std::size_t claimSlot(Take take, const char *what)
{
    for (std::size_t i = 0; i < kRegistrationSlots; ++i) {
        if (take(i)) {
            return i;
        }
    }
    throw std::length_error(std::string("interruption: more than ") +
                            std::to_string(kRegistrationSlots) + " " + what + " registered");
}

} // namespace

void installStopSignals(FirstStop first)
{
    makePipe();
    // Set before the handler goes in, so a signal that arrives right after sigaction already meets
    // the chosen mode.
    exitAtFirst = first == FirstStop::Exit ? 1 : 0;
    for (const int signal : kStopSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) {
            throwSystemError("sigaction", signalName(signal), errno);
        }
        // Ignored at start (a background job, nohup): left so, for this program and
        // the children it starts.
        if (current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kStopSignals) {
            sigaddset(&action.sa_mask, other); // one handler at a time
        }
        action.sa_flags = SA_RESTART;
        if (sigaction(signal, &action, nullptr) != 0) {
            throwSystemError("sigaction", signalName(signal), errno);
        }
    }
    // A signal that came while the first one finished is acted on now.
    if (first == FirstStop::Exit && firstSignal != 0) {
        stopNow(firstSignal);
    }
}

void setStopNotices(std::string_view first, std::string_view immediate)
{
    if (first.size() > kStopNoticeBytes || immediate.size() > kStopNoticeBytes) {
        throw std::length_error("interruption: a stop notice longer than " +
                                std::to_string(kStopNoticeBytes) + " bytes");
    }
    // Without this, a signal between the copy and the size update would print new text cut to the
    // old length.
    const StopSignalsHeld held;
    std::memcpy(firstNotice.text.data(), first.data(), first.size());
    firstNotice.size = first.size();
    std::memcpy(immediateNotice.text.data(), immediate.data(), immediate.size());
    immediateNotice.size = immediate.size();
}

int stopSignal()
{
    return firstSignal;
}

int stopFd()
{
    return pipeRead.load();
}

std::string signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGKILL:
        return "SIGKILL";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGPIPE:
        return "SIGPIPE";
    default:
        return "signal " + std::to_string(signal);
    }
}

std::string signalText(int signal)
{
    const char *description = strsignal(signal);
    std::string text = "signal " + std::to_string(signal);
    if (description != nullptr) {
        text += " (" + std::string(description) + ")";
    }
    return text;
}

// Blocks the signals for the calling thread only and keeps its former mask. Holders may nest: the
// inner one restores a mask in which the signals are still blocked.
StopSignalsHeld::StopSignalsHeld() : previous_()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : kStopSignals) {
        sigaddset(&stops, signal);
    }
    pthread_sigmask(SIG_BLOCK, &stops, &previous_);
}

StopSignalsHeld::~StopSignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

RegisteredProcessGroup::RegisteredProcessGroup(pid_t pgid)
    : slot_(claimSlot(
          [pgid](std::size_t i) {
              // A failed exchange overwrites free with the value it found, so each attempt needs a
              // fresh 0.
              pid_t free = 0;
              return groups[i].compare_exchange_strong(free, pgid);
          },
          "process groups"))
{
}

RegisteredProcessGroup::~RegisteredProcessGroup()
{
    if (slot_ != kNoSlot) {
        groups[slot_].store(0);
    }
}

// The source gives up its slot, so its destructor frees nothing and the slot keeps a single owner.
RegisteredProcessGroup::RegisteredProcessGroup(RegisteredProcessGroup &&other) noexcept
    : slot_(std::exchange(other.slot_, kNoSlot))
{
}

RegisteredTemporaryFile::RegisteredTemporaryFile(std::string_view path) : slot_(kNoSlot)
{
    // Leaves room for the terminating null. Checked before a slot is claimed, since the destructor
    // does not run for a constructor that throws.
    if (path.size() >= PATH_MAX) {
        throw std::length_error("interruption: temporary file path longer than PATH_MAX");
    }
    slot_ = claimSlot(
        [](std::size_t i) {
            int free = kFree;
            return files[i].state.compare_exchange_strong(free, kFilling);
        },
        "temporary files");
    FileSlot &slot = files[slot_];
    std::memcpy(slot.path.data(), path.data(), path.size());
    slot.path[path.size()] = '\0';
    // Stored last: a handler that sees kReady also sees the whole path with its terminator.
    slot.state.store(kReady);
}

RegisteredTemporaryFile::~RegisteredTemporaryFile()
{
    if (slot_ != kNoSlot) {
        files[slot_].state.store(kFree);
    }
}

RegisteredTemporaryFile::RegisteredTemporaryFile(RegisteredTemporaryFile &&other) noexcept
    : slot_(std::exchange(other.slot_, kNoSlot))
{
}

} // namespace interruption
