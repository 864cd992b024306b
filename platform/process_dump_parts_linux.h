#pragma once
// What a dump takes from the traced game, read from bytes the game controls: its memory map text,
// the ELF headers and notes of its mapped files, its stack pointer. Kept apart from the reading
// itself (ptrace, /proc) so that any bytes can be fed to them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/minidump.h"

namespace oravel::platform {

struct MemoryMapping {
  std::uint64_t start = 0, end = 0, offset = 0;  // start < end
  std::string path;
  bool executable = false;
};

struct AddressRange {
  std::uint64_t start = 0, end = 0;  // end excluded
};

// The lines of a memory map as /proc/PID/maps writes them; lines that do not read as one, or whose
// range is empty or reversed, are left out.
std::vector<MemoryMapping> parseMemoryMap(std::string_view text);

// Up to `size` bytes of the process's memory at `address`; fewer (or none) where unreadable.
using MemoryReader = std::function<std::string(std::uint64_t address, std::size_t size)>;

// The GNU build identifier of the ELF image mapped at `base`, empty when there is none.
std::string elfBuildId(const MemoryReader& read, std::uint64_t base);

// The last component of a mapped file's path ("/usr/lib/libc.so.6" gives "libc.so.6"); names
// that are not paths ("[stack]") stay as they are.
std::string fileName(std::string_view path);

// The memory map text with every path reduced to its file name: folders name the player (their
// home, their login) and stay on this machine.
std::string mapWithFileNames(std::string_view text);

// The lines of the process status text a debugger needs (its name, state, ids and thread count);
// the rest (user and group ids, memory and signal figures) is left out.
std::string statusForDump(std::string_view text);

// Where the argument strings begin in the process's memory (the 48th field of /proc/PID/stat),
// 0 when the text does not tell.
std::uint64_t argumentsStart(std::string_view statText);

// One module per file mapped from offset 0, spanning the later mappings of the same file, each
// with its build identifier and its file name only.
std::vector<DumpModule> modulesOf(const std::vector<MemoryMapping>& mappings, const MemoryReader& read);

// The stack of a thread whose stack pointer is `pointer`: from just below it upwards, at most
// `limit` bytes, within the mapping that holds it; nothing when no mapping holds it.
DumpMemory stackAround(std::uint64_t pointer, const std::vector<MemoryMapping>& mappings, std::uint64_t limit,
                       const MemoryReader& read);

// What a stack walk follows: the executable mappings (the modules' code) and the stacks, that is
// the mappings holding one of `stackPointers` and the main thread's "[stack]". Sorted by start,
// overlapping ranges merged.
std::vector<AddressRange> stackWalkTargets(const std::vector<MemoryMapping>& mappings,
                                           const std::vector<std::uint64_t>& stackPointers);

// Keeps only the aligned 64-bit words of `stack` whose value points into one of `targets` (return
// addresses, saved frame pointers) and zeroes every other byte: what the game kept on its stack
// (text, keys, numbers) never leaves the machine. `targets` as stackWalkTargets gives them.
void keepStackWalkWords(DumpMemory& stack, const std::vector<AddressRange>& targets);

// The registers without the x87 and vector registers' contents, which hold data rather than
// anything a stack walk reads; their control and status words stay.
void clearDataRegisters(DumpRegisters& registers);

}  // namespace oravel::platform
