/*
 * Helpers that build the parts of a Linux minidump from /proc text and from memory read through a
 * MemoryReader. They parse the memory map, trim the map and status text to what a dump keeps, find
 * where the arguments start from stat, locate each module's ELF build id and cut thread stacks
 * down. Stack trimming takes two steps: stackWalkTargets merges executable and stack ranges into
 * sorted, disjoint ranges, and keepStackWalkWords zeroes every stack word that does not point into
 * them. Reads are bounds-checked, so short or malformed data gives empty results.
 */
#include "platform/process_dump_parts_linux.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

namespace oravel::platform {
namespace {

// 128 bytes is the x86-64 System V red zone, which a function may use below rsp.
constexpr std::uint64_t redZone = 128;  // below the stack pointer, still the thread's own data

template <typename T>
bool field(const std::string& bytes, std::size_t offset, T& value) {
  // The bound is a subtraction done after offset is checked, so offset + sizeof(T) can never
  // overflow.
  if (offset > bytes.size() || sizeof(T) > bytes.size() - offset) return false;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return true;
}

// The next line of `text`, taken off it.
std::string takeLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string line(text.substr(0, end));
  // A last line with no newline takes the rest of the text.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// The fields of one line of a process's memory map, and where its path begins (0 when the line
// has no path field to begin); nothing when the line does not read as a mapping.
struct MapLine {
  unsigned long long start = 0, stop = 0, offset = 0;
  bool executable = false;
  std::size_t pathAt = 0;
};
std::optional<MapLine> readMapLine(const std::string& line) {
  char permissions[8] = {};
  char device[16] = {};
  unsigned long long inode = 0;
  int consumed = 0;
  MapLine fields;
  // %n records where scanning stopped after the inode and the spaces that follow it, which is
  // where the path starts. It is not counted in the return value, so six conversions are enough.
  // consumed stays 0 when scanning stops before it.
  if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu %n", &fields.start, &fields.stop, permissions,
                  &fields.offset, device, &inode, &consumed) < 6)
    return std::nullopt;
  // The permission field looks like r-xp, and index 2 holds the execute flag.
  fields.executable = permissions[2] == 'x';
  fields.pathAt = consumed > 0 ? static_cast<std::size_t>(consumed) : 0;
  return fields;
}

}  // namespace

std::vector<MemoryMapping> parseMemoryMap(std::string_view text) {
  std::vector<MemoryMapping> mappings;
  while (!text.empty()) {
    const std::string line = takeLine(text);
    const std::optional<MapLine> fields = readMapLine(line);
    // Lines that do not parse, or whose range is empty or inverted, are dropped.
    if (!fields || fields->start >= fields->stop) continue;
    MemoryMapping mapping{fields->start, fields->stop, fields->offset, {}, fields->executable};
    // An anonymous mapping keeps an empty path.
    if (fields->pathAt > 0 && fields->pathAt <= line.size()) mapping.path = line.substr(fields->pathAt);
    mappings.push_back(std::move(mapping));
  }
  return mappings;
}

std::string fileName(std::string_view path) {
  // Only absolute paths are shortened, so names such as [stack] stay as they are.
  if (path.empty() || path[0] != '/') return std::string(path);
  return std::string(path.substr(path.rfind('/') + 1));
}

std::string mapWithFileNames(std::string_view text) {
  std::string kept;
  while (!text.empty()) {
    const std::string line = takeLine(text);
    const std::optional<MapLine> fields = readMapLine(line);
    // A line that does not read as a mapping is left out rather than copied blind.
    if (!fields || fields->pathAt == 0 || fields->pathAt > line.size()) continue;
    const std::size_t consumed = fields->pathAt;
    // Only the path part is reduced to its last component, so the dump carries file names rather
    // than full paths.
    kept += line.substr(0, consumed) + fileName(std::string_view(line).substr(consumed)) + "\n";
  }
  return kept;
}

std::string statusForDump(std::string_view text) {
  // Lines are matched by prefix and kept in the order the file lists them; every other line is
  // dropped.
  static constexpr std::string_view keptFields[] = {"Name:", "State:", "Tgid:", "Pid:", "PPid:", "TracerPid:", "Threads:"};
  std::string kept;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    for (const std::string_view field : keptFields) {
      if (line.substr(0, field.size()) == field) {
        kept.append(line).push_back('\n');
        break;
      }
    }
  }
  return kept;
}

