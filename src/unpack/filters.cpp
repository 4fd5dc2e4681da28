#include "unpack/filters.h"

#include <new>

namespace {

constexpr uint32 kWindowMask = 0x3FFFFF;  // the decoder's 4 MiB window

// Bounds on what a stream can make us hold. Encoders keep a handful of
// definitions (most of them one native command) and a few scheduled blocks
// per window; the caps only stop hostile streams from allocating without
// limit. Exceeding one is a corrupt record.
constexpr uint32 kMaxPending = 8192;
constexpr uint32 kMaxLiveCommands = 1u << 18;

// Record fields are read only while this many bytes of the reader's buffer
// remain; later fields read as zero (a record longer than the buffer is
// corrupt, and this keeps every read inside the buffer).
constexpr int32 kRecordSlack = 16;

template <class T>
void Append(T*& items, uint32& count, uint32& capacity, T value) {
  if (count == capacity) {
    capacity += capacity / 4 + 32;
    items = static_cast<T*>(ReallocOrDie(items, size_t(capacity) * sizeof(T)));
  }
  items[count++] = value;
}

FilterEntry* NewEntry() { return new (AllocOrDie(sizeof(FilterEntry))) FilterEntry(); }

void FreeEntry(FilterEntry* entry) {
  if (!entry) return;
  FreeFilterProgram(&entry->program);
  FreeBlock(entry);
}

// Reads the record bytes; past the loaded bytes every field is zero.
struct RecordFields {
  BitReader& in;
  int32 limit;

  uint32 Number() { return in.bytePos < limit ? in.ReadNumber() : 0; }
  uint32 Bits(uint32 n) { return in.bytePos < limit ? in.ReadBits(n) : 0; }
  // Whether `count` whole bytes remain before the limit. Code and user data
  // that would run past the record are corrupt: rejecting them keeps a short
  // record from costing a 64 KiB read and parse.
  bool HasBytes(uint32 count) const {
    int64 bitsLeft = int64(limit) * 8 - (int64(in.bytePos) * 8 + in.bitPos);
    return int64(count) * 8 <= bitsLeft;
  }
};

}  // namespace

FilterSet::FilterSet() {}

FilterSet::~FilterSet() {
  Clear();
  FreeBlock(filters);
  FreeBlock(pendingFilters);
  FreeBlock(lastBlockLengths);
}

void FilterSet::Clear() {
  for (uint32 i = 0; i < filterCount; i++) FreeEntry(filters[i]);
  for (uint32 i = 0; i < pendingCount; i++) FreeEntry(pendingFilters[i]);
  filterCount = 0;
  pendingCount = 0;
  lastBlockLengthCount = 0;
  liveCommands = 0;
  currentFilter = 0;
}

void FilterSet::DropPending(uint32 i) {
  if (i >= pendingCount) return;
  FreeEntry(pendingFilters[i]);
  pendingFilters[i] = nullptr;
}

