// Persistable lists of 32-bit integers and of doubles. They write no version: a count, then the
// values as one untagged little-endian block on binary writers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "persist/persistent.h"

namespace quarvel {

// Told about every exchange of two positions, so that a parallel array can be permuted alongside.
using TSwapCallback = std::function<void(int32_t i, int32_t j)>;

class TIntegerList : public TClipBoardAble {
  QUARVEL_CLASS(TIntegerList, TClipBoardAble)

 public:
  TIntegerList() = default;
  explicit TIntegerList(int32_t capacity) { SetCapacity(capacity); }

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  int32_t Capacity() const { return capacity_; }
  // No range check: the caller keeps index within 0..Count()-1.
  int32_t Items(int32_t index) const { return items_[static_cast<size_t>(index)]; }
  int32_t& Items(int32_t index) { return items_[static_cast<size_t>(index)]; }
  int32_t operator[](int32_t index) const { return Items(index); }
  int32_t& operator[](int32_t index) { return Items(index); }
  const int32_t* Data() const { return items_.data(); }
  int32_t* Data() { return items_.data(); }

  // Appends; when the list is full its capacity first grows to capacity + capacity/4 + 8.
  int32_t Add(int32_t value);
  void Insert(int32_t index, int32_t value);
  void Delete(int32_t index);
  void Exchange(int32_t i, int32_t j);
  // Takes the value out at from and inserts it at to, appending when to is at or past the new end.
  void Move(int32_t from, int32_t to);
  // A negative capacity counts as 0; a capacity below the count drops the values beyond it.
  void SetCapacity(int32_t capacity);
  // New values are 0; a negative count counts as 0.
  void SetCount(int32_t count);
  // Count and capacity 0.
  void Clear();

  // Below 8192 values a quicksort ordering them as signed numbers; from 8192 values on a radix sort
  // in linear time, which orders them as UNSIGNED numbers (negative values come last).
  void Sort();
  // Quicksort (signed order) that reports each exchange of two positions to onSwap.
  void SortWithCompanion(const TSwapCallback& onSwap);
  // Quicksort (signed order), then adjacent duplicates removed.
  void SortUnique();

  // Null clears the list; a source that is not a TIntegerList raises EConvertError
  // "<class>.Assign : got wrong class type !".
  void Assign(const TObject* source) override;

  void WriteToFiler(TVirtualWriter& writer) const override;
  // Raises EReadError when the stored count is negative or larger than the stream can hold.
  void ReadFromFiler(TVirtualReader& reader) override;

  // The enumeration visits the values from the LAST to the first: `for (int32_t v : list)` runs
  // backwards. Use Items or Data for the forward order.
  class TEnumerator {
   public:
    TEnumerator(const int32_t* data, int32_t index) : data_(data), index_(index) {}
    int32_t operator*() const { return data_[index_ - 1]; }
    TEnumerator& operator++() {
      --index_;
      return *this;
    }
    bool operator!=(const TEnumerator& other) const { return index_ != other.index_; }

   private:
    const int32_t* data_;
    int32_t index_;
  };
  TEnumerator begin() const { return TEnumerator(items_.data(), Count()); }
  TEnumerator end() const { return TEnumerator(items_.data(), 0); }

 private:
  std::vector<int32_t> items_;
  int32_t capacity_ = 0;
};

class TDoubleList : public TClipBoardAble {
  QUARVEL_CLASS(TDoubleList, TClipBoardAble)

 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  int32_t Capacity() const { return capacity_; }
  // No range check: the caller keeps index within 0..Count()-1.
  double Items(int32_t index) const { return items_[static_cast<size_t>(index)]; }
  double& Items(int32_t index) { return items_[static_cast<size_t>(index)]; }
  double operator[](int32_t index) const { return Items(index); }
  double& operator[](int32_t index) { return Items(index); }
  const double* Data() const { return items_.data(); }

  // A negative capacity counts as 0; a capacity below the count drops the values beyond it.
  void SetCapacity(int32_t capacity);
  // New values are 0.0; a negative count counts as 0.
  void SetCount(int32_t count);
  void Clear();

  // Null clears the list; a source that is not a TDoubleList raises EConvertError
  // "<class>.Assign : got wrong class type !".
  void Assign(const TObject* source) override;

  // The count, then the doubles as one untagged block of 8 bytes each, on every writer.
  void WriteToFiler(TVirtualWriter& writer) const override;
  // Raises EReadError when the stored count is negative or larger than the stream can hold.
  void ReadFromFiler(TVirtualReader& reader) override;

 private:
  std::vector<double> items_;
  int32_t capacity_ = 0;
};

}  // namespace quarvel
