// TObjectList: a persistable list of object references, re-created by class name when read back,
// and the generic object list writer and reader that other list classes share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "persist/persistent.h"

namespace quarvel {

// Called with each item that an object list reader has just created, before the item reads itself.
using TObjectReadHook = std::function<void(TReadWriteAble& item)>;

// Count and items of a list, as the generic object list writer and reader see them.
class TObjectItemAccess {
 public:
  virtual ~TObjectItemAccess() = default;
  virtual int32_t ItemCount() const = 0;
  virtual TObject* ItemAt(int32_t index) const = 0;
  // Before a read: empty the list (free the items it owns, forget those of a shared list) and make
  // it the owner of what follows.
  virtual void BeginItemsRead() = 0;
  // Appends an item the reader made (or null); the list owns it from now on.
  virtual void AppendReadItem(TObject* item) = 0;
  // After a failed read: free the items read so far and empty the list, so that nothing leaks
  // when the caller discards the half-read object.
  virtual void DiscardReadItems() = 0;
};

// Writes: version 0, then a list of the items. A persistable item is preceded by its class name the
// first time its class appears in this list and by the class's index in order of appearance after
// that, and followed by its own values. A null item, or an object that is not persistable, is the
// boolean false followed by the integer 0 (an object reference means nothing in a file).
void WriteObjectItems(TVirtualWriter& writer, const TObjectItemAccess& list);

// Reads what WriteObjectItems wrote, creating each item through the class registry and its
// parameterless constructor. Raises EFilerException "ObjectList.ReadFromFiler : unknown archive
// version <n>", EClassNotFound for an unregistered class name, Exception " ObjectList detected a
// broken item persistence." for a class index out of range, an unexpected tag where an item starts,
// a stored reference other than 0 or lists nested too deeply, and the reader's errors. After a
// failure the list is empty: the items already read have been freed.
void ReadObjectItems(TVirtualReader& reader, TObjectItemAccess& list, const TObjectReadHook& hook);

// Compare functions return a negative number, 0 or a positive number.
using TObjectCompare = std::function<int(TObject* a, TObject* b)>;
using TObjectContextCompare = int (*)(void* context, TObject* a, TObject* b);

// A list of object references; an entry may be null. Indices are 0-based.
//
// Ownership: the list never frees its items by itself, neither when destroyed nor on Clear. Whoever
// owns the items frees them, normally through FreeItems before destroying the list, or through
// FreeWithItems. A shared list only refers to items owned elsewhere and refuses both.
class TObjectList : public TClipBoardAble, public TObjectItemAccess {
  QUARVEL_CLASS(TObjectList, TClipBoardAble)

 public:
  enum TSharing { kOwning, kShared };

  explicit TObjectList(TSharing sharing = kOwning) : shared_(sharing == kShared) {}
  static std::unique_ptr<TObjectList> CreateShared() { return std::make_unique<TObjectList>(kShared); }

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  int32_t Capacity() const { return capacity_; }
  bool Shared() const { return shared_; }
  bool IsEmpty() const { return items_.empty(); }
  static bool IsEmpty(const TObjectList* list) { return !list || list->IsEmpty(); }

  // No range check: the caller keeps index within 0..Count()-1.
  TObject* Items(int32_t index) const { return items_[static_cast<size_t>(index)]; }
  TObject* operator[](int32_t index) const { return Items(index); }
  void SetItems(int32_t index, TObject* item) { items_[static_cast<size_t>(index)] = item; }
  TObject* const* Data() const { return items_.data(); }

  // Appends; when the list is full its capacity first grows to capacity + capacity/2 + 8.
  int32_t Add(TObject* item);
  // Appends every item of other; returns the index of the first one (0 for a null list).
  int32_t AddList(const TObjectList* other);
  // Appends other's items first..last inclusive (first <= last, both below other's count).
  void AddRange(const TObjectList& other, int32_t first, int32_t last);
  // Appends n items from an array; returns the index of the first one. n <= 0 adds nothing.
  int32_t AddItems(TObject* const* items, int32_t n);
  void Insert(int32_t index, TObject* item);
  void Delete(int32_t index);
  // Deletes the first occurrence and returns its index, or -1.
  int32_t Remove(TObject* item);
  int32_t IndexOf(const TObject* item) const;
  bool Contains(const TObject* item) const { return IndexOf(item) >= 0; }
  void Exchange(int32_t i, int32_t j);
  // Swaps the positions of two items; both must be in the list.
  void ExchangeItems(TObject* a, TObject* b);
  // Takes the item out at from and inserts it at to, appending when to is at or past the new end.
  void Move(int32_t from, int32_t to);
  void MoveToEnd(TObject* item);
  // Removes and returns the last item; null for an empty list.
  TObject* Pop();
  // Removes the null entries, keeping the order of the others.
  void Pack();

  // A negative capacity counts as 0; a capacity below the count drops the entries beyond it (they
  // are not freed).
  void SetCapacity(int32_t capacity);
  // New entries are null; a negative count counts as 0.
  void SetCount(int32_t count);
  // Count and capacity 0; the items are not freed.
  void Clear();
  // Frees every item, from the last to the first, then clears the list. Raises
  // EListErrorSharedViolation "<class> is a SHARED list, item destruction is NOT allowed." on a
  // shared list.
  void FreeItems();
  // FreeItems, then the list is destroyed; a null list is ignored.
  static void FreeWithItems(std::unique_ptr<TObjectList> list);

  // Quicksort with the middle entry as pivot (not stable).
  void Sort(const TObjectCompare& compare, bool ascending = true);
  // Top-down merge sort (stable); compare receives the context first.
  void StableSort(TObjectContextCompare compare, void* context, bool ascending = true);

  // Empties this list first (freeing the items of an owning list), then copies source:
  // - null: nothing more;
  // - a shared TObjectList into a TObjectList (both exactly that class): this list becomes shared
  //   and refers to the same items;
  // - otherwise a deep copy through a binary image, which requires source to be exactly of this
  //   list's class and its items to be persistable and registered.
  // Assigning a list to itself does nothing.
  void Assign(const TObject* source) override;

  void WriteToFiler(TVirtualWriter& writer) const override;
  // Replaces the content (see ReadObjectItems); the list becomes owning.
  void ReadFromFiler(TVirtualReader& reader) override;
  void ReadFromFilerWithHook(TVirtualReader& reader, const TObjectReadHook& hook);

  // TObjectItemAccess
  int32_t ItemCount() const override { return Count(); }
  TObject* ItemAt(int32_t index) const override { return Items(index); }
  void BeginItemsRead() override;
  void AppendReadItem(TObject* item) override { Add(item); }
  void DiscardReadItems() override;

 private:
  void Grow();

  std::vector<TObject*> items_;
  int32_t capacity_ = 0;
  bool shared_ = false;
};

}  // namespace quarvel
