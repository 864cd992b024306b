// A crash dump built from what the traced game controls: its memory map text, the ELF image and
// stack bytes in its memory, its registers, status text and fault. The input is split on the line
// "--" into: memory map, memory image (mapped at the first mapping's start), status text, then
// per thread 8 bytes of stack pointer and 8 of instruction pointer. Whatever the parts, the dump
// must hold together: every stream its directory names lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/minidump.h"
#include "platform/process_dump_parts_linux.h"

using namespace oravel::platform;

namespace {

std::vector<std::string_view> parts(std::string_view text) {
  std::vector<std::string_view> found;
  for (;;) {
    const std::size_t at = text.find("\n--\n");
    if (at == std::string_view::npos) break;
    found.push_back(text.substr(0, at));
    text.remove_prefix(at + 4);
  }
  found.push_back(text);
  found.resize(4);
  return found;
}

std::uint32_t u32At(const std::string& file, std::size_t offset) {
  if (offset > file.size() || file.size() - offset < 4) __builtin_trap();
  std::uint32_t value;
  std::memcpy(&value, file.data() + offset, 4);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> part = parts(oravel::fuzz::text(data, size));
  ProcessDump dump;
  dump.memoryMap = mapWithFileNames(part[0]);
  dump.status = statusForDump(part[2]);
  const std::vector<MemoryMapping> mappings = parseMemoryMap(part[0]);
  const std::string image(part[1]);
  const std::uint64_t imageBase = mappings.empty() ? 0 : mappings.front().start;
  const MemoryReader read = [&](std::uint64_t address, std::size_t length) -> std::string {
    if (address < imageBase || address - imageBase >= image.size()) return {};
    return image.substr(address - imageBase, length);
  };
  std::string_view registers = part[3];
  for (std::uint32_t id = 1; registers.size() >= 16 && id <= 8; ++id, registers.remove_prefix(16)) {
    DumpThread thread;
    thread.id = id;
    std::memcpy(&thread.registers.general[4], registers.data(), 8);
    std::memcpy(&thread.registers.rip, registers.data() + 8, 8);
    thread.stack = stackAround(thread.registers.general[4], mappings, 4096, read);
    if (thread.stack.bytes.size() > 4096) __builtin_trap();
    dump.threads.push_back(std::move(thread));
  }
  std::vector<std::uint64_t> stackPointers;
  for (const DumpThread& thread : dump.threads) stackPointers.push_back(thread.registers.general[4]);
  const std::vector<AddressRange> targets = stackWalkTargets(mappings, stackPointers);
  for (DumpThread& thread : dump.threads) {
    const std::size_t size = thread.stack.bytes.size();
    keepStackWalkWords(thread.stack, targets);
    if (thread.stack.bytes.size() != size) __builtin_trap();
  }
  static_cast<void>(argumentsStart(part[2]));  // the status part doubles as a stat line
  if (!dump.threads.empty()) dump.exception = DumpException{1, 11, 1, dump.threads.front().registers.rip};
  dump.modules = modulesOf(mappings, read);

  const std::string file = encodeMinidump(dump);
  if (file.compare(0, 4, "MDMP") != 0) __builtin_trap();
  const std::uint32_t streams = u32At(file, 8);
  const std::uint32_t directory = u32At(file, 12);
  for (std::uint32_t i = 0; i < streams; ++i) {
    const std::size_t entry = directory + std::size_t{i} * 12;
    const std::uint64_t length = u32At(file, entry + 4);
    const std::uint64_t at = u32At(file, entry + 8);
    if (at + length > file.size()) __builtin_trap();
  }
  return 0;
}
