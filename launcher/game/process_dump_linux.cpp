/*
 * Builds a ProcessDump of a stopped, ptrace-attached process on Linux. readProcessDump records
 * host CPU and kernel details and reads the process's /proc maps and status text. It then takes
 * each listed thread's registers through ptrace and a bounded stack slice located through the
 * parsed maps. Last, it lists file-backed modules with GNU build identifiers read from process
 * memory. Memory comes through process_vm_readv, so unreadable ranges come back short or empty
 * instead of failing. writeDumpFile stores serialized bytes in a new file and removes it unless
 * all were written and synced.
 */
#include "launcher/game/process_dump.h"

#include <cpuid.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace qrn::launcher {

namespace {

constexpr std::size_t mapsLimit = 256 * 1024;
constexpr std::size_t statusLimit = 16 * 1024;
// Split evenly by readProcessDump: 12 threads get 128 KiB each, 24 threads get 64 KiB each.
constexpr std::uint64_t stackBudget = 1536 * 1024;  // for all threads together
constexpr std::uint64_t threadStackLimit = 128 * 1024;
constexpr std::uint64_t redZone = 128;  // below the stack pointer, still the thread's own data

struct Mapping {
  std::uint64_t start = 0, end = 0, offset = 0;
  std::string path;
};

// Reads until end of file or until at least `limit` bytes are held, so one read can overshoot by
// up to a buffer. Returns empty when open fails.
std::string readProcFile(const std::string& path, std::size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string text;
  char buffer[16384];
  while (text.size() < limit) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  close(fd);
  // When no newline lies at or before `limit`, rfind gives npos, npos + 1 wraps to 0, and the text
  // becomes empty.
  if (text.size() > limit) text.resize(text.rfind('\n', limit) + 1);  // whole lines only
  return text;
}

std::vector<Mapping> parseMaps(const std::string& text) {
  std::vector<Mapping> mappings;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Mapping mapping;
    char permissions[8] = {};
    char device[16] = {};
    unsigned long long start = 0, end = 0, offset = 0, inode = 0;
    int consumed = 0;
    // %n stores the characters consumed, including the whitespace after the inode, so the path is
    // the rest of the line. Anonymous mappings end with an empty path. Lines with fewer than six
    // fields are skipped.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu %n", &start, &end, permissions, &offset, device, &inode,
                    &consumed) < 6)
      continue;
    mapping.start = start;
    mapping.end = end;
    mapping.offset = offset;
    if (consumed > 0 && static_cast<std::size_t>(consumed) <= line.size()) mapping.path = line.substr(consumed);
    mappings.push_back(mapping);
  }
  return mappings;
}

// Shrinks the buffer to the bytes actually copied, so a partial read gives a shorter string and a
// failed read gives an empty one.
std::string readMemory(int processId, std::uint64_t address, std::size_t size) {
  std::string bytes(size, '\0');
  iovec local{bytes.data(), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const ssize_t count = process_vm_readv(processId, &local, 1, &remote, 1, 0);
  bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return bytes;
}

template <typename T>
bool field(const std::string& bytes, std::size_t offset, T& value) {
  // Returns false, leaving `value` untouched, when the bytes are too short. memcpy avoids
  // alignment assumptions about the buffer.
  if (offset + sizeof(T) > bytes.size()) return false;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return true;
}

// The GNU build identifier from the ELF image mapped at `base`, read from the process.
std::string buildId(int processId, std::uint64_t base) {
  const std::string header = readMemory(processId, base, sizeof(Elf64_Ehdr));
  Elf64_Ehdr elf{};
  // Only 64-bit ELF with standard-size program headers and 1 to 64 of them is accepted, which
  // bounds the table read.
  if (!field(header, 0, elf) || std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 || elf.e_ident[EI_CLASS] != ELFCLASS64 ||
      elf.e_phentsize != sizeof(Elf64_Phdr) || elf.e_phnum == 0 || elf.e_phnum > 64)
    return {};
  const std::string table = readMemory(processId, base + elf.e_phoff, elf.e_phnum * sizeof(Elf64_Phdr));
  std::vector<Elf64_Phdr> headers(elf.e_phnum);
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (!field(table, i * sizeof(Elf64_Phdr), headers[i])) return {};
  // Header addresses are link-time values, and the lowest page-aligned PT_LOAD maps to `base`. For
  // base 0x400000 and firstLoad 0x400000, a note at p_vaddr 0x400338 is read at 0x400338.
  std::uint64_t firstLoad = UINT64_MAX;
  for (const Elf64_Phdr& program : headers)
    if (program.p_type == PT_LOAD) firstLoad = std::min(firstLoad, program.p_vaddr & ~std::uint64_t{0xfff});
  if (firstLoad == UINT64_MAX) return {};
  for (const Elf64_Phdr& program : headers) {
    if (program.p_type != PT_NOTE || program.p_filesz > 4096) continue;
    const std::string notes = readMemory(processId, base + program.p_vaddr - firstLoad, program.p_filesz);
    for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
      Elf64_Nhdr note{};
      // The result is not checked because the loop condition already guarantees the header fits.
      field(notes, at, note);
      const std::size_t name = at + sizeof note;
      // Name and descriptor are each padded to 4 bytes. With namesz 4 and descsz 20, the name is
      // at at+12, the descriptor at at+16, and the next note at at+36.
      const std::size_t description = name + ((note.n_namesz + 3) & ~3u);
      const std::size_t next = description + ((note.n_descsz + 3) & ~3u);
      if (next > notes.size()) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && notes.compare(name, 4, std::string("GNU\0", 4)) == 0)
        return notes.substr(description, note.n_descsz);
      at = next;
    }
  }
  return {};
}

