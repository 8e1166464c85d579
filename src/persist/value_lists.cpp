/*
 * Implements the integer and double lists. Each keeps a vector together with a separate capacity
 * field, which SetListCapacity keeps in step with the vector's reserved room. Both persist the
 * inherited part, a count and then the raw values. The integer list sorts in place with a Hoare
 * quicksort that can report each exchange to a companion array, or from a size threshold on with a
 * byte-wise radix sort. It writes one data block only to a binary writer and a list of integer
 * elements to any other writer, while the double list always writes one block.
 */
#include "persist/value_lists.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/radix_sort.h"
#include "base/strings.h"
#include "persist/binary_filer.h"

namespace quarvel {

// The values go to files as they lie in memory.
static_assert(std::endian::native == std::endian::little, "the list blocks are little-endian in files");

namespace {

// Format string for the class check in both Assign methods; %s receives the list's own class name.
constexpr const char* kListWrongClass = "%s.Assign : got wrong class type !";
// Below this many values Sort uses the quicksort.
constexpr int32_t kRadixThreshold = 8192;

// A negative request becomes 0, values past it are cut off, a shrink releases memory before the
// new reserve, and capacity records the request. For example, 10 values with capacity 20, asked
// for 4, keep 4 values and capacity 4.
template <class T>
void SetListCapacity(std::vector<T>& items, int32_t& capacity, int32_t requested) {
  requested = std::max(requested, 0);
  if (static_cast<size_t>(requested) < items.size()) items.resize(static_cast<size_t>(requested));
  if (requested < capacity) items.shrink_to_fit();
  items.reserve(static_cast<size_t>(requested));
  capacity = requested;
}

template <class T>
void MoveListItem(std::vector<T>& items, int32_t from, int32_t to) {
  if (from == to) return;
  // The value is copied before erase shifts the later items. For 5,6,7 with from 0 and to 2, erase
  // leaves 6,7; to equals the new size, so 5 is appended, giving 6,7,5.
  T value = items[static_cast<size_t>(from)];
  items.erase(items.begin() + from);
  if (static_cast<size_t>(to) >= items.size())
    items.push_back(value);
  else
    items.insert(items.begin() + to, value);
}

// Hoare partitioning around the middle value; onSwap (when given) hears of every exchange.
template <class OnSwap>
void QuickSortIntegers(int32_t* a, int32_t l, int32_t r, const OnSwap& onSwap) {
  while (l < r) {
    int32_t i = l, j = r;
    // The pivot is held by value, so the scans keep comparing against it even after a swap moves
    // the middle element.
    const int32_t pivot = a[l + (r - l) / 2];
    do {
      while (a[i] < pivot) ++i;
      while (a[j] > pivot) --j;
      // Both scans stop on values that belong on the other side. When i and j meet on one
      // position, they step past it without a swap or a callback.
      if (i <= j) {
        if (i != j) {
          std::swap(a[i], a[j]);
          onSwap(i, j);
        }
        ++i;
        --j;
      }
    } while (i <= j);
    // Recurse into the smaller part, loop on the larger: the depth stays logarithmic.
    if (j - l < r - i) {
      if (l < j) QuickSortIntegers(a, l, j, onSwap);
      l = i;
    } else {
      if (i < r) QuickSortIntegers(a, i, r, onSwap);
      r = j;
    }
  }
}

// Least significant byte first, four passes of 256 buckets; a pass in which every value falls into
// the same bucket would only copy, and is skipped.
void RadixSortUnsigned(uint32_t* data, size_t n) {
  std::vector<uint32_t> scratch(n);
  RadixSort(data, scratch.data(), n, 4, [](uint32_t v) { return v; });
}

}  // namespace

// ---- TIntegerList ----

int32_t TIntegerList::Add(int32_t value) {
  // Growth from empty runs 0 to 8, then 18 (8+2+8), then 30 (18+4+8).
  if (Count() == capacity_) SetCapacity(capacity_ + capacity_ / 4 + 8);
  items_.push_back(value);
  return Count() - 1;
}

void TIntegerList::Insert(int32_t index, int32_t value) {
  if (Count() == capacity_) SetCapacity(capacity_ + capacity_ / 4 + 8);
  // index is not checked; it must lie within 0..Count().
  items_.insert(items_.begin() + index, value);
}

void TIntegerList::Delete(int32_t index) { items_.erase(items_.begin() + index); }

void TIntegerList::Exchange(int32_t i, int32_t j) {
  std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
}

void TIntegerList::Move(int32_t from, int32_t to) { MoveListItem(items_, from, to); }

void TIntegerList::SetCapacity(int32_t capacity) { SetListCapacity(items_, capacity_, capacity); }

void TIntegerList::SetCount(int32_t count) {
  count = std::max(count, 0);
  // Capacity only grows here. Lowering the count keeps the capacity, unlike Clear.
  if (count > capacity_) SetCapacity(count);
  items_.resize(static_cast<size_t>(count), 0);
}

void TIntegerList::Clear() {
  items_.clear();
  // Unlike SetCount(0), this releases the memory and sets the capacity back to 0.
  items_.shrink_to_fit();
  capacity_ = 0;
}

void TIntegerList::Sort() {
  const int32_t n = Count();
  if (n < 2) return;
  // Quicksort gives signed order. The radix path sorts the bit patterns, so there -1 (0xFFFFFFFF)
  // lands after 2147483647.
  if (n < kRadixThreshold) {
    QuickSortIntegers(items_.data(), 0, n - 1, [](int32_t, int32_t) {});
  } else {
    // int32_t and uint32_t may alias each other.
    RadixSortUnsigned(reinterpret_cast<uint32_t*>(items_.data()), items_.size());
  }
}

void TIntegerList::SortWithCompanion(const TSwapCallback& onSwap) {
  if (Count() < 2) return;
  // The wrapper accepts an empty std::function; the sort then runs without reporting.
  QuickSortIntegers(items_.data(), 0, Count() - 1, [&](int32_t i, int32_t j) {
    if (onSwap) onSwap(i, j);
  });
}

void TIntegerList::SortUnique() {
  if (Count() < 2) return;
  QuickSortIntegers(items_.data(), 0, Count() - 1, [](int32_t, int32_t) {});
  // std::unique drops only adjacent equal values, which the sort has grouped together. The
  // capacity field keeps its value.
  items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
}

void TIntegerList::Assign(const TObject* source) {
  if (!source) {
    Clear();
    return;
  }
  // InheritsFrom accepts any class derived from TIntegerList. Self-assignment is caught only after
  // this check and returns with the list unchanged.
  if (!source->InheritsFrom(TIntegerList::StaticClass())) throw EConvertError(Format(kListWrongClass, ClassName()));
  if (source == this) return;
  const auto& from = static_cast<const TIntegerList&>(*source);
  // The capacity is set to the source's count before copying, so the capacity field matches the
  // copied size.
  SetCapacity(from.Count());
  items_.assign(from.items_.begin(), from.items_.end());
}

void TIntegerList::WriteToFiler(TVirtualWriter& writer) const {
  TClipBoardAble::WriteToFiler(writer);
  const int32_t count = Count();
  writer.WriteInteger("Count", count);
  // An empty list ends its record after the count; ReadFromFiler likewise reads nothing more for a
  // count of 0.
  if (count <= 0) return;
  // Only a TBinaryWriter gets the raw block of 4 bytes per value in memory order. Any other
  // writer, such as the XML one, gets one unnamed integer element per value.
  if (dynamic_cast<TBinaryWriter*>(&writer)) {
    writer.WriteData("Values", items_.data(), items_.size() * sizeof(int32_t));
  } else {
    writer.BeginList("Values");
    for (int32_t v : items_) writer.WriteInteger({}, v);
    writer.EndList();
  }
}

void TIntegerList::ReadFromFiler(TVirtualReader& reader) {
  TClipBoardAble::ReadFromFiler(reader);
  const int32_t count = reader.ReadInteger("Count");
  // Reading must take the same branch the writer took: binary readers expect the block, all others
  // the list.
  const bool binary = dynamic_cast<TBinaryReader*>(&reader) != nullptr;
  // A block holds 4 bytes per value; a list at least a 2-byte integer value per value.
  CheckReadCount(reader, ClassName(), count, binary ? 4 : 2);
  // Clear followed by SetCapacity drops the old buffer and reserves exactly count values. SetCount
  // then zero-fills them, so ReadData has room to write into.
  Clear();
  SetCapacity(count);
  SetCount(count);
  if (count == 0) return;
  if (binary) {
    reader.ReadData("Values", items_.data(), items_.size() * sizeof(int32_t));
  } else {
    reader.BeginList("Values");
    for (int32_t& v : items_) v = reader.ReadInteger({});
    reader.EndList();
  }
}

// ---- TDoubleList ----

void TDoubleList::SetCapacity(int32_t capacity) { SetListCapacity(items_, capacity_, capacity); }

void TDoubleList::SetCount(int32_t count) {
  count = std::max(count, 0);
  if (count > capacity_) SetCapacity(count);
  items_.resize(static_cast<size_t>(count), 0.0);
}

void TDoubleList::Clear() {
  items_.clear();
  items_.shrink_to_fit();
  capacity_ = 0;
}

void TDoubleList::Assign(const TObject* source) {
  if (!source) {
    Clear();
    return;
  }
  if (!source->InheritsFrom(TDoubleList::StaticClass())) throw EConvertError(Format(kListWrongClass, ClassName()));
  if (source == this) return;
  const auto& from = static_cast<const TDoubleList&>(*source);
  SetCapacity(from.Count());
  items_.assign(from.items_.begin(), from.items_.end());
}

void TDoubleList::WriteToFiler(TVirtualWriter& writer) const {
  TClipBoardAble::WriteToFiler(writer);
  writer.WriteInteger("Count", Count());
  // There is no writer-type test here: every writer gets one block of Count() * 8 bytes, for
  // example 24 bytes for 3 values.
  writer.WriteData(items_.data(), items_.size() * sizeof(double));
}

void TDoubleList::ReadFromFiler(TVirtualReader& reader) {
  TClipBoardAble::ReadFromFiler(reader);
  const int32_t count = reader.ReadInteger("Count");
  // Eight bytes per item, because a block is the only form this list writes.
  CheckReadCount(reader, ClassName(), count, sizeof(double));
  Clear();
  SetCapacity(count);
  SetCount(count);
  if (count > 0) reader.ReadData(items_.data(), items_.size() * sizeof(double));
}

}  // namespace quarvel
