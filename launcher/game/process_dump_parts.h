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

#include "launcher/game/minidump.h"

namespace qrn::launcher {

struct MemoryMapping {
  std::uint64_t start = 0, end = 0, offset = 0;  // start < end
  std::string path;
};

// The lines of a memory map as /proc/PID/maps writes them; lines that do not read as one, or whose
// range is empty or reversed, are left out.
std::vector<MemoryMapping> parseMemoryMap(std::string_view text);

// Up to `size` bytes of the process's memory at `address`; fewer (or none) where unreadable.
using MemoryReader = std::function<std::string(std::uint64_t address, std::size_t size)>;

// The GNU build identifier of the ELF image mapped at `base`, empty when there is none.
std::string elfBuildId(const MemoryReader& read, std::uint64_t base);

// One module per file mapped from offset 0, spanning the later mappings of the same file, each
// with its build identifier.
std::vector<DumpModule> modulesOf(const std::vector<MemoryMapping>& mappings, const MemoryReader& read);

// The stack of a thread whose stack pointer is `pointer`: from just below it upwards, at most
// `limit` bytes, within the mapping that holds it; nothing when no mapping holds it.
DumpMemory stackAround(std::uint64_t pointer, const std::vector<MemoryMapping>& mappings, std::uint64_t limit,
                       const MemoryReader& read);

}  // namespace qrn::launcher
