// SPDX-License-Identifier: MIT
// The machine code of the profiler's timed interval, read back from the built
// programs with objdump, against the rules that make its cycle count mean what the
// report says. Each rule is also shown to catch its fault, on small disassembly
// texts that break it.
//
// The rules, checked in this order on the disassembly of main:
//  1. main reads the counter (rdtsc) four times: twice around the calibration
//     sleep, then twice around the workload. The timed interval starts at the
//     third read and every path from it leads to the fourth and no other read.
//  2. Nothing in the interval leaves the straight code that the rules can see: no
//     call, no system call, no return and no indirect jump.
//  3. The interval holds a loop: the outer passes have not been folded away.
//  4. Every trip round the pass loop (the interval's outermost loop) stores to
//     the workload state (fib, fib0, fib1, idx, jdx): no path round it avoids a
//     store, so each pass does its work in memory.
//  5. Every trip round the pass loop loads from the workload state, so each pass
//     starts from what the last one left there.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_limit.h"
#include "process.h"

namespace {

struct Instruction {
    std::uint64_t address = 0;
    std::string function; // the symbol whose code holds it
    std::string mnemonic; // without prefixes such as bnd or notrack
    std::string operands; // AT&T order: the destination is the last
    std::string comment;  // objdump's "# address <symbol>" of a memory operand
    bool hasTarget = false;
    std::uint64_t target = 0; // of a direct jump or call
};

using Code = std::map<std::uint64_t, Instruction>;

// objdump -d --no-show-raw-insn -w output: function headers and instruction lines.
Code parseDisassembly(const std::string &text)
{
    static const std::regex header("^[0-9a-f]+ <([^>]+)>:$");
    static const std::regex line("^ *([0-9a-f]+):\t(.*)$");
    static const std::regex prefix("^(bnd|notrack|rep|repz|repe|repnz|repne|lock|data16|cs|ds) +");
    static const std::regex direct("^([0-9a-f]+) <.*");
    Code code;
    std::string function;
    for (const std::string &l : splitLines(text)) {
        std::smatch m;
        if (std::regex_match(l, m, header)) {
            function = m[1];
            continue;
        }
        if (!std::regex_match(l, m, line)) {
            continue;
        }
        Instruction in;
        in.address = std::strtoull(m[1].str().c_str(), nullptr, 16);
        in.function = function;
        std::string rest = m[2];
        const size_t hash = rest.find('#');
        if (hash != std::string::npos) {
            in.comment = rest.substr(hash + 1);
            rest.erase(hash);
        }
        while (std::regex_search(rest, m, prefix)) {
            rest = m.suffix();
        }
        const size_t space = rest.find(' ');
        in.mnemonic = rest.substr(0, space);
        if (space != std::string::npos) {
            in.operands = rest.substr(rest.find_first_not_of(' ', space));
            in.operands.erase(in.operands.find_last_not_of(' ') + 1);
        }
        if (std::regex_match(in.operands, m, direct)) {
            in.hasTarget = true;
            in.target = std::strtoull(m[1].str().c_str(), nullptr, 16);
        }
        if (!in.mnemonic.empty()) {
            code[in.address] = in;
        }
    }
    return code;
}

bool startsWith(const std::string &s, const char *head)
{
    return s.rfind(head, 0) == 0;
}

bool isCall(const Instruction &in)
{
    return startsWith(in.mnemonic, "call") || in.mnemonic == "syscall" ||
           in.mnemonic == "sysenter" || startsWith(in.mnemonic, "int") ||
           startsWith(in.mnemonic, "ret") || startsWith(in.mnemonic, "iret") ||
           (in.mnemonic.front() == 'j' && !in.hasTarget);
}

bool isJump(const Instruction &in)
{
    return in.mnemonic.front() == 'j';
}

bool isUnconditionalJump(const Instruction &in)
{
    return startsWith(in.mnemonic, "jmp");
}

// A memory operand that objdump resolved to one of the workload's variables.
bool touchesState(const Instruction &in)
{
    static const std::regex state("^ *[0-9a-f]+ <(fib|fib0|fib1|idx|jdx)>$");
    return std::regex_match(in.comment, state);
}

// The destination (the last operand) is in memory and is written.
bool storesToState(const Instruction &in)
{
    if (!touchesState(in) || startsWith(in.mnemonic, "cmp") || startsWith(in.mnemonic, "test")) {
        return false;
    }
    const std::string &ops = in.operands;
    const size_t comma = ops.rfind(',');
    const std::string last = comma == std::string::npos ? ops : ops.substr(comma + 1);
    return last.find('(') != std::string::npos;
}

// Read from memory: any use of the state but a plain move into it.
bool loadsFromState(const Instruction &in)
{
    return touchesState(in) && !(startsWith(in.mnemonic, "mov") && storesToState(in));
}

std::string describe(const Instruction &in)
{
    char address[32];
    std::snprintf(address, sizeof address, "%llx", static_cast<unsigned long long>(in.address));
    return std::string(address) + ": " + in.mnemonic + " " + in.operands;
}

// The first rule broken, as "rule N (...): what was found", or "" when none is.
class IntervalChecker {
public:
    explicit IntervalChecker(const std::string &disassembly) : code_(parseDisassembly(disassembly))
    {
    }