// One module per file mapped from offset 0, spanning the later mappings of the same file.
std::vector<DumpModule> modules(int processId, const std::vector<Mapping>& mappings) {
  std::vector<DumpModule> list;
  for (const Mapping& mapping : mappings) {
    // Keeps absolute paths outside /dev/, which drops anonymous, [heap] and [stack] mappings.
    if (mapping.path.empty() || mapping.path[0] != '/' || mapping.path.rfind("/dev/", 0) == 0) continue;
    // Searches from the back for the latest module of the same file that starts below this
    // mapping.
    auto existing = std::find_if(list.rbegin(), list.rend(), [&](const DumpModule& module) {
      return module.path == mapping.path && module.base < mapping.start;
    });
    // With base 0x1000, a later mapping ending at 0x5000 grows size to 0x4000. A non-zero-offset
    // mapping with no earlier module is dropped. Every offset-zero mapping starts a new module,
    // even for a file already listed.
    if (mapping.offset != 0 && existing != list.rend()) {
      existing->size = std::max(existing->size, mapping.end - existing->base);
    } else if (mapping.offset == 0) {
      list.push_back({mapping.start, mapping.end - mapping.start, mapping.path, {}});
    }
  }
  for (DumpModule& module : list) module.buildId = buildId(processId, module.base);
  return list;
}

DumpRegisters registersOf(int thread) {
  DumpRegisters registers;
  user_regs_struct general{};
  // Each ptrace call that fails leaves its part of `registers` at its defaults. The general order
  // puts rsp at index 4, which readProcessDump relies on.
  if (ptrace(PTRACE_GETREGS, thread, nullptr, &general) == 0) {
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
  user_fpregs_struct floating{};
  if (ptrace(PTRACE_GETFPREGS, thread, nullptr, &floating) == 0) {
    // On x86-64, user_fpregs_struct is the 512-byte FXSAVE area, copied as raw bytes.
    static_assert(sizeof floating == 512);
    std::array<std::uint8_t, 512> area{};
    std::memcpy(area.data(), &floating, area.size());
    registers.floatingPoint = area;
  }
  return registers;
}

DumpMemory stackOf(int processId, std::uint64_t pointer, const std::vector<Mapping>& mappings, std::uint64_t limit) {
  for (const Mapping& mapping : mappings) {
    if (pointer < mapping.start || pointer >= mapping.end) continue;
    // Starts redZone bytes below the pointer, clamped so it neither underflows nor precedes the
    // mapping. With pointer 0x7ffd1000 and limit 64 KiB, the range is 0x7ffd0f80 to 0x7ffe0f80,
    // unless the mapping ends sooner.
    const std::uint64_t start = std::max(mapping.start, pointer >= redZone ? pointer - redZone : 0);
    const std::uint64_t end = std::min(mapping.end, start + limit);
    return {start, readMemory(processId, start, end - start)};
  }
  return {};
}

DumpSystem systemOf() {
  DumpSystem system;
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  system.processors = processors > 0 ? static_cast<std::uint32_t>(processors) : 1;
  unsigned a = 0, b = 0, c = 0, d = 0;
  // The vendor string is stored in register order ebx, edx, ecx.
  if (__get_cpuid(0, &a, &b, &c, &d) != 0) system.vendor = {b, d, c};
  if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
    system.version = a;
    system.features = d;
    const unsigned family = (a >> 8) & 0xf;
    // The extended family is added only for base family 0xf, and the extended model is prepended
    // for family 6 or higher. For eax 0x000906EA, this gives family 6, model 0x9E and stepping
    // 0xA.
    system.family = static_cast<std::uint16_t>(family == 0xf ? family + ((a >> 20) & 0xff) : family);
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
  // Maps are parsed once and shared by the stack lookups and the module list.
  dump.system = systemOf();
  dump.exception = exception;
  const std::string folder = "/proc/" + std::to_string(processId);
  dump.memoryMap = readProcFile(folder + "/maps", mapsLimit);
  dump.status = readProcFile(folder + "/status", statusLimit);
  const std::vector<Mapping> mappings = parseMaps(dump.memoryMap);
  // Zero threads count as one. One thread gets 1536 KiB clamped to 128 KiB, and 500 threads get
  // 3145 bytes raised to 4096.
  const std::uint64_t perThread =
      std::clamp<std::uint64_t>(stackBudget / std::max<std::size_t>(threads.size(), 1), 4096, threadStackLimit);
  for (const int thread : threads) {
    DumpThread entry;
    entry.id = static_cast<std::uint32_t>(thread);
    entry.registers = registersOf(thread);
    entry.stack = stackOf(processId, entry.registers.general[4], mappings, perThread);
    dump.threads.push_back(std::move(entry));
  }
  dump.modules = modules(processId, mappings);
  return dump;
}

bool writeDumpFile(const std::filesystem::path& path, const std::string& bytes) {
  // Sizes outside the allowed bounds are rejected before touching the disk.
  if (bytes.size() < smallestDump || bytes.size() > largestDump) return false;
  // O_EXCL refuses to overwrite an existing file, and O_NOFOLLOW refuses a symlink as the final
  // component.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    // A zero-byte write ends the loop and counts as failure.
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  const bool complete = written == bytes.size() && fsync(fd) == 0;
  close(fd);
  // A short write or failed fsync removes the partial file.
  if (!complete) unlink(path.c_str());
  return complete;
}

}  // namespace qrn::launcher
