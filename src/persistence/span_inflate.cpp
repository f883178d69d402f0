// Inflating a large span's independently compressed parts on two threads: one walks the parts forward from
// the first, the other backward from the last, and they meet in the middle.
#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "persistence/zlib_stream.h"

namespace petlehod {

namespace {

constexpr std::size_t kMaxStoredBlock = 65535;
constexpr std::size_t kStoredHeader = 5;
constexpr std::string_view kPartEnd("\x00\x00\xFF\xFF", 4);  // the empty stored block that ends a part
// A final block of the fixed code holding nothing but its end: put after a part's end, it makes the part
// a complete stream for libdeflate.
constexpr std::uint8_t kClosingBlock[2] = {0x03, 0x00};
// Ends of parts looked at before a part is given up: more than one only where a part's own bytes happen to
// look like an end.
constexpr int kMaxTries = 8;
constexpr int kPopulateWrite = 23;
// The first piece of a part read: a compressed part is read on in pieces twice as large until its end.
constexpr std::size_t kFirstPiece = 256u << 10;  // MADV_POPULATE_WRITE (Linux 5.14); refused by older kernels

std::size_t StoredSize(std::size_t size) {
  return size + kStoredHeader * ((size + kMaxStoredBlock - 1) / kMaxStoredBlock);
}

// Whether `data` holds the header of a non-final stored block of `length` bytes.
bool IsStoredHeader(const std::uint8_t* data, std::size_t length) {
  const auto low = static_cast<std::uint8_t>(length), high = static_cast<std::uint8_t>(length >> 8);
  return data[0] == 0 && data[1] == low && data[2] == high && data[3] == static_cast<std::uint8_t>(~low) &&
         data[4] == static_cast<std::uint8_t>(~high);
}

// Whether `data` starts with the non-final stored blocks that hold `size` bytes, as the compressor stores a
// part that does not compress.
bool IsStoredPart(const std::uint8_t* data, std::size_t available, std::size_t size) {
  if (available < StoredSize(size)) return false;
  for (std::size_t left = size; left > 0;) {
    const std::size_t length = std::min(left, kMaxStoredBlock);
    if (!IsStoredHeader(data, length)) return false;
    data += kStoredHeader + length;
    left -= length;
  }
  return true;
}

// Whether `data` starts with the first block header of a stored part of `size` bytes.
bool LooksStored(const std::uint8_t* data, std::size_t available, std::size_t size) {
  return available >= kStoredHeader && IsStoredHeader(data, std::min(size, kMaxStoredBlock));
}

void CopyStoredPart(const std::uint8_t* data, std::uint8_t* out, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const std::size_t length = std::min(size - done, kMaxStoredBlock);
    std::memcpy(out + done, data + kStoredHeader, length);
    data += kStoredHeader + length;
    done += length;
  }
}

void PopulateForWriting(std::uint8_t* block, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite);
}

// What one thread owns: a decompressor and room for the largest part with its closing block.
class PartReader {
 public:
  PartReader(ByteInput& input, std::size_t largest)
      : input_(input), decompressor_(libdeflate_alloc_decompressor()), room_(StoredSize(largest)) {
    buffer_.reset(new (std::nothrow) std::uint8_t[room_ + sizeof kClosingBlock]);
  }
  ~PartReader() {
    if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
  }
  PartReader(const PartReader&) = delete;
  PartReader& operator=(const PartReader&) = delete;

  bool Ok() const { return decompressor_ != nullptr && buffer_ != nullptr; }