// Record body, after firstByte (whose flags say which fields are present):
//
//   [0x80] number        filter number + 1; 0 = drop everything, use filter 0
//          number        block start relative to writePos (+258 with 0x40)
//   [0x20] number        block length (else the filter's last length)
//   [0x10] 7 bits mask   then one number per set bit: R0..R6
//   [new filter]         number code size, then the code bytes
//   [0x08] number        user data size, then the bytes
bool FilterSet::AddFilter(uint32 firstByte, const uint8* bytes, uint32 length,
                          uint32 writePos, uint32 flushPos) {
  vm.Init();
  uint32 loaded = length < kInputBufferSize ? length : kInputBufferSize;
  memcpy(record.buffer, bytes, loaded);
  // Zero the bytes just after the record so a field cut by its end reads the
  // same on every run.
  uint32 clear = kInputBufferSize - loaded < uint32(kRecordSlack) ? kInputBufferSize - loaded
                                                                  : uint32(kRecordSlack);
  memset(record.buffer + loaded, 0, clear);
  record.bytePos = 0;
  record.bitPos = 0;
  RecordFields in{record, int32(loaded < kInputBufferSize - kRecordSlack
                                    ? loaded
                                    : kInputBufferSize - kRecordSlack)};

  uint32 n = currentFilter;
  if (firstByte & 0x80) {
    uint32 v = in.Number();
    if (v == 0) {
      Clear();
      n = 0;
    } else {
      n = v - 1;
    }
  }
  if (n > filterCount || n > lastBlockLengthCount) return false;
  currentFilter = n;

  uint32 live = 0;
  for (uint32 i = 0; i < pendingCount; i++) live += pendingFilters[i] != nullptr;
  if (live >= kMaxPending) return false;

  const bool isNew = n == filterCount;
  FilterEntry* def;
  if (isNew) {
    def = NewEntry();
    Append(filters, filterCount, filterCapacity, def);
    Append(lastBlockLengths, lastBlockLengthCount, lastBlockLengthCapacity, uint32(0));
  } else {
    def = filters[n];
    def->useCount++;
  }

  // The instance joins pendingFilters only once the whole record has been
  // read, so a failing record leaves none behind.
  FilterEntry* inst = NewEntry();
  inst->useCount = def->useCount;
  uint32 offset = in.Number();
  if (firstByte & 0x40) offset += 258;
  inst->blockPos = (writePos + offset) & kWindowMask;
  inst->blockSize = (firstByte & 0x20) ? in.Number() : lastBlockLengths[n];
  // A block that starts behind the unflushed data belongs to the next turn of
  // the window.
  inst->deferred = flushPos != writePos && ((flushPos - writePos) & kWindowMask) <= offset;
  lastBlockLengths[n] = inst->blockSize;

  FilterProgram& prog = inst->program;
  prog.startRegs[3] = GlobalAreaStart;
  prog.startRegs[4] = inst->blockSize;
  prog.startRegs[5] = inst->useCount;
  if (firstByte & 0x10) {
    uint32 mask = in.Bits(7);
    for (uint32 i = 0; i < 7; i++)
      if (mask & (1u << i)) prog.startRegs[i] = in.Number();
  }

  if (isNew) {
    uint32 codeSize = in.Number();
    if (codeSize == 0 || codeSize >= 0x10000 || !in.HasBytes(codeSize)) {
      FreeEntry(inst);
      return false;
    }
    uint8* code = static_cast<uint8*>(AllocOrDie(codeSize));
    for (uint32 i = 0; i < codeSize; i++) code[i] = uint8(in.Bits(8));
    vm.ParseProgram(code, codeSize, &def->program);
    FreeBlock(code);
    liveCommands += uint32(def->program.commandCount);
    if (liveCommands > kMaxLiveCommands) {
      liveCommands -= uint32(def->program.commandCount);
      FreeFilterProgram(&def->program);  // an empty program passes blocks through
      FreeEntry(inst);
      return false;
    }
  }

  prog.sharedCommands = def->program.commands;
  prog.commandCount = def->program.commandCount;
  // Only the first GlobalAreaSize bytes of globals and constants together
  // reach filter memory; keep no more than that.
  uint32 dataSize = 0;
  bool haveData = (firstByte & 0x08) != 0;
  if (haveData) {
    dataSize = in.Number();
    if (dataSize >= 0x10000 || !in.HasBytes(dataSize)) {
      FreeEntry(inst);
      return false;
    }
  }
  uint32 fullGlobal = GlobalHeaderSize + dataSize;
  prog.globalSize = fullGlobal < GlobalAreaSize ? fullGlobal : GlobalAreaSize;
  prog.globalBytes = static_cast<uint8*>(AllocOrDie(prog.globalSize));
  memset(prog.globalBytes, 0, prog.globalSize);
  for (uint32 i = 0; i < 7; i++) StoreLE32(prog.globalBytes + 4 * i, prog.startRegs[i]);
  StoreLE32(prog.globalBytes + kGlobalBlockLength, inst->blockSize);
  StoreLE32(prog.globalBytes + kGlobalUseCount, inst->useCount);
  for (uint32 i = 0; i < dataSize; i++) {
    uint8 b = uint8(in.Bits(8));
    if (GlobalHeaderSize + i < prog.globalSize) prog.globalBytes[GlobalHeaderSize + i] = b;
  }

  uint32 constSize = def->program.constSize;
  if (constSize >= 1 && constSize < GlobalAreaSize && prog.globalSize < GlobalAreaSize) {
    uint32 room = GlobalAreaSize - prog.globalSize;
    prog.constSize = constSize < room ? constSize : room;
    prog.constBytes = static_cast<uint8*>(AllocOrDie(prog.constSize));
    memcpy(prog.constBytes, def->program.constBytes, prog.constSize);
  }

  // Compact the list (order kept), then place the instance after the others.
  uint32 used = 0;
  for (uint32 i = 0; i < pendingCount; i++)
    if (pendingFilters[i]) pendingFilters[used++] = pendingFilters[i];
  for (uint32 i = used; i < pendingCount; i++) pendingFilters[i] = nullptr;
  if (used < pendingCount)
    pendingFilters[used] = inst;
  else
    Append(pendingFilters, pendingCount, pendingCapacity, inst);
  return true;
}

uint8* FilterSet::Execute(FilterEntry* entry, uint64 writtenSize, uint32* outputSize) {
  FilterProgram& prog = entry->program;
  prog.startRegs[6] = uint32(writtenSize);
  if (prog.globalSize >= GlobalHeaderSize) {
    StoreLE32(prog.globalBytes + kGlobalPositionLow, uint32(writtenSize));
    StoreLE32(prog.globalBytes + kGlobalPositionHigh, uint32(writtenSize >> 32));
  }
  vm.Run(&prog);
  *outputSize = prog.outputSize;
  return prog.outputPtr;
}