    std::string firstBrokenRule()
    {
        std::vector<std::uint64_t> reads;
        for (const auto &[address, in] : code_) {
            if (in.mnemonic == "rdtsc" &&
                (in.function == "main" || startsWith(in.function, "main."))) {
                reads.push_back(address);
            }
        }
        if (reads.size() != 4) {
            return "rule 1 (four counter reads in main): found " + std::to_string(reads.size());
        }
        end_ = reads[3];
        if (std::string broken = walkInterval(reads[2]); !broken.empty()) {
            return broken;
        }
        if (!reachedEnd_) {
            return "rule 1 (the interval ends at the fourth read): no path reaches it";
        }
        std::vector<std::set<std::uint64_t>> loops = findLoops();
        if (loops.empty()) {
            return "rule 3 (the interval holds a loop): no backward jump closes a loop; the passes "
                   "have been folded away";
        }
        const std::set<std::uint64_t> &passLoop =
            *std::max_element(loops.begin(), loops.end(),
                              [](const auto &a, const auto &b) { return a.size() < b.size(); });
        if (!everyTripDoes(passLoop, storesToState)) {
            return "rule 4 (every pass stores to the workload state): a path round the pass loop "
                   "at " +
                   describe(code_.at(*passLoop.begin())) +
                   " stores nothing to fib, fib0, "
                   "fib1, idx or jdx";
        }
        if (!everyTripDoes(passLoop, loadsFromState)) {
            return "rule 5 (every pass loads the workload state): a path round the pass loop at " +
                   describe(code_.at(*passLoop.begin())) + " reads nothing of the state";
        }
        return "";
    }

private:
    std::vector<std::uint64_t> successors(std::uint64_t address) const
    {
        const Instruction &in = code_.at(address);
        std::vector<std::uint64_t> next;
        if (isJump(in) && in.hasTarget) {
            next.push_back(in.target);
        }
        if (!isUnconditionalJump(in)) {
            const auto after = code_.upper_bound(address);
            if (after != code_.end()) {
                next.push_back(after->first);
            }
        }
        return next;
    }

    // Rules 1 (the end) and 2, over every instruction that the start reaches before
    // the stop read; fills interval_ and the edges between its instructions.
    std::string walkInterval(std::uint64_t start)
    {
        std::vector<std::uint64_t> todo = successors(start);
        while (!todo.empty()) {
            const std::uint64_t a = todo.back();
            todo.pop_back();
            if (a == end_) {
                reachedEnd_ = true;
                continue;
            }
            if (interval_.count(a) != 0) {
                continue;
            }
            const auto found = code_.find(a);
            if (found == code_.end()) {
                return "rule 2 (nothing leaves the interval): a jump leads outside the code, to " +
                       std::to_string(a);
            }
            const Instruction &in = found->second;
            if (in.mnemonic == "rdtsc") {
                return "rule 1 (the interval ends at the fourth read): a path reaches the counter "
                       "read at " +
                       describe(in);
            }
            if (isCall(in)) {
                return "rule 2 (no call, system call, return or indirect jump in the interval): " +
                       describe(in);
            }
            interval_.insert(a);
            for (const std::uint64_t n : successors(a)) {
                edges_.emplace_back(a, n);
                todo.push_back(n);
            }
        }
        return "";
    }

    // For each backward edge inside the interval, the instructions on a cycle
    // through it: reachable from its target and reaching its source.
    std::vector<std::set<std::uint64_t>> findLoops() const
    {
        std::vector<std::set<std::uint64_t>> loops;
        for (const auto &[from, to] : edges_) {
            if (to > from || interval_.count(to) == 0) {
                continue;
            }
            const std::set<std::uint64_t> ahead = reach(to, true);
            const std::set<std::uint64_t> behind = reach(from, false);
            std::set<std::uint64_t> body;
            std::set_intersection(ahead.begin(), ahead.end(), behind.begin(), behind.end(),
                                  std::inserter(body, body.begin()));
            loops.push_back(body);
        }
        return loops;
    }

