// The parts of a dump read from bytes the game controls: memory map lines, ELF build-id notes and
// the stack around a stack pointer.
#include "platform/process_dump_parts_linux.h"

#include <elf.h>

#include <cstring>
#include <map>

#include <gtest/gtest.h>

namespace oravel::platform {
namespace {

// A process memory made of a few blocks at given addresses; reads stop at a block's end.
class Memory {
 public:
  // Blocks are keyed by their start address, so putting a second block at the same address
  // replaces the first.
  void put(std::uint64_t address, std::string bytes) { blocks_[address] = std::move(bytes); }
  MemoryReader reader() const {
    // Takes the block with the lowest start that holds `address` and returns at most `size` bytes
    // of it, fewer when the block ends first; an address outside every block gives an empty
    // string, as unreadable memory does.
    return [this](std::uint64_t address, std::size_t size) -> std::string {
      for (const auto& [start, bytes] : blocks_) {
        if (address >= start && address - start < bytes.size()) return bytes.substr(address - start, size);
      }
      return {};
    };
  }

 private:
  std::map<std::uint64_t, std::string> blocks_;
};

// The object's raw bytes in host byte order, padding included, so tests can lay out headers and
// 64-bit words exactly.
template <typename T>
std::string bytesOf(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// An ELF image whose one note segment holds `notes`, as mapped at its base.
std::string elfImage(const std::string& notes) {
  // Program headers follow the ELF header at offset 64, two of 56 bytes each: a PT_LOAD with every
  // other field zero, then the PT_NOTE. The notes therefore begin at 64 + 2 * 56 = 176, which is
  // also the note segment's address, so it lies at base + p_vaddr in the mapped image.
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_phoff = sizeof header;
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 2;
  Elf64_Phdr load{};
  load.p_type = PT_LOAD;
  Elf64_Phdr note{};
  note.p_type = PT_NOTE;
  note.p_vaddr = sizeof header + 2 * sizeof(Elf64_Phdr);
  note.p_filesz = notes.size();
  return bytesOf(header) + bytesOf(load) + bytesOf(note) + notes;
}

// `declaredDescription` may differ from the bytes actually written, so a header can claim a
// description longer than the segment holds or one near 4 GiB.
std::string note(std::uint32_t type, const std::string& name, const std::string& description,
                 std::uint32_t declaredDescription) {
  Elf64_Nhdr header{static_cast<std::uint32_t>(name.size()), declaredDescription, type};
  std::string padded = name;
  // Pads to a multiple of 4: a 4-byte name stays 4 bytes, and a 5-byte name would take 8.
  padded.resize((name.size() + 3) & ~std::size_t{3}, '\0');
  std::string body = description;
  body.resize((description.size() + 3) & ~std::size_t{3}, '\0');
  return bytesOf(header) + padded + body;
}

TEST(ProcessDumpParts, MemoryMapLines) {
  // Of the seven lines, the reversed, empty and unreadable ones are dropped, leaving four; a path
  // keeps its inner space and the [vsyscall] range at the top of the address space still parses.
  const auto mappings = parseMemoryMap(
      "55d0c0000000-55d0c0001000 r--p 00000000 08:01 1234   /usr/games/quarrion quarrion\n"
      "55d0c0001000-55d0c0003000 r-xp 00001000 08:01 1234   /usr/games/quarrion quarrion\n"
      "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0      [stack]\n"
      "2000-1000 rw-p 00000000 00:00 0\n"  // reversed
      "3000-3000 rw-p 00000000 00:00 0\n"  // empty
      "not a mapping\n"
      "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0  [vsyscall]");
  ASSERT_EQ(mappings.size(), 4u);
  EXPECT_EQ(mappings[0].path, "/usr/games/quarrion quarrion");
  EXPECT_EQ(mappings[1].offset, 0x1000u);
  EXPECT_EQ(mappings[2].path, "[stack]");
  EXPECT_EQ(mappings[3].end, 0xffffffffff601000u);

  Memory memory;
  // With nothing readable, no build identifier is found. Of the mappings at offset 0, only the
  // file's first one starts a module; [stack] starts none.
  const auto modules = modulesOf(mappings, memory.reader());
  ASSERT_EQ(modules.size(), 1u);  // the file, spanning both of its mappings
  EXPECT_EQ(modules[0].base, 0x55d0c0000000u);
  // 0x55d0c0003000 - 0x55d0c0000000: the module runs to the end of the file's last mapping.
  EXPECT_EQ(modules[0].size, 0x3000u);
  EXPECT_EQ(modules[0].name, "quarrion quarrion");
  // The flag follows the 'x' of the permissions: r--p gives false and r-xp gives true.
  EXPECT_FALSE(mappings[0].executable);
  EXPECT_TRUE(mappings[1].executable);
}

TEST(ProcessDumpParts, TheDumpNamesFilesWithoutTheirFolders) {
  EXPECT_EQ(fileName("/home/ada/Jeux/quarrion"), "quarrion");
  // " (deleted)" is part of the last component, so it stays with the name.
  EXPECT_EQ(fileName("/home/ada/Jeux/quarrion (deleted)"), "quarrion (deleted)");
  EXPECT_EQ(fileName("[stack]"), "[stack]");
  EXPECT_EQ(fileName(""), "");
  // A line without a path is kept as it is, a line that does not read as a mapping is dropped, and
  // every kept line ends with a newline, the last one included.
  EXPECT_EQ(mapWithFileNames("55d0c0000000-55d0c0001000 r--p 00000000 08:01 1234   /home/ada/Jeux/quarrion\n"
                             "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0      [stack]\n"
                             "7ffd00030000-7ffd00031000 rw-p 00000000 00:00 0\n"
                             "HOME=/home/ada not a mapping\n"
                             "7f0000000000-7f0000001000 r-xp 00000000 08:01 99 /usr/lib/x86_64-linux-gnu/libc.so.6"),
            "55d0c0000000-55d0c0001000 r--p 00000000 08:01 1234   quarrion\n"
            "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0      [stack]\n"
            "7ffd00030000-7ffd00031000 rw-p 00000000 00:00 0\n"
            "7f0000000000-7f0000001000 r-xp 00000000 08:01 99 libc.so.6\n");
}

TEST(ProcessDumpParts, StatusAndStatKeepOnlyWhatADebuggerNeeds) {
  // Umask, Uid, Groups and SigQ are dropped; the kept lines stay in their order, each ending with
  // a newline.
  EXPECT_EQ(statusForDump("Name:\tquarrion\nUmask:\t0022\nState:\tt (tracing stop)\nTgid:\t42\nPid:\t42\n"
                          "PPid:\t7\nTracerPid:\t7\nUid:\t1000\t1000\t1000\t1000\nGroups:\t24 27\nThreads:\t2\n"
                          "SigQ:\t0/1"),
            "Name:\tquarrion\nState:\tt (tracing stop)\nTgid:\t42\nPid:\t42\nPPid:\t7\nTracerPid:\t7\nThreads:\t2\n");
  // The command name holds spaces and parentheses, so fields count from its last ')': "t" is field
  // 3, "7" field 4, the loop adds 5 to 47, and the next number is field 48.
  std::string stat = "42 (qua rr) (ion)) t 7";
  for (int field = 5; field <= 47; ++field) stat += " " + std::to_string(field);
  EXPECT_EQ(argumentsStart(stat + " 140737488347136 140737488347200 0 0 0\n"), 140737488347136u);
  // Exactly 48 fields is enough.
  EXPECT_EQ(argumentsStart(stat + " 140737488347136\n"), 140737488347136u);
  EXPECT_EQ(argumentsStart(stat), 0u);                // too few fields
  EXPECT_EQ(argumentsStart(stat + " 12x 0"), 0u);    // not a number
  EXPECT_EQ(argumentsStart("42 quarrion t 7"), 0u);  // no command name
}

// Only words that point into code or into a stack stay: return addresses and saved frame pointers.
TEST(ProcessDumpParts, StackWordsOtherThanCodeAndStackPointersAreZeroed) {
  const std::vector<MemoryMapping> mappings = {
      {0x400000, 0x401000, 0, "/home/ada/quarrion", false},
      {0x401000, 0x402000, 0x1000, "/home/ada/quarrion", true},
      {0x600000, 0x700000, 0, "", false},  // a second thread's stack, anonymous
      {0x800000, 0x900000, 0, "", false},  // the heap
      {0x7ff000, 0x7ff800, 0, "[stack]", false},
      {0x7ff400, 0x7ffc00, 0, "[vdso]", true},  // overlapping the stack in a hostile map
  };
  // The file's non-executable header mapping and the heap are left out. The second thread's stack
  // is kept because it holds 0x650000, and [stack] merges with the overlapping executable [vdso]
  // into 0x7ff000 to 0x7ffc00.
  const std::vector<AddressRange> targets = stackWalkTargets(mappings, {0x650000});
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].start, 0x401000u);
  EXPECT_EQ(targets[1].start, 0x600000u);
  EXPECT_EQ(targets[2].start, 0x7ff000u);
  EXPECT_EQ(targets[2].end, 0x7ffc00u);

