/*
 * Collects a stopped process's state into a ProcessDump on Linux x86-64 and writes finished dump
 * bytes to a new file. readProcessDump reads text files under /proc, thread registers through
 * ptrace, stack memory through process_vm_readv and processor details through cpuid. It then hands
 * these to helpers that trim each stack to the words a stack walk needs and list the loaded
 * modules. A read that fails yields empty or default data rather than an error, so a partial dump
 * is still built.
 */
#include "platform/process_dump_linux.h"

#include <cpuid.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process_dump_parts_linux.h"

namespace oravel::platform {

namespace {

// These caps limit how many bytes are read from /proc files. stackBudget is split among the
// threads, and each share is then clamped.
constexpr std::size_t mapsLimit = 256 * 1024;
constexpr std::size_t statusLimit = 16 * 1024;
constexpr std::uint64_t stackBudget = 1536 * 1024;  // for all threads together
constexpr std::uint64_t threadStackLimit = 128 * 1024;

std::string readProcFile(const std::string& path, std::size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string text;
  char buffer[16384];
  // Reads 16 KiB blocks until at least limit bytes or end of file, so the text can run past limit
  // by up to one block, which is trimmed below.
  while (text.size() < limit) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  close(fd);
  // The text is cut after the last newline at or before limit; with no newline there, rfind gives
  // npos, and npos + 1 wraps to 0, leaving an empty string.
  if (text.size() > limit) text.resize(text.rfind('\n', limit) + 1);  // whole lines only
  return text;
}

std::string readMemory(int processId, std::uint64_t address, std::size_t size) {
  std::string bytes(size, '\0');
  iovec local{bytes.data(), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  // A short read returns fewer bytes and a failed one returns -1, which leaves an empty string, so
  // unreadable memory only shortens the result.
  const ssize_t count = process_vm_readv(processId, &local, 1, &remote, 1, 0);
  bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return bytes;
}

DumpRegisters registersOf(int thread) {
  DumpRegisters registers;
  user_regs_struct general{};
  if (ptrace(PTRACE_GETREGS, thread, nullptr, &general) == 0) {
    // The order follows x86-64 register encoding (rax, rcx, rdx, rbx, rsp, ...), so index 4 is the
    // stack pointer, which readProcessDump relies on.
    registers.general = {general.rax, general.rcx, general.rdx, general.rbx, general.rsp, general.rbp,
                         general.rsi, general.rdi, general.r8,  general.r9,  general.r10, general.r11,
                         general.r12, general.r13, general.r14, general.r15};
    registers.rip = general.rip;
    registers.eflags = static_cast<std::uint32_t>(general.eflags);
    registers.cs = static_cast<std::uint16_t>(general.cs);
    registers.ds = static_cast<std::uint16_t>(general.ds);
    registers.es = static_cast<std::uint16_t>(general.es);
    registers.fs = static_cast<std::uint16_t>(general.fs);
    registers.gs = static_cast<std::uint16_t>(general.gs);
    registers.ss = static_cast<std::uint16_t>(general.ss);
  }
  // A thread whose registers cannot be read keeps zeroed general registers and no floating-point
  // area.
  user_fpregs_struct floating{};
  if (ptrace(PTRACE_GETFPREGS, thread, nullptr, &floating) == 0) {
    static_assert(sizeof floating == 512);
    std::array<std::uint8_t, 512> area{};
    std::memcpy(area.data(), &floating, area.size());
    registers.floatingPoint = area;
  }
  return registers;
}

DumpSystem systemOf() {
  DumpSystem system;
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // Falls back to 1 processor when sysconf fails.
  system.processors = processors > 0 ? static_cast<std::uint32_t>(processors) : 1;
  unsigned a = 0, b = 0, c = 0, d = 0;
  // cpuid returns the vendor string in ebx, edx, ecx order, hence b, d, c.
  if (__get_cpuid(0, &a, &b, &c, &d) != 0) system.vendor = {b, d, c};
  if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
    system.version = a;
    system.features = d;
    const unsigned family = (a >> 8) & 0xf;
    // Family 0xf adds the extended family; for example, eax 0x00A20F10 has base family 0xf and
    // extended family 0x0A, giving family 0x19.
    system.family = static_cast<std::uint16_t>(family == 0xf ? family + ((a >> 20) & 0xff) : family);
    // The extended model bits are added for family 6 and above, so the same eax gives model 0x21
    // and stepping 0.
    system.model = static_cast<std::uint16_t>(((a >> 4) & 0xf) | (family >= 6 ? ((a >> 16) & 0xf) << 4 : 0));
    system.stepping = static_cast<std::uint16_t>(a & 0xf);
  }
  if (__get_cpuid(0x80000001, &a, &b, &c, &d) != 0) system.extendedFeatures = d;
  utsname name{};
  if (uname(&name) == 0)
    system.description = std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine;
  return system;
}

}  // namespace

ProcessDump readProcessDump(int processId, const std::vector<int>& threads, std::optional<DumpException> exception) {
  ProcessDump dump;
  dump.processId = static_cast<std::uint32_t>(processId);
  dump.system = systemOf();
  dump.exception = exception;
  const std::string folder = "/proc/" + std::to_string(processId);
  const std::string memoryMap = readProcFile(folder + "/maps", mapsLimit);
  dump.memoryMap = mapWithFileNames(memoryMap);
  dump.status = statusForDump(readProcFile(folder + "/status", statusLimit));
  // The address where the argument strings begin, taken from stat; 0 when it cannot be read.
  const std::uint64_t arguments = argumentsStart(readProcFile(folder + "/stat", statusLimit));
  const std::vector<MemoryMapping> mappings = parseMemoryMap(memoryMap);
  const MemoryReader read = [processId](std::uint64_t address, std::size_t size) {
    return readMemory(processId, address, size);
  };
  // Example: 1536 KiB over 24 threads gives 64 KiB each; over 4 threads, 384 KiB is clamped down
  // to 128 KiB; over 1000 threads, about 1.5 KiB is raised to 4096 bytes.
  const std::uint64_t perThread =
      std::clamp<std::uint64_t>(stackBudget / std::max<std::size_t>(threads.size(), 1), 4096, threadStackLimit);
  std::vector<std::uint64_t> stackPointers;
  for (const int thread : threads) {
    DumpThread entry;
    entry.id = static_cast<std::uint32_t>(thread);
    entry.registers = registersOf(thread);
    clearDataRegisters(entry.registers);
    // general[4] is rsp, so the stack copied is the one around this thread's stack pointer.
    entry.stack = stackAround(entry.registers.general[4], mappings, perThread, read);
    // The main thread's stack ends where the argument and environment strings begin.
    DumpMemory& stack = entry.stack;
    // Only a stack that starts below the arguments and runs past them is cut; the other threads'
    // stacks are left as they are.
    if (arguments > stack.start && arguments - stack.start < stack.bytes.size())
      stack.bytes.resize(arguments - stack.start);
    stackPointers.push_back(entry.registers.general[4]);
    dump.threads.push_back(std::move(entry));
  }
  // The targets are computed only after every stack pointer is known, so a word pointing into
  // another thread's stack is kept too.
  const std::vector<AddressRange> targets = stackWalkTargets(mappings, stackPointers);
  for (DumpThread& thread : dump.threads) keepStackWalkWords(thread.stack, targets);
  dump.modules = modulesOf(mappings, read);
  return dump;
}

bool writeDumpFile(const std::filesystem::path& path, const std::string& bytes) {
  // The size is checked before open, so a bad size never creates a file.
  if (bytes.size() < smallestDump || bytes.size() > largestDump) return false;
  // O_EXCL together with O_NOFOLLOW makes the open fail on any existing entry, including a link.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  // fsync must also succeed; otherwise the incomplete file is removed.
  const bool complete = written == bytes.size() && fsync(fd) == 0;
  close(fd);
  if (!complete) unlink(path.c_str());
  return complete;
}

}  // namespace oravel::platform