  // The part of `size` bytes that starts at `from` (no further than `limit`) into `out`; its end, or 0.
  // A compressed part is read a piece at a time until its end turns up: it is mostly far shorter than the
  // room a stored one takes.
  std::uint64_t Forward(std::uint64_t from, std::uint64_t limit, std::uint8_t* out, std::size_t size) {
    const auto available = static_cast<std::size_t>(std::min<std::uint64_t>(room_, limit - from));
    std::uint8_t* data = buffer_.get();
    std::size_t have = 0;
    const auto read_up_to = [&](std::size_t want) {
      want = std::min(want, available);
      if (want > have && input_.ReadAt(from + have, data + have, want - have) != want - have) return false;
      have = std::max(have, want);
      return true;
    };
    if (!read_up_to(kFirstPiece)) return 0;
    if (LooksStored(data, have, size)) {
      const std::size_t stored = StoredSize(size);
      if (read_up_to(stored) && IsStoredPart(data, have, size)) {
        CopyStoredPart(data, out, size);
        return from + stored;
      }
    }
    std::size_t at = 0;
    for (int tries = 0; tries < kMaxTries;) {
      const std::string_view bytes(reinterpret_cast<const char*>(data), have);
      const std::size_t found = bytes.find(kPartEnd, at);
      if (found == std::string_view::npos) {
        if (have == available) return 0;
        at = have >= kPartEnd.size() ? have - kPartEnd.size() + 1 : 0;
        if (!read_up_to(2 * have)) return 0;
        continue;
      }
      const std::size_t length = found + kPartEnd.size();
      if (Inflate(data, length, out, size)) return from + length;
      at = found + 1;
      ++tries;
    }
    return 0;
  }

  // The part of `size` bytes that ends at `to` (and starts no earlier than `limit`) into `out`; its start,
  // or `to` when it cannot be made out. The first part (`first`) starts at `limit`. Read backwards a piece
  // at a time, the buffer's end standing for `to`.
  std::uint64_t Backward(std::uint64_t to, std::uint64_t limit, bool first, std::uint8_t* out,
                         std::size_t size) {
    const auto available = static_cast<std::size_t>(std::min<std::uint64_t>(room_, to - limit));
    std::uint8_t* const end = buffer_.get() + available;
    std::size_t have = 0;  // bytes before `to` read, at end − have
    const auto read_up_to = [&](std::size_t want) {
      want = std::min(want, available);
      if (want > have && input_.ReadAt(to - want, end - want, want - have) != want - have) return false;
      have = std::max(have, want);
      return true;
    };
    const std::size_t stored = StoredSize(size);
    const auto try_stored = [&] {
      if (available < stored || (first && available != stored) || !read_up_to(stored) ||
          !IsStoredPart(end - stored, stored, size)) {
        return false;
      }
      CopyStoredPart(end - stored, out, size);
      return true;
    };
    if (!read_up_to(first ? available : kFirstPiece)) return to;
    const auto ends_at = [&](std::size_t back) {
      return std::memcmp(end - back, kPartEnd.data(), kPartEnd.size()) == 0;
    };
    if (have < kPartEnd.size() || !ends_at(kPartEnd.size())) return try_stored() ? to - stored : to;
    if (first) {
      if (to - available == limit && Inflate(end - available, available, out, size)) return limit;
      return try_stored() ? to - stored : to;
    }
    // The part starts after the end of the one before; a part holds no end of its own but by chance.
    std::size_t back = kPartEnd.size();  // searched: the last `back` bytes
    for (int tries = 0; tries < kMaxTries;) {
      const std::string_view bytes(reinterpret_cast<const char*>(end - have), have - back);
      const std::size_t found = bytes.rfind(kPartEnd);
      if (found == std::string_view::npos) {
        if (have == available) break;
        back = have >= kPartEnd.size() ? have - kPartEnd.size() + 1 : have;
        if (!read_up_to(2 * have)) return to;
        continue;
      }
      const std::size_t start_back = have - found - kPartEnd.size();  // the part's bytes
      if (Inflate(end - start_back, start_back, out, size)) return to - start_back;
      back = start_back + 1;
      ++tries;
    }
    return try_stored() ? to - stored : to;
  }

