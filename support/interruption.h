// SPDX-License-Identifier: MIT
// Stopping on SIGINT, SIGTERM and SIGHUP, for a program that must finish its work
// (print, write its files) when told to stop, and leave nothing behind either way.
//
// How it works. The handler does only async-signal-safe things. At the first stop
// signal it records the signal and makes stopFd() readable (a self-pipe), and
// nothing else: a wait that polls stopFd() beside its own descriptors returns, a
// loop that checks stopSignal() ends, and all finishing work happens in ordinary
// code. At a second stop signal (or at the first, with FirstStop::Exit) it stops at
// once: SIGKILL to every registered process group, unlink of every registered
// temporary file (and folder), then _exit(exitStatusFor(first signal)).
//
// Limits. A signal found ignored at start (a background job, nohup) stays ignored.
// Registrations are process-wide, in a fixed table of kRegistrationSlots each for
// groups and files (a full table throws std::length_error); a path longer than
// PATH_MAX - 1 throws std::length_error. Handlers use SA_RESTART, so ordinary reads
// and writes are not cut short by the first signal; poll and ppoll still return EINTR.
#ifndef RTC_SUPPORT_INTERRUPTION_H
#define RTC_SUPPORT_INTERRUPTION_H

#include <csignal>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace interruption {

inline constexpr std::size_t kRegistrationSlots = 64;

// The signals that stop a program; a survey file names the one that stopped it.
inline constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

// What the first stop signal does.
enum class FirstStop {
    Finish, // record it, make stopFd() readable; the program finishes in ordinary code
    Exit,   // stop at once, as a second signal does (for commands with nothing to finish)
};

// Installs the handler for SIGINT, SIGTERM and SIGHUP, or changes what the first
// signal does when already installed. A signal ignored when the program started
// stays ignored. Throws std::runtime_error naming the call when it cannot.
void installStopSignals(FirstStop first);

// The most a stop notice holds, in bytes.
inline constexpr std::size_t kStopNoticeBytes = 8192;

// What the handler writes to standard error as it acts, so that a person who pressed
// Ctrl-C is told at once what happens: first, at a first stop signal that only asks
// the program to finish; immediate, at a stop at once, just before it exits. Empty:
// nothing is written. Replaces those set before; throws std::length_error for one
// longer than kStopNoticeBytes. Set from the thread the stop signals are delivered to.
void setStopNotices(std::string_view first, std::string_view immediate);

// The first stop signal received since the start, or 0.
int stopSignal();
inline bool stopRequested()
{
    return stopSignal() != 0;
}

// A descriptor that is readable once a stop signal has come (and stays so), to poll
// beside a child's pipes; -1 before installStopSignals.
int stopFd();

// The exit status of a program stopped by the signal: 128 + its number.
inline int exitStatusFor(int signal)
{
    return 128 + signal;
}

// "SIGINT", "SIGTERM", "SIGHUP", ...; "signal N" for one without a name here.
std::string signalName(int signal);

// "signal 9 (Killed)": the number with the system's description of it, for a message
// on how a process ended; "signal N" for one the system does not describe.
std::string signalText(int signal);

// While it lives, the process group pgid (a child's own group) is SIGKILLed by an
// immediate stop. Does not stop the group itself when it goes: its owner does.
class RegisteredProcessGroup {
public:
    explicit RegisteredProcessGroup(pid_t pgid);
    ~RegisteredProcessGroup();
    RegisteredProcessGroup(const RegisteredProcessGroup &) = delete;
    RegisteredProcessGroup &operator=(const RegisteredProcessGroup &) = delete;
    RegisteredProcessGroup(RegisteredProcessGroup &&other) noexcept;
    RegisteredProcessGroup &operator=(RegisteredProcessGroup &&other) = delete;

private:
    std::size_t slot_;
};

// While it lives, the file at path (absolute, or relative to the folder the program
// runs in and does not leave) is unlinked by an immediate stop; a temporary folder
// registered so is removed after every registered file in it. Does not remove the
// file when it goes: its owner renames or removes it.
class RegisteredTemporaryFile {
public:
    explicit RegisteredTemporaryFile(std::string_view path);
    ~RegisteredTemporaryFile();
    RegisteredTemporaryFile(const RegisteredTemporaryFile &) = delete;
    RegisteredTemporaryFile &operator=(const RegisteredTemporaryFile &) = delete;
    RegisteredTemporaryFile(RegisteredTemporaryFile &&other) noexcept;
    RegisteredTemporaryFile &operator=(RegisteredTemporaryFile &&other) = delete;

private:
    std::size_t slot_;
};

// While it lives, the stop signals wait (blocked): for the few calls that make a
// resource and register it, so that no stop falls between the two.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld &) = delete;
    StopSignalsHeld &operator=(const StopSignalsHeld &) = delete;
    StopSignalsHeld(StopSignalsHeld &&) = delete;
    StopSignalsHeld &operator=(StopSignalsHeld &&) = delete;

private:
    sigset_t previous_;
};

} // namespace interruption

#endif