std::uint64_t argumentsStart(std::string_view statText) {
  // The command name (second field) may hold spaces and parentheses: count from the last ')'.
  const std::size_t close = statText.rfind(')');
  if (close == std::string_view::npos) return 0;
  std::string_view rest = statText.substr(close + 1);
  // Counting starts at 3 because the pid and the command name lie before the ')', and field 48 is
  // the one returned.
  for (int field = 3;; ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) return 0;
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == 48) {
      // The last field may end with a newline, which is cut off before parsing; any other trailing
      // character makes the result 0.
      const std::string value(rest.substr(0, std::min(end, rest.find('\n'))));
      char* stop = nullptr;
      const unsigned long long address = std::strtoull(value.c_str(), &stop, 10);
      return !value.empty() && *stop == '\0' ? address : 0;
    }
    rest.remove_prefix(end);
  }
}

std::string elfBuildId(const MemoryReader& read, std::uint64_t base) {
  const std::string header = read(base, sizeof(Elf64_Ehdr));
  Elf64_Ehdr elf{};
  // Only a 64-bit ELF with the expected program header size and 1 to 64 headers is read, which
  // bounds the table read to 64 entries.
  if (!field(header, 0, elf) || std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 || elf.e_ident[EI_CLASS] != ELFCLASS64 ||
      elf.e_phentsize != sizeof(Elf64_Phdr) || elf.e_phnum == 0 || elf.e_phnum > 64) {
    return {};
  }
  const std::string table = read(base + elf.e_phoff, elf.e_phnum * sizeof(Elf64_Phdr));
  std::vector<Elf64_Phdr> headers(elf.e_phnum);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (!field(table, i * sizeof(Elf64_Phdr), headers[i])) return {};
  }
  std::uint64_t firstLoad = UINT64_MAX;
  for (const Elf64_Phdr& program : headers) {
    // The lowest PT_LOAD address, rounded down to a 4 KiB page, is the address that sits at base;
    // for example, p_vaddr 0x1040 gives 0x1000.
    if (program.p_type == PT_LOAD) firstLoad = std::min(firstLoad, program.p_vaddr & ~std::uint64_t{0xfff});
  }
  if (firstLoad == UINT64_MAX) return {};
  for (const Elf64_Phdr& program : headers) {
    if (program.p_type != PT_NOTE || program.p_filesz > 4096) continue;
    // A note's address is base plus p_vaddr minus firstLoad; for example, base 0x7f0000, p_vaddr
    // 0x338 and firstLoad 0 give 0x7f0338.
    const std::string notes = read(base + program.p_vaddr - firstLoad, program.p_filesz);
    for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
      Elf64_Nhdr note{};
      field(notes, at, note);
      // Sizes rounded up to 4 in 64 bits: a size near 4 GiB must not wrap to a small one.
      const std::size_t name = at + sizeof note;
      // Example: n_namesz 4 and n_descsz 20 put the name at at+12, the description at at+16 and
      // the next note at at+36.
      const std::size_t description = name + ((std::size_t{note.n_namesz} + 3) & ~std::size_t{3});
      const std::size_t next = description + ((std::size_t{note.n_descsz} + 3) & ~std::size_t{3});
      if (next > notes.size()) break;
      // The owner name must be exactly the four bytes "GNU" followed by a NUL.
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && notes.compare(name, 4, std::string("GNU\0", 4)) == 0) {
        return notes.substr(description, note.n_descsz);
      }
      at = next;
    }
  }
  return {};
}

std::vector<DumpModule> modulesOf(const std::vector<MemoryMapping>& mappings, const MemoryReader& read) {
  std::vector<DumpModule> list;
  for (const MemoryMapping& mapping : mappings) {
    if (mapping.path.empty() || mapping.path[0] != '/' || mapping.path.rfind("/dev/", 0) == 0) continue;
    // The search runs from the newest module backwards, so a later mapping of the same file joins
    // the nearest earlier module below it.
    auto existing = std::find_if(list.rbegin(), list.rend(), [&](const DumpModule& module) {
      return module.name == mapping.path && module.base < mapping.start;
    });
    // A mapping at file offset 0 starts a module, and later mappings of the same path extend its
    // size to their end. A nonzero-offset mapping with no earlier module is ignored.
    if (mapping.offset != 0 && existing != list.rend()) {
      existing->size = std::max(existing->size, mapping.end - existing->base);
    } else if (mapping.offset == 0) {
      list.push_back({mapping.start, mapping.end - mapping.start, mapping.path, {}});
    }
  }
  for (DumpModule& module : list) {
    // The build id is read from memory at the module's base, and the name is shortened only after
    // matching no longer needs the full path.
    module.buildId = elfBuildId(read, module.base);
    module.name = fileName(module.name);
  }
  return list;
}