    std::set<std::uint64_t> reach(std::uint64_t from, bool forward) const
    {
        std::set<std::uint64_t> seen{from};
        std::vector<std::uint64_t> todo{from};
        while (!todo.empty()) {
            const std::uint64_t a = todo.back();
            todo.pop_back();
            for (const auto &[x, y] : edges_) {
                const std::uint64_t next = forward ? (x == a ? y : 0) : (y == a ? x : 0);
                if (next != 0 && interval_.count(next) != 0 && seen.insert(next).second) {
                    todo.push_back(next);
                }
            }
        }
        return seen;
    }

    // Whether every way from the loop's first instruction round to it again passes
    // an instruction with the property.
    bool everyTripDoes(const std::set<std::uint64_t> &loop, bool (*does)(const Instruction &)) const
    {
        const std::uint64_t head = *loop.begin();
        if (does(code_.at(head))) {
            return true;
        }
        std::set<std::uint64_t> seen{head};
        std::vector<std::uint64_t> todo{head};
        while (!todo.empty()) {
            const std::uint64_t a = todo.back();
            todo.pop_back();
            for (const auto &[x, y] : edges_) {
                if (x != a || loop.count(y) == 0) {
                    continue;
                }
                if (y == head) {
                    return false; // round again without the property
                }
                if (!does(code_.at(y)) && seen.insert(y).second) {
                    todo.push_back(y);
                }
            }
        }
        return true;
    }

    Code code_;
    std::uint64_t end_ = 0;
    bool reachedEnd_ = false;
    std::set<std::uint64_t> interval_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> edges_;
};

// The built programs.

struct Program {
    const char *name;
    const char *path;
};

void PrintTo(const Program &p, std::ostream *os)
{
    *os << p.name;
}

const Program kPrograms[] = {{"cyclemeter", CYCLEMETER_PATH}, {"cyclemeter32", CYCLEMETER32_PATH}};

class BuiltProgram : public ::testing::TestWithParam<Program> {};

TEST_P(BuiltProgram, TimedIntervalKeepsEveryRule)
{
    const ProcessResult r =
        runChild({RTC_TOOL_OBJDUMP, "-d", "--no-show-raw-insn", "-w", GetParam().path});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(IntervalChecker(r.out).firstBrokenRule(), "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Programs, BuiltProgram, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program> &p) {
                             return std::string(p.param.name);
                         });

// Disassembly texts, each breaking one rule. The sound one is the interval of a
// real build, cut down: the calibration, then the pass loop (1180 to 11ff) with
// the sequence loop inside it (11b8 to 11c8).

const char kSound[] = R"(
0000000000001080 <main>:
    1080:	push   %rbp
    10ac:	rdtsc
    10ba:	mov    %rdx,0x2faf(%rip)        # 4070 <startTSC>
    10c1:	call   1060 <usleep@plt>
    10c6:	rdtsc
    114e:	call   1040 <printf@plt>
    1153:	rdtsc
    115c:	mov    %rdx,0x2f0d(%rip)        # 4070 <startTSC>
    1163:	cmpq   $0x0,0x2ed5(%rip)        # 4040 <Iterations>
    116b:	movq   $0x0,0x2f12(%rip)        # 4088 <idx>
    1176:	je     1205 <main+0x185>
    1180:	mov    0x2ea9(%rip),%rcx        # 4030 <fib1>
    1187:	mov    0x2eea(%rip),%rax        # 4078 <fib0>
    118e:	mov    0x2ea3(%rip),%rdx        # 4038 <jdx>
    1195:	mov    0x2eac(%rip),%r8        # 4048 <seqIterations>
    119c:	add    %rcx,%rax
    119f:	mov    %rax,0x2eda(%rip)        # 4080 <fib>
    11a6:	cmp    %r8,%rdx
    11a9:	jae    11e6 <main+0x166>
    11b3:	jmp    11bb <main+0x13b>
    11b8:	mov    %rsi,%rcx
    11bb:	add    $0x1,%rdx
    11bf:	mov    %rax,%rsi
    11c2:	add    %rcx,%rax
    11c5:	cmp    %rdx,%rdi
    11c8:	jne    11b8 <main+0x138>
    11ca:	mov    %rcx,0x2ea7(%rip)        # 4078 <fib0>
    11d1:	mov    %rsi,0x2e58(%rip)        # 4030 <fib1>
    11d8:	mov    %rax,0x2ea1(%rip)        # 4080 <fib>
    11df:	mov    %r8,0x2e52(%rip)        # 4038 <jdx>
    11e6:	mov    0x2e9b(%rip),%rax        # 4088 <idx>
    11ed:	add    $0x1,%rax
    11f1:	cmp    0x2e48(%rip),%rax        # 4040 <Iterations>
    11f8:	mov    %rax,0x2e89(%rip)        # 4088 <idx>
    11ff:	jb     1180 <main+0x100>
    1205:	rdtsc
    120e:	shl    $0x20,%rdx
    1225:	call   1040 <printf@plt>
    1300:	ret
)";

