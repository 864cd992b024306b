/*
 * Lays out a ProcessDump as a minidump file in one growing little-endian buffer. The header and a
 * zero-filled stream directory come first. Each stream's bytes are appended afterwards, and the
 * `stream` lambda patches the stream's directory entry once its location is known. Thread contexts
 * and stacks are written before the thread and memory lists, and module names and build-identifier
 * records before the module list, because those lists hold the locations of data already written.
 * Every block starts on an 8-byte boundary.
 */
#include "platform/minidump.h"

#include <algorithm>

namespace oravel::platform {

namespace {

// Stream types and constants of the container.
constexpr std::uint32_t signature = 0x504d444d;  // "MDMP"
constexpr std::uint32_t formatVersion = 0xa793;
constexpr std::uint32_t threadListStream = 3;
constexpr std::uint32_t moduleListStream = 4;
constexpr std::uint32_t memoryListStream = 5;
constexpr std::uint32_t exceptionStream = 6;
constexpr std::uint32_t systemInfoStream = 7;
constexpr std::uint32_t linuxStatusStream = 0x47670004;
constexpr std::uint32_t linuxMapsStream = 0x47670009;
constexpr std::uint16_t architectureAmd64 = 9;
constexpr std::uint32_t platformLinux = 0x8201;
constexpr std::uint32_t contextAmd64 = 0x00100000;
constexpr std::uint32_t contextControl = 0x1, contextInteger = 0x2, contextSegments = 0x4, contextFloatingPoint = 0x8;
// This must equal the bytes `context` appends: 48 + 4 + 4 + 12 + 4 + 48 + 128 + 8 + 512 + 416 + 48
// = 1232.
constexpr std::uint32_t contextSize = 1232;
constexpr std::uint32_t elfBuildIdSignature = 0x4270454c;  // "BpEL"

struct Location {
  std::uint32_t size = 0;
  std::uint32_t rva = 0;
};

// Little-endian bytes appended to one buffer; every offset is a file offset.
class Bytes {
 public:
  std::uint32_t size() const { return static_cast<std::uint32_t>(data.size()); }
  void align() {
    while (data.size() % 8 != 0) data.push_back('\0');
  }
  void u8(std::uint8_t value) { data.push_back(static_cast<char>(value)); }
  void u16(std::uint16_t value) { little(value, 2); }
  void u32(std::uint32_t value) { little(value, 4); }
  void u64(std::uint64_t value) { little(value, 8); }
  void location(Location value) {
    u32(value.size);
    u32(value.rva);
  }
  void zeros(std::size_t count) { data.append(count, '\0'); }
  void raw(const std::string& bytes) { data += bytes; }
  // This overwrites bytes already appended, so `offset + 3` must lie inside `data`; it only fills
  // directory entries reserved earlier.
  void patch32(std::uint32_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) data[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
  // Bytes appended at an 8-byte boundary; returns where they went.
  Location block(const std::string& bytes) {
    align();
    const Location where{static_cast<std::uint32_t>(bytes.size()), size()};
    raw(bytes);
    return where;
  }
  // A counted UTF-16 string with its terminating zero; the text is taken as UTF-8 (or Latin-1 for
  // bytes that are not UTF-8, so that any path still gives a string).
  std::uint32_t string(const std::string& text) {
    align();
    const std::uint32_t rva = size();
    std::u16string units;
    for (std::size_t i = 0; i < text.size();) {
      const auto byte = static_cast<unsigned char>(text[i]);
      std::uint32_t point = byte;
      std::size_t length = 1;
      if (byte >= 0xc0 && byte < 0xf8) {
        length = byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
        // For "é" (C3 A9), 0xc3 gives length 2 and point 0xc3 & 0x1f = 0x03; the continuation
        // makes (0x03 << 6) | 0x29 = 0xe9. A lone 0xe9 followed by a non-continuation byte falls
        // back to length 1 and point 0xe9.
        point = byte & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
          if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
            length = 1;
            point = byte;
            break;
          }
          point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        }
      }
      // Code points above the 16-bit range become a surrogate pair: U+1F600 gives 0xF600 after the
      // subtraction, so 0xd83d then 0xde00.
      if (point >= 0x10000) {
        point -= 0x10000;
        units.push_back(static_cast<char16_t>(0xd800 + (point >> 10)));
        units.push_back(static_cast<char16_t>(0xdc00 + (point & 0x3ff)));
      } else {
        units.push_back(static_cast<char16_t>(point));
      }
      i += length;
    }
    u32(static_cast<std::uint32_t>(units.size() * 2));
    for (const char16_t unit : units) u16(unit);
    u16(0);
    return rva;
  }

