#pragma once
// A process's state as a minidump: the "MDMP" container that crash reporters write and debuggers
// (lldb among them) open. The structures here describe what was read from the process; the
// platform's reader fills them (minidump_reader.h) and encodeMinidump lays out the file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oravel::platform {

// The dump file stays only when its size is within these bounds (the same bound applies when the
// crash report is sent).
inline constexpr std::uint64_t smallestDump = 32;
inline constexpr std::uint64_t largestDump = 2 * 1024 * 1024;

// The x86-64 registers of one thread.
struct DumpRegisters {
  // rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8 ... r15: the order of the dump's thread context.
  std::array<std::uint64_t, 16> general{};
  std::uint64_t rip = 0;
  std::uint32_t eflags = 0;
  std::uint16_t cs = 0, ds = 0, es = 0, fs = 0, gs = 0, ss = 0;
  std::optional<std::array<std::uint8_t, 512>> floatingPoint;  // the FXSAVE area
};

struct DumpMemory {
  std::uint64_t start = 0;
  std::string bytes;
};

struct DumpThread {
  std::uint32_t id = 0;
  DumpRegisters registers;
  DumpMemory stack;  // from just below the stack pointer upwards; empty when unreadable
};

struct DumpModule {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::string name;     // the file name alone, never its folder
  std::string buildId;  // the raw bytes of the ELF build identifier, empty when there is none
};

// The fault that made the dump: signal, its code and the faulting address.
struct DumpException {
  std::uint32_t threadId = 0;
  std::uint32_t signal = 0;
  std::uint32_t code = 0;
  std::uint64_t address = 0;
};

struct DumpSystem {
  std::uint32_t processors = 0;
  std::uint16_t family = 0, model = 0, stepping = 0;
  std::array<std::uint32_t, 3> vendor{};  // CPUID leaf 0: ebx, edx, ecx
  std::uint32_t version = 0, features = 0, extendedFeatures = 0;
  std::string description;  // the operating system, as uname tells it
};

struct ProcessDump {
  std::uint32_t processId = 0;
  DumpSystem system;
  std::vector<DumpThread> threads;
  std::vector<DumpModule> modules;
  std::optional<DumpException> exception;
  std::string memoryMap;  // the process's memory map as text (/proc/PID/maps) with file names only
  std::string status;     // a few lines of the process's status text: debuggers take its id there
};

// The minidump file of `dump`.
std::string encodeMinidump(const ProcessDump& dump);

}  // namespace oravel::platform