struct Fault {
    const char *name;
    std::vector<std::pair<std::string, std::string>> edits; // line text -> replacement
    int rule;
};

void PrintTo(const Fault &f, std::ostream *os)
{
    *os << f.name;
}

const Fault kFaults[] = {
    {"Sound", {}, 0},
    // The calibration read taken through a function of its own.
    {"ThreeReadsInMain", {{"    10c6:	rdtsc", "    10c6:	call   1500 <readTSC>"}}, 1},
    // The loop jumps back ahead of the start read.
    {"PathToAnotherRead", {{"jb     1180 <main+0x100>", "jb     1153 <main+0xd3>"}}, 1},
    {"CallOfTheWorkload",
     {{"    1180:	mov    0x2ea9(%rip),%rcx        # 4030 <fib1>",
       "    1180:	call   1400 <fib_wrapper>"}},
     2},
    {"CallOnTheWayOut",
     {{"    1205:	rdtsc", "    1203:	call   1040 <printf@plt>\n    1205:	rdtsc"}},
     2},
    {"IndirectJump", {{"jmp    11bb <main+0x13b>", "jmp    *%rax"}}, 2},
    {"ReturnInside", {{"    11ed:	add    $0x1,%rax", "    11ed:	ret"}}, 2},
    // The passes folded into one: both loops gone.
    {"PassesFolded", {{"jne    11b8 <main+0x138>", "nop"}, {"jb     1180 <main+0x100>", "nop"}}, 3},
    // The pass loop kept, but the state lives in registers through it.
    {"NoStoreInThePassLoop",
     {{"mov    %rax,0x2eda(%rip)        # 4080 <fib>", "mov    %rax,%r9"},
      {"mov    %rcx,0x2ea7(%rip)        # 4078 <fib0>", "mov    %rcx,%r9"},
      {"mov    %rsi,0x2e58(%rip)        # 4030 <fib1>", "mov    %rsi,%r9"},
      {"mov    %rax,0x2ea1(%rip)        # 4080 <fib>", "mov    %rax,%r9"},
      {"mov    %r8,0x2e52(%rip)        # 4038 <jdx>", "mov    %r8,%r9"},
      {"mov    %rax,0x2e89(%rip)        # 4088 <idx>", "mov    %rax,%r10"}},
     4},
    // The only stores left are those after the sequence steps, which the passes
    // after the first skip.
    {"StoresOnlyOnThePassesThatStep",
     {{"mov    %rax,0x2eda(%rip)        # 4080 <fib>", "mov    %rax,%r9"},
      {"mov    %rax,0x2e89(%rip)        # 4088 <idx>", "mov    %rax,%r10"}},
     4},
    // A loop that never ends never reaches the stop read.
    {"NoWayOut",
     {{"je     1205 <main+0x185>", "nop"},
      {"jb     1180 <main+0x100>", "jmp    1180 <main+0x100>"}},
     1},
    // The terms kept in registers: each pass stores, but starts from nothing in memory.
    {"NoLoadInThePassLoop",
     {{"mov    0x2ea9(%rip),%rcx        # 4030 <fib1>", "mov    %r12,%rcx"},
      {"mov    0x2eea(%rip),%rax        # 4078 <fib0>", "mov    %r13,%rax"},
      {"mov    0x2ea3(%rip),%rdx        # 4038 <jdx>", "mov    %r14,%rdx"},
      {"mov    0x2e9b(%rip),%rax        # 4088 <idx>", "mov    %r15,%rax"}},
     5},
};

std::string withEdits(const Fault &f)
{
    std::string text = kSound;
    for (const auto &[from, to] : f.edits) {
        const size_t at = text.find(from);
        if (at == std::string::npos) {
            ADD_FAILURE() << "the fixture holds no \"" << from << "\"";
            continue;
        }
        text.replace(at, from.size(), to);
    }
    return text;
}

class BrokenInterval : public ::testing::TestWithParam<Fault> {};

TEST_P(BrokenInterval, IsCaughtByItsRule)
{
    const Fault &f = GetParam();
    const std::string broken = IntervalChecker(withEdits(f)).firstBrokenRule();
    if (f.rule == 0) {
        EXPECT_EQ(broken, "");
    } else {
        EXPECT_TRUE(startsWith(broken, ("rule " + std::to_string(f.rule) + " ").c_str())) << broken;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenInterval, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault> &p) {
                             return std::string(p.param.name);
                         });

} // namespace