  std::string data;

 private:
  void little(std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) data.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
};

// The context has a fixed size. The flags mark which parts hold values, and the floating-point
// part is marked only when an FXSAVE area was read; otherwise its 512 bytes stay zero.
Location context(Bytes& out, const DumpRegisters& registers) {
  out.align();
  const std::uint32_t start = out.size();
  std::uint32_t flags = contextAmd64 | contextControl | contextInteger | contextSegments;
  if (registers.floatingPoint) flags |= contextFloatingPoint;
  out.zeros(6 * 8);  // parameter home addresses
  out.u32(flags);
  std::uint32_t mxcsr = 0;
  // MXCSR is kept at bytes 24 to 27 of the FXSAVE area, little-endian, and the context repeats it
  // here.
  if (registers.floatingPoint)
    for (int i = 0; i < 4; ++i) mxcsr |= static_cast<std::uint32_t>((*registers.floatingPoint)[24 + i]) << (8 * i);
  out.u32(mxcsr);
  for (const std::uint16_t segment : {registers.cs, registers.ds, registers.es, registers.fs, registers.gs, registers.ss})
    out.u16(segment);
  out.u32(registers.eflags);
  out.zeros(6 * 8);  // debug registers
  for (const std::uint64_t value : registers.general) out.u64(value);
  out.u64(registers.rip);
  if (registers.floatingPoint)
    out.raw(std::string(registers.floatingPoint->begin(), registers.floatingPoint->end()));
  else
    out.zeros(512);
  out.zeros(26 * 16 + 6 * 8);  // vector registers, vector and debug control, branch records
  return {contextSize, start};
}

// This appends the 56-byte system information record: 8 bytes of processor fields, 12 of versions,
// platform and description address, 4 of suite mask and padding, then 24 of CPUID words.
void systemInfo(Bytes& out, const DumpSystem& system, std::uint32_t descriptionRva) {
  out.u16(architectureAmd64);
  out.u16(system.family);
  // The model goes in the high byte and the stepping in the low one: model 0x3a with stepping 9
  // gives 0x3a09.
  out.u16(static_cast<std::uint16_t>((system.model << 8) | system.stepping));
  // The field is one byte, so 300 processors are recorded as 255.
  out.u8(static_cast<std::uint8_t>(std::min<std::uint32_t>(system.processors, 255)));
  out.u8(0);  // product type
  out.u32(0);  // major, minor version and build number: the description carries them
  out.u32(0);
  out.u32(0);
  out.u32(platformLinux);
  out.u32(descriptionRva);
  out.u16(0);  // suite mask
  out.u16(0);
  for (const std::uint32_t word : system.vendor) out.u32(word);
  out.u32(system.version);
  out.u32(system.features);
  out.u32(system.extendedFeatures);
}

}  // namespace