  const auto word = [](std::uint64_t value) { return bytesOf(value); };
  const struct {
    const char* name;
    std::string bytes;
    std::string kept;
  } words[] = {
      {"return address", word(0x401234), word(0x401234)},
      {"saved frame pointer", word(0x650010), word(0x650010)},
      {"main stack", word(0x7ff010), word(0x7ff010)},
      {"end of code, excluded", word(0x402000), word(0)},
      {"header of the file, not code", word(0x400010), word(0)},
      {"heap pointer", word(0x800010), word(0)},
      {"text", "mot-pass", word(0)},
      {"number", word(42), word(0)},
  };
  for (const auto& c : words) {
    // 0x650000 is 8-byte aligned, so each case is exactly one aligned word.
    DumpMemory stack{0x650000, c.bytes};
    keepStackWalkWords(stack, targets);
    EXPECT_EQ(stack.bytes, c.kept) << c.name;
  }
  // Unaligned edges are zeroed: a stack that starts or ends mid-word.
  DumpMemory stack{0x650004, "abcd" + word(0x401000) + "xyz"};
  keepStackWalkWords(stack, targets);
  EXPECT_EQ(stack.bytes, std::string(4, '\0') + word(0x401000) + std::string(3, '\0'));
}

TEST(ProcessDumpParts, DataRegistersAreClearedAndControlWordsKept) {
  DumpRegisters registers;
  std::array<std::uint8_t, 512> area{};
  area.fill(0xab);
  registers.floatingPoint = area;
  clearDataRegisters(registers);
  // The first 32 bytes of the 512-byte area, which hold the control and status words, stay, and
  // everything after them is zeroed.
  for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ((*registers.floatingPoint)[i], i < 32 ? 0xab : 0) << i;
  DumpRegisters none;
  // Registers without a floating-point area stay without one.
  clearDataRegisters(none);
  EXPECT_FALSE(none.floatingPoint);
}

TEST(ProcessDumpParts, StackWithinItsMappingWhereverThePointerIs) {
  // The "top" mapping ends at the highest address, so computing the stack's end must not wrap past
  // zero.
  const std::vector<MemoryMapping> mappings = {{0x10000, 0x20000, 0, "[stack]"},
                                               {0xffffffffffff0000, 0xffffffffffffffff, 0, "top"}};
  const struct {
    std::uint64_t pointer;
    std::uint64_t start, size;
  } cases[] = {
      {0x18000, 0x18000 - 128, 4096},
      {0x10010, 0x10000, 4096},                             // red zone cut at the mapping's start
      {0x1ff00, 0x1ff00 - 128, 0x20000 - (0x1ff00 - 128)},  // cut at its end
      {0xfffffffffffff800, 0xfffffffffffff800 - 128, 0x87f},  // top of the address space: no wrap
      {0x5000, 0, 0},                                       // no mapping holds it
  };
  for (const auto& c : cases) {
    std::uint64_t askedAt = 0, askedSize = 0;
    // The reader hands back every byte asked for and records only the last request.
    const MemoryReader read = [&](std::uint64_t address, std::size_t size) {
      askedAt = address;
      askedSize = size;
      return std::string(size, 's');
    };
    const DumpMemory stack = stackAround(c.pointer, mappings, 4096, read);
    EXPECT_EQ(stack.start, c.start) << std::hex << c.pointer;
    EXPECT_EQ(stack.bytes.size(), c.size) << std::hex << c.pointer;
    if (c.size != 0) {
      // The last read ends where the stack ends.
      EXPECT_EQ(askedAt + askedSize, c.start + c.size) << std::hex << c.pointer;
    }
  }
}

TEST(ProcessDumpParts, BuildIdFromTheNotesOfTheMappedImage) {
  // A 20-byte identifier, the size a GNU build-id note declares in the first case.
  const std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14";
  const struct {
    const char* name;
    std::string notes;
    std::string expected;
  } cases[] = {
      {"build id", note(NT_GNU_BUILD_ID, std::string("GNU\0", 4), id, 20), id},
      {"after another note", note(1, std::string("GNU\0", 4), "abcd", 4) + note(NT_GNU_BUILD_ID, std::string("GNU\0", 4), id, 20), id},
      {"another owner", note(NT_GNU_BUILD_ID, std::string("XYZ\0", 4), id, 20), ""},
      {"description past the segment", note(NT_GNU_BUILD_ID, std::string("GNU\0", 4), id, 24), ""},
      {"description size near 4 GiB", note(NT_GNU_BUILD_ID, std::string("GNU\0", 4), id, 0xfffffffe), ""},
      {"truncated header", std::string(6, '\0'), ""},
  };
  for (const auto& c : cases) {
    Memory memory;
    memory.put(0x400000, elfImage(c.notes));
    EXPECT_EQ(elfBuildId(memory.reader(), 0x400000), c.expected) << c.name;
  }
  Memory empty;
  EXPECT_EQ(elfBuildId(empty.reader(), 0x400000), "");
  Memory notElf;
  // 256 bytes that do not start with the ELF magic.
  notElf.put(0x400000, std::string(256, 'x'));
  EXPECT_EQ(elfBuildId(notElf.reader(), 0x400000), "");
}

}  // namespace
}  // namespace oravel::platform