 private:
  // Inflates the `length` bytes at `data` (in the buffer, with room for the closing block after them) as a
  // complete part of `size` bytes.
  bool Inflate(std::uint8_t* data, std::size_t length, std::uint8_t* out, std::size_t size) {
    std::uint8_t kept[sizeof kClosingBlock];
    std::memcpy(kept, data + length, sizeof kept);
    std::memcpy(data + length, kClosingBlock, sizeof kClosingBlock);
    std::size_t used = 0, produced = 0;
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        decompressor_, data, length + sizeof kClosingBlock, out, size, &used, &produced);
    std::memcpy(data + length, kept, sizeof kept);
    return result == LIBDEFLATE_SUCCESS && used == length + sizeof kClosingBlock && produced == size;
  }

  ByteInput& input_;
  libdeflate_decompressor* decompressor_;
  std::size_t room_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace

bool InflateSpanParts(ByteInput& input, std::uint64_t begin, std::uint64_t end, std::uint8_t* out,
                      std::size_t size, std::uint32_t& adler, int threads) {
  if (size < kSpanOwnPartsFrom || begin > end || end > input.Size()) return false;
  const SpanCut cut = CutOfSpan(size);
  const auto part_size = [&](std::size_t i) { return std::min(cut.step, size - i * cut.step); };
  std::vector<std::uint32_t> adlers(cut.count, 1);

  // Parts [0, forward_next) are the forward walk's, [backward_low, count) the backward walk's; the latter
  // start at backward_start. A part the backward walk cannot make out is handed back, and it stops.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t forward_next = 0;
  std::size_t backward_low = cut.count;
  std::uint64_t backward_start = end;
  bool backward_busy = false;
  bool backward_stopped = threads < 2 || cut.count < 2;
  bool failed = false;

  std::thread backward;
  if (!backward_stopped) {
    backward = std::thread([&] {
      PartReader reader(input, cut.step);
      std::uint64_t to = end;
      for (;;) {
        std::size_t j = 0;
        {
          std::lock_guard lock(mutex);
          if (!reader.Ok() || failed || backward_low <= forward_next) {
            backward_stopped = true;
            changed.notify_all();
            return;
          }
          j = --backward_low;
          backward_busy = true;
        }
        std::uint8_t* part = out + j * cut.step;
        PopulateForWriting(part, part_size(j));
        const std::uint64_t from = reader.Backward(to, begin, j == 0, part, part_size(j));
        if (from != to) adlers[j] = static_cast<std::uint32_t>(libdeflate_adler32(1, part, part_size(j)));
        std::lock_guard lock(mutex);
        backward_busy = false;
        if (from == to) {
          ++backward_low;
          backward_stopped = true;
          changed.notify_all();
          return;
        }
        backward_start = to = from;
        changed.notify_all();
      }
    });
  }

  PartReader reader(input, cut.step);
  bool ok = reader.Ok();
  std::uint64_t at = begin;
  while (ok) {
    std::size_t i = 0;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return forward_next < backward_low || !backward_busy; });
      if (forward_next >= backward_low) {
        ok = at == backward_start;  // met: this walk must end where the other one's parts begin
        break;
      }
      i = forward_next++;
    }
    std::uint8_t* part = out + i * cut.step;
    PopulateForWriting(part, part_size(i));
    at = reader.Forward(at, end, part, part_size(i));
    ok = at != 0;
    if (ok) adlers[i] = static_cast<std::uint32_t>(libdeflate_adler32(1, part, part_size(i)));
  }
  {
    std::lock_guard lock(mutex);
    failed = !ok;
  }
  if (backward.joinable()) backward.join();
  if (!ok) return false;
  uLong whole = adlers[0];
  for (std::size_t i = 1; i < cut.count; ++i)
    whole = adler32_combine64(whole, adlers[i], static_cast<z_off64_t>(part_size(i)));
  adler = static_cast<std::uint32_t>(whole);
  return true;
}

}  // namespace petlehod