// streamCount sizes the directory, so it must equal the number of `stream` calls below. System
// info, thread, memory and module lists are always present; each optional stream counts only under
// the same condition that writes it.
std::string encodeMinidump(const ProcessDump& dump) {
  Bytes out;
  const std::uint32_t streamCount =
      4 + (dump.exception ? 1 : 0) + (dump.memoryMap.empty() ? 0 : 1) + (dump.status.empty() ? 0 : 1);
  out.u32(signature);
  out.u32(formatVersion);
  out.u32(streamCount);
  // The header is 32 bytes: six 32-bit fields and one 64-bit field.
  out.u32(32);  // the directory follows the header
  out.u32(0);   // checksum
  out.u32(0);   // time stamp
  out.u64(0);   // flags
  const std::uint32_t directory = out.size();
  out.zeros(streamCount * 12);
  std::uint32_t entry = 0;
  const auto stream = [&](std::uint32_t type, Location where) {
    // Entries are filled in call order, 12 bytes each: type, size, offset.
    const std::uint32_t at = directory + entry++ * 12;
    out.patch32(at, type);
    out.patch32(at + 4, where.size);
    out.patch32(at + 8, where.rva);
  };

  // Thread contexts and stacks first: the lists below point at them.
  std::vector<Location> contexts;
  std::vector<Location> stacks;
  for (const DumpThread& thread : dump.threads) {
    contexts.push_back(context(out, thread.registers));
    stacks.push_back(out.block(thread.stack.bytes));
  }

  // The description string is written first because the system record stores its offset.
  const std::uint32_t description = out.string(dump.system.description);
  out.align();
  Location where{56, out.size()};
  systemInfo(out, dump.system, description);
  stream(systemInfoStream, where);

  out.align();
  where = {static_cast<std::uint32_t>(4 + 48 * dump.threads.size()), out.size()};
  out.u32(static_cast<std::uint32_t>(dump.threads.size()));
  for (std::size_t i = 0; i < dump.threads.size(); ++i) {
    out.u32(dump.threads[i].id);
    out.u32(0);  // suspend count
    out.u32(0);  // priority class
    out.u32(0);  // priority
    out.u64(0);  // thread environment block
    out.u64(dump.threads[i].stack.start);
    out.location(stacks[i]);
    out.location(contexts[i]);
  }
  stream(threadListStream, where);

  // The memory list points at the same stack blocks as the thread list, so stack bytes are stored
  // once. Each range takes 16 bytes.
  out.align();
  where = {static_cast<std::uint32_t>(4 + 16 * dump.threads.size()), out.size()};
  out.u32(static_cast<std::uint32_t>(dump.threads.size()));
  for (std::size_t i = 0; i < dump.threads.size(); ++i) {
    out.u64(dump.threads[i].stack.start);
    out.location(stacks[i]);
  }
  stream(memoryListStream, where);

  std::vector<std::uint32_t> names;
  std::vector<Location> records;
  for (const DumpModule& module : dump.modules) {
    names.push_back(out.string(module.name));
    Location record{};
    // A module without a build identifier keeps a zero location, which marks that it has no
    // record.
    if (!module.buildId.empty()) {
      Bytes cv;
      cv.u32(elfBuildIdSignature);
      cv.raw(module.buildId);
      record = out.block(cv.data);
    }
    records.push_back(record);
  }
  out.align();
  where = {static_cast<std::uint32_t>(4 + 108 * dump.modules.size()), out.size()};
  out.u32(static_cast<std::uint32_t>(dump.modules.size()));
  for (std::size_t i = 0; i < dump.modules.size(); ++i) {
    const DumpModule& module = dump.modules[i];
    out.u64(module.base);
    // The module size is cut to 32 bits, the width of the field.
    out.u32(static_cast<std::uint32_t>(module.size));
    out.u32(0);  // checksum
    out.u32(0);  // time stamp
    out.u32(names[i]);
    out.zeros(13 * 4);  // version information
    out.location(records[i]);
    out.location({});  // miscellaneous record
    out.zeros(16);
  }
  stream(moduleListStream, where);

  if (dump.exception) {
    std::optional<Location> faulting;
    for (std::size_t i = 0; i < dump.threads.size(); ++i)
      if (dump.threads[i].id == dump.exception->threadId) faulting = contexts[i];
    out.align();
    where = {168, out.size()};
    out.u32(dump.exception->threadId);
    out.u32(0);
    out.u32(dump.exception->signal);
    out.u32(dump.exception->code);
    out.u64(0);  // nested record
    out.u64(dump.exception->address);
    out.u32(0);  // parameters
    out.u32(0);
    out.zeros(15 * 8);
    out.location(faulting.value_or(Location{}));
    stream(exceptionStream, where);
  }

  if (!dump.memoryMap.empty()) stream(linuxMapsStream, out.block(dump.memoryMap));
  if (!dump.status.empty()) stream(linuxStatusStream, out.block(dump.status));
  return out.data;
}

}  // namespace oravel::platform