DumpMemory stackAround(std::uint64_t pointer, const std::vector<MemoryMapping>& mappings, std::uint64_t limit,
                       const MemoryReader& read) {
  for (const MemoryMapping& mapping : mappings) {
    if (pointer < mapping.start || pointer >= mapping.end) continue;
    // The copy starts 128 bytes below the pointer to include the red zone, but never below the
    // mapping's start or below zero.
    const std::uint64_t start = std::max(mapping.start, pointer >= redZone ? pointer - redZone : 0);
    // Counted from the start, never as start + limit, which wraps for a mapping at the very top of
    // the address space.
    const std::uint64_t size = std::min(limit, mapping.end - start);
    return {start, read(start, static_cast<std::size_t>(size))};
  }
  // A pointer that lies in no mapping gives an empty DumpMemory.
  return {};
}

std::vector<AddressRange> stackWalkTargets(const std::vector<MemoryMapping>& mappings,
                                           const std::vector<std::uint64_t>& stackPointers) {
  std::vector<AddressRange> targets;
  for (const MemoryMapping& mapping : mappings) {
    // A mapping counts as a stack when it is named [stack] or when any thread's stack pointer
    // falls inside it.
    const bool holdsStack = mapping.path == "[stack]" ||
                            std::any_of(stackPointers.begin(), stackPointers.end(), [&](std::uint64_t pointer) {
                              return pointer >= mapping.start && pointer < mapping.end;
                            });
    if (mapping.executable || holdsStack) targets.push_back({mapping.start, mapping.end});
  }
  std::sort(targets.begin(), targets.end(),
            [](const AddressRange& a, const AddressRange& b) { return a.start < b.start; });
  // Merged, so that one range at most can hold an address even in a map that overlaps itself.
  std::vector<AddressRange> merged;
  for (const AddressRange& range : targets) {
    // Touching or overlapping ranges are joined; for example, [0x1000,0x2000) and [0x2000,0x3000)
    // become [0x1000,0x3000).
    if (!merged.empty() && range.start <= merged.back().end)
      merged.back().end = std::max(merged.back().end, range.end);
    else
      merged.push_back(range);
  }
  return merged;
}

void keepStackWalkWords(DumpMemory& stack, const std::vector<AddressRange>& targets) {
  const auto followed = [&](std::uint64_t value) {
    // upper_bound finds the first range that starts above value, so the range just before it is
    // the only one that can hold value.
    auto after = std::upper_bound(targets.begin(), targets.end(), value,
                                  [](std::uint64_t v, const AddressRange& range) { return v < range.start; });
    return after != targets.begin() && value < std::prev(after)->end;
  };
  std::string& bytes = stack.bytes;
  std::size_t at = 0;
  // Bytes before the first 8-byte boundary are zeroed; for example, a stack starting at an address
  // ending in 3 has 5 bytes zeroed.
  for (; at < bytes.size() && (stack.start + at) % 8 != 0; ++at) bytes[at] = '\0';
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, 8);
    // A word that points into neither code nor a stack is zeroed, so return addresses and frame
    // pointers survive while other data does not.
    if (!followed(value)) std::memset(bytes.data() + at, 0, 8);
  }
  // Trailing bytes too few to form a whole word are zeroed.
  for (; at < bytes.size(); ++at) bytes[at] = '\0';
}

void clearDataRegisters(DumpRegisters& registers) {
  // FXSAVE layout: control, status and MXCSR words in the first 32 bytes, then ST0-ST7 and
  // XMM0-XMM15, then reserved space.
  if (registers.floatingPoint) std::fill(registers.floatingPoint->begin() + 32, registers.floatingPoint->end(), 0);
}

}  // namespace oravel::platform
